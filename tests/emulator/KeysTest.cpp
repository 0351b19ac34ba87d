// The handset's keys, each drawn on it and on the keyboard: the same walk through power on, the
// Start menu and power off, by the keyboard and by the drawn keys.
#include "EmulatorFixture.h"

#include "HomeScreen.h"

#include <QKeyEvent>
#include <QKeySequence>
#include <QRegularExpression>
#include <QPushButton>

#include <functional>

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

QPushButton *drawnKey(PhoneWindow *window, const QString &label) {
    for (QPushButton *button : window->findChildren<QPushButton *>()) {
        if (button->text() == label)
            return button;
    }
    return nullptr;
}

void pressOnTheKeyboard(PhoneWindow *window, int qtKey) {
    QKeyEvent press(QEvent::KeyPress, qtKey, Qt::NoModifier);
    QCoreApplication::sendEvent(window, &press);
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
            pressOnTheKeyboard(window.get(), step.qtKey);
        } else {
            QPushButton *drawn = drawnKey(window.get(), QString::fromUtf8(step.drawnKey));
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

// ---- The keys as the README tells them

// The README's names of the keyboard's keys.
const std::pair<const char *, QList<int>> kKeyNames[] = {
    {"F1", {Qt::Key_F1}},
    {"F2", {Qt::Key_F2}},
    {"F3", {Qt::Key_F3}},
    {"Esc", {Qt::Key_Escape}},
    {"Home", {Qt::Key_Home}},
    {"the arrows", {Qt::Key_Up, Qt::Key_Down, Qt::Key_Left, Qt::Key_Right}},
    {"Enter", {Qt::Key_Return, Qt::Key_Enter}},
};

class ReadmeKeys : public EmulatorTest {
protected:
    // The README's text on one line, so that a sentence broken over lines reads whole.
    static QString readmeText() {
        return QString::fromUtf8(sourceFile(QStringLiteral("README.md"))).simplified();
    }
};

// "any of the phone's keys skips a screen: ...": each key the README lists skips a start-up and a
// shut-down screen, and keys that are none of the phone's skip nothing.
TEST_F(ReadmeKeys, TheKeysThatSkipAScreenAreTheOnesItNames) {
    const QRegularExpression sentence(QStringLiteral("any of the phone's keys skips a screen: ([^)]*)\\)"));
    const QRegularExpressionMatch said = sentence.match(readmeText());
    ASSERT_TRUE(said.hasMatch()) << "the README no longer says which keys skip a screen";
    QStringList names = said.captured(1).split(QStringLiteral(", "));
    ASSERT_TRUE(names.last().startsWith(QStringLiteral("or ")));
    names.last().remove(0, 3);
    ASSERT_EQ(names.takeLast().toStdString(), "a click on a key of the handset");

    QList<int> skipping;
    for (const QString &name : names) {
        const auto known = std::find_if(std::begin(kKeyNames), std::end(kKeyNames), [&](const auto &entry) {
            return name == QLatin1String(entry.first);
        });
        ASSERT_NE(known, std::end(kKeyNames))
            << "the README names a key this test does not know: " << name.toStdString();
        skipping += known->second;
    }
    setDword(u"MSShutdownTimeout", 60000);
    setDword(u"CarrierShutdownTimeout", 60000);
    auto window = makeWindow(60000);
    window->show();
    const auto skipsBothScreens = [&](const std::function<void()> &press, const std::string &what) {
        SCOPED_TRACE(what);
        window->powerOn();
        ASSERT_STREQ(stateName(window->state()), "Boot1");
        press();
        EXPECT_STREQ(stateName(window->state()), "Boot2");
        pressOnTheKeyboard(window.get(), Qt::Key_Return);
        window->powerOff();
        ASSERT_STREQ(stateName(window->state()), "ShutDown1");
        press();
        EXPECT_STREQ(stateName(window->state()), "ShutDown2");
        pressOnTheKeyboard(window.get(), Qt::Key_Return);
        ASSERT_STREQ(stateName(window->state()), "Off");
    };
    for (int qtKey : skipping)
        skipsBothScreens([&] { pressOnTheKeyboard(window.get(), qtKey); },
                         QKeySequence(qtKey).toString().toStdString());
    for (QPushButton *button : window->findChildren<QPushButton *>())
        skipsBothScreens([button] { button->click(); }, "the drawn key " + button->text().toStdString());

    window->powerOn();
    for (int other : {Qt::Key_A, Qt::Key_X, Qt::Key_Space, Qt::Key_Tab, Qt::Key_Backspace, Qt::Key_F4})
        pressOnTheKeyboard(window.get(), other);
    EXPECT_STREQ(stateName(window->state()), "Boot1")
        << "a key that is none of the phone's skipped the screen";
}

// "The handset's keys are on the keyboard too: ...": each keyboard key does at home what the
// handset's key the README pairs it with does.
TEST_F(ReadmeKeys, EachKeyboardKeyIsTheHandsetsKeyItNames) {
    struct Pairing {
        const char *said; // the README's words for it
        QList<std::pair<int, const char *>> keys;
    };
    const Pairing kPairings[] = {
        {"F1 and F2 the soft keys", {{Qt::Key_F1, "Soft 1"}, {Qt::Key_F2, "Soft 2"}}},
        {"Esc Back", {{Qt::Key_Escape, "Back"}}},
        {"the arrows and Enter the navigation pad and its action key",
         {{Qt::Key_Up, "Up"},
          {Qt::Key_Down, "Down"},
          {Qt::Key_Left, "Left"},
          {Qt::Key_Right, "Right"},
          {Qt::Key_Return, "OK"}}},
        {"Home the Home key", {{Qt::Key_Home, "Home"}}},
        {"F3 power", {{Qt::Key_F3, "Power"}}},
    };
    QStringList said;
    for (const Pairing &pairing : kPairings)
        said << QString::fromUtf8(pairing.said);
    ASSERT_TRUE(readmeText().contains("The handset's keys are on the keyboard too: " + said.join(", ") + "."))
        << "the README pairs the keys otherwise than this test";

    TestPhone::writeAll(phone.phoneFile("IPSM/Windows/Start Menu/Accessories/Games/a.txt"), "a");
    TestPhone::writeAll(phone.phoneFile("IPSM/Windows/Start Menu/Accessories/Games/b.txt"), "b");
    // Two levels down, on the second entry, where each key does something of its own.
    const auto atHome = [] {
        // Not makeWindow's: two at once, and the recorder is for one.
        auto window = std::make_unique<PhoneWindow>(PhoneWindow::Options{60000, {}});
        window->show();
        window->powerOn();
        for (PhoneWindow::Key key :
             {PhoneWindow::Key::Action, PhoneWindow::Key::Action, PhoneWindow::Key::Action,
              PhoneWindow::Key::Action, PhoneWindow::Key::Down})
            window->press(key);
        EXPECT_EQ(window->homeScreen()->current()->label.toStdString(), "b.txt");
        return window;
    };
    const auto outcome = [](PhoneWindow *window) {
        const StartMenu::Entry *current = window->homeScreen()->current();
        return std::string(stateName(window->state())) + " " + window->homeScreen()->folder().toStdString() +
               " " + (current ? current->label.toStdString() : "") + " " + window->status().toStdString();
    };
    for (const Pairing &pairing : kPairings) {
        for (const auto &[qtKey, label] : pairing.keys) {
            SCOPED_TRACE(QKeySequence(qtKey).toString().toStdString() + " and " + label);
            auto byKeyboard = atHome();
            auto byHandset = atHome();
            QPushButton *drawn = drawnKey(byHandset.get(), QString::fromUtf8(label));
            ASSERT_NE(drawn, nullptr);
            pressOnTheKeyboard(byKeyboard.get(), qtKey);
            drawn->click();
            EXPECT_EQ(outcome(byKeyboard.get()), outcome(byHandset.get()));
        }
    }
}

const WayCase kWays[] = {{"ByTheKeyboard", true}, {"ByTheDrawnKeys", false}};
INSTANTIATE_TEST_SUITE_P(Emulator, Keys, ::testing::ValuesIn(kWays), CaseKey());

} // namespace
