/*
 * Equips a scroll view with zoom buttons and carries out their commands. Clicks and the four named
 * zoom methods all end in zoom(), which hands the command to the document view if its command
 * table holds it, and otherwise scales that view along one axis. A frame change of the document
 * view schedules a delayed pass on the main run loop, which enables or disables the buttons by
 * asking the same document view. One table ties each button to its command and look, and serves
 * both set-up and validation.
 */
#include "Classes/views/TQScrollView.h"

#include "Classes/views/TQView.h"
#include "Platform/Base/RunLoop.h"
#include "Platform/Base/StringsTable.h"
#include "Platform/Imaging/ImageAdditions.h"
#include "Platform/Kit/Responder.h"

#include <QIcon>
#include <QPixmap>
#include <QToolButton>

namespace tq {

namespace {

// Scheduling and cancelling must use the same key, or a new request would not replace the waiting
// one.
const QString kValidateZoomButtonsKey = QStringLiteral("validateZoomButtons:");

struct ZoomButtonLook {
    ZoomButton which;
    const QString &command;
    const char *image;
    const char *title; // shown when the image is missing
    const char *toolTip;
};

// The four buttons; the vertical zoom-in title keeps its trailing blank.
const ZoomButtonLook kButtons[] = {
    {ZoomButton::VerticalZoomIn, kTQZoomInVerticalCommand, "tinyZoomIn", "+ ", "Zoom in vertical"},
    {ZoomButton::VerticalZoomOut, kTQZoomOutVerticalCommand, "tinyZoomOut", "-", "Zoom out vertical"},
    {ZoomButton::HorizontalZoomOut, kTQZoomOutHorizontalCommand, "tinyZoomOut", "-", "Zoom out horizontal"},
    {ZoomButton::HorizontalZoomIn, kTQZoomInHorizontalCommand, "tinyZoomIn", "+", "Zoom in horizontal"},
};

bool isHorizontal(ZoomButton which) { return which == ZoomButton::HorizontalZoomIn || which == ZoomButton::HorizontalZoomOut; }

} // namespace

TQScrollView::TQScrollView(QWidget *parent) : ScrollView(parent) {}

// The delayed validation captures this view, so a request still waiting must be cancelled before
// the view is gone.
TQScrollView::~TQScrollView() { RunLoop::main().cancelPreviousPerformRequests(this); }

void TQScrollView::awakeFromNib()
{
    setHasVerticalZoomControls(true);
    setHasHorizontalZoomControls(true);
}

void TQScrollView::setHasHorizontalZoomControls(bool on)
{
    // The base call comes first because configureButtons works on whatever buttons zoomButton()
    // returns at that moment.
    ScrollView::setHasHorizontalZoomControls(on);
    configureButtons(Qt::Horizontal);
}

void TQScrollView::setHasVerticalZoomControls(bool on)
{
    ScrollView::setHasVerticalZoomControls(on);
    configureButtons(Qt::Vertical);
}

void TQScrollView::configureButtons(Qt::Orientation axis)
{
    for (const ZoomButtonLook &entry : kButtons) {
        // Skips the other axis: for Qt::Vertical a horizontal entry compares true with false and
        // is passed over.
        if (isHorizontal(entry.which) != (axis == Qt::Horizontal))
            continue;
        QToolButton *button = zoomButton(entry.which);
        // The mark on the button keeps a second call from connecting it again, which would zoom
        // twice for one click.
        if (!button || button->property("tqConfigured").toBool())
            continue;
        button->setProperty("tqConfigured", true);
        const QImage image = CreateCGImageForImageResource(QString::fromLatin1(entry.image));
        if (!image.isNull()) {
            button->setIcon(QIcon(QPixmap::fromImage(image)));
            button->setText(QString());
            button->setToolButtonStyle(Qt::ToolButtonIconOnly);
        } else {
            button->setText(QString::fromLatin1(entry.title));
            button->setToolButtonStyle(Qt::ToolButtonTextOnly);
        }
        QFont font = button->font();
        font.setBold(true);
        button->setFont(font);
        button->setToolTip(localized(QString::fromLatin1(entry.toolTip)));
        const QString command = entry.command;
        connect(button, &QToolButton::clicked, this, [this, command] { zoom(command); });
    }
}

void TQScrollView::zoomInHorizontal() { zoom(kTQZoomInHorizontalCommand); }
void TQScrollView::zoomOutHorizontal() { zoom(kTQZoomOutHorizontalCommand); }
void TQScrollView::zoomInVertical() { zoom(kTQZoomInVerticalCommand); }
void TQScrollView::zoomOutVertical() { zoom(kTQZoomOutVerticalCommand); }

void TQScrollView::zoom(const QString &command)
{
    View *doc = documentView();
    if (!doc)
        return;
    // A document view that answers the command does the whole zoom, so neither the scaling nor the
    // redraw below runs.
    if (auto *responder = dynamic_cast<CommandResponder *>(doc); responder && responder->commandTable().contains(command)) {
        responder->commandTable().perform(responder, command, this);
        return;
    }
    // Anything but the four commands would count as a vertical zoom out, so callers must pass one
    // of them.
    const bool horizontal = command == kTQZoomInHorizontalCommand || command == kTQZoomOutHorizontalCommand;
    const bool in = command == kTQZoomInHorizontalCommand || command == kTQZoomInVerticalCommand;
    const auto scaled = [&](Size s, double factor) {
        return horizontal ? Size(s.width * factor, s.height) : Size(s.width, s.height * factor);
    };
    // Frame and bounds scale in opposite directions. Zooming in takes a frame width of 300 to 450,
    // but a bounds width of 300 to 200, so that less content fills the same space. Any other
    // method value resizes nothing and only redraws.
    if (myZoomMethod == ZoomByFrame)
        doc->setFrameSize(scaled(doc->frame().size, in ? kTQScrollViewZoomFactor : 1 / kTQScrollViewZoomFactor));
    else if (myZoomMethod == ZoomByBounds)
        doc->setBoundsSize(scaled(doc->bounds().size, in ? 1 / kTQScrollViewZoomFactor : kTQScrollViewZoomFactor));
    doc->setNeedsDisplay();
    if (auto *view = qobject_cast<TQView *>(doc); view && view->layer())
        view->layer()->setNeedsDisplay();
}

// With no document view the cast gives null as well, so the buttons stay enabled then.
bool TQScrollView::validateUserInterfaceItem(const QString &command) const
{
    auto *responder = dynamic_cast<CommandResponder *>(documentView());
    if (!responder)
        return true;
    CommandItem item{command, {}, false, nullptr};
    return responder->validateCommand(item);
}

void TQScrollView::validateZoomButtons()
{
    for (const ZoomButtonLook &entry : kButtons)
        if (QToolButton *button = zoomButton(entry.which))
            button->setEnabled(validateUserInterfaceItem(entry.command));
}

void TQScrollView::documentViewFrameDidChange()
{
    RunLoop &loop = RunLoop::main();
    // Dropping the waiting request restarts the delay: changes at 0, 0.05 and 0.08 seconds lead to
    // one validation, at about 0.18.
    loop.cancelPreviousPerformRequests(this, kValidateZoomButtonsKey, {});
    loop.performAfterDelay(this, kValidateZoomButtonsKey, {}, kTQZoomValidationDelay, [this] { validateZoomButtons(); });
}

bool TQScrollView::isZoomValidationPending() const { return RunLoop::main().hasPendingPerforms(this); }

} // namespace tq
