// Peak memory of one large send, a whole process: the program's idle memory once the link is open
// against its peak (VmHWM) after sending a file of 1 GB (a sparse one, so that no disk is read).
// Goal: at most 8 MB above idle, whatever the size.
#include "Module1.h"

#include <rapi.h>

#include <QFile>
#include <QTemporaryDir>

#include <cstdio>

namespace {

constexpr qint64 kSize = qint64(1) << 30;
constexpr double kGoalMB = 8;

// The process's peak resident memory so far, in kB.
long peakKB() {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').first().toLong();
    }
    return -1;
}

} // namespace

int main() {
    QTemporaryDir phone;
    QTemporaryDir data;
    QTemporaryDir desktop;
    qputenv("LUMENVEIL_PHONE", phone.path().toUtf8());
    qputenv("XDG_DATA_HOME", data.path().toUtf8());
    const QString source = desktop.filePath(QStringLiteral("large.gif"));
    QFile file(source);
    if (!file.open(QIODevice::WriteOnly) || !file.resize(kSize))
        return 1;
    file.close();
    if (CeRapiInit() != S_OK)
        return 1;
    QString error;
    // A first small send, so that idle holds what any send loads once.
    QFile small(desktop.filePath(QStringLiteral("small.gif")));
    if (!small.open(QIODevice::WriteOnly) || small.write("GIF89a") != 6)
        return 1;
    small.close();
    if (!SendFileToPhone(small.fileName(), QStringLiteral("\\IPSM\\Startup1.gif"), &error))
        return std::fprintf(stderr, "%s\n", qPrintable(error)), 1;
    const long idle = peakKB();
    if (!SendFileToPhone(source, QStringLiteral("\\IPSM\\Startup1.gif"), &error))
        return std::fprintf(stderr, "%s\n", qPrintable(error)), 1;
    const long peak = peakKB();
    CeRapiUninit();
    const double aboveMB = double(peak - idle) / 1024;
    std::printf("peak memory of a 1 GB send: %.1f MB above idle (%.1f MB idle, %.1f MB peak)  (goal <= %.0f "
                "MB: %s)\n",
                aboveMB, idle / 1024.0, peak / 1024.0, kGoalMB, aboveMB <= kGoalMB ? "met" : "missed");
    return 0;
}
