#include "PhoneWindow.h"

#include "HomeScreen.h"
#include "PackageInstall.h"
#include "ProgramRun.h"
#include "ProgramScreen.h"
#include "StartMenu.h"

#include <QDir>
#include <QKeyEvent>
#include <QLabel>
#include <QLocale>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QScopedValueRollback>
#include <QStackedWidget>

#include <cstdio>
#include <optional>

namespace {

using SplashScreens::Screen;

constexpr int kWindowWidth = 240;
constexpr int kWindowHeight = 530;
const QRect kBody(10, 8, 220, 462);
const QRect kScreen(32, 52, 176, 220);
const QRect kStatus(8, 476, 224, 50);
// The install's bar, in the status area below its first two lines.
const QRect kInstallBar(8, 506, 224, 16);
// The bar's steps, so that a package of any size fits an int.
constexpr int kBarSteps = 1000;
const QString kOnStatus = QStringLiteral("On. Power (F3) turns the phone off.");

// Gives the file name, without extension, for a saved screen. Off has none, and the null tells
// grab to save nothing.
const char *grabName(PhoneWindow::State state) {
    switch (state) {
    case PhoneWindow::State::Boot1:
        return "boot1";
    case PhoneWindow::State::Boot2:
        return "boot2";
    case PhoneWindow::State::Home:
        return "home";
    case PhoneWindow::State::ShutDown1:
        return "shutdown1";
    case PhoneWindow::State::ShutDown2:
        return "shutdown2";
    case PhoneWindow::State::Off:
        break;
    }
    return nullptr;
}

QString screenTitle(Screen screen) {
    switch (screen) {
    case Screen::Boot1:
        return QStringLiteral("Start-up screen 1");
    case Screen::Boot2:
        return QStringLiteral("Start-up screen 2");
    case Screen::ShutDown1:
        return QStringLiteral("Shut-down screen 1");
    case Screen::ShutDown2:
        break;
    }
    return QStringLiteral("Shut-down screen 2");
}

// The keyboard's keys for the phone's, as the phone program maps them, with Home and F3 for power.
// A phone key given to a program goes as the first keyboard key of its row.
const std::pair<Qt::Key, PhoneWindow::Key> kKeyboardKeys[] = {
    {Qt::Key_F1, PhoneWindow::Key::LeftSoft},   {Qt::Key_F2, PhoneWindow::Key::RightSoft},
    {Qt::Key_Escape, PhoneWindow::Key::Back},   {Qt::Key_Home, PhoneWindow::Key::Home},
    {Qt::Key_Up, PhoneWindow::Key::Up},         {Qt::Key_Down, PhoneWindow::Key::Down},
    {Qt::Key_Left, PhoneWindow::Key::Left},     {Qt::Key_Right, PhoneWindow::Key::Right},
    {Qt::Key_Return, PhoneWindow::Key::Action}, {Qt::Key_Enter, PhoneWindow::Key::Action},
    {Qt::Key_F3, PhoneWindow::Key::Power}};

std::optional<PhoneWindow::Key> phoneKeyOf(int qtKey) {
    for (const auto &[known, key] : kKeyboardKeys) {
        if (qtKey == known)
            return key;
    }
    return std::nullopt;
}

Qt::Key keyboardKeyOf(PhoneWindow::Key key) {
    for (const auto &[qtKey, phoneKey] : kKeyboardKeys) {
        if (key == phoneKey)
            return qtKey;
    }
    return Qt::Key_unknown;
}

QImage darkScreen() {
    QImage dark(kScreen.size(), QImage::Format_RGB32);
    dark.fill(Qt::black);
    return dark;
}

} // namespace

