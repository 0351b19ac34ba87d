#include "Module1.h"

#include "CeErrors.h"
#include "Settings.h"

#include <SafeSave.h>

#include <rapi.h>
#include <winreg.h>

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLocale>
#include <QLockFile>
#include <QRandomGenerator>
#include <QStandardPaths>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <utility>

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Bytes moved per remote read or write call, through one buffer per transfer: small enough that
// a phone on its serial line (about 11 KB/s) tells its progress, and hears a cancel, every second
// or two.
constexpr DWORD kChunkSize = 16 * 1024;
// Names a send tries for its own new phone file before it gives up.
constexpr int kOwnNameAttempts = 8;
// Times a send puts its file in place when another send puts one there in between.
constexpr int kPlaceAttempts = 8;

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

bool cannotRead(const QString &path, QString *error, const QString &reason) {
    return fail(error, QStringLiteral("Cannot read \"%1\": %2.").arg(shown(path), reason));
}

QString cannotWrite(const QString &path, const QString &reason) {
    return QStringLiteral("Cannot write \"%1\": %2.").arg(shown(path), reason);
}

// OpenDesktopFile with `error` naming the file.
bool openToRead(QFile *file, QString *error) {
    QString reason;
    return OpenDesktopFile(file, &reason) || cannotRead(file->fileName(), error, reason);
}

// A phone file open on the link, closed when it goes out of scope unless closed before.
class PhoneFile {
public:
    explicit PhoneFile(HANDLE handle = INVALID_HANDLE_VALUE) : m_handle(handle) {}
    ~PhoneFile() { close(); }
    PhoneFile(const PhoneFile &) = delete;
    PhoneFile &operator=(const PhoneFile &) = delete;

    bool isOpen() const { return m_handle != INVALID_HANDLE_VALUE; }
    HANDLE handle() const { return m_handle; }
    void reset(HANDLE handle) {
        close();
        m_handle = handle;
    }
    bool close() {
        return !isOpen() || CeCloseHandle(std::exchange(m_handle, INVALID_HANDLE_VALUE)) != FALSE;
    }

private:
    HANDLE m_handle;
};

HANDLE openPhoneFile(const QString &phonePath, DWORD access, DWORD disposition) {
    return CeCreateFile(cePath(phonePath), access, FILE_SHARE_READ, nullptr, disposition,
                        FILE_ATTRIBUTE_NORMAL, nullptr);
}

QString phoneFailure(const QString &what, const QString &phonePath, DWORD error = CeGetLastError()) {
    return QStringLiteral("Cannot %1 the phone file \"%2\": %3.").arg(what, phonePath, CeErrorText(error));
}

// Where a move puts a file, and why it could not, when it could not.
struct Placing {
    DWORD error = ERROR_SUCCESS;
    bool removedOld = false; // the file that was at the target is gone
};

// Renames the phone file `from` to `to`, in place of the file there; another send's picture that
// lands there in between is replaced in turn.
Placing moveIntoPlace(const QString &from, const QString &to) {
    Placing placing;
    for (int attempt = 0; attempt < kPlaceAttempts; ++attempt) {
        if (CeMoveFile(cePath(from), cePath(to))) {
            placing.error = ERROR_SUCCESS;
            return placing;
        }
        placing.error = CeGetLastError();
        if (placing.error != ERROR_ALREADY_EXISTS && placing.error != ERROR_FILE_EXISTS)
            return placing;
        if (!CeDeleteFile(cePath(to))) {
            placing.error = CeGetLastError();
            if (placing.error != ERROR_FILE_NOT_FOUND)
                return placing;
        }
        placing.removedOld = true;
    }
    return placing;
}

bool removePhoneFile(const QString &phonePath) {
    const DWORD gone = CeDeleteFile(cePath(phonePath)) ? ERROR_SUCCESS : CeGetLastError();
    return gone == ERROR_SUCCESS || gone == ERROR_FILE_NOT_FOUND || gone == ERROR_PATH_NOT_FOUND;
}

// ---- Sends under way: each records the phone path of its own new file beside a lock that it
// holds while it runs. Once that file is whole, and before the old screen is removed, the send
// records on the phone, beside the file, where it goes (its move record). A send killed on the way
// is then finished from a whole move record, or its file removed when it has none.

// The longest move record: a phone path of MAX_PATH characters in UTF-8, and its line end.
constexpr DWORD kMoveRecordLimit = 3 * 260 + 1;

QString moveRecordPath(const QString &ownPath) {
    return ownPath + QStringLiteral(".to");
}

