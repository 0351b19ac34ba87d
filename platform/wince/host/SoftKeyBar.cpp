#include "SoftKeyBar.h"

#include <aygshell.h>
#include <tpcshell.h>

#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>

namespace wince {

SoftKeyBar::SoftKeyBar(std::vector<SoftKey> keys, std::function<void(UINT, WPARAM, LPARAM)> notify)
    : m_keys(std::move(keys)), m_notify(std::move(notify)) {
    setObjectName("softKeyBar");
    setAutoFillBackground(true);
    setBackgroundRole(QPalette::Dark);
    setForegroundRole(QPalette::BrightText);
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(6, 0, 6, 0);
    for (size_t i = 0; i < m_keys.size(); ++i) {
        auto *label = new QLabel(m_keys[i].label, this);
        label->setObjectName(i == 0 ? "leftSoftKey" : "rightSoftKey");
        label->setEnabled(m_keys[i].enabled);
        label->setForegroundRole(QPalette::BrightText);
        layout->addWidget(label, 1, i == 0 ? Qt::AlignLeft : Qt::AlignRight);
    }
}

LRESULT SoftKeyBar::send(UINT message, WPARAM wParam, LPARAM lParam) {
    if (message != SHCMBM_OVERRIDEKEY || wParam != VK_TBACK)
        return FALSE;
    const WORD mask = LOWORD(lParam), values = HIWORD(lParam);
    // Options outside the mask keep their value: mask 3 with values 2 sets SHMBOF_NOTIFY alone,
    // and a later mask 2 with values 0 clears it again.
    m_backOptions = static_cast<WORD>((m_backOptions & ~mask) | (values & mask));
    return TRUE;
}

void SoftKeyBar::press(size_t index) {
    if (index >= m_keys.size() || !m_keys[index].enabled)
        return;
    const SoftKey &key = m_keys[index];
    if (key.popup)
        openPopup(key);
    else
        m_notify(WM_COMMAND, key.command, reinterpret_cast<LPARAM>(handle()));
}

// Without SHMBOF_NOTIFY the Back key does nothing here: its default action (leaving the
// program for the previous screen) belongs to the phone's shell.
void SoftKeyBar::back(bool up) {
    if (m_backOptions & SHMBOF_NOTIFY)
        m_notify(WM_HOTKEY, 0, MAKELONG(up ? MOD_KEYUP : 0, VK_TBACK));
}

void SoftKeyBar::openPopup(const SoftKey &key) {
    // A window of its own that goes with the bar: a parent window of the menu's must be a
    // top-level one, which the screen is not when the phone's screen holds it.
    auto *menu = new QMenu;
    menu->setAttribute(Qt::WA_DeleteOnClose);
    connect(this, &QObject::destroyed, menu, &QObject::deleteLater);
    for (const MenuItemTemplate &item : key.popup->items) {
        const WORD id = item.id;
        QAction *action = menu->addAction(QStringView(item.text).toString());
        connect(action, &QAction::triggered, this, [this, id] { m_notify(WM_COMMAND, id, 0); });
    }
    const QSize size = menu->sizeHint();
    menu->popup(mapToGlobal(QPoint(width() - size.width(), -size.height())));
    if (!menu->actions().isEmpty())
        menu->setActiveAction(menu->actions().first());
}

} // namespace wince
