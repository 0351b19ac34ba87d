// A send then a fetch of the same file, against a plain program that does the same steps: each way
// it writes the bytes to a new file beside the target in chunks through one buffer of the program's
// size and syncs its data to disk. On the phone it removes the old file and renames the new one into
// its place, as Windows CE's MoveFile replaces nothing, syncing the folder after each (the phone's
// storage keeps what a call did before it returns); back on the desktop it renames the new file
// over the old one, as the safe save does (QSaveFile's commit syncs with fdatasync).
// And a send into a phone folder of 100,000 files against one into a folder of 10, the phone kept
// open between them as while it serves. Repetitions are interleaved in one run, so that all see
// the same machine.
#include "Module1.h"
#include "RatioReporter.h"

#include <rapi.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <cerrno>

#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr int64_t kSmall = 100 * 1024;
constexpr int64_t kLarge = 10 * 1024 * 1024;
constexpr qint64 kChunk = 16 * 1024; // the program's

QTemporaryDir &desktop() {
    static QTemporaryDir dir;
    return dir;
}

QString source(int64_t size) {
    const QString path = desktop().filePath(QStringLiteral("source-%1.gif").arg(size));
    if (!QFile::exists(path)) {
        QByteArray bytes(size, Qt::Uninitialized);
        for (qsizetype i = 0; i < size; ++i)
            bytes[i] = static_cast<char>(uint64_t(i) * 2654435761u >> 24);
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != size)
            qFatal("cannot write %s", qPrintable(path));
    }
    return path;
}

enum class Side { Phone, Desktop };

