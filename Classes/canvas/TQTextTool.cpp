// The text tool: a press edits the text under it in a panel laid over the canvas, or drags out
// a new text and edits that. Every change of the text reaches the graphic at once; the whole
// session (the new graphic included) is one undo step. The session ends when the panel stops
// being key, and also before the document resets, before any undo or redo and before the
// canvas's window closes, so that it never writes into a text that is gone.
#include "Classes/canvas/TQCanvas.h"
#include "Classes/canvas/TQCanvasTool.h"

#include "Classes/model/TQGraphicAttribute.h"
#include "Classes/model/TQGraphicsTrack.h"
#include "Classes/model/TQDocumentNotifications.h"
#include "Classes/model/TQScene.h"
#include "Classes/model/TQText.h"
#include "Classes/model/TQTextAttributes.h"
#include "Platform/Base/Color.h"
#include "Platform/Base/NotificationCenter.h"
#include "Platform/Base/Translate.h"
#include "Platform/Base/UndoManager.h"
#include "Platform/Document/PersistentDocument.h"
#include "Platform/Kit/MouseTracking.h"
#include "Platform/Store/ManagedObjectContext.h"

#include <QApplication>
#include <QEvent>
#include <QFontMetricsF>
#include <QScopedValueRollback>
#include <QTextEdit>
#include <cmath>

