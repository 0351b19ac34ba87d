#include "Form1.h"
#include "ScreenMaker.h"

#include <QApplication>
#include <QCommandLineParser>

#include <cstdio>

namespace {

void say(const QString &text) {
    std::fprintf(stderr, "%s\n", qUtf8Printable(text));
}

// LumenVeil make-screen SOURCE DEST.gif [--fit inside|fill|stretch] [--background #RRGGBB] [--no-dither]
int makeScreen(const QStringList &arguments) {
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Makes a 176 x 220 phone screen GIF from any picture."));
    parser.addPositionalArgument(QStringLiteral("make-screen"), QStringLiteral("The command."));
    parser.addPositionalArgument(QStringLiteral("SOURCE"), QStringLiteral("The picture to make it from."));
    parser.addPositionalArgument(QStringLiteral("DEST.gif"), QStringLiteral("The GIF to write."));
    const QCommandLineOption fit(QStringLiteral("fit"), QStringLiteral("inside, fill or stretch (inside)."),
                                 QStringLiteral("fit"), QStringLiteral("inside"));
    const QCommandLineOption background(QStringLiteral("background"),
                                        QStringLiteral("The letterbox colour, #RRGGBB (#000000)."),
                                        QStringLiteral("colour"), QStringLiteral("#000000"));
    const QCommandLineOption noDither(QStringLiteral("no-dither"), QStringLiteral("No error diffusion."));
    parser.addOptions({fit, background, noDither});
    const QString usage =
        QStringLiteral("usage: LumenVeil make-screen SOURCE DEST.gif [--fit inside|fill|stretch] "
                       "[--background #RRGGBB] [--no-dither]");
    if (!parser.parse(arguments)) {
        say(parser.errorText() + QStringLiteral("\n") + usage);
        return 2;
    }
    const QStringList paths = parser.positionalArguments();
    ScreenOptions options;
    options.background = QColor::fromString(parser.value(background));
    options.dither = !parser.isSet(noDither);
    if (paths.size() != 3 || !ParseScreenFit(parser.value(fit), &options.fit) ||
        !options.background.isValid()) {
        say(usage);
        return 2;
    }
    QString error;
    if (!MakeScreen(paths[1], paths[2], options, &error)) {
        say(error);
        return 1;
    }
    return 0;
}

} // namespace

int main(int argc, char *argv[]) {
    if (argc > 1 && qstrcmp(argv[1], "make-screen") == 0) {
        QCoreApplication app(argc, argv);
        return makeScreen(app.arguments());
    }
    QApplication app(argc, argv);
    Form1 window;
    window.show();
    return app.exec();
}
