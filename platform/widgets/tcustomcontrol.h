#pragma once
// TCustomControl: a windowed control that paints itself. Subclasses override
// Paint and draw on Canvas; CreateParams decides the window frame.
//
// The window: an outer widget that draws the frame CreateParams asks for
// (WS_BORDER, WS_EX_CLIENTEDGE, ...; its thickness is what AdjustWindowRectEx
// answers) and a client widget inside it. Client coordinates, ClientWidth,
// ClientHeight and GetClientRect are those of the client area, and mouse
// messages carry client coordinates wherever Qt delivered the event. The
// frame is taken from CreateParams when the window is created (the control
// is shown, or HandleNeeded) and again by RecreateWnd.
//
// Mouse: with csCaptureMouse in ControlStyle a left press captures the mouse
// until the release (GetCapture answers the control); with csClickEvents a
// press and release inside raise OnClick. Without them neither happens.
//
// Focus: WM_SETFOCUS and WM_KILLFOCUS are the window's messages; OnEnter
// and OnExit come from CM_ENTER and CM_EXIT, which follow them, so a
// subclass may swallow the window messages and still see CM_EXIT.
//
// Paint copies: a container that shows one copy of the control per record
// asks it for its data link (CM_GETDATALINK; the base answers 0) and has it
// paint into a canvas it supplies with PaintTo, or by sending WM_PAINT with
// the canvas in WParam; csPaintCopy is in ControlState meanwhile.
#include "platform/core/tset.h"
#include "platform/widgets/tcanvas.h"
#include "platform/widgets/tcontrol.h"

#include <cstdint>

namespace qmv {

// ---- window styles ---------------------------------------------------------
using DWORD = std::uint32_t;
constexpr DWORD WS_OVERLAPPED = 0x00000000;
constexpr DWORD WS_TABSTOP = 0x00010000;
constexpr DWORD WS_THICKFRAME = 0x00040000;
constexpr DWORD WS_HSCROLL = 0x00100000;
constexpr DWORD WS_VSCROLL = 0x00200000;
constexpr DWORD WS_DLGFRAME = 0x00400000;
constexpr DWORD WS_BORDER = 0x00800000;
constexpr DWORD WS_CAPTION = 0x00C00000;
constexpr DWORD WS_CLIPCHILDREN = 0x02000000;
constexpr DWORD WS_CLIPSIBLINGS = 0x04000000;
constexpr DWORD WS_VISIBLE = 0x10000000;
constexpr DWORD WS_CHILD = 0x40000000;
constexpr DWORD WS_POPUP = 0x80000000;
constexpr DWORD WS_EX_DLGMODALFRAME = 0x00000001;
constexpr DWORD WS_EX_TOPMOST = 0x00000008;
constexpr DWORD WS_EX_TOOLWINDOW = 0x00000080;
constexpr DWORD WS_EX_WINDOWEDGE = 0x00000100;
constexpr DWORD WS_EX_CLIENTEDGE = 0x00000200;
constexpr DWORD WS_EX_STATICEDGE = 0x00020000;

// The window creation parameters a control hands to CreateWnd.
struct TCreateParams
{
    QString Caption;
    DWORD Style = 0;
    DWORD ExStyle = 0;
    int X = 0;
    int Y = 0;
    int Width = 0;
    int Height = 0;
    HWND WndParent = nullptr;
};

// Expands Rect by the frame a window of these styles has around its client
// area: WS_BORDER 1 pixel, WS_DLGFRAME 3, WS_THICKFRAME 4 (with or without a
// border), WS_EX_CLIENTEDGE 2 more, WS_EX_STATICEDGE 1 more, a caption
// (WS_CAPTION) its title bar on top. Menus are not supported (Menu must be
// false).
bool AdjustWindowRectEx(TRect &Rect, DWORD Style, bool Menu, DWORD ExStyle);

// ---- system metrics and text metrics ---------------------------------------
constexpr int SM_CXSCREEN = 0;
constexpr int SM_CYSCREEN = 1;
constexpr int SM_CXVSCROLL = 2;
constexpr int SM_CYHSCROLL = 3;
constexpr int SM_CYCAPTION = 4;
constexpr int SM_CXBORDER = 5;
constexpr int SM_CYBORDER = 6;
constexpr int SM_CXEDGE = 45;
constexpr int SM_CYEDGE = 46;
constexpr int SM_CXDRAG = 68;
constexpr int SM_CYDRAG = 69;
// The value of a metric in pixels (the current style's, the primary
// screen's); 0 for an unknown index.
int GetSystemMetrics(int Index);

struct TTextMetric
{
    int tmHeight = 0; // character cell: ascent plus descent
    int tmAscent = 0;
    int tmDescent = 0;
    int tmInternalLeading = 0;
    int tmExternalLeading = 0;
    int tmAveCharWidth = 0;
    int tmMaxCharWidth = 0;
};
// The metrics of a font as drawn on the screen.
TTextMetric GetTextMetrics(const TFont &Font);

// Whether the platform draws new-style (3D) controls; a control adds
// csFramed to its style when it does not.
extern bool NewStyleControls;

// ---- control style and state -----------------------------------------------
enum TControlStyleItem {
    csAcceptsControls,
    csCaptureMouse,
    csDesignInteractive,
    csClickEvents,
    csFramed,
    csSetCaption,
    csOpaque,
    csDoubleClicks,
    csFixedWidth,
    csFixedHeight,
    csNoDesignVisible,
    csReplicatable,
    csNoStdEvents,
    csDisplayDragImage,
    csReflector
};
using TControlStyle = TSet<TControlStyleItem>;

enum TControlStateItem {
    csLButtonDown,
    csClicked,
    csPalette,
    csReadingState,
    csAlignmentNeeded,
    csFocusing,
    csCreating,
    csPaintCopy,
    csCustomPaint,
    csDestroyingHandle
};
using TControlState = TSet<TControlStateItem>;

class TCustomControl : public TWinControl
{
    Q_OBJECT

public:
    explicit TCustomControl(TComponent *AOwner = nullptr, QWidget *AParent = nullptr);
    ~TCustomControl() override;

