#pragma once
// The header of one timeline row, in the header column beside the rows: the track's title
// (renamed in place by a double click), the icon and name of the filter that composites the
// track onto the tracks below it (a click opens the picker), and, while the row shows an
// attribute, a pop-up naming it. It follows its row layer in place, height and look.
//
// A rename is one undo step however many keys it takes: the session holds an undo group open
// from the first key to its end, and closes it when the row goes, when undo or redo begins and
// when the header is destroyed.
#include "Classes/timeline/TQTimelineProtocols.h"
#include "Platform/Kit/FieldEditor.h"
#include "Platform/Kit/Layer.h"
#include "Platform/Kit/Responder.h"

#include <QCursor>
#include <QPointer>
#include <memory>
#include <vector>

namespace tq {

class ContextMenu;
class TQTimelineHeaderView;
class TQTimelineTrackLayer;
class UndoManager;
struct MouseEvent;

inline const QString kTQDefaultCompositeFilterName = QStringLiteral("CISourceOverCompositing");
inline const QString kTQTrackHeaderTitleLayerName = QStringLiteral("titleLayer");
inline const QString kTQTrackHeaderFilterImageLayerName = QStringLiteral("compositingFilterImageLayer");
// Tracking-area user-info keys.
inline const QString kTQTrackHeaderCursorKey = QStringLiteral("cursor");
inline const QString kTQTrackHeaderLayerKey = QStringLiteral("layer");

// Layout, in points.
inline constexpr double kTQHeaderAttributeHeight = 20;
inline constexpr double kTQHeaderAttributeInset = 16;    // at most, and W / 8
inline constexpr double kTQHeaderTitleInset = 4;         // at most, and W / 8
inline constexpr double kTQHeaderTitleWidthInset = 8;    // at most, and W / 8
inline constexpr double kTQHeaderTitleTopInset = 8;      // at most, and H / 8
inline constexpr double kTQHeaderTitleLineFactor = 1.2;
inline constexpr double kTQHeaderIconHeightFraction = 0.8;
inline constexpr double kTQHeaderIconMinimumSide = 32;
inline constexpr double kTQHeaderIconRightMargin = 21;   // also how far the filter name reaches beyond the icon
inline constexpr double kTQHeaderFilterNameLineFactor = 1.1;
// Font sizes by m = min(height, W / 3): below the first bound, below the second, and above.
inline constexpr double kTQHeaderSmallBound = 20;
inline constexpr double kTQHeaderLargeBound = 60;
struct TQHeaderFontSizes {
    double title, filterName, attribute;
};
inline constexpr TQHeaderFontSizes kTQHeaderSmallFonts{10, 1, 9};
inline constexpr TQHeaderFontSizes kTQHeaderMediumFonts{13, 11, 11};
inline constexpr TQHeaderFontSizes kTQHeaderLargeFonts{16, 13, 13};
inline constexpr double kTQHeaderTitleFontSize = 13;
inline constexpr double kTQHeaderAttributeFontSize = 11;
inline constexpr double kTQHeaderFilterNameFontSize = 10;
// Tracking areas: edge strips min(6, h / 8) high; none when that is below 1 point.
inline constexpr double kTQHeaderEdgeZone = 6;
inline constexpr double kTQHeaderEdgeZoneFraction = 0.125;
inline constexpr double kTQHeaderHoverBorderWidth = 3;
// The picker opens from the icon moved by this much and grows to this size.
inline constexpr double kTQPickerStartOffset = 50;
inline constexpr double kTQPickerSide = 600;

TQHeaderFontSizes headerFontSizes(double height, double width);

class TQTimelineTrackHeaderLayer : public Layer, public FieldEditorDelegate, public CommandResponder {
    Q_OBJECT
public:
    TQTimelineTrackHeaderLayer();
    ~TQTimelineTrackHeaderLayer() override;
    static std::shared_ptr<TQTimelineTrackHeaderLayer> layer() { return std::make_shared<TQTimelineTrackHeaderLayer>(); }