bool writeMoveRecord(const QString &ownPath, const QString &target) {
    PhoneFile record(openPhoneFile(moveRecordPath(ownPath), GENERIC_WRITE, CREATE_NEW));
    const QByteArray text = target.toUtf8() + '\n';
    DWORD written = 0;
    return record.isOpen() &&
           CeWriteFile(record.handle(), text.constData(), DWORD(text.size()), &written, nullptr) &&
           record.close();
}

// The phone path a whole move record names; empty when there is none, or it was cut off before
// its line end.
QString readMoveRecord(const QString &ownPath) {
    PhoneFile record(openPhoneFile(moveRecordPath(ownPath), GENERIC_READ, OPEN_EXISTING));
    QByteArray text(kMoveRecordLimit + 1, Qt::Uninitialized);
    DWORD got = 0;
    if (!record.isOpen() || !CeReadFile(record.handle(), text.data(), DWORD(text.size()), &got, nullptr))
        return QString();
    text.truncate(got);
    if (!text.endsWith('\n') || text.count('\n') != 1)
        return QString();
    return QString::fromUtf8(text.chopped(1));
}

// Finishes what one killed send left on the phone: its file is put in place when its move record
// is whole (or was put there already), and removed otherwise. True when nothing of it is left.
bool finishKilledSend(const QString &ownPath) {
    const QString target = readMoveRecord(ownPath);
    if (!target.isEmpty()) {
        const DWORD moved = moveIntoPlace(ownPath, target).error;
        if (moved != ERROR_SUCCESS && moved != ERROR_FILE_NOT_FOUND)
            return false; // kept, with its record, for the next try
    }
    return removePhoneFile(moveRecordPath(ownPath)) && removePhoneFile(ownPath);
}

QString sendRecordFolder() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
           QStringLiteral("/lumenveil/sends");
}

QString sendRecordPath(const QString &token, const char *suffix) {
    return sendRecordFolder() + u'/' + token + QLatin1String(suffix);
}

} // namespace

// The new phone file of one send, beside the file it replaces, under a name of its own that no
// other file had: removed unless it was put in place.
class OwnPhoneFile {
public:
    ~OwnPhoneFile() {
        m_file.close();
        if (m_moveRecorded)
            CeDeleteFile(cePath(moveRecordPath(m_ownPath)));
        if (!m_path.isEmpty())
            CeDeleteFile(cePath(m_path));
        if (m_recorded)
            QFile::remove(sendRecordPath(m_token, ".path"));
    }

    bool create(const QString &phonePath, QString *error) {
        const QString folder = phonePath.left(phonePath.lastIndexOf(u'\\') + 1);
        for (int attempt = 0; attempt < kOwnNameAttempts; ++attempt) {
            m_token = QString::number(QRandomGenerator::global()->generate(), 16);
            const bool locked = QDir().mkpath(sendRecordFolder()) && takeLock();
            const QString path = folder + u'~' + m_token;
            m_file.reset(openPhoneFile(path, GENERIC_WRITE, CREATE_NEW));
            if (m_file.isOpen()) {
                m_path = m_ownPath = path;
                m_recorded = locked && record();
                return true;
            }
            if (CeGetLastError() != ERROR_FILE_EXISTS)
                break;
        }
        return fail(error, phoneFailure(QStringLiteral("open for writing"), phonePath));
    }

    PhoneFile &file() { return m_file; }
    const QString &path() const { return m_path; }
    // Written once the file is closed whole, so that a send killed from here on is finished.
    bool recordMove(const QString &phonePath) {
        m_moveRecorded = writeMoveRecord(m_ownPath, phonePath);
        return m_moveRecorded;
    }
    // It is in place under the name it was sent to: nothing to remove.
    void placed() { m_path.clear(); }

private:
    bool takeLock() {
        m_lock.emplace(sendRecordPath(m_token, ".lock"));
        return m_lock->tryLock(0);
    }
    bool record() const {
        QFile record(sendRecordPath(m_token, ".path"));
        return record.open(QIODevice::WriteOnly) && record.write(m_path.toUtf8()) == m_path.toUtf8().size() &&
               record.flush();
    }

    PhoneFile m_file;
    QString m_path;
    QString m_ownPath; // kept when it is placed, for its move record
    QString m_token;
    std::optional<QLockFile> m_lock;
    bool m_recorded = false;
    bool m_moveRecorded = false;
};

