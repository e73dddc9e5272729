/*
 * Draws table cells through item delegates and feeds the poster cells from an asynchronous cache.
 * Painting a poster cell asks the cache for the row's URL; a miss queues a decode and leaves the
 * cell empty. The result comes back through a weak guard to take(), which files it as an image or
 * a failure and emits posterReady. The delegate does not connect to that signal itself, so
 * something else has to repaint the view on it.
 */
#include "Platform/Kit/TableCells.h"

#include "Platform/Base/BackgroundWork.h"

#include <QFileInfo>
#include <QImageReader>
#include <QPainter>

namespace tq {

void MiddleElidingDelegate::initStyleOption(QStyleOptionViewItem *option, const QModelIndex &index) const
{
    // QStyledItemDelegate::paint() calls this on its own copy of the option, so the view's elide
    // mode is overridden only for cells using this delegate.
    QStyledItemDelegate::initStyleOption(option, index);
    option->textElideMode = Qt::ElideMiddle;
}

ColorMarkDelegate::ColorMarkDelegate(std::function<QColor(int row)> colorOfRow, QObject *parent)
    : QStyledItemDelegate(parent), myColorOfRow(std::move(colorOfRow))
{
}

void ColorMarkDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    const QColor color = myColorOfRow ? myColorOfRow(index.row()) : QColor();
    if (!color.isValid()) {
        QStyledItemDelegate::paint(painter, option, index);
        return;
    }
    const int margin = (option.rect.height() - kMarkDiameterPixels) / 2;
    const QRect mark(option.rect.left() + 2, option.rect.top() + margin, kMarkDiameterPixels, kMarkDiameterPixels);
    QStyleOptionViewItem rest = option;
    // With the cell's left at 0 the mark covers x 2 to 11, so the rest starts at 15; sizeHint()
    // adds 16 to make room for that shift.
    rest.rect.setLeft(mark.right() + 4);
    QStyledItemDelegate::paint(painter, rest, index);
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setPen(Qt::NoPen);
    painter->setBrush(color);
    painter->drawEllipse(mark);
    painter->restore();
}

QSize ColorMarkDelegate::sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    QSize size = QStyledItemDelegate::sizeHint(option, index);
    size.rwidth() += kMarkDiameterPixels + 6;
    return size;
}

// What the decoding threads hold of their cache: they hand results back through it only while
// the cache lives.
struct PosterCache::Guard {
    PosterCache *cache;
};

PosterCache::PosterCache(QObject *parent) : QObject(parent), myImages(kPosterCacheEntries), myGuard(std::make_shared<Guard>(Guard{this})) {}

PosterCache::~PosterCache() = default;

namespace {
QImage decodePoster(const QString &path)
{
    // A missing file reports size 0 and passes this test; it then fails in read(), which gives a
    // null image.
    if (QFileInfo(path).size() > PosterCache::kMaxPosterFileBytes)
        return {};
    QImageReader reader(path);
    QSize size = reader.size();
    if (size.isValid() && (size.width() > PosterCache::kPosterSidePixels || size.height() > PosterCache::kPosterSidePixels)) {
        size.scale(PosterCache::kPosterSidePixels, PosterCache::kPosterSidePixels, Qt::KeepAspectRatio);
        // Set before read() so that a large picture need not be kept at full size: 4000x2000
        // becomes 128x64. A very flat 10000x10 would scale to 128x0, which expandedTo() raises to
        // 128x1.
        reader.setScaledSize(size.expandedTo(QSize(1, 1)));
    }
    QImage image = reader.read();
    // Catches pictures whose size the reader could not tell before decoding.
    if (!image.isNull() && (image.width() > PosterCache::kPosterSidePixels || image.height() > PosterCache::kPosterSidePixels))
        image = image.scaled(PosterCache::kPosterSidePixels, PosterCache::kPosterSidePixels, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    return image;
}
} // namespace

QImage PosterCache::posterForURL(const QUrl &url)
{
    if (!url.isLocalFile())
        return {};
    const QString key = url.toString(QUrl::FullyEncoded);
    if (QImage *image = myImages.object(key))
        return *image;
    // Cells ask again at every paint, so a key that failed or is still being decoded must not
    // start another decode.
    if (myFailed.contains(key) || myDecoding.contains(key))
        return {};
    myDecoding.insert(key);
    std::weak_ptr<Guard> weak = myGuard;
    // The job captures the weak guard and copied values but not the cache itself, which may be
    // destroyed before the decode ends.
    background::add(BackgroundWorkKind::Posters, [weak, key, path = url.toLocalFile()](Operation &) {
        QImage image = decodePoster(path);
        background::deliver(weak, [key, image = std::move(image)](Guard &guard) { guard.cache->take(key, image); });
    });
    return {};
}

void PosterCache::take(const QString &key, const QImage &image)
{
    if (!myDecoding.remove(key))
        return;   // cleared meanwhile
    if (image.isNull())
        myFailed.insert(key);
    else
        myImages.insert(key, new QImage(image));
    // Emitted for failures too; asking again then gives null without a new decode until clear().
    emit posterReady(QUrl(key));
}

void PosterCache::clear()
{
    myImages.clear();
    myFailed.clear();
    // Running decodes are not cancelled; take() drops a result whose key is no longer here.
    myDecoding.clear();
}

PosterDelegate::PosterDelegate(PosterCache *cache, std::function<QUrl(int row)> urlOfRow, QObject *parent)
    : QStyledItemDelegate(parent), myCache(cache), myUrlOfRow(std::move(urlOfRow))
{
}

void PosterDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    QStyleOptionViewItem background = option;
    background.text.clear();
    // The invalid index supplies no data, so the base class draws just the cell's background and
    // state.
    QStyledItemDelegate::paint(painter, background, QModelIndex());
    const QUrl url = myUrlOfRow ? myUrlOfRow(index.row()) : QUrl();
    const QImage poster = myCache && url.isValid() ? myCache->posterForURL(url) : QImage();
    if (poster.isNull())
        return;
    // Leaves a pixel on each side: in a 60x42 cell a 128x64 poster becomes 58x29.
    const QSize fitted = poster.size().scaled(option.rect.size() - QSize(2, 2), Qt::KeepAspectRatio);
    const QRect target(option.rect.center() - QPoint(fitted.width() / 2, fitted.height() / 2), fitted);
    painter->save();
    painter->setRenderHint(QPainter::SmoothPixmapTransform);
    painter->drawImage(target, poster);
    painter->restore();
}

} // namespace tq