PhoneWindow::PhoneWindow(Options options, QWidget *parent)
    : QWidget(parent), m_options(std::move(options)), m_screen(new QStackedWidget(this)),
      m_picture(new QLabel(m_screen)), m_home(new HomeScreen(m_screen)),
      m_programs(new ProgramScreen(m_screen, m_home)), m_status(new QLabel(this)),
      m_installBar(new QProgressBar(this)) {
    setWindowTitle(QStringLiteral("Emulated phone"));
    setFixedSize(kWindowWidth, kWindowHeight);
    setFocusPolicy(Qt::StrongFocus);
    m_screen->setGeometry(kScreen);
    m_picture->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    m_screen->addWidget(m_picture);
    m_screen->addWidget(m_home);
    m_status->setGeometry(kStatus);
    m_status->setWordWrap(true);
    m_status->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    m_status->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_status->setFocusPolicy(Qt::NoFocus);
    m_installBar->setGeometry(kInstallBar);
    m_installBar->setRange(0, kBarSteps);
    m_installBar->hide();

    addKey(QStringLiteral("Power"), QRect(160, 18, 52, 22), Key::Power);
    addKey(QStringLiteral("Soft 1"), QRect(32, 284, 64, 24), Key::LeftSoft);
    addKey(QStringLiteral("Soft 2"), QRect(144, 284, 64, 24), Key::RightSoft);
    addKey(QStringLiteral("Home"), QRect(32, 320, 52, 24), Key::Home);
    addKey(QStringLiteral("Back"), QRect(156, 320, 52, 24), Key::Back);
    addKey(QStringLiteral("Up"), QRect(96, 316, 48, 30), Key::Up);
    addKey(QStringLiteral("Left"), QRect(46, 350, 48, 30), Key::Left);
    addKey(QStringLiteral("OK"), QRect(96, 350, 48, 30), Key::Action);
    addKey(QStringLiteral("Right"), QRect(146, 350, 48, 30), Key::Right);
    addKey(QStringLiteral("Down"), QRect(96, 384, 48, 30), Key::Down);

    // The shell's own keys, heard by a program's window.
    connect(m_programs, &ProgramScreen::shellKeyPressed, this, [this](int qtKey) {
        if (const std::optional<Key> key = phoneKeyOf(qtKey))
            press(*key);
    });
    // A program that ends or goes behind leaves the phone's home screen, and its line.
    connect(m_programs, &ProgramScreen::showsProgramChanged, this, [this](bool shows) {
        if (!shows && m_state == State::Home)
            setStatus(kOnStatus);
    });
    m_timer.setSingleShot(true);
    m_timer.setTimerType(Qt::PreciseTimer); // a screen shows no shorter than its time
    connect(&m_timer, &QTimer::timeout, this, &PhoneWindow::advance);
    enter(State::Off);
}

void PhoneWindow::addKey(const QString &label, const QRect &place, Key key) {
    auto *button = new QPushButton(label, this);
    button->setGeometry(place);
    // A button that took the focus on a click would get the keyboard's keys from then on, and
    // keyPressEvent would miss some of them.
    button->setFocusPolicy(Qt::NoFocus);
    connect(button, &QPushButton::clicked, this, [this, key] { press(key); });
}

void PhoneWindow::paintEvent(QPaintEvent *) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(QColor(0x22, 0x24, 0x28), 2));
    painter.setBrush(QColor(0x4a, 0x4f, 0x57));
    painter.drawRoundedRect(kBody, 28, 28);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0x15, 0x16, 0x18));
    // A dark rim 6 pixels wide on each side: 188 x 232 around the 176 x 220 screen.
    painter.drawRoundedRect(kScreen.adjusted(-6, -6, 6, 6), 4, 4);
    painter.setBrush(QColor(0x2e, 0x31, 0x36));
    painter.drawEllipse(QRect(42, 306, 156, 118));
}

// While a program shows, every key but the shell's own is the program's, as typed into its window.
void PhoneWindow::keyPressEvent(QKeyEvent *event) {
    if (forwardToProgram(*event))
        return;
    const std::optional<Key> key = phoneKeyOf(event->key());
    if (!key) {
        QWidget::keyPressEvent(event);
        return;
    }
    if (!event->isAutoRepeat())
        press(*key);
}

void PhoneWindow::keyReleaseEvent(QKeyEvent *event) {
    if (!forwardToProgram(*event))
        QWidget::keyReleaseEvent(event);
}

bool PhoneWindow::forwardToProgram(const QKeyEvent &event) {
    if (m_state != State::Home || !m_programs->showsProgram() || PhoneShell::isShellKey(event.key()))
        return false;
    m_programs->forward(event);
    return true;
}

// A phone put away mid-install installs nothing.
void PhoneWindow::closeEvent(QCloseEvent *event) {
    m_installCancelled = m_installing;
    QWidget::closeEvent(event);
}

void PhoneWindow::press(Key key) {
    // Back leaves what the phone is doing, an install too.
    if (m_installing && key == Key::Back) {
        m_installCancelled = true;
        return;
    }
    switch (m_state) {
    case State::Off:
        if (key == Key::Power)
            powerOn();
        return;
    case State::Home:
        if (m_programs->showsProgram())
            pressInProgram(key);
        else
            pressAtHome(key);
        return;
    default: // any key ends the start-up or shut-down screen that shows
        advance();
        return;
    }
}

