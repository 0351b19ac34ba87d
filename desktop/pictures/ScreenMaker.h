// Making a phone screen from any picture: read it, fit it to the phone's 176 x 220 screen, reduce it
// to a palette of its own and write it as a GIF. Free of widgets: the "Make a phone screen" window
// and the make-screen command both call it.
#pragma once

#include <QByteArray>
#include <QColor>
#include <QImage>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <QString>

class QIODevice;
class QImageReader;

// The phone's screen.
inline constexpr QSize kPhoneScreenSize(176, 220);

// How a picture of another shape takes the screen.
enum class ScreenFit {
    Inside,  // all of it, letterboxed on the background colour
    Fill,    // the whole screen, the rest cut off (a crop window that may be moved)
    Stretch, // the whole picture on the whole screen, out of shape
};

struct ScreenOptions {
    ScreenFit fit = ScreenFit::Inside;
    QColor background = Qt::black; // behind a letterboxed or transparent picture
    bool dither = true;            // error diffusion over the palette
    QPoint cropShift;              // Fill: the crop window's move from the centre, in screen pixels
};

// The picture read for one fit: shrunk (in linear light) as far as the fit shrinks it.
struct FittedPicture {
    ScreenFit fit = ScreenFit::Inside;
    QSize sourceSize; // the picture's own size, upright
    QImage picture;   // premultiplied ARGB
    QRect placement;  // where the whole picture lands on the screen, crop window centred
};

// "inside", "fill" or "stretch"; false for anything else.
bool ParseScreenFit(const QString &text, ScreenFit *fit);

// The size the fit gives the whole of a picture of `size` on the screen, rounded to the nearest
// pixel; at least one pixel each way.
QSize FittedScreenSize(QSize picture, ScreenFit fit);

// Decodes `bytes`, the file at `path` (any picture Qt reads; the first frame of an animation) for
// `fit`: a JPEG scaled while it is decoded, any other picture whole, up to the most pixels its format
// may have. False, with `error` saying why.
bool FitPicture(const QByteArray &bytes, const QString &path, ScreenFit fit, FittedPicture *fitted,
                QString *error);
// The same from `device`, open and at its start, read as the decoder goes.
bool FitPicture(QIODevice *device, const QString &path, ScreenFit fit, FittedPicture *fitted, QString *error);

// `shift` kept to where the crop window of a Fill stays inside the picture; none for the other fits.
QPoint ClampCropShift(const FittedPicture &fitted, QPoint shift);

// The picture on the screen, before the palette: 176 x 220, opaque.
QImage ComposeScreen(const FittedPicture &fitted, const ScreenOptions &options);

// `screen` reduced to at most 256 colours chosen for it: what the GIF holds, pixel for pixel.
// False, with `error` saying why.
bool ReduceToPalette(const QImage &screen, bool dither, QImage *indexed, QString *error);

// `indexed` as a GIF89a file.
bool EncodeGif(const QImage &indexed, QByteArray *gif, QString *error);

// Encodes `indexed` and saves it at `path` through the one safe save: a failed save leaves a file
// that was there as it was. False, with `error` naming the file and the reason.
bool SaveScreenGif(const QImage &indexed, const QString &path, QString *error);

// The whole road: `source` to a 176 x 220 GIF at `dest`, never over `source` itself. False, with
// `error` saying what was wrong.
bool MakeScreen(const QString &source, const QString &dest, const ScreenOptions &options, QString *error);

// The name a screen made from `source` gets in `folder`: the source's base name + ".gif", or, when
// that is the source itself, base name + " (phone).gif".
QString DefaultScreenPath(const QString &source, const QString &folder);

// Whether `a` and `b` name the same file (through links too); false when either is missing.
bool SameFile(const QString &a, const QString &b);
