// The program's view base (animation switches, target frame, the wide-layer warning), the
// zooming scroll view and the gradient view, on real widgets.
#include "Platform/Kit/KitTestSupport.h"
#include "Platform/Kit/PixelCheck.h"

#include "Classes/views/TQGradientView.h"
#include "Classes/views/TQScrollView.h"
#include "Classes/views/TQView.h"
#include "Platform/Base/RunLoop.h"
#include "Platform/Kit/Animation.h"
#include "Platform/Kit/InterfaceLoader.h"
#include "Platform/Kit/Responder.h"

#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QScrollBar>
#include <QTest>
#include <QToolButton>
#include <gtest/gtest.h>

namespace tq {
namespace {

using test::LogWatch;

const QString kUntiledWarning = QStringLiteral("with untiled layer!");

class FakeLayer : public TQViewLayer {
public:
    explicit FakeLayer(bool tiled) : myTiled(tiled) {}
    bool isTiled() const override { return myTiled; }
    void setNeedsDisplay() override { ++displays; }
    QString description() const override { return QStringLiteral("FakeLayer"); }
    int displays = 0;

private:
    bool myTiled;
};

// Restores the process-wide switch, whatever a test leaves.
struct ClassSwitchScope {
    ~ClassSwitchScope() { TQView::setClassAnimationsEnabled(true); }
};

TEST(TQView, WarnsAboutWideUntiledLayersOnEveryFrameChange)
{
    struct Case {
        double width;
        bool hasLayer, tiled;
        int warnings; // over three frame changes
    };
    const std::vector<Case> cases = {
        {2047, true, false, 3}, {2046, true, false, 0}, {5000, true, true, 0}, {5000, false, false, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.width);
        TQView view(Rect(0, 0, 10, 10));
        if (c.hasLayer)
            view.setLayer(std::make_shared<FakeLayer>(c.tiled));
        LogWatch log;
        view.setFrame(Rect(0, 0, c.width, 10));
        // The kit's own callers reach the same check.
        static_cast<View &>(view).setFrame(Rect(1, 0, c.width, 10));
        view.setFrameOrigin(Point(2, 0));
        EXPECT_EQ(log.count(kUntiledWarning), c.warnings);
        EXPECT_EQ(view.frame(), Rect(2, 0, c.width, 10));
    }
    // Giving a wide view a plain layer says so too; a tiled one does not.
    TQView wide(Rect(0, 0, 3000, 10));
    LogWatch log;
    wide.setLayer(std::make_shared<FakeLayer>(true));
    EXPECT_EQ(log.count("Setting layer"), 0);
    wide.setLayer(std::make_shared<FakeLayer>(false));
    EXPECT_EQ(log.count("Setting layer FakeLayer of TQView with frame:{{0, 0}, {3000, 10}}"), 1);
}

TEST(TQView, AnimatesToATargetFrameOnlyWithBothSwitchesOn)
{
    ClassSwitchScope restore;
    TQView view(Rect(0, 0, 100, 50));
    EXPECT_TRUE(view.animationsEnabled());
    EXPECT_EQ(view.targetFrame(), view.frame());

    // The current target answers no and leaves a frame that differs alone.
    view.setFrame(Rect(5, 5, 10, 10));
    EXPECT_FALSE(view.animateFrameToRect(Rect(0, 0, 100, 50)));
    EXPECT_EQ(view.frame(), Rect(5, 5, 10, 10));

    // Both switches on: the frame moves over the animation and ends on the target.
    const Rect target(20, 10, 200, 100);
    EXPECT_TRUE(view.animateFrameToRect(target));
    EXPECT_EQ(view.targetFrame(), target);
    ASSERT_TRUE(view.frameAnimation());
    EXPECT_EQ(view.frame(), Rect(5, 5, 10, 10));
    view.frameAnimation()->setCurrentTime(kTQViewAnimationDuration / 2);
    EXPECT_GT(view.frame().width(), 10);
    EXPECT_LT(view.frame().width(), 200);
    view.frameAnimation()->setCurrentTime(kTQViewAnimationDuration);
    EXPECT_EQ(view.frame(), target);

    // Either switch off: at once, even though the other is on.
    for (int which = 0; which < 2; ++which) {
        SCOPED_TRACE(which);
        view.setAnimationsEnabled(which != 0);
        TQView::setClassAnimationsEnabled(which == 0);
        const Rect next(which, 0, 30 + which, 30);
        EXPECT_TRUE(view.animateFrameToRect(next));
        EXPECT_EQ(view.frame(), next);
        EXPECT_FALSE(view.frameAnimation());
    }
}

TEST(TQView, AddsAndRemovesSubviewsOnce)
{
    TQView parent(Rect(0, 0, 100, 100));
    auto *child = new TQView(Rect(10, 10, 20, 20));
    parent.animateAddSubview(child);
    EXPECT_EQ(child->superview(), &parent);
    parent.animateAddSubview(child); // already there
    EXPECT_EQ(parent.findChildren<TQView *>().size(), 1);
    std::unique_ptr<TQView> removed(child);
    child->animateRemoveFromSuperview();
    EXPECT_EQ(child->superview(), nullptr);
    child->animateRemoveFromSuperview(); // no superview: nothing
}

// While both switches are on, an added subview fades in and a removed one leaves a picture of
// itself that fades out and goes; the view tree changes at once either way. With either switch
// off nothing fades.
TEST(TQView, AddingAndRemovingSubviewsFadesWhileAnimating)
{
    ClassSwitchScope restore;
    const auto opacity = [](QWidget *w) {
        auto *effect = qobject_cast<QGraphicsOpacityEffect *>(w->graphicsEffect());
        return effect ? effect->opacity() : -1.0;
    };
    const auto finish = [](QObject *owner) {
        Animation *animation = owner->findChild<Animation *>();
        ASSERT_NE(animation, nullptr);
        animation->setCurrentTime(kTQViewAnimationDuration);
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    };
    TQView parent(Rect(0, 0, 100, 100));
    parent.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&parent));

