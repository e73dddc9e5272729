/*
 * Shows a data source's items as a grid of selectable picture cells. reloadData() copies the items
 * into ImageBrowserModel, and from then on painting, selection and lookups work from that copy, so
 * a change in the source stays unseen until the next reload. CellPainter reads the style, fonts,
 * colours and cell size straight from the view each time it paints. Selection changes, double
 * clicks on cells and right clicks on the background go to the delegate, if there is one.
 */
#include "Platform/Kit/ImageBrowserView.h"

#include "Platform/Kit/Events.h"

#include <QAbstractListModel>
#include <QMouseEvent>
#include <QPainter>
#include <QStyledItemDelegate>
#include <algorithm>

namespace tq {

namespace {
// Room around a cell's image and between its texts, in points.
constexpr int kCellMargin = 4;
constexpr int kCellSpacing = 8;
} // namespace

// With two lines and room for ten equally wide characters, "My summer holiday film" gives "My
// summer" (9), as adding "holiday" would make 17; the rest, "holiday film" (12), is shortened in
// the middle. A first word wider than the line ends the loop at once, so the whole title becomes
// one shortened line. A title of nothing but spaces gives no lines.
QStringList imageBrowserTitleLines(const QString &title, const QFontMetrics &metrics, int width, int maxLines)
{
    QStringList lines;
    if (maxLines < 1 || width < 1)
        return lines;
    const QStringList words = title.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    qsizetype next = 0;
    // Whole words while they fit, line by line; the last line takes the rest, cut in the middle.
    while (next < words.size() && lines.size() < maxLines - 1) {
        QString line = words[next];
        if (metrics.horizontalAdvance(line) > width)
            break;
        ++next;
        while (next < words.size() && metrics.horizontalAdvance(line + QLatin1Char(' ') + words[next]) <= width)
            line += QLatin1Char(' ') + words[next++];
        lines << line;
    }
    if (next < words.size())
        lines << metrics.elidedText(words.mid(next).join(QLatin1Char(' ')), Qt::ElideMiddle, width);
    return lines;
}

// The data source's items as a list model; the items are read once per reload.
class ImageBrowserModel : public QAbstractListModel {
public:
    using QAbstractListModel::QAbstractListModel;
    // Not owned: the model never deletes the source, which has to stay alive for as long as
    // reloads can happen.
    ImageBrowserDataSource *source = nullptr;
    QList<ImageBrowserItem> items;

    void reload(ImageBrowserView &browser)
    {
        // A model reset makes Qt drop the selection without emitting selectionChanged, so the
        // delegate gets no notice of a selection lost through a reload.
        beginResetModel();
        items.clear();
        if (source) {
            // A negative count is treated as none, and a count above kMaxImageBrowserItems is cut
            // to that limit.
            const int n = std::clamp(source->numberOfItemsInImageBrowser(browser), 0, kMaxImageBrowserItems);
            for (int i = 0; i < n; ++i)
                items << source->imageBrowserItemAtIndex(browser, i);
        }
        endResetModel();
    }
    // A flat list has children only under the invalid root index, so a valid parent must report
    // none.
    int rowCount(const QModelIndex &parent) const override { return parent.isValid() ? 0 : int(items.size()); }
    QVariant data(const QModelIndex &index, int role) const override
    {
        if (!index.isValid() || index.row() >= items.size())
            return {};
        const ImageBrowserItem &item = items[index.row()];
        switch (role) {
        case Qt::DisplayRole:
            return item.title;
        case Qt::ToolTipRole:
            return item.subtitle.isEmpty() ? item.title : item.title + QLatin1Char('\n') + item.subtitle;
        case Qt::UserRole:
            return item.identifier;
        default:
            return {};
        }
    }
};

// Paints a cell: the image fitted into the upper part, the title and subtitle below it, an
// outline when the style asks for it, a highlight when selected.
class ImageBrowserView::CellPainter : public QStyledItemDelegate {
public:
    // The view becomes the QObject parent and so deletes the painter; setItemDelegate() alone
    // would not take ownership.
    explicit CellPainter(ImageBrowserView &browser) : QStyledItemDelegate(&browser), myBrowser(browser) {}

