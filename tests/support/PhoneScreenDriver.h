// Drives the Windows CE stand-in's phone screen as a person would, for tests that run a dialog:
// a script for each dialog once it shows (keys on its screen, a choice in the pop-up menu), and
// a record of every message box, each closed with Enter. A dialog still open after a while is
// ended with kStuck, and the test fails.
#pragma once

#include <windows.h>

#include <WinceHost.h>

#include <QApplication>
#include <QMenu>
#include <QMessageBox>
#include <QTest>
#include <QTimer>

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

// The application that the phone screen needs, made once per test process and kept to its end
// (destroyed among the other statics at exit, it would outlive Qt's own).
inline QApplication &testApplication() {
    static int argc = 1;
    static char name[] = "lumenveil-test";
    static char *argv[] = {name, nullptr};
    static QApplication *application = new QApplication(argc, argv);
    return *application;
}

struct ShownBox {
    std::string caption;
    std::string text;
    QMessageBox::Icon icon;
};

class PhoneScreenDriver {
public:
    static constexpr INT_PTR kStuck = -99;

    PhoneScreenDriver() {
        testApplication();
        wince::setDialogShownHook([this](HWND dialog) { dialogShown(dialog); });
        wince::setMessageBoxShownHook([this](QMessageBox *box) { boxShown(box); });
    }
    ~PhoneScreenDriver() {
        wince::setDialogShownHook({});
        wince::setMessageBoxShownHook({});
    }
    PhoneScreenDriver(const PhoneScreenDriver &) = delete;
    PhoneScreenDriver &operator=(const PhoneScreenDriver &) = delete;

    // What a person does once the next dialog shows; the script runs inside the dialog's loop.
    void onDialogShown(std::function<void(HWND dialog)> script) { m_scripts.push_back(std::move(script)); }

    int dialogsShown() const { return m_dialogsShown; }
    const std::vector<ShownBox> &boxes() const { return m_boxes; }

    // The dialog's phone screen (the top-level window).
    static QWidget *screen(HWND dialog) { return wince::widgetOf(dialog); }

    // A key pressed and released, where the keyboard's input goes on the dialog's screen.
    static void press(HWND dialog, Qt::Key key) {
        QWidget *focus = screen(dialog)->focusWidget();
        QTest::keyClick(focus ? focus : screen(dialog), key);
    }

    // The pop-up menu that is open, or NULL.
    static QMenu *openMenu() { return qobject_cast<QMenu *>(QApplication::activePopupWidget()); }

    static std::vector<std::string> menuItems(QMenu *menu) {
        std::vector<std::string> items;
        for (QAction *action : menu->actions())
            items.push_back(action->text().toStdString());
        return items;
    }

    // Chooses `item` in the open menu with Down and Enter. False when it is not there.
    static bool choose(const std::string &item) {
        QMenu *menu = openMenu();
        if (!menu)
            return false;
        for (qsizetype tries = menu->actions().size(); tries > 0; --tries) {
            if (menu->activeAction() && menu->activeAction()->text().toStdString() == item) {
                QTest::keyClick(menu, Qt::Key_Return);
                return true;
            }
            QTest::keyClick(menu, Qt::Key_Down);
        }
        return false;
    }

private:
    void dialogShown(HWND dialog) {
        ++m_dialogsShown;
        QTimer::singleShot(10000, screen(dialog), [dialog] {
            ADD_FAILURE() << "the dialog was still open after 10 s";
            EndDialog(dialog, kStuck);
        });
        if (m_scripts.empty()) {
            ADD_FAILURE() << "a dialog showed that the test did not expect";
            EndDialog(dialog, kStuck);
            return;
        }
        std::function<void(HWND)> script = std::move(m_scripts.front());
        m_scripts.erase(m_scripts.begin());
        script(dialog);
    }

    void boxShown(QMessageBox *box) {
        m_boxes.push_back({box->windowTitle().toStdString(), box->text().toStdString(), box->icon()});
        QTest::keyClick(box, Qt::Key_Return);
    }

    std::vector<std::function<void(HWND)>> m_scripts;
    std::vector<ShownBox> m_boxes;
    int m_dialogsShown = 0;
};
