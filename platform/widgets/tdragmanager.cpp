/*
 * Carries one drag at a time from the press to the drop or cancel, keeping its progress in the
 * single TDragRun behind state(). BeginDrag arms or starts it; an application event filter watches
 * the threshold and turns later Qt input into window messages for the source control. startDrag
 * puts dragWndProc in front of that control, and it routes those messages to dragTo and dragDone.
 * These send CM_DRAG to the control under the pointer, where DragMessageDefault calls DragOver or
 * DragDrop. Handlers run in the middle of this and may end the drag, so dragTo checks after its
 * messages that it is still running.
 */
#include "platform/widgets/tdragmanager.h"

#include "platform/core/exceptions.h"
#include "platform/widgets/tcontrol.h"
#include "platform/widgets/tscreen.h"
#include "platform/widgets/windowing.h"

#include <QApplication>
#include <QCoreApplication>
#include <QCursor>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPointer>

#include <cstdlib>
#include <exception>
#include <memory>

namespace qmv {

namespace {

enum class TPhase { Idle, Pending, Running };

// The window procedure the manager puts in front of the dragging control's;
// shared so that the wrapper may be removed while it runs.
struct TProcHook
{
    QPointer<TControl> Control;
    TWndMethod Saved; // what WindowProc was before; empty means WndProc
};

// Control, Target and PressWidget turn null when their widget dies, so check them after a handler
// has run. Object is a plain pointer, set by startDrag and cleared by dragDone.
struct TDragRun
{
    TPhase Phase = TPhase::Idle;
    QPointer<TControl> Control;    // the source
    TDragObject *Object = nullptr; // owned when OwnsObject (or its FreeAfterDrag) is set
    bool OwnsObject = false;
    QPointer<TControl> Target;
    TPoint StartPos; // screen
    TPoint Pos;      // screen
    int Threshold = 0;
    bool Accepted = false;
    std::shared_ptr<TProcHook> Hook;
    // The last left press Qt delivered: where a pending drag starts from.
    QPointer<QWidget> PressWidget;
    TPoint PressPos;
};

TDragRun &state()
{
    static TDragRun s;
    return s;
}

bool virtualPointer()
{
    static const bool v = QGuiApplication::platformName() == QLatin1String("offscreen")
                          || QGuiApplication::platformName() == QLatin1String("minimal");
    return v;
}

TControl *controlOf(QWidget *w)
{
    for (; w; w = w->parentWidget()) {
        if (auto *c = qobject_cast<TControl *>(w))
            return c;
        // Stops at the window's edge: a plain dialog whose parent is a TControl yields null, not
        // that parent.
        if (w->isWindow())
            break;
    }
    return nullptr;
}

// Asked after a message to a control, whose handler may have ended the drag and so had the object
// deleted; the pointer is therefore only compared, not read through.
bool stillRunning(const TDragObject *Object)
{
    const TDragRun &s = state();
    return s.Phase == TPhase::Running && s.Object == Object;
}

LRESULT sendDrag(TControl *Target, TDragMessage Msg, const TPoint &Pos)
{
    TDragRec rec;
    rec.Pos = Pos;
    rec.Source = state().Object;
    rec.Target = Target;
    return Target->Perform(CM_DRAG, WPARAM(Msg), LPARAM(&rec));
}

void dragTo(const TPoint &Pos)
{
    TDragRun &s = state();
    if (s.Phase != TPhase::Running)
        return;
    TDragObject *obj = s.Object;
    s.Pos = Pos;
    obj->DragPos = Pos;
    TControl *target = TDragManager::FindDragTarget(Pos);
    if (target != s.Target.data()) {
        if (TControl *old = s.Target.data()) {
            sendDrag(old, dmDragLeave, Pos);
            if (!stillRunning(obj))
                return;
        }
        // During dmDragLeave the object still names the old control; from dmDragEnter on it names
        // the new one, with DragTargetPos in that control's coordinates.
        s.Target = target;
        obj->DragTarget = target;
        if (target) {
            obj->DragTargetPos = target->ScreenToClient(Pos);
            sendDrag(target, dmDragEnter, Pos);
            if (!stillRunning(obj))
                return;
        }
    }
    target = s.Target.data(); // the enter may have destroyed it
    obj->DragTarget = target;
    // Over no control this stays false, so the refusing cursor is requested and a release there
    // ends as a cancel.
    bool accepted = false;
    if (target) {
        obj->DragTargetPos = target->ScreenToClient(Pos);
        accepted = sendDrag(target, dmDragMove, Pos) != 0;
        if (!stillRunning(obj))
            return;
    }
    s.Accepted = accepted;
    Screen()->ShowDragCursor(obj->GetDragCursor(accepted, Pos.X, Pos.Y));
    if (TDragImageList *images = obj->GetDragImages())
        images->DragMove(Pos);
}

// Works from local copies after clearing the state, because a new drag begun by a handler below
// fills the same TDragRun. A call in another phase returns at once.
void dragDone(bool Drop)
{
    TDragRun &s = state();
    if (s.Phase != TPhase::Running)
        return;
    TDragObject *obj = s.Object;
    QPointer<TControl> control = s.Control;
    QPointer<TControl> target = s.Target;
    // Needs a release, a yes from the last move and a target that still exists. If the target
    // accepted but was then destroyed, no CM_DRAG is sent and Finished gets a null target with
    // Accepted false.
    const bool accepted = Drop && s.Accepted && target;
    const TPoint pos = s.Pos;
    const bool owns = s.OwnsObject;

    // The drag stops being the control's before anybody hears of its end:
    // Dragging answers false from here on, and a new drag may start from
    // the handlers below.
    s.Phase = TPhase::Idle;
    s.Object = nullptr;
    s.OwnsObject = false;
    s.Control = nullptr;
    s.Target = nullptr;
    s.Accepted = false;
    // The saved procedure goes back before the end handlers run, so messages they cause are no
    // longer treated as drag input.
    if (std::shared_ptr<TProcHook> hook = std::move(s.Hook)) {
        if (hook->Control)
            hook->Control->WindowProc = hook->Saved;
    }
    if (control && GetCapture() == control.data())
        SetCaptureControl(nullptr);
    Screen()->HideDragCursor();
    if (TDragImageList *images = obj->GetDragImages())
        images->EndDrag();

    obj->Cancelling = !accepted;
    obj->Dropped = accepted;
    const TPoint targetPos = target ? target->ScreenToClient(pos) : pos;
    // A throwing drop handler must not keep Finished from running or an owned object from being
    // deleted, so the exception is held until the end. If both calls throw, the first exception is
    // rethrown and the second is lost.
    std::exception_ptr error;
    if (target) {
        try {
            TDragRec rec;
            rec.Pos = pos;
            rec.Source = obj;
            rec.Target = target;
            rec.Abandoned = !Drop;
            target->Perform(CM_DRAG, WPARAM(accepted ? dmDragDrop : dmDragCancel), LPARAM(&rec));
        } catch (...) {
            error = std::current_exception();
        }
    }
    try {
        obj->Finished(accepted ? static_cast<TObject *>(target.data()) : nullptr, targetPos.X, targetPos.Y, accepted);
    } catch (...) {
        if (!error)
            error = std::current_exception();
    }
    obj->Cancelling = false;
    // FreeAfterDrag is read after Finished, so Finished may still set it but must not delete the
    // object itself.
    if (owns || obj->FreeAfterDrag)
        delete obj;
    if (error)
        std::rethrow_exception(error);
}

// The window procedure of the dragging control while the drag runs.
void dragWndProc(const std::shared_ptr<TProcHook> &Hook, TMessage &Message)
{
    const std::shared_ptr<TProcHook> hook = Hook; // survives its own removal
    TControl *control = hook->Control.data();
    if (!control)
        return;
    TDragRun &s = state();
    auto passOn = [&] {
        if (hook->Saved)
            hook->Saved(Message);
        else
            control->WndProc(Message);
    };
    if (s.Phase != TPhase::Running || s.Control != control) {
        passOn();
        return;
    }
    switch (Message.Msg) {
    case WM_MOUSEMOVE:
        dragTo(control->ClientToScreen(TPoint{GetXLParam(Message.LParam), GetYLParam(Message.LParam)}));
        return;
    case WM_LBUTTONUP: {
        const TPoint p = control->ClientToScreen(TPoint{GetXLParam(Message.LParam), GetYLParam(Message.LParam)});
        // A release at a new point first moves the drag there, so acceptance is decided where the
        // button went up. At the point already reached, the last answer stands.
        if (!(p == s.Pos))
            dragTo(p);
        dragDone(true);
        return;
    }
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK:
    case WM_RBUTTONDOWN:
    case WM_RBUTTONUP:
    case WM_RBUTTONDBLCLK:
    case WM_MBUTTONDOWN:
    case WM_MBUTTONUP:
    case WM_MBUTTONDBLCLK:
    case WM_CHAR: return;
    case WM_KEYDOWN:
    case WM_SYSKEYDOWN:
        if (Message.WParam == VK_ESCAPE)
            dragDone(false);
        else if (Message.WParam == VK_CONTROL || Message.WParam == VK_SHIFT)
            dragTo(s.Pos);
        return;
    case WM_KEYUP:
    case WM_SYSKEYUP:
        if (Message.WParam == VK_CONTROL || Message.WParam == VK_SHIFT)
            dragTo(s.Pos);
        return;
    default: passOn();
    }
}

void startDrag()
{
    TDragRun &s = state();
    QPointer<TControl> control = s.Control;
    if (s.Phase != TPhase::Pending || !control)
        return;
    // Set before DoStartDrag so that a BeginDrag made inside the handler is refused. For the same
    // reason the catch below must reset it, or later drags would be refused too.
    s.Phase = TPhase::Running;
    TDragObject *obj = nullptr;
    try {
        control->DoStartDrag(obj);
    } catch (...) {
        s.Phase = TPhase::Idle;
        s.Control = nullptr;
        throw;
    }
    if (!control || s.Phase != TPhase::Running) {
        // The handler destroyed the control or ended the drag itself.
        if (obj && obj->FreeAfterDrag)
            delete obj;
        if (s.Object == nullptr) {
            s.Phase = TPhase::Idle;
            s.Control = nullptr;
        }
        return;
    }
    s.OwnsObject = obj == nullptr;
    if (!obj)
        obj = new TDragControlObject(control);
    s.Object = obj;
    s.Target = nullptr;
    s.Accepted = false;
    // The drag begins at the start point, not where the threshold was passed. With a press at
    // (100, 100), a threshold of 5 and a move to (106, 100), it starts at (100, 100) and the same
    // mouse event then carries it to (106, 100).
    s.Pos = s.StartPos;
    obj->DragPos = s.StartPos;
    obj->DragTarget = nullptr;
    obj->Dropped = false;
    obj->Cancelling = false;

    auto hook = std::make_shared<TProcHook>();
    hook->Control = control;
    hook->Saved = control->WindowProc;
    // Only state().Hook keeps the hook alive between messages. Once dragDone has dropped it, a
    // wrapper that is still called finds nothing to lock and does nothing.
    std::weak_ptr<TProcHook> weak = hook;
    control->WindowProc = [weak](TMessage &m) {
        if (std::shared_ptr<TProcHook> h = weak.lock())
            dragWndProc(h, m);
    };
    s.Hook = hook;
    // A hidden source gets no capture; the drag still runs, because the event filter redirects the
    // application's mouse events to the source.
    if (control->ClientWidget()->isVisible())
        SetCaptureControl(control);
    if (TDragImageList *images = obj->GetDragImages())
        images->BeginDrag(s.StartPos);
}

// Gives a Qt mouse event of the running drag to the capturing control as a
// message in its client coordinates.
void toCapture(UINT Msg, QMouseEvent *Event)
{
    TDragRun &s = state();
    TControl *control = s.Control.data();
    if (!control) {
        dragDone(false);
        return;
    }
    // The event's local position belongs to whichever widget received it, so the global one is
    // converted. With the source's client origin at (200, 150), a pointer at (260, 180) travels as
    // (60, 30), and dragWndProc turns it back.
    const QPoint g = Event->globalPosition().toPoint();
    const TPoint client = control->ScreenToClient(TPoint{g.x(), g.y()});
    WPARAM flags = 0;
    if (Event->buttons() & Qt::LeftButton)
        flags |= MK_LBUTTON;
    if (Event->buttons() & Qt::RightButton)
        flags |= MK_RBUTTON;
    if (Event->modifiers() & Qt::ShiftModifier)
        flags |= MK_SHIFT;
    if (Event->modifiers() & Qt::ControlModifier)
        flags |= MK_CONTROL;
    SendMessage(control, Msg, flags, MakeLParam(client.X, client.Y));
}

// Returns true to take an event away from Qt and false to let it through. Idle and pending drags
// only watch, so clicks keep working; a running drag takes the mouse and key events sent to
// widgets.
class TDragEventFilter : public QObject
{
public:
    bool eventFilter(QObject *Watched, QEvent *Event) override
    {
        bool taken = false;
        Guarded([&] { taken = filter(Watched, Event); });
        return taken;
    }

private:
    static bool filter(QObject *Watched, QEvent *Event)
    {
        // Qt shows each input event to the window object first and then to
        // the widget; only the widget's delivery counts.
        if (!Watched->isWidgetType())
            return false;
        TDragRun &s = state();
        switch (Event->type()) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonDblClick: {
            auto *me = static_cast<QMouseEvent *>(Event);
            if (s.Phase == TPhase::Running)
                return true;
            if (me->button() == Qt::LeftButton) {
                const QPoint g = me->globalPosition().toPoint();
                s.PressWidget = static_cast<QWidget *>(Watched);
                s.PressPos = TPoint{g.x(), g.y()};
            }
            return false;
        }
        case QEvent::MouseMove: {
            auto *me = static_cast<QMouseEvent *>(Event);
            // The moves QCursor::setPos makes on a platform without a
            // pointer only repeat a position the drag has already seen.
            if (virtualPointer() && me->source() == Qt::MouseEventSynthesizedByQt)
                return s.Phase == TPhase::Running;
            const QPoint g = me->globalPosition().toPoint();
            if (s.Phase == TPhase::Pending) {
                // A move without the left button held means the release went unseen, so the drag
                // is dropped rather than started late.
                if (!s.Control || !(me->buttons() & Qt::LeftButton)) {
                    s.Phase = TPhase::Idle;
                    s.Control = nullptr;
                    return false;
                }
                // Distances are tested per axis, and reaching the threshold on one is enough. With
                // 5 and a start at (100, 100), a move to (104, 104) still waits while (105, 100)
                // starts the drag.
                if (std::abs(g.x() - s.StartPos.X) < s.Threshold && std::abs(g.y() - s.StartPos.Y) < s.Threshold)
                    return false;
                startDrag();
                if (s.Phase != TPhase::Running)
                    return false;
            }
            if (s.Phase != TPhase::Running)
                return false;
            // Moved before the message goes out, so handlers that ask for the cursor position get
            // the current one.
            if (virtualPointer() && QCursor::pos() != g)
                QCursor::setPos(g);
            toCapture(WM_MOUSEMOVE, me);
            return true;
        }
        case QEvent::MouseButtonRelease: {
            auto *me = static_cast<QMouseEvent *>(Event);
            if (s.Phase == TPhase::Pending && me->button() == Qt::LeftButton) {
                s.Phase = TPhase::Idle;
                s.Control = nullptr;
                return false;
            }
            if (s.Phase != TPhase::Running)
                return false;
            if (me->button() == Qt::LeftButton)
                toCapture(WM_LBUTTONUP, me);
            return true;
        }
        case QEvent::KeyPress:
        case QEvent::KeyRelease: {
            if (s.Phase != TPhase::Running)
                return false;
            auto *ke = static_cast<QKeyEvent *>(Event);
            const quint16 vk = VirtualKeyOf(ke->key());
            if (TControl *control = s.Control.data())
                control->Perform(Event->type() == QEvent::KeyPress ? WM_KEYDOWN : WM_KEYUP, vk, 0);
            else
                dragDone(false);
            return true;
        }
        default: return false;
        }
    }
};

void installFilter()
{
    static TDragEventFilter *filter = nullptr;
    if (filter || !QCoreApplication::instance())
        return;
    filter = new TDragEventFilter;
    // Qt ignores an event filter that lives in another thread than the object it watches, and the
    // first call may come from another thread.
    filter->moveToThread(QCoreApplication::instance()->thread());
    QCoreApplication::instance()->installEventFilter(filter);
}

} // namespace

