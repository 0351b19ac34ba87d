// The control channel on TCP 5679: the phone connects to the PC, says hello (a zero word, or a
// password challenge when it is locked), sends its info packet and answers the PC's pings; the PC
// sends pings and, for a locked phone, the password. Each message is described once here, for the
// PC's side and the phone's; the callers own the sockets and hand whole buffers in.
// All integers are little-endian.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace ControlCodec {

constexpr uint32_t kPingWord = 0x12345678;
// An info packet's length word: at least its fixed part, below the first challenge word.
constexpr uint32_t kInfoFixedSize = 0x24;
constexpr uint32_t kChallengeFloor = 0x200;
// The longest password a blob carries, in UTF-16 units without the zero: the u16 length word
// bounds it, and a phone's PIN is far shorter.
constexpr size_t kPasswordLimit = 255;

// The byte container of the whole wire (Cursor.h).
using Bytes = std::string;

// What a header word on the phone's side of the channel announces.
enum class HeaderKind {
    Empty,      // 0: "no password", ignored; another header follows
    Ping,       // 0x12345678: a ping, or its echo
    Info,       // 0x24..0x1ff: an info packet of that many bytes follows
    Challenge,  // 0x200 and above: the phone is locked; the low byte is the password's key
    Undersized, // 1..0x23: too short for an info packet, a broken peer
};
HeaderKind classifyHeader(uint32_t word);
// The XOR key a challenge word carries. What its upper 24 bits mean is not known: they are ignored.
inline uint8_t challengeKey(uint32_t word) {
    return static_cast<uint8_t>(word & 0xff);
}

// The phone as its info packet describes it.
struct PhoneInfo {
    uint8_t osMajor = 0;
    uint8_t osMinor = 0;
    uint16_t osBuild = 0;
    uint16_t processorType = 0; // the dwProcessorType codes: 0x0A11 (2577) is StrongARM
    uint32_t partnerId1 = 0;
    uint32_t partnerId2 = 0;
    std::u16string name;
    std::u16string platform; // "Smartphone", "PocketPC"
    std::u16string model;
};

// The phone's hello and info packet: the zero word (or `challenge` when it is locked, which must
// be 0x200 or above), the length word and the packet. Empty when the strings do not fit in the
// 511 bytes a packet may hold.
Bytes writeHello(const PhoneInfo &info, uint32_t challenge = 0);
// The packet after its length word, bounded by `packet`: every string offset inside it, at or past
// the fixed part, each string zero-terminated inside it. False with `problem` set otherwise.
bool readInfoPacket(std::string_view packet, PhoneInfo *info, std::string *problem);

// The PC's answer to a challenge (and the first bytes of a locked phone's RAPI connection): a u16
// byte count, then the password as UTF-16LE with its zero, every byte XORed with `key`.
Bytes writePasswordBlob(std::u16string_view password, uint8_t key);

// The ping, as the PC sends it and the phone echoes it.
Bytes pingBytes();
// The phone's verdict on a password: a u16 on 5679, one byte on a RAPI connection. Non-zero is
// accepted.
Bytes writeControlVerdict(bool accepted);
Bytes writeRapiVerdict(bool accepted);

// What the PC expects next from the phone.
enum class PcExpects {
    Message,     // a header word and what it announces
    Verdict,     // the verdict on the password just sent
    VerdictTail, // the byte after a verdict's first: its high half, or the next message
};

// One thing read by the PC from the front of the phone's bytes.
struct PhoneMessage {
    enum class Kind {
        Incomplete, // more bytes are needed; nothing was used
        Empty,      // the zero word (or a verdict's high byte): nothing to do
        Pong,
        Challenge,
        Info,
        Verdict,
        Broken, // a peer that breaks the protocol; the connection should close
    };
    Kind kind = Kind::Incomplete;
    size_t used = 0; // bytes of the input this message took
    uint8_t key = 0;
    bool accepted = false;
    PhoneInfo info;
    std::string problem;
};
PhoneMessage readPhoneMessage(std::string_view bytes, PcExpects expects);

// One thing read by the phone from the front of the PC's bytes.
struct PcMessage {
    enum class Kind { Incomplete, Ping, Password, Broken };
    Kind kind = Kind::Incomplete;
    size_t used = 0;
    std::u16string password; // its zero removed
    std::string problem;     // why it is Broken, or why a Password holds none (its verdict is 0)
};
// `key` is the one the phone's challenge gave, to undo the XOR of a password blob.
PcMessage readPcMessage(std::string_view bytes, uint8_t key);

// The password blob alone (the phone's side of a RAPI connection's first bytes).
PcMessage readPasswordBlob(std::string_view bytes, uint8_t key);

} // namespace ControlCodec
