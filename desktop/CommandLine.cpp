#include "CommandLine.h"

#include "Backup.h"
#include "CeErrors.h"
#include "ConnectionManager.h"
#include "LinkFolders.h"
#include "Module1.h"
#include "PhoneChoice.h"
#include "PhoneNames.h"
#include "PictureCheck.h"
#include "ScreenMaker.h"
#include "Settings.h"
#include "WirePorts.h"

#include <rapi.h>

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <csignal>
#include <cstdlib>
#include <cstdio>
#include <optional>
#include <utility>

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

namespace {

QString shown(const QString &desktopPath) {
    return QDir::toNativeSeparators(desktopPath);
}

// The names the command line gives the four screens, in table order.
constexpr std::array<const char *, kScreenSlots.size()> kScreenKeys = {"startup1", "startup2", "shutdown1",
                                                                       "shutdown2"};

// The index found here also serves for kScreenSlots, so both tables must keep the same order. Case
// is ignored: "Startup1" gives 0.
std::optional<ScreenSlotIndex> screenNamed(const QString &key) {
    for (size_t i = 0; i < kScreenKeys.size(); ++i) {
        if (key.compare(QLatin1String(kScreenKeys[i]), Qt::CaseInsensitive) == 0)
            return ScreenSlotIndex(i);
    }
    return std::nullopt;
}

// Counts as wrong use, so the exit is 2 and the command's usage is shown, where a failed transfer
// gives 1.
CommandExit notAScreen(const CommandCall &call, const QString &key) {
    return UsageError(&call.command,
                      QStringLiteral("\"%1\" is not a phone screen: SCREEN is startup1, startup2, "
                                     "shutdown1 or shutdown2.")
                          .arg(key));
}

QString phonePathOf(ScreenSlotIndex slot) {
    return QStringView(kScreenSlots[slot].phonePath).toString();
}

// Set by Ctrl+C while a transfer runs.
volatile std::sig_atomic_t g_interrupted = 0;
// Whether the terminal's last line is a progress line, which the next message replaces.
bool g_progressShown = false;

void clearProgressLine() {
    if (std::exchange(g_progressShown, false))
        std::fputs("\r\033[K", stderr);
}

void noteInterrupt(int) {
    g_interrupted = 1;
}

// A command's transfers: a line on standard error, redrawn in place, with the bytes done when it is
// a terminal (nothing when it is a pipe or a file); Ctrl+C is taken as a cancel, which leaves
// things as they were before the command.
class TerminalProgress {
public:
    explicit TerminalProgress(const char *what) : m_what(QString::fromLatin1(what)) {
        struct sigaction interrupt = {};
        interrupt.sa_handler = noteInterrupt;
        sigemptyset(&interrupt.sa_mask);
        sigaction(SIGINT, &interrupt, &m_previous);
    }
    ~TerminalProgress() {
        clearProgressLine();
        sigaction(SIGINT, &m_previous, nullptr);
    }
    TerminalProgress(const TerminalProgress &) = delete;
    TerminalProgress &operator=(const TerminalProgress &) = delete;

