// Installing a setup package from the phone, as the phone does when one is chosen: the cabinet's
// files go to "\Program Files\<package name>\" and each program in it gets a Start menu shortcut.
#pragma once

#include <QString>

namespace PackageInstall {

// Installs the package at the phone path. What the phone says goes into *said; false when nothing
// was installed (a damaged package, one that holds no files or a name the phone cannot take).
bool install(const QString &cePath, QString *said);

} // namespace PackageInstall
