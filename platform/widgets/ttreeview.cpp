#include "platform/widgets/ttreeview.h"

#include "platform/core/exceptions.h"
#include "platform/widgets/tinplaceedit.h"
#include "platform/widgets/ttreeview_p.h"

#include <QApplication>
#include <QFontMetrics>
#include <QHelpEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScopeGuard>
#include <QScopedValueRollback>
#include <QScrollBar>
#include <QToolTip>
#include <QVBoxLayout>

#include <algorithm>
#include <cstring>
#include <exception>
#include <utility>

namespace qmv {

using namespace treeview_p;

namespace {

// Subtrees above this size leave the Qt model as one reset.
constexpr size_t kDeleteBatchThreshold = 64;

struct TSortContext
{
    TCustomTreeView *View;
    LPARAM Data;
};

int defaultTreeViewSort(LPARAM lParam1, LPARAM lParam2, LPARAM lParamSort)
{
    auto *ctx = reinterpret_cast<TSortContext *>(lParamSort);
    auto *n1 = reinterpret_cast<TTreeNode *>(lParam1);
    auto *n2 = reinterpret_cast<TTreeNode *>(lParam2);
    if (!n1 || !n2)
        return n1 ? 1 : n2 ? -1 : 0;
    if (ctx->View->OnCompare) {
        int c = 0;
        ctx->View->OnCompare(ctx->View, n1, n2, ctx->Data, c);
        return c;
    }
    return QString::localeAwareCompare(n1->Text(), n2->Text());
}

constexpr int kTextPadding = 2;

} // namespace

// ---- the inner view, the selection model and the delegate -------------------

namespace treeview_p {

void TSelectionModel::setCurrentIndex(const QModelIndex &index, QItemSelectionModel::SelectionFlags command)
{
    QItemSelectionModel::setCurrentIndex(index, QItemSelectionModel::NoUpdate);
    if (!FInternal && command != QItemSelectionModel::NoUpdate)
        userSelect(index);
}

void TSelectionModel::SetCurrentQuietly(const QModelIndex &index)
{
    const QScopedValueRollback internal(FInternal, true);
    QItemSelectionModel::setCurrentIndex(index, QItemSelectionModel::NoUpdate);
}

void TSelectionModel::select(const QModelIndex &index, QItemSelectionModel::SelectionFlags command)
{
    if (!FInternal && (command & (QItemSelectionModel::Select | QItemSelectionModel::Toggle)) && index.isValid())
        userSelect(index);
}

void TSelectionModel::select(const QItemSelection &selection, QItemSelectionModel::SelectionFlags command)
{
    if (!FInternal && (command & (QItemSelectionModel::Select | QItemSelectionModel::Toggle)) && !selection.isEmpty())
        userSelect(selection.indexes().value(0));
}

void TSelectionModel::userSelect(const QModelIndex &index)
{
    // The user moves the selection: it becomes the caret, which may be vetoed.
    TCustomTreeView *view = FView;
    Guarded([&] {
        TTreeItem *item = view->FModel->ItemAt(index);
        if (!index.isValid() || !item || !view->FStore)
            return;
        bool vetoed = false;
        if (item != view->FStore->Caret)
            view->setCaret(item, view->FInputCause, true, vetoed);
        if (vetoed)
            SetCurrentQuietly(view->FModel->IndexOf(view->FStore->Caret));
    });
}

void TItemDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    TTreeItem *item = FOwner->FModel->ItemAt(index);
    if (!index.isValid() || !item)
        return;
    Guarded([&] { FOwner->paintItem(painter, option.rect, item); });
}

QSize TItemDelegate::sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    Q_UNUSED(index);
    return QSize(option.rect.width() > 0 ? option.rect.width() : 100, FOwner->rowHeight());
}

QWidget *TItemDelegate::createEditor(QWidget *parent, const QStyleOptionViewItem &, const QModelIndex &) const
{
    auto *e = new TInplaceEdit(parent);
    FOwner->FEditor = e;
    return e;
}

void TItemDelegate::setEditorData(QWidget *editor, const QModelIndex &index) const
{
    if (auto *e = qobject_cast<TInplaceEdit *>(editor))
        if (TTreeItem *item = FOwner->FModel->ItemAt(index); item && index.isValid())
            e->setText(item->Text);
}

void TItemDelegate::updateEditorGeometry(QWidget *editor, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    TTreeItem *item = FOwner->FModel->ItemAt(index);
    if (!item || !index.isValid())
        return;
    QRect r = option.rect;
    const int textX = r.left() + (FOwner->FStateImages && (item->State >> 12) ? FOwner->FStateImages->Width() : 0)
                      + (FOwner->FImages ? FOwner->FImages->Width() + 1 : 0);
    r.setLeft(textX);
    editor->setGeometry(r);
}

} // namespace treeview_p

// One batch of the store (a model reset at the first change) unless one is
// open already; closed by End or on the way out of an error.
class TCustomTreeView::TDeleteBatch
{
public:
    TDeleteBatch(TCustomTreeView *View, bool On) : FView(View)
    {
        TItemStore *s = View->FStore.get();
        if (!On || !s || s->Batching())
            return;
        View->FTopSaved = TPoint{View->FView->horizontalScrollBar()->value(), View->FView->verticalScrollBar()->value()};
        s->BeginBatch();
        FStore = s;
    }
    TDeleteBatch(const TDeleteBatch &) = delete;
    TDeleteBatch &operator=(const TDeleteBatch &) = delete;
    ~TDeleteBatch() { End(); }
    void End()
    {
        TItemStore *s = std::exchange(FStore, nullptr);
        if (s && s == FView->FStore.get() && s->EndBatch())
            FView->afterModelReset();
    }

private:
    TCustomTreeView *FView;
    TItemStore *FStore = nullptr;
};

// ---- TTreeNode ------------------------------------------------------------------

struct TTreeNode::Pending
{
    QString Text;
    int Image = 0;
    int Selected = 0;
    int State = -1;
    int Children = -1; // unset
};

TTreeNode::TTreeNode(TTreeNodes *AOwner) : FOwner(AOwner) {}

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
        tv->FLastDeleted = nullptr;
        try {
            // Also what a subclass frees before the default handling runs.
            TCustomTreeView::TDeleteBatch batch(tv, tv->largeSubtree(id));
            tv->Perform(TVM_DELETEITEM, 0, LPARAM(id));
        } catch (const std::exception &e) {
            HandleException(e);
        }
        if (FItemId == id && tv->FLastDeleted != id) {
            try {
                tv->deleteItem(id);
            } catch (const std::exception &e) {
                HandleException(e);
            }
        }
    }
    FItemId = nullptr;
}

TCustomTreeView *TTreeNode::TreeView() const { return FOwner ? FOwner->Owner() : nullptr; }

const TItemStore *TTreeNode::store() const
{
    TCustomTreeView *tv = TreeView();
    return tv ? tv->FStore.get() : nullptr;
}

LRESULT TTreeNode::send(UINT Msg, WPARAM WParam, LPARAM LParam) const
{
    TCustomTreeView *tv = TreeView();
    return tv ? tv->Perform(Msg, WParam, LParam) : 0;
}

void TTreeNode::setItem(UINT Mask, const TTVItem &Values)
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
            FPending->State = int(Values.state >> 12) - 0;
        if (Mask & TVIF_CHILDREN)
            FPending->Children = Values.cChildren;
        return;
    }
    TTVItem item = Values;
    item.mask = Mask | TVIF_HANDLE;
    item.hItem = FItemId;
    send(TVM_SETITEM, 0, LPARAM(&item));
}

QString TTreeNode::Text() const
{
    if (FItemId)
        return FItemId->Text;
    return FPending ? FPending->Text : QString();
}

void TTreeNode::SetText(const QString &Value)
{
    TTVItem v;
    v.pszText = Value;
    setItem(TVIF_TEXT, v);
    TCustomTreeView *tv = TreeView();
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
    if (tv && FItemId && tv->OnCompare && (tv->SortType() == stData || tv->SortType() == stBoth)) {
        if (TTreeNode *p = Parent())
            p->AlphaSort(false);
        else
            tv->AlphaSort(false);
    }
}

int TTreeNode::ImageIndex() const { return FItemId ? FItemId->Image : FPending ? FPending->Image : 0; }

void TTreeNode::SetImageIndex(int Value)
{
    TTVItem v;
    v.iImage = Value;
    setItem(TVIF_IMAGE, v);
}

int TTreeNode::SelectedIndex() const { return FItemId ? FItemId->SelectedImage : FPending ? FPending->Selected : 0; }

void TTreeNode::SetSelectedIndex(int Value)
{
    TTVItem v;
    v.iSelectedImage = Value;
    setItem(TVIF_SELECTEDIMAGE, v);
}

int TTreeNode::StateIndex() const
{
    if (FItemId) {
        const int i = int((FItemId->State & TVIS_STATEIMAGEMASK) >> 12);
        return i == 0 ? -1 : i;
    }
    return FPending ? (FPending->State <= 0 ? -1 : FPending->State) : -1;
}

void TTreeNode::SetStateIndex(int Value)
{
    if (Value < -1 || Value > 15)
        throw EListError(QStringLiteral("State index %1 out of range (-1..15)").arg(Value));
    TTVItem v;
    v.stateMask = TVIS_STATEIMAGEMASK;
    v.state = IndexToStateImageMask(Value < 0 ? 0 : Value);
    setItem(TVIF_STATE, v);
}

bool TTreeNode::HasChildren() const
{
    if (const TItemStore *s = store(); s && FItemId)
        return s->HasButton(FItemId);
    return FPending && FPending->Children > 0;
}

