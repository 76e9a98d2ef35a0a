// The default handling of the tree view's messages: the item messages
// (TVM_*), the reflected notifications (CN_NOTIFY), and the keyboard and
// mouse models of the control, with the selection model through which the
// inner Qt view's own selection moves reach the caret.
#include "platform/widgets/ttreeview.h"

#include "platform/core/exceptions.h"
#include "platform/widgets/tinplaceedit.h"
#include "platform/widgets/ttreeview_p.h"

#include <QApplication>
#include <QScopeGuard>
#include <QScopedValueRollback>
#include <QScrollBar>

#include <algorithm>
#include <cstring>
#include <exception>
#include <functional>
#include <vector>

namespace qmv {

using namespace treeview_p;

// ---- the selection model ---------------------------------------------------------

namespace treeview_p {

void TSelectionModel::setCurrentIndex(const QModelIndex &index, QItemSelectionModel::SelectionFlags command)
{
    // The base class gets NoUpdate so that Qt moves just its current index. Which item is selected
    // is decided by the store's Caret, reached through UserSelect. A caller that passes NoUpdate
    // itself moves the current index without touching the caret.
    QItemSelectionModel::setCurrentIndex(index, QItemSelectionModel::NoUpdate);
    if (!FInternal && command != QItemSelectionModel::NoUpdate)
        UserSelect(index);
}

void TSelectionModel::SetCurrentQuietly(const QModelIndex &index)
{
    // Qt signals from inside this move, and a slot may call back into select or setCurrentIndex.
    // With FInternal raised such a call does not start a second caret change. The rollback puts
    // back the former value, so nested use works too.
    const QScopedValueRollback internal(FInternal, true);
    QItemSelectionModel::setCurrentIndex(index, QItemSelectionModel::NoUpdate);
}

void TSelectionModel::select(const QModelIndex &index, QItemSelectionModel::SelectionFlags command)
{
    // The base class is not called, so Qt's own set of selected indexes is not filled from here.
    // Commands with neither Select nor Toggle, such as a plain Clear, are dropped, and the caret
    // stays where it is.
    if (!FInternal && (command & (QItemSelectionModel::Select | QItemSelectionModel::Toggle)) && index.isValid())
        UserSelect(index);
}

void TSelectionModel::select(const QItemSelection &selection, QItemSelectionModel::SelectionFlags command)
{
    // A tree has one caret, so a range is reduced to its first index. A selection without indexes
    // gives an invalid one, which UserSelect ignores.
    if (!FInternal && (command & (QItemSelectionModel::Select | QItemSelectionModel::Toggle)) && !selection.isEmpty())
        UserSelect(selection.indexes().value(0));
}

void TSelectionModel::UserSelect(const QModelIndex &index)
{
    // The user moves the selection: it becomes the caret, which may be vetoed.
    TCustomTreeView *view = FView;
    Guarded([&] {
        TTreeItem *item = view->FModel->ItemAt(index);
        if (!index.isValid() || !item || !view->FStore)
            return;
        bool vetoed = false;
        // One user action can arrive twice, through setCurrentIndex and through select. The second
        // call finds the item already the caret and sends no further notifications.
        if (item != view->FStore->Caret)
            view->SetCaret(item, view->FInputCause, true, vetoed);
        // setCurrentIndex has moved Qt's current index before the question was asked. After a veto
        // it must go back to the caret, or the view and the store would disagree about the current
        // row.
        if (vetoed)
            SetCurrentQuietly(view->FModel->IndexOf(view->FStore->Caret));
    });
}

} // namespace treeview_p

// ---- messages --------------------------------------------------------------------

void TCustomTreeView::Dispatch(TMessage &Message)
{
    // Notifications that the control sends to itself through Perform end here and do not reach the
    // base class. The Result left in the message is the answer that SetCaret, ExpandItem and the
    // label editing act on.
    if (Message.Msg == CN_NOTIFY) {
        CNNotify(Message);
        return;
    }
    TWinControl::Dispatch(Message);
}

void TCustomTreeView::CNNotify(TMessage &Message)
{
    auto *hdr = reinterpret_cast<NMHDR *>(Message.LParam);
    if (!hdr)
        return;
    switch (hdr->code) {
    case TVN_SELCHANGING: {
        auto *nm = reinterpret_cast<NMTREEVIEW *>(hdr);
        // The answer is inverted: the Can methods say true for yes, while a notification result
        // other than 0 means refused. CanChange returning false gives 1, which SetCaret takes as a
        // veto.
        Message.Result = CanChange(NodeOfRecord(FTreeNodes.get(), nm->itemNew)) ? 0 : 1;
        return;
    }
    case TVN_SELCHANGED: {
        auto *nm = reinterpret_cast<NMTREEVIEW *>(hdr);
        Change(NodeOfRecord(FTreeNodes.get(), nm->itemNew));
        return;
    }
    case TVN_ITEMEXPANDING: {
        auto *nm = reinterpret_cast<NMTREEVIEW *>(hdr);
        TTreeNode *node = NodeOfRecord(FTreeNodes.get(), nm->itemNew);
        // ExpandItem sets action to exactly one of the two bits. With neither bit set, Result
        // keeps the value it came with.
        if (nm->action & TVE_EXPAND)
            Message.Result = CanExpand(node) ? 0 : 1;
        else if (nm->action & TVE_COLLAPSE)
            Message.Result = CanCollapse(node) ? 0 : 1;
        return;
    }
    case TVN_ITEMEXPANDED: {
        auto *nm = reinterpret_cast<NMTREEVIEW *>(hdr);
        TTreeNode *node = NodeOfRecord(FTreeNodes.get(), nm->itemNew);
        // This comes after the state in the store and the view has changed, so the methods called
        // here can no longer refuse.
        if (nm->action & TVE_EXPAND)
            Expand(node);
        else if (nm->action & TVE_COLLAPSE)
            Collapse(node);
        return;
    }
    case TVN_BEGINLABELEDIT: {
        auto *di = reinterpret_cast<NMTVDISPINFO *>(hdr);
        Message.Result = CanEdit(NodeOfRecord(FTreeNodes.get(), di->item)) ? 0 : 1;
        return;
    }
    case TVN_ENDLABELEDIT: {
        auto *di = reinterpret_cast<NMTVDISPINFO *>(hdr);
        // The result 0 keeps EditorClosed from storing the text with SetItem, so what becomes of
        // an edited text is up to Edit. A cancelled edit arrives with a null pszText.
        Edit(di->item);
        Message.Result = 0;
        return;
    }
    case TVN_DELETEITEM: {
        auto *nm = reinterpret_cast<NMTREEVIEW *>(hdr);
        // The node is taken from itemOld.lParam, the one field besides the handle that DeleteItem
        // fills. An item with lParam 0 has no node, and nothing is to be told or freed for it.
        auto *node = reinterpret_cast<TTreeNode *>(nm->itemOld.lParam);
        if (!node)
            return;
        // OnDeletion still sees the node on its item (its text, its state);
        // then the node lets go of the item and goes, whatever OnDeletion
        // does: the item goes in any case.
        const auto free = qScopeGuard([node] {
            // The link to the item is cut before the delete, so the node's destructor runs without
            // a handle to an item that is about to go. A node with FDeleting set is detached but
            // not deleted here.
            node->FItemId = nullptr;
            if (!node->FDeleting)
                delete node;
        });
        Delete(node);
        return;
    }
    case NM_CUSTOMDRAW: Message.Result = CDRF_DODEFAULT; return;
    default: return;
    }
}

namespace {
// The item messages that make the window (and with it the item store) first.
bool needsWindow(UINT Msg)
{
    // InsertItem, DeleteItem, SetItem, SelectItem and others use FStore without a null check, so
    // the window has to exist before HandleItemMessage runs. A new message whose handler relies on
    // the store belongs in this list.
    switch (Msg) {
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
    case TVM_GETCOUNT: return true;
    default: return false;
    }
}
} // namespace

void TCustomTreeView::DefaultHandler(TMessage &Message)
{
    // Mouse and paint messages get the tree's own treatment when they are aimed at the viewport,
    // where the rows are. Key messages are aimed at FView itself. The same message for another
    // widget, such as a scroll bar, falls through to the base class.
    const bool onViewport = FView && Message.EventTarget == FView->viewport();
    if (needsWindow(Message.Msg))
        HandleNeeded();
    // Item messages are finished here, also when they fail: the failure is in Result, and the base
    // class does not see the message.
    if (HandleItemMessage(Message))
        return;
    switch (Message.Msg) {
    case WM_SETREDRAW:
        // The batch encloses the time without redraw: it opens before the base class turns drawing
        // off and closes after drawing is on again.
        if (Message.WParam == 0)
            BeginBulk();
        TWinControl::DefaultHandler(Message);
        if (Message.WParam != 0)
            EndBulk();
        return;
    case WM_NOTIFY:
        if (HandleTipText(Message))
            return;
        break;
    case WM_PAINT:
        if (onViewport) {
            HandlePaint(Message);
            return;
        }
        break;
    case WM_KEYDOWN:
        // Without a store there is no caret to work from, and the key takes the default way.
        if (Message.EventTarget == FView && FStore) {
            HandleKeyDown(Message);
            return;
        }
        break;
    case WM_LBUTTONDOWN:
        if (onViewport && FStore) {
            HandleLButtonDown(Message);
            return;
        }
        break;
    case WM_LBUTTONUP:
        if (onViewport && FStore) {
            HandleLButtonUp(Message);
            return;
        }
        break;
    case WM_LBUTTONDBLCLK:
        if (onViewport && FStore) {
            HandleLButtonDblClk(Message);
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
    default: break;
    }
    TWinControl::DefaultHandler(Message);
}

bool TCustomTreeView::HandleItemMessage(TMessage &Message)
{
    switch (Message.Msg) {
    case TVM_INSERTITEM:
        // A null LParam is answered with 0 instead of being dereferenced, here and in the other
        // cases that take a structure.
        Message.Result = Message.LParam ? InsertItem(*reinterpret_cast<const TTVInsertStruct *>(Message.LParam)) : 0;
        return true;
    case TVM_DELETEITEM: Message.Result = DeleteItem(reinterpret_cast<HTREEITEM>(Message.LParam)) ? 1 : 0; return true;
    case TVM_SETITEM:
        Message.Result = Message.LParam && SetItem(*reinterpret_cast<const TTVItem *>(Message.LParam)) ? 1 : 0;
        return true;
    case TVM_GETITEM:
        Message.Result = Message.LParam && GetItem(*reinterpret_cast<TTVItem *>(Message.LParam)) ? 1 : 0;
        return true;
    case TVM_SELECTITEM:
        // A selection made by message counts as made by the program, so its cause is TVC_UNKNOWN
        // and not the current FInputCause.
        Message.Result = SelectItem(Message.WParam, reinterpret_cast<HTREEITEM>(Message.LParam), TVC_UNKNOWN) ? 1 : 0;
        return true;
    case TVM_EXPAND:
        Message.Result = ExpandItem(UINT(Message.WParam), reinterpret_cast<HTREEITEM>(Message.LParam)) ? 1 : 0;
        return true;
    case TVM_HITTEST:
        Message.Result = Message.LParam ? LRESULT(HitTest(*reinterpret_cast<TTVHitTestInfo *>(Message.LParam))) : 0;
        return true;
    case TVM_GETITEMRECT: {
        auto *r = reinterpret_cast<TRect *>(Message.LParam);
        if (!r) {
            Message.Result = 0;
            return true;
        }
        HTREEITEM item = nullptr;
        // The rectangle is input and output at once: the caller puts the item handle into its
        // first bytes, and ItemRect overwrites them with the result. The handle must therefore be
        // copied out first. memcpy reads it without treating a TRect as a handle object.
        std::memcpy(&item, r, sizeof(HTREEITEM));
        Message.Result = ItemRect(item, Message.WParam != 0, *r) ? 1 : 0;
        return true;
    }
    case TVM_EDITLABEL: Message.Result = LRESULT(EditLabel(reinterpret_cast<HTREEITEM>(Message.LParam))); return true;
    case TVM_GETEDITCONTROL: Message.Result = LRESULT(static_cast<QWidget *>(FEditor.data())); return true;
    case TVM_ENDEDITLABELNOW: Message.Result = EndEditLabelNow(Message.WParam != 0) ? 1 : 0; return true;
    case TVM_SORTCHILDREN:
        Message.Result =
            SortChildren(reinterpret_cast<HTREEITEM>(Message.LParam), Message.WParam != 0, nullptr, 0) ? 1 : 0;
        return true;
    case TVM_SORTCHILDRENCB: {
        auto *sc = reinterpret_cast<const TTVSortCB *>(Message.LParam);
        Message.Result = sc && SortChildren(sc->hParent, Message.WParam != 0, sc->lpfnCompare, sc->lParam) ? 1 : 0;
        return true;
    }
    case TVM_GETNEXTITEM:
        Message.Result = LRESULT(NextItem(Message.WParam, reinterpret_cast<HTREEITEM>(Message.LParam)));
        return true;
    case TVM_ENSUREVISIBLE: {
        TTreeItem *item = FStore->ItemOf(reinterpret_cast<HTREEITEM>(Message.LParam));
        if (item)
            EnsureItemVisible(item);
        // The result tells whether the handle named an item, not whether scrolling or expanding
        // took place.
        Message.Result = item ? 1 : 0;
        return true;
    }
    case TVM_GETCOUNT: Message.Result = FStore->Count(); return true;
    case TVM_GETINDENT: Message.Result = FView->indentation(); return true;
    case TVM_SETINDENT: FView->SetIndentation(int(Message.WParam)); return true;
    // Whole rows are counted: a viewport 205 high with rows of 20 gives 10. The lower bound of 1
    // avoids a division by zero when no row height is known.
    case TVM_GETVISIBLECOUNT: Message.Result = FView->viewport()->height() / std::max(1, RowHeight()); return true;
    default: return false;
    }
}

bool TCustomTreeView::HandleTipText(TMessage &Message)
{
    auto *hdr = reinterpret_cast<NMHDR *>(Message.LParam);
    if (!hdr || (hdr->code != TTN_NEEDTEXTA && hdr->code != TTN_NEEDTEXTW))
        return false;
    auto *tip = reinterpret_cast<NMTTDISPINFO *>(hdr);
    // The store's text is filled in when the text is still empty, so a text supplied earlier wins.
    // The request counts as handled even if it stays empty.
    if (tip->szText.isEmpty() && FStore && FStore->ItemOf(tip->hItem))
        tip->szText = FStore->TextOf(tip->hItem);
    Message.Result = 0;
    return true;
}

// ---- the keyboard and mouse models ------------------------------------------------

void TCustomTreeView::HandleKeyDown(TMessage &Message)
{
    TTreeItem *caret = FStore->Caret;
    const WPARAM vk = Message.WParam;
    // Arrow and page keys are left to Qt, whose selection move comes back through UserSelect.
    // FInputCause is how that call learns that the keyboard was the cause.
    const QScopedValueRollback cause(FInputCause, TVC_BYKEYBOARD);
    if (!caret || !(vk == VK_LEFT || vk == VK_RIGHT || vk == VK_ADD || vk == VK_SUBTRACT || vk == VK_MULTIPLY)) {
        TWinControl::DefaultHandler(Message);
        return;
    }
    // The keys that open and close items; the key is handled here and Qt
    // does not see it.
    const bool expanded = caret->State & TVIS_EXPANDED;
    bool vetoed = false;
    // Right first opens and then descends. With the caret on a closed A whose first child is B,
    // one press opens A and the next moves to B. EnsureItemVisible gets FStore->Caret and not the
    // child, because the move may have been vetoed and the caret then stays where it was.
    if (vk == VK_RIGHT) {
        if (FStore->HasButton(caret) && !expanded)
            ExpandItem(TVE_EXPAND, caret);
        else if (TTreeItem *c = FStore->FirstChild(caret); c && expanded)
            SetCaret(c, TVC_BYKEYBOARD, true, vetoed), EnsureItemVisible(FStore->Caret);
    } else if (vk == VK_LEFT) {
        // Left mirrors Right: it closes an open item, otherwise it climbs to the parent. The
        // store's root is not an item the user can reach, so at a closed top-level item the key
        // does nothing.
        if (expanded)
            ExpandItem(TVE_COLLAPSE, caret);
        else if (caret->Parent && caret->Parent != FStore->Root())
            SetCaret(caret->Parent, TVC_BYKEYBOARD, true, vetoed), EnsureItemVisible(FStore->Caret);
    } else if (vk == VK_ADD) {
        ExpandItem(TVE_EXPAND, caret);
    } else if (vk == VK_SUBTRACT) {
        ExpandItem(TVE_COLLAPSE, caret);
    } else if (TTreeNode *n = NodeOfItem(caret)) {
        // Multiply goes through the node when the item has one. An item without a node is opened
        // by itself, like with the plus key.
        n->Expand(true);
    } else {
        ExpandItem(TVE_EXPAND, caret);
    }
}

void TCustomTreeView::HandleLButtonDown(TMessage &Message)
{
    TTVHitTestInfo hit;
    hit.pt = TPoint{GetXLParam(Message.LParam), GetYLParam(Message.LParam)};
    TTreeItem *item = HitTest(hit);
    FPressItem = item;
    // A press on the button toggles the item and skips the base class, so the selection does not
    // move. The focus that the default handling would have set is therefore set here.
    if (item && (hit.flags & TVHT_ONITEMBUTTON)) {
        FView->setFocus(Qt::MouseFocusReason);
        UserToggle(item);
        return;
    }
    // This must be decided before the default handling, which may make the pressed item the caret.
    // The first click on B selects it and leaves nothing pending; a second click finds B already
    // the caret and prepares the edit.
    FEditPending = item && item == FStore->Caret && (hit.flags & TVHT_ONITEMLABEL) && !FReadOnly ? item : nullptr;
    const QScopedValueRollback cause(FInputCause, TVC_BYMOUSE);
    TWinControl::DefaultHandler(Message);
}

void TCustomTreeView::HandleLButtonUp(TMessage &Message)
{
    TWinControl::DefaultHandler(Message);
    TTVHitTestInfo hit;
    hit.pt = TPoint{GetXLParam(Message.LParam), GetYLParam(Message.LParam)};
    TTreeItem *item = HitTest(hit);
    // A second click on the selected label opens the editor once the
    // double-click time has passed without a double click.
    if (FEditPending && item == FEditPending && (hit.flags & TVHT_ONITEMLABEL)) {
        // A timer still running from an earlier click is replaced, so that one click sequence does
        // not open the editor twice and the waiting time starts anew.
        if (FEditTimer)
            FView->killTimer(FEditTimer);
        FEditTimer = FView->startTimer(QApplication::doubleClickInterval());
    } else {
        FEditPending = nullptr;
    }
}

void TCustomTreeView::HandleLButtonDblClk(TMessage &Message)
{
    // The second press proves that the click was no request to edit. Both the pending item and the
    // timer have to go, or the editor would open after the toggle.
    FEditPending = nullptr;
    if (FEditTimer) {
        FView->killTimer(FEditTimer);
        FEditTimer = 0;
    }
    TWinControl::DefaultHandler(Message);
    TTVHitTestInfo hit;
    hit.pt = TPoint{GetXLParam(Message.LParam), GetYLParam(Message.LParam)};
    TTreeItem *item = HitTest(hit);
    if (item && (hit.flags & (TVHT_ONITEM | TVHT_ONITEMBUTTON)) && FStore->HasButton(item))
        UserToggle(item);
}

// ---- default handling of the item messages --------------------------------------

LRESULT TCustomTreeView::InsertItem(const TTVInsertStruct &Insert)
{
    TTreeItem *parent =
        (!Insert.hParent || Insert.hParent == TVI_ROOT) ? FStore->Root() : FStore->ItemOf(Insert.hParent);
    // A parent handle the store does not know makes the insertion fail with 0; a null handle or
    // TVI_ROOT means the top level.
    if (!parent)
        return 0;
    const int count = parent->ChildCount();
    // Appending is the fallback: it serves TVI_LAST, a null hInsertAfter, a handle the store does
    // not know and an item that belongs to another parent.
    int row = count;
    const HTREEITEM after = Insert.hInsertAfter;
    if (after == TVI_FIRST) {
        row = 0;
    } else if (after == TVI_SORT) {
        if (parent->Children) {
            const auto &kids = *parent->Children;
            // The search relies on the children being sorted already, without regard to case. A
            // new text goes behind equal ones: "b" among a, B, c gets row 2.
            auto it = std::upper_bound(kids.begin(), kids.end(), Insert.item.pszText,
                                       [store = FStore.get()](const QString &t, const TTreeItem *i) {
                                           return t.compare(store->TextOf(i), Qt::CaseInsensitive) < 0;
                                       });
            row = int(it - kids.begin());
        }
    } else if (after && after != TVI_LAST && FStore->IsItem(after) && after->Parent == parent) {
        row = FStore->RowOf(after) + 1;
    }
    TTreeItem *item = FStore->Insert(parent, row, Insert.item);
    // An item can arrive already marked as expanded. The view has to be told, since no ExpandItem
    // call will do it.
    if (item->State & TVIS_EXPANDED)
        SyncViewExpanded(item);
    return LRESULT(item);
}

void TCustomTreeView::WndProc(TMessage &Message)
{
    if (Message.Msg != TVM_DELETEITEM || !FStore) {
        TWinControl::WndProc(Message);
        return;
    }
    // The batch surrounds the whole delivery of the message, not just DeleteItem, so handlers
    // along the way run inside it. The size has to be measured now, while the subtree still
    // exists.
    TDeleteBatch batch(this, LargeSubtree(reinterpret_cast<HTREEITEM>(Message.LParam)));
    TWinControl::WndProc(Message);
    batch.End();
}

bool TCustomTreeView::LargeSubtree(HTREEITEM Handle) const
{
    if (!FStore)
        return false;
    // A null handle or TVI_ROOT stands for the whole tree, whose size the store knows without a
    // walk. A count equal to the threshold is not yet large.
    if (!Handle || Handle == TVI_ROOT)
        return size_t(FStore->Count()) > kDeleteBatchThreshold;
    const TTreeItem *item = FStore->ItemOf(Handle);
    if (!item || !item->Parent)
        return false;
    // Counted only up to the threshold.
    size_t seen = 0;
    std::vector<const TTreeItem *> stack{item};
    // The walk ends with the first item past the threshold, so seen is at most one more than it.
    // The comparison after the loop needs no exact size.
    while (!stack.empty() && seen <= kDeleteBatchThreshold) {
        const TTreeItem *t = stack.back();
        stack.pop_back();
        ++seen;
        if (t->Children)
            stack.insert(stack.end(), t->Children->begin(), t->Children->end());
    }
    return seen > kDeleteBatchThreshold;
}

bool TCustomTreeView::DeleteItem(HTREEITEM Handle)
{
    const bool all = !Handle || Handle == TVI_ROOT;
    TTreeItem *item = all ? FStore->Root() : FStore->ItemOf(Handle);
    // Deleting everything from an empty tree succeeds with nothing to do, while an unknown handle
    // fails. Returning all gives both answers.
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
        // Children are pushed last to first so that they come off the stack first to last. For A
        // with children B and C, order becomes A, B, C, and the notifications below run C, B, A.
        auto pushChildren = [&stack](const TTreeItem *t) {
            if (t->Children)
                for (auto it = t->Children->rbegin(); it != t->Children->rend(); ++it)
                    stack.push_back(*it);
        };
        // The root itself stays out of order: it is neither announced nor removed when the whole
        // tree is cleared.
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
        // With the flag set, EditorClosed just lets go of the editor. No TVN_ENDLABELEDIT is sent
        // for an item that is being deleted, and no text is stored in it.
        FEditVetoed = true;
        FView->CloseLabelEditor(FEditor, QAbstractItemDelegate::RevertModelCache);
    }
    // FEditPending and FPressItem are plain pointers. Left in place, they would point at freed
    // items when the next mouse message is handled.
    if (pendingInside)
        FEditPending = nullptr;
    if (pressInside)
        FPressItem = nullptr;
    // The caret leaves the subtree before anything is removed. Of A, B, C, deleting B moves it to
    // C and deleting C moves it to B; an only child passes it to its parent, and the last
    // top-level item leaves none. Vetoable is false because staying is impossible. Clearing the
    // whole tree drops the caret without a notification.
    if (!all && caretInside) {
        TTreeItem *next = FStore->NextSibling(item);
        if (!next)
            next = FStore->PrevSibling(item);
        if (!next && item->Parent != FStore->Root())
            next = item->Parent;
        bool vetoed = false;
        SetCaret(next, TVC_UNKNOWN, false, vetoed);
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
        // The handle and lParam suffice, as CNNotify finds the node through lParam alone. Handlers
        // can still ask for the rest, since the item exists until RemoveSubtree.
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
            // Taking the last child each time leaves the rows of the remaining siblings unchanged,
            // and the loop ends when LastChild returns null.
            while (TTreeItem *last = FStore->LastChild(FStore->Root()))
                FStore->RemoveSubtree(last);
        } else {
            FStore->RemoveSubtree(item);
        }
        batch.End();
    }
    // A handler's error is raised again after the batch has ended, so the sender gets it with the
    // store and the model back in step.
    if (error)
        std::rethrow_exception(error);
    return true;
}

