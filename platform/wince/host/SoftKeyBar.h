// The soft-key bar at the foot of a dialog's screen: its keys' labels, what each key sends, and
// the Back key's override.
#pragma once

#include "ShellResources.h"
#include "Window.h"

#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

namespace wince {

struct SoftKey {
    WORD command = 0;
    bool enabled = false;
    QString label;
    std::optional<PopupTemplate> popup;
};

class SoftKeyBar : public QWidget, public Window {
public:
    // `notify` delivers WM_COMMAND and WM_HOTKEY to the dialog that owns the bar.
    SoftKeyBar(std::vector<SoftKey> keys, std::function<void(UINT, WPARAM, LPARAM)> notify);

    QWidget *widget() const override { return const_cast<SoftKeyBar *>(this); }
    LRESULT send(UINT message, WPARAM wParam, LPARAM lParam) override;

    // Key 0 is the left soft key, 1 the right one.
    void press(size_t index);
    void back(bool up);

private:
    void openPopup(const SoftKey &key);

    std::vector<SoftKey> m_keys;
    std::function<void(UINT, WPARAM, LPARAM)> m_notify;
    WORD m_backOptions = 0; // SHMBOF_ flags set through SHCMBM_OVERRIDEKEY
};

} // namespace wince
