// The canvas's set-up, tools, bindings, attribute-mode routing, zoom and clean-up, on a scene
// and a selection manager made in the test.
#include "CanvasTestSupport.h"

#include "Classes/canvas/TQTargetKeyValueAnimation.h"
#include "Platform/Base/Exception.h"
#include "Platform/Kit/ScrollView.h"

#include <QTest>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace tq {
namespace {

using test::ChangeCounter;
using test::LogWatch;
using test::ModelDocument;
using test::TestSelectionManager;

// A bound object with plain keys.
class Bound : public Object {
public:
    // The backing store for the plain keys. Tests read it directly to see what the canvas pushed
    // back through a binding.
    QVariantMap values;
    QVariant valueForKey(const QString &key) const override { return values.value(key); }
    // Wraps the write in the will/did pair, so an observer such as a bound canvas hears of it
    // during the call itself. That is why the tests can check the canvas on the very next line,
    // with no event loop in between.
    void setValueForKey(const QVariant &value, const QString &key) override
    {
        willChangeValueForKey(key);
        values.insert(key, value);
        didChangeValueForKey(key);
        // Counts writes from either side, the test's own as well as the canvas's pushes. A test
        // that checks a count for pushes therefore must not write that key itself.
        ++sets[key];
    }
    // setValueForKey sends its notices by hand. With automatic ones on as well, one write could be
    // announced twice.
    bool automaticallyNotifiesObserversForKey(const QString &) const override { return false; }
    QHash<QString, int> sets;
};

// A canvas ready for use, with its own document and selections. Member order matters: the canvas
// is declared last, so it is destroyed first, while the scene and the selection manager it points
// to still exist.
struct SetUpCanvas {
    explicit SetUpCanvas(Rect frame = Rect(0, 0, 64, 48)) : canvas(frame)
    {
        // The scene takes the size of the frame, so frame and scene pixels match one to one and
        // the canvas starts at scale 1. The zoom test relies on that when it expects a first step
        // to end at 1 x 1.5.
        doc.scene()->setWidth(float(frame.width()));
        doc.scene()->setHeight(float(frame.height()));
        // Selection manager and scene go in before setup(), which links and observes what is
        // already there.
        canvas.setSelectionManager(&selections);
        canvas.setScene(doc.scene());
        canvas.setup();
    }
    ModelDocument doc;
    TestSelectionManager selections;
    TQCanvas canvas;
};

TEST(CanvasSetUp, MakesTheToolsObservesAndLinksTheSceneOnce)
{
    SetUpCanvas s;
    const std::vector<TQCanvasTool *> tools = s.canvas.canvasTools();
    QStringList names;
    for (TQCanvasTool *tool : tools)
        names << tool->className();
    EXPECT_EQ(names, (QStringList{"TQArrowCanvasTool", "TQRectangleCanvasTool", "TQOvalCanvasTool", "TQLineCanvasTool",
                                  "TQTextCanvasTool", "TQZoomCanvasTool"}));
    EXPECT_TRUE(s.canvas.drawsHandles());
    EXPECT_TRUE(s.canvas.drawsLabels());
    EXPECT_TRUE(s.canvas.selectionRect().isEmpty());
    EXPECT_EQ(s.canvas.speed(), 1.0);
    EXPECT_EQ(s.canvas.scene()->canvas(), &s.canvas);
    EXPECT_EQ(tqImageContextProvider(s.doc.scene()), &s.canvas);

    // Six tools after the second call, not twelve, shows that setup() does not append its list
    // again.
    s.canvas.setup(); // a second set-up does nothing
    EXPECT_EQ(s.canvas.canvasTools().size(), 6u);

    // Each of the six selections redraws.
    for (int w = 0; w < TestSelectionManager::Count; ++w) {
        auto &controller = s.selections.controller(TestSelectionManager::Which(w));
        EXPECT_TRUE(controller.isObserved("selection")) << w;
        // Clears the redraw flag first. Without this and the assertion below, a flag left over
        // from the previous controller would make the check pass for nothing.
        s.canvas.displayIfNeeded();
        ASSERT_FALSE(s.canvas.needsDisplay());
        controller.setSelected({toVariant(s.doc.track())});
        EXPECT_TRUE(s.canvas.needsDisplay()) << w;
    }
    // Notices of the model redraw; a filter change only for the canvas's own document.
    s.canvas.displayIfNeeded();
    NotificationCenter::defaultCenter().postNotificationName(kTQSceneTimeDidChangeNotification, s.doc.scene());
    EXPECT_TRUE(s.canvas.needsDisplay());
    // A second document whose scene posts the same notice name; only the sender differs, so the
    // check shows that the canvas looks at who posted.
    ModelDocument other;
    s.canvas.displayIfNeeded();
    NotificationCenter::defaultCenter().postNotificationName(kTQGraphicFiltersDidChangeNotification, other.scene());
    EXPECT_FALSE(s.canvas.needsDisplay());
    // The sender here is a track, not the scene: belonging to the canvas's document is enough.
    NotificationCenter::defaultCenter().postNotificationName(kTQGraphicFiltersDidChangeNotification, s.doc.track());
    EXPECT_TRUE(s.canvas.needsDisplay());
    // The scene asks its view for a redraw through the link.
    s.canvas.displayIfNeeded();
    s.doc.scene()->setBackgroundColor(QVariant::fromValue(Color(1, 1, 1, 1)));
    EXPECT_TRUE(s.canvas.needsDisplay());

    // Clean-up ends all of it, and a second one does no harm.
    s.canvas.cleanUp();
    for (int w = 0; w < TestSelectionManager::Count; ++w)
        EXPECT_FALSE(s.selections.controller(TestSelectionManager::Which(w)).isObserved("selection")) << w;
    EXPECT_EQ(s.canvas.selectionManager(), nullptr);
    EXPECT_EQ(s.canvas.scene(), nullptr);
    // The link is cut from both ends. If the scene kept its pointer, a later change to it would
    // ask a cleaned-up canvas for a redraw.
    EXPECT_EQ(s.doc.scene()->canvas(), nullptr);
    // Flushes any redraw the clean-up itself asked for, so the flag can only be raised again by
    // the notice that follows.
    s.canvas.displayIfNeeded();
    NotificationCenter::defaultCenter().postNotificationName(kTQSceneTimeDidChangeNotification, s.doc.scene());
    EXPECT_FALSE(s.canvas.needsDisplay());
    s.canvas.cleanUp();
}

TEST(CanvasSetUp, TheWindowClosingCleansUp)
{
    // The canvas is a member of a stack object and also becomes a child of this window. Destroyed
    // first, it takes itself off the parent's child list; in the other order the window would
    // delete an object it did not allocate.
    QWidget window; // goes after the canvas
    window.resize(100, 100);
    SetUpCanvas s;
    s.canvas.setParent(&window); // set up before it had a window: the window is found on moving
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    window.close();
    // The test never calls cleanUp() here, so a null scene and an unobserved controller can only
    // come from the closing window.
    EXPECT_EQ(s.canvas.scene(), nullptr);
    EXPECT_FALSE(s.selections.controller(TestSelectionManager::Tracks).isObserved("selection"));
}

TEST(CanvasTools, CurrentToolIndexIsCheckedAgainstTheList)
{
    SetUpCanvas s;
    ChangeCounter notices(s.canvas.keyValueObject(), kTQCanvasCurrentToolIndexBinding);
    LogWatch log;
    struct Case {
        unsigned index;
        unsigned expected;
        int notices;
    };
    // The rows run in order on one canvas, so each starts from the index the previous one left.
    // The refused rows expect 0 because nothing has moved the index yet.
    const Case cases[] = {
        {TQCanvas::kNotFoundToolIndex, 0, 0},
        {TQCanvas::kAllBitsToolIndex, 0, 0},
        {0, 0, 0},      // the current one
        {6, 0, 0},      // beyond the list: refused
        {1000000, 0, 0},
        {4, 4, 1},
        {5, 5, 1},
    };
    for (const Case &c : cases) {
        // The counter runs on through the whole table, so each row compares the difference.
        const int before = notices.count;
        s.canvas.setCurrentCanvasToolIndex(c.index);
        EXPECT_EQ(s.canvas.currentCanvasToolIndex(), c.expected) << c.index;
        EXPECT_EQ(notices.count - before, c.notices) << c.index;
    }
    // Two warnings, for 6 and 1000000. The two special indexes are ignored silently, and 6 is the
    // first index past a list that runs from 0 to 5.
    EXPECT_EQ(log.count("has no tool at index"), 2);
    EXPECT_EQ(s.canvas.currentCanvasTool()->className(), "TQZoomCanvasTool");
    EXPECT_EQ(s.canvas.cursor().shape(), Qt::ArrowCursor);
    s.canvas.setCurrentCanvasToolIndex(1);
    EXPECT_EQ(s.canvas.cursor().shape(), Qt::CrossCursor);

    // A list that shrinks under the index answers the arrow tool; an empty list none.
    s.canvas.setCurrentCanvasToolIndex(5);
    // Index 5 was the last tool, so removing it leaves the stored index pointing one past the five
    // that remain.
    s.canvas.removeObjectFromCanvasToolsAtIndex(5);
    EXPECT_EQ(s.canvas.currentCanvasTool()->className(), "TQArrowCanvasTool");
    // Never set up, so it has no tools and not even the arrow to fall back on.
    TQCanvas bare;
    EXPECT_EQ(bare.currentCanvasTool(), nullptr);
}

TEST(CanvasTools, CopyNeedsExactlyOneSelectedTrack)
{
    SetUpCanvas s;
    auto &tracks = s.selections.controller(TestSelectionManager::Tracks);
    EXPECT_FALSE(s.canvas.validateCommand("copy:"));
    tracks.setSelected({toVariant(s.doc.track())});
    EXPECT_TRUE(s.canvas.validateCommand("copy:"));
    // The same track twice still counts as two: the rule goes by the number of entries, not by
    // distinct tracks.
    tracks.setSelected({toVariant(s.doc.track()), toVariant(s.doc.track())});
    EXPECT_FALSE(s.canvas.validateCommand("copy:"));
}

TEST(CanvasBindings, BoundValuesReachTheCanvasAndItsOwnGoBack)
{
    SetUpCanvas s;
    Bound bound;
    // Tool, mode and scale start at the canvas's own values. The tool list is empty on purpose:
    // binding to it must not empty the canvas, as the five tools left after the removal below
    // show.
    bound.values = {{"tool", 0}, {"mode", 0}, {"scale", 1.0}, {"tools", QVariantList()}};
    s.canvas.bind(kTQCanvasCurrentToolIndexBinding, &bound, "tool");
    s.canvas.bind(kTQCanvasAttributeModeBinding, &bound, "mode");
    s.canvas.bind(kTQCanvasScaleBinding, &bound, "scale");
    s.canvas.bind(kTQCanvasToolsBinding, &bound, "tools");

    bound.setValueForKey(3, "tool");
    EXPECT_EQ(s.canvas.currentCanvasToolIndex(), 3u);
    bound.setValueForKey(1, "mode");
    EXPECT_EQ(s.canvas.attributeMode(), 1);

    // The canvas's own changes go back.
    s.canvas.setCurrentCanvasToolIndex(2);
    EXPECT_EQ(bound.values["tool"].toUInt(), 2u);
    s.canvas.setAttributeMode(0);
    EXPECT_EQ(bound.values["mode"].toInt(), 0);
    s.canvas.removeObjectFromCanvasToolsAtIndex(5);
    EXPECT_EQ(bound.values["tools"].toList().size(), 5);
    s.canvas.setScale(2.0);
    EXPECT_DOUBLE_EQ(bound.values["scale"].toDouble(), 2.0);

    // A bound scale or tool list only redraws.
    s.canvas.displayIfNeeded();
    // The value 7 is not taken over; the scale stays at the 2.0 set through the canvas, although
    // the bound object now holds something else.
    bound.setValueForKey(7.0, "scale");
    EXPECT_DOUBLE_EQ(s.canvas.scale(), 2.0);
    EXPECT_TRUE(s.canvas.needsDisplay());
    bound.setValueForKey(QVariantList(), "tools");
    EXPECT_EQ(s.canvas.canvasTools().size(), 5u);

    // Values of the wrong type are refused with a warning.
    LogWatch log;
    // Text, a list, an invalid variant and NaN. The last two matter most: neither may quietly turn
    // into index or mode 0.
    const QVariant wrong[] = {QStringLiteral("three"), QVariantList{1}, QVariant(), std::numeric_limits<double>::quiet_NaN()};
    for (const QVariant &value : wrong) {
        bound.setValueForKey(value, "tool");
        bound.setValueForKey(value, "mode");
        EXPECT_EQ(s.canvas.currentCanvasToolIndex(), 2u);
        EXPECT_EQ(s.canvas.attributeMode(), 0);
    }
    // A bound tool list is never adopted, yet its type is still checked.
    bound.setValueForKey(5, "tools");
    // Four wrong values for each of two keys make 8, and the number given as a tool list makes 9.
    EXPECT_EQ(log.count("refused a value of type"), 9);

    s.canvas.unbind(kTQCanvasCurrentToolIndexBinding);
    bound.setValueForKey(1, "tool");
    EXPECT_EQ(s.canvas.currentCanvasToolIndex(), 2u);
    EXPECT_FALSE(s.canvas.bindings().contains(kTQCanvasCurrentToolIndexBinding));
}

TEST(CanvasBindings, UnknownNamesAreLoggedAndRecordedMissingArgumentsFail)
{
    SetUpCanvas s;
    Bound bound;
    LogWatch log;
    // An unknown name is recorded among the bindings but the object is not observed, so its
    // changes never reach the canvas.
    s.canvas.bind("opacity", &bound, "x");
    EXPECT_EQ(log.count("TQCanvas Unknown binding opacity"), 1);
    EXPECT_FALSE(bound.isObserved("x"));
    EXPECT_TRUE(s.canvas.bindings().contains("opacity"));
    EXPECT_EQ(TQCanvas::exposedBindings(),
              (QStringList{"scale", "canvasTools", "currentCanvasToolIndex", "attributeMode"}));

    EXPECT_THROW(s.canvas.bind("", &bound, "x"), Exception);
    EXPECT_THROW(s.canvas.bind("scale", nullptr, "x"), Exception);
    EXPECT_THROW(s.canvas.bind("scale", &bound, ""), Exception);
    EXPECT_GE(log.count("Invalid parameter not satisfying: bindingName != nil"), 1);

    s.canvas.bind(kTQCanvasScaleBinding, &bound, "scale");
    EXPECT_TRUE(bound.isObserved("scale"));
    // Clean-up drops the recorded unknown binding along with the real one and stops observing the
    // bound object.
    s.canvas.cleanUp();
    EXPECT_TRUE(s.canvas.bindings().isEmpty());
    EXPECT_FALSE(bound.isObserved("scale"));
}

TEST(CanvasRouting, SelectionsFollowTheAttributeMode)
{
    SetUpCanvas s;
    ChangeCounter notices(s.canvas.keyValueObject(), kTQCanvasAttributeModeBinding);
    using W = TestSelectionManager::Which;
    const QVariantList clips{toVariant(s.doc.image(nullptr, 0, 1))}, tracks{toVariant(s.doc.track())};
    // Both controllers are filled beforehand, so a mode that read the wrong one would return the
    // other list instead of an empty one.
    s.selections.controller(W::Clips).setSelected(clips);
    s.selections.controller(W::Tracks).setSelected(tracks);
    struct Case {
        int mode;
        const QVariantList *graphics; // null: nothing
        std::vector<W> sets;          // what the three setters reach
    };
    const Case cases[] = {
        {0, &clips, {W::Clips, W::ClipAttributes, W::ClipEffects}},
        {1, &tracks, {W::Tracks, W::TrackAttributes, W::TrackEffects}},
        {2, nullptr, {}},
        {-1, nullptr, {}},
    };
    for (const Case &c : cases) {
        s.canvas.setAttributeMode(c.mode);
        EXPECT_EQ(s.canvas.attributeMode(), c.mode);
        EXPECT_EQ(s.canvas.selectedGraphics(), c.graphics ? *c.graphics : QVariantList()) << c.mode;
        EXPECT_TRUE(s.canvas.selectedGraphicAttributes().isEmpty());
        EXPECT_TRUE(s.canvas.selectedGraphicEffects().isEmpty());
        s.selections.sets.clear();
        const QVariantList same = s.canvas.selectedGraphics();
        // Writing back what was just read leaves the selections unchanged for later rows and for
        // the final check on the clips. In modes 2 and -1 the list is empty and reaches no
        // controller.
        s.canvas.setSelectedGraphics(same);
        s.canvas.setSelectedGraphicAttributes({});
        s.canvas.setSelectedGraphicEffects({});
        // The order counts too: graphics, then attributes, then effects, as the setters were
        // called.
        EXPECT_EQ(s.selections.sets, c.sets) << c.mode;
    }
    EXPECT_EQ(notices.count, 3); // 0 -> 0 is no change; then 1, 2, -1
    s.canvas.setAttributeMode(-1);
    EXPECT_EQ(notices.count, 3);
    // A new selection through the canvas lands in the mode's controller.
    s.canvas.setAttributeMode(1);
    // Clears the tracks only; the clips survive because mode 1 does not route to them.
    s.canvas.setSelectedGraphics({});
    EXPECT_TRUE(s.selections.selectedGraphicsTracks().isEmpty());
    EXPECT_EQ(s.selections.selectedGraphicClips(), clips);
}

TEST(CanvasZoom, ScaleIsFrameOverBoundsAndKeepsTheCentre)
{
    ModelDocument doc;
    doc.scene()->setWidth(400);
    doc.scene()->setHeight(300);
    ScrollView scroll;
    scroll.resize(200, 150);
    auto *canvas = new TQCanvas(Rect(0, 0, 400, 300));
    scroll.setDocumentView(canvas);
    canvas->setScene(doc.scene());
    canvas->setup();
    scroll.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&scroll));
    Bound bound;
    canvas->bind(kTQCanvasScaleBinding, &bound, "scale");
    ChangeCounter notices(canvas->keyValueObject(), kTQCanvasScaleBinding);

    canvas->scrollRectToVisible(Rect(100, 100, 10, 10));
    const Rect before = canvas->visibleRect();
    canvas->setScale(2.0);
    EXPECT_DOUBLE_EQ(canvas->scale(), 2.0);
    // 400 x 2 = 800 with the bounds still 400 wide, so frame over bounds gives back the scale of
    // 2.
    EXPECT_DOUBLE_EQ(canvas->frame().width(), 800);
    EXPECT_EQ(canvas->bounds(), Rect(0, 0, 400, 300)) << "the bounds stay in scene pixels";
    const Rect after = canvas->visibleRect();
    EXPECT_NEAR(after.midX(), before.midX(), 1.0);
    EXPECT_NEAR(after.midY(), before.midY(), 1.0);
    // Twice the scale in the same viewport shows half as many scene pixels.
    EXPECT_NEAR(after.width(), before.width() / 2, 1.0);
    EXPECT_EQ(notices.count, 1);
    EXPECT_EQ(bound.sets["scale"], 1);

    // Within 1e-5 nothing happens; bad values are refused.
    LogWatch log;
    canvas->setScale(2.0 + 5e-6);
    // Zero, negative, NaN, infinite and too large: each logs one warning, five in all. The tiny
    // step above logs none, since it counts as no change rather than as a bad value.
    for (double bad : {0.0, -1.0, std::nan(""), HUGE_VAL, 5000.0})
        canvas->setScale(bad);
    EXPECT_DOUBLE_EQ(canvas->scale(), 2.0);
    EXPECT_EQ(notices.count, 1);
    EXPECT_EQ(bound.sets["scale"], 1);
    EXPECT_EQ(log.count("TQCanvas refuses the scale"), 5);

    // Repeated zooms never drift: the float frame is the truth.
    for (int i = 0; i < 7; ++i)
        canvas->setScale(canvas->scale() * 1.5);
    for (int i = 0; i < 7; ++i)
        canvas->setScale(canvas->scale() / 1.5);
    EXPECT_NEAR(canvas->scale(), 2.0, 1e-9);
}