namespace {

bool cancelled(QString *error) {
    return fail(error, CancelledText());
}

// Copies `source` to the open phone file in chunks; errors name the phone file `phonePath`.
bool streamToPhone(QFile &source, PhoneFile &file, const QString &phonePath, QString *error,
                   const TransferProgress &progress) {
    QByteArray buffer(kChunkSize, Qt::Uninitialized);
    const qint64 total = source.size();
    for (qint64 done = 0;;) {
        const qint64 got = source.read(buffer.data(), kChunkSize);
        if (got < 0)
            return cannotRead(source.fileName(), error, source.errorString());
        if (got == 0)
            return true;
        DWORD written = 0;
        if (!CeWriteFile(file.handle(), buffer.constData(), DWORD(got), &written, nullptr))
            return fail(error, phoneFailure(QStringLiteral("write"), phonePath) +
                                   QStringLiteral(" %1 of %2 bytes were written.")
                                       .arg(done + written)
                                       .arg(std::max(total, done + got)));
        done += got;
        if (progress && !progress(done, std::max(total, done)))
            return cancelled(error);
    }
}

// Puts the finished file `own` in the place of `phonePath`.
bool putInPlace(OwnPhoneFile &own, const QString &phonePath, QString *error) {
    const Placing placing = moveIntoPlace(own.path(), phonePath);
    if (placing.error == ERROR_SUCCESS) {
        own.placed();
        return true;
    }
    return fail(error,
                phoneFailure(QStringLiteral("replace"), phonePath, placing.error) +
                    (placing.removedOld ? QStringLiteral(" The old file was removed first; the new one "
                                                         "could not take its place.")
                                        : QStringLiteral(" It is as it was.")));
}

} // namespace

// ---- Transfers to and from the phone ------------------------------------------------------------

void FinishKilledSends() {
    const QStringList records = QDir(sendRecordFolder()).entryList({QStringLiteral("*.path")}, QDir::Files);
    for (const QString &record : records) {
        const QString token = record.chopped(int(qstrlen(".path")));
        QLockFile lock(sendRecordPath(token, ".lock"));
        if (!lock.tryLock(0))
            continue; // its send is still under way
        QFile pathFile(sendRecordPath(token, ".path"));
        if (!pathFile.open(QIODevice::ReadOnly))
            continue;
        const QString leftOver = QString::fromUtf8(pathFile.readAll());
        pathFile.close();
        if (finishKilledSend(leftOver))
            pathFile.remove();
    }
}

QString CancelledText() {
    return QStringLiteral("It was cancelled.");
}

QString BytesDoneText(qint64 done, qint64 total) {
    const QLocale locale;
    if (total < 0)
        return locale.formattedDataSize(done);
    return QStringLiteral("%1 of %2").arg(locale.formattedDataSize(done), locale.formattedDataSize(total));
}

QString JoinPath(const QString &folder, const QString &name) {
    return folder + QDir::separator() + name;
}

bool OpenDesktopFile(QFile *file, QString *reason) {
    const QFileInfo info(file->fileName());
    if (info.isDir())
        return fail(reason, QStringLiteral("it is a folder, not a file"));
    if (!info.exists())
        return fail(reason, QStringLiteral("there is no such file"));
    if (!info.isFile())
        return fail(reason, QStringLiteral("it is not an ordinary file"));
    // Not blocking: a FIFO put in its place since opens at once, and the handle says what it is.
    const int fd = ::open(QFile::encodeName(file->fileName()).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return fail(reason, errno == ENOENT ? QStringLiteral("there is no such file")
                                            : QString::fromLocal8Bit(std::strerror(errno)));
    struct stat opened;
    if (::fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode)) {
        ::close(fd);
        return fail(reason, QStringLiteral("it is not an ordinary file"));
    }
    if (!file->open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return fail(reason, file->errorString());
    }
    return true;
}

bool LoadFileBytes(const QString &desktopPath, QByteArray *bytes, QString *error) {
    QFile file(desktopPath);
    if (!openToRead(&file, error))
        return false;
    *bytes = file.readAll();
    if (file.error() != QFileDevice::NoError)
        return cannotRead(desktopPath, error, file.errorString());
    return true;
}

bool SendOpenFileToPhone(QFile &source, const QString &phonePath, QString *error,
                         const TransferProgress &progress) {
    PhoneSend send(phonePath);
    return send.stage(source, error, progress) && send.place(error);
}

bool SendFileToPhone(const QString &desktopPath, const QString &phonePath, QString *error,
                     const TransferProgress &progress) {
    QFile source(desktopPath);
    return openToRead(&source, error) && SendOpenFileToPhone(source, phonePath, error, progress);
}

