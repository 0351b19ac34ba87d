#include "ScreenMaker.h"

#include "DesktopFiles.h"
#include "LinearScaling.h"
#include "PictureCheck.h"
#include "SafeSave.h"
#include "ScaledJpeg.h"

#include <gif_lib.h>
#include <libimagequant.h>
#include <omp.h>

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QPainter>

#include <algorithm>
#include <memory>
#include <vector>

namespace {

QString shown(const QString &desktopPath) {
    return QDir::toNativeSeparators(desktopPath);
}

bool fail(QString *error, const QString &text) {
    *error = text;
    return false;
}

// A side scaled by `to` / `from`, rounded to the nearest pixel, as other scalers round it.
int scaledSide(int side, int to, int from) {
    return int((qint64(side) * to * 2 + from) / (qint64(from) * 2));
}

// The picture is shrunk to the fit; an enlargement is left to the painter, so that a thin strip is
// never decoded at the size of its whole fill.
QSize decodedSize(QSize picture, QSize fitted) {
    return fitted.boundedTo(picture);
}

// A JPEG is decoded at twice the size it is shrunk to, at least: the decoder's own scaling averages
// in the picture's stored colours, not in light, and its share of the shrinking is kept small.
constexpr int kJpegDecodeMargin = 2;

// What a decoder may allocate, in bytes: the most pixels, at 16 bits a channel.
constexpr qint64 kDecoderMemoryLimit = kScreenSourceMaxPixels * 8;

// `picture` as it stands, turned and mirrored as its file says.
QImage upright(QImage picture, QImageIOHandler::Transformations orientation) {
    // Mirrored first, then turned, as the file's orientation is read.
    picture = picture.mirrored(orientation & QImageIOHandler::TransformationMirror,
                               orientation & QImageIOHandler::TransformationFlip);
    if (orientation & QImageIOHandler::TransformationRotate90)
        picture = picture.transformed(QTransform().rotate(90));
    return picture;
}

QImage shrunk(const QImage &picture, QSize size) {
    return picture.size() == size ? picture : ScaleInLinearLight(picture, size);
}

// A JPEG is decoded and shrunk as it is stored, then stood upright.
QImage readJpeg(QIODevice *device, QImageIOHandler::Transformations orientation, QSize stored, QSize size,
                bool *damaged, QString *reason) {
    QImage decoded;
    if (!ReadScaledJpeg(device, (size * kJpegDecodeMargin).boundedTo(stored), kDecoderMemoryLimit, &decoded,
                        damaged, reason))
        return QImage();
    return upright(shrunk(decoded, size), orientation);
}

// A drawing (SVG) is drawn at the size it takes on the screen, whatever size its file gives; a
// Fill's long side at most this many screens long, the painter enlarging the rest.
constexpr int kDrawingMostScreens = 16;

bool isDrawing(const QByteArray &format) {
    return format == "svg" || format == "svgz";
}

QSize drawnSize(QSize whole) {
    return whole.boundedTo(kPhoneScreenSize * kDrawingMostScreens);
}

QImage readDrawing(QImageReader &reader, QIODevice *device, QSize size, bool *damaged, QString *reason) {
    reader.setScaledSize(size);
    const QImage drawn = ReadWholePicture(reader, device, damaged);
    if (drawn.isNull() && !*damaged)
        *reason = PictureFailureReason(reader, QSize(), device->size());
    return drawn;
}

// libimagequant's objects, each freed by its own call.
struct LiqFree {
    void operator()(liq_attr *attr) const { liq_attr_destroy(attr); }
    void operator()(liq_image *image) const { liq_image_destroy(image); }
    void operator()(liq_result *result) const { liq_result_destroy(result); }
};
using LiqAttr = std::unique_ptr<liq_attr, LiqFree>;
using LiqImage = std::unique_ptr<liq_image, LiqFree>;
using LiqResult = std::unique_ptr<liq_result, LiqFree>;

// giflib's writer hands each block of the file to this, for the bytes in memory.
int appendToBuffer(GifFileType *gif, const GifByteType *data, int length) {
    static_cast<QByteArray *>(gif->UserData)->append(reinterpret_cast<const char *>(data), length);
    return length;
}

bool saved(const QString &path, const QByteArray &bytes, QString *error) {
    QString reason;
    if (SafeSave(path, bytes, &reason))
        return true;
    return fail(error, QStringLiteral("Cannot write \"%1\": %2.").arg(shown(path), reason));
}

QString gifError(int code) {
    return QString::fromUtf8(GifErrorString(code));
}

} // namespace

