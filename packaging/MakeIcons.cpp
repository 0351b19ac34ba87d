// Makes the hicolor theme's icons from the program's own: one PNG for each size, scaled smoothly.
// usage: MakeIcons SOURCE.png THEME_DIR NAME SIZE...  (writes THEME_DIR/<SIZE>x<SIZE>/apps/NAME.png)
#include <QDir>
#include <QImage>
#include <QStringList>

#include <cstdio>

namespace {

bool writeIcon(const QImage &source, const QString &themeDir, const QString &name, int size) {
    // One arg() call fills both places of %2: size 48 gives THEME_DIR/48x48/apps.
    const QString folder = QStringLiteral("%1/%2x%2/apps").arg(themeDir).arg(size);
    const QString path = folder + "/" + name + ".png";
    // The size is a bounding square, not padded: a 200 x 100 source at size 48 becomes 48 x 24.
    const QImage icon = source.scaled(size, size, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    // mkpath() also succeeds when the folder is already there, so a repeated run works.
    if (QDir().mkpath(folder) && icon.save(path, "PNG"))
        return true;
    std::fprintf(stderr, "MakeIcons: cannot write %s\n", qPrintable(path));
    return false;
}

} // namespace

int main(int argc, char *argv[]) {
    if (argc < 5) {
        std::fprintf(stderr, "usage: MakeIcons SOURCE.png THEME_DIR NAME SIZE...\n");
        return 2;
    }
    const QImage source(QString::fromLocal8Bit(argv[1]));
    if (source.isNull()) {
        std::fprintf(stderr, "MakeIcons: cannot read the picture %s\n", argv[1]);
        return 1;
    }
    // Sizes are checked and written one at a time, so icons made before a bad size or a failed
    // write stay on disk. A bad size exits with 2, a failed write with 1.
    for (int i = 4; i < argc; ++i) {
        bool isNumber = false;
        const int size = QString::fromLatin1(argv[i]).toInt(&isNumber);
        if (!isNumber || size <= 0) {
            std::fprintf(stderr, "MakeIcons: %s is not a size in pixels\n", argv[i]);
            return 2;
        }
        if (!writeIcon(source, QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]), size))
            return 1;
    }
    return 0;
}
