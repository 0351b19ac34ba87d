// Resources from outside: a .res image and the templates, soft-key bars and menus in it are read
// without ever reading past their bytes, whatever they hold. The bytes are read as a .res image,
// and also, whole, as each kind of resource. A parsed template's controls fit in its bytes.
#include "DialogTemplate.h"
#include "ResourceFile.h"
#include "ShellResources.h"

#include <cstdlib>
#include <memory>

namespace {

// Each control takes at least 24 bytes (fields, class, title, creation-data size).
constexpr size_t kSmallestControl = 24;

void readAsEveryKind(std::span<const BYTE> bytes) {
    wince::DialogTemplate dialog;
    std::string why;
    if (wince::parseDialogTemplate(bytes, &dialog, &why) && dialog.controls.size() * kSmallestControl > bytes.size())
        std::abort();
    wince::SoftKeyBarTemplate bar;
    if (wince::parseSoftKeyBar(bytes, &bar, &why) && (bar.keys.empty() || bar.keys.size() > 2))
        std::abort();
    std::vector<wince::PopupTemplate> popups;
    wince::parseMenu(bytes, &popups, &why);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    // A copy of exactly `size` bytes, so that a read past the end shows.
    auto copy = std::make_unique<BYTE[]>(size);
    std::copy(data, data + size, copy.get());
    const std::span<const BYTE> bytes(copy.get(), size);
    std::vector<wince::Resource> resources;
    std::string why;
    if (wince::parseResFile(bytes, &resources, &why)) {
        for (const wince::Resource &resource : resources)
            readAsEveryKind(resource.data);
    }
    readAsEveryKind(bytes);
    return 0;
}
