#include "Focus.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QFocusFrame>
#include <QShortcut>

void ShowFocusIn(QWidget *window) {
    auto *frame = new QFocusFrame(window);
    frame->setObjectName(QStringLiteral("focusFrame"));
    // The ring is drawn in the window-text colour: the selection's colour stands out more.
    QPalette palette = frame->palette();
    palette.setColor(QPalette::WindowText, palette.color(QPalette::Highlight));
    frame->setPalette(palette);
    QObject::connect(qApp, &QApplication::focusChanged, frame, [frame, window](QWidget *, QWidget *now) {
        if (now && now->window() == window)
            frame->setWidget(now);
    });
}

void OpenMenusFromKeysIn(QWidget *window) {
    for (const QKeySequence &keys : {QKeySequence(Qt::SHIFT | Qt::Key_F10), QKeySequence(Qt::Key_Menu)}) {
        auto *shortcut = new QShortcut(keys, window);
        QObject::connect(shortcut, &QShortcut::activated, window, [window] {
            QWidget *control = window->focusWidget();
            if (!control)
                return;
            const QPoint middle = control->rect().center();
            QContextMenuEvent event(QContextMenuEvent::Keyboard, middle, control->mapToGlobal(middle));
            QApplication::sendEvent(control, &event);
        });
    }
}
