/*
 * Shows one node of the effect graph as a box with title, picture, an output knob and a row of
 * input knobs, and turns presses into selection, resizing, dragging out or connecting.
 * updateFromNodeItem pulls the node's state into the child views, and geometryDidChange lays them
 * out again and then makes the attached connections follow, since their end points come from the
 * knob frames. Knobs hand their presses to the box, which makes a connection view in the tree and
 * lets it run the drag. Painting puts together images cached by size and state. Selection and box
 * size are changed through the tree, not in the box alone.
 */
#include "Classes/effectgraph/TQNodeItemView.h"

#include "Classes/effectgraph/TQNodeConnectionView.h"
#include "Classes/effectgraph/TQNodeTreeView.h"
#include "Platform/Base/Color.h"
#include "Platform/Base/Log.h"
#include "Platform/Base/Vector.h"
#include "Platform/Imaging/Context.h"
#include "Platform/Imaging/Filter.h"
#include "Platform/Kit/DragSource.h"
#include "Platform/Kit/MouseTracking.h"
#include "Platform/Kit/Panel.h"
#include "Platform/Kit/Pasteboard.h"

#include <QApplication>
#include <QFocusEvent>
#include <QGraphicsDropShadowEffect>
#include <QHash>
#include <QHelpEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QToolTip>
#include <cmath>
#include <exception>
#include <functional>

