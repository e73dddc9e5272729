// The scroll view's horizontal ruler: units, ticks and labels, markers and their drags.
#include "Platform/Kit/RulerView.h"
#include "Platform/Kit/ScrollView.h"

#include <QTest>
#include <QTimer>
#include <QWindow>
#include <gtest/gtest.h>

namespace tq {
namespace {

// The client: hears every report of the ruler and keeps markers left of `limit`.
class RulerClientView : public View, public RulerClient {
public:
    using View::View;
    double limit = 1e9;
    QStringList calls;
    std::vector<double> proposed;
    int presses = 0;

    double rulerViewWillMoveMarker(RulerView &, RulerMarker &, double location) override
    {
        proposed.push_back(location);
        return std::min(location, limit);
    }
    void rulerViewDidMoveMarker(RulerView &, RulerMarker &m) override { calls << "move " + m.representedObject().toString(); }
    void rulerViewDidRemoveMarker(RulerView &, RulerMarker &m) override { calls << "remove " + m.representedObject().toString(); }
    void rulerViewHandleMouseDown(RulerView &, const MouseEvent &) override { ++presses; }
};

struct RulerWindow {
    ScrollView scroll;
    RulerClientView *client = new RulerClientView(Rect(0, 0, 2000, 300));
    RulerView *ruler = nullptr;

    RulerWindow()
    {
        client->setFlipped(true);
        scroll.setDocumentView(client);
        scroll.setHasHorizontalRuler(true);
        scroll.setRulersVisible(true);
        ruler = scroll.horizontalRulerView();
        ruler->setClientView(client);
        ruler->setReservedThicknessForMarkers(2);
        scroll.resize(400, 200);
    }
    void show()
    {
        scroll.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&scroll));
    }
    // A point of the ruler in the window's coordinates.
    QPoint inWindow(double x, double y) const { return ruler->mapTo(&scroll, QPointF(x, y).toPoint()); }
};

QImage solid(QColor colour, int w, int h)
{
    QImage image(w, h, QImage::Format_ARGB32_Premultiplied);
    image.fill(colour);
    return image;
}

TEST(RulerView, UnitsPrintTheirLabelsAndDivideByTheirCycles)
{
    const QList<double> hoursAndMinutes{0.5, 0.5, 1.0 / 3, 0.2};
    RulerView::registerUnit("5.0", "s", 5, {2}, {0.5, 0.2});
    RulerView::registerUnit("1.0", "m", 60, {2}, hoursAndMinutes);
    RulerView::registerUnit("0.1", "h", 180, {2}, hoursAndMinutes);
    RulerWindow w;
    w.show();
    EXPECT_EQ(w.ruler->requiredThickness(), kRuleThickness + 2);
    EXPECT_EQ(w.ruler->frame().height(), kRuleThickness + 2);
    EXPECT_DOUBLE_EQ(w.ruler->rulerXForClientLocation(60), 60) << "the ruler starts where the clip view does";

    struct Case {
        const char *unit;
        double originOffset, scrolledBy;
        std::vector<std::tuple<double, int, QString>> expected; // ruler x, level, label
    };
    const Case cases[] = {
        // Seconds at 5 points: labels 8 s (40 points) apart, ticks at 4, 2 and 1 s, none at 0.5 s.
        {"5.0", 0, 0, {{0, 0, "0"}, {5, 3, ""}, {10, 2, ""}, {15, 3, ""}, {20, 1, ""}, {25, 3, ""}, {30, 2, ""}, {35, 3, ""}, {40, 0, "8"}}},
        // A minute divided into 30, 15 and 5 seconds; 1 second (1 point) is too fine.
        {"1.0", 0, 0, {{0, 0, "0"}, {5, 3, ""}, {10, 3, ""}, {15, 2, ""}, {20, 3, ""}, {25, 3, ""}, {30, 1, ""}, {35, 3, ""}, {40, 3, ""}, {45, 2, ""}, {50, 3, ""}, {55, 3, ""}, {60, 0, "1"}}},
        // An hour divided into 30, 15 and 5 minutes.
        {"0.1", 0, 0, {{0, 0, "0"}, {15, 3, ""}, {30, 3, ""}, {45, 2, ""}}},
        // The zero lies at the origin offset; labels before it count down.
        {"1.0", 100, 0, {{40, 0, "-1"}, {45, 3, ""}, {50, 3, ""}, {55, 2, ""}}},
        // The ruler follows the clip view's scrolling.
        {"1.0", 0, 50, {{10, 0, "1"}, {15, 3, ""}, {20, 3, ""}, {25, 2, ""}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.unit) + " offset " + std::to_string(c.originOffset) + " scrolled " + std::to_string(c.scrolledBy));
        w.ruler->setMeasurementUnits(c.unit);
        w.ruler->setOriginOffset(c.originOffset);
        w.scroll.clipView()->scrollToPoint(Point(c.scrolledBy, 0));
        const double from = std::get<0>(c.expected.front()), to = std::get<0>(c.expected.back());
        const auto ticks = w.ruler->ticks(from, to);
        ASSERT_EQ(ticks.size(), c.expected.size());
        for (size_t i = 0; i < ticks.size(); ++i) {
            EXPECT_NEAR(ticks[i].x, std::get<0>(c.expected[i]), 1e-9) << i;
            EXPECT_EQ(ticks[i].level, std::get<1>(c.expected[i])) << i;
            EXPECT_EQ(ticks[i].label, std::get<2>(c.expected[i])) << i;
        }
    }
    EXPECT_EQ(RulerView::registeredUnit("1.0")->abbreviation, "m");
    // Registering a name again gives it the new factor; units that cannot be drawn are refused.
    RulerView::registerUnit("1.0", "m", 66, {2}, hoursAndMinutes);
    EXPECT_EQ(RulerView::registeredUnit("1.0")->pointsPerUnit, 66);
    RulerView::registerUnit("bad", "x", 0, {2}, {0.5});
    RulerView::registerUnit("bad", "x", 5, {1.0}, {0.5});
    EXPECT_FALSE(RulerView::registeredUnit("bad"));
    w.ruler->setMeasurementUnits("bad");
    EXPECT_EQ(w.ruler->measurementUnits(), "1.0");
}

