// Which hive file the registry calls use; the stand-in's own setting, no Win32 call.
#pragma once

#include <QString>

// Makes HKEY_LOCAL_MACHINE of this process the hive at `path` (the phone's start-up passes the
// phone's registry.reg). An empty path goes back to the desktop's: $LUMENVEIL_REGISTRY, by default
// $XDG_CONFIG_HOME/lumenveil/registry.reg. Keys opened before keep the hive they were opened on.
void RegistryUseHive(const QString &path);

// What is wrong with the hive that HKEY_LOCAL_MACHINE means, when its file does not parse (the
// calls on it fail with ERROR_BADDB): the file, the line and the reason. Empty when it parses or
// cannot be read.
QString RegistryHiveDamage();