namespace tq {

namespace {

// The colours of one drawing state: the gradient's two ends and the box's shadow.
struct StateLook {
    // colour1 belongs to the upper end of the gradient and comes first, so the braces in lookOf
    // list the upper colour before the lower one.
    Color colour1, colour0;
    double shadowAlpha, shadowBlur;
    QPointF shadowOffset;   // in widget coordinates: right and down
};

StateLook lookOf(TQNodeItemView::State state)
{
    switch (state) {
    case TQNodeItemView::State::SelectedKey: return {{0.4f, 0.6f, 0.8f, 1}, {0.7f, 0.9f, 1, 1}, 0.7, 1, {1, 1}};
    case TQNodeItemView::State::SelectedNotKey: return {{0.5f, 0.6f, 0.7f, 1}, {0.7f, 0.8f, 0.9f, 1}, 0.7, 1, {1, 1}};
    case TQNodeItemView::State::NotSelected: return {{0.7f, 0.7f, 0.7f, 1}, {1, 1, 1, 1}, 0.5, 2, {2, 2}};
    }
    return {};
}

const QString kGradientFilterName = QStringLiteral("CILinearGradient");
constexpr qsizetype kGradientCacheLimit = 64;
constexpr double kTitleFontSize = 9;
constexpr double kStrokeWidth = 0.1;
constexpr double kFocusRingWidth = 3;

// The node's picture, drawn aspect-fit in the middle of the box.
class PictureView : public View {
public:
    using View::View;
    void setImage(const QImage &image)
    {
        // The same key means the same shared pixels, so an unchanged picture costs no repaint; an
        // equal image built anew has another key and is painted again. Null images share one key,
        // so a first null image returns here with the view still visible, and drawRect has to
        // check for it.
        if (image.cacheKey() == myImage.cacheKey())
            return;
        myImage = image;
        // Nothing to show: nothing to paint.
        setVisible(!myImage.isNull());
        setNeedsDisplay();
    }
    void drawRect(QPainter &painter, const Rect &) override
    {
        if (myImage.isNull() || bounds().isEmpty())
            return;
        // The smaller ratio lets the whole picture fit: 200 x 100 in a frame of 61 x 35 gives
        // min(0.305, 0.35), so it is drawn 61 x 30.5. Small pictures are enlarged by the same
        // rule.
        const double s = std::min(bounds().width() / myImage.width(), bounds().height() / myImage.height());
        const double w = myImage.width() * s, h = myImage.height() * s;
        const Rect r(bounds().midX() - w / 2, bounds().midY() - h / 2, w, h);
        // The painter is flipped into y-up bounds; the picture is drawn upright.
        painter.save();
        // Together with the scale this sends y to minY + maxY - y, which turns the picture over
        // but leaves the rectangle in place: with edges at 21 and 56, each lands on the other.
        painter.translate(0, r.minY() + r.maxY());
        painter.scale(1, -1);
        painter.drawImage(r.toQRectF(), myImage);
        painter.restore();
    }

private:
    QImage myImage;
};

// Draws an image into a y-up rect upright.
void drawUpright(QPainter &painter, const Rect &r, const QImage &image)
{
    painter.save();
    painter.translate(0, r.minY() + r.maxY());
    painter.scale(1, -1);
    painter.drawImage(r.toQRectF(), image);
    painter.restore();
}

// Images kept by a key (at most kGradientCacheLimit, then all dropped).
template <typename Key>
QImage cachedImage(QHash<Key, QImage> &cache, const Key &key, const std::function<QImage()> &make)
{
    if (const auto it = cache.constFind(key); it != cache.constEnd())
        return *it;
    // Runs before the cache is touched, so make may itself use another cache, as backgroundImage
    // does through gradientImage.
    const QImage image = make();
    if (cache.size() >= kGradientCacheLimit)
        cache.clear();
    // A null result is kept like any other, so make is not tried again for that key until the
    // cache is dropped.
    cache.insert(key, image);
    return image;
}

// A knob's picture, by size, scale, state and highlight: every knob of a graph is one of a few,
// and drawing its antialiased rings anew costs the raster engine more than the rest of its box.
QImage knobImage(QSize size, double devicePixelRatio, bool checked, const QColor &highlight)
{
    // A key made of numbers: one formatted as text for every knob of a paint costs a good part of
    // what the image saves.
    using Key = QPair<quint64, quint64>;
    // Shared by the knobs of every box and without a lock: it is used from paint events, which Qt
    // runs on the GUI thread.
    static QHash<Key, QImage> cache;
    constexpr double kScaleSteps = 1000;
    // The first number packs width and height into 16 bits each above the scale in thousandths, so
    // a ratio of 1.25 is stored as 1250. The second holds the highlight colour with the checked
    // bit below it, so a palette change leads to new images instead of stale ones.
    const Key key{(quint64(quint16(size.width())) << 48) | (quint64(quint16(size.height())) << 32) |
                      quint64(quint32(std::lround(devicePixelRatio * kScaleSteps))),
                  (quint64(highlight.rgba()) << 1) | quint64(checked)};
    return cachedImage(cache, key, [=] {
        // Rounded up so that no part of a pixel is lost: a 13 x 11 knob at a ratio of 1.25 needs
        // 16.25 x 13.75 and gets 17 x 14. With the ratio set on the image, the drawing below stays
        // in widget units.
        QImage image(int(std::ceil(size.width() * devicePixelRatio)), int(std::ceil(size.height() * devicePixelRatio)),
                     QImage::Format_ARGB32_Premultiplied);
        image.setDevicePixelRatio(devicePixelRatio);
        // A new QImage holds undefined pixels, which would show around the ring.
        image.fill(Qt::transparent);
        QPainter p(&image);
        p.setRenderHint(QPainter::Antialiasing);
        // The inset leaves room for the outer half of the 1.2 wide pen and its antialiasing, which
        // the image's edge would otherwise cut.
        const QRectF r = QRectF(QPointF(0, 0), QSizeF(size)).adjusted(1, 1, -1, -1);
        p.setPen(QPen(QColor(70, 70, 70), 1.2));
        p.setBrush(checked ? highlight : QColor(250, 250, 250));
        p.drawEllipse(r);
        // The dot in the middle marks the place to press.
        const double dot = std::max(2.0, std::min(r.width(), r.height()) / 3);
        p.setPen(Qt::NoPen);
        p.setBrush(checked ? QColor(255, 255, 255) : QColor(70, 70, 70));
        p.drawEllipse(r.center(), dot / 2, dot / 2);
        return image;
    });
}

} // namespace

// Knob --------------------------------------------------------------------------------------

TQNodeKnobButton::TQNodeKnobButton(TQNodeItemView *box, QWidget *parent) : QAbstractButton(parent), myBox(box)
{
    // Checked means connected and is set from code. A press does not toggle it, because
    // mousePressEvent does not call the base class.
    setCheckable(true);
    setFocusPolicy(Qt::NoFocus);
    // Over a knob the pointer is the plain arrow, whatever the box's edge regions show.
    setCursor(Qt::ArrowCursor);
}

void TQNodeKnobButton::setKnobFrame(const Rect &frame)
{
    // The exact y-up frame is kept beside the widget's rounded geometry, since hit tests and
    // connection end points are worked out from it.
    myFrame = frame;
    if (myBox)
        setGeometry(myBox->convertRectToWidget(frame).toRect());
}

void TQNodeKnobButton::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.drawImage(QPointF(0, 0), knobImage(size(), devicePixelRatioF(), isChecked(), palette().color(QPalette::Highlight)));
}

void TQNodeKnobButton::mousePressEvent(QMouseEvent *event)
{
    if (myBox)
        myBox->mouseDownInButton(MouseEvent::fromQt(*event, *this), this);
    // Keeps the press from going on to the box beneath, where it would select the node or start a
    // resize.
    event->accept();
}

// Box ---------------------------------------------------------------------------------------

