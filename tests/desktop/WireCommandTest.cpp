// The command line with the phone on the wire: the program itself, run as a person runs it, with
// libRapi pointed at an emulated phone's RAPI server on loopback in the test's process.
#include "RapiServer.h"
#include "TestPhone.h"

#include <QDir>
#include <QProcess>

#include <memory>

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

} // namespace
