// Drops on the canvas as a user makes them: a QDropEvent with the MIME types of the kit's table,
// the model and the undo names checked after each; hostile drops change nothing.
#include "CanvasTestSupport.h"

#include "Classes/model/TQMediaData.h"
#include "Classes/model/TQMovieClip.h"
#include "Classes/model/TQText.h"
#include "Platform/Base/RunLoop.h"
#include "Platform/Base/UndoManager.h"
#include "Platform/Media/TestMedia.h"

#include <QApplication>
#include <QBuffer>
#include <QDragEnterEvent>
#include <QMessageBox>
#include <QMimeData>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>

using namespace tq;
using namespace tq::test;

namespace {

// Sends drag-enter and drop events to a canvas over a fresh document, then checks the tracks,
// graphics, selection and undo name that result. The scene and the canvas share one size, so a
// widget point becomes a scene point by turning the y axis alone. Changes reach the undo stack's
// final state only once the turn has ended, so tests call endTurn(), or undoName() which does it
// for them, before they look. The last test makes no drop: it copies to the general pasteboard,
// which is shared beyond the fixture and is therefore given known contents first.
constexpr double kSceneWidth = 320, kSceneHeight = 240;

// One document, its canvas and a scratch folder for the files to drop. Members are destroyed from
// the bottom up, so the canvas goes before the selection manager and the document it was given
// pointers to; keep them in this order.
struct DropFixture {
    ModelDocument doc;
    TestSelectionManager selections;
    TQCanvas canvas{Rect(0, 0, kSceneWidth, kSceneHeight)};
    QTemporaryDir folder;

    DropFixture()
    {
        doc.scene()->setWidth(kSceneWidth);
        doc.scene()->setHeight(kSceneHeight);
        doc.scene()->setFramesPerSecond(30);
        canvas.setSelectionManager(&selections);
        canvas.setScene(doc.scene());
        canvas.setup();
        // The turn has to end before the undo stack is cleared: it closes the group holding the
        // size and frame-rate changes made above. After that, canUndo() and the undo name speak of
        // what the test itself did.
        endTurn();
        doc.undo.removeAllActions();
    }
    // Runs while all the members are still alive, so the canvas can let go of the scene before
    // either is destroyed.
    ~DropFixture() { canvas.cleanUp(); }

    // Ends the run-loop turn, so that the undo group of what happened closes.
    void endTurn()
    {
        doc.context->processPendingChanges();
        ModelDocument::turn();
    }

