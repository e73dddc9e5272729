#pragma once
// A rectangle graphic with styled text drawn inside its frame, inset by four margins. Only a
// range of the text's characters may show, so that text can appear piece by piece when the
// range is keyframed. The frame, the text and the range are drawn into one layer, cached like
// any shape's until something that changes the look is set.
#include "Classes/model/TQAttributedString.h"
#include "Classes/model/TQShapeGraphics.h"

#include <optional>

namespace tq {

// Measurements lay text out at most this wide and this high.
inline constexpr double kTQMaximumTextLayoutSide = 2000;

class TQText : public TQRectangleGraphic {
    Q_OBJECT
public:
    const std::optional<TQAttributedString> &attributedString() const { return myAttributedString; }
    // Stored in normal form; an equal text changes nothing.
    void setAttributedString(const std::optional<TQAttributedString> &text);

    float bottomMargin() const { return myMargins[0]; }
    float topMargin() const { return myMargins[1]; }
    float leftMargin() const { return myMargins[2]; }
    float rightMargin() const { return myMargins[3]; }
    void setBottomMargin(float margin) { setMargin(0, margin); }
    void setTopMargin(float margin) { setMargin(1, margin); }
    void setLeftMargin(float margin) { setMargin(2, margin); }
    void setRightMargin(float margin) { setMargin(3, margin); }

    // In characters as the user sees them; location and length 0 show the whole text, a length
    // of 0 shows up to the end.
    qulonglong characterRangeLocation() const { return myRangeLocation; }
    qulonglong characterRangeLength() const { return myRangeLength; }
    void setCharacterRangeLocation(qulonglong location);
    void setCharacterRangeLength(qulonglong length);

    // Where the text is laid out, in the graphic's own coordinates: inside the margins, except
    // that a frame too low for its vertical margins lets them give way until one line of the
    // text fits (as far as the frame allows), so that a text drawn in a low box still shows.
    Rect textRectangle() const { return textRectangleHoldingLine(myFirstLineHeight); }
    // The same for a first line of `lineHeight` (the text tool's typing font, before there is text).
    Rect textRectangleHoldingLine(double lineHeight) const;
    // The height of the text's first line; 0 without text.
    double firstLineHeight() const { return myFirstLineHeight; }

    // The characters shown (none without text; empty when the range starts past the end).
    std::optional<TQAttributedString> clippedAttributedString() const;
    // The size the shown text needs when it may be at most `maximumWidth` wide; measured on
    // one shared layout under a lock.
    Size requiredSize(double maximumWidth) const;

    Image renderImage() override;
    void setNilValueForKey(const QString &key) override;
    bool automaticallyNotifiesObserversForKey(const QString &key) const override;
    void awakeFromInsert() override;
    void didTurnIntoFault() override;

private:
    void setMargin(int which, float margin);
    // The character-range sliders reach the text's length (only a real change is set, so that
    // opening a document does not mark it edited).
    void updateRangeSliders();
    // The poster scaled from the layer's own pixels, so a keystroke does not run the frame
    // through the image engine again.
    void updatePosterFromLayer();

    float myMargins[4] = {0, 0, 0, 0}; // bottom, top, left, right
    qulonglong myRangeLocation = 0;
    qulonglong myRangeLength = 0;
    std::optional<TQAttributedString> myAttributedString;
    double myFirstLineHeight = 0; // measured when the text is set
    QImage myLayerPixels; // of the cached image
};

} // namespace tq
