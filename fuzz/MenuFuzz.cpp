// A menu resource from outside is read without reading past its bytes; what parses holds at least
// one pop-up, each with at least one item.
#include "ExactBytes.h"
#include "ShellResources.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const ExactBytes input(data, size);
    std::vector<wince::PopupTemplate> popups;
    std::string why;
    if (wince::parseMenu(input.span(), &popups, &why)) {
        if (popups.empty())
            std::abort();
        for (const wince::PopupTemplate &popup : popups) {
            if (popup.items.empty())
                std::abort();
        }
    } else if (why.empty()) {
        std::abort();
    }
    return 0;
}
