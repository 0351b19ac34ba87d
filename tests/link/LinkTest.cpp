// The connection manager with phones on the wire: emulated phones run headless, and phones of the
// test's own (sockets that say exactly what a case needs, or nothing) for what a well-behaved
// phone never does.
#include "ControlCodec.h"
#include "FakePhone.h"
#include "LinkGround.h"
#include "PhoneChoice.h"

#include <gmock/gmock.h>

#include <QFile>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/un.h>
#include <thread>

namespace {

using testing::HasSubstr;

// A phone's RAPI port of the test's own: it takes one connection, reads the password blob when it
// expects one and answers a one-byte verdict, then keeps the first bytes sent after it.
class FakeRapiPort {
public:
    FakeRapiPort(const char *address, size_t blobSize) : m_listener(listenOnRapiPort(address)) {
        m_thread = std::thread([this, blobSize] {
            const int fd = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0)
                return;
            m_blob = receive(fd, blobSize);
            if (blobSize > 0)
                sendBytes(fd, ControlCodec::writeRapiVerdict(true));
            m_after = receive(fd, 5);
            ::close(fd);
        });
    }
    ~FakeRapiPort() {
        ::shutdown(m_listener, SHUT_RDWR);
        if (m_thread.joinable())
            m_thread.join();
        ::close(m_listener);
    }
    // Waits for the connection to end; then blob() and after() hold what came.
    void waitForEnd() { m_thread.join(); }
    const ControlCodec::Bytes &blob() const { return m_blob; }
    const ControlCodec::Bytes &after() const { return m_after; }

private:
    int m_listener;
    std::thread m_thread;
    ControlCodec::Bytes m_blob;
    ControlCodec::Bytes m_after;
};

class Link : public LinkGround {};

TEST_F(Link, EmulatedPhoneIsOfferedWithItsInfoAndLeavesWhenPoweredOff) {
    startManager();
    QProcess *phone = startPhone("Pocket", "127.0.0.1");
    ASSERT_TRUE(waitUntil([] { return listed({"Pocket"}); })) << phone->readAllStandardError().toStdString();
    const std::vector<LinkedPhone> phones = LinkClient::listPhones();
    ASSERT_EQ(phones.size(), 1u);
    EXPECT_EQ(phones[0].address, "127.0.0.1");
    EXPECT_EQ(phones[0].platform, "Smartphone");
    EXPECT_EQ(phones[0].model, "Emulated SPV");
    EXPECT_EQ(phones[0].osVersion, "3.0 (build 12255)");
    EXPECT_FALSE(phones[0].locked);
    stop(phone);
    EXPECT_TRUE(waitUntil([] { return listed({}); }));
}

TEST_F(Link, TwoPhonesAtOnceAreChosenByName) {
    startManager();
    startPhone("First", "127.0.0.1");
    startPhone("Second", "127.0.0.2");
    ASSERT_TRUE(waitUntil([] { return phoneNames().size() == 2; }));
    std::optional<LinkedPhone> chosen;
    QString problem;
    EXPECT_FALSE(ChoosePhone({}, &chosen, &problem));
    EXPECT_THAT(problem.toStdString(), HasSubstr("2 phones are connected"));
    EXPECT_THAT(problem.toStdString(), HasSubstr("\"First\" (127.0.0.1)"));
    EXPECT_THAT(problem.toStdString(), HasSubstr("\"Second\" (127.0.0.2)"));
    ASSERT_TRUE(ChoosePhone("Second", &chosen, &problem)) << problem.toStdString();
    ASSERT_TRUE(chosen);
    EXPECT_EQ(chosen->address, "127.0.0.2");
    EXPECT_FALSE(ChoosePhone("Third", &chosen, &problem));
    EXPECT_THAT(problem.toStdString(), HasSubstr("There is no phone \"Third\". Connected: "));
    EXPECT_THAT(problem.toStdString(), HasSubstr("\"First\" (127.0.0.1)"));
}

