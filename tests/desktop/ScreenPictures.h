// Pictures to make phone screens from, each drawn from a smooth function of the picture's own
// coordinates (0 to 1 across each way), so that what a screen should show at each pixel is that
// function at the place the fit takes the pixel from: no scaling of ours or Qt's to compare with.
#pragma once

#include "ScreenMaker.h"

#include <gif_lib.h>
#include <zlib.h>

#include <cstdio> // jpeglib.h needs FILE
#include <jpeglib.h>

#include <QBuffer>
#include <QColor>
#include <QFile>
#include <QHash>
#include <QImage>
#include <QString>
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <optional>
#include <vector>

// The colour at (u, v), straight (not premultiplied) alpha.
using PictureFunction = std::function<QColor(double u, double v)>;

inline QColor softColours(double u, double v) {
    return QColor(int(40 + 200 * u), int(40 + 200 * v), int(220 - 160 * u * v));
}

// Changes down the picture only, as a strip one pixel wide can.
inline QColor verticalColours(double, double v) {
    return softColours(0.5, v);
}

// Opaque in its middle, clear towards its edges.
inline QColor softDisc(double u, double v) {
    const double r = std::hypot(u - 0.5, v - 0.5) * 2;
    QColor c = softColours(u, v);
    c.setAlphaF(float(std::clamp(1.5 - 1.5 * r, 0.0, 1.0)));
    return c;
}

// 256 colours exactly, in 16 x 16 blocks of 11 x 14 pixels on a 176 x 220 picture.
inline QColor blocks(double u, double v) {
    const int i = std::min(15, int(u * 16)), j = std::min(15, int(v * 16));
    return QColor(i * 17, j * 17, 255 - (i + j) * 7);
}

inline QImage drawn(QSize size, const PictureFunction &f) {
    QImage image(size, QImage::Format_ARGB32);
    for (int y = 0; y < size.height(); ++y) {
        QRgb *row = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < size.width(); ++x)
            row[x] = f((x + 0.5) / size.width(), (y + 0.5) / size.height()).rgba();
    }
    return image;
}

// A JPEG of `size` drawn from `f` a row at a time, never held whole: a camera's largest photo is
// made in a moment and in little memory.
inline bool writeJpeg(const QString &path, QSize size, const PictureFunction &f, int quality = 92) {
    std::FILE *file = std::fopen(QFile::encodeName(path).constData(), "wb");
    if (!file)
        return false;
    jpeg_compress_struct info;
    jpeg_error_mgr errors;
    info.err = jpeg_std_error(&errors);
    jpeg_create_compress(&info);
    jpeg_stdio_dest(&info, file);
    info.image_width = JDIMENSION(size.width());
    info.image_height = JDIMENSION(size.height());
    info.input_components = 3;
    info.in_color_space = JCS_RGB;
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, quality, TRUE);
    jpeg_start_compress(&info, TRUE);
    std::vector<JSAMPLE> row(size_t(size.width()) * 3);
    for (int y = 0; y < size.height(); ++y) {
        for (int x = 0; x < size.width(); ++x) {
            const QColor c = f((x + 0.5) / size.width(), (y + 0.5) / size.height());
            row[size_t(x) * 3] = JSAMPLE(c.red());
            row[size_t(x) * 3 + 1] = JSAMPLE(c.green());
            row[size_t(x) * 3 + 2] = JSAMPLE(c.blue());
        }
        JSAMPROW rows[] = {row.data()};
        jpeg_write_scanlines(&info, rows, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    return std::fclose(file) == 0;
}

// Where the fit takes screen pixel (x, y) from in a picture of `size`: (u, v), or none on the
// letterbox. The crop window of a Fill moved by `shift` screen pixels.
inline std::optional<QPointF> sourcePoint(QSize size, ScreenFit fit, int x, int y, QPoint shift = {}) {
    const double sw = kPhoneScreenSize.width(), sh = kPhoneScreenSize.height();
    double w = sw, h = sh;
    if (fit != ScreenFit::Stretch) {
        const double s = fit == ScreenFit::Inside ? std::min(sw / size.width(), sh / size.height())
                                                  : std::max(sw / size.width(), sh / size.height());
        // A picture thinner than a pixel still takes one.
        w = std::max(1.0, size.width() * s);
        h = std::max(1.0, size.height() * s);
    }
    const double u = (x + 0.5 - (sw - w) / 2 + shift.x()) / w, v = (y + 0.5 - (sh - h) / 2 + shift.y()) / h;
    if (u < 0 || u > 1 || v < 0 || v > 1)
        return std::nullopt;
    return QPointF(u, v);
}

// How a screen compares with what it should show: the mean RGB distance (0 to 441) over the
// picture's part, well inside its edges, and the largest one over the letterbox.
struct ScreenError {
    double picture = 0;
    double letterbox = 0;
};

inline double distance(QColor a, QColor b) {
    return std::sqrt(std::pow(a.red() - b.red(), 2) + std::pow(a.green() - b.green(), 2) +
                     std::pow(a.blue() - b.blue(), 2));
}

inline QColor over(QColor top, QColor ground) {
    const double a = top.alphaF();
    return QColor(int(std::lround(top.red() * a + ground.red() * (1 - a))),
                  int(std::lround(top.green() * a + ground.green() * (1 - a))),
                  int(std::lround(top.blue() * a + ground.blue() * (1 - a))));
}

inline ScreenError compare(const QImage &screen, QSize sourceSize, const PictureFunction &f, ScreenFit fit,
                           QColor background, QPoint shift = {}) {
    ScreenError error;
    double sum = 0;
    int count = 0;
    for (int y = 0; y < screen.height(); ++y) {
        for (int x = 0; x < screen.width(); ++x) {
            const QColor got = screen.pixelColor(x, y);
            const auto at = sourcePoint(sourceSize, fit, x, y, shift);
            // A pixel next to the picture's edge may take some of each side.
            bool edge = false;
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx)
                    edge = edge ||
                           sourcePoint(sourceSize, fit, x + dx, y + dy, shift).has_value() != at.has_value();
            if (edge)
                continue;
            if (!at) {
                error.letterbox = std::max(error.letterbox, distance(got, background));
                continue;
            }
            sum += distance(got, over(f(at->x(), at->y()), background));
            ++count;
        }
    }
    error.picture = count ? sum / count : 0;
    return error;
}

