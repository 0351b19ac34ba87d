#include "SafeSave.h"

SafeSaveFile::SafeSaveFile(const QString &path) : m_file(path) {}

bool SafeSaveFile::failed() {
    if (m_reason.isEmpty())
        m_reason = m_file.errorString();
    m_file.cancelWriting();
    return false;
}

bool SafeSaveFile::open() {
    return m_file.open(QIODevice::WriteOnly) || failed();
}

bool SafeSaveFile::write(QByteArrayView bytes) {
    if (!m_reason.isEmpty())
        return false;
    return m_file.write(bytes.data(), bytes.size()) == bytes.size() || failed();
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
