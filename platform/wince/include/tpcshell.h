// The Smartphone's keys. Declared by the Windows CE stand-in; on this PC F1 is the left soft
// key, F2 the right one and Esc the Back key.
#pragma once

#ifndef RC_INVOKED
#include <windows.h>

#define VK_TBACK VK_ESCAPE
#endif // RC_INVOKED
