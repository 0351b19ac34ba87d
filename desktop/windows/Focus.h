// A ring around whichever control of a window has the keyboard focus, for the controls whose own
// look does not show it (the preview box, the folder and file lists).
#pragma once

class QWidget;

// Rings whichever control of `window` has the focus from now on.
void ShowFocusIn(QWidget *window);

// Shift+F10 and the Menu key open the context menu of the control of `window` that has the focus,
// at the control, wherever the mouse pointer is.
void OpenMenusFromKeysIn(QWidget *window);
