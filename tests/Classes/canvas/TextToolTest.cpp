// The text tool driven with real presses and keys: new texts and their tracks, the editor panel
// over the canvas, typing into the model as one undo step, and the session ending safely before
// an undo, a document reset or the window's closing.
#include "CanvasEditingSupport.h"

#include "Classes/model/TQDocumentNotifications.h"
#include "Classes/model/TQText.h"
#include "Platform/Base/NotificationCenter.h"

#include <QFontMetricsF>
#include <QTextEdit>
#include <gtest/gtest.h>

namespace tq {
namespace {

using test::EditingFixture;

// Positions of the two tools in canvasTools(), used both to select a tool and to fetch the tool
// object itself.
constexpr unsigned kArrow = 0, kText = 4;

// The cast gives null if another kind of tool sits at this index. Callers use the result at once,
// so kText has to match the canvas's tool order.
TQTextCanvasTool *textTool(EditingFixture &f) { return qobject_cast<TQTextCanvasTool *>(f.canvas.canvasTools()[kText]); }
Point pointValue(TQGraphicAttribute *a) { return a->currentValue().value<Point>(); }
Rect rectValue(TQGraphicAttribute *a) { return a->currentValue().value<Rect>(); }
// A text without an attributed string reads as empty, so a comparison fails with a message instead
// of crashing.
QString textOf(TQText *t) { return t->attributedString() ? t->attributedString()->string : QString(); }

TEST(TextTool, ADragMakesATextOnANewTrackAndTypingWritesItAsOneUndoStep)
{
    EditingFixture f;
    f.picture(Point(150, 100), Size(10, 10));
    f.settle();
    // Counted before the tool is chosen, so the final comparison covers the new track, the text
    // and all typing together.
    const int steps = f.doc.undo.undoCount();
    f.canvas.setCurrentCanvasToolIndex(kText);
    // The drag covers x 40 to 100 and y 50 to 80, which gives the origin (40, 50) and a 60 x 30
    // frame. Editing starts as part of the drag: the tool already has its text when the call
    // returns.
    f.drag(Point(100, 50), {Point(70, 70), Point(40, 80)});
    TQTextCanvasTool *tool = textTool(f);
    TQText *text = tool->editedTextGraphic();
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text->track()->name(), "Track 2") << "counts the new track";
    EXPECT_EQ(pointValue(text->track()->graphicAttributeForKey("origin")), Point(40, 50));
    EXPECT_EQ(rectValue(text->graphicAttributeForKey("frame")), Rect(0, 0, 60, 30));
    // The selection is the text's string attribute, not the clip as after drawing a shape.
    EXPECT_EQ(f.selections.selectedGraphicClipAttributes(), QVariantList{toVariant(text->graphicAttributeForKey("attributedString"))});

    TQTextEditingWindow *panel = tool->editingWindow();
    ASSERT_NE(panel, nullptr);
    EXPECT_TRUE(panel->isVisible());
    EXPECT_TRUE(panel->canBecomeKeyWindow());
    EXPECT_FALSE(panel->canBecomeMainWindow());
    EXPECT_EQ(panel->parentWindow(), f.canvas.window()) << "a child window of the canvas's window";
    // The 60 x 30 frame is smaller than this in both directions, so the minimum size is what
    // decides here.
    EXPECT_GE(panel->width(), 100) << "never smaller than 100 points";
    EXPECT_GE(panel->height(), 100);
    text->prepareForRendering();
    // The new text has no line yet: the typing font's line stands in for it.
    const double typingLine = QFontMetricsF(panel->textView()->currentCharFormat().font()).lineSpacing();
    // Only the corner is moved to scene coordinates while the size stays local. That holds as long
    // as the track is neither rotated nor scaled, as here.
    Rect r = text->textRectangleHoldingLine(typingLine).standardized();
    r.origin = text->affineTransformToGlobal().transformPoint(r.origin);
    // Scene y grows upwards and screen y downwards, so the panel's top left corner belongs to
    // maxY, not minY.
    EXPECT_EQ(panel->geometry().topLeft(), f.canvas.convertPointToScreen(Point(r.minX() - 4, r.maxY())).toPoint()) << "over the text, 4 to the left";
    EXPECT_LE(r.maxY(), 50 + 30) << "the panel's top lies inside the frame, not above it";
    EXPECT_GE(r.maxY(), 50 + 30 - 20) << "the panel's top lies where the text's first line starts";