    // What a user's drop does: enter, then drop, at a point of the widget (y-down).
    bool drop(QMimeData &data, QPoint at = QPoint(100, 40), unsigned *offered = nullptr)
    {
        QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(&canvas, &enter);
        if (offered)
            *offered = enter.isAccepted() ? 1 : 0;
        // Qt sends no drop to a widget that refused the drag's enter, and neither does this. A
        // false result can therefore come from either event.
        if (!enter.isAccepted())
            return false;
        QDropEvent dropEvent(QPointF(at), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(&canvas, &dropEvent);
        return dropEvent.isAccepted();
    }

    // In the scene's own order, topmost first, so front() is the track a drop has just added.
    std::vector<TQGraphicsTrack *> tracks()
    {
        std::vector<TQGraphicsTrack *> result;
        for (ManagedObject *o : doc.scene()->sortedGraphicTracks())
            result.push_back(qobject_cast<TQGraphicsTrack *>(o));
        return result;
    }
    // Ends the turn itself, so the name read belongs to a closed undo group.
    QString undoName()
    {
        endTurn();
        return doc.undo.undoActionName();
    }

    QString writePng(const QString &name, QSize size, QColor colour)
    {
        QImage image(size, QImage::Format_ARGB32);
        image.fill(colour);
        const QString path = folder.filePath(name);
        EXPECT_TRUE(image.save(path, "PNG"));
        return path;
    }
    // Returns the full path, ready for a file URL. The file is closed when the local QFile goes
    // out of scope, so the bytes are on disk before the path is used.
    QString writeFile(const QString &name, const QByteArray &bytes)
    {
        QFile file(folder.filePath(name));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        return file.fileName();
    }
};

} // namespace

TEST(CanvasDrops, ColourSetsTheBackgroundAsOneNamedStep)
{
    DropFixture f;
    auto data = written([](Pasteboard &p) {
        EXPECT_TRUE(p.declareTypes({NSColorPboardType}));
        EXPECT_TRUE(p.setColor(QColor(255, 0, 0)));
    });
    ASSERT_TRUE(f.drop(*data));
    const Color background = f.doc.scene()->backgroundColor().value<Color>();
    EXPECT_FLOAT_EQ(background.red, 1);
    EXPECT_FLOAT_EQ(background.green, 0);
    EXPECT_EQ(f.undoName(), QStringLiteral("Set Background Color"));
    // A colour changes the scene alone and makes no track.
    EXPECT_TRUE(f.tracks().empty());
}

TEST(CanvasDrops, FilesMakeOneTopTrackAtTheDropPointEndToEndSkippingTheUnimportable)
{
    DropFixture f;
    // An existing track, so that the new one must go on top.
    auto *existing = f.doc.insert<TQGraphicsTrack>(QStringLiteral("GraphicsTrack"));
    f.doc.scene()->insertObjectInSortedGraphicTracksAtIndex(existing, 0);
    f.endTurn();
    // Forgets the insertion of the existing track, so that the undo at the end has only the drop
    // to take back and this track remains.
    f.doc.undo.removeAllActions();

    const QString red = f.writePng(QStringLiteral("red.png"), QSize(40, 30), Qt::red);
    const QString junk = f.writeFile(QStringLiteral("notes.xyz"), "not a picture");
    const QString blue = f.writePng(QStringLiteral("blue.png"), QSize(20, 20), Qt::blue);
    QMimeData data;
    // File names win over the http URL that comes with them.
    data.setUrls({QUrl::fromLocalFile(red), QUrl::fromLocalFile(junk), QUrl(QStringLiteral("http://example.org/x.png")),
                  QUrl::fromLocalFile(blue)});
    ASSERT_TRUE(f.drop(data, QPoint(100, 40)));

    const auto tracks = f.tracks();
    ASSERT_EQ(tracks.size(), 2u);
    TQGraphicsTrack *track = tracks.front();
    EXPECT_NE(track, existing);
    const auto graphics = track->graphicsSortedByTime();
    ASSERT_EQ(graphics.size(), 2u);
    EXPECT_EQ(graphics[0]->name(), QStringLiteral("red"));
    EXPECT_EQ(graphics[1]->name(), QStringLiteral("blue"));
    EXPECT_DOUBLE_EQ(graphics[0]->startTime(), 0.0);
    // The skipped file leaves no gap: the blue picture starts exactly where the red one, which
    // starts at 0, ends.
    EXPECT_NEAR(graphics[1]->startTime(), graphics[0]->duration(), 1e-9);
    // The drop point in scene pixels (y-up): 40 points below the top.
    const Point origin = track->graphicAttributeForKey(QStringLiteral("origin"))->currentValue().value<Point>();
    EXPECT_DOUBLE_EQ(origin.x, 100);
    EXPECT_DOUBLE_EQ(origin.y, kSceneHeight - 40);
    // With one track already present the new one is Track 2; in an empty scene, as in a later
    // test, it is Track 1.
    EXPECT_EQ(track->name(), QStringLiteral("Track 2"));
    EXPECT_EQ(f.selections.selectedGraphicsTracks(), QVariantList{toVariant(track)});
    EXPECT_EQ(f.undoName(), QStringLiteral("Add Graphics"));

    // One step: undo takes the whole drop back.
    f.endTurn();
    f.doc.undo.undo();
    // Lets the model take in the undo before the tracks are counted; only the earlier track may be
    // left.
    f.doc.context->processPendingChanges();
    EXPECT_EQ(f.tracks().size(), 1u);
}

TEST(CanvasDrops, HostileOrEmptyDropsChangeNothing)
{
    // fill gets the fixture as well as the data, because some cases have to write a file into its
    // folder before they can name it in a URL.
    struct Case {
        const char *what;
        std::function<void(QMimeData &, DropFixture &)> fill;
    };
    const std::vector<Case> cases = {
        {"an http URL alone", [](QMimeData &d, DropFixture &) { d.setUrls({QUrl(QStringLiteral("http://example.org/movie.mov"))}); }},
        {"a folder", [](QMimeData &d, DropFixture &f) { d.setUrls({QUrl::fromLocalFile(f.folder.path())}); }},
        {"a file of unknown kind", [](QMimeData &d, DropFixture &f) { d.setUrls({QUrl::fromLocalFile(f.writeFile("a.xyz", "??"))}); }},
        {"a damaged movie", [](QMimeData &d, DropFixture &f) { d.setUrls({QUrl::fromLocalFile(f.writeFile("broken.mov", QByteArray(4096, 'x')))}); }},
        {"image bytes that are no image", [](QMimeData &d, DropFixture &) { d.setData(QStringLiteral("image/png"), QByteArray("\x89PNG\r\n\x1a\n") + "garbage"); }},
        {"a PNG claiming 100000 x 100000 pixels",
         [](QMimeData &d, DropFixture &) {
             // The header of a huge image: refused by the decoder's limits before any pixel.
             QByteArray png("\x89PNG\r\n\x1a\n\x00\x00\x00\x0dIHDR\x00\x01\x86\xa0\x00\x01\x86\xa0\x08\x06\x00\x00\x00", 29);
             // The array is built with an explicit length, since it contains zero bytes at which a
             // plain C string would end.
             d.setData(QStringLiteral("image/png"), png);
         }},
        {"filter names that name no filter",
         [](QMimeData &d, DropFixture &) {
             // Goes through the kit's pasteboard so that the names are encoded under the same MIME
             // type as a real drag from the application; only the names themselves are bad.
             Pasteboard p;
             EXPECT_TRUE(p.declareTypes({TQFilterNamesPboardType}));
             EXPECT_TRUE(p.setPropertyList(QStringList{QStringLiteral("NoSuchFilter"), QStringLiteral("../../etc/passwd")}, TQFilterNamesPboardType));
             // The pasteboard hands over its data object, which this pointer then owns. The
             // formats are copied one by one because the case must fill the object it was given
             // and cannot replace it.
             std::unique_ptr<QMimeData> m(p.takeMimeData());
             for (const QString &format : m->formats())
                 d.setData(format, m->data(format));
         }},
        {"a filter-names list that is no list of names",
         [](QMimeData &d, DropFixture &) { d.setData(QStringLiteral("application/x-scenira-filter-names"), "<plist><integer>3</integer></plist>"); }},
    };
    for (const Case &c : cases) {
        // A new fixture for each case, so that a change made by one drop cannot be hidden by, or
        // blamed on, another.
        DropFixture f;
        QMimeData data;
        c.fill(data, f);
        // Compared with the number before the drop and not with zero, as the document's own
        // objects may count as inserted too. This also finds an object that was created and then
        // never attached to a track, which the check on tracks() would miss.
        const size_t insertedBefore = f.doc.context->insertedObjects().size();
        EXPECT_FALSE(f.drop(data)) << c.what;
        // Closes any undo group the drop may have opened, so that canUndo() would see it.
        f.endTurn();
        EXPECT_TRUE(f.tracks().empty()) << c.what;
        EXPECT_EQ(f.doc.context->insertedObjects().size(), insertedBefore) << c.what;
        EXPECT_FALSE(f.doc.undo.canUndo()) << c.what;
    }
}

TEST(CanvasDrops, FilterNamesImageBytesAndTextBecomeGraphics)
{
    {
        DropFixture f;
        // The library's drag: a filter that can head an effect chain is offered.
        auto data = written([](Pasteboard &p) {
            EXPECT_TRUE(p.declareTypes({TQFilterNamesPboardType}));
            // One good name and one bad: the drop is accepted for the first and makes a single
            // graphic. The same bad name without a good one is refused in the test above.
            EXPECT_TRUE(p.setPropertyList(QStringList{QStringLiteral("CICheckerboardGenerator"), QStringLiteral("NoSuchFilter")}, TQFilterNamesPboardType));
        });
        ASSERT_TRUE(f.drop(*data));
        ASSERT_EQ(f.tracks().size(), 1u);
        const auto graphics = f.tracks().front()->graphicsSortedByTime();
        ASSERT_EQ(graphics.size(), 1u) << "the name that makes no filter is skipped";
        auto *filter = qobject_cast<TQImageFilter *>(graphics.front());
        ASSERT_TRUE(filter);
        EXPECT_EQ(filter->filterName(), QStringLiteral("CICheckerboardGenerator"));
        EXPECT_EQ(f.tracks().front()->name(), QStringLiteral("Track 1"));
    }
    {
        DropFixture f;
        QImage picture(8, 6, QImage::Format_ARGB32);
        picture.fill(Qt::green);
        QByteArray png;
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        picture.save(&buffer, "PNG");
        QMimeData data;
        // Bare image bytes carry no file name, so the graphic is called "Pasted image", where a
        // dropped file gives its own base name.
        data.setData(QStringLiteral("image/png"), png);
        ASSERT_TRUE(f.drop(data));
        auto *image = qobject_cast<TQImage *>(f.tracks().front()->graphicsSortedByTime().front());
        ASSERT_TRUE(image && image->mediaData());
        // The media data keeps the PNG exactly as it was dropped, byte for byte, and does not
        // encode the picture again.
        EXPECT_EQ(image->mediaData()->data(), png);
        EXPECT_EQ(image->name(), QStringLiteral("Pasted image"));
    }
    {
        DropFixture f;
        QMimeData data;
        data.setText(QStringLiteral("Hello, canvas"));
        ASSERT_TRUE(f.drop(data));
        auto *text = qobject_cast<TQText *>(f.tracks().front()->graphicsSortedByTime().front());
        ASSERT_TRUE(text);
        EXPECT_EQ(text->name(), QStringLiteral("Pasted text"));
        // Checked before the next line looks through the pointer.
        ASSERT_TRUE(text->attributedString());
        EXPECT_EQ(text->attributedString()->string, QStringLiteral("Hello, canvas"));
    }
}

TEST(CanvasDrops, AMovieIntoAnEmptySceneAsksAfterTheDropAndYesTakesItsSize)
{
    DropFixture f;
    testmedia::Options options;
    options.width = 96;
    options.height = 64;
    options.fps = 25;
    options.frames = 25;
    const QString movie = f.folder.filePath(QStringLiteral("clip.mov"));
    Error error;
    ASSERT_TRUE(testmedia::writeMovie(movie, options, &error)) << error.localizedDescription().toStdString();

    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(movie)});
    // No answer has been prepared yet, so an alert run inside the drop would block here. The drop
    // must return with the track made and the question still to come.
    ASSERT_TRUE(f.drop(data, QPoint(10, 10)));
    ASSERT_EQ(f.tracks().size(), 1u);
    EXPECT_DOUBLE_EQ(f.doc.scene()->width(), kSceneWidth) << "nothing asked inside the drop";

    // Has to come before the run loop is started, since the alert appears inside runUntil() and
    // would wait there for a button.
    answerNextAlertWith(QStringLiteral("Yes"));
    ASSERT_TRUE(RunLoop::main().runUntil([&] { return f.doc.scene()->width() != kSceneWidth; }, 10.0));
    EXPECT_DOUBLE_EQ(f.doc.scene()->width(), 96);
    EXPECT_DOUBLE_EQ(f.doc.scene()->height(), 64);
    // The movie was dropped at (10, 10), but once the scene takes its size of 96 x 64 the track
    // moves to (0, 0), so that the movie fills the scene.
    const Point origin = f.tracks().front()->graphicAttributeForKey(QStringLiteral("origin"))->currentValue().value<Point>();
    EXPECT_DOUBLE_EQ(origin.x, 0);
    EXPECT_DOUBLE_EQ(origin.y, 0);

    // A scene with tracks is never asked.
    QMimeData again;
    again.setUrls({QUrl::fromLocalFile(movie)});
    ASSERT_TRUE(f.drop(again));
    // The condition is never true, so the loop runs for the whole 0.2 seconds and a wrongly queued
    // alert has time to appear.
    RunLoop::main().runUntil([] { return false; }, 0.2);
    EXPECT_FALSE(QApplication::activeModalWidget());
}

