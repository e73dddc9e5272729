/*
 * Writes a short movie and a picture into a media folder, builds a document around them and saves
 * it beside that folder. makeSampleDocument runs the steps in a fixed order: media first, because
 * the import reads those files, then scene size and frame rate, then the tracks, the chapters and
 * the save. The track helpers share the one document and put each new track at index 0, so the
 * order of their calls decides what lies in front. A failing step ends the work, and the caller
 * gets an empty path.
 */
#include "SampleDocument.h"

#include "SampleMedia.h"

#include "Classes/model/TQBasicMovieDocument.h"
#include "Classes/model/TQChapterMarker.h"
#include "Classes/model/TQGraphicsTrack.h"
#include "Classes/model/TQImageFilter.h"
#include "Classes/model/TQScene.h"
#include "Classes/model/TQShapeGraphics.h"
#include "Classes/model/TQText.h"

#include "Platform/Base/Color.h"
#include "Platform/Base/Geometry.h"

#include <QDir>

namespace tq::sample {

namespace {

constexpr float kSceneWidth = 640;
constexpr float kSceneHeight = 360;
constexpr double kFramesPerSecond = 25;
// Sets both the length of the written movie and the time of the second chapter, so the two move
// together.
constexpr double kMovieSeconds = 4;
// The picture starts this long before the movie ends; the dissolve spans the overlap.
constexpr double kDissolveSeconds = 1;
// With the movie ending at 4 and an overlap of 1, the picture runs from 3 to 8 and so sets the end
// of the scene.
constexpr double kPictureSeconds = 5;
// The title runs from 0.5 to 7 and the oval from 1 to 7, so both are gone for the last second of
// the picture.
constexpr double kTitleStart = 0.5, kTitleSeconds = 6.5;
constexpr double kOvalStart = 1, kOvalSeconds = 6;

const QString kMovieFileName = QStringLiteral("Clip.mp4");
const QString kPictureFileName = QStringLiteral("Landscape.png");

Error sampleError(const QString &description, const QString &path = {})
{
    return Error::withDescription(applicationErrorDomain(), kProgramFailedErrorCode, description, path);
}

// Makes a new object in the document's context. The entity name has to belong to class T: if the
// object is of another class, the cast gives null, which callers treat as a failure.
template <typename T>
T *insert(TQBasicMovieDocument &document, const QString &entity)
{
    return qobject_cast<T *>(document.managedObjectContext()->insertNewObject(entity));
}

TQGraphicsTrack *addFrontTrack(TQBasicMovieDocument &document, const QString &name)
{
    TQScene *scene = document.scene();
    auto *track = insert<TQGraphicsTrack>(document, QStringLiteral("GraphicsTrack"));
    if (!track)
        return nullptr;
    // Index 0 pushes the earlier tracks back. Adding Clips, Shapes and Titles in turn leaves the
    // order Titles, Shapes, Clips.
    scene->insertObjectInSortedGraphicTracksAtIndex(track, 0);
    track->setUniqueNameFromName(name, scene);
    return track;
}

// The movie dissolving into the picture, which has a sepia effect.
[[nodiscard]] bool addClipsTrack(TQBasicMovieDocument &document, const QString &mediaFolder, Error *error)
{
    TQScene *scene = document.scene();
    TQGraphic *clip = scene->importGraphicsFromURLScaleLargeGraphics(QUrl::fromLocalFile(mediaFolder + QLatin1Char('/') + kMovieFileName),
                                                                     false, error);
    TQGraphic *picture = clip ? scene->importGraphicsFromURL(QUrl::fromLocalFile(mediaFolder + QLatin1Char('/') + kPictureFileName), error)
                              : nullptr;
    // Each step runs only if the one before gave an object, so the single test of dissolve covers
    // them all. A failed import reports through error, while a failed insertion leaves it alone
    // and makeSampleDocument supplies the message.
    TQGraphicsTrack *track = picture ? addFrontTrack(document, QStringLiteral("Clips")) : nullptr;
    auto *sepia = track ? insert<TQImageFilter>(document, QStringLiteral("ImageFilter")) : nullptr;
    auto *dissolve = sepia ? insert<TQImageFilter>(document, QStringLiteral("ImageFilter")) : nullptr;
    if (!dissolve)
        return false;
    track->insertObjectInGraphicsSortedByTimeAtIndex(clip, 0);
    track->insertObjectInGraphicsSortedByTimeAtIndex(picture, 1);
    // Counted back from the clip's own stop time, not from kMovieSeconds, so the overlap stays one
    // second even if the imported movie is slightly longer or shorter than asked for. For a stop
    // at 4 the picture starts at 3.
    picture->setStartTime(clip->stopTime() - kDissolveSeconds, 0);
    picture->setDuration(kPictureSeconds);
    sepia->setFilterName(QStringLiteral("CISepiaTone"));
    // The sepia filter hangs on the picture and changes it alone, whereas the dissolve goes on the
    // track, where it can join two neighbours.
    picture->addFiltersObject(sepia);
    dissolve->setFilterName(QStringLiteral("CIDissolveTransition"));
    dissolve->setStartTime(picture->startTime(), 0);
    dissolve->setTrack(track);
    // The dissolve is never told which graphics it joins. Both must already be on the track with
    // their final times when this runs, and the test below confirms that it found the movie as
    // source and the picture as target.
    track->updateTransitions();
    if (dissolve->sourceGraphic() != clip || dissolve->targetGraphic() != picture) {
        if (error)
            *error = sampleError(QStringLiteral("The dissolve does not join the movie and the picture."));
        return false;
    }
    return true;
}

// An oval that crosses the lower half of the picture.
bool addShapeTrack(TQBasicMovieDocument &document)
{
    TQGraphicsTrack *track = addFrontTrack(document, QStringLiteral("Shapes"));
    auto *oval = track ? insert<TQOvalGraphic>(document, QStringLiteral("OvalGraphic")) : nullptr;
    if (!oval)
        return false;
    oval->setTrack(track);
    oval->setStartTime(kOvalStart, 0);
    oval->setDuration(kOvalSeconds);
    oval->setUniqueNameFromName(QStringLiteral("Oval"), document.scene());
    const QString frame = QStringLiteral("frame");
    oval->setGraphicAttributeValueForKey(QVariant::fromValue(Color(1.0f, 0.6f, 0.1f, 0.8f)), QStringLiteral("fillColor"),
                                         oval->startTime(), false);
    oval->setGraphicAttributeValueForKey(QVariant::fromValue(Rect(40, 40, 120, 120)), frame, oval->startTime(), false);
    // Two values for the frame, at the start and the stop, make the oval travel. Its left edge
    // goes from 40 to 480 and its right edge ends at 600, which leaves the same margin of 40 in a
    // width of 640. Height and size stay the same.
    oval->setGraphicAttributeValueForKey(QVariant::fromValue(Rect(480, 40, 120, 120)), frame, oval->stopTime(), true);
    return true;
}

// The title in front of everything.
bool addTitleTrack(TQBasicMovieDocument &document)
{
    TQGraphicsTrack *track = addFrontTrack(document, QStringLiteral("Titles"));
    auto *title = track ? insert<TQText>(document, QStringLiteral("Text")) : nullptr;
    if (!title)
        return false;
    title->setTrack(track);
    title->setStartTime(kTitleStart, 0);
    title->setDuration(kTitleSeconds);
    title->setUniqueNameFromName(QStringLiteral("Title"), document.scene());
    const QString words = QStringLiteral("Scenira");
    // The run covers the whole text, from 0 over 7 characters for this word. Its length comes from
    // words, so another title needs no change here.
    const QVariantMap run{{QStringLiteral("location"), 0},
                          {QStringLiteral("length"), int(words.size())},
                          {QStringLiteral("fontSize"), 48.0},
                          {QStringLiteral("bold"), true},
                          {QStringLiteral("foregroundColor"), QStringLiteral("1 1 1 1")},
                          {QStringLiteral("alignment"), QStringLiteral("center")}};
    const double start = title->startTime();
    title->setGraphicAttributeValueForKey(QVariant::fromValue(TQAttributedString(words, {run})), QStringLiteral("attributedString"), start,
                                          false);
    // A width of 400 starting at 120 leaves 120 on the other side, which centres the box in the
    // scene. It begins at 220, clear of the oval, whose top is at 160.
    title->setGraphicAttributeValueForKey(QVariant::fromValue(Rect(120, 220, 400, 110)), QStringLiteral("frame"), start, false);
    title->setGraphicAttributeValueForKey(QVariant::fromValue(Color(0, 0, 0, 0.45f)), QStringLiteral("fillColor"), start, false);
    return true;
}

bool addChapterMarkers(TQBasicMovieDocument &document)
{
    // The second chapter begins where the movie ends and the dissolve is over, so it opens on the
    // picture alone.
    const std::pair<double, QString> chapters[] = {{0.0, QStringLiteral("Opening")}, {kMovieSeconds, QStringLiteral("Landscape")}};
    for (const auto &[time, name] : chapters) {
        auto *marker = insert<TQChapterMarker>(document, QStringLiteral("ChapterMarker"));
        if (!marker)
            return false;
        marker->setTime(time);
        marker->setName(name);
        document.scene()->addObjectForKey(marker, QStringLiteral("chapterMarkers"));
    }
    return true;
}

} // namespace

// Returns the absolute path of the saved document, or an empty string on failure. The error
// pointer may be null as far as this code's own messages go.
QString makeSampleDocument(const QString &folder, Error *error)
{
    const QDir dir(QDir(folder).absolutePath());
    const QString mediaFolder = dir.filePath(kSampleMediaFolderName);
    // mkpath also makes missing parent folders and succeeds if the folder is already there, which
    // lets the sample be made again in the same place.
    if (!QDir().mkpath(mediaFolder)) {
        if (error)
            *error = sampleError(QStringLiteral("The folder \"%1\" could not be made.").arg(mediaFolder), mediaFolder);
        return {};
    }
    MovieOptions movie;
    movie.size = QSize(int(kSceneWidth), int(kSceneHeight));
    movie.seconds = kMovieSeconds;
    movie.framesPerSecond = kFramesPerSecond;
    // The picture gets the movie's size, which is also the scene's, so both fill the frame without
    // scaling. If the movie fails, the picture is not attempted.
    if (!writeSampleMovie(QDir(mediaFolder).filePath(kMovieFileName), movie, error)
        || !writeSamplePicture(QDir(mediaFolder).filePath(kPictureFileName), movie.size, error))
        return {};

    TQBasicMovieDocument document;
    if (!document.initWithType(kSceniraMovieDocumentType, error))
        return {};
    TQScene *scene = document.scene();
    if (!scene) {
        if (error)
            *error = sampleError(QStringLiteral("The new document has no scene."));
        return {};
    }
    scene->setWidth(kSceneWidth);
    scene->setHeight(kSceneHeight);
    scene->setFramesPerSecond(kFramesPerSecond);
    if (!addClipsTrack(document, mediaFolder, error)) {
        // A message from the import or the dissolve check is more exact, so the general one is set
        // only when there is none yet.
        if (error && error->isNull())
            *error = sampleError(QStringLiteral("The sample's clips could not be made."));
        return {};
    }
    // These helpers take no error argument, so one message here serves all three. Shapes come
    // before titles to keep the title in front.
    if (!addShapeTrack(document) || !addTitleTrack(document) || !addChapterMarkers(document)) {
        if (error)
            *error = sampleError(QStringLiteral("The sample's graphics could not be made."));
        return {};
    }
    const QString path = dir.filePath(kSampleDocumentName + QLatin1Char('.')
                                      + PersistentDocument::fileExtensionForType(kSceniraMovieDocumentType));
    if (!document.saveToURL(QUrl::fromLocalFile(path), kSceniraMovieDocumentType, SaveOperation::SaveAs, error))
        return {};
    return path;
}

} // namespace tq::sample
