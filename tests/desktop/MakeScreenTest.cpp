// `LumenVeil make-screen` as a script runs it: pictures of every kind in, a 176 x 220 GIF of at most
// 256 colours out, read back with Qt and held against what the picture should look like there.
#include "CaseNames.h"
#include "Fixtures.h"
#include "QtPrinting.h"
#include "ScreenPictures.h"
#include "SmallFileSystem.h"
#include "TestPhone.h"

#include <QBuffer>
#include <QDir>
#include <QImageReader>
#include <QProcess>
#include <QSet>
#include <QTemporaryDir>
#include <QTransform>
#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

// A mean RGB distance (of 441) that dithering to 256 colours and a JPEG's own loss stay inside;
// a wrong fit, a shifted or stretched picture, or a colour table not made for the picture do not.
constexpr double kMeanTolerance = 8;
// The letterbox is one flat colour, so its palette entry is exact.
constexpr double kLetterboxTolerance = 1;

// Result of one run of the program. The exit code stays -1 when the run timed out or crashed, so a
// test that expects 0, 1 or 2 fails in both cases rather than matching by chance.
struct Outcome {
    int exitCode = -1;
    QString said;
};

// Runs the built program as a separate process, found through LUMENVEIL_BUILD_DIR, and blocks
// until it ends or the time is up. Only standard error is kept, so every message the tests look
// for has to arrive there.
Outcome makeScreen(const QStringList &arguments, int timeoutMs = 60000) {
    QProcess process;
    process.start(qEnvironmentVariable("LUMENVEIL_BUILD_DIR") + "/LumenVeil/LumenVeil",
                  QStringList{"make-screen"} + arguments);
    Outcome outcome;
    if (!process.waitForFinished(timeoutMs)) {
        // The second wait lets the killed process really end before the QProcess is destroyed. The
        // early return leaves the exit code at -1.
        process.kill();
        process.waitForFinished();
        outcome.said = "(still running after the time-out)";
        return outcome;
    }
    // QProcess gives a meaningful exit code only after a normal exit, so a crash is mapped to -1.
    outcome.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    outcome.said = QString::fromLocal8Bit(process.readAllStandardError());
    return outcome;
}

// Qt reads a GIF into 32-bit pixels: the colours are counted.
int distinctColours(const QImage &image) {
    QSet<QRgb> colours;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            colours.insert(image.pixel(x, y));
    return int(colours.size());
}

enum class Kind {
    Png,
    Jpeg,
    TurnedJpeg,
    Gif,
    AnimatedGif,
    Webp,
    Tiff,
    Svg,
    Damaged,
    NotAPicture,
    CutJpeg,
    CutBmp,
    CutGif
};

// One row of kSources. A non-null refusal turns the test round: the program must fail with that
// text, and the tolerance is not looked at.
struct SourceCase {
    const char *name;
    Kind kind;
    QSize size;
    PictureFunction function;
    const char *fit;        // --fit, or none for the default
    const char *background; // --background, or none for black
    double meanTolerance;   // of the picture's part; 0: the GIF holds the picture exactly
    const char *refusal;    // for a source that is refused: part of the message
};

// A flat second frame for the animated source. The result is compared with the first frame's
// function, so a screen made from this frame would not match it.
QColor green(double, double) {
    return QColor(0, 200, 0);
}

// A JPEG of `upright` stored turned a quarter the other way, with the EXIF orientation (6: turn it
// a quarter clockwise) that stands it up: as a phone's camera stores a photo taken upright.
QByteArray turnedJpeg(const QImage &upright) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    EXPECT_TRUE(upright.convertToFormat(QImage::Format_RGB32)
                    .transformed(QTransform().rotate(-90))
                    .save(&buffer, "JPEG", 92));
    // APP1: "Exif", a big-endian TIFF header, and one IFD of the one entry Orientation = 6.
    const char exif[] = "\xff\xe1\x00\x22"
                        "Exif\0\0"
                        "MM\x00\x2a\x00\x00\x00\x08"
                        "\x00\x01"
                        "\x01\x12\x00\x03\x00\x00\x00\x01\x00\x06\x00\x00"
                        "\x00\x00\x00\x00";
    return bytes.insert(2, QByteArray(exif, sizeof exif - 1)); // after the start of image
}

