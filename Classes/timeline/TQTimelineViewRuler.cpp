// The timeline view's time ruler: the scroll view's horizontal ruler, counting from time 0 in
// hours, minutes or seconds by the zoom, with the current-time marker that follows the playhead.
// The view is the ruler's client; reports of the data source's own markers (keyframes,
// chapters) go on to the data source.
#include "Classes/timeline/TQTimelineTimebarView.h"
#include "Classes/timeline/TQTimelineView.h"
#include "Platform/Base/Translate.h"
#include "Platform/Imaging/ImageAdditions.h"
#include "Platform/Kit/ScrollView.h"

#include <QHash>
#include <cmath>

namespace tq {

namespace {

// The factor each unit name was last registered with, for the whole process (the ruler's units are).
QHash<QString, float> &registeredFactors()
{
    static QHash<QString, float> factors = [] {
        QHash<QString, float> f;
        f.reserve(20);
        return f;
    }();
    return factors;
}

bool isCurrentTimeMarker(const RulerMarker &marker)
{
    return marker.representedObject().typeId() == QMetaType::QString && marker.representedObject().toString() == kTQCurrentTimeMarkerObject;
}

} // namespace

void TQTimelineView::setUpRulers()
{
    ScrollView *scroll = enclosingScrollView();
    if (!scroll)
        return;
    scroll->setHasHorizontalRuler(true);
    scroll->setRulersVisible(true);
    RulerView *ruler = scroll->horizontalRulerView();
    ruler->setReservedThicknessForMarkers(kTQTimelineRulerMarkerThickness);
    ruler->setOriginOffset(xForTime(0));
    ruler->setClientView(this);
    myRuler = ruler;
    // The view picks the pressed marker itself (grown by a point, in the ruler's order).
    ruler->setClientTracksMarkers(true);
    updateTimeRulerUnits();
}

RulerView *TQTimelineView::timeRuler() const
{
    const ScrollView *scroll = enclosingScrollView();
    return scroll ? scroll->horizontalRulerView() : nullptr;
}

void TQTimelineView::updateTimeRulerUnits()
{
    RulerView *ruler = timeRuler();
    if (!ruler)
        return;
    const double p = 1 / mySecondsPerPoint;
    const QString name = QString::asprintf("%.1f", p); // always the C locale's point
    QString abbreviation;
    float factor;
    QList<double> stepDown;
    if (p < kTQRulerHoursBelowPointsPerSecond) {
        abbreviation = tq_translateString(QStringLiteral("h"));
        factor = float(p * 3600);
        stepDown = {0.5, 0.5, 1.0 / 3, 0.2};
    } else if (p < kTQRulerMinutesBelowPointsPerSecond) {
        abbreviation = tq_translateString(QStringLiteral("m"));
        factor = float(p * 60);
        stepDown = {0.5, 0.5, 1.0 / 3, 0.2};
    } else {
        abbreviation = tq_translateString(QStringLiteral("s"));
        factor = float(p);
        stepDown = {0.5, 0.2};
    }
    // Scales that print alike share a name; each registers it again with its own factor, so
    // the labels stay right (and scales below 0.05 points a second do not all count in nothing).
    QHash<QString, float> &factors = registeredFactors();
    if (const auto it = factors.constFind(name); it == factors.constEnd() || *it != factor) {
        factors.insert(name, factor);
        RulerView::registerUnit(name, abbreviation, factor, {2.0}, stepDown);
    }
    ruler->setMeasurementUnits(name);
    ruler->setNeedsDisplay();
    updateTimeRulerMarkers();
}

RulerMarkerRef TQTimelineView::currentTimeRulerMarker()
{
    RulerView *ruler = timeRuler();
    if (!ruler)
        return nullptr;
    for (const RulerMarkerRef &marker : ruler->markers())
        if (isCurrentTimeMarker(*marker))
            return marker;
    static const QImage knob = CreateCGImageForImageResource(kTQTimeKnobImageName);
    auto marker = std::make_shared<RulerMarker>(ruler, float(xForTime(myTime)), knob, kTQTimeKnobImageOrigin);
    marker->setMovable(true);
    marker->setRemovable(false);
    marker->setRepresentedObject(kTQCurrentTimeMarkerObject);
    ruler->addMarker(marker);
    return marker;
}

void TQTimelineView::updateTimeRulerMarkers()
{
    const RulerMarkerRef marker = currentTimeRulerMarker();
    if (!marker)
        return;
    const float x = float(xForTime(myTime));
    // Moves of a point or less are skipped: playback far zoomed out does not redraw the ruler every frame.
    if (std::abs(x - marker->markerLocation()) > kTQCurrentTimeMarkerSlack)
        marker->setMarkerLocation(x); // the ruler redraws where it stood and where it stands
}

// The ruler's client --------------------------------------------------------------------------

double TQTimelineView::rulerViewWillMoveMarker(RulerView &ruler, RulerMarker &marker, double location)
{
    if (isCurrentTimeMarker(marker)) {
        setTime(timeForX(location * kUserSpaceScaleFactor));
        return location;
    }
    return myDataSource ? myDataSource->rulerViewWillMoveMarker(ruler, marker, location) : location;
}

void TQTimelineView::rulerViewDidMoveMarker(RulerView &ruler, RulerMarker &marker)
{
    if (isCurrentTimeMarker(marker))
        setTime(timeForX(marker.markerLocation() * kUserSpaceScaleFactor));
    else if (myDataSource)
        myDataSource->rulerViewDidMoveMarker(ruler, marker);
}

void TQTimelineView::rulerViewDidRemoveMarker(RulerView &ruler, RulerMarker &marker)
{
    if (myDataSource)
        myDataSource->rulerViewDidRemoveMarker(ruler, marker);
}

void TQTimelineView::focusPlayhead()
{
    if (myTimebarView)
        myTimebarView->setFocus(Qt::MouseFocusReason);
}

RulerMarkerRef TQTimelineView::rulerMarkerAtPoint(const RulerView &ruler, Point p)
{
    for (const RulerMarkerRef &marker : ruler.markers())
        if (marker->imageRectInRuler().insetBy(-kTQRulerMarkerHitMargin, -kTQRulerMarkerHitMargin).containsPoint(p))
            return marker;
    return nullptr;
}

void TQTimelineView::rulerViewHandleMouseDown(RulerView &ruler, const MouseEvent &event)
{
    if (const RulerMarkerRef marker = rulerMarkerAtPoint(ruler, ruler.locationOfEvent(event))) {
        if (isCurrentTimeMarker(*marker))
            focusPlayhead();
        marker->trackMouse(event);
        if (myDataSource)
            myDataSource->rulerViewHandleMouseDown(ruler, event);
        return;
    }
    // Away from every marker: the playhead jumps there, takes the focus, and a drag scrubs on.
    const RulerMarkerRef current = currentTimeRulerMarker();
    setTime(timeForX(locationOfEvent(event).x * kUserSpaceScaleFactor));
    updateTimeRulerMarkers();
    focusPlayhead();
    if (current)
        current->trackMouse(event);
}

} // namespace tq
