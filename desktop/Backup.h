// Backups of the four screens in the program folder: the rules for a backup's name, the backup
// and the restore.
#pragma once

#include "Module1.h"

// Makes the backup folder `name` in `programFolder`, one new level, or takes the folder of that
// name that is there, and sets `folder` to its path. `name` must be one plain folder name, as
// Windows takes it: nothing is made when it is not. False, with `error` saying what was wrong.
bool MakeBackupFolder(const QString &programFolder, const QString &name, QString *folder, QString *error);

// Fetches the four screens into `backupFolder` in table order, going on past a failed one, whose
// backup file stays as it was. Each failure adds a line to `failures`: the backup file and why.
// True when all four were saved and each holds exactly the phone's bytes.
bool BackupScreens(const QString &backupFolder, QStringList *failures);

// The ordinary file in `folder` named `name` without regard to case, the exact name first; empty
// when there is none. Hidden and system files and folders of that name do not count.
QString FindBackupFile(const QString &folder, const QString &name);

// Opens the four backup files (in table order), then streams them to the phone's screens. A file
// that is not an ordinary file, cannot be read or is empty (taken as missing) stops it before the
// phone changes; a failed send stops it there, the screens before it restored. False, with `error` saying what failed and what was done.
bool RestoreScreens(const std::array<QString, kScreenSlots.size()> &backupFiles, QString *error);
