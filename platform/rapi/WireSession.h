// Inside libRapi, never exported and not in rapi.h: how CeRapiInit comes to a phone on the wire.
// For the code in libRapi that finds a connected phone, and for the tests that link libRapi's
// calls in (lumenveil_rapi_calls) to give them a phone of their own.
#pragma once

#include <chrono>

namespace WireSession {

// The next CeRapiInit adopts `fd`, a socket connected to a phone's RAPI port and unlocked, as its
// link; from then on the link owns it, and CeRapiUninit closes it.
void adopt(int fd);

// How long a call waits for a silent phone (10 s unless a test asks for less).
void setCallTimeout(std::chrono::milliseconds timeout);

} // namespace WireSession
