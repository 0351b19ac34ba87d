// A phone's name as it is shown and logged: what would break a line, move the text or hide in it
// is made visible as U+FFFD, a long name is cut, an empty one is said to be so.
#include "PhoneNames.h"

#include "CaseNames.h"

#include <gtest/gtest.h>

namespace {

struct NameCase {
    const char *key;
    std::string said; // by the phone, in its info packet (as UTF-8)
    std::string shown;
};

std::string repeated(std::string_view piece, size_t times) {
    std::string out;
    for (size_t i = 0; i < times; ++i)
        out += piece;
    return out;
}

const NameCase kNames[] = {
    {"Plain", "SPV", "SPV"},
    {"OtherScriptsKept", "T\u00e9l\u00e9phone \u96fb\u8a71 \U0001f4f1",
     "T\u00e9l\u00e9phone \u96fb\u8a71 \U0001f4f1"},
    {"NewlineForgingALogLine", "SPV\nPhone connected: Evil", "SPV\ufffdPhone connected: Evil"},
    {"CarriageReturnAndTab", "SPV\r\tx", "SPV\ufffd\ufffdx"},
    {"TerminalEscape", "\x1b[2J\x1b]0;owned\x07SPV", "\ufffd[2J\ufffd]0;owned\ufffdSPV"},
    {"C1ControlAndDelete", "A\u0085B\x7f", "A\ufffdB\ufffd"},
    {"RightToLeftOverride", "SPV\u202egpj.exe", "SPV\ufffdgpj.exe"},
    {"IsolatesAndMarks", "\u2066A\u2069\u200fB\u061c", "\ufffdA\ufffd\ufffdB\ufffd"},
    {"InvisibleCharacters", "S\u200bP\u2060V\ufeff", "S\ufffdP\ufffdV\ufffd"},
    {"LineSeparators", "A\u2028B\u2029C", "A\ufffdB\ufffdC"},
    // A surrogate written as three bytes is one character that is none.
    {"NotUtf8",
     "A\xff"
     "B\xc0\xaf"
     "C\xed\xa0\x80"
     "D\xe2\x82",
     "A\ufffdB\ufffd\ufffdC\ufffdD\ufffd"},
    {"SpacesAroundDropped", "  SPV \u00a0", "SPV"},
    {"Empty", "", "(no name)"},
    {"OnlySpaces", "   ", "(no name)"},
    {"OnlyAControlIsNotEmpty", "\n", "\ufffd"},
    {"FortyCharactersKept", repeated("x", 40), repeated("x", 40)},
    {"TwoHundredCharactersCut", repeated("x", 200), repeated("x", 39) + "\u2026"},
    {"LongNameCutByCharactersNotBytes", repeated("\u96fb", 41), repeated("\u96fb", 39) + "\u2026"},
};

class PhoneNamesTest : public testing::TestWithParam<NameCase> {};

TEST_P(PhoneNamesTest, ShownAsItCanBeRead) {
    EXPECT_EQ(PhoneNames::shown(GetParam().said), GetParam().shown);
}

INSTANTIATE_TEST_SUITE_P(Names, PhoneNamesTest, testing::ValuesIn(kNames), CaseKey());

} // namespace
