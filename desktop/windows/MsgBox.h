// The program's message box: the text, an OK button, no icon, under the caption "Lumen Veil". A
// long name or path in the text wraps, so that the box stays within the screen.
#pragma once

#include <QString>

class QWidget;

void MsgBox(QWidget *parent, const QString &text);
// The same box with Yes and No, No the default: true for Yes.
bool YesNoBox(QWidget *parent, const QString &text);
