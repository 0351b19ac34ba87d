// The emulated phone's shell: powers the phone on with its start-up screens, offers its Start
// menu, and powers it off with its shut-down screens. On the wire it connects to the PC's
// connection manager as a real handset does; --headless runs it so, without a window, powered on
// until SIGTERM.
#include "ControlLink.h"
#include "PhoneDevice.h"
#include "PhoneWindow.h"
#include "RapiServer.h"
#include "RegistryHive.h"
#include "StoreSpace.h"
#include "WirePorts.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QFile>
#include <QLockFile>
#include <QRandomGenerator>
#include <QSocketNotifier>
#include <QTcpSocket>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>

#include <fcntl.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr uint64_t kMegabyte = 1024 * 1024;
constexpr uint kDefaultStoreMegabytes = uint(StoreSpace::kDefaultSize / kMegabyte);
constexpr uint kLargestStoreMegabytes = uint(StoreSpace::kLargestSize / kMegabyte);

struct Arguments {
    PhoneWindow::Options options;
    uint64_t storeBytes = StoreSpace::kDefaultSize;
    bool powerCycle = false;
    bool pcGiven = false;
    quint16 rapiPort = WirePorts::kRapiPort;
    ControlLink::Options link;
};

// Whether the phone runs without a window: --headless, or only to say its help, which needs no
// display either.
bool windowlessAsked(int argc, char **argv) {
    for (int i = 1; i < argc; ++i) {
        for (const char *option : {"--headless", "--help", "-h", "--help-all"}) {
            if (std::strcmp(argv[i], option) == 0)
                return true;
        }
    }
    return false;
}

bool fail(const char *format, const QString &value) {
    std::fprintf(stderr, format, qPrintable(value));
    return false;
}

std::optional<quint16> portOf(const QString &text) {
    bool ok = false;
    const uint n = text.toUInt(&ok);
    return ok && n >= 1 && n <= 65535 ? std::optional<quint16>(quint16(n)) : std::nullopt;
}

// The PIN on the first line of `path`: a file of this user's that no one else may read or change,
// since a PIN on the command line shows in every user's process list. False with the reason said.
bool readPin(const QString &path, QString *pin) {
    const QByteArray name = QFile::encodeName(path);
    const int fd = ::open(name.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    struct stat st;
    if (fd < 0 || ::fstat(fd, &st) != 0) {
        const QString why = QString::fromLocal8Bit(std::strerror(errno));
        if (fd >= 0)
            ::close(fd);
        return fail("Emulated phone: cannot read the PIN file %s.\n", path + QStringLiteral(": ") + why);
    }
    QFile file;
    const bool opened = file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle);
    if (!S_ISREG(st.st_mode))
        return fail("Emulated phone: the PIN file %s is no ordinary file.\n", path);
    if (st.st_uid != ::geteuid() || (st.st_mode & 077))
        return fail("Emulated phone: the PIN file %s may be read or changed by others: make it yours alone "
                    "(chmod 600).\n",
                    path);
    const QString first =
        opened ? QString::fromUtf8(file.read(1024)).section(u'\n', 0, 0).remove(u'\r') : QString();
    if (first.isEmpty() || first.size() > qsizetype(ControlCodec::kPasswordLimit))
        return fail(
            "Emulated phone: the PIN file %s holds no PIN of 1 to 255 characters on its first line.\n", path);
    *pin = first;
    return true;
}

