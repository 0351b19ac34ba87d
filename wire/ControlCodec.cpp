#include "ControlCodec.h"

#include "Cursor.h"

#include <algorithm>

namespace ControlCodec {

namespace {

// Offsets inside an info packet, counted from the first byte after its length word.
constexpr size_t kFixedSizeAt = 0x00;
constexpr size_t kOsMajorAt = 0x04;
constexpr size_t kOsMinorAt = 0x05;
constexpr size_t kOsBuildAt = 0x06;
constexpr size_t kProcessorAt = 0x08;
constexpr size_t kPartner1At = 0x10;
constexpr size_t kPartner2At = 0x14;
constexpr size_t kNameOffsetAt = 0x18;
constexpr size_t kPlatformOffsetAt = 0x1c;
constexpr size_t kModelOffsetAt = 0x20;

using RapiWire::putU16;
using RapiWire::putU32;
using RapiWire::setU32;

// The word at `at`, which the caller has checked lies inside `bytes`.
uint32_t u32At(std::string_view bytes, size_t at) {
    uint32_t value = 0;
    RapiWire::Cursor(bytes.substr(at)).u32(&value);
    return value;
}

uint16_t u16At(std::string_view bytes, size_t at) {
    uint16_t value = 0;
    RapiWire::Cursor(bytes.substr(at)).u16(&value);
    return value;
}

uint8_t byteAt(std::string_view bytes, size_t at) {
    return uint8_t(bytes[at]);
}

void putText(Bytes *out, std::u16string_view text) {
    RapiWire::putChars(out, text);
    putU16(out, 0);
}

// The zero-terminated UTF-16LE text at `offset`, which must lie inside `packet` past its fixed part.
bool readText(std::string_view packet, uint32_t offset, std::u16string *text, std::string *problem,
              const char *what) {
    if (offset < kInfoFixedSize || offset >= packet.size()) {
        *problem = std::string("the ") + what + " is outside the info packet";
        return false;
    }
    text->clear();
    for (size_t at = offset; at + 1 < packet.size(); at += 2) {
        const char16_t unit = u16At(packet, at);
        if (unit == 0)
            return true;
        text->push_back(unit);
    }
    *problem = std::string("the ") + what + " has no terminating zero inside the info packet";
    return false;
}

bool startsWithPing(std::string_view bytes) {
    static constexpr std::string_view kPing("\x78\x56\x34\x12", 4);
    return kPing.starts_with(bytes.substr(0, kPing.size()));
}

PhoneMessage message(PhoneMessage::Kind kind, size_t used) {
    PhoneMessage out;
    out.kind = kind;
    out.used = used;
    return out;
}

PhoneMessage broken(std::string problem) {
    PhoneMessage out;
    out.kind = PhoneMessage::Kind::Broken;
    out.problem = std::move(problem);
    return out;
}

// A verdict: one byte on a RAPI connection, a u16 on this channel. Which width a phone sends is
// not settled, so the first byte decides (a u16's low byte carries its 0 or 1) and a zero byte
// straight after it is read as the high half (PcExpects::VerdictTail). A pong that comes back
// before the verdict is read as a pong: the PC sends nothing that would make a phone answer 0x78.
PhoneMessage readVerdict(std::string_view bytes) {
    if (startsWithPing(bytes))
        return bytes.size() < 4 ? message(PhoneMessage::Kind::Incomplete, 0)
                                : message(PhoneMessage::Kind::Pong, 4);
    PhoneMessage out = message(PhoneMessage::Kind::Verdict, 1);
    out.accepted = byteAt(bytes, 0) != 0;
    return out;
}

PhoneMessage readHeaderMessage(std::string_view bytes) {
    if (bytes.size() < 4)
        return message(PhoneMessage::Kind::Incomplete, 0);
    const uint32_t word = u32At(bytes, 0);
    switch (classifyHeader(word)) {
    case HeaderKind::Empty:
        return message(PhoneMessage::Kind::Empty, 4);
    case HeaderKind::Ping:
        return message(PhoneMessage::Kind::Pong, 4);
    case HeaderKind::Challenge: {
        PhoneMessage out = message(PhoneMessage::Kind::Challenge, 4);
        out.key = challengeKey(word);
        return out;
    }
    case HeaderKind::Undersized:
        return broken("a header of " + std::to_string(word) + " is too short for an info packet");
    case HeaderKind::Info:
        break;
    }
    if (bytes.size() < 4 + size_t(word))
        return message(PhoneMessage::Kind::Incomplete, 0);
    PhoneMessage out = message(PhoneMessage::Kind::Info, 4 + word);
    if (!readInfoPacket(bytes.substr(4, word), &out.info, &out.problem))
        return broken(out.problem);
    return out;
}

PcMessage pcBroken(std::string problem) {
    PcMessage out;
    out.kind = PcMessage::Kind::Broken;
    out.problem = std::move(problem);
    return out;
}

} // namespace

HeaderKind classifyHeader(uint32_t word) {
    if (word == 0)
        return HeaderKind::Empty;
    if (word == kPingWord)
        return HeaderKind::Ping;
    if (word >= kChallengeFloor)
        return HeaderKind::Challenge;
    return word >= kInfoFixedSize ? HeaderKind::Info : HeaderKind::Undersized;
}

Bytes writeHello(const PhoneInfo &info, uint32_t challenge) {
    Bytes packet(kInfoFixedSize, '\0');
    // The first word is 0x24 on every phone seen: the fixed part's size, where the strings start.
    setU32(&packet, kFixedSizeAt, kInfoFixedSize);
    packet[kOsMajorAt] = char(info.osMajor);
    packet[kOsMinorAt] = char(info.osMinor);
    packet[kOsBuildAt] = char(info.osBuild & 0xff);
    packet[kOsBuildAt + 1] = char(info.osBuild >> 8);
    packet[kProcessorAt] = char(info.processorType & 0xff);
    packet[kProcessorAt + 1] = char(info.processorType >> 8);
    setU32(&packet, kPartner1At, info.partnerId1);
    setU32(&packet, kPartner2At, info.partnerId2);
    const std::u16string_view texts[] = {info.name, info.platform, info.model};
    const size_t offsetsAt[] = {kNameOffsetAt, kPlatformOffsetAt, kModelOffsetAt};
    for (size_t i = 0; i < 3; ++i) {
        setU32(&packet, offsetsAt[i], uint32_t(packet.size()));
        putText(&packet, texts[i]);
    }
    if (packet.size() >= kChallengeFloor)
        return {};
    Bytes out;
    putU32(&out, challenge);
    putU32(&out, uint32_t(packet.size()));
    return out + packet;
}

bool readInfoPacket(std::string_view packet, PhoneInfo *info, std::string *problem) {
    if (packet.size() < kInfoFixedSize || packet.size() >= kChallengeFloor) {
        *problem = "an info packet of " + std::to_string(packet.size()) + " bytes";
        return false;
    }
    // The first word (0x24 on every phone seen) is not relied on: the offsets say where the
    // strings are.
    info->osMajor = byteAt(packet, kOsMajorAt);
    info->osMinor = byteAt(packet, kOsMinorAt);
    info->osBuild = u16At(packet, kOsBuildAt);
    info->processorType = u16At(packet, kProcessorAt);
    info->partnerId1 = u32At(packet, kPartner1At);
    info->partnerId2 = u32At(packet, kPartner2At);
    return readText(packet, u32At(packet, kNameOffsetAt), &info->name, problem, "phone's name") &&
           readText(packet, u32At(packet, kPlatformOffsetAt), &info->platform, problem, "platform name") &&
           readText(packet, u32At(packet, kModelOffsetAt), &info->model, problem, "model name");
}

Bytes writePasswordBlob(std::u16string_view password, uint8_t key) {
    Bytes text;
    putText(&text, password);
    Bytes out;
    putU16(&out, uint16_t(text.size()));
    for (char byte : text)
        out.push_back(char(uint8_t(byte) ^ key));
    return out;
}

Bytes pingBytes() {
    Bytes out;
    putU32(&out, kPingWord);
    return out;
}

Bytes writeControlVerdict(bool accepted) {
    Bytes out;
    putU16(&out, accepted ? 1 : 0);
    return out;
}

Bytes writeRapiVerdict(bool accepted) {
    return Bytes(1, accepted ? '\1' : '\0');
}

PhoneMessage readPhoneMessage(std::string_view bytes, PcExpects expects) {
    if (bytes.empty())
        return message(PhoneMessage::Kind::Incomplete, 0);
    switch (expects) {
    case PcExpects::Verdict:
        return readVerdict(bytes);
    case PcExpects::VerdictTail:
        if (byteAt(bytes, 0) == 0)
            return message(PhoneMessage::Kind::Empty, 1);
        break;
    case PcExpects::Message:
        break;
    }
    return readHeaderMessage(bytes);
}

// PCs sent the password with its terminating zero or without it, and both are the same password.
// A blob that holds none (an empty or odd length, a zero inside) is read whole and answered with a
// verdict of 0, as a handset does; only a length no password has leaves the stream unreadable.
PcMessage readPasswordBlob(std::string_view bytes, uint8_t key) {
    if (bytes.size() < 2)
        return {};
    const size_t length = u16At(bytes, 0);
    if (length > 2 * (kPasswordLimit + 1))
        return pcBroken("a password of " + std::to_string(length) + " bytes");
    if (bytes.size() < 2 + length)
        return {};
    PcMessage out;
    out.kind = PcMessage::Kind::Password;
    out.used = 2 + length;
    for (size_t at = 2; at + 1 < 2 + length; at += 2)
        out.password.push_back(char16_t((byteAt(bytes, at) ^ key) | (byteAt(bytes, at + 1) ^ key) << 8));
    if (!out.password.empty() && out.password.back() == 0)
        out.password.pop_back();
    // The longest blob is the longest password with its zero: without the zero, one unit too long.
    if (length < 2 || length % 2 != 0 || out.password.find(u'\0') != std::u16string::npos ||
        out.password.size() > kPasswordLimit) {
        out.problem = "a password blob of " + std::to_string(length) + " bytes that holds no password";
        out.password.clear();
    }
    return out;
}

PcMessage readPcMessage(std::string_view bytes, uint8_t key) {
    // A ping's first two bytes (78 56) would be a blob of 0x5678 bytes, far past any password's.
    if (startsWithPing(bytes)) {
        if (bytes.size() < 4)
            return {};
        PcMessage out;
        out.kind = PcMessage::Kind::Ping;
        out.used = 4;
        return out;
    }
    return readPasswordBlob(bytes, key);
}

} // namespace ControlCodec
