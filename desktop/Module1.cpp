#include "Module1.h"

#include "CeErrors.h"

#include <SafeSave.h>

#include <rapi.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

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

} // namespace

// ---- Transfers to and from the phone ------------------------------------------------------------

QString JoinPath(const QString &folder, const QString &name) {
    return folder + QDir::separator() + name;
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
    QString reason;
    if (!SafeSave(desktopPath, bytes, &reason))
        return fail(error, QStringLiteral("Cannot write \"%1\": %2.").arg(shown(desktopPath), reason));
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
