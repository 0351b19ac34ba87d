#include "InputBox.h"

#include <QInputDialog>

QString InputBox(QWidget *parent, const QString &prompt) {
    bool ok = false;
    const QString text = QInputDialog::getText(parent, QStringLiteral("Lumen Veil"), prompt,
                                               QLineEdit::Normal, QString(), &ok);
    return ok ? text : QString();
}

std::optional<QString> PasswordBox(QWidget *parent, const QString &prompt) {
    bool ok = false;
    const QString text = QInputDialog::getText(parent, QStringLiteral("Lumen Veil"), prompt,
                                               QLineEdit::Password, QString(), &ok);
    return ok ? std::optional<QString>(text) : std::nullopt;
}

int ChoiceBox(QWidget *parent, const QString &prompt, const QStringList &items, int current) {
    bool ok = false;
    const QString chosen =
        QInputDialog::getItem(parent, QStringLiteral("Lumen Veil"), prompt, items, current, false, &ok);
    return ok ? int(items.indexOf(chosen)) : -1;
}
