#include "Classes/timeline/TQTimelineTrackHeaderLayer.h"

#include "Classes/model/TQFilterCatalogue.h"
#include "Classes/timeline/TQTimelineFilterSelectionWindowController.h"
#include "Classes/timeline/TQTimelineHeaderView.h"
#include "Classes/timeline/TQTimelineTrackLayer.h"
#include "Classes/timeline/TQTimelineView.h"
#include "Platform/Base/NotificationCenter.h"
#include "Platform/Base/Translate.h"
#include "Platform/Base/UndoManager.h"
#include "Platform/Imaging/Filter.h"
#include "Platform/Kit/ContextMenu.h"

#include <QFontDatabase>
#include <QLinearGradient>
#include <QMainWindow>
#include <QScreen>
#include <algorithm>
#include <cmath>

namespace tq {

namespace {

QColor grey(double g, double a) { return QColor::fromRgbF(float(g), float(g), float(g), float(a)); }

QFont systemFont(double size, bool bold = false)
{
    QFont font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    font.setBold(bold);
    font.setPointSizeF(size);
    return font;
}

QString translated(const char *english) { return tq_translateString(QString::fromUtf8(english)); }

const QStringList &observedRowKeys()
{
    static const QStringList keys{QStringLiteral("isSelected"), QStringLiteral("bounds"), QStringLiteral("position"),
                                  QStringLiteral("attributeValuesVisible")};
    return keys;
}

} // namespace

TQHeaderFontSizes headerFontSizes(double height, double width)
{
    const double m = std::min(height, width / 3);
    if (m < kTQHeaderSmallBound)
        return kTQHeaderSmallFonts;
    if (m < kTQHeaderLargeBound)
        return kTQHeaderMediumFonts;
    return kTQHeaderLargeFonts;
}

TQTimelineTrackHeaderLayer::TQTimelineTrackHeaderLayer()
{
    setNeedsDisplayOnBoundsChange(true);
    myRowObserver = std::make_unique<FunctionObserver>([this](const QString &keyPath, Object *, const KeyValueChange &) {
        trackLayerChanged(keyPath);
    });

    myTitleLayer = TextLayer::layer();
    myTitleLayer->setFont(systemFont(kTQHeaderTitleFontSize, true));
    myTitleLayer->setFontSize(kTQHeaderTitleFontSize);
    myTitleLayer->setTruncationMode(TextTruncation::Middle);
    myTitleLayer->setAlignmentMode(TextAlignment::Left);
    myTitleLayer->setShadowColor(Qt::black);
    myTitleLayer->setShadowOpacity(1);
    myTitleLayer->setShadowOffset(Size(0, 0));
    myTitleLayer->setShadowRadius(4);
    myTitleLayer->setBorderColor(grey(0, 0.2));
    myTitleLayer->setZPosition(1);
    myTitleLayer->setName(kTQTrackHeaderTitleLayerName);
    addSublayer(myTitleLayer);

    myAttributeLayer = TextLayer::layer();
    myAttributeLayer->setFont(systemFont(kTQHeaderAttributeFontSize));
    myAttributeLayer->setFontSize(kTQHeaderAttributeFontSize);
    myAttributeLayer->setAlignmentMode(TextAlignment::Center);
    myAttributeLayer->setTruncationMode(TextTruncation::Middle);
    myAttributeLayer->setShadowOpacity(1);
    myAttributeLayer->setShadowOffset(Size(0, 0));
    myAttributeLayer->setBorderWidth(1);
    myAttributeLayer->setBorderColor(grey(0, 0.2));
    myAttributeLayer->setCornerRadius(6);
    myAttributeLayer->setBackgroundColor(grey(0, 0.1));
    myAttributeLayer->setHidden(true);
    addSublayer(myAttributeLayer);

    myCompositingFilterImageLayer = Layer::layer();
    myCompositingFilterImageLayer->setBorderWidth(1);
    myCompositingFilterImageLayer->setBorderColor(grey(0, 0.2));
    myCompositingFilterImageLayer->setCornerRadius(6);
    myCompositingFilterImageLayer->setName(kTQTrackHeaderFilterImageLayerName);
    myCompositingFilterImageLayer->setContentsGravity(ContentsGravity::ResizeAspect);
    myCompositingFilterImageLayer->setMasksToBounds(true);
    addSublayer(myCompositingFilterImageLayer);

    myCompositingFilterTitleLayer = TextLayer::layer();
    myCompositingFilterTitleLayer->setFont(systemFont(kTQHeaderFilterNameFontSize));
    myCompositingFilterTitleLayer->setFontSize(kTQHeaderMediumFonts.filterName);
    myCompositingFilterTitleLayer->setTruncationMode(TextTruncation::Middle);
    myCompositingFilterTitleLayer->setShadowColor(Qt::black);
    myCompositingFilterTitleLayer->setShadowOpacity(1);
    myCompositingFilterTitleLayer->setShadowOffset(Size(0, 0));
    myCompositingFilterTitleLayer->setShadowRadius(3);
    myCompositingFilterTitleLayer->setAlignmentMode(TextAlignment::Center);
    addSublayer(myCompositingFilterTitleLayer);
}

TQTimelineTrackHeaderLayer::~TQTimelineTrackHeaderLayer()
{
    endTitleSession();
    if (myAttributeLayerMenu)
        myAttributeLayerMenu->cancelTracking();
    observeTrackLayer(false);
    NotificationCenter::defaultCenter().removeObserver(this);
}

void TQTimelineTrackHeaderLayer::setHeaderDelegate(LayerDelegate *delegate)
{
    setDelegate(delegate);
    for (const LayerPtr &sublayer : sublayers())
        sublayer->setDelegate(delegate);
}

// The row --------------------------------------------------------------------------------------

void TQTimelineTrackHeaderLayer::observeTrackLayer(bool on)
{
    if (!myTrackLayer)
        return;
    for (const QString &key : observedRowKeys()) {
        if (on)
            myTrackLayer->addObserver(myRowObserver.get(), key, 0);
        else
            myTrackLayer->removeObserver(myRowObserver.get(), key);
    }
}

void TQTimelineTrackHeaderLayer::setTrackLayer(std::shared_ptr<TQTimelineTrackLayer> row)
{
    if (row == myTrackLayer)
        return;
    observeTrackLayer(false);
    myTrackLayer = std::move(row);
    observeTrackLayer(true);
    setNeedsLayout();
    setNeedsDisplay();
}

void TQTimelineTrackHeaderLayer::trackLayerChanged(const QString &keyPath)
{
    if (!myTrackLayer)
        return;
    // A zoom changes every row's width and centre, which moves no header: the column's tracking
    // areas are rebuilt only when one did move.
    const Rect frameBefore = frame(), boundsBefore = bounds();
    if (keyPath == QLatin1String("bounds")) {
        const Rect rb = myTrackLayer->bounds();
        const double width = superlayer() ? superlayer()->bounds().width() : bounds().width();
        setBounds(Rect(0, rb.minY(), width, rb.height()));
    } else if (keyPath == QLatin1String("position")) {
        setPosition(Point(position().x, myTrackLayer->position().y));
    }
    if (keyPath == QLatin1String("bounds") || keyPath == QLatin1String("position")) {
        if (frame() != frameBefore || bounds() != boundsBefore)
            if (auto *column = dynamic_cast<TQTimelineHeaderView *>(delegate()))
                column->headerDidMove();
    } else if (keyPath == QLatin1String("isSelected")) {
        updateGUI();
    } else if (keyPath == QLatin1String("attributeValuesVisible")) {
        setNeedsDisplay();
        setNeedsLayout();
    }
}

TQTimelineTrackRef TQTimelineTrackHeaderLayer::track() const { return myTrackLayer ? myTrackLayer->track() : nullptr; }

TQTimelineAttributeRef TQTimelineTrackHeaderLayer::shownAttribute() const
{
    const auto *attributeRow = myTrackLayer ? dynamic_cast<TQTimelineAttributeLayerProtocol *>(myTrackLayer->attributeLayer().get()) : nullptr;
    return attributeRow ? attributeRow->timelineAttribute() : nullptr;
}

void TQTimelineTrackHeaderLayer::updateGUI()
{
    if (!myTrackLayer || !myTrackLayer->timelineView())
        return;
    const TQTimelineTrackRef t = track();
    const QString title = t ? t->title() : QString();
    myTitleLayer->setString(title.isEmpty() ? translated("Untitled Track") : title);

    setBackgroundColor(myTrackLayer->backgroundColor());
    setBorderColor(myTrackLayer->borderColor());
    setBorderWidth(myTrackLayer->borderWidth());

    QString filterName = t ? t->compositeFilterName() : QString();
    if (filterName.isEmpty())
        filterName = kTQDefaultCompositeFilterName;
    const QString localizedName = Filter::localizedNameForFilterName(filterName);
    if (localizedName != myCompositingFilterTitleLayer->string()) {
        myCompositingFilterImageLayer->setContents(TQFilterCatalogue::shared().icon(filterName));
        myCompositingFilterTitleLayer->setString(localizedName);
    }

    const TQTimelineAttributeRef attribute = shownAttribute();
    myAttributeLayer->setString(attribute ? attribute->localizedName() : translated("No Attribute"));
}

// Layout and drawing ---------------------------------------------------------------------------

void TQTimelineTrackHeaderLayer::layoutSublayers()
{
    Rect b = bounds();
    const double w = b.width();
    const double h = b.height();
    if (myTrackLayer && myTrackLayer->attributeValuesVisible()) {
        const double d = std::min(w / 8, kTQHeaderAttributeInset);
        myAttributeLayer->setHidden(false);
        myAttributeLayer->setFrame(Rect(b.minX() + d, b.minY() + h / 4 - kTQHeaderAttributeHeight / 2, w - 2 * d, kTQHeaderAttributeHeight));
        b = Rect(b.minX(), b.minY() + h / 2, w, h / 2);
    } else {
        myAttributeLayer->setHidden(true);
        myAttributeLayer->setFrame(Rect(0, 0, w, 0));
    }
    const TQHeaderFontSizes fonts = headerFontSizes(b.height(), w);
    myTitleLayer->setFontSize(fonts.title);
    myCompositingFilterTitleLayer->setFontSize(fonts.filterName);
    myAttributeLayer->setFontSize(fonts.attribute);

    const double hb = b.height();
    const double th = std::ceil(kTQHeaderTitleLineFactor * fonts.title);
    myTitleLayer->setFrame(Rect(b.minX() + std::min(w / 8, kTQHeaderTitleInset), b.maxY() - th - std::min(hb / 8, kTQHeaderTitleTopInset),
                                w - std::min(w / 8, kTQHeaderTitleWidthInset), th));

    const double s = std::min(kTQHeaderIconHeightFraction * hb, std::max(kTQHeaderIconMinimumSide, w / 4));
    const Rect icon(b.maxX() - s - kTQHeaderIconRightMargin, b.midY() - s / 2, s, s);
    myCompositingFilterImageLayer->setFrame(icon);
    myCompositingFilterTitleLayer->setFrame(Rect(icon.minX() - kTQHeaderIconRightMargin, icon.minY(), icon.width() + 2 * kTQHeaderIconRightMargin,
                                                 kTQHeaderFilterNameLineFactor * fonts.filterName));
}

bool TQTimelineTrackHeaderLayer::drawInContext(QPainter &painter)
{
    const Rect r = bounds().insetBy(2, 2);
    if (r.isEmpty())
        return true;
    QLinearGradient gradient(QPointF(0, r.minY()), QPointF(0, r.maxY()));
    gradient.setColorAt(0, grey(0.6, 0.5));
    gradient.setColorAt(1, grey(1, 0.5));
    painter.fillRect(r.toQRectF(), gradient);
    const auto line = [&](double y, const QColor &colour) {
        painter.setPen(QPen(colour, 0.5));
        painter.drawLine(QPointF(r.minX(), y), QPointF(r.maxX(), y));
    };
    if (myTrackLayer && myTrackLayer->attributeValuesVisible()) {
        line(std::round(r.midY()) - 0.5, grey(0, 0.1));
        line(std::round(r.midY()) + 0.5, grey(1, 0.1));
    }
    line(r.minY(), grey(1, 0.5));
    line(r.maxY(), grey(0, 0.5));
    return true;
}

// Mouse ----------------------------------------------------------------------------------------

bool TQTimelineTrackHeaderLayer::trackMouse(const MouseEvent &event, TQTimelineHeaderView &view)
{
    const Point inView = convertPointToBase(view.locationOfEvent(event));
    const Point p = convertPointFromLayer(inView, view.rootLayer().get());
    const auto hits = [&](const Layer &sublayer) { return !sublayer.isHidden() && sublayer.frame().containsPoint(p); };
    if (hits(*myCompositingFilterImageLayer)) {
        trackCompositingMouseDown(event, view);
        return true;
    }
    if (hits(*myAttributeLayer)) {
        trackAttributeLayerMouseDown(event, view);
        return true;
    }
    if (event.clickCount == 2 && hits(*myTitleLayer)) {
        startEditingTitleWithEvent(event, view);
        return true;
    }
    return false;
}

void TQTimelineTrackHeaderLayer::trackCompositingMouseDown(const MouseEvent &, TQTimelineHeaderView &view)
{
    if (!track())
        return; // a row being dropped has no track yet
    TQTimelineFilterSelectionWindowController &picker = TQTimelineFilterSelectionWindowController::sharedController();
    picker.setTrack(track());
    const Rect icon = myCompositingFilterImageLayer->convertRectToLayer(myCompositingFilterImageLayer->bounds(), view.rootLayer().get());
    const Rect start = convertRectFromBase(icon.offsetBy(kTQPickerStartOffset, kTQPickerStartOffset));
    // The view is y-up, the screen y-down: the start rectangle's origin is its lower left corner.
    const QPointF topLeft = view.convertPointToScreen(Point(start.minX(), start.maxY()));
    const QPointF bottomLeft = view.convertPointToScreen(Point(start.minX(), start.minY()));
    const QRectF startOnScreen(topLeft, QSizeF(start.width(), bottomLeft.y() - topLeft.y()));
    picker.openFromRect(startOnScreen.toAlignedRect(), view.screen());
}

std::vector<TQTimelineAttributeRef> TQTimelineTrackHeaderLayer::clipAttributesForMenu() const
{
    std::vector<TQTimelineAttributeRef> byKey;
    if (const TQTimelineTrackRef t = track())
        for (const TQTimelineClipRef &clip : t->clips())
            for (const TQTimelineAttributeRef &attribute : clip->attributes()) {
                const QString key = attribute->key();
                const auto same = std::find_if(byKey.begin(), byKey.end(), [&](const TQTimelineAttributeRef &a) { return a->key() == key; });
                if (same != byKey.end())
                    *same = attribute; // a later clip's replaces an earlier one's
                else
                    byKey.push_back(attribute);
            }
    std::stable_sort(byKey.begin(), byKey.end(), [](const TQTimelineAttributeRef &a, const TQTimelineAttributeRef &b) {
        return a->localizedName() < b->localizedName();
    });
    return byKey;
}

std::vector<TQTimelineAttributeRef> TQTimelineTrackHeaderLayer::trackAttributesForMenu() const
{
    const TQTimelineTrackRef t = track();
    return t ? t->attributes() : std::vector<TQTimelineAttributeRef>();
}

void TQTimelineTrackHeaderLayer::trackAttributeLayerMouseDown(const MouseEvent &event, TQTimelineHeaderView &view)
{
    if (myAttributeLayerMenu)
        myAttributeLayerMenu->cancelTracking();
    myAttributeLayerMenu = std::make_unique<ContextMenu>(translated("Attribute"));
    myMenuAttributes.clear();
    const TQTimelineAttributeRef shown = shownAttribute();
    const auto fill = [&](const char *title, const std::vector<TQTimelineAttributeRef> &attributes, const QString &selector) {
        ContextMenu *submenu = myAttributeLayerMenu->addSubmenu(translated(title));
        submenu->setAutoenablesItems(false);
        for (const TQTimelineAttributeRef &attribute : attributes) {
            auto *object = dynamic_cast<Object *>(attribute.get());
            QAction *item = submenu->addItem(attribute->localizedName(), selector, this, toVariant(object));
            ContextMenu::setItemState(item, attribute == shown);
            myMenuAttributes.push_back(attribute);
        }
    };
    fill("Clip", clipAttributesForMenu(), QStringLiteral("clipAttributeMenuChanged:"));
    fill("Track", trackAttributesForMenu(), QStringLiteral("trackAttributeMenuChanged:"));
    // The rows may be rebuilt while the menu is open: the header and its menu last until it closes.
    const LayerPtr keep = shared_from_this();
    ContextMenu::popUpContextMenu(*myAttributeLayerMenu, event, view);
}

const CommandTable &TQTimelineTrackHeaderLayer::commandTable() const
{
    static const CommandTable table = CommandTable::of<TQTimelineTrackHeaderLayer>({
        {"clipAttributeMenuChanged:", &TQTimelineTrackHeaderLayer::clipAttributeMenuChanged},
        {"trackAttributeMenuChanged:", &TQTimelineTrackHeaderLayer::trackAttributeMenuChanged},
    });
    return table;
}

TQTimelineAttributeRef TQTimelineTrackHeaderLayer::menuAttributeOfSender(QObject *sender) const
{
    const Object *chosen = objectFromVariant(representedObjectOfSender(sender));
    for (const TQTimelineAttributeRef &attribute : myMenuAttributes)
        if (chosen && dynamic_cast<const Object *>(attribute.get()) == chosen)
            return attribute;
    return nullptr;
}

void TQTimelineTrackHeaderLayer::clipAttributeMenuChanged(QObject *sender) { attributeMenuChanged(sender); }

void TQTimelineTrackHeaderLayer::trackAttributeMenuChanged(QObject *sender) { attributeMenuChanged(sender); }

void TQTimelineTrackHeaderLayer::attributeMenuChanged(QObject *sender)
{
    const TQTimelineAttributeRef attribute = menuAttributeOfSender(sender);
    TQTimelineView *view = myTrackLayer ? myTrackLayer->timelineView() : nullptr;
    if (!attribute || !view || attribute == shownAttribute())
        return;
    TQTimelineViewDataSource *source = view->dataSource();
    // No attribute row for this kind of attribute: the row then shows none.
    myTrackLayer->setAttributeLayer(source ? source->attributeLayerForForTimelineView(*view, attribute) : nullptr);
    updateGUI();
}

// Title editing --------------------------------------------------------------------------------

UndoManager *TQTimelineTrackHeaderLayer::undoManager() const
{
    TQTimelineView *view = myTrackLayer ? myTrackLayer->timelineView() : nullptr;
    TQTimelineViewDataSource *source = view ? view->dataSource() : nullptr;
    return source ? source->undoManagerForTimelineView(*view) : nullptr;
}

void TQTimelineTrackHeaderLayer::startEditingTitleWithEvent(const MouseEvent &, TQTimelineHeaderView &view)
{
    FieldEditor *editor = FieldEditor::fieldEditorForWindow(&view);
    if (!editor || !track())
        return;
    const Rect title = convertRectFromBase(myTitleLayer->convertRectToLayer(myTitleLayer->bounds(), view.rootLayer().get())).insetBy(1, 1);
    editor->setFont(systemFont(kTQHeaderTitleFontSize, true));
    editor->setStyleSheet(QStringLiteral("background: white; color: black;"));
    endTitleSession();
    mySessionUndoManager = undoManager();
    mySessionView = &view;
    if (mySessionUndoManager) {
        // Each keystroke renames at once; the whole session is one undo step.
        mySessionUndoManager->beginUndoGrouping();
        mySessionGroupOpen = true;
        NotificationCenter::defaultCenter().addObserver(kUndoManagerCheckpointNotification, mySessionUndoManager, [this](const Notification &) {
            if (FieldEditor *e = mySessionView ? FieldEditor::fieldEditorForWindow(mySessionView) : nullptr; e && e->isEditingFor(this))
                e->endEditing();
            endTitleSession();
        }, this);
    }
    const TQTimelineTrackRef t = track();
    editor->beginEditing(view, title, t->title(), std::dynamic_pointer_cast<TQTimelineTrackHeaderLayer>(shared_from_this()));
}

bool TQTimelineTrackHeaderLayer::isEditingTitle() const
{
    FieldEditor *editor = mySessionView ? FieldEditor::fieldEditorForWindow(mySessionView) : nullptr;
    return editor && editor->isEditingFor(this);
}

void TQTimelineTrackHeaderLayer::fieldEditorTextDidChange(FieldEditor &editor)
{
    if (const TQTimelineTrackRef t = track())
        t->setTitle(editor.text());
    updateGUI();
}

void TQTimelineTrackHeaderLayer::fieldEditorDidEndEditing(FieldEditor &editor, FieldEditorEnd)
{
    if (const TQTimelineTrackRef t = track())
        t->setTitle(editor.text());
    endTitleSession();
    updateGUI();
}

void TQTimelineTrackHeaderLayer::endTitleSession()
{
    NotificationCenter::defaultCenter().removeObserver(this);
    if (!mySessionGroupOpen)
        return;
    mySessionGroupOpen = false;
    if (UndoManager *undo = mySessionUndoManager) {
        undo->setActionName(translated("Change track name"));
        undo->endUndoGrouping();
    }
    mySessionUndoManager = nullptr;
}

void TQTimelineTrackHeaderLayer::detach()
{
    if (FieldEditor *editor = mySessionView ? FieldEditor::fieldEditorForWindow(mySessionView) : nullptr; editor && editor->isEditingFor(this))
        editor->abortEditing();
    endTitleSession();
    if (myAttributeLayerMenu)
        myAttributeLayerMenu->cancelTracking();
}

// Tracking areas -------------------------------------------------------------------------------

void TQTimelineTrackHeaderLayer::addTrackingAreasToView(TQTimelineHeaderView &view)
{
    layoutIfNeeded();
    const Layer *root = view.rootLayer().get();
    const Rect r = convertRectFromBase(convertRectToLayer(bounds(), root));
    const double z = std::min(kTQHeaderEdgeZone, r.height() * kTQHeaderEdgeZoneFraction);
    if (z < 1)
        return;
    const auto self = std::dynamic_pointer_cast<TQTimelineTrackHeaderLayer>(shared_from_this());
    const unsigned inside = kTrackingEnteredAndExited | kTrackingCursorUpdate;
    view.addTrackingAreaForHeader(Rect(r.minX(), r.maxY() - z, r.width(), z), kTrackingCursorUpdate, self, {QCursor(Qt::SizeVerCursor), nullptr});
    view.addTrackingAreaForHeader(Rect(r.minX(), r.minY(), r.width(), z), kTrackingCursorUpdate, self, {QCursor(Qt::SizeVerCursor), nullptr});
    const auto over = [&](Layer *sublayer, Qt::CursorShape cursor) {
        const Rect f = convertRectFromBase(sublayer->convertRectToLayer(sublayer->bounds(), root));
        view.addTrackingAreaForHeader(f, inside, self, {QCursor(cursor), sublayer});
    };
    over(myTitleLayer.get(), Qt::IBeamCursor);
    over(myCompositingFilterImageLayer.get(), Qt::ArrowCursor);
    if (!myAttributeLayer->isHidden())
        over(myAttributeLayer.get(), Qt::ArrowCursor);
}

void TQTimelineTrackHeaderLayer::appendTrackingGeometry(std::vector<Rect> &geometry)
{
    layoutIfNeeded();
    geometry.push_back(frame());
    geometry.push_back(myTitleLayer->frame());
    geometry.push_back(myCompositingFilterImageLayer->frame());
    geometry.push_back(myAttributeLayer->isHidden() ? Rect::null() : myAttributeLayer->frame());
}

void TQTimelineTrackHeaderLayer::cursorUpdate(const AreaInfo &info, TQTimelineHeaderView &view) { view.setCursor(info.cursor); }

void TQTimelineTrackHeaderLayer::mouseEntered(const AreaInfo &info)
{
    myCompositingFilterImageLayer->setBorderWidth(info.layer == myCompositingFilterImageLayer.get() ? kTQHeaderHoverBorderWidth : 1);
    myAttributeLayer->setBorderWidth(info.layer == myAttributeLayer.get() ? kTQHeaderHoverBorderWidth : 1);
}

void TQTimelineTrackHeaderLayer::mouseExited(const AreaInfo &)
{
    myCompositingFilterImageLayer->setBorderWidth(1);
    myAttributeLayer->setBorderWidth(1);
}

QStringList TQTimelineTrackHeaderLayer::compositeFilterNames()
{
    QStringList names = Filter::filterNamesInCategory(kCICategoryCompositeOperation);
    std::stable_sort(names.begin(), names.end(), [](const QString &a, const QString &b) {
        return Filter::localizedNameForFilterName(a) < Filter::localizedNameForFilterName(b);
    });
    return names;
}

} // namespace tq