void DragMessageDefault(TControl *Control, TMessage &Message)
{
    auto *rec = reinterpret_cast<TDragRec *>(Message.LParam);
    if (!Control || !rec)
        return;
    // Handlers see the dragged control as the source of a control's drag.
    TObject *source = rec->Source;
    if (auto *co = dynamic_cast<TDragControlObject *>(rec->Source); co && co->Control())
        source = co->Control();
    const TPoint p = Control->ScreenToClient(rec->Pos);
    switch (Message.WParam) {
    case dmDragEnter:
    case dmDragLeave:
    case dmDragMove: {
        const TDragState st = Message.WParam == dmDragEnter   ? dsDragEnter
                              : Message.WParam == dmDragLeave ? dsDragLeave
                                                              : dsDragMove;
        // A DragOver that leaves this untouched refuses the drop.
        bool accept = false;
        Control->DragOver(source, p.X, p.Y, st, accept);
        Message.Result = accept ? 1 : 0;
        return;
    }
    case dmDragDrop: Control->DragDrop(source, p.X, p.Y); return;
    default: return;
    }
}

bool TDragManager::Pending()
{
    return state().Phase == TPhase::Pending;
}
bool TDragManager::Running()
{
    return state().Phase == TPhase::Running;
}
TControl *TDragManager::DragControl()
{
    return state().Phase == TPhase::Idle ? nullptr : state().Control.data();
}
// Null while a drag is pending, and also during DoStartDrag, although Running already answers true
// then.
TDragObject *TDragManager::DragObject()
{
    return state().Object;
}
TControl *TDragManager::DragTarget()
{
    return state().Target.data();
}
// Not cleared when a drag ends, so it still gives the last position afterwards and while the next
// drag is pending.
TPoint TDragManager::DragPos()
{
    return state().Pos;
}
bool TDragManager::DragAccepted()
{
    return state().Accepted;
}

