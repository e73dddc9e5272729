#pragma once
// The base of everything placed in time on a track: images, clips, text, shapes, filters,
// transitions and the tracks themselves. Its start is stored relative to its parent (the head
// of its effect chain, else its track) and read as scene time; its duration has defaults and
// never outlasts its chain; its name is unique within the scene; its visual properties are
// keyframed attributes by key, whose current values are pushed into it at most once per
// run-loop turn (prepareForRendering).
//
// All times are seconds; every comparison of times uses TQTimeTolerance (0.01 s).
#include "Classes/model/TQGraphicAttributeType.h"
#include "Classes/model/TQManagedObject.h"
#include "Platform/Base/AffineTransform.h"
#include "Platform/Base/Geometry.h"
#include "Platform/Imaging/Image.h"

#include <QImage>

#include <QHash>
#include <QSet>
#include <QUrl>
#include <memory>
#include <optional>

namespace tq {

class Filter;
class TQGraphic;
class TQGraphicAttribute;
class TQGraphicsTrack;
class TQScene;
class TQTimedValue;

// Object: the graphic; user info {"key": the property's key}.
inline const QString kTQGraphicAttributedValueChangedNotification = QStringLiteral("TQGraphicAttributedValueChangedNotification");

inline const QString kTQDefaultImageDurationKey = QStringLiteral("DefaultImageDuration");
inline const QString kTQDefaultTransitionDurationKey = QStringLiteral("DefaultTransitionDuration");
inline const QString kTQMinimumTransitionDurationKey = QStringLiteral("MinimumTransitionDuration");

// While one lives the document holds still (opened on the main thread only; scopes nest):
// answers that are pure functions of the model may be kept per graphic and given again, so
// that a pass over a whole effect graph finds each once instead of once per question. Each
// outermost scope starts afresh (its generation); other threads never see a scope open.
class TQGraphicStillScope {
public:
    TQGraphicStillScope();
    ~TQGraphicStillScope();
    TQGraphicStillScope(const TQGraphicStillScope &) = delete;
    TQGraphicStillScope &operator=(const TQGraphicStillScope &) = delete;
    static bool isOpen();
    static quint64 generation();
};

// Answers kept per graphic for the open still scope; computed afresh outside one.
template <typename Value>
class TQGraphicStillMemo {
public:
    template <typename Compute>
    Value value(const TQGraphic *g, Compute &&compute)
    {
        if (!TQGraphicStillScope::isOpen())
            return compute();
        if (myGeneration != TQGraphicStillScope::generation()) {
            myValues.clear();
            myGeneration = TQGraphicStillScope::generation();
        }
        auto it = myValues.constFind(g);
        if (it == myValues.constEnd())
            it = myValues.insert(g, compute());
        return *it;
    }

private:
    QHash<const TQGraphic *, Value> myValues;
    quint64 myGeneration = 0;
};

// One flavour a graphic puts on a pasteboard: how the kit's pasteboard takes it, and what.
struct TQPasteboardFlavour {
    enum Kind { PropertyList, String, Data, URL };
    Kind kind = Data;
    QVariant value;
};
class TQGraphic : public TQManagedObject {
    Q_OBJECT
public:
    TQGraphic();
    ~TQGraphic() override;

    // Registers the duration defaults in the standard user defaults (done once when the first
    // graphic is made; callable again).
    static void registerDefaults();

