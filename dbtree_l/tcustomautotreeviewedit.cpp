#include "dbtree_l/tcustomautotreeviewedit.h"

#include "autotree/autotree.h"
#include "platform/core/exceptions.h"
#include "platform/widgets/tscreen.h"
#include "platform/widgets/windowing.h"

#include <QApplication>
#include <QMetaObject>
#include <QScopeGuard>
#include <QScopedValueRollback>
#include <QSizePolicy>

namespace qmv {

QString GetNodePathText(const TTreeNode *Node, QChar Separator)
{
    QString result;
    // A tree's parent links cannot cycle, but the walk stays bounded anyway:
    // no path is longer than the tree has nodes.
    const int limit = Node && Node->Owner() ? Node->Owner()->Count() + 1 : 1;
    int steps = 0;
    for (const TTreeNode *n = Node; n && steps <= limit; n = n->Parent(), ++steps) {
        const QString text = n->Text();
        if (!result.isEmpty() && !text.isEmpty())
            result.prepend(Separator);
        result.prepend(text);
    }
    return result;
}

TCustomAutoTreeViewEdit::TCustomAutoTreeViewEdit(TComponent *AOwner, QWidget *AParent) : TCustomControl(AOwner, AParent)
{
    // No capture on a press and no click events from the mouse: a press
    // opens or closes the pop-up and nothing else.
    TControlStyle style{csOpaque, csReplicatable};
    if (!NewStyleControls)
        style += csFramed;
    SetControlStyle(style);
    SetParentColor(false);
    SetColor(clWindow);
    SetTabStop(true);
    FocusWidget()->setFocusPolicy(Qt::StrongFocus);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);

    FPopupForm = new TForm(this);
    FPopupForm->SetBorderIcons({});
    FPopupForm->SetBorderStyle(bsNone);
    FPopupForm->OnDeactivate = [this](TObject *Sender) { PopupFormDeActivate(Sender); };

    FButtonWidth = GetSystemMetrics(SM_CXVSCROLL);
    SetBounds(Left(), Top(), 145, 0);
}

TCustomAutoTreeViewEdit::~TCustomAutoTreeViewEdit()
{
    if (FPopupForm) {
        // Hiding a pop-up that is being destroyed is no close-up of a
        // control that is being destroyed.
        FPopupForm->OnDeactivate = nullptr;
        delete FPopupForm;
        FPopupForm = nullptr;
    }
}

// ---- the pop-up and its tree --------------------------------------------------

void TCustomAutoTreeViewEdit::PopUpFormNeeded()
{
    if (FPopUpCreated)
        return;
    FPopUpCreated = true;
    PopUpFormCreate();
}

TForm *TCustomAutoTreeViewEdit::PopupForm()
{
    PopUpFormNeeded();
    return FPopupForm;
}

TCustomTreeView *TCustomAutoTreeViewEdit::TreeView()
{
    PopUpFormNeeded();
    return FTreeView;
}

void TCustomAutoTreeViewEdit::PopUpFormCreate()
{
    if (!FTreeView)
        return;
    FTreeView->OnChanging = [this](TObject *Sender, TTreeNode *Node, bool &Allow) {
        AllowChangeTreeNode(Sender, Node, Allow);
    };
    FTreeView->OnDblClick = [this](TObject *Sender) { DblClickTreeView(Sender); };
    FTreeView->OnKeyDown = [this](TObject *Sender, quint16 &Key, TShiftState Shift) {
        PopUpFormKeyDown(Sender, Key, Shift);
    };
    FTreeView->WindowProc = [this, previous = FTreeView->WindowProc](TMessage &Message) {
        TreeViewWndProc(Message, previous);
    };
}

void TCustomAutoTreeViewEdit::TreeViewWndProc(TMessage &Message, const TWndMethod &Previous)
{
    const bool onItems = !Message.Event || Message.EventTarget == FTreeView->ClientWidget();
    if (onItems && (Message.Msg == WM_LBUTTONDOWN || Message.Msg == WM_LBUTTONDBLCLK)) {
        // A press on the selected node asks for no change, so the veto is
        // not asked: the node is chosen, whatever was refused before.
        TTreeNode *selected = FTreeView->Selected();
        if (selected && FTreeView->GetNodeAt(GetXLParam(Message.LParam), GetYLParam(Message.LParam)) == selected)
            FLastChangeAllowed = true;
    }
    if (Previous)
        Previous(Message);
    else
        static_cast<TControl *>(FTreeView)->WndProc(Message); // the tree's own, through the public slot
}