    const std::shared_ptr<TQTimelineTrackLayer> &trackLayer() const { return myTrackLayer; }
    void setTrackLayer(std::shared_ptr<TQTimelineTrackLayer> row);
    const std::shared_ptr<TextLayer> &titleLayer() const { return myTitleLayer; }
    const LayerPtr &compositingFilterImageLayer() const { return myCompositingFilterImageLayer; }
    const std::shared_ptr<TextLayer> &compositingFilterTitleLayer() const { return myCompositingFilterTitleLayer; }
    const std::shared_ptr<TextLayer> &attributeLayer() const { return myAttributeLayer; }
    ContextMenu *attributeLayerMenu() const { return myAttributeLayerMenu.get(); }
    // The header's delegate goes to every sublayer as well.
    void setHeaderDelegate(LayerDelegate *delegate);

    void updateGUI();
    void layoutSublayers() override;
    bool drawInContext(QPainter &painter) override;

    // Mouse ------------------------------------------------------------------------------------
    // Whether the header took the press (the icon, the attribute pop-up, a double click on the title).
    bool trackMouse(const MouseEvent &event, TQTimelineHeaderView &view);
    void trackCompositingMouseDown(const MouseEvent &event, TQTimelineHeaderView &view);
    void trackAttributeLayerMouseDown(const MouseEvent &event, TQTimelineHeaderView &view);
    // The two attribute lists the pop-up offers: the clips' (one per key, a later clip's
    // winning, by localized name) and the track's own.
    std::vector<TQTimelineAttributeRef> clipAttributesForMenu() const;
    std::vector<TQTimelineAttributeRef> trackAttributesForMenu() const;
    void clipAttributeMenuChanged(QObject *sender);
    void trackAttributeMenuChanged(QObject *sender);
    const CommandTable &commandTable() const override;

    // Title editing ------------------------------------------------------------------------
    void startEditingTitleWithEvent(const MouseEvent &event, TQTimelineHeaderView &view);
    bool isEditingTitle() const;
    void fieldEditorTextDidChange(FieldEditor &editor) override;
    void fieldEditorDidEndEditing(FieldEditor &editor, FieldEditorEnd how) override;
    // The row left: a rename in progress ends where it is, its undo group closed.
    void detach();

    // Tracking areas ------------------------------------------------------------------------
    struct AreaInfo {
        QCursor cursor;
        Layer *layer = nullptr;
    };
    void addTrackingAreasToView(TQTimelineHeaderView &view);
    // What this header's tracking areas are made from (laid out first): while none of it
    // changes, the areas stand.
    void appendTrackingGeometry(std::vector<Rect> &geometry);
    void cursorUpdate(const AreaInfo &info, TQTimelineHeaderView &view);
    void mouseEntered(const AreaInfo &info);
    void mouseExited(const AreaInfo &info);

    // Composite-operation filter names by localized name.
    static QStringList compositeFilterNames();

private:
    void observeTrackLayer(bool on);
    void trackLayerChanged(const QString &keyPath);
    TQTimelineTrackRef track() const;
    TQTimelineAttributeRef shownAttribute() const;
    void attributeMenuChanged(QObject *sender);
    TQTimelineAttributeRef menuAttributeOfSender(QObject *sender) const;
    UndoManager *undoManager() const;
    void endTitleSession();

    std::shared_ptr<TQTimelineTrackLayer> myTrackLayer;
    std::shared_ptr<TextLayer> myTitleLayer;
    LayerPtr myCompositingFilterImageLayer;
    std::shared_ptr<TextLayer> myCompositingFilterTitleLayer;
    std::shared_ptr<TextLayer> myAttributeLayer;
    std::unique_ptr<ContextMenu> myAttributeLayerMenu;
    std::vector<TQTimelineAttributeRef> myMenuAttributes;
    std::unique_ptr<FunctionObserver> myRowObserver;
    QPointer<UndoManager> mySessionUndoManager;
    QPointer<QWidget> mySessionView;
    bool mySessionGroupOpen = false;
};

} // namespace tq
