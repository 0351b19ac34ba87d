// Installing a setup package from the phone, as the phone does when one is chosen: the cabinet's
// files go to "\Program Files\<package name>\" and each program in it gets a Start menu shortcut,
// all of it or nothing.
#pragma once

#include <QString>

#include <functional>

namespace PackageInstall {

// How far an install is: the bytes of the package's files written so far, of all of them. False
// cancels it.
using Progress = std::function<bool(qint64 done, qint64 total)>;

// Installs the package at the phone path. Its files are unpacked a piece at a time into a folder of
// the install's own and moved into "\Program Files\<package name>\" only once all are there, so
// that a failure anywhere leaves nothing of it (and an earlier install of it as it was). The window
// goes on meanwhile, and `progress` (may be empty) hears how far it is, every tenth of a second
// and before each file. A cancel before all is moved in, or the program's end meanwhile, removes
// what was unpacked and installs nothing. What the phone says goes into *said; false when nothing
// was installed, which it says with the cause.
bool install(const QString &cePath, QString *said, const Progress &progress = {});

} // namespace PackageInstall
