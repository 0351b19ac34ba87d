// The Smartphone's keys on a handset. w32api has no tpcshell.h: its aygshell.h names them
// (VK_TBACK, the Back key, among them).
#pragma once

#ifndef RC_INVOKED
#include <aygshell.h>
#endif