    QTest::keyClicks(panel->textView(), "Hi");
    EXPECT_EQ(textOf(text), "Hi") << "every keystroke reaches the graphic";
    // A second round of typing shows that later keys extend the text and do not replace it.
    QTest::keyClicks(panel->textView(), "!");
    EXPECT_EQ(textOf(text), "Hi!");
    tool->endEditing();
    EXPECT_EQ(tool->editedTextGraphic(), nullptr);
    EXPECT_FALSE(panel->isVisible());
    EXPECT_EQ(f.canvas.currentCanvasToolIndex(), kArrow);
    EXPECT_EQ(textOf(text), "Hi!");
    f.settle();
    EXPECT_EQ(f.doc.undo.undoCount(), steps + 1) << "the new text and its typing are one step";
}

TEST(TextTool, AClickMakesATextOfTheDefaultFrameAndTypingFollowsTheBackground)
{
    // The two grey levels lie on either side of the switch: 0.6 counts as a light background and
    // gets black letters, while 0.5 still counts as dark and gets white ones.
    for (const auto &[brightness, colour] : {std::pair{0.6f, QColor(Qt::black)}, std::pair{0.5f, QColor(Qt::white)}}) {
        EditingFixture f;
        f.doc.scene()->setBackgroundColor(QVariant::fromValue(Color(brightness, brightness, brightness, 1)));
        TQGraphicsTrack *empty = f.doc.track(3);
        f.selections.setSelectedGraphicsTracks({toVariant(empty)});
        f.canvas.setCurrentCanvasToolIndex(kText);
        f.click(Point(30, 30));
        TQText *text = textTool(f)->editedTextGraphic();
        ASSERT_NE(text, nullptr);
        EXPECT_EQ(text->track(), empty) << "the one selected track without a clip takes it";
        EXPECT_EQ(pointValue(empty->graphicAttributeForKey("origin")), Point(0, 0)) << "a click leaves the origin";
        // Only the frame being non-empty is checked, so the default size can change without
        // breaking this test.
        EXPECT_FALSE(rectValue(text->graphicAttributeForKey("frame")).isEmpty()) << "the default frame";
        // The format is read before anything is typed, so it is the one the first letter would
        // get.
        const QTextCharFormat typing = textTool(f)->editingWindow()->textView()->currentCharFormat();
        EXPECT_EQ(typing.foreground().color(), colour) << brightness;
        EXPECT_TRUE(typing.font().bold());
        EXPECT_EQ(typing.font().pointSizeF(), 18.0);
        textTool(f)->endEditing();
    }
}

// A click on the canvas while typing finishes the typing: it makes no new text (the press may
// reach the tool before the panel hears that it is no longer key).
TEST(TextTool, AClickWhileTypingOnlyEndsTheEditing)
{
    EditingFixture f;
    f.canvas.setCurrentCanvasToolIndex(kText);
    f.drag(Point(20, 50), {Point(180, 90)});
    TQText *text = textTool(f)->editedTextGraphic();
    ASSERT_NE(text, nullptr);
    QTest::keyClicks(textTool(f)->editingWindow()->textView(), "Done");
    // Counted while the session is still open, so the text's own track is included and only a
    // further one would change the number.
    const size_t tracks = f.doc.scene()->sortedGraphicTracks().size();
    f.canvas.setCurrentCanvasToolIndex(kText); // as if the panel had not resigned yet
    // The point lies above the box, which spans y 50 to 90, so the click does not land in the text
    // being edited. With no session open, such a click would make a new text.
    f.click(Point(100, 120));
    EXPECT_EQ(textTool(f)->editedTextGraphic(), nullptr) << "editing ended";
    EXPECT_EQ(f.doc.scene()->sortedGraphicTracks().size(), tracks) << "no new text on a new track";
    EXPECT_EQ(textOf(text), "Done");
    EXPECT_FALSE(textTool(f)->editingWindow()->isVisible());
}

// A text in a box too low for its margins still shows its line once editing ends: the
// vertical margins give way to one line, so the canvas shows the typed text inside the box.
TEST(TextTool, TextInALowBoxShowsOnTheCanvas)
{
    EditingFixture f;
    f.canvas.setCurrentCanvasToolIndex(kText);
    // Margins of 20 above and below add up to the whole height of 40, so the text rectangle would
    // be 0 high if they did not give way.
    f.drag(Point(10, 50), {Point(190, 90)}); // 180 x 40: the default margins of 20 leave nothing
    TQText *text = textTool(f)->editedTextGraphic();
    ASSERT_NE(text, nullptr);
    QTest::keyClicks(textTool(f)->editingWindow()->textView(), "WWWWWW");
    textTool(f)->endEditing();
    f.settle();
    text->prepareForRendering();
    const Rect r = text->textRectangle();
    EXPECT_GT(r.height(), 0.0);
    EXPECT_NEAR(r.height(), text->firstLineHeight(), 0.5) << "room for exactly the first line";
    // The comparison amounts to minY + maxY being 40 plus the line width, within 0.5: the space
    // left over is shared between top and bottom instead of being taken from one side.
    EXPECT_NEAR(r.minY() - text->lineWidth() / 2, 40 - r.maxY() + text->lineWidth() / 2, 0.5) << "the margins shrink alike";

    const QImage frame = f.canvas.bitmapOfCurrentFrame();
    ASSERT_FALSE(frame.isNull());
    // White letters on the dark scene inside the box (the image's rows run top-down).
    int letterPixels = 0;
    // Image pixels per scene unit, so that the scan finds the box even if the bitmap is larger
    // than the scene.
    const double sx = frame.width() / EditingFixture::kSceneWidth, sy = frame.height() / EditingFixture::kSceneHeight;
    // The box spans y 50 to 90 in a scene 150 high. Counted from the top, that is 150 - 90 = 60
    // down to 150 - 50 = 100, before scaling.
    for (int y = int((150 - 90) * sy); y < int((150 - 50) * sy); ++y)
        for (int x = int(10 * sx); x < int(190 * sx); ++x)
            if (qGray(frame.pixel(x, y)) > 200)
                ++letterPixels;
    // A low bar, so that the font in use hardly matters: it only has to tell drawn letters from an
    // empty box.
    EXPECT_GT(letterPixels, 20) << "the typed text shows in its box";
}

TEST(TextTool, UndoResetAndClosingEndTheSessionFirst)
{
    enum class Ending { Undo, DocumentReset, WindowClose };
    for (Ending ending : {Ending::Undo, Ending::DocumentReset, Ending::WindowClose}) {
        EditingFixture f;
        f.canvas.setCurrentCanvasToolIndex(kText);
        f.drag(Point(20, 20), {Point(80, 60)});
        TQTextCanvasTool *tool = textTool(f);
        // The ending may delete the text, and a QPointer then turns null where a plain pointer
        // would dangle.
        QPointer<TQText> text = tool->editedTextGraphic();
        ASSERT_NE(text, nullptr);
        QTest::keyClicks(tool->editingWindow()->textView(), "abc");
        switch (ending) {
        case Ending::Undo:
            EXPECT_NO_THROW(f.doc.undo.undo()) << "the session's open group is closed first";
            // The fetch is asked first: if it finds no text, the pointer, which may be null by
            // then, is not touched.
            EXPECT_TRUE(f.doc.fetch<TQText>("Text").empty() || !text->track()) << "the whole session went";
            break;
        case Ending::DocumentReset:
            // Only the notice is posted and the document itself stays, so the typed text can still
            // be read afterwards.
            NotificationCenter::defaultCenter().postNotificationName(kTQDocumentWillResetNotification, nullptr);
            EXPECT_EQ(textOf(text), "abc");
            break;
        case Ending::WindowClose:
            f.canvas.close();
            EXPECT_EQ(textOf(text), "abc");
            break;
        }
        EXPECT_EQ(tool->editedTextGraphic(), nullptr);
        EXPECT_FALSE(tool->editingWindow()->isVisible());
        // One open level is accepted, since it need not come from the session; anything deeper
        // would be a group that the session left behind.
        EXPECT_EQ(f.doc.undo.groupingLevel() > 1, false) << "no group left open";
        QTest::keyClicks(tool->editingWindow()->textView(), "x"); // reaches no text any more
    }
}

TEST(TextTool, ACanvasDestroyedMidSessionLeavesTheTextAndNoOpenGroup)
{
    // Built by hand instead of with EditingFixture because the canvas has to be destroyed on its
    // own while the document lives on. The document and selections are declared first, so they
    // also outlive the canvas when an assertion leaves the test early.
    test::ModelDocument doc;
    test::TestSelectionManager selections;
    doc.scene()->setWidth(200);
    doc.scene()->setHeight(150);
    auto canvas = std::make_unique<TQCanvas>(Rect(0, 0, 200, 150));
    canvas->setSelectionManager(&selections);
    canvas->setScene(doc.scene());
    canvas->setup();
    canvas->show();
    // The canvas has to be shown before windowHandle() is used below, as a widget has no native
    // window to send events to until it is created.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(canvas.get()));
    canvas->setCurrentCanvasToolIndex(kText);
    QWindow *w = canvas->windowHandle();
    const QPoint from = canvas->convertPointToWindow(Point(20, 20)).toPoint(), to = canvas->convertPointToWindow(Point(90, 60)).toPoint();
    // The press does not return until the tool has seen a release, so the move and the release are
    // queued beforehand and run inside the press. Posting them after mousePress would hang the
    // test.
    QTimer::singleShot(0, canvas.get(), [w, to] {
        QTest::mouseMove(w, to);
        QTest::mouseRelease(w, Qt::LeftButton, {}, to);
    });
    QTest::mousePress(w, Qt::LeftButton, {}, from);
    auto *tool = qobject_cast<TQTextCanvasTool *>(canvas->canvasTools()[kText]);
    QPointer<TQText> text = tool->editedTextGraphic();
    ASSERT_NE(text, nullptr);
    QTest::keyClicks(tool->editingWindow()->textView(), "kept");
    // No endEditing comes before this: the tool's destruction alone has to close the session.
    canvas.reset(); // the tool goes with it, mid-session
    // The text belongs to the document and not to the canvas or its tool, so the pointer must
    // still be set.
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(textOf(text), "kept");
    EXPECT_LE(doc.undo.groupingLevel(), 1) << "the session's group is closed";
}

TEST(TextTool, ADoubleClickOnATextWithTheArrowEditsIt)
{
    EditingFixture f;
    f.canvas.setCurrentCanvasToolIndex(kText);
    f.drag(Point(20, 20), {Point(100, 60)});
    TQText *text = textTool(f)->editedTextGraphic();
    ASSERT_NE(text, nullptr);
    QTest::keyClicks(textTool(f)->editingWindow()->textView(), "word");
    // The first session has to be over and the arrow back, so that the double click alone accounts
    // for the second one.
    textTool(f)->endEditing();
    ASSERT_EQ(f.canvas.currentCanvasToolIndex(), kArrow);
    f.settle();

    QWindow *w = f.window();
    // Each press of the double click tracks the mouse until a release comes; a plain event
    // ends the loop without moving QTest's clock, which would break the double click.
    QTimer releaser;
    QObject::connect(&releaser, &QTimer::timeout, [&] {
        // Outside a tracking loop no press is waiting, and a release sent then would be a stray
        // event.
        if (RunLoop::main().currentMode() != RunLoopMode::EventTracking)
            return;
        const QPoint p = f.at(Point(50, 40));
        // For a release, the left button is the one that changed, and no button remains down
        // afterwards.
        QMouseEvent up(QEvent::MouseButtonRelease, QPointF(p), QPointF(f.canvas.window()->mapToGlobal(p)), Qt::LeftButton, Qt::NoButton, {});
        QApplication::sendEvent(f.canvas.window(), &up);
    });
    // The short interval lets the first press end well before the double click would time out.
    releaser.start(10);
    // The point (50, 40) lies inside the box, which spans x 20 to 100 and y 20 to 60.
    QTest::mouseDClick(w, Qt::LeftButton, {}, f.at(Point(50, 40)));
    releaser.stop();
    // Lets events still in the queue run before the tool and the panel are looked at.
    QTest::qWait(0);
    EXPECT_EQ(f.canvas.currentCanvasToolIndex(), kText);
    // The same object has to come back: the tool reopens the existing text and does not make a new
    // one, and the panel starts out with the word typed earlier.
    EXPECT_EQ(textTool(f)->editedTextGraphic(), text);
    EXPECT_EQ(textTool(f)->editingWindow()->textView()->toPlainText(), "word");
    textTool(f)->endEditing();
}

} // namespace
} // namespace tq
