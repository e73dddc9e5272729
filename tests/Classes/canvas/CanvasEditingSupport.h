#pragma once
// What the tests of editing on the canvas share: a shown canvas at magnification 1 over a
// scene of 200 x 150 made in the test, pictures of one colour on tracks, and presses, drags and
// keys sent to the canvas's window in scene coordinates.
#include "CanvasTestSupport.h"

#include "Platform/Base/UndoManager.h"

#include <QApplication>
#include <QMouseEvent>
#include <QTest>
#include <QTimer>
#include <QWindow>

#include <ostream>
#include <vector>

namespace tq {
inline void PrintTo(const Point &p, std::ostream *os) { *os << "(" << p.x << ", " << p.y << ")"; }
inline void PrintTo(const Rect &r, std::ostream *os) { *os << "(" << r.minX() << ", " << r.minY() << ", " << r.width() << ", " << r.height() << ")"; }
} // namespace tq

namespace tq::test {

struct EditingFixture {
    static constexpr double kSceneWidth = 200, kSceneHeight = 150;

    EditingFixture() : canvas(Rect(0, 0, kSceneWidth, kSceneHeight))
    {
        doc.scene()->setWidth(float(kSceneWidth));
        doc.scene()->setHeight(float(kSceneHeight));
        doc.scene()->setDuration(100);
        doc.scene()->setBackgroundColor(QVariant::fromValue(Color(0, 0, 0.5f, 1)));
        canvas.setSelectionManager(&selections);
        canvas.setScene(doc.scene());
        canvas.setup();
        canvas.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&canvas));
        ModelDocument::turn();
        doc.undo.removeAllActions();
    }
    ~EditingFixture() { canvas.cleanUp(); }

    // Ends the turn and waits for the event's undo group to close (a busy machine may need
    // more than one turn for it).
    void settle()
    {
        ModelDocument::turn();
        EXPECT_TRUE(QTest::qWaitFor([this] { return doc.undo.groupingLevel() == 0; }, 5000));
    }

    // A picture of `size` at `offset` on a new track, lasting from 0 to 10 s.
    PictureImage *picture(Point offset, Size size = Size(40, 30), TQGraphicsTrack **trackOut = nullptr)
    {
        TQGraphicsTrack *track = doc.track(float(++layers));
        auto *g = dynamic_cast<PictureImage *>(doc.image(track, 0, 10));
        g->picture = Image::constantColor({1, 0, 0, 1}).cropped(Rect(Point(), size));
        g->graphicAttributeForKey("offset")->setCurrentValue(QVariant::fromValue(offset));
        g->prepareForRendering();
        if (trackOut)
            *trackOut = track;
        return g;
    }
    void selectClip(TQGraphic *graphic)
    {
        selections.setSelectedGraphicsTracks({toVariant(graphic->track())});
        selections.setSelectedGraphicClips({toVariant(graphic)});
    }

    QWindow *window() { return canvas.window()->windowHandle(); }
    QPoint at(Point scene) const { return canvas.convertPointToWindow(scene).toPoint(); }

    // A press at `from`, moves through `via` and the release at the last point, all while the
    // press is being handled (the tool's tracking loop takes them).
    void drag(Point from, const std::vector<Point> &via, Qt::KeyboardModifiers modifiers = {})
    {
        QWindow *w = window();
        const QPoint release = at(via.empty() ? from : via.back());
        std::vector<QPoint> moves;
        for (Point p : via)
            moves.push_back(at(p));
        QWidget *top = canvas.window();
        QTimer::singleShot(0, &canvas, [w, top, moves, release, modifiers] {
            for (const QPoint &p : moves) {
                if (!modifiers) {
                    QTest::mouseMove(w, p);
                    continue;
                }
                // QTest moves carry no modifiers; a held key reaches the drag this way.
                QMouseEvent move(QEvent::MouseMove, QPointF(p), QPointF(top->mapToGlobal(p)), Qt::NoButton, Qt::LeftButton, modifiers);
                QApplication::sendEvent(top, &move);
            }
            QTest::mouseRelease(w, Qt::LeftButton, modifiers, release);
        });
        QTest::mousePress(w, Qt::LeftButton, modifiers, at(from));
        // Keeps the next press from counting as a double click.
        QTest::qWait(0);
    }
    void click(Point at, Qt::KeyboardModifiers modifiers = {}) { drag(at, {}, modifiers); }

    ModelDocument doc;
    TestSelectionManager selections;
    TQCanvas canvas;
    int layers = 0;
};

} // namespace tq::test
