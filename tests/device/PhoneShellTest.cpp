// The lines of the emulated phone's shell: every key stroke comes back as it went, and a line that
// is no key stroke is refused whole.
#include "CaseNames.h"
#include "PhoneShell.h"

#include <gtest/gtest.h>

namespace {

using PhoneShell::KeyStroke;

struct StrokeCase {
    const char *key;
    KeyStroke stroke;
};

const StrokeCase kStrokes[] = {
    {"SoftKeyDown", {true, Qt::Key_F1, 0, false, {}}},
    {"LetterUpWithItsText", {false, Qt::Key_A, 0, false, QStringLiteral("a")}},
    {"ShiftedAndRepeating", {true, Qt::Key_A, Qt::ShiftModifier, true, QStringLiteral("A")}},
    {"TextOfSpacesAndAccents", {true, 0, 0, false, QStringLiteral(" é ü\n")}},
};

class Strokes : public ::testing::TestWithParam<StrokeCase> {};

TEST_P(Strokes, ComeBackAsTheyWent) {
    const QByteArray line = PhoneShell::keyLine(GetParam().stroke);
    EXPECT_TRUE(line.endsWith('\n'));
    EXPECT_EQ(line.count('\n'), 1) << line.toStdString();
    EXPECT_EQ(PhoneShell::readKeyLine(line), GetParam().stroke) << line.toStdString();
}

INSTANTIATE_TEST_SUITE_P(PhoneShell, Strokes, ::testing::ValuesIn(kStrokes), CaseKey());

struct NotAStrokeCase {
    const char *key;
    const char *line;
};

const NotAStrokeCase kNotStrokes[] = {
    {"Empty", ""},
    {"TheProgramsWord", "front\n"},
    {"NoDirection", "key 16777264 0 0 \n"},
    {"AnotherDirection", "key sideways 16777264 0 0 \n"},
    {"KeyNotANumber", "key down F1 0 0 \n"},
    {"ModifiersNotANumber", "key down 16777264 shift 0 \n"},
    {"RepeatNeitherNorOne", "key down 16777264 0 2 \n"},
    {"TextNotBase64", "key down 65 0 0 a!b\n"},
    {"AWordTooMany", "key down 65 0 0 YQ== more\n"},
};

class NotStrokes : public ::testing::TestWithParam<NotAStrokeCase> {};

TEST_P(NotStrokes, AreRefused) {
    EXPECT_EQ(PhoneShell::readKeyLine(GetParam().line), std::nullopt);
}

INSTANTIATE_TEST_SUITE_P(PhoneShell, NotStrokes, ::testing::ValuesIn(kNotStrokes), CaseKey());

} // namespace
