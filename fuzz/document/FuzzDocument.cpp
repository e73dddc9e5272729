// Feeds arbitrary bytes as an XML movie document: it opens or fails with a clear error, and an
// opened one answers every value, transform, image and clip of its graphics at odd times,
// takes an edit with undo and redo, and saves to a file that opens again. Never a crash.
#include "Classes/model/TQBasicMovieDocument.h"
#include "Classes/model/TQGraphicAttribute.h"
#include "Classes/model/TQGraphicsTrack.h"
#include "Classes/model/TQImageContext.h"
#include "Classes/model/TQScene.h"
#include "Classes/model/TQTimedValue.h"
#include "Platform/Base/RunLoop.h"
#include "Platform/Base/UndoManager.h"
#include "Platform/Imaging/Context.h"

#include <QFile>
#include <QGuiApplication>
#include <QTemporaryDir>
#include <QUrl>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>

using namespace tq;

namespace {

// The engine's own filters only: no plug-in bundles to load per run.
struct FuzzDocument : TQBasicMovieDocument {
    QString builtInPlugInsPath() const override { return QStringLiteral(SCENIRA_SOURCE_DIR "/fuzz/no-plug-ins"); }
};

// Ends a run-loop turn: queued notices are delivered and per-turn caches clear.
void turn()
{
    // The condition is false when first asked and true when asked again, so runUntil cannot return
    // before it has gone round once.
    int passes = 0;
    RunLoop::main().runUntil([&] { return passes++ >= 1; }, 1);
}

// Times before the start, far outside any sensible clip, and not finite. NaN compares false with
// everything, so a search by order must cope with finding neither an earlier nor a later
// neighbour.
constexpr double kTimes[] = {-1e12, -1, 0, 0.5, 2.25, 1e12,
                             std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity()};

// Keeps a run's work bounded however many objects the input makes.
constexpr size_t kMaxGraphics = 24;
// Counted per graphic: one pass over the list looks at no more than 24 × 24 = 576 attributes, each
// at the eight times above.
constexpr size_t kMaxAttributes = 24;

// Collects the first kMaxGraphics graphics, tracks included, since they are graphics too. The
// pointers are plain ones into the context, so the list must be fetched again after an edit that
// adds or deletes objects.
std::vector<TQGraphic *> graphicsOf(ManagedObjectContext *context)
{
    std::vector<TQGraphic *> graphics;
    for (ManagedObject *o : context->executeFetchRequest(FetchRequest(QStringLiteral("Graphic"))))
        if (auto *g = qobject_cast<TQGraphic *>(o); g && graphics.size() < kMaxGraphics)
            graphics.push_back(g);
    return graphics;
}

// Draws only a 32 by 32 rectangle at the origin, so the bitmap stays small whatever extent the
// input gives the image. A null image is a normal answer and is skipped.
void render(TQScene *scene, const Image &image)
{
    if (!image)
        return;
    tqRenderWithSceneContext(scene, [&](const Context &context, PixelFormat) {
        (void)context.createQImage(image, Rect(0, 0, 32, 32));
    });
}

// Asks a graphic for everything it can derive and drops the answers; only a crash or a sanitizer
// report counts as a failure. It runs on the opened document, beside a deleted neighbour, and
// again after undo and redo. The scene serves only to set up rendering, and is null when the
// document opened without one.
void exercise(TQGraphic *graphic, TQScene *scene)
{
    (void)graphic->startTime();
    (void)graphic->duration();
    (void)graphic->stopTime();
    (void)graphic->name();
    (void)graphic->track();
    (void)graphic->scene();
    (void)graphic->filterRootGraphic();
    (void)graphic->childFilters();
    (void)graphic->leafFilter();
    (void)graphic->currentLeafFilter();
    (void)graphic->graphicAndRelatedGraphics();
    QHash<qint64, bool> orphans;
    (void)graphic->isOrphan(orphans);
    size_t attributes = 0;
    for (TQGraphicAttribute *a : graphic->graphicAttributes()) {
        // Counts before comparing, so 24 attributes are examined and the 25th ends the loop.
        if (++attributes > kMaxAttributes)
            break;
        (void)a->key();
        (void)a->name();
        (void)a->defaultValue();
        (void)a->minValue();
        (void)a->maxValue();
        (void)a->currentValue();
        for (TQTimedValue *v : a->timedValuesSortedByTime()) {
            (void)v->value();
            (void)v->globalTime();
            (void)v->localizedStringValue();
            (void)v->x();
            (void)v->height();
        }
        for (double t : kTimes) {
            (void)a->valueAtTime(t);
            (void)a->closestTimedValueAtTime(t);
            (void)a->closestEarlierTimedValueAtTime(t);
            (void)a->closestLaterTimedValueAtTime(t);
            // The slope is asked only of attributes that hold numbers; the other lookups apply to
            // every type.
            if (a->numberType())
                (void)a->slopeAtTime(t);
            for (int location : a->pointValueLocations())
                (void)a->pointValueAtTime(t, location);
        }
    }
    (void)graphic->affineTransform();
    (void)graphic->affineTransformToTrack();
    (void)graphic->affineTransformToGlobal();
    (void)graphic->affineTransformFromGlobal();
    (void)graphic->clippingRect();
    graphic->prepareForRendering();
    render(scene, graphic->filteredAndTransformedToGlobalOutputCIImage());
    render(scene, graphic->transformedToTrackOutputCIImage());
    (void)graphic->posterImage();
}

void exerciseTrack(TQGraphicsTrack *track)
{
    for (double t : kTimes)
        (void)track->graphicAtTime(t);
    (void)track->currentGraphic();
    (void)track->graphicsSortedByTime();
    (void)track->rootGraphicsSortedByTimeIncludeTransitions(true);
    // Both start as null so that they hold a defined value even if the call finds no transition
    // and leaves them alone.
    TQGraphic *source = nullptr, *target = nullptr;
    (void)track->getTransitionSourceGraphicTargetGraphicForTime(&source, &target, 1);
    (void)track->layer();
}

// Moves, splits and sets a value on the first clip that allows it, as one undo group.
void edit(FuzzDocument &doc, const std::vector<TQGraphic *> &graphics)
{
    UndoManager *undo = doc.undoManager();
    // With grouping by event off, the group opened here lasts until endUndoGrouping, so the single
    // undo below takes back the clip's changes and the deletion together.
    undo->setGroupsByEvent(false);
    undo->beginUndoGrouping();
    for (TQGraphic *g : graphics) {
        // The list holds tracks as well as clips, and only a live clip is to be moved or split.
        if (qobject_cast<TQGraphicsTrack *>(g) || g->isDeleted())
            continue;
        // The move comes first, so the start time read below is the new one: a clip moved from 2
        // to 3 has its value at 3 written at 3.5.
        g->setStartTime(g->startTime() + 1, 0);
        const auto attributes = g->graphicAttributes();
        if (!attributes.empty()) {
            TQGraphicAttribute *a = attributes.front();
            a->setValueAtTime(a->valueAtTime(g->startTime()), g->startTime() + 0.5, true);
        }
        // Half the duration, with no start time added: a clip lasting 4 is split at 2, wherever it
        // begins.
        const double half = g->duration() / 2;
        if (g->canSplitAtAttributeTime(half))
            (void)g->splitAtAttributeTime(half);
        // One clip is enough, even if it had no attributes or could not be split.
        break;
    }
    // The others must cope with a deleted neighbour that they may still refer to.
    if (graphics.size() > 1 && !graphics.back()->isDeleted()) {
        doc.managedObjectContext()->deleteObject(graphics.back());
        // Settles the deletion's effects on related objects before the survivors are questioned.
        // The list still holds the deleted graphic, and a deletion may take others with it, hence
        // the isDeleted() test in the loop.
        doc.managedObjectContext()->processPendingChanges();
        for (TQGraphic *g : graphics)
            if (!g->isDeleted())
                exercise(g, doc.scene());
    }
    // Pending changes are processed while the group is still open, so that the undo steps they
    // register fall inside it.
    doc.managedObjectContext()->processPendingChanges();
    undo->endUndoGrouping();
    turn();
    if (undo->canUndo())
        undo->undo();
    // A turn after the undo and another after the redo let observers handle each state separately.
    turn();
    if (undo->canRedo())
        undo->redo();
    turn();
}

// Every run reuses the same path, so old content must go: a 10-byte input after a 100-byte one
// must not keep 90 stale bytes. A failed write aborts, as the run would otherwise test something
// other than its input.
void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(bytes) != bytes.size())
        std::abort();
}

} // namespace

