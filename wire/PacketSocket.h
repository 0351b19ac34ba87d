// Whole length-prefixed packets on a connected socket: a u32 length (little-endian) and that
// many bytes, at most kPacketLimit, with a limit on how long the peer may stay silent. The
// call layers above never touch the socket.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

namespace RapiWire {

enum class PacketResult {
    Ok,
    Closed,   // the peer closed the connection (or it broke)
    TimedOut, // nothing came, or nothing could be sent, for the whole timeout
    TooLarge, // a length over the packet limit: a broken peer
};

// How long a call waits on a silent peer.
constexpr std::chrono::milliseconds kCallTimeout{10000};

// Reads one packet's body.
PacketResult readPacket(int fd, std::string *body, std::chrono::milliseconds timeout);
// Sends one packet, its length and body in one go.
PacketResult writePacket(int fd, std::string_view body, std::chrono::milliseconds timeout);
// Exactly `count` bytes, or all of `bytes`, for what travels outside packets (the password).
PacketResult readBytes(int fd, size_t count, std::string *out, std::chrono::milliseconds timeout);
PacketResult writeBytes(int fd, std::string_view bytes, std::chrono::milliseconds timeout);

} // namespace RapiWire
