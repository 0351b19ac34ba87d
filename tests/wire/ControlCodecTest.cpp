// The control channel's bytes, written by hand from docs/protocol.md's layouts and examples, so that
// a mistake made by both ends of the codec at once still fails here.
#include "ControlCodec.h"

#include "CaseNames.h"

#include <gmock/gmock.h>

#include <cstring>

namespace {

using namespace ControlCodec;
using Kind = PhoneMessage::Kind;

Bytes bytesOf(std::initializer_list<int> values) {
    Bytes out;
    for (int v : values)
        out.push_back(char(v));
    return out;
}

void appendU32(Bytes *out, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        out->push_back(char((v >> (8 * i)) & 0xff));
}

void appendText(Bytes *out, const char *ascii) {
    for (const char *c = ascii; *c; ++c) {
        out->push_back(*c);
        out->push_back(0);
    }
    out->append(2, '\0');
}

// docs/protocol.md's hello, 0x5a bytes after the zero word and the length word.
Bytes exampleHello() {
    Bytes out;
    appendU32(&out, 0);
    appendU32(&out, 0x5a);
    appendU32(&out, 0x24);
    out += bytesOf({0x03, 0x00, 0xa3, 0x2b, 0x11, 0x0a, 0x00, 0x00});
    for (uint32_t v : {0x0u, 0x1111u, 0x2222u, 0x24u, 0x34u, 0x46u})
        appendU32(&out, v);
    appendText(&out, "FakePPC");
    appendText(&out, "PocketPC");
    appendText(&out, "FakeModel");
    return out;
}

PhoneInfo exampleInfo() {
    PhoneInfo info;
    info.osMajor = 3;
    info.osBuild = 0x2ba3;
    info.processorType = 0x0a11;
    info.partnerId1 = 0x1111;
    info.partnerId2 = 0x2222;
    info.name = u"FakePPC";
    info.platform = u"PocketPC";
    info.model = u"FakeModel";
    return info;
}

std::string_view from(const Bytes &bytes, size_t at) {
    return std::string_view(bytes).substr(at);
}

TEST(ControlCodec, HelloIsTheDocumentedExampleByteForByte) {
    EXPECT_EQ(writeHello(exampleInfo()), exampleHello());
    Bytes locked = exampleHello();
    locked[0] = 0x5a;
    locked[1] = 0x02;
    EXPECT_EQ(writeHello(exampleInfo(), 0x25a), locked);
}

TEST(ControlCodec, HelloThatWouldNotFitInAPacketIsNotWritten) {
    PhoneInfo info = exampleInfo();
    info.name = std::u16string(240, u'x');
    EXPECT_TRUE(writeHello(info).empty());
}

TEST(ControlCodec, PcReadsTheExampleAsAnEmptyHeaderThenTheInfoPacket) {
    const Bytes hello = exampleHello();
    const PhoneMessage first = readPhoneMessage(hello, PcExpects::Message);
    ASSERT_EQ(first.kind, Kind::Empty);
    ASSERT_EQ(first.used, 4u);
    const PhoneMessage info = readPhoneMessage(from(hello, 4), PcExpects::Message);
    ASSERT_EQ(info.kind, Kind::Info) << info.problem;
    EXPECT_EQ(info.used, hello.size() - 4);
    EXPECT_EQ(info.info.osMajor, 3);
    EXPECT_EQ(info.info.osMinor, 0);
    EXPECT_EQ(info.info.osBuild, 11171);
    EXPECT_EQ(info.info.processorType, 2577);
    EXPECT_EQ(info.info.partnerId1, 0x1111u);
    EXPECT_EQ(info.info.partnerId2, 0x2222u);
    EXPECT_EQ(info.info.name, u"FakePPC");
    EXPECT_EQ(info.info.platform, u"PocketPC");
    EXPECT_EQ(info.info.model, u"FakeModel");
}

TEST(ControlCodec, EveryPrefixOfAMessageIsIncompleteAndUsesNothing) {
    const Bytes hello = exampleHello();
    for (size_t n = 4; n < hello.size(); ++n) {
        const PhoneMessage m = readPhoneMessage(std::string_view(hello).substr(4, n - 4), PcExpects::Message);
        EXPECT_EQ(m.kind, Kind::Incomplete) << n;
        EXPECT_EQ(m.used, 0u) << n;
    }
}

struct HeaderCase {
    const char *key;
    uint32_t word;
    HeaderKind kind;
};
const HeaderCase kHeaders[] = {
    {"zero", 0, HeaderKind::Empty},
    {"ping", 0x12345678, HeaderKind::Ping},
    {"one", 1, HeaderKind::Undersized},
    {"below_fixed_part", 0x23, HeaderKind::Undersized},
    {"fixed_part_only", 0x24, HeaderKind::Info},
    {"longest_info", 0x1ff, HeaderKind::Info},
    {"lowest_challenge", 0x200, HeaderKind::Challenge},
    {"high_challenge", 0xabcdef5a, HeaderKind::Challenge},
};
class ControlHeader : public testing::TestWithParam<HeaderCase> {};
TEST_P(ControlHeader, IsClassifiedByItsValue) {
    EXPECT_EQ(classifyHeader(GetParam().word), GetParam().kind);
}
INSTANTIATE_TEST_SUITE_P(Words, ControlHeader, testing::ValuesIn(kHeaders), CaseKey());

TEST(ControlCodec, ChallengeGivesItsLowByteAsTheKey) {
    const Bytes challenge = bytesOf({0x5a, 0xef, 0xcd, 0xab});
    const PhoneMessage m = readPhoneMessage(challenge, PcExpects::Message);
    ASSERT_EQ(m.kind, Kind::Challenge);
    EXPECT_EQ(m.key, 0x5a);
    EXPECT_EQ(m.used, 4u);
}

// An info packet with one field changed, after its length word, to a lie.
struct LyingInfoCase {
    const char *key;
    size_t at;      // the offset changed, from the first byte after the length word
    uint32_t value; // written there as a u32
    const char *problem;
};
const LyingInfoCase kLies[] = {
    {"name_past_the_end", 0x18, 0x5a, "phone's name is outside"},
    {"name_far_past_the_end", 0x18, 0xfffffff0, "phone's name is outside"},
    {"name_inside_the_fixed_part", 0x18, 0x10, "phone's name is outside"},
    {"platform_past_the_end", 0x1c, 0x1000, "platform name is outside"},
    // The packet's last byte: half a character, and no room for a zero.
    {"model_at_the_last_byte", 0x20, 0x59, "model name has no terminating zero"},
};
class LyingInfoPacket : public testing::TestWithParam<LyingInfoCase> {};
TEST_P(LyingInfoPacket, IsABrokenPeer) {
    Bytes hello = exampleHello();
    for (int i = 0; i < 4; ++i)
        hello[8 + GetParam().at + size_t(i)] = char((GetParam().value >> (8 * i)) & 0xff);
    const PhoneMessage m = readPhoneMessage(from(hello, 4), PcExpects::Message);
    EXPECT_EQ(m.kind, Kind::Broken);
    EXPECT_THAT(m.problem, testing::HasSubstr(GetParam().problem));
}
INSTANTIATE_TEST_SUITE_P(Fields, LyingInfoPacket, testing::ValuesIn(kLies), CaseKey());

TEST(ControlCodec, InfoPacketWithoutItsLastZeroIsBroken) {
    Bytes hello = exampleHello();
    hello.resize(hello.size() - 2); // the model's zero cut off
    hello[4] = char(hello.size() - 8);
    const PhoneMessage m = readPhoneMessage(from(hello, 4), PcExpects::Message);
    EXPECT_EQ(m.kind, Kind::Broken);
    EXPECT_THAT(m.problem, testing::HasSubstr("no terminating zero"));
}

TEST(ControlCodec, UndersizedHeaderIsABrokenPeer) {
    EXPECT_EQ(readPhoneMessage(bytesOf({0x23, 0, 0, 0}), PcExpects::Message).kind, Kind::Broken);
}

TEST(ControlCodec, PasswordBlobIsTheDocumentedExample) {
    EXPECT_EQ(writePasswordBlob(u"1234", 0x5a),
              bytesOf({0x0a, 0x00, 0x6b, 0x5a, 0x68, 0x5a, 0x69, 0x5a, 0x6e, 0x5a, 0x5a, 0x5a}));
    const PcMessage read = readPasswordBlob(
        bytesOf({0x0a, 0x00, 0x6b, 0x5a, 0x68, 0x5a, 0x69, 0x5a, 0x6e, 0x5a, 0x5a, 0x5a}), 0x5a);
    ASSERT_EQ(read.kind, PcMessage::Kind::Password) << read.problem;
    EXPECT_EQ(read.password, u"1234");
    EXPECT_EQ(read.used, 12u);
}

TEST(ControlCodec, PingAndVerdictsAreTheirWidths) {
    EXPECT_EQ(pingBytes(), bytesOf({0x78, 0x56, 0x34, 0x12}));
    EXPECT_EQ(writeControlVerdict(true), bytesOf({1, 0}));
    EXPECT_EQ(writeControlVerdict(false), bytesOf({0, 0}));
    EXPECT_EQ(writeRapiVerdict(true), bytesOf({1}));
    EXPECT_EQ(writeRapiVerdict(false), bytesOf({0}));
}

// What the PC reads after sending a password: the verdict's first byte, then (VerdictTail) its
// zero high half if the phone sent a u16, or straight on to the next message if it sent one byte.
struct VerdictCase {
    const char *key;
    Bytes bytes;
    std::vector<Kind> kinds; // what is read, one after the other, until the bytes are used up
    bool accepted;
};
const VerdictCase kVerdicts[] = {
    {"u16_accepted", bytesOf({1, 0}), {Kind::Verdict, Kind::Empty}, true},
    {"u16_refused", bytesOf({0, 0}), {Kind::Verdict, Kind::Empty}, false},
    {"byte_accepted", bytesOf({1}), {Kind::Verdict}, true},
    {"byte_accepted_then_pong", bytesOf({1, 0x78, 0x56, 0x34, 0x12}), {Kind::Verdict, Kind::Pong}, true},
    {"u16_refused_then_pong",
     bytesOf({0, 0, 0x78, 0x56, 0x34, 0x12}),
     {Kind::Verdict, Kind::Empty, Kind::Pong},
     false},
    {"pong_before_the_verdict",
     bytesOf({0x78, 0x56, 0x34, 0x12, 1, 0}),
     {Kind::Pong, Kind::Verdict, Kind::Empty},
     true},
};
class Verdict : public testing::TestWithParam<VerdictCase> {};
TEST_P(Verdict, IsReadInEitherWidth) {
    const VerdictCase &c = GetParam();
    PcExpects expects = PcExpects::Verdict;
    size_t at = 0;
    std::vector<Kind> kinds;
    bool accepted = !c.accepted;
    while (at < c.bytes.size()) {
        const PhoneMessage m = readPhoneMessage(from(c.bytes, at), expects);
        ASSERT_GT(m.used, 0u) << "stuck at byte " << at;
        kinds.push_back(m.kind);
        if (m.kind == Kind::Verdict) {
            accepted = m.accepted;
            expects = PcExpects::VerdictTail;
        } else if (m.kind != Kind::Pong || expects != PcExpects::Verdict) {
            expects = PcExpects::Message;
        }
        at += m.used;
    }
    EXPECT_EQ(kinds, c.kinds);
    EXPECT_EQ(accepted, c.accepted);
}
INSTANTIATE_TEST_SUITE_P(Widths, Verdict, testing::ValuesIn(kVerdicts), CaseKey());

// A blob of `units` characters '1' (XORed with 0x5a) and no zero.
Bytes blobOfUnits(size_t units) {
    Bytes out = bytesOf({int(2 * units & 0xff), int(2 * units >> 8)});
    for (size_t i = 0; i < units; ++i)
        out += bytesOf({'1' ^ 0x5a, 0x5a});
    return out;
}

struct PcMessageCase {
    const char *key;
    Bytes bytes;
    PcMessage::Kind kind;
    size_t used;
    std::u16string password;
    bool holdsOne = true; // a Password that holds a password, not one answered with a verdict of 0
};
const PcMessageCase kPcMessages[] = {
    {"ping", bytesOf({0x78, 0x56, 0x34, 0x12, 9}), PcMessage::Kind::Ping, 4, u""},
    {"half_a_ping", bytesOf({0x78, 0x56, 0x34}), PcMessage::Kind::Incomplete, 0, u""},
    {"empty_password", bytesOf({2, 0, 0x5a, 0x5a}), PcMessage::Kind::Password, 4, u""},
    {"half_a_password", bytesOf({0x0a, 0x00, 0x6b, 0x5a}), PcMessage::Kind::Incomplete, 0, u""},
    // What PCs sent for years: the text without its zero.
    {"no_terminating_zero", bytesOf({4, 0, 0x6b, 0x5a, 0x68, 0x5a}), PcMessage::Kind::Password, 6, u"12"},
    {"odd_length", bytesOf({3, 0, 0x5a, 0x5a, 0x5a}), PcMessage::Kind::Password, 5, u"", false},
    {"zero_length", bytesOf({0, 0}), PcMessage::Kind::Password, 2, u"", false},
    {"zero_inside", bytesOf({6, 0, 0x6b, 0x5a, 0x5a, 0x5a, 0x68, 0x5a}), PcMessage::Kind::Password, 8, u"",
     false},
    {"over_the_limit", bytesOf({0x02, 0x02}), PcMessage::Kind::Broken, 0, u""},
    // The longest blob's bytes, all of them characters: one past the longest password.
    {"longest_blob_without_its_zero", blobOfUnits(kPasswordLimit + 1), PcMessage::Kind::Password,
     2 + 2 * (kPasswordLimit + 1), u"", false},
};
class PcMessageRead : public testing::TestWithParam<PcMessageCase> {};
TEST_P(PcMessageRead, IsAPingOrAPasswordOrBroken) {
    const PcMessage m = readPcMessage(GetParam().bytes, 0x5a);
    EXPECT_EQ(m.kind, GetParam().kind) << m.problem;
    EXPECT_EQ(m.used, GetParam().used);
    EXPECT_EQ(m.password, GetParam().password);
    if (m.kind == PcMessage::Kind::Password) {
        EXPECT_EQ(m.problem.empty(), GetParam().holdsOne) << m.problem;
    }
}
INSTANTIATE_TEST_SUITE_P(Bytes, PcMessageRead, testing::ValuesIn(kPcMessages), CaseKey());

TEST(ControlCodec, LongestPasswordRoundTrips) {
    const std::u16string longest(kPasswordLimit, u'9');
    const PcMessage m = readPcMessage(writePasswordBlob(longest, 0x33), 0x33);
    ASSERT_EQ(m.kind, PcMessage::Kind::Password) << m.problem;
    EXPECT_EQ(m.password, longest);
}

} // namespace
