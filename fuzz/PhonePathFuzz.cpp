// Phone paths from outside: whatever they hold, a mapped path stays below files/.
#include "PhoneDevice.h"

#include <QDir>
#include <QTemporaryDir>

#include <cstdlib>
#include <string_view>

namespace {

const QString &filesRoot() {
    // Set up once, on the first input, and shared by all later ones. The variable must be set
    // before ensure() looks for the phone, and the static directory keeps its files until the
    // process exits.
    static const QString root = [] {
        static QTemporaryDir phone;
        qputenv("LUMENVEIL_PHONE", phone.path().toUtf8());
        QString error;
        if (!PhoneDevice::ensure(&error))
            std::abort();
        return QDir::cleanPath(PhoneDevice::filesRoot());
    }();
    return root;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const QString &root = filesRoot();
    std::u16string_view path(reinterpret_cast<const char16_t *>(data), size / 2);
    PhoneDevice::MappedPath mapped;
    if (PhoneDevice::mapPath(path, &mapped) == ERROR_SUCCESS) {
        const QString host = QDir::cleanPath(mapped.hostPath);
        // The slash matters: without it a sibling such as "files2" would pass as below "files".
        if (host != root && !host.startsWith(root + '/'))
            std::abort();
    }
    return 0;
}