void TTreeNode::SetHasChildren(bool Value)
{
    TTVItem v;
    v.cChildren = Value ? 1 : 0;
    setItem(TVIF_CHILDREN, v);
}

bool TTreeNode::Expanded() const { return FItemId && (FItemId->State & TVIS_EXPANDED); }

void TTreeNode::SetExpanded(bool Value)
{
    if (Value)
        Expand(false);
    else
        Collapse(false);
}

bool TTreeNode::Selected() const
{
    const TItemStore *s = store();
    return s && FItemId && s->Caret == FItemId;
}

void TTreeNode::SetSelected(bool Value)
{
    if (!FItemId)
        return;
    if (Value)
        send(TVM_SELECTITEM, TVGN_CARET, LPARAM(FItemId));
    else if (Selected())
        send(TVM_SELECTITEM, TVGN_CARET, 0);
}

bool TTreeNode::Focused() const { return FItemId && (FItemId->State & TVIS_FOCUSED); }

void TTreeNode::SetFocused(bool Value)
{
    TTVItem v;
    v.stateMask = TVIS_FOCUSED;
    v.state = Value ? TVIS_FOCUSED : 0;
    setItem(TVIF_STATE, v);
}

bool TTreeNode::DropTarget() const
{
    const TItemStore *s = store();
    return s && FItemId && s->DropHilite == FItemId;
}

void TTreeNode::SetDropTarget(bool Value)
{
    if (!FItemId)
        return;
    if (Value)
        send(TVM_SELECTITEM, TVGN_DROPHILITE, LPARAM(FItemId));
    else if (DropTarget())
        send(TVM_SELECTITEM, TVGN_DROPHILITE, 0);
}

bool TTreeNode::Bold() const { return FItemId && (FItemId->State & TVIS_BOLD); }

void TTreeNode::SetBold(bool Value)
{
    TTVItem v;
    v.stateMask = TVIS_BOLD;
    v.state = Value ? TVIS_BOLD : 0;
    setItem(TVIF_STATE, v);
}

namespace {
TTreeNode *nodeOfItem(const TTreeItem *item) { return item ? reinterpret_cast<TTreeNode *>(item->lParam) : nullptr; }
} // namespace

TTreeNode *TTreeNode::Parent() const
{
    const TItemStore *s = store();
    if (!s || !FItemId || !FItemId->Parent || FItemId->Parent == s->Root())
        return nullptr;
    return nodeOfItem(FItemId->Parent);
}

int TTreeNode::Level() const
{
    const TItemStore *s = store();
    return s && FItemId ? s->Level(FItemId) : 0;
}

int TTreeNode::Index() const
{
    const TItemStore *s = store();
    return s && FItemId && FItemId->Parent ? s->RowOf(FItemId) : -1;
}

int TTreeNode::AbsoluteIndex() const
{
    const TItemStore *s = store();
    if (!s || !FItemId)
        return -1;
    int i = 0;
    for (TTreeItem *t = s->Prev(FItemId); t; t = s->Prev(t))
        ++i;
    return i;
}

int TTreeNode::Count() const { return FItemId ? FItemId->ChildCount() : 0; }

TTreeNode *TTreeNode::Item(int Index) const
{
    const TItemStore *s = store();
    TTreeItem *c = s && FItemId ? s->ChildAt(FItemId, Index) : nullptr;
    if (!c)
        throw EListError(QStringLiteral("Child index %1 out of range (0..%2) of node '%3'").arg(Index).arg(Count() - 1).arg(Text()));
    return nodeOfItem(c);
}

TTreeNode *TTreeNode::GetFirstChild() const
{
    const TItemStore *s = store();
    return s && FItemId ? nodeOfItem(s->FirstChild(FItemId)) : nullptr;
}

TTreeNode *TTreeNode::GetLastChild() const
{
    const TItemStore *s = store();
    return s && FItemId ? nodeOfItem(s->LastChild(FItemId)) : nullptr;
}

TTreeNode *TTreeNode::GetNextChild(TTreeNode *Value) const { return Value ? Value->GetNextSibling() : nullptr; }
TTreeNode *TTreeNode::GetPrevChild(TTreeNode *Value) const { return Value ? Value->GetPrevSibling() : nullptr; }

TTreeNode *TTreeNode::GetNextSibling() const
{
    const TItemStore *s = store();
    return s && FItemId ? nodeOfItem(s->NextSibling(FItemId)) : nullptr;
}

TTreeNode *TTreeNode::GetPrevSibling() const
{
    const TItemStore *s = store();
    return s && FItemId ? nodeOfItem(s->PrevSibling(FItemId)) : nullptr;
}

TTreeNode *TTreeNode::GetNext() const
{
    const TItemStore *s = store();
    return s && FItemId ? nodeOfItem(s->Next(FItemId)) : nullptr;
}

TTreeNode *TTreeNode::GetPrev() const
{
    const TItemStore *s = store();
    return s && FItemId ? nodeOfItem(s->Prev(FItemId)) : nullptr;
}

TTreeNode *TTreeNode::GetNextVisible() const
{
    const TItemStore *s = store();
    if (!s || !FItemId || !s->IsVisible(FItemId))
        return nullptr;
    return nodeOfItem(s->NextVisible(FItemId));
}

TTreeNode *TTreeNode::GetPrevVisible() const
{
    const TItemStore *s = store();
    if (!s || !FItemId || !s->IsVisible(FItemId))
        return nullptr;
    return nodeOfItem(s->PrevVisible(FItemId));
}

bool TTreeNode::HasAsParent(TTreeNode *Value) const
{
    if (!Value || !FItemId || !Value->FItemId)
        return false;
    const TItemStore *s = store();
    int guard = s ? s->Count() + 1 : 0;
    for (const TTreeItem *p = FItemId->Parent; p && guard-- > 0; p = p->Parent)
        if (p == Value->FItemId)
            return true;
    return false;
}

bool TTreeNode::IsVisible() const
{
    const TItemStore *s = store();
    return s && FItemId && s->IsVisible(FItemId);
}

TRect TTreeNode::DisplayRect(bool TextOnly) const
{
    TRect r;
    if (!FItemId)
        return r;
    std::memcpy(static_cast<void *>(&r), &FItemId, sizeof(HTREEITEM));
    if (!send(TVM_GETITEMRECT, TextOnly ? 1 : 0, LPARAM(&r)))
        return TRect{};
    return r;
}

void TTreeNode::MakeVisible()
{
    if (FItemId)
        send(TVM_ENSUREVISIBLE, 0, LPARAM(FItemId));
}

void TTreeNode::Expand(bool Recurse)
{
    if (!FItemId)
        return;
    send(TVM_EXPAND, TVE_EXPAND, LPARAM(FItemId));
    if (!Recurse)
        return;
    // Children may be created by the expansion handlers; walk what exists then.
    const TItemStore *s = store();
    HTREEITEM end = nullptr;
    for (TTreeItem *t = FItemId; t && t != s->Root(); t = t->Parent)
        if ((end = s->NextSibling(t)))
            break;
    for (TTreeItem *t = s->Next(FItemId); t && t != end; t = s->Next(t))
        if (s->HasButton(t))
            send(TVM_EXPAND, TVE_EXPAND, LPARAM(t));
}

void TTreeNode::Collapse(bool Recurse)
{
    if (!FItemId)
        return;
    if (Recurse) {
        const TItemStore *s = store();
        HTREEITEM end = nullptr;
        for (TTreeItem *t = FItemId; t && t != s->Root(); t = t->Parent)
            if ((end = s->NextSibling(t)))
                break;
        for (TTreeItem *t = s->Next(FItemId); t && t != end; t = s->Next(t))
            if (t->State & TVIS_EXPANDED)
                send(TVM_EXPAND, TVE_COLLAPSE, LPARAM(t));
    }
    send(TVM_EXPAND, TVE_COLLAPSE, LPARAM(FItemId));
}

bool TTreeNode::EditText() { return FItemId && send(TVM_EDITLABEL, 0, LPARAM(FItemId)) != 0; }

void TTreeNode::EndEdit(bool Cancel) { send(TVM_ENDEDITLABELNOW, Cancel ? 1 : 0, 0); }

void TTreeNode::Delete()
{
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
    TCustomTreeView::TDeleteBatch batch(tv, tv->largeSubtree(FItemId));
    tv->Perform(TVM_DELETEITEM, 0, LPARAM(FItemId));
    batch.End();
}

