// The home screen's Start menu: it lists Accessories, runs the programs there on this phone, and
// installs setup packages, a damaged one not at all.
#include "EmulatorFixture.h"

#include "CeSetup.h"
#include "HomeScreen.h"
#include "LoopbackConnect.h"
#include "PacketSocket.h"
#include "RapiCodec.h"
#include "RapiServer.h"
#include "PackageInstall.h"
#include "ProgramRun.h"
#include "PhoneShell.h"
#include "ProgramScreen.h"
#include "SmallFileSystem.h"
#include "StartMenu.h"

#include <libgcab.h>

#include <QDirIterator>
#include <QKeyEvent>
#include <QLocalSocket>
#include <QProcessEnvironment>
#include <QFile>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLocalSocket>
#include <QProcessEnvironment>
#include <QLocale>
#include <QProcess>
#include <QProgressBar>
#include <QTemporaryDir>
#include <QTimer>

#include <elf.h>
#include <functional>
#include <unistd.h>
#include <sys/resource.h>
#include <sys/stat.h>

namespace {

using State = PhoneWindow::State;
using Key = PhoneWindow::Key;

// Written with forward slashes and no leading one, as phoneFile takes it; the shell and the
// installer use the phone's form with backslashes.
const QString kAccessories = QStringLiteral("IPSM/Windows/Start Menu/Accessories");

QByteArray reportRunProgram() {
    return TestPhone::readAll(QStringLiteral(EMULATOR_REPORT_RUN));
}

// A cabinet holding the files under their own names, compressed as the build's package is.
QByteArray plainCabinetOf(const QList<std::pair<QString, QByteArray>> &files) {
    GCabCabinet *cab = gcab_cabinet_new();
    GCabFolder *folder = gcab_folder_new(GCAB_COMPRESSION_MSZIP);
    for (const auto &[name, bytes] : files) {
        GBytes *data = g_bytes_new(bytes.constData(), static_cast<gsize>(bytes.size()));
        GCabFile *file = gcab_file_new_with_bytes(name.toUtf8().constData(), data);
        gcab_folder_add_file(folder, file, FALSE, nullptr, nullptr);
        g_object_unref(file);
        g_bytes_unref(data);
    }
    gcab_cabinet_add_folder(cab, folder, nullptr);
    GOutputStream *out = g_memory_output_stream_new_resizable();
    gcab_cabinet_write_simple(cab, out, nullptr, nullptr, nullptr, nullptr);
    g_output_stream_close(out, nullptr, nullptr);
    auto *memory = G_MEMORY_OUTPUT_STREAM(out);
    QByteArray cabinet(static_cast<const char *>(g_memory_output_stream_get_data(memory)),
                       static_cast<qsizetype>(g_memory_output_stream_get_data_size(memory)));
    g_object_unref(out);
    g_object_unref(folder);
    g_object_unref(cab);
    return cabinet;
}

// A setup package as the build makes one: the control file first, which installs the files in
// "\\Program Files\\<application>" under their names with a Start menu shortcut to each program, for
// phones of `processor`; then each file under its member name.
QByteArray cabinetOf(const QList<std::pair<QString, QByteArray>> &files,
                     const QString &application = "LumenVeil", uint32_t processor = CeSetup::kAnyProcessor) {
    CeSetup::Setup setup;
    setup.application = application.toStdString();
    setup.provider = "Lumen Veil";
    setup.processor = processor;
    QList<std::pair<QString, QByteArray>> members;
    for (const auto &[name, bytes] : files) {
        const auto member = uint16_t(members.size() + 1);
        setup.files.push_back(
            {member, std::string(CeSetup::kProgramFiles) + "\\" + setup.application, name.toStdString()});
        if (name.endsWith(".exe"))
            setup.links.push_back({CeSetup::kStartMenu, name.chopped(4).toStdString(), member});
        members.append({QString::fromStdString(CeSetup::fileMemberName(name.toStdString(), member)), bytes});
    }
    members.prepend({QString::fromStdString(CeSetup::controlMemberName(setup.application)),
                     QByteArray::fromStdString(CeSetup::write(setup))});
    return plainCabinetOf(members);
}

class StartMenuTest : public EmulatorTest {
protected:
    void putInAccessories(const QString &name, const QByteArray &bytes) {
        TestPhone::writeAll(phone.phoneFile(kAccessories + "/" + name), bytes);
    }
    // A window at its home screen.
    std::unique_ptr<PhoneWindow> homeWindow() {
        auto window = makeWindow();
        window->powerOn();
        EXPECT_TRUE(recorder->waitFor(State::Home));
        return window;
    }
    // Opens Accessories and chooses the entry with the label.
    void choose(PhoneWindow &window, const QString &folder, const QString &label) {
        window.press(Key::Home);
        if (!folder.isEmpty())
            choose(window, {}, folder);
        const QStringList labels = window.homeScreen()->labels();
        const qsizetype row = labels.indexOf(label);
        ASSERT_GE(row, 0) << label.toStdString() << " is not in " << labels.join(", ").toStdString();
        for (qsizetype i = 0; i < row; ++i)
            window.press(Key::Down);
        window.press(Key::Action);
    }
    QString ranReport() const { return phone.root() + "/ran.txt"; }
    // The report of the stand-in program once it has run: its executable, its phone, its arguments.
    QStringList waitForRun() {
        for (int i = 0; i < 1000 && !QFileInfo::exists(ranReport()); ++i) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
            QThread::msleep(10);
        }
        waitForCopyToGo();
        return QString::fromUtf8(TestPhone::readAll(ranReport())).split(u'\n');
    }
    // The programs' runtime copies there are now (the folder also holds the shell's socket).
    QStringList runtimeCopies() const {
        return QDir(runtimeFolder()).entryList({QStringLiteral("lumenveil-phone-*")}, QDir::Dirs);
    }
    // The runtime copy goes once the program has ended.
    bool waitForCopyToGo() {
        return waitUntil([this] { return runtimeCopies().isEmpty(); });
    }
    // Runs the events until the condition holds; false after 20 seconds.
    static bool waitUntil(const std::function<bool()> &condition) {
        QElapsedTimer waited;
        waited.start();
        while (!condition()) {
            if (waited.elapsed() > 20000)
                return false;
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
            QThread::msleep(5);
        }
        return true;
    }
    // Files below the phone's "\Program Files", as host-relative paths.
    QStringList programFiles() const {
        QStringList found;
        QDirIterator it(phone.phoneFile("Program Files"), QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext())
            found.append(it.next().mid(phone.phoneFiles().size() + 1));
        return found;
    }
};

