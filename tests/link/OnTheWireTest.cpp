// LumenVeil's work reaching an emulated phone on the wire, through the connection manager: a
// phone killed part-way through a send, the phone a command names (exactly, or none: never the
// emulated phone unasked), a manager restarted under an open window, phones that come, go and come
// back while the window is open, a locked phone opened from the window's password box.
#include "CaseNames.h"
#include "Form1Driver.h"
#include "LinkGround.h"
#include "MessageBoxCatcher.h"
#include "QtPrinting.h"

#include <gmock/gmock.h>

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>

namespace {

using testing::HasSubstr;

QString sample(const char *name) {
    return qEnvironmentVariable("LUMENVEIL_SOURCE_DIR") + "/samples/" + name;
}

// `gif` with about `size` bytes of comment before its picture: a whole GIF that the send takes,
// long enough to be cut part-way.
bool writeLargeGif(const QByteArray &gif, const QString &path, qint64 size) {
    const auto packed = uint8_t(gif.at(10));
    const qsizetype pictureAt = 13 + ((packed & 0x80) ? 3 * (2 << (packed & 7)) : 0);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(gif.left(pictureAt)) != pictureAt)
        return false;
    QByteArray block(256, 'c');
    block[0] = char(255);
    file.write("\x21\xfe", 2);
    for (qint64 written = 0; written < size; written += block.size())
        file.write(block);
    file.write("\0", 1);
    return file.write(gif.mid(pictureAt)) == gif.size() - pictureAt && file.flush();
}

class OnTheWire : public LinkGround {
protected:
    // The phone folder's file below "\", for phone `name` started by startPhone.
    QString phoneFile(const QString &name, const QString &relative) const {
        return m_phone.root() + "/phone-" + name + "/files/" + relative;
    }

    struct Run {
        int exitCode;
        QString said;
        qint64 ms;
    };
    Run command(const QStringList &arguments, QProcess *process = nullptr) {
        QProcess own;
        QProcess *p = process ? process : &own;
        QElapsedTimer clock;
        clock.start();
        if (!process)
            p->start(program("LumenVeil/LumenVeil"), arguments);
        EXPECT_TRUE(p->waitForFinished(30000));
        return {p->exitCode(), QString::fromUtf8(p->readAllStandardError()), clock.elapsed()};
    }
};

TEST_F(OnTheWire, PhoneKilledMidSendKeepsItsOldScreenAndTheNextSendGoesThrough) {
    startManager();
    QProcess *phone = startPhone("Victim", "127.0.0.11");
    ASSERT_TRUE(waitUntil([] { return listed({"Victim"}); }));
    ASSERT_EQ(command({"send", sample("Bars.gif"), "startup1"}).exitCode, 0);
    const QByteArray before = TestPhone::readAll(sample("Bars.gif"));
    ASSERT_EQ(TestPhone::readAll(phoneFile("Victim", "IPSM/Startup1.gif")), before);

    const QString large = m_phone.root() + "/large.gif";
    ASSERT_TRUE(writeLargeGif(before, large, 256 << 20));
    QProcess send;
    send.start(program("LumenVeil/LumenVeil"), {"send", large, "startup1"});
    // Killed once the send has begun writing its own file on the phone.
    const QDir ipsm(phoneFile("Victim", "IPSM"));
    ASSERT_TRUE(waitUntil([&] { return ipsm.entryList(QDir::Files).size() > 1; }));
    phone->kill();
    phone->waitForFinished();
    const Run cut = command({}, &send);
    EXPECT_EQ(cut.exitCode, 1);
    EXPECT_THAT(cut.said.toStdString(), HasSubstr("the phone was disconnected"));
    EXPECT_LT(cut.ms, 15000);
    EXPECT_EQ(TestPhone::readAll(phoneFile("Victim", "IPSM/Startup1.gif")), before) << "the old screen stays";

    startPhone("Victim", "127.0.0.11");
    ASSERT_TRUE(waitUntil([] { return listed({"Victim"}); }));
    const Run again = command({"send", sample("Dawn.gif"), "startup1"});
    EXPECT_EQ(again.exitCode, 0) << again.said.toStdString();
    EXPECT_EQ(TestPhone::readAll(phoneFile("Victim", "IPSM/Startup1.gif")),
              TestPhone::readAll(sample("Dawn.gif")));
}