// The options, or false with the parser's or our message on standard error.
bool parseArguments(const QCoreApplication &application, Arguments *out) {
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
    const QCommandLineOption pc(QStringLiteral("pc"),
                                QStringLiteral("Connect to the connection manager of the PC at ADDRESS (by "
                                               "default 127.0.0.1, when one listens there)."),
                                QStringLiteral("ADDRESS"));
    const QCommandLineOption pcPort(
        QStringLiteral("pc-port"), QStringLiteral("The PC's control port (%1).").arg(WirePorts::kControlPort),
        QStringLiteral("N"), QString::number(WirePorts::kControlPort));
    const QCommandLineOption address(QStringLiteral("address"),
                                     QStringLiteral("The phone's own address on the wire (127.0.0.1)."),
                                     QStringLiteral("ADDRESS"), QStringLiteral("127.0.0.1"));
    const QCommandLineOption rapiPort(
        QStringLiteral("rapi-port"),
        QStringLiteral("The port the phone serves RAPI on (%1).").arg(WirePorts::kRapiPort),
        QStringLiteral("N"), QString::number(WirePorts::kRapiPort));
    const QCommandLineOption password(
        QStringLiteral("password-file"),
        QStringLiteral("Lock the phone with the PIN on FILE's first line, a file only you may read."),
        QStringLiteral("FILE"));
    const QCommandLineOption name(QStringLiteral("name"), QStringLiteral("The phone's name (SPV)."),
                                  QStringLiteral("NAME"), QStringLiteral("SPV"));
    const QCommandLineOption headless(QStringLiteral("headless"),
                                      QStringLiteral("No window: powered on, on the wire, until SIGTERM."));
    const QString thisPc = QString::fromLatin1(PhoneProcessor::thisPc().name);
    const QCommandLineOption processor(
        QStringLiteral("processor"),
        QStringLiteral("The processor the phone says it has: %1 (this PC's, whose programs it runs) or "
                       "strongarm (a handset's).")
            .arg(thisPc),
        QStringLiteral("NAME"), thisPc);
    const QCommandLineOption storeSize(
        QStringLiteral("store-size"),
        QStringLiteral("The phone's store for its files and registry, in MB (%1).")
            .arg(kDefaultStoreMegabytes),
        QStringLiteral("MB"), QString::number(kDefaultStoreMegabytes));
    parser.addOptions({grab, powerCycle, seconds, pc, pcPort, address, rapiPort, password, name, headless,
                       processor, storeSize});
    parser.process(application);
    bool ok = false;
    const int n = parser.value(seconds).toInt(&ok);
    if (!ok || n < 0 || n > 3600)
        return fail("--screen-seconds takes a whole number of seconds from 0 to 3600, not \"%s\".\n",
                    parser.value(seconds));
    out->options.screenMilliseconds = n * 1000;
    const uint megabytes = parser.value(storeSize).toUInt(&ok);
    if (!ok || megabytes < 1 || megabytes > kLargestStoreMegabytes)
        return fail("--store-size takes a whole number of MB from 1 to 4095, not \"%s\".\n",
                    parser.value(storeSize));
    out->storeBytes = uint64_t(megabytes) * kMegabyte;
    out->options.grabFolder = parser.value(grab);
    out->powerCycle = parser.isSet(powerCycle);

    ControlLink::Options link;
    link.pc = QHostAddress(parser.isSet(pc) ? parser.value(pc) : QStringLiteral("127.0.0.1"));
    link.own = QHostAddress(parser.value(address));
    link.name = parser.value(name);
    QString pin;
    if (parser.isSet(password) && !readPin(parser.value(password), &pin))
        return false;
    if (!pin.isEmpty())
        link.pin = std::make_shared<PinGuard>(pin.toStdU16String());
    link.key = uint8_t(QRandomGenerator::global()->bounded(1, 256));
    out->pcGiven = parser.isSet(pc);
    const std::optional<quint16> controlPort = portOf(parser.value(pcPort));
    const std::optional<quint16> servedPort = portOf(parser.value(rapiPort));
    if (link.pc.isNull())
        return fail("--pc takes an IP address, not \"%s\".\n", parser.value(pc));
    if (link.own.isNull())
        return fail("--address takes an IP address, not \"%s\".\n", parser.value(address));
    if (!controlPort || !servedPort)
        return fail("--pc-port and --rapi-port take a port from 1 to 65535%s.\n", QString());
    if (link.name.isEmpty() || link.name.size() > 64)
        return fail("--name takes a name of 1 to 64 characters, not \"%s\".\n", link.name);
    const PhoneProcessor *chosen = PhoneProcessor::named(parser.value(processor).toStdString());
    if (!chosen) {
        std::fprintf(stderr, "--processor takes %s (this PC's) or strongarm (a handset's), not \"%s\".\n",
                     qPrintable(thisPc), qPrintable(parser.value(processor)));
        return false;
    }
    link.processor = *chosen;
    out->options.processor = *chosen;
    link.pcPort = *controlPort;
    out->rapiPort = *servedPort;
    out->link = link;
    return true;
}

// Held while this emulator runs the phone, so that a second one on the same phone refuses.
std::unique_ptr<QLockFile> g_phoneLock;

// Takes the phone for this emulator; false, saying which process runs it, when another one does.
bool takePhone() {
    const QString phone = PhoneDevice::folder();
    g_phoneLock = std::make_unique<QLockFile>(phone + QStringLiteral("/emulator.lock"));
    g_phoneLock->setStaleLockTime(0); // a lock is stale only when its process is gone
    if (g_phoneLock->tryLock(0))
        return true;
    qint64 pid = 0;
    QString host;
    QString program;
    g_phoneLock->getLockInfo(&pid, &host, &program);
    std::fprintf(
        stderr,
        "Emulated phone: another emulated phone (process %lld) runs this phone, %s. Close it first.\n",
        static_cast<long long>(pid), qPrintable(phone));
    return false;
}