TEST_F(StartMenuTest, TheStartMenuListsAccessoriesAndAccessoriesListsItsFolder) {
    putInAccessories("LumenVeil.exe", reportRunProgram());
    putInAccessories("LumenVeil.cab", cabinetOf({{"LumenVeil.exe", reportRunProgram()}}));
    putInAccessories("notes.txt", "text");
    auto window = homeWindow();
    EXPECT_EQ(window->homeScreen()->labels(), QStringList{"Accessories"});
    window->press(Key::Action);
    EXPECT_EQ(window->homeScreen()->folder(), "\\IPSM\\Windows\\Start Menu\\Accessories");
    EXPECT_EQ(window->homeScreen()->labels(), (QStringList{"LumenVeil.cab", "LumenVeil.exe", "notes.txt"}));
    // Two steps down from LumenVeil.cab lead to notes.txt, which is neither a program nor a
    // package.
    window->press(Key::Down);
    window->press(Key::Down);
    window->press(Key::Action);
    EXPECT_EQ(window->status().toStdString(), "notes.txt cannot be opened on this phone.");
    window->press(Key::Back);
    EXPECT_EQ(window->homeScreen()->labels(), QStringList{"Accessories"});
}

TEST_F(StartMenuTest, AProgramRunsAsACopyFromTheRuntimeFolderOnThisPhoneOverItsScreen) {
    const QByteArray program = reportRunProgram();
    putInAccessories("LumenVeil.exe", program);
    auto window = homeWindow();
    choose(*window, "Accessories", "LumenVeil.exe");
    EXPECT_EQ(window->status().toStdString(), "LumenVeil.exe runs.");
    const QStringList report = waitForRun();
    ASSERT_GE(report.size(), 3) << report.join("|").toStdString();
    EXPECT_TRUE(report[0].startsWith(runtimeFolder() + "/lumenveil-phone-")) << report[0].toStdString();
    EXPECT_TRUE(report[0].endsWith("/LumenVeil.exe")) << report[0].toStdString();
    EXPECT_EQ(report[1], PhoneDevice::folder());
    EXPECT_TRUE(report[2].startsWith("-qwindowgeometry 176x220+")) << report[2].toStdString();
    // The phone's own file stays as it was, without a run bit.
    const QString onPhone = phone.phoneFile(kAccessories + "/LumenVeil.exe");
    EXPECT_EQ(TestPhone::readAll(onPhone), program);
    EXPECT_FALSE(QFileInfo(onPhone).isExecutable());
    EXPECT_TRUE(waitForCopyToGo()) << runtimeCopies().join(", ").toStdString();
}

// The phone program as the build makes it, started from the Start menu, showing on the phone's
// screen (offscreen here: the phone's keys reach it through the shell's socket all the same).
class PhoneProgramTest : public StartMenuTest {
protected:
    std::unique_ptr<PhoneWindow> windowShowingTheProgram() {
        putInAccessories("LumenVeil.exe", TestPhone::readAll(QStringLiteral(PHONE_PROGRAM)));
        auto window = homeWindow();
        choose(*window, "Accessories", "LumenVeil.exe");
        EXPECT_TRUE(waitUntil([&] { return window->programScreen()->showsProgram(); }))
            << window->status().toStdString();
        return window;
    }
    static int programsRunning(const PhoneWindow &window) {
        return static_cast<int>(window.programScreen()->findChildren<QProcess *>().size());
    }
    // Types the text into the phone's window, as the keyboard would.
    static void type(PhoneWindow &window, const QString &text) {
        for (const QChar c : text) {
            for (const QEvent::Type type : {QEvent::KeyPress, QEvent::KeyRelease}) {
                QKeyEvent key(type, c.toUpper().unicode(), Qt::NoModifier, QString(c));
                QCoreApplication::sendEvent(&window, &key);
            }
        }
    }
    QString hive() const { return QString::fromUtf8(TestPhone::readAll(phone.phoneHive())); }
};

TEST_F(PhoneProgramTest, TheProgramShowingHearsTheKeysTypedAndThePhonesKeysAndTheStartMenuComesBackAfterIt) {
    auto window = windowShowingTheProgram();
    // Typed into the first field, and a character too many, which Back deletes as it comes up; Soft 2
    // opens the menu, and OK chooses its first entry, "Update Screens".
    type(*window, "\\IPSM\\Typed.giff");
    window->press(Key::Back);
    window->press(Key::RightSoft);
    window->press(Key::Action);
    EXPECT_TRUE(waitUntil([&] { return hive().contains(R"("MSBitmap"="\\IPSM\\Typed.gif")"); }))
        << hive().toStdString();
    EXPECT_EQ(window->homeScreen()->folder(), "\\IPSM\\Windows\\Start Menu\\Accessories")
        << "the Start menu moved behind the program";
    // Soft 1 is Quit: the program ends, and the phone's keys are the Start menu's again.
    window->press(Key::LeftSoft);
    EXPECT_TRUE(
        waitUntil([&] { return !window->programScreen()->showsProgram() && programsRunning(*window) == 0; }));
    EXPECT_EQ(window->status().toStdString(), "On. Power (F3) turns the phone off.");
    window->press(Key::Back);
    EXPECT_EQ(window->homeScreen()->labels(), QStringList{"Accessories"});
    EXPECT_TRUE(waitForCopyToGo());
}

