// The desktop program's shared procedures: transfers to and from the phone, and the setting.
#pragma once

#include <windows.h>

#include <QString>

// The desktop setting (HKEY_LOCAL_MACHINE "Software\Lumen_Veil").
void SaveRegText(HKEY root, const QString &subKey, const QString &valueName, const QString &text);
// A null QString is the empty value: no text to read.
QString LoadRegText(HKEY root, const QString &subKey, const QString &valueName);
