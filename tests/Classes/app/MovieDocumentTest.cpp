// The movie document: built around a movie, saved and reopened on both store types with and
// without its media, reverted, its metadata, orphans, the media faults, the reset notices,
// printing, the model strings file and the hand-over to the exporter.
#include "Classes/app/TQMovieDocument.h"
#include "Classes/canvas/TQCanvas.h"
#include "Classes/model/TQDocumentNotifications.h"
#include "Classes/model/TQGraphicsTrack.h"
#include "Classes/model/TQImage.h"
#include "Classes/model/TQMediaData.h"
#include "Classes/model/TQMovieClip.h"
#include "Classes/model/TQScene.h"
#include "Platform/Base/Log.h"
#include "Platform/Base/NotificationCenter.h"
#include "Platform/Base/RunLoop.h"
#include "Platform/Imaging/ImageIO.h"
#include "Platform/Media/ExportComponent.h"
#include "Platform/Media/Movie.h"
#include "Platform/Store/PersistentStore.h"

#include <QBuffer>
#include <QFile>
#include <QMessageBox>
#include <QPrinter>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace tq;

namespace {

// The size, rate and length are shared by the writer below and the tests' expectations, so
// changing one changes both sides. The rate has to stay a whole number, because the writer shifts
// it into fixed point.
constexpr int kMovieWidth = 64;
constexpr int kMovieHeight = 48;
constexpr int kMovieFramesPerSecond = 10;
constexpr double kMovieSeconds = 1.0;

// A one-second grey movie written through the media layer's default exporter.
bool writeMovie(const QString &path)
{
    auto component = ExportComponentRegistry::open(ExportComponentRegistry::defaultDescription());
    if (!component)
        return false;
    // 64 x 48 pixels at 4 bytes each make 12288 bytes, all 128, so the picture is the same
    // whichever order the channels are read in. One buffer serves every frame.
    std::vector<uint8_t> pixels(size_t(kMovieWidth * kMovieHeight * 4), 128);
    ExportImageDescription description;
    description.width = kMovieWidth;
    description.height = kMovieHeight;
    description.rowBytes = 4 * kMovieWidth;
    description.dataSize = int64_t(pixels.size());
    const int16_t added = component->addVideoDataSource(
        600,
        [](FourCharCode property, void *value) -> int16_t {
            // The duration is given in the same 600 units per second as the source is added with:
            // one second is 600 units, which at 10 frames per second leaves 60 units for a frame.
            if (property == kVideoPropertyDuration) {
                *static_cast<MediaTime *>(value) = MediaTime::fromSeconds(kMovieSeconds, 600);
                return 0;
            }
            // The rate travels as 16.16 fixed point: 10 << 16 is 655360. A plain 10 would be read
            // as a tiny fraction of a frame per second.
            if (property == kVideoPropertyFrameRate) {
                *static_cast<int32_t *>(value) = kMovieFramesPerSecond << 16;
                return 0;
            }
            // A nonzero result tells the exporter that nothing was written to `value`, so it must
            // not read it.
            return -50;
        },
        [&](ExportFrameRequest &r) -> int16_t {
            // The request is handed pointers to this function's locals, not copies. `pixels` and
            // `description` therefore have to stay alive until exportFromProceduresToFile has
            // returned, and the lambda must not be kept beyond it.
            r.actualTime = r.requestedTime;
            r.data = pixels.data();
            r.dataSize = description.dataSize;
            r.description = &description;
            r.descriptionType = fourCharCode("vide");
            r.actualSampleCount = 1;
            return 0;
        });
    // Both calls report success as 0. If the source was not added, the && stops before an export
    // without any frames is tried.
    return added == 0 && component->exportFromProceduresToFile(path) == 0;
}

// A solid blue PNG of the given size. Tests call it again with the same size to get the bytes they
// expect, and use different sizes where two pictures must be told apart.
QByteArray pngBytes(int width, int height)
{
    QImage image(width, height, QImage::Format_ARGB32);
    image.fill(Qt::blue);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// Opening for writing truncates, so writing an empty array leaves an existing file with zero bytes
// and still returns true, since 0 bytes written equals the size asked for. One test empties a
// picture this way.
bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// A file that cannot be opened and a file of zero bytes both come back as an empty array, so
// comparing two results only proves something when the first one was not empty.
QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Objects that are not a T are skipped without a word, so the size of the result counts only those
// of the wanted class. A mismatched entity name and type would look like an empty store.
template <typename T>
std::vector<T *> fetchAll(TQMovieDocument &doc, const QString &entity)
{
    std::vector<T *> result;
    for (ManagedObject *o : doc.managedObjectContext()->executeFetchRequest(FetchRequest(entity)))
        if (auto *t = qobject_cast<T *>(o))
            result.push_back(t);
    return result;
}

// Counts the document's reset notices.
struct ResetWatch {
    // Both observers capture `this` and are registered for this one document, so a watch must stay
    // where it was built. Declare it after the document and after any setup whose notices should
    // not be counted.
    explicit ResetWatch(TQMovieDocument &doc)
    {
        NotificationCenter &center = NotificationCenter::defaultCenter();
        center.addObserver(kTQDocumentWillResetNotification, &doc, [this](const Notification &) { ++willReset; }, &owner);
        center.addObserver(kTQDocumentDidResetNotification, &doc, [this](const Notification &) { ++didReset; }, &owner);
    }
    // `owner` is the key that both observers were added under, so one call removes the two.
    // Without it a later notice would count into a destroyed object.
    ~ResetWatch() { NotificationCenter::defaultCenter().removeObserver(&owner); }
    QObject owner;
    int willReset = 0;
    int didReset = 0;
};

// An image on a track of the document's scene showing `urlString`.
TQImage *addImage(TQMovieDocument &doc, const QString &urlString)
{
    // Each call makes its own track and puts it first in the scene. The file behind the URL need
    // not exist, which lets tests build records whose media is missing. Putting the track in the
    // scene matters: a save removes tracks that belong to no scene, as the orphan test shows.
    ManagedObjectContext *context = doc.managedObjectContext();
    auto *track = qobject_cast<TQGraphicsTrack *>(context->insertNewObject("GraphicsTrack"));
    doc.scene()->insertObjectInSortedGraphicTracksAtIndex(track, 0);
    auto *image = qobject_cast<TQImage *>(context->insertNewObject("Image"));
    image->setMediaData(TQImageMediaData::imageMediaDataWithURLString(urlString, context));
    image->setTrack(track);
    image->setDuration(1);
    return image;
}

// One run of the saving test: the type to save as, the file extension that goes with it, and
// whether the media bytes are to be stored inside the document.
struct StoreCase {
    QString documentType;
    QString extension;
    bool selfContained;
};

class MovieDocumentSaving : public ::testing::TestWithParam<StoreCase> {};

} // namespace

TEST(MovieDocument, OpeningAMovieGivesAnUntitledXMLDocumentAroundIt)
{
    QTemporaryDir dir;
    const QString moviePath = dir.filePath("clip.mov");
    ASSERT_TRUE(writeMovie(moviePath));
    TQMovieDocument doc;
    Error error;
    ASSERT_TRUE(doc.initWithContentsOfURL(QUrl::fromLocalFile(moviePath), kSceniraMovieDocumentType, &error))
        << error.localizedDescription().toStdString();
    // The movie is imported, not adopted as the document's file, so the document has no URL of its
    // own. Its store type is looked up from the type the document now has, not from the one passed
    // to the open call.
    EXPECT_TRUE(doc.fileURL().isEmpty());
    EXPECT_EQ(doc.persistentStoreTypeForFileType(doc.fileType()), kXMLStoreType);
    ASSERT_NE(doc.scene(), nullptr);

    // The imported clip on a new track, the scene sized to the movie.
    const auto tracks = doc.scene()->sortedGraphicTracks();
    ASSERT_EQ(tracks.size(), 1u);
    auto *track = qobject_cast<TQGraphicsTrack *>(tracks[0]);
    EXPECT_EQ(track->name(), "Track 1");
    const auto graphics = track->graphicsSortedByTime();
    ASSERT_EQ(graphics.size(), 1u);
    auto *clip = qobject_cast<TQMovieClip *>(graphics.front());
    ASSERT_TRUE(clip && clip->qtMovie());
    EXPECT_EQ(clip->name(), "clip");
    // The expected size is taken from the imported movie and not from the constants, so it holds
    // for whatever natural size the exporter recorded. The rate gets a tolerance instead: 9.5 to
    // 10.5 passes.
    const QSizeF natural = clip->qtMovie()->naturalSize();
    EXPECT_EQ(doc.scene()->width(), float(natural.width()));
    EXPECT_EQ(doc.scene()->height(), float(natural.height()));
    EXPECT_NEAR(doc.scene()->framesPerSecond(), kMovieFramesPerSecond, 0.5);
    EXPECT_TRUE(doc.canSaveDocument());
}

TEST(MovieDocument, StoresAreToldFromTextsByTheirContent)
{
    QTemporaryDir dir;
    // An XML store under a text name opens as a store; an XML text becomes a new document.
    const QString store = dir.filePath("store.txt"), text = dir.filePath("notes.xml");
    {
        // The inner block destroys the first document before the store is opened again, so the
        // width of 321 can only come from the file.
        TQMovieDocument doc;
        ASSERT_TRUE(doc.initWithType(kSceniraXMLMovieDocumentType));
        doc.scene()->setWidth(321);
        ASSERT_TRUE(doc.saveToURL(QUrl::fromLocalFile(store), kSceniraXMLMovieDocumentType, SaveOperation::SaveAs));
    }
    ASSERT_TRUE(writeFile(text, "<?xml version=\"1.0\"?>\n<notes><note>Shot list</note></notes>\n"));
    TQMovieDocument opened;
    Error error;
    ASSERT_TRUE(opened.initWithContentsOfURL(QUrl::fromLocalFile(store), kSceniraXMLMovieDocumentType, &error)) << error.localizedDescription().toStdString();
    // The URL tells the two outcomes apart: a recognised store keeps its path as the document's
    // file, while a text that was built into a new document leaves the URL empty and its own file
    // unchanged.
    EXPECT_EQ(opened.fileURL(), QUrl::fromLocalFile(store));
    EXPECT_EQ(opened.scene()->width(), 321);
    TQMovieDocument around;
    ASSERT_TRUE(around.initWithContentsOfURL(QUrl::fromLocalFile(text), kSceniraMovieDocumentType, &error)) << error.localizedDescription().toStdString();
    EXPECT_TRUE(around.fileURL().isEmpty());
    EXPECT_EQ(readFile(text), QByteArray("<?xml version=\"1.0\"?>\n<notes><note>Shot list</note></notes>\n"));
}

TEST(MovieDocument, BadFilesAreRefusedNamingThem)
{
    QTemporaryDir dir;
    // Well-formed store XML that names a different model, so it has to be refused for the model
    // and not for its syntax.
    const QByteArray otherModel = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<scenira-store format=\"2\" model=\"SomethingElse\" modelVersion=\"1\" "
                                  "uuid=\"0b7d5a4e-1111-4222-8333-944455556666\" next=\"1\">\n</scenira-store>\n";
    // Four kinds of bad content: an SQLite header followed by 3000 junk bytes, store XML cut off
    // inside an attribute, a store of another model, and bytes of no known format. The header's
    // zero byte is added separately because a QByteArray made from a C string stops at the first
    // zero.
    const struct {
        const char *name;
        QByteArray bytes;
    } cases[] = {
        {"damaged.scenira", QByteArray("SQLite format 3") + QByteArray(1, '\0') + QByteArray(3000, 'x')},
        {"damaged.sceniraxml", "<?xml version=\"1.0\"?>\n<scenira-store format=\"2\" model=\"TQMovieDocument\"><object _entity="},
        {"other.sceniraxml", otherModel},
        {"unknown.bin", QByteArray(4096, '\x01')},
    };
    for (const auto &c : cases) {
        const QString path = dir.filePath(c.name);
        ASSERT_TRUE(writeFile(path, c.bytes));
        TQMovieDocument doc;
        Error error;
        // All the files are opened with the same document type, whatever their extension, so the
        // refusal has to come from the content. The error must carry the file name, and the bytes
        // on disk must be the same afterwards.
        EXPECT_FALSE(doc.initWithContentsOfURL(QUrl::fromLocalFile(path), kSceniraMovieDocumentType, &error)) << c.name;
        EXPECT_TRUE(error.localizedDescription().contains(c.name)) << c.name << ": " << error.localizedDescription().toStdString();
        EXPECT_EQ(readFile(path), c.bytes) << c.name << " is left as it was";
    }
    // A missing file is tried outside the loop, since it has no bytes to write first or to compare
    // afterwards.
    TQMovieDocument doc;
    Error error;
    EXPECT_FALSE(doc.initWithContentsOfURL(QUrl::fromLocalFile(dir.filePath("gone.scenira")), kSceniraMovieDocumentType, &error));
    EXPECT_TRUE(error.localizedDescription().contains("gone.scenira"));
}

// Runs once for each StoreCase: import a movie, save it, read it back in a second document,
// revert, and for self-contained cases turn the flag off and save again. The later steps read the
// file that the earlier ones wrote, so their order matters.
TEST_P(MovieDocumentSaving, SavesReopensAndReverts)
{
    const StoreCase c = GetParam();
    QTemporaryDir dir;
    const QString moviePath = dir.filePath("clip.mov");
    ASSERT_TRUE(writeMovie(moviePath));
    // The movie's bytes are kept for comparison with what a self-contained document has stored in
    // its media record.
    const QByteArray movieBytes = readFile(moviePath);
    const QString docPath = dir.filePath("movie." + c.extension);
    {
        TQMovieDocument doc;
        ASSERT_TRUE(doc.initWithContentsOfURL(QUrl::fromLocalFile(moviePath), kSceniraMovieDocumentType));
        // The document is built around the movie: its clip on the first track.
        ASSERT_EQ(doc.scene()->sortedGraphicTracks().size(), 1u);
        const auto graphics = qobject_cast<TQGraphicsTrack *>(doc.scene()->sortedGraphicTracks().front())->graphicsSortedByTime();
        ASSERT_EQ(graphics.size(), 1u);
        auto *clip = qobject_cast<TQMovieClip *>(graphics.front());
        ASSERT_TRUE(clip);
        // The name is looked for again in the saved metadata's text, and the scene's duration is
        // brought up to date because the metadata must report the clip's one second.
        clip->setName("Opening shot");
        doc.scene()->updateDuration();
        doc.setValueForKey(c.selfContained, "isSelfContained");   // as the save panel's choice sets it
        EXPECT_EQ(doc.isSelfContained(), c.selfContained);
        ResetWatch resets(doc);
        Error error;
        ASSERT_TRUE(doc.saveToURL(QUrl::fromLocalFile(docPath), c.documentType, SaveOperation::SaveAs, &error))
            << error.localizedDescription().toStdString();
        // One save posts exactly one pair of notices and empties the undo history. The second save
        // has nothing to write: it still returns true but posts nothing, so the count stays at 1.
        EXPECT_EQ(resets.willReset, 1);
        EXPECT_EQ(resets.didReset, 1);
        EXPECT_FALSE(doc.undoManager()->canUndo());
        EXPECT_FALSE(doc.isDocumentEdited());
        EXPECT_FALSE(doc.canSaveDocument()) << "nothing to save";
        EXPECT_TRUE(doc.saveDocument());
        EXPECT_EQ(resets.willReset, 1) << "saving an unchanged document does nothing";
    }

    TQMovieDocument doc;
    Error error;
    ASSERT_TRUE(doc.initWithContentsOfURL(QUrl::fromLocalFile(docPath), c.documentType, &error)) << error.localizedDescription().toStdString();
    EXPECT_EQ(doc.isSelfContained(), c.selfContained);
    // The metadata is read through the reopened document's store, so these values have been
    // through the file. The flag is stored as a number, 1 or 0, and the text holds one entry per
    // line, so the clip's name must match a whole line.
    const QVariantMap metadata = doc.managedObjectContext()->persistentStoreCoordinator()->metadata();
    EXPECT_DOUBLE_EQ(metadata.value(kTQMetadataDurationKey).toDouble(), kMovieSeconds);
    EXPECT_DOUBLE_EQ(metadata.value(kTQMetadataPixelWidthKey).toDouble(), doc.scene()->width());
    EXPECT_DOUBLE_EQ(metadata.value(kTQMetadataPixelHeightKey).toDouble(), doc.scene()->height());
    EXPECT_TRUE(metadata.value(kTQMetadataTextContentKey).toString().split('\n').contains("Opening shot"));
    EXPECT_EQ(metadata.value(kTQMetadataVersionKey).toString(), "1.0");
    EXPECT_EQ(metadata.value(kTQIsSelfContainedKey).toLongLong(), c.selfContained ? 1 : 0);
    EXPECT_FALSE(metadata.contains(kTQPosterImageDataKey)) << "no canvas, no poster";

    auto records = fetchAll<TQMovieMediaData>(doc, "MovieMediaData");
    ASSERT_EQ(records.size(), 1u);
    // A self-contained file holds the movie byte for byte; otherwise the record exists but its
    // data is empty and only the URL leads to the media.
    EXPECT_EQ(records[0]->data(), c.selfContained ? movieBytes : QByteArray());
    auto *track = qobject_cast<TQGraphicsTrack *>(doc.scene()->sortedGraphicTracks().at(0));
    EXPECT_EQ(track->name(), "Track 1");

    // Revert drops an edit and tells everyone twice, even when it fails.
    track->setName("Edited");
    ResetWatch resets(doc);
    ASSERT_TRUE(doc.revertToContentsOfURL(doc.fileURL(), doc.fileType(), &error)) << error.localizedDescription().toStdString();
    EXPECT_EQ(resets.willReset, 1);
    EXPECT_EQ(resets.didReset, 1);
    ASSERT_NE(doc.scene(), nullptr);
    // The track is looked up from the scene again and not through the pointer taken before the
    // revert, which belongs to the state that was dropped.
    EXPECT_EQ(qobject_cast<TQGraphicsTrack *>(doc.scene()->sortedGraphicTracks().at(0))->name(), "Track 1");
    // Reverting to a file that does not exist fails, yet both notices arrive again, taking the
    // counts from 1 to 2. An observer that lets go of the document at the first notice can rely on
    // the second.
    EXPECT_FALSE(doc.revertToContentsOfURL(QUrl::fromLocalFile(dir.filePath("gone")), doc.fileType(), &error));
    EXPECT_EQ(resets.willReset, 2);
    EXPECT_EQ(resets.didReset, 2);

    // The flag turned off takes the bytes out again at the next save.
    if (c.selfContained) {
        // The revert just before this failed, so the document is loaded from its real file again
        // first. The rename then gives the save something to write, since saving an unchanged
        // document does nothing.
        ASSERT_TRUE(doc.revertToContentsOfURL(QUrl::fromLocalFile(docPath), c.documentType, &error));
        doc.setIsSelfContained(false);
        fetchAll<TQGraphicsTrack>(doc, "GraphicsTrack").at(0)->setName("Changed");
        ASSERT_TRUE(doc.saveDocument(&error)) << error.localizedDescription().toStdString();
        TQMovieDocument reopened;
        // A fresh document shows that the bytes have left the file itself and not just the memory
        // of the one that saved it.
        ASSERT_TRUE(reopened.initWithContentsOfURL(QUrl::fromLocalFile(docPath), c.documentType));
        EXPECT_FALSE(reopened.isSelfContained());
        EXPECT_TRUE(fetchAll<TQMovieMediaData>(reopened, "MovieMediaData").at(0)->data().isEmpty());
    }
}

// Two store types, each with and without its media, give four runs.
INSTANTIATE_TEST_SUITE_P(StoreTypes, MovieDocumentSaving,
                         ::testing::Values(StoreCase{kSceniraMovieDocumentType, "scenira", false}, StoreCase{kSceniraMovieDocumentType, "scenira", true},
                                           StoreCase{kSceniraXMLMovieDocumentType, "sceniraxml", false},
                                           StoreCase{kSceniraXMLMovieDocumentType, "sceniraxml", true}));

TEST(MovieDocument, RemovingMediaBytesKeepsTheOnlyCopyOfAGoneFile)
{
    QTemporaryDir dir;
    const QString present = dir.filePath("present.png"), gone = dir.filePath("gone.png");
    ASSERT_TRUE(writeFile(present, pngBytes(4, 4)));
    TQMovieDocument doc;
    ASSERT_TRUE(doc.initWithType(kSceniraMovieDocumentType));
    TQImage *kept = addImage(doc, QUrl::fromLocalFile(present).toString());
    // Nothing is written at this path, so the bytes set on the record below are the only copy.
    // They come from a 5 x 5 picture and the other record's from a 4 x 4 one, so the final check
    // cannot pass with the wrong record's data.
    TQImage *only = addImage(doc, QUrl::fromLocalFile(gone).toString());
    kept->mediaData()->setData(pngBytes(4, 4));
    only->mediaData()->setData(pngBytes(5, 5));
    doc.removeAllMediaData();
    EXPECT_TRUE(kept->mediaData()->data().isEmpty());
    EXPECT_EQ(only->mediaData()->data(), pngBytes(5, 5));
}

TEST(MovieDocument, ASelfContainedSaveFailsNamingAFileItCannotRead)
{
    QTemporaryDir dir;
    const QString docPath = dir.filePath("doc.scenira");
    TQMovieDocument doc;
    ASSERT_TRUE(doc.initWithType(kSceniraMovieDocumentType));
    // An orphan whose file is gone is cleaned before any bytes are read: it fails nothing.
    auto *orphan = qobject_cast<TQMovieMediaData *>(doc.managedObjectContext()->insertNewObject("MovieMediaData"));
    orphan->setUrlString(QUrl::fromLocalFile(dir.filePath("orphan.mov")).toString());
    doc.setIsSelfContained(true);
    Error error;
    ASSERT_TRUE(doc.saveToURL(QUrl::fromLocalFile(docPath), kSceniraMovieDocumentType, SaveOperation::SaveAs, &error))
        << error.localizedDescription().toStdString();
    EXPECT_TRUE(fetchAll<TQMovieMediaData>(doc, "MovieMediaData").empty());
    // Taken after the successful save, so the failed one below can be shown to leave the file as
    // it was, byte for byte.
    const QByteArray saved = readFile(docPath);

    addImage(doc, QUrl::fromLocalFile(dir.filePath("missing-picture.png")).toString());
    ResetWatch resets(doc);
    EXPECT_FALSE(doc.saveDocument(&error));
    EXPECT_TRUE(error.localizedDescription().contains("missing-picture.png")) << error.localizedDescription().toStdString();
    EXPECT_TRUE(doc.canSaveDocument()) << "the changes are still there";
    EXPECT_EQ(readFile(docPath), saved);
    // A save that fails while reading media still posts both notices, once each, so observers are
    // not left waiting for the second.
    EXPECT_EQ(resets.willReset, 1);
    EXPECT_EQ(resets.didReset, 1);
}

TEST(MovieDocument, AFailedSelfContainedSaveLeavesNoUndoStepAndNoBytesAndNamesAnEmptyFile)
{
    QTemporaryDir dir;
    const QString docPath = dir.filePath("doc.scenira"), good = dir.filePath("good.png"), emptied = dir.filePath("emptied.png");
    ASSERT_TRUE(writeFile(good, pngBytes(4, 4)));
    ASSERT_TRUE(writeFile(emptied, pngBytes(4, 4)));
    TQMovieDocument doc;
    ASSERT_TRUE(doc.initWithType(kSceniraMovieDocumentType));
    TQImage *first = addImage(doc, QUrl::fromLocalFile(good).toString());
    addImage(doc, QUrl::fromLocalFile(emptied).toString());
    ASSERT_TRUE(doc.saveToURL(QUrl::fromLocalFile(docPath), kSceniraMovieDocumentType, SaveOperation::SaveAs));
    const QByteArray saved = readFile(docPath);
    // Grouping by event would leave the group open until the event loop runs, which it does not do
    // here. With explicit groups the rename is exactly one closed undo step.
    doc.undoManager()->setGroupsByEvent(false);
    const QString name = first->name();
    doc.undoManager()->beginUndoGrouping();
    first->setName("Edited");
    doc.undoManager()->endUndoGrouping();
    ASSERT_TRUE(writeFile(emptied, QByteArray()));   // emptied before the save
    doc.setIsSelfContained(true);
    Error error;
    EXPECT_FALSE(doc.saveDocument(&error));
    EXPECT_TRUE(error.localizedDescription().contains("emptied.png")) << error.localizedDescription().toStdString();
    EXPECT_TRUE(error.localizedDescription().contains("empty")) << error.localizedDescription().toStdString();
    EXPECT_EQ(readFile(docPath), saved);
    // This picture is readable, so its bytes may have been read before the empty file stopped the
    // save. Either way its record must end up without data.
    EXPECT_TRUE(first->mediaData()->data().isEmpty()) << "the bytes read for the failed save are gone";
    // The first undo takes back the user's edit, not the reading of the media.
    ASSERT_TRUE(doc.undoManager()->canUndo());
    doc.undoManager()->undo();
    EXPECT_EQ(first->name(), name);
    // One undo has to use up the whole history. A step left over would mean that the failed save
    // or the change of the flag had registered something of its own.
    EXPECT_FALSE(doc.undoManager()->canUndo());
}

TEST(MovieDocument, MediaTooLargeForTheStoreIsRefusedBeforeAnythingIsRead)
{
    QTemporaryDir dir;
    const QString docPath = dir.filePath("doc.scenira"), picture = dir.filePath("large.png");
    constexpr qint64 kLimit = 2000;
    // A small PNG followed by 6000 zero bytes: the file is over three times the limit of 2000 set
    // below.
    ASSERT_TRUE(writeFile(picture, pngBytes(4, 4) + QByteArray(3 * kLimit, '\0')));
    TQMovieDocument doc;
    ASSERT_TRUE(doc.initWithType(kSceniraMovieDocumentType));
    // The first save comes before the limit is set and the picture added, because it creates the
    // store that the limit is set on and the file that must survive the refusal.
    ASSERT_TRUE(doc.saveToURL(QUrl::fromLocalFile(docPath), kSceniraMovieDocumentType, SaveOperation::SaveAs));
    const QByteArray saved = readFile(docPath);
    doc.managedObjectContext()->persistentStoreCoordinator()->persistentStore()->setMaximumObjectSize(kLimit);
    TQImage *image = addImage(doc, QUrl::fromLocalFile(picture).toString());
    doc.setIsSelfContained(true);
    Error error;
    EXPECT_FALSE(doc.saveDocument(&error));
    // The code sets this refusal apart from a file that cannot be read, which is also reported
    // with the file's name.
    EXPECT_EQ(error.code(), kStoreObjectTooLargeError);
    EXPECT_TRUE(error.localizedDescription().contains("large.png")) << error.localizedDescription().toStdString();
    EXPECT_TRUE(image->mediaData()->data().isEmpty()) << "nothing was read";
    EXPECT_EQ(readFile(docPath), saved);

    // The XML store's limit is the whole file's: its base64 text of every media file together.
    const qint64 xmlLimit = PersistentStore::limitsOfType(kXMLStoreType).fileBytes;
    EXPECT_GT(xmlLimit, 0);
    // Base64 turns 3 bytes into 4 characters, so the XML store needs a third more room than the
    // media itself, while SQLite keeps the 3 bytes as they are.
    EXPECT_EQ(PersistentStore::storedBinarySize(kXMLStoreType, 3), 4);
    EXPECT_EQ(PersistentStore::storedBinarySize(kSQLiteStoreType, 3), 3);
    EXPECT_GT(PersistentStore::limitsOfType(kSQLiteStoreType).objectBytes, 0);
}

TEST(MovieDocument, OrphansGoAtTheNextSave)
{
    QTemporaryDir dir;
    TQMovieDocument doc;
    ASSERT_TRUE(doc.initWithType(kSceniraMovieDocumentType));
    // The picture file is never written. What keeps a record through the save is an image on a
    // track of the scene that shows it, not a file on disk.
    TQImage *kept = addImage(doc, QUrl::fromLocalFile(dir.filePath("b.png")).toString());
    // A track that left the scene, and a media record no image shows.
    doc.managedObjectContext()->insertNewObject("GraphicsTrack");
    TQImageMediaData::imageMediaDataWithURLString(QUrl::fromLocalFile(dir.filePath("unused.png")).toString(), doc.managedObjectContext());
    ASSERT_TRUE(doc.saveToURL(QUrl::fromLocalFile(dir.filePath("doc.scenira")), kSceniraMovieDocumentType, SaveOperation::SaveAs));
    // There were two tracks and two image records before the save. Comparing the pointers shows
    // that the survivors are the ones in use, not merely that one of each is left.
    const auto tracks = fetchAll<TQGraphicsTrack>(doc, "GraphicsTrack");
    ASSERT_EQ(tracks.size(), 1u);
    EXPECT_EQ(kept->track(), tracks[0]);
    const auto records = fetchAll<TQImageMediaData>(doc, "ImageMediaData");
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0], kept->mediaData());
}

