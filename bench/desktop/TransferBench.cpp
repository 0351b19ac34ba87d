// SendFileToPhone then FetchFileFromPhone of the same file, against a plain copy of the same
// bytes there and back between the same folders, and against the same plain copy that saves the
// way a fetch must (QSaveFile: a new file flushed to disk, then renamed over the old one).
#include "Module1.h"
#include "RatioReporter.h"

#include <rapi.h>

#include <QFile>
#include <QSaveFile>
#include <QTemporaryDir>

namespace {

constexpr int64_t kSmall = 100 * 1024;
constexpr int64_t kLarge = 10 * 1024 * 1024;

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

QByteArray readAll(const QString &from) {
    QFile in(from);
    return in.open(QIODevice::ReadOnly) ? in.readAll() : QByteArray();
}

bool plainCopy(const QString &from, const QString &to) {
    const QByteArray bytes = readAll(from);
    QFile out(to);
    return out.open(QIODevice::WriteOnly | QIODevice::Truncate) && out.write(bytes) == bytes.size();
}

bool savedCopy(const QString &from, const QString &to) {
    const QByteArray bytes = readAll(from);
    QSaveFile out(to);
    return out.open(QIODevice::WriteOnly) && out.write(bytes) == bytes.size() && out.commit();
}

void copyThereAndBack(benchmark::State &state, int64_t size,
                      bool (*copyBack)(const QString &, const QString &)) {
    const QString from = source(size);
    const QString onPhone = qEnvironmentVariable("LUMENVEIL_PHONE") + "/files/IPSM/plain.gif";
    const QString back = desktop().filePath("plain-back.gif");
    for (auto _ : state) {
        if (!plainCopy(from, onPhone) || !copyBack(onPhone, back)) {
            state.SkipWithError("plain copy failed");
            return;
        }
    }
    state.SetBytesProcessed(state.iterations() * size * 2);
}

void BM_PlainCopy(benchmark::State &state, int64_t size) {
    copyThereAndBack(state, size, plainCopy);
}
void BM_PlainCopySaved(benchmark::State &state, int64_t size) {
    copyThereAndBack(state, size, savedCopy);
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

// Side by side, each repeated, so that both see the same machine.
void repeated(benchmark::internal::Benchmark *b) {
    b->Unit(benchmark::kMicrosecond)->MinTime(0.3)->Repetitions(5)->ReportAggregatesOnly(true);
}
BENCHMARK_CAPTURE(BM_PlainCopy, 100KB, kSmall)->Apply(repeated);
BENCHMARK_CAPTURE(BM_PlainCopySaved, 100KB, kSmall)->Apply(repeated);
BENCHMARK_CAPTURE(BM_SendThenFetch, 100KB, kSmall)->Apply(repeated);
BENCHMARK_CAPTURE(BM_PlainCopy, 10MB, kLarge)->Apply(repeated);
BENCHMARK_CAPTURE(BM_PlainCopySaved, 10MB, kLarge)->Apply(repeated);
BENCHMARK_CAPTURE(BM_SendThenFetch, 10MB, kLarge)->Apply(repeated);

} // namespace

int main(int argc, char **argv) {
    QTemporaryDir phone;
    qputenv("LUMENVEIL_PHONE", phone.path().toUtf8());
    if (CeRapiInit() != S_OK)
        return 1;
    const bool complete = runAndPrintRatios(argc, argv,
                                            {{"BM_SendThenFetch/100KB", "BM_PlainCopy/100KB", 1.3},
                                             {"BM_SendThenFetch/100KB", "BM_PlainCopySaved/100KB", 1.3},
                                             {"BM_SendThenFetch/10MB", "BM_PlainCopy/10MB", 1.3},
                                             {"BM_SendThenFetch/10MB", "BM_PlainCopySaved/10MB", 1.3}});
    CeRapiUninit();
    return complete ? 0 : 1;
}