TEST(CanvasZoom, AnimatesAndPushesTheBindingOnceAtTheEnd)
{
    SetUpCanvas s(Rect(0, 0, 100, 80));
    Bound bound;
    s.canvas.bind(kTQCanvasScaleBinding, &bound, "scale");

    s.canvas.zoomInHorizontal();
    TQTargetKeyValueAnimation *first = s.canvas.scaleAnimation();
    ASSERT_TRUE(first);
    EXPECT_DOUBLE_EQ(first->durationSeconds(), 0.3);
    EXPECT_FLOAT_EQ(first->stopValue(), 1.5f);
    // Setting the time by hand drives the animation without waiting. Halfway through, only the
    // range is checked, so the test does not depend on the shape of the curve.
    first->setCurrentTime(0.15);
    const double midway = s.canvas.scale();
    EXPECT_GT(midway, 1.0);
    EXPECT_LT(midway, 1.5);
    EXPECT_EQ(bound.sets["scale"], 0) << "no push while animating";

    // A new step starts from where the first one is.
    s.canvas.zoomInVertical();
    TQTargetKeyValueAnimation *second = s.canvas.scaleAnimation();
    ASSERT_TRUE(second);
    // The new target is 1.5 times the scale reached so far, not 1.5 times the old target. From a
    // midway of 1.25, say, it would be 1.875 and not 2.25.
    EXPECT_FLOAT_EQ(second->startValue(), float(midway));
    EXPECT_FLOAT_EQ(second->stopValue(), float(midway * 1.5));
    EXPECT_EQ(bound.sets["scale"], 0) << "the stopped animation runs no end handler";
    // Reaching the full duration ends the animation: the canvas lets go of it and pushes the final
    // scale, the single write counted below.
    second->setCurrentTime(0.3);
    EXPECT_EQ(s.canvas.scaleAnimation(), nullptr);
    EXPECT_NEAR(s.canvas.scale(), midway * 1.5, 1e-4);
    EXPECT_EQ(bound.sets["scale"], 1);
    EXPECT_NEAR(bound.values["scale"].toDouble(), midway * 1.5, 1e-4);

    // Without animation, at once; zooming out divides.
    s.canvas.setScale(1.0, false);
    EXPECT_DOUBLE_EQ(s.canvas.scale(), 1.0);
    s.canvas.zoomOutVertical();
    s.canvas.scaleAnimation()->setCurrentTime(0.3);
    EXPECT_NEAR(s.canvas.scale(), 1 / 1.5, 1e-6);
    QTest::qWait(0); // the ended animations go
}

TEST(CanvasZoom, NarrowBoundsReportNoMagnification)
{
    TQCanvas canvas(Rect(0, 0, 100, 100));
    // 100 over 0.5 would be 200, but bounds less than one unit wide are not used for a ratio and
    // the scale reads as 1.
    canvas.setBounds(Rect(0, 0, 0.5, 100));
    EXPECT_DOUBLE_EQ(canvas.scale(), 1.0);
    canvas.setBounds(Rect(0, 0, 1, 100));
    // 2000 over bounds 1 wide would give 2000, which also reads as 1 instead of being cut to a
    // limit.
    canvas.setFrame(Rect(0, 0, 2000, 100)); // beyond the magnification the canvas reads
    EXPECT_DOUBLE_EQ(canvas.scale(), 1.0);
}

} // namespace
} // namespace tq

