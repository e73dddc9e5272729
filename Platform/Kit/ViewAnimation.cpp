/*
 * Moves and fades several views along one clock. start() records where each view stands, then
 * makes an Animation whose progress handler calls step() and whose end handler calls finish().
 * step() mixes between the recorded start and the entry's end; finish() sets the exact ends and
 * then runs the end handler. Entries and starts are matched by index, so the starts are captured
 * anew at each start().
 */
#include "Platform/Kit/ViewAnimation.h"

#include "Platform/Kit/View.h"

namespace tq {

namespace {

// Origin and size each move linearly: from x 10 to x 30, t = 0.25 gives 10 + 20 * 0.25 = 15.
Rect mixed(const Rect &from, const Rect &to, double t)
{
    const auto mix = [t](double a, double b) { return a + (b - a) * t; };
    return Rect(mix(from.minX(), to.minX()), mix(from.minY(), to.minY()), mix(from.width(), to.width()), mix(from.height(), to.height()));
}

} // namespace

ViewAnimation::ViewAnimation(std::vector<ViewAnimationEntry> entries, QObject *parent) : QObject(parent), myEntries(std::move(entries)) {}

ViewAnimation::~ViewAnimation() = default;

void ViewAnimation::setDurationSeconds(double seconds)
{
    // Read only in start(), so a running animation keeps the duration it began with.
    myDuration = seconds;
}

void ViewAnimation::setViewAnimations(std::vector<ViewAnimationEntry> entries)
{
    const bool running = isAnimating();
    if (running)
        myAnimation->stop();
    myEntries = std::move(entries);
    if (running)
        start();
}

bool ViewAnimation::isAnimating() const { return myAnimation && myAnimation->isAnimating(); }

void ViewAnimation::captureStarts()
{
    myStarts.clear();
    for (const ViewAnimationEntry &e : myEntries) {
        Start s;
        if (e.view) {
            s.frame = e.view->frame();
            // A hidden view fades in from nothing.
            s.alpha = e.fade == ViewAnimationEntry::Fade::In && e.view->isHidden() ? 0 : e.view->alphaValue();
        }
        // Pushed for a gone view too, so that the indices stay in step with myEntries.
        myStarts.push_back(s);
    }
}

void ViewAnimation::start()
{
    if (isAnimating())
        myAnimation->stop();
    // Comes before the loop below, which shows the hidden views and sets their alpha to 0:
    // captureStarts() has to see them as they were.
    captureStarts();
    for (const ViewAnimationEntry &e : myEntries)
        if (e.view && e.fade == ViewAnimationEntry::Fade::In) {
            e.view->setAlphaValue(0);
            e.view->show();
        }
    myAnimation = std::make_unique<Animation>(myDuration, Animation::Curve::EaseInOut);
    myAnimation->setProgressHandler([this](double t) { step(t); });
    myAnimation->setEndHandler([this] { finish(); });
    myAnimation->start();
}

void ViewAnimation::stop()
{
    if (myAnimation)
        myAnimation->stop();
}

void ViewAnimation::setCurrentTime(double seconds)
{
    if (myAnimation)
        myAnimation->setCurrentTime(seconds);
}

void ViewAnimation::step(double t)
{
    for (size_t i = 0; i < myEntries.size() && i < myStarts.size(); ++i) {
        const ViewAnimationEntry &e = myEntries[i];
        View *v = e.view;
        if (!v)
            continue;
        if (e.endFrame)
            v->setFrame(mixed(myStarts[i].frame, *e.endFrame, t));
        // Halfway, a fade in from 0.4 stands at 0.4 + 0.6 * 0.5 = 0.7, and a fade out from 0.8 at
        // 0.4.
        if (e.fade == ViewAnimationEntry::Fade::In)
            v->setAlphaValue(myStarts[i].alpha + (1 - myStarts[i].alpha) * t);
        else if (e.fade == ViewAnimationEntry::Fade::Out)
            v->setAlphaValue(myStarts[i].alpha * (1 - t));
    }
}

void ViewAnimation::finish()
{
    for (const ViewAnimationEntry &e : myEntries) {
        View *v = e.view;
        if (!v)
            continue;
        if (e.endFrame)
            v->setFrame(*e.endFrame);
        if (e.fade == ViewAnimationEntry::Fade::Out) {
            // Hidden before the alpha returns to 1, or the view would flash up opaque.
            v->hide();
            v->setAlphaValue(1);
        } else if (e.fade == ViewAnimationEntry::Fade::In) {
            v->setAlphaValue(1);
        }
    }
    // The handler may drop this animation; nothing of it is touched after.
    if (auto handler = myOnEnd)
        handler();
}

} // namespace tq
