#include "Backup.h"

#include <SafeSave.h>

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStandardPaths>

#include <algorithm>
#include <memory>

namespace {

// The most characters Windows takes in one name.
constexpr qsizetype kLongestName = 255;

QString shown(const QString &desktopPath) {
    return QDir::toNativeSeparators(desktopPath);
}

// A FIFO, socket or device of the screen's name counts as missing, and the user is told what it is.
QString notOrdinary(const QString &path) {
    const QFileInfo info(path);
    if (!info.exists() || info.isFile() || info.isDir())
        return QString();
    return QStringLiteral("\n\n\"%1\" is not an ordinary file.").arg(shown(path));
}

bool fail(QString *error, const QString &text) {
    *error = text;
    return false;
}

// The names Windows keeps for its devices: no folder can take them, with or without an extension.
bool isDeviceName(const QString &name) {
    static const QRegularExpression device(QStringLiteral("^(CON|PRN|AUX|NUL|COM[1-9]|LPT[1-9])(\\..*)?$"),
                                           QRegularExpression::CaseInsensitiveOption);
    return device.match(name).hasMatch();
}

// One plain folder name, as Windows takes it, so that the backup lands in the program folder
// under the name that was typed.
bool checkBackupName(const QString &name, QString *error) {
    if (name.isEmpty())
        return fail(error, QStringLiteral("No name was typed."));
    const QString named = QStringLiteral("The name \"%1\" ").arg(name);
    for (const QChar c : name) {
        if (c.category() == QChar::Other_Control)
            return fail(error, QStringLiteral("The name holds a control character (code %1), which a folder "
                                              "name cannot hold.")
                                   .arg(c.unicode()));
    }
    for (const QChar c : name) {
        if (c == u'\\' || c == u'/')
            return fail(error, named + QStringLiteral("holds \"%1\": a backup is one folder, so its name "
                                                      "cannot hold \\ or /.")
                                           .arg(c));
        if (QStringLiteral(":*?\"<>|").contains(c))
            return fail(error, named + QStringLiteral("holds \"%1\", which a folder name cannot hold "
                                                      "(none of \\ / : * ? \" < > |).")
                                           .arg(c));
    }
    if (name == u"." || name == u"..")
        return fail(error,
                    named + QStringLiteral("stands for a folder that is already there, not a new one."));
    if (name.endsWith(u'.') || name.endsWith(u' '))
        return fail(error, named + QStringLiteral("ends in a dot or a space, which Windows drops from folder "
                                                  "names."));
    if (name.size() > kLongestName)
        return fail(error, QStringLiteral("The name is %1 characters long; a folder name holds at most %2.")
                               .arg(name.size())
                               .arg(kLongestName));
    if (isDeviceName(name))
        return fail(error, named + QStringLiteral("is a device name of Windows (CON, PRN, AUX, NUL, COM1 to "
                                                  "COM9, LPT1 to LPT9), which no folder can take."));
    return true;
}

// The file at `path` holds the bytes whose digest is `digest`.
bool holdsBytes(const QString &path, const QByteArray &digest) {
    QFile file(path);
    QCryptographicHash saved(QCryptographicHash::Sha256);
    return file.open(QIODevice::ReadOnly) && saved.addData(&file) && saved.result() == digest;
}

// A count of screens in words, as the texts say it.
QString screensInWords(qsizetype count) {
    static const char *const words[] = {"no screens", "one screen", "two screens", "three screens",
                                        "four screens"};
    return QString::fromLatin1(words[std::clamp<qsizetype>(count, 0, 4)]);
}

// Puts the staged screens in place, in table order.
bool placeScreens(PhoneSend &sends, QString *error) {
    size_t placed = 0;
    if (sends.place(error, &placed))
        return true;
    return fail(error, *error + QStringLiteral("\n\n%1 of the %2 screens were restored before it.")
                                    .arg(placed)
                                    .arg(kScreenSlots.size()));
}

// Sends the four open backup files to the phone, each beside its screen, and puts them in place
// once all are there, as one record: a cancel leaves the phone as it was. A send that fails ends it
// there, with the screens before it put in place.
bool sendScreens(std::array<QFile, kScreenSlots.size()> &files, QString *error,
                 const TransferProgress &progress) {
    qint64 total = 0;
    for (const QFile &file : files)
        total += file.size();
    PhoneSend sends(true);
    bool stopped = false;
    qint64 before = 0; // the bytes of the screens sent before this one
    for (size_t i = 0; i < kScreenSlots.size(); ++i) {
        const TransferProgress step = [&](qint64 done, qint64) {
            stopped = progress && !progress(before + done, std::max(total, before + done));
            return !stopped;
        };
        if (sends.stage(QStringView(kScreenSlots[i].phonePath).toString(), files[i], error, step)) {
            before += files[i].size();
            continue;
        }
        if (stopped)
            return fail(error,
                        CancelledText() + QStringLiteral(" Nothing was restored: the phone is as it was."));
        const QString failure = *error;
        return placeScreens(sends, error) &&
               fail(error, failure + QStringLiteral("\n\n%1 of the %2 screens were restored before it.")
                                         .arg(i)
                                         .arg(kScreenSlots.size()));
    }
    return placeScreens(sends, error);
}

} // namespace