// Does nothing unless the phone is off, so a second call cannot restart a start-up that is under
// way.
void PhoneWindow::powerOn() {
    if (m_state == State::Off)
        enter(State::Boot1);
}

void PhoneWindow::powerOff() {
    if (m_state != State::Home)
        return;
    m_installCancelled = m_installing; // a phone turned off mid-install installs nothing
    enter(State::ShutDown1);
}

// Grabs only the stacked widget, so the drawn handset and its keys stay out of the image.
QImage PhoneWindow::screenImage() const {
    return m_screen->grab().toImage().convertToFormat(QImage::Format_RGB32);
}

QString PhoneWindow::status() const {
    return m_status->text();
}

// The one step forward shared by the timer and by key presses. Off and Home have no successor
// here: they are left only through powerOn and powerOff.
void PhoneWindow::advance() {
    switch (m_state) {
    case State::Boot1:
        enter(State::Boot2);
        return;
    case State::Boot2:
        enter(State::Home);
        return;
    case State::ShutDown1:
        enter(State::ShutDown2);
        return;
    case State::ShutDown2:
        enter(State::Off);
        return;
    case State::Off:
    case State::Home:
        return;
    }
}

void PhoneWindow::enter(State state) {
    m_timer.stop();
    m_state = state;
    int milliseconds = -1; // how long the screen shows before the next; -1 until a key or power
    switch (state) {
    case State::Off:
        m_picture->setPixmap(QPixmap::fromImage(darkScreen()));
        m_screen->setCurrentWidget(m_picture);
        setStatus(QStringLiteral("Off. Power (F3) turns the phone on."));
        break;
    case State::Boot1:
        showSplash(Screen::Boot1);
        milliseconds = m_options.screenMilliseconds;
        break;
    case State::Boot2:
        showSplash(Screen::Boot2);
        milliseconds = m_options.screenMilliseconds;
        break;
    case State::Home:
        m_home->showFolder(StartMenu::kRoot);
        m_screen->setCurrentWidget(m_home);
        setStatus(kOnStatus);
        break;
    case State::ShutDown1:
        ProgramRun::endAll(m_programs);
        showSplash(Screen::ShutDown1);
        milliseconds = SplashScreens::shutDownMilliseconds(Screen::ShutDown1);
        break;
    case State::ShutDown2:
        showSplash(Screen::ShutDown2);
        milliseconds = SplashScreens::shutDownMilliseconds(Screen::ShutDown2);
        break;
    }
    grab(state);
    Q_EMIT screenShown(state);
    // The time runs from when the screen is up, unless a listener has moved the phone on meanwhile.
    if (milliseconds >= 0 && m_state == state)
        m_timer.start(milliseconds);
}

void PhoneWindow::showSplash(Screen screen) {
    // The image is usable even when there is a problem, because read then falls back to a built-in
    // picture. The problem takes the place of the title and path in the status line.
    const SplashScreens::Shown shown = SplashScreens::read(screen);
    m_picture->setPixmap(QPixmap::fromImage(shown.image));
    m_screen->setCurrentWidget(m_picture);
    setStatus(shown.problem.isEmpty() ? QStringLiteral("%1: %2").arg(screenTitle(screen), shown.path)
                                      : shown.problem);
}

void PhoneWindow::pressAtHome(Key key) {
    switch (key) {
    case Key::Power:
        powerOff();
        return;
    case Key::Up:
    case Key::Down:
        m_home->moveSelection(key == Key::Down ? 1 : -1);
        return;
    case Key::LeftSoft:
    case Key::Action:
        chooseEntry();
        return;
    case Key::RightSoft:
    case Key::Back:
        m_home->goUp();
        return;
    case Key::Home:
        m_home->showFolder(StartMenu::kRoot);
        return;
    case Key::Left:
    case Key::Right:
        return;
    }
}

// The phone's key buttons go to the program that shows as the keyboard's keys it takes for them;
// Home and Power stay with the phone: Home shows the Start menu over the program, which runs on.
void PhoneWindow::pressInProgram(Key key) {
    if (key == Key::Power) {
        powerOff();
        return;
    }
    if (key == Key::Home) {
        m_programs->sendBehind();
        m_home->showFolder(StartMenu::kRoot);
        return;
    }
    m_programs->press(keyboardKeyOf(key));
}

