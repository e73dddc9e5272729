// Writes the seeds of fuzz_document: small XML movie documents made through the model.
//   fuzz_document_seeds <folder>
#include "Classes/model/TQBasicMovieDocument.h"
#include "Classes/model/TQGraphicAttribute.h"
#include "Classes/model/TQGraphicsTrack.h"
#include "Classes/model/TQImage.h"
#include "Classes/model/TQImageFilter.h"
#include "Classes/model/TQScene.h"
#include "Classes/model/TQTimedValue.h"
#include "Platform/Base/Color.h"

#include <QDir>
#include <QGuiApplication>
#include <QUrl>

#include <cstdio>
#include <functional>

using namespace tq;

namespace {

// A document with shortcuts for building its contents. Each one inserts objects into the
// document's own context, so they work only once initWithType has succeeded, as write() ensures
// before it calls a builder.
struct SeedDocument : TQBasicMovieDocument {
    // The same folder as the fuzz target uses, so a seed cannot depend on a plug-in filter that is
    // absent when it is fuzzed.
    QString builtInPlugInsPath() const override { return QStringLiteral(SCENIRA_SOURCE_DIR "/fuzz/no-plug-ins"); }
    // Gives null when the entity's class is not a T. The callers use the result unchecked, so
    // entity name and type must match.
    template <typename T>
    T *insert(const QString &entity) { return qobject_cast<T *>(managedObjectContext()->insertNewObject(entity)); }
    // Joins the new track to the scene through its graphicTracks relationship, so the scene must
    // exist already.
    TQGraphicsTrack *track(float layer)
    {
        auto *t = insert<TQGraphicsTrack>(QStringLiteral("GraphicsTrack"));
        t->setLayer(layer);
        scene()->addObjectForKey(t, QStringLiteral("graphicTracks"));
        return t;
    }
    TQImage *image(TQGraphicsTrack *track, double start, double duration, const QString &name)
    {
        auto *g = insert<TQImage>(QStringLiteral("Image"));
        g->setTrack(track);
        g->setStartTime(start, 0);
        g->setDuration(duration);
        g->setName(name);
        return g;
    }
    // The filter comes back unattached: the caller adds it to an image as an effect, or gives it a
    // track and a start time so that it stands by itself.
    TQImageFilter *filter(const QString &name)
    {
        auto *f = insert<TQImageFilter>(QStringLiteral("ImageFilter"));
        f->setFilterName(name);
        return f;
    }
};

// Builds each seed in a new document, so nothing carries over from one to the next. The builder
// only changes the model; pending changes are processed here, before the save.
bool write(const QString &path, const std::function<void(SeedDocument &)> &build)
{
    SeedDocument doc;
    Error error;
    if (!doc.initWithType(kSceniraXMLMovieDocumentType, &error))
        return false;
    build(doc);
    doc.managedObjectContext()->processPendingChanges();
    if (!doc.saveToURL(QUrl::fromLocalFile(path), kSceniraXMLMovieDocumentType, SaveOperation::SaveAs, &error)) {
        std::fprintf(stderr, "%s: %s\n", qPrintable(path), qPrintable(error.localizedDescription()));
        return false;
    }
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    // Set before the application object exists, since that is when Qt chooses its platform, so the
    // tool runs without a display.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <folder>\n", argv[0]);
        return 2;
    }
    const QDir out(QString::fromLocal8Bit(argv[1]));
    // &= on a bool does not short-circuit, so each write runs even after an earlier one failed,
    // and one bad seed does not cost the others.
    bool ok = true;
    // A new document: its scene alone.
    ok &= write(out.filePath(QStringLiteral("empty.sceniraxml")), [](SeedDocument &) {});
    // Two tracks of images with keyframed placement, an odd size, rate and background.
    ok &= write(out.filePath(QStringLiteral("keyframes.sceniraxml")), [](SeedDocument &doc) {
        TQScene *scene = doc.scene();
        scene->setWidth(64);
        scene->setHeight(48);
        scene->setFramesPerSecond(25);
        scene->setBackgroundColor(QVariant::fromValue(Color(0.2, 0.4, 0.6, 1)));
        TQGraphicsTrack *lower = doc.track(0), *upper = doc.track(1);
        // A spans 0 to 4 and B spans 1 to 4 on the other track, so from 1 onwards both layers are
        // present.
        TQImage *a = doc.image(lower, 0, 4, QStringLiteral("A"));
        TQImage *b = doc.image(upper, 1, 3, QStringLiteral("B"));
        a->setGraphicAttributeValueForKey(QVariant::fromValue(Point(10, 5)), QStringLiteral("offset"), 0, true);
        a->setGraphicAttributeValueForKey(QVariant::fromValue(Point(-20, 30)), QStringLiteral("offset"), 3, true);
        a->setGraphicAttributeValueForKey(0.5f, QStringLiteral("angle"), 2, true);
        b->setGraphicAttributeValueForKey(QVariant::fromValue(Size(2, 0.5)), QStringLiteral("scale"), 1.5, true);
        b->setGraphicAttributeValueForKey(QVariant::fromValue(Size(1, 1)), QStringLiteral("scale"), 3.5, true);
    });
    // An effect chain on one image, a generator, and a transition between two images.
    ok &= write(out.filePath(QStringLiteral("effects.sceniraxml")), [](SeedDocument &doc) {
        doc.scene()->setWidth(32);
        doc.scene()->setHeight(32);
        TQGraphicsTrack *track = doc.track(0);
        TQImage *a = doc.image(track, 0, 6, QStringLiteral("A"));
        // B starts at 4 while A lasts until 6, which leaves an overlap of 2 on the same track; the
        // dissolve, placed on that track at 4.5, starts inside it.
        TQImage *b = doc.image(track, 4, 6, QStringLiteral("B"));
        TQImageFilter *blur = doc.filter(QStringLiteral("CIGaussianBlur"));
        // The blur joins A before the sepia filter does, which makes a chain of two, and it
        // carries two keys for its radius: 4 at time 1 and 1 at time 3.
        a->addFiltersObject(blur);
        blur->setGraphicAttributeValueForKey(4.0, QStringLiteral("ciFilter.inputRadius"), 1, true);
        blur->setGraphicAttributeValueForKey(1.0, QStringLiteral("ciFilter.inputRadius"), 3, true);
        a->addFiltersObject(doc.filter(QStringLiteral("CISepiaTone")));
        TQImageFilter *dissolve = doc.filter(QStringLiteral("CIDissolveTransition"));
        dissolve->setStartTime(4.5, 0);
        dissolve->setTrack(track);
        TQImageFilter *checker = doc.filter(QStringLiteral("CICheckerboardGenerator"));
        // The generator needs no source image, so it goes straight onto a track of its own, from 2
        // to 7.
        checker->setTrack(doc.track(1));
        checker->setStartTime(2, 0);
        checker->setDuration(5);
    });
    // Exit status 1 means at least one seed was not written; 2, above, means wrong arguments.
    return ok ? 0 : 1;
}