    // Timing. Scene time is global; attribute time is relative to the graphic's own start.
    double startTime() const;
    double storedStartTime() const;   // relative to the parent
    // Mode 0 keeps the duration; modes 1 and 2 keep the stop time.
    virtual void setStartTime(double sceneTime, int mode);
    void setStartTime(double sceneTime) { setStartTime(sceneTime, 0); }
    virtual double duration() const;
    double nonClippedDuration() const;
    // What the graphic covers as the user sees it: its duration, or for one in a chain that
    // lasts nothing of its own (drawn while its chain's head is on) the rest of the head's.
    double shownDuration() const;
    double defaultDuration() const;
    static double minimumTransitionDuration();
    virtual void setDuration(double duration);
    double stopTime() const { return startTime() + duration(); }
    void setStopTime(double sceneTime) { setDuration(sceneTime - startTime()); }
    bool isTimeInDuration(double sceneTime) const;
    bool isCurrentTimeInDuration() const;
    int compareStartTime(const TQGraphic *other) const;
    int compareStopTime(const TQGraphic *other) const;
    int compareCenterTime(const TQGraphic *other) const;
    virtual bool canSplitAtAttributeTime(double attributeTime) const;
    // The second half, or null when the graphic cannot split there.
    virtual TQGraphic *splitAtAttributeTime(double attributeTime);

    // Names.
    QString name() const;
    void setName(const QString &name);
    // With a scene: unique among the names cached for this turn; without: by fetching.
    void setUniqueNameFromName(const QString &name, TQScene *scene);

    // Attributes.
    virtual std::vector<TQGraphicAttribute *> graphicAttributes() const;
    TQGraphicAttribute *graphicAttributeForKey(const QString &key) const;
    QSet<QString> graphicAttributeKeys() const;
    TQGraphicAttribute *addNewGraphicAttributeWithKey(const QString &key, int type);
    void setGraphicAttributeValueForKey(const QVariant &value, const QString &key, double sceneTime, bool createNewTimedValue);
    // Pushes every attribute's value at the scene time into the graphic, once per turn.
    void prepareForRendering();
    void postAttributedValueChangedForKey(const QString &key);
    virtual bool usesFilteredImagesForAttribute(const TQGraphicAttribute *attribute) const;
    // 0 untransformed, 1 into track coordinates, 2 into scene coordinates.
    virtual int imageTransformationModeForAttribute(const TQGraphicAttribute *attribute) const;

    // Relations.
    TQGraphicsTrack *storedTrack() const;
    virtual TQGraphicsTrack *track() const;
    virtual void setTrack(TQGraphicsTrack *track);
    virtual TQScene *scene() const;
    virtual bool isTransition() const { return false; }
    virtual bool isAudio() const { return false; }
    // Whether nothing in the scene reaches the graphic; `cache` holds answers by object number
    // across one cleaning pass.
    virtual bool isOrphan(QHash<qint64, bool> &cache) const;
    std::vector<TQTimedValue *> timedValuesThatHaveMeAsGraphicValue() const;

    // The effect tree (edges are keyframes whose value is another graphic). Every walk stops
    // on a cycle.
    virtual bool canBeFilterRootGraphic() const { return false; }
    virtual TQGraphic *filterParentGraphic() const { return nullptr; }
    TQGraphic *filterRootGraphic() const;
    bool isMainPathFilterRootGraphic() const;
    std::vector<TQGraphic *> childFilters() const;
    TQGraphic *leafFilter() const;
    TQGraphic *currentLeafFilter() const;
    // The live filter of a filter graphic; none for other kinds.
    virtual std::shared_ptr<Filter> ciFilter() const { return nullptr; }

    // The value push reads and writes attribute values through these, by the attribute's key
    // path; filter graphics route "ciFilter." paths to their filter's inputs.
    virtual QVariant valueForAttributeKeyPath(const QString &keyPath) const { return valueForKeyPath(keyPath); }
    virtual void setValueForAttributeKeyPath(const QVariant &value, const QString &keyPath) { setValueForKeyPath(value, keyPath); }

    // The rest of the effect tree: the graphic with everything joined to it through image
    // inputs now (read-only), and appending a filter at the end of the graphic's chain.
    std::vector<TQGraphic *> graphicAndRelatedGraphics() const;
    void addFiltersObject(TQGraphic *filter);

