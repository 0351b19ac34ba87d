// The emulated phone as a device on the wire, run as a user runs it (headless, in the test's own
// network namespace): how it comes back to a PC that is not there, and what it makes of the
// passwords PCs send.
#include "CaseNames.h"
#include "ControlCodec.h"
#include "WirePorts.h"
#include "LinkGround.h"
#include "OwnNetwork.h"
#include "RapiCodec.h"
#include "PacketSocket.h"
#include "PhoneProcessor.h"
#include "ProgramRun.h"

#include <gmock/gmock.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A PC's control port of the test's own, on 127.0.0.1:5679.
class FakePc {
public:
    FakePc() {
        m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int yes = 1;
        ::setsockopt(m_listener, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        sockaddr_in local{};
        local.sin_family = AF_INET;
        local.sin_port = htons(WirePorts::kControlPort);
        local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(::bind(m_listener, reinterpret_cast<sockaddr *>(&local), sizeof local), 0);
        EXPECT_EQ(::listen(m_listener, 8), 0);
    }
    ~FakePc() { ::close(m_listener); }
    FakePc(const FakePc &) = delete;
    FakePc &operator=(const FakePc &) = delete;

    // The next phone that connects, or -1 when none does within `timeout`.
    int accept(std::chrono::milliseconds timeout) const {
        pollfd entry{m_listener, POLLIN, 0};
        if (::poll(&entry, 1, int(timeout.count())) != 1)
            return -1;
        return ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
    }

private:
    int m_listener = -1;
};

// Reads what the phone says until one whole message of a kind other than Empty has come.
ControlCodec::PhoneMessage nextMessage(int fd, ControlCodec::PcExpects expects) {
    ControlCodec::Bytes buffer;
    for (;;) {
        std::string byte;
        if (RapiWire::readBytes(fd, 1, &byte, 5s) != RapiWire::PacketResult::Ok)
            return {};
        buffer += byte;
        ControlCodec::PhoneMessage message = ControlCodec::readPhoneMessage(buffer, expects);
        if (message.kind == ControlCodec::PhoneMessage::Kind::Empty)
            buffer.clear();
        else if (message.kind != ControlCodec::PhoneMessage::Kind::Incomplete)
            return message;
    }
}

bool send(int fd, const ControlCodec::Bytes &bytes) {
    return RapiWire::writeBytes(fd, bytes, 5s) == RapiWire::PacketResult::Ok;
}

class Device : public LinkGround {};

// A PC that takes each connection and drops it at once: the phone comes back after 1 s, then 2 s,
// and so on, not every second for ever.
TEST_F(Device, ComesBackLessOftenToAPcThatDropsIt) {
    FakePc pc;
    startPhone("Backing", "127.0.0.2", {"--rapi-port", "9990"});
    std::vector<Clock::time_point> arrivals;
    while (arrivals.size() < 3) {
        const int fd = pc.accept(10s);
        ASSERT_GE(fd, 0) << "the phone came " << arrivals.size() << " times";
        arrivals.push_back(Clock::now());
        ::close(fd);
    }
    for (size_t i = 1; i + 1 < arrivals.size(); ++i) {
        const auto gap = arrivals[i] - arrivals[i - 1];
        const auto next = arrivals[i + 1] - arrivals[i];
        EXPECT_GT(next, gap * 3 / 2) << "after try " << i;
    }
    EXPECT_GT(arrivals[1] - arrivals[0], 800ms) << "the first wait is a second";
}

// The passwords a locked phone is given on its control connection, one after another: with its
// zero or without it (what PCs sent for years), wrong, or no password at all; each has its verdict
// and the connection goes on.
struct BlobCase {
    const char *key;
    ControlCodec::Bytes blob; // before the XOR with the phone's key
    bool accepted;
};

ControlCodec::Bytes clearBlob(std::u16string_view text, bool withZero) {
    ControlCodec::Bytes bytes = {char(2 * (text.size() + withZero)), 0};
    for (char16_t c : text)
        bytes += {char(c & 0xff), char(c >> 8)};
    if (withZero)
        bytes.append(2, '\0');
    return bytes;
}

const BlobCase kBlobs[] = {
    {"with_its_zero", clearBlob(u"2468", true), true},
    {"without_its_zero", clearBlob(u"2468", false), true},
    {"wrong", clearBlob(u"1357", true), false},
    {"odd_length", {3, 0, '2', 0, '4'}, false},
    {"empty_length", {0, 0}, false},
    {"zero_inside", {6, 0, '2', 0, 0, 0, '4', 0}, false},
};

TEST_F(Device, AnswersEveryPasswordBlobAndKeepsTheConnection) {
    FakePc pc;
    startPhone("Locked", "127.0.0.3", {"--rapi-port", "9990", "--password-file", pinFile("2468")});
    const int fd = pc.accept(10s);
    ASSERT_GE(fd, 0);
    const ControlCodec::PhoneMessage challenge = nextMessage(fd, ControlCodec::PcExpects::Message);
    ASSERT_EQ(challenge.kind, ControlCodec::PhoneMessage::Kind::Challenge);
    ASSERT_EQ(nextMessage(fd, ControlCodec::PcExpects::Message).kind, ControlCodec::PhoneMessage::Kind::Info);
    for (const BlobCase &c : kBlobs) {
        ControlCodec::Bytes blob = c.blob;
        for (size_t at = 2; at < blob.size(); ++at)
            blob[at] ^= challenge.key;
        ASSERT_TRUE(send(fd, blob)) << c.key;
        const ControlCodec::PhoneMessage verdict = nextMessage(fd, ControlCodec::PcExpects::Verdict);
        ASSERT_EQ(verdict.kind, ControlCodec::PhoneMessage::Kind::Verdict) << c.key;
        EXPECT_EQ(verdict.accepted, c.accepted) << c.key;
        std::string high; // the u16 verdict's high byte

        ASSERT_EQ(RapiWire::readBytes(fd, 1, &high, 5s), RapiWire::PacketResult::Ok) << c.key;
    }
    ASSERT_TRUE(send(fd, ControlCodec::pingBytes()));
    EXPECT_EQ(nextMessage(fd, ControlCodec::PcExpects::Message).kind, ControlCodec::PhoneMessage::Kind::Pong)
        << "the connection goes on";
    ::close(fd);
}

// The processor word of its info packet: this PC's by default, whose programs it runs, and a
// handset's StrongARM (2577) when it presents itself as one; CeGetSystemInfo says the same, as the
// desktop's copies of the phone-side pieces show (tests/link).
struct ProcessorCase {
    const char *key;
    QStringList options;
    uint16_t processorType;
};
const ProcessorCase kProcessors[] = {
    {"this_pcs", {}, uint16_t(PhoneProcessor::thisPc().type)},
    {"strongarm", {"--processor", "strongarm"}, 2577},
};

class DeviceProcessor : public Device, public testing::WithParamInterface<ProcessorCase> {};

TEST_P(DeviceProcessor, SaysItInItsInfoPacket) {
    FakePc pc;
    startPhone("Said", "127.0.0.5", QStringList{"--rapi-port", "9990"} + GetParam().options);
    const int fd = pc.accept(10s);
    ASSERT_GE(fd, 0);
    const ControlCodec::PhoneMessage info = nextMessage(fd, ControlCodec::PcExpects::Message);
    ::close(fd);
    ASSERT_EQ(info.kind, ControlCodec::PhoneMessage::Kind::Info);
    EXPECT_EQ(info.info.processorType, GetParam().processorType);
}
INSTANTIATE_TEST_SUITE_P(Emulator, DeviceProcessor, testing::ValuesIn(kProcessors), CaseKey());

TEST_F(Device, RefusesAProcessorItCannotBe) {
    const Outcome refused =
        runProgram(program("emulator/EmulatedPhone"), {"--headless", "--processor", "mips"});
    EXPECT_EQ(refused.exitCode, 2);
    EXPECT_EQ(refused.errors.toStdString(), "--processor takes " +
                                                std::string(PhoneProcessor::thisPc().name) +
                                                " (this PC's) or strongarm (a handset's), not \"mips\".\n");
}

// A Smartphone 2002 handset's build and a store of the size it was given, as LumenVeil's command
// sees them (the info packet's identity is the connection manager's test).
TEST_F(Device, SaysItIsASmartphoneWithAStoreOfItsOwnSize) {
    startManager();
    startPhone("Small", "127.0.0.4", {"--store-size", "2"});
    ASSERT_TRUE(waitUntil([] { return listed({"Small"}); }));
    const Outcome info = runProgram(program("LumenVeil/LumenVeil"), {"phone-info"});
    ASSERT_EQ(info.exitCode, 0) << info.errors.toStdString();
    EXPECT_THAT(
        info.output.toStdString(),
        testing::MatchesRegex(
            "phone +Windows CE 3\\.0 \\(build 12255\\), (1\\.9.|2\\.00) MiB free of 2\\.00 MiB\n(.|\n)*"));
}

// A PIN is never on the command line, where every user's process list shows it: it comes from a
// file of the user's own, and a file others may read, or one that holds no PIN, is refused.
struct PinFileCase {
    const char *key;
    QByteArray text; // written to the file, unless null: no file
    QFileDevice::Permissions permissions;
    const char *said;
};

const auto kOwn = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
const PinFileCase kPinFiles[] = {
    {"readable_by_others", "2468\n", kOwn | QFileDevice::ReadOther | QFileDevice::ReadGroup,
     "may be read or changed by others: make it yours alone (chmod 600)"},
    {"writable_by_the_group", "2468\n", kOwn | QFileDevice::WriteGroup, "may be read or changed by others"},
    {"empty", "", kOwn, "holds no PIN of 1 to 255 characters on its first line"},
    {"empty_first_line", "\n2468\n", kOwn, "holds no PIN"},
    {"missing", QByteArray(), kOwn, "cannot read the PIN file"},
};

class PinFile : public Device, public testing::WithParamInterface<PinFileCase> {};

TEST_P(PinFile, IsRefusedWithWhyAndThePhoneDoesNotStart) {
    const PinFileCase &c = GetParam();
    const QString path = m_phone.root() + "/pin";
    if (!c.text.isNull()) {
        TestPhone::writeAll(path, c.text);
        QFile::setPermissions(path, c.permissions);
    }
    const Outcome run =
        runProgram(program("emulator/EmulatedPhone"), {"--headless", "--password-file", path});
    EXPECT_EQ(run.exitCode, 2) << run.errors.toStdString();
    EXPECT_THAT(run.errors.toStdString(), testing::HasSubstr(c.said));
    EXPECT_EQ(listeningOn(990), 0) << "no port opened";
}

INSTANTIATE_TEST_SUITE_P(Files, PinFile, testing::ValuesIn(kPinFiles), CaseKey());

TEST_F(Device, TakesItsPinFromAFileOfItsUser) {
    const Outcome run = runProgram(program("emulator/EmulatedPhone"), {"--help"});
    EXPECT_THAT(run.output.toStdString(), testing::HasSubstr("--password-file <FILE>"));
    EXPECT_THAT(run.output.toStdString(), testing::Not(testing::HasSubstr("--password <")));
}

// The phone's RAPI port serves the phone's own user only, as the kernel says whose the other end
// is: another user of this machine is hung up on without an answer.
TEST_F(Device, ServesItsRapiPortToItsOwnUserOnly) {
    if (!isMachineRoot())
        GTEST_SKIP() << "another user's connection is made only as root";
    startPhone("Own", "127.0.0.6");
    ASSERT_TRUE(waitUntil([] { return listeningOn(990) == 1; }));
    const std::string request = [] {
        std::string body = RapiWire::writeRequest(RapiWire::layoutOf(RapiWire::Call::GetFileAttributes),
                                                  {RapiWire::text(u"\\IPSM")});
        std::string whole;
        RapiWire::putU32(&whole, uint32_t(body.size()));
        return whole + body;
    }();
    const auto ask = [&request] {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in phone{};
        phone.sin_family = AF_INET;
        phone.sin_port = htons(990);
        phone.sin_addr.s_addr = htonl(0x7f000006);
        std::string reply;
        const bool answered = ::connect(fd, reinterpret_cast<sockaddr *>(&phone), sizeof phone) == 0 &&
                              RapiWire::writeBytes(fd, request, 5s) == RapiWire::PacketResult::Ok &&
                              RapiWire::readPacket(fd, &reply, 5s) == RapiWire::PacketResult::Ok;
        ::close(fd);
        return answered;
    };
    EXPECT_EQ(exitStatus(startAs(kStrangerUid, [&] { return ask() ? 1 : 0; })), 0)
        << "another user got an answer";
    EXPECT_TRUE(ask()) << "the phone's own user is served";
}

} // namespace
