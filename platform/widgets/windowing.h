#pragma once
// Window services on a window handle (a TControl or the in-place label
// editor): synchronous and posted messages, window procedures, timers, the
// pointer, mouse capture and the key state.
#include "platform/widgets/messages.h"
#include "platform/widgets/tcontrol.h"

#include <functional>

namespace qmv {

// Sends a message to a window's window procedure and answers the result; 0
// for a window that has none.
LRESULT SendMessage(HWND Wnd, UINT Msg, WPARAM WParam = 0, LPARAM LParam = 0);
// Queues a message for the window; it is delivered from the event loop unless
// the window is gone by then.
bool PostMessage(HWND Wnd, UINT Msg, WPARAM WParam = 0, LPARAM LParam = 0);
// The window procedure of a window, and its replacement (subclassing). The
// replacement keeps what GetWindowProc answered and calls it for what it
// leaves alone.
TWndMethod GetWindowProc(HWND Wnd);
void SetWindowProc(HWND Wnd, TWndMethod Proc);

WPARAM SetTimer(HWND Wnd, WPARAM IdEvent, UINT Elapse, TTimerProc Callback = {});
bool KillTimer(HWND Wnd, WPARAM IdEvent);

TPoint GetCursorPos();
bool ScreenToClient(HWND Wnd, TPoint &Point);
bool ClientToScreen(HWND Wnd, TPoint &Point);
HWND GetCapture();                         // the window holding the mouse capture, none when nobody does
void SetCaptureControl(TControl *Control); // none releases the capture
// The state of a key: the high bit (the value is negative) when it is down.
// Mouse buttons and the Shift, Ctrl and Alt keys are known.
short GetKeyState(int VirtualKey);
// The system beep. It goes through a replaceable function, so that tests
// hear it without a sound device; empty restores the default (the
// application's beep). SetMessageBeepFunc answers the one it replaces.
using TMessageBeepFunc = std::function<void(unsigned Type)>;
TMessageBeepFunc SetMessageBeepFunc(TMessageBeepFunc Func);
void MessageBeep(unsigned Type = 0);

} // namespace qmv
