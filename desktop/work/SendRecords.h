// The records on this PC of the sends under way, so that a send or a restore that is cut off (the
// program killed, the link lost) is finished or undone by the next command on the same phone, and
// only there. Each record names its phone and the phone files of the send, and is replaced whole at
// each step. Free of the link: Module1 does the work on the phone that a record says.
#pragma once

#include <QLockFile>
#include <QString>

#include <memory>
#include <vector>

// Which phone the link is open on, as the records name it: set with the phone before CeRapiInit.
// Until then, the phone that libRapi takes without a word: the one at LUMENVEIL_RAPI_ADDRESS, or
// the emulated phone's folder.
void SetRecordsPhone(const QString &phone);
QString RecordsPhone();
// The emulated phone in `folder` (its path as LUMENVEIL_PHONE gives it, or the usual one), as the
// records name it.
QString EmulatedPhoneRecordName(const QString &folder = QString());

// One phone file of a send: its new bytes in `own`, beside the file `target` they go in place of.
struct RecordedFile {
    QString own;
    QString target;
    bool whole = false; // all its bytes are on the phone, checked: it takes its place
};

// The record of one send (one file) or one restore (the four screens), held while it runs.
class SendRecord {
public:
    SendRecord(bool restore, const QString &phone);
    ~SendRecord(); // leaves the record's file as it was last written
    SendRecord(const SendRecord &) = delete;
    SendRecord &operator=(const SendRecord &) = delete;

    // Replaces the record with `files`; with none, removes it. False when the records' folder cannot
    // be written: the send goes on, but one cut off then leaves its files on the phone.
    bool write(const std::vector<RecordedFile> &files);

private:
    bool m_restore;
    QString m_phone;
    QString m_token;
    std::unique_ptr<QLockFile> m_lock;
    bool m_written = false; // its file is there
};

// A record whose send is not under way: cut off, or failed with files on the phone that it could
// not remove. Held (locked) while it is finished.
struct LeftRecord {
    QString path;
    std::unique_ptr<QLockFile> lock;
    bool restore = false;
    // An earlier version's record: its one file's `own` only, with no phone, and on the phone beside
    // it a move record when it was whole.
    bool unnamedPhone = false;
    QString phone;
    std::vector<RecordedFile> files;

    // Replaces the record with what is left of it (removes it when nothing is).
    bool rewrite() const;
};

// The records left on this PC, each locked for its finishing: those of running sends are not among
// them, nor records that cannot be read.
std::vector<LeftRecord> LeftRecords();
