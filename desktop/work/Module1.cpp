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
#include <QRandomGenerator>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <utility>

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A transfer's calls are sized to the rate the link moved the calls before at, each about a second
// long, so that a phone on its serial line (about 11 KB/s) tells its progress, and hears a cancel,
// every second or two, while a fast link moves large pieces in few calls.
constexpr DWORD kFirstChunk = 16 * 1024;
constexpr DWORD kSmallestChunk = 4 * 1024;
constexpr DWORD kLargestChunk = 256 * 1024;
constexpr double kCallSeconds = 1.0;
// What is left of a send goes in one call when it takes at most this at the rate measured.
constexpr double kLastCallSeconds = 1.6;
// The most a fetch, a size or a backup reads of one phone file: far more than any phone screen (a
// picture of 176 x 220 pixels) holds, so that a phone whose file never ends is stopped there.
constexpr qint64 kScreenSizeLimit = qint64(32) << 20;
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

QString phoneFailure(const QString &what, const QString &phonePath,
                     const QString &reason = LastCeErrorText()) {
    return QStringLiteral("Cannot %1 the phone file \"%2\": %3.").arg(what, phonePath, reason);
}
QString phoneFailure(const QString &what, const QString &phonePath, DWORD error) {
    return phoneFailure(what, phonePath, CeErrorText(error));
}

// Where a move puts a file, and why it could not, when it could not.
struct Placing {
    DWORD error = ERROR_SUCCESS;
    bool removedOld = false; // the file that was at the target is gone
};

