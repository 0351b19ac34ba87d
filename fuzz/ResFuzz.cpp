// A .res image from outside, and the dialog templates in it, are read without ever reading past
// their bytes, whatever they hold. The bytes are read as a .res image and, whole, as a template;
// so is every resource found in the image. A parsed template's controls fit in its bytes.
#include "DialogTemplate.h"
#include "ExactBytes.h"
#include "ResourceFile.h"

#include <cstdlib>

namespace {

// Each control takes at least 24 bytes (fields, class, title, creation-data size).
constexpr size_t kSmallestControl = 24;

void readAsTemplate(std::span<const BYTE> bytes) {
    wince::DialogTemplate dialog;
    std::string why;
    if (wince::parseDialogTemplate(bytes, &dialog, &why)) {
        if (dialog.controls.size() * kSmallestControl > bytes.size())
            std::abort();
    } else if (why.empty()) {
        std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const ExactBytes input(data, size);
    std::vector<wince::Resource> resources;
    std::string why;
    if (wince::parseResFile(input.span(), &resources, &why)) {
        for (const wince::Resource &resource : resources) {
            if (resource.data.data() < input.span().data() ||
                resource.data.data() + resource.data.size() > input.span().data() + size)
                std::abort();
            readAsTemplate(resource.data);
        }
    } else if (why.empty()) {
        std::abort();
    }
    readAsTemplate(input.span());
    return 0;
}
