#pragma once
// TControl and TWinControl: components that are Qt widgets, with the message
// funnel of the control layer.
//
// Every message of a control passes its window procedure:
//
//   Perform(Msg, WParam, LParam) ──> WindowProc (replaceable; default WndProc)
//        Qt event of the widget ──┘        │
//                                   WndProc(Message)   virtual: subclasses see
//                                          │           and may swallow anything
//                                   Dispatch(Message)  virtual: handler by id;
//                                          │           a handler's "inherited" is
//                                          │           the base class's Dispatch
//                                   DefaultHandler(Message)
//                                          └─> the Qt base handling of the event
//                                              (or the control's built-in work)
//
// Qt events become messages (keys as WM_KEYDOWN/WM_CHAR/WM_KEYUP with the
// virtual key code, focus as WM_SETFOCUS/WM_KILLFOCUS, mouse buttons and moves,
// WM_PAINT, WM_CONTEXTMENU); the message record keeps the Qt event, and
// DefaultHandler gives it back to Qt. A message that a subclass swallows never
// reaches Qt. Exceptions raised while a Qt event is handled are reported
// through HandleException; exceptions raised inside Perform reach its caller.
//
// Ownership: a control is a QWidget first and a TComponent second, so it may
// be destroyed by its owner, its Qt parent or the program, exactly once.
#include "platform/core/events.h"
#include "platform/core/tcomponent.h"
#include "platform/widgets/messages.h"
#include "platform/widgets/tcanvas.h"
#include "platform/widgets/tcolor.h"
#include "platform/widgets/tcursors.h"
#include "platform/widgets/tfont.h"

#include <QHash>
#include <QPointer>
#include <QWidget>

#include <concepts>
#include <functional>
#include <memory>

#include <QMenu>

namespace qmv {

class TDragObject;
class TControl;
class TWinControl;

enum TAlign { alNone, alTop, alBottom, alLeft, alRight, alClient };
enum TDragMode { dmManual, dmAutomatic };
enum TDragState { dsDragEnter, dsDragLeave, dsDragMove };
enum TBorderStyle { bsNone, bsSingle };

using TWndMethod = std::function<void(TMessage &Message)>;
using TKeyEvent = std::function<void(TObject *Sender, quint16 &Key, TShiftState Shift)>;
using TKeyPressEvent = std::function<void(TObject *Sender, QChar &Key)>;
using TMouseEvent = std::function<void(TObject *Sender, TMouseButton Button, TShiftState Shift, int X, int Y)>;
using TMouseMoveEvent = std::function<void(TObject *Sender, TShiftState Shift, int X, int Y)>;
using TDragOverEvent =
    std::function<void(TObject *Sender, TObject *Source, int X, int Y, TDragState State, bool &Accept)>;
using TDragDropEvent = std::function<void(TObject *Sender, TObject *Source, int X, int Y)>;
using TStartDragEvent = std::function<void(TObject *Sender, TDragObject *&DragObject)>;
using TEndDragEvent = std::function<void(TObject *Sender, TObject *Target, int X, int Y)>;
// A window timer's callback: the window, WM_TIMER, the timer id, the tick
// count in milliseconds.
using TTimerProc = std::function<void(HWND Wnd, UINT Msg, WPARAM IdEvent, quint32 Time)>;

// The shift state of Qt modifiers and buttons.
TShiftState ShiftStateOf(Qt::KeyboardModifiers Modifiers, Qt::MouseButtons Buttons = Qt::NoButton);
// The virtual key code of a Qt key (0 when it has none).
quint16 VirtualKeyOf(int QtKey);
int QtKeyOf(quint16 VirtualKey);

// A Qt parent that is not a component as well: what uic-made code and Qt's
// form loader hand to a widget's one-argument constructor (`new T(parent)`).
// A widget made so has no owner; its Qt parent frees it. A control handed
// over alone is both, and keeps meaning the owner, as it always has.
template <class W>
concept PlainQtParent = std::derived_from<W, QWidget> && !std::derived_from<W, TComponent>;

class TControl : public QWidget, public TComponent
{
    Q_OBJECT
    Q_PROPERTY(int Align READ GetAlignValue WRITE SetAlignValue)
    Q_PROPERTY(bool Enabled READ GetEnabled WRITE SetEnabled)
    Q_PROPERTY(int Color READ GetColor WRITE SetColor)
    Q_PROPERTY(bool ParentColor READ GetParentColor WRITE SetParentColor)
    Q_PROPERTY(QFont Font READ GetQFont WRITE SetQFont)
    Q_PROPERTY(bool ParentFont READ GetParentFont WRITE SetParentFont)
    Q_PROPERTY(bool Visible READ GetVisible WRITE SetVisible)
    Q_PROPERTY(QString Hint READ GetHint WRITE SetHint)
    Q_PROPERTY(bool ShowHint READ GetShowHint WRITE SetShowHint)
    Q_PROPERTY(bool ParentShowHint READ GetParentShowHint WRITE SetParentShowHint)
    Q_PROPERTY(int Cursor READ GetCursor WRITE SetCursor)
    Q_PROPERTY(QMenu *PopupMenu READ GetPopupMenu WRITE SetPopupMenu)
    Q_PROPERTY(int DragMode READ GetDragModeValue WRITE SetDragModeValue)
    Q_PROPERTY(int DragCursor READ GetDragCursor WRITE SetDragCursor)
    Q_PROPERTY(int Left READ Left WRITE SetLeft)
    Q_PROPERTY(int Top READ Top WRITE SetTop)
    Q_PROPERTY(int Width READ Width WRITE SetWidth)
    Q_PROPERTY(int Height READ Height WRITE SetHeight)

public:
    // A control is a QWidget, so some of the components' own names sit beside
    // a Qt one that differs only by case (SetVisible and setVisible,
    // SetEnabled, SetCursor, Repaint, KillTimer, SetFocus, Width and width).
    // The PascalCase one is the components' and adds what they do (the CM_
    // notification, the client widget, the timer ids); the camelCase one is
    // QWidget's and is left as Qt has it.
    explicit TControl(TComponent *AOwner = nullptr, QWidget *AParent = nullptr);
    ~TControl() override;