QSize FittedScreenSize(QSize picture, ScreenFit fit) {
    const int w = picture.width(), h = picture.height();
    const int screenW = kPhoneScreenSize.width(), screenH = kPhoneScreenSize.height();
    // The side that meets the screen's edge is the screen's; the other is scaled with it.
    const bool widthMeets = (qint64(screenW) * h <= qint64(screenH) * w) == (fit == ScreenFit::Inside);
    switch (fit) {
    case ScreenFit::Inside:
    case ScreenFit::Fill:
        return widthMeets ? QSize(screenW, std::max(1, scaledSide(h, screenW, w)))
                          : QSize(std::max(1, scaledSide(w, screenH, h)), screenH);
    case ScreenFit::Stretch:
        break;
    }
    return kPhoneScreenSize;
}

bool ParseScreenFit(const QString &text, ScreenFit *fit) {
    static const std::pair<const char *, ScreenFit> names[] = {
        {"inside", ScreenFit::Inside}, {"fill", ScreenFit::Fill}, {"stretch", ScreenFit::Stretch}};
    for (const auto &[name, value] : names) {
        if (text == QLatin1String(name)) {
            *fit = value;
            return true;
        }
    }
    return false;
}

bool FitPicture(const QByteArray &bytes, const QString &path, ScreenFit fit, FittedPicture *fitted,
                QString *error) {
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    return FitPicture(&buffer, path, fit, fitted, error);
}

bool FitPicture(QIODevice *device, const QString &path, ScreenFit fit, FittedPicture *fitted,
                QString *error) {
    QImageReader reader(device);
    reader.setAllocationLimit(int((kDecoderMemoryLimit + 1024 * 1024 - 1) / (1024 * 1024)));
    // A photo stands as it was taken.
    reader.setAutoTransform(true);
    const QImageIOHandler::Transformations orientation = reader.transformation();
    const bool turned = orientation & QImageIOHandler::TransformationRotate90;
    const QSize stored = reader.size();
    const QSize standing = turned ? stored.transposed() : stored;
    const QSize whole = FittedScreenSize(standing, fit);
    const QSize size = decodedSize(standing, whole);
    QImage picture;
    QString reason;
    bool damaged = false;
    const bool drawing = isDrawing(reader.format());
    // Refused before the decoder starts, by the size its header gives.
    if (standing.isEmpty() || (!drawing && TooManyScreenPixels(stored, reader.format())))
        reason = PictureFailureReason(reader, stored, device->size());
    else if (drawing)
        picture = readDrawing(reader, device, drawnSize(whole), &damaged, &reason);
    else if (reader.format() == "jpeg")
        picture = readJpeg(device, orientation, stored, turned ? size.transposed() : size, &damaged, &reason);
    else if (const QImage read = ReadWholePicture(reader, device, &damaged); !read.isNull())
        picture = shrunk(read, size);
    else
        reason = PictureFailureReason(reader, stored, device->size());
    if (damaged)
        return fail(error, DamagedPictureText(path));
    if (picture.isNull())
        return fail(error, QStringLiteral("Cannot read the picture \"%1\": %2.").arg(shown(path), reason));
    fitted->fit = fit;
    fitted->sourceSize = standing;
    fitted->picture = picture.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    const QPoint centred((kPhoneScreenSize.width() - whole.width()) / 2,
                         (kPhoneScreenSize.height() - whole.height()) / 2);
    fitted->placement = QRect(centred, whole);
    return true;
}

QPoint ClampCropShift(const FittedPicture &fitted, QPoint shift) {
    if (fitted.fit != ScreenFit::Fill)
        return QPoint(0, 0);
    // The picture's corner goes from the screen's corner to where its far edge meets the screen's.
    const QRect &at = fitted.placement;
    const QPoint least = at.topLeft();
    const QPoint most =
        at.topLeft() + QPoint(at.width() - kPhoneScreenSize.width(), at.height() - kPhoneScreenSize.height());
    return QPoint(std::clamp(shift.x(), least.x(), most.x()), std::clamp(shift.y(), least.y(), most.y()));
}

QImage ComposeScreen(const FittedPicture &fitted, const ScreenOptions &options) {
    QImage screen(kPhoneScreenSize, QImage::Format_RGB32);
    screen.fill(options.background.rgb());
    // Moving the crop window one way moves the picture under it the other way.
    const QPoint shift = ClampCropShift(fitted, options.cropShift);
    QPainter painter(&screen);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(QRect(fitted.placement.topLeft() - shift, fitted.placement.size()), fitted.picture);
    return screen;
}

