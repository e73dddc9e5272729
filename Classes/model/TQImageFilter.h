#pragma once
// A graphic that is a filter of the image engine: an effect on a chain, a generator, or a
// transition between two clips. Its inputs are mirrored as attributes keyed "ciFilter."
// followed by the input's name; image inputs are keyframes that refer to other graphics.
//
// What the graphics tracks and the effect tree need of filters and transitions; the filter's
// output image, intensity and default extents come with the filter graphic itself.
#include "Classes/model/TQGraphic.h"

#include <memory>

namespace tq {

class TQImageFilter : public TQGraphic {
    Q_OBJECT
public:
    TQImageFilter();
    ~TQImageFilter() override;

    QString filterName() const;
    // Makes the filter by name with its defaults and mirrors its inputs as attributes: a
    // compatible attribute stays with its keyframes, an incompatible one is replaced.
    void setFilterName(const QString &name);
    std::shared_ptr<Filter> ciFilter() const override { return myFilter; }

    bool isTransition() const override;
    bool canBeFilterRootGraphic() const override;
    // The key of the main image input ("ciFilter.inputBackgroundImage" before
    // "ciFilter.inputImage"); empty for transitions and filters without one.
    QString mainInputAttributeKey() const;
    TQGraphic *filterParentGraphic() const override;
    void setFilterParentGraphic(TQGraphic *graphic);

    // Transitions.
    TQGraphic *sourceGraphic() const;
    TQGraphic *targetGraphic() const;
    void setSourceGraphic(TQGraphic *graphic);
    void setTargetGraphic(TQGraphic *graphic);
    void takeTimingFromSourceAndTargetGraphic();
    void setStartTime(double sceneTime, int mode) override;
    void setDuration(double duration) override;

    // The filter's output with the inputs pushed for this turn.
    Image outputCIImage() override;
    // Inputs of a chain arrive as the input graphic's plain output, those of a transition with
    // their effects; the space they arrive in follows the chain (see the .cpp).
    bool usesFilteredImagesForAttribute(const TQGraphicAttribute *attribute) const override;
    // A filter inside a chain places its values (and its image) as the chain's head does.
    AffineTransform affineTransformForAttribute(const TQGraphicAttribute *attribute) const override;
    AffineTransform affineTransformToGlobalForAttribute(const TQGraphicAttribute *attribute) const override;
    int imageTransformationModeForAttribute(const TQGraphicAttribute *attribute) const override;

    QVariant valueForAttributeKeyPath(const QString &keyPath) const override;
    void setValueForAttributeKeyPath(const QVariant &value, const QString &keyPath) override;

    void awakeFromFetch() override;

private:
    TQGraphic *graphicOfInput(const QString &attributeKey) const;
    void setGraphicOfInput(const QString &attributeKey, TQGraphic *graphic);
    void makeFilter();

    std::shared_ptr<Filter> myFilter;
};

} // namespace tq
