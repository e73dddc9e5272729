// Boxes and connections as a user meets them: knob places, press zones and cursors, resizing
// and its floor, connect drags, curve hits, the input's info pop-up, and the pixels of a box in
// its three states and of a curve.
#include "GraphTestSupport.h"

#include <QApplication>
#include <QLabel>
#include "Platform/Kit/DragSource.h"
#include <cmath>

namespace tq::test {
namespace {

// Runs `steps` (moves and the release) once the press's own tracking loop has started.
void pressAndDrag(QWindow *window, QPoint from, std::vector<QPoint> moves, Qt::KeyboardModifiers modifiers = {})
{
    // The press does not return until its tracking loop ends, so the moves and the release must be
    // queued before it. The lambda copies what it needs, which keeps it valid whenever the timer
    // fires.
    QTimer::singleShot(0, [=] {
        for (const QPoint &p : moves)
            QTest::mouseMove(window, p);
        // Released where the last move ended, or at the press point when there are no moves;
        // without a release the tracking loop would keep waiting.
        QTest::mouseRelease(window, Qt::LeftButton, modifiers, moves.empty() ? from : moves.back());
    });
    QTest::mousePress(window, Qt::LeftButton, modifiers, from);
}

QPoint centreOf(const QWidget *w, const QWidget *in) { return w->mapTo(in, w->rect().center()); }

TEST(NodeItemView, KnobsSitAlongTheTopAndFollowTheNode)
{
    GraphWindow g;
    TQImage *a = g.clip("A");
    TQImageFilter *blend = g.effect("GraphTestBlend", a);
    g.show({a});
    TQNodeItemView *box = g.box(blend);
    ASSERT_NE(box, nullptr);
    ASSERT_EQ(box->inputButtons().size(), 3u);
    // The steps of 61 / 5 = 12.2 from the layout width: 12.2, 24.4 and 36.6.
    const double xs[] = {30.5 - 18.3, 30.5 - 6.1, 30.5 + 6.1};
    // The knobs run background, image, mask, although the filter declares its image input before
    // the background.
    const QStringList keys{kGraphBackground, kGraphImage, kGraphMask};
    for (size_t i = 0; i < 3; ++i) {
        const TQNodeKnobButton *knob = box->inputButtons()[i];
        EXPECT_NEAR(knob->knobFrame().minX(), xs[i], 1e-9) << i;
        EXPECT_EQ(knob->knobFrame().minY(), 52) << i;
        EXPECT_EQ(knob->representedKey(), keys[qsizetype(i)]);
        EXPECT_EQ(knob->geometry().top(), 0) << "y-up 52..64 is the widget's top row";
        // `effect` connected the clip to the node's main input key, which for this blend is the
        // background.
        EXPECT_EQ(knob->isChecked(), i == 0) << "only the background is connected";
    }
    EXPECT_EQ(box->outputButton()->knobFrame(), Rect(23.5, 0, 13, 11));
    // The knob's y-up 0 is the lowest row of the 64-pixel widget, and a `QRect` bottom is the last
    // row inside it, so 63.
    EXPECT_EQ(box->outputButton()->geometry().bottom(), 63);
    // Connections meet a knob at its middle, not at its corner: the mask knob starts at 36.6 and
    // is 12 wide, giving 42.6. The output point is likewise 23.5 + 6.5 = 30.
    EXPECT_EQ(box->inputPointForKey(kGraphMask), Point(36.6 + 6, 62));
    EXPECT_EQ(box->outputPoint(), Point(30, 2));
    // The mask knob covers x 36.6 to 48.6 and y 52 to 64, so (40, 58) hits it while (40, 30) lies
    // below the whole row of knobs.
    EXPECT_EQ(box->keyAtPoint(Point(40, 58)), kGraphMask);
    EXPECT_TRUE(box->keyAtPoint(Point(40, 30)).isEmpty());

    // A node with fewer inputs: the surplus knobs go from the end, the rest take the new keys.
    box->setNodeItem(g.node(g.effect("GraphTestEffect", nullptr)));
    ASSERT_EQ(box->inputButtons().size(), 1u);
    EXPECT_EQ(box->inputButtons()[0]->representedKey(), kGraphImage);
    EXPECT_NEAR(box->inputButtons()[0]->knobFrame().minX(), 30.5 - 6, 1e-9);
    // The knob that is kept was checked for the background a moment ago, so its state has to be
    // taken from the new node as well as its key.
    EXPECT_FALSE(box->inputButtons()[0]->isChecked());
}

TEST(NodeItemView, PressZonesSelectOrResizeAndShowTheirCursors)
{
    GraphWindow g;
    TQImage *a = g.clip("A");
    TQImage *b = g.clip("B");
    g.show({a, b});
    TQNodeItemView *box = g.box(a);
    QWindow *w = g.window.windowHandle();
    // Taken once at the default size. Each case goes back to that size before it uses the origin,
    // so the offsets stay true after a resize.
    const QPoint origin = box->mapTo(&g.window, QPoint(0, 0));
    struct Case {
        const char *what;
        // Widget coordinates run down, so the bottom edge is pressed at y = 61, which is y-up 3 in
        // the geometry functions.
        QPoint at;   // in the box, y down
        Qt::CursorShape cursor;
        Size sizeAfterDragBy20;
    };
    const Case cases[] = {
        {"body", {30, 30}, Qt::ArrowCursor, {64, 64}},
        {"right edge", {61, 32}, Qt::SizeHorCursor, {84, 64}},
        {"bottom edge", {10, 61}, Qt::SizeVerCursor, {64, 84}},
        {"corner", {61, 61}, Qt::CrossCursor, {84, 84}},
    };
    for (const Case &c : cases) {
        g.tree->setNodeItemViewSize(kTQNodeBoxDefaultSize);
        g.tree->tile();
        // The cursor follows the pointer's zone, so the pointer has to be over the box before the
        // shape is read, and before any button goes down.
        QTest::mouseMove(w, origin + c.at);
        EXPECT_EQ(box->cursor().shape(), c.cursor) << c.what;
        // Two moves show that the size is measured from the press and not summed per move: 64 + 20
        // = 84, where adding 10 and then 20 would give 94.
        pressAndDrag(w, origin + c.at, {origin + c.at + QPoint(10, 10), origin + c.at + QPoint(20, 20)});
        EXPECT_EQ(g.tree->nodeItemViewSize(), c.sizeAfterDragBy20) << c.what;
        EXPECT_EQ(g.box(b)->frame().size, c.sizeAfterDragBy20) << c.what << ": every box takes the size at once";
    }
    // The body case ran first; the three resize drags after it neither added to the selection nor
    // cleared it.
    EXPECT_EQ(g.tree->selectedNodes().size(), 1u) << "the body press selected the node";
    EXPECT_TRUE(g.tree->selectedNodes().front()->isEqualToNode(*g.node(a)));

    // Resizing never goes below 30 points.
    g.tree->setNodeItemViewSize(kTQNodeBoxDefaultSize);
    g.tree->tile();
    // The pointer travels -261 on both axes, which would make the side 64 - 261 = -197.
    pressAndDrag(w, origin + QPoint(61, 61), {origin + QPoint(-200, -200)});
    EXPECT_EQ(g.tree->nodeItemViewSize(), Size(30, 30));
}

TEST(NodeItemView, TitleClicksSelectAndCtrlTogglesTheSelection)
{
    GraphWindow g;
    TQImage *a = g.clip("A");
    TQImage *b = g.clip("B");
    g.show({a, b});
    QWindow *w = g.window.windowHandle();
    // The clicks land on the title and the picture, which are widgets inside the box, so this also
    // shows that the box gets presses made on its children.
    QTest::mouseClick(w, Qt::LeftButton, {}, centreOf(g.box(a)->titleTextField(), &g.window));
    ASSERT_EQ(g.tree->selectedNodes().size(), 1u);
    EXPECT_TRUE(g.tree->selectedNodes().front()->isEqualToNode(*g.node(a)));
    // Control adds B beside A; the next control click, on a box that is already selected, takes A
    // out and leaves B.
    QTest::mouseClick(w, Qt::LeftButton, Qt::ControlModifier, centreOf(g.box(b)->pictureView(), &g.window));
    EXPECT_EQ(g.tree->selectedNodes().size(), 2u);
    QTest::mouseClick(w, Qt::LeftButton, Qt::ControlModifier, centreOf(g.box(a)->pictureView(), &g.window));
    ASSERT_EQ(g.tree->selectedNodes().size(), 1u);
    EXPECT_TRUE(g.tree->selectedNodes().front()->isEqualToNode(*g.node(b)));
}

// A title too long for its box shows once, cut with an ellipsis: two titles that cut alike
// draw alike (the title field lay under the painted title showing the whole text, so long
// names were drawn twice over one another).
TEST(NodeItemView, ALongTitleIsDrawnOnceCutToTheBox)
{
    GraphWindow g;
    TQImage *a = g.clip("ABCDEFGHIJKLMNOPQRSTUVWXYZ");
    TQImage *b = g.clip("ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789");
    g.show({a, b});
    // Measured with the title field's own font and width, as another font would cut the text at
    // another letter.
    const QFontMetrics metrics(g.box(a)->titleTextField()->font());
    const int width = g.box(a)->titleTextField()->width();
    ASSERT_GT(metrics.horizontalAdvance(a->name()), width) << "both titles are cut";
    // The test rests on this: both names come out as the same cut string, so a pixel that differs
    // between the boxes can only come from text drawn beyond the cut.
    ASSERT_EQ(metrics.elidedText(a->name(), Qt::ElideRight, width), metrics.elidedText(b->name(), Qt::ElideRight, width));
    // One rectangle serves both grabs because the boxes have the same size and inner layout.
    const QRect title = g.box(a)->titleTextField()->geometry();
    const QImage first = g.box(a)->grab(title).toImage();
    const QImage second = g.box(b)->grab(title).toImage();
    int differing = 0;
    for (int y = 0; y < first.height(); ++y)
        for (int x = 0; x < first.width(); ++x)
            differing += first.pixel(x, y) != second.pixel(x, y);
    EXPECT_EQ(differing, 0);
    // The pictures are written only when the titles differ, to show what was drawn.
    if (differing) {
        saveScreenshot(first, "long-title-a");
        saveScreenshot(second, "long-title-b");
    }
}

TEST(NodeItemView, ConnectDragsMakeOnlyConnectionsTheInputAccepts)
{
    GraphWindow g;
    TQImage *a = g.clip("A");
    TQImage *b = g.clip("B");
    TQImageFilter *blend = g.effect("GraphTestBlend", a);
    g.show({a, b});
    QWindow *w = g.window.windowHandle();
    // Answers the centre of the input knob with this key, or of the output knob when no input
    // matches. The tests pass an empty key to mean the output, and for a clip, which has no
    // inputs, any key gives the output.
    const auto knobCentre = [&](TQGraphic *graphic, const QString &key) {
        TQNodeItemView *box = g.box(graphic);
        for (TQNodeKnobButton *k : box->inputButtons())
            if (k->representedKey() == key)
                return centreOf(k, &g.window);
        return centreOf(box->outputButton(), &g.window);
    };
    const auto bodyOf = [&](TQGraphic *graphic) { return centreOf(g.box(graphic)->pictureView(), &g.window); };
    // Reads the model through a new node on each call, so it shows what is connected now.
    const auto maskInput = [&] { return g.node(blend)->nodeConnectedToInputKey(kGraphMask); };
    const size_t connectionsBefore = g.tree->nodeConnectionViews().size();

    // Released over the box but off its knobs, and over empty space: nothing is connected.
    pressAndDrag(w, knobCentre(b, {}), {bodyOf(blend)});
    EXPECT_EQ(maskInput(), nullptr);
    pressAndDrag(w, knobCentre(b, {}), {QPoint(700, 500)});
    EXPECT_EQ(maskInput(), nullptr);
    // Over the source's own box the target stays as it was: none.
    pressAndDrag(w, knobCentre(b, {}), {bodyOf(b)});
    EXPECT_EQ(maskInput(), nullptr);
    // Lets pending events run before the views are counted, as the curve drawn during the drag is
    // a connection view too.
    QApplication::processEvents();
    EXPECT_EQ(g.tree->nodeConnectionViews().size(), connectionsBefore) << "the drag's own curve is gone";
    EXPECT_EQ(g.delegate.connected, 0);

    // From B's output onto the blend's mask knob.
    pressAndDrag(w, knobCentre(b, {}), {bodyOf(blend), knobCentre(blend, kGraphMask)});
    ASSERT_NE(maskInput(), nullptr);
    EXPECT_TRUE(maskInput()->isEqualToNode(*g.node(b)));
    EXPECT_EQ(g.delegate.connected, 1);

    // From the mask knob to A: A replaces B there.
    pressAndDrag(w, knobCentre(blend, kGraphMask), {QPoint(400, 300), bodyOf(a)});
    ASSERT_NE(maskInput(), nullptr);
    EXPECT_TRUE(maskInput()->isEqualToNode(*g.node(a)));
    // Refused: the blend's output into its own input, and into a clip, which has none.
    pressAndDrag(w, knobCentre(blend, {}), {knobCentre(blend, kGraphMask)});
    pressAndDrag(w, knobCentre(blend, {}), {bodyOf(b)});
    EXPECT_TRUE(maskInput()->isEqualToNode(*g.node(a)));
    EXPECT_EQ(g.delegate.connected, 2);
}

TEST(NodeItemView, ACurveTakesPressesWithinFivePointsAndPassesTheRestOn)
{
    GraphWindow g;
    TQImage *a = g.clip("A");
    TQImageFilter *f = g.effect("GraphTestEffect", a);
    g.show({a});
    TQNodeConnectionView *curve = nullptr;
    // The effect has one image input, so at most one view starts at A's box.
    for (TQNodeConnectionView *c : g.tree->nodeConnectionViews())
        if (c->sourceNodeItemView() == g.box(a))
            curve = c;
    ASSERT_NE(curve, nullptr);
    // Output (30, 62) of A to the input (30.5, 78) of F, in the graph.
    EXPECT_EQ(curve->frame(), Rect(20, 57, 20.5, 26));
    EXPECT_EQ(curve->hitTest(Point(30.25, 70)), curve);
    // The curve passes x = 30.25 at this height: 34.5 is 4.25 away and hits, 37 is 6.75 away and
    // misses although the limit is only 5.
    EXPECT_EQ(curve->hitTest(Point(34.5, 70)), curve);
    EXPECT_EQ(curve->hitTest(Point(37, 70)), nullptr);

    // A click on the curve reaches the graph, which clears the selection; one on A's output
    // knob under the curve's frame still reaches the knob.
    g.tree->setSelectedNodes({g.node(f)});
    QWindow *w = g.window.windowHandle();
    QTest::mouseClick(w, Qt::LeftButton, {}, QPoint(30, 70));
    EXPECT_TRUE(g.tree->selectedNodes().empty());
    // (36, 58): inside the curve's frame, more than 5 points from it, on A's output knob.
    QTimer::singleShot(0, [w] { QTest::mouseRelease(w, Qt::LeftButton, {}, QPoint(36, 58)); });
    const size_t before = g.tree->nodeConnectionViews().size();
    bool sawDragCurve = false;
    // A connect drag adds its own curve to the tree's views, so one more than before shows that
    // the knob took the press. The flag starts false and stays so when no drag begins.
    QTimer::singleShot(0, [&] { sawDragCurve = g.tree->nodeConnectionViews().size() == before + 1; });
    QTest::mousePress(w, Qt::LeftButton, {}, QPoint(36, 58));
    EXPECT_TRUE(sawDragCurve) << "the press on the knob started a connect drag";
}

TEST(NodeItemView, AnInputKnobShowsItsDescriptionThatFadesAndGoes)
{
    GraphWindow g;
    TQImage *a = g.clip("A");
    TQImageFilter *blend = g.effect("GraphTestBlend", a);
    g.show({a});
    TQNodeItemView *box = g.box(blend);
    TQNodeKnobButton *mask = box->inputButtons()[2];
    // No moves, so press and release fall on the same point; a plain click on an input knob is
    // what opens the pop-up.
    pressAndDrag(g.window.windowHandle(), centreOf(mask, &g.window), {});
    Panel *popup = box->infoWindow();
    ASSERT_NE(popup, nullptr);
    EXPECT_TRUE(popup->isVisible());
    auto *label = qobject_cast<QLabel *>(popup->contentView());
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->text(), g.node(blend)->nodeLocalizedDescriptionForKey(kGraphMask));
    EXPECT_EQ(popup->palette().color(QPalette::Window), kTQInfoPopupBackground);
    ASSERT_NE(popup->fadeAnimation(), nullptr);
    EXPECT_DOUBLE_EQ(popup->fadeAnimation()->durationSeconds(), 3.0);
    // The animation is set to a time by hand instead of waiting three seconds: halfway, at 1.5 of
    // 3, the alpha is 0.5, and at the end the pop-up is hidden and not merely transparent.
    popup->fadeAnimation()->setCurrentTime(1.5);
    EXPECT_TRUE(popup->isVisible());
    EXPECT_NEAR(popup->alphaValue(), 0.5, 0.02);
    popup->fadeAnimation()->setCurrentTime(3.0);
    EXPECT_FALSE(popup->isVisible());

