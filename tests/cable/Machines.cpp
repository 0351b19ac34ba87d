#include "Machines.h"

#include <QDir>
#include <QFile>
#include <QThread>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

QString readText(const QString &path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()).trimmed() : QString();
}

// Starts a program with its output in a file, in a process group of its own so that nothing of it
// outlives the test's kill.
pid_t startProgram(const QStringList &arguments, const QString &log) {
    std::vector<QByteArray> words;
    for (const QString &argument : arguments)
        words.push_back(argument.toLocal8Bit());
    std::vector<char *> argv;
    for (QByteArray &word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    const QByteArray logPath = log.toLocal8Bit();
    const pid_t pid = fork();
    if (pid == 0) {
        setpgid(0, 0);
        const int out = ::open(logPath.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (out >= 0) {
            dup2(out, STDOUT_FILENO);
            dup2(out, STDERR_FILENO);
        }
        execvp(argv[0], argv.data());
        _exit(127);
    }
    return pid;
}

void stopProgram(pid_t &pid, int signal) {
    if (pid <= 0)
        return;
    kill(pid, signal);
    waitpid(pid, nullptr, 0);
    pid = -1;
}

int connectTo(const QString &path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray name = path.toLocal8Bit();
    if (static_cast<std::size_t>(name.size()) >= sizeof(address.sun_path))
        return -1;
    std::memcpy(address.sun_path, name.constData(), static_cast<std::size_t>(name.size()) + 1);
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof(address)) == 0)
        return fd;
    if (fd >= 0)
        close(fd);
    return -1;
}

} // namespace

MachineImages MachineImages::prepared() {
    const QString folder = QStringLiteral(LUMENVEIL_CABLE_IMAGES);
    return {readText(folder + QStringLiteral("/kernel")), folder + QStringLiteral("/initramfs.cpio"),
            readText(folder + QStringLiteral("/accel"))};
}

Machine::Machine(const QString &folder, MachineSettings settings)
    : m_folder(folder), m_settings(std::move(settings)) {}

Machine::~Machine() {
    end();
}

bool Machine::start() {
    const MachineImages images = MachineImages::prepared();
    if (images.kernel.isEmpty() || images.accel.isEmpty())
        return false;
    const QString base = m_folder + u'/' + m_settings.name;
    QStringList words{QStringLiteral("console=ttyS0"), QStringLiteral("quiet"), QStringLiteral("panic=-1"),
                      QStringLiteral("cable.script=") + m_settings.script};
    if (m_settings.systemd)
        words << QStringLiteral("cable.systemd") << QStringLiteral("systemd.show_status=false");
    else if (m_settings.overlay)
        words << QStringLiteral("cable.overlay");
    QStringList arguments{
        QStringLiteral("qemu-system-x86_64"),
        QStringLiteral("-accel"),
        images.accel,
        QStringLiteral("-machine"),
        QStringLiteral("q35"),
        QStringLiteral("-m"),
        QStringLiteral("768"),
        QStringLiteral("-display"),
        QStringLiteral("none"),
        QStringLiteral("-nodefaults"),
        QStringLiteral("-no-reboot"),
        QStringLiteral("-nic"),
        QStringLiteral("none"),
        QStringLiteral("-kernel"),
        images.kernel,
        QStringLiteral("-initrd"),
        images.initramfs,
        QStringLiteral("-virtfs"),
        QStringLiteral("local,path=/,mount_tag=root,security_model=none,readonly=on,multidevs=remap"),
        QStringLiteral("-serial"),
        QStringLiteral("file:") + base + QStringLiteral(".console")};
    if (!m_settings.disk.isEmpty())
        arguments << QStringLiteral("-drive")
                  << QStringLiteral("file=%1,format=raw,if=virtio").arg(m_settings.disk);
    // ttyS1 is the line, a socket of the relay's (tried again while the relay is away), or no line;
    // on a USB serial port, the port shows on the bus once the relay has taken its socket.
    const QString line = m_settings.line.isEmpty()
                             ? QStringLiteral("null,id=line")
                             : QStringLiteral("socket,id=line,path=%1,reconnect=1").arg(m_settings.line);
    if (m_settings.usb)
        arguments << QStringLiteral("-device") << QStringLiteral("qemu-xhci") << QStringLiteral("-chardev")
                  << line << QStringLiteral("-device") << QStringLiteral("usb-serial,chardev=line")
                  << QStringLiteral("-chardev") << QStringLiteral("null,id=noline")
                  << QStringLiteral("-serial") << QStringLiteral("chardev:noline");
    else
        arguments << QStringLiteral("-chardev") << line << QStringLiteral("-serial")
                  << QStringLiteral("chardev:line");
    if (m_settings.commands)
        arguments << QStringLiteral("-chardev")
                  << QStringLiteral("socket,id=commands,path=%1.commands,server=on,wait=off").arg(base)
                  << QStringLiteral("-serial") << QStringLiteral("chardev:commands");
    arguments << QStringLiteral("-append") << (words + m_settings.words).join(u' ');
    QFile::remove(base + QStringLiteral(".console"));
    m_pid = startProgram(arguments, base + QStringLiteral(".qemu"));
    return m_pid > 0 && (!m_settings.commands || connectCommands());
}