bool TCustomTreeView::SetItem(const TTVItem &Item)
{
    TTreeItem *item = FStore->ItemOf(Item.hItem);
    if (!item)
        return false;
    const UINT mask = Item.mask;
    bool changed = false;
    // Setting an equal text has no effect and no repaint. ItemTextChanging comes before the store
    // is written, while the old text can still be read.
    if ((mask & TVIF_TEXT) && !FStore->TextEquals(item, Item.pszText)) {
        ItemTextChanging(NodeOfItem(item));
        FStore->SetTextOf(item, Item.pszText);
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
        // A stateMask of 0 means that every bit of state counts, in GetItem as well.
        const UINT sm = Item.stateMask ? Item.stateMask : ~0u;
        // These three bits are not written directly: the selection follows from Caret and is
        // ignored here, the drop highlight is a pointer in the store, and the expansion must pass
        // through SetExpandedState.
        const UINT keep = TVIS_SELECTED | TVIS_DROPHILITED | TVIS_EXPANDED;
        // Bits outside the mask and the kept ones survive. With State holding X and EXPANDED, a
        // mask of X and Y and a new state of Y, the result is Y and EXPANDED.
        const UINT newState = (item->State & ~(sm & ~keep)) | (Item.state & sm & ~keep);
        if (newState != item->State) {
            item->State = newState;
            changed = true;
        }
        // This way of opening or closing sends no expansion notifications and cannot be vetoed,
        // unlike ExpandItem. The store changes first, then the view is synchronised with it.
        if (sm & TVIS_EXPANDED) {
            const UINT e = Item.state & TVIS_EXPANDED;
            if ((item->State & TVIS_EXPANDED) != e) {
                FStore->SetExpandedState(item, e != 0);
                SyncViewExpanded(item);
            }
        }
        if (sm & TVIS_DROPHILITED) {
            // One item at most has the highlight. Giving it to this item takes it from the former
            // one, which then needs a repaint as well; clearing the bit has an effect just when
            // this item holds the highlight.
            TTreeItem *old = FStore->DropHilite;
            if (Item.state & TVIS_DROPHILITED)
                FStore->DropHilite = item;
            else if (old == item)
                FStore->DropHilite = nullptr;
            if (old != FStore->DropHilite) {
                UpdateItemRow(old);
                changed = true;
            }
        }
    }
    // While a reset is open the model must not signal changes of single rows; the end of the reset
    // makes the view read everything again.
    if (changed && !FStore->ResetOpen()) {
        const QModelIndex i = FModel->IndexOf(item);
        emit FModel->dataChanged(i, i); // repaints the row, its button too
    }
    return true;
}

