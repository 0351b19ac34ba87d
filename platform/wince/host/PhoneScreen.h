// The phone's screen for one dialog: a 176 x 220 window whose dialog area lies above the soft-key
// bar at its foot. F1, F2 and Esc are the left soft key, the right one and Back; Up and Down
// move the focus as the phone's navigation pad does.
#pragma once

#include <windows.h>

#include <QRect>
#include <QWidget>

#include <functional>

namespace wince {

constexpr int kScreenWidth = 176;
constexpr int kScreenHeight = 220;
constexpr int kSoftKeyBarHeight = 24;

// Dialog units to pixels with the base units of the phone's system font (7 x 13 pixels).
QRect dialogUnitsToPixels(short x, short y, short cx, short cy);

class PhoneScreen : public QWidget {
public:
    struct Keys {
        std::function<void(int index)> softKey; // 0 the left key, 1 the right one
        std::function<void(bool up)> back;
        std::function<void()> close;
    };

    // The dialog area starts at `dialogArea`, cut to the part of the screen above the bar.
    PhoneScreen(const QRect &dialogArea, Keys keys);

    // Where the dialog's controls go.
    QWidget *dialogArea() const { return m_dialogArea; }
    void sizeDialogToFullScreen();
    void setSoftKeyBar(QWidget *bar);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private:
    bool handleKey(QKeyEvent *event);

    QWidget *m_dialogArea;
    Keys m_keys;
};

} // namespace wince
