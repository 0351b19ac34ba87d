// Phone screens made by `LumenVeil make-screen` against ImageMagick's
//   convert SOURCE -resize 176x220 -background black -gravity center -extent 176x220 -colors 256 DEST.gif
// whole processes, on pictures made here: photo-like gradients, flat drawings and text.
//
// Quality: the mean colour error (the RGB distance, 0 to 441, averaged over the screen) of each GIF
// against its own program's smoothly scaled source before the palette, so that only the palette and
// its dithering count, not the two programs' different scaling filters. "(IM vs ours)" is
// ImageMagick's GIF against make-screen's scaled source, for the record. The column "Qt" is Qt's own
// reduction (QImage::convertToFormat to Indexed8 with error diffusion) of make-screen's scaled
// source, the choice libimagequant was measured against: for a picture of more than 256 colours
// Qt diffuses over a fixed cube of 6 x 6 x 6 colours, not a palette chosen for the picture.
// Speed: a 4000 x 3000 JPEG to a screen, the two programs run in turn, the median of each; and the
// palette step alone, libimagequant against Qt's reduction on the same scaled screens, in turn.
#include "ScreenMaker.h"

#include <QBuffer>
#include <QConicalGradient>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QImageReader>
#include <QLinearGradient>
#include <QPainter>
#include <QProcess>
#include <QRadialGradient>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <vector>