bool ReduceToPalette(const QImage &screen, bool dither, QImage *indexed, QString *error) {
    const QImage rgba = screen.convertToFormat(QImage::Format_RGBA8888);
    // libimagequant shares its work among OpenMP threads; on a screen this small, starting and
    // waiting for them costs more than the whole reduction (five times the time on 15 cores).
    omp_set_num_threads(1);
    LiqAttr attr(liq_attr_create());
    liq_set_max_colors(attr.get(), 256);
    // The screen is small: the slowest, most careful search costs milliseconds.
    liq_set_speed(attr.get(), 1);
    // 32-bit rows have no padding, so the picture is one block of RGBA bytes.
    LiqImage image(liq_image_create_rgba(attr.get(), rgba.constBits(), rgba.width(), rgba.height(), 0));
    liq_result *quantized = nullptr;
    if (!image || liq_image_quantize(image.get(), attr.get(), &quantized) != LIQ_OK)
        return fail(error, QStringLiteral("The picture could not be reduced to 256 colours."));
    LiqResult result(quantized);
    liq_set_dithering_level(result.get(), dither ? 1.0f : 0.0f);

    QImage out(rgba.size(), QImage::Format_Indexed8);
    std::vector<unsigned char *> outRows(size_t(out.height()));
    for (int y = 0; y < out.height(); ++y)
        outRows[size_t(y)] = out.scanLine(y);
    if (liq_write_remapped_image_rows(result.get(), image.get(), outRows.data()) != LIQ_OK)
        return fail(error, QStringLiteral("The picture could not be reduced to 256 colours."));
    const liq_palette *palette = liq_get_palette(result.get());
    QList<QRgb> colours;
    for (unsigned i = 0; i < palette->count; ++i)
        colours.append(qRgb(palette->entries[i].r, palette->entries[i].g, palette->entries[i].b));
    out.setColorTable(colours);
    *indexed = out;
    return true;
}

bool EncodeGif(const QImage &indexed, QByteArray *gif, QString *error) {
    const QList<QRgb> colours = indexed.colorTable();
    // A GIF colour table holds a power of two entries: the palette is padded with black.
    const int bits = std::max(1, GifBitSize(int(colours.size())));
    std::vector<GifColorType> entries(size_t(1) << bits);
    for (qsizetype i = 0; i < colours.size(); ++i)
        entries[size_t(i)] = {GifByteType(qRed(colours[i])), GifByteType(qGreen(colours[i])),
                              GifByteType(qBlue(colours[i]))};
    gif->clear();
    int code = 0;
    GifFileType *file = EGifOpen(gif, appendToBuffer, &code);
    if (!file)
        return fail(error, QStringLiteral("The GIF could not be written: %1.").arg(gifError(code)));
    EGifSetGifVersion(file, true);
    ColorMapObject *map = GifMakeMapObject(int(entries.size()), entries.data());
    bool written = map &&
                   EGifPutScreenDesc(file, indexed.width(), indexed.height(), bits, 0, map) == GIF_OK &&
                   EGifPutImageDesc(file, 0, 0, indexed.width(), indexed.height(), false, nullptr) == GIF_OK;
    for (int y = 0; written && y < indexed.height(); ++y)
        written = EGifPutLine(file, const_cast<GifPixelType *>(indexed.constScanLine(y)), indexed.width()) ==
                  GIF_OK;
    code = file->Error;
    GifFreeMapObject(map);
    int closeCode = 0;
    if (EGifCloseFile(file, &closeCode) != GIF_OK && written) {
        written = false;
        code = closeCode;
    }
    if (!written)
        return fail(error, QStringLiteral("The GIF could not be written: %1.").arg(gifError(code)));
    return true;
}

bool SaveScreenGif(const QImage &indexed, const QString &path, QString *error) {
    QByteArray gif;
    return EncodeGif(indexed, &gif, error) && saved(path, gif, error);
}

bool MakeScreen(const QString &source, const QString &dest, const ScreenOptions &options, QString *error) {
    if (SameFile(source, dest))
        return fail(error, QStringLiteral("Cannot write \"%1\": it is the picture the screen is made from.")
                               .arg(shown(dest)));
    // Read as it is decoded: a large photo is never held whole.
    QFile file(source);
    QString reason;
    if (!OpenDesktopFile(&file, &reason))
        return fail(error, QStringLiteral("Cannot read \"%1\": %2.").arg(shown(source), reason));
    FittedPicture fitted;
    QImage indexed;
    return FitPicture(&file, source, options.fit, &fitted, error) &&
           ReduceToPalette(ComposeScreen(fitted, options), options.dither, &indexed, error) &&
           SaveScreenGif(indexed, dest, error);
}

QString DefaultScreenPath(const QString &source, const QString &folder) {
    const QString base = QFileInfo(source).completeBaseName();
    const QString path = JoinPath(folder, base + QStringLiteral(".gif"));
    return SameFile(path, source) ? JoinPath(folder, base + QStringLiteral(" (phone).gif")) : path;
}

bool SameFile(const QString &a, const QString &b) {
    const QFileInfo first(a), second(b);
    return first.exists() && second.exists() && first.canonicalFilePath() == second.canonicalFilePath();
}
