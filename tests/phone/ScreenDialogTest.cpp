// The screen settings dialog over the phone's Splash Screen key, driven through the program's
// WinMain as a person would: the fields it shows at start, "Update Screens", "Remove Screens",
// Quit, Back, the commands it leaves alone, and the start that fails.
#include "CaseNames.h"
#include "Bytes.h"
#include "PhoneProgram.h"
#include "SmallFileSystem.h"
#include "StderrCapture.h"

#include <tpcshell.h>

#include <QLineEdit>
#include <QProcess>

#include <array>
#include <optional>
#include <string_view>

#include <gtest/gtest.h>

namespace {

using namespace phone_test;
using namespace std::string_view_literals;

// Both this path and kKeyLine name the same key. The path goes to the registry calls without the
// root, while kKeyLine carries the root and brackets, as the key's section line in the hive's text
// that the tests search for.
constexpr char16_t kKey[] = u"\\Software\\Microsoft\\Splash Screen";
constexpr char kKeyLine[] = "[HKEY_LOCAL_MACHINE\\Software\\Microsoft\\Splash Screen]";
constexpr WPARAM kNotificationChange = 0x0300; // EN_CHANGE, as a field sends it

// The four fields top to bottom, with the value each shows.
struct Field {
    // The dialog's control id. The rows must keep the order on the screen, because every Texts
    // array is matched to them by index and typeInto goes from field to field with the Down key.
    int id;
    std::u16string_view value;
};
constexpr Field kFields[] = {{1006, u"MSBitmap"},
                             {1001, u"CarrierBitmap"},
                             {1010, u"MSShutdownBitmap"},
                             {1008, u"CarrierShutdownBitmap"}};
// Matched by index with the numbers in expectUpdated: CarrierShutdownTimeout gets 2000 and
// MSShutdownTimeout 15000.
constexpr std::u16string_view kTimes[] = {u"CarrierShutdownTimeout", u"MSShutdownTimeout"};

using Texts = std::array<std::u16string, 4>; // one per field, top to bottom

struct Stored {
    std::u16string_view name;
    DWORD type;
    // The raw bytes, with a terminating zero only if the test puts one there. That lets a case
    // store text without its zero, of odd length, or with no data.
    QByteArray data;
};

// The Splash Screen key of the phone's hive, through the registry calls.
class SplashKey {
public:
    // Opening creates the key when it is missing, so constructing a SplashKey can itself change
    // the hive. The disposition keeps which of the two happened.
    SplashKey() {
        EXPECT_EQ(
            RegCreateKeyExW(HKEY_LOCAL_MACHINE, kKey, 0, nullptr, 0, 0, nullptr, &m_key, &m_disposition),
            ERROR_SUCCESS);
    }
    ~SplashKey() { RegCloseKey(m_key); }
    SplashKey(const SplashKey &) = delete;
    SplashKey &operator=(const SplashKey &) = delete;

    // Tells whether the key was there before this very object opened it. Ask it of a new object,
    // before any other SplashKey has had the chance to create the key.
    bool existed() const { return m_disposition == REG_OPENED_EXISTING_KEY; }

    void put(const Stored &value) {
        // A string_view need not end in a zero, and the registry call takes a zero-terminated
        // name, hence the copy.
        const std::u16string name(value.name);
        EXPECT_EQ(RegSetValueExW(m_key, name.c_str(), 0, value.type,
                                 reinterpret_cast<const BYTE *>(value.data.constData()),
                                 static_cast<DWORD>(value.data.size())),
                  ERROR_SUCCESS)
            << utf8(value.name);
    }