bool Machine::connectCommands() {
    const auto until = Clock::now() + 10s;
    while (m_commands < 0 && Clock::now() < until && running()) {
        m_commands = connectTo(m_folder + u'/' + m_settings.name + QStringLiteral(".commands"));
        if (m_commands < 0)
            QThread::msleep(50);
    }
    return m_commands >= 0;
}

QString Machine::console() const {
    QFile file(m_folder + u'/' + m_settings.name + QStringLiteral(".console"));
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

bool Machine::waitFor(const QString &text, std::chrono::seconds limit) {
    const auto until = Clock::now() + limit;
    for (;;) {
        if (console().contains(text))
            return true;
        if (Clock::now() >= until || !running())
            return console().contains(text);
        QThread::msleep(100);
    }
}

MachineRun Machine::run(const QString &command, std::chrono::seconds limit) {
    MachineRun result;
    const QByteArray line = command.toUtf8() + '\n';
    if (m_commands < 0 ||
        write(m_commands, line.constData(), static_cast<std::size_t>(line.size())) != line.size())
        return result;
    // The agent answers with what the command printed, then "cable: exit N" on a line of its own.
    static const QByteArray kEnd = "cable: exit ";
    const auto until = Clock::now() + limit;
    while (Clock::now() < until) {
        const qsizetype end = m_heard.indexOf(kEnd);
        const qsizetype lineEnd = end < 0 ? -1 : m_heard.indexOf('\n', end);
        if (lineEnd >= 0) {
            result.output = QString::fromUtf8(m_heard.left(end)).remove(u'\r');
            result.exitCode = m_heard.mid(end + kEnd.size(), lineEnd - end - kEnd.size()).trimmed().toInt();
            m_heard.remove(0, lineEnd + 1);
            return result;
        }
        pollfd fd{m_commands, POLLIN, 0};
        if (poll(&fd, 1, 200) > 0) {
            char buffer[4096];
            const ssize_t got = read(m_commands, buffer, sizeof buffer);
            if (got <= 0)
                break;
            m_heard.append(buffer, got);
        }
    }
    // No answer in time: what comes later would be taken for the next command's, so none is sent.
    result.output = QString::fromUtf8(m_heard);
    close(m_commands);
    m_commands = -1;
    return result;
}

bool Machine::running() {
    if (m_pid <= 0)
        return false;
    if (waitpid(m_pid, nullptr, WNOHANG) == m_pid)
        m_pid = -1;
    return m_pid > 0;
}

void Machine::end() {
    if (m_commands >= 0)
        close(m_commands);
    m_commands = -1;
    stopProgram(m_pid, SIGKILL);
}

bool Machine::waitForEnd(std::chrono::seconds limit) {
    const auto until = Clock::now() + limit;
    while (running() && Clock::now() < until)
        QThread::msleep(100);
    return !running();
}

Line::Line(const QString &folder, long rate, long latencyMs) : m_folder(folder) {
    m_pid =
        startProgram({QStringLiteral(LUMENVEIL_LINE_RELAY), QStringLiteral("--rate"), QString::number(rate),
                      QStringLiteral("--latency"), QString::number(latencyMs), pcEnd(), phoneEnd()},
                     folder + QStringLiteral("/relay.log"));
}

Line::~Line() {
    stopProgram(m_pid, SIGTERM);
}

QString Line::pcEnd() const {
    return m_folder + QStringLiteral("/a.socket");
}

QString Line::phoneEnd() const {
    return m_folder + QStringLiteral("/b.socket");
}

void Line::cut() {
    kill(m_pid, SIGUSR1);
}

void Line::join() {
    kill(m_pid, SIGUSR2);
}