TEST(MovieDocument, TheResetDropsPendingMissingMediaSlices)
{
    QTemporaryDir dir;
    TQMovieDocument doc;
    ASSERT_TRUE(doc.initWithType(kSceniraMovieDocumentType));
    int inspectorShown = 0;
    // The shower is a static hook shared by all documents, and this one captures a local by
    // reference. It has to be cleared before the test returns, or a later check would write to a
    // dead variable.
    TQMovieDocument::setMediaDataInspectorShower([&](TQMovieDocument &) { ++inspectorShown; });
    std::vector<QPointer<TQMediaData>> records;
    for (int i = 0; i < 6; ++i) {
        const QString path = dir.filePath(QStringLiteral("p%1.png").arg(i));
        ASSERT_TRUE(writeFile(path, pngBytes(2, 2)));
        records.emplace_back(addImage(doc, QUrl::fromLocalFile(path).toString())->mediaData());
    }
    // No elapsed time is below -1 second, so the check stops after a record and leaves the rest as
    // delayed work. With six records some are therefore still pending when the save's reset comes
    // to drop them.
    doc.setMissingMediaSliceSeconds(-1);   // every record ends its slice
    doc.checkForMissingMediaInMediaDatas(records);
    EXPECT_TRUE(doc.hasPendingDelayedWork());
    ASSERT_TRUE(doc.saveToURL(QUrl::fromLocalFile(dir.filePath("doc.scenira")), kSceniraMovieDocumentType, SaveOperation::SaveAs));
    EXPECT_FALSE(doc.hasPendingDelayedWork());

    // A record whose file is gone brings up the inspector.
    QFile::remove(dir.filePath("p3.png"));
    // With the normal slice length back, the check gets through these few records in one go. One
    // file of the six is gone, so the inspector is asked for once; the earlier check found every
    // file in place.
    doc.setMissingMediaSliceSeconds(TQMovieDocument::kMissingMediaSliceSeconds);
    doc.checkForMissingMedia();
    EXPECT_EQ(inspectorShown, 1);
    TQMovieDocument::setMediaDataInspectorShower({});
}

