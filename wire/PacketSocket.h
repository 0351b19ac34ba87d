// Whole length-prefixed packets on a connected socket: a u32 length (little-endian) and that
// many bytes, at most kPacketLimit. Two bounds hold: the peer may stay silent for the timeout at
// most, and a whole packet (or the password's bytes) must arrive or go within the timeout plus
// its size at kSlowestRate, so that a peer dribbling a byte now and then holds nobody for long.
// The call layers above never touch the socket.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace RapiWire {

enum class PacketResult {
    Ok,
    Closed,   // the peer closed the connection (or it broke)
    TimedOut, // the peer stayed silent for the timeout, or was slower than kSlowestRate
    TooLarge, // a length over the packet limit: a broken peer
};

// A packet is a u32 length and that many bytes; more than this is a broken peer.
constexpr uint32_t kPacketLimit = 1024 * 1024;
// How long a call waits on a silent peer.
constexpr std::chrono::milliseconds kCallTimeout{10000};
// The slowest a long packet may travel, in bytes a second: a third of what the phone's serial
// cable moves at 115200 baud (11,520 bytes a second), so that a phone on its cable always keeps it.
constexpr uint64_t kSlowestRate = 4096;

// Reads one packet's body; *length (when given) takes the length the packet said, also when it is
// TooLarge and its body is left unread.
PacketResult readPacket(int fd, std::string *body, std::chrono::milliseconds timeout,
                        uint32_t *length = nullptr);
// Reads past `count` bytes, at the pace packets must keep.
PacketResult skipBytes(int fd, size_t count, std::chrono::milliseconds timeout);
// Sends one packet, its length and body in one go.
PacketResult writePacket(int fd, std::string_view body, std::chrono::milliseconds timeout);
// Exactly `count` bytes, or all of `bytes`, for what travels outside packets (the password).
PacketResult readBytes(int fd, size_t count, std::string *out, std::chrono::milliseconds timeout);
PacketResult writeBytes(int fd, std::string_view bytes, std::chrono::milliseconds timeout);

} // namespace RapiWire
