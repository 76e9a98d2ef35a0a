#pragma once
// The drag manager: runs the in-process drag of a control, from BeginDrag to
// the drop or the cancel, and talks CM_DRAG to the controls under the
// pointer.
//
//   phase     what it means                       which state means something
//   idle      no drag                             nothing
//   pending   BeginDrag(Immediate=false) came;    Control, StartPos, Threshold
//             waiting for the left button to
//             move Threshold pixels away
//   running   DoStartDrag has run                 all of it: Control (capture,
//                                                 window procedure taken over),
//                                                 Object, Target, Pos, Accepted
//
// A pending drag ends without a trace when the button is released first (no
// OnStartDrag, no OnEndDrag). When the pointer passes the threshold (the
// system's drag distance when BeginDrag was given -1), the control's
// DoStartDrag runs with no drag object; what it (or its OnStartDrag) leaves
// there is the drag's object, else a TDragControlObject of the control.
//
// While the drag runs, the control holds the mouse capture and the manager
// sits in front of its window procedure: WM_MOUSEMOVE (also one that a timer
// of the control sends itself) moves the drag, WM_LBUTTONUP drops, Escape
// cancels, Ctrl and Shift going down or up re-evaluate the drag at the same
// place (the drag object's cursor may depend on them). Every other message,
// WM_TIMER included, reaches the control as usual: nothing runs a loop of
// its own, so timers, painting and posted messages go on during the drag.
// Mouse events that Qt delivers to other widgets meanwhile (another window,
// or a test that sends events straight to a widget) are taken out and given
// to the capturing control as the system would.
//
// Each move: the target is the innermost enabled control under the pointer.
// When it changes, the old one gets dmDragLeave and the new one dmDragEnter;
// then the target gets dmDragMove, whose result is the acceptance, and the
// drag object's GetDragCursor(Accepted, X, Y) gives the cursor shown
// (TScreen::DragCursorShown). At the end the drag stops being the control's
// (Dragging answers false), the capture and the cursor are released, the
// target gets dmDragDrop when the last move was accepted and the button was
// released, dmDragCancel otherwise (with TDragRec::Abandoned set when the
// drag was given up rather than released), and the drag object's Finished
// runs.
//
// On the offscreen and minimal platforms there is no real pointer: the
// manager moves QCursor's position along with the mouse events of the drag,
// so GetCursorPos answers where the drag is, as it would on a desktop.
#include "platform/widgets/messages.h"
#include "platform/widgets/tdragobject.h"

namespace qmv {

class TControl;

// The base handling of CM_DRAG that every control has (see tdragobject.h).
void DragMessageDefault(TControl *Control, TMessage &Message);

class TDragManager
{
public:
    static bool Pending();            // a drag waits for its threshold
    static bool Running();            // a drag runs
    static TControl *DragControl();   // the source of the pending or running drag
    static TDragObject *DragObject(); // the running drag's object
    static TControl *DragTarget();    // the control under the pointer, none possible
    static TPoint DragPos();          // the pointer, screen coordinates
    static bool DragAccepted();       // what the last dmDragMove answered
    // What TControl's BeginDrag, Dragging and EndDrag do: start a drag from
    // Control (nothing while another one runs); whether Control is the source
    // of the running drag; end the drag when Control is its source.
    static void BeginDrag(TControl *Control, bool Immediate, int Threshold);
    static bool IsDragging(const TControl *Control);
    static void EndDragOf(TControl *Control, bool Drop);
    // Puts the manager's input filter on the application (once; nothing
    // before there is an application). Every control calls it when made.
    static void WatchInput();
    // Ends the running drag as a cancel (or drops when Drop and the last
    // move was accepted); ends a pending drag without a trace.
    static void EndDrag(bool Drop);
    static void CancelDrag() { EndDrag(false); }
    // The innermost control under a screen point, or none; disabled
    // controls count only with AllowDisabled.
    static TControl *FindDragTarget(const TPoint &Pos, bool AllowDisabled = false);
};

} // namespace qmv