// The emulated phone's folder is the phone when no manager runs, or when named; a manager with no
// phone means no phone.
TEST_F(Link, NoPhoneMeansTheEmulatedPhonesFolderOnlyWithoutAManagerOrWhenNamed) {
    std::optional<LinkedPhone> chosen = LinkedPhone{};
    QString problem;
    ASSERT_TRUE(ChoosePhone({}, &chosen, &problem)) << "no manager runs";
    EXPECT_FALSE(chosen);
    EXPECT_EQ(PhoneCaption(chosen), "Phone: emulated");

    startManager();
    chosen = LinkedPhone{};
    EXPECT_FALSE(ChoosePhone({}, &chosen, &problem));
    EXPECT_EQ(problem, "No phone is connected.");
    EXPECT_FALSE(ChoosePhone("SPV", &chosen, &problem));
    EXPECT_EQ(problem, "There is no phone \"SPV\": no phone is connected.");
    chosen = LinkedPhone{};
    ASSERT_TRUE(ChoosePhone("emulated", &chosen, &problem));
    EXPECT_FALSE(chosen);
}

TEST_F(Link, PhoneThatNeverAnswersAPingIsGoneAfterThree) {
    startManager(300);
    const FakePhone silent("127.0.0.3", ControlCodec::writeHello(infoNamed(u"Silent")), false);
    ASSERT_TRUE(waitUntil([] { return listed({"Silent"}); }));
    // Three pings of 300 ms go unanswered: gone after about 900 ms, never before the second.
    QThread::msleep(350);
    EXPECT_TRUE(listed({"Silent"}));
    EXPECT_TRUE(waitUntil([] { return listed({}); }, std::chrono::seconds(5)));
    // The manager closed the connection.
    EXPECT_TRUE(receive(silent.fd(), 64).size() < 64);
}

TEST_F(Link, LockedPhoneTakesTheRightPasswordOnlyAndItOpensRapiWithIt) {
    startManager();
    const uint8_t key = 0x5a;
    const FakePhone locked("127.0.0.4", ControlCodec::writeHello(infoNamed(u"Locked"), 0x25a), true, u"1234",
                           key);
    ASSERT_TRUE(waitUntil([] { return listed({"Locked"}); }));
    LinkedPhone phone = LinkClient::listPhones().at(0);
    EXPECT_TRUE(phone.locked);
    std::string problem;
    EXPECT_EQ(LinkClient::openRapi(phone, &problem), -1);
    EXPECT_EQ(problem, "the phone is locked");

    EXPECT_EQ(LinkClient::unlock(phone, "9999", &problem), LinkClient::UnlockResult::Refused);
    EXPECT_TRUE(LinkClient::listPhones().at(0).locked);
    ASSERT_EQ(LinkClient::unlock(phone, "1234", &problem), LinkClient::UnlockResult::Accepted) << problem;
    phone = LinkClient::listPhones().at(0);
    EXPECT_FALSE(phone.locked);

    // The blob for "1234" with key 0x5a (docs/protocol.md) begins the RAPI connection.
    FakeRapiPort rapi("127.0.0.4", 12);
    const int fd = LinkClient::openRapi(phone, &problem);
    ASSERT_GE(fd, 0) << problem;
    ASSERT_EQ(::send(fd, "hello", 5, MSG_NOSIGNAL), 5);
    ::close(fd);
    rapi.waitForEnd();
    EXPECT_EQ(rapi.blob(),
              ControlCodec::Bytes({0x0a, 0x00, 0x6b, 0x5a, 0x68, 0x5a, 0x69, 0x5a, 0x6e, 0x5a, 0x5a, 0x5a}));
    EXPECT_EQ(rapi.after(), ControlCodec::Bytes({'h', 'e', 'l', 'l', 'o'}));
}

TEST_F(Link, OpenPhoneGetsItsRapiSocketWithNothingBeforeTheFirstRequest) {
    startManager();
    const FakePhone open("127.0.0.5", ControlCodec::writeHello(infoNamed(u"Open")), true);
    ASSERT_TRUE(waitUntil([] { return listed({"Open"}); }));
    FakeRapiPort rapi("127.0.0.5", 0);
    std::string problem;
    const int fd = LinkClient::openRapi(LinkClient::listPhones().at(0), &problem);
    ASSERT_GE(fd, 0) << problem;
    ASSERT_EQ(::send(fd, "hello", 5, MSG_NOSIGNAL), 5);
    ::close(fd);
    rapi.waitForEnd();
    EXPECT_TRUE(rapi.blob().empty());
    EXPECT_EQ(rapi.after(), ControlCodec::Bytes({'h', 'e', 'l', 'l', 'o'}));
}

