// The program's message box: the text, an OK button, no icon, under the caption "Lumen Veil".
#pragma once

#include <QString>

class QWidget;

void MsgBox(QWidget *parent, const QString &text);
