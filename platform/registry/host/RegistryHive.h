// The stand-in's own settings, for the processes that host the programs on this PC: the phone's
// start-up, the tests, the fuzzers, the benchmarks and the emulated phone's shell. No Win32 call;
// the programs never see this header (the target lumenveil_registry_host gives it).
#pragma once

#include <windows.h>

#include <QString>

// Whose rules a hive follows. Windows NT (the desktop's): a subkey path beginning with "\" fails
// with ERROR_BAD_PATHNAME (161); a handle may do only what its access mask asks for; REG_SZ,
// REG_EXPAND_SZ and REG_MULTI_SZ data whose count leaves out the terminating zero gets it added
// when a zero follows the counted bytes in the caller's memory. Windows CE (the phone's): a
// leading "\" starts at the root; the access mask is ignored; data is kept as given.
enum class RegistryPlatform { WindowsNT, WindowsCE };

// Makes HKEY_LOCAL_MACHINE of this process the hive at `path`, with the rules of `platform`.
// The phone's start-up (and the emulated phone's shell) open the phone's hive this way:
// RegistryUseHive(PhoneDevice::registryPath(), RegistryPlatform::WindowsCE).
// Keys opened before keep the hive and the rules they were opened with.
void RegistryUseHive(const QString &path, RegistryPlatform platform);
// A handle to the root of the hive at `path`, with the rules of `platform`, whatever
// HKEY_LOCAL_MACHINE means: the phone's hive for the remote calls of a process that keeps the
// desktop's as its own. The registry calls take it as a key; RegCloseKey closes it.
HKEY RegistryOpenHive(const QString &path, RegistryPlatform platform);
// While one lives, the hive HKEY_LOCAL_MACHINE meant when it was made is read on a thread of its
// own, as a phone holds its registry in memory from its boot: a program's first registry call
// then finds it read, or waits for the read, instead of reading it itself; a file changed since is
// read again as always. Its end waits for a read that no call took, so that none outlives main().
// Make it after the QCoreApplication: Qt takes the first thread that uses it for its main thread.
class RegistryReadingAhead {
public:
    RegistryReadingAhead();
    ~RegistryReadingAhead();
    RegistryReadingAhead(const RegistryReadingAhead &) = delete;
    RegistryReadingAhead &operator=(const RegistryReadingAhead &) = delete;
};
// Back to the desktop's hive, with Windows NT's rules: $LUMENVEIL_REGISTRY, by default
// $XDG_CONFIG_HOME/lumenveil/registry.reg. This is where a process starts.
void RegistryUseDesktopHive();
