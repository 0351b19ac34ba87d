// The command line through the program itself: each command and its failures, with the exit status,
// what it says on standard error, and what it leaves on the phone and the desktop. The program runs
// from a copy of the program folder of the test's own, with no display at all.
#include "CaseNames.h"
#include "Module1.h"
#include "Preload.h"
#include "ProgressLog.h"
#include "QtPrinting.h"
#include "ReadOnlyFolder.h"
#include "Settings.h"
#include "TestPhone.h"

#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <csignal>
#include <functional>

#include <fcntl.h>
#include <pty.h>
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>
#include <unistd.h>

namespace {

using namespace Qt::StringLiterals;

// Runs the built program as a child process and checks its exit status, its two output streams and
// the files it leaves. The fixture copies the program folder into a temporary folder, run() starts
// that copy with the environment from environment(), and the result comes back as an Outcome. Most
// cases are rows of kCommands, whose functions prepare the ground, build the arguments and check
// the result on one and the same fixture object. Cases that look at standard output, the first run
// or a read-only folder are tests of their own. Screens and backups are filled with patterns whose
// seed and length both depend on the slot.
const QString kPicture = QStringLiteral(LUMENVEIL_DESKTOP_FIXTURES "/small.gif");

// The program folder as the build lays it out, copied whole.
const QString kPieces = QStringLiteral(LUMENVEIL_PC_PIECES "/");
const QStringList kProgramFiles = {u"LumenVeil"_s, u"libRapi.so"_s, kPieces + u"LumenVeil.cab"_s,
                                   kPieces + u"SPV edition/LumenVeilSPV.exe"_s};

// Turns the phone's path into one that phoneFile() takes: "\IPSM\Startup1.gif" loses its first
// backslash and the others become slashes, which gives "IPSM/Startup1.gif".
QString phoneScreen(const TestPhone &phone, size_t slot) {
    return phone.phoneFile(QStringView(kScreenSlots[slot].phonePath).mid(1).toString().replace('\\', '/'));
}

struct Outcome {
    int exitCode = -1;
    QString output; // standard output
    QString said;   // standard error
};

// The members are the cases' ground, so the table's checks reach them.
class CommandLineTest : public testing::Test {
public:
    CommandLineTest() {
        const QString built = qEnvironmentVariable("LUMENVEIL_BUILD_DIR") + "/LumenVeil/";
        for (const QString &file : kProgramFiles) {
            QDir().mkpath(QFileInfo(program(file)).path());
            EXPECT_TRUE(QFile::copy(built + file, program(file))) << file.toStdString();
        }
        // Started as the package's command is, through a link named lumenveil: its messages give
        // that name.
        QDir().mkpath(file(u"bin"_s));
        EXPECT_TRUE(QFile::link(program(u"LumenVeil"_s), file(u"bin/lumenveil"_s)));
    }

    // Without an argument this is the program folder itself, with a slash at its end.
    QString program(const QString &file = QString()) const { return m_dir.filePath("program/" + file); }
    // Nothing in the fixture makes this folder, so a case can tell from its absence that the
    // command did not use it.
    QString dataHome() const { return m_dir.filePath("data"); }
    QString file(const QString &name) const { return m_dir.filePath(name); }

