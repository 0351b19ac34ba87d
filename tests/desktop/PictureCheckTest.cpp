// How every part reads a picture, at its edges: a picture cut off by a few bytes is damaged however
// its rows are stored, the preview's decoding limit is where it says, and the careful scaler keeps
// a flat colour exactly.
#include "CaseNames.h"
#include "LinearScaling.h"
#include "PictureCheck.h"

#include <gif_lib.h>

#include <QBuffer>
#include <QFile>
#include <QImageReader>
#include <QTemporaryDir>
#include <QtEndian>

#include <gtest/gtest.h>

namespace {

// A BMP of 24-bit pixels written by hand, so that its rows can be stored top-down (a negative
// height) as well as bottom-up: each row padded to four bytes, as the format asks.
QByteArray bmp24(int width, int height, bool topDown) {
    const int rowSize = (width * 3 + 3) / 4 * 4;
    const int dataSize = rowSize * height;
    QByteArray bytes(54 + dataSize, '\0');
    char *at = bytes.data();
    const auto put16 = [&](int offset, quint16 value) { qToLittleEndian(value, at + offset); };
    const auto put32 = [&](int offset, qint32 value) { qToLittleEndian(value, at + offset); };
    at[0] = 'B';
    at[1] = 'M';
    put32(2, bytes.size());
    put32(10, 54); // the pixels' start
    put32(14, 40); // BITMAPINFOHEADER
    put32(18, width);
    put32(22, topDown ? -height : height);
    put16(26, 1);  // planes
    put16(28, 24); // bits per pixel
    put32(34, dataSize);
    for (int row = 0; row < height; ++row) {
        for (int x = 0; x < width; ++x) {
            char *pixel = at + 54 + row * rowSize + x * 3;
            pixel[0] = char(40 * x);
            pixel[1] = char(30 * row);
            pixel[2] = char(200);
        }
    }
    return bytes;
}

QByteArray cut(QByteArray bytes, int fewer) {
    bytes.chop(fewer);
    return bytes;
}

struct ReadCase {
    const char *name;
    QByteArray bytes;
    bool damaged;
};

const ReadCase kReads[] = {
    {"bottom_up_whole", bmp24(5, 4, false), false},
    {"top_down_whole", bmp24(5, 4, true), false},
    // A row short: the header tells of rows the file does not hold.
    {"bottom_up_a_row_short", cut(bmp24(5, 4, false), 16), true},
    {"top_down_a_row_short", cut(bmp24(5, 4, true), 16), true},
    // Rows of 15 bytes padded to 16: two bytes short is less than the rows' padding, so only a count
    // of the padded rows tells that the last row is cut.
    {"odd_width_cut_by_less_than_its_padding", cut(bmp24(5, 4, false), 2), true},
    {"top_down_odd_width_cut_by_less_than_its_padding", cut(bmp24(5, 4, true), 2), true},
};

class PictureReadTest : public testing::TestWithParam<ReadCase> {};

TEST_P(PictureReadTest, FindsAPictureCutOffHoweverItsRowsAreStored) {
    QByteArray bytes = GetParam().bytes;
    QBuffer buffer(&bytes);
    ASSERT_TRUE(buffer.open(QIODevice::ReadOnly));
    QImageReader reader(&buffer, "bmp");
    bool damaged = false;
    const QImage picture = ReadWholePicture(reader, &buffer, &damaged);
    EXPECT_EQ(damaged, GetParam().damaged);
    EXPECT_EQ(picture.isNull(), GetParam().damaged);
    if (!GetParam().damaged) {
        EXPECT_EQ(picture.size(), QSize(5, 4));
        // Rows in the order the header says: the first row stored is the top one when top-down.
        const bool topDown = QByteArray(GetParam().name).startsWith("top_down");
        EXPECT_EQ(qGreen(picture.pixel(0, topDown ? 0 : 3)), 0);
    }
}

INSTANTIATE_TEST_SUITE_P(Bmps, PictureReadTest, testing::ValuesIn(kReads), CaseKey());

// A GIF of one colour at `size`, written with giflib.
bool writeFlatGif(const QString &path, QSize size) {
    int error = 0;
    GifFileType *gif = EGifOpenFileName(QFile::encodeName(path).constData(), false, &error);
    if (!gif)
        return false;
    GifColorType colours[2] = {{0, 0, 0}, {255, 255, 255}};
    ColorMapObject *map = GifMakeMapObject(2, colours);
    bool written = EGifPutScreenDesc(gif, size.width(), size.height(), 1, 0, map) == GIF_OK &&
                   EGifPutImageDesc(gif, 0, 0, size.width(), size.height(), false, nullptr) == GIF_OK;
    std::vector<GifPixelType> row(size_t(size.width()), 1);
    for (int y = 0; written && y < size.height(); ++y)
        written = EGifPutLine(gif, row.data(), size.width()) == GIF_OK;
    GifFreeMapObject(map);
    return EGifCloseFile(gif, &error) == GIF_OK && written;
}

struct LimitCase {
    const char *name;
    QSize size;
    const char *reason; // empty: taken
};

// 64 MB of 32-bit pixels is 4096 x 4096.
const LimitCase kLimits[] = {
    {"at_the_limit", QSize(4096, 4096), ""},
    {"a_pixel_over_each_way", QSize(4097, 4097), "the picture is too large to preview (4097 x 4097 pixels)"},
    {"a_row_over", QSize(4096, 4097), "the picture is too large to preview (4096 x 4097 pixels)"},
};

class PreviewLimitTest : public testing::TestWithParam<LimitCase> {};

TEST_P(PreviewLimitTest, IsWhereItSays) {
    QTemporaryDir folder;
    const QString path = folder.filePath("large.gif");
    ASSERT_TRUE(writeFlatGif(path, GetParam().size));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const ScreenPicture check = CheckScreenPicture(file, path);
    EXPECT_EQ(check.reason, QString::fromUtf8(GetParam().reason));
    if (*GetParam().reason) {
        EXPECT_EQ(check.refusal, ScreenRefusal::CannotShow);
        EXPECT_TRUE(check.picture.isNull());
    } else {
        EXPECT_EQ(check.refusal, ScreenRefusal::None) << check.fault.toStdString();
        EXPECT_EQ(check.picture.size(), GetParam().size);
    }
}

INSTANTIATE_TEST_SUITE_P(Gifs, PreviewLimitTest, testing::ValuesIn(kLimits), CaseKey());

// Averaging in linear light and back must give a flat grey its own level again, each of the 256:
// an error of one in the tables either way shows as a level that moves.
TEST(LinearLightScaling, KeepsEveryFlatGreyLevelExactly) {
    // Halved, and shrunk by a factor that spreads each source pixel over two output pixels.
    for (const QSize from : {QSize(352, 440), QSize(397, 503)}) {
        for (int level = 0; level < 256; ++level) {
            QImage flat(from, QImage::Format_RGB32);
            flat.fill(qRgb(level, level, level));
            const QImage scaled = ScaleInLinearLight(flat, QSize(176, 220));
            ASSERT_EQ(scaled.size(), QSize(176, 220));
            for (int y = 0; y < scaled.height(); ++y) {
                for (int x = 0; x < scaled.width(); ++x)
                    ASSERT_EQ(scaled.pixel(x, y), qRgb(level, level, level))
                        << "level " << level << " at " << x << "," << y << " from " << from.width() << " x "
                        << from.height();
            }
        }
    }
}

} // namespace
