/*
 * Keeps one table for the process, from window handles to live Window objects. The constructor
 * enters the object under a fresh handle and the destructor removes it, so a stale handle finds
 * nothing. Handles grow and are not reused, which makes the map's order the order of creation that
 * all() relies on.
 */
#include "Window.h"

#include "WinceHost.h"

#include <map>

namespace wince {

namespace {

struct Table {
    // Handles step by 16, so that the lowest bits (SetForegroundWindow's owned-windows bit) are free.
    uintptr_t next = 0x10010;
    std::map<HWND, Window *> windows;
};

Table &table() {
    static Table instance;
    return instance;
}

} // namespace

Window::Window() : m_handle(reinterpret_cast<HWND>(table().next)) {
    table().next += 0x10;
    table().windows[m_handle] = this;
}

Window::~Window() {
    table().windows.erase(m_handle);
}

Window *Window::lookup(HWND handle) {
    auto found = table().windows.find(handle);
    return found == table().windows.end() ? nullptr : found->second;
}

std::vector<Window *> Window::all() {
    std::vector<Window *> windows;
    for (const auto &entry : table().windows)
        windows.push_back(entry.second);
    return windows;
}

QWidget *widgetOf(HWND window) {
    Window *found = Window::find<Window>(window);
    return found ? found->widget() : nullptr;
}

} // namespace wince
