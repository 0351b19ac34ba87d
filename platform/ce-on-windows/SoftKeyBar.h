// The soft-key bar on desktop Windows: a strip across the foot of the dialog with the two keys'
// labels, and a keyboard hook for the phone's keys (F1 and F2 the soft keys, Esc the Back key).
#pragma once

#include <windows.h>

// Makes the bar of RCDATA barId in resources across the foot of dialog. NULL with the last
// error set when a resource is missing, or ERROR_INVALID_DATA when the bar holds what it does not
// draw (see aygshell.h) or names a pop-up its menu lacks.
HWND CreateSoftKeyBar(HWND dialog, HINSTANCE resources, UINT barId);