// The blocks picture drawn as an SVG of `size`: 16 x 16 rectangles.
QByteArray blocksSvg(QSize size) {
    QByteArray svg = QStringLiteral("<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%1\" height=\"%2\">")
                         .arg(size.width())
                         .arg(size.height())
                         .toUtf8();
    const double w = size.width() / 16.0, h = size.height() / 16.0;
    for (int i = 0; i < 16; ++i) {
        for (int j = 0; j < 16; ++j)
            svg += QStringLiteral("<rect x=\"%1\" y=\"%2\" width=\"%3\" height=\"%4\" fill=\"%5\"/>")
                       .arg(i * w)
                       .arg(j * h)
                       .arg(w)
                       .arg(h)
                       .arg(blocks((i + 0.5) / 16, (j + 0.5) / 16).name())
                       .toUtf8();
    }
    return svg + "</svg>";
}

// Writes the case's source into `dir`; its path.
QString writeSource(const SourceCase &c, const QTemporaryDir &dir) {
    // A JPEG is written as it is drawn, and a drawing (SVG) may give any size.
    const bool raster = c.function && c.kind != Kind::Jpeg && c.kind != Kind::Svg;
    const QImage picture = raster ? drawn(c.size, c.function) : QImage();
    const auto at = [&](const char *name) { return dir.filePath(QString::fromLatin1(name)); };
    switch (c.kind) {
    case Kind::Png:
        EXPECT_TRUE(picture.save(at("source.png")));
        return at("source.png");
    case Kind::Jpeg:
        EXPECT_TRUE(writeJpeg(at("source.jpg"), c.size, c.function));
        return at("source.jpg");
    case Kind::TurnedJpeg:
        TestPhone::writeAll(at("turned.jpg"), turnedJpeg(picture));
        return at("turned.jpg");
    case Kind::Gif:
        EXPECT_TRUE(writeAnimatedGif(at("source.gif"), {picture}));
        return at("source.gif");
    case Kind::AnimatedGif:
        EXPECT_TRUE(writeAnimatedGif(at("source.gif"), {picture, drawn(c.size, green)}));
        return at("source.gif");
    case Kind::Webp: // lossless at the top quality
        EXPECT_TRUE(picture.save(at("source.webp"), "WEBP", 100));
        return at("source.webp");
    case Kind::Tiff:
        EXPECT_TRUE(picture.save(at("source.tiff"), "TIFF"));
        return at("source.tiff");
    case Kind::Svg:
        TestPhone::writeAll(at("source.svg"), blocksSvg(c.size));
        return at("source.svg");
    case Kind::Damaged: {
        // A PNG whose picture data was overwritten past its header.
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        drawn(QSize(64, 64), softColours).save(&buffer, "PNG");
        for (qsizetype i = 60; i < bytes.size() - 12; ++i)
            bytes[i] = char(i * 7);
        TestPhone::writeAll(at("damaged.png"), bytes);
        return at("damaged.png");
    }
    case Kind::NotAPicture:
        TestPhone::writeAll(at("notes.png"), "Buy milk.\nCall the phone shop.\n");
        return at("notes.png");
    case Kind::CutJpeg:
        TestPhone::writeAll(at("cut.jpg"), cutOffPicture("JPEG"));
        return at("cut.jpg");
    case Kind::CutBmp:
        TestPhone::writeAll(at("cut.bmp"), cutOffPicture("BMP"));
        return at("cut.bmp");
    case Kind::CutGif:
        TestPhone::writeAll(at("cut.gif"), cutOffPicture("GIF"));
        return at("cut.gif");
    }
    return QString();
}