    TransferProgress progress() {
        return [this](qint64 done, qint64 total) {
            if (m_terminal) {
                std::fprintf(stderr, "\r\033[K%s: %s", qUtf8Printable(m_what),
                             qUtf8Printable(BytesDoneText(done, total)));
                g_progressShown = true;
            }
            return g_interrupted == 0;
        };
    }

private:
    QString m_what;
    bool m_terminal = isatty(STDERR_FILENO) == 1;
    struct sigaction m_previous = {};
};

// Says `message`; the exit that goes with it.
CommandExit finish(bool succeeded, const QString &message) {
    Say(message);
    return succeeded ? ExitSuccess : ExitFailure;
}

// For a picture of another kind, the command that makes a phone screen of it.
QString makeScreenHint(const ScreenPicture &check, const QString &path) {
    if (check.refusal != ScreenRefusal::OtherKind)
        return QString();
    return QStringLiteral("\n\nMake a phone screen of it first: %1 make-screen \"%2\" \"%3\"")
        .arg(CommandName(), path, DefaultScreenPath(path, QFileInfo(path).path()));
}

CommandExit send(const CommandCall &call) {
    const std::optional<ScreenSlotIndex> slot = screenNamed(call.arguments[1]);
    if (!slot)
        return notAScreen(call, call.arguments[1]);
    const QString path = call.arguments[0];
    QFile source(path);
    QString reason;
    if (!OpenDesktopFile(&source, &reason))
        return finish(false, SendFailureText(*slot, QStringLiteral("Cannot read \"%1\": %2.")
                                                        .arg(QDir::toNativeSeparators(path), reason)));
    // The window's check, before anything reaches the phone.
    const ScreenPicture check = CheckScreenPicture(source, path);
    if (check.picture.isNull())
        return finish(false, SendFailureText(*slot, check.fault + makeScreenHint(check, path)));
    QString error;
    TerminalProgress progress("Sending");
    if (SendOpenFileToPhone(source, phonePathOf(*slot), &error, progress.progress()))
        return finish(
            true,
            QStringLiteral("Done! %1 is on %2.").arg(QLatin1String(kScreenSlots[*slot].name), call.phone));
    return finish(false, SendFailureText(*slot, error));
}

const QCommandLineOption kReplace(QStringLiteral("replace"),
                                  QStringLiteral("Replace what is there of that name."));

QList<QCommandLineOption> replaceOptions() {
    return {kReplace};
}

// Whether something is at `path` (a link too) that --replace was not given for.
bool refusesToReplace(const CommandCall &call, const QString &path) {
    const QFileInfo target(path);
    return (target.exists() || target.isSymLink()) && !call.parser.isSet(kReplace);
}

CommandExit fetch(const CommandCall &call) {
    const std::optional<ScreenSlotIndex> slot = screenNamed(call.arguments[0]);
    if (!slot)
        return notAScreen(call, call.arguments[0]);
    if (refusesToReplace(call, call.arguments[1]))
        return finish(false,
                      QStringLiteral("%1 was not fetched from the phone.\n\n\"%2\" is there already. Give "
                                     "--replace to replace it.")
                          .arg(QLatin1String(kScreenSlots[*slot].name), shown(call.arguments[1])));
    QString error;
    TerminalProgress progress("Fetching");
    if (FetchFileFromPhone(phonePathOf(*slot), call.arguments[1], &error, nullptr, progress.progress()))
        return finish(true, QStringLiteral("Done! %1 came from %2.")
                                .arg(QLatin1String(kScreenSlots[*slot].name), call.phone));
    return finish(false, QStringLiteral("%1 was not fetched from the phone.\n\n%2")
                             .arg(QLatin1String(kScreenSlots[*slot].name), error));
}

CommandExit backup(const CommandCall &call) {
    const QString place = BackupPlace(ProgramFolder());
    QString folder;
    QString error;
    const bool existed = BackupExists(place, call.arguments[0]);
    if (existed && !call.parser.isSet(kReplace))
        return finish(false, QStringLiteral("The backup was not made.\n\n%1 Give --replace to replace it, or "
                                            "another name.")
                                 .arg(BackupExistsText(JoinPath(place, call.arguments[0]))));
    if (!MakeBackupFolder(place, call.arguments[0], &folder, &error))
        return finish(false, QStringLiteral("The backup was not made.\n\n") + error);
    QStringList failures;
    QStringList skipped;
    TerminalProgress progress("Backing up");
    const bool saved = BackupScreens(folder, &failures, &skipped, progress.progress());
    // A folder the backup made and left empty goes with it.
    if (!existed)
        RemoveBackupFolderIfEmpty(folder);
    if (g_interrupted)
        return finish(false, QStringLiteral("The backup was not made. ") + CancelledText());
    if (skipped.size() == qsizetype(kScreenSlots.size()))
        return finish(false, NothingToBackUpText());
    const QString skips = skipped.isEmpty() ? QString() : skipped.join(u'\n') + u'\n';
    if (saved)
        return finish(true, skips +
                                BackupCompleteText(folder, ProgramFolder(), existed,
                                                   qsizetype(kScreenSlots.size()) - skipped.size()) +
                                QStringLiteral(" The screens came from %1.").arg(call.phone));
    return finish(false, skips + BackupIncompleteText(folder, failures));
}

CommandExit restore(const CommandCall &call) {
    const QString folder = call.arguments[0];
    if (!QFileInfo(folder).isDir())
        return finish(
            false, QStringLiteral("\"%1\" is not a folder. Give the folder of a backup.").arg(shown(folder)));
    std::array<QString, kScreenSlots.size()> files;
    const QString missing = FindBackupFiles(folder, &files);
    if (!missing.isEmpty())
        return finish(false, missing);
    QString error;
    TerminalProgress progress("Restoring");
    if (!RestoreScreens(files, &error, progress.progress()))
        return finish(false, QStringLiteral("The backup was not restored.\n\n") + error);
    return finish(true, QStringLiteral("Backup restored! It is on %1.").arg(call.phone));
}

// The four screens, one line each on standard output: its name, its phone file and its size.
const QCommandLineOption kSave(QStringLiteral("save"),
                               QStringLiteral("Saves the screens on the phone into the folder DIR as well, "
                                              "under their backup names (Startup1.gif...)."),
                               QStringLiteral("DIR"));

QList<QCommandLineOption> screensOptions() {
    return {kSave, kReplace};
}

// The screen `slot` saved into `folder` under its backup name: what its line says after its size.
bool saveScreen(const CommandCall &call, ScreenSlotIndex slot, const QString &folder, QString *state) {
    const QString saved = JoinPath(folder, QString::fromLatin1(kScreenSlots[slot].backupName));
    if (refusesToReplace(call, saved)) {
        *state +=
            QStringLiteral(", not saved: \"%1\" is there already (--replace replaces it)").arg(shown(saved));
        return false;
    }
    QString error;
    if (!FetchFileFromPhone(phonePathOf(slot), saved, &error)) {
        *state += QStringLiteral(", not saved: ") + error;
        return false;
    }
    *state += QStringLiteral(", saved as \"%1\"").arg(shown(saved));
    return true;
}

// One line for each screen on standard output; with --save, each on the phone saved as well.
CommandExit screens(const CommandCall &call) {
    const QString folder = call.parser.value(kSave);
    if (call.parser.isSet(kSave) && !QFileInfo(folder).isDir())
        return finish(false, QStringLiteral("Nothing was saved: \"%1\" is not a folder.").arg(shown(folder)));
    bool allDone = true;
    for (size_t i = 0; i < kScreenSlots.size(); ++i) {
        const QString phonePath = phonePathOf(ScreenSlotIndex(i));
        qint64 size = 0;
        QString error;
        QString state;
        if (!PhoneFileSize(phonePath, &size, &error)) {
            state = error;
            allDone = false;
        } else if (size < 0) {
            state = QStringLiteral("not on the phone");
        } else {
            state = QStringLiteral("%1 bytes").arg(size);
            if (call.parser.isSet(kSave))
                allDone = saveScreen(call, ScreenSlotIndex(i), folder, &state) && allDone;
        }
        std::printf("%-10s %-22s %s\n", kScreenKeys[i], qUtf8Printable(phonePath), qUtf8Printable(state));
    }
    return allDone ? ExitSuccess : ExitFailure;
}

// The phone's system and the pictures its four screens are set to, on standard output.
CommandExit phoneInfo(const CommandCall &) {
    QString system;
    std::array<QString, kScreenSlots.size()> settings;
    QString error;
    if (!ReadPhoneSystem(&system, &error) || !ReadPhoneScreenSettings(&settings, &error))
        return finish(false, error);
    std::printf("phone      %s\n", qUtf8Printable(system));
    for (size_t i = 0; i < kScreenSlots.size(); ++i)
        std::printf("%-10s shows %s\n", kScreenKeys[i],
                    settings[i].isEmpty() ? "nothing set" : qUtf8Printable(settings[i]));
    return ExitSuccess;
}

// The window's texts name its buttons; these name the commands.
CommandExit install(const CommandCall &call) {
    QString error;
    TerminalProgress progress("Copying the setup package");
    if (!InstallCompanionPackage(ProgramFolder(), &error, progress.progress()))
        return finish(false, QStringLiteral("The setup package was not copied to the phone. Run \"lumenveil "
                                            "install\" to try again.\n\n") +
                                 error);
    MarkFirstRunDone(); // once the package is on the phone
    return finish(true,
                  QStringLiteral("Done! The setup package is on %1. Run LumenVeil.cab from Accessories in "
                                 "the phone's Start Menu. After a hard reset, run \"%2 install\" again.")
                      .arg(call.phone, CommandName()));
}

CommandExit installPhoneProgram(const CommandCall &call) {
    QString message;
    TerminalProgress progress("Copying Lumen Veil SPV edition");
    const bool copied = CopyPhoneProgram(ProgramFolder(), &message, progress.progress());
    return finish(copied, copied ? message + QStringLiteral(" It is on %1.").arg(call.phone) : message);
}

// libpng writes its errors straight to standard error, past Qt: while a picture is read, that goes
// nowhere, so that the command's own message is all that is said.
class DecoderChatterHidden {
public:
    DecoderChatterHidden() : m_saved(::dup(STDERR_FILENO)) {
        const int nowhere = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        if (m_saved >= 0 && nowhere >= 0)
            ::dup2(nowhere, STDERR_FILENO);
        if (nowhere >= 0)
            ::close(nowhere);
    }
    ~DecoderChatterHidden() {
        if (m_saved >= 0) {
            ::dup2(m_saved, STDERR_FILENO);
            ::close(m_saved);
        }
    }
    DecoderChatterHidden(const DecoderChatterHidden &) = delete;
    DecoderChatterHidden &operator=(const DecoderChatterHidden &) = delete;

private:
    int m_saved;
};

// make-screen's own options.
const QCommandLineOption kFit(QStringLiteral("fit"), QStringLiteral("inside, fill or stretch (inside)."),
                              QStringLiteral("fit"), QStringLiteral("inside"));
const QCommandLineOption kBackground(QStringLiteral("background"),
                                     QStringLiteral("The colour around a picture that does not fill the "
                                                    "screen, #RRGGBB (#000000)."),
                                     QStringLiteral("colour"), QStringLiteral("#000000"));
const QCommandLineOption kNoDither(QStringLiteral("no-dither"), QStringLiteral("No error diffusion."));

QList<QCommandLineOption> makeScreenOptions() {
    return {kFit, kBackground, kNoDither, kReplace};
}

// Says nothing when the screen is made: the GIF is the answer.
CommandExit makeScreen(const CommandCall &call) {
    ScreenOptions options;
    if (!ParseScreenFit(call.parser.value(kFit), &options.fit))
        return UsageError(&call.command,
                          QStringLiteral("\"%1\" is not a fit: --fit is inside, fill or stretch.")
                              .arg(call.parser.value(kFit)));
    // Only #RRGGBB: Qt would take #AARRGGBB, #RGB and colour names too, and read them otherwise.
    static const QRegularExpression rrggbb(QStringLiteral("^#[0-9A-Fa-f]{6}$"));
    const QString colour = call.parser.value(kBackground);
    if (!rrggbb.match(colour).hasMatch())
        return UsageError(
            &call.command,
            QStringLiteral("\"%1\" is not a colour: --background is #RRGGBB, such as #000000.").arg(colour));
    options.background = QColor::fromString(colour);
    if (!call.arguments[1].endsWith(QStringLiteral(".gif"), Qt::CaseInsensitive))
        return UsageError(
            &call.command,
            QStringLiteral("\"%1\" does not end in .gif: the phone screen is a GIF.").arg(call.arguments[1]));
    // As the window asks before it saves over a file, the command replaces one only when told.
    if (refusesToReplace(call, call.arguments[1]))
        return finish(false, QStringLiteral("\"%1\" is there already. Give --replace to replace it.")
                                 .arg(shown(call.arguments[1])));
    options.dither = !call.parser.isSet(kNoDither);
    QString error;
    bool made = false;
    {
        const DecoderChatterHidden hidden;
        made = MakeScreen(call.arguments[0], call.arguments[1], options, &error);
    }
    if (!made)
        return finish(false, error);
    return finish(true, QStringLiteral("Saved the phone screen in \"%1\".").arg(shown(call.arguments[1])));
}

// The phones the connection managers hold, one line each on standard output.
CommandExit phones(const CommandCall &) {
    bool managerFound = false;
    const std::vector<LinkedPhone> connected = ConnectedPhones(&managerFound);
    if (connected.empty())
        Say(managerFound
                ? NoPhoneText()
                : QStringLiteral("No phone is connected: the commands use the emulated phone on this PC."));
    for (const LinkedPhone &phone : connected)
        std::printf("%s\t%s\t%s\t%s\tWindows CE %s\t%s\n", PhoneNames::shown(phone.name).c_str(),
                    phone.address.c_str(), PhoneNames::shownText(phone.platform).c_str(),
                    PhoneNames::shownText(phone.model).c_str(), phone.osVersion.c_str(),
                    phone.locked ? "locked" : "unlocked");
    return ExitSuccess;
}

// link's own options.
const QCommandLineOption kListen(QStringLiteral("listen"),
                                 QStringLiteral("Listen for phones on ADDRESS (127.0.0.1); may be repeated."),
                                 QStringLiteral("ADDRESS"));
const QCommandLineOption
    kListenAny(QStringLiteral("listen-any"),
               QStringLiteral("Take a --listen of every address (0.0.0.0 or ::) as meant."));
const QCommandLineOption
    kPeer(QStringLiteral("peer"),
          QStringLiteral("The phone's end of a cable's link: the one address not of this "
                         "PC a phone may connect from; may be repeated."),
          QStringLiteral("ADDRESS"));
const QCommandLineOption kRuntimeDir(QStringLiteral("runtime-dir"),
                                     QStringLiteral("Keep the socket in DIR ($XDG_RUNTIME_DIR/lumenveil)."),
                                     QStringLiteral("DIR"));
const QCommandLineOption
    kPort(QStringLiteral("port"),
          QStringLiteral("The control port to listen on (%1).").arg(WirePorts::kControlPort),
          QStringLiteral("N"), QString::number(WirePorts::kControlPort));
const QCommandLineOption
    kRapiPort(QStringLiteral("rapi-port"),
              QStringLiteral("The phones' RAPI port to connect to (%1).").arg(WirePorts::kRapiPort),
              QStringLiteral("N"), QString::number(WirePorts::kRapiPort));
// For tests: a phone that never answers is then gone in seconds.
const QCommandLineOption kPingInterval(QStringLiteral("ping-interval"),
                                       QStringLiteral("Milliseconds between pings (5000)."),
                                       QStringLiteral("MS"), QStringLiteral("5000"));

QList<QCommandLineOption> linkOptions() {
    QCommandLineOption pingInterval = kPingInterval;
    pingInterval.setFlags(QCommandLineOption::HiddenFromHelp);
    return {kListen, kListenAny, kPeer, kRuntimeDir, kPort, kRapiPort, pingInterval};
}

// The value of a numeric option, from 1 to `highest`.
std::optional<int> numberOption(const CommandCall &call, const QCommandLineOption &option, int highest) {
    bool ok = false;
    const int n = call.parser.value(option).toInt(&ok);
    if (!ok || n < 1 || n > highest)
        return std::nullopt;
    return n;
}

CommandExit link(const CommandCall &call) {
    ManagerOptions options;
    if (call.parser.isSet(kListen))
        options.listen = call.parser.values(kListen);
    options.listenAny = call.parser.isSet(kListenAny);
    options.peers = call.parser.values(kPeer);
    options.runtimeFolder = call.parser.isSet(kRuntimeDir)
                                ? call.parser.value(kRuntimeDir)
                                : QString::fromStdString(LinkFolders::userFolder());
    const std::optional<int> port = numberOption(call, kPort, 65535);
    const std::optional<int> rapiPort = numberOption(call, kRapiPort, 65535);
    const std::optional<int> ping = numberOption(call, kPingInterval, 3600 * 1000);
    if (!port || !rapiPort || !ping)
        return UsageError(&call.command, QStringLiteral("--port and --rapi-port take a port from 1 to 65535, "
                                                        "--ping-interval milliseconds."));
    options.port = quint16(*port);
    options.rapiPort = quint16(*rapiPort);
    options.pingInterval = std::chrono::milliseconds(*ping);
    return RunConnectionManager(options) == 0 ? ExitSuccess : ExitFailure;
}

// Every command, in the order the help lists them.
const Command kCommands[] = {
    {"send", "FILE SCREEN", "Sends the picture FILE to the phone's screen SCREEN.", true, send},
    {"fetch", "SCREEN FILE", "Saves the phone's screen SCREEN as FILE.", true, fetch, replaceOptions},
    {"backup", "NAME", "Backs up the phone's four screens into the backup folder NAME.", true, backup,
     replaceOptions},
    {"restore", "FOLDER", "Sends the four screens of the backup in FOLDER back to the phone.", true, restore},
    {"screens", "", "Lists the phone's four screens and their sizes; --save DIR saves them into DIR.", true,
     screens, screensOptions},
    {"phone-info", "",
     "Shows the phone's OS version, its free space and the pictures its screens are set to.", true,
     phoneInfo},
    {"install", "", "Copies the setup package to the phone (the first-time setup).", true, install},
    {"install-phone-program", "", "Copies Lumen Veil SPV edition to the phone.", true, installPhoneProgram},
    {"make-screen", "SOURCE DEST.gif", "Makes a 176 x 220 phone screen GIF from any picture.", false,
     makeScreen, makeScreenOptions},
    {"phones", "", "Lists the phones connected on the wire.", false, phones},
    {"link", "", "Runs the connection manager for phones on the wire, until stopped.", false, link,
     linkOptions},
};

// The name must match exactly, case included, unlike the names of the screens. Null when there is
// no such command.
const Command *commandNamed(const QString &name) {
    for (const Command &command : kCommands) {
        if (name == QLatin1String(command.name))
            return &command;
    }
    return nullptr;
}

// "FILE SCREEN" gives two names. Skipping empty parts matters for a command without arguments:
// splitting "" would otherwise give one empty name, and RunCommandLine would ask for one argument.
QStringList argumentNames(const Command &command) {
    return QString::fromLatin1(command.arguments).split(u' ', Qt::SkipEmptyParts);
}

// What the help of a command that takes a SCREEN says of it.
const QLatin1String kScreenNote("SCREEN is startup1, startup2, shutdown1 or shutdown2.");
// What the help of a command of the phone says of which phone.
const QLatin1String kPhoneNote("With phones on the wire, --phone NAME says which one; with none, the\n"
                               "commands use the emulated phone on this PC.");
// What every help text ends with.
const QLatin1String kExitNote("Messages go to standard error. Exit status: 0 done, 1 failed, 2 wrong use.");

// The end of the help of `command`, or of the whole program when null: each note only where it
// speaks of what the command takes.
QString helpNotes(const Command *command) {
    QStringList notes;
    if (!command || argumentNames(*command).contains(QStringLiteral("SCREEN")))
        notes.append(kScreenNote);
    if (!command || command->needsPhone)
        notes.append(kPhoneNote);
    notes.append(kExitNote);
    return QStringLiteral("\n\n") + notes.join(u'\n');
}

QString commandList() {
    QString list = QStringLiteral("Without a command, the window opens; with pictures (%1 PICTURE...),\n"
                                  "the window opens \"Make a phone screen\" on the first.\n\nCommands:")
                       .arg(CommandName());
    for (const Command &command : kCommands) {
        const QString usage =
            QStringLiteral("%1 %2").arg(QLatin1String(command.name), QLatin1String(command.arguments));
        list += QStringLiteral("\n  %1\n      %2").arg(usage.trimmed(), QLatin1String(command.description));
    }
    return list + helpNotes(nullptr);
}

// Qt's own messages, and the picture decoders' that it passes on ("libpng warning: ..."), are kept
// out of a command's output: the command's own message says what went wrong.
void keepQtQuiet(QtMsgType type, const QMessageLogContext &, const QString &text) {
    if (type == QtFatalMsg) {
        std::fprintf(stderr, "%s\n", qUtf8Printable(text));
        std::abort();
    }
}

// An option found more than once (the parser would keep the last silently), or empty. --listen
// and --peer are meant to be given once for each address.
QString givenTwice(const QCommandLineParser &parser) {
    QStringList seen;
    for (const QString &name : parser.optionNames()) {
        if (seen.contains(name) && !kListen.names().contains(name) && !kPeer.names().contains(name))
            return name;
        seen.append(name);
    }
    return QString();
}

// The link to the phone for one command, closed when it ends.
class PhoneLink {
public:
    PhoneLink() : m_result(CeRapiInit()) {}
    ~PhoneLink() {
        // Only an opening that succeeded is paired with a CeRapiUninit.
        if (m_result == S_OK)
            CeRapiUninit();
    }
    // A copy would close the same link a second time.
    PhoneLink(const PhoneLink &) = delete;
    PhoneLink &operator=(const PhoneLink &) = delete;