// A phone that says it has an ARM processor (the emulated phone presenting itself as a handset) gets
// the pieces built for ARM, and none of this PC's: from a program folder without them, nothing,
// and the first run is left to do.
TEST_F(OnTheWire, AnArmPhoneGetsTheArmPiecesOrNothing) {
    startManager();
    startPhone("Handset", "127.0.0.12", {"--processor", "strongarm"});
    ASSERT_TRUE(waitUntil([] { return listed({"Handset"}); }));
    const QString built = program("LumenVeil");
    const QString folder = m_phone.root() + "/program";
    ASSERT_EQ(QProcess::execute("cp", {"-a", built, folder}), 0);
    const QString accessories = phoneFile("Handset", "IPSM/Windows/Start Menu/Accessories");
    const auto runCopied = [&](const QStringList &arguments) {
        QProcess copied;
        copied.start(folder + "/LumenVeil", arguments);
        return command({}, &copied);
    };

    QDir(folder + "/phone/arm").removeRecursively();
    for (const char *what : {"install", "install-phone-program"}) {
        const Run refused = runCopied({what});
        EXPECT_EQ(refused.exitCode, 1) << what;
        EXPECT_THAT(refused.said.toStdString(),
                    HasSubstr("This LumenVeil has no phone program for an ARM phone: "))
            << what;
    }
    EXPECT_EQ(QDir(accessories).entryList(QDir::Files), QStringList()) << "nothing of this PC's reached it";
    EXPECT_THAT(m_phone.desktopHiveText().toStdString(), testing::Not(HasSubstr("FirstRun")));

    if (!QFileInfo(built + "/phone/arm/LumenVeil.cab").isFile())
        GTEST_SKIP() << "This build has no handset pieces (no Windows CE ARM toolchain was found).";
    ASSERT_EQ(QProcess::execute("cp", {"-a", built + "/phone/arm", folder + "/phone/arm"}), 0);
    for (const char *what : {"install", "install-phone-program"}) {
        const Run copied = runCopied({what});
        EXPECT_EQ(copied.exitCode, 0) << what << ": " << copied.said.toStdString();
    }
    EXPECT_EQ(TestPhone::readAll(accessories + "/LumenVeil.cab"),
              TestPhone::readAll(built + "/phone/arm/LumenVeil.cab"));
    EXPECT_EQ(TestPhone::readAll(accessories + "/LumenVeil.exe"),
              TestPhone::readAll(built + "/phone/arm/SPV edition/LumenVeilSPV.exe"));
    EXPECT_THAT(m_phone.desktopHiveText().toStdString(), HasSubstr("\"FirstRun\"=\"no\""));
}

// With a manager running, a phone that has left is not replaced by the emulated phone on this PC:
// that is used only when named.
TEST_F(OnTheWire, WithAManagerAndNoPhoneTheEmulatedPhoneIsUsedOnlyWhenNamed) {
    startManager();
    QProcess *phone = startPhone("Gone", "127.0.0.31");
    ASSERT_TRUE(waitUntil([] { return listed({"Gone"}); }));
    stop(phone);
    ASSERT_TRUE(waitUntil([] { return listed({}); }));

    const Run sent = command({"send", sample("Bars.gif"), "startup1"});
    EXPECT_EQ(sent.exitCode, 1);
    EXPECT_EQ(sent.said, "No phone is connected.\n");
    EXPECT_FALSE(QFileInfo::exists(m_phone.phoneFile("IPSM/Startup1.gif")));
    EXPECT_FALSE(QFileInfo::exists(phoneFile("Gone", "IPSM/Startup1.gif")));
    const Run phones = command({"phones"});
    EXPECT_EQ(phones.said, "No phone is connected.\n");

    const Run named = command({"send", sample("Bars.gif"), "startup1", "--phone", "emulated"});
    EXPECT_EQ(named.exitCode, 0) << named.said.toStdString();
    EXPECT_EQ(named.said, "Done! Startup Screen 1 is on the emulated phone on this PC.\n");
    EXPECT_EQ(TestPhone::readAll(m_phone.phoneFile("IPSM/Startup1.gif")),
              TestPhone::readAll(sample("Bars.gif")));
}

// --phone matches a name or an address exactly; a word that is two phones' (two of one name, or
// one's name and another's address) is refused with their addresses, and nothing is sent.
struct NamedPhoneCase {
    const char *key;
    const char *wanted;
    int exitCode;
    std::vector<const char *> said; // what the command says, in pieces (the phones' order is theirs)
    const char *receiver;           // the phone folder that gets the picture, or none
};

