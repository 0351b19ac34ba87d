// The Smartphone shell's calls, over the real <windows.h>: one copy of their declarations, the
// CE stand-in's. What they do on desktop Windows (Shell.cpp here): SHInitDialog makes the dialog
// the phone's screen, 176 x 220 pixels under a title bar, centred; SHCreateMenuBar's bar is a strip
// of the two keys' labels, pressed by a click or by F1 (left) and F2 (right); SHSendBackToFocusWindow
// hands Back to the focused field as Backspace.
#pragma once

#include "../../wince/include/aygshell.h"