bool TCustomTreeView::GetItem(TTVItem &Item) const
{
    TTreeItem *item = FStore ? FStore->ItemOf(Item.hItem) : nullptr;
    if (!item)
        return false;
    // Fields not named in mask are left as the caller had them.
    if (Item.mask & TVIF_TEXT)
        Item.pszText = FStore->TextOf(item);
    if (Item.mask & TVIF_IMAGE)
        Item.iImage = item->Image;
    if (Item.mask & TVIF_SELECTEDIMAGE)
        Item.iSelectedImage = item->SelectedImage;
    if (Item.mask & TVIF_PARAM)
        Item.lParam = item->lParam;
    // The answer is whether the item has a button, not the raw CChildren value that SetItem
    // stored.
    if (Item.mask & TVIF_CHILDREN)
        Item.cChildren = FStore->HasButton(item) ? 1 : 0;
    if (Item.mask & TVIF_STATE) {
        UINT s = item->State;
        // The selected and highlighted bits are put together from the store's two pointers, so
        // they cannot go stale in an item's State.
        if (FStore->Caret == item)
            s |= TVIS_SELECTED;
        if (FStore->DropHilite == item)
            s |= TVIS_DROPHILITED;
        Item.state = s & (Item.stateMask ? Item.stateMask : ~0u);
    }
    return true;
}

