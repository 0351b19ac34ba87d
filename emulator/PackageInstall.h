// Installing a setup package from the phone, as the phone does when one is chosen: the package's
// control file (CeSetup) says which of its files go under which name into its folder in
// "\Program Files", and which Start menu shortcuts to make; all of it or nothing.
#pragma once

#include "PhoneProcessor.h"

#include <QString>

#include <functional>

namespace PackageInstall {

// How far an install is: the bytes of the package's files written so far, of all of them. False
// cancels it.
using Progress = std::function<bool(qint64 done, qint64 total)>;

// Installs the package at the phone path on a phone of `processor`, which takes packages for its
// own processor or for any. Its files are unpacked a piece at a time into a folder of the
// install's own and moved into "\Program Files\<application>\" only once all are there, so
// that a failure anywhere leaves nothing of it (and an earlier install of it as it was). The window
// goes on meanwhile, and `progress` (may be empty) hears how far it is, every tenth of a second
// and before each file. A cancel before all is moved in, or the program's end meanwhile, removes
// what was unpacked and installs nothing. What the phone says goes into *said; false when nothing
// was installed, which it says with the cause. *folder (when given) is the folder it went into.
bool install(const QString &cePath, QString *said, const Progress &progress = {},
             const PhoneProcessor &processor = PhoneProcessor::thisPc(), QString *folder = nullptr);

} // namespace PackageInstall
