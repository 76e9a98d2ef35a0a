/*
 * Builds a self-painting control from two widgets: the outer one draws the frame, the inner client
 * area takes painting and input. Qt events of the client area, and mouse events that reach the
 * frame, are routed as messages to Dispatch, which handles painting, capture and focus and passes
 * the rest to the base class. CreateWnd turns the styles from CreateParams into a frame thickness,
 * which places the client area and must match the rings paintEvent draws. Paint draws on whatever
 * FCanvas points to, and PaintHandler redirects that pointer for the length of one paint.
 */
#include "platform/widgets/tcustomcontrol.h"

#include "platform/core/exceptions.h"
#include "platform/widgets/windowing.h"

#include <QApplication>
#include <QFontInfo>
#include <QFontMetrics>
#include <QMouseEvent>
#include <QPainter>
#include <QScopeGuard>
#include <QScopedValueRollback>
#include <QScreen>
#include <QStyle>

#include <algorithm>

namespace qmv {

bool NewStyleControls = true;

bool AdjustWindowRectEx(TRect &Rect, DWORD Style, bool Menu, DWORD ExStyle)
{
    // One frame style counts, the widest first, and the edge styles add to it: WS_THICKFRAME with
    // WS_EX_CLIENTEDGE gives 4 + 2 = 6 on each side.
    int t = 0;
    if (Style & WS_THICKFRAME)
        t += 4;
    else if ((Style & WS_DLGFRAME) || (ExStyle & WS_EX_DLGMODALFRAME))
        t += 3;
    else if (Style & WS_BORDER)
        t += 1;
    if (ExStyle & WS_EX_CLIENTEDGE)
        t += 2;
    if (ExStyle & WS_EX_STATICEDGE)
        t += 1;
    // WS_CAPTION is the WS_BORDER and WS_DLGFRAME bits together, so the whole mask is compared; a
    // plain border shares one bit and must not get a title bar. For the same reason a captioned
    // window without WS_THICKFRAME has taken the 3 pixel branch above.
    const int caption = (Style & WS_CAPTION) == WS_CAPTION ? GetSystemMetrics(SM_CYCAPTION) : 0;
    Rect.Left -= t;
    Rect.Top -= t + caption;
    Rect.Right += t;
    Rect.Bottom += t;
    return !Menu;
}

int GetSystemMetrics(int Index)
{
    QStyle *style = QApplication::style();
    const QScreen *screen = QGuiApplication::primaryScreen();
    switch (Index) {
    case SM_CXSCREEN: return screen ? screen->geometry().width() : 0;
    case SM_CYSCREEN: return screen ? screen->geometry().height() : 0;
    case SM_CXVSCROLL:
    case SM_CYHSCROLL: return style ? style->pixelMetric(QStyle::PM_ScrollBarExtent) : 16;
    case SM_CYCAPTION: return style ? style->pixelMetric(QStyle::PM_TitleBarHeight) : 18;
    case SM_CXBORDER:
    case SM_CYBORDER: return 1;
    case SM_CXEDGE:
    case SM_CYEDGE: return 2;
    case SM_CXDRAG:
    case SM_CYDRAG: return QApplication::startDragDistance();
    default: return 0;
    }
}

TTextMetric GetTextMetrics(const TFont &Font)
{
    const QFont f = Font.ToQFont();
    const QFontMetrics fm(f);
    TTextMetric m;
    m.tmAscent = fm.ascent();
    m.tmDescent = fm.descent();
    m.tmHeight = m.tmAscent + m.tmDescent;
    // The part of the cell beyond the font's pixel size: ascent 15 and descent 4 with a 16 pixel
    // font leave 3. A font whose cell is smaller than its size gives 0, not a negative value.
    m.tmInternalLeading = std::max(0, m.tmHeight - QFontInfo(f).pixelSize());
    m.tmExternalLeading = std::max(0, fm.leading());
    m.tmAveCharWidth = fm.averageCharWidth();
    m.tmMaxCharWidth = fm.maxWidth();
    return m;
}

// ---- the client area ---------------------------------------------------------

class TCustomControl::TClientArea : public QWidget
{
public:
    explicit TClientArea(TCustomControl *AOwner) : QWidget(AOwner), FOwner(AOwner) {}
    // Qt's own handling without the routing in event(); QtBaseEvent needs this way in, because
    // calling event() there would route the same event again.
    bool BaseEvent(QEvent *e) { return QWidget::event(e); }

protected:
    bool event(QEvent *e) override
    {
        bool result = false;
        if (FOwner->RouteClientEvent(e, result)) {
            // The control has seen a mouse event of its client area; it
            // must not reach the frame again as the parent's.
            if (isMouse(e)) {
                e->accept();
                return true;
            }
            return result;
        }
        return QWidget::event(e);
    }

public:
    static bool isMouse(const QEvent *e)
    {
        switch (e->type()) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
        case QEvent::MouseMove:
        case QEvent::Wheel: return true;
        default: return false;
        }
    }

private:
    TCustomControl *FOwner; // the parent
};