LRESULT TCustomTreeView::Notify(int Code, NMTREEVIEW &Info)
{
    // Callers fill in the action and the items; the header is added here. For a notification sent
    // before a change, a result other than 0 means refused.
    Info.hdr = NMHDR{this, 0, Code};
    return Perform(CN_NOTIFY, 0, LPARAM(&Info));
}

namespace {
// How a notification names an item.
constexpr UINT kNotifyMask = TVIF_HANDLE | TVIF_PARAM | TVIF_STATE | TVIF_TEXT;
} // namespace

void TCustomTreeView::SetCaret(HTREEITEM Item, UINT Cause, bool Vetoable, bool &Vetoed)
{
    Vetoed = false;
    TTreeItem *old = FStore->Caret;
    if (old == Item)
        return;
    NMTREEVIEW nm;
    nm.action = Cause;
    // Both snapshots are taken before any handler runs, so the old item can be reported even if a
    // handler deletes it.
    nm.itemOld = ItemSnapshot(FStore.get(), old, kNotifyMask);
    nm.itemNew = ItemSnapshot(FStore.get(), Item, kNotifyMask);
    // The question is sent even when a veto would not count, so handlers see the same pair of
    // notifications in both cases. Vetoable is false when the caret must leave an item that is
    // deleted or hidden.
    if (Notify(TVN_SELCHANGING, nm) != 0 && Vetoable) {
        Vetoed = true;
        return;
    }
    // A handler of TVN_SELCHANGING may have deleted the target. The caret then stays as it is, and
    // Vetoed stays false because nobody refused.
    if (Item && !FStore->IsItem(Item))
        return;
    FStore->Caret = Item;
    // During an open reset there are no valid indexes to move to. AfterModelReset brings the view
    // to the caret later, but TVN_SELCHANGED is sent right away.
    if (!FStore->ResetOpen()) {
        static_cast<TSelectionModel *>(FView->selectionModel())->SetCurrentQuietly(FModel->IndexOf(Item));
        UpdateItemRow(old);
        UpdateItemRow(Item);
    }
    // The first snapshot can be out of date by now, so the new item is described afresh from the
    // present caret.
    nm.itemNew = ItemSnapshot(FStore.get(), FStore->Caret, kNotifyMask);
    Notify(TVN_SELCHANGED, nm);
}

