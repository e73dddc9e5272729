#pragma once
// Clips that are not in the document yet: what a drag over the timeline, or a paste being
// prepared, will become. Each answers the clip face from its own fields, so that rows can draw,
// measure and place it, and turns itself into a real graphic of a scene when the drop or the
// paste is carried out (importGraphicToScene). One class per kind of content.
//
// Everything such a clip holds came from a pasteboard and is outside input: the reader that
// makes them (TQTimelineController's drops) checks it first; an archived graphic is recreated
// only through the model's checked unarchiver.
#include "Classes/model/TQAttributedString.h"
#include "Classes/timeline/TQTimelineProtocols.h"
#include "Platform/Imaging/Filter.h"

#include <QVariantMap>
#include <optional>

namespace tq {

class TQGraphic;
class TQMovieCacheDB;
class TQScene;

// The entity names a copied graphic's clip dictionary may carry, and its keys.
inline const QString kTQClipDictionaryEntityNameKey = QStringLiteral("entityName");
inline const QString kTQClipDictionaryAttributesKey = QStringLiteral("attributes");
inline const QString kTQClipDictionaryArchivedObjectKey = QStringLiteral("archivedObject");
// Durations the user has not set: a transition's, and every other clip's.
inline constexpr double kTQDefaultTemporaryTransitionDuration = 2.0;
inline constexpr double kTQDefaultTemporaryImageDuration = 5.0;
// The image resources that stand for shapes and texts.
inline const QString kTQLineClipPosterName = QStringLiteral("TQLineCanvasTool");
inline const QString kTQRectangleClipPosterName = QStringLiteral("TQRectangleCanvasTool");
inline const QString kTQOvalClipPosterName = QStringLiteral("TQOvalCanvasTool");
inline const QString kTQTextClipPosterName = QStringLiteral("text.png");

class TQTimelineTemporaryClip : public TQTimelineClipProtocol {
public:
    // The class the dictionary's entity name asks for (a warning and null for any other name).
    static std::shared_ptr<TQTimelineTemporaryClip> clipWithArchiveDictionary(const QVariantMap &dictionary);
    // Keeps the dictionary; a "duration" among its attributes that is finite and not negative
    // becomes the clip's.
    explicit TQTimelineTemporaryClip(const QVariantMap &archiveDictionary = {});
    ~TQTimelineTemporaryClip() override;

    // The new graphic in the scene's context (on no track), or null. A clip made from a copied
    // graphic recreates that graphic.
    virtual TQGraphic *importGraphicToScene(TQScene &scene);
    void setShouldOffsetLaterClips(bool offset) { myOffsetLaterClipsDisabled = !offset; }
    bool shouldOffsetLaterClips() const { return !myOffsetLaterClipsDisabled; }
    virtual QString posterImageName() const { return {}; }
    const QVariantMap &archiveDictionary() const { return myArchiveDictionary; }
    virtual bool isTransition() const { return false; }

    TQTimelineMediaType mediaType() const override { return kTQTimelineStillMediaType; }
    QImage posterImage() const override;
    QUrl movieURL() const override { return {}; }
    double movieStartTime() const override { return 0; }
    TQTimelineClipRef sourceClip() const override { return nullptr; }
    TQTimelineClipRef targetClip() const override { return nullptr; }
    QString title() const override { return {}; }
    void setTitle(const QString &) override {}
    TQTimelineTrackRef track() const override { return nullptr; }
    void setTrack(const TQTimelineTrackRef &) override {}
    double startTime() const override { return myStartTime; }
    void setStartTime(double seconds) override { myStartTime = seconds; }
    void moveEdge(TQTimelineClipEdge, double) override {}
    // The duration field; 0 (or anything up to TQTimeTolerance) stands for the kind's default.
    double duration() const override { return myDuration; }
    void setDuration(double seconds) override { myDuration = seconds; }
    double timeOffsetForClipsAfterThis() const override;
    std::vector<TQTimelineAttributeRef> attributes() const override { return {}; }

protected:
    // The graphic recreated from the archive, or null (no archive, or one the model refuses).
    TQGraphic *unarchivedGraphic(TQScene &scene) const;
    // The duration field when it is set, else `fallback`.
    double durationOr(double fallback) const;
    mutable std::optional<QImage> myPosterImage;

private:
    double myStartTime = 0;
    double myDuration = 0;
    bool myOffsetLaterClipsDisabled = false;
    QVariantMap myArchiveDictionary;
};

class TQTimelineLineGraphicClip : public TQTimelineTemporaryClip {
public:
    using TQTimelineTemporaryClip::TQTimelineTemporaryClip;
    QString posterImageName() const override { return kTQLineClipPosterName; }
};

class TQTimelineRectangleGraphicClip : public TQTimelineTemporaryClip {
public:
    using TQTimelineTemporaryClip::TQTimelineTemporaryClip;
    QString posterImageName() const override { return kTQRectangleClipPosterName; }
};

class TQTimelineOvalGraphicClip : public TQTimelineTemporaryClip {
public:
    using TQTimelineTemporaryClip::TQTimelineTemporaryClip;
    QString posterImageName() const override { return kTQOvalClipPosterName; }
};

class TQTimelineCIFilterClip : public TQTimelineTemporaryClip {
public:
    // A copied filter graphic: its filter is the one its stored filter name makes, if any.
    explicit TQTimelineCIFilterClip(const QVariantMap &archiveDictionary);
    // The catalogue's shared filter of that name (none for a name that makes no filter).
    static std::shared_ptr<TQTimelineCIFilterClip> clipWithFilterName(const QString &name);
    const ConstFilterPtr &filter() const { return myFilter; }
    // Whether the filter can head an effects stack (a generator): it then pushes later clips.
    bool canBeEffectsStackRoot() const;