// The fit the comparison should assume. Without --fit it is Inside, so the cases with a null fit
// also pin down the program's default.
ScreenFit fitOf(const SourceCase &c) {
    ScreenFit fit = ScreenFit::Inside;
    if (c.fit) {
        EXPECT_TRUE(ParseScreenFit(QString::fromLatin1(c.fit), &fit));
    }
    return fit;
}

const SourceCase kSources[] = {
    {"png_with_alpha_inside", Kind::Png, QSize(300, 200), softDisc, nullptr, "#2040ff", kMeanTolerance,
     nullptr},
    {"png_with_alpha_fill", Kind::Png, QSize(300, 200), softDisc, "fill", "#ffffff", kMeanTolerance, nullptr},
    {"jpeg_inside", Kind::Jpeg, QSize(640, 480), softColours, "inside", nullptr, kMeanTolerance, nullptr},
    {"jpeg_fill", Kind::Jpeg, QSize(640, 480), softColours, "fill", nullptr, kMeanTolerance, nullptr},
    {"jpeg_stretch", Kind::Jpeg, QSize(640, 480), softColours, "stretch", nullptr, kMeanTolerance, nullptr},
    {"strip_inside", Kind::Png, QSize(1, 1000), verticalColours, "inside", "#808080", kMeanTolerance,
     nullptr},
    {"strip_fill", Kind::Png, QSize(1, 1000), verticalColours, "fill", nullptr, kMeanTolerance, nullptr},
    {"strip_stretch", Kind::Png, QSize(1, 1000), verticalColours, "stretch", nullptr, kMeanTolerance,
     nullptr},
    {"photo_4000x3000", Kind::Jpeg, QSize(4000, 3000), softColours, nullptr, nullptr, kMeanTolerance,
     nullptr},
    {"photo_4000x3000_fill", Kind::Jpeg, QSize(4000, 3000), softColours, "fill", nullptr, kMeanTolerance,
     nullptr},
    // Its size is the upright picture's.
    {"photo_stored_turned", Kind::TurnedJpeg, QSize(480, 640), softColours, nullptr, nullptr, kMeanTolerance,
     nullptr},
    {"photo_stored_turned_fill", Kind::TurnedJpeg, QSize(480, 640), softColours, "fill", nullptr,
     kMeanTolerance, nullptr},
    // A camera's 24 and 108 megapixels, each made smaller as the decoder reads it.
    {"photo_24_megapixels", Kind::Jpeg, QSize(6000, 4000), softColours, nullptr, nullptr, kMeanTolerance,
     nullptr},
    {"photo_108_megapixels_fill", Kind::Jpeg, QSize(12000, 9000), softColours, "fill", nullptr,
     kMeanTolerance, nullptr},
    // Any other picture is read whole.
    {"png_24_megapixels", Kind::Png, QSize(6000, 4000), softColours, nullptr, nullptr, kMeanTolerance,
     nullptr},
    {"animated_gif_first_frame", Kind::AnimatedGif, QSize(88, 110), blocks, "stretch", nullptr,
     kMeanTolerance, nullptr},
    {"gif_already_176x220", Kind::Gif, kPhoneScreenSize, blocks, nullptr, nullptr, 0, nullptr},
    {"webp_inside", Kind::Webp, QSize(300, 200), softColours, nullptr, nullptr, kMeanTolerance, nullptr},
    {"tiff_fill", Kind::Tiff, QSize(300, 200), softColours, "fill", nullptr, kMeanTolerance, nullptr},
    {"svg_stretch", Kind::Svg, QSize(320, 320), blocks, "stretch", nullptr, kMeanTolerance, nullptr},
    // A drawing is drawn at its size on the screen, whatever size its file gives: sharp from a small
    // one, and a large one is no picture too large.
    {"svg_small_drawn_sharp", Kind::Svg, QSize(32, 40), blocks, nullptr, nullptr, kMeanTolerance, nullptr},
    {"svg_huge_inside", Kind::Svg, QSize(100000, 100000), blocks, nullptr, "#ffffff", kMeanTolerance,
     nullptr},
    {"svg_strip_fill", Kind::Svg, QSize(100, 2000), blocks, "fill", nullptr, kMeanTolerance, nullptr},
    {"damaged_png", Kind::Damaged, QSize(), nullptr, nullptr, nullptr, 0, "it is damaged (cut off?)."},
    {"not_a_picture", Kind::NotAPicture, QSize(), nullptr, nullptr, nullptr, 0, "Cannot read the picture"},
    {"jpeg_cut_off", Kind::CutJpeg, QSize(), nullptr, nullptr, nullptr, 0, "is damaged (cut off?)."},
    {"bmp_cut_off", Kind::CutBmp, QSize(), nullptr, nullptr, nullptr, 0, "is damaged (cut off?)."},
    {"gif_cut_off", Kind::CutGif, QSize(), nullptr, nullptr, nullptr, 0, "is damaged (cut off?)."},
};

