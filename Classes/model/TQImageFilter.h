#pragma once
// A graphic that is a filter of the image engine: an effect on a chain, a generator, or a
// transition between two clips. Its inputs are mirrored as attributes keyed "ciFilter."
// followed by the input's name; image inputs are keyframes that refer to other graphics.
//
// The attributes follow the filter only when the filter changes (setFilterName): a fetched
// graphic makes its filter from the stored name and leaves its stored attributes and their
// keyframes as they are, so opening a document never loses an animation, even one of an input
// the filter no longer has.
//
// The filter graphic's own half is TQImageFilter.cpp; the transition half (source, target,
// timing, progress keyframes, default extent and centre) is TQTransition.cpp.
#include "Classes/model/TQGraphic.h"

#include <memory>

namespace tq {

class TQImageFilter : public TQGraphic {
    Q_OBJECT
public:
    TQImageFilter();
    ~TQImageFilter() override;

    QString filterName() const;
    // Stores the name and makes its filter (setFilterWithName).
    void setFilterName(const QString &name);
    // Makes the filter of that name with its defaults and default images, mirrors its inputs
    // as attributes (a compatible attribute stays with its keyframes, others go), and renames
    // a graphic that carries the old filter's display name (or none) after the new one.
    void setFilterWithName(const QString &name);
    std::shared_ptr<Filter> ciFilter() const override { return myFilter; }

    // Intensity blends a one-input effect with its unfiltered input: 0 shows the input, 1 (or
    // anything from 0.999) the effect.
    float intensity() const { return myIntensity; }
    void setIntensity(float intensity);

    bool isTransition() const override;
    // The catalogue's test: generators, gradients, transitions and filters without image input.
    bool canBeFilterRootGraphic() const override;
    // The key of the main image input ("ciFilter.inputBackgroundImage" before
    // "ciFilter.inputImage"); empty for transitions and filters without one.
    QString filterParentGraphicKey() const;
    TQGraphicAttribute *filterParentGraphicAttribute() const;
    TQGraphic *filterParentGraphic() const override;
    void setFilterParentGraphic(TQGraphic *graphic);
    // Every image input without a graphic gets its default: the back of a page its front, any
    // other input the filter's default image as a new image graphic.
    void setDefaultGraphicsForMissingAttributeValues();

    // Transitions (TQTransition.cpp). Source and target are the graphics of the inputs
    // "ciFilter.inputImage" and "ciFilter.inputTargetImage"; none for other filters.
    TQGraphic *sourceGraphic() const;
    TQGraphic *targetGraphic() const;
    // With a source, the transition then ends where the source ends.
    void setSourceGraphic(TQGraphic *graphic);
    // With a source and a target that overlap, the duration becomes the overlap.
    void setTargetGraphic(TQGraphic *graphic);
    void takeTimingFromSourceAndTargetGraphic();
    // Whether the transition's source and target are two clips on its track that still touch
    // or overlap, in either order (a move may have taken one past the other).
    bool joinsClipsThatMeet() const;
    // The extent and centre of the effect from the two graphics' rectangles in track
    // coordinates; a graphic without a finite rectangle counts as kTQTransitionDefaultRect.
    void setDefaultAttributeValuesFromSourceAndTargetGraphic();

    // Side inputs that started with the filter move with it; a transition never starts before
    // its source.
    void setStartTime(double sceneTime, int mode) override;
    // Never below 0; a transition lasts no longer than its source or target and at least the
    // minimum transition duration, and keeps its progress keyframes at its ends.
    void setDuration(double duration) override;

    // The filter's output with the inputs pushed for this turn, blended by intensity; none when
    // an input has no value or the filter fails.
    Image outputCIImage() override;
    // The filter's icon.
    QImage posterImage() override;
    // Inputs of a chain arrive as the input graphic's plain output, those of a transition with
    // their effects; the space they arrive in follows the chain (see the .cpp).
    bool usesFilteredImagesForAttribute(const TQGraphicAttribute *attribute) const override;
    // A filter inside a chain places its values (and its image) as the chain's head does.
    AffineTransform affineTransformForAttribute(const TQGraphicAttribute *attribute) const override;
    AffineTransform affineTransformToGlobalForAttribute(const TQGraphicAttribute *attribute) const override;
    int imageTransformationModeForAttribute(const TQGraphicAttribute *attribute) const override;

    QVariant valueForAttributeKeyPath(const QString &keyPath) const override;
    // Also announces the attributed-value change of a "ciFilter." path.
    void setValueForAttributeKeyPath(const QVariant &value, const QString &keyPath) override;
    // "ciFilter." image inputs take the empty image, other inputs no value; "intensity" 1.0.
    void setNilValueForKey(const QString &key) override;

    void awakeFromInsert() override;
    void awakeFromFetch() override;
    void didTurnIntoFault() override;

private:
    TQGraphic *graphicOfInput(const QString &attributeKey) const;
    // Sets the graphic of the input's keyframe at the filter's start (made when missing);
    // false without such an input.
    bool setGraphicOfInput(const QString &attributeKey, TQGraphic *graphic);
    // Sets a transition input's graphic with the change of `changeKey` announced; a warning
    // without the input.
    void setTransitionInput(const QString &attributeKey, const QString &changeKey, TQGraphic *graphic);
    void ciFilterDidChange(const std::shared_ptr<Filter> &old);
    void updateAttributesForCurrentFilter();
    void updateProgressKeyframes(double duration);
    void moveSideInputsFrom(double oldStart);
    // The live filter from the stored name, leaving the attributes as they are (a fetch, or an
    // undo that put the old name back).
    void makeFilterFromStoredName();
    void filterKindMayHaveChanged();
    void startObservingSelf();
    void valuesNeedPushing();

    std::shared_ptr<Filter> myFilter;
    std::shared_ptr<Filter> myIntensityFilter;
    float myIntensity = 1.0f;
    int myIsSettingFilter = 0;
    std::unique_ptr<FunctionObserver> mySelfObserver;
};

// The rectangle a transition's source or target stands for without a finite one of its own.
inline constexpr Rect kTQTransitionDefaultRect{0, 0, 600, 400};

} // namespace tq
