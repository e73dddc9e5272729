#include "Platform/Kit/RulerView.h"

#include "Platform/Kit/MouseTracking.h"
#include "Platform/Kit/ScrollView.h"

#include <QFontMetricsF>
#include <QHash>
#include <QPainter>
#include <cmath>

namespace tq {

namespace {

// A tick level finer than this is not drawn however far apart it is (a runaway cycle).
constexpr int kMaxTickLevels = 12;
// Labels and ticks per request at most: a damaged scale cannot make the ruler loop for long.
constexpr int kMaxTicks = 10000;
// Whether a tick lies on a coarser step, in finest steps: far below their distance of 1, far
// above the rounding of millions of them.
constexpr double kMultipleTolerance = 1e-3;
// Room between one label's end and the next label's tick, in points.
constexpr double kLabelGap = 6.0;
// The labels' baseline, from the ruler's top.
constexpr double kLabelBaseline = 9.0;

QHash<QString, RulerUnit> &units()
{
    static QHash<QString, RulerUnit> table = [] {
        QHash<QString, RulerUnit> t;
        t.insert(kRulerPointsUnitName, RulerUnit{kRulerPointsUnitName, QStringLiteral("pt"), 1.0, {2.0}, {0.5, 0.2}});
        return t;
    }();
    return table;
}

bool usableCycle(const QList<double> &cycle, bool up)
{
    if (cycle.isEmpty())
        return false;
    for (double f : cycle)
        if (!std::isfinite(f) || (up ? f <= 1.0 : (f <= 0.0 || f >= 1.0)))
            return false;
    return true;
}

// The sizes of each tick level in units, coarsest (the labels', at least labelSpacing points
// apart) first.
std::vector<double> tickSteps(const RulerUnit &unit, double labelSpacing)
{
    const double ppu = unit.pointsPerUnit;
    std::vector<double> steps{1.0};
    for (int i = 0; steps.back() * ppu < labelSpacing && i < kMaxTickLevels; ++i)
        steps.push_back(steps.back() * unit.stepUpCycle[i % unit.stepUpCycle.size()]);
    std::reverse(steps.begin(), steps.end()); // the label step first, down to one unit
    for (int i = 0; int(steps.size()) < kMaxTickLevels; ++i) {
        const double finer = steps.back() * unit.stepDownCycle[i % unit.stepDownCycle.size()];
        if (finer * ppu < kRulerMinimumTickSpacing)
            break;
        steps.push_back(finer);
    }
    // Steps of the label levels that fall closer than a tick spacing apart are dropped.
    std::vector<double> kept;
    for (double s : steps)
        if (s * ppu >= kRulerMinimumTickSpacing)
            kept.push_back(s);
    return kept.empty() ? std::vector<double>{steps.front()} : kept;
}

// Whether the k-th tick of the finest step (of which a coarser step is `ratio`) lies on the
// coarser step. Counted in finest steps, not in the value: far in at a late time a tolerance
// relative to the value would take the next fine ticks for labelled ones.
bool isOnStep(double k, double ratio)
{
    return std::abs(k - std::round(k / ratio) * ratio) < kMultipleTolerance;
}

QString labelText(double value) { return QString::number(value == 0 ? 0.0 : value, 'g', 6); }

double tickHeight(int level)
{
    static constexpr double kHeights[] = {kRuleThickness, kRuleThickness * 0.5, kRuleThickness * 0.35};
    return level < 3 ? kHeights[level] : kRuleThickness * 0.25;
}

Size imageSizeInPoints(const QImage &image) { return Size(image.deviceIndependentSize().width(), image.deviceIndependentSize().height()); }

} // namespace

// RulerMarker ----------------------------------------------------------------------------------

RulerMarker::RulerMarker(RulerView *ruler, double location, QImage image, Point imageOrigin)
    : myRuler(ruler), myLocation(location), myImage(std::move(image)), myImageOrigin(imageOrigin)
{
}

void RulerMarker::setMarkerLocation(double location)
{
    if (!std::isfinite(location) || location == myLocation)
        return;
    if (myRuler)
        myRuler->setNeedsDisplayForMarker(*this);
    myLocation = location;
    if (myRuler)
        myRuler->setNeedsDisplayForMarker(*this);
}

void RulerMarker::setImage(const QImage &image)
{
    if (myRuler)
        myRuler->setNeedsDisplayForMarker(*this);
    myImage = image;
    if (myRuler)
        myRuler->setNeedsDisplayForMarker(*this);
}

void RulerMarker::setImageOrigin(Point origin)
{
    if (myRuler)
        myRuler->setNeedsDisplayForMarker(*this);
    myImageOrigin = origin;
    if (myRuler)
        myRuler->setNeedsDisplayForMarker(*this);
}

Rect RulerMarker::imageRectInRuler() const
{
    if (!myRuler)
        return Rect::null();
    const Size size = imageSizeInPoints(myImage);
    const double x = myRuler->rulerXForClientLocation(myLocation);
    return Rect(x - myImageOrigin.x, myRuler->requiredThickness() - myImageOrigin.y, size.width, size.height);
}

bool RulerMarker::trackMouse(const MouseEvent &press)
{
    RulerView *ruler = myRuler;
    if (!ruler || myDragging || (!myMovable && !myRemovable))
        return false;
    // The ruler may drop its markers while the client hears of the drag: keep this one alive.
    const RulerMarkerRef self = weak_from_this().lock();
    if (!self || !ruler->markers().contains(self))
        return false;
    const double pressX = ruler->locationOfEvent(press).x;
    const double startX = ruler->rulerXForClientLocation(myLocation);
    myDragging = true;
    myOffRuler = false;
    const auto isOff = [ruler](Point p) {
        return p.y < -kRulerMarkerRemovalDistance || p.y > ruler->requiredThickness() + kRulerMarkerRemovalDistance;
    };
    const MouseEvent release = tq::trackMouse(*ruler, press, [&](const MouseEvent &drag) {
        if (!myRuler)
            return;
        const Point p = ruler->locationOfEvent(drag);
        const bool off = myRemovable && isOff(p);
        if (off != myOffRuler) {
            ruler->setNeedsDisplayForMarker(*this);
            myOffRuler = off;
        }
        if (myMovable && !off) {
            const double proposed = ruler->clientLocationForRulerX(startX + p.x - pressX);
            RulerClient *client = ruler->client();
            setMarkerLocation(client ? client->rulerViewWillMoveMarker(*ruler, *this, proposed) : proposed);
        }
    }, MouseTrackingOptions{false, {}});
    myDragging = false;
    if (!myRuler)
        return false;
    const bool removed = myRemovable && isOff(ruler->locationOfEvent(release));
    myOffRuler = false;
    if (removed) {
        ruler->removeMarker(this);
        if (RulerClient *client = ruler->client())
            client->rulerViewDidRemoveMarker(*ruler, *this);
        return false;
    }
    if (RulerClient *client = ruler->client(); client && myMovable)
        client->rulerViewDidMoveMarker(*ruler, *this);
    return true;
}

// RulerView ------------------------------------------------------------------------------------

RulerView::RulerView(ScrollView *scrollView) : View(static_cast<QWidget *>(scrollView)), myScrollView(scrollView)
{
    setObjectName(QStringLiteral("horizontalRuler"));
}

RulerView::~RulerView()
{
    for (const RulerMarkerRef &m : myMarkers)
        m->myRuler = nullptr;
}

void RulerView::registerUnit(const QString &name, const QString &abbreviation, double pointsPerUnit,
                             const QList<double> &stepUpCycle, const QList<double> &stepDownCycle)
{
    // A unit that could not be drawn (no extent, cycles that never end) is not taken.
    if (name.isEmpty() || !std::isfinite(pointsPerUnit) || pointsPerUnit <= 0 || !usableCycle(stepUpCycle, true) ||
        !usableCycle(stepDownCycle, false))
        return;
    units().insert(name, RulerUnit{name, abbreviation, pointsPerUnit, stepUpCycle, stepDownCycle});
}

std::optional<RulerUnit> RulerView::registeredUnit(const QString &name)
{
    const auto it = units().constFind(name);
    if (it == units().constEnd())
        return std::nullopt;
    return *it;
}

void RulerView::setMeasurementUnits(const QString &name)
{
    if (!units().contains(name))
        return;
    myUnitName = name;
    setNeedsDisplay();
}

void RulerView::setClientView(View *client)
{
    myClient = client;
    setNeedsDisplay();
}

void RulerView::setOriginOffset(double offset)
{
    if (!std::isfinite(offset))
        return;
    myOriginOffset = offset;
    setNeedsDisplay();
}

void RulerView::setReservedThicknessForMarkers(double thickness)
{
    if (!std::isfinite(thickness) || thickness < 0)
        return;
    myMarkerThickness = thickness;
    if (myScrollView)
        myScrollView->tileRulers();
    setNeedsDisplay();
}

double RulerView::rulerXForClientLocation(double location) const
{
    if (!myClient)
        return location;
    return convertPoint(Point(location, 0), myClient).x;
}

double RulerView::clientLocationForRulerX(double x) const
{
    if (!myClient)
        return x;
    return convertPointToView(Point(x, 0), myClient).x;
}

QFont RulerView::labelFont() const
{
    QFont f = font();
    f.setPointSizeF(8.0);
    return f;
}

Rect RulerView::labelRect(const Tick &tick) const
{
    const QFontMetricsF metrics(labelFont());
    return Rect(std::floor(tick.x) + 0.5 + 2, kLabelBaseline - metrics.ascent(), metrics.horizontalAdvance(tick.label), metrics.height());
}

std::vector<double> RulerView::tickStepsFor(const RulerUnit &unit, double fromX, double toX) const
{
    // The labels are as far apart as the widest of them needs, over all the client shows (not
    // only the part asked for, so every part of the ruler divides alike): the longest labels
    // stand at the ends, the farthest from zero.
    double lo = fromX, hi = toX;
    if (myClient) {
        const Rect b = myClient->bounds();
        lo = std::min(lo, rulerXForClientLocation(b.minX()));
        hi = std::max(hi, rulerXForClientLocation(b.maxX()));
    }
    const double zeroX = rulerXForClientLocation(myOriginOffset);
    const double ppu = unit.pointsPerUnit;
    const QFontMetricsF metrics(labelFont());
    double spacing = kRulerMinimumLabelSpacing;
    std::vector<double> steps = tickSteps(unit, spacing);
    // Coarser steps print no longer labels: a few rounds settle.
    for (int round = 0; round < 4; ++round) {
        const double step = steps.front();
        double widest = 0;
        for (const double end : {std::floor((lo - zeroX) / ppu / step), std::ceil((hi - zeroX) / ppu / step)})
            for (const double k : {end - 1, end, end + 1})
                if (std::isfinite(k))
                    widest = std::max(widest, metrics.horizontalAdvance(labelText(k * step)));
        const double needed = widest + 2 + kLabelGap;
        if (step * ppu >= needed)
            break;
        spacing = std::max(spacing, needed);
        steps = tickSteps(unit, spacing);
    }
    return steps;
}

std::vector<RulerView::Tick> RulerView::ticks(double fromX, double toX) const
{
    std::vector<Tick> result;
    const std::optional<RulerUnit> unit = registeredUnit(myUnitName);
    if (!unit || !std::isfinite(fromX) || !std::isfinite(toX) || toX < fromX)
        return result;
    const std::vector<double> steps = tickStepsFor(*unit, fromX, toX);
    const double finest = steps.back();
    // In units from the client's origin offset; the client's x and the ruler's differ by a shift.
    const double zeroX = rulerXForClientLocation(myOriginOffset);
    const double ppu = unit->pointsPerUnit;
    const double first = std::ceil((fromX - zeroX) / ppu / finest - kMultipleTolerance);
    const double last = std::floor((toX - zeroX) / ppu / finest + kMultipleTolerance);
    for (double k = first; k <= last && int(result.size()) < kMaxTicks; ++k) {
        const double value = k * finest;
        int level = int(steps.size()) - 1;
        for (int i = 0; i < int(steps.size()); ++i)
            if (isOnStep(k, steps[i] / finest)) {
                level = i;
                break;
            }
        Tick tick{zeroX + value * ppu, level, {}};
        if (level == 0)
            tick.label = labelText(value);
        result.push_back(tick);
    }
    return result;
}

void RulerView::adopt(const RulerMarkerRef &marker)
{
    if (marker)
        marker->myRuler = this;
}

void RulerView::setMarkers(const QList<RulerMarkerRef> &markers)
{
    for (const RulerMarkerRef &m : myMarkers)
        if (!markers.contains(m) && m->myRuler == this)
            m->myRuler = nullptr;
    myMarkers.clear();
    for (const RulerMarkerRef &m : markers)
        if (m && !myMarkers.contains(m)) {
            adopt(m);
            myMarkers << m;
        }
    setNeedsDisplay();
}

void RulerView::addMarker(const RulerMarkerRef &marker)
{
    if (!marker || myMarkers.contains(marker))
        return;
    adopt(marker);
    myMarkers << marker;
    setNeedsDisplayForMarker(*marker);
}

void RulerView::removeMarker(const RulerMarker *marker)
{
    for (qsizetype i = 0; i < myMarkers.size(); ++i)
        if (myMarkers[i].get() == marker) {
            setNeedsDisplayForMarker(*marker);
            myMarkers.removeAt(i);
            return;
        }
}

void RulerView::setNeedsDisplayForMarker(const RulerMarker &marker)
{
    if (marker.myRuler == this)
        setNeedsDisplayInRect(marker.imageRectInRuler().insetBy(-1, -1));
}

RulerClient *RulerView::client() const { return dynamic_cast<RulerClient *>(myClient.data()); }

void RulerView::drawRect(QPainter &painter, const Rect &dirty)
{
    const Rect b = bounds();
    painter.fillRect(b.toQRectF(), QColor(236, 236, 236));
    painter.setPen(QColor(160, 160, 160));
    painter.drawLine(QPointF(b.minX(), b.maxY() - 0.5), QPointF(b.maxX(), b.maxY() - 0.5));
    painter.setFont(labelFont());
    painter.setPen(QColor(80, 80, 80));
    // Labels of ticks left of the dirty part reach into it: the last one before it is at most a
    // label step away, and reaches in only as far as the longest label the ruler prints. (Not
    // the whole step: zoomed far in a step is millions of points, more ticks than one asks for.)
    const double longestLabel = QFontMetricsF(labelFont()).horizontalAdvance(QStringLiteral("-8.88888e+88")) + 2 + kLabelGap;
    double reach = kRulerMinimumLabelSpacing;
    if (const std::optional<RulerUnit> unit = registeredUnit(myUnitName))
        reach = std::max(reach, std::min(longestLabel, tickStepsFor(*unit, dirty.minX(), dirty.maxX()).front() * unit->pointsPerUnit));
    for (const Tick &t : ticks(dirty.minX() - reach, dirty.maxX())) {
        const double x = std::floor(t.x) + 0.5;
        painter.drawLine(QPointF(x, kRuleThickness), QPointF(x, kRuleThickness - tickHeight(t.level)));
        if (!t.label.isEmpty())
            painter.drawText(QPointF(labelRect(t).minX(), kLabelBaseline), t.label);
    }
    for (const RulerMarkerRef &m : myMarkers)
        if (!m->myOffRuler && !m->image().isNull())
            painter.drawImage(m->imageRectInRuler().toQRectF(), m->image());
}

void RulerView::mouseDown(const MouseEvent &event)
{
    if (RulerClient *c = client(); c && myClientTracksMarkers) {
        c->rulerViewHandleMouseDown(*this, event);
        return;
    }
    const Point p = locationOfEvent(event);
    // The last drawn marker lies on top: it takes the press.
    const QList<RulerMarkerRef> markers = myMarkers;
    for (auto it = markers.crbegin(); it != markers.crend(); ++it)
        if ((*it)->imageRectInRuler().containsPoint(p)) {
            (*it)->trackMouse(event);
            return;
        }
    if (RulerClient *c = client())
        c->rulerViewHandleMouseDown(*this, event);
}

} // namespace tq