// ---- TCustomControl ----------------------------------------------------------

TCustomControl::TCustomControl(TComponent *AOwner, QWidget *AParent)
    : TWinControl(AOwner, AParent), FCanvas(&FMeasureCanvas), FClient(new TClientArea(this))
{
    // No frame is known before CreateWnd, so the client area fills the control for now.
    FClient->setGeometry(rect());
    // Without tracking Qt reports moves only while a button is down.
    FClient->setMouseTracking(true);
    FMeasureCanvas.Font().Assign(*Font());
}

TCustomControl::~TCustomControl() = default;

QWidget *TCustomControl::ClientWidget()
{
    return FClient;
}

QWidget *TCustomControl::ClientWidgetPtr() const
{
    return FClient;
}

void TCustomControl::SetControlStyle(TControlStyle Value)
{
    FControlStyle = Value;
    // Tells Qt not to clear the background first. PaintHandler skips its own fill on the same
    // flag, so with csOpaque Paint must cover the whole client area.
    FClient->setAttribute(Qt::WA_OpaquePaintEvent, Value.Contains(csOpaque));
}

TRect TCustomControl::FrameSize()
{
    // FFrame is filled in when the window is created; before that it would read as zero.
    HandleNeeded();
    return FFrame;
}

void TCustomControl::CreateParams(TCreateParams &Params)
{
    Params.Caption = Text();
    // No border or edge style is set here, so the frame stays zero unless an override adds one.
    Params.Style = WS_CHILD | WS_CLIPSIBLINGS;
    if (GetTabStop())
        Params.Style |= WS_TABSTOP;
    if (GetVisible())
        Params.Style |= WS_VISIBLE;
    Params.ExStyle = 0;
    Params.X = Left();
    Params.Y = Top();
    Params.Width = Width();
    Params.Height = Height();
    Params.WndParent = parentWidget();
}

void TCustomControl::CreateWnd()
{
    TWinControl::CreateWnd();
    ApplyFrame();
}

void TCustomControl::ApplyFrame()
{
    TCreateParams p;
    CreateParams(p);
    TRect r;
    AdjustWindowRectEx(r, p.Style, false, p.ExStyle);
    // The empty rectangle grew outwards, so its left and top are negative: WS_BORDER with
    // WS_EX_CLIENTEDGE gives (-3, -3, 3, 3), kept as 3 on each side.
    FFrame = TRect{-r.Left, -r.Top, r.Right, r.Bottom};
    FFrameStyle = p.Style;
    FFrameExStyle = p.ExStyle;
    PlaceClient();
    update();
}

void TCustomControl::PlaceClient()
{
    // A control 100 wide with a 3 pixel frame gets a client area 94 wide at x = 3. A control
    // smaller than its frame gets size 0, not a negative one.
    FClient->setGeometry(FFrame.Left, FFrame.Top, std::max(0, width() - FFrame.Left - FFrame.Right),
                         std::max(0, height() - FFrame.Top - FFrame.Bottom));
}