TEST_F(PhoneProgramTest, HomeShowsTheStartMenuOverTheProgramASecondStartBringsItForwardAndPowerOffEndsIt) {
    auto window = windowShowingTheProgram();
    window->press(Key::Home);
    EXPECT_FALSE(window->programScreen()->showsProgram());
    EXPECT_EQ(window->homeScreen()->labels(), QStringList{"Accessories"});
    EXPECT_EQ(programsRunning(*window), 1) << "Home leaves the program running";
    // The second copy finds the first, brings it forward and ends.
    choose(*window, "Accessories", "LumenVeil.exe");
    EXPECT_TRUE(waitUntil([&] {
        return window->programScreen()->showsProgram() && programsRunning(*window) == 1;
    })) << programsRunning(*window);
    window->press(Key::Power);
    EXPECT_TRUE(waitUntil([&] { return programsRunning(*window) == 0; }));
    EXPECT_TRUE(waitForCopyToGo());
}

// A program of the phone's as the shell's socket hears it, played by the test: it shows when it
// says so, hears the phone's keys then, and hands over the keys the shell keeps; a line without
// end is not waited for.
TEST_F(StartMenuTest, TheShellHearsWhichProgramShowsAndTradesKeysWithIt) {
    auto window = homeWindow();
    QProcessEnvironment told;
    window->programScreen()->describeTo(&told);
    QLocalSocket program;
    program.connectToServer(told.value(PhoneShell::kSocketVariable));
    ASSERT_TRUE(program.waitForConnected(10000)) << program.errorString().toStdString();
    program.write(PhoneShell::kFront);
    ASSERT_TRUE(waitUntil([&] { return window->programScreen()->showsProgram(); }));

    window->press(Key::Down);
    ASSERT_TRUE(waitUntil([&] { return program.bytesAvailable() > 0 && program.canReadLine(); }));
    const std::optional<PhoneShell::KeyStroke> down = PhoneShell::readKeyLine(program.readLine());
    ASSERT_TRUE(down.has_value());
    EXPECT_EQ(down->key, Qt::Key_Down);
    EXPECT_TRUE(down->down);
    EXPECT_EQ(window->homeScreen()->labels(), QStringList{"Accessories"})
        << "the Start menu heard the key too";

    program.write(PhoneShell::kHidden);
    EXPECT_TRUE(waitUntil([&] { return !window->programScreen()->showsProgram(); }));
    PhoneShell::KeyStroke power;
    power.key = Qt::Key_F3;
    program.write(PhoneShell::keyLine(power));
    EXPECT_TRUE(recorder->waitFor(State::ShutDown1)) << "F3 in the program's window powers the phone off";

    program.write(QByteArray(1000, 'k'));
    EXPECT_TRUE(waitUntil([&] { return program.state() == QLocalSocket::UnconnectedState; }));
}

// A program file of another processor: this machine's own header with another e_machine.
QByteArray programOfAnotherMachine() {
    QByteArray program = reportRunProgram();
    const Elf64_Half arm = EM_ARM;
    // Overwrites just the machine field, so the file is otherwise a proper program and only the
    // processor can rule it out.
    std::memcpy(program.data() + offsetof(Elf64_Ehdr, e_machine), &arm, sizeof arm);
    return program;
}

struct NotAProgramCase {
    const char *key;
    // A function, so the bytes are made when the case runs and not while the table is being set
    // up.
    QByteArray (*bytes)();
    // When set, a fifo is made in place of a file and bytes, which may then be null, is not
    // called.
    bool fifo;
};

class NotPrograms : public StartMenuTest, public ::testing::WithParamInterface<NotAProgramCase> {};

