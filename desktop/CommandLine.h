// The command line: the window's work without a window, for scripts and for people at a terminal
// ("lumenveil send picture.gif startup1"). The commands run the window's procedures with the same
// checks and messages; messages go to standard error.
#pragma once

#include <QCommandLineOption>
#include <QList>
#include <QString>
#include <QStringList>

// What a command gives back to the shell.
enum CommandExit { ExitSuccess = 0, ExitFailure = 1, ExitUsage = 2 };

struct Command;
class QCommandLineParser;

// One run of a command: the command, its own arguments (after its name, as many as it names), the
// parsed command line, which holds its options, and for a command that talks to the phone, the
// phone as its lines name it ("\"SPV\"", or "the emulated phone on this PC").
struct CommandCall {
    const Command &command;
    const QStringList &arguments;
    const QCommandLineParser &parser;
    QString phone = {};
};

// One command: its name and arguments as `lumenveil --help` shows them, and what runs it.
struct Command {
    const char *name;
    const char *arguments;   // the names of its arguments, one word each ("FILE SCREEN")
    const char *description; // one line for the help
    bool needsPhone;         // whether it talks to the phone, which is connected first
    // Runs it. An ExitFailure or ExitUsage comes with a message said.
    CommandExit (*run)(const CommandCall &call);
    // Its own options, beside --help and --version; none when null.
    QList<QCommandLineOption> (*options)() = nullptr;
};

// The command as it was started, without its folder: "lumenveil" from the PATH, "LumenVeil" from
// the program folder. Messages name it.
QString CommandName();
// Writes `text` to standard error, one line or more.
void Say(const QString &text);
// Says that `command` (or the command line, when null) was used wrongly: `text`, its usage and
// where to read more.
CommandExit UsageError(const Command *command, const QString &text);

// Whether `arguments` (the program's own, its name first) name pictures for the window rather than
// a command: the first is neither a command nor an option, and is a file that is there.
bool NamesPictures(const QStringList &arguments);

// Runs the command that `arguments` (the program's own, its name first) names, or the help or
// version, in a QCoreApplication. Needs no window and shows none.
int RunCommandLine(const QStringList &arguments);
