#include "autotree/autotree.h"

#include "autotree/autotreeresources.h"
#include "platform/core/exceptions.h"
#include "platform/core/resources.h"
#include "platform/widgets/messagedlg.h"
#include "platform/widgets/tcanvas.h"
#include "platform/widgets/tcursors.h"
#include "platform/widgets/tdragmanager.h"
#include "platform/widgets/windowing.h"

#include <QEvent>
#include <QGuiApplication>
#include <QHash>
#include <QPointer>
#include <QScopeGuard>
#include <QScopedValueRollback>
#include <QTimer>
#include <QWidget>

#include <cstring>
#include <utility>
#include <vector>

namespace qmv {

namespace autotree {

TTreeNode *DragSourceNode = nullptr;
TDragImageList *DragSourceImages = nullptr;
TTreeNode *DropNode = nullptr;

namespace {

bool copyCursorPending = false;

// A cursor is a GUI object: without a GUI application yet (a host that loads
// the package before creating its QApplication) the registration waits for
// the first view.
void registerCopyCursor()
{
    if (!qobject_cast<QGuiApplication *>(QCoreApplication::instance())) {
        copyCursorPending = true;
        return;
    }
    copyCursorPending = false;
    const TCursorResource r = LoadCursorResource(QString::fromLatin1(DragCopyCursorName));
    RegisterCursor(crAutoTreeDragCopy, CursorFromResource(r));
}

} // namespace

void InitializeUnit()
{
    // Once per process: a view made while a drag runs must not clear it.
    static const bool started = [] {
        RegisterStrings();
        DropNode = nullptr;
        DragSourceImages = nullptr;
        registerCopyCursor();
        return true;
    }();
    Q_UNUSED(started);
}

void FinalizeUnit()
{
    // The copy cursor stays registered: a drag that is still shown may use it.
}

namespace {

// Which drag the state describes: each drag started in an auto tree view
// gets the next serial number, and its view keeps it (FDragSerial), so that a
// view whose drag has ended clears the state only when no newer drag set it.
quint64 currentSerial = 0;
QPointer<TCustomAutoTreeView> sourceView; // the view that started the drag; none for another control

// The last resort for a drag that ends where no auto tree view hears of it
// (its object is not a view's: the host replaced it, or the drag started in
// another control and only passed a view): while the state is set, look
// whether that drag is still running and clear the state once it is not.
class TDragEndWatch : public QObject
{
public:
    explicit TDragEndWatch(QObject *Parent) : QObject(Parent)
    {
        FTimer.setInterval(100);
        connect(&FTimer, &QTimer::timeout, this, [this] { Guarded([this] { Check(); }); });
    }
    void Arm()
    {
        // The object of a drag that is just starting is not known yet.
        FObject = TDragManager::Running() ? TDragManager::DragObject() : nullptr;
        if (!FTimer.isActive())
            FTimer.start();
    }
    void Disarm()
    {
        FTimer.stop();
        FObject = nullptr;
    }

private:
    void Check();
    QTimer FTimer;
    TDragObject *FObject = nullptr; // not owned; only compared
};

QPointer<TDragEndWatch> watch;

void armWatch()
{
    if (!watch) {
        if (!QCoreApplication::instance())
            return;
        watch = new TDragEndWatch(QCoreApplication::instance());
    }
    watch->Arm();
}

} // namespace

// Clears the drag state and the highlight that the drop node still shows.
void ClearDragState()
{
    TTreeNode *drop = std::exchange(DropNode, nullptr);
    if (drop) {
        TCustomTreeView *view = drop->TreeView();
        if (view && view->DropTarget() == drop)
            view->SetDropTarget(nullptr);
    }
    DragSourceNode = nullptr;
    DragSourceImages = nullptr;
    sourceView = nullptr;
    if (watch)
        watch->Disarm();
}

namespace {

void TDragEndWatch::Check()
{
    if (TDragManager::Running()) {
        TDragObject *running = TDragManager::DragObject();
        if (!FObject)
            FObject = running;
        if (running == FObject)
            return;
    }
    ClearDragState();
}

} // namespace

} // namespace autotree

namespace {

// The input-method mode of a window, as far as Qt exposes one: a disabled or
// closed mode turns input methods off, the alphanumeric modes ask for Latin
// input only, the others leave the choice to the input method.
void SetWindowImeMode(QWidget *Window, TImeMode Mode)
{
    if (!Window)
        return;
    const bool enabled = Mode != imDisable && Mode != imClose;
    Window->setAttribute(Qt::WA_InputMethodEnabled, enabled);
    Qt::InputMethodHints hints = Window->inputMethodHints();
    if (Mode == imAlpha || Mode == imSAlpha)
        hints |= Qt::ImhLatinOnly;
    else
        hints &= ~Qt::InputMethodHints(Qt::ImhLatinOnly);
    Window->setInputMethodHints(hints);
}

} // namespace

// ---- TCustomAutoTreeView ---------------------------------------------------

// FTimerId is -1 from its member initialiser. The base constructor cannot
// reach this class's WndProc (C++ dispatches to the base while it is being
// built), so no message sees a 0 there and takes it for a running timer.
TCustomAutoTreeView::TCustomAutoTreeView(TComponent *AOwner, QWidget *AParent) : TCustomTreeView(AOwner, AParent)
{
    autotree::InitializeUnit();
    if (autotree::copyCursorPending)
        autotree::registerCopyCursor();
    FDrawFont = std::make_unique<TFont>();
    FShowNodeHint = true;
}

TCustomAutoTreeView::~TCustomAutoTreeView()
{
    // The base destroys the nodes without passing this class's handlers.
    ForgetDragNodes(TVI_ROOT);
    // The drag images of a view's drag may be the view's own.
    if (autotree::sourceView == this) {
        autotree::DragSourceImages = nullptr;
        autotree::sourceView = nullptr;
    }
}

void TCustomAutoTreeView::SetImeMode(TImeMode Value)
{
    FImeMode = Value;
    SetWindowImeMode(this, Value);
}

void TCustomAutoTreeView::SetSelectedIndex(int Value)
{
    if (Value == FSelectedIndex)
        return;
    FSelectedIndex = Value;
    TTreeNodes *nodes = Items();
    const int count = nodes->Count();
    for (int i = 0; i < count; ++i)
        nodes->Item(i)->SetSelectedIndex(Value);
}

TTreeNode *TCustomAutoTreeView::CreateNode()
{
    TTreeNode *node = TCustomTreeView::CreateNode();
    if (node && FSelectedIndex != -1)
        node->SetSelectedIndex(FSelectedIndex);
    return node;
}

TTreeNode *TCustomAutoTreeView::GetNodeFromItem(const TTVItem &Item) const
{
    if (Item.mask & TVIF_PARAM)
        return reinterpret_cast<TTreeNode *>(Item.lParam);
    return Items()->GetNode(Item.hItem);
}

TTreeNode *TCustomAutoTreeView::GetDragSourceTreeNode() const
{
    TTreeNode *node = autotree::DragSourceNode;
    if (node && node->TreeView() == this)
        return node;
    return nullptr;
}

// ---- hooks -----------------------------------------------------------------

void TCustomAutoTreeView::DoCustomDraw(TTreeNode *TreeNode, TFont *AFont, TColor &AColor, TColor &ABkColor)
{
    if (OnCustomDraw)
        OnCustomDraw(static_cast<TComponent *>(this), TreeNode, AFont, AColor, ABkColor);
}

QString TCustomAutoTreeView::GetListItemText(TTreeNode *Node)
{
    return Node ? Node->Text() : QString();
}

void TCustomAutoTreeView::DeleteNodeStructure(const TNodeStructure &) {}

void TCustomAutoTreeView::InsertTreeNodeStructure(const TNodeStructure &, const TNodeStructure &, bool) {}

void TCustomAutoTreeView::LoadWholeSubtree(TTreeNode *) {}

void TCustomAutoTreeView::DiscardCopiedNodes(const TNodeStructure &NewNodes)
{
    if (NewNodes.isEmpty())
        return;
    const QScopedValueRollback copying(FCopying, true);
    NewNodes.first()->Delete();
}

void TCustomAutoTreeView::RunNodeTransfer(const std::function<void()> &Transfer)
{
    Transfer();
}

void TCustomAutoTreeView::DoDragDropTreeNode(TTreeNode *Destination, TTreeNode *Source, bool &Accept)
{
    if (OnDragDropTreeNode)
        OnDragDropTreeNode(Destination, Source, Accept);
}

void TCustomAutoTreeView::DoDragDropIsCopy(TTreeNode *Destination, TTreeNode *Source, bool &IsCopy)
{
    if (OnDragDropIsCopy)
        OnDragDropIsCopy(Destination, Source, IsCopy);
}

// Pre-order without recursion: a subtree may be as deep as the data makes it.
// `pending` holds the nodes whose children are being visited; after the last
// child of the innermost one the walk goes on with that node's next sibling.
void TCustomAutoTreeView::GetNodeStructure(TTreeNode *Node, TNodeStructure &Nodes)
{
    if (!Node)
        return;
    Nodes.append(Node);
    if (!Node->HasChildren())
        return;
    std::vector<TTreeNode *> pending;
    TTreeNode *child = Node->GetFirstChild();
    for (;;) {
        if (child) {
            Nodes.append(child);
            TTreeNode *grandChild = child->HasChildren() ? child->GetFirstChild() : nullptr;
            if (grandChild) {
                pending.push_back(child);
                child = grandChild;
            } else {
                child = child->GetNextSibling();
            }
            continue;
        }
        if (pending.empty())
            break;
        child = pending.back()->GetNextSibling();
        pending.pop_back();
    }
}

bool TCustomAutoTreeView::IsCustomDraw()
{
    return bool(OnCustomDraw);
}

// ---- messages --------------------------------------------------------------

namespace {
bool isKeyMessage(UINT Msg)
{
    return Msg == WM_KEYDOWN || Msg == WM_SYSKEYDOWN || Msg == WM_KEYUP || Msg == WM_SYSKEYUP || Msg == WM_CHAR;
}
} // namespace

void TCustomAutoTreeView::WndProc(TMessage &Message)
{
    UpdateDragScrollTimer();
    // A key that the inner view leaves unaccepted travels on to this control
    // as the same Qt event, and would come through here a second time: the
    // Delete key would then delete a second node. The second arrival is let
    // go on to the parent widgets without being handled again.
    QEvent *const seen = std::exchange(FKeyEventSeen, nullptr);
    const bool keyEvent = Message.Event && isKeyMessage(Message.Msg);
    if (keyEvent && seen == Message.Event && Message.EventTarget == static_cast<QObject *>(this)) {
        Message.Event->ignore();
        return;
    }
    TCustomTreeView::WndProc(Message);
    if (keyEvent && Message.EventTarget != static_cast<QObject *>(this) && !Message.Event->isAccepted())
        FKeyEventSeen = Message.Event;
}

void TCustomAutoTreeView::Dispatch(TMessage &Message)
{
    switch (Message.Msg) {
    case CM_DRAG: CMDrag(Message); return;
    case TVM_DELETEITEM: VM_DELETEITEM(Message); return;
    case CN_NOTIFY: CNNotify(Message); return;
    case WM_NOTIFY: WMNotify(Message); return;
    default: TCustomTreeView::Dispatch(Message);
    }
}

// ---- drag and drop ---------------------------------------------------------

TtmpDragObject::TtmpDragObject(TCustomAutoTreeView *AView) : TDragControlObject(AView) {}

TCursor TtmpDragObject::GetDragCursor(bool Accepted, int, int)
{
    if (!Accepted)
        return crNoDrop;
    if (GetKeyState(VK_CONTROL) < 0)
        return crAutoTreeDragCopy;
    return Control() ? Control()->GetDragCursor() : crDrag;
}

void TCustomAutoTreeView::DoStartDrag(TDragObject *&DragObject)
{
    auto own = std::make_unique<TtmpDragObject>(this);
    own->FreeAfterDrag = true;
    DragObject = own.get();
    try {
        TCustomTreeView::DoStartDrag(DragObject);
    } catch (...) {
        if (DragObject == own.get())
            DragObject = nullptr;
        throw;
    }
    // The host may have put an object of its own in place of ours; ours then
    // never reaches the drag manager and goes here.
    if (DragObject == own.get())
        own.release();

    auto *imageSource = dynamic_cast<TDragImageSource *>(this);
    autotree::DragSourceImages = imageSource ? imageSource->GetDragImages() : nullptr;
    // Without the focus the selection may be anybody's, not the user's pick.
    autotree::DragSourceNode = Focused() ? Selected() : nullptr;
    autotree::sourceView = this;
    FDragSerial = ++autotree::currentSerial;
    autotree::armWatch();
    // The drag manager takes the mouse messages of this window from now on;
    // a drag carried straight into another view may bring this one no
    // message for a while, so the timer starts here as well.
    UpdateDragScrollTimer();
}

void TCustomAutoTreeView::DoEndDrag(TObject *Target, int X, int Y)
{
    // The drag of this view has ended, wherever: the host's OnEndDrag may
    // still ask GetDragSourceTreeNode; then the state goes, unless a newer
    // drag has taken it meanwhile.
    const auto end = qScopeGuard([this] {
        if (FDragSerial == autotree::currentSerial && autotree::sourceView == this)
            autotree::ClearDragState();
        UpdateDragScrollTimer();
    });
    TCustomTreeView::DoEndDrag(Target, X, Y);
}

void TCustomAutoTreeView::UpdateDragScrollTimer()
{
    if (FTimerId == -1) {
        if (Dragging()) {
            const WPARAM id = SetTimer(DragScrollTimerId, DragScrollInterval, &DragScrollTimerProc);
            if (id != 0)
                FTimerId = int(id);
        }
    } else if (!Dragging()) {
        const int id = std::exchange(FTimerId, -1);
        KillTimer(WPARAM(id));
    }
}

void TCustomAutoTreeView::DragScrollTimerProc(HWND, UINT, WPARAM, quint32)
{
    HWND capture = GetCapture();
    if (!capture)
        return;
    TPoint p = GetCursorPos();
    qmv::ScreenToClient(capture, p);
    qmv::SendMessage(capture, WM_MOUSEMOVE, MK_LBUTTON, MakeLParam(p.X, p.Y));
}

// The view repaints under the drag image without leaving traces of it.
void TCustomAutoTreeView::HideDragImage()
{
    if (autotree::DragSourceImages)
        autotree::DragSourceImages->HideDragImage();
    else if (FDragObject)
        FDragObject->HideDragImage();
}

void TCustomAutoTreeView::ShowDragImage()
{
    if (autotree::DragSourceImages)
        autotree::DragSourceImages->ShowDragImage();
    else if (FDragObject)
        FDragObject->ShowDragImage();
}

TTreeNode *TCustomAutoTreeView::NodeAtClient(const TPoint &Client)
{
    TTVHitTestInfo hit;
    hit.pt = Client;
    const auto item = reinterpret_cast<HTREEITEM>(Perform(TVM_HITTEST, 0, reinterpret_cast<LPARAM>(&hit)));
    return item ? Items()->GetNode(item) : nullptr;
}

bool TCustomAutoTreeView::TextRect(TTreeNode *Node, TRect &Rect)
{
    if (!Node || !Node->ItemId())
        return false;
    static_assert(sizeof(TRect) >= sizeof(HTREEITEM));
    const HTREEITEM item = Node->ItemId();
    std::memcpy(static_cast<void *>(&Rect), &item, sizeof(item)); // the item goes in, its rectangle comes out
    return Perform(TVM_GETITEMRECT, 1, reinterpret_cast<LPARAM>(&Rect)) != 0;
}

// dmDragMove: the node under the pointer becomes the drop node. Moving onto
// the first visible row from the row below it scrolls one row up when a row
// lies hidden above; moving onto the last visible row from the row above it
// scrolls one row down likewise. After such a scroll the resting pointer is
// again over the neighbour of the new drop node, so every timer tick of the
// source view scrolls one more row.
//
//     before            pointer on row 1         after the scroll
//     (hidden) 9        node = 10, drop = 11     (hidden) 8
//     ---------                                  ---------
//     10  <- first      Above = 9, top <= 0      9   <- pointer, next tick:
//     11  <- drop                                10     node 9, drop 10
void TCustomAutoTreeView::DragMoveTo(const TPoint &ScreenPos)
{
    TTreeNode *node = NodeAtClient(ScreenToClient(ScreenPos));
    if (!node)
        return; // below the last row the last node stays the drop node
    TTreeNode *const before = autotree::DropNode;
    if (before && node == before->GetPrevVisible()) {
        TTreeNode *above = node->GetPrevVisible();
        TRect r;
        if (above && TextRect(above, r) && r.Top <= 0) {
            HideDragImage();
            Perform(TVM_SELECTITEM, TVGN_FIRSTVISIBLE, reinterpret_cast<LPARAM>(above->ItemId()));
            ShowDragImage();
        }
    }
    if (before && node == before->GetNextVisible()) {
        TTreeNode *below = node->GetNextVisible();
        TRect r;
        // Below lies beyond the edge when any part of it is cut off. The
        // rectangle's bottom is exclusive: a row that ends exactly at the
        // client's bottom edge is wholly visible, and the pointer has to
        // reach it before the view scrolls.
        if (below && TextRect(below, r) && r.Bottom > ClientHeight()) {
            TTreeNode *first = NodeAtClient(TPoint{3, 3});
            TTreeNode *next = first ? first->GetNextVisible() : nullptr;
            if (next) {
                HideDragImage();
                Perform(TVM_SELECTITEM, TVGN_FIRSTVISIBLE, reinterpret_cast<LPARAM>(next->ItemId()));
                ShowDragImage();
            }
        }
    }
    if (node != autotree::DropNode) {
        autotree::DropNode = node;
        HideDragImage();
        Perform(TVM_SELECTITEM, TVGN_DROPHILITE, reinterpret_cast<LPARAM>(node->ItemId()));
        ShowDragImage();
        autotree::armWatch();
    }
}

// dmDragDrop, and dmDragCancel of a release over a refused node: a drop on a
// valid node moves or copies the dragged subtree there. Hooks and host events may destroy nodes, which
// removes them from the drag state at once; the state is read again after
// each of them.
void TCustomAutoTreeView::DropAt(TMessage &Message)
{
    FDragObject = nullptr;
    TTreeNode *drop = autotree::DropNode;
    if (!drop)
        return;
    Perform(TVM_SELECTITEM, TVGN_DROPHILITE, 0);
    drop->SetSelected(true);
    Invalidate();
    auto valid = [] {
        TTreeNode *source = autotree::DragSourceNode;
        TTreeNode *target = autotree::DropNode;
        return source && target && target != source && !target->HasAsParent(source);
    };
    if (valid()) {
        bool isCopy = GetKeyState(VK_CONTROL) < 0;
        DoDragDropIsCopy(autotree::DropNode, autotree::DragSourceNode, isCopy);
        if (valid() && (autotree::DragSourceNode->Parent() != autotree::DropNode || isCopy || OnEndDragTreeNode)) {
            bool accept = true;
            DoDragDropTreeNode(autotree::DropNode, autotree::DragSourceNode, accept);
            if (accept && valid()) {
                drop = autotree::DropNode;
                TTreeNode *result = MoveTreeNodeStructure(autotree::DragSourceNode, drop, isCopy);
                if (result) {
                    result->MakeVisible();
                    result->SetSelected(true);
                }
                // A refused release that the view carried out after all goes
                // on as a drop: the host's OnDragDrop sees it with the drop
                // node as the view's DropTarget.
                Message.WParam = dmDragDrop;
                if (autotree::DropNode == drop)
                    SetDropTarget(drop);
            }
        }
    }
    autotree::DropNode = nullptr;
}

void TCustomAutoTreeView::CMDrag(TMessage &Message)
{
    auto *rec = reinterpret_cast<TDragRec *>(Message.LParam);
    if (!rec) {
        TCustomTreeView::Dispatch(Message);
        return;
    }
    const WPARAM state = Message.WParam;
    if (state == dmDragDrop || state == dmDragCancel) {
        // However the drop ends (an error of a hook or of the host's
        // OnDragDrop included), the drag is over.
        const auto end = qScopeGuard([this] {
            Guarded([this] {
                autotree::ClearDragState();
                SetDropTarget(nullptr);
                Invalidate();
            });
        });
        // A drag given up (Escape, CancelDrag) over a valid node must not
        // move or copy anything, nor ask the host about a drop: it only
        // takes the highlight and the drag state away (above). A release
        // over a node that was refused still goes through the drop, which
        // selects the node and may find the host willing after all.
        if (state == dmDragDrop || !rec->Abandoned)
            DropAt(Message);
        else
            FDragObject = nullptr;
        TCustomTreeView::Dispatch(Message);
        return;
    }

    bool accept = false;
    switch (state) {
    case dmDragEnter:
        autotree::DropNode = nullptr;
        FDragObject = rec->Source;
        break;
    case dmDragLeave:
        if (autotree::DragSourceNode) {
            HideDragImage();
            Perform(TVM_SELECTITEM, TVGN_DROPHILITE, 0);
            autotree::DragSourceNode->SetSelected(true);
            ShowDragImage();
        }
        FDragObject = nullptr;
        break;
    case dmDragMove: DragMoveTo(rec->Pos); break;
    default: break;
    }
    // Neither the dragged node nor a node of its subtree takes the drop.
    TTreeNode *source = autotree::DragSourceNode;
    TTreeNode *target = autotree::DropNode;
    if (source && target && source != target) {
        accept = !target->HasAsParent(source);
        if (accept)
            DoDragDropTreeNode(target, source, accept);
    }
    TCustomTreeView::Dispatch(Message);
    if (state == dmDragMove && accept && Message.Result == 0)
        Message.Result = 1;
}

void TCustomAutoTreeView::KeyDown(quint16 &Key, TShiftState Shift)
{
    if (Key == VK_DELETE && FOptions.Contains(trCanDelete) && !ReadOnly() && Selected() && !IsEditing()) {
        const QString question =
            LoadStr(autotree::SDeleteItemQuestion) + QStringLiteral(" \"") + Selected()->Text() + QLatin1Char('"');
        // Only an explicit OK deletes: a host's dialog that answers anything
        // else (none, No, Abort, closed by its window button) keeps the subtree.
        bool confirmed = true;
        if (FOptions.Contains(trConfirmDelete))
            confirmed = MessageDlg(question, mtConfirmation, {mbOK, mbCancel}, 0) == mrOk;
        // The question is modal: whatever ran meanwhile may have cleared the
        // selection, and a deletion of no node must not be attempted.
        // Sent as the item message rather than by destroying the node object:
        // so an error of DeleteNodeStructure (a record that cannot be deleted)
        // leaves the subtree in place and reaches the caller.
        if (confirmed && Selected())
            Perform(TVM_DELETEITEM, 0, reinterpret_cast<LPARAM>(Selected()->ItemId()));
    }
    TCustomTreeView::KeyDown(Key, Shift);
}

// The drag state must never refer to a destroyed node: forget the nodes that
// the deletion of Item (or of every item, for TVI_ROOT) takes away.
void TCustomAutoTreeView::ForgetDragNodes(HTREEITEM Item)
{
    TTreeNode *deleted = Item == TVI_ROOT ? nullptr : Items()->GetNode(Item);
    if (Item != TVI_ROOT && !deleted)
        return; // a detached item: its node lives on
    for (TTreeNode **ref : {&autotree::DragSourceNode, &autotree::DropNode}) {
        TTreeNode *node = *ref;
        if (!node || node->TreeView() != this)
            continue;
        if (!deleted || node == deleted || node->HasAsParent(deleted))
            *ref = nullptr;
    }
}

void TCustomAutoTreeView::VM_DELETEITEM(TMessage &Message)
{
    const HTREEITEM item = reinterpret_cast<HTREEITEM>(Message.LParam);
    ForgetDragNodes(item);
    if (item != TVI_ROOT && !FDeleting) {
        const QScopedValueRollback deleting(FDeleting, true);
        if (TTreeNode *node = Items()->GetNode(item)) {
            TNodeStructure nodes;
            GetNodeStructure(node, nodes);
            if (!FCopying) {
                if (!node->Deleting()) {
                    // Asked for by a message: an error propagates to the sender
                    // and leaves the subtree in place.
                    DeleteNodeStructure(nodes);
                } else {
                    // Asked for by destroying the node object: the node goes
                    // whatever happens, and an error cannot pass a destructor.
                    // Finish the deletion so the tree stays sound, and report.
                    try {
                        DeleteNodeStructure(nodes);
                    } catch (const std::exception &e) {
                        HandleException(e);
                    }
                }
            }
            // Deepest entries first, so every node freed here has already lost
            // the descendants that the structure lists. Each free removes its
            // item, which comes back here as a plain nested deletion.
            for (qsizetype i = nodes.size() - 1; i >= 1; --i)
                delete nodes[i];
        }
    }
    TCustomTreeView::Dispatch(Message);
}

void TCustomAutoTreeView::CNNotify(TMessage &Message)
{
    const auto *header = reinterpret_cast<const NMHDR *>(Message.LParam);
    const int code = header ? header->code : 0;
    if (code == NM_CUSTOMDRAW) {
        auto *draw = reinterpret_cast<NMTVCUSTOMDRAW *>(Message.LParam);
        switch (draw->nmcd.dwDrawStage) {
        case CDDS_PREPAINT: Message.Result = IsCustomDraw() ? CDRF_NOTIFYITEMDRAW : CDRF_DODEFAULT; break;
        case CDDS_ITEMPREPAINT: {
            TTreeNode *node = Items()->GetNode(reinterpret_cast<HTREEITEM>(draw->nmcd.dwItemSpec));
            FDrawFont->Assign(*Font());
            TColor color = FDrawFont->Color();
            TColor bkColor = clWindow;
            DoCustomDraw(node, FDrawFont.get(), color, bkColor);
            // The selected item and the drop target keep the highlight colours.
            const bool highlighted = draw->nmcd.uItemState & (CDIS_SELECTED | CDIS_CHECKED);
            const bool dropTarget = node && node == autotree::DropNode;
            if (!highlighted && !dropTarget) {
                draw->clrText = ColorToRGB(color);
                draw->clrTextBk = ColorToRGB(bkColor);
            }
            SelectObject(draw->nmcd.hdc, *FDrawFont);
            Message.Result = CDRF_NEWFONT;
            break;
        }
        default: Message.Result = 0;
        }
    } else {
        TCustomTreeView::Dispatch(Message);
    }
    if (code == TVN_BEGINLABELEDIT)
        SetWindowImeMode(reinterpret_cast<HWND>(Perform(TVM_GETEDITCONTROL)), FImeMode);
}

void TCustomAutoTreeView::WMNotify(TMessage &Message)
{
    auto *header = reinterpret_cast<NMHDR *>(Message.LParam);
    if (header && (header->code == TTN_NEEDTEXTA || header->code == TTN_NEEDTEXTW) && !FShowNodeHint) {
        reinterpret_cast<NMTTDISPINFO *>(Message.LParam)->szText.clear();
        Message.Result = 0;
        return;
    }
    TCustomTreeView::Dispatch(Message);
}

// ---- node structure moves and copies ---------------------------------------

TTreeNode *TCustomAutoTreeView::MoveTreeNodeStructure(TTreeNode *Source, TTreeNode *Destination, bool IsCopy)
{
    if (!Source)
        return nullptr;
    if (Destination && Destination->TreeView() != this)
        throw EInvalidOperation(QStringLiteral("MoveTreeNodeStructure: the destination node \"%1\" belongs to another "
                                               "tree view")
                                    .arg(Destination->Text()));
    // Into its own subtree a node would become its own ancestor (a move) or a
    // copy would land inside what it copies: refused on every path.
    if (Destination && (Destination == Source || Destination->HasAsParent(Source)))
        return nullptr;
    TCustomTreeView *sourceView = Source->TreeView();
    const bool otherView = sourceView != this;
    TTreeNode *result = nullptr;
    RunNodeTransfer([&] {
        TNodeStructure nodes;
        TNodeStructure newNodes;
        {
            const QScopedValueRollback copying(FCopying, IsCopy);
            if (otherView)
                if (auto *from = dynamic_cast<TCustomAutoTreeView *>(sourceView))
                    from->LoadWholeSubtree(Source);
            GetNodeStructure(Source, nodes);
            TNodeAttachMode attachMode = naAddChild;
            if (OnEndDragTreeNode)
                OnEndDragTreeNode(Destination, Source, attachMode);
            const bool asChild = attachMode == naAddChild || attachMode == naAddChildFirst;
            if (asChild && Destination)
                Destination->SetHasChildren(true);

            if (IsCopy || otherView) {
                FCopying = true;
                TTreeNodes *items = Items();
                // The copy of an entry's parent (always at a smaller index):
                // the structure lists a subtree in pre-order, so the parent
                // is one of the entry's ancestors met so far, kept outermost
                // first. Only a structure in another order is searched by a
                // table of positions, made when it is first needed.
                std::vector<std::pair<TTreeNode *, qsizetype>> ancestors;
                QHash<TTreeNode *, qsizetype> positions;
                const auto positionOf = [&](TTreeNode *sourceParent, qsizetype i) {
                    while (!ancestors.empty() && ancestors.back().first != sourceParent)
                        ancestors.pop_back();
                    if (!ancestors.empty())
                        return ancestors.back().second;
                    if (positions.isEmpty())
                        for (qsizetype j = 0; j < i; ++j)
                            positions.insert(nodes[j], j);
                    return positions.value(sourceParent, qsizetype(-1));
                };
                newNodes.reserve(nodes.size());
                for (qsizetype i = 0; i < nodes.size(); ++i) {
                    TTreeNode *entry = nodes[i];
                    const QString text = GetListItemText(entry);
                    TTreeNode *copy = nullptr;
                    if (i == 0) {
                        switch (attachMode) {
                        case naAdd: copy = items->Add(Destination, text); break;
                        case naAddFirst: copy = items->AddFirst(Destination, text); break;
                        case naAddChild: copy = items->AddChild(Destination, text); break;
                        case naAddChildFirst: copy = items->AddChildFirst(Destination, text); break;
                        case naInsert: copy = items->Insert(Destination, text); break;
                        default: copy = items->AddChild(Destination, text); break;
                        }
                    } else {
                        const qsizetype parent = positionOf(entry->Parent(), i);
                        Q_ASSERT(parent >= 0 && parent < i);
                        copy = items->AddChild(parent >= 0 ? newNodes[parent] : newNodes[0], text);
                    }
                    newNodes.append(copy);
                    ancestors.emplace_back(entry, i);
                    if (!positions.isEmpty())
                        positions.insert(entry, i);
                }
                try {
                    InsertTreeNodeStructure(nodes, newNodes, true);
                } catch (...) {
                    // Copies whose records could not all be made are no copies.
                    Guarded([&] { DiscardCopiedNodes(newNodes); });
                    throw;
                }
                FCopying = false;
                result = newNodes.isEmpty() ? nullptr : newNodes.first();
            } else {
                const QScopedValueRollback moving(FMoving, true);
                Source->MoveTo(Destination, attachMode);
                FMovedNodeParent = asChild ? Destination : (Destination ? Destination->Parent() : nullptr);
                FMovedNode = Source;
                result = Source;
            }
        }
        // A move out of another view takes the subtree away there, by the
        // item message, which hands it to that view's DeleteNodeStructure; an
        // error there keeps the source subtree and takes the copies back. A
        // read-only source keeps it: the drag then copies.
        if (!IsCopy && otherView && sourceView && !sourceView->ReadOnly()) {
            try {
                Source->Delete();
            } catch (...) {
                Guarded([&] { DiscardCopiedNodes(newNodes); });
                result = nullptr;
                throw;
            }
        }
    });
    return result;
}

// ---- TAutoTreeView ---------------------------------------------------------

TAutoTreeView::TAutoTreeView(TComponent *AOwner, QWidget *AParent) : TCustomAutoTreeView(AOwner, AParent) {}

} // namespace qmv
