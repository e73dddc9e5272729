#include "KitTestSupport.h"

#include "Platform/Kit/View.h"

#include <QApplication>
#include <QDragEnterEvent>
#include <QMimeData>

using namespace tq;

namespace {

// Takes colours for a copy; remembers where and what arrived.
class DropView : public View {
public:
    explicit DropView(const Rect &frame) : View(frame) { registerForDraggedTypes({NSColorPboardType}); }
    unsigned offer = kDragOperationCopy;
    int entered = 0;
    Point lastLocation;
    std::optional<QColor> dropped;

    unsigned draggingEntered(const DraggingInfo &info) override
    {
        ++entered;
        lastLocation = info.draggingLocation();
        return offer;
    }
    bool performDragOperation(const DraggingInfo &info) override
    {
        lastLocation = info.draggingLocation();
        dropped = info.draggingPasteboard().color();
        return dropped.has_value();
    }
};

std::unique_ptr<QMimeData> colourData(const QColor &colour)
{
    Pasteboard pasteboard;
    pasteboard.declareTypes({NSColorPboardType});
    pasteboard.setColor(colour);
    return std::unique_ptr<QMimeData>(pasteboard.takeMimeData());
}

} // namespace

TEST(DragDestination, OperationsMapToQtActionsBothWays)
{
    EXPECT_EQ(dragOperationsFromDropActions(Qt::CopyAction), kDragOperationCopy | kDragOperationGeneric);
    EXPECT_EQ(dragOperationsFromDropActions(Qt::LinkAction), unsigned(kDragOperationLink));
    EXPECT_EQ(dropActionForDragOperation(kDragOperationCopy), Qt::CopyAction);
    EXPECT_EQ(dropActionForDragOperation(kDragOperationGeneric), Qt::CopyAction);
    EXPECT_EQ(dropActionForDragOperation(kDragOperationNone), Qt::IgnoreAction);
}

TEST(DragDestination, DropArrivesInViewCoordinatesOnlyForRegisteredTypes)
{
    DropView view(Rect(0, 0, 200, 100));
    view.show();
    auto data = colourData(QColor(10, 20, 30));

    QDragEnterEvent enter(QPoint(50, 20), Qt::CopyAction, data.get(), Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&view, &enter);
    EXPECT_TRUE(enter.isAccepted());
    EXPECT_EQ(enter.dropAction(), Qt::CopyAction);
    // y-up: 20 points below the top of a 100-point view.
    EXPECT_DOUBLE_EQ(view.lastLocation.x, 50);
    EXPECT_DOUBLE_EQ(view.lastLocation.y, 80);

    QDropEvent drop(QPointF(60, 90), Qt::CopyAction, data.get(), Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&view, &drop);
    EXPECT_TRUE(drop.isAccepted());
    ASSERT_TRUE(view.dropped);
    EXPECT_EQ(*view.dropped, QColor(10, 20, 30));
    EXPECT_DOUBLE_EQ(view.lastLocation.y, 10);

    // Text is not registered: the view never hears of it.
    QMimeData text;
    text.setText(QStringLiteral("hello"));
    QDragEnterEvent textEnter(QPoint(5, 5), Qt::CopyAction, &text, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&view, &textEnter);
    EXPECT_FALSE(textEnter.isAccepted());
    EXPECT_EQ(view.entered, 1);
}

TEST(DragDestination, RefusedOrDisallowedOperationIgnoresTheDrag)
{
    DropView view(Rect(0, 0, 100, 100));
    auto data = colourData(Qt::red);
    view.offer = kDragOperationNone;
    QDragEnterEvent refused(QPoint(5, 5), Qt::CopyAction, data.get(), Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&view, &refused);
    EXPECT_FALSE(refused.isAccepted());

    // A link offered to a source that only copies is no operation.
    view.offer = kDragOperationLink;
    QDragEnterEvent mismatch(QPoint(5, 5), Qt::CopyAction, data.get(), Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&view, &mismatch);
    EXPECT_FALSE(mismatch.isAccepted());

    view.offer = kDragOperationNone;
    QDropEvent drop(QPointF(5, 5), Qt::CopyAction, data.get(), Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&view, &drop);
    EXPECT_FALSE(drop.isAccepted());
    EXPECT_FALSE(view.dropped);
}