    bool isTransition() const override;
    TQGraphic *importGraphicToScene(TQScene &scene) override;
    TQTimelineMediaType mediaType() const override;
    double duration() const override;
    double timeOffsetForClipsAfterThis() const override;
    QImage posterImage() const override;
    QString title() const override;

private:
    TQTimelineCIFilterClip(const QVariantMap &archiveDictionary, ConstFilterPtr filter);
    ConstFilterPtr myFilter;
};

class TQTimelineImageClip : public TQTimelineTemporaryClip {
public:
    using TQTimelineTemporaryClip::TQTimelineTemporaryClip;
    explicit TQTimelineImageClip(const QUrl &url);
    // Bytes already decoded within the imaging layer's limits; `picture` is that decoding.
    TQTimelineImageClip(const QByteArray &imageData, const QImage &picture);
    const QUrl &URL() const { return myURL; }
    const QByteArray &imageData() const { return myImageData; }

    TQGraphic *importGraphicToScene(TQScene &scene) override;
    QImage posterImage() const override;
    double duration() const override;
    QString title() const override;

private:
    QUrl myURL;
    QByteArray myImageData;
};

class TQTimelineMovieClip : public TQTimelineTemporaryClip {
public:
    using TQTimelineTemporaryClip::TQTimelineTemporaryClip;
    // The movie cache that knows the movie's duration and poster (the shared one when null).
    TQTimelineMovieClip(const QUrl &url, TQMovieCacheDB *cache);
    const QUrl &URL() const { return myURL; }

    // Asks, after the drop has returned, whether the first movie with video in a scene that
    // had no track sets the scene's size and frame rate.
    TQGraphic *importGraphicToScene(TQScene &scene) override;
    QUrl movieURL() const override { return myURL; }
    QImage posterImage() const override;
    // The cache record's duration, else that of its movie once loaded (both kept), else the
    // default image duration (asked again next time).
    double duration() const override;
    QString title() const override;

private:
    TQMovieCacheDB &cache() const;
    QUrl myURL;
    TQMovieCacheDB *myCache = nullptr;
};

class TQTimelineTextClip : public TQTimelineTemporaryClip {
public:
    using TQTimelineTemporaryClip::TQTimelineTemporaryClip;
    explicit TQTimelineTextClip(const QUrl &url);
    explicit TQTimelineTextClip(const TQAttributedString &string);
    const QUrl &URL() const { return myURL; }
    const std::optional<TQAttributedString> &attributedString() const { return myAttributedString; }

    TQGraphic *importGraphicToScene(TQScene &scene) override;
    QString posterImageName() const override { return kTQTextClipPosterName; }
    double duration() const override;
    QString title() const override;

private:
    QUrl myURL;
    std::optional<TQAttributedString> myAttributedString;
};

// The user's default durations, read each time they are asked for.
double tqDefaultTemporaryImageDuration();
double tqDefaultTemporaryTransitionDuration();

} // namespace tq