PhoneSend::PhoneSend(const QString &phonePath) : m_phonePath(phonePath) {}

PhoneSend::~PhoneSend() = default;

bool PhoneSend::stage(QFile &source, QString *error, const TransferProgress &progress) {
    // The file that is there must be one that can be replaced; it is kept until all new bytes are on
    // the phone beside it, so that a link that breaks on the way leaves it as it was.
    bool replacing = false;
    {
        PhoneFile old(openPhoneFile(m_phonePath, GENERIC_WRITE, OPEN_EXISTING));
        replacing = old.isOpen();
        if (!replacing && CeGetLastError() != ERROR_FILE_NOT_FOUND)
            return fail(error, phoneFailure(QStringLiteral("open for writing"), m_phonePath));
    }
    FinishKilledSends();
    m_own = std::make_unique<OwnPhoneFile>();
    if (!m_own->create(m_phonePath, error))
        return false;
    if (!streamToPhone(source, m_own->file(), m_phonePath, error, progress) ||
        ((!m_own->file().close() || !m_own->recordMove(m_phonePath)) &&
         fail(error, phoneFailure(QStringLiteral("finish writing"), m_phonePath)))) {
        m_own.reset();
        *error += replacing ? QStringLiteral(" The phone file is as it was.") : QString();
        return false;
    }
    return true;
}

bool PhoneSend::place(QString *error) {
    return putInPlace(*m_own, m_phonePath, error);
}

QString SendFailureText(ScreenSlotIndex slot, const QString &error) {
    return QStringLiteral("The picture was not set as %1.\n\n%2")
        .arg(QString::fromLatin1(kScreenSlots[slot].name), error);
}

bool PhoneFileSize(const QString &phonePath, qint64 *size, QString *error) {
    PhoneFile file(openPhoneFile(phonePath, GENERIC_READ, OPEN_EXISTING));
    if (!file.isOpen()) {
        const DWORD reason = CeGetLastError();
        *size = -1;
        return reason == ERROR_FILE_NOT_FOUND ||
               fail(error, phoneFailure(QStringLiteral("open for reading"), phonePath, reason));
    }
    QByteArray buffer(kChunkSize, Qt::Uninitialized);
    for (*size = 0;;) {
        DWORD got = 0;
        if (!CeReadFile(file.handle(), buffer.data(), kChunkSize, &got, nullptr))
            return fail(error, phoneFailure(QStringLiteral("read"), phonePath));
        if (got == 0)
            return true;
        *size += got;
    }
}

bool FetchFileFromPhone(const QString &phonePath, const QString &desktopPath, QString *error,
                        QCryptographicHash *digest, const TransferProgress &progress) {
    SafeSaveFile out(desktopPath);
    if (!FetchIntoSave(phonePath, out, desktopPath, error, digest, progress))
        return false;
    return out.commit() || fail(error, cannotWrite(desktopPath, out.errorString()));
}

bool FetchIntoSave(const QString &phonePath, SafeSaveFile &out, const QString &desktopPath, QString *error,
                   QCryptographicHash *digest, const TransferProgress &progress) {
    // The save would write the file a link leads to, wherever that is.
    if (QFileInfo(desktopPath).isSymLink())
        return fail(error,
                    cannotWrite(desktopPath, QStringLiteral("it is a symbolic link, which a fetch does not "
                                                            "write through")));
    PhoneFile file(openPhoneFile(phonePath, GENERIC_READ, OPEN_EXISTING));
    if (!file.isOpen())
        return fail(error, phoneFailure(QStringLiteral("open for reading"), phonePath));
    if (!out.open())
        return fail(error, cannotWrite(desktopPath, out.errorString()));
    QByteArray buffer(kChunkSize, Qt::Uninitialized);
    for (qint64 done = 0;;) {
        DWORD got = 0;
        if (!CeReadFile(file.handle(), buffer.data(), kChunkSize, &got, nullptr))
            return fail(error, phoneFailure(QStringLiteral("read"), phonePath));
        if (got == 0)
            break;
        const QByteArrayView chunk(buffer.constData(), got);
        if (!out.write(chunk))
            return fail(error, cannotWrite(desktopPath, out.errorString()));
        if (digest)
            digest->addData(chunk);
        done += got;
        if (progress && !progress(done, -1))
            return cancelled(error);
    }
    return file.close() || fail(error, phoneFailure(QStringLiteral("close"), phonePath));
}

// ---- The phone-side pieces ---------------------------------------------------------------------

