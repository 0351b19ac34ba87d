#include "CommandLine.h"
#include "Form1.h"
#include "MsgBox.h"

#include <QApplication>
#include <QFileInfo>

int main(int argc, char *argv[]) {
    QCoreApplication::setApplicationName(QStringLiteral("LumenVeil"));
    QCoreApplication::setApplicationVersion(QStringLiteral(LUMENVEIL_VERSION));
    // Any other argument is a command (or --help, --version): no window, so no display is needed.
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments.append(QString::fromLocal8Bit(argv[i]));
    const bool pictures = NamesPictures(arguments);
    if (argc > 1 && !pictures) {
        QCoreApplication app(argc, argv);
        return RunCommandLine(QCoreApplication::arguments());
    }
    // Qt would abort, naming its platform plugin, where there is no display to open the window on.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY") &&
        qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")) {
        Say(QStringLiteral(
                "There is no display to open the window on (DISPLAY is not set). The commands work "
                "without one: see \"%1 --help\".")
                .arg(QFileInfo(arguments.first()).fileName()));
        return ExitFailure;
    }
    QApplication app(argc, argv);
    QString error;
    if (!OpenPhoneLinkLibrary(&error)) {
        MsgBox(nullptr, QStringLiteral("Lumen Veil cannot start: %1. Install it again.").arg(error));
        return ExitFailure;
    }
    Form1 window;
    window.show();
    if (pictures)
        window.OpenPicture(arguments.at(1));
    return app.exec();
}
