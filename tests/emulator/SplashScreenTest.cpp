// Power on and off: the start-up and shut-down screens are the pictures the values name, drawn as
// the phone draws them, or the phone's own screen with the reason; their times are honoured.
#include "EmulatorFixture.h"

#include "HomeScreen.h"
#include "SplashScreens.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <sys/stat.h>

namespace {

using SplashScreens::Screen;
using State = PhoneWindow::State;

// Names the format, so the bytes are decoded as a GIF whatever they hold; bytes that can't be
// decoded give a null image.
QImage picture(const QByteArray &gif) {
    return QImage::fromData(gif, "GIF");
}

class SplashScreenTest : public EmulatorTest {
protected:
    // The four sample pictures on the phone, each named by its value; both shut-down times `ms`.
    void sendFourScreens(DWORD milliseconds) {
        const char *samples[] = {"Bars", "Dawn", "Dusk", "Night"};
        const char *files[] = {"Startup1", "Startup2", "ShutDown1", "ShutDown2"};
        const char16_t *values[] = {u"MSBitmap", u"CarrierBitmap", u"MSShutdownBitmap",
                                    u"CarrierShutdownBitmap"};
        for (int i = 0; i < 4; ++i) {
            TestPhone::writeAll(phone.phoneFile(QStringLiteral("IPSM/%1.gif").arg(files[i])),
                                sourceFile(QStringLiteral("samples/%1.gif").arg(samples[i])));
            setText(values[i], QStringLiteral("\\IPSM\\%1.gif").arg(files[i]));
        }
        setDword(u"MSShutdownTimeout", milliseconds);
        setDword(u"CarrierShutdownTimeout", milliseconds);
    }

