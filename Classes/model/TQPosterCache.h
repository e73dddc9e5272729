#pragma once
// Posters of media records, shared by every graphic that shows the record: a movie or image
// file is decoded for its poster once, on the Posters background queue, however many clips
// show it, and the main thread never waits for it.
//
// Key: the record (its address, while it lives) and the poster's bounding size.
// Dropped: when the record changes its media (relinked, other bytes), turns into a fault or is
// destroyed (forgetRecord); and, least recently asked for first, once the posters held pass
// the budget (kTQPosterCacheBudgetBytes), so that scrolling through thousands of clips keeps
// only the posters of the last ones seen. A dropped poster is made again when next asked for.
//
// Until a poster arrives the asker gets a null image (the clip shows its plain body); when it
// arrives, every graphic that asked and still exists announces a change of "posterImage", so
// that the canvas, the timeline and the inspector draw it. A record forgotten meanwhile gets
// nothing: the late result is dropped.
#include <QHash>
#include <QImage>
#include <QObject>
#include <QPointer>
#include <QSize>
#include <functional>
#include <list>

namespace tq {

class TQGraphic;
class TQMediaData;

inline constexpr qint64 kTQPosterCacheBudgetBytes = 16 * 1024 * 1024;

class TQPosterCache : public QObject {
    Q_OBJECT
public:
    // Makes the poster from what it captured (never from the record itself); runs on a
    // background thread, or on the caller's for posterNow. A null image means "none".
    using Maker = std::function<QImage()>;

    // The one cache of the process (made on first use on the main thread).
    static TQPosterCache &shared();

    // The record's poster when it is held; else null, and (once per key) `maker` is queued;
    // `asker` is told when it arrives. While the key is held or on its way, `maker` may be
    // empty (nothing need be read from the record for it).
    QImage poster(const TQMediaData *record, QSize bounds, TQGraphic *asker, const Maker &maker);
    // The same, made now on the caller's thread when it is not held (for callers that need it
    // at once, such as a save).
    QImage posterNow(const TQMediaData *record, QSize bounds, const Maker &maker);
    // Drops the record's posters and any result still on its way.
    void forgetRecord(const TQMediaData *record);
    // The same, for a record that changes or goes: does nothing when no cache was made.
    static void recordDidChangeMedia(const TQMediaData *record);

    qint64 budgetBytes() const { return myBudgetBytes; }
    void setBudgetBytes(qint64 bytes);
    qint64 heldBytes() const { return myHeldBytes; }
    int heldPosterCount() const { return int(myEntries.size()); }
    bool isHeld(const TQMediaData *record, QSize bounds) const;
    bool isPending(const TQMediaData *record, QSize bounds) const;

private:
    struct Key {
        const TQMediaData *record;
        QSize bounds;
        bool operator==(const Key &other) const { return record == other.record && bounds == other.bounds; }
    };
    friend size_t qHash(const Key &key, size_t seed) { return qHashMulti(seed, key.record, key.bounds.width(), key.bounds.height()); }
    struct Entry {
        Key key;
        QImage image;
    };
    struct Pending {
        quint64 ticket = 0;
        std::vector<QPointer<TQGraphic>> askers;
    };

    explicit TQPosterCache(QObject *parent = nullptr);
    void store(const Key &key, const QImage &image);
    void arrive(const Key &key, quint64 ticket, const QImage &image);
    void trimToBudget();

    // Most recently asked first.
    std::list<Entry> myEntries;
    QHash<Key, std::list<Entry>::iterator> myIndex;
    QHash<Key, Pending> myPending;
    quint64 myNextTicket = 1;
    qint64 myHeldBytes = 0;
    qint64 myBudgetBytes = kTQPosterCacheBudgetBytes;
};

} // namespace tq
