#include "Settings.h"

#include "ErrorReason.h"

#include <RegistryDamage.h>

#include <QByteArray>

namespace {

const ErrorReason<LONG> kRegErrorReasons[] = {
    {ERROR_ACCESS_DENIED, "access to the registry is denied"},
    {ERROR_INVALID_HANDLE, "the registry keeps no such key"},
    {ERROR_SHARING_VIOLATION, "another program kept the registry busy"},
    {ERROR_INVALID_PARAMETER, "the registry cannot hold that name"},
    {ERROR_BAD_PATHNAME, "the key's path is not valid"},
    {ERROR_BADDB, "the registry is damaged"},
    {ERROR_CANTREAD, "the registry could not be read"},
    {ERROR_CANTWRITE, "the registry could not be written"},
    {ERROR_MORE_DATA, "the value changed while it was read"},
    {ERROR_DISK_FULL, "the disk is full"},
};

QString regErrorText(LONG error) {
    const char *reason = ReasonFor(kRegErrorReasons, error);
    return QStringLiteral("%1 (error %2)")
        .arg(QLatin1String(reason ? reason : "an unknown error"))
        .arg(error);
}

LONG failed(LONG status, QString *error, const QString &what, const QString &subKey,
            const QString &valueName) {
    if (!error)
        return status;
    QString reason = regErrorText(status);
    const QString damage = status == ERROR_BADDB ? RegistryHiveDamage() : QString();
    if (!damage.isEmpty())
        reason += QStringLiteral("; ") + damage;
    *error =
        QStringLiteral("Cannot %1 the setting \"%2\" of \"%3\": %4.").arg(what, valueName, subKey, reason);
    return status;
}

// The key, closed when it goes out of scope.
class OpenKey {
public:
    OpenKey() = default;
    ~OpenKey() {
        if (m_key)
            RegCloseKey(m_key);
    }
    OpenKey(const OpenKey &) = delete;
    OpenKey &operator=(const OpenKey &) = delete;

    HKEY *out() { return &m_key; }
    HKEY get() const { return m_key; }

private:
    HKEY m_key = nullptr;
};

} // namespace

LONG SaveRegText(HKEY root, const QString &subKey, const QString &valueName, const QString &text,
                 QString *error) {
    const QString write = QStringLiteral("write");
    OpenKey key;
    if (LONG status = RegCreateKeyA(root, subKey.toUtf8().constData(), key.out()))
        return failed(status, error, write, subKey, valueName);
    // The count is of the text's ANSI bytes: in UTF-8 a letter may take more than one.
    const QByteArray bytes = text.toUtf8();
    if (LONG status = RegSetValueExA(key.get(), valueName.toUtf8().constData(), 0, REG_SZ,
                                     reinterpret_cast<const BYTE *>(bytes.constData()),
                                     static_cast<DWORD>(bytes.size())))
        return failed(status, error, write, subKey, valueName);
    return ERROR_SUCCESS;
}

QString LoadRegText(HKEY root, const QString &subKey, const QString &valueName, QString *error) {
    const QString read = QStringLiteral("read");
    OpenKey key;
    if (LONG status = RegOpenKeyA(root, subKey.toUtf8().constData(), key.out())) {
        if (status != ERROR_FILE_NOT_FOUND)
            failed(status, error, read, subKey, valueName);
        return QString();
    }
    const QByteArray name = valueName.toUtf8();
    DWORD type = 0;
    DWORD length = 0;
    LONG status = RegQueryValueExA(key.get(), name.constData(), nullptr, &type, nullptr, &length);
    if (status == ERROR_SUCCESS && type == REG_SZ) {
        QByteArray buffer(static_cast<qsizetype>(length), ' ');
        status = RegQueryValueExA(key.get(), name.constData(), nullptr, &type,
                                  reinterpret_cast<BYTE *>(buffer.data()), &length);
        if (status == ERROR_SUCCESS && type == REG_SZ) {
            buffer.truncate(length); // a value that shrank since the first query holds no more
            const qsizetype zero = buffer.indexOf('\0');
            const QString text = QString::fromUtf8(zero < 0 ? buffer : buffer.first(zero));
            return text.isNull() ? QStringLiteral("") : text; // an empty text is still a text
        }
    }
    if (status != ERROR_SUCCESS && status != ERROR_FILE_NOT_FOUND)
        failed(status, error, read, subKey, valueName);
    return QString();
}

namespace {

// The first-run mark: a text under HKEY_LOCAL_MACHINE "Software\Lumen_Veil", "no" once done.
QString firstRunKey() {
    return QStringLiteral("Software\\Lumen_Veil");
}
QString firstRunName() {
    return QStringLiteral("FirstRun");
}

} // namespace

QString FirstRunMark(QString *error) {
    return LoadRegText(HKEY_LOCAL_MACHINE, firstRunKey(), firstRunName(), error);
}

LONG MarkFirstRunDone(QString *error) {
    return SaveRegText(HKEY_LOCAL_MACHINE, firstRunKey(), firstRunName(), QStringLiteral("no"), error);
}
