#include "Module1.h"

#include <rapi.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSaveFile>

#include <algorithm>
#include <utility>

namespace {

// Bytes moved per remote read or write call.
constexpr DWORD kChunkSize = 256 * 1024;

LPCWSTR cePath(const QString &phonePath) {
    return reinterpret_cast<LPCWSTR>(phonePath.utf16());
}

QString shown(const QString &desktopPath) {
    return QDir::toNativeSeparators(desktopPath);
}

bool fail(QString *error, const QString &text) {
    *error = text;
    return false;
}

// A phone file open on the link, closed when it goes out of scope unless closed before.
class PhoneFile {
public:
    explicit PhoneFile(HANDLE handle) : m_handle(handle) {}
    ~PhoneFile() {
        if (isOpen())
            CeCloseHandle(m_handle);
    }
    PhoneFile(const PhoneFile &) = delete;
    PhoneFile &operator=(const PhoneFile &) = delete;

    bool isOpen() const { return m_handle != INVALID_HANDLE_VALUE; }
    HANDLE handle() const { return m_handle; }
    bool close() { return CeCloseHandle(std::exchange(m_handle, INVALID_HANDLE_VALUE)) != FALSE; }

private:
    HANDLE m_handle;
};

HANDLE openPhoneFile(const QString &phonePath, DWORD access, DWORD disposition) {
    return CeCreateFile(cePath(phonePath), access, FILE_SHARE_READ, nullptr, disposition,
                        FILE_ATTRIBUTE_NORMAL, nullptr);
}

QString phoneFailure(const QString &what, const QString &phonePath) {
    return QStringLiteral("Cannot %1 the phone file \"%2\": %3.")
        .arg(what, phonePath, CeErrorText(CeGetLastError()));
}

bool writeAll(PhoneFile &file, const QByteArray &bytes, const QString &phonePath, QString *error) {
    for (qsizetype done = 0; done < bytes.size();) {
        const DWORD chunk = static_cast<DWORD>(std::min<qsizetype>(kChunkSize, bytes.size() - done));
        DWORD written = 0;
        if (!CeWriteFile(file.handle(), bytes.constData() + done, chunk, &written, nullptr))
            return fail(
                error,
                phoneFailure(QStringLiteral("write"), phonePath) +
                    QStringLiteral(" %1 of %2 bytes were written.").arg(done + written).arg(bytes.size()));
        done += written;
    }
    return true;
}

bool readAll(PhoneFile &file, QByteArray *bytes, const QString &phonePath, QString *error) {
    for (;;) {
        const qsizetype at = bytes->size();
        // The phone file's size is not known ahead: grow geometrically, not a chunk at a time.
        if (at + kChunkSize > bytes->capacity())
            bytes->reserve(std::max<qsizetype>(2 * bytes->capacity(), at + kChunkSize));
        bytes->resize(at + kChunkSize);
        DWORD got = 0;
        const BOOL ok = CeReadFile(file.handle(), bytes->data() + at, kChunkSize, &got, nullptr);
        bytes->resize(at + got);
        if (!ok)
            return fail(error, phoneFailure(QStringLiteral("read"), phonePath));
        if (got == 0)
            return true;
    }
}

// Writes `bytes` to a new phone file at `path`; errors name the file `shownAs`.
bool writePhoneFile(const QString &path, const QByteArray &bytes, const QString &shownAs, QString *error) {
    PhoneFile file(openPhoneFile(path, GENERIC_WRITE, CREATE_ALWAYS));
    if (!file.isOpen())
        return fail(error, phoneFailure(QStringLiteral("open for writing"), shownAs));
    if (!writeAll(file, bytes, shownAs, error))
        return false;
    if (!file.close())
        return fail(error, phoneFailure(QStringLiteral("finish writing"), shownAs));
    return true;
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
            return fail(error, named + QStringLiteral("holds \"%1\": a backup is one folder in the program "
                                                      "folder, so its name cannot hold \\ or /.")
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
    if (isDeviceName(name))
        return fail(error, named + QStringLiteral("is a device name of Windows (CON, PRN, AUX, NUL, COM1 to "
                                                  "COM9, LPT1 to LPT9), which no folder can take."));
    return true;
}

} // namespace

// ---- Transfers to and from the phone ------------------------------------------------------------

QString JoinPath(const QString &folder, const QString &name) {
    return folder + QDir::separator() + name;
}

QString CeErrorText(DWORD error) {
    const char *reason;
    switch (error) {
    case ERROR_FILE_NOT_FOUND:
        reason = "the file does not exist";
        break;
    case ERROR_PATH_NOT_FOUND:
        reason = "a folder on its path does not exist";
        break;
    case ERROR_TOO_MANY_OPEN_FILES:
        reason = "too many files are open on the phone";
        break;
    case ERROR_ACCESS_DENIED:
        reason = "access is denied (it may be a folder or read-only)";
        break;
    case ERROR_INVALID_HANDLE:
        reason = "the file handle is not valid";
        break;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
        reason = "the phone has not enough memory";
        break;
    case ERROR_WRITE_FAULT:
        reason = "the phone could not write";
        break;
    case ERROR_READ_FAULT:
        reason = "the phone could not read";
        break;
    case ERROR_SHARING_VIOLATION:
        reason = "another program is using the file";
        break;
    case ERROR_HANDLE_DISK_FULL:
    case ERROR_DISK_FULL:
        reason = "the phone's storage is full";
        break;
    case ERROR_NOT_SUPPORTED:
        reason = "the phone does not support the request";
        break;
    case ERROR_FILE_EXISTS:
        reason = "the file already exists";
        break;
    case ERROR_INVALID_PARAMETER:
        reason = "a parameter is not valid";
        break;
    case ERROR_INVALID_NAME:
        reason = "the name is not a valid phone file name";
        break;
    case ERROR_FILENAME_EXCED_RANGE:
        reason = "the name or path is too long";
        break;
    case ERROR_NOT_CONNECTED:
        reason = "the phone is not connected";
        break;
    default:
        reason = "an unknown error";
        break;
    }
    return QStringLiteral("%1 (CE error %2)").arg(QLatin1String(reason)).arg(error);
}

bool LoadFileBytes(const QString &desktopPath, QByteArray *bytes, QString *error) {
    const QFileInfo info(desktopPath);
    const QString cannotRead = QStringLiteral("Cannot read \"%1\": %2.").arg(shown(desktopPath));
    if (info.isDir())
        return fail(error, cannotRead.arg(QStringLiteral("it is a folder, not a file")));
    if (!info.exists())
        return fail(error, cannotRead.arg(QStringLiteral("there is no such file")));
    QFile file(desktopPath);
    if (!file.open(QIODevice::ReadOnly))
        return fail(error, cannotRead.arg(file.errorString()));
    *bytes = file.readAll();
    if (file.error() != QFileDevice::NoError)
        return fail(error, cannotRead.arg(file.errorString()));
    return true;
}

bool SendBytesToPhone(const QByteArray &bytes, const QString &phonePath, QString *error) {
    // The file that is there must be one that can be replaced; it is kept until all new bytes are on
    // the phone beside it, so that a link that breaks on the way leaves it as it was.
    bool replacing = false;
    {
        PhoneFile old(openPhoneFile(phonePath, GENERIC_WRITE, OPEN_EXISTING));
        replacing = old.isOpen();
        if (!replacing && CeGetLastError() != ERROR_FILE_NOT_FOUND)
            return fail(error, phoneFailure(QStringLiteral("open for writing"), phonePath));
    }
    const QString partPath = phonePath + QStringLiteral(".part");
    if (!writePhoneFile(partPath, bytes, phonePath, error)) {
        CeDeleteFile(cePath(partPath));
        *error += replacing ? QStringLiteral(" The phone file is as it was.") : QString();
        return false;
    }
    if (replacing && !CeDeleteFile(cePath(phonePath))) {
        *error = phoneFailure(QStringLiteral("replace"), phonePath) + QStringLiteral(" It is as it was.");
        CeDeleteFile(cePath(partPath));
        return false;
    }
    if (!CeMoveFile(cePath(partPath), cePath(phonePath)))
        return fail(error, phoneFailure(QStringLiteral("replace"), phonePath) +
                               QStringLiteral(" The new picture is on the phone as \"%1\".").arg(partPath));
    return true;
}

bool SendFileToPhone(const QString &desktopPath, const QString &phonePath, QString *error) {
    QByteArray bytes;
    return LoadFileBytes(desktopPath, &bytes, error) && SendBytesToPhone(bytes, phonePath, error);
}

bool FetchFileFromPhone(const QString &phonePath, const QString &desktopPath, QString *error) {
    QByteArray bytes;
    {
        PhoneFile file(openPhoneFile(phonePath, GENERIC_READ, OPEN_EXISTING));
        if (!file.isOpen())
            return fail(error, phoneFailure(QStringLiteral("open for reading"), phonePath));
        if (!readAll(file, &bytes, phonePath, error))
            return false;
        if (!file.close())
            return fail(error, phoneFailure(QStringLiteral("close"), phonePath));
    }
    QSaveFile out(desktopPath);
    const QString cannotWrite = QStringLiteral("Cannot write \"%1\": %2.").arg(shown(desktopPath));
    if (!out.open(QIODevice::WriteOnly))
        return fail(error, cannotWrite.arg(out.errorString()));
    if (out.write(bytes) != bytes.size() || !out.commit())
        return fail(error, cannotWrite.arg(out.errorString()));
    return true;
}

// ---- The phone-side pieces ---------------------------------------------------------------------

QString ProgramFolder() {
    return QCoreApplication::applicationDirPath();
}

bool SendCompanionFile(const QString &programFolder, const CompanionFile &file, QString *error) {
    QString source = programFolder;
    for (const QString &name : QString::fromLatin1(file.source).split(u'/'))
        source = JoinPath(source, name);
    return SendFileToPhone(source, QStringView(file.phonePath).toString(), error);
}

bool InstallCompanionPackage(const QString &programFolder, QString *error) {
    return SendCompanionFile(programFolder, kSetupPackage, error);
}

// ---- Backup and restore of the four screens -----------------------------------------------------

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

bool BackupScreens(const QString &backupFolder, QStringList *failures) {
    for (const ScreenSlot &slot : kScreenSlots) {
        const QString name = QString::fromLatin1(slot.backupName);
        QString error;
        if (!FetchFileFromPhone(QStringView(slot.phonePath).toString(), JoinPath(backupFolder, name), &error))
            failures->append(QStringLiteral("%1: %2").arg(name, error));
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

bool RestoreScreens(const std::array<QString, kScreenSlots.size()> &backupFiles, QString *error) {
    std::array<QByteArray, kScreenSlots.size()> bytes;
    for (size_t i = 0; i < kScreenSlots.size(); ++i) {
        if (!LoadFileBytes(backupFiles[i], &bytes[i], error))
            return fail(error, *error + QStringLiteral("\n\nNothing was sent: the phone is as it was."));
    }
    for (size_t i = 0; i < kScreenSlots.size(); ++i) {
        if (!SendBytesToPhone(bytes[i], QStringView(kScreenSlots[i].phonePath).toString(), error))
            return fail(error, *error + QStringLiteral("\n\n%1 of the %2 screens were restored before it.")
                                            .arg(i)
                                            .arg(kScreenSlots.size()));
    }
    return true;
}

// ---- The desktop setting: one text value in the registry ----------------------------------------

void SaveRegText(HKEY root, const QString &subKey, const QString &valueName, const QString &text) {
    HKEY key = nullptr;
    RegCreateKeyA(root, subKey.toUtf8().constData(), &key);
    // The count is of the text's ANSI bytes: in UTF-8 a letter may take more than one.
    const QByteArray bytes = text.toUtf8();
    RegSetValueExA(key, valueName.toUtf8().constData(), 0, REG_SZ,
                   reinterpret_cast<const BYTE *>(bytes.constData()), static_cast<DWORD>(bytes.size()));
    RegCloseKey(key);
}

QString LoadRegText(HKEY root, const QString &subKey, const QString &valueName) {
    HKEY key = nullptr;
    RegOpenKeyA(root, subKey.toUtf8().constData(), &key);
    const QByteArray name = valueName.toUtf8();
    DWORD type = 0;
    DWORD length = 0;
    QString result;
    RegQueryValueExA(key, name.constData(), nullptr, &type, nullptr, &length);
    if (type == REG_SZ) {
        QByteArray buffer(static_cast<qsizetype>(length), ' ');
        DWORD t2 = 0;
        if (RegQueryValueExA(key, name.constData(), nullptr, &t2, reinterpret_cast<BYTE *>(buffer.data()),
                             &length) == ERROR_SUCCESS) {
            buffer.truncate(length); // a value that shrank since the first query holds no more
            const qsizetype zero = buffer.indexOf('\0');
            result = QString::fromUtf8(zero < 0 ? buffer : buffer.first(zero));
            if (result.isNull())
                result = QStringLiteral(""); // an empty text is still a text
        }
    }
    RegCloseKey(key);
    return result;
}