    // Sends a message through the window procedure and answers its result.
    LRESULT Perform(UINT Msg, WPARAM WParam = 0, LPARAM LParam = 0);
    void Perform(TMessage &Message);
    // The window procedure: empty means WndProc. A subclass-from-outside
    // keeps the old value and calls it for what it does not handle.
    TWndMethod WindowProc;
    virtual void WndProc(TMessage &Message);
    virtual void Dispatch(TMessage &Message);
    virtual void DefaultHandler(TMessage &Message);

    // The window: the control itself. Client coordinates are those of
    // ClientWidget() (a tree view's viewport).
    HWND Handle() const { return const_cast<TControl *>(this); }
    virtual QWidget *ClientWidget() { return this; }
    TPoint ClientToScreen(const TPoint &Point);
    TPoint ScreenToClient(const TPoint &Point);
    TRect ClientRect();
    int ClientWidth() { return ClientRect().Width(); }
    int ClientHeight() { return ClientRect().Height(); }
    void Invalidate();
    void Repaint();
    // A drawing surface on the client area. While the control handles its
    // WM_PAINT it draws on the window, over what the inherited painting left;
    // at any other time it draws nowhere and asks for a repaint instead, so a
    // subclass that draws from its WM_PAINT handler shows the result then.
    std::unique_ptr<TCanvas> GetDC();
    bool InClientPaint() const { return FClientPaintDepth > 0; }

    // The components' names for the geometry: aliases of QWidget's x(), y(),
    // width() and height().
    int Left() const { return x(); }
    int Top() const { return y(); }
    int Width() const { return width(); }
    int Height() const { return height(); }
    void SetLeft(int Value) { SetBounds(Value, Top(), Width(), Height()); }
    void SetTop(int Value) { SetBounds(Left(), Value, Width(), Height()); }
    void SetWidth(int Value) { SetBounds(Left(), Top(), Value, Height()); }
    void SetHeight(int Value) { SetBounds(Left(), Top(), Width(), Value); }
    virtual void SetBounds(int ALeft, int ATop, int AWidth, int AHeight);

    TWinControl *ParentControl() const; // the parent widget when it is a TWinControl
    void SetParentWidget(QWidget *AParent);