// libFuzzer calls this once, before the first input. The application object is static because it
// must outlive this function and serve every run.
extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    // Must precede the application object, which picks its platform plug-in when constructed. A
    // value set by the caller is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    static QGuiApplication app(*argc, *argv);
    // Replaces the presenter with one that shows nothing, so no error waits for a user.
    PersistentDocument::setErrorPresenter([](PersistentDocument *, const Error &) { return true; });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static QTemporaryDir dir;
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    const QString path = dir.filePath(QStringLiteral("input.sceniraxml"));
    const QString copy = dir.filePath(QStringLiteral("copy.sceniraxml"));
    writeFile(path, bytes);
    // Removes the previous run's copy, so the reopening at the end can only read what this run
    // saved.
    QFile::remove(copy);
    Error error;
    {
        // The inner block destroys this document before the copy is opened, so the second one has
        // only the file to go by.
        FuzzDocument doc;
        if (!doc.readFromURL(QUrl::fromLocalFile(path), kSceniraXMLMovieDocumentType, &error)) {
            if (error.isNull() || error.localizedDescription().isEmpty())
                std::abort();   // a refusal says why
            if (qEnvironmentVariableIsSet("FUZZ_DOCUMENT_VERBOSE"))
                std::fprintf(stderr, "refused: %s\n", qPrintable(error.localizedDescription()));
            return 0;
        }
        TQScene *scene = doc.scene();
        // A document may open without a scene; its graphics are still exercised below.
        if (scene) {
            (void)scene->width();
            (void)scene->height();
            (void)scene->framesPerSecond();
            (void)scene->duration();
            (void)scene->backgroundColor();
            for (double t : kTimes)
                scene->setTime(t);
            // After the extreme times, returns to an ordinary one, at which the questions about
            // current graphics and values are then asked.
            scene->setTime(0.5);
            for (ManagedObject *o : scene->sortedGraphicTracks())
                if (auto *track = qobject_cast<TQGraphicsTrack *>(o))
                    exerciseTrack(track);
        }
        const std::vector<TQGraphic *> graphics = graphicsOf(doc.managedObjectContext());
        if (qEnvironmentVariableIsSet("FUZZ_DOCUMENT_VERBOSE"))
            std::fprintf(stderr, "opened: %zu graphics\n", graphics.size());
        for (TQGraphic *g : graphics)
            exercise(g, scene);
        if (scene)
            scene->updateDuration();
        turn();
        edit(doc, graphics);
        // Fetched afresh, because the split, the deletion, the undo and the redo may have changed
        // which graphics exist.
        for (TQGraphic *g : graphicsOf(doc.managedObjectContext()))
            exercise(g, doc.scene());
        // A refused save is acceptable if it gives a reason, but it leaves nothing to reopen, so
        // the run ends here.
        if (!doc.saveToURL(QUrl::fromLocalFile(copy), kSceniraXMLMovieDocumentType, SaveOperation::SaveAs, &error)) {
            if (error.isNull() || error.localizedDescription().isEmpty())
                std::abort();
            return 0;
        }
        turn();
    }
    // What was saved opens again.
    FuzzDocument again;
    if (!again.readFromURL(QUrl::fromLocalFile(copy), kSceniraXMLMovieDocumentType, &error))
        std::abort();
    (void)again.scene();
    return 0;
}