    auto *child = new TQView(Rect(10, 10, 20, 20));
    parent.animateAddSubview(child);
    child->show();
    EXPECT_EQ(child->superview(), &parent);
    EXPECT_EQ(opacity(child), 0.0) << "an added view starts transparent";
    finish(child->graphicsEffect());
    EXPECT_EQ(child->graphicsEffect(), nullptr) << "faded in, the view is drawn as it is";

    std::unique_ptr<TQView> removed(child);
    const QRect where = child->geometry();
    child->animateRemoveFromSuperview();
    EXPECT_EQ(child->superview(), nullptr) << "out of the tree at once";
    auto *ghost = parent.findChild<QLabel *>("TQViewFadingOut");
    ASSERT_NE(ghost, nullptr);
    EXPECT_EQ(ghost->geometry(), where) << "where the view was";
    EXPECT_EQ(opacity(ghost), 1.0);
    finish(ghost->graphicsEffect());
    EXPECT_EQ(parent.findChild<QLabel *>("TQViewFadingOut"), nullptr) << "the picture goes at the end";

    for (int which = 0; which < 2; ++which) {
        SCOPED_TRACE(which);
        parent.setAnimationsEnabled(which != 0);
        child->setAnimationsEnabled(which != 0);
        TQView::setClassAnimationsEnabled(which == 0);
        parent.animateAddSubview(child);
        child->show();
        EXPECT_EQ(child->graphicsEffect(), nullptr);
        child->animateRemoveFromSuperview();
        EXPECT_EQ(parent.findChild<QLabel *>("TQViewFadingOut"), nullptr);
    }
}

// A document view that answers the horizontal zoom-in itself and refuses the vertical zoom-out.
class ZoomingDocument : public TQView, public CommandResponder {
public:
    using TQView::TQView;
    const CommandTable &commandTable() const override
    {
        static const CommandTable table = CommandTable::of<ZoomingDocument>({{"zoomInHorizontal:", &ZoomingDocument::zoomInHorizontal}});
        return table;
    }
    bool validateCommand(CommandItem &item) override
    {
        ++validations;
        return item.selector != kTQZoomOutVerticalCommand;
    }
    void zoomInHorizontal(QObject *sender)
    {
        ++zoomIns;
        lastSender = sender;
    }
    int zoomIns = 0;
    int validations = 0;
    QObject *lastSender = nullptr;
};