TEST_P(NotPrograms, CannotRunOnThisPhone) {
    const QString path = phone.phoneFile(kAccessories + "/LumenVeil.exe");
    if (GetParam().fifo)
        ASSERT_EQ(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    else
        putInAccessories("LumenVeil.exe", GetParam().bytes());
    auto window = homeWindow();
    choose(*window, "Accessories", "LumenVeil.exe");
    EXPECT_EQ(window->status(), ProgramRun::kCannotRun);
    EXPECT_EQ(window->status().toStdString(), "This program cannot run on this phone.");
    EXPECT_EQ(runtimeCopies(), QStringList());
}

// The text case is a shell script that the system itself could start by its first line, so the
// shell has to judge a program by its ELF header and not by whether it would run.
const NotAProgramCase kNotPrograms[] = {
    {"Empty", [] { return QByteArray(); }, false},
    {"Text", [] { return QByteArray("#!/bin/sh\necho hello\n"); }, false},
    {"AWindowsProgram", [] { return QByteArray("MZ\x90\0\3\0\0\0", 8) + QByteArray(120, '\0'); }, false},
    {"AProgramOfAnotherMachine", programOfAnotherMachine, false},
    {"AnElfThatIsNoProgram",
     [] {
         // A relocatable object has the right machine but is input for a linker, not something to
         // start.
         QByteArray object = reportRunProgram();
         const Elf64_Half relocatable = ET_REL;
         std::memcpy(object.data() + offsetof(Elf64_Ehdr, e_type), &relocatable, sizeof relocatable);
         return object;
     },
     false},
    {"AFifo", nullptr, true},
};
INSTANTIATE_TEST_SUITE_P(Emulator, NotPrograms, ::testing::ValuesIn(kNotPrograms), CaseKey());

// A PC starts a program of the phone's (CeCreateProcess on its RAPI port) as the Start menu starts
// it: over the phone's screen, said in the status line. A file that is no program is refused as a
// handset refuses it, and starts nothing.
TEST_F(StartMenuTest, AProgramAPcStartsRunsAsTheStartMenuRunsIt) {
    using namespace RapiWire;
    putInAccessories("LumenVeil.exe", reportRunProgram());
    putInAccessories("notes.txt", "notes");
    auto window = homeWindow();
    std::string error;
    const std::unique_ptr<RapiServer> server = RapiServer::start("127.0.0.1", 0, std::nullopt, &error);
    ASSERT_TRUE(server) << error;
    server->setShell(window->pcShell());
    const int pc = connectTo(server->port());
    const auto start = [pc](std::u16string_view program) {
        const CallLayout &layout = layoutOf(Call::CreateProcess);
        const Fields request =
            named(layout.request, {{"application", text(program)}, {"process information", outSize(16)}});
        std::string body;
        EXPECT_EQ(writePacket(pc, writeRequest(layout, request), std::chrono::seconds(5)), PacketResult::Ok);
        EXPECT_EQ(readPacket(pc, &body, std::chrono::seconds(5)), PacketResult::Ok);
        return readReply(layout, request, body);
    };
    const Reply refused = start(u"\\IPSM\\Windows\\Start Menu\\Accessories\\notes.txt");
    EXPECT_EQ(refused["result"].number, 0u);
    EXPECT_EQ(refused["last error"].number, DWORD(ERROR_BAD_EXE_FORMAT));
    const Reply started = start(u"\\IPSM\\Windows\\Start Menu\\Accessories\\LumenVeil.exe");
    EXPECT_EQ(started["result"].number, 1u) << started["last error"].number;
    const QStringList report = waitForRun();
    ASSERT_GE(report.size(), 3) << report.join("|").toStdString();
    EXPECT_TRUE(report[0].endsWith("/LumenVeil.exe")) << report[0].toStdString();
    EXPECT_TRUE(report[2].startsWith("-qwindowgeometry 176x220+")) << report[2].toStdString();
    EXPECT_EQ(window->status().toStdString(), "LumenVeil.exe runs.");
    ::close(pc);
}

TEST_F(StartMenuTest, AProgramThatCannotStartSaysSoAndLeavesNoCopy) {
    // This machine's header and nothing after it: the system refuses to start it.
    putInAccessories("LumenVeil.exe", reportRunProgram().left(sizeof(Elf64_Ehdr)));
    // The header still names the right machine and type, so the file gets past the check that
    // NotPrograms tests and fails only when it is started.
    auto window = homeWindow();
    choose(*window, "Accessories", "LumenVeil.exe");
    EXPECT_TRUE(window->status().startsWith("LumenVeil.exe cannot be started: "))
        << window->status().toStdString();
    EXPECT_TRUE(waitForCopyToGo());
}

TEST_F(StartMenuTest, APackageInstallsIntoProgramFilesAndItsProgramRunsFromTheStartMenu) {
    const QByteArray program = reportRunProgram();
    putInAccessories("LumenVeil.cab", cabinetOf({{"LumenVeil.exe", program}, {"readme.txt", "read me"}}));
    auto window = homeWindow();
    choose(*window, "Accessories", "LumenVeil.cab");
    EXPECT_EQ(window->status().toStdString(), "LumenVeil is installed in \\Program Files\\LumenVeil.");
    EXPECT_EQ(TestPhone::readAll(phone.phoneFile("Program Files/LumenVeil/LumenVeil.exe")), program);
    EXPECT_EQ(TestPhone::readAll(phone.phoneFile("Program Files/LumenVeil/readme.txt")), "read me");
    // Going back to the top must show the new entry without a restart of the phone.
    window->press(Key::Back);
    EXPECT_EQ(window->homeScreen()->labels(), (QStringList{"Accessories", "LumenVeil"}));
    // An empty folder name means the entry is chosen at the top of the menu, where the installed
    // package now stands.
    choose(*window, {}, "LumenVeil");
    EXPECT_EQ(window->status().toStdString(), "LumenVeil.exe runs.");
    const QStringList report = waitForRun();
    ASSERT_GE(report.size(), 2);
    EXPECT_TRUE(report[0].endsWith("/LumenVeil.exe")) << report[0].toStdString();
    EXPECT_EQ(report[1], PhoneDevice::folder());
}

// The build's own packages on a phone of this PC's processor and on one presenting itself as a
// handset: each takes the package of its processor, shortcut and all, and refuses the other's.
struct BuiltPackageCase {
    const char *key;
    const char *pieces; // below the program folder
    bool handsetPhone;  // the phone presents itself as a handset (--processor strongarm)
    const char *said;   // what the phone says
};
const BuiltPackageCase kBuiltPackages[] = {
    {"ThisPcsOnThisPcsPhone", LUMENVEIL_PC_PIECES, false,
     "LumenVeil is installed in \\Program Files\\LumenVeil."},
    {"ArmOnAHandset", "phone/arm", true,
     "LumenVeil is installed in \\Program Files\\LumenVeil. This emulated phone cannot run ARM programs, so "
     "its "
     "programs will not start here."},
    {"ArmOnThisPcsPhone", "phone/arm", false,
     "LumenVeil.cab is for a phone of ARM programs, and this phone runs "},
    {"ThisPcsOnAHandset", LUMENVEIL_PC_PIECES, true, "LumenVeil.cab is for a phone of "},
};

class BuiltPackage : public StartMenuTest, public ::testing::WithParamInterface<BuiltPackageCase> {};

TEST_P(BuiltPackage, InstallsOnAPhoneOfItsProcessorOnly) {
    const BuiltPackageCase &c = GetParam();
    const QString pieces =
        qEnvironmentVariable("LUMENVEIL_BUILD_DIR") + "/LumenVeil/" + QLatin1String(c.pieces);
    if (!QFileInfo::exists(pieces))
        GTEST_SKIP() << "The build found no Windows CE ARM toolchain, so it has no handset pieces.";
    putInAccessories("LumenVeil.cab", TestPhone::readAll(pieces + "/LumenVeil.cab"));
    QString said;
    const bool installed =
        PackageInstall::install("\\IPSM\\Windows\\Start Menu\\Accessories\\LumenVeil.cab", &said, {},
                                c.handsetPhone ? kStrongArm : PhoneProcessor::thisPc());
    EXPECT_TRUE(said.startsWith(QLatin1String(c.said))) << said.toStdString();
    const bool itsOwn = (QLatin1String(c.pieces) == QLatin1String("phone/arm")) == c.handsetPhone;
    EXPECT_EQ(installed, itsOwn);
    const QString shortcut = phone.phoneFile("IPSM/Windows/Start Menu/LumenVeil.lnk");
    if (!itsOwn) {
        EXPECT_TRUE(said.endsWith("Nothing was installed.")) << said.toStdString();
        EXPECT_EQ(programFiles(), QStringList());
        EXPECT_FALSE(QFileInfo::exists(shortcut));
        return;
    }
    // The phone program as the package holds it, stripped, and its Start menu shortcut.
    EXPECT_EQ(TestPhone::readAll(phone.phoneFile("Program Files/LumenVeil/LumenVeil.exe")),
              TestPhone::readAll(pieces + "/SPV edition/LumenVeilSPV.exe"));
    EXPECT_EQ(QDir(phone.phoneFile("Program Files/LumenVeil")).entryList(QDir::Files | QDir::Hidden),
              QStringList({"LumenVeil.exe"}))
        << "the control file is not installed";
    EXPECT_EQ(TestPhone::readAll(shortcut),
              StartMenu::shortcutTo("\\Program Files\\LumenVeil\\LumenVeil.exe"));
}
INSTANTIATE_TEST_SUITE_P(Emulator, BuiltPackage, ::testing::ValuesIn(kBuiltPackages), CaseKey());

struct DamagedCase {
    const char *key;
    QByteArray (*cabinet)();
    const char *saidStart; // what the phone says begins so
};

QByteArray goodCabinet() {
    return cabinetOf({{"LumenVeil.exe", reportRunProgram()}, {"readme.txt", "read me"}});
}

class DamagedPackages : public StartMenuTest, public ::testing::WithParamInterface<DamagedCase> {};

TEST_P(DamagedPackages, SaySoAndInstallNothing) {
    putInAccessories("LumenVeil.cab", GetParam().cabinet());
    auto window = homeWindow();
    choose(*window, "Accessories", "LumenVeil.cab");
    const std::string said = window->status().toStdString();
    // rfind with position 0 can match only at the very start, so 0 means that the text begins with
    // the expected words.
    EXPECT_EQ(said.rfind(GetParam().saidStart, 0), 0u) << said;
    EXPECT_TRUE(said.ends_with("Nothing was installed.")) << said;
    EXPECT_EQ(programFiles(), QStringList());
    // programFiles lists files only; this also catches an empty folder left behind.
    EXPECT_FALSE(QFileInfo::exists(phone.phoneFile("Program Files/LumenVeil")));
    window->press(Key::Back);
    EXPECT_EQ(window->homeScreen()->labels(), QStringList{"Accessories"});
}

const DamagedCase kDamaged[] = {
    {"NotACabinet", [] { return QByteArray("a note, not a package"); }, "LumenVeil.cab is damaged ("},
    {"NoControlFile",
     [] {
         return plainCabinetOf({{"LumenVeil.exe", reportRunProgram()}});
     },
     "LumenVeil.cab is no Windows CE setup package: it has no control file."},
    {"AFileItDoesNotHold",
     [] {
         CeSetup::Setup setup;
         setup.application = "LumenVeil";
         setup.files = {{2, "%CE1%\\LumenVeil", "LumenVeil.exe"}};
         return plainCabinetOf(
             {{"LumenVei.000", QByteArray::fromStdString(CeSetup::write(setup))}, {"0LumenVe.001", "x"}});
     },
     "LumenVeil.cab is no package this phone installs: its control file names file 2, which it does not "
     "hold."},
    {"AFolderOutOfProgramFiles",
     [] {
         CeSetup::Setup setup;
         setup.application = "LumenVeil";
         setup.files = {{1, "%CE2%", "LumenVeil.exe"}};
         return plainCabinetOf(
             {{"LumenVei.000", QByteArray::fromStdString(CeSetup::write(setup))}, {"0LumenVe.001", "x"}});
     },
     "LumenVeil.cab is no package this phone installs: it puts files in \"%CE2%\", a folder this phone's "
     "installer does not make."},
    {"DamagedControlFile",
     [] {
         CeSetup::Setup setup;
         setup.application = "LumenVeil";
         setup.files = {{1, "%CE1%\\LumenVeil", "LumenVeil.exe"}};
         const std::string control = CeSetup::write(setup);
         return plainCabinetOf(
             {{"LumenVei.000", QByteArray::fromStdString(control.substr(0, control.size() - 6))},
              {"0LumenVe.001", "x"}});
     },
     "LumenVeil.cab is no package this phone installs: its control file is damaged."},
    {"CutShort", [] { return goodCabinet().left(goodCabinet().size() / 2); }, "LumenVeil.cab is damaged ("},
    // A changing pattern: one value XORed into an even number of words leaves the cabinet's
    // checksum as it was, and a stored stretch of the data unpacks all the same.
    {"DataChanged",
     [] {
         QByteArray cabinet = goodCabinet();
         for (qsizetype i = cabinet.size() / 2; i < cabinet.size() / 2 + 64; ++i)
             cabinet[i] = static_cast<char>(cabinet[i] ^ (0x5a + i));
         return cabinet;
     },
     "LumenVeil.cab is damaged ("},
    {"HoldsAPathOutOfItsFolder",
     [] {
         return cabinetOf({{"..\\LumenVeil.exe", "x"}});
     },
     "LumenVeil.cab holds \"..\\LumenVeil.exe\", which is no file name this phone takes."},
    {"HoldsANameThePhoneRefuses",
     [] {
         return cabinetOf({{"ok.txt", "x"}, {"a:b.exe", "x"}});
     },
     "LumenVeil.cab holds \"a:b.exe\", which is no file name this phone takes."},
    // Refused before the good file ahead of it is written.
    {"HoldsAFileInAFolder",
     [] {
         return cabinetOf({{"ok.txt", "x"}, {"sub\\x.exe", "x"}});
     },
     "LumenVeil.cab holds \"sub\\x.exe\", which is no file name this phone takes."},
    // Short enough alone, too long in the package's folder.
    {"HoldsANameTooLongForThePackagesFolder",
     [] {
         return cabinetOf({{"ok.txt", "x"}, {QString(240, u'n'), "x"}});
     },
     "LumenVeil.cab holds \"nnnn"},
    {"HoldsANameTooLong",
     [] {
         return cabinetOf({{"ok.txt", "x"}, {QString(256, u'n'), "x"}});
     },
     "LumenVeil.cab holds \"nnnn"},
};
INSTANTIATE_TEST_SUITE_P(Emulator, DamagedPackages, ::testing::ValuesIn(kDamaged), CaseKey());

// A program whose name fits in the folder of a package of a short name, but whose shortcut in the
// Start menu would be longer than a phone path may be.
TEST_F(StartMenuTest, AProgramWhoseShortcutWouldBeTooLongIsRefusedBeforeAnythingIsWritten) {
    putInAccessories("A.cab", cabinetOf({{"ok.txt", "x"}, {QString(232, u'p') + ".exe", "x"}}, "A"));
    QString said;
    bool unpacked = false;
    EXPECT_FALSE(PackageInstall::install("\\IPSM\\Windows\\Start Menu\\Accessories\\A.cab", &said,
                                         [&](qint64, qint64) { return unpacked = true; }));
    EXPECT_TRUE(said.toStdString().ends_with("Nothing was installed.")) << said.toStdString();
    EXPECT_FALSE(unpacked) << "refused before a byte was unpacked";
    EXPECT_EQ(programFiles(), QStringList());
    EXPECT_FALSE(QFileInfo::exists(phone.phoneFile("Program Files/A")));
}

// ---- A package's files are unpacked a piece at a time into a folder of the install's own, and
// moved in once all are there.

// A package in Accessories of one file of `size` zeros, packed by the gcab tool from a sparse file,
// so that the test itself never holds the bytes.
void packZeros(const TestPhone &phone, const QString &name, qint64 size) {
    QTemporaryDir work;
    QFile zeros(work.filePath(name + ".bin"));
    ASSERT_TRUE(zeros.open(QIODevice::WriteOnly) && zeros.resize(size));
    zeros.close();
    QProcess maker;
    maker.start(MAKE_SETUP_PACKAGE, {phone.phoneFile(kAccessories + "/" + name + ".cab"), name, "Lumen Veil",
                                     "0", zeros.fileName() + "=" + name + ".bin"});
    ASSERT_TRUE(maker.waitForFinished(120000));
    ASSERT_EQ(maker.exitCode(), 0) << maker.readAllStandardError().toStdString();
}

qint64 peakMemoryKiB() {
    struct rusage usage = {};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

TEST_F(StartMenuTest, ALargePackageInstallsInBoundedMemoryWhileTheWindowTellsHowFarItIs) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizer's quarantine keeps freed memory, which a peak would count";
#endif
    constexpr qint64 kSize = qint64(256) << 20;
    QDir().mkpath(phone.phoneFile(kAccessories));
    packZeros(phone, "Big", kSize);
    auto window = homeWindow();
    auto *bar = window->findChild<QProgressBar *>();
    ASSERT_NE(bar, nullptr);
    QStringList told; // the status line and the bar's text while the bar shows
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        if (bar->isVisibleTo(window.get()))
            told << window->status() + " | " + bar->text();
    });
    watch.start(10);
    const qint64 before = peakMemoryKiB();

    choose(*window, "Accessories", "Big.cab");

    const qint64 grown = peakMemoryKiB() - before;
    EXPECT_EQ(window->status().toStdString(), "Big is installed in \\Program Files\\Big.");
    EXPECT_FALSE(bar->isVisibleTo(window.get()));
    EXPECT_EQ(QFileInfo(phone.phoneFile("Program Files/Big/Big.bin")).size(), kSize);
    EXPECT_LT(grown, 64 * 1024) << "KiB more at the peak for a package of 256 MiB";
    const QString all = QLocale().formattedDataSize(kSize);
    EXPECT_TRUE(std::any_of(told.begin(), told.end(), [&all](const QString &status) {
        return status.startsWith("Installing Big.cab. Back cancels. | ") && status.endsWith(" of " + all) &&
               !status.endsWith(all + " of " + all);
    })) << told.join(" || ").toStdString();
    EXPECT_EQ(QDir(phone.phoneFile("Program Files"))
                  .entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
              QStringList({"Big"}));
}

