#include "PhonePrograms.h"

#include "PackageInstall.h"
#include "PhoneDevice.h"
#include "PhoneFiles.h"
#include "RegistryHive.h"
#include "StartMenu.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

namespace PhonePrograms {

namespace {

// A command line's words: a quoted word is the text between its quotes, spaces and all.
QStringList wordsOf(const QString &line) {
    QStringList words;
    QString word;
    bool quoted = false;
    for (QChar c : line) {
        if (c == u'"')
            quoted = !quoted;
        else if (c == u' ' && !quoted) {
            if (!word.isEmpty())
                words << word;
            word.clear();
        } else
            word += c;
    }
    if (!word.isEmpty())
        words << word;
    return words;
}

// The words a command line names a file or a package by, after wceload's or unload's switches
// ("/noui", "/delete 0"), as one.
QString argumentOf(const QStringList &words) {
    QStringList kept;
    for (qsizetype i = 0; i < words.size(); ++i) {
        if (words[i].compare(u"/delete", Qt::CaseInsensitive) == 0)
            ++i; // its number
        else if (!words[i].startsWith(u'/'))
            kept << words[i];
    }
    return kept.join(u' ');
}

QString cePath(const QString &given) {
    return QString::fromStdU16String(PhoneDevice::cePath(given.toStdU16String()));
}

QString hostPathOf(const QString &path, DWORD *error) {
    PhoneDevice::MappedPath mapped;
    *error = PhoneDevice::mapPath(path.toStdU16String(), &mapped);
    if (*error == ERROR_SUCCESS && !mapped.exists)
        *error = ERROR_FILE_NOT_FOUND;
    return *error == ERROR_SUCCESS ? mapped.hostPath : QString();
}

// The phone's own hive, whichever this process's HKEY_LOCAL_MACHINE is.
class PhoneHive {
public:
    PhoneHive() : m_root(RegistryOpenHive(PhoneDevice::registryPath(), RegistryPlatform::WindowsCE)) {}
    ~PhoneHive() { RegCloseKey(m_root); }
    PhoneHive(const PhoneHive &) = delete;
    PhoneHive &operator=(const PhoneHive &) = delete;
    HKEY root() const { return m_root; }

private:
    HKEY m_root;
};

LONG setText(HKEY key, const char16_t *name, const QString &text) {
    return RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE *>(text.utf16()),
                          DWORD((text.size() + 1) * 2));
}

// A package installed into `folder` is registered by the folder's name, as the package names it.
DWORD registerPackage(const QString &package, const QString &folder) {
    PhoneHive hive;
    HKEY key = nullptr;
    const std::u16string path = (kAppInstall + u'\\' + folder.section(u'\\', -1)).toStdU16String();
    LONG status = RegCreateKeyExW(hive.root(), path.c_str(), 0, nullptr, 0, 0, nullptr, &key, nullptr);
    if (status != ERROR_SUCCESS)
        return DWORD(status);
    const DWORD installed = 1;
    status = setText(key, u"InstallDir", folder);
    if (status == ERROR_SUCCESS)
        status = setText(key, u"CabFile", package);
    if (status == ERROR_SUCCESS)
        status = RegSetValueExW(key, u"Instl", 0, REG_DWORD, reinterpret_cast<const BYTE *>(&installed), 4);
    RegCloseKey(key);
    return DWORD(status);
}

DWORD install(const QString &package, const PhoneProcessor &processor, QString *said) {
    DWORD error = ERROR_SUCCESS;
    if (hostPathOf(package, &error).isEmpty()) {
        *said = QStringLiteral("%1 is not on the phone.").arg(package);
        return error;
    }
    QString folder;
    if (!PackageInstall::install(package, said, {}, processor, &folder))
        return ERROR_BAD_FORMAT;
    return registerPackage(package, folder);
}

// The folder a registered package was installed in; empty when none is registered by that name.
QString installedFolder(HKEY appInstall, const QString &name) {
    char16_t folder[PhoneDevice::kMaxPath] = {};
    DWORD size = sizeof folder - sizeof(char16_t);
    HKEY key = nullptr;
    if (RegOpenKeyExW(appInstall, name.toStdU16String().c_str(), 0, 0, &key) != ERROR_SUCCESS)
        return QString();
    const LONG status =
        RegQueryValueExW(key, u"InstallDir", nullptr, nullptr, reinterpret_cast<BYTE *>(folder), &size);
    RegCloseKey(key);
    return status == ERROR_SUCCESS ? QString::fromUtf16(folder) : QString();
}

// The shortcuts to the programs in `folder`, in the Start menu's folder `menu` and those below it.
void removeShortcutsInto(const QString &folder, const QString &menu = StartMenu::kRoot) {
    for (const StartMenu::Entry &entry : StartMenu::list(menu)) {
        QString why;
        DWORD error = ERROR_SUCCESS;
        if (entry.kind == StartMenu::Entry::Kind::Folder)
            removeShortcutsInto(folder, entry.cePath);
        else if (entry.kind == StartMenu::Entry::Kind::Shortcut &&
                 StartMenu::shortcutTarget(entry.cePath, &why)
                     .startsWith(folder + u'\\', Qt::CaseInsensitive))
            QFile::remove(hostPathOf(entry.cePath, &error));
    }
}

// A package is installed into a folder of its own in "\Program Files", and only such a folder is
// removed with it, whatever its key says.
bool isPackageFolder(const QString &folder) {
    const QString programFiles = QStringLiteral("\\Program Files\\");
    const QString name = folder.mid(programFiles.size());
    return folder.startsWith(programFiles, Qt::CaseInsensitive) && !name.isEmpty() && !name.contains(u'\\') &&
           name != u"." && name != u"..";
}

DWORD unload(const QString &name, QString *said) {
    PhoneHive hive;
    HKEY appInstall = nullptr;
    const std::u16string path = kAppInstall.toStdU16String();
    const QString folder = RegOpenKeyExW(hive.root(), path.c_str(), 0, 0, &appInstall) == ERROR_SUCCESS
                               ? installedFolder(appInstall, name)
                               : QString();
    if (folder.isEmpty()) {
        RegCloseKey(appInstall);
        *said = QStringLiteral("%1 is not installed.").arg(name);
        return ERROR_FILE_NOT_FOUND;
    }
    if (!isPackageFolder(folder)) {
        RegCloseKey(appInstall);
        *said = QStringLiteral("%1 names %2, which is no package's folder: nothing was removed.")
                    .arg(name, folder);
        return ERROR_ACCESS_DENIED;
    }
    removeShortcutsInto(folder);
    DWORD error = ERROR_SUCCESS;
    const QString host = hostPathOf(folder, &error);
    if (!host.isEmpty())
        QDir(host).removeRecursively();
    const LONG status = RegDeleteKeyW(appInstall, name.toStdU16String().c_str());
    RegCloseKey(appInstall);
    *said = QStringLiteral("%1 is removed.").arg(name);
    return DWORD(status);
}

DWORD startOwnProgram(const QString &program, QString *said, const StartProgram &startProgram) {
    DWORD error = ERROR_SUCCESS;
    const QString host = hostPathOf(program, &error);
    if (host.isEmpty()) {
        *said = QStringLiteral("%1 is not on the phone.").arg(program);
        return error;
    }
    const bool isProgram = QFileInfo(host).isFile() && program.endsWith(u".exe", Qt::CaseInsensitive);
    if (!isProgram || !startProgram) {
        *said = QStringLiteral("%1: This program cannot run on this phone.").arg(program);
        return ERROR_BAD_EXE_FORMAT;
    }
    startProgram(program);
    *said = QStringLiteral("%1 is started.").arg(program);
    return ERROR_SUCCESS;
}

} // namespace

