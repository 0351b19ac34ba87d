// The emulated phone's shell: powers the phone on with its start-up screens, offers its Start
// menu, and powers it off with its shut-down screens.
#include "PhoneDevice.h"
#include "PhoneWindow.h"
#include "RegistryHive.h"

#include <QApplication>
#include <QCommandLineParser>

#include <cstdio>

namespace {

struct Arguments {
    PhoneWindow::Options options;
    bool powerCycle = false;
};

// The options, or false with the parser's or our message on standard error.
bool parseArguments(const QApplication &application, Arguments *out) {
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("The emulated phone, on $LUMENVEIL_PHONE."));
    parser.addHelpOption();
    const QCommandLineOption grab(QStringLiteral("grab"),
                                  QStringLiteral("Save each screen shown as a PNG in DIR."),
                                  QStringLiteral("DIR"));
    const QCommandLineOption powerCycle(
        QStringLiteral("power-cycle"),
        QStringLiteral("Power on, wait for the home screen, power off and exit."));
    const QCommandLineOption seconds(QStringLiteral("screen-seconds"),
                                     QStringLiteral("Show each start-up screen N seconds (3)."),
                                     QStringLiteral("N"), QStringLiteral("3"));
    parser.addOptions({grab, powerCycle, seconds});
    // Ends the process itself for --help and for options it cannot parse, so only a bad number of
    // seconds makes this function return false.
    parser.process(application);
    bool ok = false;
    const int n = parser.value(seconds).toInt(&ok);
    // 0 is allowed; the upper limit also keeps the product below within an int, at most 3600 *
    // 1000 = 3,600,000.
    if (!ok || n < 0 || n > 3600) {
        std::fprintf(stderr, "--screen-seconds takes a whole number of seconds from 0 to 3600, not \"%s\".\n",
                     qPrintable(parser.value(seconds)));
        return false;
    }
    out->options.screenMilliseconds = n * 1000;
    out->options.grabFolder = parser.value(grab);
    out->powerCycle = parser.isSet(powerCycle);
    return true;
}

} // namespace

int main(int argc, char **argv) {
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Emulated phone"));
    Arguments arguments;
    if (!parseArguments(application, &arguments))
        return 2;
    QString error;
    // Comes before the registry and the window are set up, so a phone that cannot be prepared ends
    // the run with 1, while bad options end it with 2.
    if (!PhoneDevice::ensure(&error)) {
        std::fprintf(stderr, "Emulated phone: %s\n", qPrintable(error));
        return 1;
    }
    RegistryUseHive(PhoneDevice::registryPath(), RegistryPlatform::WindowsCE);

    PhoneWindow window(arguments.options);
    if (arguments.powerCycle) {
        // A direct connection: the status is printed while the signal is being emitted, before the
        // queued handler below can power off and change it.
        QObject::connect(&window, &PhoneWindow::screenShown, &window,
                         [&window] { std::printf("%s\n", qPrintable(window.status())); });
        // Queued, so powerOff() runs from the event loop after the emitting code has returned, not
        // in the middle of it. It also means quit() is called only once exec() is running; before
        // that it would have no effect.
        QObject::connect(
            &window, &PhoneWindow::screenShown, &window,
            [&window](PhoneWindow::State state) {
                if (state == PhoneWindow::State::Home)
                    window.powerOff();
                else if (state == PhoneWindow::State::Off)
                    QApplication::quit();
            },
            Qt::QueuedConnection);
    }
    window.show();
    // Follows the connections above, so that a power cycle misses none of the screens shown from
    // here on.
    window.powerOn();
    const int result = QApplication::exec();
    // A screen that could not be saved turns even a normal exit into 1, so a calling script
    // notices it.
    return window.grabFailed() ? 1 : result;
}