TEST(MovieDocument, CapturesAreCappedToTheSurfaceBudget)
{
    // A normal size passes unchanged, and a huge square shrinks to 8192 x 8192 with its shape
    // kept. For a very long strip the long side is cut to kMaxSurfaceSide and the short side ends
    // at 1, not 0. A zero or NaN side gives an empty size.
    const struct {
        Size asked;
        Size expected;
    } cases[] = {
        {Size(1280, 720), Size(1280, 720)},
        {Size(99999, 99999), Size(8192, 8192)},
        {Size(100000, 10), Size(kMaxSurfaceSide, 1)},
        {Size(0, 10), Size()},
        {Size(std::nan(""), 10), Size()},
    };
    for (const auto &c : cases) {
        const Size got = TQMovieDocument::cappedCaptureSize(c.asked);
        EXPECT_EQ(got.width, c.expected.width) << c.asked.width << "x" << c.asked.height;
        EXPECT_EQ(got.height, c.expected.height) << c.asked.width << "x" << c.asked.height;
    }
}

TEST(MovieDocument, PosterAndPrintComeFromTheCanvas)
{
    QTemporaryDir dir;
    TQMovieDocument doc;
    ASSERT_TRUE(doc.initWithType(kSceniraMovieDocumentType));
    doc.scene()->setWidth(80);
    doc.scene()->setHeight(60);
    // The poster is drawn from a canvas showing the scene, so one has to exist before the save.
    // The saving test has no canvas and finds no poster in its metadata.
    TQCanvas canvas(Rect(0, 0, 80, 60));
    canvas.setScene(doc.scene());
    canvas.show();
    ASSERT_TRUE(doc.saveToURL(QUrl::fromLocalFile(dir.filePath("doc.scenira")), kSceniraMovieDocumentType, SaveOperation::SaveAs));
    const QByteArray poster = doc.managedObjectContext()->persistentStoreCoordinator()->metadata().value(kTQPosterImageDataKey).toByteArray();
    ASSERT_FALSE(poster.isEmpty());
    EXPECT_TRUE(looksLikeJpeg2000(poster));
    EXPECT_EQ(decodeJpeg2000(poster).size(), QSize(80, 60));

    const QImage printed = doc.printImage();
    // The print image has two pixels per scene point: 160 x 120 pixels at a device pixel ratio of
    // 2 still measure 80 x 60.
    EXPECT_EQ(printed.size(), QSize(160, 120));
    EXPECT_EQ(printed.deviceIndependentSize(), QSizeF(80, 60));
    QPrinter printer(QPrinter::HighResolution);
    // Writing to a PDF file lets the print run without a printer, and the result can be checked by
    // its opening bytes.
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(dir.filePath("frame.pdf"));
    Error error;
    EXPECT_TRUE(doc.printToPrinter(printer, &error)) << error.localizedDescription().toStdString();
    EXPECT_TRUE(readFile(dir.filePath("frame.pdf")).startsWith("%PDF"));
    const QPageLayout layout = printer.pageLayout();
    // The document size is the printable part of the page in points: the full sheet less the
    // margins on both sides.
    const Size size = TQMovieDocument::documentSize(layout);
    const QRectF paper = layout.fullRect(QPageLayout::Point);
    const QMarginsF margins = layout.margins(QPageLayout::Point);
    EXPECT_NEAR(size.width, paper.width() - margins.left() - margins.right(), 0.01);
    EXPECT_NEAR(size.height, paper.height() - margins.top() - margins.bottom(), 0.01);
    // The canvas lets go of the scene while the document that owns it is still alive.
    canvas.setScene(nullptr);
}

