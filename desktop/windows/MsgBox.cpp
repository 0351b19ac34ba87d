#include "MsgBox.h"

#include <QGridLayout>
#include <QLabel>
#include <QMessageBox>
#include <QScreen>
#include <QTextEdit>

#include <algorithm>
#include <cmath>
#include <memory>

namespace {

// The widest a box's text runs, whatever the screen; narrower on a small screen.
constexpr int kTextWidth = 420;

// The box's text in a read-only text field that wraps long words (a path, a long name) anywhere
// when they are wider than the box, where the message box's own label would widen the box past
// the screen's edge. The text can still be selected and copied as it is.
void wrapLongWords(QMessageBox *box) {
    auto *label = box->findChild<QLabel *>(QStringLiteral("qt_msgbox_label"));
    auto *grid = qobject_cast<QGridLayout *>(box->layout());
    if (!label || !grid)
        return;
    auto *text = new QTextEdit(box);
    text->setObjectName(QStringLiteral("text"));
    text->setPlainText(box->text());
    text->setReadOnly(true);
    text->setFocusPolicy(Qt::NoFocus);
    text->setFrameShape(QFrame::NoFrame);
    text->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    text->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    text->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    text->viewport()->setAutoFillBackground(false);
    text->document()->setDocumentMargin(0);
    // Measured on a copy: the field's own document is laid out for the field's present width.
    std::unique_ptr<QTextDocument> measure(text->document()->clone());
    measure->setTextWidth(-1);
    const int widest = std::min(kTextWidth, box->screen()->availableGeometry().width() / 2);
    const int width = std::min(widest, int(std::ceil(measure->idealWidth())) + 1);
    measure->setTextWidth(width);
    text->setFixedSize(width, int(std::ceil(measure->size().height())));
    int row = 0, column = 0, rows = 0, columns = 0;
    grid->getItemPosition(grid->indexOf(label), &row, &column, &rows, &columns);
    label->hide();
    grid->addWidget(text, row, column, rows, columns);
}

} // namespace

void MsgBox(QWidget *parent, const QString &text) {
    QMessageBox box(QMessageBox::NoIcon, QStringLiteral("Lumen Veil"), text, QMessageBox::Ok, parent);
    wrapLongWords(&box);
    box.exec();
}

bool YesNoBox(QWidget *parent, const QString &text) {
    QMessageBox box(QMessageBox::NoIcon, QStringLiteral("Lumen Veil"), text,
                    QMessageBox::Yes | QMessageBox::No, parent);
    box.setDefaultButton(QMessageBox::No);
    wrapLongWords(&box);
    return box.exec() == QMessageBox::Yes;
}
