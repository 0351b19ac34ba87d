/*
 * Runs a dialog from a module's template and notes each message its procedure hears. The procedure
 * is a plain function, so it finds the living Recorder through one global pointer; a Recorder must
 * exist before runDialog, and one at a time.
 */
#include "TestModule.h"

namespace testmodule {

namespace {
Recorder *g_recorder = nullptr; // the recorder of the test that runs
}

Recorder::Recorder() {
    g_recorder = this;
}
Recorder::~Recorder() {
    g_recorder = nullptr;
}

INT_PTR CALLBACK recordingProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (!g_recorder)
        return FALSE;
    // Noted before the handler runs, so messages sent from inside the handler come after this one.
    g_recorder->messages.push_back({window, message, wParam, lParam});
    return g_recorder->handle ? g_recorder->handle(window, message, wParam, lParam) : FALSE;
}

INT_PTR runDialog(HINSTANCE module, uint16_t id, LPARAM param) {
    HRSRC found = FindResourceW(module, MAKEINTRESOURCEW(id), RT_DIALOG);
    auto *dialog = static_cast<LPCDLGTEMPLATEW>(LoadResource(module, found));
    return DialogBoxIndirectParamW(module, dialog, nullptr, recordingProc, param);
}

} // namespace testmodule
