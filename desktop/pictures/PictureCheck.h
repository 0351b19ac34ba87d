// Reading a picture as every part of the program reads one: a picture cut off is refused whatever
// its kind, and a phone screen must be a whole GIF that the preview can show and the phone would
// show. Free of widgets: the window, the "Make a phone screen" window and the commands call it.
#pragma once

#include <QByteArray>
#include <QImage>
#include <QSize>
#include <QString>

class QFile;
class QImageReader;
class QIODevice;

// Decoding a picture for the preview may take this many megabytes at most; a picture that needs
// more is refused.
inline constexpr int kPictureAllocationLimitMB = 64;

// A picture made into a screen is decoded whole, up to this many pixels (a camera's 24 or 48
// megapixels and more); a larger one is refused.
inline constexpr qint64 kScreenSourceMaxPixels = 120'000'000;
// A JPEG is decoded at as little as an eighth of its width and height, so it may have 64 times
// as many.
inline constexpr qint64 kScreenJpegMaxPixels = 64 * kScreenSourceMaxPixels;

// Whether decoding a picture of `size` for the preview would take more than its limit allows.
bool PictureTooLarge(QSize size);

// The most pixels a picture in `format` (as QImageReader names it) may have to be made into a screen.
qint64 ScreenSourceMaxPixels(const QByteArray &format);

// Whether a picture of `size` has more pixels than one in `format` may have to be made a screen.
bool TooManyScreenPixels(QSize size, const QByteArray &format);

// Why `reader` read no picture of `size` (as its header said, read before the picture) from a file
// of `fileSize` bytes ("the picture is too large (30000 x 30000 pixels, more than 120 megapixels)").
QString PictureFailureReason(QImageReader &reader, QSize size, qint64 fileSize);

// Reads `reader`'s picture (from `device`, its device, at its start). A picture cut off before its
// end (a GIF without its trailer, a BMP short of its rows, a JPEG of which the decoder warns while
// it reads) sets `damaged` and gives a null image.
QImage ReadWholePicture(QImageReader &reader, QIODevice *device, bool *damaged);

// How a damaged picture is told: "\"photo.jpg\" is damaged (cut off?)".
QString DamagedPictureText(const QString &path);

// Why a picture is not a phone screen.
enum class ScreenRefusal {
    None,
    CannotShow, // not a picture, empty, too large, or one the reader fails on
    OtherKind,  // a picture, but not a GIF: one that make-screen can turn into a screen
    Damaged,    // a GIF cut off
};

struct ScreenPicture {
    QImage picture; // null when refused
    ScreenRefusal refusal = ScreenRefusal::None;
    QString reason; // for CannotShow: why ("the file is empty")
    QString fault;  // the sentence that names the file and says what was wrong
};

// The one check of a picture for a phone screen, made by the preview, Set As and the send command:
// the open `file` (the desktop file at `path`) must hold a whole GIF within the preview's decoding
// limit. Leaves `file` at its start.
ScreenPicture CheckScreenPicture(QFile &file, const QString &path);