namespace tq {

namespace {

const QString kAttributedStringKey = QStringLiteral("attributedString");
const QString kTypingUndoName = QStringLiteral("Typing");
constexpr unsigned kArrowToolIndex = 0;
// The typing attributes of a new text: bold, this size, black on a light background.
constexpr double kNewTextPointSize = 18.0;
constexpr double kLightBackgroundBrightness = 0.5;
// The panel lies over the text's rectangle, widened and moved a little to the left.
constexpr double kPanelWiden = 7.0;
constexpr double kPanelShiftLeft = 4.0;
// Fill colours this transparent are edited over the scene's background instead.
constexpr double kMinFillAlpha = 0.1;
constexpr double kPanelBackgroundAlpha = 0.75;

Color sceneBackground(const TQScene *scene)
{
    const QVariant value = scene ? scene->backgroundColor() : QVariant();
    return value.canConvert<Color>() ? value.value<Color>() : Color(0, 0, 0, 1);
}

} // namespace

// The editor's panel -----------------------------------------------------------------------------

TQTextEditingWindow::TQTextEditingWindow(QWidget *parentWindow) : Panel(kPanelKeyNotMain, parentWindow), myParent(parentWindow)
{
    setWindowFlag(Qt::FramelessWindowHint, true);
    setAttribute(Qt::WA_TranslucentBackground);
    myTextView = new QTextEdit;
    myTextView->setAcceptRichText(true);
    myTextView->setFrameStyle(0);
    myTextView->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    myTextView->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    myTextView->setLineWrapMode(QTextEdit::WidgetWidth); // grows downwards, never sideways
    // The document's undo manager owns the session's changes; the view keeps no history.
    myTextView->setUndoRedoEnabled(false);
    setContentView(myTextView);
    resize(kInitialSide, kInitialSide);
    setFocusProxy(myTextView);
}

bool TQTextEditingWindow::event(QEvent *event)
{
    if (event->type() == QEvent::WindowDeactivate)
        emit didResignKey();
    return Panel::event(event);
}

// The tool -------------------------------------------------------------------------------------

TQTextCanvasTool::TQTextCanvasTool()
{
    NotificationCenter &center = NotificationCenter::defaultCenter();
    center.addObserver(kTQDocumentWillResetNotification, nullptr, [this](const Notification &n) {
        const auto *document = qobject_cast<const PersistentDocument *>(n.object);
        if (myEditedText && (!document || document->managedObjectContext() == myEditedText->managedObjectContext()))
            endEditing();
    }, this);
    // Before undo or redo looks at the open groups, the session closes its own.
    center.addObserver(kUndoManagerCheckpointNotification, nullptr, [this](const Notification &n) {
        if (mySessionGroupOpen && n.object == myUndoManager)
            endEditing();
    }, this);
}

TQTextCanvasTool::~TQTextCanvasTool()
{
    NotificationCenter::defaultCenter().removeObserver(this);
    // The canvas owns its tools and may be halfway gone: the session ends without it.
    myCanvas = nullptr;
    endEditing();
    if (myWindow)
        myWindow->orderOut();
}

QCursor TQTextCanvasTool::cursor() const { return QCursor(Qt::IBeamCursor); }

TQText *TQTextCanvasTool::editedTextGraphic() const { return myEditedText.data(); }

QTextEdit *TQTextCanvasTool::textView(TQCanvas &canvas)
{
    QWidget *parent = canvas.window();
    if (!myWindow || myWindow->parentWindow() != parent) {
        myWindow = std::make_unique<TQTextEditingWindow>(parent);
        connect(myWindow.get(), &TQTextEditingWindow::didResignKey, this, [this] { endEditing(); });
        connect(myWindow->textView(), &QTextEdit::textChanged, this, [this] { textDidChange(); });
    }
    return myWindow->textView();
}

TQText *TQTextCanvasTool::textHitByEvent(const MouseEvent &event, const TQCanvas &canvas) const
{
    TQCanvas::Hit hit;
    canvas.getAttributeKeyForEvent(event, hit);
    if (hit.graphics.size() != 1)
        return nullptr;
    return qobject_cast<TQText *>(objectFromVariant(hit.graphics.front()));
}

TQText *TQTextCanvasTool::createTextGraphicWithEvent(const MouseEvent &event, TQCanvas &canvas)
{
    const Point p0 = canvas.locationOfEvent(event);
    TQPlacedGraphic placed;
    bool placedOnce = false;
    Rect previous;
    const auto place = [&] {
        if (!placedOnce) {
            placedOnce = true;
            placed = placeNewGraphic(canvas);
        }
    };
    trackMouse(canvas, event, [&](const MouseEvent &drag) {
        place();
        if (!placed.graphic || !placed.origin || !placed.frame)
            return;
        const Rect r = tqRectSpannedByPoints(p0, canvas.locationOfEvent(drag));
        placed.origin->setCurrentValue(QVariant::fromValue(r.origin));
        placed.frame->setCurrentValue(QVariant::fromValue(Rect(Point(), r.size)));
        // The graphic pushes its values into itself once per turn: this drag step is newer.
        if (TQScene *scene = canvas.scene())
            scene->setIsPreparedForRenderingForGraphic(false, placed.graphic);
        placed.graphic->prepareForRendering();
        canvas.setNeedsDisplayInRect(previous);
        canvas.setNeedsDisplayInRect(r);
        previous = r;
        canvas.displayIfNeeded();
    });
    place(); // a click without a drag makes a text of the default frame
    return qobject_cast<TQText *>(placed.graphic);
}

void TQTextCanvasTool::mouseDown(const MouseEvent &event, TQCanvas &canvas) { beginSession(nullptr, event, canvas); }

void TQTextCanvasTool::editTextForPress(TQText *text, const MouseEvent &event, TQCanvas &canvas) { beginSession(text, event, canvas); }

void TQTextCanvasTool::beginSession(TQText *known, const MouseEvent &event, TQCanvas &canvas)
{
    if (!canvas.scene() || !canvas.selectionManager())
        return;
    // A press while a text is being edited only ends the editing: the panel may not have heard
    // yet that it resigned key, and the user clicked to finish typing, not to start a new text.
    if (myEditedText || mySessionGroupOpen) {
        endEditing();
        return;
    }
    ManagedObjectContext *context = canvas.scene()->managedObjectContext();
    myUndoManager = context ? context->undoManager() : nullptr;
    if (myUndoManager) {
        myUndoManager->beginUndoGrouping();
        mySessionGroupOpen = true;
    }
    TQText *text = known ? known : textHitByEvent(event, canvas);
    myEditedTextIsNew = !text;
    if (!text)
        text = createTextGraphicWithEvent(event, canvas);
    if (!text) {
        closeSession();
        return;
    }
    startSession(text, canvas);
}

void TQTextCanvasTool::startSession(TQText *text, TQCanvas &canvas)
{
    myEditedText = text;
    myCanvas = &canvas;
    if (TQGraphicAttribute *attribute = text->graphicAttributeForKey(kAttributedStringKey))
        canvas.selectionManager()->setSelectedGraphicClipAttributes({toVariant(attribute)});
    QTextEdit *view = textView(canvas);
    TQTextEditingWindow *panel = myWindow.get();
    const Color background = sceneBackground(canvas.scene());

    myIsLoading = true;
    if (text->attributedString()) {
        const std::unique_ptr<QTextDocument> document = tqTextDocumentFromAttributedString(*text->attributedString());
        view->setDocument(document->clone(view));
    } else {
        view->setDocument(new QTextDocument(view));
        view->selectAll();
        QTextCharFormat typing;
        QFont font = QApplication::font();
        font.setBold(true);
        font.setPointSizeF(kNewTextPointSize);
        typing.setFont(font);
        const double brightness = std::max({background.red, background.green, background.blue});
        typing.setForeground(brightness > kLightBackgroundBrightness ? Qt::black : Qt::white);
        view->setCurrentCharFormat(typing);
    }
    myIsLoading = false;

    // Over the text's rectangle on the screen, never smaller than the least side. The values of
    // this turn's drag reach the graphic and its track first.
    for (TQGraphic *g : {static_cast<TQGraphic *>(text), static_cast<TQGraphic *>(text->track())})
        if (g)
            for (TQGraphicAttribute *attribute : g->graphicAttributes())
                attribute->updateGraphic();
    // A frame smaller than its margins gives a rectangle of negative size. A new text has no
    // line yet: the typing font's line stands in, so the panel lies where the text will show.
    const double typingLine = QFontMetricsF(view->currentCharFormat().font()).lineSpacing();
    Rect r = (text->firstLineHeight() > 0 ? text->textRectangle() : text->textRectangleHoldingLine(typingLine)).standardized();
    r.origin = text->affineTransformToGlobal().transformPoint(r.origin);
    r = Rect(r.origin.x - kPanelShiftLeft, r.origin.y, r.width() + kPanelWiden, r.height());
    const QPointF topLeft = canvas.convertPointToScreen(Point(r.minX(), r.maxY()));
    const QPointF bottomRight = canvas.convertPointToScreen(Point(r.maxX(), r.minY()));
    const double w = std::max(TQTextEditingWindow::kMinimumSide, bottomRight.x() - topLeft.x());
    const double h = std::max(TQTextEditingWindow::kMinimumSide, bottomRight.y() - topLeft.y());
    panel->setGeometry(QRect(topLeft.toPoint(), QSize(int(std::lround(w)), int(std::lround(h)))));

    Color fill = text->fillColor();
    if (fill.alpha < kMinFillAlpha)
        fill = background;
    QPalette palette = view->palette();
    palette.setColor(QPalette::Base, QColor::fromRgbF(fill.red, fill.green, fill.blue, kPanelBackgroundAlpha));
    view->setPalette(palette);

    if (QWidget *window = canvas.window())
        window->installEventFilter(this);
    panel->orderFront();
    panel->activateWindow();
    view->setFocus();
    if (text->attributedString())
        view->selectAll(); // an empty text keeps its typing attributes
}

bool TQTextCanvasTool::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::Close && myCanvas && watched == myCanvas->window())
        endEditing();
    return TQDrawingCanvasTool::eventFilter(watched, event);
}

