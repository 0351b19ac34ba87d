// The stand-in's one word to the desktop program beyond the Win32 calls, and no Win32 call itself.
// Windows recovers a damaged hive from its log, so its calls never fail for damage; ours leave a
// damaged hive file as the user's and fail with ERROR_BADDB, and this tells the program what to
// show.
#pragma once

#include <QString>

// What is wrong with the hive that HKEY_LOCAL_MACHINE means, when its file does not parse (the
// calls on it fail with ERROR_BADDB): the file, the line and the reason. Empty when it parses or
// cannot be read.
QString RegistryHiveDamage();
