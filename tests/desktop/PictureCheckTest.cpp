// How every part reads a picture, at its edges: a picture cut off by a few bytes is damaged however
// its rows are stored, the preview's decoding limit is where it says, a screen's comments and
// other blocks around its picture change nothing of it, and the careful scaler keeps a flat colour
// exactly.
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

#include <algorithm>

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

int writeToBytes(GifFileType *gif, const GifByteType *bytes, int length) {
    static_cast<QByteArray *>(gif->UserData)->append(reinterpret_cast<const char *>(bytes), length);
    return length;
}

// A 4 x 2 screen of two colours in columns, written by giflib, its colour 0 transparent when
// `transparent` (a graphic control block before the picture).
QByteArray columnsGif(bool transparent) {
    QByteArray bytes;
    int error = 0;
    GifFileType *gif = EGifOpen(&bytes, writeToBytes, &error);
    GifColorType colours[2] = {{0, 0, 255}, {255, 255, 0}};
    ColorMapObject *map = GifMakeMapObject(2, colours);
    EGifSetGifVersion(gif, true);
    const GifByteType control[4] = {1, 0, 0, 0}; // colour 0 transparent
    bool written = EGifPutScreenDesc(gif, 4, 2, 1, 0, map) == GIF_OK &&
                   (!transparent || EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, 4, control) == GIF_OK) &&
                   EGifPutImageDesc(gif, 0, 0, 4, 2, false, nullptr) == GIF_OK;
    GifPixelType row[4] = {0, 1, 0, 1};
    for (int y = 0; written && y < 2; ++y)
        written = EGifPutLine(gif, row, 4) == GIF_OK;
    GifFreeMapObject(map);
    written = EGifCloseFile(gif, &error) == GIF_OK && written;
    return written ? bytes : QByteArray();
}

// A comment of `size` bytes of text, in sub-blocks of 255 bytes and the rest.
QByteArray comment(int size) {
    QByteArray block("\x21\xfe", 2);
    for (int left = size; left > 0; left -= 255)
        block += char(std::min(left, 255)) + QByteArray(std::min(left, 255), 'c');
    return block + '\0';
}

const QByteArray kLoopBlock("\x21\xff\x0bNETSCAPE2.0\x03\x01\x00\x00\x00", 19);
constexpr int kColumnsHeader = 13 + 2 * 3; // the screen's descriptor and its two colours

struct DrawnCase {
    const char *name;
    bool transparent;
    QByteArray before; // between the screen's colours and the picture
    QByteArray after;  // between the picture and the trailer
    int cutOff;        // bytes missing at the end
    ScreenRefusal refusal;
};

const DrawnCase kDrawn[] = {
    {"nothing_around_the_picture", false, {}, {}, 0, ScreenRefusal::None},
    {"a_long_comment_before_it", false, comment(300000), {}, 0, ScreenRefusal::None},
    {"a_loop_block_and_comments_around_it", false, kLoopBlock + comment(10), comment(600), 0,
     ScreenRefusal::None},
    // The graphic control block after the comment still says which colour is transparent.
    {"a_comment_before_its_transparency", true, comment(1000), {}, 0, ScreenRefusal::None},
    {"a_second_frame_after_it",
     false,
     {},
     columnsGif(false).mid(kColumnsHeader).chopped(1),
     0,
     ScreenRefusal::None},
    {"cut_off_in_a_comment_after_it", false, {}, comment(600), 300, ScreenRefusal::Damaged},
    // Cut off before its picture: none to show.
    {"cut_off_in_a_comment_before_it", false, comment(600), {}, 400, ScreenRefusal::CannotShow},
};

class DrawnGifTest : public testing::TestWithParam<DrawnCase> {};

TEST_P(DrawnGifTest, IsThePictureAsTheReaderDrawsItFromTheWholeFile) {
    const DrawnCase &c = GetParam();
    const QByteArray plain = columnsGif(c.transparent);
    ASSERT_FALSE(plain.isEmpty());
    QByteArray bytes = plain;
    bytes.insert(bytes.size() - 1, c.after);
    bytes.insert(kColumnsHeader, c.before);
    bytes.chop(c.cutOff);
    QTemporaryDir folder;
    const QString path = folder.filePath("screen.gif");
    QFile written(path);
    ASSERT_TRUE(written.open(QIODevice::WriteOnly) && written.write(bytes) == bytes.size());
    written.close();

    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const ScreenPicture check = CheckScreenPicture(file, path);
    EXPECT_EQ(check.refusal, c.refusal) << check.fault.toStdString();
    if (c.refusal != ScreenRefusal::None)
        return;
    EXPECT_EQ(file.pos(), 0); // where the send reads it from
    const QImage expected = QImage::fromData(plain, "gif").convertToFormat(QImage::Format_ARGB32);
    ASSERT_EQ(expected.size(), QSize(4, 2));
    EXPECT_EQ(qAlpha(expected.pixel(0, 0)), c.transparent ? 0 : 255);
    EXPECT_EQ(check.picture.convertToFormat(QImage::Format_ARGB32), expected);
}

INSTANTIATE_TEST_SUITE_P(Gifs, DrawnGifTest, testing::ValuesIn(kDrawn), CaseKey());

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
