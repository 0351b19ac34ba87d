#include "PictureCheck.h"

#include <gif_lib.h>

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImageReader>
#include <QtEndian>

#include <utility>
#include <vector>

namespace {

QString shown(const QString &desktopPath) {
    return QDir::toNativeSeparators(desktopPath);
}

// ---- A decoder's warning while it reads: Qt's readers tell a cut-off JPEG only so.

bool g_readerWarned = false;
QtMessageHandler g_otherHandler = nullptr;

void noteReaderWarning(QtMsgType type, const QMessageLogContext &context, const QString &message) {
    if (type == QtWarningMsg && context.category &&
        QByteArrayView(context.category).startsWith("qt.gui.imageio")) {
        g_readerWarned = true;
        return;
    }
    g_otherHandler(type, context, message);
}

// The reader's picture, and whether its decoder warned on the way.
QImage readNotingWarnings(QImageReader &reader, bool *warned) {
    g_readerWarned = false;
    g_otherHandler = qInstallMessageHandler(noteReaderWarning);
    const QImage picture = reader.read();
    qInstallMessageHandler(g_otherHandler);
    *warned = g_readerWarned;
    return picture;
}

// ---- A GIF is whole when its records, read through by giflib without decoding, end in its
// trailer; giflib says a read past the end is an error. What draws its first picture is every
// record up to that picture's end but the comments and application blocks, which a phone never
// shows: a screen may carry megabytes of them, which Qt's decoder would read a byte at a time.

int readFromDevice(GifFileType *gif, GifByteType *bytes, int length) {
    const qint64 got = static_cast<QIODevice *>(gif->UserData)->read(reinterpret_cast<char *>(bytes), length);
    return got < 0 ? 0 : int(got);
}

// Reads the sub-blocks after `block` up to the block terminator.
template <typename Next> bool skipSubBlocks(GifFileType *gif, GifByteType *block, Next next) {
    while (block) {
        if (next(gif, &block) == GIF_ERROR)
            return false;
    }
    return true;
}

// Reads through a record of `type`; an extension's kind goes into `code`.
bool skipRecord(GifFileType *gif, GifRecordType type, int *code) {
    GifByteType *block = nullptr;
    if (type == IMAGE_DESC_RECORD_TYPE) {
        int codeSize = 0;
        return DGifGetImageDesc(gif) != GIF_ERROR && DGifGetCode(gif, &codeSize, &block) != GIF_ERROR &&
               skipSubBlocks(gif, block, DGifGetCodeNext);
    }
    if (type == EXTENSION_RECORD_TYPE)
        return DGifGetExtension(gif, code, &block) != GIF_ERROR &&
               skipSubBlocks(gif, block, DGifGetExtensionNext);
    return false;
}

bool isDrawn(GifRecordType type, int code) {
    return type != EXTENSION_RECORD_TYPE ||
           (code != COMMENT_EXT_FUNC_CODE && code != APPLICATION_EXT_FUNC_CODE);
}

// A byte range of the device: from, to.
using Span = std::pair<qint64, qint64>;

struct GifWalk {
    bool whole = false;      // it reaches its trailer
    std::vector<Span> drawn; // what draws its first picture
};

// Walks the GIF from the device's position: giflib reads each field as it comes, so that the
// device's position after a record is that record's end.
GifWalk walkGif(QIODevice *device) {
    GifWalk walk;
    const qint64 start = device->pos();
    int error = 0;
    GifFileType *gif = DGifOpen(device, readFromDevice, &error);
    if (!gif)
        return walk;
    walk.drawn.push_back({start, device->pos()}); // the header and the screen's colours
    bool drawing = true;
    for (GifRecordType type = UNDEFINED_RECORD_TYPE;;) {
        const qint64 record = device->pos();
        if (DGifGetRecordType(gif, &type) == GIF_ERROR)
            break;
        if (type == TERMINATE_RECORD_TYPE) {
            walk.whole = true;
            break;
        }
        int code = 0;
        if (!skipRecord(gif, type, &code))
            break;
        if (drawing && isDrawn(type, code))
            walk.drawn.push_back({record, device->pos()});
        drawing = drawing && type != IMAGE_DESC_RECORD_TYPE;
    }
    DGifCloseFile(gif, &error);
    return walk;
}

bool gifReachesItsTrailer(QIODevice *device) {
    return walkGif(device).whole;
}

// The bytes that draw the whole GIF in `file`'s first picture, as a GIF of their own; empty when
// the file is not a whole GIF. Leaves `file` at its start.
QByteArray drawnGif(QFile &file) {
    const GifWalk walk = file.seek(0) ? walkGif(&file) : GifWalk();
    QByteArray drawn;
    bool read = walk.whole;
    for (auto span = walk.drawn.begin(); read && span != walk.drawn.end(); ++span) {
        const qint64 length = span->second - span->first;
        const QByteArray bytes = file.seek(span->first) ? file.read(length) : QByteArray();
        read = bytes.size() == length;
        drawn += bytes;
    }
    return file.seek(0) && read ? drawn + char(0x3B) : QByteArray(); // and its trailer
}

// ---- A BMP is whole when the file holds all the rows its header tells of.

bool bmpHoldsItsRows(QIODevice *device) {
    char header[38] = {};
    const qint64 got = device->read(header, sizeof header);
    if (got < 26)
        return false;
    const auto u16 = [&](int at) { return qint64(qFromLittleEndian<quint16>(header + at)); };
    const auto u32 = [&](int at) { return qint64(qFromLittleEndian<quint32>(header + at)); };
    const auto i32 = [&](int at) { return qint64(qFromLittleEndian<qint32>(header + at)); };
    const qint64 dataStart = u32(10);
    const bool core = u32(14) == 12; // the old header of 16-bit sizes
    if (!core && got < qint64(sizeof header))
        return false;
    const qint64 width = core ? u16(18) : i32(18);
    const qint64 height = core ? u16(20) : i32(22);
    const qint64 bitsPerPixel = core ? u16(24) : u16(28);
    const qint64 compression = core ? 0 : u32(30);
    qint64 dataSize = 0;
    if (compression == 0 || compression == 3 ||
        compression == 6) // rows as they are, with bit masks or without
        dataSize = (width * bitsPerPixel + 31) / 32 * 4 * qAbs(height);
    else if (compression == 1 || compression == 2) // run-length coded, of the size the header says
        dataSize = u32(34);
    return device->size() >= dataStart + dataSize;
}

bool isCutOff(QIODevice *device, const QByteArray &format) {
    if (!device->seek(0))
        return true;
    const bool whole = format == "gif"   ? gifReachesItsTrailer(device)
                       : format == "bmp" ? bmpHoldsItsRows(device)
                                         : true;
    return !device->seek(0) || !whole;
}

// Why the reader found no picture it can show in the file.
QString cannotShowReason(const QImageReader &reader, qint64 fileSize) {
    const QSize size = reader.size();
    if (PictureTooLarge(size))
        return QStringLiteral("the picture is too large to preview (%1 x %2 pixels)")
            .arg(size.width())
            .arg(size.height());
    if (fileSize == 0)
        return QStringLiteral("the file is empty"); // the reader would call it an unsupported format
    return reader.errorString();
}

ScreenPicture refused(ScreenRefusal refusal, const QString &fault, const QString &reason = QString()) {
    ScreenPicture check;
    check.refusal = refusal;
    check.fault = fault;
    check.reason = reason;
    return check;
}

} // namespace

