// The connection manager's waits and counts, each at its bound: pings a phone answers or misses, a
// password the phone never judges, a local client that says nothing, and a phone's RAPI port that
// never gives its verdict or gives it in two bytes.
#include "ControlCodec.h"
#include "FakePhone.h"
#include "LinkGround.h"

#include <gmock/gmock.h>

#include <poll.h>
#include <sys/un.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using testing::HasSubstr;

constexpr uint8_t kKey = 0x5a;

// A phone of the test's own that echoes the pings `echoes` picks (counting from 1) and answers the
// passwords `judges` picks; `leavesOnPassword` closes the connection when a password comes.
struct Manners {
    std::function<bool(int)> echoes = [](int) { return true; };
    std::function<bool(int)> judges = [](int) { return true; };
    bool leavesOnPassword = false;
};

class PickyPhone {
public:
    PickyPhone(const char *address, const char16_t *name, bool locked, Manners manners)
        : m_fd(connectFrom(address)), m_manners(std::move(manners)) {
        EXPECT_GE(m_fd, 0) << "no connection manager on the control port";
        sendBytes(m_fd, ControlCodec::writeHello(infoNamed(name), locked ? 0x200u | kKey : 0u));
        m_thread = std::thread([this] { answer(); });
    }
    ~PickyPhone() {
        ::shutdown(m_fd, SHUT_RDWR);
        m_thread.join();
        ::close(m_fd);
    }
    int pings() const { return m_pings; }

private:
    void answer() {
        ControlCodec::Bytes buffer;
        int passwords = 0;
        for (ControlCodec::Bytes more; !(more = receive(m_fd, 1)).empty();) {
            buffer.push_back(more[0]);
            const ControlCodec::PcMessage m = ControlCodec::readPcMessage(buffer, kKey);
            if (m.kind == ControlCodec::PcMessage::Kind::Incomplete)
                continue;
            buffer.clear();
            if (m.kind == ControlCodec::PcMessage::Kind::Broken)
                return;
            if (m.kind == ControlCodec::PcMessage::Kind::Ping && m_manners.echoes(++m_pings))
                reply(ControlCodec::pingBytes());
            if (m.kind == ControlCodec::PcMessage::Kind::Password) {
                if (m_manners.leavesOnPassword)
                    return (void)::shutdown(m_fd, SHUT_RDWR);
                if (m_manners.judges(++passwords))
                    reply(ControlCodec::writeControlVerdict(m.password == u"1234"));
            }
        }
    }
    void reply(const ControlCodec::Bytes &bytes) { ::send(m_fd, bytes.data(), bytes.size(), MSG_NOSIGNAL); }

    int m_fd;
    Manners m_manners;
    std::atomic<int> m_pings{0};
    std::thread m_thread;
};

// A phone's RAPI port of the test's own: it takes the password blob, then gives `verdict` (nothing
// at all when empty), then answers the client's first five bytes with "reply".
class RapiPort {
public:
    RapiPort(const char *address, size_t blobSize, ControlCodec::Bytes verdict)
        : m_listener(listenOnRapiPort(address)) {
        m_thread = std::thread([this, blobSize, verdict] {
            const int fd = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0)
                return;
            receive(fd, blobSize);
            if (verdict.empty()) {
                receive(fd, 1); // says nothing until the manager gives up
            } else {
                sendBytes(fd, verdict);
                if (receive(fd, 5).size() == 5)
                    ::send(fd, "reply", 5, MSG_NOSIGNAL);
                receive(fd, 1);
            }
            ::close(fd);
        });
    }
    ~RapiPort() {
        ::shutdown(m_listener, SHUT_RDWR);
        m_thread.join();
        ::close(m_listener);
    }

private:
    int m_listener;
    std::thread m_thread;
};

template <typename Call> std::chrono::milliseconds timed(Call call) {
    const auto start = Clock::now();
    call();
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
}

// What an UNLOCK with the right password came to, and how long it took.
struct Unlocking {
    LinkClient::UnlockResult result{};
    std::string problem;
    std::chrono::milliseconds waited{};
};

class Bounds : public LinkGround {
protected:
    // The locked phone, once listed.
    static LinkedPhone lockedPhone() {
        EXPECT_TRUE(waitUntil([] { return listed({"Locked"}); }));
        return LinkClient::listPhones().at(0);
    }
    static Unlocking unlock(const LinkedPhone &phone) {
        Unlocking unlocking;
        unlocking.waited =
            timed([&] { unlocking.result = LinkClient::unlock(phone, "1234", &unlocking.problem); });
        return unlocking;
    }
    // The listed phone, unlocked with the right password.
    static LinkedPhone unlocked() {
        const Unlocking unlocking = unlock(lockedPhone());
        EXPECT_EQ(unlocking.result, LinkClient::UnlockResult::Accepted) << unlocking.problem;
        return LinkClient::listPhones().at(0);
    }
};