const NamedPhoneCase kNamedPhones[] = {
    {"ByName", "SPV", 0, {"Done! Startup Screen 1 is on \"SPV\".\n"}, "SPV"},
    {"ByTheAddressOfAPhoneNamedAsAnother",
     "127.0.0.22",
     0,
     {"Done! Startup Screen 1 is on \"127.0.0.21\".\n"},
     "127.0.0.21"},
    {"ByANameThatIsAnotherPhonesAddress",
     "127.0.0.21",
     1,
     {"2 phones are \"127.0.0.21\": ", "\"SPV\" (127.0.0.21)", "\"127.0.0.21\" (127.0.0.22)",
      ". Say which with --phone ADDRESS.\n"},
     nullptr},
    {"ByANameTwoPhonesHave",
     "Twin",
     1,
     {"2 phones are \"Twin\": ", "\"Twin\" (127.0.0.23)", "\"Twin\" (127.0.0.24)",
      ". Say which with --phone ADDRESS.\n"},
     nullptr},
    {"OneOfTwinsByItsAddress", "127.0.0.24", 0, {"Done! Startup Screen 1 is on \"Twin\".\n"}, "Twin-2"},
    {"ByANameInOtherLetters", "spv", 1, {"There is no phone \"spv\". Connected: "}, nullptr},
};

class NamedPhone : public OnTheWire, public testing::WithParamInterface<NamedPhoneCase> {};

TEST_P(NamedPhone, IsMatchedExactlyAndAmbiguityIsRefused) {
    const NamedPhoneCase &c = GetParam();
    startManager();
    // startPhone keeps each phone's folder under its name; the second twin's is its own.
    const std::vector<std::pair<QString, QString>> phones = {{"SPV", "127.0.0.21"},
                                                             {"127.0.0.21", "127.0.0.22"},
                                                             {"Twin", "127.0.0.23"},
                                                             {"Twin-2", "127.0.0.24"}};
    for (const auto &[folder, address] : phones)
        start(program("emulator/EmulatedPhone"),
              {"--headless", "--pc", "127.0.0.1", "--address", address, "--name",
               folder == "Twin-2" ? QStringLiteral("Twin") : folder},
              {{"LUMENVEIL_PHONE", m_phone.root() + "/phone-" + folder}});
    ASSERT_TRUE(waitUntil([] { return phoneNames().size() == 4; }));

    const Run sent = command({"send", sample("Bars.gif"), "startup1", "--phone", c.wanted});
    EXPECT_EQ(sent.exitCode, c.exitCode) << sent.said.toStdString();
    EXPECT_TRUE(sent.said.startsWith(QString::fromUtf8(c.said.front()))) << sent.said.toStdString();
    for (const char *piece : c.said)
        EXPECT_THAT(sent.said.toStdString(), HasSubstr(piece));
    for (const auto &[folder, address] : phones)
        EXPECT_EQ(QFileInfo::exists(phoneFile(folder, "IPSM/Startup1.gif")),
                  c.receiver && folder == c.receiver)
            << folder.toStdString();
    EXPECT_FALSE(QFileInfo::exists(m_phone.phoneFile("IPSM/Startup1.gif")));
}

INSTANTIATE_TEST_SUITE_P(Cases, NamedPhone, testing::ValuesIn(kNamedPhones), CaseKey());

class WindowOnTheWire : public OnTheWire {
protected:
    void SetUp() override {
        OnTheWire::SetUp();
        ASSERT_TRUE(QFile::copy(sample("Bars.gif"), m_pictures.filePath("Bars.gif")));
    }
    // Sends Bars.gif to startup screen 1 through the window.
    static void setAsStartup1(Form1Driver &window) {
        window.clickFile("Bars.gif");
        window.menuItem("SU1")->trigger();
    }
    QTemporaryDir m_pictures;
};