// A phone is asked for by the session its manager gave it, never by its address: one that comes
// back at its address is another session, and a request for the old one fails.
TEST_F(Link, RapiIsOpenedBySessionAndTheSessionEndsWithThePhonesConnection) {
    startManager();
    QProcess *phone = startPhone("Pocket", "127.0.0.41");
    ASSERT_TRUE(waitUntil([] { return listed({"Pocket"}); }));
    const LinkedPhone first = LinkClient::listPhones().at(0);
    EXPECT_EQ(first.session.size(), 32u) << "128 bits in hex";
    std::string problem;
    EXPECT_LT(LinkClient::openSession(first.folder, first.address, &problem), 0);
    EXPECT_EQ(problem, "that phone is not connected");
    const int fd = LinkClient::openSession(first.folder, first.session, &problem);
    EXPECT_GE(fd, 0) << problem;
    ::close(fd);

    stop(phone);
    startPhone("Pocket", "127.0.0.41");
    ASSERT_TRUE(waitUntil([&] {
        const std::vector<LinkedPhone> phones = LinkClient::listPhones();
        return phones.size() == 1 && phones[0].session != first.session;
    }));
    EXPECT_LT(LinkClient::openSession(first.folder, first.session, &problem), 0);
    EXPECT_EQ(problem, "that phone is not connected");
}

// A client that watches is told the phones at once, and again as each comes and goes.
TEST_F(Link, AWatchingClientIsToldOfEachPhoneAsItComesAndGoes) {
    startManager();
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray path = QFile::encodeName(m_folder + "/link.sock");
    std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
    ASSERT_EQ(::connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address), 0);
    ASSERT_EQ(::send(fd, "WATCH\n", 6, MSG_NOSIGNAL), 6);
    // The lines up to the next END.
    const auto nextList = [fd] {
        std::string told;
        pollfd ready{fd, POLLIN, 0};
        char c = 0;
        while (told.size() < 4096 && (told.size() < 4 || told.compare(told.size() - 4, 4, "END\n") != 0) &&
               ::poll(&ready, 1, 10000) == 1 && ::recv(fd, &c, 1, 0) == 1)
            told += c;
        return told;
    };
    EXPECT_EQ(nextList(), "END\n");
    QProcess *phone = startPhone("Pocket", "127.0.0.42");
    const std::string arrived = nextList();
    EXPECT_THAT(arrived, HasSubstr("\t127.0.0.42\tPocket\t"));
    EXPECT_EQ(arrived, LinkRequests::phoneLine(LinkClient::listPhones().at(0)) + "\nEND\n")
        << "as LIST says it";
    stop(phone);
    EXPECT_EQ(nextList(), "END\n");
    ::close(fd);
}

TEST_F(Link, PhoneWhoseRapiPortIsClosedGivesAClearError) {
    startManager();
    const FakePhone open("127.0.0.6", ControlCodec::writeHello(infoNamed(u"NoRapi")), true);
    ASSERT_TRUE(waitUntil([] { return listed({"NoRapi"}); }));
    std::string problem;
    EXPECT_EQ(LinkClient::openRapi(LinkClient::listPhones().at(0), &problem), -1);
    EXPECT_THAT(problem, HasSubstr("the phone did not take a connection on its port 990"));
}

TEST_F(Link, PeerThatBreaksTheProtocolIsClosedAndTheNextPhoneIsServed) {
    startManager();
    {
        const FakePhone garbage("127.0.0.7", {0x05, 0x00, 0x00, 0x00}, false);
        EXPECT_TRUE(receive(garbage.fd(), 64).empty()) << "closed without a word";
    }
    {
        ControlCodec::Bytes lying = ControlCodec::writeHello(infoNamed(u"Liar"));
        lying[8 + 0x18] = char(0xf0); // the name's offset past the packet
        const FakePhone liar("127.0.0.7", lying, false);
        EXPECT_TRUE(receive(liar.fd(), 64).empty());
    }
    startPhone("Good", "127.0.0.8");
    EXPECT_TRUE(waitUntil([] { return listed({"Good"}); }));
}

TEST_F(Link, PeerThatNeverSaysWhoItIsIsHungUpOn) {
    startManager();
    const FakePhone mute("127.0.0.14", {}, false);
    pollfd p{mute.fd(), POLLIN, 0};
    ASSERT_EQ(::poll(&p, 1, 15000), 1) << "closed within the 10 s a hello may take";
    EXPECT_TRUE(receive(mute.fd(), 1).empty());
}