// The count of missed pings is of those in a row: a phone that answers every ping stays however
// long, and one that misses two, answers one and misses two more is never three behind.
TEST_F(Bounds, APhoneIsGoneOnlyAfterThreePingsInARowGoUnanswered) {
    startManager(200);
    const PickyPhone always("127.0.0.3", u"Always", false, {});
    Manners everyThirdPing;
    everyThirdPing.echoes = [](int ping) { return ping % 3 == 0; };
    const PickyPhone everyThird("127.0.0.4", u"Third", false, everyThirdPing);
    ASSERT_TRUE(waitUntil([] { return phoneNames().size() == 2; }));
    // Seven intervals: the picky phone has missed four pings by then, never three in a row.
    ASSERT_TRUE(waitUntil([&] { return everyThird.pings() >= 7; }, std::chrono::seconds(10)));
    EXPECT_THAT(phoneNames(), testing::UnorderedElementsAre("Always", "Third"));
}

// A password the phone never judges ends as no answer at its bound, and the next one is served.
TEST_F(Bounds, APasswordThePhoneNeverJudgesEndsAtItsBoundAndTheNextIsServed) {
    startManager();
    Manners judgesTheSecond;
    judgesTheSecond.judges = [](int attempt) { return attempt > 1; };
    const PickyPhone phone("127.0.0.5", u"Locked", true, judgesTheSecond);
    const LinkedPhone locked = lockedPhone();
    const Unlocking first = unlock(locked);
    EXPECT_EQ(first.result, LinkClient::UnlockResult::Failed);
    EXPECT_THAT(first.problem, HasSubstr("the phone did not answer")) << "said by the manager at its bound";
    EXPECT_GE(first.waited, 9s);
    EXPECT_LE(first.waited, 13s);
    const Unlocking second = unlock(locked);
    EXPECT_EQ(second.result, LinkClient::UnlockResult::Accepted) << second.problem;
}

// A phone that leaves while it holds a password answers for it at once: the connection is gone.
TEST_F(Bounds, APasswordPendingWhenThePhoneLeavesIsAnsweredAtOnce) {
    startManager();
    Manners leaves;
    leaves.leavesOnPassword = true;
    const PickyPhone phone("127.0.0.6", u"Locked", true, leaves);
    const Unlocking unlocking = unlock(lockedPhone());
    EXPECT_EQ(unlocking.result, LinkClient::UnlockResult::Failed);
    EXPECT_LT(unlocking.waited, 3s) << unlocking.problem;
}

// A local client that connects and says nothing holds nothing for long.
TEST_F(Bounds, ALocalClientThatSaysNothingIsDroppedAtItsBound) {
    startManager();
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray path = QFile::encodeName(m_folder + "/link.sock");
    ASSERT_LT(size_t(path.size()), sizeof address.sun_path);
    std::copy(path.begin(), path.end(), address.sun_path);
    ASSERT_EQ(::connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address), 0);
    pollfd ready{fd, POLLIN, 0};
    const auto waited = timed([&] { ::poll(&ready, 1, 15000); });
    EXPECT_TRUE(ready.revents & (POLLIN | POLLHUP)) << "still connected after 15 s";
    char byte = 0;
    EXPECT_EQ(::recv(fd, &byte, 1, 0), 0) << "closed, not answered";
    EXPECT_GE(waited, 8s);
    ::close(fd);
}

// A RAPI connection for a phone whose port takes the password and never judges it fails at its
// bound, said as such.
TEST_F(Bounds, ARapiConnectionWithoutAVerdictFailsAtItsBound) {
    startManager();
    const PickyPhone phone("127.0.0.7", u"Locked", true, {});
    const LinkedPhone open = unlocked();
    const RapiPort port("127.0.0.7", 12, {});
    std::string problem;
    int fd = 0;
    const auto waited = timed([&] { fd = LinkClient::openRapi(open, &problem); });
    EXPECT_EQ(fd, -1);
    EXPECT_THAT(problem, HasSubstr("the phone did not answer")) << "said by the manager at its bound";
    EXPECT_LE(waited, 13s);
}

// A verdict sent as a u16 (01 00), as on the control channel: its second byte is the verdict's, not
// the start of the first reply the client reads.
TEST_F(Bounds, AVerdictOfTwoBytesLeavesNothingBeforeTheFirstReply) {
    startManager();
    const PickyPhone phone("127.0.0.8", u"Locked", true, {});
    const LinkedPhone open = unlocked();
    const RapiPort port("127.0.0.8", 12, {0x01, 0x00});
    std::string problem;
    const int fd = LinkClient::openRapi(open, &problem);
    ASSERT_GE(fd, 0) << problem;
    ASSERT_EQ(::send(fd, "hello", 5, MSG_NOSIGNAL), 5);
    const ControlCodec::Bytes first = receive(fd, 5);
    EXPECT_EQ(std::string(first.begin(), first.end()), "reply");
    ::close(fd);
}

} // namespace
