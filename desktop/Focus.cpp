#include "Focus.h"

#include <QApplication>
#include <QFocusFrame>

void ShowFocusIn(QWidget *window) {
    auto *frame = new QFocusFrame(window);
    frame->setObjectName(QStringLiteral("focusFrame"));
    // The ring is drawn in the window-text colour: the selection's colour stands out more.
    QPalette palette = frame->palette();
    palette.setColor(QPalette::WindowText, palette.color(QPalette::Highlight));
    frame->setPalette(palette);
    QObject::connect(qApp, &QApplication::focusChanged, frame, [frame, window](QWidget *, QWidget *now) {
        if (now && now->window() == window)
            frame->setWidget(now);
    });
}