    // Geometry: transforms for the graphic's image (no attribute) or for an attribute's values,
    // into track and scene coordinates and back (TQGraphicGeometry).
    virtual AffineTransform affineTransformForAttribute(const TQGraphicAttribute *attribute) const;
    AffineTransform affineTransform() const { return affineTransformForAttribute(nullptr); }
    AffineTransform affineTransformToTrackForAttribute(const TQGraphicAttribute *attribute) const;
    AffineTransform affineTransformToTrack() const { return affineTransformToTrackForAttribute(nullptr); }
    virtual AffineTransform affineTransformToGlobalForAttribute(const TQGraphicAttribute *attribute) const;
    AffineTransform affineTransformToGlobal() const { return affineTransformToGlobalForAttribute(nullptr); }
    AffineTransform affineTransformFromGlobalForAttribute(const TQGraphicAttribute *attribute) const;
    AffineTransform affineTransformFromGlobal() const { return affineTransformFromGlobalForAttribute(nullptr); }

    // Images: the graphic's own (each kind overrides it; the base prepares and has none), the
    // output of its active effect chain, and both moved into track or scene coordinates.
    virtual Image outputCIImage();
    Image filteredOutputCIImage();
    Image transformedToTrackOutputCIImage();
    Image transformedToGlobalOutputCIImage();
    Image filteredAndTransformedToTrackOutputCIImage();
    Image filteredAndTransformedToGlobalOutputCIImage();
    // The extent of the own image, or the zero rect.
    Rect clippingRect();
    // The cached poster, made on first demand (at most 400 x 300 unless the image needs less
    // than halving); null for images under 10 pixels on a side.
    virtual QImage posterImage();
    void setPosterImage(const QImage &image);
    QImage updatePosterImage();
    // The poster for a caller that cannot wait for one made in the background (graphics whose
    // poster comes from their media record, TQPosterCache.h); the others answer posterImage().
    virtual QImage posterImageNow() { return posterImage(); }
    // Announces a change of "posterImage" once a poster made in the background has arrived.
    void posterImageDidArrive();

    // Values pushed in from the "offset", "scale" and "angle" attributes.
    Point offset() const { return myOffset; }
    void setOffset(Point offset);
    Size scale() const { return myScale; }
    void setScale(Size scale);
    float angle() const { return myAngle; }
    void setAngle(float radians);

    // Pasteboard flavours (TQGraphicPasteboard.h): the types in the order a copy offers them
    // (the file URL first when there is one), the file URL of the graphic's media, and the
    // content of one type.
    virtual QStringList writablePasteboardTypes() const;
    virtual QUrl pasteboardURL() const { return {}; }
    std::optional<TQPasteboardFlavour> pasteboardFlavourForType(const QString &type);

    void setNilValueForKey(const QString &key) override;
    bool automaticallyNotifiesObserversForKey(const QString &key) const override;

    void awakeFromInsert() override;
    void awakeFromFetch() override;
    void prepareForDeletion() override;
    void didTurnIntoFault() override;
    void encodeWithCoder(ArchiveEncoder &coder) const override;
    void initWithCoder(ArchiveDecoder &coder) override;

protected:
    // The base of relative start times: the parent's scene start, 0 without parent.
    double parentStartTime() const;
    // After a start or duration change of a chain head that stopped at `oldStopTime`:
    // transitions of the track, then the scene's duration.
    void chainTimingDidChange(double oldStopTime);

    int myIsSettingPosterImage = 0;
    // The graphic tells its tracks when it joins or leaves one (see TQGraphicsTrack).
    void startReactingToTrackChanges();
    void ownValueWillChange(const QString &key) override;
    void ownValueDidChange(const QString &key) override;
    bool myReactsToTrackChanges = false;
    TQGraphicsTrack *myTrackBeforeChange = nullptr;
    QImage myPosterImage;
    Point myOffset;
    Size myScale{1.0, 1.0};
    float myAngle = 0;
};

// Whether making `input` an image input of `consumer` would close a circle: the consumer
// already feeds the input, directly or further down its effects (or they are the same).
bool tqReferenceClosesCycle(const TQGraphic *consumer, const TQGraphic *input);

// The graphic a QVariant holds (a to-one value), or null.
TQGraphic *tqGraphicFromVariant(const QVariant &value);

} // namespace tq