class MakeScreenSources : public ::testing::TestWithParam<SourceCase> {};

TEST_P(MakeScreenSources, GivesAPhoneScreenOrSaysWhyNot) {
    const SourceCase &c = GetParam();
    QTemporaryDir dir;
    const QString source = writeSource(c, dir);
    const QString dest = dir.filePath("screen.gif");
    QStringList arguments{source, dest};
    if (c.fit)
        arguments << "--fit" << c.fit;
    if (c.background)
        arguments << "--background" << c.background;
    const Outcome outcome = makeScreen(arguments);

    if (c.refusal) {
        EXPECT_EQ(outcome.exitCode, 1) << outcome.said.toStdString();
        EXPECT_TRUE(outcome.said.contains(QString::fromLatin1(c.refusal))) << outcome.said.toStdString();
        EXPECT_TRUE(outcome.said.contains(QDir::toNativeSeparators(source))) << outcome.said.toStdString();
        EXPECT_FALSE(QFile::exists(dest));
        return;
    }
    ASSERT_EQ(outcome.exitCode, 0) << outcome.said.toStdString();
    EXPECT_EQ(outcome.said, QString("Saved the phone screen in \"%1\".\n").arg(dest));
    EXPECT_TRUE(TestPhone::readAll(dest).startsWith("GIF89a"));
    QImageReader reader(dest);
    EXPECT_EQ(reader.imageCount(), 1);
    const QImage screen = reader.read();
    ASSERT_EQ(screen.size(), kPhoneScreenSize);
    EXPECT_LE(distinctColours(screen), 256);

    const QColor background(c.background ? c.background : "#000000");
    const ScreenError error = compare(screen, c.size, c.function, fitOf(c), background);
    EXPECT_LE(error.picture, c.meanTolerance);
    EXPECT_LE(error.letterbox, kLetterboxTolerance);
}

INSTANTIATE_TEST_SUITE_P(Sources, MakeScreenSources, ::testing::ValuesIn(kSources), CaseKey());

// Fine detail: blocks of about four screen pixels, in colours far apart, which a picture that is
// stood up wrongly, or shrunk along the wrong sides before it is stood up, does not keep in place.
QColor fineBlocks(double u, double v) {
    const int i = int(u * 40), j = int(v * 50);
    return (i + j) % 2 ? QColor(230, 40 + 4 * i, 30) : QColor(20, 60 + 3 * j, 220);
}