    // An input without description shows nothing.
    struct Quiet : TQGraphicNodeItem {
        using TQGraphicNodeItem::TQGraphicNodeItem;
        QString nodeLocalizedDescriptionForKey(const QString &) const override { return {}; }
    };
    // Belongs to the tree as its Qt parent and is deleted with it. The graph did not lay this box
    // out, so it is placed, filled and shown by hand.
    auto *quietBox = new TQNodeItemView(Rect(300, 300, 64, 64), g.tree);
    quietBox->setNodeItem(std::make_shared<Quiet>(blend));
    quietBox->show();
    quietBox->showInfoWindowForButton(quietBox->inputButtons()[0]);
    EXPECT_EQ(quietBox->infoWindow(), nullptr);
}

TEST(NodeItemView, AltOrShiftDragsTheNodeOutWithItsPasteboardAndNothingWithoutOne)
{
    struct Writable : TQGraphicNodeItem {
        using TQGraphicNodeItem::TQGraphicNodeItem;
        // Plain data, so the test can first offer no types and then one on the same node, without
        // replacing it in the box.
        QStringList types;
        QStringList nodeWritablePasteboardTypes() const override { return types; }
        std::optional<TQPasteboardFlavour> nodePasteboardFlavourForType(const QString &) override
        {
            return TQPasteboardFlavour{TQPasteboardFlavour::String, QStringLiteral("node text")};
        }
    };
    GraphWindow g;
    TQImage *a = g.clip("A");
    g.show({a});
    TQNodeItemView *box = g.box(a);
    auto node = std::make_shared<Writable>(a);
    // The new node stands for the same graphic as the one in the box, so the box is emptied first
    // and then takes this object.
    box->setNodeItem(nullptr);
    box->setNodeItem(node);
    struct Seen {
        int drags = 0;
        QString text;
        unsigned local = 0, outside = 0;
        View *source = nullptr;
    } seen;
    // Stands in for the platform's drag, which would wait for a real pointer. The runner owns the
    // request's data, hence the `unique_ptr`, and copies out what is checked later because the
    // request does not outlast the call.
    setDragRunner([&](DragRequest &request) {
        std::unique_ptr<QMimeData> data(request.data);
        ++seen.drags;
        seen.text = Pasteboard(data.get()).stringForType().value_or(QString());
        seen.local = request.localOperationMask;
        seen.outside = request.outsideOperationMask;
        seen.source = request.source;
        return unsigned(kDragOperationCopy);
    });
    QWindow *w = g.window.windowHandle();
    const QPoint body = centreOf(box->pictureView(), &g.window);
    QTest::mouseClick(w, Qt::LeftButton, Qt::AltModifier, body);
    EXPECT_EQ(seen.drags, 0) << "no writable types: nothing happens";
    // The box still holds this very object, so the next press finds the type.
    node->types = {NSStringPboardType};
    for (const Qt::KeyboardModifier modifier : {Qt::AltModifier, Qt::ShiftModifier})
        QTest::mouseClick(w, Qt::LeftButton, modifier, body);
    // Taken out before `seen` goes out of scope, since the runner holds a reference to it.
    setDragRunner({});
    EXPECT_EQ(seen.drags, 2);
    EXPECT_EQ(seen.text, "node text");
    EXPECT_EQ(seen.local, kTQNodeDragOperationMask);
    EXPECT_EQ(seen.outside, kTQNodeDragOperationMask);
    EXPECT_EQ(seen.source, box);
    EXPECT_TRUE(g.tree->selectedNodes().empty()) << "a drag out selects nothing";
}

// sRGB byte of a linear component and back.
double linear(double s) { return s <= 0.04045 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4); }
// Takes a linear component from 0 to 1. Linear 0.5 becomes 188 and not 128, so a gradient mixed in
// linear light cannot be checked by averaging sRGB bytes.
int srgb8(double l) { return int(std::lround(255 * (l <= 0.0031308 ? 12.92 * l : 1.055 * std::pow(l, 1 / 2.4) - 0.055))); }