    // The drawing surface while Paint runs (the window's, or the one a
    // paint copy supplied); outside painting it only measures text.
    TCanvas *Canvas() { return FCanvas; }

    TControlStyle ControlStyle() const { return FControlStyle; }
    void SetControlStyle(TControlStyle Value);
    TControlState ControlState() const { return FControlState; }
    void SetControlState(TControlState Value) { FControlState = Value; }

    QWidget *ClientWidget() override;
    TRect GetClientRect() { return ClientRect(); }
    // The frame's thickness on each side, from CreateParams.
    TRect FrameSize();

    // Paints the client area into Target with its top left at (X, Y), with
    // csPaintCopy set.
    void PaintTo(TCanvas *Target, int X = 0, int Y = 0);

    void Dispatch(TMessage &Message) override;

protected:
    virtual void Paint();
    virtual void CreateParams(TCreateParams &Params);
    void CreateWnd() override;
    void Click() override;

    bool event(QEvent *e) override;
    void paintEvent(QPaintEvent *e) override;
    void resizeEvent(QResizeEvent *e) override;
    bool QtBaseEvent(QObject *Target, QEvent *Event) override;

private:
    class TClientArea;
    friend class TClientArea;
    bool RouteClientEvent(QEvent *Event, bool &Result) { return RouteQtEvent(ClientWidgetPtr(), Event, Result); }
    QWidget *ClientWidgetPtr() const;
    void PaintHandler(TMessage &Message);
    void ApplyFrame();
    void PlaceClient();

    TControlStyle FControlStyle{csCaptureMouse, csClickEvents, csSetCaption, csDoubleClicks};
    TControlState FControlState;
    TCanvas FMeasureCanvas; // the canvas outside painting
    TCanvas *FCanvas;       // not owned: FMeasureCanvas or the painting one
    TClientArea *FClient;   // owned by Qt (a child widget)
    TRect FFrame;           // frame thickness per side, from the last CreateWnd
    DWORD FFrameStyle = 0;  // the styles the frame was drawn for
    DWORD FFrameExStyle = 0;
    bool FCapturing = false; // a left press took the capture
};

} // namespace qmv