bool IsInstalledProgramFolder(const QString &programFolder) {
    return QFileInfo(programFolder).canonicalFilePath().startsWith(QStringLiteral("/usr/"));
}

QString BackupPlace(const QString &programFolder) {
    // A program folder that is not there is the one the backup names when it fails.
    const QFileInfo program(programFolder);
    if (!program.exists() || (program.isWritable() && !IsInstalledProgramFolder(programFolder)))
        return programFolder;
    const QString place = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
                          QStringLiteral("/lumenveil/backups");
    QDir().mkpath(place); // a place that cannot be made is named by the backup that fails in it
    return place;
}

QString BackupCompleteText(const QString &backupFolder, const QString &programFolder, bool replaced,
                           qsizetype saved) {
    if (replaced)
        return QStringLiteral("Backup complete. The backup in \"%1\" now holds the phone's %2.")
            .arg(shown(backupFolder), screensInWords(saved));
    if (QFileInfo(backupFolder).path() == programFolder)
        return QStringLiteral("Backup complete. You'll now have a new dir in the path of this app.");
    if (IsInstalledProgramFolder(programFolder))
        return QStringLiteral(
                   "Backup complete. An installed Lumen Veil keeps its backups in your data folder: "
                   "the backup is in \"%1\".")
            .arg(shown(backupFolder));
    return QStringLiteral(
               "Backup complete. The program's folder cannot be written, so the backup is in \"%1\".")
        .arg(shown(backupFolder));
}

QString BackupCompleteStatus(const QString &backupFolder, const QString &programFolder, bool replaced) {
    const QString name = QFileInfo(backupFolder).fileName();
    if (replaced)
        return QStringLiteral("Backup complete: \"%1\" replaced.").arg(name);
    if (QFileInfo(backupFolder).path() == programFolder)
        return QStringLiteral("Backup complete: \"%1\", beside the program.").arg(name);
    return QStringLiteral("Backup complete: \"%1\", in your data folder.").arg(name);
}

bool BackupExists(const QString &place, const QString &name) {
    QString ignored;
    const QFileInfo folder(JoinPath(place, name));
    return checkBackupName(name, &ignored) && folder.isDir() && !folder.isSymLink();
}

QString BackupExistsText(const QString &backupFolder) {
    return QStringLiteral("There is a backup in \"%1\" already.").arg(shown(backupFolder));
}

QString BackupIncompleteText(const QString &backupFolder, const QStringList &failures) {
    if (!QFileInfo::exists(backupFolder))
        return QStringLiteral("The backup was not made: none of the screens could be saved.\n\n%1")
            .arg(failures.join(QStringLiteral("\n")));
    return QStringLiteral(
               "The backup in \"%1\" is not complete. These screens were not saved, and their files in "
               "it were left as they were:\n\n%2")
        .arg(shown(backupFolder), failures.join(QStringLiteral("\n")));
}

bool MakeBackupFolder(const QString &programFolder, const QString &name, QString *folder, QString *error) {
    if (!checkBackupName(name, error))
        return false;
    *folder = JoinPath(programFolder, name);
    const QFileInfo info(*folder);
    const QString cannotMake = QStringLiteral("Cannot make the folder \"%1\": %2.").arg(shown(*folder));
    // A link would take the backup out of the program folder, to wherever it leads.
    if (info.isSymLink())
        return fail(error, cannotMake.arg(QStringLiteral("a link of that name is in the way")));
    if (info.isDir())
        return true;
    if (info.exists())
        return fail(error, cannotMake.arg(QStringLiteral("a file of that name is in the way")));
    if (QDir(programFolder).mkdir(name))
        return true;
    const QFileInfo program(programFolder);
    if (!program.isDir())
        return fail(error, cannotMake.arg(QStringLiteral("the program folder is not there")));
    if (!program.isWritable())
        return fail(error, cannotMake.arg(QStringLiteral("the program folder cannot be written")));
    return fail(error, cannotMake.arg(QStringLiteral("the file system refused it")));
}

QString NothingToBackUpText() {
    return QStringLiteral("The backup was not made: none of the four screens is on the phone, so there is "
                          "nothing to back up.");
}

void RemoveBackupFolderIfEmpty(const QString &backupFolder) {
    QDir().rmdir(backupFolder); // only an empty folder goes
}

