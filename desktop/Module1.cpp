#include "Module1.h"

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
