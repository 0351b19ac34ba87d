// The pictures the desktop tests preview and send, made by fixtures/make-fixtures.
#pragma once

#include "TestPhone.h"

#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <QString>

inline QByteArray fixture(const char *name) {
    return TestPhone::readAll(QStringLiteral(LUMENVEIL_DESKTOP_FIXTURES "/") + QLatin1String(name));
}

// A whole picture in `format` as Qt writes it ("JPEG", "BMP", "PNG"), of soft colours; "GIF" is
// the large fixture.
inline QByteArray pictureIn(const char *format) {
    if (QByteArrayView(format) == "GIF")
        return fixture("large.gif");
    QImage picture(176, 220, QImage::Format_RGB32);
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x)
            picture.setPixel(x, y, qRgb(x, y, (x * y) % 256));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    picture.save(&buffer, format);
    return bytes;
}

// That picture cut off at half its length, as a copy that stopped part-way.
inline QByteArray cutOffPicture(const char *format) {
    const QByteArray whole = pictureIn(format);
    return whole.left(whole.size() / 2);
}