// A large photo stored turned is decoded shrunk as it is stored, then stood up: its screen is the
// one of the same photo stored upright.
TEST(MakeScreen, APhotoStoredTurnedGivesTheScreenOfTheUprightPhoto) {
    QTemporaryDir dir;
    const QSize size(1200, 1600);
    const QString upright = dir.filePath("upright.jpg"), turned = dir.filePath("turned.jpg");
    ASSERT_TRUE(writeJpeg(upright, size, fineBlocks, 95));
    TestPhone::writeAll(turned, turnedJpeg(drawn(size, fineBlocks)));
    for (const char *fit : {"inside", "fill"}) {
        const QString fromUpright = dir.filePath(QStringLiteral("upright-%1.gif").arg(fit));
        const QString fromTurned = dir.filePath(QStringLiteral("turned-%1.gif").arg(fit));
        ASSERT_EQ(makeScreen({upright, fromUpright, "--fit", fit}).exitCode, 0);
        ASSERT_EQ(makeScreen({turned, fromTurned, "--fit", fit}).exitCode, 0);
        const QImage a(fromUpright), b(fromTurned);
        ASSERT_EQ(a.size(), kPhoneScreenSize);
        ASSERT_EQ(b.size(), kPhoneScreenSize);
        double difference = 0;
        for (int y = 0; y < a.height(); ++y) {
            for (int x = 0; x < a.width(); ++x) {
                const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
                difference += std::abs(qRed(p) - qRed(q)) + std::abs(qGreen(p) - qGreen(q)) +
                              std::abs(qBlue(p) - qBlue(q));
            }
        }
        // The two JPEGs' losses differ, and so does the palette's dither: a level or two a channel.
        EXPECT_LE(difference / (3.0 * a.width() * a.height()), 6.0) << fit;
    }
}

// A smooth picture of many more than 256 colours: error diffusion mixes neighbouring palette
// colours all over it; without it, bands of one colour meet at few places.
TEST(MakeScreen, NoDitherGivesFlatBands) {
    QTemporaryDir dir;
    const QString source = dir.filePath("soft.png");
    ASSERT_TRUE(drawn(kPhoneScreenSize, softColours).save(source));
    const auto changes = [&](const QStringList &options) {
        const Outcome outcome =
            makeScreen(QStringList{source, dir.filePath("soft.gif"), "--replace"} + options);
        EXPECT_EQ(outcome.exitCode, 0) << outcome.said.toStdString();
        const QImage screen(dir.filePath("soft.gif"));
        int count = 0;
        for (int y = 0; y < screen.height(); ++y)
            for (int x = 1; x < screen.width(); ++x)
                count += screen.pixel(x, y) != screen.pixel(x - 1, y);
        return count;
    };
    const int undithered = changes({"--no-dither"});
    const int dithered = changes({});
    EXPECT_LT(undithered * 3, dithered) << "without " << undithered << ", with " << dithered;
}

// A shape on a clear ground whose clear pixels still hold a colour (green): shrunk, each pixel at
// the shape's edge is a mix of the shape's colour and the background's, with none of the green that
// no one sees.
TEST(MakeScreen, EdgesOverAClearGroundMixOnlyTheShapeAndTheBackground) {
    const QColor shape(220, 30, 30), background(Qt::white);
    const PictureFunction disc = [&](double u, double v) {
        return std::hypot(u - 0.5, v - 0.5) < 0.4 ? shape : QColor(0, 255, 0, 0);
    };
    QTemporaryDir dir;
    const QString source = dir.filePath("disc.png");
    ASSERT_TRUE(drawn(QSize(1201, 1201), disc).save(source));
    const QString dest = dir.filePath("disc.gif");
    const Outcome outcome = makeScreen({source, dest, "--background", "#ffffff", "--no-dither"});
    ASSERT_EQ(outcome.exitCode, 0) << outcome.said.toStdString();
    const QImage screen(dest);
    ASSERT_EQ(screen.size(), kPhoneScreenSize);
    // Where each pixel lies on the line from the shape's colour to the background's, and how far off it.
    const auto along = [&](QColor c, double *off) {
        const double d[] = {background.redF() - shape.redF(), background.greenF() - shape.greenF(),
                            background.blueF() - shape.blueF()};
        const double p[] = {c.redF() - shape.redF(), c.greenF() - shape.greenF(), c.blueF() - shape.blueF()};
        const double t = std::clamp(
            (p[0] * d[0] + p[1] * d[1] + p[2] * d[2]) / (d[0] * d[0] + d[1] * d[1] + d[2] * d[2]), 0.0, 1.0);
        *off = 255 * std::sqrt(std::pow(p[0] - t * d[0], 2) + std::pow(p[1] - t * d[1], 2) +
                               std::pow(p[2] - t * d[2], 2));
        return t;
    };
    int edge = 0;
    double worst = 0;
    for (int y = 0; y < screen.height(); ++y) {
        for (int x = 0; x < screen.width(); ++x) {
            double off = 0;
            const double t = along(screen.pixelColor(x, y), &off);
            edge += t > 0.1 && t < 0.9;
            worst = std::max(worst, off);
        }
    }
    EXPECT_GT(edge, 100) << "no edge to look at";
    EXPECT_LE(worst, 4) << "an edge pixel is off the mix of the shape and the background";
}

