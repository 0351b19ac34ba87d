// The registry on real sizes: hives of 500, 5,000 and 20,000 keys, each case against a baseline
// doing the same work on the same file, with the repetitions of all cases interleaved.
#include <windows.h>

#include "RatioReporter.h"
#include "RegistryHive.h"

#include <QByteArray>
#include <QFile>
#include <QTemporaryDir>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace {

const int kSizes[] = {500, 5000, 20000};
const char16_t kSplashKey[] = u"\\Software\\Microsoft\\Splash Screen";

QTemporaryDir &scratch() {
    static QTemporaryDir dir;
    return dir;
}

// A phone folder of this name whose hive is `text`, made once.
QString phoneHolding(const QString &name, const QByteArray &text) {
    const QString folder = scratch().filePath(name);
    QFile file(folder + "/registry.reg");
    if (file.exists())
        return folder;
    QDir().mkpath(folder + "/files");
    if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size())
        std::abort();
    return folder;
}

// A phone folder whose hive holds `keys` keys: a vendor's keys with a few values each, and the
// Splash Screen key with the four pictures and two times, as a phone that has been used holds them.
QString phoneWith(int keys) {
    QByteArray text = "Windows Registry Editor Version 5.00\n\n";
    for (int i = 0; i < keys; ++i) {
        text += "[HKEY_LOCAL_MACHINE\\Software\\Vendor" + QByteArray::number(i / 100) + "\\Component" +
                QByteArray::number(i) + "]\n\"Name\"=\"Component number " + QByteArray::number(i) +
                "\"\n\"Size\"=dword:" + QByteArray::number(i, 16).rightJustified(8, '0') +
                "\n\"Data\"=hex:01,02,03,04,05,06,07,08\n\n";
    }
    if (keys > 0) {
        text += "[HKEY_LOCAL_MACHINE\\Software\\Microsoft\\Splash Screen]\n"
                "\"CarrierShutdownTimeout\"=dword:000007d0\n\"MSShutdownTimeout\"=dword:00003a98\n"
                "\"CarrierBitmap\"=\"\\\\IPSM\\\\Startup2.gif\"\n\"MSBitmap\"=\"\\\\IPSM\\\\Startup1.gif\"\n"
                "\"CarrierShutdownBitmap\"=\"\\\\IPSM\\\\Shutdown2.gif\"\n"
                "\"MSShutdownBitmap\"=\"\\\\IPSM\\\\Shutdown1.gif\"\n\n";
    }
    return phoneHolding(QString::number(keys), text);
}

// A phone folder whose Splash Screen key holds `values` values more, as a key a program fills.
QString phoneWithValues(int values) {
    QByteArray text =
        "Windows Registry Editor Version 5.00\n\n[HKEY_LOCAL_MACHINE\\Software\\Microsoft\\Splash Screen]\n"
        "\"MSBitmap\"=\"\\\\IPSM\\\\Startup1.gif\"\n";
    for (int i = 0; i < values; ++i)
        text += "\"Extra" + QByteArray::number(i) +
                "\"=dword:" + QByteArray::number(i, 16).rightJustified(8, '0') + "\n";
    return phoneHolding("values" + QString::number(values), text + "\n");
}

HKEY splashKey(benchmark::State &state, const QString &folder) {
    RegistryUseHive(folder + "/registry.reg", RegistryPlatform::WindowsCE);
    HKEY key = nullptr;
    if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, kSplashKey, 0, nullptr, 0, 0, nullptr, &key, nullptr) !=
        ERROR_SUCCESS)
        state.SkipWithError("the Splash Screen key cannot be opened");
    return key;
}

// One value written through: lock, read, change, write a new file, flush, rename.
void BM_RegistryWrite(benchmark::State &state) {
    HKEY key = splashKey(state, phoneWith(int(state.range(0))));
    DWORD time = 0;
    for (auto _ : state) {
        ++time;
        if (RegSetValueExW(key, u"MSShutdownTimeout", 0, REG_DWORD, reinterpret_cast<const BYTE *>(&time),
                           sizeof time) != ERROR_SUCCESS) {
            state.SkipWithError("the write failed");
            break;
        }
    }
    RegCloseKey(key);
}