// A call while another drag is pending replaces that drag without telling its source; a running
// drag is left as it is.
void TDragManager::BeginDrag(TControl *Control, bool Immediate, int Threshold)
{
    if (!Control)
        return;
    installFilter();
    TDragRun &s = state();
    if (s.Phase == TPhase::Running)
        return; // one drag at a time
    s.Phase = TPhase::Pending;
    s.Control = Control;
    s.Threshold = Threshold < 0 ? QApplication::startDragDistance() : Threshold;
    // The press counts only if it landed in this control, or in a plain child widget of it, and
    // the left button is still down. With a press at (50, 60) and the pointer now at (53, 60), the
    // threshold is measured from (50, 60); otherwise from the cursor.
    const bool pressedHere =
        s.PressWidget && controlOf(s.PressWidget) == Control && (QGuiApplication::mouseButtons() & Qt::LeftButton);
    s.StartPos = pressedHere ? s.PressPos : GetCursorPos();
    if (Immediate) {
        startDrag();
        dragTo(s.StartPos);
    }
}

bool TDragManager::IsDragging(const TControl *Control)
{
    const TDragRun &s = state();
    return s.Phase == TPhase::Running && s.Control.data() == Control;
}

// Withdraws a pending drag of Control too, since state().Control is set in both phases. A control
// that is not the source leaves the drag alone.
void TDragManager::EndDragOf(TControl *Control, bool Drop)
{
    if (state().Control.data() == Control)
        EndDrag(Drop);
}