TEST(RulerView, SpansTheClipViewAsTheScrollViewGrows)
{
    // Laid out first at a small size (as a pane is before its window's layout), then grown.
    RulerWindow w;
    w.scroll.resize(100, 60);
    w.show();
    w.scroll.resize(500, 250);
    EXPECT_TRUE(QTest::qWaitFor([&] { return w.ruler->geometry().width() == w.scroll.viewport()->width(); }))
        << w.ruler->geometry().width() << " of " << w.scroll.viewport()->width();
    EXPECT_EQ(w.ruler->geometry().left(), w.scroll.viewport()->geometry().left());
    EXPECT_EQ(w.ruler->geometry().bottom() + 1, w.scroll.viewport()->geometry().top());
}

TEST(RulerView, MarkersStandOnTheInnerEdge)
{
    RulerWindow w;
    w.show();
    auto marker = std::make_shared<RulerMarker>(w.ruler, 50, solid(Qt::red, 10, 10), Point(5, 10));
    w.ruler->addMarker(marker);
    const double edge = w.ruler->requiredThickness();
    EXPECT_EQ(marker->imageRectInRuler(), Rect(45, edge - 10, 10, 10));
    const QImage shot = w.ruler->grab().toImage().convertToFormat(QImage::Format_RGB32);
    const QColor inside = shot.pixelColor(50, int(edge) - 5), beside = shot.pixelColor(60, int(edge) - 5);
    if (inside != QColor(Qt::red))
        shot.save(QStringLiteral("RulerView-marker.png"));
    EXPECT_EQ(inside, QColor(Qt::red));
    EXPECT_NE(beside, QColor(Qt::red));
}

TEST(RulerView, APressDragsTheMarkerItHitsAndTheClientHearsOfIt)
{
    RulerWindow w;
    w.show();
    QWindow *window = w.scroll.windowHandle();
    const double edge = w.ruler->requiredThickness();
    auto make = [&](double location, bool removable, const char *name) {
        auto m = std::make_shared<RulerMarker>(w.ruler, location, solid(Qt::blue, 10, 10), Point(5, 10));
        m->setRemovable(removable);
        m->setRepresentedObject(QString::fromLatin1(name));
        w.ruler->addMarker(m);
        return m;
    };
    auto fixed = make(50, false, "fixed");
    auto loose = make(200, true, "loose");
    w.client->limit = 120;

    // Along the ruler: the client may change each proposed place.
    const QPoint pressAt = w.inWindow(50, edge - 5);
    QTimer::singleShot(0, w.client, [&] {
        QTest::mouseMove(window, pressAt + QPoint(30, 0));
        QTest::mouseMove(window, pressAt + QPoint(100, 0));
        QTest::mouseRelease(window, Qt::LeftButton, {}, pressAt + QPoint(100, 0));
    });
    QTest::mousePress(window, Qt::LeftButton, {}, pressAt);
    EXPECT_EQ(w.client->proposed, (std::vector<double>{80, 150}));
    EXPECT_EQ(fixed->markerLocation(), 120);
    EXPECT_EQ(w.client->calls, QStringList{"move fixed"});

    struct Case {
        const char *name;
        RulerMarkerRef marker;
        QStringList calls;
        bool staysOnRuler;
    };
    const Case offTheRuler[] = {
        {"removable", loose, {"remove loose"}, false},
        {"not removable", fixed, {"move fixed"}, true},
    };
    for (const Case &c : offTheRuler) {
        SCOPED_TRACE(c.name);
        w.client->calls.clear();
        const QPoint at = w.inWindow(c.marker->imageRectInRuler().midX(), edge - 5);
        const QPoint below = at + QPoint(0, int(edge + kRulerMarkerRemovalDistance) + 20);
        QTimer::singleShot(0, w.client, [&] {
            QTest::mouseMove(window, below);
            QTest::mouseRelease(window, Qt::LeftButton, {}, below);
        });
        QTest::mousePress(window, Qt::LeftButton, {}, at);
        EXPECT_EQ(w.client->calls, c.calls);
        EXPECT_EQ(w.ruler->markers().contains(c.marker), c.staysOnRuler);
    }

    // A click without movement still reports the move; a press beside every marker goes to the
    // client.
    w.client->calls.clear();
    const QPoint onFixed = w.inWindow(fixed->imageRectInRuler().midX(), edge - 5);
    QTimer::singleShot(0, w.client, [&] { QTest::mouseRelease(window, Qt::LeftButton, {}, onFixed); });
    QTest::mousePress(window, Qt::LeftButton, {}, onFixed);
    EXPECT_EQ(w.client->calls, QStringList{"move fixed"});
    EXPECT_EQ(fixed->markerLocation(), 120);
    const QPoint empty = w.inWindow(300, 4);
    QTest::mouseClick(window, Qt::LeftButton, {}, empty);
    EXPECT_EQ(w.client->presses, 1);

    // A client that picks markers itself gets the presses on them too; the ruler drags nothing.
    w.ruler->setClientTracksMarkers(true);
    w.client->calls.clear();
    QTest::mouseClick(window, Qt::LeftButton, {}, onFixed);
    EXPECT_EQ(w.client->presses, 2);
    EXPECT_TRUE(w.client->calls.isEmpty());
}

} // namespace
} // namespace tq
