// store_save_probe TYPE MEDIA DOCUMENT: a movie document of the store type whose one movie clip
// shows the file MEDIA, saved once without its media, then saved self-contained in place, in a
// process of its own. Prints the seconds of that save and the megabytes it took at its peak
// (the peak resident size less the size before the save). Run by bench_store for
// save_self_contained_ratio.
#include "Classes/app/TQMovieDocument.h"
#include "Classes/model/TQGraphicsTrack.h"
#include "Classes/model/TQMediaData.h"
#include "Classes/model/TQMovieClip.h"
#include "Classes/model/TQScene.h"
#include "bench/store/ResidentSize.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFileInfo>

#include <cstdio>

using namespace tq;

namespace {

int fail(const char *what, const Error &error = {})
{
    std::fprintf(stderr, "store_save_probe: %s: %s\n", what, qPrintable(error.localizedDescription()));
    return 1;
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    if (argc != 4) {
        std::fprintf(stderr, "usage: store_save_probe TYPE MEDIA DOCUMENT\n");
        return 2;
    }
    const QString type = QString::fromLocal8Bit(argv[1]);
    const QString documentType = type == kXMLStoreType ? kSceniraXMLMovieDocumentType : kSceniraMovieDocumentType;
    const QUrl media = QUrl::fromLocalFile(QString::fromLocal8Bit(argv[2]));
    const QUrl document = QUrl::fromLocalFile(QString::fromLocal8Bit(argv[3]));
    TQMovieDocument doc;
    Error error;
    if (!doc.initWithType(documentType, &error))
        return fail("making the document", error);
    ManagedObjectContext *context = doc.managedObjectContext();
    auto *track = qobject_cast<TQGraphicsTrack *>(context->insertNewObject(QStringLiteral("GraphicsTrack")));
    doc.scene()->insertObjectInSortedGraphicTracksAtIndex(track, 0);
    auto *clip = qobject_cast<TQMovieClip *>(context->insertNewObject(QStringLiteral("MovieClip")));
    clip->setMediaData(TQMovieMediaData::movieMediaDataWithURLString(media.toString(), context));
    clip->setTrack(track);
    if (!doc.saveToURL(document, documentType, SaveOperation::SaveAs, &error))
        return fail("saving without the media", error);

    const double before = statusKB("VmRSS");
    doc.setIsSelfContained(true);
    QElapsedTimer timer;
    timer.start();
    if (!doc.saveToURL(document, documentType, SaveOperation::Save, &error))
        return fail("saving with the media", error);
    const double seconds = double(timer.nsecsElapsed()) / 1e9;
    // Asked without reading them: the save's peak is what is measured.
    if (clip->mediaData()->dataSize() != QFileInfo(media.toLocalFile()).size())
        return fail("the media bytes are missing");
    std::printf("%.4f %.1f\n", seconds, (statusKB("VmHWM") - before) / 1024.0);
    return 0;
}
