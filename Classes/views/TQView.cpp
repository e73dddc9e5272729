/*
 * Adds animated moves, insertion and removal to the kit's view, and logs a message when a layer
 * that is not tiled gets very wide. A move records its target under a lock, then either jumps
 * there or steps through interpolated frames set by the base class. Insertion fades the new view
 * in, while removal takes the view out at once and fades a picture of it. The last function tells
 * the interface loader how to build the view classes by name.
 */
#include "Classes/views/TQView.h"

#include "Classes/views/TQGradientView.h"
#include "Classes/views/TQPopupSlider.h"
#include "Classes/views/TQScrollView.h"
#include "Platform/Base/Log.h"
#include "Platform/Kit/Animation.h"
#include "Platform/Kit/InterfaceLoader.h"

#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QPointer>
#include <QTimer>
#include <atomic>

namespace tq {

namespace {

// One switch shared by all views; being atomic, it can be read and set from different threads
// without a lock.
std::atomic<bool> &classSwitch()
{
    static std::atomic<bool> on{true};
    return on;
}

Rect interpolated(const Rect &from, const Rect &to, double t)
{
    // Position and size move separately and linearly: halfway from width 100 to 200 gives 150.
    const auto mix = [t](double a, double b) { return a + (b - a) * t; };
    return Rect(mix(from.minX(), to.minX()), mix(from.minY(), to.minY()), mix(from.width(), to.width()),
                mix(from.height(), to.height()));
}

// Fades `widget` between two opacities over the view animation's length through an opacity
// effect it owns; at the end the effect goes (or, when `deleteAtEnd`, the widget itself). A widget
// that already carries an effect of its own keeps it and is not faded: Qt gives a widget one.
void fade(QWidget *widget, double from, double to, bool deleteAtEnd)
{
    if (widget->graphicsEffect()) {
        // Without a fade there is no end handler to delete the widget, so that must be arranged
        // here.
        if (deleteAtEnd)
            widget->deleteLater();
        return;
    }
    auto *effect = new QGraphicsOpacityEffect(widget);
    // Set before the effect is attached, so the widget is not painted once at full opacity before
    // fading in.
    effect->setOpacity(from);
    widget->setGraphicsEffect(effect);
    // The effect is the animation's parent, so the plain pointer in the progress handler cannot
    // outlive its target.
    auto *animation = new Animation(kTQViewAnimationDuration, Animation::Curve::EaseInOut, effect);
    animation->setProgressHandler([effect, from, to](double t) { effect->setOpacity(from + (to - from) * t); });
    // Later, not in the handler: dropping the effect deletes the animation that is calling.
    animation->setEndHandler([widget = QPointer<QWidget>(widget), effect = QPointer<QGraphicsEffect>(effect), deleteAtEnd] {
        QTimer::singleShot(0, widget, [widget, effect, deleteAtEnd] {
            // An effect is removed only if it is still the widget's current one, so that one set
            // in the meantime survives.
            if (deleteAtEnd)
                widget->deleteLater();
            else if (effect && widget->graphicsEffect() == effect)
                widget->setGraphicsEffect(nullptr);
        });
    });
    animation->start();
}

} // namespace

TQViewLayer::~TQViewLayer() = default;

TQView::TQView(QWidget *parent) : View(parent) { init(); }

TQView::TQView(const Rect &frame, QWidget *parent) : View(frame, parent) { init(); }

TQView::~TQView() = default;

// Starts the target at the real frame, so a first request for the frame the view already has does
// nothing.
void TQView::init() { myTargetFrame = frame(); }

bool TQView::classAnimationsEnabled() { return classSwitch().load(); }

void TQView::setClassAnimationsEnabled(bool on) { classSwitch().store(on); }

Rect TQView::targetFrame() const
{
    // A rect is several numbers, so without the lock a reader could get half of an old target and
    // half of a new one.
    std::lock_guard lock(myTargetFrameLock);
    return myTargetFrame;
}

void TQView::setTargetFrame(const Rect &rect)
{
    std::lock_guard lock(myTargetFrameLock);
    myTargetFrame = rect;
}

QString TQView::viewDescription() const
{
    // Keeps what follows the last "::", so "tq::TQView" is logged as "TQView".
    const QString cls = QString::fromLatin1(metaObject()->className()).section(QLatin1String("::"), -1);
    return objectName().isEmpty() ? cls : QStringLiteral("%1 '%2'").arg(cls, objectName());
}

bool TQView::hasWideUntiledLayer(double width) const
{
    return width > kTQViewMaximumUntiledWidth && myLayer && !myLayer->isTiled();
}

void TQView::warnIfWideUntiled(const Rect &newFrame) const
{
    if (hasWideUntiledLayer(newFrame.width()))
        logMessage(QStringLiteral("Setting frame to %1 for view %2 with untiled layer!").arg(stringFromRect(newFrame), viewDescription()));
}

void TQView::setFrame(const Rect &newFrame)
{
    warnIfWideUntiled(newFrame);
    View::setFrame(newFrame);
}

void TQView::setLayer(std::shared_ptr<TQViewLayer> newLayer)
{
    // Tests the incoming layer, as myLayer still holds the old one, and must run before the move
    // below empties the pointer.
    if (newLayer && !newLayer->isTiled() && frame().width() > kTQViewMaximumUntiledWidth)
        logMessage(QStringLiteral("Setting layer %1 of %2 with frame:%3").arg(newLayer->description(), viewDescription(), stringFromRect(frame())));
    myLayer = std::move(newLayer);
}

bool TQView::animateFrameToRect(const Rect &rect)
{
    // Compares with the target, not the current frame: asking again for the rect a running move is
    // heading to leaves that move alone and returns false.
    if (rect == targetFrame())
        return false;
    warnIfWideUntiled(rect);
    setTargetFrame(rect);
    // The old move must stop before a new frame is set, or its next step would pull the view back
    // onto the old path.
    if (myFrameAnimation)
        myFrameAnimation->stop();
    if (!animates()) {
        myFrameAnimation.reset();
        View::setFrame(rect);
        return true;
    }
    // From wherever the frame is now, so that a new target takes over a running move smoothly.
    const Rect from = frame();
    myFrameAnimation = std::make_unique<Animation>(kTQViewAnimationDuration);
    // Calling the base class directly skips the width warning in setFrame, which was already given
    // once above, for each step.
    myFrameAnimation->setProgressHandler([this, from, rect](double t) { View::setFrame(interpolated(from, rect, t)); });
    // Ends on the exact rect, free of rounding from the interpolation.
    myFrameAnimation->setEndHandler([this, rect] { View::setFrame(rect); });
    myFrameAnimation->start();
    return true;
}

void TQView::animateAddSubview(View *view)
{
    if (!view || view->superview() == this)
        return;
    addSubview(view);
    if (animates())
        fade(view, 0, 1, false);
}

void TQView::animateRemoveFromSuperview()
{
    QWidget *from = superview();
    if (!from)
        return;
    // A hidden or empty view has no picture worth fading, so it is just taken out.
    if (animates() && isVisible() && !size().isEmpty()) {
        // The view leaves the tree at once, as callers expect; what fades is its picture.
        auto *ghost = new QLabel(from);
        ghost->setObjectName(QStringLiteral("TQViewFadingOut"));
        ghost->setAttribute(Qt::WA_TransparentForMouseEvents);
        // The picture must be taken while the view is still in place, before hide() and
        // setParent() below. The ghost shares the old parent, so the view's geometry fits it
        // unchanged.
        ghost->setPixmap(grab());
        ghost->setGeometry(geometry());
        ghost->show();
        fade(ghost, 1, 0, true);
    }
    hide();
    // From here no parent widget deletes the view; whoever removed it has to keep or delete it.
    setParent(nullptr);
}

void TQRegisterViewClasses()
{
    InterfaceLoader::registerViewClass(QStringLiteral("TQView"), [](QWidget *parent) { return new TQView(parent); });
    InterfaceLoader::registerViewClass(QStringLiteral("TQGradientView"), [](QWidget *parent) { return new TQGradientView(parent); });
    InterfaceLoader::registerViewClass(QStringLiteral("TQScrollView"), [](QWidget *parent) {
        auto *view = new TQScrollView(parent);
        // Done here and not in the constructor, so only scroll views built by the loader get both
        // pairs of zoom controls by themselves.
        view->awakeFromNib();
        return view;
    });
    InterfaceLoader::registerViewClass(QStringLiteral("TQPopupSlider"), [](QWidget *parent) { return new TQPopupSlider(parent); });
}

} // namespace tq
