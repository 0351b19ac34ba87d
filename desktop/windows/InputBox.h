// The program's input box: a prompt and a text field under the caption "Lumen Veil".
#pragma once

#include <QString>
#include <QStringList>

#include <optional>

class QWidget;

// The typed text, or the empty text when the box was cancelled.
QString InputBox(QWidget *parent, const QString &prompt);

// The same box with the typed text masked, for a password: std::nullopt when it was cancelled.
std::optional<QString> PasswordBox(QWidget *parent, const QString &prompt);

// A box offering `items` to choose one from, `current` chosen at first: the index chosen, or -1
// when the box was cancelled.
int ChoiceBox(QWidget *parent, const QString &prompt, const QStringList &items, int current = 0);