TEST(TQScrollView, FromAnInterfaceFileItHasFourZoomButtonsAndAlwaysShowsItsScrollers)
{
    TQRegisterViewClasses();
    InterfaceLoader loader;
    std::unique_ptr<QWidget> widget(loader.createWidget(QStringLiteral("TQScrollView"), nullptr, QStringLiteral("timelineScroller")));
    auto *scroll = qobject_cast<TQScrollView *>(widget.get());
    ASSERT_TRUE(scroll);
    EXPECT_TRUE(scroll->hasHorizontalZoomControls());
    EXPECT_TRUE(scroll->hasVerticalZoomControls());
    EXPECT_EQ(scroll->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    EXPECT_EQ(scroll->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    struct Expected {
        ZoomButton which;
        QString title, toolTip;
    };
    for (const Expected &e : {Expected{ZoomButton::VerticalZoomIn, "+ ", "Zoom in vertical"},
                              Expected{ZoomButton::VerticalZoomOut, "-", "Zoom out vertical"},
                              Expected{ZoomButton::HorizontalZoomIn, "+", "Zoom in horizontal"},
                              Expected{ZoomButton::HorizontalZoomOut, "-", "Zoom out horizontal"}}) {
        QToolButton *button = scroll->zoomButton(e.which);
        ASSERT_TRUE(button);
        EXPECT_EQ(button->toolTip(), e.toolTip);
        if (button->icon().isNull()) {
            EXPECT_EQ(button->text(), e.title);
        }
    }
}

TEST(TQScrollView, ZoomsTheDocumentViewByItsFrameOrItsBounds)
{
    TQScrollView scroll;
    scroll.resize(300, 200);
    auto *doc = new TQView(Rect(0, 0, 400, 300));
    scroll.setDocumentView(doc);
    auto layer = std::make_shared<FakeLayer>(true);
    doc->setLayer(layer);

    // By frame: in and in, out and out gives the width back; the other side stays.
    scroll.zoomInHorizontal();
    EXPECT_DOUBLE_EQ(doc->frame().width(), 600);
    scroll.zoomInHorizontal();
    scroll.zoomOutHorizontal();
    scroll.zoomOutHorizontal();
    EXPECT_NEAR(doc->frame().width(), 400, 1e-9);
    EXPECT_EQ(doc->frame().height(), 300);
    scroll.zoomInVertical();
    EXPECT_DOUBLE_EQ(doc->frame().height(), 450);
    EXPECT_EQ(layer->displays, 5);

    // By bounds: zooming in shows less.
    scroll.setZoomMethod(TQScrollView::ZoomByBounds);
    const Rect frame = doc->frame();
    scroll.zoomInHorizontal();
    EXPECT_NEAR(doc->bounds().width(), 400 / 1.5, 1e-9);
    scroll.zoomOutVertical();
    EXPECT_NEAR(doc->bounds().height(), 450 * 1.5, 1e-9);
    EXPECT_EQ(doc->frame(), frame);

    // Any other method changes nothing.
    scroll.setZoomMethod(7);
    const Rect bounds = doc->bounds();
    scroll.zoomInVertical();
    EXPECT_EQ(doc->bounds(), bounds);
    EXPECT_EQ(doc->frame(), frame);
}

TEST(TQScrollView, PassesAZoomToADocumentViewThatAnswersItAndValidatesOnceAfterABurst)
{
    TQScrollView scroll;
    scroll.awakeFromNib();
    scroll.resize(300, 200);
    auto *doc = new ZoomingDocument(Rect(0, 0, 400, 300));
    scroll.setDocumentView(doc);
    ASSERT_TRUE(RunLoop::main().runUntil([&] { return !scroll.isZoomValidationPending(); }, 5));

    // The button's click reaches the document view, which zooms itself.
    doc->validations = 0;
    scroll.zoomButton(ZoomButton::HorizontalZoomIn)->click();
    EXPECT_EQ(doc->zoomIns, 1);
    EXPECT_EQ(doc->lastSender, &scroll);
    EXPECT_EQ(doc->frame(), Rect(0, 0, 400, 300));
    // A command it does not answer: the scroll view zooms it.
    scroll.zoomInVertical();
    EXPECT_DOUBLE_EQ(doc->frame().height(), 450);

    // Three frame changes in a row: one validation of the four buttons, after the delay.
    doc->validations = 0;
    for (double w : {500.0, 600.0, 700.0})
        doc->setFrameSize(Size(w, 300));
    EXPECT_TRUE(scroll.isZoomValidationPending());
    EXPECT_EQ(doc->validations, 0);
    ASSERT_TRUE(RunLoop::main().runUntil([&] { return !scroll.isZoomValidationPending(); }, 5));
    EXPECT_EQ(doc->validations, 4);
    EXPECT_FALSE(scroll.zoomButton(ZoomButton::VerticalZoomOut)->isEnabled());
    EXPECT_TRUE(scroll.zoomButton(ZoomButton::HorizontalZoomIn)->isEnabled());

    // A document view that validates nothing leaves every button enabled.
    EXPECT_TRUE(scroll.validateUserInterfaceItem(kTQZoomInVerticalCommand));
    TQScrollView plain;
    plain.setDocumentView(new TQView(Rect(0, 0, 10, 10)));
    EXPECT_TRUE(plain.validateUserInterfaceItem(kTQZoomOutVerticalCommand));
}

// The view's own drawing on a transparent image, unpremultiplied.
QImage drawn(TQGradientView &view)
{
    QImage image(view.size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    view.render(&image, QPoint(), QRegion(), QWidget::RenderFlags());
    return image.convertToFormat(QImage::Format_ARGB32);
}

void expectColor(const QImage &image, QPoint at, QColor expected, const char *name)
{
    const QColor got = image.pixelColor(at);
    const int tolerance = 14;
    const bool close = std::abs(got.red() - expected.red()) <= tolerance && std::abs(got.green() - expected.green()) <= tolerance &&
                       std::abs(got.blue() - expected.blue()) <= tolerance && std::abs(got.alpha() - expected.alpha()) <= tolerance;
    EXPECT_TRUE(close) << name << ": " << got.name(QColor::HexArgb).toStdString() << " wanted " << expected.name(QColor::HexArgb).toStdString()
                       << " (screenshot " << test::saveScreenshot(image, QString::fromLatin1(name)).toStdString() << ")";
}

TEST(TQGradientView, RunsFromTheTopLeftCornerToTheMiddleOfTheBottom)
{
    TQGradientView view(Rect(0, 0, 80, 60));
    view.show();
    QImage image = drawn(view);
    // The top-left corner has the top colour, the middle of the bottom edge the bottom colour.
    expectColor(image, QPoint(0, 0), QColor(204, 204, 204, 128), "gradient-top");
    expectColor(image, QPoint(40, 59), QColor(51, 51, 51, 128), "gradient-bottom");
    // The bottom-left corner lies between them.
    EXPECT_GT(image.pixelColor(0, 59).red(), 51 + 14);
    EXPECT_LT(image.pixelColor(0, 59).red(), 204 - 14);

    // A colour set before the first drawing is kept; none brings the defaults back.
    TQGradientView early(Rect(0, 0, 80, 60));
    early.setTopQColor(QColor(255, 0, 0, 255));
    image = drawn(early);
    expectColor(image, QPoint(0, 0), QColor(255, 0, 0, 255), "gradient-red-top");
    early.setTopColor(std::nullopt);
    image = drawn(early);
    expectColor(image, QPoint(0, 0), QColor(204, 204, 204, 128), "gradient-default-again");
}

} // namespace
} // namespace tq
