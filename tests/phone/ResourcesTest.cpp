// The phone program's compiled resources, read field by field from the bytes linked into it,
// and the texts that LoadResText gives from them.
#include "Bytes.h"
#include "LumenVeilSPV.h"
#include "ResImage.h"

#include <WinceHost.h>

#include <algorithm>
#include <string>

#include <gtest/gtest.h>

namespace {

// Reads the compiled resources as raw bytes: programImage copies them, res::read splits them into
// entries, and entry picks one by type and name. The dialog and string checks walk the data with a
// running offset that must end exactly at its size, so surplus bytes are caught; the bar and the
// menu are compared whole. The kStrings table serves both the raw string blocks and the
// LoadResText cases, so a changed text is edited there once for both. The LoadResText cases work
// on the linked bytes themselves, not on a copy, and set g_hInst before the call.
constexpr uint16_t kDialog = 5, kMenu = 4, kString = 6, kRcData = 10;

std::vector<uint8_t> programImage() {
    // Two pointers in the braces choose the vector's range constructor, since a pointer does not
    // convert to a byte.
    return {lumenveil_program_res, lumenveil_program_res_end};
}

// The reference points into the caller's vector. The tests pass a temporary list, so they must
// copy or use the data within the same expression; a reference kept longer would dangle.
const res::Entry &entry(const std::vector<res::Entry> &entries, uint16_t type, uint16_t name) {
    auto found = std::find_if(entries.begin(), entries.end(), [&](const res::Entry &e) {
        return e.type == res::Id{type, {}} && e.name == res::Id{name, {}};
    });
    // An exception fails the test with the missing type and name in its message, and spares the
    // callers a null check.
    if (found == entries.end())
        throw std::runtime_error("resource " + std::to_string(type) + "/" + std::to_string(name) +
                                 " is missing");
    return *found;
}

// Reads 16-bit characters up to a zero word and leaves the offset just after that zero. An empty
// text thus still moves it by 2.
std::u16string textAt(const std::vector<uint8_t> &bytes, size_t *at) {
    std::u16string text;
    for (; res::word(bytes, *at) != 0; *at += 2)
        text.push_back(static_cast<char16_t>(res::word(bytes, *at)));
    *at += 2;
    return text;
}

TEST(ProgramResources, AreTheDialogBarMenuAndStringsInUsEnglishAndNoOthers) {
    const std::vector<res::Entry> entries = res::read(programImage());
    std::vector<std::string> found;
    for (const res::Entry &e : entries) {
        // A resource known by number has empty texts, so its line ends in a slash; one known by a
        // text would show it there and fail the comparison below.
        found.push_back(std::to_string(e.type.number) + "/" + std::to_string(e.name.number) + "/" +
                        utf8(e.type.text) + utf8(e.name.text));
        EXPECT_EQ(e.language, 0x0409) << "language of " << found.back();
    }
    // String ids 40000-40015 make up block 40000 / 16 + 1 = 2501, 40016-40031 block 2502.
    EXPECT_EQ(found, (std::vector<std::string>{"5/101/", "10/102/", "4/103/", "6/2501/", "6/2502/"}));
}

struct ControlRow {
    uint16_t id;
    uint16_t classAtom; // 0x81 Edit, 0x82 Static
    const char16_t *text;
    int16_t x, y, cx, cy;
    uint32_t style;
};

// The order counts: the dialog test walks the template and this table in step, the four edit
// fields first and then their labels.
const ControlRow kControls[] = {
    {1006, 0x81, u"", 3, 14, 87, 12, 0x50810080},
    {1001, 0x81, u"", 3, 45, 87, 12, 0x50810080},
    {1010, 0x81, u"", 3, 75, 87, 12, 0x50810080},
    {1008, 0x81, u"", 3, 106, 87, 12, 0x50810080},
    {1000, 0x82, u"Boot Screen 1", 1, 2, 99, 10, 0x50020000},
    {1005, 0x82, u"Boot Screen 2", 1, 32, 99, 10, 0x50020000},
    {1007, 0x82, u"Shut Down Screen", 1, 62, 99, 10, 0x50020000},
    {1009, 0x82, u"Shut Down Screen 2", 1, 92, 99, 10, 0x50020000},
};

TEST(ProgramResources, DialogIsThePlainFullScreenTemplateWithItsEightControlsInOrder) {
    const std::vector<uint8_t> d = entry(res::read(programImage()), kDialog, 101).data;
    ASSERT_GE(d.size(), 18u);
    EXPECT_EQ(res::dword(d, 0), 0x90200040u) << "style (a DLGTEMPLATEEX would start with 1, 0xFFFF)";
    EXPECT_EQ(res::dword(d, 4), 0u) << "extended style";
    EXPECT_EQ(res::word(d, 8), 8) << "control count";
    EXPECT_EQ((std::vector<uint16_t>{res::word(d, 10), res::word(d, 12), res::word(d, 14), res::word(d, 16)}),
              (std::vector<uint16_t>{0, 0, 100, 292}));
    // The fixed header takes 18 bytes. Menu, class and title are one zero word each, so the point
    // size is at 24 and the font name at 26.
    size_t at = 18;
    EXPECT_EQ(res::word(d, at), 0) << "no menu";
    EXPECT_EQ(res::word(d, at + 2), 0) << "default dialog class";
    EXPECT_EQ(res::word(d, at + 4), 0) << "no title";
    at += 6;
    EXPECT_EQ(res::word(d, at), 8) << "point size";
    at += 2;
    EXPECT_EQ(textAt(d, &at), u"System");
    for (const ControlRow &row : kControls) {
        SCOPED_TRACE("control " + std::to_string(row.id));
        // Each control starts on a multiple of 4. "System" and its zero end at 40, which stays 40;
        // the first control takes 22 bytes and two zero words, ends at 66, and the next starts at
        // 68.
        at = (at + 3) / 4 * 4;
        EXPECT_EQ(res::dword(d, at), row.style) << "style";
        EXPECT_EQ(res::dword(d, at + 4), 0u) << "extended style";
        EXPECT_EQ((std::vector<int16_t>{static_cast<int16_t>(res::word(d, at + 8)),
                                        static_cast<int16_t>(res::word(d, at + 10)),
                                        static_cast<int16_t>(res::word(d, at + 12)),
                                        static_cast<int16_t>(res::word(d, at + 14))}),
                  (std::vector<int16_t>{row.x, row.y, row.cx, row.cy}));
        EXPECT_EQ(res::word(d, at + 16), row.id) << "id";
        EXPECT_EQ(res::word(d, at + 18), 0xFFFF) << "class by number";
        EXPECT_EQ(res::word(d, at + 20), row.classAtom) << "class";
        at += 22;
        EXPECT_EQ(textAt(d, &at), row.text) << "text";
        EXPECT_EQ(res::word(d, at), 0) << "creation data";
        at += 2;
    }
    // No padding follows the last control, so the offset is compared without rounding up.
    EXPECT_EQ(at, d.size()) << "bytes after the last control";
}

TEST(ProgramResources, SoftKeyBarIsSixteenWordsLeftQuitRightOptions) {
    const std::vector<uint8_t> d = entry(res::read(programImage()), kRcData, 102).data;
    ASSERT_EQ(d.size(), 32u);
    std::vector<uint16_t> words;
    for (size_t i = 0; i < d.size(); i += 2)
        words.push_back(res::word(d, i));
    // The numbers tie the bar to the other resources: 103 is the menu checked below, and 40003 and
    // 40002 are the ids of the texts Quit and Options. Renumbering any of them means changing this
    // list too.
    EXPECT_EQ(words, (std::vector<uint16_t>{103, 2,                                   //
                                            0xFFFE, 40012, 4, 0x10, 40003, 0, 0xFFFF, //
                                            0xFFFE, 40011, 4, 0x18, 40002, 0, 0}));
}

TEST(ProgramResources, MenuIsOnePopupOfUpdateThenRemove) {
    res::Writer expected;
    expected.word(0);      // version
    expected.word(0);      // header size
    // The popup is the only item at its level, so it carries the end flag itself. Unlike the two
    // commands after it, it has no id word between flags and text.
    expected.word(0x0090); // MF_POPUP | MF_END
    expected.text(u"");
    expected.word(0x0000);
    expected.word(40013);
    expected.text(u"Update Screens");
    expected.word(0x0080); // MF_END
    expected.word(40014);
    expected.text(u"Remove Screens");
    EXPECT_EQ(entry(res::read(programImage()), kMenu, 103).data, expected.bytes());
}

struct StringRow {
    UINT id;
    const char16_t *text;
};

// The case's name in test listings.
void PrintTo(const StringRow &row, std::ostream *out) {
    *out << row.id;
}

// Ids in the two blocks that have no row here, such as 40000 and 40007, are expected to be empty.
// A new string therefore needs a row, and one above 40031 also a new block in the tests.
const StringRow kStrings[] = {
    {40001, u"Lumen Veil"},
    {40002, u"Options"},
    {40003, u"Quit"},
    {40004, u"Error"},
    {40005, u"An error occurred while initializing the dialog."},
    {40006, u"RegCreateKeyEx failed."},
    {40008, u"Cannot retrieve value STRING1."},
    {40016, u"Update Screens could not write "},
    {40017, u"Remove Screens could not remove "},
    {40018, u": the phone's registry may not be written (read-only)."},
    {40019, u": the phone's storage is full."},
    {40020, u": the phone's registry is damaged; it is left as it is."},
    {40021, u": the phone's registry could not be written."},
};

// The sixteen entries of string block `block`: each used one with its text and zero, the rest empty.
void expectStringBlock(UINT block) {
    const std::vector<uint8_t> d = entry(res::read(programImage()), kString, block).data;
    size_t at = 0;
    for (UINT id = (block - 1) * 16; id < block * 16; ++id) {
        SCOPED_TRACE("string " + std::to_string(id));
        // The length counts characters, not bytes, hence the doubling below. "Quit" is stored with
        // its zero as length 5, so its entry takes 2 + 10 = 12 bytes, while an empty entry takes
        // 2.
        const uint16_t length = res::word(d, at);
        std::u16string stored;
        for (uint16_t i = 0; i < length; ++i)
            stored.push_back(static_cast<char16_t>(res::word(d, at + 2 + 2u * i)));
        at += 2 + 2u * length;
        auto row = std::find_if(std::begin(kStrings), std::end(kStrings),
                                [id](const StringRow &r) { return r.id == id; });
        if (row == std::end(kStrings))
            EXPECT_EQ(length, 0) << "an entry that is not used";
        else
            EXPECT_EQ(stored, std::u16string(row->text) + u'\0');
    }
    EXPECT_EQ(at, d.size());
}

TEST(ProgramResources, StringTableEntriesCarryTheirZeroAndNothingElseIsThere) {
    for (UINT block : {2501u, 2502u})
        expectStringBlock(block);
}
class LoadResTextTest : public testing::TestWithParam<StringRow> {};

TEST_P(LoadResTextTest, GivesTheTextInPlaceEndingAtItsOwnZero) {
    g_hInst = wince::programModule();
    ASSERT_NE(g_hInst, nullptr);
    const std::u16string expected = GetParam().text;
    LPCWSTR text = LoadResText(GetParam().id);
    ASSERT_NE(text, nullptr);
    const auto *begin = reinterpret_cast<const unsigned char *>(text);
    // The start itself is excluded too, because a length word always comes before the text.
    EXPECT_TRUE(begin > lumenveil_program_res && begin < lumenveil_program_res_end)
        << "a pointer into the resource";
    EXPECT_EQ(std::u16string(text), expected);
    // The word before the text is its stored length: the zero lies inside the entry, not in the next one.
    EXPECT_EQ(static_cast<size_t>(text[-1]), expected.size() + 1);
}

INSTANTIATE_TEST_SUITE_P(Strings, LoadResTextTest, testing::ValuesIn(kStrings),
                         [](const testing::TestParamInfo<StringRow> &row) {
                             // The id becomes the case's name, and googletest wants those unique,
                             // so an id may appear only once in kStrings.
                             return std::to_string(row.param.id);
                         });

} // namespace