// The program's frame goes where it is put; under a frame like this window's, its inside then lies
// over the phone's screen.
void PhoneWindow::runProgram(const QString &cePath, QString *said) {
    const QPoint frame = geometry().topLeft() - frameGeometry().topLeft();
    ProgramRun::start(cePath, m_programs, m_screen->mapToGlobal(QPoint(0, 0)) - frame, said);
}

void PhoneWindow::startProgram(const QString &cePath) {
    QString said;
    runProgram(cePath, &said);
    setStatus(said);
}

void PhoneWindow::endPrograms() {
    ProgramRun::endAll(m_programs);
}

RapiServerShell PhoneWindow::pcShell() {
    return {[this](const std::u16string &cePath) {
                QMetaObject::invokeMethod(
                    this, [this, program = QString::fromStdU16String(cePath)] { startProgram(program); },
                    Qt::QueuedConnection);
            },
            [this] { QMetaObject::invokeMethod(this, &PhoneWindow::endPrograms, Qt::QueuedConnection); }};
}

void PhoneWindow::chooseEntry() {
    const StartMenu::Entry *entry = m_home->current();
    if (!entry)
        return;
    const StartMenu::Entry chosen = *entry; // the list changes under an install
    QString said;
    switch (chosen.kind) {
    case StartMenu::Entry::Kind::Folder:
        m_home->showFolder(chosen.cePath);
        return;
    case StartMenu::Entry::Kind::Program:
        runProgram(chosen.cePath, &said);
        break;
    case StartMenu::Entry::Kind::Shortcut: {
        QString why;
        const QString target = StartMenu::shortcutTarget(chosen.cePath, &why);
        if (target.isEmpty())
            said = QStringLiteral("%1 %2.").arg(chosen.cePath, why);
        else
            runProgram(target, &said);
        break;
    }
    case StartMenu::Entry::Kind::Package:
        installPackage(chosen.cePath, chosen.label, &said);
        break;
    case StartMenu::Entry::Kind::Other:
        said = QStringLiteral("%1 cannot be opened on this phone.").arg(chosen.label);
        break;
    }
    setStatus(said);
}

// The bar tells the bytes unpacked until the install ends; Back cancels it.
void PhoneWindow::installPackage(const QString &cePath, const QString &label, QString *said) {
    if (m_installing) { // the phone refuses a second one, and the bar stays the first one's
        PackageInstall::install(cePath, said);
        return;
    }
    const QScopedValueRollback<bool> installing(m_installing, true);
    m_installCancelled = false;
    setStatus(QStringLiteral("Installing %1. Back cancels.").arg(label));
    m_installBar->setValue(0);
    m_installBar->setFormat(QString());
    m_installBar->show();
    PackageInstall::install(
        cePath, said,
        [this](qint64 done, qint64 total) {
            const QLocale locale;
            m_installBar->setValue(total > 0 ? int(done * kBarSteps / total) : kBarSteps);
            m_installBar->setFormat(
                QStringLiteral("%1 of %2")
                    .arg(locale.formattedDataSize(done), locale.formattedDataSize(total)));
            return !m_installCancelled;
        },
        m_options.processor);
    m_installBar->hide();
    m_home->refresh();
}

// A line too long for the box keeps its whole text in the tooltip.
void PhoneWindow::setStatus(const QString &text) {
    m_status->setText(text);
    const QRect needed =
        m_status->fontMetrics().boundingRect(QRect(QPoint(0, 0), m_status->size()), Qt::TextWordWrap, text);
    m_status->setToolTip(needed.height() > m_status->height() ? text : QString());
}

// Saves under a fixed name for each state, so a second visit to home overwrites home.png. A
// failure is reported on stderr and remembered in m_grabFailed, which is never cleared, but the
// phone carries on.
void PhoneWindow::grab(State state) {
    const char *name = grabName(state);
    if (m_options.grabFolder.isEmpty() || !name)
        return;
    const QString path =
        QDir(m_options.grabFolder).filePath(QString::fromLatin1(name) + QStringLiteral(".png"));
    if (!QDir().mkpath(m_options.grabFolder) || !screenImage().save(path, "PNG")) {
        std::fprintf(stderr, "Emulated phone: the screen cannot be saved as %s\n", qPrintable(path));
        m_grabFailed = true;
    }
}
