// The phone link's two TCP ports: the phone connects to the PC's control port, and the PC to the
// phone's RAPI port. Options may choose others (tests, a second manager); these are the defaults.
#pragma once

#include <cstdint>

namespace WirePorts {

constexpr uint16_t kControlPort = 5679;
constexpr uint16_t kRapiPort = 990;

} // namespace WirePorts
