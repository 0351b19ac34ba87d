/*
 * Asks for one line of text; cancelling and accepting an empty field return alike.
 */
#include "InputBox.h"

#include <QInputDialog>

QString InputBox(QWidget *parent, const QString &prompt) {
    bool ok = false;
    const QString text = QInputDialog::getText(parent, QStringLiteral("Lumen Veil"), prompt,
                                               QLineEdit::Normal, QString(), &ok);
    return ok ? text : QString();
}