// ---- A cancel, whenever it comes before the files are moved in, removes what was unpacked and
// installs nothing; an earlier install of the package stays as it was.

const QString kPackage = QStringLiteral("\\IPSM\\Windows\\Start Menu\\Accessories\\A.cab");

// A window whose install was interrupted: its bar, and what its status said then.
struct InstallInterrupted {
    std::unique_ptr<PhoneWindow> window;
    QProgressBar *bar = nullptr;
    QString whileInstalling;
};

class CancelledInstall : public StartMenuTest {
protected:
    // Chooses the package in a window at home and does `act` once, when the install's bar shows.
    InstallInterrupted installAndThen(const std::function<void(PhoneWindow &)> &act) {
        InstallInterrupted run{homeWindow(), nullptr, QString()};
        run.bar = run.window->findChild<QProgressBar *>();
        EXPECT_NE(run.bar, nullptr);
        QTimer interrupt;
        QObject::connect(&interrupt, &QTimer::timeout, [&] {
            if (run.bar && run.bar->isVisibleTo(run.window.get()) && run.whileInstalling.isEmpty()) {
                run.whileInstalling = run.window->status();
                act(*run.window);
            }
        });
        interrupt.start(0);
        choose(*run.window, "Accessories", "A.cab");
        return run;
    }
    CancelledInstall() {
        putInAccessories("A.cab", cabinetOf({{"A.exe", "the first"}}, "A"));
        QString said;
        EXPECT_TRUE(PackageInstall::install(kPackage, &said)) << said.toStdString();
        // The second holds two files: it is told before each, and waits for the answer.
        putInAccessories("A.cab",
                         cabinetOf({{"A.exe", TestPhone::pattern(300000)}, {"B.exe", "second"}}, "A"));
    }
    void expectTheFirstInstallAlone() {
        EXPECT_EQ(TestPhone::readAll(phone.phoneFile("Program Files/A/A.exe")), "the first");
        EXPECT_EQ(QDir(phone.phoneFile("Program Files"))
                      .entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
                  QStringList({"A"}))
            << "nothing unpacked is left";
        EXPECT_EQ(QDir(phone.phoneFile("Program Files/A")).entryList(QDir::Files), QStringList({"A.exe"}));
        EXPECT_FALSE(QFileInfo::exists(phone.phoneFile("IPSM/Windows/Start Menu/B.lnk")));
    }
};

