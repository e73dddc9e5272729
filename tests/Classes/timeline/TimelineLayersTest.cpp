// Rows and clip bodies: looks and gradients by pixels on a three-track document, sticky
// edges, resize and trim zones, the drop row's placement, transitions' hit area, the first
// drawing, renaming, attribute rows, and documents whose values are unusable.
#include "TimelineTestSupport.h"

#include "Platform/Base/Translate.h"

#include "Classes/model/TQDocumentNotifications.h"
#include "Classes/timeline/TQTimelineAttributeLayer.h"
#include "Platform/Kit/FieldEditor.h"
#include "Platform/Kit/WindowNotices.h"

namespace tq {
namespace {

using test::ModelDocument;
using test::TimelineWindow;

// A clip of the tests' own: a start, a duration and a kind, on no document.
class StubClip : public TQTimelineClipProtocol {
public:
    StubClip(double s, double d, TQTimelineMediaType t = kTQTimelineStillMediaType) : start(s), length(d), type(t) {}
    TQTimelineMediaType mediaType() const override { return type; }
    QImage posterImage() const override { return {}; }
    QUrl movieURL() const override { return {}; }
    double movieStartTime() const override { return 0; }
    TQTimelineClipRef sourceClip() const override { return nullptr; }
    TQTimelineClipRef targetClip() const override { return nullptr; }
    QString title() const override { return name; }
    void setTitle(const QString &t) override { name = t; }
    TQTimelineTrackRef track() const override { return nullptr; }
    void setTrack(const TQTimelineTrackRef &) override {}
    double startTime() const override { return start; }
    void setStartTime(double s) override { start = s; }
    void moveEdge(TQTimelineClipEdge, double) override {}
    double duration() const override { return length; }
    void setDuration(double d) override { length = d; }
    // A transition gives back its own length because it overlaps its neighbours: 2 seconds of
    // transition yield -2 for the clips after it, while 2 seconds of still yield 2.
    double timeOffsetForClipsAfterThis() const override { return type == kTQTimelineTransitionMediaType ? -length : length; }
    std::vector<TQTimelineAttributeRef> attributes() const override { return {}; }
    double start, length;
    TQTimelineMediaType type;
    QString name;
};

// Holds its clips in the order the test puts them in and keeps no back reference: the clips' own
// track() stays null. Insertion ignores the index and appends, whereas removal uses the index
// unchecked, so it must lie within myClips.
class StubTrack : public TQTimelineTrackProtocol {
public:
    std::vector<TQTimelineClipRef> clips() const override { return myClips; }
    void insertObjectInClipsAtIndex(const TQTimelineClipRef &c, unsigned) override { myClips.push_back(c); }
    void removeObjectFromClipsAtIndex(unsigned i) override { myClips.erase(myClips.begin() + i); }
    float layer() const override { return 0; }
    void setLayer(float) override {}
    int compareLayer(const TQTimelineTrackProtocol &) const override { return 0; }
    QString title() const override { return {}; }
    void setTitle(const QString &) override {}
    QString compositeFilterName() const override { return {}; }
    void setCompositeFilterName(const QString &) override {}
    std::vector<TQTimelineAttributeRef> attributes() const override { return {}; }
    std::vector<TQTimelineClipRef> myClips;
};

// At 0.1 seconds a point, one second is 10 points. The row's frame starts at -1, a point left of
// the view's edge, so a search that finds nothing to the left must answer with the x of time 0 and
// not with the frame's own minimum.
TEST(TimelineTrackLayer, OffersTheNearestClipEdgesButNoTransitionsOrExcludedClips)
{
    TQTimelineView view;
    view.setSecondsPerPoint(0.1);
    auto row = TQTimelineTrackLayer::layer();
    row->setTimelineView(&view);
    row->setFrame(Rect(-1, 0, 2000, 60));
    EXPECT_DOUBLE_EQ(row->stickyXBeforeX(view.xForTime(3), {}), view.xForTime(0)) << "no track";
    EXPECT_DOUBLE_EQ(row->stickyXAfterX(view.xForTime(3), {}), row->frame().maxX());

    auto track = std::make_shared<StubTrack>();
    auto first = std::make_shared<StubClip>(0, 2), second = std::make_shared<StubClip>(5, 3);
    auto transition = std::make_shared<StubClip>(4, 2, kTQTimelineTransitionMediaType);
    // The transition runs from 4 to 6, so its edges lie nearer to some probes than the edges of
    // the two stills. Any expected value of 4 or 6 would mean that it had been offered.
    track->myClips = {first, transition, second};
    row->setTrack(track);
    struct Case {
        double probe, before, after;
    } cases[] = {{3, 2, 5}, {6, 5, 8}, {8, 5, 8}, {5, 5, 8}, {2, 0, 2}};
    // From 3 the answers are the first clip's end at 2 and the second's start at 5, past the
    // transition's start at 4. A probe standing on a start, as at 5, gets that start before it and
    // the clip's end after it; one standing on an end, as at 2 or 8, gets the clip's start before
    // it and the end itself after it.
    for (const Case &c : cases) {
        EXPECT_NEAR(view.timeForX(row->stickyXBeforeX(view.xForTime(c.probe), {})), c.before, 1e-4) << c.probe;
        EXPECT_NEAR(view.timeForX(row->stickyXAfterX(view.xForTime(c.probe), {})), c.after, 1e-4) << c.probe;
    }
    // Without the second clip nothing is left to the right of 3: the first ended at 2 and the
    // transition does not count. The search then falls back to the row's right edge, as it does
    // without a track.
    EXPECT_NEAR(view.timeForX(row->stickyXAfterX(view.xForTime(3), {second})), view.timeForX(row->frame().maxX()), 1e-4)
        << "the excluded clip offers nothing";
}

// Both zones grow with the size of their layer but not in proportion, and vanish when it is too
// small: heights 40, 100 and 7 give 5, 6 and 0, and widths 12, 60 and 2.9 give 4, 8 and 0.
TEST(TimelineLayers, ResizeAndTrimZonesFollowTheirHeightsAndWidths)
{
    ModelDocument doc;
    TimelineWindow w(doc);
    struct RowCase {
        double height, zone;
    } rows[] = {{40, 5}, {100, 6}, {7, 0}};
    for (const RowCase &c : rows) {
        auto row = TQTimelineTrackLayer::layer();
        row->setTimelineView(&w.view());
        w.view().contentLayer()->addSublayer(row);
        row->setFrame(Rect(0, 10, 300, c.height));
        EXPECT_DOUBLE_EQ(row->resizeZone(), c.zone) << c.height;
        // Each case takes its row out of the content layer again, so the next one is measured
        // without leftovers in the same place.
        row->removeFromSuperlayer();
    }
    struct ClipCase {
        double width, zone;
    } clips[] = {{12, 4}, {60, 8}, {2.9, 0}};
    for (const ClipCase &c : clips) {
        auto row = TQTimelineTrackLayer::layer();
        row->setTimelineView(&w.view());
        w.view().contentLayer()->addSublayer(row);
        row->setFrame(Rect(0, 10, 300, 60));
        auto clip = TQTimelineClipLayer::layer();
        row->addClipLayersObject(clip);
        clip->setFrame(Rect(100, 0, c.width, 60));
        EXPECT_DOUBLE_EQ(clip->trimZone(), c.zone) << c.width;
        const Rect r = clip->rectInView();
        // Half a point inside either edge lies within even the smallest zone tested here, which is
        // 4 points wide. A clip without a zone has no edge to grab, so no resize cursor is asked
        // of it.
        if (c.zone > 0) {
            EXPECT_EQ(clip->cursorForPoint(Point(r.minX() + 0.5, r.midY())), Qt::SizeHorCursor);
            EXPECT_EQ(clip->cursorForPoint(Point(r.maxX() - 0.5, r.midY())), Qt::SizeHorCursor);
        }
        row->removeFromSuperlayer();
    }
}

// The drop state is set by hand on the view, without a real drag, and has to be complete before
// updateClipLayers reads it. The document's own clips start at 2 and 5, on either side of the drop
// time 4.
TEST(TimelineTrackLayer, TheDropRowPlacesDraggedClipsAndMovesLaterClipsAside)
{
    ModelDocument doc;
    TQGraphicsTrack *track = doc.track();
    doc.image(track, 2, 1);
    doc.image(track, 5, 1);
    TimelineWindow w(doc);
    auto row = w.row(0);
    auto droppedA = std::make_shared<StubClip>(0, 1.5), droppedB = std::make_shared<StubClip>(0, 1);
    w.view().setDroppedClips({droppedA, droppedB});
    w.view().setDropTrackLayer(row);
    w.view().setDropTime(4);
    w.view().setDragOperation(1);
    // The two dropped clips last 2.5 seconds together, so an offset of 3 tells the view's value
    // apart from a sum of their durations: the clip at 5 has to show at 8, not at 7.5.
    w.view().setTimeOffsetAfterDropTime(3);
    row->updateClipLayers();
    // The first dropped clip takes the drop time and the second starts where the first ends: 4 +
    // 1.5 = 5.5. The starts are written into the dropped clips themselves.
    EXPECT_DOUBLE_EQ(droppedA->startTime(), 4);
    EXPECT_DOUBLE_EQ(droppedB->startTime(), 5.5) << "laid one after the other";
    row->layoutSublayers();
    // Finds a layer by its clip's start in the model, which the drag leaves alone: the clip shown
    // at 8 is still found under 5. A missing layer gives -1, which is far from both expected
    // positions.
    auto xOf = [&](double modelStart) {
        for (const auto &l : row->clipLayers())
            if (l->clip()->startTime() == modelStart)
                return l->frame().minX();
        return -1.0;
    };
    EXPECT_NEAR(xOf(5), w.view().xForTime(8), 1) << "a later clip moves aside";
    EXPECT_NEAR(xOf(2), w.view().xForTime(2), 1) << "an earlier one stays";
    // Ends the drag that was set up by hand, so the view no longer refers to the row or the stub
    // clips when the window goes away.
    w.view().setDragOperation(0);
    w.view().setDropTrackLayer(nullptr);
    w.view().setDroppedClips({});
}

TEST(TimelineClipLayer, GradientsHaveRimsOfFourPointsAndTransitionsAnswerOnlyInsideTheirDiamond)
{
    struct Case {
        double height, rim;
    } cases[] = {{60, 4.0 / 60}, {20, 4.0 / 20}, {10, 4.0 / 20}};
    // A rim is 4 points as a fraction of the height, but heights below 20 count as 20. For 60 that
    // is about 0.067 and for 20 it is 0.2; a height of 10 also gives 0.2, where plain division
    // would give 0.4 and leave little room between the rims.
    for (const Case &c : cases) {
        const QGradientStops stops = clipGradientStops({false, false, true}, c.height);
        ASSERT_EQ(stops.size(), 4);
        EXPECT_NEAR(stops[1].first, c.rim, 1e-9) << c.height;
        EXPECT_NEAR(stops[2].first, 1 - c.rim, 1e-9) << c.height;
        EXPECT_EQ(stops[0].second, QColor(Qt::black));
        EXPECT_EQ(stops[3].second, QColor(Qt::white));
    }
    EXPECT_NEAR(clipGradientStops({false, true, true}, 60)[1].second.blueF(), 1.0, 1e-3) << "selected in a key window: blue";
    EXPECT_NEAR(clipGradientStops({true, false, true}, 60)[1].second.alphaF(), 0.25, 1e-3) << "being dragged in: pale";

    auto row = Layer::layer();
    row->setFrame(Rect(0, 0, 400, 100));
    auto transition = TQTimelineTransitionLayer::layer();
    transition->setFrame(Rect(100, 20, 80, 60));
    row->addSublayer(transition);
    EXPECT_EQ(row->hitTest(Point(140, 50)), transition.get()) << "the centre";
    // The point lies inside the layer's rectangle, which spans 100 to 180 by 20 to 80, but outside
    // the diamond: it is 38 of 40 points from the centre across and 28 of 30 up, and the two
    // fractions add up to far more than 1.
    EXPECT_EQ(row->hitTest(Point(178, 78)), row.get()) << "a corner passes to what lies beneath";

    // Everything here starts at 1, so only the tie-breakers decide. The transition is shorter than
    // the clip and would sort first by duration; that it sorts after shows that the kind is
    // compared before the length.
    auto clip = std::make_shared<StubClip>(1, 2), later = std::make_shared<StubClip>(1, 3);
    auto clipLayer = TQTimelineClipLayer::layer();
    clipLayer->setClip(clip);
    transition->setClip(std::make_shared<StubClip>(1, 1, kTQTimelineTransitionMediaType));
    EXPECT_EQ(clipLayer->compare(*transition), -1) << "a transition sorts after a clip";
    EXPECT_EQ(compareTimelineClipsByTime(*clip, *later), -1) << "equal starts sort by duration";
}

// Premultiplied-free source-over of one colour on another, 0..1 per channel.
double over(double colour, double alpha, double below) { return colour * alpha + below * (1 - alpha); }

// The expected colours are computed by compositing the same layers by hand, bottom to top, and
// compared with the grabbed window. The clips have no title, so no text can cover the points
// looked at.
TEST(TimelinePixels, RowsAndClipBodiesShowTheirLooksAndGradients)
{
    ModelDocument doc;
    doc.scene()->setDuration(20);
    for (int i = 0; i < 3; ++i)
        doc.image(doc.track(float(i)), 1, 3, QString());
    TimelineWindow w(doc, QSize(600, 320));
    w.view().setSecondsPerPoint(0.05);
    w.settle();
    const QImage image = w.grab();
    const double h = w.view().trackHeight();
    const double top = w.view().bounds().height() - kTQTimelineRowTopMargin;
    // Whether the window is key depends on the display the test runs on, so the state is asked for
    // and not assumed; the expected gradient then matches either way.
    const TQClipGradientState state{false, false, isKeyWindow(&w.window)};
    const QGradientStops stops = clipGradientStops(state, h);
    std::vector<test::ExpectedPixel> expected;
    for (int i = 0; i < 3; ++i) {
        // Layer coordinates grow upwards and rows stack downwards from the top margin, so row i
        // has its middle i and a half heights below the top. The image counts from its upper edge,
        // hence the subtraction from the bounds' height below.
        const double midY = top - h * i - h / 2;
        // Row: the content's grey under the row's 10 % black.
        const double row = over(0, 0.1, kTQTimelineContentGrey);
        const int r = int(std::lround(row * 255));
        // Time 10 is well to the right of the clip, which covers 1 to 4, so only the row itself
        // shows there.
        expected.push_back({int(w.view().xForTime(10)), int(w.view().bounds().height() - midY), {r, r, r, 255}});
        // Body at mid height: shadow, background and the gradient's middle, each at the body's opacity.
        const double f = 0.5;
        // Position of the middle between the two inner stops. They lie symmetrically, at the rim
        // and at 1 minus the rim, so this comes out as 0.5 for any height.
        const double t = (f - stops[1].first) / (stops[2].first - stops[1].first);
        std::array<int, 4> body{};
        const QColor c1 = stops[1].second, c2 = stops[2].second, bg = QColor::fromRgbF(0.5f, 1, 0.6f);
        const double components1[3] = {c1.redF(), c1.greenF(), c1.blueF()}, components2[3] = {c2.redF(), c2.greenF(), c2.blueF()};
        const double background[3] = {bg.redF(), bg.greenF(), bg.blueF()};
        for (int c = 0; c < 3; ++c) {
            // The order is that of painting and must stay so: black shadow on the row, then the
            // background, then the gradient on top. Each alpha is multiplied by the clip layer's
            // opacity, as each is blended separately.
            double v = over(0, 0.4 * kTQClipLayerOpacity, row);
            v = over(background[c], 0.5 * kTQClipLayerOpacity, v);
            v = over(components1[c] + (components2[c] - components1[c]) * t, c1.alphaF() * kTQClipLayerOpacity, v);
            body[size_t(c)] = int(std::lround(v * 255));
        }
        body[3] = 255;
        expected.push_back({int(w.view().xForTime(2.5)), int(w.view().bounds().height() - midY), body});
    }
    EXPECT_TRUE(test::pixelsMatch(image, expected, 6, QStringLiteral("timeline_rows_and_bodies")));

    EXPECT_GT(trackLookNew().border.lightnessF(), trackLookDeselected().border.lightnessF()) << "a new row's border is lighter";
    // Selecting and deselecting once takes a row out of its new look for good: it comes back with
    // the deselected border, not the lighter one.
    w.row(0)->setIsSelected(true);
    w.row(0)->setIsSelected(false);
    EXPECT_EQ(w.row(0)->borderColor(), trackLookDeselected().border);
}

TEST(TimelinePixels, TheHelpTextShowsOnAnEmptyTimelineAndAttributeRowsAreWhite)
{
    ModelDocument doc;
    TimelineWindow w(doc, QSize(700, 300));
    const QImage empty = w.grab();
    const Rect help = w.view().helpTextLayer()->frame();
    int brightest = 0;
    // Scans the help text's frame in image rows, turned upside down from the layer's coordinates.
    // Every second column is enough, since only the brightest pixel counts and glyphs are not
    // expected at one exact place.
    for (int x = int(help.minX()); x < int(help.maxX()); x += 2)
        for (int y = int(w.view().bounds().height() - help.maxY()); y < int(w.view().bounds().height() - help.minY()); ++y)
            brightest = std::max(brightest, qGray(empty.pixel(x, y)));
    EXPECT_GT(brightest, 120) << "grey 0.7 text on the dark content";
    if (brightest <= 120)
        test::saveScreenshot(empty, QStringLiteral("timeline_help_text"));

    doc.image(doc.track(), 0, 5);
    doc.context->processPendingChanges();
    w.settle();
    w.view().update();
    auto row = w.row(0);
    auto attribute = TQTimelineAttributeLayer::layer();
    row->setAttributeLayer(attribute);
    row->setAttributeValuesVisible(true);
    const QImage shown = w.grab();
    EXPECT_GT(row->tileCount(), 0) << "the separator is drawn";
    // The attribute layer's middle is converted through the layer tree to the root layer before it
    // is flipped into image coordinates, because its own frame is relative to its row.
    const Rect lower = attribute->convertRectToLayer(attribute->bounds(), w.view().rootLayer().get());
    EXPECT_TRUE(test::pixelsMatch(shown, {{int(lower.midX()), int(w.view().bounds().height() - lower.midY()), {255, 255, 255, 255}}}, 2,
                                  QStringLiteral("timeline_attribute_row")));
    EXPECT_EQ(attribute->trackMouseDownEvent(QPointF(), w.view()), false);
}

// At 0.05 seconds a point the clips are 4 and 400 points wide. A title is built only once a
// drawing was wide enough to use, so the narrow clip has to stay without one until the scale
// changes.
TEST(TimelineClipLayer, BuildsItsTitleOnlyAfterAUsableDrawingAndNotForARemovedLayer)
{
    ModelDocument doc;
    doc.scene()->setDuration(100);
    TQGraphicsTrack *track = doc.track();
    doc.image(track, 1, 0.2, QStringLiteral("Narrow"));
    doc.image(track, 10, 20, QStringLiteral("Wide"));
    TimelineWindow w(doc);
    w.view().setSecondsPerPoint(0.05); // 0.2 s is 4 points: never drawn wide enough
    w.settle();
    w.grab();
    auto row = w.row(0);
    std::shared_ptr<TQTimelineClipLayer> narrow, wide;
    for (const auto &l : row->clipLayers())
        (l->clip()->title() == QStringLiteral("Narrow") ? narrow : wide) = l;
    ASSERT_TRUE(narrow && wide);
    EXPECT_TRUE(wide->hasBeenDrawn());
    EXPECT_EQ(wide->titleLayer()->string(), QStringLiteral("Wide"));
    EXPECT_FALSE(narrow->hasBeenDrawn());
    EXPECT_TRUE(narrow->titleLayer()->string().isEmpty());

    // A first drawing whose layer is gone before its update arrives does nothing.
    w.view().setSecondsPerPoint(0.001);
    w.view().updateSize();
    Transaction::flush();
    w.view().grab(); // the narrow clip is now wide: its tile job is queued
    // The layer goes while its drawing is still under way; the test's own reference keeps the
    // object alive so that it can be asked afterwards. Waiting for the tiles first and running the
    // events second makes sure that a late update has had its chance to arrive.
    row->removeClipLayersObject(narrow);
    TiledLayer::waitUntilAllTilesDrawn();
    QCoreApplication::processEvents();
    EXPECT_TRUE(narrow->titleLayer()->string().isEmpty());
}

TEST(TimelineClipLayer, RenamesInPlaceAndARenameOpenAtAResetWritesNothing)
{
    ModelDocument doc;
    doc.scene()->setDuration(30);
    TQImage *image = doc.image(doc.track(), 1, 10, QStringLiteral("Old name"));
    TimelineWindow w(doc);
    w.grab();
    auto layer = w.row(0)->clipLayers().at(0);
    ModelDocument::turn();
    layer->startEditingTitle(w.view());
    FieldEditor *editor = FieldEditor::fieldEditorForWindow(&w.view());
    ASSERT_TRUE(editor->isEditing());
    EXPECT_GE(editor->width(), int(kTQClipRenameMinimumWidth));
    EXPECT_EQ(editor->textCursor().selectedText(), QStringLiteral("Old name"));
    // The whole old name is selected when the editor opens, so typing replaces it and does not add
    // to it.
    QTest::keyClicks(editor, QStringLiteral("New name"));
    QTest::keyClick(editor, Qt::Key_Return);
    EXPECT_EQ(image->name(), QStringLiteral("New name"));
    ModelDocument::turn();
    EXPECT_EQ(doc.undo.undoActionName(), tq_translateString(QStringLiteral("Change clip name")));
    EXPECT_EQ(layer->titleLayer()->string(), QStringLiteral("New name"));
    // Undo writes the stored name back: the body shows it again.
    doc.undo.undo();
    ModelDocument::turn();
    EXPECT_EQ(image->name(), QStringLiteral("Old name"));
    EXPECT_EQ(layer->titleLayer()->string(), QStringLiteral("Old name"));
    doc.undo.redo();
    ModelDocument::turn();
    EXPECT_EQ(layer->titleLayer()->string(), QStringLiteral("New name"));

    // This second rename is left open with text typed but not confirmed. The reset notice from the
    // document's window must close the editor and drop the text, so the name stays as the redo
    // left it.
    layer->startEditingTitle(w.view());
    QTest::keyClicks(editor, QStringLiteral("Never"));
    NotificationCenter::defaultCenter().postNotificationName(kTQDocumentWillResetNotification, &w.main);
    EXPECT_FALSE(editor->isEditing());
    EXPECT_EQ(image->name(), QStringLiteral("New name"));
}

// Puts unusable values into the document before the window opens: a negative scene duration, a
// frame rate of zero, a start of 1e300, a duration that is not a number, a very long title and two
// tracks of equal layer. Opening and drawing must cope with them and leave the document as it is.
TEST(TimelineLayers, UnusableValuesOpenDrawHideTheirLayersAndWriteNothingBack)
{
    ModelDocument doc;
    doc.scene()->setDuration(-5);
    doc.scene()->setFramesPerSecond(0);
    TQGraphicsTrack *track = doc.track();
    TQImage *far = doc.image(track, 1e300, 2);
    TQImage *nan = doc.image(track, 1, 1);
    // Goes past the setter to plant the value directly, as a damaged document would hold it.
    nan->setPrimitiveValueForKey(std::nan(""), QStringLiteral("duration"));
    doc.image(track, 3, 2, QString(100000, QLatin1Char('x')));
    TQGraphicsTrack *twin = doc.track(0); // a track of the same layer
    doc.image(twin, 0, 1);
    ModelDocument::turn();
    // Read back before the window exists, so the later comparison holds whatever the model made of
    // 1e300 when it was set.
    const double farStart = far->startTime();
    test::LogWatch log;
    TimelineWindow w(doc);
    // Drawing twice with an update between them is what gives the log count its meaning: a value
    // reported on every pass would leave more lines than there are hidden layers.
    w.grab();
    w.view().update();
    w.grab();
    EXPECT_EQ(w.view().trackLayers().size(), 2u);
    int hidden = 0, shown = 0;
    for (const auto &row : w.view().trackLayers())
        for (const auto &l : row->clipLayers())
            (l->isHidden() ? hidden : shown)++;
    EXPECT_GE(hidden, 1);
    EXPECT_GE(shown, 2);
    EXPECT_LE(w.view().frame().width(), kTQTimelineMaximumViewWidth);
    EXPECT_EQ(far->startTime(), farStart) << "nothing written back";
    EXPECT_FALSE(doc.undo.canUndo() && doc.undo.undoActionName() == tq_translateString(QStringLiteral("Change clip name")));
    int logged = 0;
    for (const QString &line : log.lines)
        logged += line.contains(QStringLiteral("unusable time")) ? 1 : 0;
    EXPECT_EQ(logged, hidden) << "each value logged once";
}

} // namespace
} // namespace tq
