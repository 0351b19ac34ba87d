// Preloaded into a program under test: answers every window as a person in a hurry would, once it
// has been painted. Message boxes get OK; the main window is closed, or gets the key named by
// LUMENVEIL_QUIT_KEY (for the phone, "F1": its Quit soft key). So a whole start and quit runs
// without a hand on the keyboard.
#include <QApplication>
#include <QDialog>
#include <QKeyEvent>
#include <QKeySequence>
#include <QPointer>
#include <QSet>
#include <QWidget>

namespace {

void answer(QWidget *window) {
    if (auto *dialog = qobject_cast<QDialog *>(window)) {
        dialog->accept();
        return;
    }
    const QString key = qEnvironmentVariable("LUMENVEIL_QUIT_KEY");
    if (key.isEmpty()) {
        window->close();
        return;
    }
    const int code = QKeySequence::fromString(key)[0].key();
    QWidget *target = window->focusWidget() ? window->focusWidget() : window;
    QKeyEvent press(QEvent::KeyPress, code, Qt::NoModifier);
    QKeyEvent release(QEvent::KeyRelease, code, Qt::NoModifier);
    QApplication::sendEvent(target, &press);
    QApplication::sendEvent(target, &release);
}

class QuitOnFirstPaint : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override {
        if (event->type() == QEvent::Paint && watched->isWidgetType()) {
            auto *widget = static_cast<QWidget *>(watched);
            if (widget->isWindow() && !m_answered.contains(widget)) {
                // A window made later at the same address (message boxes live on the stack) is a
                // new window, so a destroyed one is forgotten.
                m_answered.insert(widget);
                connect(widget, &QObject::destroyed, this, [this, widget] { m_answered.remove(widget); });
                QPointer<QWidget> window(widget);
                QMetaObject::invokeMethod(
                    qApp, [window] { if (window) answer(window); }, Qt::QueuedConnection);
            }
        }
        return false;
    }

private:
    QSet<QObject *> m_answered;
};

void install() { qApp->installEventFilter(new QuitOnFirstPaint(qApp)); }

} // namespace

Q_COREAPP_STARTUP_FUNCTION(install)
