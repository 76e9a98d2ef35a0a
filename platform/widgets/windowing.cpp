/*
 * Maps handle-based window calls onto Qt widgets by testing at run time what the handle is.
 * Messages and window procedures work for a TControl or a TInplaceEdit, timers for a TControl
 * alone, and coordinate conversion for any widget. A posted message takes the same path as a sent
 * one, only later, from the event loop. The one state kept here is the replaceable beep function;
 * the rest lives in the widgets or in Qt.
 */
#include "platform/widgets/windowing.h"

#include "platform/core/exceptions.h"
#include "platform/widgets/tinplaceedit.h"

#include <QApplication>
#include <QCursor>
#include <QPointer>

#include <utility>

namespace qmv {

LRESULT SendMessage(HWND Wnd, UINT Msg, WPARAM WParam, LPARAM LParam)
{
    if (auto *c = qobject_cast<TControl *>(Wnd))
        return c->Perform(Msg, WParam, LParam);
    if (auto *e = qobject_cast<TInplaceEdit *>(Wnd))
        return e->Perform(Msg, WParam, LParam);
    return 0;
}

bool PostMessage(HWND Wnd, UINT Msg, WPARAM WParam, LPARAM LParam)
{
    if (!Wnd)
        return false;
    // The parameters are captured by value, so whatever a pointer in WParam or LParam refers to
    // must still exist at delivery.
    QPointer<QWidget> guard(Wnd);
    QMetaObject::invokeMethod(
        Wnd,
        [guard, Msg, WParam, LParam] {
            if (guard)
                Guarded([&] { SendMessage(guard.data(), Msg, WParam, LParam); });
        },
        Qt::QueuedConnection);
    return true;
}

TWndMethod GetWindowProc(HWND Wnd)
{
    if (auto *c = qobject_cast<TControl *>(Wnd)) {
        if (c->WindowProc)
            return c->WindowProc;
        // Calls WndProc directly rather than through WindowProc, so a replacement that chains to
        // this answer does not re-enter itself. It holds a bare pointer and must not outlive the
        // control.
        return [c](TMessage &m) { c->WndProc(m); };
    }
    if (auto *e = qobject_cast<TInplaceEdit *>(Wnd)) {
        if (e->WindowProc)
            return e->WindowProc;
        return [e](TMessage &m) { e->DefWndProc(m); };
    }
    return {};
}

void SetWindowProc(HWND Wnd, TWndMethod Proc)
{
    if (auto *c = qobject_cast<TControl *>(Wnd))
        c->WindowProc = std::move(Proc);
    else if (auto *e = qobject_cast<TInplaceEdit *>(Wnd))
        e->WindowProc = std::move(Proc);
}

WPARAM SetTimer(HWND Wnd, WPARAM IdEvent, UINT Elapse, TTimerProc Callback)
{
    auto *c = qobject_cast<TControl *>(Wnd);
    // 0 means no timer was set, as for any handle that is not a TControl.
    return c ? c->SetTimer(IdEvent, Elapse, std::move(Callback)) : 0;
}

bool KillTimer(HWND Wnd, WPARAM IdEvent)
{
    auto *c = qobject_cast<TControl *>(Wnd);
    return c ? c->KillTimer(IdEvent) : false;
}

TPoint GetCursorPos()
{
    const QPoint p = QCursor::pos();
    return TPoint{p.x(), p.y()};
}

bool ScreenToClient(HWND Wnd, TPoint &Point)
{
    if (!Wnd)
        return false;
    if (auto *c = qobject_cast<TControl *>(Wnd)) {
        Point = c->ScreenToClient(Point);
        return true;
    }
    const QPoint l = Wnd->mapFromGlobal(QPoint(Point.X, Point.Y));
    Point = TPoint{l.x(), l.y()};
    return true;
}

bool ClientToScreen(HWND Wnd, TPoint &Point)
{
    if (!Wnd)
        return false;
    if (auto *c = qobject_cast<TControl *>(Wnd)) {
        Point = c->ClientToScreen(Point);
        return true;
    }
    const QPoint g = Wnd->mapToGlobal(QPoint(Point.X, Point.Y));
    Point = TPoint{g.x(), g.y()};
    return true;
}

HWND GetCapture()
{
    QWidget *w = QWidget::mouseGrabber();
    // A control's inner widgets (a tree's viewport) stand for the control.
    for (QWidget *p = w; p; p = p->parentWidget())
        if (qobject_cast<TControl *>(p))
            return p;
    return w;
}

void SetCaptureControl(TControl *Control)
{
    // Whichever widget holds the grab loses it first, so a null Control ends here with nothing
    // captured.
    if (QWidget *g = QWidget::mouseGrabber())
        g->releaseMouse();
    if (Control)
        Control->ClientWidget()->grabMouse();
}

short GetKeyState(int VirtualKey)
{
    // Joins the state queried now with the one known from handled events; a modifier counts as
    // down if either reports it.
    const Qt::KeyboardModifiers m = QGuiApplication::queryKeyboardModifiers() | QGuiApplication::keyboardModifiers();
    const Qt::MouseButtons b = QGuiApplication::mouseButtons();
    bool down = false;
    switch (VirtualKey) {
    case VK_SHIFT: down = m & Qt::ShiftModifier; break;
    case VK_CONTROL: down = m & Qt::ControlModifier; break;
    case VK_MENU: down = m & Qt::AltModifier; break;
    case VK_LBUTTON: down = b & Qt::LeftButton; break;
    case VK_RBUTTON: down = b & Qt::RightButton; break;
    case VK_MBUTTON: down = b & Qt::MiddleButton; break;
    default: break;
    }
    // 0x8000 in a 16-bit short is -32768, so callers can test for a value below 0. Unlisted keys
    // give 0.
    return down ? short(0x8000) : short(0);
}

namespace {
// A function-local static is built on first use, so the slot is ready even during static
// initialisation.
TMessageBeepFunc &BeepFunc()
{
    static TMessageBeepFunc func;
    return func;
}
} // namespace

TMessageBeepFunc SetMessageBeepFunc(TMessageBeepFunc Func)
{
    return std::exchange(BeepFunc(), std::move(Func));
}

void MessageBeep(unsigned Type)
{
    if (const TMessageBeepFunc &func = BeepFunc())
        func(Type);
    else
        QApplication::beep();
}

} // namespace qmv