    HRESULT result() const { return m_result; }

private:
    HRESULT m_result;
};

// Every command's options for the phone it works on.
const QCommandLineOption kPhone(QStringLiteral("phone"),
                                QStringLiteral("The phone to work on: its name or address exactly, or "
                                               "\"emulated\" for the emulated phone on this PC."),
                                QStringLiteral("NAME"));
const QCommandLineOption
    kPasswordFile(QStringLiteral("password-file"),
                  QStringLiteral("Read a locked phone's password from FILE's first line."),
                  QStringLiteral("FILE"));

// The first line of an ordinary file of at most 4 KB, or std::nullopt with `problem` set.
std::optional<QString> passwordFromFile(const QString &path, QString *problem) {
    QFile file(path);
    if (!QFileInfo(path).isFile() || !file.open(QIODevice::ReadOnly)) {
        *problem = QStringLiteral("The password file %1 cannot be read.").arg(shown(path));
        return std::nullopt;
    }
    const QByteArray bytes = file.read(4097);
    if (bytes.size() > 4096) {
        *problem = QStringLiteral("The password file %1 is too long for a password.").arg(shown(path));
        return std::nullopt;
    }
    return QString::fromUtf8(bytes.left(bytes.indexOf('\n') < 0 ? bytes.size() : bytes.indexOf('\n')));
}

// A password typed at the terminal, not shown; std::nullopt when there is no terminal.
std::optional<QString> passwordFromTerminal(const LinkedPhone &phone) {
    const int tty = ::open("/dev/tty", O_RDWR | O_CLOEXEC | O_NOCTTY);
    if (tty < 0)
        return std::nullopt;
    termios saved{};
    const bool isTerminal = ::tcgetattr(tty, &saved) == 0;
    termios quiet = saved;
    quiet.c_lflag &= ~tcflag_t(ECHO);
    if (isTerminal)
        ::tcsetattr(tty, TCSAFLUSH, &quiet);
    const QByteArray prompt = QStringLiteral("Password of the phone %1: ").arg(PhoneShown(phone)).toUtf8();
    [[maybe_unused]] ssize_t n = ::write(tty, prompt.constData(), size_t(prompt.size()));
    QByteArray line;
    char c = 0;
    while (line.size() < 4096 && ::read(tty, &c, 1) == 1 && c != '\n')
        line += c;
    n = ::write(tty, "\n", 1);
    if (isTerminal)
        ::tcsetattr(tty, TCSAFLUSH, &saved);
    ::close(tty);
    return isTerminal ? std::optional<QString>(QString::fromUtf8(line)) : std::nullopt;
}

// Gives a locked phone its password: from --password-file once, or from the terminal up to three
// times. Says what went wrong when it was not taken.
bool unlockForCommand(const CommandCall &call, const LinkedPhone &phone) {
    for (int attempt = 0; attempt < 3; ++attempt) {
        QString problem;
        std::optional<QString> password;
        if (call.parser.isSet(kPasswordFile))
            password = passwordFromFile(call.parser.value(kPasswordFile), &problem);
        else if (!(password = passwordFromTerminal(phone)))
            problem = QStringLiteral("The phone %1 is locked: give its password at a terminal or with "
                                     "--password-file FILE.")
                          .arg(PhoneShown(phone));
        bool refused = false;
        if (password && UnlockPhone(phone, *password, &refused, &problem))
            return true;
        Say(problem);
        if (!refused || call.parser.isSet(kPasswordFile))
            return false;
    }
    return false;
}

CommandExit runCommand(const CommandCall &call) {
    if (!call.command.needsPhone)
        return call.command.run(call);
    QString error;
    if (!OpenPhoneLinkLibrary(&error))
        return finish(false, QStringLiteral("Cannot connect to the phone: %1.").arg(error));
    std::optional<LinkedPhone> phone;
    QString problem;
    if (!ChoosePhone(call.parser.value(kPhone), &phone, &problem))
        return finish(false, problem);
    if (phone && phone->locked && !unlockForCommand(call, *phone))
        return ExitFailure;
    UsePhone(phone);
    const PhoneLink link;
    if (FAILED(link.result()))
        return finish(false,
                      QStringLiteral("Cannot connect to the phone: %1.").arg(CeRapiInitText(link.result())));
    if (const QString finished = FinishKilledSends(); !finished.isEmpty())
        Say(finished);
    return call.command.run({call.command, call.arguments, call.parser, PhoneShown(phone)});
}

// A word that names something on disk other than a picture file is told as that too: a picture
// there would have opened the window.
QString notACommandText(const QString &word) {
    const QFileInfo there(word);
    if (there.exists() && !there.isFile())
        return QStringLiteral("\"%1\" is not a command, nor a picture to open: it is not an ordinary file.")
            .arg(word);
    return QStringLiteral("\"%1\" is not a command.").arg(word);
}

} // namespace