TEST(CanvasDrops, CopyNeedsExactlyOneSelectedTrack)
{
    DropFixture f;
    auto *first = f.doc.insert<TQGraphicsTrack>(QStringLiteral("GraphicsTrack"));
    auto *second = f.doc.insert<TQGraphicsTrack>(QStringLiteral("GraphicsTrack"));
    f.doc.scene()->insertObjectInSortedGraphicTracksAtIndex(first, 0);
    f.doc.scene()->insertObjectInSortedGraphicTracksAtIndex(second, 1);
    Pasteboard &general = Pasteboard::generalPasteboard();
    // Known text is put on the pasteboard first, so a copy that does nothing can be told from one
    // that clears it or writes something else.
    EXPECT_TRUE(general.declareTypes({NSStringPboardType}));
    EXPECT_TRUE(general.setString(QStringLiteral("before")));

    // With two tracks selected the copy must leave the earlier text in place.
    f.selections.setSelectedGraphicsTracks({toVariant(first), toVariant(second)});
    f.canvas.copy();
    EXPECT_EQ(general.stringForType(), std::optional<QString>(QStringLiteral("before")));

    f.selections.setSelectedGraphicsTracks({toVariant(first)});
    // The Edit menu's command reaches the canvas through the responder chain.
    EXPECT_TRUE(sendCommand(QStringLiteral("copy:"), nullptr, &f.canvas));
    EXPECT_TRUE(general.types().contains(TQURIStringPboardType)) << "the track itself, having no effect";
}
