// The program's input box: a prompt and a text field under the caption "Lumen Veil".
#pragma once

#include <QString>

class QWidget;

// The typed text, or the empty text when the box was cancelled.
QString InputBox(QWidget *parent, const QString &prompt);
