// The command line with the phone on the wire: the program itself, run as a person runs it, with
// libRapi pointed at an emulated phone's RAPI server on loopback in the test's process.
#include "PacketSocket.h"
#include "RapiCodec.h"
#include "RapiServer.h"
#include "TestPhone.h"

#include <QDir>
#include <QProcess>

#include <atomic>
#include <memory>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using namespace Qt::StringLiterals;

struct Outcome {
    int exitCode = -1;
    QString output;
    QString said;
};

class WireCommandTest : public testing::Test {
protected:
    void SetUp() override {
        std::string error;
        m_server = RapiServer::start("127.0.0.1", 0, std::nullopt, &error);
        ASSERT_TRUE(m_server) << error;
    }
    Outcome run(const QStringList &arguments) {
        if (m_server)
            m_port = m_server->port();
        QProcess process;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(u"LUMENVEIL_RAPI_ADDRESS"_s, u"127.0.0.1:%1"_s.arg(m_port));
        for (const char *name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"})
            env.remove(QLatin1String(name));
        process.setProcessEnvironment(env);
        process.setWorkingDirectory(m_phone.root());
        process.start(qEnvironmentVariable("LUMENVEIL_BUILD_DIR") + "/LumenVeil/LumenVeil", arguments);
        EXPECT_TRUE(process.waitForFinished(60000));
        return {process.exitCode(), QString::fromUtf8(process.readAllStandardOutput()),
                QString::fromUtf8(process.readAllStandardError())};
    }

    TestPhone m_phone;
    std::unique_ptr<RapiServer> m_server;
    quint16 m_port = 0;
};

TEST_F(WireCommandTest, SendFetchAndThePhonesOwnWordsGoOverTheWire) {
    const QString sample = qEnvironmentVariable("LUMENVEIL_SOURCE_DIR") + "/samples/Dawn.gif";
    const Outcome sent = run({u"send"_s, sample, u"startup1"_s});
    ASSERT_EQ(sent.exitCode, 0) << sent.said.toStdString();
    EXPECT_EQ(TestPhone::readAll(m_phone.phoneFile("IPSM/Startup1.gif")), TestPhone::readAll(sample));

    const Outcome fetched = run({u"fetch"_s, u"startup1"_s, m_phone.root() + "/back.gif"});
    ASSERT_EQ(fetched.exitCode, 0) << fetched.said.toStdString();
    EXPECT_EQ(TestPhone::readAll(m_phone.root() + "/back.gif"), TestPhone::readAll(sample));

    TestPhone::writeAll(m_phone.phoneHive(), "Windows Registry Editor Version 5.00\r\n\r\n"
                                             "[HKEY_LOCAL_MACHINE\\Software\\Microsoft\\Splash Screen]\r\n"
                                             "\"MSShutdownBitmap\"=\"\\\\IPSM\\\\ShutDown1.gif\"\r\n");
    const Outcome info = run({u"phone-info"_s});
    ASSERT_EQ(info.exitCode, 0) << info.said.toStdString();
    EXPECT_TRUE(info.output.startsWith(u"phone      Windows CE 3.0 (build 12255), "_s))
        << info.output.toStdString();
    EXPECT_TRUE(info.output.endsWith(u"startup1   shows nothing set\n"
                                     "startup2   shows nothing set\n"
                                     "shutdown1  shows \\IPSM\\ShutDown1.gif\n"
                                     "shutdown2  shows nothing set\n"_s))
        << info.output.toStdString();

    m_server.reset(); // the phone goes away: the program says so, and does not fall back to the folder
    const Outcome gone = run({u"screens"_s});
    EXPECT_NE(gone.exitCode, 0);
    EXPECT_TRUE(gone.said.contains(u"the phone was disconnected"_s)) << gone.said.toStdString();
}

// A phone whose Start Menu folders are gone (a hard reset) gets them back with the setup package.
TEST_F(WireCommandTest, TheFirstRunCopyMakesTheStartMenuFolderItGoesInto) {
    ASSERT_TRUE(QDir(m_phone.phoneFile("IPSM/Windows")).removeRecursively());
    const Outcome installed = run({u"install"_s});
    ASSERT_EQ(installed.exitCode, 0) << installed.said.toStdString();
    EXPECT_EQ(TestPhone::readAll(m_phone.phoneFile("IPSM/Windows/Start Menu/Accessories/LumenVeil.cab")),
              TestPhone::readAll(qEnvironmentVariable("LUMENVEIL_BUILD_DIR") +
                                 "/LumenVeil/" LUMENVEIL_PC_PIECES "/LumenVeil.cab"));
}

// A phone that refuses every call as a RAPI protocol error, on a port of its own on loopback.
class RefusingPhone {
public:
    RefusingPhone() : m_listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        EXPECT_EQ(::bind(m_listener, reinterpret_cast<sockaddr *>(&address), length), 0);
        EXPECT_EQ(::listen(m_listener, 4), 0);
        ::getsockname(m_listener, reinterpret_cast<sockaddr *>(&address), &length);
        m_port = ntohs(address.sin_port);
        m_thread = std::thread([this] { serve(); });
    }
    ~RefusingPhone() {
        m_stop = true;
        m_thread.join();
        ::close(m_listener);
    }
    quint16 port() const { return m_port; }

private:
    void serve() {
        while (!m_stop) {
            pollfd ready{m_listener, POLLIN, 0};
            if (::poll(&ready, 1, 50) != 1)
                continue;
            const int fd = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
            std::string request;
            while (RapiWire::readPacket(fd, &request, std::chrono::seconds(5)) ==
                       RapiWire::PacketResult::Ok &&
                   RapiWire::writePacket(fd, RapiWire::writeProtocolError(RapiWire::kENotImpl),
                                         std::chrono::seconds(5)) == RapiWire::PacketResult::Ok) {
            }
            ::close(fd);
        }
    }

    int m_listener;
    quint16 m_port = 0;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

// A phone's refusal of a call is told as such, not as the last error the call before left.
TEST_F(WireCommandTest, APhonesRefusalOfACallIsToldAsSuch) {
    const RefusingPhone refusing;
    m_server.reset();
    m_port = refusing.port();
    const Outcome screens = run({u"screens"_s});
    EXPECT_EQ(screens.exitCode, 1);
    EXPECT_TRUE(screens.output.startsWith(
        u"startup1   \\IPSM\\Startup1.gif     Cannot open for reading the phone file "
        "\"\\IPSM\\Startup1.gif\": the phone does not know the call (RAPI error "
        "0x80004001)."_s))
        << screens.output.toStdString() << screens.said.toStdString();
    EXPECT_FALSE(screens.output.contains(u"unknown error"_s)) << screens.output.toStdString();
}

} // namespace
