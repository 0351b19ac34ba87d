// Window handles: each window of the stand-in registers under a handle of its own while it lives.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>
#include <vector>

class QWidget;

namespace wince {

class Window {
public:
    Window();
    virtual ~Window();
    Window(const Window &) = delete;
    Window &operator=(const Window &) = delete;

    HWND handle() const { return m_handle; }

    virtual QWidget *widget() const = 0;
    virtual std::u16string text() const { return {}; }
    virtual void setText(std::u16string_view) {}
    // A message sent to the window; 0 for those it does not know.
    virtual LRESULT send(UINT, WPARAM, LPARAM) { return 0; }

    // The window that `handle` names when it is a T; NULL with ERROR_INVALID_WINDOW_HANDLE otherwise.
    template <typename T> static T *find(HWND handle) {
        T *window = dynamic_cast<T *>(lookup(handle));
        if (!window)
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return window;
    }
    // Every window alive, oldest first.
    static std::vector<Window *> all();

private:
    static Window *lookup(HWND handle);

    HWND m_handle;
};

} // namespace wince
