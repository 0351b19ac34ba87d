#include "FolderIndex.h"

#include <QFile>

#include <cerrno>
#include <memory>

#include <dirent.h>
#include <sys/inotify.h>
#include <unistd.h>

namespace PhoneDevice {

namespace {

// The most folders followed at once; past it the index starts afresh, so that a phone whose
// programs walk many folders holds no more watches and memory than that.
constexpr qsizetype kMostFolders = 64;

constexpr uint32_t kChanges =
    IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;

void add(QHash<QString, QStringList> &names, const QString &name) {
    QStringList &same = names[name.toCaseFolded()];
    if (!same.contains(name))
        same.append(name);
}

void remove(QHash<QString, QStringList> &names, const QString &name) {
    const QString key = name.toCaseFolded();
    const auto found = names.find(key);
    if (found == names.end())
        return;
    found->removeAll(name);
    if (found->isEmpty())
        names.erase(found);
}

} // namespace

FolderIndex &FolderIndex::shared() {
    static FolderIndex index;
    return index;
}

FolderIndex::FolderIndex() : m_inotify(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {}

FolderIndex::~FolderIndex() {
    if (m_inotify >= 0)
        ::close(m_inotify);
}

std::optional<QString> FolderIndex::find(const QString &folder, const QString &name) {
    const std::lock_guard<std::mutex> hold(m_lock);
    catchUp();
    auto known = m_folders.find(folder);
    const Folder *entries = known != m_folders.end() ? &*known : read(folder);
    if (!entries)
        return std::nullopt;
    const auto same = entries->names.constFind(name.toCaseFolded());
    if (same == entries->names.constEnd())
        return std::nullopt;
    return same->first();
}

FolderIndex::Folder *FolderIndex::read(const QString &folder) {
    if (m_inotify < 0)
        return nullptr;
    if (m_folders.size() >= kMostFolders)
        forgetAll();
    const QByteArray path = QFile::encodeName(folder);
    const int watch = ::inotify_add_watch(m_inotify, path.constData(), kChanges);
    if (watch < 0)
        return nullptr;
    const std::unique_ptr<DIR, int (*)(DIR *)> dir(::opendir(path.constData()), ::closedir);
    if (!dir) {
        ::inotify_rm_watch(m_inotify, watch);
        return nullptr;
    }
    // A watch the kernel gives again is a folder known under another path: one entry each.
    if (const auto other = m_folderOfWatch.constFind(watch); other != m_folderOfWatch.constEnd())
        m_folders.remove(*other);
    Folder &entries = m_folders[folder];
    entries.watch = watch;
    m_folderOfWatch.insert(watch, folder);
    while (const dirent *entry = ::readdir(dir.get())) {
        const QString entryName = QFile::decodeName(entry->d_name);
        if (entryName != u"." && entryName != u"..")
            add(entries.names, entryName);
    }
    return &entries;
}

void FolderIndex::catchUp() {
    if (m_inotify < 0)
        return;
    alignas(inotify_event) char buffer[64 * 1024];
    for (;;) {
        const ssize_t got = ::read(m_inotify, buffer, sizeof buffer);
        if (got <= 0)
            return; // EAGAIN: nothing more has happened
        for (ssize_t at = 0; at < got;) {
            const auto *event = reinterpret_cast<const inotify_event *>(buffer + at);
            at += ssize_t(sizeof(inotify_event) + event->len);
            if (event->mask & IN_Q_OVERFLOW) {
                forgetAll(); // changes were lost: every folder is read again
                continue;
            }
            const auto folder = m_folderOfWatch.constFind(event->wd);
            if (folder == m_folderOfWatch.constEnd())
                continue;
            if (event->mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED)) {
                forget(QString(*folder));
                continue;
            }
            const QString name = QFile::decodeName(event->name);
            Folder &entries = m_folders[*folder];
            if (event->mask & (IN_CREATE | IN_MOVED_TO))
                add(entries.names, name);
            else if (event->mask & (IN_DELETE | IN_MOVED_FROM))
                remove(entries.names, name);
        }
    }
}

void FolderIndex::forget(const QString &folder) {
    const auto known = m_folders.find(folder);
    if (known == m_folders.end())
        return;
    ::inotify_rm_watch(m_inotify, known->watch);
    m_folderOfWatch.remove(known->watch);
    m_folders.erase(known);
}

void FolderIndex::forgetAll() {
    for (const Folder &entries : std::as_const(m_folders))
        ::inotify_rm_watch(m_inotify, entries.watch);
    m_folders.clear();
    m_folderOfWatch.clear();
}

} // namespace PhoneDevice
