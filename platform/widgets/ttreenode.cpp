// The node objects of a tree view: TTreeNode and TTreeNodes. Every change a
// node makes is an item message to its control; the node keeps only what
// its item cannot hold (host data, values set before the item exists).
#include "platform/widgets/ttreeview.h"

#include "platform/core/exceptions.h"
#include "platform/core/recordpool.h"
#include "platform/widgets/ttreeview_p.h"

#include <QScopeGuard>
#include <QScopedValueRollback>

#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

namespace qmv {

using namespace treeview_p;

// ---- TTreeNode ------------------------------------------------------------------

struct TTreeNode::Pending
{
    QString Text;
    int Image = 0;
    int Selected = 0;
    // -1 and 0 both mean no state image: StateIndex reports -1 for either, and AddItem sends only
    // values above 0.
    int State = -1;
    int Children = -1; // unset
};

namespace {
// The room of the node objects: GUI-thread only, like the views. The pool
// gives its blocks back to the heap whenever the last node goes; it is
// never destroyed itself, so a node freed during the program's exit still
// finds it.
struct TNodeRoom
{
    TRecordPool<TTreeNode> Pool;
    size_t Live = 0;
};
TNodeRoom &NodeRoom()
{
    static TNodeRoom *const room = new TNodeRoom;
    return *room;
}
} // namespace

// Only objects of exactly this size come from the pool; a larger derived class uses the heap.
// operator delete repeats the same size test, so the two must change together.
void *TTreeNode::operator new(std::size_t Size)
{
    if (Size != sizeof(TTreeNode))
        return ::operator new(Size);
    TNodeRoom &room = NodeRoom();
    void *place = room.Pool.Take();
    ++room.Live;
    return place;
}

void TTreeNode::operator delete(void *P, std::size_t Size) noexcept
{
    if (!P)
        return;
    if (Size != sizeof(TTreeNode)) {
        ::operator delete(P);
        return;
    }
    TNodeRoom &room = NodeRoom();
    // The block goes back first: Release may run only when no node uses the pool's memory any
    // more.
    room.Pool.Give(static_cast<TTreeNode *>(P));
    if (--room.Live == 0)
        room.Pool.Release();
}

TTreeNode::TTreeNode(TTreeNodes *AOwner) : FOwner(AOwner) {}

// Deleting a node object also takes its item out of the view, unless the view itself is being
// destroyed. Delete is the path for errors that the caller should see; here they end in
// HandleException.
TTreeNode::~TTreeNode()
{
    FDeleting = true;
    TCustomTreeView *tv = TreeView();
    if (FItemId && tv && !tv->FDestroying) {
        // The object goes whatever the window procedure does: an error cannot
        // leave a destructor, so it is reported, and an item the message did
        // not take away (refused, raised or swallowed) is deleted by the
        // default handling all the same, or it would carry a freed node.
        const HTREEITEM id = FItemId;
        // Cleared so that a value left by an earlier deletion cannot pass for this one in the
        // check below.
        tv->FLastDeleted = nullptr;
        try {
            // Also what a subclass frees before the default handling runs.
            TCustomTreeView::TDeleteBatch batch(tv, tv->LargeSubtree(id));
            tv->Perform(TVM_DELETEITEM, 0, LPARAM(id));
        } catch (const std::exception &e) {
            HandleException(e);
        }
        // Either sign that the item is gone, a changed FItemId or its handle in FLastDeleted,
        // prevents a second deletion of the same handle.
        if (FItemId == id && tv->FLastDeleted != id) {
            try {
                tv->DeleteItem(id);
            } catch (const std::exception &e) {
                HandleException(e);
            }
        }
    }
    FItemId = nullptr;
}

TCustomTreeView *TTreeNode::TreeView() const
{
    return FOwner ? FOwner->Owner() : nullptr;
}

const TItemStore *TTreeNode::Store() const
{
    TCustomTreeView *tv = TreeView();
    return tv ? tv->FStore.get() : nullptr;
}

// Without a view the answer is 0, which DisplayRect and EditText read as failure.
LRESULT TTreeNode::Send(UINT Msg, WPARAM WParam, LPARAM LParam) const
{
    TCustomTreeView *tv = TreeView();
    return tv ? tv->Perform(Msg, WParam, LParam) : 0;
}

// The setters for text, images, state and button end here. Before the item exists the values wait
// in FPending, from which AddItem takes images, state image and button for the insertion;
// afterwards they travel as TVM_SETITEM.
void TTreeNode::SetItem(UINT Mask, const TTVItem &Values)
{
    if (!FItemId) {
        if (!FPending)
            FPending = std::make_unique<Pending>();
        if (Mask & TVIF_TEXT)
            FPending->Text = Values.pszText;
        if (Mask & TVIF_IMAGE)
            FPending->Image = Values.iImage;
        if (Mask & TVIF_SELECTEDIMAGE)
            FPending->Selected = Values.iSelectedImage;
        if (Mask & TVIF_STATE)
            FPending->State = StateImageIndex(Values.state);
        if (Mask & TVIF_CHILDREN)
            FPending->Children = Values.cChildren;
        return;
    }
    TTVItem item = Values;
    item.mask = Mask | TVIF_HANDLE;
    item.hItem = FItemId;
    Send(TVM_SETITEM, 0, LPARAM(&item));
}

QString TTreeNode::Text() const
{
    if (FItemId)
        return Store()->TextOf(FItemId);
    return FPending ? FPending->Text : QString();
}

bool TTreeNode::TextIs(QStringView Value) const
{
    if (FItemId)
        return Store()->TextEquals(FItemId, Value);
    return FPending ? QStringView(FPending->Text) == Value : Value.isEmpty();
}

void TTreeNode::SetText(const QString &Value)
{
    TTVItem v;
    v.pszText = Value;
    SetItem(TVIF_TEXT, v);
    TCustomTreeView *tv = TreeView();
    // A new text can put the node out of order, so its siblings are sorted again, without their
    // subtrees. A node at the top has no parent node, so the view sorts that level.
    if (tv && FItemId && (tv->SortType() == stText || tv->SortType() == stBoth)) {
        if (TTreeNode *p = Parent())
            p->AlphaSort(false);
        else
            tv->AlphaSort(false);
    }
}

void TTreeNode::SetData(void *Value)
{
    FData = Value;
    TCustomTreeView *tv = TreeView();
    // Data means something only to the OnCompare handler; without one a new value cannot change
    // the order.
    if (tv && FItemId && tv->OnCompare && (tv->SortType() == stData || tv->SortType() == stBoth)) {
        if (TTreeNode *p = Parent())
            p->AlphaSort(false);
        else
            tv->AlphaSort(false);
    }
}

int TTreeNode::ImageIndex() const
{
    return FItemId ? FItemId->Image : FPending ? FPending->Image : 0;
}

void TTreeNode::SetImageIndex(int Value)
{
    TTVItem v;
    v.iImage = Value;
    SetItem(TVIF_IMAGE, v);
}

int TTreeNode::SelectedIndex() const
{
    return FItemId ? FItemId->SelectedImage : FPending ? FPending->Selected : 0;
}

void TTreeNode::SetSelectedIndex(int Value)
{
    TTVItem v;
    v.iSelectedImage = Value;
    SetItem(TVIF_SELECTEDIMAGE, v);
}

int TTreeNode::StateIndex() const
{
    if (FItemId) {
        const int i = StateImageIndex(FItemId->State);
        return i == 0 ? -1 : i;
    }
    return FPending ? (FPending->State <= 0 ? -1 : FPending->State) : -1;
}

void TTreeNode::SetStateIndex(int Value)
{
    // Win32 keeps the state image number in four bits, hence 15 at most. -1 is stored as 0, so
    // SetStateIndex(0) also reads back as -1.
    if (Value < -1 || Value > 15)
        throw EListError(QStringLiteral("State index %1 out of range (-1..15)").arg(Value));
    TTVItem v;
    v.stateMask = TVIS_STATEIMAGEMASK;
    v.state = IndexToStateImageMask(Value < 0 ? 0 : Value);
    SetItem(TVIF_STATE, v);
}

// Reports the button, not the number of children: SetHasChildren can set it on a node whose
// children are created only on expansion.
bool TTreeNode::HasChildren() const
{
    if (const TItemStore *s = Store(); s && FItemId)
        return s->HasButton(FItemId);
    return FPending && FPending->Children > 0;
}

void TTreeNode::SetHasChildren(bool Value)
{
    TTVItem v;
    v.cChildren = Value ? 1 : 0;
    SetItem(TVIF_CHILDREN, v);
}

bool TTreeNode::Expanded() const
{
    return FItemId && (FItemId->State & TVIS_EXPANDED);
}

void TTreeNode::SetExpanded(bool Value)
{
    if (Value)
        Expand(false);
    else
        Collapse(false);
}

bool TTreeNode::Selected() const
{
    const TItemStore *s = Store();
    return s && FItemId && s->Caret == FItemId;
}

// The view has one caret item, so selecting a node replaces the selection. Clearing acts only when
// this node holds the caret; otherwise it would deselect some other node.
void TTreeNode::SetSelected(bool Value)
{
    if (!FItemId)
        return;
    if (Value)
        Send(TVM_SELECTITEM, TVGN_CARET, LPARAM(FItemId));
    else if (Selected())
        Send(TVM_SELECTITEM, TVGN_CARET, 0);
}

bool TTreeNode::Focused() const
{
    return FItemId && (FItemId->State & TVIS_FOCUSED);
}

void TTreeNode::SetFocused(bool Value)
{
    TTVItem v;
    v.stateMask = TVIS_FOCUSED;
    v.state = Value ? TVIS_FOCUSED : 0;
    SetItem(TVIF_STATE, v);
}

bool TTreeNode::DropTarget() const
{
    const TItemStore *s = Store();
    return s && FItemId && s->DropHilite == FItemId;
}

void TTreeNode::SetDropTarget(bool Value)
{
    if (!FItemId)
        return;
    if (Value)
        Send(TVM_SELECTITEM, TVGN_DROPHILITE, LPARAM(FItemId));
    else if (DropTarget())
        Send(TVM_SELECTITEM, TVGN_DROPHILITE, 0);
}

bool TTreeNode::Bold() const
{
    return FItemId && (FItemId->State & TVIS_BOLD);
}

void TTreeNode::SetBold(bool Value)
{
    TTVItem v;
    v.stateMask = TVIS_BOLD;
    v.state = Value ? TVIS_BOLD : 0;
    SetItem(TVIF_STATE, v);
}

// A top-level item hangs below the store's root item, which is not reported as a parent, so such a
// node answers null.
TTreeNode *TTreeNode::Parent() const
{
    const TItemStore *s = Store();
    if (!s || !FItemId || !FItemId->Parent || FItemId->Parent == s->Root())
        return nullptr;
    return NodeOfItem(FItemId->Parent);
}

int TTreeNode::Level() const
{
    const TItemStore *s = Store();
    return s && FItemId ? s->Level(FItemId) : 0;
}

int TTreeNode::Index() const
{
    const TItemStore *s = Store();
    return s && FItemId && FItemId->Parent ? s->RowOf(FItemId) : -1;
}

// Counts the items before this one in tree order, across levels: behind a first top-level node
// with two children, the next top-level node gets 3. Each call walks them all, so the cost grows
// with the position.
int TTreeNode::AbsoluteIndex() const
{
    const TItemStore *s = Store();
    if (!s || !FItemId)
        return -1;
    int i = 0;
    for (TTreeItem *t = s->Prev(FItemId); t; t = s->Prev(t))
        ++i;
    return i;
}

int TTreeNode::Count() const
{
    return FItemId ? FItemId->ChildCount() : 0;
}

TTreeNode *TTreeNode::Item(int Index) const
{
    const TItemStore *s = Store();
    TTreeItem *c = s && FItemId ? s->ChildAt(FItemId, Index) : nullptr;
    if (!c)
        throw EListError(
            QStringLiteral("Child index %1 out of range (0..%2) of node '%3'").arg(Index).arg(Count() - 1).arg(Text()));
    return NodeOfItem(c);
}

TTreeNode *TTreeNode::GetFirstChild() const
{
    const TItemStore *s = Store();
    return s && FItemId ? NodeOfItem(s->FirstChild(FItemId)) : nullptr;
}

TTreeNode *TTreeNode::GetLastChild() const
{
    const TItemStore *s = Store();
    return s && FItemId ? NodeOfItem(s->LastChild(FItemId)) : nullptr;
}

TTreeNode *TTreeNode::GetNextChild(TTreeNode *Value) const
{
    return Value ? Value->GetNextSibling() : nullptr;
}
TTreeNode *TTreeNode::GetPrevChild(TTreeNode *Value) const
{
    return Value ? Value->GetPrevSibling() : nullptr;
}

TTreeNode *TTreeNode::GetNextSibling() const
{
    const TItemStore *s = Store();
    return s && FItemId ? NodeOfItem(s->NextSibling(FItemId)) : nullptr;
}

TTreeNode *TTreeNode::GetPrevSibling() const
{
    const TItemStore *s = Store();
    return s && FItemId ? NodeOfItem(s->PrevSibling(FItemId)) : nullptr;
}

TTreeNode *TTreeNode::GetNext() const
{
    const TItemStore *s = Store();
    return s && FItemId ? NodeOfItem(s->Next(FItemId)) : nullptr;
}

TTreeNode *TTreeNode::GetPrev() const
{
    const TItemStore *s = Store();
    return s && FItemId ? NodeOfItem(s->Prev(FItemId)) : nullptr;
}

// A node that is not visible itself has no place among the visible ones, so it answers null rather
// than the nearest of them.
TTreeNode *TTreeNode::GetNextVisible() const
{
    const TItemStore *s = Store();
    if (!s || !FItemId || !s->IsVisible(FItemId))
        return nullptr;
    return NodeOfItem(s->NextVisible(FItemId));
}

TTreeNode *TTreeNode::GetPrevVisible() const
{
    const TItemStore *s = Store();
    if (!s || !FItemId || !s->IsVisible(FItemId))
        return nullptr;
    return NodeOfItem(s->PrevVisible(FItemId));
}

// True for any ancestor, not just the direct parent. MoveTo relies on this to refuse a destination
// inside the moved subtree.
bool TTreeNode::HasAsParent(TTreeNode *Value) const
{
    if (!Value || !FItemId || !Value->FItemId)
        return false;
    const TItemStore *s = Store();
    // Bounds the climb by the number of items, so that a damaged parent chain cannot loop for
    // ever.
    int guard = s ? s->Count() + 1 : 0;
    for (const TTreeItem *p = FItemId->Parent; p && guard-- > 0; p = p->Parent)
        if (p == Value->FItemId)
            return true;
    return false;
}

bool TTreeNode::IsVisible() const
{
    const TItemStore *s = Store();
    return s && FItemId && s->IsVisible(FItemId);
}

TRect TTreeNode::DisplayRect(bool TextOnly) const
{
    TRect r;
    if (!FItemId)
        return r;
    // TVM_GETITEMRECT takes its item in the first bytes of the rectangle that it then fills with
    // the answer, so the handle must be written before the message is sent.
    std::memcpy(static_cast<void *>(&r), &FItemId, sizeof(HTREEITEM));
    if (!Send(TVM_GETITEMRECT, TextOnly ? 1 : 0, LPARAM(&r)))
        return TRect{};
    return r;
}

void TTreeNode::MakeVisible()
{
    if (FItemId)
        Send(TVM_ENSUREVISIBLE, 0, LPARAM(FItemId));
}

void TTreeNode::Expand(bool Recurse)
{
    if (!FItemId)
        return;
    Send(TVM_EXPAND, TVE_EXPAND, LPARAM(FItemId));
    if (!Recurse)
        return;
    // Children may be created by the expansion handlers; walk what exists then.
    const TItemStore *s = Store();
    // The walk ends at the first item after the subtree: the next sibling of the node or, failing
    // that, of its nearest ancestor that has one. In A(B(C), D), expanding B stops at D; expanding
    // D finds none, and null lets the walk run to the end of the tree.
    HTREEITEM end = nullptr;
    for (TTreeItem *t = FItemId; t && t != s->Root(); t = t->Parent)
        if ((end = s->NextSibling(t)))
            break;
    for (TTreeItem *t = s->Next(FItemId); t && t != end; t = s->Next(t))
        if (s->HasButton(t))
            Send(TVM_EXPAND, TVE_EXPAND, LPARAM(t));
}

void TTreeNode::Collapse(bool Recurse)
{
    if (!FItemId)
        return;
    if (Recurse) {
        const TItemStore *s = Store();
        HTREEITEM end = nullptr;
        for (TTreeItem *t = FItemId; t && t != s->Root(); t = t->Parent)
            if ((end = s->NextSibling(t)))
                break;
        // Only open descendants get a message; the node itself follows last, whatever its state.
        for (TTreeItem *t = s->Next(FItemId); t && t != end; t = s->Next(t))
            if (t->State & TVIS_EXPANDED)
                Send(TVM_EXPAND, TVE_COLLAPSE, LPARAM(t));
    }
    Send(TVM_EXPAND, TVE_COLLAPSE, LPARAM(FItemId));
}

bool TTreeNode::EditText()
{
    return FItemId && Send(TVM_EDITLABEL, 0, LPARAM(FItemId)) != 0;
}

void TTreeNode::EndEdit(bool Cancel)
{
    Send(TVM_ENDEDITLABELNOW, Cancel ? 1 : 0, 0);
}

// The object is normally freed by the time Perform returns, so nothing after that call may touch a
// member; batch is a local and may still be used.
void TTreeNode::Delete()
{
    // The destructor sends a deletion message too; a handler that calls Delete from there must not
    // start a second deletion.
    if (FDeleting)
        return;
    TCustomTreeView *tv = TreeView();
    if (!FItemId || !tv || tv->FDestroying) {
        delete this;
        return;
    }
    // The item message first, the objects after: the default handling frees
    // the node objects of the subtree (TVN_DELETEITEM). A window procedure
    // that raises leaves nodes and items in place, and its error reaches the
    // caller here, outside any destructor. One batch for a large subtree,
    // also around what a subclass frees before the default handling runs.
    TCustomTreeView::TDeleteBatch batch(tv, tv->LargeSubtree(FItemId));
    tv->Perform(TVM_DELETEITEM, 0, LPARAM(FItemId));
    batch.End();
}

void TTreeNode::DeleteChildren()
{
    // Redrawing is held off only when more than 64 children go; the guard below ends that on each
    // way out, also when a deletion raises.
    const bool batch = Count() > 64;
    if (batch)
        FOwner->BeginUpdate();
    const auto end = qScopeGuard([&] {
        if (batch)
            FOwner->EndUpdate();
    });
    // Each child by its item message, so an error stops here and reaches the
    // caller with the remaining children in place. A window procedure that
    // swallows a deletion ends the loop.
    while (FItemId && FItemId->ChildCount() > 0) {
        const int before = FItemId->ChildCount();
        TTreeItem *c = FItemId->Children->back();
        if (TTreeNode *n = NodeOfItem(c))
            n->Delete();
        else
            Send(TVM_DELETEITEM, 0, LPARAM(c));
        // A child that stays leaves the count unchanged and would be tried for ever; returning
        // here also leaves the button as it is.
        if (FItemId && FItemId->ChildCount() >= before)
            return;
    }
    SetHasChildren(false);
}

// Moves the subtree by inserting new items and deleting the old ones. The node objects, and so the
// caller's pointers, stay the same, but their FItemId changes: a handle saved before the move is
// stale. A destination inside the subtree, or the node itself, is ignored.
void TTreeNode::MoveTo(TTreeNode *Destination, TNodeAttachMode Mode)
{
    TCustomTreeView *tv = TreeView();
    if (!tv || !FItemId || Destination == this || (Destination && Destination->HasAsParent(this)))
        return;
    // The selection follows the moved items without telling the handlers.
    const QScopedValueRollback silenceChanging(tv->OnChanging, TTVChangingEvent());
    const QScopedValueRollback silenceChange(tv->OnChange, TTVChangedEvent());

    TTreeNode *newParent = nullptr;
    HTREEITEM after = TVI_LAST;
    switch (Mode) {
    case naAdd:
        newParent = Destination ? Destination->Parent() : nullptr;
        after = TVI_LAST;
        break;
    case naAddFirst:
        newParent = Destination ? Destination->Parent() : nullptr;
        after = TVI_FIRST;
        break;
    case naAddChild:
        newParent = Destination;
        after = TVI_LAST;
        break;
    case naAddChildFirst:
        newParent = Destination;
        after = TVI_FIRST;
        break;
    case naInsert:
        newParent = Destination ? Destination->Parent() : nullptr;
        if (Destination) {
            // The place before Destination is the place after its previous sibling. That may be
            // this very node: moving A before B in A, B inserts the new item behind the old A,
            // which is deleted later.
            TTreeNode *prev = Destination->GetPrevSibling();
            after = prev ? prev->FItemId : TVI_FIRST;
        }
        break;
    }
    TTreeNode *oldParent = Parent();

    // Re-insert the subtree at the destination, parents before children; each
    // old item is detached from its node first and deleted once its children
    // have moved (it is a leaf then). No recursion: an explicit stack.
    struct Frame
    {
        HTREEITEM Old;
        HTREEITEM NewParent;
        HTREEITEM After;
        HTREEITEM New = nullptr;
    };
    std::vector<Frame> stack;
    stack.push_back({FItemId, newParent ? newParent->FItemId : TVI_ROOT, after});
    TItemStore *s = tv->FStore.get();
    while (!stack.empty()) {
        Frame &f = stack.back();
        // The first visit to a frame inserts the new item, later visits take one child each, and
        // the last deletes the old item. For A(B): insert A, insert B, delete old B, delete old A.
        if (!f.New) {
            TTreeItem *old = f.Old;
            TTVInsertStruct ins;
            ins.hParent = f.NewParent;
            ins.hInsertAfter = f.After;
            // Taken before the detach below, while lParam still holds the node that the new item
            // must carry.
            ins.item = ItemSnapshot(
                s, old, TVIF_TEXT | TVIF_IMAGE | TVIF_SELECTEDIMAGE | TVIF_STATE | TVIF_CHILDREN | TVIF_PARAM);
            const bool wasCaret = s->Caret == old;
            TTreeNode *node = NodeOfItem(old);
            TTVItem detach;
            detach.mask = TVIF_HANDLE | TVIF_PARAM;
            detach.hItem = old;
            // With lParam at 0 the old item no longer refers to the node, so deleting it later
            // leaves the object alive.
            detach.lParam = 0;
            tv->Perform(TVM_SETITEM, 0, LPARAM(&detach));
            auto h = reinterpret_cast<HTREEITEM>(tv->Perform(TVM_INSERTITEM, 0, LPARAM(&ins)));
            if (!h)
                throw EOutOfResources(QStringLiteral("Unable to insert the item '%1'").arg(ins.item.pszText));
            if (node)
                node->FItemId = h;
            stack.back().New = h;
            // The caret moves now, before the old item that held it is deleted.
            if (wasCaret)
                tv->Perform(TVM_SELECTITEM, TVGN_CARET, LPARAM(h));
            continue;
        }
        // The front child goes each time and is appended below the new parent, which keeps the
        // order. f must not be used after push_back, which may move the frames in memory.
        if (TTreeItem *child = s->FirstChild(f.Old)) {
            const HTREEITEM parentNew = f.New;
            stack.push_back({child, parentNew, TVI_LAST});
            continue;
        }
        // Copied because pop_back destroys the frame that f refers to.
        HTREEITEM old = f.Old;
        stack.pop_back();
        tv->Perform(TVM_DELETEITEM, 0, LPARAM(old));
    }
    // The old parent has lost its last child, so its button and its expanded state go too.
    if (oldParent && oldParent != newParent && oldParent->Count() == 0) {
        TTVItem v;
        v.mask = TVIF_HANDLE | TVIF_CHILDREN | TVIF_STATE;
        v.hItem = oldParent->FItemId;
        v.cChildren = 0;
        v.stateMask = TVIS_EXPANDED;
        v.state = 0;
        tv->Perform(TVM_SETITEM, 0, LPARAM(&v));
    }
    if (newParent) {
        newParent->SetHasChildren(true);
        newParent->Expand(false);
    }
}

// Sorts the children of this node, not the node among its siblings. ctx and sc are locals, so the
// sort must be finished when Perform returns.
void TTreeNode::AlphaSort(bool ARecurse)
{
    TCustomTreeView *tv = TreeView();
    if (!tv || !FItemId)
        return;
    TSortContext ctx{tv, 0};
    TTVSortCB sc{FItemId, &DefaultTreeViewSort, LPARAM(&ctx)};
    tv->Perform(TVM_SORTCHILDRENCB, ARecurse ? 1 : 0, LPARAM(&sc));
}

void TTreeNode::Assign(const TTreeNode *Source)
{
    if (!Source || Source == this)
        return;
    SetText(Source->Text());
    FData = Source->FData;
    SetImageIndex(Source->ImageIndex());
    SetSelectedIndex(Source->SelectedIndex());
    SetStateIndex(Source->StateIndex());
    SetHasChildren(Source->HasChildren());
}

// ---- TTreeNodes -----------------------------------------------------------------

TTreeNodes::TTreeNodes(TCustomTreeView *AOwner) : FOwner(AOwner) {}

TTreeNodes::~TTreeNodes() = default;

int TTreeNodes::Count() const
{
    return FOwner->FStore ? FOwner->FStore->Count() : 0;
}

// Finds a node by its position in the whole tree. The last answer is remembered, so a loop over
// rising indexes takes one step per call instead of starting over each time.
TTreeNode *TTreeNodes::Item(int Index) const
{
    const TItemStore *s = FOwner->FStore.get();
    const int count = Count();
    if (!s || Index < 0 || Index >= count)
        throw EListError(QStringLiteral("Tree node index %1 out of range (0..%2)").arg(Index).arg(count - 1));
    TTreeItem *item = nullptr;
    int at = 0;
    // The cached item serves only if the tree has not changed since and it is nearer than the
    // start. For index 100 with the cache at 98, 2 < 100 holds and two steps do; for index 10 with
    // the cache at 50, 40 < 10 fails and the walk takes ten steps from the first item.
    if (FCacheVersion == s->Version() && FCacheItem && std::abs(FCacheIndex - Index) < Index) {
        item = FCacheItem;
        at = FCacheIndex;
    } else {
        item = s->FirstChild(s->Root());
    }
    while (at < Index) {
        item = s->Next(item);
        ++at;
    }
    while (at > Index) {
        item = s->Prev(item);
        --at;
    }
    FCacheItem = item;
    FCacheIndex = Index;
    FCacheVersion = s->Version();
    return NodeOfItem(item);
}

TTreeNode *TTreeNodes::GetFirstNode() const
{
    const TItemStore *s = FOwner->FStore.get();
    return s ? NodeOfItem(s->FirstChild(s->Root())) : nullptr;
}

TTreeNode *TTreeNodes::GetNode(HTREEITEM ItemId) const
{
    const TItemStore *s = FOwner->FStore.get();
    TTreeItem *item = s ? s->ItemOf(ItemId) : nullptr;
    return NodeOfItem(item);
}

// Images, state image and button set on Node before it has an item are sent along, so they need no
// message of their own after the insertion. lParam ties the item to the node.
HTREEITEM TTreeNodes::AddItem(HTREEITEM Parent, HTREEITEM After, TTreeNode *Node, const QString &S)
{
    TTVInsertStruct ins;
    ins.hParent = Parent;
    ins.hInsertAfter = After;
    ins.item.mask = TVIF_TEXT | TVIF_IMAGE | TVIF_SELECTEDIMAGE | TVIF_PARAM;
    ins.item.pszText = S;
    ins.item.iImage = Node->ImageIndex();
    ins.item.iSelectedImage = Node->SelectedIndex();
    ins.item.lParam = LPARAM(Node);
    if (Node->FPending && Node->FPending->State > 0) {
        ins.item.mask |= TVIF_STATE;
        ins.item.stateMask = TVIS_STATEIMAGEMASK;
        ins.item.state = IndexToStateImageMask(Node->FPending->State);
    }
    if (Node->FPending && Node->FPending->Children >= 0) {
        ins.item.mask |= TVIF_CHILDREN;
        ins.item.cChildren = Node->FPending->Children;
    }
    return reinterpret_cast<HTREEITEM>(FOwner->Perform(TVM_INSERTITEM, 0, LPARAM(&ins)));
}

TTreeNode *TTreeNodes::InternalAddObject(TTreeNode *Node, const QString &S, void *Ptr, TAddMode AddMode)
{
    // Node is the parent for taAdd / taAddFirst and the sibling to insert
    // before for taInsert.
    FOwner->HandleNeeded();
    HTREEITEM parent = TVI_ROOT;
    // Without a Node the new item goes to the top level: in front for taAddFirst, otherwise at the
    // end, also for taInsert.
    HTREEITEM after = AddMode == taAddFirst ? TVI_FIRST : TVI_LAST;
    if (AddMode == taInsert) {
        if (Node) {
            if (TTreeNode *p = Node->Parent())
                parent = p->FItemId;
            TTreeNode *prev = Node->GetPrevSibling();
            after = prev ? prev->FItemId : TVI_FIRST;
        }
    } else if (Node) {
        parent = Node->FItemId;
    }
    // In a view sorted by text the requested place gives way to the sorted one.
    if (FOwner->SortType() == stText || FOwner->SortType() == stBoth)
        after = TVI_SORT;
    TTreeNode *node = FOwner->CreateNode();
    if (!node)
        throw EInvalidOperation(QStringLiteral("CreateNode made no node"));
    node->FData = Ptr;
    HTREEITEM h = nullptr;
    try {
        h = AddItem(parent, after, node, S);
    } catch (...) {
        // The node has no item yet, so its destructor sends no message and just the object goes.
        delete node;
        throw;
    }
    if (!h) {
        delete node;
        throw EOutOfResources(QStringLiteral("Unable to insert the item '%1'").arg(S));
    }
    node->FItemId = h;
    node->FPending.reset();
    return node;
}

// Sibling only names the level: the new node goes to the end of it, not next to Sibling, and a
// null Sibling means the top level.
TTreeNode *TTreeNodes::AddObject(TTreeNode *Sibling, const QString &S, void *Ptr)
{
    return InternalAddObject(Sibling ? Sibling->Parent() : nullptr, S, Ptr, taAdd);
}

TTreeNode *TTreeNodes::AddObjectFirst(TTreeNode *Sibling, const QString &S, void *Ptr)
{
    return InternalAddObject(Sibling ? Sibling->Parent() : nullptr, S, Ptr, taAddFirst);
}

TTreeNode *TTreeNodes::AddChildObject(TTreeNode *Parent, const QString &S, void *Ptr)
{
    return InternalAddObject(Parent, S, Ptr, taAdd);
}

TTreeNode *TTreeNodes::AddChildObjectFirst(TTreeNode *Parent, const QString &S, void *Ptr)
{
    return InternalAddObject(Parent, S, Ptr, taAddFirst);
}

TTreeNode *TTreeNodes::InsertObject(TTreeNode *Sibling, const QString &S, void *Ptr)
{
    return InternalAddObject(Sibling, S, Ptr, taInsert);
}

void TTreeNodes::Delete(TTreeNode *Node)
{
    if (Node)
        Node->Delete();
}

void TTreeNodes::Clear()
{
    if (FOwner->FStore && FOwner->FStore->Count() > 0)
        FOwner->Perform(TVM_DELETEITEM, 0, LPARAM(TVI_ROOT));
}

// Calls nest, and only the outermost pair switches drawing: Begin, Begin, End, End sends one
// message as the count leaves 0 and one as it returns to 0.
void TTreeNodes::BeginUpdate()
{
    if (FUpdateCount++ == 0)
        FOwner->Perform(WM_SETREDRAW, 0, 0);
}

void TTreeNodes::EndUpdate()
{
    if (FUpdateCount == 0)
        return;
    if (--FUpdateCount == 0)
        FOwner->Perform(WM_SETREDRAW, 1, 0);
}

// Replaces all nodes of this view, so pointers to its earlier nodes must not be used afterwards.
// Bold and expanded states are not copied.
void TTreeNodes::Assign(const TTreeNodes *Source)
{
    if (!Source || Source == this)
        return;
    BeginUpdate();
    const auto end = qScopeGuard([this] { EndUpdate(); });
    Clear();
    // Copy in pre-order; a stack of the copies of the current ancestors.
    std::vector<std::pair<const TTreeNode *, TTreeNode *>> ancestors;
    for (TTreeNode *src = Source->GetFirstNode(); src; src = src->GetNext()) {
        TTreeNode *srcParent = src->Parent();
        // Entries are dropped until the source's parent is on top. In A(B), C: B finds A on top; C
        // has no parent, which matches no entry, so the stack empties and its copy goes to the top
        // level.
        while (!ancestors.empty() && ancestors.back().first != srcParent)
            ancestors.pop_back();
        TTreeNode *copy =
            AddChildObject(ancestors.empty() ? nullptr : ancestors.back().second, src->Text(), src->Data());
        copy->SetImageIndex(src->ImageIndex());
        copy->SetSelectedIndex(src->SelectedIndex());
        copy->SetStateIndex(src->StateIndex());
        // Lets a node whose children have not been created yet keep its button in the copy.
        if (src->FItemId->CChildren)
            copy->SetHasChildren(true);
        ancestors.emplace_back(src, copy);
    }
}

} // namespace qmv