// The box gradient at a widget pixel of a 64 x 64 box: from (30.5, 0) in colour 0 to (0, 59)
// in colour 1 in the box's y-up space, mixed in linear light.
std::array<int, 4> gradientAt(int px, int py, std::array<double, 3> c0, std::array<double, 3> c1)
{
    // Samples the pixel's centre and turns the widget's downward y into the box's upward one.
    const double x = px + 0.5, y = 64 - (py + 0.5);
    const double dx = 0 - 30.5, dy = 59 - 0;
    // Projects the point on the gradient's axis and clamps to its ends. For pixel (20, 30) the
    // point is (20.5, 33.5), so t = (305 + 1976.5) / 4411.25, about 0.52.
    const double t = std::clamp(((x - 30.5) * dx + (y - 0) * dy) / (dx * dx + dy * dy), 0.0, 1.0);
    std::array<int, 4> rgba{0, 0, 0, 255};
    for (int i = 0; i < 3; ++i)
        rgba[size_t(i)] = srgb8(linear(c0[size_t(i)]) + (linear(c1[size_t(i)]) - linear(c0[size_t(i)])) * t);
    return rgba;
}

TEST(NodeItemView, ABoxShowsItsThreeStatesAndACurveIsDrawnWhereItRuns)
{
    GraphWindow g;
    TQImage *a = g.clip("");
    // Both names are emptied so that no title text mixes with the pixels compared below.
    a->setName(QString());
    TQImageFilter *f = g.effect("GraphTestEffect", a);
    f->setName(QString());
    g.show({a});
    TQNodeItemView *box = g.box(a);
    struct Case {
        const char *name;
        bool selected, key;
        std::array<double, 3> c0, c1;
    };
    const Case cases[] = {
        {"box-not-selected", false, true, {1, 1, 1}, {0.7, 0.7, 0.7}},
        {"box-selected-key", true, true, {0.7, 0.9, 1}, {0.4, 0.6, 0.8}},
        {"box-selected-not-key", true, false, {0.7, 0.8, 0.9}, {0.5, 0.6, 0.7}},
    };
    // A second window that can take the key state away from the graph's window, needed for the
    // case of a selected box in a window that is not key.
    QWidget other;
    other.resize(50, 50);
    for (const Case &c : cases) {
        // Selection and key state are set separately, as the selected colours depend on both.
        box->setIsSelected(c.selected);
        if (c.key) {
            ASSERT_TRUE(GraphWindow::activate(g.window));
        } else {
            other.show();
            ASSERT_TRUE(GraphWindow::activate(other));
        }
        const QImage image = box->grab().toImage();
        std::vector<ExpectedPixel> expected;
        // Four points spread over the box give different t values, so a gradient with a wrong
        // direction or wrong ends would miss at least some of them.
        for (const QPoint p : {QPoint(6, 20), QPoint(20, 30), QPoint(45, 15), QPoint(50, 40)})
            expected.push_back({p.x(), p.y(), gradientAt(p.x(), p.y(), c.c0, c.c1)});
        EXPECT_TRUE(pixelsMatch(image, expected, 3, c.name)) << c.name;
    }
    other.hide();

    // A's output (30, 62) to F's input (30.5, 78): the curve at y = 70 runs through x ≈ 30.25,
    // three quarters over pixel column 30, black over the graph's background.
    const QImage graph = g.tree->grab(QRect(0, 0, 80, 160)).toImage();
    const QColor base = g.tree->palette().color(QPalette::Base);
    // A line one point wide around 30.25 runs from 29.75 to 30.75 and covers 0.75 of column 30.
    // Black adds nothing, so a quarter of the background stays: 255 becomes 63.
    const double cover = 0.75;
    const std::array<int, 4> curve{int(base.red() * (1 - cover)), int(base.green() * (1 - cover)), int(base.blue() * (1 - cover)), 255};
    const std::array<int, 4> clear{base.red(), base.green(), base.blue(), 255};
    // Column 24 is about six points from the curve and must show plain background. The tolerance
    // of 40 leaves room for smoothing yet keeps the two colours apart on a light background.
    EXPECT_TRUE(pixelsMatch(graph, {{30, 70, curve}, {24, 70, clear}}, 40, "connection-curve"));
}

} // namespace
} // namespace tq::test
