/*
 * Answers requests for posters from held images, and makes a missing one in the background once,
 * however many graphics ask meanwhile. A miss records the asker under a pending entry with a
 * ticket and queues the maker; the result comes back through arrive(), which stores it and then
 * tells the askers to look again. posterNow() makes the image on the spot but fills the same
 * store. The list, its index and the byte count describe one set of posters and must change
 * together.
 */
#include "Classes/model/TQPosterCache.h"

#include "Classes/model/TQGraphic.h"
#include "Platform/Base/BackgroundWork.h"

#include <QCoreApplication>
#include <algorithm>

namespace tq {

TQPosterCache::TQPosterCache(QObject *parent) : QObject(parent) {}

namespace {
// Parented to the application so that it goes before Qt does; deliveries guard on it.
QPointer<TQPosterCache> theCache;
} // namespace

TQPosterCache &TQPosterCache::shared()
{
    if (!theCache)
        theCache = new TQPosterCache(QCoreApplication::instance());
    return *theCache;
}

void TQPosterCache::recordDidChangeMedia(const TQMediaData *record)
{
    if (theCache)
        theCache->forgetRecord(record);
}

QImage TQPosterCache::poster(const TQMediaData *record, QSize bounds, TQGraphic *asker, const Maker &maker)
{
    const Key key{record, bounds};
    if (const auto found = myIndex.constFind(key); found != myIndex.constEnd()) {
        // Splicing moves the node without invalidating list iterators, so the index entry stays
        // right while the poster becomes the most recently asked.
        myEntries.splice(myEntries.begin(), myEntries, *found);
        return (*found)->image;
    }
    if (!record)
        return {};
    auto pendingEntry = myPending.find(key);
    if (pendingEntry == myPending.end()) {
        // Without a maker nothing is queued, so no pending entry may be left behind: it would
        // block nothing but report the key as pending.
        if (!maker)
            return {};
        pendingEntry = myPending.insert(key, Pending());
    }
    Pending &pending = *pendingEntry;
    if (asker && std::find(pending.askers.begin(), pending.askers.end(), asker) == pending.askers.end())
        pending.askers.emplace_back(asker);
    // Tickets start at 1, so 0 marks an entry just inserted; any other value means the maker is
    // already queued.
    if (pending.ticket != 0)
        return {};
    pending.ticket = myNextTicket++;
    const QPointer<TQPosterCache> guarded(this);
    background::add(BackgroundWorkKind::Posters, [guarded, key, ticket = pending.ticket, maker](Operation &operation) {
        if (operation.isCancelled())
            return;
        const QImage image = maker();
        background::deliver(guarded, [guarded, key, ticket, image] { guarded->arrive(key, ticket, image); });
    });
    return {};
}

QImage TQPosterCache::posterNow(const TQMediaData *record, QSize bounds, const Maker &maker)
{
    const Key key{record, bounds};
    if (const auto found = myIndex.constFind(key); found != myIndex.constEnd()) {
        myEntries.splice(myEntries.begin(), myEntries, *found);
        return (*found)->image;
    }
    if (!record || !maker)
        return {};
    const QImage image = maker();
    // A background result for this key that comes later is the same poster: it only tells
    // the askers, who then find this one.
    store(key, image);
    return image;
}

void TQPosterCache::arrive(const Key &key, quint64 ticket, const QImage &image)
{
    // The ticket tells apart two requests for one key: if ticket 5 was forgotten and the key asked
    // again as 6, result 5 is dropped and 6 still counts.
    const auto pending = myPending.constFind(key);
    if (pending == myPending.constEnd() || pending->ticket != ticket)
        return; // the record was forgotten meanwhile
    // The askers are copied and the entry erased first, because a told graphic may ask this cache
    // again and change myPending during the loop.
    const std::vector<QPointer<TQGraphic>> askers = pending->askers;
    myPending.erase(pending);
    if (!myIndex.contains(key))
        store(key, image);
    for (const QPointer<TQGraphic> &asker : askers)
        if (asker)
            asker->posterImageDidArrive();
}

// The key must not be held yet, else the old list entry would lose its index and be counted twice.
// A null image is stored too, at 0 bytes, so a record without a poster is not tried again.
void TQPosterCache::store(const Key &key, const QImage &image)
{
    myEntries.push_front({key, image});
    myIndex.insert(key, myEntries.begin());
    myHeldBytes += image.sizeInBytes();
    trimToBudget();
}

void TQPosterCache::trimToBudget()
{
    // The newest poster stays even when it alone passes the budget: its askers are about to
    // read it.
    while (myHeldBytes > myBudgetBytes && myEntries.size() > 1) {
        const Entry &last = myEntries.back();
        myHeldBytes -= last.image.sizeInBytes();
        // The index entry goes before the list node, since the key is read from that node.
        myIndex.remove(last.key);
        myEntries.pop_back();
    }
}

void TQPosterCache::forgetRecord(const TQMediaData *record)
{
    for (auto it = myEntries.begin(); it != myEntries.end();) {
        if (it->key.record == record) {
            myHeldBytes -= it->image.sizeInBytes();
            myIndex.remove(it->key);
            it = myEntries.erase(it);
        } else {
            ++it;
        }
    }
    myPending.removeIf([record](const QHash<Key, Pending>::iterator &it) { return it.key().record == record; });
}

void TQPosterCache::setBudgetBytes(qint64 bytes)
{
    myBudgetBytes = std::max<qint64>(0, bytes);
    trimToBudget();
}

bool TQPosterCache::isHeld(const TQMediaData *record, QSize bounds) const
{
    return myIndex.contains(Key{record, bounds});
}

bool TQPosterCache::isPending(const TQMediaData *record, QSize bounds) const
{
    return myPending.contains(Key{record, bounds});
}

} // namespace tq
