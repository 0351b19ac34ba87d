// Hive text from outside: whatever it holds, parsing never fails badly, and a hive that parses is
// written back in a form that reads as the same hive, to the byte.
// The first byte chooses: odd, the rest is hive text; even, the rest builds a hive of values.
#include "HiveText.h"

#include <cstdlib>

namespace {

using Registry::Hive;

void expectSame(const Hive &a, const Hive &b) {
    if (a.keys().size() != b.keys().size())
        std::abort();
    for (const Registry::Key &key : a.keys()) {
        Registry::Key *other = const_cast<Hive &>(b).findKey(key.path());
        if (!other || other->path() != key.path() || other->values().size() != key.values().size())
            std::abort();
        for (const Registry::Value &value : key.values()) {
            const Registry::Value *found = other->findValue(value.name);
            if (!found || found->name != value.name || found->type != value.type || found->data != value.data)
                std::abort();
        }
    }
}

// Writes the hive out and reads it back: the same hive, and the same text once more.
void expectRoundTrip(const Hive &hive) {
    const QByteArray text = Registry::formatHive(hive);
    Registry::ParseError error;
    const std::optional<Hive> again = Registry::parseHive(text, &error);
    if (!again || Registry::formatHive(*again) != text)
        std::abort();
    expectSame(hive, *again);
}

// Takes a piece of the input: a length byte, then that many bytes.
QByteArray take(const uint8_t **data, size_t *size) {
    if (*size == 0)
        return {};
    const size_t length = std::min<size_t>(**data, *size - 1);
    QByteArray piece(reinterpret_cast<const char *>(*data + 1), static_cast<qsizetype>(length));
    *data += length + 1;
    *size -= length + 1;
    return piece;
}

Hive buildHive(const uint8_t *data, size_t size) {
    Hive hive;
    while (size > 0) {
        QStringList path = QString::fromUtf8(take(&data, &size)).split(u'\\', Qt::SkipEmptyParts);
        path.removeIf([](const QString &name) { return !Registry::isStorableName(name); });
        const QString name = Registry::textOfUtf16(take(&data, &size));
        const QByteArray type = take(&data, &size);
        const QByteArray value = take(&data, &size);
        if (!Registry::isStorableName(name))
            continue;
        const DWORD t = type.isEmpty() ? REG_SZ : static_cast<uint8_t>(type[0]) % 8;
        hive.addKey(path).setValue(name, t, value);
    }
    return hive;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0)
        return 0;
    if (data[0] % 2 == 1) {
        Registry::ParseError error;
        const QByteArray text(reinterpret_cast<const char *>(data + 1), static_cast<qsizetype>(size - 1));
        const std::optional<Hive> hive = Registry::parseHive(text, &error);
        if (hive)
            expectRoundTrip(*hive);
        else if (error.line < 1 || error.reason.isEmpty())
            std::abort();
    } else {
        expectRoundTrip(buildHive(data + 1, size - 1));
    }
    return 0;
}
