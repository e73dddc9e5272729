#pragma once
// One typed, keyframed property of a graphic, addressed by a key path on it ("offset",
// "ciFilter.inputRadius"). It holds the keyframes, finds the one in effect at a time, answers
// the value at any scene time and, once per run-loop turn, pushes the current value into the
// graphic by key path.
//
// Caches (the keyframes in time order and the interpolation's curves) are dropped on the
// store's own change notices of the attribute and of its keyframes, so that undo, redo and
// changes made by any route never leave stale curves.
#include "Classes/model/TQGraphicAttributeType.h"
#include "Classes/model/TQManagedObject.h"
#include "Platform/Base/Geometry.h"

#include <QVariantMap>
#include <optional>

namespace tq {

class TQBezierPath;
class TQGraphic;
class TQTimedValue;
struct TQInterpolationCache;

class TQGraphicAttribute : public TQManagedObject {
    Q_OBJECT
public:
    TQGraphicAttribute();
    ~TQGraphicAttribute() override;

    // Type and names.
    QString key() const;
    void setKey(const QString &key);
    // The stored name, else the key's last "."-component.
    QString name() const;
    void setName(const QString &name);
    QString localizedName() const;
    int type() const;   // 0 when unset
    void setType(int type);
    bool canInterpolate() const { return TQAttributeTypeCanInterpolate(type()); }
    bool hasX() const;
    bool hasY() const;
    bool hasZ() const;
    bool hasW() const;
    bool hasWidth() const;
    bool hasHeight() const;
    int vectorType() const;
    int numberType() const;
    // The filter input's attribute dictionary for a "ciFilter." key; empty otherwise.
    QVariantMap filterAttributeDict() const;
    // Order for attribute lists: image attributes last, inputImage and inputTargetImage first
    // among them, then by name. The argument must be an attribute.
    int compare(const TQGraphicAttribute *other) const;

    // Default value and ranges.
    QVariant defaultValue() const;
    // A new default on an attribute without keyframes becomes its first keyframe at time 0.
    void setDefaultValue(const QVariant &value);
    float minValue() const;
    float maxValue() const;
    float minSliderValue() const;
    float maxSliderValue() const;
    void setMinValue(float value);
    void setMaxValue(float value);
    void setMinSliderValue(float value);
    void setMaxSliderValue(float value);

    // Keyframes.
    TQGraphic *graphic() const;
    std::vector<TQTimedValue *> timedValues() const;
    void addTimedValuesObject(TQTimedValue *timedValue);
    void removeTimedValuesObject(TQTimedValue *timedValue);
    const std::vector<TQTimedValue *> &timedValuesSortedByTime() const;
    // Drops the curves (a keyframe's value, smoothness or interpolation changed).
    void clearBezierPaths();
    // Drops the sorted keyframes with the curves (a keyframe moved in time, or keyframes came
    // or went by a route other than add and remove: undo, redo, deletion).
    void timedValuesDidChange();
    // A keyframe is about to join or leave this attribute.
    void timedValueWillMove(const TQTimedValue *timedValue);
    // Whether the value at the attribute time can depend on the keyframe (it lies within the
    // keyframe's reach along the curves); the keyframe must be one of this attribute's.
    bool isAffectedAtAttributeTimeByTimedValue(const TQTimedValue *timedValue, double attributeTime) const;
    // Lookups by scene time (converted to attribute time with the graphic's start).
    TQTimedValue *closestTimedValueAtTime(double sceneTime) const;
    TQTimedValue *closestEarlierTimedValueAtTime(double sceneTime) const;
    TQTimedValue *closestLaterTimedValueAtTime(double sceneTime) const;
    // The same by attribute time, for callers that have converted the time once already (the
    // graphic's start is a walk over its effect chain).
    double attributeTimeForSceneTime(double sceneTime) const;
    TQTimedValue *closestEarlierTimedValueAtAttributeTime(double attributeTime) const;
    TQTimedValue *closestLaterTimedValueAtAttributeTime(double attributeTime) const;
    // The same two lookups as indexes into timedValuesSortedByTime(): -1 and size() for none.
    std::ptrdiff_t closestEarlierIndexAtAttributeTime(double attributeTime) const;
    size_t closestLaterIndexAtAttributeTime(double attributeTime) const;

    // Current time and value.
    double currentTime() const;
    TQTimedValue *currentTimedValue() const;
    QVariant currentValue() const;
    void setCurrentValue(const QVariant &value);
    // Sets, adds or (with no value) removes the keyframe at a scene time.
    void setValueAtTime(const QVariant &value, double sceneTime, bool createNewTimedValue);
    // The value at a scene time, through the interpolation.
    QVariant valueAtTime(double sceneTime) const;