TQNodeItemView::TQNodeItemView(const Rect &frame, QWidget *parent) : TQView(frame, parent)
{
    myPicture = new PictureView(Rect(), this);
    myPicture->setAttribute(Qt::WA_TransparentForMouseEvents);
    // Presses and the tooltip on the title belong to the box.
    // The title field places and styles the title; the box paints its text, so that a graph of
    // hundreds of boxes does not paint as many label widgets.
    myTitle = new QLabel(this);
    myTitle->setAlignment(Qt::AlignCenter);
    myTitle->setAttribute(Qt::WA_TransparentForMouseEvents);
    // Hidden, not just kept off the screen: a shown child paints its whole text over the
    // box's cut one.
    myTitle->hide();
    QFont font = myTitle->font();
    font.setPointSizeF(kTitleFontSize);
    myTitle->setFont(font);
    myOutputButton = new TQNodeKnobButton(this, this);
    myOutputButton->setToolTip(QApplication::translate("Localizable", "Output"));
    // Noted before the first layout, so that a later frame change with the same size does not lay
    // the children out again.
    myLaidOutSize = bounds().size;
    layoutChildren();
}

TQNodeItemView::~TQNodeItemView()
{
    for (const QPointer<TQNodeConnectionView> &c : myConnections)
        if (c) {
            if (c->sourceNodeItemView() == this)
                c->setSourceNodeItemView(nullptr);
            if (c->targetNodeItemView() == this)
                c->setTargetNodeItemView(nullptr);
        }
}

// Null when the parent is not a tree. Callers then ask the node itself or do nothing, so each use
// has to allow for it.
TQNodeTreeView *TQNodeItemView::nodeTreeView() const { return qobject_cast<TQNodeTreeView *>(parentWidget()); }

void TQNodeItemView::attachConnection(TQNodeConnectionView *connection)
{
    // A connection already listed is not added again, so a box change adjusts it once. Entries
    // whose view is gone are swept out before the new one is added.
    for (const QPointer<TQNodeConnectionView> &c : myConnections)
        if (c == connection)
            return;
    std::erase_if(myConnections, [](const QPointer<TQNodeConnectionView> &c) { return !c; });
    myConnections.emplace_back(connection);
}

void TQNodeItemView::detachConnection(TQNodeConnectionView *connection)
{
    std::erase_if(myConnections, [connection](const QPointer<TQNodeConnectionView> &c) { return !c || c == connection; });
}

void TQNodeItemView::setNodeItem(const TQNodeItemPtr &node)
{
    // An equal node leaves the old pointer in place and refreshes nothing; to show changes within
    // the same node, updateFromNodeItem has to be called. A null node goes through and clears the
    // box.
    if (node == myNode || (node && myNode && node->isEqualToNode(*myNode)))
        return;
    myNode = node;
    updateFromNodeItem();
}

void TQNodeItemView::geometryDidChange()
{
    // Children sit in the box's own coordinates: only a new size moves them.
    if (bounds().size != myLaidOutSize) {
        myLaidOutSize = bounds().size;
        layoutChildren();
    }
    // Looped over as a copy, because adjusting a connection may attach or detach one and so change
    // the list. The weak pointers cover a connection that goes away meanwhile.
    const std::vector<QPointer<TQNodeConnectionView>> connections = myConnections;
    for (const QPointer<TQNodeConnectionView> &c : connections)
        if (c)
            c->adjustFrameToConnectionPoints();
    invalidateCursorRects();
}

void TQNodeItemView::layoutChildren()
{
    const Rect layout = layoutRect();
    myPicture->setFrame(tqNodePictureFrame(layout));
    // The hidden label still needs its place: event() tests it to decide whether the description
    // is shown as a tooltip.
    myTitle->setGeometry(convertRectToWidget(tqNodeTitleFrame(layout)).toRect());
    myOutputButton->setKnobFrame(tqNodeOutputKnobFrame(layout));
    arrangeKnobButtons();
}

void TQNodeItemView::arrangeKnobButtons()
{
    const int n = int(myInputButtons.size());
    // The places depend on the number of knobs, so adding or removing one moves all of them.
    const std::vector<double> xs = tqNodeInputKnobXs(layoutRect(), n, kTQNodeInputKnobSize.width);
    const double y = tqNodeInputKnobY(bounds());
    for (int i = 0; i < n; ++i)
        myInputButtons[size_t(i)]->setKnobFrame(Rect(xs[size_t(i)], y, kTQNodeInputKnobSize.width, kTQNodeInputKnobSize.height));
}

