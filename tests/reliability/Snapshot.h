// Every file below a folder with its bytes, and every folder, so that a test can say that nothing
// that was there changed and nothing new appeared where it should not.
#pragma once

#include <QDirIterator>
#include <QFile>
#include <QMap>

#include <ostream>

struct Snapshot {
    QMap<QString, QByteArray> files; // path relative to the folder -> bytes ("<folder>" for a folder)

    static Snapshot of(const QString &folder) {
        Snapshot snapshot;
        QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            const QString relative = path.mid(folder.size() + 1);
            QFile file(path);
            snapshot.files[relative] = it.fileInfo().isDir()            ? QByteArray("<folder>")
                                       : file.open(QIODevice::ReadOnly) ? file.readAll()
                                                                        : QByteArray("<unreadable>");
        }
        return snapshot;
    }

    // What differs from `before`: a path changed, added or removed, one per line.
    QString changesFrom(const Snapshot &before) const {
        QStringList changes;
        for (auto it = before.files.begin(); it != before.files.end(); ++it) {
            if (!files.contains(it.key()))
                changes << "removed " + it.key();
            else if (files[it.key()] != it.value())
                changes << "changed " + it.key();
        }
        for (auto it = files.begin(); it != files.end(); ++it) {
            if (!before.files.contains(it.key()))
                changes << "added " + it.key();
        }
        return changes.join('\n');
    }
};