TEST_F(CancelledInstall, TheReportsRunUpToTheTotal) {
    QList<std::pair<qint64, qint64>> told;
    QString said;
    ASSERT_TRUE(PackageInstall::install(kPackage, &said, [&](qint64 done, qint64 total) {
        told.append({done, total});
        return true;
    })) << said.toStdString();
    ASSERT_GE(told.size(), 3) << "one before each file and one at the end";
    EXPECT_EQ(told.first().second, 300006);
    EXPECT_EQ(told.last(), std::make_pair(qint64(300006), qint64(300006)));
    EXPECT_TRUE(std::is_sorted(told.begin(), told.end()));
    EXPECT_EQ(TestPhone::readAll(phone.phoneFile("Program Files/A/B.exe")), "second");
}

TEST_F(CancelledInstall, MidwayBetweenTwoFiles) {
    QList<std::pair<qint64, qint64>> told;
    QString said;
    EXPECT_FALSE(PackageInstall::install(kPackage, &said, [&](qint64 done, qint64 total) {
        told.append({done, total});
        return done == 0 || done == total; // cancelled once part of it is unpacked
    }));
    EXPECT_EQ(said.toStdString(), "Cancelled. Nothing was installed.");
    ASSERT_FALSE(told.isEmpty());
    EXPECT_GT(told.last().first, 0);
    EXPECT_LT(told.last().first, told.last().second) << "the cancel landed midway";
    expectTheFirstInstallAlone();
}