    QSize sizeHint(const QStyleOptionViewItem &, const QModelIndex &) const override { return myBrowser.myCellSize; }

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        const ImageBrowserModel &model = *myBrowser.myModel;
        if (index.row() >= model.items.size())
            return;
        const ImageBrowserItem &item = model.items[index.row()];
        const unsigned style = myBrowser.myStyle;
        const QRect cell = option.rect.adjusted(kCellMargin, kCellMargin, -kCellMargin, -kCellMargin);
        const QFontMetrics titleMetrics(myBrowser.myTitleFont), subtitleMetrics(myBrowser.mySubtitleFont);
        // The title's full room is reserved however short the title is, so images and subtitles
        // line up across cells of the same size.
        int textHeight = 0;
        if (style & kImageBrowserCellTitled)
            textHeight += kImageBrowserTitleLines * titleMetrics.height();
        if (style & kImageBrowserCellSubtitled)
            textHeight += subtitleMetrics.height();
        // In a cell too low for its texts the height is held at 0 and the image is skipped.
        const QRect imageArea(cell.left(), cell.top(), cell.width(), std::max(0, cell.height() - textHeight));
        painter->save();
        if (option.state & QStyle::State_Selected)
            painter->fillRect(option.rect, option.palette.highlight().color());
        if (!item.image.isNull() && !imageArea.isEmpty()) {
            // Small images are enlarged as well: 50x50 in an area of 100x80 is drawn at 80x80.
            const QSize fitted = item.image.size().scaled(imageArea.size(), Qt::KeepAspectRatio);
            const QRect target(imageArea.center() - QPoint(fitted.width() / 2, fitted.height() / 2), fitted);
            painter->setRenderHint(QPainter::SmoothPixmapTransform);
            painter->drawImage(target, item.image);
            if (style & kImageBrowserCellOutlined) {
                painter->setPen(QColor(0, 0, 0, 96));
                // With a one-wide pen drawRect() covers one pixel more than the given width and
                // height, so the rectangle is shrunk to keep the outline on the image.
                painter->drawRect(target.adjusted(0, 0, -1, -1));
            }
        }
        // QRect::bottom() is the last row inside the rectangle: an area from 4 with height 50 ends
        // at 53, so text starts at 54. drawText moves y down a line with each call.
        int y = imageArea.bottom() + 1;
        const auto drawText = [&](const QString &text, const QFont &font, const QColor &colour, const QFontMetrics &metrics) {
            painter->setFont(font);
            painter->setPen(colour);
            const QRect line(cell.left(), y, cell.width(), metrics.height());
            painter->drawText(line, Qt::AlignHCenter | Qt::AlignVCenter, metrics.elidedText(text, Qt::ElideRight, line.width()));
            y += metrics.height();
        };
        if (style & kImageBrowserCellTitled) {
            const QStringList lines = imageBrowserTitleLines(item.title, titleMetrics, cell.width());
            // One line sits in the middle of the title's room.
            const int room = kImageBrowserTitleLines * titleMetrics.height();
            const int end = y + room;
            // If the room were 32 and a single 16-high line came back, it would start (32 - 16) /
            // 2 = 8 lower.
            y += (room - int(lines.size()) * titleMetrics.height()) / 2;
            for (const QString &line : lines)
                drawText(line, myBrowser.myTitleFont, myBrowser.myTitleColor, titleMetrics);
            // Jumps to the end of the reserved room whatever number of lines was drawn, so the
            // subtitle does not move with the title's length.
            y = end;
        }
        if (style & kImageBrowserCellSubtitled)
            drawText(item.subtitle, myBrowser.mySubtitleFont, myBrowser.mySubtitleColor, subtitleMetrics);
        painter->restore();
    }

private:
    ImageBrowserView &myBrowser;
};

ImageBrowserView::ImageBrowserView(QWidget *parent) : QListView(parent), myModel(new ImageBrowserModel(this))
{
    setViewMode(QListView::IconMode);
    setResizeMode(QListView::Adjust);
    setMovement(QListView::Static);
    setUniformItemSizes(true);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setSelectionRectVisible(true);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setDragEnabled(false);
    setItemDelegate(new CellPainter(*this));
    setModel(myModel);
    layOutCells();
    // One notice per change of the selection, whoever made it.
    connect(selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] {
        if (myDelegate)
            myDelegate->imageBrowserSelectionDidChange(*this);
    });
}

ImageBrowserView::~ImageBrowserView() = default;

void ImageBrowserView::setDataSource(ImageBrowserDataSource *source)
{
    myModel->source = source;
    reloadData();
}

void ImageBrowserView::reloadData() { myModel->reload(*this); }

int ImageBrowserView::numberOfItems() const { return int(myModel->items.size()); }