void TTreeNode::DeleteChildren()
{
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
        if (TTreeNode *n = nodeOfItem(c))
            n->Delete();
        else
            send(TVM_DELETEITEM, 0, LPARAM(c));
        if (FItemId && FItemId->ChildCount() >= before)
            return;
    }
    SetHasChildren(false);
}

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
    case naAdd: newParent = Destination ? Destination->Parent() : nullptr; after = TVI_LAST; break;
    case naAddFirst: newParent = Destination ? Destination->Parent() : nullptr; after = TVI_FIRST; break;
    case naAddChild: newParent = Destination; after = TVI_LAST; break;
    case naAddChildFirst: newParent = Destination; after = TVI_FIRST; break;
    case naInsert:
        newParent = Destination ? Destination->Parent() : nullptr;
        if (Destination) {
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
        if (!f.New) {
            TTreeItem *old = f.Old;
            TTVInsertStruct ins;
            ins.hParent = f.NewParent;
            ins.hInsertAfter = f.After;
            ins.item.mask = TVIF_TEXT | TVIF_IMAGE | TVIF_SELECTEDIMAGE | TVIF_STATE | TVIF_CHILDREN | TVIF_PARAM;
            ins.item.pszText = old->Text;
            ins.item.iImage = old->Image;
            ins.item.iSelectedImage = old->SelectedImage;
            ins.item.state = old->State;
            ins.item.stateMask = ~0u;
            ins.item.cChildren = old->CChildren;
            ins.item.lParam = old->lParam;
            const bool wasCaret = s->Caret == old;
            TTreeNode *node = nodeOfItem(old);
            TTVItem detach;
            detach.mask = TVIF_HANDLE | TVIF_PARAM;
            detach.hItem = old;
            detach.lParam = 0;
            tv->Perform(TVM_SETITEM, 0, LPARAM(&detach));
            auto h = reinterpret_cast<HTREEITEM>(tv->Perform(TVM_INSERTITEM, 0, LPARAM(&ins)));
            if (!h)
                throw EOutOfResources(QStringLiteral("Unable to insert the item '%1'").arg(ins.item.pszText));
            if (node)
                node->FItemId = h;
            stack.back().New = h;
            if (wasCaret)
                tv->Perform(TVM_SELECTITEM, TVGN_CARET, LPARAM(h));
            continue;
        }
        if (TTreeItem *child = s->FirstChild(f.Old)) {
            const HTREEITEM parentNew = f.New;
            stack.push_back({child, parentNew, TVI_LAST});
            continue;
        }
        HTREEITEM old = f.Old;
        stack.pop_back();
        tv->Perform(TVM_DELETEITEM, 0, LPARAM(old));
    }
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

void TTreeNode::AlphaSort(bool ARecurse)
{
    TCustomTreeView *tv = TreeView();
    if (!tv || !FItemId)
        return;
    TSortContext ctx{tv, 0};
    TTVSortCB sc{FItemId, &defaultTreeViewSort, LPARAM(&ctx)};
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

int TTreeNodes::Count() const { return FOwner->FStore ? FOwner->FStore->Count() : 0; }

TTreeNode *TTreeNodes::Item(int Index) const
{
    const TItemStore *s = FOwner->FStore.get();
    const int count = Count();
    if (!s || Index < 0 || Index >= count)
        throw EListError(QStringLiteral("Tree node index %1 out of range (0..%2)").arg(Index).arg(count - 1));
    TTreeItem *item = nullptr;
    int at = 0;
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
    return nodeOfItem(item);
}

TTreeNode *TTreeNodes::GetFirstNode() const
{
    const TItemStore *s = FOwner->FStore.get();
    return s ? nodeOfItem(s->FirstChild(s->Root())) : nullptr;
}

TTreeNode *TTreeNodes::GetNode(HTREEITEM ItemId) const
{
    const TItemStore *s = FOwner->FStore.get();
    TTreeItem *item = s ? s->ItemOf(ItemId) : nullptr;
    return nodeOfItem(item);
}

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
        while (!ancestors.empty() && ancestors.back().first != srcParent)
            ancestors.pop_back();
        TTreeNode *copy = AddChildObject(ancestors.empty() ? nullptr : ancestors.back().second, src->Text(), src->Data());
        copy->SetImageIndex(src->ImageIndex());
        copy->SetSelectedIndex(src->SelectedIndex());
        copy->SetStateIndex(src->StateIndex());
        if (src->FItemId->CChildren)
            copy->SetHasChildren(true);
        ancestors.emplace_back(src, copy);
    }
}

// ---- TCustomTreeView ------------------------------------------------------------

struct TCustomTreeView::SavedNode
{
    TTreeNode *Node; // may be none for an item without a node
    int Parent;      // index in the saved list; -1 at the top level
    TTVItem Item;
};

TCustomTreeView::TCustomTreeView(TComponent *AOwner, QWidget *AParent) : TWinControl(AOwner, AParent)
{
    FModel = new TItemModel(this);
    FView = new TTreeViewWidget(this);
    FDelegate = new TItemDelegate(this);
    FView->setModel(FModel);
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
    setFocusProxy(FView);
    FTreeNodes = std::make_unique<TTreeNodes>(this);
    SetColor(clWindow);
    ApplyFont();
    applyViewStyle();
    resize(121, 97);
}

TCustomTreeView::~TCustomTreeView()
{
    FDestroying = true;
    WindowProc = nullptr;
    Destroying();
    if (FEditTimer && FView)
        FView->killTimer(FEditTimer);
    if (FStore) {
        // Free the node objects; the items go with the store. No events are
        // raised from here: the subclass parts are already gone.
        std::vector<TTreeNode *> nodes;
        for (TTreeItem *t = FStore->FirstChild(FStore->Root()); t; t = FStore->Next(t))
            if (TTreeNode *n = nodeOfItem(t)) {
                t->lParam = 0;
                nodes.push_back(n);
            }
        for (TTreeNode *n : nodes) {
            n->FItemId = nullptr;
            n->FDeleting = true;
            delete n;
        }
    }
    delete FView;
    FView = nullptr;
    FModel->SetStore(nullptr);
    FStore.reset();
}

TTreeItemView *TCustomTreeView::View() const { return FView; }
QAbstractItemModel *TCustomTreeView::Model() const { return FModel; }
QWidget *TCustomTreeView::ClientWidget() { return FView ? FView->viewport() : this; }
QWidget *TCustomTreeView::FocusWidget() { return FView ? static_cast<QWidget *>(FView) : this; }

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
    FModel->BeginReset();
    FStore = std::make_unique<TItemStore>(FModel);
    FModel->SetStore(FStore.get());
    FModel->EndReset();
    if (FRedrawOff)
        beginBulk();
    if (!FSaved)
        return;
    // Re-insert the saved items for the same node objects, parents first.
    std::unique_ptr<std::vector<SavedNode>> saved = std::move(FSaved);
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
        ins.item.mask |= TVIF_PARAM;
        ins.item.lParam = LPARAM(sn.Node);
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

