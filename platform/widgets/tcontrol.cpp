/*
 * Turns Qt events into window messages for component widgets, lets each stage of a handler chain
 * act on or swallow them, and hands what is left back to Qt. RouteQtEvent builds a TMessage that
 * keeps the Qt event and sends it through Perform, the window procedure and Dispatch to
 * DefaultHandler, which calls QtBaseEvent. A thread-local list of deliveries tells RouteQtEvent
 * afterwards whether Qt saw the event and what it answered. The same funnel carries text, timer
 * ticks and the notifications by which children take over a parent's colour, font and hint
 * setting. The rest lays out aligned children and manages window creation, focus and tab order for
 * controls that take the keyboard.
 */
#include "platform/widgets/tcontrol.h"

#include "platform/core/exceptions.h"
#include "platform/widgets/tdragmanager.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QDateTime>
#include <QImage>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPalette>
#include <QScopedValueRollback>
#include <QTimerEvent>
#include <QWheelEvent>

#include <algorithm>
#include <utility>

namespace qmv {

TShiftState ShiftStateOf(Qt::KeyboardModifiers Modifiers, Qt::MouseButtons Buttons)
{
    TShiftState s;
    if (Modifiers & Qt::ShiftModifier)
        s += ssShift;
    if (Modifiers & Qt::AltModifier)
        s += ssAlt;
    if (Modifiers & Qt::ControlModifier)
        s += ssCtrl;
    if (Buttons & Qt::LeftButton)
        s += ssLeft;
    if (Buttons & Qt::RightButton)
        s += ssRight;
    if (Buttons & Qt::MiddleButton)
        s += ssMiddle;
    return s;
}

namespace {
struct KeyPair
{
    int Qt;
    quint16 Vk;
};
// Both lookups scan from the top and take the first match, so the order of rows sharing a virtual
// key matters: VK_TAB maps back to Key_Tab rather than Key_Backtab, and VK_RETURN to Key_Return
// rather than Key_Enter.
constexpr KeyPair kKeys[] = {
    {Qt::Key_Backspace, VK_BACK},   {Qt::Key_Tab, VK_TAB},        {Qt::Key_Backtab, VK_TAB},
    {Qt::Key_Return, VK_RETURN},    {Qt::Key_Enter, VK_RETURN},   {Qt::Key_Shift, VK_SHIFT},
    {Qt::Key_Control, VK_CONTROL},  {Qt::Key_Alt, VK_MENU},       {Qt::Key_Pause, VK_PAUSE},
    {Qt::Key_CapsLock, VK_CAPITAL}, {Qt::Key_Escape, VK_ESCAPE},  {Qt::Key_Space, VK_SPACE},
    {Qt::Key_PageUp, VK_PRIOR},     {Qt::Key_PageDown, VK_NEXT},  {Qt::Key_End, VK_END},
    {Qt::Key_Home, VK_HOME},        {Qt::Key_Left, VK_LEFT},      {Qt::Key_Up, VK_UP},
    {Qt::Key_Right, VK_RIGHT},      {Qt::Key_Down, VK_DOWN},      {Qt::Key_Insert, VK_INSERT},
    {Qt::Key_Delete, VK_DELETE},    {Qt::Key_Help, VK_HELP},      {Qt::Key_Asterisk, VK_MULTIPLY},
    {Qt::Key_Plus, VK_ADD},         {Qt::Key_Minus, VK_SUBTRACT}, {Qt::Key_Slash, VK_DIVIDE},
    {Qt::Key_Clear, VK_CLEAR},
};

// The deliveries of Qt events in progress on one control, innermost first:
// whether the event reached the Qt base handling, and what that answered.
struct TDelivery
{
    // Serves as the search key and is compared by address, so a substitute event built by a
    // handler does not match its original.
    QEvent *Event;
    bool Delivered = false;
    bool Result = false;
    TDelivery *Prev;
};
// Head of a linked list whose nodes live on the stack of RouteQtEvent. It is a list because
// handling one event can make Qt deliver another before the first is finished.
thread_local TDelivery *tDeliveries = nullptr;

// Searches outwards from the innermost delivery. An event that did not come through RouteQtEvent,
// or a null one from a message sent by the program, matches no node and the call does nothing.
void noteDelivery(QEvent *e, bool result)
{
    for (TDelivery *d = tDeliveries; d; d = d->Prev)
        if (d->Event == e) {
            d->Delivered = true;
            d->Result = result;
            return;
        }
}

WPARAM mouseKeyFlags(Qt::KeyboardModifiers m, Qt::MouseButtons b)
{
    WPARAM w = 0;
    if (b & Qt::LeftButton)
        w |= MK_LBUTTON;
    if (b & Qt::RightButton)
        w |= MK_RBUTTON;
    if (b & Qt::MiddleButton)
        w |= MK_MBUTTON;
    if (m & Qt::ShiftModifier)
        w |= MK_SHIFT;
    if (m & Qt::ControlModifier)
        w |= MK_CONTROL;
    return w;
}

// Prefers the state recorded in the Qt event, then the MK_ flags of a mouse message sent without
// one, and asks the keyboard only as a last resort. On a release the button that went up is left
// out, while on a press it is included.
TShiftState shiftOfMessage(const TMessage &m)
{
    if (m.Event) {
        if (auto *me = dynamic_cast<QSinglePointEvent *>(m.Event))
            return ShiftStateOf(me->modifiers(),
                                me->buttons()
                                    | (m.Event->type() == QEvent::MouseButtonRelease ? Qt::MouseButtons()
                                                                                     : Qt::MouseButtons(me->button())));
        if (auto *ke = dynamic_cast<QKeyEvent *>(m.Event))
            return ShiftStateOf(ke->modifiers());
    }
    // WParam has no flag for Alt here, so ssAlt cannot come out of this branch.
    if (m.Msg >= WM_MOUSEMOVE && m.Msg <= WM_MBUTTONDBLCLK) {
        TShiftState s;
        if (m.WParam & MK_SHIFT)
            s += ssShift;
        if (m.WParam & MK_CONTROL)
            s += ssCtrl;
        if (m.WParam & MK_LBUTTON)
            s += ssLeft;
        if (m.WParam & MK_RBUTTON)
            s += ssRight;
        if (m.WParam & MK_MBUTTON)
            s += ssMiddle;
        return s;
    }
    // Reads the keyboard as it is now, which may differ from its state when the message was made.
    // Mouse buttons are not reported on this path.
    return ShiftStateOf(QGuiApplication::queryKeyboardModifiers());
}
} // namespace

// Digits and letters have the same codes in Qt as in the virtual key set, so they pass unchanged.
// Function keys are mapped by offset: Key_F5 is Key_F1 + 4 and becomes VK_F1 + 4.
quint16 VirtualKeyOf(int QtKey)
{
    if ((QtKey >= Qt::Key_0 && QtKey <= Qt::Key_9) || (QtKey >= Qt::Key_A && QtKey <= Qt::Key_Z))
        return quint16(QtKey);
    if (QtKey >= Qt::Key_F1 && QtKey <= Qt::Key_F12)
        return quint16(VK_F1 + (QtKey - Qt::Key_F1));
    for (const auto &k : kKeys)
        if (k.Qt == QtKey)
            return k.Vk;
    return 0;
}

// Not an exact inverse of VirtualKeyOf: Key_Enter becomes VK_RETURN and comes back as Key_Return.
// The answer is 0 for a code without a Qt key.
int QtKeyOf(quint16 VirtualKey)
{
    if ((VirtualKey >= '0' && VirtualKey <= '9') || (VirtualKey >= 'A' && VirtualKey <= 'Z'))
        return VirtualKey;
    if (VirtualKey >= VK_F1 && VirtualKey <= VK_F12)
        return Qt::Key_F1 + (VirtualKey - VK_F1);
    for (const auto &k : kKeys)
        if (k.Vk == VirtualKey)
            return k.Qt;
    return 0;
}

// ---- TControl ----------------------------------------------------------------

TControl::TControl(TComponent *AOwner, QWidget *AParent) : QWidget(AParent), TComponent(AOwner)
{
    // A drag starts where its button went down, so the manager watches the
    // presses from the first control on.
    TDragManager::WatchInput();
    // Set before TakeParentFont, so that a change raised by that copy already finds its handler.
    // Virtual calls made during this constructor reach TControl's own ApplyFont and ApplyColor,
    // not a subclass's.
    FFont.OnChange = [this](TObject *) { FontChanged(); };
    if (AParent) {
        TakeParentFont();
        TakeParentColor();
    }
}

TControl::~TControl()
{
    Destroying();
    for (auto it = FTimers.begin(); it != FTimers.end(); ++it)
        killTimer(it->QtId);
    // The QPointer turns null when the parent is destroyed first, so the filter is removed only
    // from a living parent.
    if (FWatchedParent)
        FWatchedParent->removeEventFilter(this);
}

// Builds a message without a Qt event. Unless a handler deals with it, it therefore ends in
// DefaultHandler without reaching Qt.
LRESULT TControl::Perform(UINT Msg, WPARAM WParam, LPARAM LParam)
{
    TMessage m;
    m.Msg = Msg;
    m.WParam = WParam;
    m.LParam = LParam;
    Perform(m);
    return m.Result;
}

// A replacement that saved an empty WindowProc must call WndProc itself for what it does not
// handle, because calling an empty std::function throws.
void TControl::Perform(TMessage &Message)
{
    if (WindowProc)
        WindowProc(Message);
    else
        WndProc(Message);
}

void TControl::WndProc(TMessage &Message)
{
    Dispatch(Message);
}

// For mouse messages the default handling runs before the virtual method and its event, so
// OnMouseDown and the others see the widget after Qt has reacted. The three parent notifications
// end here and do not go on to DefaultHandler.
void TControl::Dispatch(TMessage &Message)
{
    const UINT msg = Message.Msg;
    switch (msg) {
    case WM_LBUTTONDOWN:
    case WM_RBUTTONDOWN:
    case WM_MBUTTONDOWN: {
        const TMouseButton b = msg == WM_LBUTTONDOWN ? mbLeft : msg == WM_RBUTTONDOWN ? mbRight : mbMiddle;
        // An automatic drag is begun as not immediate and with the default threshold of -1. The
        // Dragging() test keeps a press during a running drag from starting a second one.
        if (b == mbLeft && FDragMode == dmAutomatic && !Dragging())
            BeginDrag(false);
        DefaultHandler(Message);
        // Only a plain left press sets this, not the double-click message. Press, release, double
        // click, release therefore gives Click, then DblClick, and no second Click for the last
        // release.
        if (b == mbLeft)
            FClickPending = true;
        MouseDown(b, shiftOfMessage(Message), GetXLParam(Message.LParam), GetYLParam(Message.LParam));
        return;
    }
    case WM_LBUTTONDBLCLK:
    case WM_RBUTTONDBLCLK:
    case WM_MBUTTONDBLCLK: {
        const TMouseButton b = msg == WM_LBUTTONDBLCLK ? mbLeft : msg == WM_RBUTTONDBLCLK ? mbRight : mbMiddle;
        DefaultHandler(Message);
        if (b == mbLeft)
            DblClick();
        MouseDown(b, shiftOfMessage(Message) + ssDouble, GetXLParam(Message.LParam), GetYLParam(Message.LParam));
        return;
    }
    case WM_LBUTTONUP:
    case WM_RBUTTONUP:
    case WM_MBUTTONUP: {
        const TMouseButton b = msg == WM_LBUTTONUP ? mbLeft : msg == WM_RBUTTONUP ? mbRight : mbMiddle;
        DefaultHandler(Message);
        const int x = GetXLParam(Message.LParam), y = GetYLParam(Message.LParam);
        MouseUp(b, shiftOfMessage(Message), x, y);
        if (b == mbLeft && FClickPending) {
            // Cleared before the handler runs, so that a handler which processes further events
            // does not find an old press pending. A release outside also uses up the press: in a
            // client area 100 wide, x = 99 still clicks and x = 100 does not.
            FClickPending = false;
            if (ClientWidget()->rect().contains(x, y))
                Click();
        }
        return;
    }
    case WM_MOUSEMOVE:
        DefaultHandler(Message);
        MouseMove(shiftOfMessage(Message), GetXLParam(Message.LParam), GetYLParam(Message.LParam));
        return;
    case CM_PARENTFONTCHANGED: TakeParentFont(); return;
    case CM_PARENTCOLORCHANGED: TakeParentColor(); return;
    case CM_PARENTSHOWHINTCHANGED: ApplyHint(); return;
    default: DefaultHandler(Message);
    }
}

// The messages with built-in work return from the switch; the others fall through to the Qt event,
// if the message carries one. Without an event the message ends here and Result stays as the
// handlers left it.
void TControl::DefaultHandler(TMessage &Message)
{
    switch (Message.Msg) {
    case CM_DRAG: // OnDragOver / OnDragDrop, see tdragobject.h
        DragMessageDefault(this, Message);
        return;
    case WM_SETREDRAW:
        setUpdatesEnabled(Message.WParam != 0);
        // Painting was held back while updates were off, so turning them on asks for a repaint of
        // the current state.
        if (Message.WParam)
            update();
        return;
    case WM_SETTEXT:
        // LParam is the address of a QString, not of a character buffer, and must stay valid for
        // the call. CM_TEXTCHANGED goes out only when the text differs, and after FText holds the
        // new value.
        if (Message.LParam) {
            const QString &t = *reinterpret_cast<const QString *>(Message.LParam);
            if (t != FText) {
                FText = t;
                Perform(CM_TEXTCHANGED);
            }
        }
        Message.Result = 1;
        return;
    case WM_GETTEXT:
        if (Message.LParam)
            *reinterpret_cast<QString *>(Message.LParam) = FText;
        // The length counts UTF-16 code units, without a terminator.
        Message.Result = FText.size();
        return;
    case WM_GETTEXTLENGTH: Message.Result = FText.size(); return;
    case WM_TIMER:
        if (Message.LParam) {
            // Copied before the call so that the callback can stop or replace its own timer. The
            // time passed on is cut to 32 bits and wraps after about 49.7 days, so intervals need
            // unsigned subtraction.
            const TTimerProc proc = *reinterpret_cast<const TTimerProc *>(Message.LParam);
            if (proc)
                proc(Handle(), WM_TIMER, Message.WParam, quint32(QDateTime::currentMSecsSinceEpoch()));
        }
        return;
    case WM_CONTEXTMENU:
        // With a menu set, the Qt event is marked as handled without going to the Qt base
        // handling; without one it goes there like other events. A message that carries no context
        // menu event opens the menu at the mouse pointer.
        if (FPopupMenu) {
            QPoint at = QCursor::pos();
            if (auto *ce = dynamic_cast<QContextMenuEvent *>(Message.Event))
                at = ce->globalPos();
            FPopupMenu->popup(at);
            noteDelivery(Message.Event, true);
            Message.Result = 1;
            return;
        }
        break;
    default: break;
    }
    // A null EventTarget stands for the control itself. Qt's answer fills Result only while it is
    // still 0, so a value set by a handler survives, but the delivery record takes Qt's answer in
    // either case.
    if (Message.Event) {
        const bool r = QtBaseEvent(Message.EventTarget ? Message.EventTarget : this, Message.Event);
        noteDelivery(Message.Event, r);
        if (Message.Result == 0)
            Message.Result = r ? 1 : 0;
    }
}

// The qualified call matters: going through the virtual event() would route the same event into
// the funnel again without end. A subclass that routes events of an inner widget has to override
// this for that target, since the base answers false for it.
bool TControl::QtBaseEvent(QObject *Target, QEvent *Event)
{
    if (Target == this)
        return QWidget::event(Event);
    return false;
}

bool TControl::RouteQtEvent(QObject *Target, QEvent *Event, bool &Result)
{
    // A control being destroyed takes no more messages: its subclass parts
    // are gone, and Qt still sends events (enter/leave, focus) while the
    // inner widgets are torn down. The Qt base handling gets them instead.
    if (ComponentState().Contains(csDestroying))
        return false;
    TMessage m;
    m.Event = Event;
    m.EventTarget = Target;
    switch (Event->type()) {
    case QEvent::KeyPress: {
        auto *ke = static_cast<QKeyEvent *>(Event);
        const quint16 vk = VirtualKeyOf(ke->key());
        // A key without a virtual code but with text skips the key-down stage: the é key arrives
        // directly as WM_CHAR with 0xE9. A key with neither is left to the caller.
        if (vk) {
            m.Msg = (ke->modifiers() & Qt::AltModifier) ? WM_SYSKEYDOWN : WM_KEYDOWN;
            m.WParam = vk;
        } else if (!ke->text().isEmpty()) {
            m.Msg = WM_CHAR;
            m.WParam = ke->text().at(0).unicode();
        } else {
            return false;
        }
        break;
    }
    case QEvent::KeyRelease: {
        auto *ke = static_cast<QKeyEvent *>(Event);
        const quint16 vk = VirtualKeyOf(ke->key());
        // A key that was announced only as a character has no matching key-up message, so its
        // release goes to Qt unrouted.
        if (!vk)
            return false;
        m.Msg = (ke->modifiers() & Qt::AltModifier) ? WM_SYSKEYUP : WM_KEYUP;
        m.WParam = vk;
        break;
    }
    case QEvent::FocusIn: m.Msg = WM_SETFOCUS; break;
    case QEvent::FocusOut: m.Msg = WM_KILLFOCUS; break;
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove: {
        auto *me = static_cast<QMouseEvent *>(Event);
        const QPoint p = me->position().toPoint();
        m.LParam = MakeLParam(p.x(), p.y());
        m.WParam = mouseKeyFlags(me->modifiers(), me->buttons());
        // Each button's messages are numbered down, up, double click in a row, so the kind is an
        // offset from the down message: a right release is WM_RBUTTONDOWN (0x204) + 1 = 0x205,
        // WM_RBUTTONUP. A move carries no button and ignores this value.
        const int base = me->button() == Qt::RightButton    ? WM_RBUTTONDOWN
                         : me->button() == Qt::MiddleButton ? WM_MBUTTONDOWN
                                                            : WM_LBUTTONDOWN;
        if (Event->type() == QEvent::MouseMove)
            m.Msg = WM_MOUSEMOVE;
        else if (me->button() != Qt::LeftButton && me->button() != Qt::RightButton && me->button() != Qt::MiddleButton)
            return false;
        else if (Event->type() == QEvent::MouseButtonPress)
            m.Msg = UINT(base);
        else if (Event->type() == QEvent::MouseButtonRelease)
            m.Msg = UINT(base + 1);
        else
            m.Msg = UINT(base + 2);
        break;
    }
    case QEvent::Wheel: {
        auto *we = static_cast<QWheelEvent *>(Event);
        const QPoint p = we->position().toPoint();
        m.Msg = WM_MOUSEWHEEL;
        // The delta is narrowed to 16 bits before the shift so that its sign cannot spill over:
        // -120 becomes 0xFF88 and then 0xFF880000. Reading the high word as a signed 16-bit value
        // gives -120 again.
        m.WParam = (WPARAM(std::uint16_t(std::int16_t(we->angleDelta().y()))) << 16)
                   | mouseKeyFlags(we->modifiers(), we->buttons());
        m.LParam = MakeLParam(p.x(), p.y());
        break;
    }
    case QEvent::Paint: m.Msg = WM_PAINT; break;
    case QEvent::ContextMenu: {
        auto *ce = static_cast<QContextMenuEvent *>(Event);
        m.Msg = WM_CONTEXTMENU;
        // Screen coordinates, unlike the mouse messages above, whose positions are relative to the
        // widget that received the event.
        m.LParam = MakeLParam(ce->globalPos().x(), ce->globalPos().y());
        break;
    }
    case QEvent::Enter: m.Msg = CM_MOUSEENTER; break;
    case QEvent::Leave: m.Msg = CM_MOUSELEAVE; break;
    default: return false;
    }
    TDelivery d{Event, false, false, tDeliveries};
    // Declared after d, so the list head is restored before d goes out of scope, on every way out.
    const QScopedValueRollback pop(tDeliveries, &d);
    // GetDC draws on the real widget only while this depth is above zero. It is a count so that a
    // nested client paint does not end the outer one, and the decrement relies on Guarded
    // reporting exceptions instead of letting them out.
    const bool clientPaint = m.Msg == WM_PAINT && Target == ClientWidget();
    if (clientPaint)
        ++FClientPaintDepth;
    Guarded([&] { Perform(m); });
    if (clientPaint)
        --FClientPaintDepth;
    // Qt offers an unaccepted key to the parent widget as the same event object. Remembering its
    // address lets event() recognise it there and keep the key handlers from running twice; the
    // pointer is compared and not dereferenced.
    if (Target != this && (Event->type() == QEvent::KeyPress || Event->type() == QEvent::KeyRelease)
        && !Event->isAccepted())
        FKeyPassedOn = Event;
    // A message that a handler swallowed counts as handled.
    Result = d.Delivered ? d.Result : true;
    return true;
}

bool TControl::event(QEvent *e)
{
    // A key that an inner widget (the tree's view) routed through our window
    // procedure and left unaccepted travels on to us as the same Qt event.
    // It has been handled once; it goes on to the parent widgets unrouted.
    QEvent *const passedOn = std::exchange(FKeyPassedOn, nullptr);
    if (passedOn == e && (e->type() == QEvent::KeyPress || e->type() == QEvent::KeyRelease))
        return QWidget::event(e);
    bool result = false;
    if (RouteQtEvent(this, e, result))
        return result;
    // Colour, font and hint setting may all come from the parent, so a new parent means taking
    // them again. The resize filter has to move along as well, or the control would keep aligning
    // to its former parent.
    if (e->type() == QEvent::ParentChange) {
        WatchParent();
        TakeParentFont();
        TakeParentColor();
        ApplyHint();
    }
    return QWidget::event(e);
}

// Each control that watches the parent runs the whole layout on its resize, so AlignControls must
// give the same result when repeated. The event itself is passed on and not consumed.
bool TControl::eventFilter(QObject *watched, QEvent *e)
{
    if (watched == FWatchedParent && (e->type() == QEvent::Resize || e->type() == QEvent::Show))
        AlignControls(FWatchedParent);
    return QWidget::eventFilter(watched, e);
}

void TControl::timerEvent(QTimerEvent *e)
{
    for (auto it = FTimers.begin(); it != FTimers.end(); ++it) {
        if (it->QtId == e->timerId()) {
            const WPARAM id = it.key();
            const TTimerProc cb = it->Callback; // the slot may go while the callback runs
            // LParam points to the local copy, so it is valid only until Perform returns. A timer
            // without a callback still sends WM_TIMER, with LParam 0, for handlers in the chain.
            // The iterator is not used after this call, because a handler may change FTimers.
            Guarded([&] { Perform(WM_TIMER, id, cb ? LPARAM(&cb) : 0); });
            return;
        }
    }
    QWidget::timerEvent(e);
}

// The earlier timer of the same id is stopped first, so when startTimer fails and 0 is returned,
// that one is gone too. An Elapse of 0 is raised to 1 millisecond.
WPARAM TControl::SetTimer(WPARAM IdEvent, UINT Elapse, TTimerProc Callback)
{
    KillTimer(IdEvent);
    const int qtId = startTimer(int(std::max<UINT>(Elapse, 1)));
    if (!qtId)
        return 0;
    FTimers.insert(IdEvent, TimerSlot{qtId, std::move(Callback)});
    return IdEvent ? IdEvent : WPARAM(qtId);
}

bool TControl::KillTimer(WPARAM IdEvent)
{
    auto it = FTimers.find(IdEvent);
    if (it == FTimers.end())
        return false;
    killTimer(it->QtId);
    FTimers.erase(it);
    return true;
}

TPoint TControl::ClientToScreen(const TPoint &Point)
{
    const QPoint g = ClientWidget()->mapToGlobal(QPoint(Point.X, Point.Y));
    return TPoint{g.x(), g.y()};
}

TPoint TControl::ScreenToClient(const TPoint &Point)
{
    const QPoint l = ClientWidget()->mapFromGlobal(QPoint(Point.X, Point.Y));
    return TPoint{l.x(), l.y()};
}

TRect TControl::ClientRect()
{
    QWidget *w = ClientWidget();
    return TRect{0, 0, w->width(), w->height()};
}

void TControl::Invalidate()
{
    update();
    if (ClientWidget() != this)
        ClientWidget()->update();
}

// The answer depends on the moment of the call. During a client paint the canvas is bound to the
// widget; otherwise the caller gets a working canvas on a throwaway image, so drawing code needs
// no special case.
std::unique_ptr<TCanvas> TControl::GetDC()
{
    QWidget *w = ClientWidget();
    if (FClientPaintDepth > 0) {
        auto canvas = std::make_unique<TCanvas>(static_cast<QPaintDevice *>(w));
        canvas->SetControl(w);
        return canvas;
    }
    // Outside painting nothing may draw on a widget: the drawing goes to a
    // scratch image and the client is repainted.
    struct ScratchCanvas : TCanvas
    {
        explicit ScratchCanvas(QImage *img) : TCanvas(static_cast<QPaintDevice *>(img)), Image(img) {}
        ~ScratchCanvas()
        {
            // The painter must let go of the image before it is deleted, since a QPainter may not
            // outlive its device. Leaving this to the base destructor would be too late, as that
            // runs after this body.
            SetPainter(nullptr);
            delete Image;
        }
        QImage *Image;
    };
    w->update();
    // At least one pixel each way, because a QImage with a zero side is null and cannot be painted
    // on.
    auto canvas = std::make_unique<ScratchCanvas>(
        new QImage(std::max(1, w->width()), std::max(1, w->height()), QImage::Format_ARGB32_Premultiplied));
    canvas->SetControl(w);
    return canvas;
}

// Paints before returning, whereas Invalidate only queues an update that Qt may merge with others.
void TControl::Repaint()
{
    repaint();
    if (ClientWidget() != this)
        ClientWidget()->repaint();
}

// The setters for a single edge or size come through here, so an override sees them all;
// AlignControls calls setGeometry directly and does not. Negative sizes become 0.
void TControl::SetBounds(int ALeft, int ATop, int AWidth, int AHeight)
{
    setGeometry(ALeft, ATop, std::max(0, AWidth), std::max(0, AHeight));
}

TWinControl *TControl::ParentControl() const
{
    return qobject_cast<TWinControl *>(parentWidget());
}

void TControl::SetParentWidget(QWidget *AParent)
{
    // QWidget::setParent hides the widget, so the earlier state is read first and restored
    // afterwards. With a null parent the control stays hidden instead of popping up as a window of
    // its own.
    const bool wasVisible = !isHidden();
    setParent(AParent);
    if (wasVisible && AParent)
        show();
}

// Going back to alNone leaves the control where the last layout put it, and its siblings are laid
// out again without it.
void TControl::SetAlign(TAlign Value)
{
    if (Value == FAlign)
        return;
    FAlign = Value;
    WatchParent();
    if (parentWidget())
        AlignControls(parentWidget());
}

// Keeps the filter on one parent at a time. Both SetAlign and a change of parent call this, and
// the early return makes repeated calls harmless to the existing filter.
void TControl::WatchParent()
{
    QWidget *p = parentWidget();
    if (FWatchedParent == p)
        return;
    if (FWatchedParent)
        FWatchedParent->removeEventFilter(this);
    FWatchedParent = p;
    if (p)
        p->installEventFilter(this);
}

// Each control takes its strip from what earlier ones left. In a 200 x 100 parent, an alTop of
// height 20 gets the full width, an alLeft of width 50 then gets (0, 20) at 50 x 80, and alClient
// gets (50, 20) at 150 x 80. Controls of equal alignment go in the order of the parent's children,
// and several alClient controls share the same rectangle.
void TControl::AlignControls(QWidget *Parent)
{
    if (!Parent)
        return;
    QRect rest = Parent->contentsRect();
    QList<TControl *> controls;
    for (QObject *o : Parent->children())
        if (auto *c = qobject_cast<TControl *>(o); c && c->FAlign != alNone && !c->isHidden())
            controls.append(c);
    for (TAlign a : {alTop, alBottom, alLeft, alRight, alClient}) {
        for (TControl *c : controls) {
            if (c->FAlign != a)
                continue;
            switch (a) {
            case alTop:
                c->setGeometry(rest.left(), rest.top(), rest.width(), c->height());
                rest.setTop(rest.top() + c->height());
                break;
            case alBottom:
                // QRect's bottom() is the last row inside, hence the + 1: with bottom() 99 and
                // height 10 the control starts at 90, and the rest then ends at 89. The alRight
                // case does the same with right().
                c->setGeometry(rest.left(), rest.bottom() + 1 - c->height(), rest.width(), c->height());
                rest.setBottom(rest.bottom() - c->height());
                break;
            case alLeft:
                c->setGeometry(rest.left(), rest.top(), c->width(), rest.height());
                rest.setLeft(rest.left() + c->width());
                break;
            case alRight:
                c->setGeometry(rest.right() + 1 - c->width(), rest.top(), c->width(), rest.height());
                rest.setRight(rest.right() - c->width());
                break;
            default: c->setGeometry(rest); break;
            }
        }
    }
}

void TControl::SetEnabled(bool Value)
{
    if (Value == isEnabled())
        return;
    setEnabled(Value);
    Perform(CM_ENABLEDCHANGED);
}

void TControl::SetColor(TColor Value)
{
    // An equal colour is skipped only when the control already has its own. Otherwise setting the
    // parent's present colour explicitly would leave the control following later changes of the
    // parent.
    if (Value == FColor && !FParentColor)
        return;
    FColor = Value;
    if (!FTakingParent)
        FParentColor = false;
    ApplyColor();
    Perform(CM_COLORCHANGED);
    // Children that follow the parent colour call SetColor in turn, which carries the change down
    // the tree. It stops at a child with a colour of its own.
    NotifyControls(CM_PARENTCOLORCHANGED);
}

// Turning this off keeps the current colour, because TakeParentColor then returns without copying.
void TControl::SetParentColor(bool Value)
{
    if (Value == FParentColor)
        return;
    FParentColor = Value;
    TakeParentColor();
}

void TControl::TakeParentColor()
{
    auto *p = qobject_cast<TControl *>(parentWidget());
    if (!FParentColor || !p)
        return;
    // Tells SetColor that the value is inherited, so it leaves FParentColor set. The rollback
    // restores the flag even if a notified handler throws.
    const QScopedValueRollback taking(FTakingParent, true);
    SetColor(p->FColor);
}

void TControl::SetParentFont(bool Value)
{
    if (Value == FParentFont)
        return;
    FParentFont = Value;
    TakeParentFont();
}

void TControl::TakeParentFont()
{
    auto *p = qobject_cast<TControl *>(parentWidget());
    if (!FParentFont || !p)
        return;
    const QScopedValueRollback taking(FTakingParent, true);
    FFont.Assign(p->FFont);
}

// Runs for changes made through the pointer from Font() as well as through SetFont, since it hangs
// on FFont.OnChange. A change from outside ends the following of the parent font; one copied in by
// TakeParentFont does not.
void TControl::FontChanged()
{
    if (!FTakingParent)
        FParentFont = false;
    ApplyFont();
    Perform(CM_FONTCHANGED);
    NotifyControls(CM_PARENTFONTCHANGED);
}

// Reaches direct children only. A plain QWidget in between is not a TControl, so controls inside
// it are not told.
void TControl::NotifyControls(UINT Msg)
{
    for (QObject *o : children())
        if (auto *c = qobject_cast<TControl *>(o))
            c->Perform(Msg);
}

void TControl::ApplyColor()
{
    QPalette pal = palette();
    pal.setColor(QPalette::Window, ColorToQColor(FColor));
    setPalette(pal);
    // Without this a child widget shows its parent's background, and the Window colour set above
    // would not appear.
    setAutoFillBackground(true);
}

void TControl::ApplyFont()
{
    QWidget::setFont(FFont.ToQFont());
    // Starts from the current palette so that the Window colour set by ApplyColor is kept.
    QPalette pal = palette();
    pal.setColor(QPalette::WindowText, ColorToQColor(FFont.Color()));
    pal.setColor(QPalette::Text, ColorToQColor(FFont.Color()));
    setPalette(pal);
}

void TControl::ApplyCursor()
{
    // Unsetting lets the parent widget's cursor show through, which setting an arrow would
    // prevent.
    if (FCursor == crDefault)
        ClientWidget()->unsetCursor();
    else
        ClientWidget()->setCursor(CursorToQCursor(FCursor));
}

void TControl::SetVisible(bool Value)
{
    if (Value == !isHidden())
        return;
    setVisible(Value);
    Perform(CM_VISIBLECHANGED, Value ? 1 : 0);
    // Hidden controls take no part in the layout, so the siblings have to close or reopen the gap.
    if (FAlign != alNone && parentWidget())
        AlignControls(parentWidget());
}

void TControl::SetHint(const QString &Value)
{
    FHint = Value;
    ApplyHint();
}

void TControl::SetShowHint(bool Value)
{
    FShowHint = Value;
    FParentShowHint = false;
    ApplyHint();
    NotifyControls(CM_PARENTSHOWHINTCHANGED);
}

void TControl::SetParentShowHint(bool Value)
{
    FParentShowHint = Value;
    ApplyHint();
}

// The parent's setting replaces the control's own only when the parent is a TControl. Turning
// hints off empties the tooltip but keeps FHint, so turning them on again restores the text.
void TControl::ApplyHint()
{
    bool show = FShowHint;
    if (FParentShowHint)
        if (auto *p = qobject_cast<TControl *>(parentWidget()))
            show = p->FShowHint;
    setToolTip(show ? FHint : QString());
}

void TControl::SetCursor(TCursor Value)
{
    if (Value == FCursor)
        return;
    FCursor = Value;
    ApplyCursor();
    Perform(CM_CURSORCHANGED);
}

// Goes through the window procedure, so a handler can see, alter or refuse the new text; FText
// changes only in DefaultHandler. Passing the address of Value works because Perform finishes
// before this returns.
void TControl::SetText(const QString &Value)
{
    Perform(WM_SETTEXT, 0, LPARAM(&Value));
}

void TControl::BeginDrag(bool Immediate, int Threshold)
{
    TDragManager::BeginDrag(this, Immediate, Threshold);
}

bool TControl::Dragging() const
{
    return TDragManager::IsDragging(this);
}

void TControl::EndDrag(bool Drop)
{
    TDragManager::EndDragOf(this, Drop);
}

// A handler can put its own drag object into the reference. Without a handler the caller's value
// is left as it was.
void TControl::DoStartDrag(TDragObject *&DragObject)
{
    if (OnStartDrag)
        OnStartDrag(this, DragObject);
}

void TControl::DoEndDrag(TObject *Target, int X, int Y)
{
    if (OnEndDrag)
        OnEndDrag(this, Target, X, Y);
}

// Without a handler a drop is refused. With one, acceptance is the starting value, so a handler
// that does not want the drop has to set Accept to false.
void TControl::DragOver(TObject *Source, int X, int Y, TDragState State, bool &Accept)
{
    Accept = false;
    if (OnDragOver) {
        Accept = true;
        OnDragOver(this, Source, X, Y, State, Accept);
    }
}

void TControl::DragDrop(TObject *Source, int X, int Y)
{
    if (OnDragDrop)
        OnDragDrop(this, Source, X, Y);
}

void TControl::Click()
{
    if (OnClick)
        OnClick(this);
}

void TControl::DblClick()
{
    if (OnDblClick)
        OnDblClick(this);
}

void TControl::MouseDown(TMouseButton Button, TShiftState Shift, int X, int Y)
{
    if (OnMouseDown)
        OnMouseDown(this, Button, Shift, X, Y);
}

void TControl::MouseMove(TShiftState Shift, int X, int Y)
{
    if (OnMouseMove)
        OnMouseMove(this, Shift, X, Y);
}

void TControl::MouseUp(TMouseButton Button, TShiftState Shift, int X, int Y)
{
    if (OnMouseUp)
        OnMouseUp(this, Button, Shift, X, Y);
}

// ---- TWinControl -------------------------------------------------------------

TWinControl::TWinControl(TComponent *AOwner, QWidget *AParent) : TControl(AOwner, AParent)
{
    setFocusPolicy(Qt::StrongFocus);
}

TWinControl::~TWinControl() = default;

// The second flag stops recursion when code called from CreateWnd asks for the handle again while
// it is being created.
void TWinControl::HandleNeeded()
{
    if (!FHandleAllocated && !FCreatingHandle)
        CreateHandle();
}

void TWinControl::CreateHandle()
{
    if (FHandleAllocated)
        return;
    const QScopedValueRollback creating(FCreatingHandle, true);
    CreateWnd();
    // Set only after CreateWnd succeeds, so an exception there leaves the control without a handle
    // and a later call can try again.
    FHandleAllocated = true;
}

void TWinControl::CreateWnd() {}

void TWinControl::DestroyWnd() {}

void TWinControl::DestroyHandle()
{
    if (!FHandleAllocated)
        return;
    // Runs while HandleAllocated() still answers true, so an override can tell that the window
    // state exists.
    DestroyWnd();
    FHandleAllocated = false;
}

void TWinControl::RecreateWnd()
{
    // Without a handle there is nothing to rebuild; the first creation will pick up the changed
    // properties.
    if (!FHandleAllocated)
        return;
    DestroyHandle();
    CreateHandle();
}

void TWinControl::showEvent(QShowEvent *e)
{
    HandleNeeded();
    TControl::showEvent(e);
}

// Focus on some other widget inside the control does not count, only the control itself or its
// FocusWidget(). The cast is needed because FocusWidget() is not const.
bool TWinControl::Focused() const
{
    auto *self = const_cast<TWinControl *>(this);
    QWidget *f = QApplication::focusWidget();
    return f && (f == self || f == self->FocusWidget());
}

bool TWinControl::CanFocus() const
{
    return isVisible() && isEnabled();
}

void TWinControl::SetFocus()
{
    // Comes first so that a FocusWidget() override can rely on what CreateWnd sets up.
    HandleNeeded();
    FocusWidget()->setFocus(Qt::OtherFocusReason);
}

void TWinControl::SetTabStop(bool Value)
{
    if (Value == FTabStop)
        return;
    FTabStop = Value;
    // ClickFocus takes the control out of the Tab chain but still lets a mouse click focus it.
    FocusWidget()->setFocusPolicy(Value ? Qt::StrongFocus : Qt::ClickFocus);
    Perform(CM_TABSTOPCHANGED);
}

void TWinControl::SetTabOrder(int Value)
{
    FTabOrder = Value;
    ApplyTabOrder();
}

// Rebuilds the chain of all siblings whose order is 0 or more; the default of -1 leaves a control
// out. The sort is stable, so equal numbers keep child order: 2, 0, 2 becomes 0, first 2, second
// 2.
void TWinControl::ApplyTabOrder()
{
    QWidget *p = parentWidget();
    if (!p)
        return;
    QList<TWinControl *> ordered;
    for (QObject *o : p->children())
        if (auto *c = qobject_cast<TWinControl *>(o); c && c->FTabOrder >= 0)
            ordered.append(c);
    std::stable_sort(ordered.begin(), ordered.end(),
                     [](TWinControl *a, TWinControl *b) { return a->FTabOrder < b->FTabOrder; });
    // The pairs must be linked from front to back, since setTabOrder places its second widget
    // after the first.
    for (qsizetype i = 1; i < ordered.size(); ++i)
        QWidget::setTabOrder(ordered[i - 1]->FocusWidget(), ordered[i]->FocusWidget());
}

void TWinControl::SetCtl3D(bool Value)
{
    if (Value == FCtl3D)
        return;
    FCtl3D = Value;
    FParentCtl3D = false;
    Perform(CM_CTL3DCHANGED);
}

// Keys run in the opposite order to mouse messages: the handler comes first and can change or
// cancel the key before Qt acts on it. A key set to 0 returns early, so no delivery is noted and
// RouteQtEvent reports the event as handled.
void TWinControl::Dispatch(TMessage &Message)
{
    switch (Message.Msg) {
    case WM_KEYDOWN:
    case WM_SYSKEYDOWN: {
        quint16 key = quint16(Message.WParam);
        KeyDown(key, shiftOfMessage(Message));
        if (key == 0)
            return;
        // Carries a key changed by the handler on to DefaultHandler, which compares it with the
        // key of the Qt event.
        Message.WParam = key;
        DefaultHandler(Message);
        return;
    }
    case WM_KEYUP:
    case WM_SYSKEYUP: {
        quint16 key = quint16(Message.WParam);
        KeyUp(key, shiftOfMessage(Message));
        if (key == 0)
            return;
        Message.WParam = key;
        DefaultHandler(Message);
        return;
    }
    case WM_CHAR: {
        QChar c(char16_t(Message.WParam));
        KeyPress(c);
        if (c.isNull())
            return;
        Message.WParam = c.unicode();
        DefaultHandler(Message);
        return;
    }
    case WM_SETFOCUS:
        DefaultHandler(Message);
        DoEnter();
        return;
    case WM_KILLFOCUS:
        DefaultHandler(Message);
        DoExit();
        return;
    default: TControl::Dispatch(Message);
    }
}

// Splits one Qt key press into two messages. Pressing a arrives as WM_KEYDOWN with 0x41, is sent
// again from here as WM_CHAR with 0x61, and on its second visit reaches Qt. A key message sent by
// the program has no QKeyEvent and skips all of this.
void TWinControl::DefaultHandler(TMessage &Message)
{
    auto *ke = dynamic_cast<QKeyEvent *>(Message.Event);
    if (ke && (Message.Msg == WM_KEYDOWN || Message.Msg == WM_SYSKEYDOWN)) {
        const QString text = ke->text();
        // A key with a character goes on as WM_CHAR, which carries the event
        // to Qt; control characters other than the editing ones do not.
        if (!text.isEmpty() && text.at(0).unicode() != 0x7F
            && (text.at(0).unicode() >= 0x20 || text.at(0) == u'\b' || text.at(0) == u'\r' || text.at(0) == u'\x1b')) {
            TMessage c;
            c.Msg = WM_CHAR;
            c.WParam = text.at(0).unicode();
            c.Event = Message.Event;
            c.EventTarget = Message.EventTarget;
            // Uses Perform rather than a direct call so that the character passes the whole window
            // procedure and KeyPress can change or swallow it.
            Perform(c);
            Message.Result = c.Result;
            return;
        }
        // Reached by keys that produced no WM_CHAR, such as the arrows. If KeyDown turned VK_UP
        // into VK_DOWN, Qt gets a new event for Key_Down with empty text.
        if (VirtualKeyOf(ke->key()) != quint16(Message.WParam)) {
            QKeyEvent changed(ke->type(), QtKeyOf(quint16(Message.WParam)), ke->modifiers(), QString());
            TMessage copy = Message;
            copy.Event = &changed;
            TControl::DefaultHandler(copy);
            // The base handler noted the delivery under the address of the substitute, which is
            // not in the list, so the outcome is recorded here for the original event.
            noteDelivery(Message.Event, changed.isAccepted());
            return;
        }
    }
    if (ke && Message.Msg == WM_CHAR) {
        const QString text = ke->text();
        // If KeyPress turned a into A, WParam is 0x41 while the event's text still starts with
        // 0x61, so a new event with the same key and the text A is built.
        if (text.isEmpty() || text.at(0).unicode() != Message.WParam) {
            // A handler changed the character: Qt sees the new one.
            const QString newText(QChar(char16_t(Message.WParam)));
            QKeyEvent changed(ke->type(), ke->key(), ke->modifiers(), newText);
            TMessage copy = Message;
            copy.Event = &changed;
            TControl::DefaultHandler(copy);
            noteDelivery(Message.Event, changed.isAccepted());
            return;
        }
    }
    TControl::DefaultHandler(Message);
}

// Keys without a virtual key code do not arrive here from Qt; RouteQtEvent sends those as WM_CHAR,
// so they show up first in KeyPress.
void TWinControl::KeyDown(quint16 &Key, TShiftState Shift)
{
    if (OnKeyDown)
        OnKeyDown(this, Key, Shift);
}

void TWinControl::KeyUp(quint16 &Key, TShiftState Shift)
{
    if (OnKeyUp)
        OnKeyUp(this, Key, Shift);
}

void TWinControl::KeyPress(QChar &Key)
{
    if (OnKeyPress)
        OnKeyPress(this, Key);
}

// Called after Qt has processed the focus event, as is DoExit, so the handler sees the focus
// change already made.
void TWinControl::DoEnter()
{
    if (OnEnter)
        OnEnter(this);
}

void TWinControl::DoExit()
{
    if (OnExit)
        OnExit(this);
}

} // namespace qmv
