#include "SafeSave.h"

#include <QFileInfo>

SafeSaveFile::SafeSaveFile(const QString &path) : m_file(path) {}

bool SafeSaveFile::failed() {
    if (m_reason.isEmpty())
        m_reason = m_file.errorString();
    m_file.cancelWriting();
    return false;
}

bool SafeSaveFile::open() {
    // The rename would put a file where a FIFO, socket or device was (as root, /dev/null itself).
    const QFileInfo old(m_file.fileName());
    if (old.exists() && !old.isFile() && !old.isDir()) {
        m_reason = QStringLiteral("it is not an ordinary file");
        return false;
    }
    // Unbuffered, so that each write reaches the file at once and a full disk is told by its own
    // reason, not found later by a flush that only knows that fewer bytes went out.
    return m_file.open(QIODevice::WriteOnly | QIODevice::Unbuffered) || failed();
}

bool SafeSaveFile::write(QByteArrayView bytes) {
    if (!m_reason.isEmpty())
        return false;
    // A full disk may first take part of the bytes; the next write says why it takes no more.
    for (qsizetype done = 0; done < bytes.size();) {
        const qint64 written = m_file.write(bytes.data() + done, bytes.size() - done);
        if (written <= 0)
            return failed();
        done += written;
    }
    return true;
}

bool SafeSaveFile::commit() {
    if (!m_reason.isEmpty())
        return false;
    // The flush that commit() would make itself, checked (QTBUG-75077).
    if (!m_file.flush())
        return failed();
    return m_file.commit() || failed();
}

bool SafeSave(const QString &path, QByteArrayView bytes, QString *reason) {
    SafeSaveFile file(path);
    if (file.open() && file.write(bytes) && file.commit())
        return true;
    if (reason)
        *reason = file.errorString();
    return false;
}