void TCustomControl::resizeEvent(QResizeEvent *e)
{
    TWinControl::resizeEvent(e);
    PlaceClient();
}

void TCustomControl::Paint() {}

void TCustomControl::Click()
{
    if (FControlStyle.Contains(csClickEvents))
        TWinControl::Click();
}

void TCustomControl::PaintTo(TCanvas *Target, int X, int Y)
{
    if (!Target)
        return;
    // Only the mark set here goes: the paint may change other state bits.
    const auto copying = qScopeGuard([this, was = FControlState.Contains(csPaintCopy)] {
        if (!was)
            FControlState -= csPaintCopy;
    });
    FControlState += csPaintCopy;
    // The caller's painter is shifted so that Paint can go on drawing from (0, 0); the guard
    // undoes the shift even if Paint throws.
    QPainter *p = Target->Painter();
    if (p) {
        p->save();
        p->translate(X, Y);
    }
    const auto restore = qScopeGuard([p] {
        if (p)
            p->restore();
    });
    // Sent as a message, not as a direct call to Paint, so an overridden Dispatch sees copies too;
    // the canvas in WParam selects the copy branch of PaintHandler.
    Perform(WM_PAINT, WPARAM(Target), 0);
}

void TCustomControl::PaintHandler(TMessage &Message)
{
    if (Message.WParam) {
        // A paint copy: draw into the caller's canvas.
        const QScopedValueRollback swap(FCanvas, reinterpret_cast<TCanvas *>(Message.WParam));
        // Styled parts of the copy take the control's style unless the
        // caller's canvas names a widget of its own.
        QWidget *const callerControl = FCanvas->Control();
        // Runs before swap puts FCanvas back and holds the canvas pointer itself, so the caller's
        // canvas regains its former control, null included.
        const auto restoreControl =
            qScopeGuard([canvas = FCanvas, callerControl] { canvas->SetControl(callerControl); });
        if (!callerControl)
            FCanvas->SetControl(FClient);
        Paint();
        return;
    }
    QPainter painter(FClient);
    TCanvas canvas(&painter);
    canvas.SetControl(FClient);
    canvas.Font().Assign(*Font());
    canvas.Brush.Color = GetColor();
    if (!FControlStyle.Contains(csOpaque))
        painter.fillRect(FClient->rect(), ColorToQColor(GetColor()));
    // Declared after canvas and so undone before it is destroyed: FCanvas is back on the measuring
    // canvas and never points to a dead local.
    const QScopedValueRollback swap(FCanvas, &canvas);
    Paint();
    canvas.SetPainter(nullptr);
}

void TCustomControl::Dispatch(TMessage &Message)
{
    switch (Message.Msg) {
    case WM_PAINT:
        // Three cases are handled here: a paint copy (WParam set), Qt's paint event of the client
        // area, and a message sent without an event. Only the first two draw at once, since a
        // QPainter on a widget needs a paint event in progress.
        if (Message.WParam || Message.EventTarget == FClient || !Message.Event) {
            if (Message.WParam || Message.Event)
                PaintHandler(Message);
            else
                FClient->update(); // a plain WM_PAINT asks for a repaint
            return;
        }
        break; // the frame: Qt's handling calls paintEvent
    case WM_LBUTTONDOWN:
        // Taken before the inherited handling, so code that runs on the press already finds the
        // capture set.
        if (FControlStyle.Contains(csCaptureMouse) && FClient->isVisible()) {
            SetCaptureControl(this);
            FCapturing = true;
        }
        break;
    case WM_LBUTTONUP: {
        // The inherited handling comes first, so the handlers of the release still run under the
        // capture.
        TWinControl::Dispatch(Message);
        if (FCapturing) {
            FCapturing = false;
            // A handler may have moved the capture to another control meanwhile; that one is left
            // alone.
            if (GetCapture() == this)
                SetCaptureControl(nullptr);
        }
        return;
    }
    case WM_SETFOCUS:
    case WM_KILLFOCUS: DefaultHandler(Message); return;
    case CM_ENTER: DoEnter(); return;
    case CM_EXIT: DoExit(); return;
    case CM_FONTCHANGED:
        // Text measured outside painting must use the same font that PaintHandler gives the
        // painting canvas.
        FMeasureCanvas.Font().Assign(*Font());
        Invalidate();
        return;
    case CM_CTL3DCHANGED:
        Invalidate();
        NotifyControls(CM_PARENTCTL3DCHANGED);
        return;
    case CM_GETDATALINK: Message.Result = 0; return;
    default: break;
    }
    TWinControl::Dispatch(Message);
}