    TAlign Align() const { return FAlign; }
    void SetAlign(TAlign Value);
    bool GetEnabled() const { return isEnabled(); }
    void SetEnabled(bool Value);
    TColor GetColor() const { return FColor; }
    void SetColor(TColor Value);
    bool GetParentColor() const { return FParentColor; }
    void SetParentColor(bool Value);
    TFont *Font() { return &FFont; }
    const TFont *Font() const { return &FFont; }
    void SetFont(const TFont &Value) { FFont.Assign(Value); }
    bool GetParentFont() const { return FParentFont; }
    void SetParentFont(bool Value);
    bool GetVisible() const { return !isHidden(); }
    void SetVisible(bool Value);
    QString GetHint() const { return FHint; }
    void SetHint(const QString &Value);
    bool GetShowHint() const { return FShowHint; }
    void SetShowHint(bool Value);
    bool GetParentShowHint() const { return FParentShowHint; }
    void SetParentShowHint(bool Value);
    TCursor GetCursor() const { return FCursor; }
    void SetCursor(TCursor Value);
    QMenu *GetPopupMenu() const { return FPopupMenu; }
    void SetPopupMenu(QMenu *Value) { FPopupMenu = Value; }
    TDragMode DragMode() const { return FDragMode; }
    void SetDragMode(TDragMode Value) { FDragMode = Value; }
    TCursor GetDragCursor() const { return FDragCursor; }
    void SetDragCursor(TCursor Value) { FDragCursor = Value; }
    QString Text() const { return FText; }
    void SetText(const QString &Value); // WM_SETTEXT

    // Window timers: the tick arrives as WM_TIMER with the id through the
    // window procedure; its default handling calls the callback. Setting an
    // id again restarts it. Answers the id (never 0 on success).
    WPARAM SetTimer(WPARAM IdEvent, UINT Elapse, TTimerProc Callback = {});
    bool KillTimer(WPARAM IdEvent);

    // Drag and drop. BeginDrag, Dragging and EndDrag call straight into the
    // drag manager (tdragmanager.h), which runs the drag; it calls back
    // DoStartDrag when the drag starts, sends CM_DRAG to the controls under
    // the pointer (whose default handling calls DragOver and DragDrop); a
    // TDragControlObject calls DoEndDrag of its control when the drag ends.
    void BeginDrag(bool Immediate, int Threshold = -1);
    bool Dragging() const;
    void EndDrag(bool Drop);
    virtual void DoStartDrag(TDragObject *&DragObject);
    virtual void DoEndDrag(TObject *Target, int X, int Y);
    virtual void DragOver(TObject *Source, int X, int Y, TDragState State, bool &Accept);
    virtual void DragDrop(TObject *Source, int X, int Y);

    TNotifyEvent OnClick;
    TNotifyEvent OnDblClick;
    TMouseEvent OnMouseDown;
    TMouseMoveEvent OnMouseMove;
    TMouseEvent OnMouseUp;
    TDragOverEvent OnDragOver;
    TDragDropEvent OnDragDrop;
    TStartDragEvent OnStartDrag;
    TEndDragEvent OnEndDrag;

    // Lays out the controls aligned in Parent (alTop, alBottom, alLeft,
    // alRight in that order of claim, then alClient gets the rest).
    static void AlignControls(QWidget *Parent);

protected:
    virtual void Click();
    virtual void DblClick();
    virtual void MouseDown(TMouseButton Button, TShiftState Shift, int X, int Y);
    virtual void MouseMove(TShiftState Shift, int X, int Y);
    virtual void MouseUp(TMouseButton Button, TShiftState Shift, int X, int Y);
    // How the control shows its colour and font; subclasses whose visible
    // surface is an inner widget override these.
    virtual void ApplyColor();
    virtual void ApplyFont();
    virtual void ApplyCursor();

    bool event(QEvent *e) override;
    void timerEvent(QTimerEvent *e) override;
    bool eventFilter(QObject *watched, QEvent *e) override;
    // Turns a Qt event of target into a message and sends it; false when the
    // event is not one the funnel carries (the caller then handles it).
    bool RouteQtEvent(QObject *Target, QEvent *Event, bool &Result);
    // The Qt base handling of an event that a message carried.
    virtual bool QtBaseEvent(QObject *Target, QEvent *Event);
    // Tells the child controls (CM_PARENTFONTCHANGED, CM_PARENTCOLORCHANGED).
    void NotifyControls(UINT Msg);

