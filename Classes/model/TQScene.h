#pragma once
// The root object of a document's store: size, frame rate, duration and background colour,
// the graphics tracks in stacking order, chapter markers and the audio mixer; and, while the
// document is open, the current time, the canvas that shows the scene and two per-turn caches.
#include "Classes/model/TQManagedObject.h"
#include "Platform/Base/Color.h"
#include "Platform/Media/Chapter.h"

#include <QSet>
#include <QUrl>

namespace tq {

class TQGraphicsTrack;

// The key of a new track's name in the strings table; "%d" stands for its number.
inline const QString kTQNewTrackNameFormat = QStringLiteral("Track %d");

class Error;
class TQGraphic;
class TQGraphicAttribute;
class TQMovieClip;
class TQSceneView;
class TQTimedValue;

inline const QString kTQSceneTimeDidChangeNotification = QStringLiteral("TQSceneTimeDidChangeNotification");

// What a drop of a file onto the scene does.
enum TQDragOperation : int { kTQDragOperationNone = 0, kTQDragOperationCopy = 1 };

// Why a file was not imported (TQSceneImport.cpp). Every error names the file and carries its
// path under kFilePathErrorKey.
inline const QString kTQImportErrorDomain = QStringLiteral("org.scenira.ImportErrorDomain");
enum TQImportErrorCode {
    kTQImportNotALocalFileError = 1,   // the URL names no local file
    kTQImportFileNotFoundError = 2,
    kTQImportDocumentFileError = 3,    // one of our own document files (either store type)
    kTQImportUnknownKindError = 4,     // no movie, sound, image, PDF or text file
    kTQImportUnreadableFileError = 5,  // of a known kind, but damaged or unreadable
};

class TQScene : public TQManagedObject {
    Q_OBJECT
public:
    TQScene();
    ~TQScene() override;

    // Current time in seconds: not stored, 0 when made or fetched. Moves of 0.01 s or less are
    // ignored; the time never exceeds the duration.
    double time() const { return myTime; }
    void setTime(double seconds);

    float width() const;    // 1280 when unset
    float height() const;   // 720 when unset
    void setWidth(float width);
    void setHeight(float height);
    double framesPerSecond() const;
    void setFramesPerSecond(double rate);
    double duration() const;
    // Stores the duration when it differs from the stored one by 0.01 s or more.
    void setDuration(double seconds);
    // The largest start + duration of the graphics that head a chain on a track; 0 without.
    // A full scan: edits tell the scene what changed instead (below), which costs a scan only
    // when the longest graphic may have become shorter.
    void updateDuration();
    // A graphic on one of the scene's tracks that counts for the duration now stops at
    // `newStopTime` instead of `oldStopTime` (scene seconds).
    void graphicStopTimeDidChange(double oldStopTime, double newStopTime);
    // Graphics joined a track of the scene, or (`removed`) left one.
    void graphicsOfTrackDidChange(const std::vector<ManagedObject *> &graphics, bool removed);

    QVariant backgroundColor() const;   // a Color, or nothing
    void setBackgroundColor(const QVariant &color);

    // The tracks ascending by layer (ties by age); index 0 is the lowest layer.
    std::vector<ManagedObject *> sortedGraphicTracks() const;
    // Gives the track a layer that places it at `index` and adds it to the scene.
    void insertObjectInSortedGraphicTracksAtIndex(ManagedObject *track, int index);
    // A new track on top of all, named kTQNewTrackNameFormat as the strings table gives it with
    // the number of tracks there are then, unique among the graphics' names. Null when the
    // scene has no context.
    TQGraphicsTrack *insertNewTopTrack();
    void removeObjectFromSortedGraphicTracksAtIndex(int index);

    // The view that shows the scene (it is asked to redraw when the background changes), or
    // null. A view that goes away clears itself here.
    TQSceneView *canvas() const { return myCanvas; }
    void setCanvas(TQSceneView *canvas);

    // The names of all graphics on all tracks, built once per run-loop turn in the default
    // mode; naming adds the names it gives out.
    QSet<QString> &graphicNames();
    void clearGraphicNames();
    // `name` when no graphic has it, else "<base>.<n>" with the smallest n free; taken at once.
    QString uniqueGraphicName(const QString &name, const QString &base);

    bool isGraphicPreparedForRendering(const ManagedObject *graphic) const;
    void setIsPreparedForRenderingForGraphic(bool prepared, const ManagedObject *graphic);
    void clearPreparedGraphics();

    // Importing files (TQSceneImport.cpp). The kind comes from the URL with its symbolic links
    // resolved; names and media records use the URL as given.
    // Copy for a movie, sound, image, PDF or text file that is no document of ours, else none.
    int dragOperationForURL(const QUrl &url) const;
    // A new graphic for the file (a TQImage, a TQMovieClip for movies, sound and PDF, a TQText),
    // inserted into the scene's context but on no track, and the undo action named
    // "Add Graphics"; the movie of a clip is open and loaded; a text file that cannot be read
    // gives a TQText that keeps the text of a new one. Null with `error` set when the file is
    // not imported: then nothing was inserted and no undo action named. Images larger than
    // the scene both ways are scaled down to fit when `scaleLargeGraphics` is set.
    TQGraphic *importGraphicsFromURL(const QUrl &url, Error *error = nullptr);
    TQGraphic *importGraphicsFromURLScaleLargeGraphics(const QUrl &url, bool scaleLargeGraphics, Error *error = nullptr);
    // A new keyframe of the attribute at the current time, or one second later for each keyframe
    // already within 0.01 s there, holding the attribute's value at its time. Null (nothing
    // inserted) when no free time is found within one step per keyframe (times so large that a
    // second is lost in rounding).
    TQTimedValue *insertTimedValueForGraphicAttribute(TQGraphicAttribute *attribute);

    // Takes the size from the clip's movie, and the frame rate when the movie has one video
    // track whose rate (samples over its duration) lies between 1 and 40 frames a second.
    void sizeToMovieClip(const TQMovieClip *clip);

    // Chapters (TQChapterMarker.cpp). The time scale: whole frames a second, 600 when the rate
    // is below 1. The list: the markers in time order, each named by its name or else by its
    // position (from 1, in the user's locale), its time kept within the scene's duration.
    int32_t chapterTimeScale() const;
    std::vector<Chapter> chapterList() const;
    // Gives the movie file the markers as its chapter track (the file is copied with them and
    // replaced only by a complete copy). True when the scene has markers, whether or not that
    // worked: a failure is told through `error` alone.
    [[nodiscard]] bool addChapterMarkersToMovie(const QString &moviePath, Error *error) const;

    void awakeFromInsert() override;
    void awakeFromFetch() override;
    void willSave() override;
    void willTurnIntoFault() override;
    void didTurnIntoFault() override;

    bool automaticallyNotifiesObserversForKey(const QString &key) const override;

private:
    void startObservingSelf();

    double myTime = 0;
    std::unique_ptr<FunctionObserver> mySelfObserver;
    std::unique_ptr<QSet<qint64>> myPreparedGraphics;
    TQSceneView *myCanvas = nullptr;
    std::unique_ptr<QSet<QString>> myGraphicNames;
    QHash<QString, int> myGraphicNameSuffixes;   // per base name: the suffix its last search ended on
    bool myPreparedClearPending = false;
};

// Archives of a colour in the classic form, as the scene keeps its background.
QByteArray tqArchivedColorData(const Color &color);
std::optional<Color> tqColorFromArchivedData(const QByteArray &data);

} // namespace tq