bool TCustomControl::QtBaseEvent(QObject *Target, QEvent *Event)
{
    if (Target == FClient)
        return FClient->BaseEvent(Event);
    return TWinControl::QtBaseEvent(Target, Event);
}

bool TCustomControl::event(QEvent *e)
{
    switch (e->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove: {
        // An event Qt delivered to the frame (or a test sent to the control
        // itself) is the client's, in client coordinates.
        auto *me = static_cast<QMouseEvent *>(e);
        // The client area's offset is taken off: with a 3 pixel frame, (10, 10) on the frame
        // widget becomes (7, 7). A press on the frame itself can thus give negative coordinates.
        // Scene and global positions stay as they are.
        QMouseEvent copy(me->type(), me->position() - QPointF(FClient->pos()), me->scenePosition(),
                         me->globalPosition(), me->button(), me->buttons(), me->modifiers(), me->pointingDevice());
        bool result = false;
        RouteClientEvent(&copy, result);
        e->accept();
        return true;
    }
    case QEvent::FocusIn:
    case QEvent::FocusOut: {
        const bool in = e->type() == QEvent::FocusIn;
        // The window's focus message goes out in this call, so CM_ENTER or CM_EXIT has to come
        // after it.
        const bool r = TWinControl::event(e);
        Guarded([&] { Perform(in ? CM_ENTER : CM_EXIT); });
        return r;
    }
    default: return TWinControl::event(e);
    }
}

void TCustomControl::paintEvent(QPaintEvent *)
{
    if (FFrame == TRect{})
        return;
    QPainter p(this);
    QRect r = rect();
    // Draws one ring a pixel wide and shrinks r, so the next call draws just inside it. The number
    // of calls for a style must equal its thickness in AdjustWindowRectEx (4, 3 or 1, then 2 and 1
    // for the edges); otherwise a gap shows or the client area covers a ring.
    auto edge = [&](TColor topLeft, TColor bottomRight) {
        p.setPen(ColorToQColor(topLeft));
        p.drawLine(r.left(), r.top(), r.right() - 1, r.top());
        p.drawLine(r.left(), r.top(), r.left(), r.bottom() - 1);
        p.setPen(ColorToQColor(bottomRight));
        p.drawLine(r.left(), r.bottom(), r.right(), r.bottom());
        p.drawLine(r.right(), r.top(), r.right(), r.bottom());
        r.adjust(1, 1, -1, -1);
    };
    if (FFrameStyle & WS_THICKFRAME) {
        edge(cl3DLight, cl3DDkShadow);
        edge(clBtnHighlight, clBtnShadow);
        edge(clBtnFace, clBtnFace);
        edge(clBtnFace, clBtnFace);
    } else if ((FFrameStyle & WS_DLGFRAME) || (FFrameExStyle & WS_EX_DLGMODALFRAME)) {
        edge(cl3DLight, cl3DDkShadow);
        edge(clBtnHighlight, clBtnShadow);
        edge(clBtnFace, clBtnFace);
    } else if (FFrameStyle & WS_BORDER) {
        edge(clWindowFrame, clWindowFrame);
    }
    if (FFrameExStyle & WS_EX_CLIENTEDGE) {
        edge(clBtnShadow, clBtnHighlight);
        edge(cl3DDkShadow, cl3DLight);
    }
    if (FFrameExStyle & WS_EX_STATICEDGE)
        edge(clBtnShadow, clBtnHighlight);
}

} // namespace qmv
