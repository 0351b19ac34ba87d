#include "CropPreview.h"

#include <QKeyEvent>
#include <QMouseEvent>

CropPreview::CropPreview(QWidget *parent) : QLabel(parent) {
    setFocusPolicy(Qt::StrongFocus);
    setAlignment(Qt::AlignLeft | Qt::AlignTop);
}

void CropPreview::mousePressEvent(QMouseEvent *event) {
    m_lastDrag = event->position().toPoint();
    setFocus(Qt::MouseFocusReason);
}

// The picture follows the pointer, so the crop window moves the other way.
void CropPreview::mouseMoveEvent(QMouseEvent *event) {
    if (!(event->buttons() & Qt::LeftButton))
        return;
    const QPoint at = event->position().toPoint();
    emit cropMoved(m_lastDrag - at);
    m_lastDrag = at;
}

void CropPreview::keyPressEvent(QKeyEvent *event) {
    const int step = event->modifiers() & Qt::ShiftModifier ? 10 : 1;
    switch (event->key()) {
    case Qt::Key_Left:
        return emit cropMoved(QPoint(-step, 0));
    case Qt::Key_Right:
        return emit cropMoved(QPoint(step, 0));
    case Qt::Key_Up:
        return emit cropMoved(QPoint(0, -step));
    case Qt::Key_Down:
        return emit cropMoved(QPoint(0, step));
    default:
        QLabel::keyPressEvent(event);
    }
}
