// Preloaded into a program under measurement: ends the process as soon as its first window has
// been painted, so that a whole run measures start to first shown window and nothing more.
#include <QApplication>
#include <QWidget>

#include <cstdlib>

namespace {

class ExitOnFirstPaint : public QObject {
protected:
    bool eventFilter(QObject *watched, QEvent *event) override {
        if (event->type() == QEvent::Paint && watched->isWidgetType() &&
            static_cast<QWidget *>(watched)->isWindow())
            QMetaObject::invokeMethod(
                qApp, [] { std::_Exit(0); }, Qt::QueuedConnection);
        return false;
    }
};

void install() {
    qApp->installEventFilter(new ExitOnFirstPaint);
}

} // namespace

Q_COREAPP_STARTUP_FUNCTION(install)