    TFont FFont;

private:
    void FontChanged();
    void TakeParentFont();
    void TakeParentColor();
    void ApplyHint();
    void WatchParent();
    int GetAlignValue() const { return int(FAlign); }
    void SetAlignValue(int v) { SetAlign(TAlign(v)); }
    QFont GetQFont() const { return FFont.ToQFont(); }
    void SetQFont(const QFont &f) { FFont.FromQFont(f); }
    int GetDragModeValue() const { return int(FDragMode); }
    void SetDragModeValue(int v) { SetDragMode(TDragMode(v)); }

    struct TimerSlot
    {
        int QtId = 0;
        TTimerProc Callback;
    };

    TAlign FAlign = alNone;
    TColor FColor = clBtnFace;
    bool FParentColor = true;
    bool FParentFont = true;
    bool FShowHint = false;
    bool FParentShowHint = true;
    bool FTakingParent = false; // set while a parent's font or colour is copied in
    bool FClickPending = false; // a left press started inside the control
    TCursor FCursor = crDefault;
    TDragMode FDragMode = dmManual;
    TCursor FDragCursor = crDrag;
    QString FHint;
    QString FText;
    QPointer<QMenu> FPopupMenu; // not owned
    QPointer<QWidget> FWatchedParent;
    QHash<WPARAM, TimerSlot> FTimers;
    int FClientPaintDepth = 0;      // WM_PAINT of the client widget being handled
    QEvent *FKeyPassedOn = nullptr; // not owned: a key event that an inner widget routed and left unaccepted
};

class TWinControl : public TControl
{
    Q_OBJECT
    Q_PROPERTY(bool TabStop READ GetTabStop WRITE SetTabStop)
    Q_PROPERTY(int TabOrder READ GetTabOrder WRITE SetTabOrder)
    Q_PROPERTY(bool Ctl3D READ GetCtl3D WRITE SetCtl3D)
    Q_PROPERTY(bool ParentCtl3D READ GetParentCtl3D WRITE SetParentCtl3D)

public:
    explicit TWinControl(TComponent *AOwner = nullptr, QWidget *AParent = nullptr);
    ~TWinControl() override;

    // The window's native state. It is created on first need (a message that
    // needs it, showing the control), destroyed and created again by
    // RecreateWnd (what a change of a creation-time property needs).
    bool HandleAllocated() const { return FHandleAllocated; }
    void HandleNeeded();
    void RecreateWnd();
    void DestroyHandle();

    bool Focused() const;
    bool CanFocus() const;
    void SetFocus();

    bool GetTabStop() const { return FTabStop; }
    void SetTabStop(bool Value);
    int GetTabOrder() const { return FTabOrder; }
    void SetTabOrder(int Value);
    bool GetCtl3D() const { return FCtl3D; }
    void SetCtl3D(bool Value);
    bool GetParentCtl3D() const { return FParentCtl3D; }
    void SetParentCtl3D(bool Value) { FParentCtl3D = Value; }

    TNotifyEvent OnEnter;
    TNotifyEvent OnExit;
    TKeyEvent OnKeyDown;
    TKeyPressEvent OnKeyPress;
    TKeyEvent OnKeyUp;

    void Dispatch(TMessage &Message) override;
    void DefaultHandler(TMessage &Message) override;

protected:
    virtual void CreateHandle();
    virtual void CreateWnd();
    virtual void DestroyWnd();
    // Key handling: the base raises the event; Key := 0 swallows the key.
    virtual void KeyDown(quint16 &Key, TShiftState Shift);
    virtual void KeyUp(quint16 &Key, TShiftState Shift);
    virtual void KeyPress(QChar &Key);
    virtual void DoEnter();
    virtual void DoExit();
    // The widget that takes the keyboard focus for the control.
    virtual QWidget *FocusWidget() { return this; }
    void showEvent(QShowEvent *e) override;

private:
    void ApplyTabOrder();
    bool FHandleAllocated = false;
    bool FCreatingHandle = false;
    bool FTabStop = true;
    int FTabOrder = -1;
    bool FCtl3D = true;
    bool FParentCtl3D = true;
};

} // namespace qmv
