// A screen of 30 KB and a file of 1 MB sent by the desktop user's "lumenveil send" over the cable's
// 115200-baud line (the two machines of tests/cable, PPP between them), each against the same bytes
// sent over the same link by a plain connection to a listener on the phone's machine (line-sink)
// that answers once it has them all. Runs interleave, and the ratio is of the medians.
#include "Machines.h"

#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

namespace {

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

constexpr long kLineRate = 11520;

QString script(const QString &name) {
    return QStringLiteral(LUMENVEIL_CABLE_SCRIPTS) + u'/' + name;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Seconds a command took in the machine, as the machine's clock says; -1 when it failed.
double timed(Machine &machine, const QString &command) {
    const MachineRun run = machine.run(
        u"s=$(date +%s.%N); "_s + command + u" >/dev/null 2>&1 && echo $(date +%s.%N) - $s | bc"_s, 600s);
    return run.exitCode == 0 ? run.output.trimmed().toDouble() : -1;
}

struct Case {
    const char *name;
    QString file;
    int runs;
    double goal;
};

} // namespace

int main() {
    QTemporaryDir scratch;
    Line line(scratch.path(), kLineRate);
    MachineSettings pc;
    pc.name = u"pc"_s;
    pc.script = script(u"pc-machine"_s);
    pc.words = {u"cable.deb=" LUMENVEIL_CABLE_IMAGES "/lumenveil.deb"_s, u"cable.network=192.0.2"_s};
    pc.line = line.pcEnd();
    pc.systemd = true;
    pc.commands = true;
    MachineSettings phone;
    phone.name = u"phone"_s;
    phone.script = script(u"phone-machine"_s);
    phone.words = {u"cable.emulator=" LUMENVEIL_EMULATOR ""_s, u"cable.network=192.0.2"_s};
    phone.line = line.phoneEnd();
    phone.commands = true;
    phone.disk = scratch.filePath(u"phone.img"_s);
    Machine pcMachine(scratch.path(), pc);
    Machine phoneMachine(scratch.path(), phone);
    if (std::system(qPrintable(u"mkfs.ext4 -q -F "_s + phone.disk + u" 64M"_s)) != 0 || !pcMachine.start() ||
        !phoneMachine.start() || !pcMachine.waitFor(u"cable: commands heard"_s, 180s)) {
        std::fprintf(stderr, "cable_line_bench: the machines did not start\n");
        return 1;
    }
    pcMachine.run(u"systemctl start lumenveil-phone@ttyS1"_s, 120s);
    const auto until = std::chrono::steady_clock::now() + 180s;
    while (!pcMachine.run(u"runuser -l desk -c \"lumenveil phones\""_s).output.startsWith(u"SPV\t"_s))
        if (std::chrono::steady_clock::now() > until) {
            std::fprintf(stderr, "cable_line_bench: no phone on the line\n");
            return 1;
        }
    // A screen of noise in 48 colours, which GIF cannot shrink below some 30 KB, and the same
    // screen grown to 1 MB by a comment of random bytes before its end, which the link's Deflate
    // cannot shrink either.
    pcMachine.run(
        u"convert -size 176x220 xc: +noise Random -colors 48 /tmp/noise.png && "
        "runuser -l desk -c \"lumenveil make-screen /tmp/noise.png /tmp/screen.gif --no-dither\" && "
        "python3 -c \"import os; g = open('/tmp/screen.gif', 'rb').read(); "
        "c = b''.join(b'\\\\xff' + os.urandom(255) for _ in range(3900)); "
        "open('/tmp/large.gif', 'wb').write(g[:-1] + b'\\\\x21\\\\xfe' + c + b'\\\\x00' + g[-1:])\" && "
        "chmod 644 /tmp/*.gif"_s,
        300s);
    const std::vector<Case> cases = {{"30 KB screen", u"/tmp/screen.gif"_s, 3, 1.05},
                                     {"1 MB file", u"/tmp/large.gif"_s, 1, 0}};
    for (const Case &c : cases) {
        const qint64 size = pcMachine.run(u"stat -c %s "_s + c.file).output.trimmed().toLongLong();
        std::vector<double> sends;
        std::vector<double> plains;
        for (int i = 0; i < c.runs; ++i) {
            // The phone's end answers once it has every byte.
            phoneMachine.run(u"(" LUMENVEIL_CABLE_BENCH
                             "/line-sink 9000 %1 >/dev/null 2>&1 &); sleep 1"_s.arg(size));
            // Both as the desktop user, so that both pay for runuser alike.
            plains.push_back(timed(
                pcMachine, u"runuser -l desk -c \"bash -c \\\"exec 3<>/dev/tcp/192.0.2.130/9000; cat "_s +
                               c.file + u" >&3; head -c 4 <&3\\\"\""_s));
            sends.push_back(
                timed(pcMachine, u"runuser -l desk -c \"lumenveil send "_s + c.file + u" startup1\""_s));
        }
        if (std::count(sends.begin(), sends.end(), -1.0) + std::count(plains.begin(), plains.end(), -1.0) >
            0) {
            std::fprintf(stderr, "cable_line_bench: a send of the %s failed or gave no answer in time\n",
                         c.name);
            return 1;
        }
        const double send = median(sends);
        const double plain = median(plains);
        std::printf("%s (%lld bytes): send %.2f s, plain %.2f s, ratio %.2f", c.name, size, send, plain,
                    send / plain);
        if (c.goal > 0)
            std::printf(" (goal: at most %.2fx)\n", c.goal);
        else
            std::printf(" (for information)\n");
    }
    return 0;
}