bool PictureTooLarge(QSize size) {
    const qint64 bytes = qint64(size.width()) * size.height() * 4;
    return size.isValid() && bytes > qint64(kPictureAllocationLimitMB) * 1024 * 1024;
}

qint64 ScreenSourceMaxPixels(const QByteArray &format) {
    return format == "jpeg" ? kScreenJpegMaxPixels : kScreenSourceMaxPixels;
}

bool TooManyScreenPixels(QSize size, const QByteArray &format) {
    return size.isValid() && qint64(size.width()) * size.height() > ScreenSourceMaxPixels(format);
}

QString PictureFailureReason(QImageReader &reader, QSize size, qint64 fileSize) {
    const qint64 most = ScreenSourceMaxPixels(reader.format());
    if (TooManyScreenPixels(size, reader.format()))
        return QStringLiteral("the picture is too large (%1 x %2 pixels, more than %3 megapixels)")
            .arg(size.width())
            .arg(size.height())
            .arg(most / 1'000'000);
    if (size.isValid() && size.isEmpty())
        return QStringLiteral("the picture has no pixels");
    if (fileSize == 0)
        return QStringLiteral("the file is empty"); // the reader would call it an unsupported format
    // The decoders give no reason of their own ("Unknown error", "Unable to read image data"): what
    // they stop at is bytes they cannot take.
    if (reader.error() == QImageReader::UnknownError || reader.error() == QImageReader::InvalidDataError)
        return QStringLiteral("it is damaged (cut off?)");
    return reader.errorString();
}

QImage ReadWholePicture(QImageReader &reader, QIODevice *device, bool *damaged) {
    const QByteArray format = reader.format();
    bool warned = false;
    const QImage picture = readNotingWarnings(reader, &warned);
    *damaged = !picture.isNull() && (warned || isCutOff(device, format));
    return *damaged ? QImage() : picture;
}

QString DamagedPictureText(const QString &path) {
    return QStringLiteral("\"%1\" is damaged (cut off?).").arg(shown(path));
}

ScreenPicture CheckScreenPicture(QFile &file, const QString &path) {
    QImageReader reader(&file);
    reader.setDecideFormatFromContent(true);
    reader.setAllocationLimit(kPictureAllocationLimitMB);
    const QByteArray format = reader.format();
    if (!format.isEmpty() && format != "gif")
        return refused(ScreenRefusal::OtherKind,
                       QStringLiteral("\"%1\" is a %2 picture; the phone shows only GIF screens.")
                           .arg(shown(path), QString::fromLatin1(format.toUpper())));
    // A whole GIF is decoded from what draws it; any other file as it is, for the reader to say what
    // is wrong with it.
    QByteArray drawn = format == "gif" ? drawnGif(file) : QByteArray();
    QBuffer drawnDevice(&drawn);
    drawnDevice.open(QIODevice::ReadOnly);
    QImageReader drawnReader(&drawnDevice, "gif");
    drawnReader.setAllocationLimit(kPictureAllocationLimitMB);
    QImageReader &read = drawn.isEmpty() ? reader : drawnReader;
    bool damaged = false;
    ScreenPicture check;
    check.picture = ReadWholePicture(read, read.device(), &damaged);
    if (damaged)
        return refused(ScreenRefusal::Damaged, DamagedPictureText(path));
    if (check.picture.isNull() || !file.seek(0)) {
        const QString reason = cannotShowReason(read, file.size());
        return refused(ScreenRefusal::CannotShow,
                       QStringLiteral("\"%1\" cannot be shown as a picture: %2.").arg(shown(path), reason),
                       reason);
    }
    return check;
}
