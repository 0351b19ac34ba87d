/*
 * Shows the phone's screen as a fixed-size window and turns the PC's keys into calls to the
 * callbacks in m_keys. A filter on the whole application sees key events before the focused widget
 * does; eventFilter hands those of this window to handleKey, which consumes them or lets them go
 * on. Closing the window is likewise just reported.
 */
#include "PhoneScreen.h"

#include <QApplication>
#include <QCloseEvent>
#include <QKeyEvent>

namespace wince {

namespace {

constexpr int kBaseX = 7;
constexpr int kBaseY = 13;

// MulDiv's rounding, as MapDialogRect does it.
int scale(short units, int base, int divisor) {
    // Adding half the divisor rounds to the nearest pixel: 10 units across give (10 * 7 + 2) / 4 =
    // 18, for 17.5.
    return (units * base + divisor / 2) / divisor;
}

const QRect kAboveBar(0, 0, kScreenWidth, kScreenHeight - kSoftKeyBarHeight);

} // namespace

QRect dialogUnitsToPixels(short x, short y, short cx, short cy) {
    return QRect(scale(x, kBaseX, 4), scale(y, kBaseY, 8), scale(cx, kBaseX, 4), scale(cy, kBaseY, 8));
}

PhoneScreen::PhoneScreen(const QRect &dialogArea, Keys keys)
    : m_dialogArea(new QWidget(this)), m_keys(std::move(keys)) {
    setFixedSize(kScreenWidth, kScreenHeight);
    // The intersection keeps the area off the bar: one from y 100 to 250 ends at 196.
    m_dialogArea->setGeometry(dialogArea & kAboveBar);
    qApp->installEventFilter(this);
}

void PhoneScreen::sizeDialogToFullScreen() {
    m_dialogArea->setGeometry(kAboveBar);
}

void PhoneScreen::setSoftKeyBar(QWidget *bar) {
    bar->setParent(this);
    bar->setGeometry(0, kScreenHeight - kSoftKeyBarHeight, kScreenWidth, kSoftKeyBarHeight);
    bar->show();
}

bool PhoneScreen::eventFilter(QObject *watched, QEvent *event) {
    if (event->type() != QEvent::KeyPress && event->type() != QEvent::KeyRelease)
        return false;
    auto *widget = qobject_cast<QWidget *>(watched);
    // Keys of other windows, such as an open pop-up menu, must pass, or Up, Down and Esc could not
    // work the menu.
    if (!widget || widget->window() != this)
        return false;
    return handleKey(static_cast<QKeyEvent *>(event));
}

bool PhoneScreen::handleKey(QKeyEvent *event) {
    const bool press = event->type() == QEvent::KeyPress;
    switch (event->key()) {
    case Qt::Key_F1:
    case Qt::Key_F2:
        // A held key counts once. The release is consumed too, so the focused widget sees neither
        // half.
        if (press && !event->isAutoRepeat())
            m_keys.softKey(event->key() == Qt::Key_F1 ? 0 : 1);
        return true;
    case Qt::Key_Escape:
        if (!event->isAutoRepeat())
            m_keys.back(!press);
        return true;
    case Qt::Key_Up:
    case Qt::Key_Down:
        if (press)
            focusNextPrevChild(event->key() == Qt::Key_Down);
        return true;
    default:
        return false;
    }
}

// The window's close button: the dialog hears it as IDCANCEL, as a phone dialog would.
void PhoneScreen::closeEvent(QCloseEvent *event) {
    event->ignore();
    m_keys.close();
}

} // namespace wince