    // The value whole, or nothing when there is no such value.
    std::optional<Stored> get(std::u16string_view name) const {
        const std::u16string wanted(name);
        DWORD size = 0;
        // The first call passes no buffer and asks for the size alone. Any result but
        // ERROR_SUCCESS counts as "no such value".
        if (RegQueryValueExW(m_key, wanted.c_str(), nullptr, nullptr, nullptr, &size) != ERROR_SUCCESS)
            return std::nullopt;
        // The type and the bytes start as fillers that no test expects, so a call that reports
        // success without filling them in fails the comparison later. The name is only a view of
        // the caller's characters and must not outlive them.
        Stored value{name, 0xdeadbeef, QByteArray(static_cast<qsizetype>(size), '\xbd')};
        EXPECT_EQ(RegQueryValueExW(m_key, wanted.c_str(), nullptr, &value.type,
                                   reinterpret_cast<BYTE *>(value.data.data()), &size),
                  ERROR_SUCCESS);
        // The read must return as many bytes as the size query promised; fewer would leave fillers
        // at the end of the data.
        EXPECT_EQ(size, static_cast<DWORD>(value.data.size()));
        return value;
    }

private:
    HKEY m_key = nullptr;
    DWORD m_disposition = 0;
};

// Gives nullptr when the control is no line edit. The callers use the result unchecked, so the id
// has to be one of those in kFields.
QLineEdit *field(HWND dialog, int id) {
    return qobject_cast<QLineEdit *>(control(dialog, id));
}

Texts fieldTexts(HWND dialog) {
    Texts texts;
    for (size_t i = 0; i < std::size(kFields); ++i)
        texts[i] = field(dialog, kFields[i].id)->text().toStdU16String();
    return texts;
}

// Moves the focus down to the field, as a person would, and types the text into it.
void typeInto(HWND dialog, int id, std::u16string_view text) {
    QWidget *screen = PhoneScreenDriver::screen(dialog);
    // Presses Down at most four times, once per field, and stops as soon as the wanted control has
    // the focus. A field above the present one is reached by going past the bottom and round to
    // the top: from 1010 to 1006 the way is 1010, 1008, 1006.
    for (size_t i = 0; i < std::size(kFields) && screen->focusWidget() != control(dialog, id); ++i)
        PhoneScreenDriver::press(dialog, Qt::Key_Down);
    // A failed ASSERT leaves only this function, so nothing is typed into a wrong field, while the
    // caller's callback goes on to its Quit.
    ASSERT_EQ(screen->focusWidget(), control(dialog, id)) << "field " << id;
    // A key for each character; one beyond ASCII comes as its text alone, as from an input method.
    for (QChar c : QStringView(text.data(), text.size()).toString()) {
        // Each step is one UTF-16 unit. A character beyond the basic plane would arrive as two
        // events with half a character each; the texts typed in these tests stay within the plane.
        if (c.unicode() < 0x80)
            QTest::keyClick(screen->focusWidget(), static_cast<char>(c.unicode()));
        else
            QTest::sendKeyEvent(QTest::Click, screen->focusWidget(), Qt::Key_unknown, QString(c),
                                Qt::NoModifier);
    }
}

// "Options", then the item, as a person chooses it.
void chooseOption(HWND dialog, const std::string &item) {
    PhoneScreenDriver::press(dialog, Qt::Key_F2);
    // A missing menu item ends only this helper. The caller still reaches the key press that quits
    // the dialog, without which runWinMain would not return.
    ASSERT_TRUE(PhoneScreenDriver::choose(item)) << item;
}

// Once the dialog is back in its own loop, records that it is still up and quits it. A dialog
// that has ended meanwhile never gets here.
void quitLater(HWND dialog, bool *stillUp) {
    // The screen is the timer's context object, so Qt drops the call if the screen is destroyed
    // before the 200 ms are over, and *stillUp keeps the false it started with. The flag has to
    // live until runWinMain has returned.
    QTimer::singleShot(200, PhoneScreenDriver::screen(dialog), [dialog, stillUp] {
        *stillUp = true;
        PhoneScreenDriver::press(dialog, Qt::Key_F1);
    });
}

std::string describe(const std::vector<ShownBox> &boxes) {
    std::string out;
    for (const ShownBox &box : boxes)
        out += "[" + box.caption + ": " + box.text + "]";
    return out;
}

// The helpers open the key anew on each call and close it before they return, so they work before
// the program starts, while its dialog is up and after it has ended.
class ScreenDialog : public ProgramTest {
protected:
    void store(const std::vector<Stored> &values) {
        // The key is created even for an empty list, which is how FailedStart gets a key without
        // values. A test that wants a true first start must not call store at all.
        SplashKey key;
        for (const Stored &value : values)
            key.put(value);
    }

    // The six values as "Update Screens" leaves them, with these texts in the fields.
    void expectUpdated(const Texts &texts, int line) {
        // The caller passes its own __LINE__, because one test calls this several times and a
        // failure inside the helper would not tell which call it was.
        SCOPED_TRACE(testing::Message() << "from line " << line);
        SplashKey key;
        for (size_t i = 0; i < std::size(kFields); ++i) {
            const std::optional<Stored> value = key.get(kFields[i].value);
            ASSERT_TRUE(value) << utf8(kFields[i].value);
            EXPECT_EQ(value->type, static_cast<DWORD>(REG_SZ)) << utf8(kFields[i].value);
            // The terminating zero belongs to the data: an empty field is expected as a single
            // zero character, bytes 00,00, not as a value without data. Hex keeps such bytes
            // readable in a failure message.
            EXPECT_EQ(value->data.toHex(','), utf16(texts[i] + u'\0').toHex(',')) << utf8(kFields[i].value);
        }
        const DWORD times[] = {2000, 15000};
        for (size_t i = 0; i < std::size(kTimes); ++i) {
            const std::optional<Stored> value = key.get(kTimes[i]);
            ASSERT_TRUE(value) << utf8(kTimes[i]);
            // The type is checked apart from the data, since a time stored earlier as text has to
            // become a REG_DWORD; one row of kUpdates starts that way.
            EXPECT_EQ(value->type, static_cast<DWORD>(REG_DWORD)) << utf8(kTimes[i]);
            EXPECT_EQ(value->data.toHex(','), dword(times[i]).toHex(',')) << utf8(kTimes[i]);
        }
    }

    void expectNoneOfTheSix(int line) {
        SCOPED_TRACE(testing::Message() << "from line " << line);
        // This creates the key if it is missing, so the check passes for a missing key as well as
        // for an empty one. Whether the program made the key has to be asked before this call.
        SplashKey key;
        for (const Field &f : kFields)
            EXPECT_FALSE(key.get(f.value)) << utf8(f.value);
        for (std::u16string_view name : kTimes)
            EXPECT_FALSE(key.get(name)) << utf8(name);
    }