TEST(MovieDocument, ModelStringsFileHasOneSortedLinePerName)
{
    QTemporaryDir dir;
    TQMovieDocument doc;
    const QString path = dir.filePath("Model.strings");
    ASSERT_TRUE(doc.writeModelStringsFileToPath(path));
    const QString text = QString::fromUtf8(readFile(path));
    EXPECT_TRUE(text.endsWith('\n'));
    // The text ends with a line break, so splitting it gives one empty string after the last line.
    // It is removed, or it would break both the order check and the count.
    QStringList lines = text.split('\n');
    lines.removeLast();
    QStringList sorted = lines;
    // QString's own comparison goes by character code, not by the user's language, so the expected
    // order is the same on every machine.
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(lines, sorted);
    EXPECT_EQ(lines.count("\"Entity/Scene\" = \"Scene\";"), 1);
    EXPECT_EQ(lines.count("\"Entity/GraphicsTrack\" = \"Graphics Track\";"), 1);
    EXPECT_EQ(lines.filter(QRegularExpression("^\"Property/urlString\" = ")).size(), 1) << "each property once";
    EXPECT_EQ(QSet<QString>(lines.begin(), lines.end()).size(), lines.size());
}

TEST(MovieDocument, ExportWaitsForASaveAndHandsOverTheAbsolutePath)
{
    QTemporaryDir dir;
    TQMovieDocument doc;
    ASSERT_TRUE(doc.initWithType(kSceniraMovieDocumentType));
    QStringList launched;
    // The launcher is static too and stands in for starting the exporter, collecting the paths it
    // is given. It captures a local, so it is cleared at the end.
    TQMovieDocument::setExportLauncher([&](const QString &path) { launched << path; });
    Error error;
    // A document that was never saved has no path to hand over: the result is empty and the error
    // carries the same sentence that the sheet shows later.
    EXPECT_TRUE(doc.exportPath(&error).isEmpty());
    EXPECT_EQ(error.localizedDescription(), "The document needs to be saved before exporting can be done.");

    const QString docPath = dir.filePath("doc.scenira");
    ASSERT_TRUE(doc.saveToURL(QUrl::fromLocalFile(docPath), kSceniraMovieDocumentType, SaveOperation::SaveAs));
    doc.exportToQTMovie();
    ASSERT_EQ(launched.size(), 1);
    EXPECT_EQ(launched[0], QFileInfo(docPath).absoluteFilePath());

    // With changes, the sheet asks first; Save saves, then exports.
    doc.scene()->setWidth(320);
    QWidget window;
    window.show();
    // The call returns with the sheet still open, so the message box can be found as a child of
    // the window and answered from here.
    doc.saveMovie(&window);
    QMessageBox *box = window.findChild<QMessageBox *>();
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->text(), "Save changes?");
    EXPECT_EQ(box->informativeText(), "The document needs to be saved before exporting can be done.");
    ASSERT_EQ(box->buttons().size(), 2);
    QPushButton *save = nullptr;
    // The button is found by its label, because a message box arranges its buttons differently
    // from platform to platform.
    for (QAbstractButton *b : box->buttons())
        if (b->text() == "Save")
            save = qobject_cast<QPushButton *>(b);
    ASSERT_NE(save, nullptr);
    save->click();
    // The export need not have happened when click() returns, so the loop runs until the second
    // path arrives, for at most 5 seconds. The document must then be unchanged again, which shows
    // that the save came with it.
    EXPECT_TRUE(RunLoop::main().runUntil([&] { return launched.size() == 2; }, 5));
    EXPECT_FALSE(doc.canSaveDocument());
    TQMovieDocument::setExportLauncher({});
}