namespace {

// Debian's ImageMagick 6.
const QString kConvert = QStringLiteral("/usr/bin/convert");

// Odd on purpose of the median: with 9 sorted values, median() takes index 4, a run that was
// really measured, with four on either side.
constexpr int kSpeedRuns = 9;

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
    return painted(QSize(1200, 1600), Qt::black, [](QPainter &p) {
        QLinearGradient g(0, 0, 300, 1600);
        g.setColorAt(0, QColor(20, 40, 120));
        g.setColorAt(0.6, QColor(250, 150, 90));
        g.setColorAt(1, QColor(255, 230, 180));
        p.fillRect(0, 0, 1200, 1600, g);
        // Blended over the first gradient. The alpha falls from 160 at the centre to 0 at a radius
        // of 900, so the glow ends without a visible edge.
        QRadialGradient glow(1000, 1300, 900);
        glow.setColorAt(0, QColor(255, 255, 200, 160));
        glow.setColorAt(1, QColor(255, 255, 200, 0));
        p.fillRect(0, 0, 1200, 1600, glow);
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

// Large areas of a few plain colours with thick outlines. The shapes are painted back to front:
// the last rectangle covers the lower edge of the triangle and overlaps the ground by 20 pixels.
QImage flatDrawing() {
    return painted(QSize(1000, 1250), QColor(120, 200, 255), [](QPainter &p) {
        p.setPen(QPen(Qt::black, 8));
        p.setBrush(QColor(90, 170, 60));
        // Reaches past the left, right and bottom edges of the 1000 x 1250 image, so that just the
        // top line of its 8-pixel outline shows.
        p.drawRect(-10, 900, 1020, 400);
        p.setBrush(QColor(250, 220, 40));
        p.drawEllipse(QPoint(780, 220), 120, 120);
        p.setBrush(QColor(200, 60, 50));
        p.drawPolygon(QPolygon({QPoint(200, 600), QPoint(450, 350), QPoint(700, 600)}));
        p.setBrush(QColor(240, 240, 230));
        p.drawRect(250, 600, 400, 320);
    });
}

// 704 x 880 is four times 176 x 220, so the text shrinks by a whole factor and fills the screen
// without margins: the 48-pixel line becomes 12 pixels high, the 16-pixel one 4.
QImage text(QColor ink, QColor paper) {
    return painted(QSize(704, 880), paper, [ink](QPainter &p) {
        p.setPen(ink);
        QFont font(QStringLiteral("DejaVu Sans"));
        int y = 10;
        for (int size : {48, 36, 28, 20, 16}) {
            font.setPixelSize(size);
            p.setFont(font);
            // Each size gets a box four times its height for wrapped lines, then a gap of 10. The
            // five boxes end at y = 642, well inside the 880 rows.
            p.drawText(QRect(20, y, 664, size * 4), Qt::TextWordWrap,
                       QStringLiteral("Lumen Veil puts any picture on the phone's screen."));
            y += size * 4 + 10;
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
};

// Draws the whole set anew at each call. The order matters to the reader alone: quality() numbers
// its files by position and prints the names as the rows of its table.
std::vector<Picture> pictures() {
    return {
        {"photo, landscape", photoLike(QSize(1600, 1200), 1)},
        {"photo, portrait", photoLike(QSize(900, 1200), 2)},
        {"sky gradient", sky()},
        {"faces (radial)", sunsetFaces()},
        {"hue wheel", hueWheel()},
        {"flat drawing", flatDrawing()},
        {"black text", text(Qt::black, Qt::white)},
        {"coloured text", text(QColor(200, 30, 40), QColor(255, 250, 220))},
        {"text on gradient", textOnGradient()},
        {"pixel art", pixelArt()},
    };
}

// Runs `program` to its end; false, saying so, unless it ended well.
bool run(const QString &program, const QStringList &arguments) {
    QProcess process;
    // The program's own error messages go straight to the terminal, ahead of the line printed
    // below; its standard output stays out of the tables.
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.start(program, arguments);
    // A program that outlasts the minute is killed when `process` is destroyed on return, so it
    // cannot disturb later timings.
    const bool finished = process.waitForFinished(60000);
    if (finished && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0)
        return true;
    std::fprintf(stderr, "%s %s: %s\n", qPrintable(program), qPrintable(arguments.join(u' ')),
                 !finished ? "still running after 60 s"
                 : process.exitStatus() == QProcess::NormalExit
                     ? qPrintable(QStringLiteral("exit code %1").arg(process.exitCode()))
                     : "crashed");
    return false;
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

// Calls the scaling code in this process to get the picture before its palette. The comparison is
// fair as long as the fit and the options here match what `make-screen` uses when given none. On
// failure it returns a null image, which meanColourError() turns into -1.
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

// Fills `screens` with each picture's scaled source.
bool quality(const QTemporaryDir &dir, const QString &program, std::vector<QImage> *screens) {
    std::printf(
        "Mean colour error of each GIF against its program's smoothly scaled source (lower is better)\n");
    std::printf("%-18s %10s %12s %14s %8s   %s\n", "picture", "LumenVeil", "ImageMagick", "(IM vs ours)",
                "Qt", "goal: no worse");
    bool allMet = true;
    double oursSum = 0, theirsSum = 0, qtSum = 0;
    int count = 0;
    for (const Picture &picture : pictures()) {
        const QString source = dir.filePath(QStringLiteral("%1.png").arg(count));
        const QString ours = dir.filePath(QStringLiteral("%1-ours.gif").arg(count));
        const QString theirs = dir.filePath(QStringLiteral("%1-im.gif").arg(count));
        // PNG loses nothing, so both programs and scaledSource() start from exactly the same
        // pixels.
        picture.image.save(source);
        const QImage reference = scaledSource(source);
        // Kept even when it is null, so that a source that failed also makes paletteSpeed() fail
        // later instead of quietly dropping out of the timing.
        screens->push_back(reference);
        const bool made = run(program, {QStringLiteral("make-screen"), source, ours}) &&
                          run(kConvert, convertArguments(source, theirs));
        const QString theirsScaled = dir.filePath(QStringLiteral("%1-im.png").arg(count));
        // The PNG24: prefix makes ImageMagick write full RGB without a palette, so this reference
        // has no reduction of its own in it.
        QStringList scaleOnly = convertArguments(source, QStringLiteral("PNG24:") + theirsScaled);
        // Of the 12 arguments, index 12 - 3 = 9 is "-colors" and index 10 its "256"; the
        // destination stays last.
        scaleOnly.remove(scaleOnly.size() - 3, 2); // no "-colors 256"
        const bool scaled = run(kConvert, scaleOnly);
        const QImage oursGif(ours), theirsGif(theirs);
        const double e1 = meanColourError(oursGif, reference);
        const double e2 = scaled ? meanColourError(theirsGif, QImage(theirsScaled)) : -1;
        const double e2common = meanColourError(theirsGif, reference);
        const double e3 = meanColourError(qtReduction(reference), reference);
        // The tests for >= 0 must stand beside the comparison: an unmeasured e1 of -1 would
        // otherwise count as better than any real error.
        const bool met = made && e1 >= 0 && e2 >= 0 && e1 <= e2 && colourCount(oursGif) <= 256;
        allMet = allMet && met;
        oursSum += e1;
        theirsSum += e2;
        qtSum += e3;
        ++count;
        std::printf("%-18s %10.2f %12.2f %14.2f %8.2f   %s\n", picture.name, e1, e2, e2common, e3,
                    met ? "met" : "MISSED");
    }
    // An average over a picture that was not measured says nothing.
    const bool better = allMet && oursSum < theirsSum;
    std::printf("%-18s %10.2f %12.2f %14s %8.2f   goal: better: %s\n", "average", oursSum / count,
                theirsSum / count, "", qtSum / count, better ? "met" : "MISSED");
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

bool speed(const QTemporaryDir &dir, const QString &program) {
    const QString photo = dir.filePath(QStringLiteral("photo-4000x3000.jpg"));
    // Made once, before the timer starts, so drawing and encoding the photo is not part of the
    // times.
    photoLike(QSize(4000, 3000), 3).save(photo, "JPEG", 90);
    std::vector<double> ours, theirs;
    QElapsedTimer timer;
    for (int i = 0; i < kSpeedRuns; ++i) {
        // Restarted for each program, so a time covers starting the process, decoding, scaling,
        // the palette, writing the GIF and the exit.
        timer.start();
        if (!run(program,
                 {QStringLiteral("make-screen"), photo, dir.filePath(QStringLiteral("speed-ours.gif"))}))
            return false;
        ours.push_back(timer.nsecsElapsed() / 1e6);
        timer.start();
        if (!run(kConvert, convertArguments(photo, dir.filePath(QStringLiteral("speed-im.gif")))))
            return false;
        theirs.push_back(timer.nsecsElapsed() / 1e6);
    }
    // 150 ms against 300 ms gives 0.50 and meets the goal. The test uses the unrounded ratio, so
    // 0.504 prints as 0.50x and still misses.
    const double ratio = median(ours) / median(theirs);
    std::printf("\n4000 x 3000 JPEG to a screen, whole process, median of %d runs each, in turn\n",
                kSpeedRuns);
    std::printf("LumenVeil make-screen %.0f ms, ImageMagick convert %.0f ms: %.2fx  (goal <= 0.5x: %s)\n",
                median(ours), median(theirs), ratio, ratio <= 0.5 ? "met" : "MISSED");
    return ratio <= 0.5;
}

} // namespace

int main(int argc, char **argv) {
    // Must come before the QGuiApplication, which chooses its platform plugin when constructed.
    // The programs started by run() inherit it, so they need no display either.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // Drawing text with QPainter needs a QGuiApplication for its fonts, though no window is opened
    // and no event loop runs.
    QGuiApplication app(argc, argv);
    QTemporaryDir dir;
    if (!QFile::exists(kConvert)) {
        std::fprintf(stderr, "ImageMagick's %s is not installed (scripts/setup imagemagick).\n",
                     qPrintable(kConvert));
        return 1;
    }
    std::vector<QImage> screens;
    // Must run before paletteSpeed(), which times the screens collected here. The three results
    // are kept in variables instead of being chained with &&, so that a missed goal does not stop
    // the later measurements from being printed.
    const bool good = quality(dir, QStringLiteral(LUMENVEIL_PROGRAM), &screens);
    const bool fast = speed(dir, QStringLiteral(LUMENVEIL_PROGRAM));
    const bool timed = paletteSpeed(screens);
    return good && fast && timed ? 0 : 1;
}