    void expectNoBoxAndKeyClosed() {
        EXPECT_TRUE(driver.boxes().empty()) << describe(driver.boxes());
        // g_hKey is the program's own global handle, so this only makes sense after runWinMain has
        // returned; while the dialog is up the key may be open.
        EXPECT_EQ(g_hKey, nullptr) << "the key is closed when the dialog ends";
    }
};

const Texts kEmpty = {};
// In the order of kFields, not of the values' names: Startup1 belongs to MSBitmap, Startup2 to
// CarrierBitmap, ShutDown1 to MSShutdownBitmap and ShutDown2 to CarrierShutdownBitmap. The tables
// below copy from it while they are initialised, so it must stay defined above them.
const Texts kSlotPaths = {u"\\IPSM\\Startup1.gif", u"\\IPSM\\Startup2.gif", u"\\IPSM\\ShutDown1.gif",
                          u"\\IPSM\\ShutDown2.gif"};

// Each path stored under its field's value, with its terminating zero.
std::vector<Stored> storedPaths(const Texts &texts) {
    std::vector<Stored> values;
    for (size_t i = 0; i < std::size(kFields); ++i)
        values.push_back({kFields[i].value, REG_SZ, utf16(texts[i] + u'\0')});
    return values;
}

TEST_F(ScreenDialog, FirstStartCreatesTheKeyAndShowsFourEmptyFields) {
    ASSERT_FALSE(QFile::exists(phone.phoneHive()));
    Texts shown;
    // Starts with a text no field can show here, so a callback that never ran cannot pass for four
    // empty fields.
    shown.fill(u"not read");
    // The callback has to be set before runWinMain, which returns only when the dialog has ended.
    // The callback therefore reads the fields and also quits.
    driver.onDialogShown([&](HWND dialog) {
        shown = fieldTexts(dialog);
        PhoneScreenDriver::press(dialog, Qt::Key_F1);
    });
    // The result is 1 after a failed start too, as FailedStart expects, so it does not prove that
    // the dialog came up. The count of dialogs shown does.
    EXPECT_EQ(runWinMain(wince::programModule()), 1);
    EXPECT_EQ(driver.dialogsShown(), 1);
    expectNoBoxAndKeyClosed();
    EXPECT_EQ(shown, kEmpty);
    EXPECT_TRUE(phone.phoneHiveText().contains(kKeyLine)) << phone.phoneHiveText().toStdString();
    // Must come before expectNoneOfTheSix, which would create the key itself and make this true in
    // any case.
    EXPECT_TRUE(SplashKey().existed());
    expectNoneOfTheSix(__LINE__);
}

struct StartCase {
    const char *name;
    std::vector<Stored> stored;
    Texts shown;
    bool sizeCheckFails; // a value without data writes the size check's debug line
};

// Replaces the value of the same name and keeps the order. A name that is not in the list changes
// nothing; it is not added.
std::vector<Stored> withValue(std::vector<Stored> values, const Stored &changed) {
    for (Stored &value : values) {
        if (value.name == changed.name)
            value = changed;
    }
    return values;
}

std::vector<Stored> withoutValue(std::vector<Stored> values, std::u16string_view name) {
    std::erase_if(values, [&](const Stored &v) { return v.name == name; });
    return values;
}

// 2010 characters: 6 for the folder, 2000 times x and 4 for the ending. It must be defined before
// kStarts, which copies it.
const std::u16string kLongPath = u"\\IPSM\\" + std::u16string(2000, u'x') + u".gif";

// Most rows spoil one value and keep the other three, so a misread that touches a neighbour shows
// as well. In the odd-length row "ab" plus one byte makes 5 bytes: two whole characters show and
// the fifth byte is dropped. The sv suffix keeps the zeros written inside a literal; a view made
// from a plain pointer would end at the first one.
const StartCase kStarts[] = {
    {"AllFourShowInTheirFields", storedPaths(kSlotPaths), kSlotPaths, false},
    {"KeyWithoutValues", {{u"Unrelated", REG_SZ, utf16(u"x\0"sv)}}, kEmpty, false},
    {"AMissingValueLeavesItsFieldEmpty",
     withoutValue(storedPaths(kSlotPaths), u"MSShutdownBitmap"),
     {kSlotPaths[0], kSlotPaths[1], u"", kSlotPaths[3]},
     false},
    {"TextWithoutZeroShowsAsFarAsItsDataGoes",
     withValue(storedPaths(kSlotPaths), {u"MSBitmap", REG_SZ, utf16(u"\\IPSM\\Own.gif")}),
     {u"\\IPSM\\Own.gif", kSlotPaths[1], kSlotPaths[2], kSlotPaths[3]},
     false},
    {"TextOfOddLengthShowsItsWholeCharacters",
     withValue(storedPaths(kSlotPaths), {u"CarrierBitmap", REG_SZ, utf16(u"ab") + 'c'}),
     {kSlotPaths[0], u"ab", kSlotPaths[2], kSlotPaths[3]},
     false},
    {"TextShowsUpToItsFirstZero",
     withValue(storedPaths(kSlotPaths), {u"CarrierShutdownBitmap", REG_SZ, utf16(u"\\a.gif\0\\b.gif\0"sv)}),
     {kSlotPaths[0], kSlotPaths[1], kSlotPaths[2], u"\\a.gif"},
     false},
    {"ValueWithoutDataShowsTheEmptyText",
     withValue(storedPaths(kSlotPaths), {u"MSBitmap", REG_SZ, QByteArray()}),
     {u"", kSlotPaths[1], kSlotPaths[2], kSlotPaths[3]},
     true},
    {"TextBeyondTheBasicPlane",
     withValue(storedPaths(kSlotPaths), {u"MSShutdownBitmap", REG_SZ, utf16(u"\\IPSM\\Größe €😀.gif\0"sv)}),
     {kSlotPaths[0], kSlotPaths[1], u"\\IPSM\\Größe €😀.gif", kSlotPaths[3]},
     false},
    {"LongText",
     withValue(storedPaths(kSlotPaths), {u"CarrierBitmap", REG_SZ, utf16(kLongPath + u'\0')}),
     {kSlotPaths[0], kLongPath, kSlotPaths[2], kSlotPaths[3]},
     false},
    {"TypeIsNotExamined",
     withValue(storedPaths(kSlotPaths), {u"MSBitmap", REG_DWORD, utf16(u"AB")}),
     {u"AB", kSlotPaths[1], kSlotPaths[2], kSlotPaths[3]},
     false},
};

class ValuesAtStart : public ScreenDialog, public testing::WithParamInterface<StartCase> {};

TEST_P(ValuesAtStart, ShowInTheirFieldsAndQuitLeavesTheHiveAsItWas) {
    store(GetParam().stored);
    // Taken after the store and before the start, so the comparison at the end covers whatever the
    // program does between its start and Quit.
    const QByteArray before = phone.phoneHiveText();
    Texts shown;
    driver.onDialogShown([&](HWND dialog) {
        shown = fieldTexts(dialog);
        PhoneScreenDriver::press(dialog, Qt::Key_F1);
    });
    StderrCapture debugOutput;
    EXPECT_EQ(runWinMain(wince::programModule()), 1);
    const std::string written = debugOutput.finish();
    // Without this check a dialog that never appeared would leave shown empty and still satisfy
    // the rows that expect empty fields.
    EXPECT_EQ(driver.dialogsShown(), 1);
    expectNoBoxAndKeyClosed();
    for (size_t i = 0; i < std::size(kFields); ++i)
        EXPECT_EQ(utf8(shown[i]), utf8(GetParam().shown[i])) << "field " << kFields[i].id;
    // An equality, so it holds both ways: the debug line must appear for the value without data
    // and must be absent in the other rows.
    EXPECT_EQ(written.find("DEBUGCHK failed") != std::string::npos, GetParam().sizeCheckFails) << written;
    EXPECT_EQ(phone.phoneHiveText(), before);
}

INSTANTIATE_TEST_SUITE_P(Stored, ValuesAtStart, testing::ValuesIn(kStarts), CaseKey());

struct UpdateCase {
    const char *name;
    std::vector<Stored> stored;
    Texts typed; // appended to what each field shows
    Texts written;
};

// In the last row ".gif" is typed after the stored "\IPSM\Old", which gives "\IPSM\Old.gif", and
// the third field gets nothing and keeps its text. Both times start out wrong, one as the number 1
// and one as the text "15000", and have to end as the numbers 2000 and 15000.
const UpdateCase kUpdates[] = {
    {"EmptyFieldsStoreEmptyTexts", {}, kEmpty, kEmpty},
    {"TypedPathsOnAFirstStart", {}, kSlotPaths, kSlotPaths},
    {"TypedAfterWhatWasStored",
     {{u"MSBitmap", REG_SZ, utf16(u"\\IPSM\\Old")},
      {u"MSShutdownBitmap", REG_SZ, utf16(u"\\IPSM\\Bye.gif\0"sv)},
      {u"CarrierShutdownTimeout", REG_DWORD, dword(1)},
      {u"MSShutdownTimeout", REG_SZ, utf16(u"15000\0"sv)}},
     {u".gif", u"\\IPSM\\Größe €.gif", u"", u"\\x"},
     {u"\\IPSM\\Old.gif", u"\\IPSM\\Größe €.gif", u"\\IPSM\\Bye.gif", u"\\x"}},
};

class UpdateScreens : public ScreenDialog, public testing::WithParamInterface<UpdateCase> {};

TEST_P(UpdateScreens, StoresTheTwoTimesAndEachFieldWithItsZero) {
    // Skipped for an empty list, because store would create the key and the row would no longer be
    // a first start.
    if (!GetParam().stored.empty())
        store(GetParam().stored);
    driver.onDialogShown([&](HWND dialog) {
        for (size_t i = 0; i < std::size(kFields); ++i)
            typeInto(dialog, kFields[i].id, GetParam().typed[i]);
        chooseOption(dialog, "Update Screens");
        EXPECT_EQ(fieldTexts(dialog), GetParam().written) << "the fields stay as they were";
        PhoneScreenDriver::press(dialog, Qt::Key_F1);
    });
    EXPECT_EQ(runWinMain(wince::programModule()), 1);
    expectNoBoxAndKeyClosed();
    expectUpdated(GetParam().written, __LINE__);
}

INSTANTIATE_TEST_SUITE_P(Fields, UpdateScreens, testing::ValuesIn(kUpdates), CaseKey());

// Nothing is stored beforehand. The order of the lines shows the order of writing only when all
// six values are new.
TEST_F(ScreenDialog, UpdateScreensWritesTheTimesFirstThenTheFieldsInTheHivesOwnText) {
    driver.onDialogShown([](HWND dialog) {
        typeInto(dialog, 1006, u"\\IPSM\\Startup1.gif");
        chooseOption(dialog, "Update Screens");
        PhoneScreenDriver::press(dialog, Qt::Key_F1);
    });
    EXPECT_EQ(runWinMain(wince::programModule()), 1);
    // New values take their places in the order they were written.
    const QByteArray expected = QByteArray(kKeyLine) + "\n"
                                                       "\"CarrierShutdownTimeout\"=dword:000007d0\n"
                                                       "\"MSShutdownTimeout\"=dword:00003a98\n"
                                                       "\"CarrierBitmap\"=\"\"\n"
                                                       "\"MSBitmap\"=\"\\\\IPSM\\\\Startup1.gif\"\n"
                                                       "\"CarrierShutdownBitmap\"=\"\"\n"
                                                       "\"MSShutdownBitmap\"=\"\"\n";
    EXPECT_TRUE(phone.phoneHiveText().contains(expected)) << phone.phoneHiveText().toStdString();
}

TEST_F(ScreenDialog, RemoveScreensDeletesTheSixAndEmptiesTheFieldsThenUpdateWritesThemAgain) {
    std::vector<Stored> stored = storedPaths(kSlotPaths);
    stored.push_back({u"CarrierShutdownTimeout", REG_DWORD, dword(2000)});
    stored.push_back({u"MSShutdownTimeout", REG_DWORD, dword(15000)});
    // A value beside the six in the same key. It shows that Remove Screens deletes by name and
    // does not clear or delete the whole key.
    stored.push_back({u"Unrelated", REG_SZ, utf16(u"stays\0"sv)});
    store(stored);
    bool stillUp = false;
    driver.onDialogShown([&](HWND dialog) {
        ASSERT_EQ(fieldTexts(dialog), kSlotPaths);
        chooseOption(dialog, "Remove Screens");
        EXPECT_EQ(fieldTexts(dialog), kEmpty);
        expectNoneOfTheSix(__LINE__);
        // value_or turns a missing value into empty data, so the loss of "Unrelated" is a failed
        // comparison and not a read from an empty optional.
        EXPECT_EQ(SplashKey().get(u"Unrelated").value_or(Stored{}).data, utf16(u"stays\0"sv))
            << "only the six go";

        // Deleting values that are already gone must not count as a failure; the check for boxes
        // after the run covers this second round too.
        chooseOption(dialog, "Remove Screens"); // with nothing left to delete
        EXPECT_EQ(fieldTexts(dialog), kEmpty);

        chooseOption(dialog, "Update Screens");
        expectUpdated(kEmpty, __LINE__);
        typeInto(dialog, 1008, u"\\IPSM\\ShutDown2.gif");
        chooseOption(dialog, "Update Screens");
        expectUpdated({u"", u"", u"", u"\\IPSM\\ShutDown2.gif"}, __LINE__);
        // Pressing Quit at once would end the dialog whether or not a command had already ended
        // it. Waiting for its loop to run again tells the two apart.
        quitLater(dialog, &stillUp);
    });
    EXPECT_EQ(runWinMain(wince::programModule()), 1);
    EXPECT_TRUE(stillUp) << "Remove and Update do not end the dialog";
    expectNoBoxAndKeyClosed();
    EXPECT_TRUE(SplashKey().get(u"Unrelated"));
}

TEST_F(ScreenDialog, QuitDropsEditsWithoutWritingAnything) {
    store(storedPaths(kSlotPaths));
    const QByteArray before = phone.phoneHiveText();
    driver.onDialogShown([](HWND dialog) {
        for (const Field &f : kFields)
            typeInto(dialog, f.id, u"-edited");
        // Back is an edit as well: it takes the last character off the field typed into last.
        // Neither that nor the appended text may reach the hive.
        PhoneScreenDriver::press(dialog, Qt::Key_Escape);
        PhoneScreenDriver::press(dialog, Qt::Key_F1);
    });
    EXPECT_EQ(runWinMain(wince::programModule()), 1);
    expectNoBoxAndKeyClosed();
    EXPECT_EQ(phone.phoneHiveText(), before);
}

TEST_F(ScreenDialog, OtherCommandsAndMessagesDoNothingAndGiveTheirResults) {
    store(storedPaths(kSlotPaths));
    const QByteArray before = phone.phoneHiveText();
    // Codes the dialog must leave alone. MAKEWPARAM(40013, 1) is 65536 + 40013 = 105549, whose low
    // word alone would be Update Screens, so a dialog that looked only at the low word would write
    // here. The last entry sets bit 32 and would turn into plain 40012 if the command were cut to
    // 32 bits.
    const WPARAM commands[] = {
        IDOK,
        IDCANCEL,
        40011,
        40010,
        40015,
        0,
        MAKEWPARAM(1006, kNotificationChange),
        MAKEWPARAM(40012, 1),
        MAKEWPARAM(40013, 1),
        MAKEWPARAM(40014, 1),
        (static_cast<WPARAM>(1) << 32) | 40012, // the whole wParam is the command
    };
    bool stillUp = false;
    driver.onDialogShown([&](HWND dialog) {
        for (WPARAM command : commands)
            EXPECT_EQ(ScreenDialogProc(dialog, WM_COMMAND, command, 0), FALSE)
                << "command " << std::hex << command;
        PhoneScreenDriver::screen(dialog)->close(); // the window's close button: IDCANCEL
        EXPECT_EQ(fieldTexts(dialog), kSlotPaths);
        EXPECT_EQ(phone.phoneHiveText(), before);

        // The results the dialog gives: TRUE for hot keys whatever they are, FALSE otherwise.
        EXPECT_EQ(ScreenDialogProc(dialog, WM_COMMAND, 40013, 0), FALSE) << "Update Screens";
        // WM_HOTKEY carries the modifiers in the low word of lParam and the key in the high word.
        // With no MOD_KEYUP in the low word this is Back going down.
        EXPECT_EQ(ScreenDialogProc(dialog, WM_HOTKEY, 0, MAKELPARAM(0, VK_TBACK)), TRUE) << "Back going down";
        EXPECT_EQ(ScreenDialogProc(dialog, WM_HOTKEY, 0, MAKELPARAM(MOD_KEYUP, 0x70)), TRUE)
            << "another hot key";
        EXPECT_EQ(ScreenDialogProc(dialog, WM_USER, 0, 0), FALSE);
        quitLater(dialog, &stillUp);
    });
    EXPECT_EQ(runWinMain(wince::programModule()), 1);
    EXPECT_TRUE(stillUp) << "no command but Quit ends the dialog";
    expectNoBoxAndKeyClosed();
}

TEST_F(ScreenDialog, BackDeletesACharacterInTheFocusedFieldWhenItComesUpAndNeverEndsTheDialog) {
    bool stillUp = false;
    driver.onDialogShown([&](HWND dialog) {
        QWidget *screen = PhoneScreenDriver::screen(dialog);
        typeInto(dialog, 1006, u"\\IPSM\\a.gif");
        // Typing here last leaves the focus on 1010, so the Back presses below must act on this
        // field and not on 1006.
        typeInto(dialog, 1010, u"xy");
        // Press and release are sent apart, so the text can be read while Back is held down.
        QTest::keyPress(screen->focusWidget(), Qt::Key_Escape);
        EXPECT_EQ(field(dialog, 1010)->text().toStdString(), "xy") << "nothing while Back is down";
        QTest::keyRelease(screen->focusWidget(), Qt::Key_Escape);
        EXPECT_EQ(field(dialog, 1010)->text().toStdString(), "x");
        // One character is left at this point. The first press empties the field, and the presses
        // after it must do no harm in an empty one.
        for (int i = 0; i < 3; ++i)
            PhoneScreenDriver::press(dialog, Qt::Key_Escape); // the last one in an empty field
        EXPECT_EQ(field(dialog, 1010)->text().toStdString(), "");
        EXPECT_EQ(field(dialog, 1006)->text().toStdString(), "\\IPSM\\a.gif") << "only the focused field";

        // Back handed over by a WM_HOTKEY of its own, not by a key press.
        typeInto(dialog, 1006, u"");
        EXPECT_EQ(ScreenDialogProc(dialog, WM_HOTKEY, 0, MAKELPARAM(MOD_KEYUP, VK_TBACK)), TRUE);
        EXPECT_EQ(field(dialog, 1006)->text().toStdString(), "\\IPSM\\a.gi");
        // The same key-up message with another key: it is answered with TRUE like Back, but must
        // not delete anything.
        EXPECT_EQ(ScreenDialogProc(dialog, WM_HOTKEY, 0, MAKELPARAM(MOD_KEYUP, 0x70)), TRUE);
        EXPECT_EQ(field(dialog, 1006)->text().toStdString(), "\\IPSM\\a.gi") << "another hot key";
        quitLater(dialog, &stillUp);
    });
    EXPECT_EQ(runWinMain(wince::programModule()), 1);
    EXPECT_TRUE(stillUp) << "Back does not end the dialog";
    expectNoBoxAndKeyClosed();
}

// What the phone holds before the start: no hive, the key without values, the key with the four
// paths, or a hive that cannot be parsed.
enum class Phone { New, KeyOnly, WithPaths, Damaged };

struct FailureCase {
    const char *name;
    Phone phone;
    const char *failRead; // the value whose data the registry cannot read, or ""
    bool noSoftKeyBar;
    const char *box; // the dialog's own box before the start-up box, or nullptr
    bool dialogShows;
};

// Where a row names a box of the dialog's own, that box comes first and the start-up box follows.
// The text is the same whichever value cannot be read. A value that is missing is not an error
// even when reading it is set to fail, so that row shows the dialog.
const FailureCase kFailures[] = {
    {"DamagedHive", Phone::Damaged, "", false, "RegCreateKeyEx failed.", false},
    {"FirstValueUnreadable", Phone::WithPaths, "CarrierBitmap", false, "Cannot retrieve value STRING1.",
     false},
    {"LastValueUnreadable", Phone::WithPaths, "MSShutdownBitmap", false, "Cannot retrieve value STRING1.",
     false},
    {"UnreadableValueThatIsMissing", Phone::KeyOnly, "MSBitmap", false, nullptr, true},
    {"NoSoftKeyBar", Phone::WithPaths, "", true, nullptr, false},
    {"NoSoftKeyBarOnAFirstStart", Phone::New, "", true, nullptr, false},
    {"NoSoftKeyBarAndAnUnreadableValue", Phone::WithPaths, "MSBitmap", true, "Cannot retrieve value STRING1.",
     false},
    {"NoSoftKeyBarAndADamagedHive", Phone::Damaged, "", true, "RegCreateKeyEx failed.", false},
};

class FailedStart : public ScreenDialog, public testing::WithParamInterface<FailureCase> {
protected:
    // The environment belongs to the whole process, so a setting left behind would make reads fail
    // in later tests. The destructor also runs when an ASSERT leaves the test early.
    ~FailedStart() override { qunsetenv("LUMENVEIL_REGISTRY_FAIL_READ"); }
};

TEST_P(FailedStart, ShowsItsBoxThenTheStartUpBoxAndLeavesTheHiveAndNoKeyOpen) {
    const FailureCase &c = GetParam();
    if (c.phone == Phone::KeyOnly)
        store({});
    if (c.phone == Phone::WithPaths)
        store(storedPaths(kSlotPaths));
    // The section line lacks its closing bracket, which is what makes the hive damaged.
    if (c.phone == Phone::Damaged)
        TestPhone::writeAll(phone.phoneHive(),
                            "Windows Registry Editor Version 5.00\n\n[HKEY_LOCAL_MACHINE\n");
    const QByteArray before = phone.phoneHiveText();
    qputenv("LUMENVEIL_REGISTRY_FAIL_READ", c.failRead);
    // The start without a soft key bar runs from a changed module with the RCDATA resource 102
    // taken out; the other rows use the program's module as it is.
    HINSTANCE instance =
        c.noSoftKeyBar ? changedModule([](std::vector<res::Entry> &e) { removeResource(e, kRcData, 102); })
                       : wince::programModule();
    ASSERT_NE(instance, nullptr);
    // Only rows that expect a dialog get a callback to quit it. For the others the count of
    // dialogs below must be 0.
    if (c.dialogShows)
        driver.onDialogShown([](HWND dialog) { PhoneScreenDriver::press(dialog, Qt::Key_F1); });

    StderrCapture quiet; // the stand-ins say what they refuse
    EXPECT_EQ(runWinMain(instance), 1);
    quiet.finish();

    EXPECT_EQ(driver.dialogsShown(), c.dialogShows ? 1 : 0);
    std::vector<std::string> expected;
    if (c.box)
        expected.push_back(c.box);
    if (!c.dialogShows)
        expected.push_back("An error occurred while initializing the dialog.");
    std::vector<std::string> texts;
    for (const ShownBox &box : driver.boxes()) {
        texts.push_back(box.text);
        EXPECT_EQ(box.caption, "Error");
    }
    // Compares number and order of the boxes at once. It has to be an ASSERT, because front()
    // below needs at least one box.
    ASSERT_EQ(texts, expected);
    if (c.box) {
        EXPECT_EQ(driver.boxes().front().icon, QMessageBox::NoIcon);
    }
    EXPECT_EQ(g_hKey, nullptr) << "no key is left open";
    // On a new phone the key is created although the start fails, so the hive cannot equal what
    // was there before. In the other states it must be unchanged.
    if (c.phone == Phone::New)
        EXPECT_TRUE(phone.phoneHiveText().contains(kKeyLine)) << "the rest of the start still runs";
    else
        EXPECT_EQ(phone.phoneHiveText(), before);
}

INSTANTIATE_TEST_SUITE_P(Starts, FailedStart, testing::ValuesIn(kFailures), CaseKey());

// The program itself, started on an emulated phone: it reads the phone folder's registry.reg
// (a value there without data makes the size check write its line) and leaves the desktop's alone.
TEST_F(ScreenDialog, ProgramStartedOnAPhoneReadsThePhoneFoldersHive) {
    // The value without data is there as a sign: its debug line on the program's stderr shows that
    // this process read the hive stored here.
    store(withValue(storedPaths(kSlotPaths), {u"MSBitmap", REG_SZ, QByteArray()}));
    const QByteArray before = phone.phoneHiveText();
    QProcess program;
    program.start(programPath(), QStringList());
    ASSERT_TRUE(program.waitForStarted()) << program.errorString().toStdString();
    QByteArray debugOutput;
    const bool checked = QTest::qWaitFor(
        [&] {
            // The output may arrive in pieces, so it is gathered over the polls and the whole of
            // it is searched each time.
            debugOutput += program.readAllStandardError();
            return debugOutput.contains("DEBUGCHK failed in file");
        },
        10000);
    const bool shown =
        QTest::qWaitFor([] { return FindWindowW(u"Dialog", u"Lumen Veil") != nullptr; }, 10000);
    // The program is stopped before the results are checked, so a failed expectation does not
    // leave it running. Each wait above gives up after 10 seconds.
    program.kill();
    program.waitForFinished();
    EXPECT_TRUE(checked) << "the size check's line for the value without data: " << debugOutput.toStdString();
    EXPECT_TRUE(debugOutput.contains("ScreenDialog.cpp")) << debugOutput.toStdString();
    EXPECT_TRUE(shown) << "its dialog comes up";
    EXPECT_EQ(phone.phoneHiveText(), before);
    EXPECT_FALSE(QFile::exists(phone.desktopHive())) << "the desktop's hive is not the phone's";
}

// ---- A hive that cannot be written: "Update Screens" and "Remove Screens" say what and why.

// OnePageLeft: one free 4 KB page under a hive that needs more.
enum class Unwritable { Damaged, Full, OnePageLeft, ReadOnly };

struct UnwritableCase {
    const char *key;
    const char *command;
    Unwritable how;
    const char *box;
};

// Update Screens begins with CarrierShutdownTimeout and Remove Screens with CarrierBitmap. Each
// command stops at its first failure, so these are the names in the boxes, and there is one box,
// not one for each value.
const UnwritableCase kUnwritables[] = {
    {"UpdateOnADamagedHive", "Update Screens", Unwritable::Damaged,
     "Update Screens could not write CarrierShutdownTimeout: the phone's registry is damaged; it is left "
     "as it is."},
    {"RemoveOnADamagedHive", "Remove Screens", Unwritable::Damaged,
     "Remove Screens could not remove CarrierBitmap: the phone's registry is damaged; it is left as it is."},
    {"UpdateOnAFullPhone", "Update Screens", Unwritable::Full,
     "Update Screens could not write CarrierShutdownTimeout: the phone's storage is full."},
    {"RemoveOnAFullPhone", "Remove Screens", Unwritable::Full,
     "Remove Screens could not remove CarrierBitmap: the phone's storage is full."},
    {"UpdateWithOnePageLeft", "Update Screens", Unwritable::OnePageLeft,
     "Update Screens could not write CarrierShutdownTimeout: the phone's storage is full."},
    {"UpdateOnAReadOnlyPhone", "Update Screens", Unwritable::ReadOnly,
     "Update Screens could not write CarrierShutdownTimeout: the phone's registry may not be written "
     "(read-only)."},
    {"RemoveOnAReadOnlyPhone", "Remove Screens", Unwritable::ReadOnly,
     "Remove Screens could not remove CarrierBitmap: the phone's registry may not be written (read-only)."},
};

class UnwritableHive : public ScreenDialog, public testing::WithParamInterface<UnwritableCase> {
protected:
    // Values of another program's key, so that the hive takes more than a page.
    static void storeOtherKeys(int count) {
        HKEY other = nullptr;
        DWORD disposition = 0;
        ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"\\Software\\Other", 0, nullptr, 0, 0, nullptr, &other,
                                  &disposition),
                  ERROR_SUCCESS);
        const std::u16string text = u"kept as it was, every byte of it";
        for (int i = 0; i < count; ++i) {
            const std::u16string name = u"Value" + QString::number(i).toStdU16String();
            EXPECT_EQ(RegSetValueExW(other, name.c_str(), 0, REG_SZ,
                                     reinterpret_cast<const BYTE *>(text.c_str()),
                                     DWORD((text.size() + 1) * sizeof(char16_t))),
                      ERROR_SUCCESS);
        }
        RegCloseKey(other);
    }
};