TEST(MovieDocument, TheImportCommandHandsAFileURLToTheWindow)
{
    TQMovieDocument doc;
    QList<QUrl> imported;
    TQMovieDocument::setGraphicsImporter([&](TQMovieDocument &, const QList<QUrl> &urls) { imported += urls; });
    QStringList logged;
    // The handler replaces the global log output, so the previous one is kept and put back before
    // the checks.
    const LogHandler previous = setLogHandler([&](const QString &line) { logged << line; });
    doc.handleImportScriptCommand({{"path", QStringLiteral("/tmp/clip one.mov")}}, "import A");
    doc.handleImportScriptCommand({}, "import B");
    // 42 could be converted to the string "42", but only a real string counts as a path, so a
    // number gets the same message as no path at all.
    doc.handleImportScriptCommand({{"path", 42}}, "import C");
    doc.handleImportScriptCommand({{"path", QStringLiteral("relative.mov")}}, "import D");
    // An empty string is still a string, so it passes the first check and fails at making a URL,
    // as the relative path does. Each log line repeats the command text, which tells the four
    // failures apart.
    doc.handleImportScriptCommand({{"path", QString()}}, "import E");
    setLogHandler(previous);
    TQMovieDocument::setGraphicsImporter({});
    EXPECT_EQ(imported, QList<QUrl>{QUrl::fromLocalFile("/tmp/clip one.mov")});
    EXPECT_TRUE(logged.filter("No path in script command: import B").size() == 1);
    EXPECT_TRUE(logged.filter("No path in script command: import C").size() == 1);
    EXPECT_TRUE(logged.filter("Could not create URL from file path in script command: import D").size() == 1);
    EXPECT_TRUE(logged.filter("Could not create URL from file path in script command: import E").size() == 1);
}

