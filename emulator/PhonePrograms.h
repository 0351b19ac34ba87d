// What the phone does when a PC starts a program on it (CeCreateProcess) or makes a shortcut
// (CeSHCreateShortcut), as its Start menu does: wceload.exe installs a setup package and registers
// it under HKLM\Security\AppInstall, unload.exe removes one so registered. Free of widgets: the
// phone's RAPI port calls this on its connections' threads.
#pragma once

#include "PhoneProcessor.h"

#include <windows.h>

#include <QString>

#include <functional>

namespace PhonePrograms {

// Where Smartphone 2002 keeps its installed programs, below HKEY_LOCAL_MACHINE: a key per package,
// named as the package, with "InstallDir" (its folder), "CabFile" (the package it came from) and
// "Instl" (1).
inline const QString kAppInstall = QStringLiteral("Security\\AppInstall");

// Runs `application` with `commandLine` as the phone's shell runs a PC's request: wceload.exe with
// a package's path (quoted or not, after any of its switches) installs it on a phone of
// `processor`; unload.exe with a
// registered package's name removes it; the application may also come first in the command line.
// ERROR_SUCCESS once it is done. A program of the phone's (a ".exe" on it) goes to `startProgram`,
// the phone's shell, which starts it as its Start menu does; without a shell, and for any other
// file on the phone, ERROR_BAD_EXE_FORMAT, as a handset says of a file it cannot run. A file that
// is not there gives ERROR_FILE_NOT_FOUND or ERROR_PATH_NOT_FOUND. What the phone said goes into
// *said.
using StartProgram = std::function<void(const QString &cePath)>;
DWORD start(const QString &application, const QString &commandLine, const PhoneProcessor &processor,
            QString *said, const StartProgram &startProgram = {});

// A shortcut file at `shortcut` that starts `target`, as CeSHCreateShortcut makes one: refused
// with ERROR_ALREADY_EXISTS when a file is there, and with the phone path's own error.
DWORD createShortcut(const QString &shortcut, const QString &target);

} // namespace PhonePrograms
