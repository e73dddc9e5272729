// The inspector's tables keep in step with the model as a user edits: a shape drawn on the
// canvas is listed and selected in the clip table; clips deleted and brought back by undo are
// all listed again, and each row picks its clip.
#include "AppTestSupport.h"
#include "Classes/model/TQImageFilter.h"
#include "Platform/Kit/PixelCheck.h"
#include "Platform/Kit/Responder.h"

#include <QTableView>
#include <QTimer>

namespace tq::test {
namespace {

// Opens the sample document in a full application and holds the reads and gestures the tests
// share. The order of the members matters: app is initialised before controller, whose initialiser
// uses app.dir and app.open(). The helpers use controller without a check, so a test has to assert
// that it is not null before it calls one.
struct Inspector {
    Application app;
    TQMainWindowController *controller = app.open(makeSampleDocument(app.dir.filePath("sample.scenira")));

    TQCanvas *canvas() const { return controller->canvasController()->movieCanvas(); }
    TQGraphicsTrack *firstTrack() const { return qobject_cast<TQGraphicsTrack *>(controller->scene()->sortedGraphicTracks().front()); }
    // The new clip is still a pending change on return; the tests call processPendingChanges() on
    // the context before they read the table.
    TQImage *addPicture(TQGraphicsTrack *track, const QString &name, double start, double duration) const
    {
        auto *picture = qobject_cast<TQImage *>(controller->scene()->managedObjectContext()->insertNewObject("Image"));
        picture->setName(name);
        picture->setTrack(track);
        picture->setStartTime(start, 0);
        picture->setDuration(duration);
        return picture;
    }
    QStringList clipRows() const
    {
        QStringList rows;
        QAbstractItemModel *model = controller->clipsTable()->model();
        for (int row = 0; row < model->rowCount(); ++row)
            rows << model->index(row, 0).data().toString();
        return rows;
    }
    // Asks the selection manager and not the table view, so a comparison with clipRows() sets the
    // two sides against each other.
    QStringList selectedClipNames() const
    {
        QStringList names;
        for (const QVariant &v : controller->selectionManager()->selectedGraphicClips())
            names << objectFromVariant(v)->valueForKey("name").toString();
        return names;
    }
    // A press at `from`, moves to `to` and the release there, taken by the tool's tracking loop.
    void drag(Point from, Point to) const
    {
        QWindow *w = canvas()->window()->windowHandle();
        const QPoint press = canvas()->convertPointToWindow(from).toPoint();
        const QPoint release = canvas()->convertPointToWindow(to).toPoint();
        // Queued before the press, because a tracking loop entered by the press does not return
        // until it sees the release: events sent after mousePress() would come too late. The
        // points are captured by value, and the canvas as context drops the call if it is
        // destroyed first.
        QTimer::singleShot(0, canvas(), [w, press, release] {
            QTest::mouseMove(w, (press + release) / 2);
            QTest::mouseMove(w, release);
            QTest::mouseRelease(w, Qt::LeftButton, {}, release);
        });
        QTest::mousePress(w, Qt::LeftButton, {}, press);
        QTest::qWait(0);
        // An open undo group means the edit is still under way, so it gets time to close before a
        // test reads the result.
        waitFor([this] { return controller->document()->undoManager()->groupingLevel() == 0; }, 5);
        endTurn();
    }
};

TEST(Inspector, AShapeDrawnOnTheCanvasIsListedAndSelectedInTheClipTable)
{
    Inspector f;
    ASSERT_NE(f.controller, nullptr);
    TQCanvas *canvas = f.canvas();
    const std::vector<TQCanvasTool *> tools = canvas->canvasTools();
    // Found by class name, so the test does not depend on where the rectangle stands among the
    // tools; the index is then its distance from the start of the list.
    const auto rectangle = std::find_if(tools.begin(), tools.end(), [](TQCanvasTool *t) { return t->className() == "TQRectangleCanvasTool"; });
    ASSERT_NE(rectangle, tools.end());
    canvas->setCurrentCanvasToolIndex(unsigned(rectangle - tools.begin()));
    f.drag(Point(40, 40), Point(120, 100));
    const std::vector<ManagedObject *> tracks = f.controller->scene()->sortedGraphicTracks();
    ASSERT_EQ(tracks.size(), 4u) << "the shape went on a new track";
    const QStringList selected = f.selectedClipNames();
    ASSERT_EQ(selected.size(), 1);
    // As selected holds one name, equality also means that the table has exactly one row.
    EXPECT_EQ(f.clipRows(), selected) << "the table lists the new shape, as the canvas selects it";
    EXPECT_EQ(f.controller->clipsTable()->selectionModel()->selectedRows().size(), 1);
}

TEST(Inspector, ClipsBroughtBackByUndoAreAllListedAndEachRowPicksItsClip)
{
    Inspector f;
    ASSERT_NE(f.controller, nullptr);
    TQScene *scene = f.controller->scene();
    TQGraphicsTrack *track = f.firstTrack();
    ASSERT_NE(track, nullptr);
    f.addPicture(track, "Second", 6, 2);
    scene->managedObjectContext()->processPendingChanges();
    UndoManager *undo = f.controller->document()->undoManager();
    ASSERT_TRUE(waitFor([&] { return undo->groupingLevel() == 0; }));
    // Clearing the stack after the insertion was processed and its group closed leaves the
    // deletion as the step that undo: reverts. Cleared earlier, the stack could still receive the
    // insertion of Second.
    undo->removeAllActions();

    f.controller->selectionManager()->setSelectedGraphicsTracks({toVariant(track)});
    ASSERT_EQ(f.clipRows(), (QStringList{"Picture", "Second"}));
    f.controller->selectionManager()->setSelectedGraphicClips(f.controller->selectionManager()->clipsArrayController()->arrangedObjects());
    ASSERT_EQ(f.selectedClipNames().size(), 2);
    ASSERT_TRUE(sendCommand("deleteSelectedClips:", nullptr, f.controller->window()));
    EXPECT_TRUE(waitFor([&] { return f.clipRows().isEmpty(); }));
    ASSERT_TRUE(sendCommand("undo:", nullptr, f.controller->window()));
    // Once the undo's turn has ended.
    EXPECT_TRUE(waitFor([&] { return f.clipRows() == QStringList{"Picture", "Second"}; })) << f.clipRows().join(", ").toStdString();
    // Taken against the row order, so the second click has to replace the selection made by the
    // first; a row that changed nothing would leave Second selected and fail.
    for (const QString &name : {QStringLiteral("Second"), QStringLiteral("Picture")}) {
        SCOPED_TRACE(name.toStdString());
        const int row = rowNamed(f.controller->clipsTable(), name);
        ASSERT_GE(row, 0);
        clickRow(f.controller->clipsTable(), row);
        endTurn();
        EXPECT_EQ(f.selectedClipNames(), QStringList{name});
    }
}

// An effect that lasts nothing of its own is drawn for as long as the clip it filters: the
// clip table lists that span, not the 0 it stores.
TEST(Inspector, AnEffectOnATrackListsTheDurationItCoversInTheClipTable)
{
    Inspector f;
    ASSERT_NE(f.controller, nullptr);
    TQScene *scene = f.controller->scene();
    TQGraphicsTrack *track = f.firstTrack();
    ASSERT_NE(track, nullptr);
    TQImage *picture = f.addPicture(track, "Filtered", 6, 2.5);
    auto *sepia = qobject_cast<TQImageFilter *>(scene->managedObjectContext()->insertNewObject("ImageFilter"));
    sepia->setFilterName(QStringLiteral("CISepiaTone"));
    sepia->setName("Sepia");
    picture->addFiltersObject(sepia);
    sepia->setTrack(track);
    scene->managedObjectContext()->processPendingChanges();
    // These two conditions give the expected numbers their meaning: Sepia stores practically no
    // duration of its own, and its root graphic is the picture, which lasts 2.5.
    ASSERT_LT(sepia->nonClippedDuration(), TQTimeTolerance);
    ASSERT_EQ(sepia->filterRootGraphic(), picture);

    f.controller->selectionManager()->setSelectedGraphicsTracks({toVariant(track)});
    ASSERT_TRUE(waitFor([&] { return f.clipRows().contains("Sepia"); })) << f.clipRows().join(", ").toStdString();
    QAbstractItemModel *model = f.controller->clipsTable()->model();
    // Filtered shows its own 2.5 and Sepia the 2.5 of the clip it filters; the stored value would
    // put Sepia near 0, far outside the 0.01 allowed.
    const struct {
        const char *name;
        double duration;
    } rows[] = {{"Filtered", 2.5}, {"Sepia", 2.5}};
    for (const auto &r : rows) {
        SCOPED_TRACE(r.name);
        const int row = rowNamed(f.controller->clipsTable(), r.name);
        ASSERT_GE(row, 0);
        EXPECT_NEAR(model->index(row, 2).data().toDouble(), r.duration, 0.01);
    }
}

} // namespace
} // namespace tq::test