// The phone's folder and hive, made when missing, taken for this emulator, its store of
// `storeBytes`; false with the reason said.
bool openPhone(uint64_t storeBytes) {
    QString error;
    if (!PhoneDevice::ensure(&error)) {
        std::fprintf(stderr, "Emulated phone: %s\n", qPrintable(error));
        return false;
    }
    if (!takePhone())
        return false;
    RegistryUseHive(PhoneDevice::registryPath(), RegistryPlatform::WindowsCE);
    StoreSpace::setSize(storeBytes);
    return true;
}

// SIGTERM and SIGINT, taken by the event loop: they power the phone off.
std::unique_ptr<QSocketNotifier> quitOnSignals() {
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGINT);
    sigprocmask(SIG_BLOCK, &signals, nullptr);
    const int fd = signalfd(-1, &signals, SFD_CLOEXEC | SFD_NONBLOCK);
    auto notifier = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
    QObject::connect(notifier.get(), &QSocketNotifier::activated, QCoreApplication::instance(),
                     &QCoreApplication::quit);
    return notifier;
}

// Whether a connection manager listens where the phone would connect, for a phone not told to.
bool managerListens(const ControlLink::Options &link) {
    QTcpSocket probe;
    probe.connectToHost(link.pc, link.pcPort);
    return probe.waitForConnected(1000);
}

// The phone on the wire: its RAPI port on its own address, then the control connection to the
// PC. Null with the reason said when the port cannot be had.
struct OnTheWire {
    std::unique_ptr<RapiServer> rapi;
    std::unique_ptr<ControlLink> control;
};
std::optional<OnTheWire> goOnTheWire(const Arguments &arguments) {
    std::optional<RapiServer::Lock> lock;
    if (arguments.link.pin)
        lock = RapiServer::Lock{arguments.link.pin, arguments.link.key};
    std::string error;
    OnTheWire wire;
    wire.rapi = RapiServer::start(arguments.link.own.toString().toStdString(), arguments.rapiPort, lock,
                                  &error, RapiServer::Limits(), arguments.link.processor);
    if (!wire.rapi) {
        std::fprintf(stderr,
                     "Emulated phone: cannot serve RAPI on %s port %u: %s. As a user who is not root, give "
                     "the phone and the connection manager an unprivileged port (--rapi-port 9990).\n",
                     qPrintable(arguments.link.own.toString()), unsigned(arguments.rapiPort), error.c_str());
        return std::nullopt;
    }
    wire.control = std::make_unique<ControlLink>(arguments.link);
    wire.control->start();
    return wire;
}

int runHeadless(int argc, char **argv) {
    QCoreApplication application(argc, argv);
    Arguments arguments;
    if (!parseArguments(application, &arguments))
        return 2;
    if (!openPhone(arguments.storeBytes))
        return 1;
    const std::unique_ptr<QSocketNotifier> signals = quitOnSignals();
    const std::optional<OnTheWire> wire = goOnTheWire(arguments);
    if (!wire)
        return 1;
    std::printf("Emulated phone: powered on.\n");
    std::fflush(stdout);
    const int result = QCoreApplication::exec();
    std::printf("Emulated phone: powered off.\n");
    return result;
}

} // namespace

int main(int argc, char **argv) {
    // Each status line reaches a pipe as it is said, not when the phone ends.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    if (windowlessAsked(argc, argv))
        return runHeadless(argc, argv);
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Emulated phone"));
    Arguments arguments;
    if (!parseArguments(application, &arguments))
        return 2;
    if (!openPhone(arguments.storeBytes))
        return 1;

    PhoneWindow window(arguments.options);
    if (arguments.powerCycle) {
        QObject::connect(&window, &PhoneWindow::screenShown, &window,
                         [&window] { std::printf("%s\n", qPrintable(window.status())); });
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
    // On the wire when told to, or when a connection manager listens on this PC.
    std::optional<OnTheWire> wire;
    if (!arguments.powerCycle && (arguments.pcGiven || managerListens(arguments.link)) &&
        !(wire = goOnTheWire(arguments)))
        return 1;
    if (wire)
        wire->rapi->setShell(window.pcShell());
    window.show();
    window.powerOn();
    const int result = QApplication::exec();
    return window.grabFailed() ? 1 : result;
}