TTreeNode *TCustomAutoTreeViewEdit::GetSelectedTreeNode()
{
    TCustomTreeView *tree = TreeView();
    return tree ? tree->Selected() : nullptr;
}

void TCustomAutoTreeViewEdit::PrepareDropDown()
{
    if (TCustomTreeView *tree = TreeView()) {
        tree->OnGetImageIndex = OnGetImageIndex;
        tree->OnGetSelectedIndex = OnGetSelectedIndex;
    }
}

// ---- opening and closing ------------------------------------------------------

void TCustomAutoTreeViewEdit::DropDown()
{
    if (FDroppedDown)
        return;
    PopUpFormNeeded();
    if (OnDropDown)
        OnDropDown(this);
    PrepareDropDown();

    FPopupForm->SetFont(*Font());
    const int width = Width();
    const int height = GetTextHeight() * FDropDownRows + 5;

    const TPoint p0 = ClientToScreen(TPoint{0, 0});
    const TPoint p1 = ClientToScreen(TPoint{ClientWidth(), ClientHeight()});
    const int screenWidth = Screen()->Width();
    const int screenHeight = Screen()->Height();
    int left = p0.X + width + 1 > screenWidth ? screenWidth - width - 2 : p0.X - 2;
    if (left < 0)
        left = 0;
    // Above the control when it would end below the screen; not clamped.
    const int top = p1.Y + height + 1 > screenHeight ? p0.Y - height - 2 : p1.Y - 1;
    FPopupForm->SetBounds(left, top, width, std::max(0, height));

    FDroppedDown = true;
    // The pop-up opens on the tree's selection, scrolled to it.
    if (FTreeView && FTreeView->Selected())
        FTreeView->Selected()->MakeVisible();
    FPopupForm->Show();
    // The highlight goes at once, not at the next paint.
    Repaint();
}

void TCustomAutoTreeViewEdit::CloseUp(bool Accept)
{
    const QScopedValueRollback closing(FClosingUp, true);
    // Whatever happens below, the control is closed afterwards: an error of
    // DropDownOk (a field that refuses the text) must not leave it believing
    // a hidden pop-up is open.
    if (FPopupForm)
        FPopupForm->Close();
    {
        const auto finish = qScopeGuard([this] {
            if (FDroppedDown) {
                SetCaptureControl(nullptr);
                Invalidate();
                FDroppedDown = false;
            }
        });
        if (Accept)
            DropDownOk();
    }
    if (OnCloseUp)
        OnCloseUp(this, Accept);
    // The focus may have gone from the pop-up to another control while it
    // was open; that exit is due now.
    if (FExitHeld)
        FocusMoved();
}

QString TCustomAutoTreeViewEdit::ChoiceText(const TTreeNode *Node) const
{
    if (!Node)
        return QString();
    return FTextStyle == tvtsFull ? GetNodePathText(Node, FDividedChar) : Node->Text();
}

void TCustomAutoTreeViewEdit::DropDownOk()
{
    if (TTreeNode *node = GetSelectedTreeNode())
        SetText(ChoiceText(node));
}

// ---- events of the inner tree and the pop-up ---------------------------------

void TCustomAutoTreeViewEdit::AllowChangeTreeNode(TObject *, TTreeNode *Node, bool &AllowChange)
{
    FLastChangeAllowed = true;
    if (FCanSelectParents || !Node || !Node->HasChildren()) {
        AllowChange = true;
    } else {
        FLastChangeAllowed = false;
        AllowChange = false;
    }
}

void TCustomAutoTreeViewEdit::DblClickTreeView(TObject *)
{
    if (GetSelectedTreeNode() && FLastChangeAllowed)
        CloseUp(true);
}

void TCustomAutoTreeViewEdit::PopUpFormKeyDown(TObject *, quint16 &Key, TShiftState Shift)
{
    // The key is not consumed: the tree handles it as well.
    if (Key == VK_ESCAPE || (Key == VK_F4 && !Shift.Contains(ssAlt)))
        CloseUp(false);
    if ((Key == VK_RETURN || (Key == VK_UP && Shift.Contains(ssAlt))) && GetSelectedTreeNode())
        CloseUp(true);
}