// The same hive file read whole and written to a new file, flushed to disk and renamed over the old.
void BM_CopyFlushRename(benchmark::State &state) {
    const QByteArray hive = QFile::encodeName(phoneWith(int(state.range(0))) + "/registry.reg");
    const QByteArray copy = hive + ".copy";
    for (auto _ : state) {
        QFile in(QString::fromLocal8Bit(hive));
        if (!in.open(QIODevice::ReadOnly)) {
            state.SkipWithError("the hive cannot be read");
            break;
        }
        const QByteArray text = in.readAll();
        const int out = ::open(copy.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (out < 0 || ::write(out, text.constData(), size_t(text.size())) != text.size() ||
            ::fdatasync(out) != 0 || ::close(out) != 0 || ::rename(copy.constData(), hive.constData()) != 0) {
            state.SkipWithError("the copy failed");
            break;
        }
    }
}

// A value read with a buffer big enough, the hive unchanged since the last call.
void BM_RegistryQuery(benchmark::State &state) {
    HKEY key = splashKey(state, phoneWith(int(state.range(0))));
    WCHAR text[MAX_PATH];
    for (auto _ : state) {
        DWORD size = sizeof text;
        if (RegQueryValueExW(key, u"MSBitmap", nullptr, nullptr, reinterpret_cast<BYTE *>(text), &size) !=
            ERROR_SUCCESS) {
            state.SkipWithError("the query failed");
            break;
        }
    }
    RegCloseKey(key);
}

void BM_StatOfHive(benchmark::State &state) {
    const QByteArray hive = QFile::encodeName(phoneWith(int(state.range(0))) + "/registry.reg");
    for (auto _ : state) {
        struct stat info {};
        if (::stat(hive.constData(), &info) != 0) {
            state.SkipWithError("stat failed");
            break;
        }
        benchmark::DoNotOptimize(info.st_mtim);
    }
}

// The first query after another process wrote the hive, read again with the key's values however
// many they are.
void BM_QueryInKeyOfManyValues(benchmark::State &state) {
    const QString folder = phoneWithValues(int(state.range(0)));
    HKEY key = splashKey(state, folder);
    const QByteArray hive = QFile::encodeName(folder + "/registry.reg");
    timespec written{1, 0};
    WCHAR text[MAX_PATH];
    for (auto _ : state) {
        state.PauseTiming();
        ++written.tv_sec; // the hive's new time, as another writer leaves it
        const timespec times[2] = {written, written};
        const bool touched = ::utimensat(AT_FDCWD, hive.constData(), times, 0) == 0;
        state.ResumeTiming();
        DWORD size = sizeof text;
        if (!touched || RegQueryValueExW(key, u"MSBitmap", nullptr, nullptr, reinterpret_cast<BYTE *>(text),
                                         &size) != ERROR_SUCCESS) {
            state.SkipWithError("the query failed");
            break;
        }
    }
    RegCloseKey(key);
}

// The phone program, offscreen, from its start until its window is painted (the preloaded hook
// ends it there), on a phone whose hive holds range(0) keys; 0 is a hive with no key at all.
bool startPhoneProgram(const QString &folder) {
    char *const argv[] = {const_cast<char *>(LUMENVEIL_PHONE_PROGRAM), nullptr};
    qputenv("LUMENVEIL_PHONE", folder.toUtf8());
    pid_t pid = 0;
    if (posix_spawn(&pid, LUMENVEIL_PHONE_PROGRAM, nullptr, nullptr, argv, environ) != 0)
        return false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (;;) {
        int status = 0;
        const pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid)
            return WIFEXITED(status) && WEXITSTATUS(status) == 0;
        if (done < 0 || std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            return false;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
}

void BM_PhoneProgramStart(benchmark::State &state) {
    const QString folder = phoneWith(int(state.range(0)));
    for (auto _ : state) {
        if (state.range(0) == 0) { // each start on the empty hive finds it empty
            state.PauseTiming();
            QFile::remove(folder + "/registry.reg");
            phoneWith(0);
            state.ResumeTiming();
        }
        if (!startPhoneProgram(folder)) {
            state.SkipWithError("the phone program did not show its window and end");
            break;
        }
    }
}

void sizes(benchmark::internal::Benchmark *b) {
    for (int keys : kSizes)
        b->Arg(keys);
}

void repeated(benchmark::internal::Benchmark *b) {
    b->Unit(benchmark::kMicrosecond)->MinTime(0.3)->Repetitions(5)->ReportAggregatesOnly(true);
}

BENCHMARK(BM_CopyFlushRename)->Apply(sizes)->Apply(repeated);
BENCHMARK(BM_RegistryWrite)->Apply(sizes)->Apply(repeated);
BENCHMARK(BM_StatOfHive)->Apply(sizes)->Apply(repeated);
BENCHMARK(BM_RegistryQuery)->Apply(sizes)->Apply(repeated);
BENCHMARK(BM_QueryInKeyOfManyValues)->Arg(2000)->Arg(20000)->Apply(repeated);
BENCHMARK(BM_PhoneProgramStart)
    ->Arg(0)
    ->Apply(sizes)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(0.5)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

std::vector<RatioReporter::Pair> ratios() {
    std::vector<RatioReporter::Pair> pairs;
    for (int keys : kSizes) {
        // Appended, not "/" + ...: GCC 12's Release build takes that insert for an overlapping copy.
        std::string n = "/";
        n += std::to_string(keys);
        pairs.push_back({"BM_RegistryWrite" + n, "BM_CopyFlushRename" + n, 2.0});
        pairs.push_back({"BM_RegistryQuery" + n, "BM_StatOfHive" + n, 2.0});
        pairs.push_back({"BM_PhoneProgramStart" + n, "BM_PhoneProgramStart/0", 1.5});
    }
    pairs.push_back({.measured = "BM_QueryInKeyOfManyValues/20000",
                     .baseline = "BM_QueryInKeyOfManyValues/2000",
                     .tells = "ten times the values in one key: about 10x while reading them stays linear"});
    return pairs;
}

} // namespace

int main(int argc, char **argv) {
    if (!scratch().isValid())
        return 1;
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("LD_PRELOAD", LUMENVEIL_EXIT_ON_SHOW);
    qputenv("XDG_RUNTIME_DIR", scratch().path().toUtf8());
    // The repetitions of all cases take turns, so that each ratio compares runs of the same moments.
    std::vector<char *> args(argv, argv + argc);
    std::string interleave = "--benchmark_enable_random_interleaving=true";
    args.insert(args.begin() + 1, interleave.data());
    int count = int(args.size());
    return runAndPrintRatios(count, args.data(), ratios()) ? 0 : 1;
}