TEST_F(Link, PhoneComesBackToAManagerThatWasRestarted) {
    QProcess *manager = startManager();
    startPhone("Back", "127.0.0.9");
    ASSERT_TRUE(waitUntil([] { return listed({"Back"}); }));
    stop(manager);
    EXPECT_FALSE(QFileInfo::exists(m_folder + "/link.sock")) << "the manager takes its socket away";
    EXPECT_TRUE(listed({}));
    startManager();
    EXPECT_TRUE(waitUntil([] { return listed({"Back"}); }));
}

TEST_F(Link, SecondManagerOnTheSameFolderIsRefusedAndAStaleSocketIsTakenOver) {
    QProcess *first = startManager();
    QProcess *second =
        start(program("LumenVeil/LumenVeil"), {"link", "--runtime-dir", m_folder, "--port", "5680"}, {});
    ASSERT_TRUE(second->waitForFinished(10000));
    EXPECT_EQ(second->exitCode(), 1);
    EXPECT_THAT(second->readAllStandardError().toStdString(),
                HasSubstr("Another connection manager runs on"));
    first->kill(); // no chance to take its socket away
    first->waitForFinished();
    ASSERT_TRUE(QFileInfo::exists(m_folder + "/link.sock"));
    startManager();
    startPhone("After", "127.0.0.10");
    EXPECT_TRUE(waitUntil([] { return listed({"After"}); }));
}

// A system service starts before the PPP link brings its address up: the manager binds to it all
// the same (IP_FREEBIND). Nothing is sent there: the namespace has no way out.
TEST_F(Link, ManagerListensOnAnAddressNotYetThere) {
    QProcess *manager = startManager(5000, {"--listen", "192.0.2.1", "--listen", "127.0.0.1"});
    QByteArray said;
    EXPECT_TRUE(waitUntil([&] {
        manager->waitForReadyRead(50);
        said += manager->readAllStandardError();
        return said.contains("Listening for phones on 127.0.0.1");
    })) << said.toStdString();
    EXPECT_TRUE(said.contains("Listening for phones on 192.0.2.1 port 5679.")) << said.toStdString();
    EXPECT_EQ(manager->state(), QProcess::Running);
}

TEST_F(Link, ManagerRefusesWhatIsInTheWayAndAddressesItCannotHave) {
    ASSERT_TRUE(QDir().mkpath(m_folder));
    QFile inTheWay(m_folder + "/link.sock");
    ASSERT_TRUE(inTheWay.open(QIODevice::WriteOnly));
    inTheWay.close();
    struct Case {
        QStringList arguments;
        const char *said;
    };
    const Case cases[] = {
        {{"--runtime-dir", m_folder}, "is in the way: it is not a socket"},
        {{"--runtime-dir", m_folder + "/free", "--listen", "nowhere"}, "\"nowhere\" is not an IP address."},
        {{"--runtime-dir", m_folder + "/free", "--port", "0"}, "--port and --rapi-port take a port"},
    };
    for (const Case &c : cases) {
        QProcess *manager = start(program("LumenVeil/LumenVeil"), QStringList{"link"} + c.arguments, {});
        ASSERT_TRUE(manager->waitForFinished(10000));
        EXPECT_NE(manager->exitCode(), 0);
        EXPECT_THAT(manager->readAllStandardError().toStdString(), HasSubstr(c.said)) << c.said;
    }
    EXPECT_TRUE(QFileInfo(m_folder + "/link.sock").isFile()) << "the file in the way is left as it was";
}

TEST_F(Link, LocalClientThatSaysNonsenseIsAnsweredOrHungUpOn) {
    startManager();
    const auto ask = [this](const QByteArray &request) {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const QByteArray path = QFile::encodeName(m_folder + "/link.sock");
        std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
        EXPECT_EQ(::connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address), 0);
        ::send(fd, request.constData(), size_t(request.size()), MSG_NOSIGNAL);
        const ControlCodec::Bytes reply = receive(fd, 200);
        ::close(fd);
        return std::string(reply.begin(), reply.end());
    };
    EXPECT_EQ(ask("HELLO\n"), "ERROR\tnot a request: HELLO\n");
    EXPECT_EQ(ask("CONNECT 127.0.0.99\n"), "ERROR\tthat phone is not connected\n");
    EXPECT_EQ(ask(QByteArray(5000, 'x')), "") << "a line past the limit is hung up on";
    EXPECT_EQ(ask("LIST\n"), "END\n") << "and the manager goes on";
}

} // namespace