// The box names the first value that could not be written and why; the fields keep the texts they
// were given at the start and the hive stays byte for byte as it was (a damaged one as the damage
// left it). A full or read-only phone is on a small file system of the test's own, the program's
// one-copy lock outside it.
TEST_P(UnwritableHive, SaysWhatCouldNotBeWrittenAndWhyAndLeavesTheHive) {
    const UnwritableCase &c = GetParam();
    const QString disk = SmallFileSystem::folder();
    // No small disk means that this run only hands the test over and returns. The damaged rows
    // need no disk and go on in the phone's usual folder.
    if (c.how != Unwritable::Damaged && disk.isEmpty())
        return SmallFileSystem::runThisTestInOne();
    const QString folder = c.how == Unwritable::Damaged ? phone.phoneFolder() : disk + "/phone";
    ScopedEnv usePhone("LUMENVEIL_PHONE", QFile::encodeName(folder));
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString hive = folder + "/registry.reg";
    // Points this process's registry calls at the chosen file. It must come before store, or the
    // paths would go into another hive.
    RegistryUseHive(hive, RegistryPlatform::WindowsCE);
    // Done while the disk still has room and can be written. Filling it or making it read-only has
    // to wait until the hive is complete.
    store(storedPaths(kSlotPaths));
    if (c.how == Unwritable::OnePageLeft) {
        // In the hive's text each value is a line of 44 to 46 characters, such as "Value0"="..."
        // with its line end. 300 of them come to 13690 characters, above the 12288 bytes asked for
        // below.
        storeOtherKeys(300);
        ASSERT_GT(QFileInfo(hive).size(), 3 * 4096) << "the hive must need more than the page left";
    }
    if (c.how == Unwritable::Full || c.how == Unwritable::OnePageLeft)
        SmallFileSystem::fill(disk);
    // The disk has been filled just above, so exactly this one page is given back. A rewrite of
    // the hive can begin but cannot be completed.
    if (c.how == Unwritable::OnePageLeft)
        SmallFileSystem::leaveFree(disk, 4096);
    if (c.how == Unwritable::ReadOnly)
        SmallFileSystem::makeReadOnly(disk);
    const QByteArray damaged = "Windows Registry Editor Version 5.00\n\n[HKEY_LOCAL_MACHINE\n";
    // For a damaged hive the state to keep is the damage itself, which is written only once the
    // dialog is up.
    const QByteArray before = c.how == Unwritable::Damaged ? damaged : TestPhone::readAll(hive);
    Texts shown;
    driver.onDialogShown([&](HWND dialog) {
        // The damage comes after the start has succeeded. Done earlier, it would make the start
        // fail, as FailedStart shows, and no command could be chosen.
        if (c.how == Unwritable::Damaged)
            TestPhone::writeAll(hive, damaged);
        chooseOption(dialog, c.command);
        shown = fieldTexts(dialog);
        PhoneScreenDriver::press(dialog, Qt::Key_F1);
    });
    StderrCapture quiet; // the stand-in names the damage
    EXPECT_EQ(runWinMain(wince::programModule()), 1);
    quiet.finish();
    ASSERT_EQ(driver.boxes().size(), 1u) << describe(driver.boxes());
    EXPECT_EQ(driver.boxes()[0].text, c.box);
    EXPECT_EQ(driver.boxes()[0].caption, "Error");
    // Unlike the boxes of a failed start, which carry no icon of their own kind, the box of a
    // failed command is marked critical.
    EXPECT_EQ(driver.boxes()[0].icon, QMessageBox::Critical);
    // This matters most for Remove Screens, which empties the fields when it succeeds; after a
    // failure they must still show what the hive holds.
    EXPECT_EQ(shown, kSlotPaths) << "the fields keep their texts";
    EXPECT_EQ(g_hKey, nullptr) << "the key is closed when the dialog ends";
    // Reads the file by its own path, since the hive may lie on the small disk and not in the
    // fixture's phone folder.
    EXPECT_EQ(TestPhone::readAll(hive), before);
}

INSTANTIATE_TEST_SUITE_P(Commands, UnwritableHive, testing::ValuesIn(kUnwritables), CaseKey());

} // namespace