TEST_F(WindowOnTheWire, ManagerRestartedUnderTheWindowAndPhoneThatLeaves) {
    QProcess *manager = startManager();
    QProcess *phone = startPhone("Held", "127.0.0.12");
    ASSERT_TRUE(waitUntil([] { return listed({"Held"}); }));
    Form1Driver window(m_pictures.path());
    EXPECT_EQ(window.form().windowTitle(), ".:: Lumen Veil ::. - Phone: Held");
    // The box says the phone's name and free room; its tooltip the OS too.
    EXPECT_THAT(window.txtStatus()->text().toStdString(),
                testing::MatchesRegex("Phone: Held, [^,]* free of [^,]*"));
    EXPECT_THAT(window.statusWhole().toStdString(),
                testing::MatchesRegex("Phone: Held, Windows CE 3\\.0 \\(build 12255\\), .* free of .*"));

    stop(manager);
    startManager();
    ASSERT_TRUE(waitUntil([] { return listed({"Held"}); }));
    setAsStartup1(window);
    EXPECT_EQ(window.txtStatus()->text(), "Done! Startup Screen 1 is on \"Held\".");
    EXPECT_EQ(TestPhone::readAll(phoneFile("Held", "IPSM/Startup1.gif")),
              TestPhone::readAll(sample("Bars.gif")));

    stop(phone);
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return window.txtStatus()->text() == "The phone \"Held\" was disconnected."; }, 10000));
    EXPECT_EQ(window.form().windowTitle(), ".:: Lumen Veil ::. - Phone: Held (disconnected)");
    window.txtStatus()->setText("Ready");
    QTest::qWait(2500);
    EXPECT_EQ(window.txtStatus()->text(), "Ready") << "said once";
    EXPECT_EQ(window.form().windowTitle(), ".:: Lumen Veil ::. - Phone: Held (disconnected)");
    // The next command asks before it uses the emulated phone's folder instead, No by default.
    MessageBoxCatcher boxes;
    setAsStartup1(window);
    ASSERT_EQ(boxes.boxes().size(), 1);
    EXPECT_EQ(boxes.boxes()[0].text,
              "The phone \"Held\" is not connected. Use the emulated phone on this PC instead?");
    EXPECT_EQ(boxes.boxes()[0].defaultButton, QMessageBox::No);
    EXPECT_EQ(window.txtStatus()->text(), "Not sent.");
    EXPECT_FALSE(QFileInfo::exists(m_phone.phoneFile("IPSM/Startup1.gif")));
    boxes.answerQuestion(QMessageBox::Yes);
    setAsStartup1(window);
    EXPECT_EQ(window.txtStatus()->text(), "Done! Startup Screen 1 is on the emulated phone on this PC.");
    EXPECT_EQ(window.form().windowTitle(), ".:: Lumen Veil ::. - Phone: emulated");
    EXPECT_EQ(TestPhone::readAll(m_phone.phoneFile("IPSM/Startup1.gif")),
              TestPhone::readAll(sample("Bars.gif")));
}

TEST_F(WindowOnTheWire, LockedPhoneOpensAfterAWrongPasswordAndTheRightOne) {
    startManager();
    startPhone("Locked", "127.0.0.13", {"--password-file", pinFile("2468")});
    ASSERT_TRUE(waitUntil([] { return listed({"Locked"}); }));
    MessageBoxCatcher boxes;
    boxes.answerInputBox(QStringLiteral("1111"));
    boxes.answerInputBox(QStringLiteral("2468"));
    Form1Driver window(m_pictures.path());
    ASSERT_EQ(boxes.inputBoxes().size(), 2);
    EXPECT_THAT(boxes.inputBoxes()[1].prompt.toStdString(), HasSubstr("The phone refused the password."));
    setAsStartup1(window);
    EXPECT_EQ(window.txtStatus()->text(), "Done! Startup Screen 1 is on \"Locked\".")
        << boxes.texts().toStdString();
    EXPECT_EQ(TestPhone::readAll(phoneFile("Locked", "IPSM/Startup1.gif")),
              TestPhone::readAll(sample("Bars.gif")));
}

TEST_F(WindowOnTheWire, SeveralPhonesAreChosenFromInTheWindow) {
    startManager();
    startPhone("First", "127.0.0.15");
    startPhone("Second", "127.0.0.16");
    ASSERT_TRUE(waitUntil([] { return phoneNames().size() == 2; }));
    MessageBoxCatcher boxes;
    boxes.answerInputBox(QStringLiteral("Second (127.0.0.16)"));
    Form1Driver window(m_pictures.path());
    ASSERT_EQ(boxes.inputBoxes().size(), 1);
    EXPECT_EQ(boxes.inputBoxes()[0].prompt, "Several phones are connected. Which one?");
    EXPECT_EQ(window.form().windowTitle(), ".:: Lumen Veil ::. - Phone: Second");
    setAsStartup1(window);
    EXPECT_EQ(window.txtStatus()->text(), "Done! Startup Screen 1 is on \"Second\".");
    EXPECT_TRUE(TestPhone::readAll(phoneFile("First", "IPSM/Startup1.gif")).isEmpty());
    EXPECT_EQ(TestPhone::readAll(phoneFile("Second", "IPSM/Startup1.gif")),
              TestPhone::readAll(sample("Bars.gif")));
}

