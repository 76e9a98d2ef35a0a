#pragma once
// Window messages of the control layer: the message record every control's
// WndProc receives, the message and notification numbers (the platform's
// numeric values where it has them), key codes and the shift state.
//
// Parameters that stand for structures carry a pointer to one of the records
// below in WParam or LParam (cast with reinterpret_cast); the record lives on
// the sender's stack for the duration of the call only.
#include "platform/core/tset.h"

#include <QString>

#include <cstdint>

class QEvent;
class QObject;
class QWidget;

namespace qmv {

class TCanvas;

using WPARAM = std::uintptr_t;
using LPARAM = std::intptr_t;
using LRESULT = std::intptr_t;
using UINT = std::uint32_t;
// A window is the widget that receives its messages: a TControl or the
// in-place label editor (see SendMessage in windowing.h).
using HWND = QWidget *;

// One tree item record of a tree view's item store. Opaque to users: an item
// handle is only compared, stored and passed back to the view.
struct TTreeItem;
using HTREEITEM = TTreeItem *;

struct TPoint
{
    int X = 0;
    int Y = 0;
    bool operator==(const TPoint &) const = default;
};

struct TRect
{
    int Left = 0;
    int Top = 0;
    int Right = 0;
    int Bottom = 0;
    int Width() const { return Right - Left; }
    int Height() const { return Bottom - Top; }
    bool operator==(const TRect &) const = default;
};

// The message record. Event and EventTarget are set when the message stands
// for a Qt event; the default handling then gives the event back to Qt.
struct TMessage
{
    UINT Msg = 0;
    WPARAM WParam = 0;
    LPARAM LParam = 0;
    LRESULT Result = 0;
    QEvent *Event = nullptr;        // not owned
    QObject *EventTarget = nullptr; // not owned; the widget the event was sent to
};

constexpr std::uint16_t LoWord(std::uintptr_t v)
{
    return std::uint16_t(v & 0xFFFF);
}
constexpr std::uint16_t HiWord(std::uintptr_t v)
{
    return std::uint16_t((v >> 16) & 0xFFFF);
}
constexpr LPARAM MakeLParam(int lo, int hi)
{
    return LPARAM((std::uint32_t(std::uint16_t(lo)) | (std::uint32_t(std::uint16_t(hi)) << 16)));
}
// Signed coordinates packed into a LParam (x low, y high).
constexpr int GetXLParam(LPARAM l)
{
    return std::int16_t(LoWord(std::uintptr_t(l)));
}
constexpr int GetYLParam(LPARAM l)
{
    return std::int16_t(HiWord(std::uintptr_t(l)));
}

// ---- window messages -------------------------------------------------------
constexpr UINT WM_NULL = 0x0000;
constexpr UINT WM_CREATE = 0x0001;
constexpr UINT WM_DESTROY = 0x0002;
constexpr UINT WM_MOVE = 0x0003;
constexpr UINT WM_SIZE = 0x0005;
constexpr UINT WM_ACTIVATE = 0x0006;
constexpr UINT WM_SETFOCUS = 0x0007;
constexpr UINT WM_KILLFOCUS = 0x0008;
constexpr UINT WM_ENABLE = 0x000A;
constexpr UINT WM_SETREDRAW = 0x000B;
constexpr UINT WM_SETTEXT = 0x000C; // LParam: const QString *
constexpr UINT WM_GETTEXT = 0x000D; // LParam: QString * (filled)
constexpr UINT WM_GETTEXTLENGTH = 0x000E;
constexpr UINT WM_PAINT = 0x000F;
constexpr UINT WM_CLOSE = 0x0010;
constexpr UINT WM_SHOWWINDOW = 0x0018;
constexpr UINT WM_SETCURSOR = 0x0020;
constexpr UINT WM_NOTIFY = 0x004E; // LParam: NMHDR *
constexpr UINT WM_CONTEXTMENU = 0x007B;
constexpr UINT WM_KEYDOWN = 0x0100; // WParam: virtual key code
constexpr UINT WM_KEYUP = 0x0101;
constexpr UINT WM_CHAR = 0x0102; // WParam: UTF-16 code unit
constexpr UINT WM_SYSKEYDOWN = 0x0104;
constexpr UINT WM_SYSKEYUP = 0x0105;
constexpr UINT WM_TIMER = 0x0113;     // WParam: timer id; LParam: TTimerProc * or 0
constexpr UINT WM_MOUSEMOVE = 0x0200; // WParam: MK_ flags; LParam: x | y << 16 (client)
constexpr UINT WM_LBUTTONDOWN = 0x0201;
constexpr UINT WM_LBUTTONUP = 0x0202;
constexpr UINT WM_LBUTTONDBLCLK = 0x0203;
constexpr UINT WM_RBUTTONDOWN = 0x0204;
constexpr UINT WM_RBUTTONUP = 0x0205;
constexpr UINT WM_RBUTTONDBLCLK = 0x0206;
constexpr UINT WM_MBUTTONDOWN = 0x0207;
constexpr UINT WM_MBUTTONUP = 0x0208;
constexpr UINT WM_MBUTTONDBLCLK = 0x0209;
constexpr UINT WM_MOUSEWHEEL = 0x020A; // HiWord(WParam): signed delta
constexpr UINT WM_MOUSELEAVE = 0x02A3;
constexpr UINT WM_USER = 0x0400;

// Key flags of mouse messages.
constexpr WPARAM MK_LBUTTON = 0x0001;
constexpr WPARAM MK_RBUTTON = 0x0002;
constexpr WPARAM MK_SHIFT = 0x0004;
constexpr WPARAM MK_CONTROL = 0x0008;
constexpr WPARAM MK_MBUTTON = 0x0010;

// ---- edit control ----------------------------------------------------------
constexpr UINT EM_LIMITTEXT = 0x00C5; // WParam: maximum length, 0 for the default (32767)
constexpr UINT EM_SETLIMITTEXT = EM_LIMITTEXT;
constexpr UINT EM_GETLIMITTEXT = 0x00D5;

// ---- control messages (the component layer's own) -------------------------
constexpr UINT CM_BASE = 0xB000;
constexpr UINT CM_ACTIVATE = CM_BASE + 0;
constexpr UINT CM_DEACTIVATE = CM_BASE + 1;
constexpr UINT CM_GOTFOCUS = CM_BASE + 2;
constexpr UINT CM_LOSTFOCUS = CM_BASE + 3;
constexpr UINT CM_CANCELMODE = CM_BASE + 4;
constexpr UINT CM_DIALOGKEY = CM_BASE + 5;
constexpr UINT CM_DIALOGCHAR = CM_BASE + 6;
constexpr UINT CM_FOCUSCHANGED = CM_BASE + 7;
constexpr UINT CM_PARENTFONTCHANGED = CM_BASE + 8;
constexpr UINT CM_PARENTCOLORCHANGED = CM_BASE + 9;
constexpr UINT CM_HITTEST = CM_BASE + 10;
constexpr UINT CM_VISIBLECHANGED = CM_BASE + 11;
constexpr UINT CM_ENABLEDCHANGED = CM_BASE + 12;
constexpr UINT CM_COLORCHANGED = CM_BASE + 13;
constexpr UINT CM_FONTCHANGED = CM_BASE + 14;
constexpr UINT CM_CURSORCHANGED = CM_BASE + 15;
constexpr UINT CM_CTL3DCHANGED = CM_BASE + 16;
constexpr UINT CM_PARENTCTL3DCHANGED = CM_BASE + 17;
constexpr UINT CM_TEXTCHANGED = CM_BASE + 18;
constexpr UINT CM_MOUSEENTER = CM_BASE + 19;
constexpr UINT CM_MOUSELEAVE = CM_BASE + 20;
constexpr UINT CM_SHOWHINTCHANGED = CM_BASE + 34;
constexpr UINT CM_PARENTSHOWHINTCHANGED = CM_BASE + 35;
constexpr UINT CM_ENTER = CM_BASE + 26;
constexpr UINT CM_EXIT = CM_BASE + 27;
constexpr UINT CM_TABSTOPCHANGED = CM_BASE + 40;
constexpr UINT CM_GETDATALINK = CM_BASE + 45;
constexpr UINT CM_CHILDKEY = CM_BASE + 46;
constexpr UINT CM_DRAG = CM_BASE + 47; // the drag protocol (drag manager)
constexpr UINT CM_HINTSHOW = CM_BASE + 48;
constexpr UINT CM_RECREATEWND = CM_BASE + 51;

// Notifications reflected back to the control that caused them.
constexpr UINT CN_BASE = 0xBC00;
constexpr UINT CN_NOTIFY = CN_BASE + WM_NOTIFY; // LParam: NMHDR *
constexpr UINT CN_KEYDOWN = CN_BASE + WM_KEYDOWN;
constexpr UINT CN_CHAR = CN_BASE + WM_CHAR;

// ---- tree-view messages ----------------------------------------------------
constexpr UINT TV_FIRST = 0x1100;
constexpr UINT TVM_INSERTITEM = TV_FIRST + 0;  // LParam: TTVInsertStruct *; result: new HTREEITEM
constexpr UINT TVM_DELETEITEM = TV_FIRST + 1;  // LParam: HTREEITEM or TVI_ROOT
constexpr UINT TVM_EXPAND = TV_FIRST + 2;      // WParam: TVE_ action; LParam: HTREEITEM
constexpr UINT TVM_GETITEMRECT = TV_FIRST + 4; // WParam: text only; LParam: TRect * holding the HTREEITEM on input
constexpr UINT TVM_GETCOUNT = TV_FIRST + 5;
constexpr UINT TVM_GETINDENT = TV_FIRST + 6;
constexpr UINT TVM_SETINDENT = TV_FIRST + 7;
constexpr UINT TVM_GETNEXTITEM = TV_FIRST + 10; // WParam: TVGN_ code; LParam: HTREEITEM
constexpr UINT TVM_SELECTITEM = TV_FIRST + 11;  // WParam: TVGN_CARET / _DROPHILITE / _FIRSTVISIBLE
constexpr UINT TVM_GETITEM = TV_FIRST + 12;     // LParam: TTVItem * (hItem and mask filled)
constexpr UINT TVM_SETITEM = TV_FIRST + 13;     // LParam: const TTVItem *
constexpr UINT TVM_EDITLABEL = TV_FIRST + 14;   // LParam: HTREEITEM; result: editor window
constexpr UINT TVM_GETEDITCONTROL = TV_FIRST + 15;
constexpr UINT TVM_GETVISIBLECOUNT = TV_FIRST + 16;
constexpr UINT TVM_HITTEST = TV_FIRST + 17;      // LParam: TTVHitTestInfo *; result: HTREEITEM
constexpr UINT TVM_SORTCHILDREN = TV_FIRST + 19; // WParam: recurse; LParam: parent HTREEITEM or TVI_ROOT
constexpr UINT TVM_ENSUREVISIBLE = TV_FIRST + 20;
constexpr UINT TVM_SORTCHILDRENCB = TV_FIRST + 21;  // LParam: TTVSortCB *
constexpr UINT TVM_ENDEDITLABELNOW = TV_FIRST + 22; // WParam: cancel

// Special item handles.
inline HTREEITEM const TVI_ROOT = reinterpret_cast<HTREEITEM>(std::intptr_t(-0x10000));
inline HTREEITEM const TVI_FIRST = reinterpret_cast<HTREEITEM>(std::intptr_t(-0x0FFFF));
inline HTREEITEM const TVI_LAST = reinterpret_cast<HTREEITEM>(std::intptr_t(-0x0FFFE));
inline HTREEITEM const TVI_SORT = reinterpret_cast<HTREEITEM>(std::intptr_t(-0x0FFFD));

// TVM_GETNEXTITEM / TVM_SELECTITEM codes.
constexpr WPARAM TVGN_ROOT = 0x0000;
constexpr WPARAM TVGN_NEXT = 0x0001;
constexpr WPARAM TVGN_PREVIOUS = 0x0002;
constexpr WPARAM TVGN_PARENT = 0x0003;
constexpr WPARAM TVGN_CHILD = 0x0004;
constexpr WPARAM TVGN_FIRSTVISIBLE = 0x0005;
constexpr WPARAM TVGN_NEXTVISIBLE = 0x0006;
constexpr WPARAM TVGN_PREVIOUSVISIBLE = 0x0007;
constexpr WPARAM TVGN_DROPHILITE = 0x0008;
constexpr WPARAM TVGN_CARET = 0x0009;
constexpr WPARAM TVGN_LASTVISIBLE = 0x000A;

// TVM_EXPAND actions (also the action of the expansion notifications).
constexpr UINT TVE_COLLAPSE = 0x0001;
constexpr UINT TVE_EXPAND = 0x0002;
constexpr UINT TVE_TOGGLE = 0x0003;

// Item record mask.
constexpr UINT TVIF_TEXT = 0x0001;
constexpr UINT TVIF_IMAGE = 0x0002;
constexpr UINT TVIF_PARAM = 0x0004;
constexpr UINT TVIF_STATE = 0x0008;
constexpr UINT TVIF_HANDLE = 0x0010;
constexpr UINT TVIF_SELECTEDIMAGE = 0x0020;
constexpr UINT TVIF_CHILDREN = 0x0040;

// Item states.
constexpr UINT TVIS_FOCUSED = 0x0001;
constexpr UINT TVIS_SELECTED = 0x0002;
constexpr UINT TVIS_CUT = 0x0004;
constexpr UINT TVIS_DROPHILITED = 0x0008;
constexpr UINT TVIS_BOLD = 0x0010;
constexpr UINT TVIS_EXPANDED = 0x0020;
constexpr UINT TVIS_EXPANDEDONCE = 0x0040;
constexpr UINT TVIS_STATEIMAGEMASK = 0xF000; // state image index << 12
constexpr UINT IndexToStateImageMask(int i)
{
    return UINT(i) << 12;
}

// Hit-test results.
constexpr UINT TVHT_NOWHERE = 0x0001;
constexpr UINT TVHT_ONITEMICON = 0x0002;
constexpr UINT TVHT_ONITEMLABEL = 0x0004;
constexpr UINT TVHT_ONITEMINDENT = 0x0008;
constexpr UINT TVHT_ONITEMBUTTON = 0x0010;
constexpr UINT TVHT_ONITEMRIGHT = 0x0020;
constexpr UINT TVHT_ONITEMSTATEICON = 0x0040;
constexpr UINT TVHT_ONITEM = TVHT_ONITEMICON | TVHT_ONITEMLABEL | TVHT_ONITEMSTATEICON;
constexpr UINT TVHT_ABOVE = 0x0100;
constexpr UINT TVHT_BELOW = 0x0200;
constexpr UINT TVHT_TORIGHT = 0x0400;
constexpr UINT TVHT_TOLEFT = 0x0800;

// Selection-change causes.
constexpr UINT TVC_UNKNOWN = 0x0000;
constexpr UINT TVC_BYMOUSE = 0x0001;
constexpr UINT TVC_BYKEYBOARD = 0x0002;

// ---- notifications ---------------------------------------------------------
constexpr int NM_FIRST = 0;
constexpr int NM_CLICK = NM_FIRST - 2;
constexpr int NM_DBLCLK = NM_FIRST - 3;
constexpr int NM_RETURN = NM_FIRST - 4;
constexpr int NM_RCLICK = NM_FIRST - 5;
constexpr int NM_SETFOCUS = NM_FIRST - 7;
constexpr int NM_KILLFOCUS = NM_FIRST - 8;
constexpr int NM_CUSTOMDRAW = NM_FIRST - 12;

constexpr int TVN_FIRST = -400;
constexpr int TVN_SELCHANGING = TVN_FIRST - 1; // result non-zero vetoes
constexpr int TVN_SELCHANGED = TVN_FIRST - 2;
constexpr int TVN_GETDISPINFO = TVN_FIRST - 3;
constexpr int TVN_SETDISPINFO = TVN_FIRST - 4;
constexpr int TVN_ITEMEXPANDING = TVN_FIRST - 5; // result non-zero vetoes
constexpr int TVN_ITEMEXPANDED = TVN_FIRST - 6;
constexpr int TVN_BEGINDRAG = TVN_FIRST - 7;
constexpr int TVN_BEGINRDRAG = TVN_FIRST - 8;
constexpr int TVN_DELETEITEM = TVN_FIRST - 9;
constexpr int TVN_BEGINLABELEDIT = TVN_FIRST - 10; // result non-zero vetoes
constexpr int TVN_ENDLABELEDIT = TVN_FIRST - 11;   // result non-zero takes the text
constexpr int TVN_KEYDOWN = TVN_FIRST - 12;

constexpr int TTN_FIRST = -520;
constexpr int TTN_NEEDTEXTA = TTN_FIRST - 0;
constexpr int TTN_NEEDTEXTW = TTN_FIRST - 10;
constexpr int TTN_NEEDTEXT = TTN_NEEDTEXTA;
constexpr int TTN_SHOW = TTN_FIRST - 1;
constexpr int TTN_POP = TTN_FIRST - 2;

// Custom draw stages and answers.
constexpr UINT CDDS_PREPAINT = 0x00000001;
constexpr UINT CDDS_POSTPAINT = 0x00000002;
constexpr UINT CDDS_PREERASE = 0x00000003;
constexpr UINT CDDS_POSTERASE = 0x00000004;
constexpr UINT CDDS_ITEM = 0x00010000;
constexpr UINT CDDS_ITEMPREPAINT = CDDS_ITEM | CDDS_PREPAINT;
constexpr UINT CDDS_ITEMPOSTPAINT = CDDS_ITEM | CDDS_POSTPAINT;
constexpr LRESULT CDRF_DODEFAULT = 0x00000000;
constexpr LRESULT CDRF_NEWFONT = 0x00000002;
constexpr LRESULT CDRF_SKIPDEFAULT = 0x00000004;
constexpr LRESULT CDRF_NOTIFYPOSTPAINT = 0x00000010;
constexpr LRESULT CDRF_NOTIFYITEMDRAW = 0x00000020;
constexpr UINT CDIS_SELECTED = 0x0001;
constexpr UINT CDIS_GRAYED = 0x0002;
constexpr UINT CDIS_DISABLED = 0x0004;
constexpr UINT CDIS_CHECKED = 0x0008; // the drop-highlighted item of a tree view
constexpr UINT CDIS_FOCUS = 0x0010;
constexpr UINT CDIS_HOT = 0x0040;

// ---- message records -------------------------------------------------------
struct NMHDR
{
    HWND hwndFrom = nullptr; // the control's window
    std::uintptr_t idFrom = 0;
    int code = 0;
};

// An item record: mask says which fields mean something.
struct TTVItem
{
    UINT mask = 0;
    HTREEITEM hItem = nullptr;
    UINT state = 0;
    UINT stateMask = 0;
    QString pszText; // a null string in TVN_ENDLABELEDIT: the edit was cancelled
    int iImage = 0;
    int iSelectedImage = 0;
    int cChildren = 0;
    LPARAM lParam = 0; // the node object of the item
};
using TVITEM = TTVItem;

struct TTVInsertStruct
{
    HTREEITEM hParent = nullptr;      // nullptr or TVI_ROOT: top level
    HTREEITEM hInsertAfter = nullptr; // an item, TVI_FIRST, TVI_LAST or TVI_SORT
    TTVItem item;
};
using TVINSERTSTRUCT = TTVInsertStruct;

struct TTVHitTestInfo
{
    TPoint pt; // client coordinates
    UINT flags = 0;
    HTREEITEM hItem = nullptr;
};

using PFNTVCOMPARE = int (*)(LPARAM lParam1, LPARAM lParam2, LPARAM lParamSort);
struct TTVSortCB
{
    HTREEITEM hParent = nullptr;
    PFNTVCOMPARE lpfnCompare = nullptr;
    LPARAM lParam = 0;
};

struct NMTREEVIEW
{
    NMHDR hdr;
    UINT action = 0; // TVE_ for expansion, TVC_ for selection
    TTVItem itemOld;
    TTVItem itemNew;
    TPoint ptDrag;
};

struct NMTVDISPINFO
{
    NMHDR hdr;
    TTVItem item;
};

struct NMCUSTOMDRAW
{
    NMHDR hdr;
    UINT dwDrawStage = 0;
    TCanvas *hdc = nullptr; // the drawing surface of this stage; not owned
    TRect rc;
    std::uintptr_t dwItemSpec = 0; // the HTREEITEM of an item stage
    UINT uItemState = 0;
    LPARAM lItemlParam = 0;
};

struct NMTVCUSTOMDRAW
{
    NMCUSTOMDRAW nmcd;
    std::uint32_t clrText = 0;   // RGB as 0x00BBGGRR
    std::uint32_t clrTextBk = 0; // RGB as 0x00BBGGRR
    int iLevel = 0;
};

// The item tooltip's text request (TTN_NEEDTEXT).
struct NMTTDISPINFO
{
    NMHDR hdr;
    QString szText;
    UINT uFlags = 0;
    LPARAM lParam = 0;
    HTREEITEM hItem = nullptr; // the item under the pointer
};

// ---- keys ------------------------------------------------------------------
constexpr std::uint16_t VK_LBUTTON = 0x01;
constexpr std::uint16_t VK_RBUTTON = 0x02;
constexpr std::uint16_t VK_CANCEL = 0x03;
constexpr std::uint16_t VK_MBUTTON = 0x04;
constexpr std::uint16_t VK_BACK = 0x08;
constexpr std::uint16_t VK_TAB = 0x09;
constexpr std::uint16_t VK_CLEAR = 0x0C;
constexpr std::uint16_t VK_RETURN = 0x0D;
constexpr std::uint16_t VK_SHIFT = 0x10;
constexpr std::uint16_t VK_CONTROL = 0x11;
constexpr std::uint16_t VK_MENU = 0x12;
constexpr std::uint16_t VK_PAUSE = 0x13;
constexpr std::uint16_t VK_CAPITAL = 0x14;
constexpr std::uint16_t VK_ESCAPE = 0x1B;
constexpr std::uint16_t VK_SPACE = 0x20;
constexpr std::uint16_t VK_PRIOR = 0x21;
constexpr std::uint16_t VK_NEXT = 0x22;
constexpr std::uint16_t VK_END = 0x23;
constexpr std::uint16_t VK_HOME = 0x24;
constexpr std::uint16_t VK_LEFT = 0x25;
constexpr std::uint16_t VK_UP = 0x26;
constexpr std::uint16_t VK_RIGHT = 0x27;
constexpr std::uint16_t VK_DOWN = 0x28;
constexpr std::uint16_t VK_INSERT = 0x2D;
constexpr std::uint16_t VK_DELETE = 0x2E;
constexpr std::uint16_t VK_HELP = 0x2F;
// '0'..'9' and 'A'..'Z' are their ASCII codes.
constexpr std::uint16_t VK_NUMPAD0 = 0x60;
constexpr std::uint16_t VK_MULTIPLY = 0x6A;
constexpr std::uint16_t VK_ADD = 0x6B;
constexpr std::uint16_t VK_SUBTRACT = 0x6D;
constexpr std::uint16_t VK_DECIMAL = 0x6E;
constexpr std::uint16_t VK_DIVIDE = 0x6F;
constexpr std::uint16_t VK_F1 = 0x70;
constexpr std::uint16_t VK_F2 = 0x71;
constexpr std::uint16_t VK_F3 = 0x72;
constexpr std::uint16_t VK_F4 = 0x73;
constexpr std::uint16_t VK_F5 = 0x74;
constexpr std::uint16_t VK_F6 = 0x75;
constexpr std::uint16_t VK_F7 = 0x76;
constexpr std::uint16_t VK_F8 = 0x77;
constexpr std::uint16_t VK_F9 = 0x78;
constexpr std::uint16_t VK_F10 = 0x79;
constexpr std::uint16_t VK_F11 = 0x7A;
constexpr std::uint16_t VK_F12 = 0x7B;

enum TShiftStateItem { ssShift, ssAlt, ssCtrl, ssLeft, ssRight, ssMiddle, ssDouble };
using TShiftState = TSet<TShiftStateItem>;

enum TMouseButton { mbLeft, mbRight, mbMiddle };

} // namespace qmv