struct UsageCase {
    const char *name;
    QStringList arguments; // after the source and destination
    // False leaves out only the destination; the source is still passed.
    bool withPaths;
};

class MakeScreenUsage : public ::testing::TestWithParam<UsageCase> {};

TEST_P(MakeScreenUsage, SaysHowToUseItAndWritesNothing) {
    QTemporaryDir dir;
    const QString source = dir.filePath("source.png");
    // The source is a good picture, so the arguments alone can be the reason for the refusal.
    ASSERT_TRUE(drawn(QSize(40, 50), softColours).save(source));
    const QString dest = dir.filePath("screen.gif");
    const QStringList paths = GetParam().withPaths ? QStringList{source, dest} : QStringList{source};
    const Outcome outcome = makeScreen(paths + GetParam().arguments);
    EXPECT_EQ(outcome.exitCode, 2) << outcome.said.toStdString();
    EXPECT_TRUE(outcome.said.contains("make-screen SOURCE DEST.gif")) << outcome.said.toStdString();
    EXPECT_FALSE(QFile::exists(dest));
}

const UsageCase kUsage[] = {
    {"unknown_fit", {"--fit", "zoom"}, true},
    {"colour_not_a_colour", {"--background", "#12345"}, true},
    {"colour_by_name_only", {"--background", "nocolour"}, true},
    {"colour_named", {"--background", "red"}, true},
    {"colour_with_alpha", {"--background", "#ff000080"}, true},
    {"colour_short", {"--background", "#f00"}, true},
    {"fit_twice", {"--fit", "fill", "--fit", "stretch"}, true},
    {"no_destination", {}, false},
    {"unknown_option", {"--sharpen"}, true},
};

INSTANTIATE_TEST_SUITE_P(Usage, MakeScreenUsage, ::testing::ValuesIn(kUsage), CaseKey());

// The fitted size is rounded to the nearest pixel, as other scalers round it: 720 x 477 takes 117
// rows of 220, not 116 with a row of black more. Counted across the middle of a flat picture.
TEST(MakeScreen, TheFittedSizeIsRoundedToTheNearestPixel) {
    struct Case {
        QSize source;
        QSize onScreen;
    };
    const Case cases[] = {{QSize(720, 477), QSize(176, 117)},
                          {QSize(2013, 2241), QSize(176, 196)},
                          {QSize(477, 720), QSize(146, 220)},
                          {QSize(640, 480), QSize(176, 132)}};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.source));
        QTemporaryDir dir;
        QImage picture(c.source, QImage::Format_RGB32);
        picture.fill(Qt::white);
        ASSERT_TRUE(picture.save(dir.filePath("flat.png")));
        const Outcome outcome =
            makeScreen({dir.filePath("flat.png"), dir.filePath("screen.gif"), "--no-dither"});
        ASSERT_EQ(outcome.exitCode, 0) << outcome.said.toStdString();
        const QImage screen(dir.filePath("screen.gif"));
        ASSERT_EQ(screen.size(), kPhoneScreenSize);
        const auto lit = [&](int x, int y) { return qGray(screen.pixel(x, y)) > 128; };
        int columns = 0, rows = 0;
        for (int x = 0; x < screen.width(); ++x)
            columns += lit(x, screen.height() / 2);
        for (int y = 0; y < screen.height(); ++y)
            rows += lit(screen.width() / 2, y);
        EXPECT_EQ(QSize(columns, rows), c.onScreen);
    }
}