bool syncFolderOf(const QString &path) {
    const int fd =
        ::open(QFile::encodeName(QFileInfo(path).path()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const bool synced = fd >= 0 && ::fsync(fd) == 0;
    if (fd >= 0)
        ::close(fd);
    return synced;
}

// Writes `from` to a new file beside `to`, syncs it and puts it in the place of `to` as that side
// does.
bool plainCopy(const QString &from, const QString &to, Side side) {
    QFile in(from);
    const QString fresh = to + QStringLiteral(".new");
    QFile out(fresh);
    if (!in.open(QIODevice::ReadOnly) || !out.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    QByteArray buffer(kChunk, Qt::Uninitialized);
    for (qint64 got; (got = in.read(buffer.data(), kChunk)) > 0;) {
        if (out.write(buffer.constData(), got) != got)
            return false;
    }
    if (!out.flush() || ::fdatasync(out.handle()) != 0)
        return false;
    out.close();
    const QByteArray target = QFile::encodeName(to);
    const bool onPhone = side == Side::Phone;
    if (onPhone && ((::unlink(target.constData()) != 0 && errno != ENOENT) || !syncFolderOf(to)))
        return false;
    return ::rename(QFile::encodeName(fresh).constData(), target.constData()) == 0 &&
           (!onPhone || syncFolderOf(to));
}

void BM_PlainThereAndBack(benchmark::State &state, int64_t size) {
    const QString from = source(size);
    const QString onPhone = qEnvironmentVariable("LUMENVEIL_PHONE") + "/files/IPSM/plain.gif";
    const QString back = desktop().filePath("plain-back.gif");
    for (auto _ : state) {
        if (!plainCopy(from, onPhone, Side::Phone) || !plainCopy(onPhone, back, Side::Desktop)) {
            state.SkipWithError("plain copy failed");
            return;
        }
    }
    state.SetBytesProcessed(state.iterations() * size * 2);
}

void BM_SendThenFetch(benchmark::State &state, int64_t size) {
    const QString from = source(size);
    const QString back = desktop().filePath("fetched.gif");
    QString error;
    for (auto _ : state) {
        if (!SendFileToPhone(from, "\\IPSM\\Startup1.gif", &error) ||
            !FetchFileFromPhone("\\IPSM\\Startup1.gif", back, &error)) {
            state.SkipWithError(qPrintable(error));
            return;
        }
    }
    state.SetBytesProcessed(state.iterations() * size * 2);
}

// The phone folder that holds `count` other files, made before the first send into it is timed.
QString folderOf(int count) {
    const QString folder =
        QStringLiteral("%1/files/IPSM/Of%2").arg(qEnvironmentVariable("LUMENVEIL_PHONE")).arg(count);
    if (!QFileInfo::exists(folder)) {
        QDir().mkpath(folder);
        for (int i = 0; i < count; ++i)
            QFile(QStringLiteral("%1/%2.gif").arg(folder).arg(i, 6, 10, QLatin1Char('0')))
                .open(QIODevice::WriteOnly);
    }
    return folder;
}

// The plain program's copy into that folder: what the file system itself takes for a large folder.
void BM_PlainIntoFolderOf(benchmark::State &state, int count) {
    const QString to = folderOf(count) + "/plain.gif";
    const QString from = source(kSmall);
    for (auto _ : state) {
        if (!plainCopy(from, to, Side::Phone)) {
            state.SkipWithError("plain copy failed");
            return;
        }
    }
}

// A send into that folder: a new name is looked for there without regard to case.
void BM_SendIntoFolderOf(benchmark::State &state, int count) {
    folderOf(count);
    const QString from = source(kSmall);
    const QString to = QStringLiteral("\\IPSM\\Of%1\\Startup1.gif").arg(count);
    QString error;
    for (auto _ : state) {
        if (!SendFileToPhone(from, to, &error)) {
            state.SkipWithError(qPrintable(error));
            return;
        }
    }
}

void repeated(benchmark::internal::Benchmark *b) {
    b->Unit(benchmark::kMicrosecond)->MinTime(0.2)->Repetitions(9)->ReportAggregatesOnly(true);
}
BENCHMARK_CAPTURE(BM_PlainThereAndBack, 100KB, kSmall)->Apply(repeated);
BENCHMARK_CAPTURE(BM_SendThenFetch, 100KB, kSmall)->Apply(repeated);
BENCHMARK_CAPTURE(BM_PlainThereAndBack, 10MB, kLarge)->Apply(repeated);
BENCHMARK_CAPTURE(BM_SendThenFetch, 10MB, kLarge)->Apply(repeated);
BENCHMARK_CAPTURE(BM_PlainIntoFolderOf, 10Files, 10)->Apply(repeated);
BENCHMARK_CAPTURE(BM_PlainIntoFolderOf, 100000Files, 100000)->Apply(repeated);
BENCHMARK_CAPTURE(BM_SendIntoFolderOf, 10Files, 10)->Apply(repeated);
BENCHMARK_CAPTURE(BM_SendIntoFolderOf, 100000Files, 100000)->Apply(repeated);

} // namespace

int main(int argc, char **argv) {
    QTemporaryDir phone;
    QTemporaryDir data;
    qputenv("LUMENVEIL_PHONE", phone.path().toUtf8());
    // A phone of 64 MB: the large files sent, and their baselines', side by side.
    qputenv("LUMENVEIL_STORE_SIZE", "64");
    qputenv("XDG_DATA_HOME", data.path().toUtf8());
    if (CeRapiInit() != S_OK)
        return 1;
    // The repetitions of every benchmark in random turns, not one benchmark's all at once.
    std::vector<char *> args(argv, argv + argc);
    char interleave[] = "--benchmark_enable_random_interleaving=true";
    args.insert(args.begin() + 1, interleave);
    int count = int(args.size());
    // The goal is the 10 MB one; at 100 KB the ratio shows a send's fixed steps (the check of the
    // old file, the tidying of killed sends, the send's own file and its move).
    const bool complete =
        runAndPrintRatios(count, args.data(),
                          {{.measured = "BM_SendThenFetch/100KB",
                            .baseline = "BM_PlainThereAndBack/100KB",
                            .tells = "a send's fixed steps, at a size where they show"},
                           {"BM_SendThenFetch/10MB", "BM_PlainThereAndBack/10MB", 1.1},
                           {"BM_SendIntoFolderOf/100000Files", "BM_SendIntoFolderOf/10Files", 1.2},
                           {.measured = "BM_PlainIntoFolderOf/100000Files",
                            .baseline = "BM_PlainIntoFolderOf/10Files",
                            .tells = "the file system's own cost of a large folder"}});
    CeRapiUninit();
    return complete ? 0 : 1;
}
