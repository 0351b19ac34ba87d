// What the phone program's tests share: each test its own phone, with the phone's hive selected
// as the stand-in's main selects it, the program's WinMain, and its module with changed resources.
#pragma once

#include "LumenVeilSPV.h"
#include "PhoneScreenDriver.h"
#include "RegistryHive.h"
#include "ResImage.h"
#include "TestPhone.h"

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace phone_test {

constexpr UINT kDialog = 5, kRcData = 10;

inline QString programPath() {
    return qEnvironmentVariable("LUMENVEIL_BUILD_DIR") + "/LumenVeil/" LUMENVEIL_PC_PIECES
                                                         "/SPV edition/LumenVeilSPV.exe";
}

// The program's module with a change to its resources.
inline HINSTANCE changedModule(const std::function<void(std::vector<res::Entry> &)> &change) {
    std::vector<res::Entry> entries = res::read({lumenveil_program_res, lumenveil_program_res_end});
    change(entries);
    const std::vector<uint8_t> image = res::write(entries);
    return wince::loadModule(res::keep(image), image.size());
}

inline void removeResource(std::vector<res::Entry> &entries, UINT type, UINT name) {
    std::erase_if(entries,
                  [&](const res::Entry &e) { return e.type.number == type && e.name.number == name; });
}

inline int runWinMain(HINSTANCE instance) {
    std::u16string commandLine;
    return WinMain(instance, nullptr, commandLine.data(), SW_SHOW);
}

inline QWidget *control(HWND dialog, int id) {
    return wince::widgetOf(GetDlgItem(dialog, id));
}

// A test with its own phone whose hive the registry calls use, and the driver of its screen.
class ProgramTest : public testing::Test {
protected:
    ProgramTest() { RegistryUseHive(phone.phoneHive(), RegistryPlatform::WindowsCE); }
    ~ProgramTest() override { RegistryUseDesktopHive(); }

    TestPhone phone;
    PhoneScreenDriver driver;
};

} // namespace phone_test
