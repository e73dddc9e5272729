#pragma once
// An image browser: a grid of cells, each an image with a title and a subtitle below it, on
// QListView's icon mode. The items come from a data source (asked again on reloadData); the
// delegate hears of every change of the selection (by the user or by code: none, one or
// several items), of a double click on a cell and of a right click on the background.
// Clicking into empty space clears the selection.
#include <QColor>
#include <QFont>
#include <QFontMetrics>
#include <QImage>
#include <QList>
#include <QListView>
#include <QString>
#include <QStringList>

namespace tq {

class ImageBrowserView;
class ImageBrowserModel;
struct MouseEvent;

struct ImageBrowserItem {
    QString identifier;
    QImage image;
    QString title;
    QString subtitle;
};

class ImageBrowserDataSource {
public:
    virtual ~ImageBrowserDataSource() = default;
    virtual int numberOfItemsInImageBrowser(ImageBrowserView &browser) = 0;
    virtual ImageBrowserItem imageBrowserItemAtIndex(ImageBrowserView &browser, int index) = 0;
};

class ImageBrowserDelegate {
public:
    virtual ~ImageBrowserDelegate() = default;
    virtual void imageBrowserSelectionDidChange(ImageBrowserView &) {}
    virtual void imageBrowserCellWasDoubleClickedAtIndex(ImageBrowserView &, int) {}
    virtual void imageBrowserBackgroundWasRightClickedWithEvent(ImageBrowserView &, const MouseEvent &) {}
};

// What a cell shows besides its image.
enum ImageBrowserCellStyle : unsigned {
    kImageBrowserCellOutlined = 1u << 0,
    kImageBrowserCellTitled = 1u << 1,
    kImageBrowserCellSubtitled = 1u << 2,
};

// Items a data source may offer, at most; more are not shown.
inline constexpr int kMaxImageBrowserItems = 100000;
// A title wraps onto this many lines at most; what still does not fit is cut in the middle, so
// names that begin alike stay apart. The whole title and subtitle show on hover.
inline constexpr int kImageBrowserTitleLines = 2;

// The lines a cell shows of `title` in `width` pixels.
QStringList imageBrowserTitleLines(const QString &title, const QFontMetrics &metrics, int width, int maxLines = kImageBrowserTitleLines);

class ImageBrowserView : public QListView {
    Q_OBJECT
public:
    explicit ImageBrowserView(QWidget *parent = nullptr);
    ~ImageBrowserView() override;

    // Neither is owned; both must outlive the browser or be unset first.
    void setDataSource(ImageBrowserDataSource *source);
    void setDelegate(ImageBrowserDelegate *delegate) { myDelegate = delegate; }
    // Asks the data source for every item again; the selection is cleared.
    void reloadData();
    int numberOfItems() const;
    ImageBrowserItem itemAtIndex(int index) const;

    // Ascending indexes; indexes outside the items are ignored.
    QList<int> selectionIndexes() const;
    void setSelectionIndexes(const QList<int> &indexes, bool byExtendingSelection = false);
    void setAllowsMultipleSelection(bool on);
    void scrollIndexToVisible(int index);
    // The cell of an index in the browser's viewport coordinates (null for none).
    QRect itemFrameAtIndex(int index) const;
    int indexOfItemAtPoint(QPoint viewportPoint) const;

    void setCellsStyleMask(unsigned mask);
    unsigned cellsStyleMask() const { return myStyle; }
    void setCellSize(QSize size);
    QSize cellSize() const { return myCellSize; }
    void setTitleFont(const QFont &font) { myTitleFont = font; viewport()->update(); }
    QFont titleFont() const { return myTitleFont; }
    void setTitleColor(const QColor &colour) { myTitleColor = colour; viewport()->update(); }
    QColor titleColor() const { return myTitleColor; }
    void setSubtitleFont(const QFont &font) { mySubtitleFont = font; viewport()->update(); }
    QFont subtitleFont() const { return mySubtitleFont; }
    void setSubtitleColor(const QColor &colour) { mySubtitleColor = colour; viewport()->update(); }
    QColor subtitleColor() const { return mySubtitleColor; }
    // A transparent colour lets the window show through.
    void setBackgroundColor(const QColor &colour);

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;

private:
    class CellPainter;
    friend class CellPainter;
    void layOutCells();

    ImageBrowserModel *myModel;
    ImageBrowserDelegate *myDelegate = nullptr;
    unsigned myStyle = kImageBrowserCellTitled;
    QSize myCellSize{96, 96};
    QFont myTitleFont, mySubtitleFont;
    QColor myTitleColor = Qt::black, mySubtitleColor = Qt::darkGray;
};

} // namespace tq
