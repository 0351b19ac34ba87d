// The process's start on this PC: the application that draws the phone's screen, the phone's
// registry hive, then the program's WinMain with its own module, and WinMain's result as the
// exit code.
#include "PhoneDevice.h"
#include "RegistryHive.h"
#include "WinceHost.h"

#include <QApplication>
#include <QStringList>

#include <cstdio>

int main(int argc, char **argv) {
    // The application first: the thread that makes it is Qt's main thread only if no other thread
    // has used Qt before.
    QApplication application(argc, argv);
    // The hive is read while the screen is made ready, as a phone has its registry from its boot.
    RegistryUseHive(PhoneDevice::registryPath(), RegistryPlatform::WindowsCE);
    const RegistryReadingAhead readingAhead;
    std::string why;
    const HINSTANCE instance = wince::programModule(&why);
    if (!instance) {
        std::fprintf(stderr, "%s: the program's resources cannot be read: %s\n", argv[0], why.c_str());
        return 1;
    }
    // Windows CE passes the command line without the program's name.
    std::u16string commandLine = QApplication::arguments().mid(1).join(' ').toStdU16String();
    return WinMain(instance, nullptr, commandLine.data(), SW_SHOW);
}
