#pragma once
// The PNG bytes of a picture a benchmark draws for its scene; empty when encoding fails.
#include <QBuffer>
#include <QByteArray>
#include <QImage>

inline QByteArray benchPngBytes(const QImage &image)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    return image.save(&buffer, "PNG") ? bytes : QByteArray();
}