DWORD start(const QString &application, const QString &commandLine, const PhoneProcessor &processor,
            QString *said, const StartProgram &startProgram) {
    QStringList words = wordsOf(commandLine);
    QString program = application;
    if (program.isEmpty() && !words.isEmpty())
        program = words.takeFirst();
    program = cePath(program);
    const QString name = program.section(u'\\', -1);
    if (name.compare(u"wceload.exe", Qt::CaseInsensitive) == 0 ||
        name.compare(u"wceload", Qt::CaseInsensitive) == 0)
        return install(cePath(argumentOf(words)), processor, said);
    if (name.compare(u"unload.exe", Qt::CaseInsensitive) == 0 ||
        name.compare(u"unload", Qt::CaseInsensitive) == 0)
        return unload(argumentOf(words), said);
    return startOwnProgram(program, said, startProgram);
}

DWORD createShortcut(const QString &shortcut, const QString &target) {
    PhoneDevice::MappedPath mapped;
    if (DWORD error = PhoneDevice::mapPath(cePath(shortcut).toStdU16String(), &mapped))
        return error;
    if (mapped.exists)
        return ERROR_ALREADY_EXISTS;
    QString why;
    return PhoneFiles::write(cePath(shortcut), StartMenu::shortcutTo(target), &why)
               ? ERROR_SUCCESS
               : DWORD(ERROR_ACCESS_DENIED);
}

} // namespace PhonePrograms