bool NamesPictures(const QStringList &arguments) {
    if (arguments.size() < 2)
        return false;
    const QString &first = arguments[1];
    return !commandNamed(first) && !first.startsWith(u'-') && QFileInfo(first).isFile();
}

QString CommandName() {
    const QString started = QFileInfo(QCoreApplication::arguments().value(0)).fileName();
    return started.isEmpty() ? QStringLiteral("lumenveil") : started;
}

void Say(const QString &text) {
    clearProgressLine();
    std::fprintf(stderr, "%s\n", qUtf8Printable(text));
}

CommandExit UsageError(const Command *command, const QString &text) {
    if (!command) {
        Say(QStringLiteral("%1\nTry \"%2 --help\".").arg(text, CommandName()));
        return ExitUsage;
    }
    const QString usage =
        QStringLiteral("%1 %2 %3")
            .arg(CommandName(), QLatin1String(command->name), QLatin1String(command->arguments));
    Say(QStringLiteral("%1\nusage: %2%3\nTry \"%4 %5 --help\".")
            .arg(text, usage.trimmed(), command->options ? QStringLiteral(" [options]") : QString(),
                 CommandName(), QLatin1String(command->name)));
    return ExitUsage;
}

int RunCommandLine(const QStringList &arguments) {
    qInstallMessageHandler(keepQtQuiet);
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Lumen Veil sets the start-up and shut-down screens of an SPV phone.\n\n") +
        commandList());
    const QCommandLineOption help = parser.addHelpOption();
    const QCommandLineOption version = parser.addVersionOption();
    parser.addOptions({kPhone, kPasswordFile});
    parser.addPositionalArgument(QStringLiteral("command"), QStringLiteral("One of the commands above."),
                                 QStringLiteral("[command] [arguments]"));

    // The first pass finds the command; its own options and arguments are known from then on.
    parser.parse(arguments);
    const QStringList words = parser.positionalArguments();
    const Command *command = words.isEmpty() ? nullptr : commandNamed(words.first());
    if (command) {
        if (command->options)
            parser.addOptions(command->options());
        parser.setApplicationDescription(QLatin1String(command->description) + helpNotes(command));
        parser.clearPositionalArguments();
        parser.addPositionalArgument(QLatin1String(command->name), QLatin1String(command->description),
                                     QLatin1String(command->name));
        for (const QString &name : argumentNames(*command))
            parser.addPositionalArgument(name, QString(), name);
    }
    if (!parser.parse(arguments))
        return UsageError(command, parser.errorText());
    if (const QString twice = givenTwice(parser); !twice.isEmpty())
        return UsageError(command, QStringLiteral("--%1 is given more than once.").arg(twice));
    if (parser.isSet(help)) {
        std::printf("%s", qUtf8Printable(parser.helpText()));
        return ExitSuccess;
    }
    if (parser.isSet(version)) {
        std::printf("%s %s\n", qUtf8Printable(QCoreApplication::applicationName()),
                    qUtf8Printable(QCoreApplication::applicationVersion()));
        return ExitSuccess;
    }
    if (words.isEmpty())
        return UsageError(nullptr, QStringLiteral("No command was given."));
    if (!command)
        return UsageError(nullptr, notACommandText(words.first()));
    const QStringList given = parser.positionalArguments().mid(1);
    const QStringList wanted = argumentNames(*command);
    if (given.size() != wanted.size())
        return UsageError(command,
                          QStringLiteral("\"%1\" takes %2, but %3 given.")
                              .arg(QLatin1String(command->name),
                                   wanted.isEmpty() ? QStringLiteral("no arguments") : wanted.join(u' '),
                                   given.size() == 1 ? QStringLiteral("1 was")
                                                     : QStringLiteral("%1 were").arg(given.size())));
    return runCommand({*command, given, parser});
}