// The limit on a picture other than a JPEG is 120 megapixels: 12000 x 10000 is made, one row more
// is refused as too large. One bit a pixel, so that the largest is made and read in a moment.
TEST(MakeScreen, APictureOfTheLargestSizeIsMadeAndOneRowMoreIsRefused) {
    struct Case {
        QSize size;
        int exitCode;
        const char *said;
    };
    const Case cases[] = {{QSize(12000, 10000), 0, ""},
                          {QSize(12000, 10001), 1,
                           "the picture is too large (12000 x 10001 pixels, more than 120 megapixels)"}};
    for (const Case &c : cases) {
        QTemporaryDir dir;
        QImage picture(c.size, QImage::Format_Mono);
        picture.fill(1);
        ASSERT_TRUE(picture.save(dir.filePath("large.png")));
        const Outcome outcome = makeScreen({dir.filePath("large.png"), dir.filePath("screen.gif")});
        EXPECT_EQ(outcome.exitCode, c.exitCode) << outcome.said.toStdString();
        EXPECT_TRUE(outcome.said.contains(QString::fromLatin1(c.said))) << outcome.said.toStdString();
        EXPECT_EQ(QFile::exists(dir.filePath("screen.gif")), c.exitCode == 0);
    }
}

TEST(MakeScreen, ADestinationThatIsNotAGifIsRefused) {
    QTemporaryDir dir;
    const QString source = dir.filePath("source.png");
    ASSERT_TRUE(drawn(QSize(40, 50), softColours).save(source));
    for (const char *name : {"screen.png", "screen", "screen.gif.jpg"}) {
        const QString dest = dir.filePath(name);
        const Outcome outcome = makeScreen({source, dest});
        EXPECT_EQ(outcome.exitCode, 2) << name;
        EXPECT_TRUE(outcome.said.startsWith(QString("\"%1\" does not end in .gif").arg(dest)))
            << outcome.said.toStdString();
        EXPECT_FALSE(QFile::exists(dest)) << name;
    }
}

// Failures that leave what was there as it was.
class MakeScreenFailure : public ::testing::Test {
protected:
    // A failed assertion here keeps the test body from running, so the tests can rely on the
    // source and its bytes.
    void SetUp() override {
        source = dir.filePath("holiday.png");
        ASSERT_TRUE(drawn(QSize(400, 300), softColours).save(source));
        sourceBytes = TestPhone::readAll(source);
    }
    QTemporaryDir dir;
    QString source;
    QByteArray sourceBytes;
};

// Named as it is or through a link to it.
TEST_F(MakeScreenFailure, NeverWritesOverItsSource) {
    const QString gifSource = dir.filePath("holiday.gif");
    ASSERT_TRUE(QFile::copy(source, gifSource));
    const QString link = dir.filePath("link.gif");
    ASSERT_TRUE(QFile::link(gifSource, link));
    for (const QString &dest : {gifSource, link}) {
        const Outcome outcome = makeScreen({gifSource, dest, "--replace"});
        EXPECT_EQ(outcome.exitCode, 1) << dest.toStdString();
        EXPECT_TRUE(outcome.said.contains("it is the picture the screen is made from"))
            << outcome.said.toStdString();
        EXPECT_EQ(TestPhone::readAll(gifSource), sourceBytes);
    }
}

// As the window asks first, a file that is there (or a link) is replaced only with --replace.
TEST_F(MakeScreenFailure, WhatIsThereIsReplacedOnlyWhenTold) {
    const QString dest = dir.filePath("screen.gif");
    const QString elsewhere = dir.filePath("elsewhere.gif");
    TestPhone::writeAll(dest, "the user's own picture");
    TestPhone::writeAll(elsewhere, "another picture");
    const QString link = dir.filePath("link.gif");
    ASSERT_TRUE(QFile::link(elsewhere, link));
    for (const QString &there : {dest, link}) {
        const Outcome outcome = makeScreen({source, there});
        EXPECT_EQ(outcome.exitCode, 1);
        EXPECT_EQ(outcome.said,
                  QString("\"%1\" is there already. Give --replace to replace it.\n").arg(there));
    }
    EXPECT_EQ(TestPhone::readAll(dest), QByteArray("the user's own picture"));
    EXPECT_EQ(TestPhone::readAll(elsewhere), QByteArray("another picture"));
    const Outcome replaced = makeScreen({source, dest, "--replace"});
    EXPECT_EQ(replaced.exitCode, 0) << replaced.said.toStdString();
    EXPECT_TRUE(TestPhone::readAll(dest).startsWith("GIF89a"));
}