void TQTextCanvasTool::textDidChange()
{
    if (myIsLoading || !myEditedText || !myWindow)
        return;
    if (TQGraphicAttribute *attribute = myEditedText->graphicAttributeForKey(kAttributedStringKey))
        attribute->setCurrentValue(QVariant::fromValue(tqAttributedStringFromTextDocument(*myWindow->textView()->document())));
}

void TQTextCanvasTool::endEditing()
{
    if (myIsEnding)
        return;
    const QScopedValueRollback<bool> ending(myIsEnding, true);
    if (myCanvas) {
        if (QWidget *window = myCanvas->window())
            window->removeEventFilter(this);
    }
    if (myWindow)
        myWindow->orderOut();
    if (!myEditedText && !mySessionGroupOpen) {
        myCanvas = nullptr;
        return;
    }
    if (myCanvas)
        myCanvas->setCurrentCanvasToolIndex(kArrowToolIndex);
    textDidChange();
    // A new text the user typed nothing into is no text: it goes again, with no undo step.
    const bool leftEmpty = myEditedTextIsNew && myEditedText
                           && (!myEditedText->attributedString() || myEditedText->attributedString()->string.isEmpty());
    myEditedText = nullptr;
    myEditedTextIsNew = false;
    myCanvas = nullptr;
    closeSession(leftEmpty);
}

void TQTextCanvasTool::closeSession(bool discard)
{
    if (!mySessionGroupOpen)
        return;
    mySessionGroupOpen = false;
    if (!myUndoManager)
        return;
    if (discard) {
        myUndoManager->endUndoGroupingAndDiscard();
        return;
    }
    // The name the desktop's text editing gives; a session that changed nothing leaves no step
    // and renames none.
    if (myUndoManager->hasOpenChanges())
        myUndoManager->setActionName(tq_translateString(kTypingUndoName));
    myUndoManager->endUndoGrouping();
}

} // namespace tq
