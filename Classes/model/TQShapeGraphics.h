#pragma once
// Shapes: a vector path in the shape's own coordinates (origin at its position), filled and
// stroked into an offscreen drawing layer and kept until its look changes. Moving or rotating a
// shape never redraws it: the graphic base transforms the cached image.
//
// Look setters ignore changes below their thresholds, so values pushed from interpolated
// keyframes every frame do not redraw a shape for invisible changes. Colours are values and
// compare by value.
#include "Classes/model/TQGraphic.h"
#include "Platform/Base/Color.h"
#include "Platform/Imaging/Context.h"

#include <QPainterPath>
#include <memory>
#include <optional>

class QPainter;

namespace tq {

// A path and the width it is stroked with (0: the thinnest line the painter draws).
struct TQShapePath {
    QPainterPath path;
    double lineWidth = 0;
};

// The colours a shape reads before any is set; also its attributes' defaults.
inline constexpr Color kTQDefaultStrokeColor{0.7f, 0.8f, 1.0f, 1.0f};
inline constexpr Color kTQDefaultFillColor{0.2f, 0.3f, 1.0f, 0.3f};
// Colours at or under this alpha are not drawn.
inline constexpr float kTQInvisibleAlpha = 0.001f;
// Frames whose sides go beyond the engine's largest surface (or are not finite) are refused
// before any layer is made.
inline constexpr double kTQMaximumShapeSide = kMaxSurfaceSide;
// The most device pixels per scene unit shapes and text draw with (screens go up to 4).
inline constexpr double kTQMaximumDrawingPixelRatio = 4.0;

class TQBezierPathGraphic : public TQGraphic {
    Q_OBJECT
public:
    float lineWidth() const { return myLineWidth; }
    void setLineWidth(float width);
    Color strokeColor() const { return myStrokeColor.value_or(kTQDefaultStrokeColor); }
    void setStrokeColor(std::optional<Color> color);
    Color fillColor() const { return myFillColor.value_or(kTQDefaultFillColor); }
    void setFillColor(std::optional<Color> color);

    // A new path on every call; none in the base.
    virtual std::optional<TQShapePath> bezierPath() const { return std::nullopt; }
    // Draws the path into a new layer of drawingPixelRatio() pixels per scene unit (placed back
    // at scene size); an empty image when there is no scene, no path or a frame the layer cannot
    // hold.
    virtual Image renderImage();
    // The pixels per scene unit of the scene's view, 1 without one or for a value out of range.
    double drawingPixelRatio() const;
    void clearCache();
    // The cached rendering, made when missing; a failure is not cached.
    Image outputCIImage() override;
    bool hasCachedImage() const { return myImage.has_value(); }

    bool canBeFilterRootGraphic() const override { return true; }
    void setNilValueForKey(const QString &key) override;
    // The look setters announce their own changes (only real ones, past their thresholds).
    bool automaticallyNotifiesObserversForKey(const QString &key) const override;
    void awakeFromInsert() override;
    void didTurnIntoFault() override;

protected:
    // Stores a look change: clear the cache, tell observers and the attribute panels.
    void lookDidChange(const QString &key);
    // Fills then strokes the path with the visible colours.
    void paintPath(QPainter &painter, const QPainterPath &path, double lineWidth) const;
    // The path's bounds grown by half the line width (so the stroke fits), when finite and within
    // the largest shape; nothing otherwise.
    std::optional<Rect> outlineRect(const TQShapePath &shape) const;
    // A drawing layer for `size` scene units at `ratio` pixels per unit, or at one pixel per
    // unit when the larger one cannot be made (`ratio` then becomes 1).
    static std::unique_ptr<DrawingLayer> makeLayer(Size size, double &ratio);
    // The layer's pixels placed back at scene size, its lower-left corner at `origin`.
    static Image layerImageAt(const DrawingLayer &layer, double ratio, Point origin);

    float myLineWidth = 0;
    std::optional<Color> myStrokeColor;
    std::optional<Color> myFillColor;
    std::optional<Image> myImage;
    double myImagePixelRatio = 1; // what myImage was drawn at
};

class TQRectangleGraphic : public TQBezierPathGraphic {
    Q_OBJECT
public:
    Size size() const { return mySize; }
    void setSize(Size size);
    float cornerRoundness() const { return myCornerRoundness; }
    void setCornerRoundness(float roundness);
    Rect frame() const { return Rect(offset(), mySize); }
    // Negative sides are made positive with the origin moved by them.
    void setFrame(Rect frame);

    std::optional<TQShapePath> bezierPath() const override;
    void setNilValueForKey(const QString &key) override;
    void awakeFromInsert() override;

protected:
    // The attributes every framed shape has (the rectangle adds its roundness on top).
    void addFramedShapeAttributes();

    Size mySize;
    float myCornerRoundness = 0;
};

class TQOvalGraphic : public TQRectangleGraphic {
    Q_OBJECT
public:
    std::optional<TQShapePath> bezierPath() const override;
    void awakeFromInsert() override;
};

class TQLineGraphic : public TQBezierPathGraphic {
    Q_OBJECT
public:
    Point startPoint() const { return offset(); }
    void setStartPoint(Point point) { setOffset(point); }
    Point endPoint() const { return myEndPoint; }
    void setEndPoint(Point point);

    std::optional<TQShapePath> bezierPath() const override;
    void setNilValueForKey(const QString &key) override;
    void awakeFromInsert() override;

private:
    Point myEndPoint;
};

} // namespace tq
