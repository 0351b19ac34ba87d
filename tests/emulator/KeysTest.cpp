// The handset's keys, each drawn on it and on the keyboard: the same walk through power on, the
// Start menu and power off, by the keyboard and by the drawn keys.
#include "EmulatorFixture.h"

#include "HomeScreen.h"

#include <QKeyEvent>
#include <QPushButton>

namespace {

using State = PhoneWindow::State;

struct Step {
    int qtKey;
    const char *drawnKey; // the label of the key drawn on the handset
    State state;          // what the phone shows after it
    const char *folder;   // at home: the folder shown and the entry chosen in it
    const char *entry;
};

const char *const kRoot = "\\IPSM\\Windows\\Start Menu";
const char *const kAccessories = "\\IPSM\\Windows\\Start Menu\\Accessories";

const Step kWalk[] = {
    {Qt::Key_F3, "Power", State::Boot1, "", ""},
    {Qt::Key_Return, "OK", State::Boot2, "", ""},
    {Qt::Key_Escape, "Back", State::Home, kRoot, "Accessories"},
    {Qt::Key_Return, "OK", State::Home, kAccessories, "a.txt"},
    {Qt::Key_Down, "Down", State::Home, kAccessories, "b.txt"},
    {Qt::Key_Left, "Left", State::Home, kAccessories, "b.txt"},
    {Qt::Key_Right, "Right", State::Home, kAccessories, "b.txt"},
    {Qt::Key_Up, "Up", State::Home, kAccessories, "a.txt"},
    {Qt::Key_F2, "Soft 2", State::Home, kRoot, "Accessories"},
    {Qt::Key_F1, "Soft 1", State::Home, kAccessories, "a.txt"},
    {Qt::Key_Home, "Home", State::Home, kRoot, "Accessories"},
    {Qt::Key_F3, "Power", State::ShutDown1, "", ""},
    {Qt::Key_F1, "Soft 1", State::ShutDown2, "", ""},
    {Qt::Key_F2, "Soft 2", State::Off, "", ""},
    {Qt::Key_Down, "Down", State::Off, "", ""},
};

const char *stateName(State state) {
    switch (state) {
    case State::Off:
        return "Off";
    case State::Boot1:
        return "Boot1";
    case State::Boot2:
        return "Boot2";
    case State::Home:
        return "Home";
    case State::ShutDown1:
        return "ShutDown1";
    case State::ShutDown2:
        break;
    }
    return "ShutDown2";
}

struct WayCase {
    const char *key;
    bool keyboard; // by the keyboard's keys, or by clicking the keys drawn on the handset
};

class Keys : public EmulatorTest, public ::testing::WithParamInterface<WayCase> {};

TEST_P(Keys, WalkThePhoneFromPowerOnToDark) {
    TestPhone::writeAll(phone.phoneFile("IPSM/Windows/Start Menu/Accessories/a.txt"), "a");
    TestPhone::writeAll(phone.phoneFile("IPSM/Windows/Start Menu/Accessories/b.txt"), "b");
    setDword(u"MSShutdownTimeout", 60000);
    setDword(u"CarrierShutdownTimeout", 60000);
    auto window = makeWindow(60000); // no screen ends by its time here: only the keys move on
    window->show();
    EXPECT_EQ(window->windowTitle().toStdString(), "Emulated phone");
    for (const Step &step : kWalk) {
        SCOPED_TRACE(std::string(step.drawnKey) + " to " + stateName(step.state) + " " + step.entry);
        if (GetParam().keyboard) {
            QKeyEvent press(QEvent::KeyPress, step.qtKey, Qt::NoModifier);
            QCoreApplication::sendEvent(window.get(), &press);
        } else {
            QPushButton *drawn = nullptr;
            for (QPushButton *button : window->findChildren<QPushButton *>()) {
                if (button->text() == QString::fromUtf8(step.drawnKey))
                    drawn = button;
            }
            ASSERT_NE(drawn, nullptr) << "no key \"" << step.drawnKey << "\" on the handset";
            ASSERT_TRUE(drawn->isVisible());
            drawn->click();
        }
        EXPECT_STREQ(stateName(window->state()), stateName(step.state));
        if (step.state != State::Home)
            continue;
        EXPECT_EQ(window->homeScreen()->folder().toStdString(), step.folder);
        const StartMenu::Entry *chosen = window->homeScreen()->current();
        ASSERT_NE(chosen, nullptr);
        EXPECT_EQ(chosen->label.toStdString(), step.entry);
    }
}

const WayCase kWays[] = {{"ByTheKeyboard", true}, {"ByTheDrawnKeys", false}};
INSTANTIATE_TEST_SUITE_P(Emulator, Keys, ::testing::ValuesIn(kWays), CaseKey());

} // namespace
