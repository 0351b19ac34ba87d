// A soft-key bar's RCDATA from outside is read without reading past its bytes; what parses has
// one or two keys and exactly the size its count says.
#include "ExactBytes.h"
#include "ShellResources.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const ExactBytes input(data, size);
    wince::SoftKeyBarTemplate bar;
    std::string why;
    if (wince::parseSoftKeyBar(input.span(), &bar, &why)) {
        if (bar.keys.empty() || bar.keys.size() > 2 || size != 4 + bar.keys.size() * 14)
            std::abort();
    } else if (why.empty()) {
        std::abort();
    }
    return 0;
}