bool TCustomTreeView::SelectItem(WPARAM Code, HTREEITEM Handle, UINT Cause)
{
    // A null handle is valid and clears the caret or the drop highlight; a handle that is not null
    // but unknown is an error.
    TTreeItem *item = Handle ? FStore->ItemOf(Handle) : nullptr;
    if (Handle && !item)
        return false;
    switch (Code) {
    case TVGN_CARET: {
        bool vetoed = false;
        SetCaret(item, Cause, true, vetoed);
        if (vetoed)
            return false;
        if (item)
            EnsureItemVisible(item);
        return true;
    }
    case TVGN_DROPHILITE: {
        TTreeItem *old = FStore->DropHilite;
        FStore->DropHilite = item;
        if (old != item && !FStore->ResetOpen()) {
            UpdateItemRow(old);
            UpdateItemRow(item);
        }
        return true;
    }
    case TVGN_FIRSTVISIBLE:
        if (!item)
            return false;
        for (TTreeItem *p = item->Parent; p && p != FStore->Root(); p = p->Parent)
            if (!(p->State & TVIS_EXPANDED))
                ExpandItem(TVE_EXPAND, p);
        // The closed ancestors have been opened first, because a row inside a closed branch has no
        // place to scroll to. During an open reset the scrolling is left out and the call still
        // succeeds.
        if (!FStore->ResetOpen())
            FView->scrollTo(FModel->IndexOf(item), QAbstractItemView::PositionAtTop);
        return true;
    default: return false;
    }
}