bool BackupScreens(const QString &backupFolder, QStringList *failures, QStringList *skipped,
                   const TransferProgress &progress) {
    // Each fetch goes into a save that is committed once all four are fetched, so that a cancel
    // leaves every backup file as it was.
    std::array<std::unique_ptr<SafeSaveFile>, kScreenSlots.size()> saves;
    std::array<QByteArray, kScreenSlots.size()> digests;
    std::array<QString, kScreenSlots.size()> failed;
    bool stopped = false;
    qint64 before = 0; // the bytes of the screens fetched before this one
    for (size_t i = 0; i < kScreenSlots.size(); ++i) {
        const QString saved = JoinPath(backupFolder, QString::fromLatin1(kScreenSlots[i].backupName));
        qint64 moved = 0;
        const TransferProgress step = [&](qint64 done, qint64) {
            moved = done;
            stopped = progress && !progress(before + done, -1);
            return !stopped;
        };
        saves[i] = std::make_unique<SafeSaveFile>(saved);
        QString error;
        QCryptographicHash fetched(QCryptographicHash::Sha256);
        if (!FetchIntoSave(QStringView(kScreenSlots[i].phonePath).toString(), *saves[i], saved, &error,
                           &fetched, step)) {
            if (stopped) {
                *failures = QStringList({CancelledText()});
                return false;
            }
            saves[i].reset();
            if (PhoneFileMissing(QStringView(kScreenSlots[i].phonePath).toString()))
                skipped->append(QStringLiteral("%1 is not on the phone: skipped")
                                    .arg(QLatin1String(kScreenSlots[i].name)));
            else
                failed[i] = error;
        }
        digests[i] = fetched.result();
        before += moved;
    }
    for (size_t i = 0; i < kScreenSlots.size(); ++i) {
        const QString name = QString::fromLatin1(kScreenSlots[i].backupName);
        const QString saved = JoinPath(backupFolder, name);
        if (saves[i] && !saves[i]->commit())
            failed[i] = QStringLiteral("Cannot write \"%1\": %2.").arg(shown(saved), saves[i]->errorString());
        else if (saves[i] && !holdsBytes(saved, digests[i]))
            failed[i] =
                QStringLiteral("\"%1\" does not hold the phone's bytes after saving.").arg(shown(saved));
        if (!failed[i].isEmpty())
            failures->append(QStringLiteral("%1: %2").arg(name, failed[i]));
    }
    return failures->isEmpty();
}

QString FindBackupFile(const QString &folder, const QString &name) {
    // Without Hidden and System, only ordinary files are listed; folders are left out by Files.
    const QStringList files = QDir(folder).entryList(QDir::Files, QDir::Name);
    if (files.contains(name))
        return JoinPath(folder, name);
    for (const QString &file : files) {
        if (file.compare(name, Qt::CaseInsensitive) == 0)
            return JoinPath(folder, file);
    }
    return QString();
}

QString FindBackupFiles(const QString &folder, std::array<QString, kScreenSlots.size()> *files) {
    for (size_t i = 0; i < kScreenSlots.size(); ++i) {
        const QString name = QString::fromLatin1(kScreenSlots[i].backupName);
        (*files)[i] = FindBackupFile(folder, name);
        if ((*files)[i].isEmpty())
            return QString::fromLatin1(kScreenSlots[i].missingText) + notOrdinary(JoinPath(folder, name));
    }
    return QString();
}

bool RestoreScreens(const std::array<QString, kScreenSlots.size()> &backupFiles, QString *error,
                    const TransferProgress &progress) {
    const auto nothingSent = [error](const QString &why) {
        return fail(error, why + QStringLiteral("\n\nNothing was sent: the phone is as it was."));
    };
    const auto unreadable = [&](size_t i, const QString &reason) {
        return nothingSent(QStringLiteral("Cannot read \"%1\": %2.").arg(shown(backupFiles[i]), reason));
    };
    std::array<QFile, kScreenSlots.size()> files;
    for (size_t i = 0; i < kScreenSlots.size(); ++i) {
        files[i].setFileName(backupFiles[i]);
        QString reason;
        if (!OpenDesktopFile(&files[i], &reason))
            return unreadable(i, reason);
        // The first byte read ahead: a file that cannot be read or is empty stops it here.
        char first = 0;
        const qint64 peeked = files[i].peek(&first, 1);
        if (peeked < 0)
            return unreadable(i, files[i].errorString());
        if (peeked == 0)
            return nothingSent(
                QStringLiteral("%1\n\n\"%2\" is empty.")
                    .arg(QString::fromLatin1(kScreenSlots[i].missingText), shown(backupFiles[i])));
    }
    return sendScreens(files, error, progress);
}
