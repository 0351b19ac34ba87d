// The baselines for LumenVeil's start: the least a Qt Widgets program does to show a window of
// the same size; with the argument "text", a window that shows one line of text, so that the
// cost of the fonts that any text needs shows apart.
#include <QApplication>
#include <QLabel>
#include <QWidget>

#include <cstring>

int main(int argc, char *argv[]) {
    QApplication app(argc, argv);
    QLabel text(QStringLiteral("Ready"));
    QWidget plain;
    QWidget &window = argc > 1 && std::strcmp(argv[1], "text") == 0 ? static_cast<QWidget &>(text) : plain;
    window.resize(418, 530);
    window.show();
    return app.exec();
}