void TQNodeItemView::updateFromNodeItem()
{
    // Without a valid node, picture and title become empty and the key list too, so the input
    // knobs are removed below.
    const bool live = myNode && myNode->nodeIsValid();
    static_cast<PictureView *>(myPicture)->setImage(live ? myNode->nodeImage() : QImage());
    if (const QString title = live ? myNode->nodeTitle() : QString(); title != myTitle->text()) {
        myTitle->setText(title);
        setNeedsDisplay();
    }
    // The graph's facts of this pass, else the node's own answers.
    TQNodeTreeView::NodeFacts own;
    const TQNodeTreeView *tree = nodeTreeView();
    // Without a tree, own is filled only after this line. That reaches facts as long as facts
    // refers to own and is no copy, so both branches have to yield references.
    const TQNodeTreeView::NodeFacts &facts = !live ? own : tree ? tree->factsOf(myNode) : own;
    if (live && !tree) {
        own.inputKeys = myNode->nodeInputKeys();
        for (const QString &key : own.inputKeys)
            own.inputs.push_back(myNode->nodeConnectedToInputKey(key));
        own.users = myNode->nodesConnectedToOutput();
    }
    const QStringList &keys = facts.inputKeys;
    if (qsizetype(myInputButtons.size()) != keys.size()) {
        while (qsizetype(myInputButtons.size()) < keys.size()) {
            auto *knob = new TQNodeKnobButton(this, this);
            // The x of 0 lasts only until arrangeKnobButtons runs after the loops, when the final
            // count is known.
            knob->setKnobFrame(Rect(0, tqNodeInputKnobY(bounds()), kTQNodeInputKnobSize.width, kTQNodeInputKnobSize.height));
            // Qt leaves a child hidden when it is added to a parent already on screen.
            knob->show();
            myInputButtons.push_back(knob);
        }
        while (qsizetype(myInputButtons.size()) > keys.size()) {
            delete myInputButtons.back();
            myInputButtons.pop_back();
        }
        arrangeKnobButtons();
    }
    for (qsizetype i = 0; i < keys.size(); ++i) {
        TQNodeKnobButton *knob = myInputButtons[size_t(i)];
        // Knobs are reused by position, so a key may change under one. The tooltip test catches
        // new knobs, and names are looked up again only when needed. myNode is not null here, as
        // there are keys only for a valid node.
        if (knob->representedKey() != keys[i] || knob->toolTip().isEmpty()) {
            knob->setToolTip(myNode->nodeLocalizedNameForKey(keys[i]));
            knob->setRepresentedKey(keys[i]);
        }
        knob->setChecked(facts.inputs[size_t(i)] != nullptr);
    }
    updateOutputButton();
}

void TQNodeItemView::updateOutputButton()
{
    const bool live = myNode && myNode->nodeIsValid();
    const TQNodeTreeView *tree = nodeTreeView();
    const bool used = live && (tree ? !tree->factsOf(myNode).users.empty() : !myNode->nodesConnectedToOutput().empty());
    // A drop below the box would connect to its output, so the knob lights up in advance while the
    // drag is there.
    myOutputButton->setChecked(used || dropBelowIsTargeted());
}

bool TQNodeItemView::dropBelowIsTargeted() const
{
    const TQNodeTreeView *tree = nodeTreeView();
    if (!tree || tree->draggingTarget() != this)
        return false;
    const Rect l = layoutRect();
    // The same size as the layout rectangle and directly under it: for a 64 x 64 box, y from -49
    // to 5.
    const Rect below(l.minX(), l.minY() - l.height(), l.width(), l.height());
    return below.containsPoint(convertPoint(tree->lastDraggingLocation(), tree));
}

QString TQNodeItemView::keyAtPoint(Point p) const
{
    for (const TQNodeKnobButton *knob : myInputButtons)
        if (knob->knobFrame().containsPoint(p))
            return knob->representedKey();
    return {};
}

Point TQNodeItemView::inputPointForKey(const QString &key) const
{
    for (const TQNodeKnobButton *knob : myInputButtons)
        if (knob->representedKey() == key) {
            const Rect f = knob->knobFrame();
            // With one knob on a 64 x 64 box, the frame (24.5, 52, 12, 12) gives the point (30.5,
            // 62).
            return Point(f.midX(), f.maxY() - kTQNodeKnobEndInset);
        }
    // A key with no knob still gets an end point, the middle of the layout's top edge, so its
    // connection can be drawn.
    const Rect l = layoutRect();
    return Point(l.midX(), l.maxY());
}

Point TQNodeItemView::outputPoint() const
{
    if (!myOutputButton)
        return Point(0, kTQNodeKnobEndInset);
    const Rect f = myOutputButton->knobFrame();
    return Point(f.midX(), f.minY() + kTQNodeKnobEndInset);
}