void TCustomTreeView::EnsureItemVisible(HTREEITEM Item)
{
    if (!Item)
        return;
    // The closed ancestors are collected before any is opened, so the walk up the parent links is
    // over when handlers start to run. For C inside B inside A, the list is B, A, and the opening
    // goes from the outside in: A, then B.
    std::vector<TTreeItem *> collapsed;
    for (TTreeItem *p = Item->Parent; p && p != FStore->Root(); p = p->Parent)
        if (!(p->State & TVIS_EXPANDED))
            collapsed.push_back(p);
    for (auto it = collapsed.rbegin(); it != collapsed.rend(); ++it)
        ExpandItem(TVE_EXPAND, *it);
    // Expansion handlers may have deleted the item or opened a batch, so both are checked again
    // after the loop.
    if (!FStore->ResetOpen() && FStore->IsItem(Item))
        FView->scrollTo(FModel->IndexOf(Item));
}

bool TCustomTreeView::ExpandItem(UINT Action, HTREEITEM Handle)
{
    TTreeItem *item = FStore->ItemOf(Handle);
    if (!item)
        return false;
    const bool expanded = item->State & TVIS_EXPANDED;
    // TVE_TOGGLE consists of the collapse and the expand bit, so masking with it drops further
    // flags. Both bits together mean toggle and are resolved to one of them; no bit at all ends in
    // the false below.
    UINT action = Action & TVE_TOGGLE;
    if (action == TVE_TOGGLE)
        action = expanded ? TVE_COLLAPSE : TVE_EXPAND;
    if (action == TVE_EXPAND) {
        // An item already in the wanted state counts as success and sends no notifications. An
        // item without a button cannot be opened.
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
    nm.itemNew = ItemSnapshot(FStore.get(), item, kNotifyMask);
    if (Notify(TVN_ITEMEXPANDING, nm) != 0)
        return false;
    if (action == TVE_EXPAND) {
        FStore->SetExpandedState(item, true);
        // This bit is not taken away on collapse, so it tells later whether the item was ever
        // opened through here.
        item->State |= TVIS_EXPANDEDONCE;
    } else {
        FStore->SetExpandedState(item, false);
        TTreeItem *caret = FStore->Caret;
        // A caret inside the closed branch would be hidden, so it moves up to the closed item, and
        // no handler can refuse that. The walk starts at the caret's parent: a caret on the item
        // itself stays untouched.
        for (TTreeItem *p = caret ? caret->Parent : nullptr; p && p != FStore->Root(); p = p->Parent)
            if (p == item) {
                bool vetoed = false;
                SetCaret(item, TVC_UNKNOWN, false, vetoed);
                break;
            }
    }
    SyncViewExpanded(item);
    // The first snapshot showed the state before the change. Handlers of TVN_ITEMEXPANDED get the
    // new one.
    nm.itemNew = ItemSnapshot(FStore.get(), item, kNotifyMask);
    Notify(TVN_ITEMEXPANDED, nm);
    return true;
}

void TCustomTreeView::SyncViewExpanded(HTREEITEM Item)
{
    if (FView)
        FView->ExpansionChanged(Item);
}

void TCustomTreeView::UpdateItemRow(HTREEITEM Item)
{
    // Callers pass items they have not checked, such as the former caret, which may be null or
    // deleted by a handler. IsItem has to come before Item->Parent is read; the root has no parent
    // and no row.
    if (Item && FView && FStore && !FStore->ResetOpen() && FStore->IsItem(Item) && Item->Parent)
        FView->update(FModel->IndexOf(Item));
}

void TCustomTreeView::UserToggle(HTREEITEM Item)
{
    // Restored also when an expansion handler raises: a cause left behind
    // would be reported with the next selection the program makes.
    const QScopedValueRollback cause(FInputCause, TVC_BYMOUSE);
    ExpandItem(TVE_TOGGLE, Item);
}

HWND TCustomTreeView::EditLabel(HTREEITEM Handle)
{
    TTreeItem *item = FStore->ItemOf(Handle);
    if (!item || FReadOnly)
        return nullptr;
    // A running edit is committed and closed first, since FEditor and FEditItem hold one edit at a
    // time.
    if (FEditor)
        EndEditLabelNow(false);
    EnsureItemVisible(item);
    if (FStore->ResetOpen())
        return nullptr;
    // The pointer is cleared so that its value after edit tells whether an editor was made. It is
    // set while FView->edit runs, with FEditOpening raised for that time.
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
    di.item = ItemSnapshot(FStore.get(), item, kNotifyMask);
    // The notification comes after the editor exists, so a handler can reach it with
    // TVM_GETEDITCONTROL. The handler may also have ended the edit itself, which is why FEditor is
    // tested again. A refused editor is closed with FEditVetoed set, so no end notification
    // follows.
    if (Perform(CN_NOTIFY, 0, LPARAM(&di)) != 0 || !FEditor) {
        if (FEditor) {
            FEditVetoed = true;
            FView->CloseLabelEditor(FEditor, QAbstractItemDelegate::RevertModelCache);
        }
        return nullptr;
    }
    FEditor->setFocus(Qt::OtherFocusReason);
    FEditor->selectAll();
    return FEditor;
}

void TCustomTreeView::EditorClosed(QWidget *Editor, bool Committed, const QString &Text)
{
    // An editor that is no longer the current one may still report its closing; it must not end
    // the edit that replaced it.
    if (!FEditor || Editor != FEditor)
        return;
    // The flag holds for one closing and is taken back here, otherwise the next regular edit would
    // end without its notification.
    if (FEditVetoed) {
        FEditVetoed = false;
        FEditor = nullptr;
        FEditItem = nullptr;
        return;
    }
    TTreeItem *item = FEditItem;
    NMTVDISPINFO di;
    di.hdr = NMHDR{this, 0, TVN_ENDLABELEDIT};
    di.item = ItemSnapshot(FStore.get(), item, kNotifyMask);
    // A null text means cancelled. A label committed as empty must therefore be empty but not
    // null, or handlers would take it for a cancelled edit.
    di.item.pszText = Committed ? (Text.isNull() ? QString(u""_qs) : Text) : QString();
    const LRESULT accept = Perform(CN_NOTIFY, 0, LPARAM(&di));
    // The handler may have deleted the item, so it is looked up again before the text is stored. A
    // result of 0 leaves the label alone.
    if (accept && Committed && FStore && FStore->IsItem(item)) {
        TTVItem v;
        v.mask = TVIF_HANDLE | TVIF_TEXT;
        v.hItem = item;
        v.pszText = Text;
        SetItem(v);
    }
    FEditor = nullptr;
    FEditItem = nullptr;
    if (FView && !FDestroying)
        FView->setFocus(Qt::OtherFocusReason);
}

bool TCustomTreeView::EndEditLabelNow(bool Cancel)
{
    if (!FEditor)
        return false;
    // Committing can run code that destroys the editor. The guarded pointer then becomes null,
    // where a plain one would dangle. The commit has to come before the close, while the text can
    // still be read.
    QPointer<TInplaceEdit> editor = FEditor;
    if (!Cancel)
        FView->CommitLabelEditor(editor);
    FView->CloseLabelEditor(editor,
                            Cancel ? QAbstractItemDelegate::RevertModelCache : QAbstractItemDelegate::SubmitModelCache);
    return true;
}

bool TCustomTreeView::SortChildren(HTREEITEM Parent, bool Recurse, PFNTVCOMPARE Compare, LPARAM Data)
{
    TTreeItem *parent = (!Parent || Parent == TVI_ROOT) ? FStore->Root() : FStore->ItemOf(Parent);
    if (!parent)
        return false;
    std::function<bool(TTreeItem *, TTreeItem *)> less;
    // The callback gets the lParam values of the two items and the caller's Data, not the items. A
    // negative result puts the first one in front.
    if (Compare)
        less = [Compare, Data](TTreeItem *a, TTreeItem *b) { return Compare(a->lParam, b->lParam, Data) < 0; };
    else
        less = [store = FStore.get()](TTreeItem *a, TTreeItem *b) {
            return store->TextOf(a).compare(store->TextOf(b), Qt::CaseInsensitive) < 0;
        };
    FStore->Sort(parent, less);
    if (Recurse) {
        // The walk has to end behind the subtree. With A holding B and C and followed by D,
        // sorting A stops at D. If A is the last of its siblings, the search climbs until an
        // ancestor has a next one. Sorting below parent does not move this item, so the mark stays
        // good during the walk.
        TTreeItem *stop = nullptr;
        if (parent != FStore->Root())
            for (TTreeItem *t = parent; t && t != FStore->Root(); t = t->Parent)
                if ((stop = FStore->NextSibling(t)))
                    break;
        // Pre-order from the first item below parent to the first one after
        // its subtree (none when parent is the root or ends the tree); each
        // family is sorted before the walk steps into it.
        for (TTreeItem *t = FStore->Next(parent); t && t != stop; t = FStore->Next(t))
            if (t->ChildCount() > 1)
                FStore->Sort(t, less);
    }
    if (FView)
        FView->viewport()->update();
    return true;
}

HTREEITEM TCustomTreeView::NextItem(WPARAM Code, HTREEITEM Handle) const
{
    if (!FStore)
        return nullptr;
    // A null or unknown handle is no error here: the codes that need an item answer null, and the
    // others ignore it.
    TTreeItem *item = FStore->ItemOf(Handle);
    switch (Code) {
    case TVGN_ROOT: return FStore->FirstChild(FStore->Root());
    case TVGN_NEXT: return item ? FStore->NextSibling(item) : nullptr;
    case TVGN_PREVIOUS: return item ? FStore->PrevSibling(item) : nullptr;
    case TVGN_PARENT: return item && item->Parent != FStore->Root() ? item->Parent : nullptr;
    // Without a known item the first top-level item is returned, so a walk over the tree can begin
    // with a null handle.
    case TVGN_CHILD: return item ? FStore->FirstChild(item) : FStore->FirstChild(FStore->Root());
    case TVGN_FIRSTVISIBLE:
        // During an open reset the view has no usable row positions, so the first top-level item
        // stands in for the topmost row.
        if (FStore->ResetOpen() || !FView)
            return FStore->FirstChild(FStore->Root());
        // The row under the upper left corner is looked up. Root as the answer means that no row
        // lies there, and the root must not be handed out as an item.
        return FModel->ItemAt(FView->indexAt(QPoint(1, 1))) == FStore->Root()
                   ? nullptr
                   : FModel->ItemAt(FView->indexAt(QPoint(1, 1)));
    case TVGN_NEXTVISIBLE: return item && FStore->IsVisible(item) ? FStore->NextVisible(item) : nullptr;
    case TVGN_PREVIOUSVISIBLE: return item && FStore->IsVisible(item) ? FStore->PrevVisible(item) : nullptr;
    case TVGN_DROPHILITE: return FStore->DropHilite;
    case TVGN_CARET: return FStore->Caret;
    case TVGN_LASTVISIBLE: return FStore->LastVisible();
    default: return nullptr;
    }
}

void TCustomTreeView::BeginBulk()
{
    // Remembered without a window too: the store made at the first insert
    // starts inside the batch (BeginUpdate on a fresh control is common).
    FRedrawOff = true;
    // Batches are not counted: a second call changes nothing, and the first EndBulk ends the
    // batch. The early return also protects the scroll position saved by the first call.
    if (!FStore || FStore->Batching())
        return;
    // The position is read before the batch begins, because the reset makes the view lose it.
    FTopSaved = TPoint{FView->horizontalScrollBar()->value(), FView->verticalScrollBar()->value()};
    FStore->BeginBatch();
}

void TCustomTreeView::EndBulk()
{
    FRedrawOff = false;
    if (!FStore || !FStore->Batching())
        return;
    // The view needs restoring just when EndBatch returns true; otherwise its current row and
    // scroll position are left alone.
    if (FStore->EndBatch())
        AfterModelReset();
}

void TCustomTreeView::AfterModelReset()
{
    // The view reads the expanded items from the store; the reset made it
    // forget its current row and scroll range only.
    if (FStore->Caret)
        static_cast<TSelectionModel *>(FView->selectionModel())->SetCurrentQuietly(FModel->IndexOf(FStore->Caret));
    // The scroll range must be brought up to date first, since a scroll bar limits a value to its
    // present range: with a range still at 0, a saved 300 would end as 0. A saved position of 0
    // needs no restoring.
    if (FTopSaved.Y > 0) {
        FView->UpdateScrollRange();
        FView->verticalScrollBar()->setValue(FTopSaved.Y);
    }
}

} // namespace qmv