// Renames the phone file `from` to `to`, in place of the file there (removed first when the send
// found one there); another send's picture that lands there in between is replaced in turn.
Placing moveIntoPlace(const QString &from, const QString &to, bool replacing = false) {
    Placing placing;
    if (replacing) {
        if (CeDeleteFile(cePath(to)))
            placing.removedOld = true;
        else if (const DWORD error = CeGetLastError(); error != ERROR_FILE_NOT_FOUND)
            return {error, false};
    }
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

// The length the phone gives for its file `phonePath`, or -1 with CeGetLastError() set.
qint64 phoneFileLength(const QString &phonePath) {
    DWORD count = 0;
    LPCE_FIND_DATA found = nullptr;
    if (!CeFindAllFiles(cePath(phonePath), FAF_NAME | FAF_SIZE_HIGH | FAF_SIZE_LOW, &count, &found))
        return -1;
    const qint64 length = count == 1 ? qint64(found->nFileSizeHigh) << 32 | found->nFileSizeLow : -1;
    CeRapiFreeBuffer(found);
    return length;
}

// The size of a transfer's next call, from the rate the link moved the one before at.
class ChunkSizer {
public:
    // With `left` bytes still to move (-1: not known).
    DWORD next(qint64 left) {
        m_started = std::chrono::steady_clock::now();
        if (left < 0)
            return m_size;
        if (m_rate > 0 && left <= kLargestChunk && double(left) <= m_rate * kLastCallSeconds)
            return DWORD(left);
        return DWORD(std::min<qint64>(m_size, left));
    }
    // The call just made moved `bytes`.
    void moved(qint64 bytes) {
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - m_started;
        if (bytes <= 0)
            return;
        m_rate = double(bytes) / std::max(took.count(), 1e-6);
        m_size = DWORD(std::clamp(m_rate * kCallSeconds, double(kSmallestChunk), double(kLargestChunk)));
    }

private:
    std::chrono::steady_clock::time_point m_started;
    DWORD m_size = kFirstChunk;
    double m_rate = 0; // bytes a second
};

// ---- Records of an earlier version: the phone path of a send's own new file alone. Once that file
// was whole, and before the old screen was removed, the send recorded on the phone, beside the
// file, where it goes (its move record).

// The longest move record: a phone path of MAX_PATH characters in UTF-8, and its line end.
constexpr DWORD kMoveRecordLimit = 3 * 260 + 1;

QString moveRecordPath(const QString &ownPath) {
    return ownPath + QStringLiteral(".to");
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

// ---- Sends left on the phone by a program cut off, or by a send that could not remove its files.

// Finishes one file of a left record: put in place when it was whole (or was put there already),
// removed otherwise. True when nothing of it is left.
bool finishFile(const RecordedFile &file) {
    if (file.whole) {
        const DWORD moved = moveIntoPlace(file.own, file.target).error;
        if (moved != ERROR_SUCCESS && moved != ERROR_FILE_NOT_FOUND)
            return false; // kept, with its record, for the next try
    }
    return removePhoneFile(moveRecordPath(file.own)) && removePhoneFile(file.own);
}

// A screen in words ("Startup Screen 1"), or another phone file by its path.
QString phoneFileWords(const QString &phonePath) {
    for (const ScreenSlot &slot : kScreenSlots) {
        if (phonePath.compare(QStringView(slot.phonePath), Qt::CaseInsensitive) == 0)
            return QString::fromLatin1(slot.name);
    }
    return QStringLiteral("\"%1\"").arg(phonePath);
}

QString namesOf(const QStringList &targets) {
    QStringList names;
    for (const QString &target : targets)
        names << phoneFileWords(target);
    return QLocale().createSeparatedList(names);
}

// What finishing a record did, in a sentence short enough for the window's status box; empty when
// it did nothing.
QString finishedText(bool restore, const QStringList &placed, const QStringList &removed) {
    if (restore && !placed.isEmpty())
        return removed.isEmpty()
                   ? QStringLiteral("The cut-off restore was finished.")
                   : QStringLiteral("The cut-off restore was finished for %1.").arg(namesOf(placed));
    if (restore && !removed.isEmpty())
        return QStringLiteral("The cut-off restore was undone.");
    if (!placed.isEmpty())
        return QStringLiteral("The cut-off send to %1 was finished.").arg(namesOf(placed));
    if (!removed.isEmpty())
        return QStringLiteral("The cut-off send to %1 was undone.").arg(namesOf(removed));
    return QString();
}

// Does on the phone what a left record says, and keeps of it what could not be done yet.
QString finishRecord(LeftRecord &record) {
    if (record.unnamedPhone) {
        RecordedFile &file = record.files.front();
        file.target = file.own.isEmpty() ? QString() : readMoveRecord(file.own);
        file.whole = !file.target.isEmpty();
    }
    std::vector<RecordedFile> left;
    QStringList placed;
    QStringList removed;
    for (const RecordedFile &file : record.files) {
        if (file.own.isEmpty())
            continue;
        if (!finishFile(file))
            left.push_back(file);
        else if (file.whole)
            placed << file.target;
        else if (!file.target.isEmpty())
            removed << file.target;
    }
    record.files = std::move(left);
    record.rewrite();
    return finishedText(record.restore, placed, removed);
}

bool cancelled(QString *error) {
    return fail(error, CancelledText());
}

// Copies `source` to the open phone file in calls sized to the link; errors name the phone file
// `phonePath`. `done` takes the bytes the phone took.
bool streamToPhone(QFile &source, PhoneFile &file, const QString &phonePath, qint64 *done, QString *error,
                   const TransferProgress &progress) {
    QByteArray buffer(kLargestChunk, Qt::Uninitialized);
    const qint64 total = source.size();
    ChunkSizer sizer;
    for (*done = 0;;) {
        const DWORD chunk = sizer.next(total > *done ? total - *done : kFirstChunk);
        const qint64 got = source.read(buffer.data(), chunk);
        if (got < 0)
            return cannotRead(source.fileName(), error, source.errorString());
        if (got == 0)
            return true;
        DWORD written = 0;
        if (!CeWriteFile(file.handle(), buffer.constData(), DWORD(got), &written, nullptr))
            return fail(error, phoneFailure(QStringLiteral("write"), phonePath) +
                                   QStringLiteral(" %1 of %2 bytes were written.")
                                       .arg(*done + written)
                                       .arg(std::max(total, *done + got)));
        sizer.moved(got);
        *done += got;
        if (progress && !progress(*done, std::max(total, *done)))
            return cancelled(error);
    }
}

// Checks that the phone holds, in the closed file `ownPath`, the `written` bytes it took.
bool keptWhole(const QString &ownPath, qint64 written, const QString &phonePath, QString *error) {
    const qint64 kept = phoneFileLength(ownPath);
    if (kept == written)
        return true;
    if (kept < 0)
        return fail(error, phoneFailure(QStringLiteral("finish writing"), phonePath));
    return fail(error,
                QStringLiteral("Cannot finish writing the phone file \"%1\": the phone took %2 bytes but "
                               "kept %3 (it may be full).")
                    .arg(phonePath)
                    .arg(written)
                    .arg(kept));
}

// Reads the open phone file through in calls sized to the link, handing each piece to `take`, and
// stops at kScreenSizeLimit. Errors name the phone file `phonePath`.
template <class Take> bool readThrough(PhoneFile &file, const QString &phonePath, QString *error, Take take) {
    QByteArray buffer(kLargestChunk, Qt::Uninitialized);
    ChunkSizer sizer;
    for (qint64 done = 0;;) {
        DWORD got = 0;
        const DWORD ask = sizer.next(-1);
        if (!CeReadFile(file.handle(), buffer.data(), ask, &got, nullptr))
            return fail(error, phoneFailure(QStringLiteral("read"), phonePath));
        if (got == 0)
            return true;
        sizer.moved(got);
        done += got;
        if (done > kScreenSizeLimit)
            return fail(error,
                        QStringLiteral("The phone file \"%1\" goes on past %2, more than any phone screen "
                                       "holds: it was not read to its end.")
                            .arg(phonePath, QLocale().formattedDataSize(kScreenSizeLimit, 0)));
        if (!take(QByteArrayView(buffer.constData(), got), done))
            return false;
    }
}

} // namespace

// ---- Transfers to and from the phone ------------------------------------------------------------

QString FinishKilledSends() {
    const QString phone = RecordsPhone();
    QStringList said;
    for (LeftRecord &record : LeftRecords()) {
        // A record of another phone waits for it; an earlier version's names none.
        if (!record.unnamedPhone && record.phone != phone)
            continue;
        if (const QString done = finishRecord(record); !done.isEmpty())
            said << done;
    }
    return said.join(u' ');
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
    PhoneSend send;
    return send.stage(phonePath, source, error, progress) && send.place(error);
}

bool SendFileToPhone(const QString &desktopPath, const QString &phonePath, QString *error,
                     const TransferProgress &progress) {
    QFile source(desktopPath);
    return openToRead(&source, error) && SendOpenFileToPhone(source, phonePath, error, progress);
}

PhoneSend::PhoneSend(bool restore) : m_record(restore, RecordsPhone()) {}

PhoneSend::~PhoneSend() {
    // What was not put in place is removed: a record that says so first, so that a program cut off
    // on the way removes it too, and then a record of what could not be removed, for the next command.
    for (Staged &staged : m_staged)
        staged.file.whole = staged.waiting;
    if (std::all_of(m_staged.begin(), m_staged.end(), [](const Staged &staged) { return staged.placed; }))
        return;
    writeRecord(true);
    std::erase_if(m_staged, [](const Staged &staged) {
        return staged.placed || (!staged.waiting && removePhoneFile(staged.file.own));
    });
    writeRecord(true);
}

bool PhoneSend::stage(const QString &phonePath, QFile &source, QString *error,
                      const TransferProgress &progress) {
    // The file that is there must be one that can be replaced; it is kept until all new bytes are on
    // the phone beside it, so that a link that breaks on the way leaves it as it was.
    bool replacing = false;
    {
        PhoneFile old(openPhoneFile(phonePath, GENERIC_WRITE, OPEN_EXISTING));
        replacing = old.isOpen();
        if (!replacing && CeGetLastError() != ERROR_FILE_NOT_FOUND)
            return fail(error, phoneFailure(QStringLiteral("open for writing"), phonePath));
    }
    if (m_staged.empty())
        FinishKilledSends();
    m_staged.push_back({{QString(), phonePath, false}, replacing, false});
    PhoneFile file(createOwnFile(error));
    if (!file.isOpen()) {
        m_staged.pop_back();
        writeRecord(false);
        return false;
    }
    qint64 written = 0;
    if (!streamToPhone(source, file, phonePath, &written, error, progress) ||
        (!file.close() && fail(error, phoneFailure(QStringLiteral("finish writing"), phonePath))) ||
        !keptWhole(m_staged.back().file.own, written, phonePath, error)) {
        file.close();
        if (removePhoneFile(m_staged.back().file.own))
            m_staged.pop_back();
        writeRecord(false);
        *error += replacing ? QStringLiteral(" The phone file is as it was.") : QString();
        return false;
    }
    m_staged.back().file.whole = true; // the record says so once all are whole, in place()
    return true;
}

bool PhoneSend::place(QString *error, size_t *placed) {
    // From here on a program cut off is finished by the next command on this phone.
    writeRecord(true);
    size_t count = 0;
    for (Staged &staged : m_staged) {
        if (!staged.file.whole || staged.placed)
            continue;
        const Placing placing = moveIntoPlace(staged.file.own, staged.file.target, staged.replacing);
        if (placing.error != ERROR_SUCCESS) {
            if (placed)
                *placed = count;
            staged.waiting = placing.removedOld;
            return fail(error, phoneFailure(QStringLiteral("replace"), staged.file.target, placing.error) +
                                   (placing.removedOld
                                        ? QStringLiteral(" The old file was removed first; the new one "
                                                         "waits beside it for the next command on "
                                                         "this phone to put it in place.")
                                        : QStringLiteral(" It is as it was.")));
        }
        staged.placed = true;
        ++count;
    }
    if (placed)
        *placed = count;
    writeRecord(false);
    return true;
}

// A new phone file beside the last staged one's target, under a name of its own that no other file
// had, named in the record before it is made.
HANDLE PhoneSend::createOwnFile(QString *error) {
    RecordedFile &staged = m_staged.back().file;
    const QString folder = staged.target.left(staged.target.lastIndexOf(u'\\') + 1);
    for (int attempt = 0; attempt < kOwnNameAttempts; ++attempt) {
        staged.own = folder + u'~' + QString::number(QRandomGenerator::global()->generate(), 16);
        writeRecord(false);
        const HANDLE file = openPhoneFile(staged.own, GENERIC_WRITE, CREATE_NEW);
        if (file != INVALID_HANDLE_VALUE)
            return file;
        if (CeGetLastError() != ERROR_FILE_EXISTS)
            break;
    }
    fail(error, phoneFailure(QStringLiteral("open for writing"), staged.target));
    return INVALID_HANDLE_VALUE;
}

// The record of the files not yet in place; `placing` when the whole ones are to take their place.
void PhoneSend::writeRecord(bool placing) {
    std::vector<RecordedFile> files;
    for (const Staged &staged : m_staged) {
        if (staged.placed)
            continue;
        files.push_back(staged.file);
        files.back().whole = placing && staged.file.whole;
    }
    m_record.write(files);
}

QString SendFailureText(ScreenSlotIndex slot, const QString &error) {
    return QStringLiteral("The picture was not set as %1.\n\n%2")
        .arg(QString::fromLatin1(kScreenSlots[slot].name), error);
}

bool PhoneFileMissing(const QString &phonePath) {
    if (CeGetFileAttributes(cePath(phonePath)) != INVALID_FILE_ATTRIBUTES)
        return false;
    const DWORD reason = CeGetLastError();
    return reason == ERROR_FILE_NOT_FOUND || reason == ERROR_PATH_NOT_FOUND;
}

bool PhoneFileSize(const QString &phonePath, qint64 *size, QString *error) {
    PhoneFile file(openPhoneFile(phonePath, GENERIC_READ, OPEN_EXISTING));
    if (!file.isOpen()) {
        *size = -1;
        return (!CeCallRefused() && CeGetLastError() == ERROR_FILE_NOT_FOUND) ||
               fail(error, phoneFailure(QStringLiteral("open for reading"), phonePath));
    }
    *size = 0;
    return readThrough(file, phonePath, error, [size](QByteArrayView, qint64 done) {
        *size = done;
        return true;
    });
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
    const bool read = readThrough(file, phonePath, error, [&](QByteArrayView chunk, qint64 done) {
        if (!out.write(chunk))
            return fail(error, cannotWrite(desktopPath, out.errorString()));
        if (digest)
            digest->addData(chunk);
        return !progress || progress(done, -1) || cancelled(error);
    });
    return read && (file.close() || fail(error, phoneFailure(QStringLiteral("close"), phonePath)));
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
    return QStringLiteral("Cannot ask the phone for %1: %2.").arg(QLatin1String(what), LastCeErrorText());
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

bool ReadPhoneSystem(QString *text, QString *error, QString *room) {
    CEOSVERSIONINFO version{};
    version.dwOSVersionInfoSize = sizeof version;
    if (!CeGetVersionEx(&version))
        return fail(error, askFailure("its version"));
    STORE_INFORMATION store{};
    if (!CeGetStoreInformation(&store))
        return fail(error, askFailure("its free space"));
    const QLocale locale;
    const QString free =
        QStringLiteral("%1 free of %2")
            .arg(locale.formattedDataSize(store.dwFreeSize), locale.formattedDataSize(store.dwStoreSize));
    *text = QStringLiteral("Windows CE %1.%2 (build %3), %4")
                .arg(version.dwMajorVersion)
                .arg(version.dwMinorVersion)
                .arg(version.dwBuildNumber)
                .arg(free);
    if (room)
        *room = free;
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
