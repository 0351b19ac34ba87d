// Registry data and texts as the tests build and print them.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringView>

#include <cstdint>
#include <string>
#include <string_view>

// A REG_DWORD's four bytes, in the machine's order as the registry calls take them.
inline QByteArray dword(uint32_t value) {
    return QByteArray(reinterpret_cast<const char *>(&value), sizeof value);
}

// UTF-16 data as a REG_SZ holds it; a terminating zero only when the text has one.
inline QByteArray utf16(std::u16string_view text) {
    return QByteArray(reinterpret_cast<const char *>(text.data()), static_cast<qsizetype>(text.size() * 2));
}

// A UTF-16 text as UTF-8, for a failed check's message.
inline std::string utf8(std::u16string_view text) {
    return QStringView(text.data(), static_cast<qsizetype>(text.size())).toString().toStdString();
}