void TCustomAutoTreeViewEdit::PopupFormDeActivate(TObject *)
{
    FClosedByDeactivate = true;
    // The press that took the activation away is being delivered now; once
    // it has been, the mark has done its work.
    const quint64 serial = ++FDeactivateSerial;
    QPointer<TCustomAutoTreeViewEdit> self(this);
    QMetaObject::invokeMethod(
        this,
        [self, serial] {
            if (self && self->FDeactivateSerial == serial)
                self->FClosedByDeactivate = false;
        },
        Qt::QueuedConnection);
    if (FClosingUp)
        return; // the hiding of a close-up in progress
    CloseUp(false);
}

// ---- keyboard and mouse ----------------------------------------------------------

void TCustomAutoTreeViewEdit::KeyDown(quint16 &Key, TShiftState Shift)
{
    TCustomControl::KeyDown(Key, Shift);
    if ((Key == VK_DOWN && Shift.Contains(ssAlt)) || (Key == VK_F4 && !Shift.Contains(ssAlt)))
        DropDown();
}

void TCustomAutoTreeViewEdit::MouseDown(TMouseButton Button, TShiftState Shift, int X, int Y)
{
    if (Button == mbLeft) {
        if (CanFocus())
            SetFocus();
        if (FDroppedDown)
            CloseUp(false);
        else if (!FClosedByDeactivate)
            DropDown();
    }
    FClosedByDeactivate = false;
    TCustomControl::MouseDown(Button, Shift, X, Y);
}

// ---- text, separator, alignment ---------------------------------------------------

void TCustomAutoTreeViewEdit::SetText(const QString &Value)
{
    TControl::SetText(Value);
    Invalidate();
}

void TCustomAutoTreeViewEdit::SetDividedChar(QChar Value)
{
    FDividedChar = Value;
    Invalidate();
}

void TCustomAutoTreeViewEdit::SetAlignment(TAlignment Value)
{
    if (Value == FAlignment)
        return;
    FAlignment = Value;
    Invalidate();
}

// ---- size and frame ------------------------------------------------------------

int TCustomAutoTreeViewEdit::GetTextHeight() const
{
    return GetTextMetrics(*Font()).tmHeight;
}

int TCustomAutoTreeViewEdit::GetBorderSize()
{
    TCreateParams params;
    CreateParams(params);
    TRect r;
    AdjustWindowRectEx(r, params.Style, false, params.ExStyle);
    return r.Bottom - r.Top;
}

void TCustomAutoTreeViewEdit::SetBounds(int ALeft, int ATop, int AWidth, int)
{
    TCustomControl::SetBounds(ALeft, ATop, AWidth, GetTextHeight() + GetBorderSize() + 4);
    updateGeometry();
}

QSize TCustomAutoTreeViewEdit::sizeHint() const
{
    auto *self = const_cast<TCustomAutoTreeViewEdit *>(this);
    return QSize(145, GetTextHeight() + self->GetBorderSize() + 4);
}

QSize TCustomAutoTreeViewEdit::minimumSizeHint() const
{
    auto *self = const_cast<TCustomAutoTreeViewEdit *>(this);
    return QSize(FButtonWidth + 8, GetTextHeight() + self->GetBorderSize() + 4);
}

void TCustomAutoTreeViewEdit::CreateParams(TCreateParams &Params)
{
    TCustomControl::CreateParams(Params);
    if (NewStyleControls && GetCtl3D())
        Params.ExStyle |= WS_EX_CLIENTEDGE;
    else
        Params.Style |= WS_BORDER;
}

void TCustomAutoTreeViewEdit::Dispatch(TMessage &Message)
{
    switch (Message.Msg) {
    case CM_FONTCHANGED:
        TCustomControl::Dispatch(Message);
        ApplyHeight();
        return;
    case CM_CTL3DCHANGED:
        if (NewStyleControls) {
            RecreateWnd();
            ApplyHeight();
        }
        break;
    case CM_TEXTCHANGED:
        // A text set through the window's own message repaints as well.
        Invalidate();
        break;
    case CM_EXIT:
        if (!TakeExit())
            return;
        break;
    case CM_ENTER:
        if (FExitHeld || FFocusReturning) {
            // Back from the pop-up or with the activation, or given back
            // after a refused exit.
            FExitHeld = false;
            FFocusReturning = false;
            QObject::disconnect(FFocusWatch);
            return;
        }
        break;
    case WM_SETFOCUS:
        // Taken here and not passed on: the focus only changes the painting.
        FFocused = true;
        Invalidate();
        return;
    case WM_KILLFOCUS:
        TCustomControl::Dispatch(Message);
        FFocused = false;
        Invalidate();
        return;
    default: break;
    }
    TCustomControl::Dispatch(Message);
}

