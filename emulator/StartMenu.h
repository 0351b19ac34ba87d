// The phone's Start menu: what is in "\IPSM\Windows\Start Menu" and its folders, the shortcuts
// that installed programs leave there, and what choosing an entry means.
#pragma once

#include <QList>
#include <QString>

namespace StartMenu {

// The Start menu's own folder.
inline const QString kRoot = QStringLiteral("\\IPSM\\Windows\\Start Menu");

struct Entry {
    enum class Kind { Folder, Program, Package, Shortcut, Other };
    QString label;  // what the menu shows
    QString cePath; // the phone path of the folder or file
    Kind kind = Kind::Other;
};

// The entries of a Start menu folder.
QList<Entry> list(const QString &folderPath);

// The phone path of a phone folder's entry.
QString join(const QString &folderPath, const QString &name);

// The program a shortcut file starts: its text is a count, "#", and the program's path, perhaps
// in quotes ("41#\"\Program Files\LumenVeil\LumenVeil.exe\""). Empty, with the reason, when it
// cannot be read or holds no path.
QString shortcutTarget(const QString &shortcutPath, QString *why);
// The text of a shortcut to the program.
QByteArray shortcutTo(const QString &programPath);

} // namespace StartMenu
