// Templates that the dialog call cannot read make it fail with -1 before any window is made or
// the dialog procedure hears anything, and never make it read past the resource's end.
#include "CaseNames.h"
#include "PhoneScreenDriver.h"
#include "StderrCapture.h"
#include "TestModule.h"
#include "TestPhone.h"

#include <gtest/gtest.h>

using namespace testmodule;

namespace {

// The well-formed template the other cases cut or damage. Its three controls cover both ways of
// giving a class: the first two by number, the third by the string "edit".
DialogLayout goodDialog() {
    DialogLayout layout;
    // The byte offsets used for patching depend on this title's length. The title starts at 22,
    // and "Cut" with its terminator takes 8 bytes, up to 30. The point size ends at 32 and
    // "System" with its terminator at 46, which rounds up to the 4-byte boundary 48, where the
    // first control begins.
    layout.title = u"Cut";
    layout.controls = {{kEditStyle, 3, 14, 87, 12, 11},
                       {kLabelStyle, 1, 2, 99, 10, 12, kStatic, u"Label text"},
                       {kEditStyle, 3, 45, 87, 12, 13, kEdit, u"", u"edit"}};
    return layout;
}

// Runs a template given as bytes.
INT_PTR runTemplate(const std::vector<uint8_t> &bytes, std::string *complaint) {
    HINSTANCE module = load({entry(kDialogType, 1, bytes)}, false);
    EXPECT_NE(module, nullptr);
    // Capturing starts only after the module is loaded, so the complaint holds just what running
    // the dialog writes.
    StderrCapture capture;
    const INT_PTR result = runDialog(module, 1);
    *complaint = capture.finish();
    return result;
}

// A template that is read after all ends its dialog at once, so that it fails the test rather
// than waiting for a key.
class BadTemplate : public testing::Test {
protected:
    BadTemplate() {
        testApplication();
        recorder.handle = [](HWND dialog, UINT message, WPARAM, LPARAM) {
            if (message == WM_INITDIALOG)
                EndDialog(dialog, 5);
            return TRUE;
        };
    }
    TestPhone phone;
    Recorder recorder;
};

TEST_F(BadTemplate, TheWholeTemplateRunsAndEveryShorterCutFailsWithMinusOne) {
    const std::vector<uint8_t> whole = dialogBytes(goodDialog());
    std::string complaint;
    ASSERT_EQ(runTemplate(whole, &complaint), 5) << complaint;
    recorder.messages.clear();
    for (size_t size = 0; size < whole.size(); ++size) {
        SetLastError(0);
        ASSERT_EQ(runTemplate({whole.begin(), whole.begin() + static_cast<ptrdiff_t>(size)}, &complaint), -1)
            << "cut at " << size;
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_DATA)) << "cut at " << size;
        EXPECT_NE(complaint.find("cut off"), std::string::npos) << complaint;
    }
    EXPECT_TRUE(recorder.messages.empty()) << "the procedure heard nothing of a cut template";
}

struct Garble {
    const char *name;
    // Either function may be null; the test checks before calling.
    std::function<void(DialogLayout &)> change;
    std::function<void(std::vector<uint8_t> &)> patch; // on the bytes, for what the layout cannot say
    // A piece of text that the complaint on standard error must contain.
    const char *reason;
};

// The case's name in test listings.
// Byte offsets in the bytes of goodDialog().
constexpr size_t kCount = 8, kMenu = 18, kFirstControl = 48; // head, menu, class, "Cut", point size, "System"

const Garble kGarbles[] = {
    {"MoreControlsThanItHolds", nullptr, [](std::vector<uint8_t> &b) { b[kCount] = 4; },
     "control 4 of 4 is cut off"},
    {"Extended", [](DialogLayout &s) { s.style = 0xFFFF0001; }, nullptr, "DLGTEMPLATEEX"},
    {"DialogStyleNotDrawn",
     [](DialogLayout &s) {
         s.style |= 0x00C00000; /* WS_CAPTION */
     },
     nullptr, "style"},
    {"NegativeDialogSize", [](DialogLayout &s) { s.cy = -1; }, nullptr, "negative"},
    {"Menu", nullptr, [](std::vector<uint8_t> &b) { b[kMenu] = 0xFF, b[kMenu + 1] = 0xFF; }, "menu"},
    {"UnknownClassNumber",
     [](DialogLayout &s) {
         s.controls[0].atom = 0x80; /* Button */
     },
     nullptr, "class"},
    {"UnknownClassName", [](DialogLayout &s) { s.controls[2].className = u"Button"; }, nullptr,
     "control 3 of 3 has a class"},
    {"ControlWithoutWsChild", [](DialogLayout &s) { s.controls[1].style &= ~WS_CHILD; }, nullptr, "style"},
    {"ControlStyleNotDrawn",
     [](DialogLayout &s) {
         s.controls[0].style |= 0x0004; /* ES_MULTILINE */
     },
     nullptr, "style"},
    {"NegativeControlSize", [](DialogLayout &s) { s.controls[1].cx = -4; }, nullptr, "negative"},
    {"NegativeControlHeight", [](DialogLayout &s) { s.controls[1].cy = -1; }, nullptr, "negative"},
    // The last control's creation data: its size in the template's last word, then two bytes.
    {"ControlCreationData", nullptr,
     [](std::vector<uint8_t> &b) {
         b[b.size() - 2] = 2;
         b.insert(b.end(), {0x01, 0x02});
     },
     "creation data"},
    {"ExtendedControlStyle", nullptr, [](std::vector<uint8_t> &b) { b[kFirstControl + 4] = 0x20; },
     "extended"},
};

class GarbledTemplate : public BadTemplate, public testing::WithParamInterface<Garble> {};

TEST_P(GarbledTemplate, FailsWithMinusOneAndSaysWhy) {
    DialogLayout layout = goodDialog();
    if (GetParam().change)
        GetParam().change(layout);
    // Layout changes must come before this call and patches after it, since patches overwrite the
    // finished bytes at fixed offsets.
    std::vector<uint8_t> bytes = dialogBytes(layout);
    if (GetParam().patch)
        GetParam().patch(bytes);
    std::string complaint;
    SetLastError(0);
    EXPECT_EQ(runTemplate(bytes, &complaint), -1);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_DATA));
    EXPECT_NE(complaint.find(GetParam().reason), std::string::npos) << complaint;
    EXPECT_TRUE(recorder.messages.empty());
}

INSTANTIATE_TEST_SUITE_P(Templates, GarbledTemplate, testing::ValuesIn(kGarbles), CaseKey());

TEST_F(BadTemplate, OnlyTemplatesFromLoadResourceAreTaken) {
    // These bytes are well formed, so only their lying in ordinary memory can cause the refusal,
    // hence a different error code from that of damaged data.
    const std::vector<uint8_t> bytes = dialogBytes(goodDialog());
    StderrCapture quiet;
    EXPECT_EQ(DialogBoxIndirectParamW(nullptr, reinterpret_cast<LPCDLGTEMPLATEW>(bytes.data()), nullptr,
                                      recordingProc, 0),
              -1);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    EXPECT_EQ(DialogBoxIndirectParamW(nullptr, nullptr, nullptr, recordingProc, 0), -1) << "no template";
    EXPECT_TRUE(recorder.messages.empty());
}

} // namespace