// ---- focus going into the pop-up -----------------------------------------------------

// The focus went out while the control stays its form's focused control:
// its window has lost the activation (a window that is not active has no
// focus widget of the application's, yet remembers its own). Asked of the
// application, not of the window: a window counts as active while a tool
// window it owns (the pop-up) is.
bool TCustomAutoTreeViewEdit::StillFormsFocus() const
{
    const QWidget *form = window();
    if (!form || QApplication::activeWindow() == form)
        return false;
    const QWidget *remembered = form->focusWidget();
    return remembered && (remembered == this || isAncestorOf(remembered));
}

bool TCustomAutoTreeViewEdit::TakeExit()
{
    if (FDroppedDown || StillFormsFocus()) {
        HoldExit(); // into the pop-up, or the window lost the activation
        return false;
    }
    return true;
}

void TCustomAutoTreeViewEdit::HoldExit()
{
    FExitHeld = true;
    if (!FFocusWatch)
        FFocusWatch = connect(qApp, &QApplication::focusChanged, this, [this] { FocusMoved(); });
}

// The focus moved while the exit was held: once the pop-up is closed and the
// focus is on another control of the control's own form, it has been left.
// Elsewhere (the pop-up, another window, no window) it has not.
void TCustomAutoTreeViewEdit::FocusMoved()
{
    if (!FExitHeld || FDroppedDown)
        return;
    QWidget *now = QApplication::focusWidget();
    if (!now || now->window() != window())
        return;
    FExitHeld = false;
    QObject::disconnect(FFocusWatch);
    if (now == this || isAncestorOf(now))
        return; // back (normally the enter has seen it first)
    Guarded([this] { Perform(CM_EXIT); });
}

void TCustomAutoTreeViewEdit::RefuseExit()
{
    if (!CanFocus())
        return;
    FFocusReturning = true;
    SetFocus();
    // Without an active window the focus comes back only with the
    // activation; the next enter is that one.
}

// ---- painting -------------------------------------------------------------------

void TCustomAutoTreeViewEdit::Paint()
{
    TCanvas *canvas = Canvas();
    canvas->Font().Assign(*Font());
    canvas->Brush.Color = GetColor();
    const int w = ClientWidth() - FButtonWidth;
    // The control is opaque: the band between the text rectangle and the
    // edge gets the background too, or it would show stale pixels.
    canvas->FillRect(TRect{0, 0, w, ClientHeight()});
    const bool highlighted = FFocused && !FDroppedDown && !ControlState().Contains(csPaintCopy);
    if (highlighted) {
        canvas->Font().SetColor(clHighlightText);
        canvas->Brush.Color = clHighlight;
    }
    const QString text = Text();
    int x = 2;
    if (FAlignment == taRightJustify)
        x = w - canvas->TextWidth(text) - 3;
    else if (FAlignment == taCenter)
        x = (w - canvas->TextWidth(text)) / 2;
    const TRect r{1, 1, w - 1, ClientHeight() - 1};
    canvas->TextRect(r, x, 2, text);
    if (highlighted)
        canvas->DrawFocusRect(r);
    DrawFrameControl(canvas, TRect{w, 0, ClientWidth(), ClientHeight()}, DFC_SCROLL, DFCS_SCROLLCOMBOBOX);
}

// ---- forwarded tree properties ---------------------------------------------------

