#pragma once
// Graphics made from what a drop or a paste carries as bytes: a picture (image types and PDF)
// or styled text. Everything read is outside input: pictures are decoded within the imaging
// layer's limits before a record keeps their bytes, texts go through the model's readers with
// their caps. The canvas's drops and the effect graph's drops share these.
#include "Classes/model/TQAttributedString.h"

#include <QImage>
#include <QString>
#include <optional>

namespace tq {

class Alert;
class Pasteboard;
class TQImage;
class TQScene;
class TQText;

// JPEG 2000 quality for a bitmap offered without bytes of a file format (a PDF page).
inline constexpr double kTQPastedBitmapQuality = 0.99;

// The text of `type` (RTF, HTML or plain) on the pasteboard; none, with a warning, when it
// cannot be read.
std::optional<TQAttributedString> tqReadPastedText(const Pasteboard &pasteboard, const QString &type);
// A picture read from the pasteboard: the bytes a record keeps (a PDF page as JPEG 2000) and
// their decoding, made within the imaging layer's limits. None, with a warning, for no picture.
struct TQPastedPicture {
    QByteArray bytes;
    QImage image;
};
std::optional<TQPastedPicture> tqReadPastedPicture(const Pasteboard &pasteboard, const QString &type);
// A new image graphic named "Pasted image" (on no track) showing bytes that tqReadPastedPicture
// made; null without a context.
TQImage *tqInsertImageWithData(const QByteArray &bytes, TQScene &scene);
// A new text graphic named "Pasted text" (on no track) holding the text; null without a context.
TQText *tqInsertTextGraphic(const TQAttributedString &string, TQScene &scene);
// A new image graphic named "Pasted image" (on no track) showing the picture of `type`; null,
// with a warning, when the bytes are no picture.
TQImage *tqInsertPastedImage(const Pasteboard &pasteboard, const QString &type, TQScene &scene);
// A new text graphic named "Pasted text" (on no track) holding the text of `type`; null when
// the text cannot be read.
TQText *tqInsertPastedText(const Pasteboard &pasteboard, const QString &type, TQScene &scene);

// The question asked after the first movie with video enters a scene that had no track:
// "Use video properties?", answered "Yes" (the first button) or "No, leave them".
void tqConfigureVideoPropertiesAlert(Alert &alert);

} // namespace tq
