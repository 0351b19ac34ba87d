#include "PhoneDevice.h"

#include "FolderIndex.h"
#include "SafeSave.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <QStringList>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <system_error>

#include <sys/stat.h>

namespace PhoneDevice {

namespace {

// The folders a new Smartphone has, below its "\".
const char *const kSkeleton[] = {"IPSM/Windows/Start Menu/Accessories", "Windows"};

bool isRefusedCharacter(char16_t c) {
    return c < 0x20 || c == u'\\' || c == u'/' || c == u':' || c == u'*' || c == u'?' || c == u'"' ||
           c == u'<' || c == u'>' || c == u'|';
}

// Win32's trimming of a path's names: the last loses every trailing dot and space ("x.txt. "
// names "x.txt"), a folder on the way one trailing dot.
std::u16string_view trimmed(std::u16string_view name, bool last) {
    if (!last)
        return name.ends_with(u'.') ? name.substr(0, name.size() - 1) : name;
    const size_t end = name.find_last_not_of(u". ");
    return end == std::u16string_view::npos ? std::u16string_view() : name.substr(0, end + 1);
}

DWORD checkComponent(std::u16string_view name) {
    if (name.empty() || name == u"." || name == u"..")
        return ERROR_INVALID_NAME;
    if (name.size() > kMaxName)
        return ERROR_FILENAME_EXCED_RANGE;
    for (char16_t c : name) {
        if (isRefusedCharacter(c))
            return ERROR_INVALID_NAME;
    }
    return ERROR_SUCCESS;
}

// Splits "\a\b" into its components, trimmed as Win32 does, or fails with the CE error for a
// malformed path.
DWORD splitPath(std::u16string_view path, QStringList *components) {
    if (path.empty() || path.front() != u'\\')
        return ERROR_INVALID_NAME;
    if (path.size() >= kMaxPath)
        return ERROR_FILENAME_EXCED_RANGE;
    path.remove_prefix(1);
    if (path.empty())
        return ERROR_SUCCESS; // "\" itself
    while (true) {
        const size_t end = path.find(u'\\');
        const std::u16string_view given = path.substr(0, end);
        if (given == u"." || given == u"..")
            return ERROR_INVALID_NAME;
        const std::u16string_view name = trimmed(given, end == std::u16string_view::npos);
        if (DWORD error = checkComponent(name))
            return error;
        components->append(QStringView(name).toString());
        if (end == std::u16string_view::npos)
            return ERROR_SUCCESS;
        path.remove_prefix(end + 1);
    }
}

enum class Kind { Missing, Folder, Other, Link };

Kind kindOf(const QString &hostPath) {
    struct stat st;
    if (::lstat(QFile::encodeName(hostPath).constData(), &st) != 0)
        return Kind::Missing;
    if (S_ISLNK(st.st_mode))
        return Kind::Link;
    return S_ISDIR(st.st_mode) ? Kind::Folder : Kind::Other;
}

// The entry of `folder` whose name equals `name` without regard to case; the given name when none.
// The folder is not read when the name is there as given, and otherwise once, into the index.
QString matchEntry(const QString &folder, const QString &name) {
    if (kindOf(folder + '/' + name) != Kind::Missing)
        return name;
    return FolderIndex::shared().find(folder, name).value_or(name);
}

DWORD reasonOf(const std::error_code &error) {
    switch (error.value()) {
    case ENOTDIR:
    case EEXIST:
        return ERROR_DIRECTORY;
    case EACCES:
    case EPERM:
    case EROFS:
        return ERROR_ACCESS_DENIED;
    case ENOSPC:
    case EDQUOT:
        return ERROR_DISK_FULL;
    case ENAMETOOLONG:
        return ERROR_FILENAME_EXCED_RANGE;
    default:
        return ERROR_CANNOT_MAKE;
    }
}

} // namespace

std::u16string cePath(std::u16string_view given) {
    if (given.empty())
        return std::u16string();
    std::u16string path = u"\\";
    for (char16_t c : given) {
        const char16_t each = c == u'/' ? u'\\' : c;
        if (each != u'\\' || path.back() != u'\\')
            path.push_back(each);
    }
    if (path.size() > 1 && path.back() == u'\\')
        path.pop_back();
    return path;
}

QString folder() {
    const QString configured = qEnvironmentVariable("LUMENVEIL_PHONE");
    if (!configured.isEmpty())
        return QDir::cleanPath(QDir::current().absoluteFilePath(configured));
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + "/lumenveil/phone";
}

QString filesRoot() {
    return folder() + "/files";
}

QString registryPath() {
    return folder() + "/registry.reg";
}

QString rootHivePath(uint32_t root) {
    switch (root) {
    case 0x80000000u:
        return folder() + "/registry-classes-root.reg";
    case 0x80000001u:
        return folder() + "/registry-current-user.reg";
    case 0x80000002u:
        return registryPath();
    case 0x80000003u:
        return folder() + "/registry-users.reg";
    default:
        return QString();
    }
}

namespace {

// 100 ns intervals from 1601 to 1970.
constexpr int64_t kUnixEpochAsFileTime = 116444736000000000;

int64_t hostFileTime() {
    const auto since1970 = std::chrono::system_clock::now().time_since_epoch();
    return kUnixEpochAsFileTime +
           std::chrono::duration_cast<std::chrono::nanoseconds>(since1970).count() / 100;
}

QString clockPath() {
    return folder() + "/clock";
}

} // namespace

uint64_t clock() {
    QFile file(clockPath());
    bool read = false;
    const int64_t offset = file.open(QIODevice::ReadOnly) ? file.readAll().trimmed().toLongLong(&read) : 0;
    return uint64_t(hostFileTime() + (read ? offset : 0));
}

bool setClock(uint64_t fileTime) {
    return SafeSave(clockPath(), QByteArray::number(qint64(fileTime) - hostFileTime()) + '\n');
}

bool ensure(QString *error, DWORD *reason) {
    const QString root = filesRoot();
    if (QFileInfo(root).isDir())
        return true;
    // The skeleton is made aside and moved in whole, so that a start cut short leaves no half phone.
    const std::filesystem::path target = QFile::encodeName(root).toStdString();
    const std::filesystem::path aside =
        target.string() + ".new-" + std::to_string(QCoreApplication::applicationPid());
    std::error_code ec;
    std::filesystem::remove_all(aside, ec);
    for (const char *sub : kSkeleton) {
        if (!ec)
            std::filesystem::create_directories(aside / sub, ec);
    }
    if (!ec)
        std::filesystem::rename(aside, target, ec);
    if (ec && QFileInfo(root).isDir()) // another process made it first
        ec.clear();
    if (ec) {
        std::error_code ignored;
        std::filesystem::remove_all(aside, ignored);
        if (error)
            *error = QStringLiteral("cannot make the emulated phone's folder %1: %2")
                         .arg(root, QString::fromStdString(ec.message()));
        if (reason)
            *reason = reasonOf(ec);
        return false;
    }
    return true;
}

DWORD mapPath(std::u16string_view cePath, MappedPath *out) {
    QStringList components;
    if (DWORD error = splitPath(cePath, &components))
        return error;
    QString current = filesRoot();
    for (qsizetype i = 0; i < components.size(); ++i) {
        const bool last = i + 1 == components.size();
        const QString next = current + '/' + matchEntry(current, components[i]);
        const Kind kind = kindOf(next);
        if (kind == Kind::Link)
            return ERROR_ACCESS_DENIED;
        if (!last && kind != Kind::Folder)
            return ERROR_PATH_NOT_FOUND;
        current = next;
        if (last) {
            out->exists = kind != Kind::Missing;
            out->name = components[i];
        }
    }
    if (components.isEmpty())
        out->exists = true;
    out->hostPath = current;
    return ERROR_SUCCESS;
}

} // namespace PhoneDevice
