// A string-table block from outside: each of its sixteen strings is found without reading past
// its bytes, and what is found lies inside them.
#include "ExactBytes.h"
#include "Resources.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const ExactBytes input(data, size);
    const auto *begin = reinterpret_cast<const char16_t *>(input.span().data());
    const auto *end = reinterpret_cast<const char16_t *>(input.span().data() + size);
    for (UINT index = 0; index < 16; ++index) {
        const std::optional<std::u16string_view> text = wince::stringOfBlock(input.span(), index);
        if (text && !text->empty() && (text->data() < begin || text->data() + text->size() > end))
            std::abort();
    }
    return 0;
}
