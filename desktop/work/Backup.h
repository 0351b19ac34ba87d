// Backups of the four screens in the program folder, or in the user's data folder where the
// program folder cannot be written: the rules for a backup's name, the backup and the restore.
#pragma once

#include "Module1.h"

// Whether `programFolder` is an installed program's (under /usr): no backup goes into it, whoever
// runs the program, so that removing the package leaves nothing behind.
bool IsInstalledProgramFolder(const QString &programFolder);
// The folder that backups go in: `programFolder` in a build or an unpacked folder that can be
// written; otherwise (an installed program, for every user, root too; a folder that cannot be
// written) $XDG_DATA_HOME/lumenveil/backups, which is made when it is not there.
QString BackupPlace(const QString &programFolder);
// What a complete backup in `backupFolder` says, for the program in `programFolder`: it names the
// folder when it is not in the program folder, and says so, with the `saved` screens it now holds,
// when it `replaced` a backup there.
QString BackupCompleteText(const QString &backupFolder, const QString &programFolder, bool replaced,
                           qsizetype saved = kScreenSlots.size());
// The same in a few words, for the status box: the backup's name and where it is
// ("Backup complete: "Before", beside the program.").
QString BackupCompleteStatus(const QString &backupFolder, const QString &programFolder, bool replaced);
// Whether `place` holds a backup folder `name` (a plain folder name, the folder no link) that a new
// backup of that name would replace.
bool BackupExists(const QString &place, const QString &name);
// That a backup of the folder `backupFolder` is there already, which a new one would replace.
QString BackupExistsText(const QString &backupFolder);
// What a backup that missed screens says: the backup folder and each screen's `failures` line; a
// folder that is no longer there (it was left empty) is a backup that was not made.
QString BackupIncompleteText(const QString &backupFolder, const QStringList &failures);
// What a backup of a phone without any of the four screens says: it is refused.
QString NothingToBackUpText();
// Removes a backup folder that a backup made and left empty (it saved no screen, or was cancelled).
void RemoveBackupFolderIfEmpty(const QString &backupFolder);

// Makes the backup folder `name` in `programFolder`, one new level, or takes the folder of that
// name that is there, and sets `folder` to its path. `name` must be one plain folder name, as
// Windows takes it: nothing is made when it is not. False, with `error` saying what was wrong.
bool MakeBackupFolder(const QString &programFolder, const QString &name, QString *folder, QString *error);

// Fetches the four screens into `backupFolder` in table order, going on past a failed one, whose
// backup file stays as it was. A screen that is not on the phone is skipped, with a line in
// `skipped` ("Shut Down Screen 2 is not on the phone: skipped"); each other failure adds a line to
// `failures`: the backup file and why. True when every screen on the phone was saved and each
// holds exactly the phone's bytes. The files are put in
// place together at the end; a backup stopped by `progress` (told the bytes of all four so far)
// leaves every one as it was, with CancelledText() the one line of `failures`.
bool BackupScreens(const QString &backupFolder, QStringList *failures, QStringList *skipped,
                   const TransferProgress &progress = {});

// The ordinary file in `folder` named `name` without regard to case, the exact name first; empty
// when there is none. Hidden and system files and folders of that name do not count.
QString FindBackupFile(const QString &folder, const QString &name);

// Looks up the four backup files in `folder` in table order (FindBackupFile). The text saying what
// the folder lacks, for the first one missing, or empty when all four are there.
QString FindBackupFiles(const QString &folder, std::array<QString, kScreenSlots.size()> *files);

// Opens the four backup files (in table order), then streams them to the phone's screens. A file
// that is not an ordinary file, cannot be read or is empty (taken as missing) stops it before the
// phone changes; a failed send stops it there, the screens before it restored. The four are put
// in place once all are on the phone, so that one stopped by `progress` (told the bytes of all
// four so far, of their sum) leaves the phone as it was. False, with `error` saying what failed
// and what was done.
bool RestoreScreens(const std::array<QString, kScreenSlots.size()> &backupFiles, QString *error,
                    const TransferProgress &progress = {});
