// A JPEG decoded at the least of libjpeg's eighths (1/8, 2/8 .. 8/8 of its size) that is still at
// least a given size: the decoder skips the detail a phone screen cannot show, so that a camera's
// largest photo takes a fraction of the time and memory its whole decoding would.
#pragma once

#include <QImage>
#include <QSize>
#include <QString>

class QIODevice;

// Decodes the JPEG that `device` holds from its start, read a little at a time, at the least eighth
// that gives `atLeast` (no larger than the picture), as stored (not turned by its orientation),
// into RGB32; libjpeg may take at most `memoryLimit` bytes for it. False, with `error` saying why, or with
// `damaged` set for a JPEG that the decoder warned of (cut off, or its data corrupt).
bool ReadScaledJpeg(QIODevice *device, QSize atLeast, qint64 memoryLimit, QImage *picture, bool *damaged,
                    QString *error);
