#include "CommandLine.h"
#include "Form1.h"

#include <QApplication>

int main(int argc, char *argv[]) {
    QCoreApplication::setApplicationName(QStringLiteral("LumenVeil"));
    QCoreApplication::setApplicationVersion(QStringLiteral(LUMENVEIL_VERSION));
    // Any argument is a command (or --help, --version): no window, so no display is needed.
    if (argc > 1) {
        QCoreApplication app(argc, argv);
        return RunCommandLine(QCoreApplication::arguments());
    }
    QApplication app(argc, argv);
    Form1 window;
    window.show();
    return app.exec();
}
