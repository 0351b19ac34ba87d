// The cable's ground: virtual machines booting this machine's kernel over its root, shared read-only,
// each with its console read by the test and ended by its own process id, and the line between them
// (lumenveil-line-relay). A machine has no network device: only its serial ports, ttyS0 its console,
// ttyS1 its end of the line, and ttyS2 the test's command line into it, where the machine's script
// runs one (cable-agent).
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <sys/types.h>

#include <chrono>

// What prepare-machines made for the machines: the kernel, the initramfs, kvm or tcg.
struct MachineImages {
    QString kernel;
    QString initramfs;
    QString accel;
    static MachineImages prepared();
};

struct MachineSettings {
    QString name;
    QString script;        // run in the machine, from this machine's root
    QStringList words;     // more cable.* words for the kernel's command line
    QString line;          // the relay's socket for ttyS1
    bool overlay = false;  // a tmpfs over the shared root
    bool systemd = false;  // systemd as the first process (with the overlay)
    bool commands = false; // ttyS2 on a socket of the test's, for run()
    bool usb = false;      // the line on a USB serial port (QEMU's usb-serial) instead of ttyS1
    QString disk;          // a disk image of the test's, the machine's /dev/vda
};

// What a command run in a machine printed, and its exit status (-1 when it gave no answer in time).
struct MachineRun {
    int exitCode = -1;
    QString output;
};

class Machine {
public:
    Machine(const QString &folder, MachineSettings settings);
    ~Machine();
    Machine(const Machine &) = delete;
    Machine &operator=(const Machine &) = delete;

    bool start();
    // Waits until the console has said text, or the machine ended, or the time is up.
    bool waitFor(const QString &text, std::chrono::seconds limit);
    QString console() const;
    // Runs a shell command in the machine (by its script's cable-agent) and waits for its end; after
    // one that gave no answer in time, none runs.
    MachineRun run(const QString &command, std::chrono::seconds limit = std::chrono::seconds(60));
    bool running();
    // Kills the machine, as a power cut.
    void end();
    // Waits for the machine to power off by itself.
    bool waitForEnd(std::chrono::seconds limit);

private:
    bool connectCommands();

    QString m_folder;
    MachineSettings m_settings;
    pid_t m_pid = -1;
    int m_commands = -1;
    QByteArray m_heard;
};

// lumenveil-line-relay between two sockets in folder: a.socket and b.socket.
class Line {
public:
    Line(const QString &folder, long rate, long latencyMs = 0);
    ~Line();
    Line(const Line &) = delete;
    Line &operator=(const Line &) = delete;

    QString pcEnd() const;
    QString phoneEnd() const;
    void cut();
    void join();

private:
    QString m_folder;
    pid_t m_pid = -1;
};
