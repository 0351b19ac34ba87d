// The names of the phone's folders that a case-insensitive lookup has read, kept while the process
// serves the phone: each folder is read once, then followed through inotify, so that a name that
// is not there (every new file is one) is answered without reading a folder of 100,000 files
// again. Changes made by anyone, this process or another, are seen at the next lookup.
#pragma once

#include <QHash>
#include <QString>
#include <QStringList>

#include <mutex>
#include <optional>

namespace PhoneDevice {

class FolderIndex {
public:
    // The one index of the process; lookups from several threads take turns.
    static FolderIndex &shared();

    FolderIndex(const FolderIndex &) = delete;
    FolderIndex &operator=(const FolderIndex &) = delete;

    // The entry of `folder` whose name equals `name` without regard to case, the first found when
    // several do; none when there is no such entry or the folder cannot be read.
    std::optional<QString> find(const QString &folder, const QString &name);

private:
    FolderIndex();
    ~FolderIndex();

    struct Folder {
        int watch = -1;
        QHash<QString, QStringList> names; // by the name's case fold, in the order they were seen
    };

    // Reads `folder` whole into the index, watched from just before the read.
    Folder *read(const QString &folder);
    // Applies the changes the kernel has told of since the last lookup.
    void catchUp();
    void forget(const QString &folder);
    void forgetAll();

    std::mutex m_lock;
    int m_inotify = -1;
    QHash<QString, Folder> m_folders;
    QHash<int, QString> m_folderOfWatch;
};

} // namespace PhoneDevice