TEST_F(CancelledInstall, AtTheEnd) {
    QString said;
    EXPECT_FALSE(
        PackageInstall::install(kPackage, &said, [](qint64 done, qint64 total) { return done < total; }));
    EXPECT_EQ(said.toStdString(), "Cancelled. Nothing was installed.");
    expectTheFirstInstallAlone();
}

void press(PhoneWindow &window, int qtKey) {
    QKeyEvent event(QEvent::KeyPress, qtKey, Qt::NoModifier);
    QCoreApplication::sendEvent(&window, &event);
}

// The window's Back (Esc on the keyboard) during an install cancels it; the bar then goes.
TEST_F(CancelledInstall, ByBackInTheWindow) {
    const InstallInterrupted run = installAndThen([](PhoneWindow &w) { press(w, Qt::Key_Escape); });
    EXPECT_EQ(run.whileInstalling.toStdString(), "Installing A.cab. Back cancels.");
    EXPECT_EQ(run.window->status().toStdString(), "Cancelled. Nothing was installed.");
    EXPECT_FALSE(run.bar->isVisibleTo(run.window.get()));
    EXPECT_EQ(run.window->homeScreen()->folder(), "\\IPSM\\Windows\\Start Menu\\Accessories")
        << "Back went to the install, not to the menu";
    expectTheFirstInstallAlone();
}

// Power (F3) during an install turns the phone off, and the install with it.
TEST_F(CancelledInstall, ByPoweringOff) {
    const InstallInterrupted run = installAndThen([](PhoneWindow &w) { press(w, Qt::Key_F3); });
    EXPECT_EQ(run.window->status().toStdString(), "Cancelled. Nothing was installed.");
    EXPECT_NE(run.window->state(), PhoneWindow::State::Home) << "the phone was turned off";
    expectTheFirstInstallAlone();
}

// Closing the window during an install cancels it.
TEST_F(CancelledInstall, ByClosingTheWindow) {
    QGuiApplication::setQuitOnLastWindowClosed(false); // the test goes on after
    const InstallInterrupted run = installAndThen([](PhoneWindow &w) { w.close(); });
    EXPECT_EQ(run.window->status().toStdString(), "Cancelled. Nothing was installed.");
    expectTheFirstInstallAlone();
}

