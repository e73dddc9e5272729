#pragma once
// A scroll view's horizontal ruler: a strip above the clip view that scrolls with it and
// measures its client view (usually the document view) in a unit registered by name. Its zero
// lies at the client's x of originOffset; ticks and labels come from the unit's points per unit
// and its step-up cycle (labels far enough apart) and step-down cycle (finer ticks while they
// stay apart).
//
// Markers stand on the ruler's inner edge (the side next to the content) at a location in the
// client view's x coordinates. Their image is placed so that its image origin, measured from
// the image's top-left corner, lies on that edge at the location. A press on a marker drags
// it: the client is asked where it may go (rulerViewWillMoveMarker, which may change the
// location) at each step, then told rulerViewDidMoveMarker at the release (also when it did not
// move), or rulerViewDidRemoveMarker when a removable marker was let go off the ruler. Every
// other press goes to the client's rulerViewHandleMouseDown; a client that picks the pressed
// marker itself (setClientTracksMarkers) gets every press there and drags markers with
// RulerMarker::trackMouse.
#include "Platform/Kit/View.h"

#include <QImage>
#include <QList>
#include <QPointer>
#include <QString>
#include <QVariant>
#include <memory>
#include <optional>
#include <vector>

namespace tq {

class RulerView;
class ScrollView;

// The thickness of the part that shows ticks and labels, in points.
inline constexpr double kRuleThickness = 16.0;
// Labels at least this far apart, ticks at least that far apart, in points.
inline constexpr double kRulerMinimumLabelSpacing = 40.0;
inline constexpr double kRulerMinimumTickSpacing = 4.0;
// How far beyond the ruler's long sides a removable marker is taken off it, in points.
inline constexpr double kRulerMarkerRemovalDistance = 16.0;
// The unit every ruler starts with.
inline const QString kRulerPointsUnitName = QStringLiteral("Points");

struct RulerUnit {
    QString name;
    QString abbreviation;
    double pointsPerUnit = 1.0;
    QList<double> stepUpCycle;   // factors above 1
    QList<double> stepDownCycle; // factors below 1
};

// Held by RulerMarkerRef: the ruler and its callers share the markers.
class RulerMarker : public std::enable_shared_from_this<RulerMarker> {
public:
    RulerMarker(RulerView *ruler, double location, QImage image, Point imageOrigin);

    // The ruler the marker was made for, null once that ruler went.
    RulerView *ruler() const { return myRuler; }
    double markerLocation() const { return myLocation; }
    void setMarkerLocation(double location);
    QImage image() const { return myImage; }
    void setImage(const QImage &image);
    Point imageOrigin() const { return myImageOrigin; }
    void setImageOrigin(Point origin);
    bool isMovable() const { return myMovable; }
    void setMovable(bool movable) { myMovable = movable; }
    bool isRemovable() const { return myRemovable; }
    void setRemovable(bool removable) { myRemovable = removable; }
    QVariant representedObject() const { return myRepresentedObject; }
    void setRepresentedObject(const QVariant &object) { myRepresentedObject = object; }

    // Where the image stands, in the ruler's own coordinates.
    Rect imageRectInRuler() const;
    // Drags the marker, which is on its ruler, from a press until the release (see the file
    // comment). Answers whether the marker stays on the ruler.
    bool trackMouse(const MouseEvent &press);
    bool isDragging() const { return myDragging; }

private:
    friend class RulerView;
    QPointer<RulerView> myRuler;
    double myLocation;
    QImage myImage;
    Point myImageOrigin;
    bool myMovable = true;
    bool myRemovable = false;
    bool myDragging = false;
    bool myOffRuler = false; // dragged off, not drawn
    QVariant myRepresentedObject;
};
using RulerMarkerRef = std::shared_ptr<RulerMarker>;

// What the ruler asks and tells its client view; a client view implements it next to View.
class RulerClient {
public:
    virtual ~RulerClient() = default;
    virtual double rulerViewWillMoveMarker(RulerView &, RulerMarker &, double location) { return location; }
    virtual void rulerViewDidMoveMarker(RulerView &, RulerMarker &) {}
    virtual void rulerViewDidRemoveMarker(RulerView &, RulerMarker &) {}
    virtual void rulerViewHandleMouseDown(RulerView &, const MouseEvent &) {}
};

class RulerView : public View {
    Q_OBJECT
public:
    // ScrollView::setHasHorizontalRuler makes it.
    explicit RulerView(ScrollView *scrollView);
    ~RulerView() override;

    ScrollView *scrollView() const { return myScrollView; }

    // Units -------------------------------------------------------------------------------------
    // Registers a unit for every ruler of the process; registering a name again replaces it.
    static void registerUnit(const QString &name, const QString &abbreviation, double pointsPerUnit,
                             const QList<double> &stepUpCycle, const QList<double> &stepDownCycle);
    static std::optional<RulerUnit> registeredUnit(const QString &name);
    // A name never registered leaves the unit as it was.
    void setMeasurementUnits(const QString &name);
    QString measurementUnits() const { return myUnitName; }

    // Measuring ---------------------------------------------------------------------------------
    // The client view also implements RulerClient to hear of its markers.
    void setClientView(View *client);
    View *clientView() const { return myClient; }
    // The client view as the ruler's client; null when it is none.
    RulerClient *client() const;
    void setClientTracksMarkers(bool on) { myClientTracksMarkers = on; }
    bool clientTracksMarkers() const { return myClientTracksMarkers; }
    // The client's x (in its own coordinates) where the ruler counts 0.
    void setOriginOffset(double offset);
    double originOffset() const { return myOriginOffset; }
    void setReservedThicknessForMarkers(double thickness);
    double reservedThicknessForMarkers() const { return myMarkerThickness; }
    // The ruler's whole height: the rule and the room for markers.
    double requiredThickness() const { return kRuleThickness + myMarkerThickness; }
    // Between the client view's x and the ruler's own.
    double rulerXForClientLocation(double location) const;
    double clientLocationForRulerX(double x) const;

    struct Tick {
        double x;      // ruler coordinates
        int level;     // 0 for labelled ticks, higher for finer ones
        QString label; // only on level 0
    };
    // The ticks between two ruler x positions, from left to right. Labelled ticks stand far
    // enough apart for the widest label the client's extent prints.
    std::vector<Tick> ticks(double fromX, double toX) const;
    // Where a labelled tick's label is drawn, in ruler coordinates.
    Rect labelRect(const Tick &tick) const;
    QFont labelFont() const;

    // Markers -----------------------------------------------------------------------------------
    QList<RulerMarkerRef> markers() const { return myMarkers; }
    void setMarkers(const QList<RulerMarkerRef> &markers);
    void addMarker(const RulerMarkerRef &marker);
    void removeMarker(const RulerMarker *marker);
    // Redraws the marker where it stands now.
    void setNeedsDisplayForMarker(const RulerMarker &marker);

    void drawRect(QPainter &painter, const Rect &dirty) override;
    bool isFlipped() const override { return true; }

protected:
    void mouseDown(const MouseEvent &event) override;

private:
    void adopt(const RulerMarkerRef &marker);
    // The unit's tick steps, the labels' first, for ticks between two ruler x positions.
    std::vector<double> tickStepsFor(const RulerUnit &unit, double fromX, double toX) const;

    ScrollView *myScrollView;
    QPointer<View> myClient;
    QString myUnitName = kRulerPointsUnitName;
    double myOriginOffset = 0;
    double myMarkerThickness = 0;
    bool myClientTracksMarkers = false;
    QList<RulerMarkerRef> myMarkers;
};

} // namespace tq
