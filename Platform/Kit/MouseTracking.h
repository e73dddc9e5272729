#pragma once
// Tracking the mouse through a drag: from a press until its button goes up, a loop nested in
// the press's event runs in the event-tracking run-loop mode (so that work scheduled for the
// default mode only waits until the drag is over) and hands each drag step to the caller. The
// enclosing clip view scrolls towards a pointer outside it before each step is handed on.
//
// A drag that edits the model makes one undo group of the whole press; the caller opens it
// before tracking and names it after.
#include "Platform/Kit/Events.h"

#include <functional>

namespace tq {

class View;

struct MouseTrackingOptions {
    bool autoscroll = true;
};

// Runs until the pressed button is released and answers the release. When the button is
// already up (the release came before the press was handled) it returns at once, without a
// loop, with an Up event at the press's position.
MouseEvent trackMouse(View &view, const MouseEvent &press, const std::function<void(const MouseEvent &drag)> &onDrag,
                      MouseTrackingOptions options = {});

} // namespace tq
