// The desktop setting: one text value under a registry key (HKEY_LOCAL_MACHINE
// "Software\Lumen_Veil").
#pragma once

#include <windows.h>

#include <QString>

// Writes `text` as the REG_SZ value `valueName`, making the key when it is not there. ERROR_SUCCESS,
// or the registry's error, with `error` (may be null) saying in words what could not be written.
LONG SaveRegText(HKEY root, const QString &subKey, const QString &valueName, const QString &text,
                 QString *error = nullptr);

// The text of the REG_SZ value `valueName`. A null QString is the empty value: no key, no value or
// no text. A registry that cannot be read gives it too, with `error` (may be null) saying why; a
// missing key or value is no error.
QString LoadRegText(HKEY root, const QString &subKey, const QString &valueName, QString *error = nullptr);

// The first-run mark, "FirstRun" under HKEY_LOCAL_MACHINE "Software\Lumen_Veil": "no" once done,
// null for a first run, with `error` set when the setting cannot be read (a damaged hive), which is
// no first run.
QString FirstRunMark(QString *error = nullptr);
// Writes the mark: ERROR_SUCCESS, or the registry's error with `error` saying it in words.
LONG MarkFirstRunDone(QString *error = nullptr);
