#pragma once
// Tracking the mouse through a drag: from a press until its button goes up, a loop nested in
// the press's event runs in the event-tracking run-loop mode (so that work scheduled for the
// default mode only waits until the drag is over) and hands each drag step to the caller. The
// enclosing clip view scrolls towards a pointer outside it before each step is handed on.
//
// A drag that edits the model makes one undo group of the whole press; the caller opens it
// before tracking and names it after.
//
// A press whose drag is decided by its first movement (along or across, moving or trimming)
// tracks in two loops: the first ends itself with endMouseTracking() in the step that decided,
// and answers that step; the loop chosen next gets it back as `repostedDrag`, handed on as its
// first step before any new event, so that no movement is lost between the two.
//
// While a drag shows a cursor of its own (a closed hand) it pushes it and pops it after; pops
// never remove more than was pushed.
#include "Platform/Kit/Events.h"

#include <QCursor>
#include <functional>
#include <optional>

namespace tq {

class View;

struct MouseTrackingOptions {
    bool autoscroll = true;
    // The step that ended the loop before, handed on first.
    std::optional<MouseEvent> repostedDrag;
};

// Runs until the pressed button is released and answers the release. When the button is
// already up (the release came before the press was handled) it returns at once, without a
// loop, with an Up event at the press's position (after handing on a reposted step). A loop
// ended by endMouseTracking answers the step that ended it (a Dragged event).
MouseEvent trackMouse(View &view, const MouseEvent &press, const std::function<void(const MouseEvent &drag)> &onDrag,
                      MouseTrackingOptions options = {});
// Ends the innermost running trackMouse after the step being handed on; nothing outside one.
void endMouseTracking();

void pushCursor(const QCursor &cursor);
void popCursor();
int pushedCursorCount();

} // namespace tq
