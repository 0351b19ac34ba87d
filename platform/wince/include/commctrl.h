// Windows CE common controls, as far as the phone program uses them. Declared by the Windows CE
// stand-in.
#pragma once

#ifndef RC_INVOKED
#include <windows.h>

// Button states and styles of a soft-key bar.
#define TBSTATE_ENABLED 0x04
#define TBSTYLE_DROPDOWN 0x0008
#define TBSTYLE_AUTOSIZE 0x0010
// A button without an image.
#define I_IMAGENONE (-2)

#ifdef __cplusplus
extern "C" {
#endif

// Registers the common control classes. Nothing to do here: the controls are always there.
void WINAPI InitCommonControls(void);

#ifdef __cplusplus
}
#endif
#endif // RC_INVOKED