    // The program's environment: the test's phone and hive, a data folder of its own, no display.
    QProcessEnvironment environment() const {
        // Starts from the test process's own variables, so what was set there for the phone also
        // reaches the child.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // Without this the result would depend on where the tests run: on a desktop, or with an
        // offscreen platform chosen, the program could open its window where a case expects it to
        // say that there is no display.
        for (const char *name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"})
            env.remove(QLatin1String(name));
        // Keeps backups that go to the data folder out of the user's own.
        env.insert(u"XDG_DATA_HOME"_s, dataHome());
        return env;
    }

    // Runs the command through its link (`lumenveil`) or from the program folder (`LumenVeil`).
    Outcome run(const QStringList &arguments, const QString &command = u"lumenveil"_s) {
        QProcess process;
        process.setProcessEnvironment(environment());
        process.setWorkingDirectory(m_dir.path());
        process.start(command == u"lumenveil"_s ? file(u"bin/lumenveil"_s) : program(command), arguments);
        Outcome outcome;
        EXPECT_TRUE(process.waitForFinished(60000)) << arguments.join(' ').toStdString();
        EXPECT_EQ(process.exitStatus(), QProcess::NormalExit) << arguments.join(' ').toStdString();
        outcome.exitCode = process.exitCode();
        outcome.output = QString::fromUtf8(process.readAllStandardOutput());
        outcome.said = QString::fromUtf8(process.readAllStandardError());
        return outcome;
    }

    // Slot i gets 1000 + 100 * i bytes of pattern seed + i. With seed 3 the screens are 1,000,
    // 1,100, 1,200 and 1,300 bytes from seeds 3 to 6, so two swapped screens differ in length and
    // content.
    void putScreens(int seed) {
        for (size_t i = 0; i < kScreenSlots.size(); ++i)
            TestPhone::writeAll(phoneScreen(m_phone, i), TestPhone::pattern(1000 + 100 * i, seed + i));
    }
    // The base tells where the bytes came from: 1000 for screens laid out by putScreens(), 2000
    // for those of a backup made by putBackup(). The seed must be the one given to that method.
    void expectScreens(int seed, qsizetype base) {
        for (size_t i = 0; i < kScreenSlots.size(); ++i) {
            EXPECT_TRUE(TestPhone::readAll(phoneScreen(m_phone, i)) ==
                        TestPhone::pattern(base + 100 * i, seed + i))
                << kScreenSlots[i].backupName;
        }
    }
    void putBackup(const QString &folder, int seed) {
        for (size_t i = 0; i < kScreenSlots.size(); ++i)
            TestPhone::writeAll(folder + "/" + kScreenSlots[i].backupName,
                                TestPhone::pattern(2000 + 100 * i, seed + i));
    }

    TestPhone m_phone;
    // Holds the program's copy, the data folder and the cases' own files, and is deleted with
    // them. GoogleTest makes a new fixture for each test, so no case sees what another one left.
    QTemporaryDir m_dir;
};

// ---- Each command and its failures

struct CommandCase {
    const char *key;
    std::function<void(CommandLineTest &)> ground; // what is there before the command
    // A function, not a ready list, because paths such as t.file("out.gif") are known only once
    // the case's own temporary folder exists.
    std::function<QStringList(CommandLineTest &)> arguments;
    // 0 when the command did its work, 1 when the work failed, 2 when the command line itself was
    // wrong: an unknown command, option or screen, or the wrong number of arguments.
    int exitCode;
    const char *said; // on standard error, in full, or a part of it when `saidPart`
    bool saidPart;
    std::function<void(CommandLineTest &)> check; // what the command left
};

// In the slot order of kScreenSlots, and already in the form that phoneFile() takes.
const QString kPhoneScreens[] = {u"IPSM/Startup1.gif"_s, u"IPSM/Startup2.gif"_s, u"IPSM/ShutDown1.gif"_s,
                                 u"IPSM/ShutDown2.gif"_s};

// Stands in the table where a case needs no ground or has nothing to check afterwards.
void nothing(CommandLineTest &) {}

const CommandCase kCommands[] = {
    {"SendPutsThePictureOnTheScreen", nothing,
     [](CommandLineTest &) {
         return QStringList{u"send"_s, kPicture, u"shutdown2"_s};
     },
     0, "Done! Shut Down Screen 2 is on the emulated phone on this PC.\n", false,
     [](CommandLineTest &t) {
         EXPECT_TRUE(TestPhone::readAll(t.m_phone.phoneFile(kPhoneScreens[3])) ==
                     TestPhone::readAll(kPicture));
     }},
    {"SendTakesTheScreenInAnyCase", nothing,
     [](CommandLineTest &) {
         return QStringList{u"send"_s, kPicture, u"Startup1"_s};
     },
     0, "Done! Startup Screen 1 is on the emulated phone on this PC.\n", false,
     [](CommandLineTest &t) {
         EXPECT_TRUE(TestPhone::readAll(t.m_phone.phoneFile(kPhoneScreens[0])) ==
                     TestPhone::readAll(kPicture));
     }},
    {"SendOfAMissingFileKeepsTheScreen", [](CommandLineTest &t) { t.putScreens(1); },
     [](CommandLineTest &) {
         return QStringList{u"send"_s, u"missing.gif"_s, u"startup2"_s};
     },
     1,
     "The picture was not set as Startup Screen 2.\n\nCannot read \"missing.gif\": there is no such file.\n",
     false, [](CommandLineTest &t) { t.expectScreens(1, 1000); }},
    {"SendToAScreenThatIsNotOne", nothing,
     [](CommandLineTest &) {
         return QStringList{u"send"_s, kPicture, u"startup3"_s};
     },
     2,
     "\"startup3\" is not a phone screen: SCREEN is startup1, startup2, shutdown1 or shutdown2.\n"
     "usage: lumenveil send FILE SCREEN\nTry \"lumenveil send --help\".\n",
     false,
     [](CommandLineTest &t) { EXPECT_FALSE(QFileInfo::exists(t.m_phone.phoneFile(kPhoneScreens[0]))); }},
    {"SendWithoutItsScreen", nothing,
     [](CommandLineTest &) {
         return QStringList{u"send"_s, kPicture};
     },
     2,
     "\"send\" takes FILE SCREEN, but 1 was given.\nusage: lumenveil send FILE SCREEN\nTry \"lumenveil send "
     "--help\".\n",
     false, nothing},
    {"FetchSavesTheScreen", [](CommandLineTest &t) { t.putScreens(2); },
     [](CommandLineTest &t) {
         return QStringList{u"fetch"_s, u"shutdown1"_s, t.file(u"out.gif"_s)};
     },
     0, "Done! Shut Down Screen 1 came from the emulated phone on this PC.\n", false,
     [](CommandLineTest &t) {
         EXPECT_TRUE(TestPhone::readAll(t.file(u"out.gif"_s)) == TestPhone::pattern(1200, 4));
     }},
    {"FetchOfAScreenNotOnThePhone", nothing,
     [](CommandLineTest &t) {
         return QStringList{u"fetch"_s, u"startup1"_s, t.file(u"out.gif"_s)};
     },
     1,
     "Startup Screen 1 was not fetched from the phone.\n\nCannot open for reading the phone file "
     "\"\\IPSM\\Startup1.gif\": the file does not exist (CE error 2).\n",
     false, [](CommandLineTest &t) { EXPECT_FALSE(QFileInfo::exists(t.file(u"out.gif"_s))); }},
    {"FetchIntoAFolderThatIsNotThere", [](CommandLineTest &t) { t.putScreens(2); },
     [](CommandLineTest &t) {
         return QStringList{u"fetch"_s, u"startup1"_s, t.file(u"none/out.gif"_s)};
     },
     1, "Startup Screen 1 was not fetched from the phone.\n\nCannot write \"", true, nothing},
    {"FetchOverAFifoLeavesIt",
     [](CommandLineTest &t) {
         t.putScreens(2);
         ASSERT_EQ(mkfifo(QFile::encodeName(t.file(u"pipe.gif"_s)).constData(), 0600), 0);
     },
     [](CommandLineTest &t) {
         return QStringList{u"fetch"_s, u"startup1"_s, t.file(u"pipe.gif"_s), u"--replace"_s};
     },
     1, "pipe.gif\": it is not an ordinary file.\n", true,
     [](CommandLineTest &t) {
         struct stat info;
         ASSERT_EQ(::stat(QFile::encodeName(t.file(u"pipe.gif"_s)).constData(), &info), 0);
         EXPECT_TRUE(S_ISFIFO(info.st_mode)) << "the FIFO is still there";
     }},
    {"FetchOverAFileNeedsReplace",
     [](CommandLineTest &t) {
         t.putScreens(2);
         TestPhone::writeAll(t.file(u"out.gif"_s), "the user's own picture");
     },
     [](CommandLineTest &t) {
         return QStringList{u"fetch"_s, u"shutdown1"_s, t.file(u"out.gif"_s)};
     },
     1, "Shut Down Screen 1 was not fetched from the phone.\n\n\"", true,
     [](CommandLineTest &t) {
         EXPECT_EQ(TestPhone::readAll(t.file(u"out.gif"_s)), QByteArray("the user's own picture"));
     }},
    {"FetchWithReplaceReplacesTheFile",
     [](CommandLineTest &t) {
         t.putScreens(2);
         TestPhone::writeAll(t.file(u"out.gif"_s), "the user's own picture");
     },
     [](CommandLineTest &t) {
         return QStringList{u"fetch"_s, u"shutdown1"_s, t.file(u"out.gif"_s), u"--replace"_s};
     },
     0, "Done! Shut Down Screen 1 came from the emulated phone on this PC.\n", false,
     [](CommandLineTest &t) {
         EXPECT_TRUE(TestPhone::readAll(t.file(u"out.gif"_s)) == TestPhone::pattern(1200, 4));
     }},
    {"FetchNeverWritesThroughALink",
     [](CommandLineTest &t) {
         t.putScreens(2);
         TestPhone::writeAll(t.file(u"elsewhere.gif"_s), "the user's own picture");
         ASSERT_TRUE(QFile::link(t.file(u"elsewhere.gif"_s), t.file(u"link.gif"_s)));
     },
     [](CommandLineTest &t) {
         return QStringList{u"fetch"_s, u"shutdown1"_s, t.file(u"link.gif"_s), u"--replace"_s};
     },
     1, "link.gif\": it is a symbolic link, which a fetch does not write through.\n", true,
     [](CommandLineTest &t) {
         EXPECT_EQ(TestPhone::readAll(t.file(u"elsewhere.gif"_s)), QByteArray("the user's own picture"));
         EXPECT_TRUE(QFileInfo(t.file(u"link.gif"_s)).isSymLink());
     }},
    {"BackupUnderANameThatExistsNeedsReplace",
     [](CommandLineTest &t) {
         t.putScreens(3);
         t.putBackup(t.program(u"Saturday"_s), 9);
     },
     [](CommandLineTest &) {
         return QStringList{u"backup"_s, u"Saturday"_s};
     },
     1, "The backup was not made.\n\nThere is a backup in \"", true,
     [](CommandLineTest &t) {
         for (size_t i = 0; i < kScreenSlots.size(); ++i)
             EXPECT_TRUE(TestPhone::readAll(t.program(u"Saturday/"_s + kScreenSlots[i].backupName)) ==
                         TestPhone::pattern(2000 + 100 * i, 9 + i))
                 << kScreenSlots[i].backupName;
     }},
    {"BackupWithReplaceReplacesTheBackup",
     [](CommandLineTest &t) {
         t.putScreens(3);
         t.putBackup(t.program(u"Saturday"_s), 9);
     },
     [](CommandLineTest &) {
         return QStringList{u"backup"_s, u"Saturday"_s, u"--replace"_s};
     },
     0, "\" now holds the phone's four screens. The screens came from the emulated phone on this PC.\n", true,
     [](CommandLineTest &t) {
         for (size_t i = 0; i < kScreenSlots.size(); ++i)
             EXPECT_TRUE(TestPhone::readAll(t.program(u"Saturday/"_s + kScreenSlots[i].backupName)) ==
                         TestPhone::pattern(1000 + 100 * i, 3 + i))
                 << kScreenSlots[i].backupName;
     }},
    {"BackupIntoTheProgramFolder", [](CommandLineTest &t) { t.putScreens(3); },
     [](CommandLineTest &) {
         return QStringList{u"backup"_s, u"Saturday"_s};
     },
     0,
     "Backup complete. You'll now have a new dir in the path of this app. The screens came from the emulated "
     "phone on this PC.\n",
     false,
     [](CommandLineTest &t) {
         for (size_t i = 0; i < kScreenSlots.size(); ++i)
             EXPECT_TRUE(TestPhone::readAll(t.program(u"Saturday/"_s + kScreenSlots[i].backupName)) ==
                         TestPhone::pattern(1000 + 100 * i, 3 + i))
                 << kScreenSlots[i].backupName;
         EXPECT_FALSE(QFileInfo::exists(t.dataHome())) << "the program folder is the backup place";
     }},
    {"BackupUnderAPath", [](CommandLineTest &t) { t.putScreens(3); },
     [](CommandLineTest &) {
         return QStringList{u"backup"_s, u"a/b"_s};
     },
     1, "The backup was not made.\n\nThe name \"a/b\" holds \"/\"", true,
     [](CommandLineTest &t) { EXPECT_FALSE(QFileInfo::exists(t.program(u"a"_s))); }},
    {"ScreensSaveThoseOnThePhoneIntoAFolder",
     [](CommandLineTest &t) {
         t.putScreens(3);
         ASSERT_TRUE(QFile::remove(phoneScreen(t.m_phone, Startup2)));
         QDir().mkpath(t.file(u"saved"_s));
         TestPhone::writeAll(t.file(u"saved/ShutDown2.gif"_s), "kept");
     },
     [](CommandLineTest &t) {
         return QStringList{u"screens"_s, u"--save"_s, t.file(u"saved"_s)};
     },
     1, "", false,
     [](CommandLineTest &t) {
         EXPECT_TRUE(TestPhone::readAll(t.file(u"saved/Startup1.gif"_s)) == TestPhone::pattern(1000, 3));
         EXPECT_TRUE(TestPhone::readAll(t.file(u"saved/ShutDown1.gif"_s)) == TestPhone::pattern(1200, 5));
         EXPECT_FALSE(QFileInfo::exists(t.file(u"saved/Startup2.gif"_s))) << "not on the phone";
         EXPECT_EQ(TestPhone::readAll(t.file(u"saved/ShutDown2.gif"_s)), QByteArray("kept"))
             << "replaced without --replace";
     }},
    {"ScreensSaveWithReplace",
     [](CommandLineTest &t) {
         t.putScreens(3);
         QDir().mkpath(t.file(u"saved"_s));
         TestPhone::writeAll(t.file(u"saved/ShutDown2.gif"_s), "old");
     },
     [](CommandLineTest &t) {
         return QStringList{u"screens"_s, u"--save"_s, t.file(u"saved"_s), u"--replace"_s};
     },
     0, "", false,
     [](CommandLineTest &t) {
         for (size_t i = 0; i < kScreenSlots.size(); ++i)
             EXPECT_TRUE(TestPhone::readAll(t.file(u"saved/"_s + kScreenSlots[i].backupName)) ==
                         TestPhone::pattern(1000 + 100 * i, 3 + i))
                 << kScreenSlots[i].backupName;
     }},
    {"ScreensSaveIntoNoFolder", [](CommandLineTest &t) { t.putScreens(3); },
     [](CommandLineTest &t) {
         return QStringList{u"screens"_s, u"--save"_s, t.file(u"none"_s)};
     },
     1, "Nothing was saved: \"", true,
     [](CommandLineTest &t) { EXPECT_FALSE(QFileInfo::exists(t.file(u"none"_s))); }},
    {"BackupOfAPhoneWithoutScreens", nothing,
     [](CommandLineTest &) {
         return QStringList{u"backup"_s, u"Empty"_s};
     },
     1,
     "The backup was not made: none of the four screens is on the phone, so there is nothing to back up.\n",
     false, [](CommandLineTest &t) { EXPECT_FALSE(QFileInfo::exists(t.program(u"Empty"_s))); }},
    {"BackupSkipsAScreenNotOnThePhone",
     [](CommandLineTest &t) {
         t.putScreens(3);
         ASSERT_TRUE(QFile::remove(phoneScreen(t.m_phone, ShutDown2)));
     },
     [](CommandLineTest &) {
         return QStringList{u"backup"_s, u"Saturday"_s};
     },
     0,
     "Shut Down Screen 2 is not on the phone: skipped\nBackup complete. You'll now have a new dir in the "
     "path of this app. The screens came from the emulated phone on this PC.\n",
     false,
     [](CommandLineTest &t) {
         EXPECT_EQ(QDir(t.program(u"Saturday"_s)).entryList(QDir::Files, QDir::Name),
                   QStringList({u"ShutDown1.gif"_s, u"Startup1.gif"_s, u"Startup2.gif"_s}));
     }},
    {"RestoreSendsTheFour", [](CommandLineTest &t) { t.putBackup(t.file(u"Saved"_s), 5); },
     [](CommandLineTest &t) {
         return QStringList{u"restore"_s, t.file(u"Saved"_s)};
     },
     0, "Backup restored! It is on the emulated phone on this PC.\n", false,
     [](CommandLineTest &t) { t.expectScreens(5, 2000); }},
    {"RestoreOfAFolderWithoutTheShutDownScreens",
     [](CommandLineTest &t) {
         t.putScreens(1);
         t.putBackup(t.file(u"Half"_s), 5);
         QFile::remove(t.file(u"Half/ShutDown1.gif"_s));
     },
     [](CommandLineTest &t) {
         return QStringList{u"restore"_s, t.file(u"Half"_s)};
     },
     1, "This directory appears not to have the 1st shut down screen. Please select a good backup.\n", false,
     [](CommandLineTest &t) { t.expectScreens(1, 1000); }},
    {"RestoreOfNoFolder", nothing,
     [](CommandLineTest &) {
         return QStringList{u"restore"_s, u"nowhere"_s};
     },
     1, "\"nowhere\" is not a folder. Give the folder of a backup.\n", false, nothing},
    {"RestoreOfAPlainFile",
     [](CommandLineTest &t) {
         t.putScreens(1);
         TestPhone::writeAll(t.file(u"plain"_s), "not a backup");
     },
     [](CommandLineTest &t) {
         return QStringList{u"restore"_s, t.file(u"plain"_s)};
     },
     1, "plain\" is not a folder. Give the folder of a backup.\n", true,
     [](CommandLineTest &t) { t.expectScreens(1, 1000); }},
    {"InstallCopiesThePackageAndMarksTheFirstRun", nothing,
     [](CommandLineTest &) { return QStringList{u"install"_s}; }, 0,
     "Done! The setup package is on the emulated phone on this PC. Run LumenVeil.cab from Accessories in the "
     "phone's Start Menu. After a hard reset, run \"lumenveil install\" again.\n",
     false,
     [](CommandLineTest &t) {
         EXPECT_TRUE(TestPhone::readAll(
                         t.m_phone.phoneFile(u"IPSM/Windows/Start Menu/Accessories/LumenVeil.cab"_s)) ==
                     TestPhone::readAll(t.program(kPieces + u"LumenVeil.cab"_s)));
         EXPECT_EQ(FirstRunMark(), u"no"_s);
     }},
    {"InstallWithoutThePackage",
     [](CommandLineTest &t) { QFile::remove(t.program(kPieces + u"LumenVeil.cab"_s)); },
     [](CommandLineTest &) { return QStringList{u"install"_s}; }, 1,
     "The setup package was not copied to the phone. Run \"lumenveil install\" to try again.\n\nCannot "
     "read \"",
     true,
     [](CommandLineTest &) {
         EXPECT_TRUE(FirstRunMark().isNull())
             << "the first run is marked only once the package is on the phone";
     }},
    {"InstallPhoneProgramCopiesItUnderItsPhoneName", nothing,
     [](CommandLineTest &) { return QStringList{u"install-phone-program"_s}; }, 0,
     "Success! The program may now be run from the accessories menu. It is on the emulated phone on this "
     "PC.\n",
     false,
     [](CommandLineTest &t) {
         EXPECT_TRUE(TestPhone::readAll(
                         t.m_phone.phoneFile(u"IPSM/Windows/Start Menu/Accessories/LumenVeil.exe"_s)) ==
                     TestPhone::readAll(t.program(kPieces + u"SPV edition/LumenVeilSPV.exe"_s)));
         EXPECT_TRUE(FirstRunMark().isNull()) << "only the setup package's copy marks the first run";
     }},
    {"InstallPhoneProgramWithoutIt",
     [](CommandLineTest &t) { QFile::remove(t.program(kPieces + u"SPV edition/LumenVeilSPV.exe"_s)); },
     [](CommandLineTest &) { return QStringList{u"install-phone-program"_s}; }, 1,
     "Lumen Veil SPV edition was not copied to the phone.\n\nCannot read \"", true, nothing},
    {"InstallWithAnArgument", nothing,
     [](CommandLineTest &) {
         return QStringList{u"install"_s, u"now"_s};
     },
     2,
     "\"install\" takes no arguments, but 1 was given.\nusage: lumenveil install\nTry \"lumenveil install "
     "--help\".\n",
     false, nothing},
    {"NoSuchCommand", nothing, [](CommandLineTest &) { return QStringList{u"sned"_s}; }, 2,
     "\"sned\" is not a command.\nTry \"lumenveil --help\".\n", false, nothing},
    {"NoSuchOption", nothing,
     [](CommandLineTest &) {
         return QStringList{u"phone-info"_s, u"--all"_s};
     },
     2, "Unknown option 'all'.\nusage: lumenveil phone-info\nTry \"lumenveil phone-info --help\".\n", false,
     nothing},
    {"APhoneThatCannotBeOpened",
     [](CommandLineTest &t) {
         TestPhone::writeAll(t.m_phone.phoneFolder(), "a file where the phone's folder goes");
     },
     [](CommandLineTest &) { return QStringList{u"screens"_s}; }, 1,
     "Cannot connect to the phone: a file stands where the phone's folder, or one inside it, should be "
     "(CeRapiInit gave 0x8007010b).",
     true, nothing},
};

class CommandTest : public CommandLineTest, public testing::WithParamInterface<CommandCase> {};

// Each command says what it did or why not, with the exit status that goes with it.
TEST_P(CommandTest, SaysWhatItDidAndExitsWithItsStatus) {
    const CommandCase &c = GetParam();
    // The ground has to come before the arguments and the run, and the check last, all on this one
    // object: the paths in the arguments and those in the check are then the same.
    c.ground(*this);

    const Outcome outcome = run(c.arguments(*this));

    EXPECT_EQ(outcome.exitCode, c.exitCode) << outcome.said.toStdString();
    if (c.saidPart)
        EXPECT_TRUE(outcome.said.contains(QString::fromUtf8(c.said))) << outcome.said.toStdString();
    else
        EXPECT_EQ(outcome.said, QString::fromUtf8(c.said));
    // The checks before this one do not end the test, so a wrong exit status or message still lets
    // the files be looked at.
    c.check(*this);
}

INSTANTIATE_TEST_SUITE_P(Commands, CommandTest, testing::ValuesIn(kCommands), CaseKey());

// On a first start, a command makes no first run: no copy, no mark, and no window to show a box in.
TEST_F(CommandLineTest, ACommandOnAFirstStartMakesNoFirstRun) {
    ASSERT_TRUE(FirstRunMark().isNull());

    const Outcome outcome = run({u"send"_s, kPicture, u"startup1"_s});

    EXPECT_EQ(outcome.exitCode, 0) << outcome.said.toStdString();
    EXPECT_EQ(outcome.said, u"Done! Startup Screen 1 is on the emulated phone on this PC.\n"_s);
    EXPECT_TRUE(FirstRunMark().isNull());
    EXPECT_FALSE(
        QFileInfo::exists(m_phone.phoneFile(u"IPSM/Windows/Start Menu/Accessories/LumenVeil.cab"_s)));
}

// Without a display the window cannot open: that is said, not left to Qt's abort.
// A picture that is there opens the window ("Make a phone screen" on it), as no argument does; a
// name that is neither a command nor a file is no command.
TEST_F(CommandLineTest, TheWindowWithoutADisplaySaysSo) {
    for (const QStringList &arguments : {QStringList(), QStringList{kPicture}}) {
        const Outcome outcome = run(arguments);
        EXPECT_EQ(outcome.exitCode, 1) << arguments.join(' ').toStdString();
        EXPECT_EQ(outcome.said,
                  u"There is no display to open the window on (DISPLAY is not set). The commands work "
                  "without one: see \"lumenveil --help\".\n"_s);
        EXPECT_TRUE(FirstRunMark().isNull()) << "no first run without a window";
    }
    const Outcome missing = run({file(u"holiday.jpg"_s)});
    EXPECT_EQ(missing.exitCode, 2);
    EXPECT_TRUE(missing.said.startsWith(u"\""_s + file(u"holiday.jpg"_s) + u"\" is not a command.\n"_s))
        << missing.said.toStdString();
    ASSERT_EQ(mkfifo(QFile::encodeName(file(u"pipe.jpg"_s)).constData(), 0600), 0);
    for (const QString &other : {file(u"pipe.jpg"_s), m_dir.path()}) {
        const Outcome refused = run({other});
        EXPECT_EQ(refused.exitCode, 2);
        EXPECT_TRUE(refused.said.startsWith(
            u"\""_s + other + u"\" is not a command, nor a picture to open: it is not an ordinary file.\n"_s))
            << refused.said.toStdString();
    }
}

// ---- What is not a command of the phone

TEST_F(CommandLineTest, HelpListsEveryCommandOnStandardOutput) {
    const Outcome outcome = run({u"--help"_s});
    EXPECT_EQ(outcome.exitCode, 0);
    for (const char *command : {"send FILE SCREEN", "fetch SCREEN FILE", "backup NAME", "restore FOLDER",
                                "screens", "install", "install-phone-program"})
        EXPECT_TRUE(outcome.output.contains(QLatin1String(command))) << command << " not in\n"
                                                                     << outcome.output.toStdString();
    EXPECT_TRUE(outcome.output.contains(u"SCREEN is startup1, startup2, shutdown1 or shutdown2."_s));
    // Help that was asked for goes to standard output, and standard error stays empty. After a
    // wrong command line it is the other stream that speaks.
    EXPECT_EQ(outcome.said, QString());
}

TEST_F(CommandLineTest, HelpOfACommandShowsItsArguments) {
    const Outcome outcome = run({u"fetch"_s, u"--help"_s});
    EXPECT_EQ(outcome.exitCode, 0);
    EXPECT_TRUE(outcome.output.contains(u"[options] fetch SCREEN FILE"_s)) << outcome.output.toStdString();
    EXPECT_TRUE(outcome.output.contains(u"Saves the phone's screen SCREEN as FILE."_s))
        << outcome.output.toStdString();
}

// The SCREEN line only where the command takes a SCREEN.
TEST_F(CommandLineTest, HelpOfACommandSpeaksOnlyOfWhatItTakes) {
    for (const char *command : {"send", "fetch", "backup", "restore", "screens", "install", "make-screen"}) {
        const Outcome outcome = run({QLatin1String(command), u"--help"_s});
        EXPECT_EQ(outcome.exitCode, 0) << command;
        const bool takesScreen = outcome.output.contains(u"[options] "_s + QLatin1String(command)) &&
                                 outcome.output.section(u'\n', 0, 0).contains(u"SCREEN"_s);
        EXPECT_EQ(outcome.output.contains(u"SCREEN is startup1"_s), takesScreen)
            << command << "\n"
            << outcome.output.toStdString();
        EXPECT_TRUE(outcome.output.contains(u"Exit status: 0 done, 1 failed, 2 wrong use."_s)) << command;
    }
}

TEST_F(CommandLineTest, AnOptionGivenTwiceIsRefused) {
    const Outcome outcome = run({u"phone-info"_s, u"--help"_s, u"--help"_s});
    EXPECT_EQ(outcome.exitCode, 2);
    EXPECT_EQ(outcome.said,
              u"--help is given more than once.\nusage: lumenveil phone-info\nTry \"lumenveil phone-info "
              "--help\".\n"_s);
    EXPECT_EQ(outcome.output, QString());
}

// Without the phone link beside it, the program still starts: what needs no phone works, and a
// command of the phone says what is missing.
TEST_F(CommandLineTest, WithoutLibRapiTheHelpVersionAndMakeScreenWork) {
    ASSERT_TRUE(QFile::remove(program(u"libRapi.so"_s)));
    const Outcome version = run({u"--version"_s});
    EXPECT_EQ(version.exitCode, 0) << version.said.toStdString();
    EXPECT_EQ(version.output, u"LumenVeil 1.0\n"_s);
    const Outcome help = run({u"send"_s, u"--help"_s});
    EXPECT_EQ(help.exitCode, 0) << help.said.toStdString();
    EXPECT_TRUE(help.output.contains(u"send FILE SCREEN"_s)) << help.output.toStdString();
    const Outcome made = run({u"make-screen"_s, kPicture, file(u"screen.gif"_s)});
    EXPECT_EQ(made.exitCode, 0) << made.said.toStdString();
    EXPECT_EQ(made.said, u"Saved the phone screen in \"%1\".\n"_s.arg(file(u"screen.gif"_s)));
    EXPECT_TRUE(QFileInfo(file(u"screen.gif"_s)).size() > 0);
    const Outcome screens = run({u"screens"_s});
    EXPECT_EQ(screens.exitCode, 1);
    EXPECT_TRUE(screens.said.startsWith(u"Cannot connect to the phone: the phone link, libRapi.so, cannot be "
                                        "loaded ("_s +
                                        program(u"libRapi.so"_s)))
        << screens.said.toStdString();
}

// Messages name the command as it was started: the package's "lumenveil", the program folder's
// "LumenVeil".
TEST_F(CommandLineTest, MessagesNameTheCommandAsItWasStarted) {
    for (const QString &command : {u"lumenveil"_s, u"LumenVeil"_s}) {
        SCOPED_TRACE(command.toStdString());
        const Outcome wrong = run({u"send"_s, kPicture}, command);
        EXPECT_EQ(wrong.exitCode, 2);
        EXPECT_TRUE(
            wrong.said.endsWith(u"\nusage: %1 send FILE SCREEN\nTry \"%1 send --help\".\n"_s.arg(command)))
            << wrong.said.toStdString();
        QImage photo(8, 8, QImage::Format_RGB32);
        photo.fill(Qt::darkCyan);
        ASSERT_TRUE(photo.save(file(u"photo.gif"_s), "JPEG")); // a JPEG under a GIF's name
        const Outcome jpeg = run({u"send"_s, file(u"photo.gif"_s), u"startup1"_s}, command);
        EXPECT_TRUE(jpeg.said.contains(u"Make a phone screen of it first: %1 make-screen \""_s.arg(command)))
            << jpeg.said.toStdString();
    }
}

TEST_F(CommandLineTest, VersionIsTheProjects) {
    const Outcome outcome = run({u"--version"_s});
    EXPECT_EQ(outcome.exitCode, 0);
    EXPECT_EQ(outcome.output, u"LumenVeil 1.0\n"_s);
}

// The four screens, each with its size, or "not on the phone", on standard output.
TEST_F(CommandLineTest, ScreensListsTheFourWithTheirSizes) {
    // Slot 0 gets 2,475 bytes and slot 3 an empty file, with nothing in between. An empty file
    // must be listed as "0 bytes", not as missing.
    TestPhone::writeAll(m_phone.phoneFile(kPhoneScreens[0]), TestPhone::pattern(2475));
    TestPhone::writeAll(m_phone.phoneFile(kPhoneScreens[3]), QByteArray());

    const Outcome outcome = run({u"screens"_s});

    // A screen that is not on the phone is an ordinary answer here, so the status is still 0.
    EXPECT_EQ(outcome.exitCode, 0) << outcome.said.toStdString();
    EXPECT_EQ(outcome.output, u"startup1   \\IPSM\\Startup1.gif     2475 bytes\n"
                              "startup2   \\IPSM\\Startup2.gif     not on the phone\n"
                              "shutdown1  \\IPSM\\ShutDown1.gif    not on the phone\n"
                              "shutdown2  \\IPSM\\ShutDown2.gif    0 bytes\n"_s);
    EXPECT_EQ(outcome.said, QString());
}

// A screen file that cannot be read is said on its line, and the command fails.
TEST_F(CommandLineTest, ScreensSaysWhichCannotBeRead) {
    // A folder under the screen's name is there but cannot be opened as a file, for root either.
    // It must be told as an error, not as "not on the phone".
    ASSERT_TRUE(QDir().mkpath(m_phone.phoneFile(kPhoneScreens[1])));

    const Outcome outcome = run({u"screens"_s});

    EXPECT_EQ(outcome.exitCode, 1);
    EXPECT_TRUE(
        outcome.output.contains(u"startup2   \\IPSM\\Startup2.gif     Cannot open for reading the phone file "
                                "\"\\IPSM\\Startup2.gif\": access is denied"_s))
        << outcome.output.toStdString();
}

// ---- A program folder that cannot be written, as an install under /usr is for a user

// The program folder copied below /usr, in a mount namespace of the test's own where the test is
// root and /usr/local a fresh tmpfs: the folder can be written, and still no backup goes into it.
TEST_F(CommandLineTest, AnInstalledProgramBacksUpIntoTheDataFolderForRootToo) {
    putScreens(6);
    QProcess process;
    process.setProcessEnvironment(environment());
    process.start(u"unshare"_s,
                  {u"-rm"_s, u"sh"_s, u"-c"_s,
                   u"mount -t tmpfs none /usr/local && mkdir /usr/local/lib && "
                   "cp -r \"$0\" /usr/local/lib/lumenveil && "
                   "/usr/local/lib/lumenveil/LumenVeil backup Night && ls -A /usr/local/lib/lumenveil"_s,
                   program()});
    ASSERT_TRUE(process.waitForFinished(60000));
    const QString said = QString::fromUtf8(process.readAllStandardError());
    ASSERT_EQ(process.exitCode(), 0) << said.toStdString();

    const QString place = dataHome() + "/lumenveil/backups/Night";
    EXPECT_EQ(said,
              QString("Backup complete. An installed Lumen Veil keeps its backups in your data folder: the "
                      "backup is in \"%1\". The screens came from the emulated phone on this PC.\n")
                  .arg(place));
    for (size_t i = 0; i < kScreenSlots.size(); ++i)
        EXPECT_TRUE(TestPhone::readAll(place + "/" + kScreenSlots[i].backupName) ==
                    TestPhone::pattern(1000 + 100 * i, 6 + i))
            << kScreenSlots[i].backupName;
    EXPECT_EQ(QString::fromUtf8(process.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts),
              QStringList({u"LumenVeil"_s, u"libRapi.so"_s, u"phone"_s}))
        << "the installed program folder holds what was installed, and nothing more";
}

TEST_F(CommandLineTest, BackupOfAReadOnlyInstallGoesToTheDataFolderAndSaysWhere) {
    putScreens(7);
    const ReadOnlyRun run =
        runWithReadOnlyFolder(program(), program(u"LumenVeil"_s), {u"backup"_s, u"Night"_s}, environment());
    ASSERT_TRUE(run.mounted) << "cannot mount the program folder read-only:\n" << run.errors.toStdString();

    const QString place = dataHome() + "/lumenveil/backups";
    EXPECT_EQ(run.exitCode, 0) << run.errors.toStdString();
    EXPECT_EQ(
        QString::fromUtf8(run.errors),
        QString("Backup complete. The program's folder cannot be written, so the backup is in \"%1\". The "
                "screens came from the emulated phone on this PC.\n")
            .arg(place + "/Night"));
    for (size_t i = 0; i < kScreenSlots.size(); ++i)
        EXPECT_TRUE(TestPhone::readAll(place + "/Night/" + kScreenSlots[i].backupName) ==
                    TestPhone::pattern(1000 + 100 * i, 7 + i))
            << kScreenSlots[i].backupName;
    const QStringList shipped =
        QDir(program()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot, QDir::Name);
    EXPECT_EQ(shipped, QStringList({u"LumenVeil"_s, u"libRapi.so"_s, u"phone"_s}));

    // And back from there, with the folder the backup named.
    putScreens(1);
    const Outcome restored = this->run({u"restore"_s, place + "/Night"});
    EXPECT_EQ(restored.exitCode, 0) << restored.said.toStdString();
    for (size_t i = 0; i < kScreenSlots.size(); ++i)
        EXPECT_TRUE(TestPhone::readAll(phoneScreen(m_phone, i)) == TestPhone::pattern(1000 + 100 * i, 7 + i));
}

// ---- The README's command lines, as a user types them

struct ReadmeExample {
    QString line;
    QString said; // for a line shown after a "$ " prompt, what it says (the indented lines below it)
};

// The README's indented lines of the command that start with "lumenveil ", in the named sections.
QList<ReadmeExample> readmeExamples(const QStringList &sections) {
    const QStringList lines =
        QString::fromUtf8(TestPhone::readAll(qEnvironmentVariable("LUMENVEIL_SOURCE_DIR") + u"/README.md"_s))
            .split(u'\n');
    QList<ReadmeExample> examples;
    bool inSection = false;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        if (lines[i].startsWith(u"## "_s))
            inSection = sections.contains(lines[i].mid(3));
        if (!inSection)
            continue;
        if (lines[i].startsWith(u"    lumenveil "_s))
            examples.append({lines[i].mid(4), {}});
        if (!lines[i].startsWith(u"    $ lumenveil "_s))
            continue;
        ReadmeExample shown{lines[i].mid(6), {}};
        while (i + 1 < lines.size() && lines[i + 1].startsWith(u"    "_s))
            shown.said += lines[++i].mid(4) + u'\n';
        examples.append(shown);
    }
    return examples;
}

// The README's listing of `screens`: its indented lines that start with a screen's name.
QStringList readmeScreensListing() {
    const QString readme =
        QString::fromUtf8(TestPhone::readAll(qEnvironmentVariable("LUMENVEIL_SOURCE_DIR") + u"/README.md"_s));
    QStringList listing;
    for (const QString &line : readme.split(u'\n')) {
        if (line.startsWith(u"    startup"_s) || line.startsWith(u"    shutdown"_s))
            listing << line.mid(4);
    }
    return listing;
}

struct LineRun {
    int exitCode;
    QString output;
    QString said;
};

class ReadmeCommandLines : public CommandLineTest {
protected:
    ReadmeCommandLines() {
        QDir().mkpath(file(u"home"_s));
        QDir().mkpath(file(u"work/samples"_s));
        const QString samples = qEnvironmentVariable("LUMENVEIL_SOURCE_DIR") + u"/samples/"_s;
        for (const QString &sample : QDir(samples).entryList(QDir::Files))
            EXPECT_TRUE(QFile::copy(samples + sample, file(u"work/samples/"_s + sample)));
        // The pictures its lines name, as a camera and a drawing program would leave them.
        QImage photo(1600, 1200, QImage::Format_RGB32);
        for (int y = 0; y < photo.height(); ++y)
            for (int x = 0; x < photo.width(); ++x)
                photo.setPixel(x, y, qRgb(x % 256, y % 256, (x + y) % 256));
        for (const char *name : {"photo.jpg", "holiday.jpg", "logo.png"})
            EXPECT_TRUE(photo.save(file(u"work/"_s + QLatin1String(name)))) << name;
    }

