// Phone screens made by `LumenVeil make-screen` against ImageMagick's
//   convert SOURCE -resize 176x220 -background black -gravity center -extent 176x220 -colors 256 DEST.gif
// whole processes, on pictures made here: photos, gradients, flat drawings, line art, text and pixel art.
//
// Quality: each screen against one reference for its picture, made here and by neither program: the
// source scaled by Lanczos 3 in linear light over premultiplied colour, in double precision, laid on
// black as the fit places it. The error is the mean colour distance (the RGB distance, 0 to 441,
// averaged over the screen). The first tables weigh the scalings alone, before any palette: Qt's
// smooth scaling, area averaging in linear light (ScaleInLinearLight), make-screen's own road (a
// JPEG shrunk by its decoder first) and ImageMagick's -resize; against the Lanczos reference, and
// against a second one made here by area averaging in linear light, so that a filter is not judged
// only by a reference made the same way. The column "other ref." is the other reference itself:
// how far the two careful scalings are from each other. The last table weighs the GIFs against the
// Lanczos reference.
// Speed and memory: a 4000 x 3000 and a 12000 x 9000 JPEG to a screen, the two programs run in
// turn, the median time and peak resident memory of each; and the palette step alone, libimagequant
// against Qt's reduction on the same screens, in turn.
#include "LinearScaling.h"
#include "ScreenMaker.h"

#include <QConicalGradient>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QLinearGradient>
#include <QPainter>
#include <QRadialGradient>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <functional>
#include <vector>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Debian's ImageMagick 6.
const QString kConvert = QStringLiteral("/usr/bin/convert");

constexpr int kSpeedRuns = 9;
constexpr int kLargeSpeedRuns = 5;

// Soft, noisy colour fields, as a photo has.
QImage photoLike(QSize size, quint32 seed) {
    QImage image(size, QImage::Format_RGB32);
    QRandomGenerator random(seed);
    // The seed fixes these two factors (fx from 2 up to 5, fy from 1 up to 4) and the noise below,
    // so the same size and seed give the same picture on every run and results can be compared
    // between runs.
    const double fx = 2 + random.bounded(3.0), fy = 1 + random.bounded(3.0);
    for (int y = 0; y < size.height(); ++y) {
        // A pixel of Format_RGB32 is one 32-bit QRgb, which is what makes this cast and the
        // indexing by x valid; another format above would break it.
        QRgb *row = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < size.width(); ++x) {
            const double u = double(x) / size.width(), v = double(y) / size.height();
            // Halving the sine and adding 0.5 moves it from -1..1 to 0..1, so that a and b serve
            // as weights for the channels.
            const double a = std::sin(fx * 3.1 * u + std::cos(fy * 2.3 * v)) * 0.5 + 0.5;
            const double b = std::cos(fy * 2.7 * v - fx * u) * 0.5 + 0.5;
            // One value from -6 to 6 shared by the three channels, so the grain changes brightness
            // rather than hue. It also gives neighbouring pixels many slightly different colours,
            // which is hard on a palette.
            const int noise = int(random.bounded(13)) - 6;
            // With a = 1 and v = 0, red is 40 + 190 = 230 before noise. Over the three channels
            // the results stay between 24 and 246, so the clamp does nothing until someone raises
            // these factors.
            row[x] = qRgb(std::clamp(int(40 + 190 * a * (1 - v * 0.5)) + noise, 0, 255),
                          std::clamp(int(30 + 150 * b * a + 60 * v) + noise, 0, 255),
                          std::clamp(int(60 + 170 * (1 - a) * b) + noise, 0, 255));
        }
    }
    return image;
}

// Shared canvas for the drawn pictures: it fills the image with `ground`, turns antialiasing on
// and hands the painter to `draw`, which therefore sets just its own pens, brushes and shapes.
QImage painted(QSize size, QColor ground, const std::function<void(QPainter &)> &draw) {
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    image.fill(ground);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    draw(painter);
    return image;
}