QString ProgramFolder() {
    return QCoreApplication::applicationDirPath();
}

bool OpenPhoneLinkLibrary(QString *error) {
    const QByteArray path = QFile::encodeName(JoinPath(ProgramFolder(), QStringLiteral("libRapi.so")));
    // Global, so that the program's calls find it; never closed, as they stay bound to it.
    if (dlopen(path.constData(), RTLD_NOW | RTLD_GLOBAL))
        return true;
    return fail(error, QStringLiteral("the phone link, libRapi.so, cannot be loaded (%1)")
                           .arg(QString::fromLocal8Bit(dlerror())));
}

namespace {

QString folderFailure(const QString &folder, DWORD error) {
    return QStringLiteral("Cannot make the phone folder \"%1\": %2.").arg(folder, CeErrorText(error));
}

QString askFailure(const char *what) {
    return QStringLiteral("Cannot ask the phone for %1: %2.")
        .arg(QLatin1String(what), CeErrorText(CeGetLastError()));
}

} // namespace

bool EnsurePhoneFolder(const QString &phonePath, QString *error, QStringList *made) {
    QString folder;
    for (const QString &name : phonePath.split(u'\\', Qt::SkipEmptyParts)) {
        folder += u'\\' + name;
        if (CeGetFileAttributes(cePath(folder)) != INVALID_FILE_ATTRIBUTES)
            continue;
        const DWORD missing = CeGetLastError();
        if (missing != ERROR_FILE_NOT_FOUND && missing != ERROR_PATH_NOT_FOUND)
            return fail(error, folderFailure(folder, missing));
        if (!CeCreateDirectory(cePath(folder), nullptr))
            return fail(error, folderFailure(folder, CeGetLastError()));
        if (made)
            made->append(folder);
    }
    return true;
}

namespace {

// The setting's text: REG_SZ data without its terminating zero.
bool readSetting(HKEY key, const char16_t *name, QString *value, QString *error) {
    DWORD type = 0;
    DWORD size = 0;
    LONG status = CeRegQueryValueEx(key, name, nullptr, &type, nullptr, &size);
    QByteArray data(qsizetype(size), '\0');
    if (status == ERROR_SUCCESS)
        status = CeRegQueryValueEx(key, name, nullptr, &type, reinterpret_cast<BYTE *>(data.data()), &size);
    if (status == ERROR_FILE_NOT_FOUND) {
        value->clear();
        return true;
    }
    if (status != ERROR_SUCCESS)
        return fail(error, QStringLiteral("The phone's setting \"%1\" cannot be read: %2")
                               .arg(QStringView(name).toString(), CeErrorText(DWORD(status))));
    *value = QString::fromUtf16(reinterpret_cast<const char16_t *>(data.constData()), qsizetype(size / 2));
    while (value->endsWith(QChar(u'\0')))
        value->chop(1);
    return true;
}

} // namespace

bool ReadPhoneScreenSettings(std::array<QString, kScreenSlots.size()> *settings, QString *error) {
    HKEY key = nullptr;
    const LONG status = CeRegOpenKeyEx(HKEY_LOCAL_MACHINE, u"Software\\Microsoft\\Splash Screen", 0, 0, &key);
    if (status == ERROR_FILE_NOT_FOUND) { // a phone whose screens were never set
        settings->fill(QString());
        return true;
    }
    if (status != ERROR_SUCCESS)
        return fail(
            error,
            QStringLiteral("The phone's screen settings cannot be read: %1").arg(CeErrorText(DWORD(status))));
    bool read = true;
    for (size_t i = 0; i < kScreenSlots.size() && read; ++i)
        read = readSetting(key, kScreenSlots[i].setting, &(*settings)[i], error);
    CeRegCloseKey(key);
    return read;
}

bool ReadPhoneSystem(QString *text, QString *error) {
    CEOSVERSIONINFO version{};
    version.dwOSVersionInfoSize = sizeof version;
    if (!CeGetVersionEx(&version))
        return fail(error, askFailure("its version"));
    STORE_INFORMATION store{};
    if (!CeGetStoreInformation(&store))
        return fail(error, askFailure("its free space"));
    const QLocale locale;
    *text = QStringLiteral("Windows CE %1.%2 (build %3), %4 free of %5")
                .arg(version.dwMajorVersion)
                .arg(version.dwMinorVersion)
                .arg(version.dwBuildNumber)
                .arg(locale.formattedDataSize(store.dwFreeSize), locale.formattedDataSize(store.dwStoreSize));
    return true;
}