TColor TCustomAutoTreeViewEdit::GetTreeViewColor()
{
    return TreeView() ? FTreeView->GetColor() : clNone;
}
void TCustomAutoTreeViewEdit::SetTreeViewColor(TColor Value)
{
    if (TreeView())
        FTreeView->SetColor(Value);
}
TCursor TCustomAutoTreeViewEdit::GetTreeViewCursor()
{
    return TreeView() ? FTreeView->GetCursor() : -1;
}
void TCustomAutoTreeViewEdit::SetTreeViewCursor(TCursor Value)
{
    if (TreeView())
        FTreeView->SetCursor(Value);
}
TDragMode TCustomAutoTreeViewEdit::GetTreeViewDragMode()
{
    return TreeView() ? FTreeView->DragMode() : dmManual;
}
void TCustomAutoTreeViewEdit::SetTreeViewDragMode(TDragMode Value)
{
    if (TreeView())
        FTreeView->SetDragMode(Value);
}
TFont *TCustomAutoTreeViewEdit::GetTreeViewFont()
{
    return TreeView() ? FTreeView->Font() : nullptr;
}
void TCustomAutoTreeViewEdit::SetTreeViewFont(const TFont *Value)
{
    if (TreeView() && Value)
        FTreeView->SetFont(*Value);
}
QString TCustomAutoTreeViewEdit::GetTreeViewHint()
{
    return TreeView() ? FTreeView->GetHint() : QString();
}
void TCustomAutoTreeViewEdit::SetTreeViewHint(const QString &Value)
{
    if (TreeView())
        FTreeView->SetHint(Value);
}
TCustomImageList *TCustomAutoTreeViewEdit::GetTreeViewImages()
{
    return TreeView() ? FTreeView->Images() : nullptr;
}
void TCustomAutoTreeViewEdit::SetTreeViewImages(TCustomImageList *Value)
{
    if (TreeView())
        FTreeView->SetImages(Value);
}
int TCustomAutoTreeViewEdit::GetTreeViewIndent()
{
    return TreeView() ? FTreeView->Indent() : -1;
}
void TCustomAutoTreeViewEdit::SetTreeViewIndent(int Value)
{
    if (TreeView())
        FTreeView->SetIndent(Value);
}
QMenu *TCustomAutoTreeViewEdit::GetTreeViewPopupMenu()
{
    return TreeView() ? FTreeView->GetPopupMenu() : nullptr;
}
void TCustomAutoTreeViewEdit::SetTreeViewPopupMenu(QMenu *Value)
{
    if (TreeView())
        FTreeView->SetPopupMenu(Value);
}
bool TCustomAutoTreeViewEdit::GetTreeViewReadOnly()
{
    return TreeView() ? FTreeView->ReadOnly() : false;
}
void TCustomAutoTreeViewEdit::SetTreeViewReadOnly(bool Value)
{
    if (TreeView())
        FTreeView->SetReadOnly(Value);
}
bool TCustomAutoTreeViewEdit::GetTreeViewShowButtons()
{
    return TreeView() ? FTreeView->ShowButtons() : false;
}
void TCustomAutoTreeViewEdit::SetTreeViewShowButtons(bool Value)
{
    if (TreeView())
        FTreeView->SetShowButtons(Value);
}
bool TCustomAutoTreeViewEdit::GetTreeViewShowHint()
{
    return TreeView() ? FTreeView->GetShowHint() : false;
}
void TCustomAutoTreeViewEdit::SetTreeViewShowHint(bool Value)
{
    if (TreeView())
        FTreeView->SetShowHint(Value);
}
bool TCustomAutoTreeViewEdit::GetTreeViewShowLines()
{
    return TreeView() ? FTreeView->ShowLines() : false;
}
void TCustomAutoTreeViewEdit::SetTreeViewShowLines(bool Value)
{
    if (TreeView())
        FTreeView->SetShowLines(Value);
}
bool TCustomAutoTreeViewEdit::GetTreeViewShowRoot()
{
    return TreeView() ? FTreeView->ShowRoot() : false;
}
void TCustomAutoTreeViewEdit::SetTreeViewShowRoot(bool Value)
{
    if (TreeView())
        FTreeView->SetShowRoot(Value);
}
TSortType TCustomAutoTreeViewEdit::GetTreeViewSortType()
{
    return TreeView() ? FTreeView->SortType() : stNone;
}
void TCustomAutoTreeViewEdit::SetTreeViewSortType(TSortType Value)
{
    if (TreeView())
        FTreeView->SetSortType(Value);
}
TCustomImageList *TCustomAutoTreeViewEdit::GetTreeViewStateImages()
{
    return TreeView() ? FTreeView->StateImages() : nullptr;
}
void TCustomAutoTreeViewEdit::SetTreeViewStateImages(TCustomImageList *Value)
{
    if (TreeView())
        FTreeView->SetStateImages(Value);
}

TTreeViewCustomDraw TCustomAutoTreeViewEdit::GetCustomDraw()
{
    auto *tree = dynamic_cast<TCustomAutoTreeView *>(TreeView());
    return tree ? tree->OnCustomDraw : TTreeViewCustomDraw();
}

void TCustomAutoTreeViewEdit::SetCustomDraw(const TTreeViewCustomDraw &Value)
{
    if (auto *tree = dynamic_cast<TCustomAutoTreeView *>(TreeView()))
        tree->OnCustomDraw = Value;
}

} // namespace qmv