// A dusk sky: light from one corner, darker towards the other.
QImage sky() {
    return painted(QSize(1120, 1600), Qt::black, [](QPainter &p) {
        QLinearGradient g(0, 0, 300, 1600);
        g.setColorAt(0, QColor(20, 40, 120));
        g.setColorAt(0.6, QColor(250, 150, 90));
        g.setColorAt(1, QColor(255, 230, 180));
        p.fillRect(0, 0, 1120, 1600, g);
        QRadialGradient glow(1000, 1300, 900);
        glow.setColorAt(0, QColor(255, 255, 200, 160));
        glow.setColorAt(1, QColor(255, 255, 200, 0));
        p.fillRect(0, 0, 1120, 1600, glow);
    });
}

// Three shaded ovals centred at x = 300, 800 and 1300. Being 600 wide, neighbours overlap by up to
// 100 pixels, and the later one covers the earlier. darker(300) divides the brightness by three,
// so each oval runs through a long range of one skin tone.
QImage sunsetFaces() {
    return painted(QSize(1600, 1200), QColor(30, 30, 40), [](QPainter &p) {
        const QColor skins[] = {QColor(230, 180, 150), QColor(160, 110, 80), QColor(250, 210, 190)};
        for (int i = 0; i < 3; ++i) {
            QRadialGradient g(300 + i * 500, 600, 380);
            g.setColorAt(0, skins[i]);
            g.setColorAt(1, skins[i].darker(300));
            p.setBrush(g);
            p.setPen(Qt::NoPen);
            p.drawEllipse(QPoint(300 + i * 500, 600), 300, 380);
        }
    });
}

QImage hueWheel() {
    return painted(QSize(800, 800), Qt::white, [](QPainter &p) {
        QConicalGradient g(400, 400, 0);
        // Seven stops for six hues: at i = 6 the hue is 360 % 360 = 0, the red of i = 0 again, so
        // the wheel closes without a seam.
        for (int i = 0; i <= 6; ++i)
            g.setColorAt(i / 6.0, QColor::fromHsv((i * 60) % 360, 255, 255));
        p.setBrush(g);
        p.setPen(Qt::NoPen);
        p.drawEllipse(QPoint(400, 400), 390, 390);
    });
}

// A house under the sun, on `ground` (transparent or the sky).
QImage flatDrawing(QColor ground) {
    return painted(QSize(1000, 1250), ground, [](QPainter &p) {
        p.setPen(QPen(Qt::black, 8));
        p.setBrush(QColor(90, 170, 60));
        p.drawRect(-10, 900, 1020, 400);
        p.setBrush(QColor(250, 220, 40));
        p.drawEllipse(QPoint(780, 220), 120, 120);
        p.setBrush(QColor(200, 60, 50));
        p.drawPolygon(QPolygon({QPoint(200, 600), QPoint(450, 350), QPoint(700, 600)}));
        p.setBrush(QColor(240, 240, 230));
        p.drawRect(250, 600, 400, 320);
    });
}

// Lines three pixels wide, shrunk eight times: each keeps its share of the light it darkens.
QImage lineArt() {
    return painted(QSize(1408, 1760), Qt::white, [](QPainter &p) {
        p.setPen(QPen(Qt::black, 3));
        for (int i = 0; i < 12; ++i)
            p.drawEllipse(QPoint(704, 880), 60 + i * 50, 40 + i * 60);
        for (int i = 0; i < 20; ++i)
            p.drawLine(0, i * 90, 1408, 1760 - i * 90);
    });
}

QImage text(QSize size, QColor ink, QColor paper, std::initializer_list<int> pixelSizes) {
    return painted(size, paper, [=](QPainter &p) {
        p.setPen(ink);
        QFont font(QStringLiteral("DejaVu Sans"));
        int y = 10;
        for (int pixels : pixelSizes) {
            font.setPixelSize(pixels);
            p.setFont(font);
            p.drawText(QRect(10, y, size.width() - 20, pixels * 4), Qt::TextWordWrap,
                       QStringLiteral("Lumen Veil puts any picture on the phone's screen."));
            y += pixels * 4 + 10;
        }
    });
}

QImage textOnGradient() {
    // scaled() ignores the aspect ratio by default, so the 3:4 sky is stretched to the screen's
    // 4:5 and leaves no margins.
    QImage image = sky().scaled(704, 880);
    QPainter p(&image);
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(64);
    font.setBold(true);
    p.setFont(font);
    p.setPen(Qt::white);
    p.drawText(image.rect(), Qt::AlignCenter | Qt::TextWordWrap, QStringLiteral("Good morning, Ann"));
    return image;
}