    // Each line at a shell in the folder with the samples, `lumenveil` the program installed as the
    // package installs it (below /usr, in a mount namespace of the test's own) and `~` a home of the
    // test's own.
    QList<LineRun> runInstalled(const QStringList &lines) {
        QString script = u"mount -t tmpfs none /usr/local && mkdir /usr/local/lib && "
                         "cp -r \"$0\" /usr/local/lib/lumenveil && mkdir /usr/local/bin && "
                         "ln -s ../lib/lumenveil/LumenVeil /usr/local/bin/lumenveil || exit 125\n"
                         "lumenveil() { /usr/local/bin/lumenveil \"$@\"; }\ncd \"$1\"\n"_s;
        for (qsizetype i = 0; i < lines.size(); ++i)
            script += u"{\n%1\n} >out.%2 2>said.%2; echo $? >status.%2\n"_s.arg(lines[i]).arg(
                i); // its own line, for its comment
        QProcessEnvironment env = environment();
        env.remove(u"XDG_DATA_HOME"_s);
        env.insert(u"HOME"_s, file(u"home"_s));
        QProcess shell;
        shell.setProcessEnvironment(env);
        shell.start(u"unshare"_s, {u"-rm"_s, u"sh"_s, u"-c"_s, script, program(), file(u"work"_s)});
        EXPECT_TRUE(shell.waitForFinished(120000));
        EXPECT_EQ(shell.exitCode(), 0) << shell.readAllStandardError().toStdString();
        QList<LineRun> runs;
        for (qsizetype i = 0; i < lines.size(); ++i) {
            const auto read = [&](const char *what) {
                return QString::fromUtf8(
                    TestPhone::readAll(file(u"work/%1.%2"_s.arg(QLatin1String(what)).arg(i))));
            };
            bool ran = false;
            runs.append({read("status").trimmed().toInt(&ran), read("out"), read("said")});
            EXPECT_TRUE(ran) << lines[i].toStdString() << " did not run";
        }
        return runs;
    }
};

// Every command line the README shows is done, and does what it says beside it.
TEST_F(ReadmeCommandLines, EachIsDone) {
    const QList<ReadmeExample> examples =
        readmeExamples({u"Any picture as a phone screen"_s, u"The command line"_s});
    QStringList lines;
    for (const ReadmeExample &example : examples) {
        if (example.said.isEmpty())
            lines << example.line;
    }
    ASSERT_GE(lines.size(), 10) << "the README's command lines are not found";
    putScreens(3);
    const QList<LineRun> runs = runInstalled(lines);

    for (qsizetype i = 0; i < lines.size(); ++i)
        EXPECT_EQ(runs[i].exitCode, 0) << lines[i].toStdString() << "\n" << runs[i].said.toStdString();
    const QString samples = file(u"work/samples/"_s);
    EXPECT_TRUE(TestPhone::readAll(phoneScreen(m_phone, 0)) == TestPhone::readAll(samples + u"Bars.gif"_s))
        << "the README's send and its backup and restore leave Bars.gif on startup1";
    EXPECT_TRUE(TestPhone::readAll(file(u"work/saved.gif"_s)) == TestPhone::pattern(1300, 6));
    EXPECT_TRUE(QFileInfo::exists(file(u"home/.local/share/lumenveil/backups/Before/Startup1.gif"_s)));
    for (const char *made : {"phone.gif", "holiday.gif", "logo.gif"}) {
        const QByteArray bytes = TestPhone::readAll(file(u"work/"_s + QLatin1String(made)));
        EXPECT_TRUE(bytes.startsWith("GIF89a") || bytes.startsWith("GIF87a")) << made;
    }
}

// The lines the README shows with what they say say just that, and `screens` lists as it shows.
TEST_F(ReadmeCommandLines, SayWhatItShows) {
    QList<ReadmeExample> shown;
    for (const ReadmeExample &example : readmeExamples({u"The command line"_s})) {
        if (!example.said.isEmpty())
            shown << example;
    }
    ASSERT_FALSE(shown.isEmpty());
    QStringList lines;
    for (const ReadmeExample &example : shown)
        lines << example.line;
    lines << u"lumenveil send samples/Bars.gif startup1"_s << u"lumenveil screens"_s;
    const QList<LineRun> runs = runInstalled(lines);

    for (qsizetype i = 0; i < shown.size(); ++i) {
        EXPECT_EQ(runs[i].exitCode, 2) << shown[i].line.toStdString();
        EXPECT_EQ(runs[i].said, shown[i].said) << shown[i].line.toStdString();
    }
    const QStringList listing = readmeScreensListing();
    ASSERT_GE(listing.size(), 2);
    const QStringList listed = runs.last().output.split(u'\n');
    for (const QString &line : listing)
        EXPECT_TRUE(listed.contains(line)) << line.toStdString() << " is not in\n"
                                           << runs.last().output.toStdString();
}

// ---- On a terminal

// On a terminal a copy shows a line with its bytes done, redrawn in place, which the next message
// replaces; Ctrl+C stops it and leaves the phone as it was. (On a pipe, as in the cases above,
// there is no such line.) The phone's line is slow, a tenth of a second for a first chunk.
TEST_F(CommandLineTest, OnATerminalACopyShowsItsBytesAndCtrlCLeavesThePhoneAsItWas) {
    const qint64 size = 200 * 1024 + 3;
    TestPhone::writeAll(program(kPieces + u"SPV edition/LumenVeilSPV.exe"_s), TestPhone::pattern(size, 2));
    const QString accessories = m_phone.phoneFile(u"IPSM/Windows/Start Menu/Accessories"_s);
    ASSERT_TRUE(QDir().mkpath(accessories));
    int master = -1;
    int terminal = -1;
    ASSERT_EQ(::openpty(&master, &terminal, nullptr, nullptr, nullptr), 0);
    ::fcntl(master, F_SETFL, O_NONBLOCK);
    QByteArray shown;
    const auto readTerminal = [&] {
        char buffer[4096];
        for (ssize_t got; (got = ::read(master, buffer, sizeof buffer)) > 0;)
            shown.append(buffer, got);
    };
    QProcessEnvironment env = environment();
    preloadByName(&env, QStringLiteral(LUMENVEIL_RAPI_FAULT_LIBRARY));
    env.insert(u"LUMENVEIL_RAPI_FAULT"_s, u"rate:163840"_s);
    QProcess process;
    process.setProcessEnvironment(env);
    process.setWorkingDirectory(m_dir.path());
    process.setChildProcessModifier([terminal] { ::dup2(terminal, STDERR_FILENO); });
    process.start(program(u"LumenVeil"_s), {u"install-phone-program"_s});
    ASSERT_TRUE(process.waitForStarted());
    const QByteArray line = "\r\033[KCopying Lumen Veil SPV edition: ";
    for (int wait = 0; wait < 3000 && !shown.contains(line); ++wait) {
        readTerminal();
        QThread::msleep(10);
    }
    ASSERT_TRUE(shown.contains(line)) << shown.toStdString();
    ::kill(pid_t(process.processId()), SIGINT);
    ASSERT_TRUE(process.waitForFinished(60000));
    readTerminal();
    ::close(master);
    ::close(terminal);

    EXPECT_EQ(process.exitCode(), 1);
    EXPECT_TRUE(shown.startsWith(line + BytesDoneText(kTransferChunk, size).toUtf8())) << shown.toStdString();
    shown.replace("\r\n", "\n"); // the terminal's own line ends
    EXPECT_TRUE(
        shown.endsWith("\r\033[KLumen Veil SPV edition was not copied to the phone.\n\nIt was cancelled.\n"))
        << shown.toStdString();
    EXPECT_EQ(QDir(accessories).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList())
        << "nothing of the copy is left on the phone";
}

// ---- A phone behind a connection manager this user may not reach

// Said where no phone is found, since one may be plugged in behind it; and a phone may be, so the
// commands do not fall back to the emulated phone. A system service's folder is its group's
// (plugdev): as root the command runs as nobody, outside it; as any other user, who cannot give a
// folder to plugdev, the folder is closed to all.
TEST_F(CommandLineTest, PhonesSaysWhichManagerItCannotReach) {
    const QString folder = file(u"run/ttyUSB0"_s);
    ASSERT_TRUE(QDir().mkpath(folder));
    ASSERT_EQ(::chmod(QFile::encodeName(m_dir.path()).constData(), 0755), 0) << "the program, for nobody";
    const bool root = ::geteuid() == 0;
    const group *plugdev = ::getgrnam("plugdev");
    if (root) {
        ASSERT_NE(plugdev, nullptr) << "Debian's group plugdev";
        ASSERT_EQ(::chown(QFile::encodeName(folder).constData(), 0, plugdev->gr_gid), 0);
    }
    ASSERT_EQ(::chmod(QFile::encodeName(folder).constData(), root ? 0750 : 0), 0);
    QProcessEnvironment env = environment();
    env.insert(u"LUMENVEIL_LINK_DIRS"_s, folder);
    const auto runAs = [&](const QStringList &arguments) {
        QProcess process;
        process.setProcessEnvironment(env);
        QStringList command = QStringList{program(u"LumenVeil"_s)} + arguments;
        if (root)
            command = QStringList{u"--reuid=65534"_s, u"--regid=65534"_s, u"--clear-groups"_s} + command;
        process.start(root ? u"setpriv"_s : command.takeFirst(), command);
        EXPECT_TRUE(process.waitForFinished(30000));
        return std::make_pair(process.exitCode(), QString::fromLocal8Bit(process.readAllStandardError()));
    };
    const auto [phonesExit, phonesSaid] = runAs({u"phones"_s});
    const auto [sendExit, sendSaid] = runAs({u"send"_s, kPicture, u"startup1"_s});
    ::chmod(QFile::encodeName(folder).constData(), 0700); // for the temporary folder's removal

    const QString why = root ? QString("is for the group plugdev, which you are not in: \"sudo adduser $USER "
                                       "plugdev\", then log out and in again.")
                             : QString("is one you may not use.");
    const QString said =
        QString("No phone is connected. A phone's connection manager in %1 %2\n").arg(folder, why);
    EXPECT_EQ(phonesExit, 0) << phonesSaid.toStdString();
    EXPECT_EQ(phonesSaid, said);
    EXPECT_EQ(sendExit, 1) << sendSaid.toStdString();
    EXPECT_EQ(sendSaid, said);
    EXPECT_FALSE(QFileInfo::exists(m_phone.phoneFile(kPhoneScreens[0])));
}

} // namespace
