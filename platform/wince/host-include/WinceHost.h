// What the host side of the Windows CE stand-in offers beyond the Windows CE calls: the
// program's modules for the process's main, and the hooks by which tests drive the phone
// screen. The phone program itself never includes this.
#pragma once

#include <windows.h>

#include <functional>
#include <string>

class QMessageBox;
class QWidget;

// The program's compiled resources, linked in by lumenveil_embed_resources(... SYMBOL
// lumenveil_program_res).
extern "C" const unsigned char lumenveil_program_res[];
extern "C" const unsigned char lumenveil_program_res_end[];

namespace wince {

// Makes the .res image at `image` (which must stay for the process's life) a module whose
// instance handle the resource calls take. Loading the same image again gives the same handle.
// NULL, with the reason in *why, when the image is not a .res file.
HINSTANCE loadModule(const void *image, size_t size, std::string *why = nullptr);

// The program's own module, from its linked-in resources.
inline HINSTANCE programModule(std::string *why = nullptr) {
    return loadModule(lumenveil_program_res,
                      static_cast<size_t>(lumenveil_program_res_end - lumenveil_program_res), why);
}

// The widget behind a window handle: a dialog's phone screen (the 176 x 220 top-level window),
// a control's QLineEdit or QLabel, or a soft-key bar. NULL for any other handle.
QWidget *widgetOf(HWND window);

// Called with each dialog once it shows, from inside its modal loop (after WM_INITDIALOG). An
// empty function removes the hook.
void setDialogShownHook(std::function<void(HWND dialog)> hook);

// Called with each box of MessageBoxW once it shows, from inside its modal loop. An empty
// function removes the hook.
void setMessageBoxShownHook(std::function<void(QMessageBox *box)> hook);

} // namespace wince
