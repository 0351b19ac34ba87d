// What the folder and file lists show of a folder, read in one pass: its subfolders and its
// ordinary files, hidden ones left out.
#pragma once

#include <QString>
#include <QStringList>

struct FolderEntries {
    QStringList folders; // names of the subfolders, links to folders among them
    QStringList files;   // names of the ordinary files and of links to them
};

// Reads `folder` once; each list sorted by name without regard to case. False, with `error`
// saying why, when it is not a folder that can be read.
bool ReadFolder(const QString &folder, FolderEntries *entries, QString *error);