// A locked phone whose password box was cancelled is asked for again at the next command, never
// swapped for the other phone.
TEST_F(WindowOnTheWire, ALockedPhoneWhosePasswordBoxWasCancelledIsAskedForAgain) {
    startManager();
    startPhone("Locked", "127.0.0.34", {"--password-file", pinFile("2468")});
    startPhone("Open", "127.0.0.35");
    ASSERT_TRUE(waitUntil([] { return phoneNames().size() == 2; }));
    MessageBoxCatcher boxes;
    boxes.answerInputBox(QStringLiteral("Locked (127.0.0.34)"));
    boxes.answerInputBox(std::nullopt);
    Form1Driver window(m_pictures.path());
    ASSERT_EQ(boxes.inputBoxes().size(), 2);
    EXPECT_EQ(window.txtStatus()->text(), "The phone is locked.");

    boxes.answerInputBox(QStringLiteral("2468"));
    setAsStartup1(window);
    ASSERT_EQ(boxes.inputBoxes().size(), 3);
    EXPECT_EQ(boxes.inputBoxes()[2].prompt, "The phone \"Locked\" is locked. Please type its password.");
    EXPECT_EQ(window.txtStatus()->text(), "Done! Startup Screen 1 is on \"Locked\".")
        << boxes.texts().toStdString();
    EXPECT_EQ(TestPhone::readAll(phoneFile("Locked", "IPSM/Startup1.gif")),
              TestPhone::readAll(sample("Bars.gif")));
    EXPECT_FALSE(QFileInfo::exists(phoneFile("Open", "IPSM/Startup1.gif")));
}

// The manager tells the window of a phone as it arrives, even one whose manager started after the
// window: the title names it within 2 s, and the next command goes to it.
TEST_F(WindowOnTheWire, APhoneThatArrivesAfterTheWindowOpenedIsInItsTitleWithinTwoSeconds) {
    Form1Driver window(m_pictures.path());
    EXPECT_EQ(window.form().windowTitle(), ".:: Lumen Veil ::. - Phone: emulated");
    startManager();
    startPhone("Late", "127.0.0.36");
    ASSERT_TRUE(waitUntil([] { return listed({"Late"}); }));
    QElapsedTimer clock;
    clock.start();
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return window.form().windowTitle() == ".:: Lumen Veil ::. - Phone: Late"; }, 2000))
        << window.form().windowTitle().toStdString();
    EXPECT_LT(clock.elapsed(), 2000);
    EXPECT_EQ(window.txtStatus()->text(), "The phone \"Late\" is connected.");
    setAsStartup1(window);
    EXPECT_EQ(window.txtStatus()->text(), "Done! Startup Screen 1 is on \"Late\".");
    EXPECT_EQ(TestPhone::readAll(phoneFile("Late", "IPSM/Startup1.gif")),
              TestPhone::readAll(sample("Bars.gif")));
}

// A phone that restarts between two commands comes back as a new session of its manager: the
// window takes it as its phone again and opens a fresh link to it.
TEST_F(WindowOnTheWire, APhoneThatRestartsGetsAFreshLinkAtTheNextCommand) {
    startManager();
    QProcess *phone = startPhone("Again", "127.0.0.37");
    ASSERT_TRUE(waitUntil([] { return listed({"Again"}); }));
    const std::string before = LinkClient::listPhones().front().session;
    Form1Driver window(m_pictures.path());
    setAsStartup1(window);
    ASSERT_EQ(window.txtStatus()->text(), "Done! Startup Screen 1 is on \"Again\".");

    phone->kill();
    phone->waitForFinished();
    startPhone("Again", "127.0.0.37");
    ASSERT_TRUE(waitUntil([&] {
        const std::vector<LinkedPhone> phones = LinkClient::listPhones();
        return phones.size() == 1 && phones.front().session != before;
    }));
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return window.form().windowTitle() == ".:: Lumen Veil ::. - Phone: Again"; }, 2000))
        << window.form().windowTitle().toStdString();
    ASSERT_TRUE(QFile::remove(phoneFile("Again", "IPSM/Startup1.gif")));
    setAsStartup1(window);
    EXPECT_EQ(window.txtStatus()->text(), "Done! Startup Screen 1 is on \"Again\".");
    EXPECT_EQ(TestPhone::readAll(phoneFile("Again", "IPSM/Startup1.gif")),
              TestPhone::readAll(sample("Bars.gif")));
}

} // namespace
