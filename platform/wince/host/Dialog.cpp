#include "Dialog.h"

#include "ShellChannel.h"
#include "WinceHost.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QTimer>

namespace wince {

namespace {

std::vector<Dialog *> &running() {
    static std::vector<Dialog *> dialogs;
    return dialogs;
}

std::function<void(HWND)> &shownHook() {
    static std::function<void(HWND)> hook;
    return hook;
}

QString toQString(std::u16string_view text) {
    return QStringView(text).toString();
}

} // namespace

// Exactly one of m_edit and m_label is set, and the other methods choose by testing m_edit. The
// widget belongs to dialogArea, its Qt parent, so the control holds plain pointers.
Control::Control(const ControlTemplate &control, QWidget *dialogArea)
    : m_id(control.id), m_tabStop(control.style & WS_TABSTOP) {
    QWidget *widget;
    if (control.kind == ControlClass::Edit) {
        m_edit = new QLineEdit(dialogArea);
        m_edit->setFrame(control.style & WS_BORDER);
        m_edit->setText(toQString(control.text));
        widget = m_edit;
    } else {
        m_label = new QLabel(toQString(control.text), dialogArea);
        m_label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        widget = m_label;
    }
    widget->setObjectName(QString::number(m_id));
    // StrongFocus accepts both Tab and a click, so a control without WS_TABSTOP cannot be focused
    // by either.
    widget->setFocusPolicy(m_tabStop ? Qt::StrongFocus : Qt::NoFocus);
    widget->setGeometry(dialogUnitsToPixels(control.x, control.y, control.cx, control.cy));
    widget->setVisible(control.style & WS_VISIBLE);
}

QWidget *Control::widget() const {
    return m_edit ? static_cast<QWidget *>(m_edit) : m_label;
}

std::u16string Control::text() const {
    return (m_edit ? m_edit->text() : m_label->text()).toStdU16String();
}

void Control::setText(std::u16string_view text) {
    if (m_edit)
        m_edit->setText(toQString(text));
    else
        m_label->setText(toQString(text));
}

Dialog::Dialog(const DialogTemplate &dialog, DLGPROC procedure)
    : m_procedure(procedure), m_title(dialog.title),
      m_screen(std::make_unique<PhoneScreen>(dialogUnitsToPixels(dialog.x, dialog.y, dialog.cx, dialog.cy),
                                             PhoneScreen::Keys{[this](int index) { softKey(index); },
                                                               [this](bool up) { back(up); },
                                                               [this] { send(WM_COMMAND, IDCANCEL, 0); }})),
      m_beacon([this] { bringForward(); }) {
    QFont font(toQString(dialog.font));
    font.setPointSize(dialog.pointSize);
    m_screen->setFont(font);
    m_screen->setWindowTitle(toQString(m_title));
    for (const ControlTemplate &control : dialog.controls)
        m_controls.push_back(std::make_unique<Control>(control, m_screen->dialogArea()));
    // Offered last, when the screen that bringForward works on is complete.
    m_beacon.offer(m_title);
}

Dialog::~Dialog() = default;

INT_PTR Dialog::run(LPARAM initParam) {
    running().push_back(this);
    Control *first = nullptr;
    for (const auto &control : m_controls) {
        if (control->isTabStop()) {
            first = control.get();
            break;
        }
    }
    const INT_PTR setFocus =
        send(WM_INITDIALOG, reinterpret_cast<WPARAM>(first ? first->handle() : nullptr), initParam);
    if (!m_ended) {
        // A modal dialog shows whether or not its template says WS_VISIBLE.
        ShellChannel::placeOnScreen(m_screen.get());
        m_screen->show();
        const ShellChannel::Showing showing;
        m_screen->activateWindow();
        if (setFocus && first)
            first->widget()->setFocus();
        QTimer::singleShot(0, m_screen.get(), [this] {
            if (shownHook())
                shownHook()(handle());
        });
        m_running = true;
        m_loop.exec();
        m_running = false;
    }
    running().pop_back();
    return m_result;
}

// With several calls the last result wins. quit is needed only once the loop runs, as run tests
// m_ended after WM_INITDIALOG.
void Dialog::end(INT_PTR result) {
    m_ended = true;
    m_result = result;
    if (m_running)
        m_loop.quit();
}

Control *Dialog::control(int id) const {
    for (const auto &control : m_controls) {
        if (control->id() == id)
            return control.get();
    }
    return nullptr;
}

// The dialog owns the bar, and the screen is given a plain pointer to it.
void Dialog::setSoftKeyBar(std::unique_ptr<SoftKeyBar> bar) {
    m_bar = std::move(bar);
    m_screen->setSoftKeyBar(m_bar.get());
}

void Dialog::bringForward() {
    m_screen->showNormal();
    m_screen->raise();
    m_screen->activateWindow();
    // A box open over the dialog stays in front of it: the keys are the box's.
    if (QWidget *box = QApplication::activeModalWidget())
        box->raise();
    ShellChannel::toFront();
}

void Dialog::setText(std::u16string_view text) {
    m_title = text;
    m_screen->setWindowTitle(toQString(m_title));
    // The beacon has to follow the title, or another process's FindWindowW would still look for
    // the old one.
    m_beacon.offer(m_title);
}

LRESULT Dialog::send(UINT message, WPARAM wParam, LPARAM lParam) {
    return m_procedure(handle(), message, wParam, lParam);
}

void Dialog::softKey(int index) {
    // Until SHCreateMenuBar has supplied a bar, the soft keys do nothing, and the same goes for
    // Back below.
    if (m_bar)
        m_bar->press(static_cast<size_t>(index));
}

void Dialog::back(bool up) {
    if (m_bar)
        m_bar->back(up);
}

Dialog *Dialog::active() {
    return running().empty() ? nullptr : running().back();
}

void Dialog::setShownHook(std::function<void(HWND)> hook) {
    shownHook() = std::move(hook);
}

void setDialogShownHook(std::function<void(HWND dialog)> hook) {
    Dialog::setShownHook(std::move(hook));
}

} // namespace wince