QImage pixelArt() {
    // Reduced to at most 256 colours before it is enlarged, with thresholding instead of
    // diffusion, so that no dither pattern is added to the small picture.
    QImage small = photoLike(QSize(44, 55), 7).convertToFormat(QImage::Format_Indexed8, Qt::ThresholdDither);
    // Nearest-pixel scaling mixes no new colours: each of the 44 x 55 pixels becomes a 12 x 12
    // block, and 4 x 4 once the picture is a third of this size on the screen.
    return small.scaled(176 * 3, 220 * 3, Qt::IgnoreAspectRatio, Qt::FastTransformation);
}

struct Picture {
    const char *name;
    QImage image;
    const char *format; // as saved for both programs
};

std::vector<Picture> pictures() {
    return {
        {"photo, landscape", photoLike(QSize(1600, 1200), 1), "PNG"},
        {"photo, portrait", photoLike(QSize(840, 1200), 2), "PNG"},
        {"photo, JPEG", photoLike(QSize(4000, 3000), 3), "JPEG"},
        {"sky gradient", sky(), "PNG"},
        {"faces (radial)", sunsetFaces(), "PNG"},
        {"hue wheel", hueWheel(), "PNG"},
        {"flat drawing", flatDrawing(QColor(120, 200, 255)), "PNG"},
        {"drawing, clear", flatDrawing(Qt::transparent), "PNG"},
        {"line art", lineArt(), "PNG"},
        {"black text", text(QSize(704, 880), Qt::black, Qt::white, {48, 36, 28, 20, 16}), "PNG"},
        {"coloured text",
         text(QSize(704, 880), QColor(200, 30, 40), QColor(255, 250, 220), {48, 36, 28, 20, 16}), "PNG"},
        {"small text", text(QSize(352, 440), Qt::black, Qt::white, {18, 15, 13, 12, 11}), "PNG"},
        {"text on gradient", textOnGradient(), "PNG"},
        {"pixel art", pixelArt(), "PNG"},
    };
}

// The reference: Lanczos 3 in linear light, premultiplied, in doubles; four per pixel.
struct Light {
    int width = 0, height = 0;
    std::vector<double> pixels;
    double *at(int x, int y) { return &pixels[(size_t(y) * size_t(width) + size_t(x)) * 4]; }
};