// An index out of range gives a default-constructed item.
ImageBrowserItem ImageBrowserView::itemAtIndex(int index) const
{
    return index >= 0 && index < myModel->items.size() ? myModel->items[index] : ImageBrowserItem{};
}

QList<int> ImageBrowserView::selectionIndexes() const
{
    QList<int> rows;
    for (const QModelIndex &i : selectionModel()->selectedIndexes())
        rows << i.row();
    // Qt returns selected indexes in no promised order; callers get them ascending.
    std::sort(rows.begin(), rows.end());
    return rows;
}

// Rows out of range are skipped, and single selection takes the first valid one. With ten items,
// {12, 3, 5} selects 3 in single mode and both 3 and 5 otherwise. An empty result clears the
// selection unless extending, when it changes nothing.
void ImageBrowserView::setSelectionIndexes(const QList<int> &indexes, bool byExtendingSelection)
{
    QItemSelection selection;
    for (int row : indexes)
        if (row >= 0 && row < numberOfItems() && (selectionMode() != QAbstractItemView::SingleSelection || selection.isEmpty()))
            selection.select(myModel->index(row), myModel->index(row));
    const auto flags = byExtendingSelection ? QItemSelectionModel::Select : QItemSelectionModel::ClearAndSelect;
    if (selection.isEmpty() && byExtendingSelection)
        return;
    selectionModel()->select(selection, flags);
}

void ImageBrowserView::setAllowsMultipleSelection(bool on)
{
    setSelectionMode(on ? QAbstractItemView::ExtendedSelection : QAbstractItemView::SingleSelection);
}

void ImageBrowserView::scrollIndexToVisible(int index)
{
    if (index >= 0 && index < numberOfItems())
        scrollTo(myModel->index(index), QAbstractItemView::EnsureVisible);
}

QRect ImageBrowserView::itemFrameAtIndex(int index) const
{
    return index >= 0 && index < numberOfItems() ? visualRect(myModel->index(index)) : QRect();
}

int ImageBrowserView::indexOfItemAtPoint(QPoint viewportPoint) const
{
    const QModelIndex i = indexAt(viewportPoint);
    return i.isValid() ? i.row() : -1;
}

// The cell size does not depend on the style, so a repaint is enough and no new layout is needed.
void ImageBrowserView::setCellsStyleMask(unsigned mask)
{
    myStyle = mask;
    viewport()->update();
}

void ImageBrowserView::setCellSize(QSize size)
{
    // A width or height of zero or less is ignored and the previous size stays.
    if (size.isEmpty())
        return;
    myCellSize = size;
    layOutCells();
}

void ImageBrowserView::layOutCells()
{
    // The gap is part of the grid step, so a 100x120 cell takes 108x128, and the spacing is set to
    // 0 to keep it from being added twice.
    setGridSize(myCellSize + QSize(kCellSpacing, kCellSpacing));
    setSpacing(0);
    doItemsLayout();
}

void ImageBrowserView::setBackgroundColor(const QColor &colour)
{
    QPalette p = viewport()->palette();
    p.setColor(QPalette::Base, colour);
    viewport()->setPalette(p);
    viewport()->setAutoFillBackground(colour.alpha() == 255);
    if (colour.alpha() < 255)
        setAttribute(Qt::WA_TranslucentBackground);
    viewport()->update();
}

void ImageBrowserView::mousePressEvent(QMouseEvent *event)
{
    // The press is consumed even without a delegate and does not reach QListView, so a right click
    // on the background leaves the selection as it was.
    if (event->button() == Qt::RightButton && !indexAt(event->position().toPoint()).isValid()) {
        if (myDelegate)
            myDelegate->imageBrowserBackgroundWasRightClickedWithEvent(*this, MouseEvent::fromQt(*event, *viewport()));
        event->accept();
        return;
    }
    QListView::mousePressEvent(event);
}

void ImageBrowserView::mouseDoubleClickEvent(QMouseEvent *event)
{
    const QModelIndex i = indexAt(event->position().toPoint());
    // A left double click on a cell stops here, so QListView's own doubleClicked and activated
    // signals are not emitted for it.
    if (event->button() == Qt::LeftButton && i.isValid()) {
        if (myDelegate)
            myDelegate->imageBrowserCellWasDoubleClickedAtIndex(*this, i.row());
        event->accept();
        return;
    }
    QListView::mouseDoubleClickEvent(event);
}

} // namespace tq