    // Powers the window on, waits for the home screen, powers it off and waits for the dark.
    void powerCycle(PhoneWindow &window) {
        // The recorder keeps the screens of earlier cycles, so the waits ask for one more than it
        // has already seen. On a second cycle Home has shown once, cycles is 2, and the old Home
        // can't satisfy the wait. The same number serves for Off, so the window must be off when
        // this is called, with each earlier start-up matched by a shut-down.
        const int cycles = recorder->count(State::Home) + 1;
        window.powerOn();
        // A failed ASSERT leaves only this helper; the calling test carries on with whatever was
        // recorded.
        ASSERT_TRUE(recorder->waitFor(State::Home, cycles));
        window.powerOff();
        ASSERT_TRUE(recorder->waitFor(State::Off, cycles));
    }
};

TEST_F(SplashScreenTest, EachScreenIsThePictureSentPixelForPixelAndTheStatusNamesIt) {
    sendFourScreens(0);
    const QByteArray hiveBefore = phone.phoneHiveText();
    auto window = makeWindow();
    powerCycle(*window);

    const struct {
        State state;
        const char *sample;
        const char *status;
    } expected[] = {
        {State::Boot1, "Bars", "Start-up screen 1: \\IPSM\\Startup1.gif"},
        {State::Boot2, "Dawn", "Start-up screen 2: \\IPSM\\Startup2.gif"},
        {State::ShutDown1, "Dusk", "Shut-down screen 1: \\IPSM\\ShutDown1.gif"},
        {State::ShutDown2, "Night", "Shut-down screen 2: \\IPSM\\ShutDown2.gif"},
    };
    for (const auto &screen : expected) {
        SCOPED_TRACE(screen.sample);
        const ShownScreen &shown = recorder->last(screen.state);
        const QImage sent = picture(sourceFile(QStringLiteral("samples/%1.gif").arg(screen.sample)));
        EXPECT_EQ(differences(shown.image, drawnAtTopLeft(sent)), "");
        EXPECT_EQ(shown.status.toStdString(), screen.status);
    }
    QList<State> order;
    for (const ShownScreen &shown : recorder->shown)
        order.append(shown.state);
    EXPECT_EQ(order, (QList<State>{State::Boot1, State::Boot2, State::Home, State::ShutDown1,
                                   State::ShutDown2, State::Off}));
    EXPECT_EQ(phone.phoneHiveText(), hiveBefore) << "the shell wrote the phone's registry";
}

struct SizeCase {
    const char *key;
    const char *file;
};

class PictureSizes : public SplashScreenTest, public ::testing::WithParamInterface<SizeCase> {};

TEST_P(PictureSizes, ShowAtTheirOwnSizeFromTheTopLeftWithTheRestBlack) {
    // Small.gif tests the black area around a picture, Large.gif the cut at 176 x 220;
    // drawnAtTopLeft builds the expected screen for both.
    const QByteArray gif = sourceFile(QStringLiteral("tests/emulator/fixtures/%1").arg(GetParam().file));
    TestPhone::writeAll(phone.phoneFile("IPSM/Startup1.gif"), gif);
    // The value spells the path in other letter case than the file on the host, IPSM/Startup1.gif,
    // so this passes only if the lookup ignores case, as the phone's paths do.
    setText(u"MSBitmap", QStringLiteral("\\ipsm\\STARTUP1.GIF"));
    const SplashScreens::Shown shown = SplashScreens::read(Screen::Boot1);
    EXPECT_EQ(shown.problem.toStdString(), "");
    EXPECT_EQ(differences(shown.image, drawnAtTopLeft(picture(gif))), "");
}

const SizeCase kSizeCases[] = {{"SmallerThanTheScreen", "Small.gif"}, {"LargerThanTheScreen", "Large.gif"}};
INSTANTIATE_TEST_SUITE_P(Emulator, PictureSizes, ::testing::ValuesIn(kSizeCases), CaseKey());

// A value or file that cannot give the screen, and what the status line says.
struct UnusableCase {
    const char *key;
    // Only Text uses the path below. Binary writes a fixed path of its own, Dword a number, and
    // DamagedHive replaces the whole registry file.
    enum class Value { Missing, Text, Dword, Binary, DamagedHive } value;
    const char *path; // the value's text
    // What makeFile puts at IPSM/Startup1.gif, whatever path the value names.
    enum class File { None, Bytes, Fifo, Folder, LinkToPicture, LinkToDevice } file;
    QByteArray bytes; // for File::Bytes: the file's content
    const char *status;
};

// GoogleTest finds this by its name and the argument's type and uses it to describe a failing
// case; without it the report would show the struct's raw bytes.
void PrintTo(const UnusableCase &c, std::ostream *out) {
    *out << c.key << ": value \"" << c.path << "\", status \"" << c.status << "\"";
}

using V = UnusableCase::Value;
using F = UnusableCase::File;

const UnusableCase kUnusableCases[] = {
    {"ValueMissing", V::Missing, "", F::None, "", "MSBitmap is not set"},
    {"ValueEmpty", V::Text, "", F::None, "", "MSBitmap is empty"},
    {"ValueADword", V::Dword, "", F::None, "", "MSBitmap is not text"},
    {"ValueBinary", V::Binary, "\\IPSM\\Startup1.gif", F::LinkToPicture, "", "MSBitmap is not text"},
    {"HiveDamaged", V::DamagedHive, "", F::None, "",
     "MSBitmap cannot be read: the phone's registry is damaged"},
    {"FileMissing", V::Text, "\\IPSM\\Startup1.gif", F::None, "",
     "MSBitmap names \\IPSM\\Startup1.gif, which is not on the phone"},
    {"FolderOnTheWayMissing", V::Text, "\\IPSM\\Nowhere\\Startup1.gif", F::None, "",
     "MSBitmap names \\IPSM\\Nowhere\\Startup1.gif, which is not on the phone"},
    {"PathNotAbsolute", V::Text, "IPSM\\Startup1.gif", F::None, "",
     "MSBitmap names IPSM\\Startup1.gif, which is not a phone path"},
    {"PathLeavesThePhone", V::Text, "\\IPSM\\..\\..\\registry.reg", F::None, "",
     "MSBitmap names \\IPSM\\..\\..\\registry.reg, which is not a phone path"},
    {"FileEmpty", V::Text, "\\IPSM\\Startup1.gif", F::Bytes, "",
     "MSBitmap names \\IPSM\\Startup1.gif, which is an empty file"},
    {"FileNotAPicture", V::Text, "\\IPSM\\Startup1.gif", F::Bytes, "a note, not a picture",
     "MSBitmap names \\IPSM\\Startup1.gif, which is not a GIF picture"},
    {"FileAPictureTooLargeToHold", V::Text, "\\IPSM\\Startup1.gif", F::Bytes,
     // 65535 x 65535 pixels in 35 bytes
     QByteArray::fromHex("474946383961ffffffff800000ff00000000ff2c00000000ffffffff0002024c01003b"),
     "MSBitmap names \\IPSM\\Startup1.gif, which is too large to show: 65535 x 65535 pixels"},
    {"FileAPictureBeyondThePreviewsLimit", V::Text, "\\IPSM\\Startup1.gif", F::Bytes,
     // 4200 x 4200 pixels, 67 MiB decoded: more than the desktop's preview holds
     QByteArray::fromHex("47494638396168106810800000ff00000000ff2c000000006810681000020244"
                         "01003b"),
     "MSBitmap names \\IPSM\\Startup1.gif, which is too large to show: 4200 x 4200 pixels"},
    {"FileAFifo", V::Text, "\\IPSM\\Startup1.gif", F::Fifo, "",
     "MSBitmap names \\IPSM\\Startup1.gif, which is not an ordinary file"},
    {"FileAFolder", V::Text, "\\IPSM\\Startup1.gif", F::Folder, "",
     "MSBitmap names \\IPSM\\Startup1.gif, which is not an ordinary file"},
    {"FileALinkToAPicture", V::Text, "\\IPSM\\Startup1.gif", F::LinkToPicture, "",
     "MSBitmap names \\IPSM\\Startup1.gif, which is not an ordinary file"},
    {"FileALinkToADevice", V::Text, "\\IPSM\\Startup1.gif", F::LinkToDevice, "",
     "MSBitmap names \\IPSM\\Startup1.gif, which is not an ordinary file"},
};

class UnusableScreens : public SplashScreenTest, public ::testing::WithParamInterface<UnusableCase> {
protected:
    // Only MSBitmap matters to the outcome, since the test reads the first start-up screen.
    void makeValue(const UnusableCase &c) {
        switch (c.value) {
        case V::Missing:
            // Here the registry exists and lacks just this one value;
            // EachSlotHasItsOwnBuiltInScreenAndNamesItsValue covers a phone with no registry at
            // all.
            setText(u"CarrierBitmap", QStringLiteral("\\IPSM\\Startup2.gif")); // the key is there
            return;
        case V::Text:
            setText(u"MSBitmap", QString::fromUtf8(c.path));
            return;
        case V::Dword:
            setDword(u"MSBitmap", 7);
            return;
        case V::Binary:
            // The path has 18 characters; with its terminating zero that is 19 UTF-16 units, or 38
            // bytes. The data is thus exactly what a text value would hold, and only the type can
            // make it unusable.
            setValue(u"MSBitmap", REG_BINARY,
                     QByteArray(reinterpret_cast<const char *>(u"\\IPSM\\Startup1.gif"), 38));
            return;
        case V::DamagedHive:
            TestPhone::writeAll(phone.phoneHive(), "not a hive\n");
            return;
        }
    }
    void makeFile(const UnusableCase &c) {
        // mkfifo and link make no folders, so IPSM must exist by the time they run.
        const QString path = phone.phoneFile("IPSM/Startup1.gif");
        switch (c.file) {
        case F::None:
            return;
        case F::Bytes:
            TestPhone::writeAll(path, c.bytes);
            return;
        case F::Fifo:
            // Opening a fifo for reading blocks until something opens it for writing, so code that
            // opened the file before looking at its kind would hang here.
            ASSERT_EQ(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
            return;
        case F::Folder:
            ASSERT_TRUE(QDir().mkpath(path));
            return;
        case F::LinkToPicture: {
            // The target is a good picture, so the link itself is the only reason left to refuse
            // it.
            const QString target = phone.root() + "/Bars.gif";
            TestPhone::writeAll(target, sourceFile("samples/Bars.gif"));
            ASSERT_TRUE(QFile::link(target, path));
            return;
        }
        case F::LinkToDevice:
            // /dev/zero has no end: code that followed the link and read the whole file would
            // never finish.
            ASSERT_TRUE(QFile::link("/dev/zero", path));
            return;
        }
    }
};

TEST_P(UnusableScreens, GiveThePhonesOwnScreenAndSayWhy) {
    const UnusableCase &c = GetParam();
    makeValue(c);
    makeFile(c);
    // Taken after makeValue, so in the damaged case it holds the damaged text, and the last check
    // shows that reading neither repairs nor replaces it.
    const QByteArray hiveBefore = phone.phoneHiveText();
    const SplashScreens::Shown shown = SplashScreens::read(Screen::Boot1);
    EXPECT_EQ(shown.problem.toStdString(), c.status);
    EXPECT_EQ(differences(shown.image, SplashScreens::builtIn(Screen::Boot1)), "");
    EXPECT_EQ(phone.phoneHiveText(), hiveBefore);
}

INSTANTIATE_TEST_SUITE_P(Emulator, UnusableScreens, ::testing::ValuesIn(kUnusableCases), CaseKey());

TEST_F(SplashScreenTest, EachSlotHasItsOwnBuiltInScreenAndNamesItsValue) {
    // No value is written in this test, so each read meets a phone that has no registry file yet;
    // the last check shows that reading doesn't create one.
    const struct {
        Screen screen;
        const char *status;
    } slots[] = {{Screen::Boot1, "MSBitmap is not set"},
                 {Screen::Boot2, "CarrierBitmap is not set"},
                 {Screen::ShutDown1, "MSShutdownBitmap is not set"},
                 {Screen::ShutDown2, "CarrierShutdownBitmap is not set"}};
    QList<QImage> seen;
    for (const auto &slot : slots) {
        const SplashScreens::Shown shown = SplashScreens::read(slot.screen);
        EXPECT_EQ(shown.problem.toStdString(), slot.status);
        EXPECT_EQ(differences(shown.image, SplashScreens::builtIn(slot.screen)), "");
        // QImage compares by content, so each built-in screen is checked against those of the
        // slots before it.
        EXPECT_FALSE(seen.contains(shown.image)) << slot.status << ": the same screen as another slot's";
        seen.append(shown.image);
    }
    EXPECT_FALSE(QFileInfo::exists(phone.phoneHive())) << "reading made the phone's registry";
}

TEST_F(SplashScreenTest, TheWindowShowsTheBuiltInScreenAndTheReasonOnItsStatusLine) {
    setText(u"MSBitmap", QStringLiteral("\\IPSM\\Startup1.gif"));
    auto window = makeWindow();
    window->powerOn();
    ASSERT_TRUE(recorder->waitFor(State::Home));
    const ShownScreen &boot1 = recorder->last(State::Boot1);
    EXPECT_EQ(boot1.status.toStdString(), "MSBitmap names \\IPSM\\Startup1.gif, which is not on the phone");
    EXPECT_EQ(differences(boot1.image, SplashScreens::builtIn(Screen::Boot1)), "");
    // The second slot has no value at all, so the two start-up screens must each carry their own
    // reason and not share one.
    EXPECT_EQ(recorder->last(State::Boot2).status.toStdString(), "CarrierBitmap is not set");
}

TEST_F(SplashScreenTest, StartUpAndShutDownTimesAreHonoured) {
    sendFourScreens(0);
    // Times far enough apart that each shut-down screen is seen to keep its own value's.
    setDword(u"MSShutdownTimeout", 150);
    setDword(u"CarrierShutdownTimeout", 1000);
    auto window = makeWindow(100);
    powerCycle(*window);
    auto gap = [&](State from, State to) { return recorder->last(to).at - recorder->last(from).at; };
    EXPECT_GE(gap(State::Boot1, State::Boot2), 100);
    EXPECT_GE(gap(State::Boot2, State::Home), 100);
    EXPECT_GE(gap(State::ShutDown1, State::ShutDown2), 150);
    EXPECT_LT(gap(State::ShutDown1, State::ShutDown2), 900);
    EXPECT_GE(gap(State::ShutDown2, State::Off), 1000);
    // Well short of the three seconds a missing time gives.
    EXPECT_LT(gap(State::ShutDown2, State::Off), 2500);
}

struct TimeCase {
    const char *key;
    // REG_NONE stands for no value at all: the test then writes nothing.
    DWORD type;
    QByteArray data;
    int milliseconds;
};

class ShutDownTimes : public SplashScreenTest, public ::testing::WithParamInterface<TimeCase> {};

TEST_P(ShutDownTimes, AreTheDwordOrThreeSeconds) {
    setText(u"MSBitmap", QString()); // the key is there
    // When nothing is written, the empty MSBitmap above has still created the key, so the Missing
    // case lacks only the time itself.
    if (GetParam().type != REG_NONE)
        setValue(u"CarrierShutdownTimeout", GetParam().type, GetParam().data);
    EXPECT_EQ(SplashScreens::shutDownMilliseconds(Screen::ShutDown2), GetParam().milliseconds);
    // Its own value is never written, so it keeps the default even when the other screen's time is
    // set; neither slot may read the other's.
    EXPECT_EQ(SplashScreens::shutDownMilliseconds(Screen::ShutDown1), 3000);
}

// The data are the stored bytes, lowest first: d0 07 00 00 is 0x07d0, or 2000 ms. Zero is a real
// time and must not be taken for a missing one. Four bytes of the wrong type, or a DWORD of only
// two bytes, fall back to 3000.
const TimeCase kTimeCases[] = {
    {"Missing", REG_NONE, {}, 3000},
    {"ADword", REG_DWORD, QByteArray("\xd0\x07\x00\x00", 4), 2000},
    {"Zero", REG_DWORD, QByteArray(4, '\0'), 0},
    {"Text", REG_SZ, QByteArray("2\0\0\0\0\0", 6), 3000},
    {"BinaryOfFourBytes", REG_BINARY, QByteArray("\xd0\x07\x00\x00", 4), 3000},
    {"ADwordOfTwoBytes", REG_DWORD, QByteArray("\xd0\x07", 2), 3000},
};
INSTANTIATE_TEST_SUITE_P(Emulator, ShutDownTimes, ::testing::ValuesIn(kTimeCases), CaseKey());

TEST_F(SplashScreenTest, AnyKeySkipsAScreenAndOnlyPowerWakesADarkPhone) {
    // A minute for each screen, far longer than the test runs, so that a change of state can only
    // come from a key.
    setDword(u"MSShutdownTimeout", 60000);
    setDword(u"CarrierShutdownTimeout", 60000);
    auto window = makeWindow(60000);
    using Key = PhoneWindow::Key;
    // On a dark phone none of these may start it or be remembered for later.
    for (Key key : {Key::Action, Key::Back, Key::Home, Key::LeftSoft})
        window->press(key);
    EXPECT_EQ(window->state(), State::Off);
    window->press(Key::Power);
    EXPECT_EQ(window->state(), State::Boot1);
    window->press(Key::Down);
    EXPECT_EQ(window->state(), State::Boot2);
    window->press(Key::RightSoft);
    EXPECT_EQ(window->state(), State::Home);
    window->press(Key::Power);
    EXPECT_EQ(window->state(), State::ShutDown1);
    window->press(Key::Up);
    EXPECT_EQ(window->state(), State::ShutDown2);
    // During shut-down Power skips the screen like the other keys; it doesn't start the phone
    // again.
    window->press(Key::Power);
    EXPECT_EQ(window->state(), State::Off);
}

TEST_F(SplashScreenTest, PowerOnReadsTheRegistryAndPicturesAgain) {
    sendFourScreens(0);
    auto window = makeWindow();
    powerCycle(*window);
    // The first screen gets a new value naming a new file. The second keeps its value while the
    // file behind it changes. Together they catch a window that holds on to either the registry
    // values or the decoded pictures from the first cycle.
    TestPhone::writeAll(phone.phoneFile("IPSM/Other.gif"), sourceFile("samples/Dusk.gif"));
    setText(u"MSBitmap", QStringLiteral("\\IPSM\\Other.gif"));
    TestPhone::writeAll(phone.phoneFile("IPSM/Startup2.gif"),
                        sourceFile("tests/emulator/fixtures/Small.gif"));
    // Waits for the second Home and the second Off, so the last recorded screens belong to this
    // cycle.
    powerCycle(*window);
    EXPECT_EQ(differences(recorder->last(State::Boot1).image,
                          drawnAtTopLeft(picture(sourceFile("samples/Dusk.gif")))),
              "");
    EXPECT_EQ(differences(recorder->last(State::Boot2).image,
                          drawnAtTopLeft(picture(sourceFile("tests/emulator/fixtures/Small.gif")))),
              "");
}

// The desktop's "send", as LumenVeil's command line runs it; its exit code, with what it said.
int sendFromTheDesktop(const QString &file, const QString &screen, QByteArray *said) {
    QProcess desktop;
    // Puts error output into the same stream, so that a failing send explains itself in the test's
    // message.
    desktop.setProcessChannelMode(QProcess::MergedChannels);
    desktop.start(qEnvironmentVariable("LUMENVEIL_BUILD_DIR") + "/LumenVeil/LumenVeil",
                  {"send", qEnvironmentVariable("LUMENVEIL_SOURCE_DIR") + "/" + file, screen});
    // Blocks without running this process's event loop, so the emulated window handles no events
    // while the desktop sends.
    EXPECT_TRUE(desktop.waitForFinished(30000));
    *said = desktop.readAll();
    // A crashed process has no meaningful exit code; -1 keeps it from passing for success.
    return desktop.exitStatus() == QProcess::NormalExit ? desktop.exitCode() : -1;
}

TEST_F(SplashScreenTest, TheDesktopReachesThePhoneWhetherItIsOnOrOff) {
    sendFourScreens(0);
    auto window = makeWindow();
    window->powerOn();
    ASSERT_TRUE(recorder->waitFor(State::Home));
    QByteArray said;
    // Sent while the phone is at its home screen; the new picture is looked for at the next
    // power-on.
    EXPECT_EQ(sendFromTheDesktop("samples/Dusk.gif", "startup1", &said), 0) << said.toStdString();
    window->powerOff();
    ASSERT_TRUE(recorder->waitFor(State::Off));
    EXPECT_EQ(sendFromTheDesktop("samples/Dawn.gif", "startup2", &said), 0) << said.toStdString();
    window->powerOn();
    // The first start-up already counted one Home, so only the second proves that the phone has
    // started again.
    ASSERT_TRUE(recorder->waitFor(State::Home, 2));
    // Bars and Chequers were there before, so Dusk and Dawn here prove that both sends arrived,
    // the one to the running phone and the one to the dark phone.
    EXPECT_EQ(differences(recorder->last(State::Boot1).image,
                          drawnAtTopLeft(picture(sourceFile("samples/Dusk.gif")))),
              "");
    EXPECT_EQ(differences(recorder->last(State::Boot2).image,
                          drawnAtTopLeft(picture(sourceFile("samples/Dawn.gif")))),
              "");
}

TEST_F(SplashScreenTest, GrabSavesEachScreenShownAsAPng) {
    sendFourScreens(0);
    const QString grabs = phone.root() + "/grabs";
    // makeWindow passes no grab folder, so the window and its recorder are built by hand, the
    // recorder before power-on so that it misses no screen.
    auto window = std::make_unique<PhoneWindow>(PhoneWindow::Options{0, grabs});
    recorder = std::make_unique<Recorder>(window.get());
    powerCycle(*window);
    EXPECT_FALSE(window->grabFailed());
    const struct {
        State state;
        const char *file;
    } saved[] = {{State::Boot1, "boot1.png"},
                 {State::Boot2, "boot2.png"},
                 {State::Home, "home.png"},
                 {State::ShutDown1, "shutdown1.png"},
                 {State::ShutDown2, "shutdown2.png"}};
    for (const auto &screen : saved) {
        SCOPED_TRACE(screen.file);
        const QImage png(grabs + "/" + screen.file);
        ASSERT_FALSE(png.isNull());
        // Compared with what the window showed, not with the samples, so the home screen can be
        // checked in the same way.
        EXPECT_EQ(differences(png, recorder->last(screen.state).image), "");
    }
    // Six states are shown in a cycle but only five files are left: the dark phone is not saved.
    EXPECT_EQ(QDir(grabs).entryList(QDir::Files).size(), 5);
}

} // namespace