double toLight(int channel) {
    const double c = channel / 255.0;
    return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

int toChannel(double light) {
    const double c = std::clamp(light, 0.0, 1.0);
    return int(std::lround(255 * (c <= 0.0031308 ? 12.92 * c : 1.055 * std::pow(c, 1 / 2.4) - 0.055)));
}

double lanczos(double x) {
    const auto sinc = [](double t) { return t == 0 ? 1 : std::sin(M_PI * t) / (M_PI * t); };
    return std::abs(x) < 3 ? sinc(x) * sinc(x / 3) : 0;
}

enum class Reference { Lanczos3, AreaAverage };

// The weight of source pixel i (its centre at i + 0.5) in output pixel d, `scale` source pixels wide.
double weight(Reference kind, int i, int d, double scale) {
    if (kind == Reference::Lanczos3)
        return lanczos((i + 0.5 - (d + 0.5) * scale) / scale);
    return std::max(0.0, std::min(i + 1.0, (d + 1) * scale) - std::max(double(i), d * scale));
}

// One output pixel's weights over `from` source pixels shrunk to `to`: first source pixel, weights.
std::pair<int, std::vector<double>> weightsRow(Reference kind, int d, int from, int to) {
    const double scale = double(from) / to, centre = (d + 0.5) * scale;
    const int first = std::max(0, int(centre - 3 * scale) - 1),
              last = std::min(from - 1, int(centre + 3 * scale) + 1);
    std::vector<double> w;
    double sum = 0;
    for (int i = first; i <= last; ++i)
        sum += w.emplace_back(weight(kind, i, d, scale));
    for (double &x : w)
        x /= sum;
    return {first, w};
}

// `light` shrunk to `to` pixels across (`across`) or down.
Light shrink(Reference kind, Light &light, int to, bool across) {
    Light out;
    out.width = across ? to : light.width;
    out.height = across ? light.height : to;
    out.pixels.assign(size_t(out.width) * size_t(out.height) * 4, 0);
    for (int d = 0; d < to; ++d) {
        const auto [first, w] = weightsRow(kind, d, across ? light.width : light.height, to);
        for (int j = 0; j < (across ? light.height : light.width); ++j) {
            double *o = across ? out.at(d, j) : out.at(j, d);
            for (size_t k = 0; k < w.size(); ++k) {
                const double *p = across ? light.at(first + int(k), j) : light.at(j, first + int(k));
                for (int c = 0; c < 4; ++c)
                    o[c] += w[k] * p[c];
            }
        }
    }
    return out;
}

QRect placement(QSize picture) {
    const QSize size = FittedScreenSize(picture, ScreenFit::Inside);
    return QRect(QPoint((kPhoneScreenSize.width() - size.width()) / 2,
                        (kPhoneScreenSize.height() - size.height()) / 2),
                 size);
}

// The screen `source` should give, letterboxed on black, laid down in light.
QImage referenceScreen(const QImage &source, Reference kind) {
    const QImage straight = source.convertToFormat(QImage::Format_ARGB32);
    Light light;
    light.width = straight.width();
    light.height = straight.height();
    light.pixels.resize(size_t(light.width) * size_t(light.height) * 4);
    for (int y = 0; y < light.height; ++y) {
        for (int x = 0; x < light.width; ++x) {
            const QRgb p = straight.pixel(x, y);
            const double a = qAlpha(p) / 255.0;
            double *o = light.at(x, y);
            o[0] = toLight(qRed(p)) * a;
            o[1] = toLight(qGreen(p)) * a;
            o[2] = toLight(qBlue(p)) * a;
            o[3] = a;
        }
    }
    const QRect at = placement(source.size());
    Light narrow = shrink(kind, light, at.width(), true);
    Light small = shrink(kind, narrow, at.height(), false);
    QImage screen(kPhoneScreenSize, QImage::Format_RGB32);
    screen.fill(Qt::black);
    for (int y = 0; y < at.height(); ++y) {
        for (int x = 0; x < at.width(); ++x) {
            const double *p = small.at(x, y); // over black: the premultiplied light itself
            screen.setPixel(at.x() + x, at.y() + y, qRgb(toChannel(p[0]), toChannel(p[1]), toChannel(p[2])));
        }
    }
    return screen;
}

// A scaled picture (premultiplied) laid on black as the fit places it.
QImage onBlack(const QImage &scaled) {
    QImage screen(kPhoneScreenSize, QImage::Format_RGB32);
    screen.fill(Qt::black);
    QPainter painter(&screen);
    painter.drawImage(placement(scaled.size()).topLeft(), scaled);
    return screen;
}

struct Run {
    bool ended = false; // exit code 0
    double ms = 0;
    double peakMB = 0;
};

// Runs `program` to its end through bench_peak_memory, its output dropped; its time and peak
// resident memory. Says why when it did not end well.
Run run(const QString &program, const QStringList &arguments) {
    const QString result =
        QDir::temp().filePath(QStringLiteral("lumenveil-screen-bench-peak-%1").arg(getpid()));
    std::vector<QByteArray> words{QByteArrayLiteral(LUMENVEIL_PEAK_MEMORY), result.toLocal8Bit(),
                                  program.toLocal8Bit()};
    for (const QString &a : arguments)
        words.push_back(a.toLocal8Bit());
    std::vector<char *> argv;
    for (QByteArray &w : words)
        argv.push_back(w.data());
    argv.push_back(nullptr);
    QElapsedTimer timer;
    timer.start();
    const pid_t pid = fork();
    if (pid == 0) {
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, STDOUT_FILENO);
        execv(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    Run r;
    if (pid < 0 || waitpid(pid, &status, 0) != pid) {
        std::fprintf(stderr, "%s: could not be run\n", qPrintable(program));
        return r;
    }
    r.ms = timer.nsecsElapsed() / 1e6;
    QFile peak(result);
    r.peakMB = peak.open(QIODevice::ReadOnly) ? peak.readAll().trimmed().toDouble() / 1024 : -1;
    peak.remove();
    r.ended = WIFEXITED(status) && WEXITSTATUS(status) == 0 && r.peakMB > 0;
    if (!r.ended)
        std::fprintf(stderr, "%s %s: %s %d\n", qPrintable(program), qPrintable(arguments.join(u' ')),
                     WIFEXITED(status) ? "exit code" : "signal",
                     WIFEXITED(status) ? WEXITSTATUS(status) : WTERMSIG(status));
    return r;
}

// ImageMagick applies these in order: fit into 176 x 220 keeping the shape, pad with black to the
// full size, then choose the palette, so the padding's black counts among the 256 colours. A 1600
// x 1200 picture becomes 176 x 132 with 44 black rows above and below. quality() removes "-colors"
// and "256" by their place just before `dest`, so keep them there.
QStringList convertArguments(const QString &source, const QString &dest) {
    return {source,
            QStringLiteral("-resize"),
            QStringLiteral("176x220"),
            QStringLiteral("-background"),
            QStringLiteral("black"),
            QStringLiteral("-gravity"),
            QStringLiteral("center"),
            QStringLiteral("-extent"),
            QStringLiteral("176x220"),
            QStringLiteral("-colors"),
            QStringLiteral("256"),
            dest};
}

// The mean RGB distance of two screens; -1 when either is not 176 x 220.
double meanColourError(const QImage &a, const QImage &b) {
    // A picture that failed to load is a null image of size 0 x 0, so a missing or broken file
    // also ends here as -1 instead of being read out of bounds.
    if (a.size() != kPhoneScreenSize || b.size() != kPhoneScreenSize)
        return -1;
    // Looks up the palette colours of an indexed GIF, so that both images can be read below as
    // plain QRgb rows.
    const QImage x = a.convertToFormat(QImage::Format_RGB32), y = b.convertToFormat(QImage::Format_RGB32);
    double sum = 0;
    for (int row = 0; row < x.height(); ++row) {
        const QRgb *p = reinterpret_cast<const QRgb *>(x.constScanLine(row));
        const QRgb *q = reinterpret_cast<const QRgb *>(y.constScanLine(row));
        for (int col = 0; col < x.width(); ++col) {
            // Differences of 3, 4 and 0 give a distance of 5; black against white gives the
            // largest, the root of 3 x 255 x 255, about 441.7.
            const int dr = qRed(p[col]) - qRed(q[col]), dg = qGreen(p[col]) - qGreen(q[col]),
                      db = qBlue(p[col]) - qBlue(q[col]);
            sum += std::sqrt(double(dr * dr + dg * dg + db * db));
        }
    }
    return sum / (x.width() * x.height());
}

// make-screen's screen before the palette, by its own road from the file.
QImage scaledSource(const QString &path) {
    QFile file(path);
    QString error;
    FittedPicture fitted;
    if (!file.open(QIODevice::ReadOnly) ||
        !FitPicture(file.readAll(), path, ScreenFit::Inside, &fitted, &error))
        return QImage();
    return ComposeScreen(fitted, ScreenOptions());
}

// Qt's own reduction to 256 colours, with error diffusion.
QImage qtReduction(const QImage &screen) {
    return screen.convertToFormat(QImage::Format_Indexed8, Qt::DiffuseDither);
}

int colourCount(const QImage &gif) {
    // Counts the entries of the colour table, not the colours that pixels really use.
    return gif.format() == QImage::Format_Indexed8 ? int(gif.colorCount()) : -1;
}

// A picture saved for both programs, and its reference.
struct Case {
    const char *name;
    QString source;
    QImage image;
    QImage reference;     // Lanczos 3
    QImage areaReference; // area averaging
};

std::vector<Case> cases(const QTemporaryDir &dir) {
    std::vector<Case> all;
    for (const Picture &picture : pictures()) {
        const QString source = dir.filePath(
            QStringLiteral("%1.%2").arg(all.size()).arg(QString::fromLatin1(picture.format).toLower()));
        picture.image.save(source, picture.format, 90);
        const QImage read(source); // as both programs read it: a JPEG with its loss
        all.push_back({picture.name, source, read, referenceScreen(read, Reference::Lanczos3),
                       referenceScreen(read, Reference::AreaAverage)});
    }
    return all;
}

// The scalings alone, each against `reference`.
void scalings(const QTemporaryDir &dir, const std::vector<Case> &all, const char *title,
              QImage Case::*reference, QImage Case::*other) {
    std::printf("Mean colour error of each scaling alone against the %s reference (lower is better)\n",
                title);
    std::printf("%-18s %10s %12s %12s %12s %11s\n", "picture", "Qt smooth", "area, light", "make-screen",
                "ImageMagick", "other ref.");
    std::array<double, 5> sums{};
    for (const Case &c : all) {
        const QImage premultiplied = c.image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
        const QSize size = placement(c.image.size()).size();
        const QString theirs = dir.filePath(QStringLiteral("%1-im.png").arg(c.name));
        QStringList scaleOnly = convertArguments(c.source, QStringLiteral("PNG24:") + theirs);
        scaleOnly.remove(scaleOnly.size() - 3, 2); // no "-colors 256"
        const QImage &against = c.*reference;
        const std::array<double, 5> e = {
            meanColourError(
                onBlack(premultiplied.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)),
                against),
            meanColourError(onBlack(ScaleInLinearLight(c.image, size)), against),
            meanColourError(scaledSource(c.source), against),
            run(kConvert, scaleOnly).ended ? meanColourError(QImage(theirs), against) : -1,
            meanColourError(c.*other, against)};
        for (size_t i = 0; i < e.size(); ++i)
            sums[i] += e[i];
        std::printf("%-18s %10.2f %12.2f %12.2f %12.2f %11.2f\n", c.name, e[0], e[1], e[2], e[3], e[4]);
    }
    const double n = double(all.size());
    std::printf("%-18s %10.2f %12.2f %12.2f %12.2f %11.2f\n\n", "average", sums[0] / n, sums[1] / n,
                sums[2] / n, sums[3] / n, sums[4] / n);
}

// The GIFs against the reference. Fills `screens` with make-screen's screens before the palette.
bool quality(const QTemporaryDir &dir, const QString &program, const std::vector<Case> &all,
             std::vector<QImage> *screens) {
    std::printf("Mean colour error of each GIF against the reference (lower is better)\n");
    std::printf("%-18s %10s %12s %7s %8s   %s\n", "picture", "LumenVeil", "ImageMagick", "ratio", "Qt",
                "goal: no worse");
    bool allMet = true;
    double oursSum = 0, theirsSum = 0, qtSum = 0;
    for (const Case &c : all) {
        const QString ours = dir.filePath(QStringLiteral("%1-ours.gif").arg(c.name));
        const QString theirs = dir.filePath(QStringLiteral("%1-im.gif").arg(c.name));
        const bool made = run(program, {QStringLiteral("make-screen"), c.source, ours}).ended &&
                          run(kConvert, convertArguments(c.source, theirs)).ended;
        const QImage oursGif(ours), theirsGif(theirs), scaled = scaledSource(c.source);
        screens->push_back(scaled);
        const double e1 = meanColourError(oursGif, c.reference), e2 = meanColourError(theirsGif, c.reference);
        const double e3 = meanColourError(qtReduction(scaled), c.reference);
        const bool met = made && e1 >= 0 && e2 >= 0 && e1 <= e2 && colourCount(oursGif) <= 256;
        allMet = allMet && met;
        oursSum += e1;
        theirsSum += e2;
        qtSum += e3;
        std::printf("%-18s %10.2f %12.2f %7.2f %8.2f   %s\n", c.name, e1, e2, e1 / e2, e3,
                    met ? "met" : "MISSED");
    }
    // An average over a picture that was not measured says nothing.
    const double n = double(all.size()), ratio = oursSum / theirsSum;
    const bool better = allMet && ratio <= 2.0 / 3;
    std::printf("%-18s %10.2f %12.2f %7.2f %8.2f   goal: ratio <= 0.67: %s\n", "average", oursSum / n,
                theirsSum / n, ratio, qtSum / n, better ? "met" : "MISSED");
    return allMet && better;
}

// Takes a copy, so sorting leaves the caller's run order alone. The list must not be empty; for an
// even count it returns the upper of the two middle values.
double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Milliseconds that reducing every screen takes.
double reductionTime(const std::vector<QImage> &screens,
                     const std::function<QImage(const QImage &)> &reduce) {
    QElapsedTimer timer;
    timer.start();
    for (const QImage &screen : screens) {
        // A reduction that failed gives an image of another format. Stopping with -1 keeps its
        // short time from passing as a fast result.
        if (reduce(screen).format() != QImage::Format_Indexed8)
            return -1;
    }
    return timer.nsecsElapsed() / 1e6;
}

// Times both reductions inside this process, without start-up, decoding or file writing. There is
// no goal here: it returns false just when a reduction failed, so a slow ratio does not fail the
// benchmark.
bool paletteSpeed(const std::vector<QImage> &screens) {
    // Success is judged by the image: if `indexed` is left null, its format is not Indexed8 and
    // reductionTime() reports -1.
    const auto ours = [](const QImage &screen) {
        QImage indexed;
        QString error;
        ReduceToPalette(screen, true, &indexed, &error);
        return indexed;
    };
    std::vector<double> liq, qt;
    for (int i = 0; i < kSpeedRuns; ++i) {
        liq.push_back(reductionTime(screens, ours));
        qt.push_back(reductionTime(screens, qtReduction));
        if (liq.back() < 0 || qt.back() < 0)
            return false;
    }
    std::printf("\nThe palette step alone, the %zu scaled screens above, median of %d runs each, in turn\n",
                screens.size(), kSpeedRuns);
    // Above 1 means that libimagequant took longer: 30 ms against 20 ms prints 1.50x.
    std::printf("libimagequant %.1f ms, Qt's reduction %.1f ms: %.2fx\n", median(liq), median(qt),
                median(liq) / median(qt));
    return true;
}

// A JPEG of `size` to a screen by both programs in turn, `runs` times; the goals met. A memory goal
// of 0 is none.
bool speed(const QTemporaryDir &dir, const QString &program, QSize size, int runs, double memoryGoal) {
    const QString photo =
        dir.filePath(QStringLiteral("photo-%1x%2.jpg").arg(size.width()).arg(size.height()));
    if (!photoLike(size, 3).save(photo, "JPEG", 90))
        return false;
    std::vector<double> oursMs, theirsMs, oursMB, theirsMB;
    for (int i = 0; i < runs; ++i) {
        const Run ours = run(program, {QStringLiteral("make-screen"), photo, dir.filePath("speed-ours.gif"),
                                       QStringLiteral("--replace")});
        const Run theirs = run(kConvert, convertArguments(photo, dir.filePath("speed-im.gif")));
        if (!ours.ended || !theirs.ended)
            return false;
        oursMs.push_back(ours.ms);
        theirsMs.push_back(theirs.ms);
        oursMB.push_back(ours.peakMB);
        theirsMB.push_back(theirs.peakMB);
    }
    const double time = median(oursMs) / median(theirsMs), memory = median(oursMB) / median(theirsMB);
    const bool fast = time <= 0.5, small = memoryGoal == 0 || memory <= memoryGoal;
    std::printf("\n%d x %d JPEG to a screen, whole process, median of %d runs each, in turn\n", size.width(),
                size.height(), runs);
    std::printf("time:        LumenVeil make-screen %6.0f ms, ImageMagick convert %6.0f ms: %.2fx  (goal <= "
                "0.5x: %s)\n",
                median(oursMs), median(theirsMs), time, fast ? "met" : "MISSED");
    std::printf("peak memory: LumenVeil make-screen %6.1f MB, ImageMagick convert %6.1f MB: %.2fx",
                median(oursMB), median(theirsMB), memory);
    if (memoryGoal > 0)
        std::printf("  (goal <= %.2fx: %s)", memoryGoal, small ? "met" : "MISSED");
    std::printf("\n");
    return fast && small;
}

} // namespace

int main(int argc, char **argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    QTemporaryDir dir;
    if (!QFile::exists(kConvert)) {
        std::fprintf(stderr, "ImageMagick's %s is not installed (scripts/setup imagemagick).\n",
                     qPrintable(kConvert));
        return 1;
    }
    const QString program = QStringLiteral(LUMENVEIL_PROGRAM);
    const std::vector<Case> all = cases(dir);
    scalings(dir, all, "Lanczos 3", &Case::reference, &Case::areaReference);
    scalings(dir, all, "area-average", &Case::areaReference, &Case::reference);
    std::vector<QImage> screens;
    const bool good = quality(dir, program, all, &screens);
    const bool fast = speed(dir, program, QSize(4000, 3000), kSpeedRuns, 0);
    const bool large = speed(dir, program, QSize(12000, 9000), kLargeSpeedRuns, 0.25);
    const bool timed = paletteSpeed(screens);
    return good && fast && large && timed ? 0 : 1;
}
