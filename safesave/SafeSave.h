// Saving over a file: either the whole new content is in place, or the old file is as it was,
// byte for byte, and the reason is told.
//
// QSaveFile writes beside the file and renames over it, but Qt 6.4's commit() can report success
// after its final flush failed on a full disk and then rename an empty file over the old one
// (QTBUG-75077). Here the flush is checked before the commit, so no save of ours can forget it.
#pragma once

#include <QByteArrayView>
#include <QSaveFile>
#include <QString>

// A save streamed in pieces: open(), write() as often as needed, commit(). Dropped without a
// commit (or after a failure), it leaves the old file as it was and nothing beside it. Only an
// ordinary file (or a link to one) is saved over: a FIFO, socket or device is refused.
class SafeSaveFile {
public:
    explicit SafeSaveFile(const QString &path);

    bool open();
    bool write(QByteArrayView bytes);
    // Puts the new content in place; false, the old file as it was, when any step failed.
    bool commit();
    // Why the last step failed ("No space left on device").
    QString errorString() const { return m_reason; }

private:
    bool failed();

    QSaveFile m_file;
    QString m_reason;
};

// Replaces the file at `path` with `bytes`, whole. False, with `reason` (may be null) saying why,
// and the old file as it was.
bool SafeSave(const QString &path, QByteArrayView bytes, QString *reason = nullptr);