void TQNodeItemView::setIsSelected(bool selected)
{
    if (selected == myIsSelected)
        return;
    myIsSelected = selected;
    setNeedsDisplay();
}

TQNodeItemView::State TQNodeItemView::drawingState() const
{
    if (!myIsSelected)
        return State::NotSelected;
    // Worked out afresh at each paint, as it depends on the window being active and not on the box
    // alone.
    return window() && window()->isActiveWindow() ? State::SelectedKey : State::SelectedNotKey;
}

View *TQNodeItemView::hitTest(Point pointInSuperview)
{
    // The title and the picture count as the box.
    View *hit = TQView::hitTest(pointInSuperview);
    // Knobs stay hits of their own, so that their presses start a connection.
    return hit == myPicture ? this : hit;
}

namespace {

// Images of a box kept by size and state.
QImage cachedBySizeAndState(QHash<QString, QImage> &cache, Size size, TQNodeItemView::State state,
                            const std::function<QImage()> &make)
{
    return cachedImage(cache, QStringLiteral("%1x%2/%3").arg(size.width).arg(size.height).arg(int(state)), make);
}

} // namespace

QImage TQNodeItemView::gradientImage(Size size, State state)
{
    static QHash<QString, QImage> cache;
    return cachedBySizeAndState(cache, size, state, [size, state] {
        const Rect b(0, 0, size.width, size.height);
        const Rect l = tqNodeLayoutRect(b);
        const StateLook look = lookOf(state);
        QImage image;
        // Drawn only with every input taken: a refused one would draw the filter's default look.
        FilterPtr gradient = Filter::filterWithNameAndDefaults(kGradientFilterName);
        // The points are y-up: point 0 lies at the bottom and point 1 at the layout's top. The
        // gradient itself has no edges, so it is cropped to the box before it is rendered. If the
        // filter is missing or refuses a value, the image stays null and the box keeps its white
        // fill.
        if (gradient && gradient->setValue(QStringLiteral("inputPoint0"), QVariant::fromValue(Vector{float(l.minX() + l.width() / 2), 0})) &&
            gradient->setValue(QStringLiteral("inputPoint1"), QVariant::fromValue(Vector{0, float(l.minY() + l.height())})) &&
            gradient->setValue(QStringLiteral("inputColor0"), QVariant::fromValue(look.colour0)) &&
            gradient->setValue(QStringLiteral("inputColor1"), QVariant::fromValue(look.colour1)))
            image = Context::shared().createQImage(gradient->outputImage().cropped(b), b);
        return image;
    });
}

