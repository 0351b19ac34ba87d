// A modal dialog made from a parsed template: its phone screen, its controls, its soft-key bar,
// and the dialog procedure that hears its messages.
#pragma once

#include "DialogTemplate.h"
#include "PhoneScreen.h"
#include "SoftKeyBar.h"
#include "WindowBeacon.h"
#include "Window.h"

#include <QEventLoop>

#include <memory>
#include <vector>

class QLabel;
class QLineEdit;

namespace wince {

class Control : public Window {
public:
    Control(const ControlTemplate &control, QWidget *dialogArea);

    WORD id() const { return m_id; }
    bool isTabStop() const { return m_tabStop; }
    QWidget *widget() const override;
    std::u16string text() const override;
    void setText(std::u16string_view text) override;

private:
    WORD m_id;
    bool m_tabStop;
    QLineEdit *m_edit = nullptr;
    QLabel *m_label = nullptr;
};

class Dialog : public Window {
public:
    Dialog(const DialogTemplate &dialog, DLGPROC procedure);
    ~Dialog() override;

    // Sends WM_INITDIALOG, shows the dialog unless it ended there, and runs it until EndDialog.
    INT_PTR run(LPARAM initParam);
    void end(INT_PTR result);

    Control *control(int id) const;
    PhoneScreen *screen() const { return m_screen.get(); }
    SoftKeyBar *softKeyBar() const { return m_bar.get(); }
    void setSoftKeyBar(std::unique_ptr<SoftKeyBar> bar);
    void bringForward();

    QWidget *widget() const override { return m_screen.get(); }
    std::u16string text() const override { return m_title; }
    void setText(std::u16string_view text) override;
    // Hands the message to the dialog procedure.
    LRESULT send(UINT message, WPARAM wParam, LPARAM lParam) override;

    // The innermost dialog running, or NULL.
    static Dialog *active();
    static void setShownHook(std::function<void(HWND)> hook);

private:
    void softKey(int index);
    void back(bool up);

    DLGPROC m_procedure;
    std::u16string m_title;
    std::unique_ptr<PhoneScreen> m_screen;
    std::vector<std::unique_ptr<Control>> m_controls; // template order, the tab order
    std::unique_ptr<SoftKeyBar> m_bar;
    WindowBeacon m_beacon;
    QEventLoop m_loop;
    bool m_running = false;
    bool m_ended = false;
    INT_PTR m_result = 0;
};

} // namespace wince
