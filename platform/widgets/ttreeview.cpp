// The tree-view control's life cycle (window creation and re-creation, the
// nodes kept over it, destruction) and its property surface: events,
// selection, sorting and the look of the items.
#include "platform/widgets/ttreeview.h"

#include "platform/core/exceptions.h"
#include "platform/widgets/tinplaceedit.h"
#include "platform/widgets/ttreeview_p.h"

#include <QScopeGuard>
#include <QScrollBar>
#include <QVBoxLayout>

#include <algorithm>
#include <utility>
#include <vector>

namespace qmv {

using namespace treeview_p;

namespace treeview_p {

// Each lParam is the node pointer CreateWnd stores in an item, and lParamSort is the TSortContext
// that CustomSort builds. Items without a node sort ahead of those with one: (null, node) gives
// -1, (node, null) gives 1, and two nulls give 0.
int DefaultTreeViewSort(LPARAM lParam1, LPARAM lParam2, LPARAM lParamSort)
{
    auto *ctx = reinterpret_cast<TSortContext *>(lParamSort);
    auto *n1 = reinterpret_cast<TTreeNode *>(lParam1);
    auto *n2 = reinterpret_cast<TTreeNode *>(lParam2);
    if (!n1 || !n2)
        return n1 ? 1 : n2 ? -1 : 0;
    // A handler replaces the text comparison entirely. c starts at 0, so a handler that leaves it
    // alone declares the two nodes equal.
    if (ctx->View->OnCompare) {
        int c = 0;
        ctx->View->OnCompare(ctx->View, n1, n2, ctx->Data, c);
        return c;
    }
    return QString::localeAwareCompare(n1->Text(), n2->Text());
}

// Fills just the fields that Mask asks for. A null item yields a record with nothing but the mask
// set.
TTVItem ItemSnapshot(const TItemStore *Store, const TTreeItem *Item, UINT Mask)
{
    TTVItem rec;
    rec.mask = Mask;
    if (!Item)
        return rec;
    if (Mask & TVIF_HANDLE)
        rec.hItem = const_cast<TTreeItem *>(Item);
    if (Mask & TVIF_TEXT)
        rec.pszText = Store->TextOf(Item);
    if (Mask & TVIF_IMAGE)
        rec.iImage = Item->Image;
    if (Mask & TVIF_SELECTEDIMAGE)
        rec.iSelectedImage = Item->SelectedImage;
    if (Mask & TVIF_STATE) {
        rec.state = Item->State;
        // All state bits count as valid, so a later insertion from this record carries the whole
        // state over.
        rec.stateMask = ~0u;
    }
    if (Mask & TVIF_CHILDREN)
        rec.cChildren = Item->CChildren;
    if (Mask & TVIF_PARAM)
        rec.lParam = Item->lParam;
    return rec;
}

} // namespace treeview_p

// ---- the delete batch -------------------------------------------------------------

TCustomTreeView::TDeleteBatch::TDeleteBatch(TCustomTreeView *View, bool On) : FView(View)
{
    TItemStore *s = View->FStore.get();
    if (!On || !s || s->Batching())
        return;
    View->FTopSaved = TPoint{View->FView->horizontalScrollBar()->value(), View->FView->verticalScrollBar()->value()};
    s->BeginBatch();
    FStore = s;
}

void TCustomTreeView::TDeleteBatch::End()
{
    // Clearing FStore while reading it makes a second call do nothing. The pointer is then
    // compared with the view's current store before use, because DestroyWnd may have closed the
    // batch and freed that store in between.
    TItemStore *s = std::exchange(FStore, nullptr);
    if (s && s == FView->FStore.get() && s->EndBatch())
        FView->AfterModelReset();
}

// ---- TCustomTreeView ------------------------------------------------------------

struct TCustomTreeView::SavedNode
{
    TTreeNode *Node; // may be none for an item without a node
    int Parent;      // index in the saved list; -1 at the top level
    TTVItem Item;
};

// The model starts without a store; CreateWnd supplies one once the window exists. Until then
// store-based getters such as Selected return null.
TCustomTreeView::TCustomTreeView(TComponent *AOwner, QWidget *AParent) : TWinControl(AOwner, AParent)
{
    FModel = new TItemModel(this);
    FView = new TTreeViewWidget(this);
    FDelegate = new TItemDelegate(this);
    FView->setModel(FModel);
    // setModel has already given the view a default selection model, and setSelectionModel does
    // not delete the one it replaces, so it is fetched here and deleted by hand.
    QItemSelectionModel *old = FView->selectionModel();
    FView->setSelectionModel(new TSelectionModel(FModel, this));
    delete old;
    FView->setItemDelegate(FDelegate);
    FView->setEditTriggers(QAbstractItemView::NoEditTriggers);
    FView->setSelectionMode(QAbstractItemView::SingleSelection);
    FView->setAutoScroll(true);
    FView->setFocusPolicy(Qt::StrongFocus);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(FView);
    // Focus given to the control lands on the inner view, which handles the keys.
    setFocusProxy(FView);
    FTreeNodes = std::make_unique<TTreeNodes>(this);
    SetColor(clWindow);
    ApplyFont();
    ApplyViewStyle();
    resize(121, 97);
}

TCustomTreeView::~TCustomTreeView()
{
    FDestroying = true;
    WindowProc = nullptr;
    Destroying();
    // The timer was started on the view, so it has to be stopped while the view is still alive.
    if (FEditTimer && FView)
        FView->killTimer(FEditTimer);
    if (FStore) {
        // Free the node objects; the items go with the store. No events are
        // raised from here: the subclass parts are already gone.
        std::vector<TTreeNode *> nodes;
        for (TTreeItem *t = FStore->FirstChild(FStore->Root()); t; t = FStore->Next(t))
            if (TTreeNode *n = NodeOfItem(t)) {
                // The link back is cut before the node is freed, so no item keeps a pointer to a
                // dead node. Nodes are collected first and deleted after the walk, so that their
                // destructors run with no traversal in progress.
                t->lParam = 0;
                nodes.push_back(n);
            }
        for (TTreeNode *n : nodes) {
            n->FItemId = nullptr;
            n->FDeleting = true;
            delete n;
        }
    }
    // Teardown follows the dependencies: the view reads the model and the model reads the store,
    // so the view goes first and the store last. With no view attached, the model can drop its
    // store without a reset.
    delete FView;
    FView = nullptr;
    FModel->SetStore(nullptr);
    FStore.reset();
}

TTreeItemView *TCustomTreeView::View() const
{
    return FView;
}
QAbstractItemModel *TCustomTreeView::Model() const
{
    return FModel;
}
QWidget *TCustomTreeView::ClientWidget()
{
    // Falls back to the control itself when there is no view, as after the destructor has cleared
    // FView.
    return FView ? FView->viewport() : this;
}
QWidget *TCustomTreeView::FocusWidget()
{
    return FView ? static_cast<QWidget *>(FView) : this;
}

// Events aimed at the view or its viewport go to the view's own base handling; anything else
// belongs to the control.
bool TCustomTreeView::QtBaseEvent(QObject *Target, QEvent *Event)
{
    if (FView && Target == FView)
        return FView->BaseEvent(Event);
    if (FView && Target == FView->viewport())
        return FView->BaseViewportEvent(Event);
    return TWinControl::QtBaseEvent(Target, Event);
}

void TCustomTreeView::CreateWnd()
{
    TWinControl::CreateWnd();
    // The store is swapped inside a model reset, so that views discard indexes that refer to the
    // former contents.
    FModel->BeginReset();
    FStore = std::make_unique<TItemStore>(FModel);
    FModel->SetStore(FStore.get());
    FModel->EndReset();
    // Suspended redrawing outlives a window re-creation, so the new store has to enter bulk mode
    // again.
    if (FRedrawOff)
        BeginBulk();
    if (!FSaved)
        return;
    // Re-insert the saved items for the same node objects, parents first.
    std::unique_ptr<std::vector<SavedNode>> saved = std::move(FSaved);
    // handles runs parallel to the saved list. A parent always has a lower index than its
    // children, so its new handle is known when they need it: for A(-1), B(0), C(1), D(0),
    // inserting D looks up handles[0], the new A.
    std::vector<HTREEITEM> handles(saved->size(), nullptr);
    HTREEITEM caret = nullptr;
    FTreeNodes->BeginUpdate();
    const auto end = qScopeGuard([this] { FTreeNodes->EndUpdate(); });
    for (size_t i = 0; i < saved->size(); ++i) {
        SavedNode &sn = (*saved)[i];
        TTVInsertStruct ins;
        ins.hParent = sn.Parent >= 0 ? handles[size_t(sn.Parent)] : TVI_ROOT;
        ins.hInsertAfter = TVI_LAST;
        ins.item = sn.Item;
        // DestroyWnd takes its snapshots without TVIF_PARAM, so the mask bit and the node pointer
        // are added here.
        ins.item.mask |= TVIF_PARAM;
        ins.item.lParam = LPARAM(sn.Node);
        // TVIS_SELECTED in a saved record only marks the former caret. It is stripped before
        // insertion and the caret is set once at the end, when all items exist and their nodes
        // point to them.
        const bool wasCaret = sn.Item.state & TVIS_SELECTED;
        ins.item.state &= ~TVIS_SELECTED;
        handles[i] = reinterpret_cast<HTREEITEM>(Perform(TVM_INSERTITEM, 0, LPARAM(&ins)));
        if (sn.Node)
            sn.Node->FItemId = handles[i];
        if (wasCaret)
            caret = handles[i];
    }
    if (caret)
        Perform(TVM_SELECTITEM, TVGN_CARET, LPARAM(caret));
}

// Separates nodes from items: the node objects survive with a record of what their items showed,
// and CreateWnd rebuilds the items from that list. The store itself does not survive.
void TCustomTreeView::DestroyWnd()
{
    if (FStore) {
        // An open label editor has to end while the item it edits still exists.
        if (FEditor)
            EndEditLabelNow(true);
        // Keep the nodes with what their items showed, detach them, and let the
        // items go: their deletion reaches no node.
        auto saved = std::make_unique<std::vector<SavedNode>>();
        saved->reserve(size_t(FStore->Count()));
        std::vector<std::pair<TTreeItem *, int>> path; // ancestors and their saved index
        for (TTreeItem *t = FStore->FirstChild(FStore->Root()); t; t = FStore->Next(t)) {
            // Pops back to the parent of t. With A holding B and D, and B holding C, the path on
            // reaching D is A, B, C; C and B are dropped and D gets A's index 0. A top-level
            // item's parent is the root, which is never on the path, so the path empties and the
            // index is -1.
            while (!path.empty() && path.back().first != t->Parent)
                path.pop_back();
            SavedNode sn;
            sn.Node = NodeOfItem(t);
            sn.Parent = path.empty() ? -1 : path.back().second;
            sn.Item = ItemSnapshot(FStore.get(), t, TVIF_TEXT | TVIF_IMAGE | TVIF_SELECTEDIMAGE | TVIF_STATE | TVIF_CHILDREN);
            // The store tracks the selection as its Caret, so it is folded into the saved state
            // bits for CreateWnd to find.
            if (FStore->Caret == t)
                sn.Item.state |= TVIS_SELECTED;
            path.emplace_back(t, int(saved->size()));
            saved->push_back(std::move(sn));
            // Both directions of the link are cut, node to item here and item to node just below,
            // before any item is deleted.
            if (TTreeNode *n = NodeOfItem(t))
                n->FItemId = nullptr;
            t->lParam = 0;
        }
        if (FStore->Count() > 0)
            Perform(TVM_DELETEITEM, 0, LPARAM(TVI_ROOT));
        // Close an open batch with this store; the next one opens its own.
        while (FStore->Batching())
            FStore->EndBatch();
        FSaved = std::move(saved);
        // The model lets go of the store before it is freed, inside a reset, so no view can reach
        // freed items through an old index.
        FModel->BeginReset();
        FModel->SetStore(nullptr);
        FStore.reset();
        FModel->EndReset();
    }
    TWinControl::DestroyWnd();
}

void TCustomTreeView::Notification(TComponent *AComponent, TOperation Operation)
{
    TWinControl::Notification(AComponent, Operation);
    if (Operation != opRemove)
        return;
    // Both roles are tested separately because one image list may serve as both.
    if (AComponent == FImages)
        SetImages(nullptr);
    if (AComponent == FStateImages)
        SetStateImages(nullptr);
}

// ---- surface --------------------------------------------------------------------

TTreeNode *TCustomTreeView::CreateNode()
{
    return new TTreeNode(FTreeNodes.get());
}

// Asks for permission: the answer is yes unless an OnChanging handler clears it. CanExpand and
// CanCollapse work the same way.
bool TCustomTreeView::CanChange(TTreeNode *Node)
{
    bool allow = true;
    if (OnChanging)
        OnChanging(this, Node, allow);
    return allow;
}

void TCustomTreeView::Change(TTreeNode *Node)
{
    if (OnChange)
        OnChange(this, Node);
}

bool TCustomTreeView::CanExpand(TTreeNode *Node)
{
    bool allow = true;
    if (OnExpanding)
        OnExpanding(this, Node, allow);
    return allow;
}

void TCustomTreeView::Expand(TTreeNode *Node)
{
    if (OnExpanded)
        OnExpanded(this, Node);
}

bool TCustomTreeView::CanCollapse(TTreeNode *Node)
{
    bool allow = true;
    if (OnCollapsing)
        OnCollapsing(this, Node, allow);
    return allow;
}

void TCustomTreeView::Collapse(TTreeNode *Node)
{
    if (OnCollapsed)
        OnCollapsed(this, Node);
}

bool TCustomTreeView::CanEdit(TTreeNode *Node)
{
    // Read-only is just the initial answer. The handler is asked even then and has the last word,
    // so it can allow an edit on a read-only control.
    bool allow = !FReadOnly;
    if (OnEditing)
        OnEditing(this, Node, allow);
    return allow;
}

void TCustomTreeView::Edit(const TTVItem &Item)
{
    // A null string means there is no new text, and nothing happens. An empty string is not null,
    // so clearing a label goes through.
    if (Item.pszText.isNull())
        return;
    TTreeNode *node = NodeOfRecord(FTreeNodes.get(), Item);
    QString s = Item.pszText;
    if (OnEdited)
        OnEdited(this, node, s);
    // Stored after OnEdited has run, so the text kept is the one the handler leaves in s. The
    // handler is called even when no node was found.
    if (node)
        node->SetText(s);
}

void TCustomTreeView::Delete(TTreeNode *Node)
{
    if (OnDeletion)
        OnDeletion(this, Node);
}

void TCustomTreeView::GetImageIndex(TTreeNode *Node)
{
    if (OnGetImageIndex)
        OnGetImageIndex(this, Node);
}

void TCustomTreeView::GetSelectedIndex(TTreeNode *Node)
{
    if (OnGetSelectedIndex)
        OnGetSelectedIndex(this, Node);
}

TTreeNode *TCustomTreeView::Selected() const
{
    return FStore ? NodeOfItem(FStore->Caret) : nullptr;
}

void TCustomTreeView::SetSelected(TTreeNode *Value)
{
    if (Value)
        Value->SetSelected(true);
    else
        Perform(TVM_SELECTITEM, TVGN_CARET, 0);
}

TTreeNode *TCustomTreeView::DropTarget() const
{
    return FStore ? NodeOfItem(FStore->DropHilite) : nullptr;
}

void TCustomTreeView::SetDropTarget(TTreeNode *Value)
{
    // Null clears the drop highlight, whereas SetTopItem ignores null.
    Perform(TVM_SELECTITEM, TVGN_DROPHILITE, Value ? LPARAM(Value->FItemId) : 0);
}

TTreeNode *TCustomTreeView::TopItem() const
{
    return NodeOfItem(NextItem(TVGN_FIRSTVISIBLE, nullptr));
}

void TCustomTreeView::SetTopItem(TTreeNode *Value)
{
    if (Value)
        Perform(TVM_SELECTITEM, TVGN_FIRSTVISIBLE, LPARAM(Value->FItemId));
}

bool TCustomTreeView::IsEditing() const
{
    return FEditor != nullptr;
}

TTreeNode *TCustomTreeView::GetNodeAt(int X, int Y)
{
    TTVHitTestInfo hit;
    hit.pt = TPoint{X, Y};
    return FTreeNodes->GetNode(reinterpret_cast<HTREEITEM>(Perform(TVM_HITTEST, 0, LPARAM(&hit))));
}

UINT TCustomTreeView::GetHitTestInfoAt(int X, int Y)
{
    TTVHitTestInfo hit;
    hit.pt = TPoint{X, Y};
    Perform(TVM_HITTEST, 0, LPARAM(&hit));
    // The message returns the item and writes its flags into the record; GetNodeAt uses the
    // former, this method the latter.
    return hit.flags;
}

void TCustomTreeView::FullExpand()
{
    for (TTreeNode *n = FTreeNodes->GetFirstNode(); n; n = n->GetNextSibling())
        n->Expand(true);
}

void TCustomTreeView::FullCollapse()
{
    for (TTreeNode *n = FTreeNodes->GetFirstNode(); n; n = n->GetNextSibling())
        n->Collapse(true);
}

bool TCustomTreeView::AlphaSort(bool ARecurse)
{
    return CustomSort(nullptr, 0, ARecurse);
}

bool TCustomTreeView::CustomSort(TTVCustomSortProc SortProc, LPARAM Data, bool ARecurse)
{
    // The sort is sent as a message to the control, so the window and its store must exist first.
    HandleNeeded();
    TSortContext ctx{this, Data};
    // A caller's SortProc receives Data unchanged. The default one needs the view as well, so it
    // receives ctx, which wraps both; AlphaSort thus reaches OnCompare with Data 0. ctx may live
    // on the stack because Perform returns only after the sort is done.
    TTVSortCB sc{TVI_ROOT, SortProc ? SortProc : &DefaultTreeViewSort, SortProc ? Data : LPARAM(&ctx)};
    return Perform(TVM_SORTCHILDRENCB, ARecurse ? 1 : 0, LPARAM(&sc)) != 0;
}

void TCustomTreeView::ApplyViewStyle()
{
    FView->SetRootIsDecorated(FShowRoot);
    FView->setFrameShape(FBorderStyle == bsSingle ? QFrame::StyledPanel : QFrame::NoFrame);
    // The button and line settings have no view property set here, so this repaint is what their
    // setters rely on.
    FView->viewport()->update();
}

void TCustomTreeView::SetShowButtons(bool Value)
{
    if (Value == FShowButtons)
        return;
    FShowButtons = Value;
    ApplyViewStyle();
}

void TCustomTreeView::SetShowLines(bool Value)
{
    if (Value == FShowLines)
        return;
    FShowLines = Value;
    ApplyViewStyle();
}

void TCustomTreeView::SetShowRoot(bool Value)
{
    if (Value == FShowRoot)
        return;
    FShowRoot = Value;
    ApplyViewStyle();
}

void TCustomTreeView::SetReadOnly(bool Value)
{
    if (Value == FReadOnly)
        return;
    FReadOnly = Value;
    // Turning read-only on also closes an edit in progress; turning it off leaves everything as it
    // is.
    if (Value && FEditor)
        EndEditLabelNow(true);
}

void TCustomTreeView::SetHideSelection(bool Value)
{
    if (Value == FHideSelection)
        return;
    FHideSelection = Value;
    FView->viewport()->update();
}

int TCustomTreeView::Indent() const
{
    return FView->indentation();
}

void TCustomTreeView::SetIndent(int Value)
{
    // Clamped before the cast: WPARAM is unsigned, so -5 would become a huge indent instead of 0.
    Perform(TVM_SETINDENT, WPARAM(std::max(0, Value)), 0);
}

void TCustomTreeView::SetBorderStyle(TBorderStyle Value)
{
    if (Value == FBorderStyle)
        return;
    FBorderStyle = Value;
    ApplyViewStyle();
}

void TCustomTreeView::SetSortType(TSortType Value)
{
    if (Value == FSortType)
        return;
    FSortType = Value;
    // Data order alone sorts only with an OnCompare handler, since the default comparison would
    // otherwise fall back to text. The text-based types sort at once in either case. Later changes
    // of OnCompare do not trigger a sort here.
    if (((Value == stData || Value == stBoth) && OnCompare) || Value == stText || Value == stBoth)
        AlphaSort();
}

void TCustomTreeView::SetImages(TCustomImageList *Value)
{
    if (Value == FImages)
        return;
    // The free notification moves from the old list to the new one, so that Notification can drop
    // the pointer when the list in use is destroyed.
    if (FImages)
        FImages->RemoveFreeNotification(this);
    FImages = Value;
    if (FImages)
        FImages->FreeNotification(this);
    // Images take up room in a row, so a repaint alone would keep the old geometry.
    FView->ScheduleLayout();
    FView->viewport()->update();
}

void TCustomTreeView::SetStateImages(TCustomImageList *Value)
{
    if (Value == FStateImages)
        return;
    if (FStateImages)
        FStateImages->RemoveFreeNotification(this);
    FStateImages = Value;
    if (FStateImages)
        FStateImages->FreeNotification(this);
    FView->ScheduleLayout();
    FView->viewport()->update();
}

void TCustomTreeView::ApplyColor()
{
    if (!FView)
        return;
    QPalette pal = FView->palette();
    pal.setColor(QPalette::Base, ColorToQColor(GetColor()));
    FView->setPalette(pal);
}

void TCustomTreeView::ApplyFont()
{
    if (!FView)
        return;
    FView->setFont(FFont.ToQFont());
    QPalette pal = FView->palette();
    // A QFont carries no colour, so the font's colour travels separately through the palette's
    // Text role.
    pal.setColor(QPalette::Text, ColorToQColor(FFont.Color()));
    FView->setPalette(pal);
    FView->ScheduleLayout();
}

// Returns the first problem found, or an empty string if there is none or no store exists. The
// store's own structure is checked first, because the walk over the items depends on it.
QString TCustomTreeView::CheckInvariants() const
{
    if (!FStore)
        return QString();
    QString s = FStore->CheckInvariants();
    if (!s.isEmpty())
        return s;
    // Checks that item and node point to each other. Items without a node are allowed and skipped.
    for (TTreeItem *t = FStore->FirstChild(FStore->Root()); t; t = FStore->Next(t))
        if (TTreeNode *n = NodeOfItem(t); n && n->FItemId != t)
            return QStringLiteral("node '%1' does not point to its item").arg(FStore->TextOf(t));
    return QString();
}

} // namespace qmv
