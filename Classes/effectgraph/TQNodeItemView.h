#pragma once
// One node of the effect graph as a box: its picture in the middle, its title below, one knob
// per input along the top and the output knob at the bottom, on a rounded gradient that shows
// selection and key-window state. A press selects (Ctrl toggles), Alt-drag (or Shift-drag,
// since window managers take Alt-drag) drags the node out, the right and bottom edges resize
// every box of the graph, and a knob press starts a connect drag; an input knob also shows the
// input's description for a moment. The graph view places the box by its row and column.
//
// Not flipped (y up). The gradient image is cached per size and state.
#include "Classes/effectgraph/TQNodeGraphGeometry.h"
#include "Classes/effectgraph/TQNodeItemProtocols.h"
#include "Classes/views/TQView.h"

#include "Platform/Kit/Panel.h"

#include <QAbstractButton>
#include <QFont>
#include <QImage>
#include <QPointer>
#include <QStaticText>

class QLabel;

namespace tq {

class TQNodeConnectionView;
class TQNodeItemView;
class TQNodeTreeView;

// The input's info pop-up: background, text shadow, how long it fades, where it stands.
inline constexpr double kTQInfoPopupFadeSeconds = 3.0;
inline constexpr double kTQInfoPopupShadowBlur = 3;
inline constexpr double kTQInfoPopupTextPadding = 10;
inline constexpr double kTQInfoPopupHeightPadding = 4;
inline constexpr QPointF kTQInfoPopupOffset{5, 5};   // right and up of the knob
inline const QColor kTQInfoPopupBackground = QColor::fromRgbF(1, 0.98f, 0.7f, 1);
// Drag operations a box offers when its node is dragged out: copy and generic.
inline constexpr unsigned kTQNodeDragOperationMask = 5;

// A mini radio-style knob without text; a press goes to its box, the knob tracks nothing.
class TQNodeKnobButton : public QAbstractButton {
    Q_OBJECT
public:
    explicit TQNodeKnobButton(TQNodeItemView *box, QWidget *parent);
    // The input key ("" for the output knob).
    QString representedKey() const { return myKey; }
    void setRepresentedKey(const QString &key) { myKey = key; }
    // The float frame in the box's (y-up) coordinates.
    Rect knobFrame() const { return myFrame; }
    void setKnobFrame(const Rect &frame);

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *) override {}

private:
    TQNodeItemView *myBox;
    QString myKey;
    Rect myFrame;
};

class TQNodeItemView : public TQView, public TQNodeItemDraggingTarget {
    Q_OBJECT
public:
    enum class State { SelectedKey, SelectedNotKey, NotSelected };

    explicit TQNodeItemView(const Rect &frame, QWidget *parent = nullptr);
    ~TQNodeItemView() override;

    const TQNodeItemPtr &nodeItem() const { return myNode; }
    // The same node (or an equal one) changes nothing.
    void setNodeItem(const TQNodeItemPtr &node);
    TQNodeTreeView *nodeTreeView() const;
    void updateFromNodeItem();
    // The last step of that update: the output knob shows whether the node has users or a drop
    // below the box is targeted.
    void updateOutputButton();

    void arrangeKnobButtons();
    const std::vector<TQNodeKnobButton *> &inputButtons() const { return myInputButtons; }
    TQNodeKnobButton *outputButton() const { return myOutputButton; }
    QLabel *titleTextField() const { return myTitle; }
    View *pictureView() const { return myPicture; }
    // The key of the input knob at a point of the box, or empty.
    QString keyAtPoint(Point p) const;
    Point inputPointForKey(const QString &key) const;
    Point outputPoint() const;
    Rect layoutRect() const { return tqNodeLayoutRect(bounds()); }

    bool isSelected() const { return myIsSelected; }
    void setIsSelected(bool selected);
    State drawingState() const;
    int row() const { return myRow; }
    void setRow(int row) { myRow = row; }
    unsigned column() const { return myColumn; }
    void setColumn(unsigned column) { myColumn = column; }
    int compareRow(const TQNodeItemView &other) const { return myRow < other.myRow ? -1 : myRow > other.myRow ? 1 : 0; }

    View *hitTest(Point pointInSuperview) override;
    void mouseDownInButton(const MouseEvent &event, TQNodeKnobButton *knob);
    void showInfoWindowForButton(TQNodeKnobButton *knob);
    // The last pop-up shown, while it lives (tests step its fade).
    Panel *infoWindow() const { return myInfoWindow; }
    void resizeWithEvent(const MouseEvent &event, unsigned edgeMask);

    bool insertDraggedNodeItem(const TQNodeItemPtr &node, const DraggingInfo &info) override;
    bool canInsertDraggedNodeItem(const TQNodeItemPtr &node, const DraggingInfo &info) override;
    // Whether the output knob lights as the place of a drop below the box.
    bool dropBelowIsTargeted() const;

    // The gradient of a state at a size (cached per size and state).
    static QImage gradientImage(Size size, State state);
    // The whole box background of a state at a size (cached the same way).
    static QImage backgroundImage(Size size, State state);
    // Connections that end at this box follow its frame.
    void attachConnection(TQNodeConnectionView *connection);
    void detachConnection(TQNodeConnectionView *connection);

protected:
    void mouseDown(const MouseEvent &event) override;
    void drawRect(QPainter &painter, const Rect &dirty) override;
    void resetCursorRects() override;
    bool acceptsFirstResponder() const override { return true; }
    void geometryDidChange() override;
    bool event(QEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;

private:
    void layoutChildren();
    void dragNodeOut(const MouseEvent &event);
    void toggleSelection();

    TQNodeItemPtr myNode;
    QLabel *myTitle = nullptr;
    // The title as last cut to a width in a font, and laid out: cutting shapes the whole text,
    // and drawing shapes the cut one, on every paint of every box otherwise.
    struct CutTitle {
        QString title;
        int width = -1;
        QFont font;
        QString cut;
        QStaticText laidOut;
    };
    CutTitle myCutTitle;
    View *myPicture = nullptr;
    std::vector<TQNodeKnobButton *> myInputButtons;
    TQNodeKnobButton *myOutputButton = nullptr;
    int myRow = 0;
    unsigned myColumn = 0;
    bool myIsSelected = false;
    QPointer<Panel> myInfoWindow;
    Size myLaidOutSize;
    std::vector<QPointer<TQNodeConnectionView>> myConnections;
};

} // namespace tq