TEST(MovieDocument, ACloseButtonEndsItsSheet)
{
    QWidget window;
    window.show();
    QDialog sheet(&window);
    sheet.setWindowModality(Qt::WindowModal);
    auto *close = new QPushButton("Close", &sheet);
    // -1 is neither Accepted nor Rejected, so the later check also shows that the finished signal
    // was sent.
    int finished = -1;
    QObject::connect(&sheet, &QDialog::finished, [&](int result) { finished = result; });
    sheet.open();
    ASSERT_TRUE(sheet.isVisible());
    // Only the button is passed in. The sheet is found as the button's window, is ended as
    // accepted, and its parent window stays open.
    TQMovieDocument::endSheetForSendersWindow(close);
    EXPECT_FALSE(sheet.isVisible());
    EXPECT_EQ(finished, QDialog::Accepted);
    EXPECT_TRUE(window.isVisible());
    TQMovieDocument::endSheetForSendersWindow(nullptr);   // nothing to end
}


// A picture brings no frame rate: the document built around it plays at the canvas's fallback
// rate; a movie keeps its own.
TEST(MovieDocument, ADocumentAroundAPictureGetsTheFallbackFrameRate)
{
    QTemporaryDir dir;
    const QString picture = dir.filePath("still.png"), movie = dir.filePath("clip.mov");
    ASSERT_TRUE(writeFile(picture, pngBytes(8, 6)));
    ASSERT_TRUE(writeMovie(movie));
    // The same open call is made for a still picture and for a movie; `ownRate` says which of them
    // brings a frame rate with it.
    const struct {
        QString path;
        bool ownRate;
    } cases[] = {{picture, false}, {movie, true}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        TQMovieDocument doc;
        Error error;
        ASSERT_TRUE(doc.initWithContentsOfURL(QUrl::fromLocalFile(c.path), kSceniraMovieDocumentType, &error))
            << error.localizedDescription().toStdString();
        if (c.ownRate)
            EXPECT_NEAR(doc.scene()->framesPerSecond(), kMovieFramesPerSecond, 0.5);
        else
            EXPECT_EQ(doc.scene()->framesPerSecond(), TQCanvas::kFallbackFramesPerSecond);
        // Whichever way the rate was reached, it must be one that the canvas can play at, so a
        // rate of zero from the picture would fail here too.
        EXPECT_TRUE(TQCanvas::isUsableFrameRate(doc.scene()->framesPerSecond()));
    }
}