TEST_F(MakeScreenFailure, AFailedMakeLeavesTheOldScreen) {
    const QString dest = dir.filePath("screen.gif");
    TestPhone::writeAll(dest, "the old screen");
    const QString damaged = dir.filePath("damaged.png");
    TestPhone::writeAll(damaged, sourceBytes.left(sourceBytes.size() / 3));
    const Outcome outcome = makeScreen({damaged, dest, "--replace"});
    EXPECT_EQ(outcome.exitCode, 1);
    // Only our own line: nothing of the decoder's beside it.
    EXPECT_EQ(outcome.said,
              QString("Cannot read the picture \"%1\": it is damaged (cut off?).\n").arg(damaged));
    EXPECT_EQ(TestPhone::readAll(dest), QByteArray("the old screen"));
}

TEST_F(MakeScreenFailure, AMissingFolderIsNamed) {
    const QString dest = dir.filePath("no such folder/screen.gif");
    const Outcome outcome = makeScreen({source, dest});
    EXPECT_EQ(outcome.exitCode, 1);
    EXPECT_TRUE(outcome.said.contains(QDir::toNativeSeparators(dest))) << outcome.said.toStdString();
}

TEST_F(MakeScreenFailure, AFifoIsRefusedWithoutWaiting) {
    const QString fifo = dir.filePath("pipe.png");
    ASSERT_EQ(mkfifo(fifo.toLocal8Bit().constData(), 0600), 0);
    // Opening a FIFO to read normally blocks until something opens it to write, and nothing does
    // here. A program that waited would be killed after 10 seconds and give -1 instead of 1.
    const Outcome outcome = makeScreen({fifo, dir.filePath("screen.gif")}, 10000);
    EXPECT_EQ(outcome.exitCode, 1);
    EXPECT_TRUE(outcome.said.contains("is not an ordinary file")) << outcome.said.toStdString();
}

// Refused before anything that large is allocated.
TEST_F(MakeScreenFailure, AHugePictureIsRefusedWithItsSize) {
    const QString huge = dir.filePath("huge.png");
    TestPhone::writeAll(huge, hugePng());
    const Outcome outcome = makeScreen({huge, dir.filePath("screen.gif")});
    EXPECT_EQ(outcome.exitCode, 1);
    EXPECT_TRUE(
        outcome.said.contains("the picture is too large (30000 x 30000 pixels, more than 120 megapixels)"))
        << outcome.said.toStdString();
}

// A disk with no room for the new screen: the screen that was there stays whole.
TEST_F(MakeScreenFailure, ASaveOnAFullDiskLeavesTheOldScreen) {
    const QString disk = SmallFileSystem::folder();
    if (disk.isEmpty())
        return SmallFileSystem::runThisTestInOne();
    const QString dest = disk + "/screen.gif";
    TestPhone::writeAll(dest, "the old screen");
    SmallFileSystem::fill(disk);
    const Outcome outcome = makeScreen({source, dest, "--replace"});
    EXPECT_EQ(outcome.exitCode, 1);
    EXPECT_TRUE(outcome.said.startsWith(QString("Cannot write \"%1\": ").arg(dest)))
        << outcome.said.toStdString();
    EXPECT_EQ(TestPhone::readAll(dest), QByteArray("the old screen"));
    EXPECT_EQ(QDir(disk).entryList(QDir::Files), QStringList({"filler", "screen.gif"}));
}

} // namespace