// A small PNG whose header claims `claimed` pixels (30000 x 30000: a decoder that believed it would
// ask for 3.4 GB), its checksum made right.
inline QByteArray hugePng(QSize claimed = QSize(30000, 30000)) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    drawn(QSize(16, 16), softColours).save(&buffer, "PNG");
    // The header's width and height, then its checksum over type and data.
    const auto put32 = [&](qsizetype at, quint32 value) {
        for (int i = 0; i < 4; ++i)
            bytes[at + i] = char(value >> (24 - 8 * i));
    };
    put32(16, quint32(claimed.width()));
    put32(20, quint32(claimed.height()));
    put32(29, quint32(crc32(0, reinterpret_cast<const Bytef *>(bytes.constData() + 12), 17)));
    return bytes;
}

// An animated GIF of `frames` (each at most 256 colours), one after the other, looping.
inline bool writeAnimatedGif(const QString &path, const std::vector<QImage> &frames) {
    int code = 0;
    GifFileType *gif = EGifOpenFileName(path.toLocal8Bit().constData(), false, &code);
    if (!gif)
        return false;
    EGifSetGifVersion(gif, true);
    const QSize size = frames.front().size();
    bool ok = EGifPutScreenDesc(gif, size.width(), size.height(), 8, 0, nullptr) == GIF_OK;
    const unsigned char loop[] = {1, 0, 0};
    ok = ok && EGifPutExtensionLeader(gif, APPLICATION_EXT_FUNC_CODE) == GIF_OK &&
         EGifPutExtensionBlock(gif, 11, "NETSCAPE2.0") == GIF_OK &&
         EGifPutExtensionBlock(gif, sizeof loop, loop) == GIF_OK && EGifPutExtensionTrailer(gif) == GIF_OK;
    for (const QImage &frame : frames) {
        // Each colour of the frame gets the next entry of its colour table.
        QHash<QRgb, GifPixelType> index;
        std::vector<GifColorType> colours(256);
        std::vector<GifPixelType> pixels;
        for (int y = 0; y < size.height(); ++y) {
            for (int x = 0; x < size.width(); ++x) {
                const QRgb rgb = frame.pixel(x, y);
                if (!index.contains(rgb)) {
                    if (index.size() == 256)
                        return false;
                    colours[size_t(index.size())] = {GifByteType(qRed(rgb)), GifByteType(qGreen(rgb)),
                                                     GifByteType(qBlue(rgb))};
                    index.insert(rgb, GifPixelType(index.size()));
                }
                pixels.push_back(index.value(rgb));
            }
        }
        ColorMapObject *map = GifMakeMapObject(256, colours.data());
        GraphicsControlBlock control{DISPOSE_BACKGROUND, false, 50, NO_TRANSPARENT_COLOR};
        GifByteType extension[4];
        EGifGCBToExtension(&control, extension);
        ok = ok && EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, 4, extension) == GIF_OK &&
             EGifPutImageDesc(gif, 0, 0, size.width(), size.height(), false, map) == GIF_OK;
        for (int y = 0; ok && y < size.height(); ++y)
            ok = EGifPutLine(gif, pixels.data() + size_t(y) * size_t(size.width()), size.width()) == GIF_OK;
        GifFreeMapObject(map);
    }
    return EGifCloseFile(gif, &code) == GIF_OK && ok;
}
