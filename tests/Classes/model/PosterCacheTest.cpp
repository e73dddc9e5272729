// Posters of media records: made on the background queue, shared by every graphic of a record,
// safe when the record goes first, kept within the cache's budget.
#include "ModelTestSupport.h"

#include "Classes/model/TQMediaData.h"
#include "Classes/model/TQPosterCache.h"
#include "Platform/Base/BackgroundWork.h"

#include <QThread>

using namespace tq;
using namespace tq::test;

namespace {

const QSize kBounds(400, 300);

OperationQueue &posterQueue() { return background::queue(BackgroundWorkKind::Posters); }

// Lets every queued poster be made and delivered.
void finishPosters()
{
    posterQueue().waitUntilAllOperationsAreFinished();
    ModelDocument::turn();
}

TQImageMediaData *imageRecord(ModelDocument &doc, int width, int height, QColor colour = Qt::red)
{
    auto *media = qobject_cast<TQImageMediaData *>(doc.context->insertNewObject("ImageMediaData"));
    media->setData(pngBytes(width, height, colour));
    return media;
}

TQImage *imageOf(ModelDocument &doc, TQImageMediaData *media)
{
    TQImage *image = doc.image(doc.track(), 0, 5);
    image->setMediaData(media);
    return image;
}

// Counts the "posterImage" changes a graphic announces.
struct PosterChanges {
    explicit PosterChanges(Object *object) { object->addObserver(&observer, QStringLiteral("posterImage")); }
    int count = 0;
    FunctionObserver observer{[this](const QString &, Object *, const KeyValueChange &) { ++count; }};
};

} // namespace

TEST(PosterCache, ImagePostersArriveFromTheBackgroundOncePerRecord)
{
    ModelDocument doc;
    TQImageMediaData *media = imageRecord(doc, 1000, 600);
    TQImage *first = imageOf(doc, media);
    TQImage *second = imageOf(doc, media);
    PosterChanges firstChanges(first), secondChanges(second), trackChanges(first->track());
    doc.scene()->setTime(1.0);

    posterQueue().setSuspended(true);
    EXPECT_TRUE(first->posterImage().isNull());   // nothing decoded on the asking thread
    EXPECT_TRUE(second->posterImage().isNull());
    EXPECT_TRUE(TQPosterCache::shared().isPending(media, kBounds));
    EXPECT_EQ(posterQueue().operationCount(), 1); // one poster for both graphics
    posterQueue().setSuspended(false);
    finishPosters();

    EXPECT_EQ(firstChanges.count, 1);
    EXPECT_EQ(secondChanges.count, 1);
    ASSERT_EQ(first->track()->currentGraphic(), first);
    EXPECT_EQ(trackChanges.count, 1);             // the track shows it too
    const QImage poster = first->posterImage();
    EXPECT_EQ(poster.size(), QSize(400, 240));
    EXPECT_EQ(second->posterImage().cacheKey(), poster.cacheKey());
    EXPECT_EQ(first->track()->posterImage().cacheKey(), poster.cacheKey());
    EXPECT_EQ(qRed(poster.pixel(200, 120)), 255);

    // Each record has its own poster; a relinked record drops its poster.
    TQImage *other = imageOf(doc, imageRecord(doc, 20, 20, Qt::blue));
    EXPECT_EQ(other->posterImageNow().size(), QSize(20, 20)); // the synchronous path
    EXPECT_EQ(qBlue(other->posterImage().pixel(5, 5)), 255);
    media->setUrlString(QStringLiteral("file:///nonexistent/elsewhere.png"));
    EXPECT_FALSE(TQPosterCache::shared().isHeld(media, kBounds));
}

TEST(PosterCache, MakersRunOffTheMainThreadAndLateResultsOfForgottenRecordsAreDropped)
{
    TQPosterCache &cache = TQPosterCache::shared();
    ModelDocument doc;
    TQImageMediaData *media = imageRecord(doc, 30, 30);
    QThread *madeOn = nullptr;
    cache.poster(media, QSize(7, 7), nullptr, [&madeOn] {
        madeOn = QThread::currentThread();
        return QImage(7, 7, QImage::Format_ARGB32);
    });
    finishPosters();
    ASSERT_NE(madeOn, nullptr);
    EXPECT_NE(madeOn, QThread::currentThread());
    EXPECT_TRUE(cache.isHeld(media, QSize(7, 7)));

    // The record, and the graphic that asked, go while their poster is being made.
    TQImageMediaData *gone = imageRecord(doc, 300, 200);
    TQImage *image = imageOf(doc, gone);
    posterQueue().setSuspended(true);
    EXPECT_TRUE(image->posterImage().isNull());
    doc.context->deleteObject(image);
    doc.context->deleteObject(gone);
    doc.context->processPendingChanges();
    doc.context.reset();                          // both objects destroyed
    posterQueue().setSuspended(false);
    finishPosters();
    EXPECT_FALSE(cache.isHeld(gone, kBounds));
    EXPECT_FALSE(cache.isPending(gone, kBounds));
}

TEST(PosterCache, TheBudgetDropsTheLeastRecentlyAskedPosters)
{
    TQPosterCache &cache = TQPosterCache::shared();
    const qint64 budget = cache.budgetBytes();
    ModelDocument doc;
    const qint64 posterBytes = 100 * 100 * 4;
    cache.setBudgetBytes(3 * posterBytes); // older posters of other records go first
    std::vector<TQImage *> images;
    for (int i = 0; i < 5; ++i) {
        images.push_back(imageOf(doc, imageRecord(doc, 100, 100)));
        images.back()->posterImage();
        finishPosters();
        images.front()->posterImage(); // the first is asked for at every step: it stays
    }
    EXPECT_LE(cache.heldBytes(), cache.budgetBytes());
    const std::vector<bool> held = [&] {
        std::vector<bool> h;
        for (TQImage *image : images)
            h.push_back(cache.isHeld(image->mediaData(), kBounds));
        return h;
    }();
    EXPECT_EQ(held, (std::vector<bool>{true, false, false, true, true}));
    // A dropped poster is made again when asked for.
    EXPECT_TRUE(images[1]->posterImage().isNull());
    finishPosters();
    EXPECT_EQ(images[1]->posterImage().size(), QSize(100, 100));
    cache.setBudgetBytes(budget);
}
