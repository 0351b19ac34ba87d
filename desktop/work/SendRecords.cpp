#include "SendRecords.h"

#include <SafeSave.h>

#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QStandardPaths>

#include <algorithm>

// A record is lines of UTF-8: "send" or "restore"; "phone", a tab and the phone; then a line per
// file, "stage" (its bytes may not all be there: it is removed) or "place" (it takes its place), a
// tab, its own phone path, a tab and the phone path it goes to. An earlier version's record, named
// TOKEN.path, holds the own phone path alone.

namespace {

constexpr char kRecordSuffix[] = ".send";
constexpr char kUnnamedSuffix[] = ".path";
constexpr char kLockSuffix[] = ".lock";
// Tokens a record tries before it gives up on a name of its own.
constexpr int kTokenAttempts = 8;

QString &recordsPhone() {
    static QString phone;
    return phone;
}

QString recordFolder() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
           QStringLiteral("/lumenveil/sends");
}

QString recordPath(const QString &token, const char *suffix) {
    return recordFolder() + u'/' + token + QLatin1String(suffix);
}

// A phone as a record names it: one line, whatever its name holds.
QString oneLine(QString text) {
    return text.replace(u'\n', u' ').replace(u'\r', u' ');
}

QByteArray recordText(bool restore, const QString &phone, const std::vector<RecordedFile> &files) {
    QString text = restore ? QStringLiteral("restore\n") : QStringLiteral("send\n");
    text += QStringLiteral("phone\t%1\n").arg(oneLine(phone));
    for (const RecordedFile &file : files)
        text +=
            QStringLiteral("%1\t%2\t%3\n")
                .arg(file.whole ? QStringLiteral("place") : QStringLiteral("stage"), file.own, file.target);
    return text.toUtf8();
}

// A record that replaces one goes through the safe save, synced: a record that says "place" must
// outlast a power cut once the old screen may go. A new one, of files staged only, is written as it
// is: lost in a power cut, it leaves no more than a staged file on the phone.
bool writeRecord(const QString &token, bool restore, const QString &phone,
                 const std::vector<RecordedFile> &files, bool fresh = false) {
    const QString path = recordPath(token, kRecordSuffix);
    if (files.empty())
        return QFile::remove(path) || !QFile::exists(path);
    const QByteArray text = recordText(restore, phone, files);
    const bool staged =
        std::none_of(files.begin(), files.end(), [](const RecordedFile &file) { return file.whole; });
    QFile record(path);
    if (fresh && staged)
        return record.open(QIODevice::WriteOnly | QIODevice::NewOnly) && record.write(text) == text.size() &&
               record.flush();
    return SafeSave(path, text);
}

// Reads a record's lines into `record`; false when they are not one (cut off, or not ours).
bool readRecord(const QByteArray &bytes, LeftRecord *record) {
    const QStringList lines = QString::fromUtf8(bytes).split(u'\n');
    if (lines.size() < 3 || !lines.last().isEmpty() || !lines[1].startsWith(QStringLiteral("phone\t")))
        return false;
    if (lines[0] != u"send" && lines[0] != u"restore")
        return false;
    record->restore = lines[0] == u"restore";
    record->phone = lines[1].mid(int(qstrlen("phone\t")));
    for (qsizetype i = 2; i + 1 < lines.size(); ++i) {
        const QStringList fields = lines[i].split(u'\t');
        if (fields.size() != 3 || (fields[0] != u"stage" && fields[0] != u"place") || fields[1].isEmpty() ||
            fields[2].isEmpty())
            return false;
        record->files.push_back({fields[1], fields[2], fields[0] == u"place"});
    }
    return true;
}

std::unique_ptr<QLockFile> takeLock(const QString &token) {
    auto lock = std::make_unique<QLockFile>(recordPath(token, kLockSuffix));
    return lock->tryLock(0) ? std::move(lock) : nullptr;
}

} // namespace

void SetRecordsPhone(const QString &phone) {
    recordsPhone() = phone;
}

QString RecordsPhone() {
    if (!recordsPhone().isEmpty())
        return recordsPhone();
    const QString address = qEnvironmentVariable("LUMENVEIL_RAPI_ADDRESS");
    if (!address.isEmpty())
        return QStringLiteral("wire\t") + address;
    return EmulatedPhoneRecordName();
}

QString EmulatedPhoneRecordName(const QString &folder) {
    // Where libRapi's emulated phone is, as it finds it.
    QString phone = folder.isEmpty() ? qEnvironmentVariable("LUMENVEIL_PHONE") : folder;
    phone = phone.isEmpty() ? QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
                                  QStringLiteral("/lumenveil/phone")
                            : QDir::cleanPath(QDir::current().absoluteFilePath(phone));
    return QStringLiteral("folder\t") + phone;
}

SendRecord::SendRecord(bool restore, const QString &phone) : m_restore(restore), m_phone(phone) {
    if (!QDir().mkpath(recordFolder()))
        return;
    for (int attempt = 0; attempt < kTokenAttempts && !m_lock; ++attempt) {
        const QString token = QString::number(QRandomGenerator::global()->generate64(), 16);
        if (QFile::exists(recordPath(token, kRecordSuffix)))
            continue;
        m_lock = takeLock(token);
        m_token = token;
    }
}

SendRecord::~SendRecord() = default;

bool SendRecord::write(const std::vector<RecordedFile> &files) {
    if (!m_lock)
        return false;
    const bool written = writeRecord(m_token, m_restore, m_phone, files, !m_written);
    m_written = written && !files.empty();
    return written;
}

bool LeftRecord::rewrite() const {
    if (!unnamedPhone)
        return writeRecord(QFileInfo(path).completeBaseName(), restore, phone, files);
    return files.empty() ? QFile::remove(path) || !QFile::exists(path) : true;
}

std::vector<LeftRecord> LeftRecords() {
    std::vector<LeftRecord> left;
    const QDir folder(recordFolder());
    // Told apart by their ends here rather than by name filters, which Qt matches with compiled code
    // that valgrind cannot follow.
    for (const QString &name : folder.entryList(QDir::Files, QDir::Name)) {
        if (!name.endsWith(QLatin1String(kRecordSuffix)) && !name.endsWith(QLatin1String(kUnnamedSuffix)))
            continue;
        LeftRecord record;
        record.path = folder.filePath(name);
        record.lock = takeLock(QFileInfo(name).completeBaseName());
        if (!record.lock)
            continue; // its send is still under way
        QFile file(record.path);
        if (!file.open(QIODevice::ReadOnly))
            continue;
        const QByteArray bytes = file.readAll();
        record.unnamedPhone = name.endsWith(QLatin1String(kUnnamedSuffix));
        if (record.unnamedPhone)
            record.files.push_back({QString::fromUtf8(bytes), QString(), false});
        else if (!readRecord(bytes, &record))
            continue;
        left.push_back(std::move(record));
    }
    return left;
}
