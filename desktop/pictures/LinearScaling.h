// Shrinking a picture to a phone screen's size with care: each output pixel the average of the source
// area it covers, taken in linear light over premultiplied colour, so that fine text and lines keep
// their weight and a transparent ground lends no colour to the edges next to it.
#pragma once

#include <QImage>
#include <QSize>

// `picture` (any format) at `size`, no larger than the picture either way; premultiplied ARGB.
QImage ScaleInLinearLight(const QImage &picture, QSize size);