QImage TQNodeItemView::backgroundImage(Size size, State state)
{
    // The box without its focus ring, title and drop preview, in widget orientation (y down):
    // shadow, white fill, the gradient inside the rounded rectangle, the hairline.
    static QHash<QString, QImage> cache;
    return cachedBySizeAndState(cache, size, state, [size, state] {
        const Rect b(0, 0, size.width, size.height);
        const Rect l = tqNodeLayoutRect(b);
        QImage image(int(std::ceil(size.width)), int(std::ceil(size.height)), QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        if (!l.isEmpty()) {
            // Turned from y-up to y-down: the distance of the layout's top from the box's top
            // becomes the shape's y, here 64 - 59 = 5 for a 64 high box.
            const QRectF shape(l.minX(), size.height - l.maxY(), l.width(), l.height());
            QPainterPath path;
            path.addRoundedRect(shape, kTQNodeBoxCornerRadius, kTQNodeBoxCornerRadius);
            const StateLook look = lookOf(state);
            QPainter painter(&image);
            painter.setRenderHint(QPainter::Antialiasing);
            painter.save();
            painter.translate(look.shadowOffset);
            // A shifted copy of the shape stands for a blurred shadow: full strength inside and a
            // rim at half of it. Unselected, that is alpha 127 with a rim of 63, 2 wide.
            painter.setPen(QPen(QColor(0, 0, 0, int(255 * look.shadowAlpha / 2)), look.shadowBlur));
            painter.setBrush(QColor(0, 0, 0, int(255 * look.shadowAlpha)));
            painter.drawPath(path);
            painter.restore();
            painter.setPen(QPen(Qt::black, kStrokeWidth));
            painter.setBrush(Qt::white);
            painter.drawPath(path);
            painter.save();
            // The gradient image is rectangular; the clip keeps it out of the rounded corners.
            painter.setClipPath(path);
            painter.drawImage(QPointF(0, 0), gradientImage(size, state));
            painter.restore();
            // Stroked a second time because the gradient has painted over the inner half of the
            // first hairline.
            painter.setPen(QPen(Qt::black, kStrokeWidth));
            painter.setBrush(Qt::NoBrush);
            painter.drawPath(path);
        }
        return image;
    });
}

void TQNodeItemView::drawRect(QPainter &painter, const Rect &)
{
    const Rect l = layoutRect();
    if (l.isEmpty())
        return;
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(l.toQRectF(), kTQNodeBoxCornerRadius, kTQNodeBoxCornerRadius);
    // Drawn before the background, which covers the inner half of the stroke, so about 1.5 of its
    // 3 points show outside the box.
    if (hasFocus() && window()->isActiveWindow()) {
        painter.setPen(QPen(palette().color(QPalette::Highlight), kFocusRingWidth));
        painter.drawPath(path);
    }
    drawUpright(painter, bounds(), backgroundImage(bounds().size, drawingState()));
    const TQNodeTreeView *tree = nodeTreeView();
    // While a node is dragged over this box, its picture is stretched over the whole shape as a
    // preview. The title is painted afterwards and stays readable on top.
    if (tree && tree->draggingTarget() == this && tree->draggedNodeItem()) {
        const QImage picture = tree->draggedNodeItem()->nodeImage();
        if (!picture.isNull()) {
            painter.save();
            painter.setClipPath(path, Qt::IntersectClip);
            drawUpright(painter, Rect::fromQRectF(path.boundingRect()), picture);
            painter.restore();
        }
    }
    if (const QString title = myTitle->text(); !title.isEmpty()) {
        const Rect t = tqNodeTitleFrame(l);
        painter.save();
        // Turns the painter upright for the text. The title's frame maps onto itself, so the
        // centring below can use its y-up values.
        painter.translate(0, t.minY() + t.maxY());
        painter.scale(1, -1);
        painter.setFont(myTitle->font());
        painter.setPen(palette().color(QPalette::WindowText));
        const int width = int(t.width());
        // Cutting and laying out the text is repeated only when title, width or font differ from
        // the last paint.
        if (myCutTitle.title != title || myCutTitle.width != width || myCutTitle.font != myTitle->font()) {
            const QString cut = QFontMetrics(myTitle->font()).elidedText(title, Qt::ElideRight, width);
            QStaticText laidOut(cut);
            // By default Qt guesses the format, and a title with tags in it would be laid out as
            // rich text.
            laidOut.setTextFormat(Qt::PlainText);
            // Lays the text out in the title's font now; without it the size used for centring
            // would be measured in another font.
            laidOut.prepare(QTransform(), myTitle->font());
            myCutTitle = {title, width, myTitle->font(), cut, laidOut};
        }
        // Centred in the title's frame, as Qt::AlignCenter places a line.
        const QSizeF size = myCutTitle.laidOut.size();
        painter.drawStaticText(QPointF(t.minX() + (t.width() - size.width()) / 2, t.minY() + (t.height() - size.height()) / 2),
                               myCutTitle.laidOut);
        painter.restore();
    }
}

void TQNodeItemView::resetCursorRects()
{
    const Rect b = bounds();
    // These are the rectangles that tqNodeBoxZoneAtPoint tests on a press, so the pointer's shape
    // tells which resize a press will start.
    addCursorRect(tqNodeBoxZoneRect(b, TQNodeBoxZone::Body), Qt::ArrowCursor);
    addCursorRect(tqNodeBoxZoneRect(b, TQNodeBoxZone::RightEdge), Qt::SizeHorCursor);
    addCursorRect(tqNodeBoxZoneRect(b, TQNodeBoxZone::BottomEdge), Qt::SizeVerCursor);
    addCursorRect(tqNodeBoxZoneRect(b, TQNodeBoxZone::Corner), Qt::CrossCursor);
}

bool TQNodeItemView::event(QEvent *event)
{
    if (event->type() == QEvent::ToolTip) {
        auto *help = static_cast<QHelpEvent *>(event);
        if (myNode && myTitle->geometry().contains(help->pos()) && !myNode->nodeDescription().isEmpty())
            QToolTip::showText(help->globalPos(), myNode->nodeDescription(), this);
        else
            QToolTip::hideText();
        // Handled either way: off the title, an open tooltip is hidden. The knobs are widgets of
        // their own and show their own tooltips.
        return true;
    }
    return TQView::event(event);
}

void TQNodeItemView::focusInEvent(QFocusEvent *event)
{
    TQView::focusInEvent(event);
    setNeedsDisplay();
}

void TQNodeItemView::focusOutEvent(QFocusEvent *event)
{
    TQView::focusOutEvent(event);
    setNeedsDisplay();
}

void TQNodeItemView::mouseDown(const MouseEvent &event)
{
    setFocus(Qt::MouseFocusReason);
    setNeedsDisplay();
    TQNodeTreeView *tree = nodeTreeView();
    const Point p = locationOfEvent(event);
    // Alt drags the node out; Shift does too, since window managers take Alt-drag.
    if (event.modifiers & (kOptionKeyMask | kShiftKeyMask)) {
        dragNodeOut(event);
        return;
    }
    if (event.modifiers & kCommandKeyMask) {
        toggleSelection();
        return;
    }
    // Body has the mask 0, so a press there falls through to the selection below.
    if (const unsigned mask = tqNodeResizeMaskForZone(tqNodeBoxZoneAtPoint(bounds(), p))) {
        resizeWithEvent(event, mask);
        return;
    }
    // Replaces the whole selection with this one node.
    if (tree && myNode)
        tree->setSelectedNodes({myNode});
}

void TQNodeItemView::toggleSelection()
{
    TQNodeTreeView *tree = nodeTreeView();
    if (!tree || !myNode)
        return;
    const TQNodeItemList &selected = tree->selectedNodes();
    const qsizetype at = tqIndexOfNode(selected, myNode.get());
    // A negative index means not selected; the node is then added at the end, which leaves the
    // order of the others alone.
    if (at >= 0)
        tree->removeObjectFromSelectedNodesAtIndex(at);
    else
        tree->insertObjectInSelectedNodesAtIndex(myNode, qsizetype(selected.size()));
}

void TQNodeItemView::dragNodeOut(const MouseEvent &event)
{
    if (!myNode)
        return;
    const QStringList types = myNode->nodeWritablePasteboardTypes();
    if (types.isEmpty())
        return;
    Pasteboard pasteboard;
    TQNodeItem &node = *myNode;
    // A drag that would carry only a part of the node does not start.
    if (!tqWriteFlavoursToPasteboard(types, pasteboard, [&node](const QString &type) { return node.nodePasteboardFlavourForType(type); })) {
        logWarning(QStringLiteral("The node could not be dragged: its content was refused."));
        return;
    }
    QImage image;
    if (const std::optional<TQNodeContentImage> content = myNode->nodeContentImage())
        image = Context::shared()
                    .createQImage(content->image, content->image.extent().isInfinite() ? Rect(0, 0, content->size.width, content->size.height)
                                                                                        : content->image.extent())
                    .scaled(int(content->size.width), int(content->size.height), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    const QPointer<TQNodeItemView> keep(this);
    // Called from event handling, and Qt does not support exceptions passing through its event
    // loop, so they end here in the log.
    try {
        dragImageFromView(*this, image, Point(0, 0), event, pasteboard, kTQNodeDragOperationMask, kTQNodeDragOperationMask);
    } catch (const std::exception &e) {
        logMessage(QString::fromUtf8(e.what()));
    }
}

void TQNodeItemView::resizeWithEvent(const MouseEvent &event, unsigned edgeMask)
{
    TQNodeTreeView *tree = nodeTreeView();
    if (!tree)
        return;
    // The size is the tree's, so dragging one box resizes the boxes of the whole graph.
    const Size start = tree->nodeItemViewSize();
    // Window coordinates, because tiling may move the box under the pointer and its own
    // coordinates with it.
    const Point press(event.windowPosition.x(), event.windowPosition.y());
    const QPointer<TQNodeTreeView> guard(tree);
    // The lambda holds references to locals of this call, so it must not be kept beyond it.
    trackMouse(*this, event, [&](const MouseEvent &drag) {
        if (!guard)
            return;
        const Point now(drag.windowPosition.x(), drag.windowPosition.y());
        // Reckoned from the start each time and not from the last step, so rounding and clamping
        // do not add up. From 64 x 64, 20 to the right on the right edge gives 84 x 64, and going
        // back gives 64 again.
        guard->setNodeItemViewSize(tqNodeResizedSize(start, press, now, edgeMask));
        guard->tile();
    });
}

void TQNodeItemView::mouseDownInButton(const MouseEvent &event, TQNodeKnobButton *knob)
{
    setFocus(Qt::MouseFocusReason);
    TQNodeTreeView *tree = nodeTreeView();
    if (!tree)
        return;
    auto *connection = new TQNodeConnectionView(Rect(-20, -20, 40, 40), tree);
    connection->show();
    // The pressed knob fixes one end of the connection and the other follows the pointer. An input
    // end also needs the key, since a box may have several inputs.
    if (knob == myOutputButton) {
        connection->setSourceNodeItemView(this);
    } else {
        connection->setTargetNodeItemView(this);
        connection->setTargetNodeKey(knob->representedKey());
        showInfoWindowForButton(knob);
    }
    const QPointer<TQNodeConnectionView> guard(connection);
    const bool connected = connection->setUpConnectionWithMouseEvent(event);
    // The drag may have done away with the connection, hence the guard. One that was made stays in
    // the tree. One that was not is taken off both boxes and hidden at once, because deleteLater
    // waits for the event loop.
    if (guard && !connected) {
        guard->setSourceNodeItemView(nullptr);
        guard->setTargetNodeItemView(nullptr);
        guard->hide();
        guard->deleteLater();
    }
}

void TQNodeItemView::showInfoWindowForButton(TQNodeKnobButton *knob)
{
    if (!myNode || !knob)
        return;
    const QString text = myNode->nodeLocalizedDescriptionForKey(knob->representedKey());
    if (text.isEmpty())
        return;
    // At most one popup for each box: a new press removes the one still fading.
    if (myInfoWindow)
        myInfoWindow->deleteLater();
    auto *panel = new Panel(kPanelBorderless | kPanelFloating, window());
    panel->setAttribute(Qt::WA_DeleteOnClose);
    auto *label = new QLabel(text);
    QFont font = QApplication::font();
    font.setPointSizeF(kTitleFontSize);
    label->setFont(font);
    QPalette palette = label->palette();
    palette.setColor(QPalette::Window, kTQInfoPopupBackground);
    palette.setColor(QPalette::WindowText, Qt::black);
    label->setPalette(palette);
    label->setAutoFillBackground(true);
    // Measured after the font is set, as the size hint depends on it.
    const QSize textSize = label->sizeHint();
    label->setFixedSize(textSize.width() + int(kTQInfoPopupTextPadding), textSize.height() + int(kTQInfoPopupHeightPadding));
    label->setAlignment(Qt::AlignCenter);
    auto *shadow = new QGraphicsDropShadowEffect(label);
    shadow->setColor(Qt::white);
    shadow->setBlurRadius(kTQInfoPopupShadowBlur);
    // With no offset the blurred white shadow becomes an even glow around the text.
    shadow->setOffset(0, 0);
    label->setGraphicsEffect(shadow);
    panel->setPalette(palette);
    panel->setAutoFillBackground(true);
    panel->setContentView(label);
    // The knob's origin (its lower-left in the box), 5 right and 5 up, is the panel's top-left.
    const QPointF origin = convertPointToScreen(knob->knobFrame().origin);
    // Screen y runs down, so moving up means subtracting.
    panel->move((origin + QPointF(kTQInfoPopupOffset.x(), -kTQInfoPopupOffset.y())).toPoint());
    panel->orderFront();
    panel->fadeOut(kTQInfoPopupFadeSeconds);
    myInfoWindow = panel;
}

bool TQNodeItemView::canInsertDraggedNodeItem(const TQNodeItemPtr &node, const DraggingInfo &info)
{
    if (!node || !myNode)
        return false;
    const TQNodeTreeView *tree = nodeTreeView();
    const Point p = tree ? convertPoint(info.draggingLocation(), tree) : info.draggingLocation();
    // On the layout rectangle the dragged node would replace this one; anywhere else this node
    // would feed the dragged node's main input. The margins count as elsewhere: on a 64 x 64 box,
    // (62, 30) is past the layout's right edge at 61.
    if (layoutRect().containsPoint(p))
        return myNode->canBeReplacedByNode(*node);
    return node->canConnectNodeToInputKey(myNode.get(), node->nodeMainInputKey());
}

bool TQNodeItemView::insertDraggedNodeItem(const TQNodeItemPtr &node, const DraggingInfo &info)
{
    if (!node || !myNode)
        return false;
    TQNodeTreeView *tree = nodeTreeView();
    const Point p = tree ? convertPoint(info.draggingLocation(), tree) : info.draggingLocation();
    if (layoutRect().containsPoint(p)) {
        // Held here because setNodeItem lets go of the box's pointer, and the delegate still needs
        // the old node.
        const TQNodeItemPtr old = myNode;
        // The nodes are exchanged first, so a refusal returns before the box or the delegate is
        // involved.
        if (!node->replaceNode(*old))
            return false;
        // The box already shows the new node when the delegate is asked to delete the old one.
        setNodeItem(node);
        if (tree && tree->delegate())
            tree->delegate()->nodeTreeViewDeleteNodes(*tree, {old});
        return true;
    }
    const QString key = node->nodeMainInputKey();
    // Asked again here, so the insert does not rely on an earlier canInsertDraggedNodeItem, which
    // may have been answered for another place of the drag.
    if (!node->canConnectNodeToInputKey(myNode.get(), key))
        return false;
    node->connectNodeToInputKey(myNode.get(), key);
    return true;
}

} // namespace tq
