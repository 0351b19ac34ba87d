/*
 * Turns the contents of a phone folder into menu entries, and reads and writes the text of
 * shortcut files. An entry's kind comes from its name alone, without opening the file; a
 * shortcut's target is read only by a separate call with the entry's path. Nothing is kept here
 * between calls.
 */
#include "StartMenu.h"

#include "PhoneFiles.h"

#include <QFile>
#include <QFileInfo>

namespace StartMenu {

namespace {

// A shortcut is a line or two; anything much longer is no shortcut.
constexpr qint64 kLongestShortcut = 1024;

Entry::Kind kindOfFile(const QString &name) {
    const QString suffix = QFileInfo(name).suffix().toLower();
    if (suffix == u"exe")
        return Entry::Kind::Program;
    if (suffix == u"cab")
        return Entry::Kind::Package;
    if (suffix == u"lnk")
        return Entry::Kind::Shortcut;
    return Entry::Kind::Other;
}

} // namespace

QString join(const QString &folderPath, const QString &name) {
    return folderPath.endsWith(u'\\') ? folderPath + name : folderPath + u'\\' + name;
}

QList<Entry> list(const QString &folderPath) {
    QList<Entry> entries;
    for (const PhoneFiles::Entry &file : PhoneFiles::list(folderPath)) {
        Entry entry;
        entry.cePath = join(folderPath, file.name);
        entry.kind = file.folder ? Entry::Kind::Folder : kindOfFile(file.name);
        // A shortcut shows as the program it starts, without its ".lnk".
        entry.label =
            entry.kind == Entry::Kind::Shortcut ? QFileInfo(file.name).completeBaseName() : file.name;
        entries.append(entry);
    }
    return entries;
}

QString shortcutTarget(const QString &shortcutPath, QString *why) {
    const std::unique_ptr<QFile> file = PhoneFiles::openOrdinary(shortcutPath, why);
    if (!file)
        return {};
    const QString text = QString::fromUtf8(file->read(kLongestShortcut)).trimmed();
    // The count before "#" is neither parsed nor compared with the path; text without a "#" leaves
    // the target empty and so fails below.
    const qsizetype hash = text.indexOf(u'#');
    QString target = hash < 0 ? QString() : text.mid(hash + 1).trimmed();
    // A lone quote both starts and ends the text, so the size check keeps it from passing as a
    // pair.
    if (target.size() >= 2 && target.startsWith(u'"') && target.endsWith(u'"'))
        target = target.mid(1, target.size() - 2);
    if (target.isEmpty())
        *why = QStringLiteral("is not a shortcut");
    return target;
}

QByteArray shortcutTo(const QString &programPath) {
    // The count includes both quotes: \a.exe has 6 characters and becomes 8#"\a.exe".
    const QString quoted = u'"' + programPath + u'"';
    return (QString::number(quoted.size()) + u'#' + quoted).toUtf8();
}

} // namespace StartMenu