void TDragManager::WatchInput()
{
    installFilter();
}

void TDragManager::EndDrag(bool Drop)
{
    TDragRun &s = state();
    if (s.Phase == TPhase::Pending) {
        s.Phase = TPhase::Idle;
        s.Control = nullptr;
        return;
    }
    dragDone(Drop);
}

TControl *TDragManager::FindDragTarget(const TPoint &Pos, bool AllowDisabled)
{
    const QPoint g(Pos.X, Pos.Y);
    QWidget *hit = QApplication::widgetAt(g);
    if (hit && hit->window()->property("qmvDragImage").toBool())
        hit = nullptr;
    if (!hit) {
        // Some platforms do not say which window is at a point; the
        // visible windows that take input are asked in turn, the active
        // one first.
        QWidgetList windows = QApplication::topLevelWidgets();
        // topLevelWidgets promises no stacking order, so where windows overlap the active one is
        // taken to be on top.
        if (QWidget *active = QApplication::activeWindow()) {
            windows.removeAll(active);
            windows.prepend(active);
        }
        for (QWidget *w : std::as_const(windows)) {
            if (!w->isVisible() || w->isMinimized() || w->property("qmvDragImage").toBool()
                || w->testAttribute(Qt::WA_TransparentForMouseEvents) || w->windowType() == Qt::ToolTip
                || w->windowType() == Qt::Desktop)
                continue;
            if (!w->geometry().contains(g))
                continue;
            QWidget *child = w->childAt(w->mapFromGlobal(g));
            hit = child ? child : w;
            break;
        }
    }
    TControl *control = controlOf(hit);
    // The search does not move on to an enabled parent: a disabled button on an enabled panel
    // gives no target, not the panel.
    if (control && !AllowDisabled && !control->isEnabled())
        return nullptr;
    return control;
}

} // namespace qmv
