#pragma once
// Cells of tables: a text column that elides in the middle (paths keep both ends), a coloured
// mark before a cell's text, and posters.
//
// Posters are decoded on the background queue of posters (BackgroundWork.h), scaled to at most
// kPosterSidePixels a side, and kept by URL in a PosterCache: key the URL's encoded text; at most
// kPosterCacheEntries images, the least recently asked for going first; a poster whose file
// changes keeps its old image until clear(). A cell asks the cache; a poster not decoded yet shows nothing and is drawn
// when it arrives (posterReady).
#include <QCache>
#include <QColor>
#include <QImage>
#include <QSet>
#include <QStyledItemDelegate>
#include <QUrl>
#include <functional>
#include <memory>

namespace tq {

class MiddleElidingDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

protected:
    void initStyleOption(QStyleOptionViewItem *option, const QModelIndex &index) const override;
};

// The colour of a row's mark comes from `colorOfRow`; an invalid colour draws no mark.
class ColorMarkDelegate : public QStyledItemDelegate {
public:
    static constexpr int kMarkDiameterPixels = 10;
    ColorMarkDelegate(std::function<QColor(int row)> colorOfRow, QObject *parent = nullptr);
    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;

private:
    std::function<QColor(int row)> myColorOfRow;
};

class PosterCache : public QObject {
    Q_OBJECT
public:
    static constexpr int kPosterSidePixels = 128;
    static constexpr int kPosterCacheEntries = 256;
    // Files larger than this are not decoded for a poster.
    static constexpr qint64 kMaxPosterFileBytes = qint64(256) * 1024 * 1024;

    explicit PosterCache(QObject *parent = nullptr);
    ~PosterCache() override;

    // The decoded poster, or null while it is decoded (started here) or when the URL names no
    // local file that decodes.
    QImage posterForURL(const QUrl &url);
    bool isDecoding(const QUrl &url) const { return myDecoding.contains(url.toString(QUrl::FullyEncoded)); }
    void clear();

signals:
    void posterReady(const QUrl &url);

private:
    struct Guard;
    void take(const QString &key, const QImage &image);

    QCache<QString, QImage> myImages;
    QSet<QString> myFailed;
    QSet<QString> myDecoding;
    std::shared_ptr<Guard> myGuard;
};

// A cell showing the poster of `urlOfRow`, scaled to fit and centred.
class PosterDelegate : public QStyledItemDelegate {
public:
    PosterDelegate(PosterCache *cache, std::function<QUrl(int row)> urlOfRow, QObject *parent = nullptr);
    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;

private:
    PosterCache *myCache;
    std::function<QUrl(int row)> myUrlOfRow;
};

} // namespace tq
