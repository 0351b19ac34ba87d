// A second process for the hive tests: writes values into a hive through the W calls.
//   registry_hive_writer <hive> write <prefix> <count>   waits for end of input, then writes
//                                                          <prefix><i> = "<prefix><i> data" once each
//   registry_hive_writer <hive> loop <count> <first gen>  writes V<i> = "V<i> gen <g>" for ever,
//                                                          and says "ready" after the first round
#include <windows.h>

#include "RegistryHive.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

namespace {

HKEY g_key = nullptr; // the test key, \Software\Lumen_Veil

LONG writeText(const QString &name, const QString &text) {
    const std::u16string wideName = name.toStdU16String();
    const std::u16string wideText = text.toStdU16String();
    return RegSetValueExW(g_key, wideName.c_str(), 0, REG_SZ,
                          reinterpret_cast<const BYTE *>(wideText.c_str()),
                          static_cast<DWORD>((wideText.size() + 1) * sizeof(char16_t)));
}

int writeOnce(const QString &prefix, int count) {
    char ignored;
    while (read(STDIN_FILENO, &ignored, 1) > 0) {
    }
    for (int i = 0; i < count; ++i) {
        const QString name = prefix + QString::number(i);
        if (LONG error = writeText(name, name + " data")) {
            std::fprintf(stderr, "writing %s failed with %ld\n", qPrintable(name), static_cast<long>(error));
            return 1;
        }
    }
    return 0;
}

int writeForEver(int count, long firstGeneration) {
    for (long generation = firstGeneration;; ++generation) {
        for (int i = 0; i < count; ++i) {
            const QString name = QStringLiteral("V%1").arg(i);
            if (LONG error = writeText(name, QStringLiteral("%1 gen %2").arg(name).arg(generation))) {
                std::fprintf(stderr, "writing %s failed with %ld\n", qPrintable(name),
                             static_cast<long>(error));
                return 1;
            }
        }
        if (generation == firstGeneration) {
            std::printf("ready\n");
            std::fflush(stdout);
        }
    }
}

} // namespace

int main(int argc, char **argv) {
    const std::string mode = argc > 2 ? argv[2] : "";
    if (argc != 5 || (mode != "write" && mode != "loop")) {
        std::fprintf(stderr, "usage: %s <hive> write <prefix> <count> | <hive> loop <count> <first gen>\n",
                     argv[0]);
        return 2;
    }
    RegistryUseHive(QString::fromLocal8Bit(argv[1]), RegistryPlatform::WindowsCE);
    DWORD disposition = 0;
    if (LONG error = RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"\\Software\\Lumen_Veil", 0, nullptr, 0, 0, nullptr,
                                     &g_key, &disposition)) {
        std::fprintf(stderr, "creating the key failed with %ld\n", static_cast<long>(error));
        return 1;
    }
    const int result = mode == "write" ? writeOnce(QString::fromLocal8Bit(argv[3]), std::atoi(argv[4]))
                                       : writeForEver(std::atoi(argv[3]), std::atol(argv[4]));
    RegCloseKey(g_key);
    return result;
}
