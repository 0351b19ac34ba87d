// The processor a phone says it has, in the words of SYSTEM_INFO and of the info packet (the same
// dwProcessorType codes): the emulated phone's is this PC's, so that it runs this PC's programs,
// unless it presents itself as a handset, which has a StrongARM.
#pragma once

#include <cstdint>
#include <string_view>

struct PhoneProcessor {
    std::string_view name;  // as --processor takes it
    std::string_view words; // as the phone says it: "ARM", "x86-64"
    uint16_t architecture;  // PROCESSOR_ARCHITECTURE_*
    uint32_t type;          // dwProcessorType: 2577 for a StrongARM

    static constexpr PhoneProcessor thisPc();
    // The processor named `name` ("strongarm", or this PC's), or null for none the phone can be.
    static const PhoneProcessor *named(std::string_view name);
    bool operator==(const PhoneProcessor &other) const { return name == other.name; }
};

inline constexpr PhoneProcessor kStrongArm = {"strongarm", "ARM", 5, 2577};

constexpr PhoneProcessor PhoneProcessor::thisPc() {
#if defined(__x86_64__)
    return {"x86-64", "x86-64", 9, 8664};
#elif defined(__i386__)
    return {"x86", "x86", 0, 586};
#elif defined(__aarch64__)
    return {"arm64", "ARM64", 12, 0};
#else
#error "No processor words for this PC"
#endif
}

inline const PhoneProcessor *PhoneProcessor::named(std::string_view name) {
    static constexpr PhoneProcessor kThisPc = thisPc();
    if (name == kStrongArm.name)
        return &kStrongArm;
    return name == kThisPc.name ? &kThisPc : nullptr;
}
