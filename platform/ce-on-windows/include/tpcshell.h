// The Smartphone's keys, on desktop Windows: Esc is the Back key. Declared by ce-on-windows.
#pragma once

#include <windows.h>

#define VK_TBACK VK_ESCAPE