void TCustomTreeView::DestroyWnd()
{
    if (FStore) {
        if (FEditor)
            endEditLabelNow(true);
        // Keep the nodes with what their items showed, detach them, and let the
        // items go: their deletion reaches no node.
        auto saved = std::make_unique<std::vector<SavedNode>>();
        saved->reserve(size_t(FStore->Count()));
        std::vector<std::pair<TTreeItem *, int>> path; // ancestors and their saved index
        for (TTreeItem *t = FStore->FirstChild(FStore->Root()); t; t = FStore->Next(t)) {
            while (!path.empty() && path.back().first != t->Parent)
                path.pop_back();
            SavedNode sn;
            sn.Node = nodeOfItem(t);
            sn.Parent = path.empty() ? -1 : path.back().second;
            sn.Item.mask = TVIF_TEXT | TVIF_IMAGE | TVIF_SELECTEDIMAGE | TVIF_STATE | TVIF_CHILDREN;
            sn.Item.pszText = t->Text;
            sn.Item.iImage = t->Image;
            sn.Item.iSelectedImage = t->SelectedImage;
            sn.Item.state = t->State | (FStore->Caret == t ? TVIS_SELECTED : 0);
            sn.Item.stateMask = ~0u;
            sn.Item.cChildren = t->CChildren;
            path.emplace_back(t, int(saved->size()));
            saved->push_back(std::move(sn));
            if (TTreeNode *n = nodeOfItem(t))
                n->FItemId = nullptr;
            t->lParam = 0;
        }
        if (FStore->Count() > 0)
            Perform(TVM_DELETEITEM, 0, LPARAM(TVI_ROOT));
        // Close an open batch with this store; the next one opens its own.
        while (FStore->Batching())
            FStore->EndBatch();
        FSaved = std::move(saved);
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
    if (AComponent == FImages)
        SetImages(nullptr);
    if (AComponent == FStateImages)
        SetStateImages(nullptr);
}

void TCustomTreeView::Dispatch(TMessage &Message)
{
    if (Message.Msg == CN_NOTIFY) {
        CNNotify(Message);
        return;
    }
    TWinControl::Dispatch(Message);
}

namespace {
TTreeNode *nodeOfRecord(const TTreeNodes *nodes, const TTVItem &item)
{
    if (item.mask & TVIF_PARAM)
        return reinterpret_cast<TTreeNode *>(item.lParam);
    return nodes->GetNode(item.hItem);
}
} // namespace

void TCustomTreeView::CNNotify(TMessage &Message)
{
    auto *hdr = reinterpret_cast<NMHDR *>(Message.LParam);
    if (!hdr)
        return;
    switch (hdr->code) {
    case TVN_SELCHANGING: {
        auto *nm = reinterpret_cast<NMTREEVIEW *>(hdr);
        Message.Result = CanChange(nodeOfRecord(FTreeNodes.get(), nm->itemNew)) ? 0 : 1;
        return;
    }
    case TVN_SELCHANGED: {
        auto *nm = reinterpret_cast<NMTREEVIEW *>(hdr);
        Change(nodeOfRecord(FTreeNodes.get(), nm->itemNew));
        return;
    }
    case TVN_ITEMEXPANDING: {
        auto *nm = reinterpret_cast<NMTREEVIEW *>(hdr);
        TTreeNode *node = nodeOfRecord(FTreeNodes.get(), nm->itemNew);
        if (nm->action & TVE_EXPAND)
            Message.Result = CanExpand(node) ? 0 : 1;
        else if (nm->action & TVE_COLLAPSE)
            Message.Result = CanCollapse(node) ? 0 : 1;
        return;
    }
    case TVN_ITEMEXPANDED: {
        auto *nm = reinterpret_cast<NMTREEVIEW *>(hdr);
        TTreeNode *node = nodeOfRecord(FTreeNodes.get(), nm->itemNew);
        if (nm->action & TVE_EXPAND)
            Expand(node);
        else if (nm->action & TVE_COLLAPSE)
            Collapse(node);
        return;
    }
    case TVN_BEGINLABELEDIT: {
        auto *di = reinterpret_cast<NMTVDISPINFO *>(hdr);
        Message.Result = CanEdit(nodeOfRecord(FTreeNodes.get(), di->item)) ? 0 : 1;
        return;
    }
    case TVN_ENDLABELEDIT: {
        auto *di = reinterpret_cast<NMTVDISPINFO *>(hdr);
        Edit(di->item);
        Message.Result = 0;
        return;
    }
    case TVN_DELETEITEM: {
        auto *nm = reinterpret_cast<NMTREEVIEW *>(hdr);
        auto *node = reinterpret_cast<TTreeNode *>(nm->itemOld.lParam);
        if (!node)
            return;
        // OnDeletion still sees the node on its item (its text, its state);
        // then the node lets go of the item and goes, whatever OnDeletion
        // does: the item goes in any case.
        const auto free = qScopeGuard([node] {
            node->FItemId = nullptr;
            if (!node->FDeleting)
                delete node;
        });
        Delete(node);
        return;
    }
    case NM_CUSTOMDRAW:
        Message.Result = CDRF_DODEFAULT;
        return;
    default:
        return;
    }
}

void TCustomTreeView::DefaultHandler(TMessage &Message)
{
    const bool onViewport = FView && Message.EventTarget == FView->viewport();
    switch (Message.Msg) {
    case TVM_INSERTITEM:
    case TVM_DELETEITEM:
    case TVM_SETITEM:
    case TVM_GETITEM:
    case TVM_SELECTITEM:
    case TVM_EXPAND:
    case TVM_HITTEST:
    case TVM_GETITEMRECT:
    case TVM_EDITLABEL:
    case TVM_ENDEDITLABELNOW:
    case TVM_SORTCHILDREN:
    case TVM_SORTCHILDRENCB:
    case TVM_GETNEXTITEM:
    case TVM_ENSUREVISIBLE:
    case TVM_GETCOUNT:
        HandleNeeded();
        break;
    default:
        break;
    }
    switch (Message.Msg) {
    case TVM_INSERTITEM:
        Message.Result = Message.LParam ? insertItem(*reinterpret_cast<const TTVInsertStruct *>(Message.LParam)) : 0;
        return;
    case TVM_DELETEITEM:
        Message.Result = deleteItem(reinterpret_cast<HTREEITEM>(Message.LParam)) ? 1 : 0;
        return;
    case TVM_SETITEM:
        Message.Result = Message.LParam && setItem(*reinterpret_cast<const TTVItem *>(Message.LParam)) ? 1 : 0;
        return;
    case TVM_GETITEM:
        Message.Result = Message.LParam && getItem(*reinterpret_cast<TTVItem *>(Message.LParam)) ? 1 : 0;
        return;
    case TVM_SELECTITEM:
        Message.Result = selectItem(Message.WParam, reinterpret_cast<HTREEITEM>(Message.LParam), TVC_UNKNOWN) ? 1 : 0;
        return;
    case TVM_EXPAND:
        Message.Result = expandItem(UINT(Message.WParam), reinterpret_cast<HTREEITEM>(Message.LParam)) ? 1 : 0;
        return;
    case TVM_HITTEST:
        Message.Result = Message.LParam ? LRESULT(hitTest(*reinterpret_cast<TTVHitTestInfo *>(Message.LParam))) : 0;
        return;
    case TVM_GETITEMRECT: {
        auto *r = reinterpret_cast<TRect *>(Message.LParam);
        if (!r) {
            Message.Result = 0;
            return;
        }
        HTREEITEM item = nullptr;
        std::memcpy(&item, r, sizeof(HTREEITEM));
        Message.Result = itemRect(item, Message.WParam != 0, *r) ? 1 : 0;
        return;
    }
    case TVM_EDITLABEL:
        Message.Result = LRESULT(editLabel(reinterpret_cast<HTREEITEM>(Message.LParam)));
        return;
    case TVM_GETEDITCONTROL:
        Message.Result = LRESULT(static_cast<QWidget *>(FEditor.data()));
        return;
    case TVM_ENDEDITLABELNOW:
        Message.Result = endEditLabelNow(Message.WParam != 0) ? 1 : 0;
        return;
    case TVM_SORTCHILDREN:
        Message.Result = sortChildren(reinterpret_cast<HTREEITEM>(Message.LParam), Message.WParam != 0, nullptr, 0) ? 1 : 0;
        return;
    case TVM_SORTCHILDRENCB: {
        auto *sc = reinterpret_cast<const TTVSortCB *>(Message.LParam);
        Message.Result = sc && sortChildren(sc->hParent, Message.WParam != 0, sc->lpfnCompare, sc->lParam) ? 1 : 0;
        return;
    }
    case TVM_GETNEXTITEM:
        Message.Result = LRESULT(nextItem(Message.WParam, reinterpret_cast<HTREEITEM>(Message.LParam)));
        return;
    case TVM_ENSUREVISIBLE: {
        TTreeItem *item = FStore->ItemOf(reinterpret_cast<HTREEITEM>(Message.LParam));
        if (item)
            ensureItemVisible(item);
        Message.Result = item ? 1 : 0;
        return;
    }
    case TVM_GETCOUNT:
        Message.Result = FStore->Count();
        return;
    case TVM_GETINDENT:
        Message.Result = FView->indentation();
        return;
    case TVM_SETINDENT:
        FView->setIndentation(int(Message.WParam));
        return;
    case TVM_GETVISIBLECOUNT:
        Message.Result = FView->viewport()->height() / std::max(1, rowHeight());
        return;
    case WM_SETREDRAW:
        if (Message.WParam == 0)
            beginBulk();
        TWinControl::DefaultHandler(Message);
        if (Message.WParam != 0)
            endBulk();
        return;
    case WM_NOTIFY: {
        auto *hdr = reinterpret_cast<NMHDR *>(Message.LParam);
        if (hdr && (hdr->code == TTN_NEEDTEXTA || hdr->code == TTN_NEEDTEXTW)) {
            auto *tip = reinterpret_cast<NMTTDISPINFO *>(hdr);
            if (tip->szText.isEmpty() && FStore && FStore->ItemOf(tip->hItem))
                tip->szText = tip->hItem->Text;
            Message.Result = 0;
            return;
        }
        break;
    }
    case WM_PAINT:
        if (onViewport) {
            TCanvas measure;
            measure.Font().Assign(FFont);
            NMTVCUSTOMDRAW cd;
            cd.nmcd.hdr = NMHDR{Handle(), 0, NM_CUSTOMDRAW};
            cd.nmcd.dwDrawStage = CDDS_PREPAINT;
            cd.nmcd.hdc = &measure;
            cd.nmcd.rc = ClientRect();
            FCustomDrawAnswer = Perform(CN_NOTIFY, 0, LPARAM(&cd));
            const auto reset = qScopeGuard([this] { FCustomDrawAnswer = CDRF_DODEFAULT; });
            const LRESULT answer = FCustomDrawAnswer;
            TWinControl::DefaultHandler(Message);
            if (answer & CDRF_NOTIFYPOSTPAINT) {
                TCanvas canvas(static_cast<QPaintDevice *>(FView->viewport()));
                canvas.Font().Assign(FFont);
                cd.nmcd.dwDrawStage = CDDS_POSTPAINT;
                cd.nmcd.hdc = &canvas;
                Perform(CN_NOTIFY, 0, LPARAM(&cd));
            }
            return;
        }
        break;
    case WM_KEYDOWN:
        if (Message.EventTarget == FView && FStore) {
            TTreeItem *caret = FStore->Caret;
            const WPARAM vk = Message.WParam;
            if (caret && (vk == VK_LEFT || vk == VK_RIGHT || vk == VK_ADD || vk == VK_SUBTRACT || vk == VK_MULTIPLY)) {
                const QScopedValueRollback cause(FInputCause, TVC_BYKEYBOARD);
                const bool expanded = caret->State & TVIS_EXPANDED;
                bool vetoed = false;
                if (vk == VK_RIGHT) {
                    if (FStore->HasButton(caret) && !expanded)
                        expandItem(TVE_EXPAND, caret);
                    else if (TTreeItem *c = FStore->FirstChild(caret); c && expanded)
                        setCaret(c, TVC_BYKEYBOARD, true, vetoed), ensureItemVisible(FStore->Caret);
                } else if (vk == VK_LEFT) {
                    if (expanded)
                        expandItem(TVE_COLLAPSE, caret);
                    else if (caret->Parent && caret->Parent != FStore->Root())
                        setCaret(caret->Parent, TVC_BYKEYBOARD, true, vetoed), ensureItemVisible(FStore->Caret);
                } else if (vk == VK_ADD) {
                    expandItem(TVE_EXPAND, caret);
                } else if (vk == VK_SUBTRACT) {
                    expandItem(TVE_COLLAPSE, caret);
                } else if (TTreeNode *n = nodeOfItem(caret)) {
                    n->Expand(true);
                } else {
                    expandItem(TVE_EXPAND, caret);
                }
                return; // the key is handled; Qt does not see it
            }
            const QScopedValueRollback cause(FInputCause, TVC_BYKEYBOARD);
            TWinControl::DefaultHandler(Message);
            return;
        }
        break;
    case WM_LBUTTONDOWN:
        if (onViewport && FStore) {
            TTVHitTestInfo hit;
            hit.pt = TPoint{GetXLParam(Message.LParam), GetYLParam(Message.LParam)};
            TTreeItem *item = hitTest(hit);
            FPressItem = item;
            if (item && (hit.flags & TVHT_ONITEMBUTTON)) {
                FView->setFocus(Qt::MouseFocusReason);
                userToggle(item);
                return;
            }
            FEditPending = item && item == FStore->Caret && (hit.flags & TVHT_ONITEMLABEL) && !FReadOnly ? item : nullptr;
            const QScopedValueRollback cause(FInputCause, TVC_BYMOUSE);
            TWinControl::DefaultHandler(Message);
            return;
        }
        break;
    case WM_LBUTTONUP:
        if (onViewport && FStore) {
            TWinControl::DefaultHandler(Message);
            TTVHitTestInfo hit;
            hit.pt = TPoint{GetXLParam(Message.LParam), GetYLParam(Message.LParam)};
            TTreeItem *item = hitTest(hit);
            if (FEditPending && item == FEditPending && (hit.flags & TVHT_ONITEMLABEL)) {
                if (FEditTimer)
                    FView->killTimer(FEditTimer);
                FEditTimer = FView->startTimer(QApplication::doubleClickInterval());
            } else {
                FEditPending = nullptr;
            }
            return;
        }
        break;
    case WM_LBUTTONDBLCLK:
        if (onViewport && FStore) {
            FEditPending = nullptr;
            if (FEditTimer) {
                FView->killTimer(FEditTimer);
                FEditTimer = 0;
            }
            TWinControl::DefaultHandler(Message);
            TTVHitTestInfo hit;
            hit.pt = TPoint{GetXLParam(Message.LParam), GetYLParam(Message.LParam)};
            TTreeItem *item = hitTest(hit);
            if (item && (hit.flags & (TVHT_ONITEM | TVHT_ONITEMBUTTON)) && FStore->HasButton(item))
                userToggle(item);
            return;
        }
        break;
    case WM_RBUTTONDOWN:
    case WM_RBUTTONUP:
    case WM_RBUTTONDBLCLK:
        // A right click does not move the selection of a tree.
        if (onViewport)
            return;
        break;
    case WM_MOUSEMOVE:
        // Moving with a button down drags; it does not select.
        if (onViewport && (Message.WParam & (MK_LBUTTON | MK_RBUTTON)))
            return;
        break;
    case WM_SETFOCUS:
    case WM_KILLFOCUS:
        TWinControl::DefaultHandler(Message);
        if (FView)
            FView->viewport()->update();
        return;
    default:
        break;
    }
    TWinControl::DefaultHandler(Message);
}

// ---- default handling of the item messages --------------------------------------

LRESULT TCustomTreeView::insertItem(const TTVInsertStruct &Insert)
{
    TTreeItem *parent = (!Insert.hParent || Insert.hParent == TVI_ROOT) ? FStore->Root() : FStore->ItemOf(Insert.hParent);
    if (!parent)
        return 0;
    const int count = parent->ChildCount();
    int row = count;
    const HTREEITEM after = Insert.hInsertAfter;
    if (after == TVI_FIRST) {
        row = 0;
    } else if (after == TVI_SORT) {
        if (parent->Children) {
            const auto &kids = *parent->Children;
            auto it = std::upper_bound(kids.begin(), kids.end(), Insert.item.pszText, [](const QString &t, const TTreeItem *i) {
                return t.compare(i->Text, Qt::CaseInsensitive) < 0;
            });
            row = int(it - kids.begin());
        }
    } else if (after && after != TVI_LAST && FStore->IsItem(after) && after->Parent == parent) {
        row = FStore->RowOf(after) + 1;
    }
    TTreeItem *item = FStore->Insert(parent, row, Insert.item);
    if (item->State & TVIS_EXPANDED)
        syncViewExpanded(item);
    return LRESULT(item);
}

void TCustomTreeView::WndProc(TMessage &Message)
{
    if (Message.Msg != TVM_DELETEITEM || !FStore) {
        TWinControl::WndProc(Message);
        return;
    }
    TDeleteBatch batch(this, largeSubtree(reinterpret_cast<HTREEITEM>(Message.LParam)));
    TWinControl::WndProc(Message);
    batch.End();
}

bool TCustomTreeView::largeSubtree(HTREEITEM Handle) const
{
    if (!FStore)
        return false;
    if (!Handle || Handle == TVI_ROOT)
        return size_t(FStore->Count()) > kDeleteBatchThreshold;
    const TTreeItem *item = FStore->ItemOf(Handle);
    if (!item || !item->Parent)
        return false;
    // Counted only up to the threshold.
    size_t seen = 0;
    std::vector<const TTreeItem *> stack{item};
    while (!stack.empty() && seen <= kDeleteBatchThreshold) {
        const TTreeItem *t = stack.back();
        stack.pop_back();
        ++seen;
        if (t->Children)
            stack.insert(stack.end(), t->Children->begin(), t->Children->end());
    }
    return seen > kDeleteBatchThreshold;
}

bool TCustomTreeView::deleteItem(HTREEITEM Handle)
{
    const bool all = !Handle || Handle == TVI_ROOT;
    TTreeItem *item = all ? FStore->Root() : FStore->ItemOf(Handle);
    if (!item || (all && FStore->Count() == 0))
        return all;
    FLastDeleted = Handle;

    // The subtree in pre-order, by an explicit stack over the child lists:
    // work in proportion to its size, none in proportion to its depth (no
    // walk up the parent links, which made freeing a deep chain node by node
    // quadratic). The references into it are found on the way.
    std::vector<TTreeItem *> order;
    order.reserve(all ? size_t(FStore->Count()) : 16);
    bool editInside = false, pendingInside = false, pressInside = false, caretInside = false, dropInside = false;
    {
        std::vector<TTreeItem *> stack;
        auto pushChildren = [&stack](const TTreeItem *t) {
            if (t->Children)
                for (auto it = t->Children->rbegin(); it != t->Children->rend(); ++it)
                    stack.push_back(*it);
        };
        if (all)
            pushChildren(item);
        else
            stack.push_back(item);
        while (!stack.empty()) {
            TTreeItem *t = stack.back();
            stack.pop_back();
            order.push_back(t);
            editInside |= t == FEditItem;
            pendingInside |= t == FEditPending;
            pressInside |= t == FPressItem;
            caretInside |= t == FStore->Caret;
            dropInside |= t == FStore->DropHilite;
            pushChildren(t);
        }
    }
    if (FEditor && editInside) {
        FEditVetoed = true;
        FView->CloseEditor(FEditor, QAbstractItemDelegate::RevertModelCache);
    }
    if (pendingInside)
        FEditPending = nullptr;
    if (pressInside)
        FPressItem = nullptr;
    if (!all && caretInside) {
        TTreeItem *next = FStore->NextSibling(item);
        if (!next)
            next = FStore->PrevSibling(item);
        if (!next && item->Parent != FStore->Root())
            next = item->Parent;
        bool vetoed = false;
        setCaret(next, TVC_UNKNOWN, false, vetoed);
    } else if (all) {
        FStore->Caret = nullptr;
    }
    if (dropInside)
        FStore->DropHilite = nullptr;

    // Tell about every item, descendants before their ancestors (the reverse
    // of pre-order), while the items still exist. An error of a handler does
    // not stop the deletion half-way: the rest is told and removed, then the
    // first error goes on to the sender.
    std::exception_ptr error;
    for (auto it = order.rbegin(); it != order.rend(); ++it) {
        TTreeItem *t = *it;
        NMTREEVIEW nm;
        nm.hdr = NMHDR{this, 0, TVN_DELETEITEM};
        nm.itemOld.mask = TVIF_HANDLE | TVIF_PARAM;
        nm.itemOld.hItem = t;
        nm.itemOld.lParam = t->lParam;
        try {
            Perform(CN_NOTIFY, 0, LPARAM(&nm));
        } catch (...) {
            if (!error)
                error = std::current_exception();
        }
    }
    // A large subtree leaves the Qt model as one reset: a removal of rows
    // costs Qt a walk over every persistent index up to the removed rows'
    // level (the view keeps one per expanded row), which over a deep
    // expanded chain is quadratic.
    {
        TDeleteBatch batch(this, all || order.size() > kDeleteBatchThreshold);
        if (all) {
            while (TTreeItem *last = FStore->LastChild(FStore->Root()))
                FStore->RemoveSubtree(last);
        } else {
            FStore->RemoveSubtree(item);
        }
        batch.End();
    }
    if (error)
        std::rethrow_exception(error);
    return true;
}

bool TCustomTreeView::setItem(const TTVItem &Item)
{
    TTreeItem *item = FStore->ItemOf(Item.hItem);
    if (!item)
        return false;
    const UINT mask = Item.mask;
    bool changed = false;
    if ((mask & TVIF_TEXT) && item->Text != Item.pszText) {
        item->Text = Item.pszText;
        changed = true;
    }
    if ((mask & TVIF_IMAGE) && item->Image != Item.iImage) {
        item->Image = Item.iImage;
        changed = true;
    }
    if ((mask & TVIF_SELECTEDIMAGE) && item->SelectedImage != Item.iSelectedImage) {
        item->SelectedImage = Item.iSelectedImage;
        changed = true;
    }
    if (mask & TVIF_PARAM)
        item->lParam = Item.lParam;
    if (mask & TVIF_CHILDREN) {
        const qint8 c = Item.cChildren != 0 ? 1 : 0;
        if (c != item->CChildren) {
            item->CChildren = c;
            changed = true;
        }
    }
    if (mask & TVIF_STATE) {
        const UINT sm = Item.stateMask ? Item.stateMask : ~0u;
        const UINT keep = TVIS_SELECTED | TVIS_DROPHILITED | TVIS_EXPANDED;
        const UINT newState = (item->State & ~(sm & ~keep)) | (Item.state & sm & ~keep);
        if (newState != item->State) {
            item->State = newState;
            changed = true;
        }
        if (sm & TVIS_EXPANDED) {
            const UINT e = Item.state & TVIS_EXPANDED;
            if ((item->State & TVIS_EXPANDED) != e) {
                FStore->SetExpandedState(item, e != 0);
                syncViewExpanded(item);
            }
        }
        if (sm & TVIS_DROPHILITED) {
            TTreeItem *old = FStore->DropHilite;
            if (Item.state & TVIS_DROPHILITED)
                FStore->DropHilite = item;
            else if (old == item)
                FStore->DropHilite = nullptr;
            if (old != FStore->DropHilite) {
                updateItemRow(old);
                changed = true;
            }
        }
    }
    if (changed && !FStore->ResetOpen()) {
        const QModelIndex i = FModel->IndexOf(item);
        emit FModel->dataChanged(i, i); // repaints the row, its button too
    }
    return true;
}

bool TCustomTreeView::getItem(TTVItem &Item) const
{
    TTreeItem *item = FStore ? FStore->ItemOf(Item.hItem) : nullptr;
    if (!item)
        return false;
    if (Item.mask & TVIF_TEXT)
        Item.pszText = item->Text;
    if (Item.mask & TVIF_IMAGE)
        Item.iImage = item->Image;
    if (Item.mask & TVIF_SELECTEDIMAGE)
        Item.iSelectedImage = item->SelectedImage;
    if (Item.mask & TVIF_PARAM)
        Item.lParam = item->lParam;
    if (Item.mask & TVIF_CHILDREN)
        Item.cChildren = FStore->HasButton(item) ? 1 : 0;
    if (Item.mask & TVIF_STATE) {
        UINT s = item->State;
        if (FStore->Caret == item)
            s |= TVIS_SELECTED;
        if (FStore->DropHilite == item)
            s |= TVIS_DROPHILITED;
        Item.state = s & (Item.stateMask ? Item.stateMask : ~0u);
    }
    return true;
}

LRESULT TCustomTreeView::notify(int Code, NMTREEVIEW &Info)
{
    Info.hdr = NMHDR{this, 0, Code};
    return Perform(CN_NOTIFY, 0, LPARAM(&Info));
}

namespace {
void describe(TTVItem &rec, TTreeItem *item)
{
    rec.mask = TVIF_HANDLE | TVIF_PARAM | TVIF_STATE | TVIF_TEXT;
    rec.hItem = item;
    rec.lParam = item ? item->lParam : 0;
    rec.state = item ? item->State : 0;
    rec.pszText = item ? item->Text : QString();
}
} // namespace

void TCustomTreeView::setCaret(HTREEITEM Item, UINT Cause, bool Vetoable, bool &Vetoed)
{
    Vetoed = false;
    TTreeItem *old = FStore->Caret;
    if (old == Item)
        return;
    NMTREEVIEW nm;
    nm.action = Cause;
    describe(nm.itemOld, old);
    describe(nm.itemNew, Item);
    if (notify(TVN_SELCHANGING, nm) != 0 && Vetoable) {
        Vetoed = true;
        return;
    }
    if (Item && !FStore->IsItem(Item))
        return;
    FStore->Caret = Item;
    if (!FStore->ResetOpen()) {
        static_cast<TSelectionModel *>(FView->selectionModel())->SetCurrentQuietly(FModel->IndexOf(Item));
        updateItemRow(old);
        updateItemRow(Item);
    }
    describe(nm.itemNew, FStore->Caret);
    notify(TVN_SELCHANGED, nm);
}

bool TCustomTreeView::selectItem(WPARAM Code, HTREEITEM Handle, UINT Cause)
{
    TTreeItem *item = Handle ? FStore->ItemOf(Handle) : nullptr;
    if (Handle && !item)
        return false;
    switch (Code) {
    case TVGN_CARET: {
        bool vetoed = false;
        setCaret(item, Cause, true, vetoed);
        if (vetoed)
            return false;
        if (item)
            ensureItemVisible(item);
        return true;
    }
    case TVGN_DROPHILITE: {
        TTreeItem *old = FStore->DropHilite;
        FStore->DropHilite = item;
        if (old != item && !FStore->ResetOpen()) {
            updateItemRow(old);
            updateItemRow(item);
        }
        return true;
    }
    case TVGN_FIRSTVISIBLE:
        if (!item)
            return false;
        for (TTreeItem *p = item->Parent; p && p != FStore->Root(); p = p->Parent)
            if (!(p->State & TVIS_EXPANDED))
                expandItem(TVE_EXPAND, p);
        if (!FStore->ResetOpen())
            FView->scrollTo(FModel->IndexOf(item), QAbstractItemView::PositionAtTop);
        return true;
    default:
        return false;
    }
}

void TCustomTreeView::ensureItemVisible(HTREEITEM Item)
{
    if (!Item)
        return;
    std::vector<TTreeItem *> collapsed;
    for (TTreeItem *p = Item->Parent; p && p != FStore->Root(); p = p->Parent)
        if (!(p->State & TVIS_EXPANDED))
            collapsed.push_back(p);
    for (auto it = collapsed.rbegin(); it != collapsed.rend(); ++it)
        expandItem(TVE_EXPAND, *it);
    if (!FStore->ResetOpen() && FStore->IsItem(Item))
        FView->scrollTo(FModel->IndexOf(Item));
}

bool TCustomTreeView::expandItem(UINT Action, HTREEITEM Handle)
{
    TTreeItem *item = FStore->ItemOf(Handle);
    if (!item)
        return false;
    const bool expanded = item->State & TVIS_EXPANDED;
    UINT action = Action & TVE_TOGGLE;
    if (action == TVE_TOGGLE)
        action = expanded ? TVE_COLLAPSE : TVE_EXPAND;
    if (action == TVE_EXPAND) {
        if (expanded)
            return true;
        if (!FStore->HasButton(item))
            return false;
    } else if (action == TVE_COLLAPSE) {
        if (!expanded)
            return true;
    } else {
        return false;
    }
    NMTREEVIEW nm;
    nm.action = action;
    describe(nm.itemNew, item);
    if (notify(TVN_ITEMEXPANDING, nm) != 0)
        return false;
    if (action == TVE_EXPAND) {
        FStore->SetExpandedState(item, true);
        item->State |= TVIS_EXPANDEDONCE;
    } else {
        FStore->SetExpandedState(item, false);
        TTreeItem *caret = FStore->Caret;
        for (TTreeItem *p = caret ? caret->Parent : nullptr; p && p != FStore->Root(); p = p->Parent)
            if (p == item) {
                bool vetoed = false;
                setCaret(item, TVC_UNKNOWN, false, vetoed);
                break;
            }
    }
    syncViewExpanded(item);
    describe(nm.itemNew, item);
    notify(TVN_ITEMEXPANDED, nm);
    return true;
}

void TCustomTreeView::syncViewExpanded(HTREEITEM Item)
{
    if (FView)
        FView->ExpansionChanged(Item);
}

void TCustomTreeView::updateItemRow(HTREEITEM Item)
{
    if (Item && FView && FStore && !FStore->ResetOpen() && FStore->IsItem(Item) && Item->Parent)
        FView->update(FModel->IndexOf(Item));
}

void TCustomTreeView::userToggle(HTREEITEM Item)
{
    // Restored also when an expansion handler raises: a cause left behind
    // would be reported with the next selection the program makes.
    const QScopedValueRollback cause(FInputCause, TVC_BYMOUSE);
    expandItem(TVE_TOGGLE, Item);
}

namespace {
TItemLayout layoutOf(const TTreeItem *item, const QRect &cell, const QFont &font, const TCustomImageList *images,
                     const TCustomImageList *stateImages)
{
    TItemLayout l;
    int x = cell.left();
    const int stateIndex = int((item->State & TVIS_STATEIMAGEMASK) >> 12);
    if (stateImages && stateIndex > 0) {
        l.StateImage = QRect(x, cell.top() + (cell.height() - stateImages->Height()) / 2, stateImages->Width(), stateImages->Height());
        x += stateImages->Width();
    }
    if (images) {
        l.Image = QRect(x, cell.top() + (cell.height() - images->Height()) / 2, images->Width(), images->Height());
        x += images->Width() + 1;
    }
    const int tw = QFontMetrics(font).horizontalAdvance(item->Text);
    l.Label = QRect(x, cell.top(), tw + 2 * kTextPadding, cell.height());
    l.TextX = x + kTextPadding;
    return l;
}
} // namespace

HTREEITEM TCustomTreeView::hitTest(TTVHitTestInfo &Info)
{
    Info.hItem = nullptr;
    Info.flags = 0;
    if (!FStore || FStore->ResetOpen()) {
        Info.flags = TVHT_NOWHERE;
        return nullptr;
    }
    QWidget *vp = FView->viewport();
    const QPoint p(Info.pt.X, Info.pt.Y);
    if (p.y() < 0)
        Info.flags |= TVHT_ABOVE;
    if (p.y() >= vp->height())
        Info.flags |= TVHT_BELOW;
    if (p.x() < 0)
        Info.flags |= TVHT_TOLEFT;
    if (p.x() >= vp->width())
        Info.flags |= TVHT_TORIGHT;
    if (Info.flags)
        return nullptr;
    const QModelIndex idx = FView->indexAt(p);
    TTreeItem *item = idx.isValid() ? FModel->ItemAt(idx) : nullptr;
    if (!item) {
        Info.flags = TVHT_NOWHERE;
        return nullptr;
    }
    Info.hItem = item;
    const QRect cell = FView->visualRect(idx);
    if (p.x() < cell.left()) {
        const bool decorated = FShowRoot || item->Parent != FStore->Root();
        Info.flags = (FShowButtons && decorated && p.x() >= cell.left() - FView->indentation() && FStore->HasButton(item))
                         ? TVHT_ONITEMBUTTON
                         : TVHT_ONITEMINDENT;
        return item;
    }
    QFont f = FFont.ToQFont();
    if (item->State & TVIS_BOLD)
        f.setBold(true);
    const TItemLayout l = layoutOf(item, cell, f, FImages, FStateImages);
    if (l.StateImage.contains(p))
        Info.flags = TVHT_ONITEMSTATEICON;
    else if (l.Image.contains(p))
        Info.flags = TVHT_ONITEMICON;
    else if (l.Label.contains(p))
        Info.flags = TVHT_ONITEMLABEL;
    else
        Info.flags = TVHT_ONITEMRIGHT;
    return item;
}

bool TCustomTreeView::itemRect(HTREEITEM Handle, bool TextOnly, TRect &Rect)
{
    TTreeItem *item = FStore ? FStore->ItemOf(Handle) : nullptr;
    if (!item || FStore->ResetOpen() || !FStore->IsVisible(item))
        return false;
    const QModelIndex idx = FModel->IndexOf(item);
    const QRect cell = FView->visualRect(idx);
    if (!cell.isValid())
        return false;
    if (!TextOnly) {
        Rect = TRect{0, cell.top(), FView->viewport()->width(), cell.top() + cell.height()};
        return true;
    }
    QFont f = FFont.ToQFont();
    if (item->State & TVIS_BOLD)
        f.setBold(true);
    Rect = FromQRect(layoutOf(item, cell, f, FImages, FStateImages).Label);
    return true;
}

HWND TCustomTreeView::editLabel(HTREEITEM Handle)
{
    TTreeItem *item = FStore->ItemOf(Handle);
    if (!item || FReadOnly)
        return nullptr;
    if (FEditor)
        endEditLabelNow(false);
    ensureItemVisible(item);
    if (FStore->ResetOpen())
        return nullptr;
    FEditor = nullptr;
    {
        const QScopedValueRollback opening(FEditOpening, true);
        FView->edit(FModel->IndexOf(item));
    }
    if (!FEditor)
        return nullptr;
    FEditItem = item;
    NMTVDISPINFO di;
    di.hdr = NMHDR{this, 0, TVN_BEGINLABELEDIT};
    describe(di.item, item);
    if (Perform(CN_NOTIFY, 0, LPARAM(&di)) != 0 || !FEditor) {
        if (FEditor) {
            FEditVetoed = true;
            FView->CloseEditor(FEditor, QAbstractItemDelegate::RevertModelCache);
        }
        return nullptr;
    }
    FEditor->setFocus(Qt::OtherFocusReason);
    FEditor->selectAll();
    return FEditor;
}

void TCustomTreeView::editorClosed(QWidget *Editor, bool Committed, const QString &Text)
{
    if (!FEditor || Editor != FEditor)
        return;
    if (FEditVetoed) {
        FEditVetoed = false;
        FEditor = nullptr;
        FEditItem = nullptr;
        return;
    }
    TTreeItem *item = FEditItem;
    NMTVDISPINFO di;
    di.hdr = NMHDR{this, 0, TVN_ENDLABELEDIT};
    describe(di.item, item);
    di.item.pszText = Committed ? (Text.isNull() ? QString(u""_qs) : Text) : QString();
    const LRESULT accept = Perform(CN_NOTIFY, 0, LPARAM(&di));
    if (accept && Committed && FStore && FStore->IsItem(item)) {
        TTVItem v;
        v.mask = TVIF_HANDLE | TVIF_TEXT;
        v.hItem = item;
        v.pszText = Text;
        setItem(v);
    }
    FEditor = nullptr;
    FEditItem = nullptr;
    if (FView && !FDestroying)
        FView->setFocus(Qt::OtherFocusReason);
}

bool TCustomTreeView::endEditLabelNow(bool Cancel)
{
    if (!FEditor)
        return false;
    QPointer<TInplaceEdit> editor = FEditor;
    if (!Cancel)
        FView->CommitData(editor);
    FView->CloseEditor(editor, Cancel ? QAbstractItemDelegate::RevertModelCache : QAbstractItemDelegate::SubmitModelCache);
    return true;
}

bool TCustomTreeView::sortChildren(HTREEITEM Parent, bool Recurse, PFNTVCOMPARE Compare, LPARAM Data)
{
    TTreeItem *parent = (!Parent || Parent == TVI_ROOT) ? FStore->Root() : FStore->ItemOf(Parent);
    if (!parent)
        return false;
    std::function<bool(TTreeItem *, TTreeItem *)> less;
    if (Compare)
        less = [Compare, Data](TTreeItem *a, TTreeItem *b) { return Compare(a->lParam, b->lParam, Data) < 0; };
    else
        less = [](TTreeItem *a, TTreeItem *b) { return a->Text.compare(b->Text, Qt::CaseInsensitive) < 0; };
    FStore->Sort(parent, less);
    if (Recurse) {
        TTreeItem *stop = nullptr;
        if (parent != FStore->Root())
            for (TTreeItem *t = parent; t && t != FStore->Root(); t = t->Parent)
                if ((stop = FStore->NextSibling(t)))
                    break;
        for (TTreeItem *t = FStore->Next(parent == FStore->Root() ? parent : parent); t && t != stop; t = FStore->Next(t))
            if (parent != FStore->Root() || true)
                if (t->ChildCount() > 1)
                    FStore->Sort(t, less);
    }
    if (FView)
        FView->viewport()->update();
    return true;
}

HTREEITEM TCustomTreeView::nextItem(WPARAM Code, HTREEITEM Handle) const
{
    if (!FStore)
        return nullptr;
    TTreeItem *item = FStore->ItemOf(Handle);
    switch (Code) {
    case TVGN_ROOT: return FStore->FirstChild(FStore->Root());
    case TVGN_NEXT: return item ? FStore->NextSibling(item) : nullptr;
    case TVGN_PREVIOUS: return item ? FStore->PrevSibling(item) : nullptr;
    case TVGN_PARENT: return item && item->Parent != FStore->Root() ? item->Parent : nullptr;
    case TVGN_CHILD: return item ? FStore->FirstChild(item) : FStore->FirstChild(FStore->Root());
    case TVGN_FIRSTVISIBLE:
        if (FStore->ResetOpen() || !FView)
            return FStore->FirstChild(FStore->Root());
        return FModel->ItemAt(FView->indexAt(QPoint(1, 1))) == FStore->Root() ? nullptr : FModel->ItemAt(FView->indexAt(QPoint(1, 1)));
    case TVGN_NEXTVISIBLE: return item && FStore->IsVisible(item) ? FStore->NextVisible(item) : nullptr;
    case TVGN_PREVIOUSVISIBLE: return item && FStore->IsVisible(item) ? FStore->PrevVisible(item) : nullptr;
    case TVGN_DROPHILITE: return FStore->DropHilite;
    case TVGN_CARET: return FStore->Caret;
    case TVGN_LASTVISIBLE: return FStore->LastVisible();
    default: return nullptr;
    }
}

void TCustomTreeView::beginBulk()
{
    // Remembered without a window too: the store made at the first insert
    // starts inside the batch (BeginUpdate on a fresh control is common).
    FRedrawOff = true;
    if (!FStore || FStore->Batching())
        return;
    FTopSaved = TPoint{FView->horizontalScrollBar()->value(), FView->verticalScrollBar()->value()};
    FStore->BeginBatch();
}

void TCustomTreeView::endBulk()
{
    FRedrawOff = false;
    if (!FStore || !FStore->Batching())
        return;
    if (FStore->EndBatch())
        afterModelReset();
}

void TCustomTreeView::afterModelReset()
{
    // The view reads the expanded items from the store; the reset made it
    // forget its current row and scroll range only.
    if (FStore->Caret)
        static_cast<TSelectionModel *>(FView->selectionModel())->SetCurrentQuietly(FModel->IndexOf(FStore->Caret));
    if (FTopSaved.Y > 0) {
        FView->UpdateScrollRange();
        FView->verticalScrollBar()->setValue(FTopSaved.Y);
    }
}

void TCustomTreeView::itemTipRequest(QEvent *HelpEvent)
{
    auto *he = static_cast<QHelpEvent *>(HelpEvent);
    TTVHitTestInfo hit;
    hit.pt = TPoint{he->pos().x(), he->pos().y()};
    TTreeItem *item = hitTest(hit);
    if (!item || !(hit.flags & (TVHT_ONITEM | TVHT_ONITEMRIGHT))) {
        QToolTip::hideText();
        HelpEvent->ignore();
        return;
    }
    TRect r;
    std::memcpy(static_cast<void *>(&r), &item, sizeof(HTREEITEM));
    if (!itemRect(item, true, r) || r.Right <= FView->viewport()->width()) {
        // The whole label is visible: no item tooltip, the control's hint if any.
        if (!toolTip().isEmpty())
            QToolTip::showText(he->globalPos(), toolTip(), FView->viewport());
        else
            QToolTip::hideText();
        return;
    }
    NMTTDISPINFO info;
    info.hdr = NMHDR{this, 0, TTN_NEEDTEXT};
    info.hItem = item;
    Perform(WM_NOTIFY, 0, LPARAM(&info));
    if (info.szText.isEmpty())
        QToolTip::hideText();
    else
        QToolTip::showText(he->globalPos(), info.szText, FView->viewport(), ToQRect(r));
}

int TCustomTreeView::rowHeight() const
{
    const QFontMetrics fm(FFont.ToQFont());
    int h = fm.height() + 2;
    if (FImages)
        h = std::max(h, FImages->Height() + 1);
    if (FStateImages)
        h = std::max(h, FStateImages->Height() + 1);
    return h;
}

void TCustomTreeView::paintItem(QPainter *Painter, const QRect &Cell, HTREEITEM Item)
{
    TTreeNode *node = nodeOfItem(Item);
    const bool focused = FView->hasFocus() || (FEditor && FEditor->hasFocus());
    const bool isCaret = Item == FStore->Caret;
    const bool drawSelected = isCaret && (focused || !FHideSelection);
    const bool drop = Item == FStore->DropHilite;
    TColor textColor = FFont.Color();
    TColor bkColor = GetColor();
    if (drop || (drawSelected && focused)) {
        textColor = clHighlightText;
        bkColor = clHighlight;
    } else if (drawSelected) {
        textColor = clBtnText;
        bkColor = clBtnFace;
    }
    std::uint32_t text = ColorToRGB(textColor);
    std::uint32_t bk = ColorToRGB(bkColor);
    TCanvas canvas(Painter);
    canvas.Font().Assign(FFont);
    if (Item->State & TVIS_BOLD)
        canvas.Font().SetStyle(canvas.Font().Style() + fsBold);
    if (node) {
        GetImageIndex(node);
        if (isCaret)
            GetSelectedIndex(node);
    }
    LRESULT answer = CDRF_DODEFAULT;
    NMTVCUSTOMDRAW cd;
    if (FCustomDrawAnswer & CDRF_NOTIFYITEMDRAW) {
        cd.nmcd.hdr = NMHDR{this, 0, NM_CUSTOMDRAW};
        cd.nmcd.dwDrawStage = CDDS_ITEMPREPAINT;
        cd.nmcd.hdc = &canvas;
        cd.nmcd.rc = TRect{0, Cell.top(), FView->viewport()->width(), Cell.bottom() + 1};
        cd.nmcd.dwItemSpec = std::uintptr_t(Item);
        cd.nmcd.uItemState = (drawSelected ? CDIS_SELECTED : 0) | (isCaret && focused ? CDIS_FOCUS : 0)
                             | (drop ? CDIS_CHECKED : 0);
        cd.nmcd.lItemlParam = Item->lParam;
        cd.clrText = text;
        cd.clrTextBk = bk;
        cd.iLevel = FStore->Level(Item);
        answer = Perform(CN_NOTIFY, 0, LPARAM(&cd));
        if (!FStore || !FStore->IsItem(Item))
            return;
        text = cd.clrText;
        bk = cd.clrTextBk;
        if (!(answer & CDRF_NEWFONT)) {
            canvas.Font().Assign(FFont);
            if (Item->State & TVIS_BOLD)
                canvas.Font().SetStyle(canvas.Font().Style() + fsBold);
        }
    }
    if (!(answer & CDRF_SKIPDEFAULT)) {
        const QFont font = canvas.Font().ToQFont();
        const TItemLayout l = layoutOf(Item, Cell, font, FImages, FStateImages);
        const int stateIndex = int((Item->State & TVIS_STATEIMAGEMASK) >> 12);
        if (FStateImages && stateIndex > 0)
            FStateImages->Draw(&canvas, l.StateImage.left(), l.StateImage.top(), stateIndex, isEnabled());
        if (FImages)
            FImages->Draw(&canvas, l.Image.left(), l.Image.top(), isCaret ? Item->SelectedImage : Item->Image, isEnabled());
        Painter->fillRect(l.Label, RGBToQColor(bk));
        Painter->setFont(font);
        Painter->setPen(isEnabled() ? RGBToQColor(text) : ColorToQColor(clGrayText));
        Painter->drawText(QRect(l.TextX, l.Label.top(), l.Label.width() - kTextPadding, l.Label.height()),
                          Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, Item->Text);
        if (isCaret && focused) {
            canvas.Font().SetColor(QColorToColor(RGBToQColor(text)));
            canvas.DrawFocusRect(FromQRect(l.Label));
        }
    }
    if (answer & CDRF_NOTIFYPOSTPAINT) {
        cd.nmcd.dwDrawStage = CDDS_ITEMPOSTPAINT;
        Perform(CN_NOTIFY, 0, LPARAM(&cd));
    }
}

// ---- surface --------------------------------------------------------------------

TTreeNode *TCustomTreeView::CreateNode() { return new TTreeNode(FTreeNodes.get()); }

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
    bool allow = !FReadOnly;
    if (OnEditing)
        OnEditing(this, Node, allow);
    return allow;
}

