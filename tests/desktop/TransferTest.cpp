// Module1's transfers over the link to the emulated phone: whole files of any size, and clear
// errors that leave both sides' files as they were.
#include "CaseNames.h"
#include "Backup.h"
#include "Module1.h"
#include "ProgressLog.h"
#include "QtPrinting.h"
#include "ScopedEnv.h"
#include "TestPhone.h"

#include <rapi.h>

#include <QElapsedTimer>
#include <QTemporaryDir>

namespace {

class TransferTest : public testing::Test {
protected:
    // A fatal failure here makes gtest skip the test body, so no transfer is tried without a link.
    // TearDown still runs.
    void SetUp() override { ASSERT_EQ(CeRapiInit(), S_OK); }
    void TearDown() override { CeRapiUninit(); }

    // Only joins the names: the file need not exist, which lets the failure tests name missing
    // files and folders.
    QString desktopFile(const QString &name) const { return m_desktop.filePath(name); }

    TestPhone m_phone;
    // A phone of 32 MB: a 10 MB file sent beside a longer one it replaces.
    ScopedEnv m_store{"LUMENVEIL_STORE_SIZE", "32"};
    QTemporaryDir m_desktop;
};

struct SizeCase {
    const char *key;
    qsizetype size;
};
// The sizes run from nothing to transfer, through a single byte, up to 10 * 1024 * 1024 = 10485760
// bytes, which is far more than one small buffer holds.
const SizeCase kSizes[] = {
    {"Empty", 0},
    {"OneByte", 1},
    {"OneMoreThanTheOldBuffer", 96385},
    {"TenMegabytes", 10 * 1024 * 1024},
};

class TransferSizeTest : public TransferTest, public testing::WithParamInterface<SizeCase> {};

// The phone starts with a file 5000 bytes longer than the new one and filled differently. A send
// that wrote over it without cutting it short would leave the old tail: in the Empty case, 5000
// bytes where there should be none.
TEST_P(TransferSizeTest, SendPutsTheWholeFileOnThePhone) {
    const QByteArray bytes = TestPhone::pattern(GetParam().size);
    TestPhone::writeAll(desktopFile("picture.gif"), bytes);
    TestPhone::writeAll(m_phone.phoneFile("IPSM/Startup1.gif"),
                        TestPhone::pattern(GetParam().size + 5000, 3));
    QString error;
    ASSERT_TRUE(SendFileToPhone(desktopFile("picture.gif"), "\\IPSM\\Startup1.gif", &error))
        << error.toStdString();
    // Compared inside EXPECT_TRUE, since EXPECT_EQ would print both arrays on a failure, up to ten
    // megabytes each.
    EXPECT_TRUE(TestPhone::readAll(m_phone.phoneFile("IPSM/Startup1.gif")) == bytes)
        << "the phone file differs";
}

// The same trap the other way round: the desktop file to be replaced is 5000 bytes longer than the
// phone's, so leftovers of it would show as a difference.
TEST_P(TransferSizeTest, FetchReplacesTheDesktopFileWithTheWholePhoneFile) {
    const QByteArray bytes = TestPhone::pattern(GetParam().size);
    TestPhone::writeAll(m_phone.phoneFile("IPSM/ShutDown1.gif"), bytes);
    TestPhone::writeAll(desktopFile("ShutDown1.gif"), TestPhone::pattern(GetParam().size + 5000, 3));
    QString error;
    ASSERT_TRUE(FetchFileFromPhone("\\IPSM\\ShutDown1.gif", desktopFile("ShutDown1.gif"), &error))
        << error.toStdString();
    EXPECT_TRUE(TestPhone::readAll(desktopFile("ShutDown1.gif")) == bytes) << "the desktop file differs";
    // Hidden entries are listed too, so a temporary file whose name starts with a dot would also
    // be caught.
    EXPECT_EQ(QDir(m_desktop.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList({"ShutDown1.gif"}))
        << "nothing left behind";
}

// gtest wants parameter names that are unique within the suite and made of letters, digits and
// underscores, so a new case needs a key of that kind.
INSTANTIATE_TEST_SUITE_P(Sizes, TransferSizeTest, testing::ValuesIn(kSizes), CaseKey());

// A fetch that kept its handle on the phone file open would make the send right after it fail as a
// file in use, the way the tests with a held handle below do.
TEST_F(TransferTest, AFetchedFileCanBeReplacedAtOnce) {
    TestPhone::writeAll(m_phone.phoneFile("IPSM/Startup2.gif"), "first");
    TestPhone::writeAll(desktopFile("second.gif"), "second");
    QString error;
    ASSERT_TRUE(FetchFileFromPhone("\\IPSM\\Startup2.gif", desktopFile("first.gif"), &error))
        << error.toStdString();
    ASSERT_TRUE(SendFileToPhone(desktopFile("second.gif"), "\\IPSM\\Startup2.gif", &error))
        << error.toStdString();
    EXPECT_EQ(TestPhone::readAll(m_phone.phoneFile("IPSM/Startup2.gif")), QByteArray("second"));
    EXPECT_EQ(TestPhone::readAll(desktopFile("first.gif")), QByteArray("first"));
}

// JoinPath adds its own separator even when the folder already ends in one, so the joined path
// holds "//". The file system reads that as a single separator, and loading must not refuse it.
TEST_F(TransferTest, ADoubledSeparatorNamesTheSameDesktopFile) {
    TestPhone::writeAll(desktopFile("picture.gif"), "bytes");
    const QString joined = JoinPath(m_desktop.path() + "/", "picture.gif");
    EXPECT_EQ(joined, m_desktop.path() + "//picture.gif");
    QByteArray bytes;
    QString error;
    ASSERT_TRUE(LoadFileBytes(joined, &bytes, &error)) << error.toStdString();
    EXPECT_EQ(bytes, QByteArray("bytes"));
}

// ---- Failures: a clear error, and both files as they were.

struct SendFailureCase {
    const char *key;
    const char *source;    // desktop file, below the test's folder; "" for the folder itself
    const char *phonePath; // where it goes
    const char *expected;  // the error, %1 the desktop folder
};
// The first three cases fail on the desktop source, and their messages carry no CE error number.
// The others fail on opening the phone file and end with the number: 3, 5 or 123. With a desktop
// folder of /tmp/t, the first message reads: Cannot read "/tmp/t/missing.gif": there is no such
// file.
const SendFailureCase kSendFailures[] = {
    {"MissingSource", "missing.gif", "\\IPSM\\Startup1.gif",
     "Cannot read \"%1/missing.gif\": there is no such file."},
    {"FolderAsSource", "folder", "\\IPSM\\Startup1.gif",
     "Cannot read \"%1/folder\": it is a folder, not a file."},
    {"NoFileChosen", "folder/", "\\IPSM\\Startup1.gif",
     "Cannot read \"%1/folder/\": it is a folder, not a file."},
    {"MissingPhoneFolder", "picture.gif", "\\IPSM\\Nowhere\\Startup1.gif",
     "Cannot open for writing the phone file \"\\IPSM\\Nowhere\\Startup1.gif\": a folder on its path does "
     "not exist (CE "
     "error 3)."},
    {"PhoneFolderAsTarget", "picture.gif", "\\IPSM\\Windows",
     "Cannot open for writing the phone file \"\\IPSM\\Windows\": access is denied (it may be a folder or "
     "read-only) "
     "(CE error 5)."},
    {"BadPhoneName", "picture.gif", "\\IPSM\\Start?.gif",
     "Cannot open for writing the phone file \"\\IPSM\\Start?.gif\": the name is not a valid phone file name "
     "(CE error "
     "123)."},
};

class SendFailureTest : public TransferTest, public testing::WithParamInterface<SendFailureCase> {};

// Every case gets the same files whether it needs them or not, so the phone's Startup1.gif can be
// checked after each one, also when the send was aimed at another path.
TEST_P(SendFailureTest, SaysWhatAndWhyAndLeavesThePhoneFile) {
    const SendFailureCase &c = GetParam();
    TestPhone::writeAll(desktopFile("picture.gif"), "new picture");
    // Without this folder the two folder cases would be reported as a missing file instead, hence
    // the assertion.
    ASSERT_TRUE(QDir(m_desktop.path()).mkdir("folder"));
    TestPhone::writeAll(m_phone.phoneFile("IPSM/Startup1.gif"), "old picture");
    QString error;
    EXPECT_FALSE(SendFileToPhone(desktopFile(c.source), c.phonePath, &error));
    // The whole text is compared, so any change of wording in the messages must be made in the
    // table as well.
    EXPECT_EQ(error, QString(c.expected).arg(m_desktop.path()));
    EXPECT_EQ(TestPhone::readAll(m_phone.phoneFile("IPSM/Startup1.gif")), QByteArray("old picture"));
}

INSTANTIATE_TEST_SUITE_P(Failures, SendFailureTest, testing::ValuesIn(kSendFailures), CaseKey());

TEST_F(TransferTest, SendToAPhoneFileInUseSaysSoAndLeavesIt) {
    TestPhone::writeAll(desktopFile("picture.gif"), "new picture");
    TestPhone::writeAll(m_phone.phoneFile("IPSM/Startup1.gif"), "old picture");
    // A share mode of 0 lets nobody else open the file while the handle lives, so the send is
    // stopped as early as opening its target.
    HANDLE held = CeCreateFile(u"\\IPSM\\Startup1.gif", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    QString error;
    EXPECT_FALSE(SendFileToPhone(desktopFile("picture.gif"), "\\IPSM\\Startup1.gif", &error));
    EXPECT_EQ(error,
              QString("Cannot open for writing the phone file \"\\IPSM\\Startup1.gif\": another program is "
                      "using the file (CE error 32)."));
    CeCloseHandle(held);
    EXPECT_EQ(TestPhone::readAll(m_phone.phoneFile("IPSM/Startup1.gif")), QByteArray("old picture"));
}

TEST_F(TransferTest, SendOverAFileThatAReaderHoldsSaysSoAndLeavesIt) {
    TestPhone::writeAll(desktopFile("picture.gif"), "new picture");
    TestPhone::writeAll(m_phone.phoneFile("IPSM/Startup1.gif"), "old picture");
    // This reader shares reading and writing but not deletion. The send therefore gets past the
    // opening that stops the test above and is refused only when it comes to replace the file,
    // which is why the message differs.
    HANDLE held = CeCreateFile(u"\\IPSM\\Startup1.gif", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                               nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    QString error;
    EXPECT_FALSE(SendFileToPhone(desktopFile("picture.gif"), "\\IPSM\\Startup1.gif", &error));
    EXPECT_EQ(error,
              QString("Cannot replace the phone file \"\\IPSM\\Startup1.gif\": another program is using "
                      "the file (CE error 32). It is as it was."));
    CeCloseHandle(held);
    EXPECT_EQ(TestPhone::readAll(m_phone.phoneFile("IPSM/Startup1.gif")), QByteArray("old picture"));
    // The new bytes must not stay behind under another name once the replacing has failed. Only
    // files are listed, so the phone's own folders in IPSM do not count.
    EXPECT_EQ(QDir(m_phone.phoneFile("IPSM")).entryList(QDir::Files | QDir::Hidden),
              QStringList({"Startup1.gif"}));
}

// Only the end of each message is compared, because its beginning depends on the direction. The
// fetch is aimed at an existing desktop file to show that it is not emptied before the link is
// found to be down.
TEST_F(TransferTest, WithoutTheLinkBothDirectionsSayThePhoneIsNotConnected) {
    TestPhone::writeAll(desktopFile("picture.gif"), "desktop picture");
    CeRapiUninit();
    QString error;
    EXPECT_FALSE(SendFileToPhone(desktopFile("picture.gif"), "\\IPSM\\Startup1.gif", &error));
    EXPECT_TRUE(error.endsWith("the phone is not connected (CE error 2250).")) << error.toStdString();
    EXPECT_FALSE(FetchFileFromPhone("\\IPSM\\Startup1.gif", desktopFile("picture.gif"), &error));
    EXPECT_TRUE(error.endsWith("the phone is not connected (CE error 2250).")) << error.toStdString();
    EXPECT_EQ(TestPhone::readAll(desktopFile("picture.gif")), QByteArray("desktop picture"));
    // Opens the link again so that the CeRapiUninit in TearDown has a CeRapiInit to match.
    ASSERT_EQ(CeRapiInit(), S_OK);
}

struct FetchFailureCase {
    const char *key;
    const char *phonePath;
    const char *target;   // below the test's folder
    const char *expected; // the error, %1 the desktop folder
};
// The two phone-side cases give the whole message. The two desktop-side ones stop after the colon,
// leaving open the reason that follows, so the test compares beginnings only.
const FetchFailureCase kFetchFailures[] = {
    {"MissingPhoneFile", "\\IPSM\\Startup2.gif", "backup.gif",
     "Cannot open for reading the phone file \"\\IPSM\\Startup2.gif\": the file does not exist (CE error "
     "2)."},
    {"PhoneFolder", "\\IPSM", "backup.gif",
     "Cannot open for reading the phone file \"\\IPSM\": access is denied (it may be a folder or read-only) "
     "(CE error "
     "5)."},
    {"MissingDesktopFolder", "\\IPSM\\Startup1.gif", "nowhere/backup.gif",
     "Cannot write \"%1/nowhere/backup.gif\": "},
    {"DesktopFolderAsTarget", "\\IPSM\\Startup1.gif", "folder", "Cannot write \"%1/folder\": "},
};

class FetchFailureTest : public TransferTest, public testing::WithParamInterface<FetchFailureCase> {};

// backup.gif is checked after every case, also when the target was something else. The last checks
// show that a failed fetch neither puts a file in place of an empty folder nor creates the missing
// folder on the target's path.
TEST_P(FetchFailureTest, SaysWhatAndWhyAndLeavesTheDesktopFile) {
    const FetchFailureCase &c = GetParam();
    TestPhone::writeAll(m_phone.phoneFile("IPSM/Startup1.gif"), "phone picture");
    TestPhone::writeAll(desktopFile("backup.gif"), "older backup");
    ASSERT_TRUE(QDir(m_desktop.path()).mkdir("folder"));
    QString error;
    EXPECT_FALSE(FetchFileFromPhone(c.phonePath, desktopFile(c.target), &error));
    EXPECT_TRUE(error.startsWith(QString(c.expected).arg(m_desktop.path()))) << error.toStdString();
    EXPECT_GT(error.size(), QString(c.expected).arg(m_desktop.path()).size() - 1) << "a reason follows";
    EXPECT_EQ(TestPhone::readAll(desktopFile("backup.gif")), QByteArray("older backup"));
    EXPECT_TRUE(QFileInfo(desktopFile("folder")).isDir());
    EXPECT_FALSE(QFile::exists(desktopFile("nowhere")));
    EXPECT_EQ(TestPhone::readAll(m_phone.phoneFile("IPSM/Startup1.gif")), QByteArray("phone picture"));
}

INSTANTIATE_TEST_SUITE_P(Failures, FetchFailureTest, testing::ValuesIn(kFetchFailures), CaseKey());

// The link breaking in the middle of a transfer (the test-side fault, tests/rapi/RapiFault.cpp).
class TransferFaultTest : public TransferTest {
protected:
    // The variable belongs to the whole process, so one left set would break the transfers of
    // later tests. This override replaces the base class's TearDown, which has to be called by
    // hand to close the link.
    void TearDown() override {
        qunsetenv("LUMENVEIL_RAPI_FAULT");
        TransferTest::TearDown();
    }
};

TEST_F(TransferFaultTest, ABrokenSendSaysHowFarItGotAndLeavesThePhoneFile) {
    TestPhone::writeAll(desktopFile("picture.gif"), TestPhone::pattern(700000));
    TestPhone::writeAll(m_phone.phoneFile("IPSM/Startup1.gif"), "old picture");
    // Lets 300000 bytes through and then fails the write, which gives the count in the message:
    // 300000 of 700000.
    qputenv("LUMENVEIL_RAPI_FAULT", "write:300000");
    QString error;
    EXPECT_FALSE(SendFileToPhone(desktopFile("picture.gif"), "\\IPSM\\Startup1.gif", &error));
    EXPECT_EQ(error,
              QString("Cannot write the phone file \"\\IPSM\\Startup1.gif\": the phone could not write (CE "
                      "error 29). 300000 of 700000 bytes were written. The phone file is as it was."));
    EXPECT_EQ(TestPhone::readAll(m_phone.phoneFile("IPSM/Startup1.gif")), QByteArray("old picture"));
    // A send gathers its bytes under this name beside the target, so the old picture stays whole
    // until the new one is complete.
    EXPECT_FALSE(QFile::exists(m_phone.phoneFile("IPSM/Startup1.gif.part"))) << "nothing left behind";
}

// There was no phone file before, so the message ends with the count and does not go on to say
// that the file is as it was. The space before the 0 matters: without it, "300000 of 700000" would
// match too.
TEST_F(TransferFaultTest, ABrokenSendOfANewFileLeavesNoFile) {
    TestPhone::writeAll(desktopFile("picture.gif"), TestPhone::pattern(700000));
    qputenv("LUMENVEIL_RAPI_FAULT", "write:0");
    QString error;
    EXPECT_FALSE(SendFileToPhone(desktopFile("picture.gif"), "\\IPSM\\Startup2.gif", &error));
    EXPECT_TRUE(error.endsWith(" 0 of 700000 bytes were written.")) << error.toStdString();
    EXPECT_EQ(QDir(m_phone.phoneFile("IPSM")).entryList(QDir::Files | QDir::Hidden), QStringList());
}

// The send's own new file finds its name taken (the fault's clash): it takes another and goes on.
TEST_F(TransferFaultTest, ASendWhoseNewFileNameIsTakenTakesAnother) {
    TestPhone::writeAll(desktopFile("picture.gif"), TestPhone::pattern(5000));
    TestPhone::writeAll(m_phone.phoneFile("IPSM/Startup1.gif"), "old picture");
    qputenv("LUMENVEIL_RAPI_FAULT", "clash:1");
    QString error;
    EXPECT_TRUE(SendFileToPhone(desktopFile("picture.gif"), "\\IPSM\\Startup1.gif", &error))
        << error.toStdString();
    EXPECT_EQ(TestPhone::readAll(m_phone.phoneFile("IPSM/Startup1.gif")), TestPhone::pattern(5000));
    EXPECT_EQ(QDir(m_phone.phoneFile("IPSM")).entryList(QDir::Files | QDir::Hidden),
              QStringList({"Startup1.gif"}))
        << "nothing left behind";
}

// The new file refused its place (every rename fails): the message says whether the old screen
// was removed first, as it was when there was one.
TEST_F(TransferFaultTest, ASendWhoseMoveFailsSaysWhetherTheOldScreenIsGone) {
    struct Case {
        const char *screen;
        bool hadOld;
        const char *said;
    };
    // Where the old screen is gone, the new one waits on the phone for the next command to put it in
    // place: the phone is never left with neither.
    const Case cases[] = {
        {"Startup1.gif", true,
         " The old file was removed first; the new one waits beside it for the next command on this phone to "
         "put it in place."},
        {"Startup2.gif", false, " It is as it was."},
    };
    const QByteArray picture = TestPhone::pattern(5000);
    TestPhone::writeAll(desktopFile("picture.gif"), picture);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.screen);
        const QString screen = m_phone.phoneFile(QString("IPSM/") + c.screen);
        if (c.hadOld)
            TestPhone::writeAll(screen, "old picture");
        qputenv("LUMENVEIL_RAPI_FAULT", "move:0");
        QString error;
        EXPECT_FALSE(SendFileToPhone(desktopFile("picture.gif"), QString("\\IPSM\\") + c.screen, &error));
        qunsetenv("LUMENVEIL_RAPI_FAULT");
        EXPECT_TRUE(error.endsWith(c.said)) << error.toStdString();
        EXPECT_FALSE(QFile::exists(screen));
        EXPECT_EQ(QDir(m_phone.phoneFile("IPSM")).entryList({"~*"}, QDir::Files | QDir::Hidden).size(),
                  c.hadOld ? 1 : 0);
        EXPECT_EQ(FinishKilledSends(),
                  c.hadOld ? QString("The cut-off send to Startup Screen 1 was finished.") : QString());
        if (c.hadOld) {
            EXPECT_EQ(TestPhone::readAll(screen), picture);
        }
    }
    EXPECT_EQ(QDir(m_phone.phoneFile("IPSM")).entryList(QDir::Files | QDir::Hidden),
              QStringList({"Startup1.gif"}))
        << "nothing left behind";
}

// A phone that takes every byte of a write but keeps fewer (a full disk that says nothing) does not
// get the file in place of its screen: its size on the phone is checked first.
TEST_F(TransferFaultTest, APhoneThatKeepsFewerBytesThanItTookKeepsItsScreen) {
    TestPhone::writeAll(desktopFile("picture.gif"), TestPhone::pattern(100000));
    TestPhone::writeAll(m_phone.phoneFile("IPSM/Startup1.gif"), "old picture");
    qputenv("LUMENVEIL_RAPI_FAULT", "lose:30000");
    QString error;
    EXPECT_FALSE(SendFileToPhone(desktopFile("picture.gif"), "\\IPSM\\Startup1.gif", &error));
    qunsetenv("LUMENVEIL_RAPI_FAULT");
    EXPECT_EQ(error,
              QString("Cannot finish writing the phone file \"\\IPSM\\Startup1.gif\": the phone took 100000 "
                      "bytes but kept 30000 (it may be full). The phone file is as it was."));
    EXPECT_EQ(TestPhone::readAll(m_phone.phoneFile("IPSM/Startup1.gif")), QByteArray("old picture"));
    EXPECT_EQ(QDir(m_phone.phoneFile("IPSM")).entryList(QDir::Files | QDir::Hidden),
              QStringList({"Startup1.gif"}))
        << "nothing left behind";
}

// On a phone's serial line the calls are sized to its rate, so that the progress is told at least
// every two seconds (here a line of 64 KiB a second, on which a call of 256 KiB would take four).
TEST_F(TransferFaultTest, OnASlowLineTheProgressIsToldEveryTwoSecondsAtMost) {
    const qint64 size = 200 * 1024;
    TestPhone::writeAll(desktopFile("picture.gif"), TestPhone::pattern(size));
    qputenv("LUMENVEIL_RAPI_FAULT", "rate:65536");
    QElapsedTimer clock;
    clock.start();
    QList<qint64> told; // the milliseconds at each word of progress
    QString error;
    EXPECT_TRUE(SendFileToPhone(desktopFile("picture.gif"), "\\IPSM\\Startup1.gif", &error,
                                [&](qint64, qint64) {
                                    told << clock.elapsed();
                                    return true;
                                }))
        << error.toStdString();
    qunsetenv("LUMENVEIL_RAPI_FAULT");
    ASSERT_GE(told.size(), 3) << "the file went in too few calls for the line";
    for (qsizetype i = 0; i < told.size(); ++i)
        EXPECT_LT(told[i] - (i == 0 ? 0 : told[i - 1]), 2000) << "call " << i;
    EXPECT_TRUE(TestPhone::readAll(m_phone.phoneFile("IPSM/Startup1.gif")) == TestPhone::pattern(size));
}

// The read fails after 300000 bytes, when part of the file has already come over. That part must
// reach neither backup.gif nor any other file in the folder.
TEST_F(TransferFaultTest, ABrokenFetchLeavesTheDesktopFile) {
    TestPhone::writeAll(m_phone.phoneFile("IPSM/Startup1.gif"), TestPhone::pattern(700000));
    TestPhone::writeAll(desktopFile("backup.gif"), "older backup");
    qputenv("LUMENVEIL_RAPI_FAULT", "read:300000");
    QString error;
    EXPECT_FALSE(FetchFileFromPhone("\\IPSM\\Startup1.gif", desktopFile("backup.gif"), &error));
    EXPECT_EQ(error,
              QString("Cannot read the phone file \"\\IPSM\\Startup1.gif\": the phone could not read (CE "
                      "error 30)."));
    EXPECT_EQ(TestPhone::readAll(desktopFile("backup.gif")), QByteArray("older backup"));
    EXPECT_EQ(QDir(m_desktop.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList({"backup.gif"}))
        << "nothing left behind";
}

// ---- Progress: told after each chunk, and a cancel that leaves both sides as they were.

constexpr qint64 kChunk = kTransferChunk;

TEST_F(TransferTest, ASendTellsTheBytesDoneOfTheFileAfterEachChunk) {
    const qint64 size = 2 * kChunk + 5000;
    TestPhone::writeAll(desktopFile("picture.gif"), TestPhone::pattern(size));
    ProgressLog log;
    QString error;
    ASSERT_TRUE(SendFileToPhone(desktopFile("picture.gif"), "\\IPSM\\Startup1.gif", &error, log.progress()))
        << error.toStdString();
    const QList<std::pair<qint64, qint64>> expected = {{kChunk, size}, {size, size}};
    EXPECT_EQ(log.told, expected);
}

TEST_F(TransferTest, AFetchTellsTheBytesDoneWithNoTotal) {
    const qint64 size = kChunk + 7;
    TestPhone::writeAll(m_phone.phoneFile("IPSM/Startup1.gif"), TestPhone::pattern(size));
    ProgressLog log;
    QString error;
    ASSERT_TRUE(FetchFileFromPhone("\\IPSM\\Startup1.gif", desktopFile("backup.gif"), &error, nullptr,
                                   log.progress()))
        << error.toStdString();
    const QList<std::pair<qint64, qint64>> expected = {{kChunk, -1}, {size, -1}};
    EXPECT_EQ(log.told, expected);
}

TEST_F(TransferTest, ACancelledSendLeavesThePhoneFileAndNothingBesideIt) {
    TestPhone::writeAll(desktopFile("picture.gif"), TestPhone::pattern(3 * kChunk));
    TestPhone::writeAll(m_phone.phoneFile("IPSM/Startup1.gif"), "old picture");
    ProgressLog log(2);
    QString error;
    EXPECT_FALSE(SendFileToPhone(desktopFile("picture.gif"), "\\IPSM\\Startup1.gif", &error, log.progress()));
    EXPECT_EQ(error, "It was cancelled. The phone file is as it was.");
    EXPECT_EQ(log.told.size(), 2) << "nothing more is sent once it is cancelled";
    EXPECT_EQ(TestPhone::readAll(m_phone.phoneFile("IPSM/Startup1.gif")), QByteArray("old picture"));
    EXPECT_EQ(QDir(m_phone.phoneFile("IPSM")).entryList(QDir::Files | QDir::Hidden),
              QStringList({"Startup1.gif"}));
}

// A send whose link is lost part-way cannot remove its own file from the phone: its record stays,
// by which the next link to the phone removes the file, the screen as it was.
TEST_F(TransferTest, ASendCutOffLeavesARecordByWhichTheNextLinkRemovesItsFile) {
    TestPhone::writeAll(desktopFile("picture.gif"), TestPhone::pattern(3 * kChunk));
    TestPhone::writeAll(m_phone.phoneFile("IPSM/Startup1.gif"), "old picture");
    QString error;
    EXPECT_FALSE(
        SendFileToPhone(desktopFile("picture.gif"), "\\IPSM\\Startup1.gif", &error, [](qint64, qint64) {
            CeRapiUninit();
            return true;
        }));
    EXPECT_EQ(QDir(m_phone.phoneFile("IPSM")).entryList(QDir::Files | QDir::Hidden).size(), 2)
        << "its file stays while the phone cannot be reached";
    ASSERT_EQ(CeRapiInit(), S_OK);
    EXPECT_EQ(FinishKilledSends(), "The cut-off send to Startup Screen 1 was undone.");
    EXPECT_EQ(TestPhone::readAll(m_phone.phoneFile("IPSM/Startup1.gif")), QByteArray("old picture"));
    EXPECT_EQ(QDir(m_phone.phoneFile("IPSM")).entryList(QDir::Files | QDir::Hidden),
              QStringList({"Startup1.gif"}));
    EXPECT_EQ(FinishKilledSends(), QString()) << "nothing is left to do";
}

// A restore whose link is lost during its third screen cannot remove the screens it staged nor put
// the first two in place: its one record stays, and the next link undoes the restore whole.
TEST_F(TransferTest, ARestoreCutOffIsUndoneWholeByTheNextLink) {
    std::array<QString, kScreenSlots.size()> files;
    const qint64 size = kChunk + 100; // two calls each
    for (size_t i = 0; i < kScreenSlots.size(); ++i) {
        files[i] = desktopFile(kScreenSlots[i].backupName);
        TestPhone::writeAll(files[i], TestPhone::pattern(size, int(i)));
        TestPhone::writeAll(m_phone.phoneFile(QString("IPSM/") + kScreenSlots[i].backupName), "old screen");
    }
    QString error;
    EXPECT_FALSE(RestoreScreens(files, &error, [&](qint64 done, qint64) {
        if (done > 2 * size)
            CeRapiUninit();
        return true;
    }));
    EXPECT_EQ(QDir(m_phone.phoneFile("IPSM")).entryList(QDir::Files | QDir::Hidden).size(), 7)
        << "three staged screens stay while the phone cannot be reached";
    ASSERT_EQ(CeRapiInit(), S_OK);
    EXPECT_EQ(FinishKilledSends(), "The cut-off restore was undone.");
    for (const ScreenSlot &slot : kScreenSlots)
        EXPECT_EQ(TestPhone::readAll(m_phone.phoneFile(QString("IPSM/") + slot.backupName)), "old screen");
    EXPECT_EQ(QDir(m_phone.phoneFile("IPSM")).entryList(QDir::Files | QDir::Hidden).size(), 4);
}

// A record of the version before, which names no phone: its file beside the screen, and the phone
// path it goes to in a move record beside that when it was whole. It is finished on the phone the
// link is open on, as that version did: put in place when its move record is whole, else removed.
TEST_F(TransferTest, ARecordOfTheVersionBeforeIsFinishedAsItWas) {
    const struct {
        const char *moveRecord; // empty: none, the file was not whole
        QByteArray screen;      // afterwards
        const char *said;
    } cases[] = {
        {"\\IPSM\\Startup1.gif\n", "new picture", "The cut-off send to Startup Screen 1 was finished."},
        {"", "old picture", ""},
        {"\\IPSM\\Startup1.gif", "old picture", ""}, // cut off before its line end
    };
    const QString records = qEnvironmentVariable("XDG_DATA_HOME") + "/lumenveil/sends";
    for (const auto &c : cases) {
        SCOPED_TRACE(c.moveRecord);
        TestPhone::writeAll(m_phone.phoneFile("IPSM/Startup1.gif"), "old picture");
        TestPhone::writeAll(m_phone.phoneFile("IPSM/~5eed"), "new picture");
        if (*c.moveRecord)
            TestPhone::writeAll(m_phone.phoneFile("IPSM/~5eed.to"), c.moveRecord);
        TestPhone::writeAll(records + "/5eed.path", "\\IPSM\\~5eed");
        EXPECT_EQ(FinishKilledSends(), QString(c.said));
        EXPECT_EQ(TestPhone::readAll(m_phone.phoneFile("IPSM/Startup1.gif")), c.screen);
        EXPECT_EQ(QDir(m_phone.phoneFile("IPSM")).entryList(QDir::Files | QDir::Hidden),
                  QStringList({"Startup1.gif"}));
        EXPECT_EQ(QDir(records).entryList({"*.path", "*.send"}), QStringList());
    }
}

// A file that goes on past any phone screen's size (a phone whose file never ends, say) stops a
// fetch, a size and a backup there, with nothing written.
TEST_F(TransferTest, AFileLargerThanAnyScreenStopsAFetchASizeAndABackup) {
    QFile endless(m_phone.phoneFile("IPSM/Startup1.gif"));
    TestPhone::writeAll(endless.fileName(), "start");
    ASSERT_TRUE(endless.resize(qint64(40) << 20)); // sparse: quick to make
    const QString said =
        "The phone file \"\\IPSM\\Startup1.gif\" goes on past 32 MiB, more than any phone screen "
        "holds: it was not read to its end.";
    TestPhone::writeAll(desktopFile("backup.gif"), "older backup");
    QString error;
    EXPECT_FALSE(FetchFileFromPhone("\\IPSM\\Startup1.gif", desktopFile("backup.gif"), &error));
    EXPECT_EQ(error, said);
    EXPECT_EQ(TestPhone::readAll(desktopFile("backup.gif")), QByteArray("older backup"));
    EXPECT_EQ(QDir(m_desktop.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList({"backup.gif"}));

    qint64 size = 0;
    EXPECT_FALSE(PhoneFileSize("\\IPSM\\Startup1.gif", &size, &error));
    EXPECT_EQ(error, said);

    QStringList failures;
    QStringList skipped; // the other three screens, not on the phone
    EXPECT_FALSE(BackupScreens(m_desktop.path(), &failures, &skipped));
    EXPECT_EQ(failures, QStringList({"Startup1.gif: " + said}));
    EXPECT_FALSE(QFile::exists(desktopFile("Startup1.gif")));
}

TEST_F(TransferTest, ACancelledFetchLeavesTheDesktopFileAndNothingBesideIt) {
    TestPhone::writeAll(m_phone.phoneFile("IPSM/Startup1.gif"), TestPhone::pattern(3 * kChunk));
    TestPhone::writeAll(desktopFile("backup.gif"), "older backup");
    ProgressLog log(1);
    QString error;
    EXPECT_FALSE(FetchFileFromPhone("\\IPSM\\Startup1.gif", desktopFile("backup.gif"), &error, nullptr,
                                    log.progress()));
    EXPECT_EQ(error, "It was cancelled.");
    EXPECT_EQ(TestPhone::readAll(desktopFile("backup.gif")), QByteArray("older backup"));
    EXPECT_EQ(QDir(m_desktop.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList({"backup.gif"}));
}

} // namespace
