// A setup package's control file from a phone, read as the emulated phone's installer reads it:
// what it reads is either refused with a reason or a setup that, written again, reads back the
// same.
#include "CeSetup.h"

#include <cstdlib>
#include <string>

namespace {

bool same(const CeSetup::Setup &a, const CeSetup::Setup &b) {
    const auto sameFile = [](const CeSetup::File &x, const CeSetup::File &y) {
        return x.member == y.member && x.folder == y.folder && x.name == y.name;
    };
    const auto sameLink = [](const CeSetup::Link &x, const CeSetup::Link &y) {
        return x.member == y.member && x.folder == y.folder && x.name == y.name;
    };
    return a.processor == b.processor && a.minimumMajor == b.minimumMajor &&
           a.minimumMinor == b.minimumMinor && a.maximumMajor == b.maximumMajor &&
           a.maximumMinor == b.maximumMinor && a.application == b.application && a.provider == b.provider &&
           std::equal(a.files.begin(), a.files.end(), b.files.begin(), b.files.end(), sameFile) &&
           std::equal(a.links.begin(), a.links.end(), b.links.begin(), b.links.end(), sameLink);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string bytes(reinterpret_cast<const char *>(data), size);
    CeSetup::Setup setup;
    std::string error;
    if (!CeSetup::read(bytes, &setup, &error)) {
        if (error.empty())
            std::abort();
        return 0;
    }
    CeSetup::Setup again;
    if (!CeSetup::read(CeSetup::write(setup), &again, &error) || !same(setup, again))
        std::abort();
    return 0;
}
