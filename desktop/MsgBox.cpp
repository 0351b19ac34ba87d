#include "MsgBox.h"

#include <QMessageBox>

void MsgBox(QWidget *parent, const QString &text) {
    QMessageBox box(QMessageBox::NoIcon, QStringLiteral("Lumen Veil"), text, QMessageBox::Ok, parent);
    box.exec();
}