    // The interpolation's component curves (TQKeyframeCurves), built on first demand and kept
    // until the keyframes change; null for a component the type lacks or with fewer than two
    // keyframes.
    void calculateBezierPaths() const;
    const TQBezierPath *bezierPathForComponent(int component) const;
    const TQBezierPath *txBezierPath() const { return bezierPathForComponent(0); }
    const TQBezierPath *tyBezierPath() const { return bezierPathForComponent(1); }
    const TQBezierPath *tzBezierPath() const { return bezierPathForComponent(2); }
    const TQBezierPath *twBezierPath() const { return bezierPathForComponent(3); }
    const TQBezierPath *twidthBezierPath() const { return bezierPathForComponent(4); }
    const TQBezierPath *theightBezierPath() const { return bezierPathForComponent(5); }
    // The curve that drives the time search.
    const TQBezierPath *firstBezierPath() const;
    // Numbers only: the slope between the keyframe in effect and the next one.
    float slopeAtTime(double sceneTime) const;
    // The handle locations the value offers (TQPointLocation), and where they lie.
    std::vector<int> pointValueLocations() const;
    Point pointValueForValue(const QVariant &value, int location) const;
    Point pointValueAtTime(double sceneTime, int location) const;
    // The extent of the graphic's own image, which scale handles stand on.
    std::optional<Rect> graphicOutputExtent() const;
    void updateGraphic();
    // The same at a time the caller has read from the graphic's scene already (the graphic's
    // value push finds the scene once for all its attributes).
    void updateGraphicAtTime(double sceneTime);
    // The same for a graphic that pushes all its attributes: it is this attribute's graphic,
    // and it has found its start (as an attribute time) and its scene's frame rate once.
    void updateGraphicAtAttributeTime(TQGraphic *graphic, double attributeTime, double framesPerSecond);

    // The interpolation's own cache, dropped with the sorted keyframes.
    TQInterpolationCache *interpolationCache() const { return myInterpolationCache.get(); }
    void setInterpolationCache(std::unique_ptr<TQInterpolationCache> cache) const;

    // Copies type, name, ranges and default value of another attribute (its key too), without
    // making a keyframe of the default: the second half of a split starts so.
    void takeSettingsFromAttribute(const TQGraphicAttribute *other);

    // Filter input descriptions.
    static int typeFromCIAttributeClassName(const QString &className);
    bool isCompatibleWithCIFilterAttributes(const QVariantMap &attributes) const;
    void takeSettingsFromCIFilterAttributes(const QVariantMap &attributes);

    void awakeFromInsert() override;
    void awakeFromFetch() override;
    void willSave() override;
    void didTurnIntoFault() override;
    void encodeWithCoder(ArchiveEncoder &coder) const override;
    void initWithCoder(ArchiveDecoder &coder) override;

    bool automaticallyNotifiesObserversForKey(const QString &key) const override;

protected:
    void ownValueDidChange(const QString &key) override;

private:
    float rangeValue(const QString &key, const QStringList &filterKeys, float fallback) const;
    void setRangeValue(const QString &key, float value, float current);
    // Bisects the sorted times down to two neighbours [lo, hi); the index of the keyframe
    // within the lookup tolerance when it meets one, else -1.
    std::ptrdiff_t bisectSortedTimes(double attributeTime, size_t &lo, size_t &hi) const;
    // The keyframe's index in the sorted list, or -1.
    std::ptrdiff_t sortedIndexOf(const TQTimedValue *timedValue) const;

    mutable std::vector<TQTimedValue *> myTimedValuesSortedByTime;
    mutable std::vector<double> mySortedTimes;
    mutable bool mySortedIsValid = false;
    mutable std::unique_ptr<TQInterpolationCache> myInterpolationCache;
    mutable std::optional<QString> myKey;
    QVariant myDefaultValue;
    // Between awaking and turning into a fault the attribute keeps its caches true to its own
    // changes.
    bool myReactsToOwnChanges = false;
    // The keyframe being added or removed through this attribute, whose move it tracks itself.
    TQTimedValue *myEditedTimedValue = nullptr;
};

// Archives of an attribute's default value: keyed for colours, classic for the other types,
// each holding one value of our closed value set (empty for a value that no archive holds).
// Invalid when the bytes hold anything else.
QByteArray TQArchivedDefaultValue(int type, const QVariant &value);
QVariant TQDefaultValueFromArchive(int type, const QByteArray &data);

} // namespace tq