// What an install killed on the way left beside the packages' folders goes at the next install; an
// earlier install stays as it was when a later one of the same package fails.
TEST_F(StartMenuTest, AKilledInstallLeavesNothingAndAFailedReinstallKeepsTheEarlierOne) {
    TestPhone::writeAll(phone.phoneFile("Program Files/~installing-Ab12Cd/A.exe"),
                        "half of a killed install");
    putInAccessories("A.cab", cabinetOf({{"A.exe", "the first"}, {"notes.txt", "notes"}}, "A"));
    QString said;
    ASSERT_TRUE(PackageInstall::install("\\IPSM\\Windows\\Start Menu\\Accessories\\A.cab", &said))
        << said.toStdString();
    EXPECT_EQ(QDir(phone.phoneFile("Program Files"))
                  .entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
              QStringList({"A"}));

    const QByteArray second = cabinetOf({{"A.exe", TestPhone::pattern(300000)}}, "A");
    putInAccessories("A.cab", second.left(second.size() * 3 / 4));
    EXPECT_FALSE(PackageInstall::install("\\IPSM\\Windows\\Start Menu\\Accessories\\A.cab", &said));
    EXPECT_TRUE(said.toStdString().ends_with("Nothing was installed.")) << said.toStdString();
    EXPECT_EQ(TestPhone::readAll(phone.phoneFile("Program Files/A/A.exe")), "the first");
    EXPECT_EQ(TestPhone::readAll(phone.phoneFile("Program Files/A/notes.txt")), "notes");
    EXPECT_EQ(QDir(phone.phoneFile("Program Files"))
                  .entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
              QStringList({"A"}));
}

// A second install of a package takes the first's place whole, leaving nothing of it aside; one that
// cannot write its Start menu shortcut (a folder in the way) keeps all of the earlier install.
TEST_F(StartMenuTest, AReinstallReplacesTheEarlierWholeAndOneThatCannotWriteItsShortcutKeepsIt) {
    const QString package = "\\IPSM\\Windows\\Start Menu\\Accessories\\A.cab";
    const auto installed = [&] {
        return QDir(phone.phoneFile("Program Files"))
            .entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
    };
    QString said;
    putInAccessories("A.cab", cabinetOf({{"A.exe", "the first"}, {"old.txt", "old"}}, "A"));
    ASSERT_TRUE(PackageInstall::install(package, &said)) << said.toStdString();
    putInAccessories("A.cab", cabinetOf({{"A.exe", "the second"}}, "A"));
    ASSERT_TRUE(PackageInstall::install(package, &said)) << said.toStdString();
    EXPECT_EQ(installed(), QStringList({"A"})) << "the first install is not left aside";
    EXPECT_EQ(QDir(phone.phoneFile("Program Files/A")).entryList(QDir::Files), QStringList({"A.exe"}));
    EXPECT_EQ(TestPhone::readAll(phone.phoneFile("Program Files/A/A.exe")), "the second");

    const QString shortcut = phone.phoneFile("IPSM/Windows/Start Menu/A.lnk");
    ASSERT_TRUE(QFile::remove(shortcut));
    ASSERT_TRUE(QDir().mkpath(shortcut));
    putInAccessories("A.cab", cabinetOf({{"A.exe", "the third"}, {"new.txt", "new"}}, "A"));
    EXPECT_FALSE(PackageInstall::install(package, &said));
    EXPECT_TRUE(said.toStdString().ends_with("Nothing was installed.")) << said.toStdString();
    EXPECT_EQ(installed(), QStringList({"A"}));
    EXPECT_EQ(QDir(phone.phoneFile("Program Files/A")).entryList(QDir::Files), QStringList({"A.exe"}));
    EXPECT_EQ(TestPhone::readAll(phone.phoneFile("Program Files/A/A.exe")), "the second");
}

// A phone that cannot take the package's files: each case runs again in a child whose phone folder
// is a small tmpfs of its own mount namespace (as root, or in a user namespace), made read-only
// once the package is on it where the case asks.
struct SmallPhoneCase {
    const char *key;
    bool readOnly;
    const char *said;
};

class SmallPhones : public StartMenuTest, public ::testing::WithParamInterface<SmallPhoneCase> {};

TEST_P(SmallPhones, SayWhyAndInstallNothing) {
    const QString smallPhone = SmallFileSystem::folder();
    if (smallPhone.isEmpty())
        return SmallFileSystem::runThisTestInOne();
    qputenv("LUMENVEIL_PHONE", (smallPhone + "/phone").toUtf8());
    QString error;
    ASSERT_TRUE(PhoneDevice::ensure(&error)) << error.toStdString();
    // A megabyte of zeros packs into a few kilobytes.
    TestPhone::writeAll(smallPhone + "/phone/files/" + kAccessories + "/Big.cab",
                        cabinetOf({{"Big.exe", QByteArray(1 << 20, '\0')}}, "Big"));
    if (GetParam().readOnly)
        SmallFileSystem::makeReadOnly(smallPhone);
    QString said;
    EXPECT_FALSE(PackageInstall::install("\\IPSM\\Windows\\Start Menu\\Accessories\\Big.cab", &said));
    EXPECT_EQ(said.toStdString(), GetParam().said);
    EXPECT_FALSE(QFileInfo::exists(smallPhone + "/phone/files/Program Files/Big"));
    EXPECT_EQ(QDir(smallPhone + "/phone/files/Program Files")
                  .entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
              QStringList())
        << "nothing of the package is left";
}

const SmallPhoneCase kSmallPhones[] = {
    {"Full", false,
     "\\Program Files\\Big\\Big.exe cannot be written: No space left on device. Nothing was installed."},
    {"ReadOnly", true, "\\Program Files cannot be made: Read-only file system. Nothing was installed."},
};
INSTANTIATE_TEST_SUITE_P(Emulator, SmallPhones, ::testing::ValuesIn(kSmallPhones), CaseKey());

} // namespace