void TCustomTreeView::Edit(const TTVItem &Item)
{
    if (Item.pszText.isNull())
        return;
    TTreeNode *node = nodeOfRecord(FTreeNodes.get(), Item);
    QString s = Item.pszText;
    if (OnEdited)
        OnEdited(this, node, s);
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

TTreeNode *TCustomTreeView::Selected() const { return FStore ? nodeOfItem(FStore->Caret) : nullptr; }

void TCustomTreeView::SetSelected(TTreeNode *Value)
{
    if (Value)
        Value->SetSelected(true);
    else
        Perform(TVM_SELECTITEM, TVGN_CARET, 0);
}

TTreeNode *TCustomTreeView::DropTarget() const { return FStore ? nodeOfItem(FStore->DropHilite) : nullptr; }

void TCustomTreeView::SetDropTarget(TTreeNode *Value)
{
    Perform(TVM_SELECTITEM, TVGN_DROPHILITE, Value ? LPARAM(Value->FItemId) : 0);
}

TTreeNode *TCustomTreeView::TopItem() const { return nodeOfItem(nextItem(TVGN_FIRSTVISIBLE, nullptr)); }

void TCustomTreeView::SetTopItem(TTreeNode *Value)
{
    if (Value)
        Perform(TVM_SELECTITEM, TVGN_FIRSTVISIBLE, LPARAM(Value->FItemId));
}

bool TCustomTreeView::IsEditing() const { return FEditor != nullptr; }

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

bool TCustomTreeView::AlphaSort(bool ARecurse) { return CustomSort(nullptr, 0, ARecurse); }

bool TCustomTreeView::CustomSort(TTVCustomSortProc SortProc, LPARAM Data, bool ARecurse)
{
    HandleNeeded();
    TSortContext ctx{this, Data};
    TTVSortCB sc{TVI_ROOT, SortProc ? SortProc : &defaultTreeViewSort, SortProc ? Data : LPARAM(&ctx)};
    return Perform(TVM_SORTCHILDRENCB, ARecurse ? 1 : 0, LPARAM(&sc)) != 0;
}

void TCustomTreeView::applyViewStyle()
{
    FView->setRootIsDecorated(FShowRoot);
    FView->setFrameShape(FBorderStyle == bsSingle ? QFrame::StyledPanel : QFrame::NoFrame);
    FView->viewport()->update();
}

void TCustomTreeView::SetShowButtons(bool Value)
{
    if (Value == FShowButtons)
        return;
    FShowButtons = Value;
    applyViewStyle();
}

void TCustomTreeView::SetShowLines(bool Value)
{
    if (Value == FShowLines)
        return;
    FShowLines = Value;
    applyViewStyle();
}

void TCustomTreeView::SetShowRoot(bool Value)
{
    if (Value == FShowRoot)
        return;
    FShowRoot = Value;
    applyViewStyle();
}

void TCustomTreeView::SetReadOnly(bool Value)
{
    if (Value == FReadOnly)
        return;
    FReadOnly = Value;
    if (Value && FEditor)
        endEditLabelNow(true);
}

void TCustomTreeView::SetHideSelection(bool Value)
{
    if (Value == FHideSelection)
        return;
    FHideSelection = Value;
    FView->viewport()->update();
}

int TCustomTreeView::Indent() const { return FView->indentation(); }

void TCustomTreeView::SetIndent(int Value) { Perform(TVM_SETINDENT, WPARAM(std::max(0, Value)), 0); }

void TCustomTreeView::SetBorderStyle(TBorderStyle Value)
{
    if (Value == FBorderStyle)
        return;
    FBorderStyle = Value;
    applyViewStyle();
}

void TCustomTreeView::SetSortType(TSortType Value)
{
    if (Value == FSortType)
        return;
    FSortType = Value;
    if (((Value == stData || Value == stBoth) && OnCompare) || Value == stText || Value == stBoth)
        AlphaSort();
}

void TCustomTreeView::SetImages(TCustomImageList *Value)
{
    if (Value == FImages)
        return;
    if (FImages)
        FImages->RemoveFreeNotification(this);
    FImages = Value;
    if (FImages)
        FImages->FreeNotification(this);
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
    pal.setColor(QPalette::Text, ColorToQColor(FFont.Color()));
    FView->setPalette(pal);
    FView->ScheduleLayout();
}

QString TCustomTreeView::CheckInvariants() const
{
    if (!FStore)
        return QString();
    QString s = FStore->CheckInvariants();
    if (!s.isEmpty())
        return s;
    for (TTreeItem *t = FStore->FirstChild(FStore->Root()); t; t = FStore->Next(t))
        if (TTreeNode *n = nodeOfItem(t); n && n->FItemId != t)
            return QStringLiteral("node '%1' does not point to its item").arg(t->Text);
    return QString();
}

} // namespace qmv