namespace {

// The processors a phone may have, by SYSTEM_INFO's wProcessorArchitecture, and the folder of
// their pieces below the program folder's "phone".
struct ProcessorPieces {
    WORD architecture;
    const char *folder;
    const char *phone; // for "no phone program for ..."
};
constexpr ProcessorPieces kProcessorPieces[] = {
    {PROCESSOR_ARCHITECTURE_ARM, "arm", "an ARM phone"},
    {PROCESSOR_ARCHITECTURE_AMD64, "x86-64", "an x86-64 phone"},
    {PROCESSOR_ARCHITECTURE_INTEL, "x86", "an x86 phone"},
    {PROCESSOR_ARCHITECTURE_ARM64, "arm64", "an ARM64 phone"},
};

// Sets `folder` to that of the pieces for the phone's processor; false, with `error` saying why,
// when the phone cannot be asked or this LumenVeil has no pieces for its processor.
bool piecesFolder(const QString &programFolder, QString *folder, QString *error) {
    SYSTEM_INFO info{};
    info.wProcessorArchitecture = 0xFFFF; // none known, until the phone says
    CeGetSystemInfo(&info);
    if (CeRapiGetError() != S_OK)
        return fail(error, askFailure("its processor"));
    const auto processor =
        std::find_if(std::begin(kProcessorPieces), std::end(kProcessorPieces),
                     [&](const ProcessorPieces &p) { return p.architecture == info.wProcessorArchitecture; });
    const QString phone =
        processor == std::end(kProcessorPieces)
            ? QStringLiteral("a phone of processor architecture %1").arg(info.wProcessorArchitecture)
            : QLatin1String(processor->phone);
    *folder =
        processor == std::end(kProcessorPieces)
            ? QString()
            : JoinPath(JoinPath(programFolder, QStringLiteral("phone")), QLatin1String(processor->folder));
    if (!folder->isEmpty() && QFileInfo(*folder).isDir())
        return true;
    return fail(error, QStringLiteral("This LumenVeil has no phone program for %1: it was built without the "
                                      "pieces for that processor, so nothing was copied to the phone. The "
                                      "README's \"Connecting a real phone\" says how to build them.")
                           .arg(phone));
}

} // namespace

bool SendCompanionFile(const QString &programFolder, const CompanionFile &file, QString *error,
                       const TransferProgress &progress) {
    QString source;
    if (!piecesFolder(programFolder, &source, error))
        return false;
    for (const QString &name : QString::fromLatin1(file.source).split(u'/'))
        source = JoinPath(source, name);
    const QString phonePath = QStringView(file.phonePath).toString();
    // The folder it goes into may be missing on a phone that was reset.
    QStringList made;
    if (EnsurePhoneFolder(phonePath.left(phonePath.lastIndexOf(u'\\')), error, &made) &&
        SendFileToPhone(source, phonePath, error, progress))
        return true;
    // Left empty by the failed send, innermost first.
    for (auto folder = made.crbegin(); folder != made.crend(); ++folder)
        CeRemoveDirectory(cePath(*folder));
    return false;
}

bool InstallCompanionPackage(const QString &programFolder, QString *error, const TransferProgress &progress) {
    return SendCompanionFile(programFolder, kSetupPackage, error, progress);
}

bool CopySetupPackage(const QString &programFolder, QString *message, const TransferProgress &progress) {
    QString error;
    if (InstallCompanionPackage(programFolder, &error, progress)) {
        *message =
            QStringLiteral("Success! Run the cab from the accessories menu. You'll need to run this again "
                           "after a hard reset or something - just select the button from the misc "
                           "functions.");
        return true;
    }
    *message =
        QStringLiteral("The setup package was not copied to the phone. Select \"Run first-time setup\" "
                       "under Misc Functions to try again.\n\n") +
        error;
    return false;
}

bool RunFirstTimeSetup(const QString &programFolder, QString *message, const TransferProgress &progress) {
    if (!CopySetupPackage(programFolder, message, progress))
        return false;
    MarkFirstRunDone(); // once the package is on the phone
    return true;
}

bool CopyPhoneProgram(const QString &programFolder, QString *message, const TransferProgress &progress) {
    QString error;
    if (SendCompanionFile(programFolder, kPhoneProgram, &error, progress)) {
        *message = QStringLiteral("Success! The program may now be run from the accessories menu.");
        return true;
    }
    *message = QStringLiteral("Lumen Veil SPV edition was not copied to the phone.\n\n") + error;
    return false;
}
