// TDBTreeView writing back: items inserted, moved and renamed become records,
// parent values and list-field texts; the in-place label edit edits the list
// field.
//
// Item messages only note what happened; the write runs at the view's next
// window message, before that message is handled:
//
//   TVM_INSERTITEM ──> VM_INSERTITEM: a new item (FNewNode) or an item the
//        │             platform's MoveTo re-inserted under another parent
//        │             (FMovedNode); a write message is posted
//   next message ──> WndProc: pending insertion, pending move, the message
//                    itself, then (TVM_SETITEM with a text) the text write
//
// Each write is one change group: when it fails, the dataset is left as it
// was (an insert or edit under way is cancelled), the tree is put back to
// show it (a new item goes again, a moved item returns under the item of
// its old parent, a renamed item shows the record's text again) and the error
// goes to whoever sent the message. A failed write is not tried again.
#include "dbtree/dbtr_bde.h"
#include "dbtree/tdbtreeview.h"
#include "platform/db/tchangegroup.h"
#include "platform/db/tdataset.h"
#include "platform/db/tfield.h"
#include "platform/widgets/tinplaceedit.h"
#include "platform/widgets/windowing.h"

#include <QScopeGuard>
#include <QScopedValueRollback>

#include <exception>
#include <utility>

namespace qmv {

namespace {

// Posted to the view after an item message noted a write, so that the write
// follows in a running program even when nothing else sends the view a
// message. It arrives from the event loop, outside every item operation.
constexpr UINT CM_DBTREEWRITEPENDING = CM_BASE + 0x100;

// Undoes what a failed write left in the dataset: an insert or edit under way
// is cancelled.
void CancelPending(TDataSet *DataSet)
{
    if (DataSet && (DataSet->State() == dsInsert || DataSet->State() == dsEdit))
        Guarded([DataSet] { DataSet->Cancel(); });
}

} // namespace

// The view's own work that item messages must not interrupt with a write:
// loading, refreshing a record, copying, moving, deleting, mirroring a field
// change of the record being edited.
bool TDBTreeView::InOwnWork() const
{
    return FBusy || FRefreshingRecord || FCopying || FMoving || FDeleting || FHoldingLoads;
}

bool TDBTreeView::GoToRecordOf(TDataSet *DataSet, const Variant &Key)
{
    const bool current = DataSet->State() != dsInsert && VarValuesEqual(FKeyFieldObj->AsVariant(), Key);
    return current || DBTrDataSetLocate(DataSet, FKeyFieldObj->FieldName(), Key, {});
}

void TDBTreeView::PostWriteMessage()
{
    if (FWritePosted)
        return;
    FWritePosted = PostMessage(Handle(), CM_DBTREEWRITEPENDING);
}

// The item goes away: nothing may be written for it any more.
void TDBTreeView::ForgetNode(TTreeNode *Node)
{
    if (!Node)
        return;
    if (Node == FNewNode) {
        FNewNode = nullptr;
        FInsertPending = false;
    }
    if (Node == FMovedNode || Node == FMovedNodeParent) {
        FMovedNode = nullptr;
        FMovedNodeParent = nullptr;
    }
    if (Node == FWritingNode)
        FWritingNode = nullptr;
}

void TDBTreeView::VM_INSERTITEM(TMessage &Message)
{
    const auto *insert = reinterpret_cast<const TTVInsertStruct *>(Message.LParam);
    TCustomAutoTreeView::Dispatch(Message);
    if (FRefreshingRecord || FBusy || FCopying)
        return;
    if (FMoving) {
        // The base view's move notes its moved item itself once the items
        // are in place: that write needs a message too.
        PostWriteMessage();
        return;
    }
    const auto handle = reinterpret_cast<HTREEITEM>(Message.Result);
    TTreeNode *node = handle ? Items()->GetNode(handle) : nullptr;
    if (!node)
        return;
    // A node that still has another item is being re-inserted by MoveTo.
    if (node->ItemId() && node->ItemId() != handle && !FMoveOldItem)
        FMoveOldItem = node->ItemId();
    if (TDBTreeNode *entry = FDBTreeNodes->GetDBTreeNodeByTreeNode(node)) {
        TTreeNode *parent =
            insert && insert->hParent && insert->hParent != TVI_ROOT ? Items()->GetNode(insert->hParent) : nullptr;
        // Where the record says the item belongs; a record that is its own
        // parent stands at the top level.
        TTreeNode *recorded = FDBTreeNodes->GetTreeNode(entry->ParentValue());
        if (recorded == node)
            recorded = nullptr;
        if (recorded != parent) {
            FMovedNode = node;
            FMovedNodeParent = parent;
        }
    } else {
        FNewNode = node;
    }
    FInsertPending = true;
    PostWriteMessage();
}

void TDBTreeView::WndProc(TMessage &Message)
{
    if (Message.Msg == CM_DBTREEWRITEPENDING) {
        // From the event loop: no MoveTo is under way any more (one that
        // raised half way never deleted its old item).
        FWritePosted = false;
        FMoveOldItem = nullptr;
    }
    WritePendingChanges();
    TCustomAutoTreeView::WndProc(Message);
    if (Message.Msg == TVM_DELETEITEM && FMoveOldItem && reinterpret_cast<HTREEITEM>(Message.LParam) == FMoveOldItem)
        FMoveOldItem = nullptr; // the move is complete
    if (Message.Msg == TVM_SETITEM && Message.LParam && !InOwnWork() && !IsEditing()) {
        const auto &item = *reinterpret_cast<const TTVItem *>(Message.LParam);
        if ((item.mask & TVIF_TEXT) && item.hItem && item.hItem != TVI_ROOT)
            WriteItemText(item);
    }
}

void TDBTreeView::WritePendingChanges()
{
    if (FMoveOldItem || InOwnWork())
        return;
    if (FInsertPending && FNewNode && FDataLink && FDataLink->Active() && IsBound())
        WritePendingInsertion();
    if (FMovedNode && !InOwnWork() && !FMoveOldItem)
        WritePendingMove();
}

// A new item becomes a new record: key, parent value, the item's text in the
// list field. Its registry entry is made once the record is stored, so that
// a failure has only the item to take away again.
void TDBTreeView::WritePendingInsertion()
{
    TTreeNode *node = std::exchange(FNewNode, nullptr);
    FInsertPending = false;
    TDataSet *ds = FDataLink->DataSet();
    Variant key;
    {
        const QScopedValueRollback busy(FBusy, true);
        const QScopedValueRollback writing(FWritingNode, node);
        TDataSetBracket controls(ds, TDataSetBracket::ControlsOnly);
        Variant parentValue;
        try {
            TChangeGroup group(ds);
            try {
                TTreeNode *parent = node->Parent();
                TDBTreeNode *parentEntry = parent ? FDBTreeNodes->GetDBTreeNodeByTreeNode(parent) : nullptr;
                // The parent's children are read before the key is made: one
                // of them may hold the key the registry would suggest.
                if (parentEntry && FOptions.Contains(trSmartRecordLoad))
                    parentEntry->SetChildLoaded(true);
                if (!FWritingNode)
                    return; // the load took the item away: nothing to write
                key = NewKeyAfter(LargestKnownKey());
                // Without a RootValue a top-level record is its own parent.
                const bool ownParent = !parent && FRootValue.IsNull();
                if (parent)
                    parentValue = parentEntry ? parentEntry->KeyFieldValue() : Variant();
                else
                    parentValue = ownParent ? key : FRootValue;
                ds->Append();
                FParentFieldObj->SetAsVariant(parentValue);
                if (FListFieldObj != FKeyFieldObj && FListFieldObj != FParentFieldObj)
                    FListFieldObj->SetAsString(node->Text());
                if (FKeyFieldObj->IsNull()) {
                    FKeyFieldObj->SetAsVariant(key);
                } else {
                    // The dataset gave the record its key while appending.
                    key = FKeyFieldObj->AsVariant();
                    if (ownParent) {
                        parentValue = key;
                        FParentFieldObj->SetAsVariant(key);
                    }
                }
                ds->Post();
                group.Commit();
            } catch (...) {
                CancelPending(ds);
                throw;
            }
        } catch (...) {
            // Nothing was created: the item goes again, so that the tree
            // shows the table. FBusy keeps its deletion from any record.
            Guarded([&] {
                if (FWritingNode)
                    FWritingNode->Delete();
            });
            throw;
        }
        TDBTreeNode *entry = TDBTreeNode::Create(FDBTreeNodes.get(), key);
        entry->SetParentValue(parentValue);
        entry->SetTreeNode(node);
        if (FOptions.Contains(trUseNodeData))
            node->SetData(entry);
        entry->SetListText(FListFieldObj->Text());
        node->SetText(GetDisplayText());
        if (OnAddNewItem) {
            TDBTreeNode *added = entry;
            OnAddNewItem(nullptr, added);
        }
        controls.Restore();
    }
    if (TTreeNode *item = FDBTreeNodes->GetTreeNode(key))
        item->SetSelected(true);
}

// A moved item's record gets the parent value of where the item now stands.
void TDBTreeView::WritePendingMove()
{
    // Cleared first: a write that fails is reported once, not tried again by
    // every later message.
    TTreeNode *node = std::exchange(FMovedNode, nullptr);
    FMovedNodeParent = nullptr;
    TDBTreeNode *entry = FDBTreeNodes->GetDBTreeNodeByTreeNode(node);
    if (!entry || !IsBound() || !FDataLink->Active())
        return;
    TDataSet *ds = FDataLink->DataSet();
    const QScopedValueRollback busy(FBusy, true);
    const QScopedValueRollback writing(FWritingNode, node);

    TTreeNode *parentItem = node->Parent();
    TDBTreeNode *parentEntry = parentItem ? FDBTreeNodes->GetDBTreeNodeByTreeNode(parentItem) : nullptr;
    Variant parentValue;
    if (parentEntry)
        parentValue = parentEntry->KeyFieldValue();
    else if (!FRootValue.IsNull() && (!parentItem || FOptions.Contains(trSmartRecordLoad)))
        parentValue = FRootValue;
    else
        parentValue = entry->KeyFieldValue();
    const Variant oldParentValue = entry->ParentValue();
    const Variant key = entry->KeyFieldValue();
    entry->SetParentValue(parentValue);
    try {
        // Controls off and back on the record the cursor was on.
        TDataSetBracket bracket(ds);
        {
            TChangeGroup group(ds);
            try {
                if (GoToRecordOf(ds, key)) {
                    ds->Edit();
                    FParentFieldObj->SetAsVariant(parentValue);
                    ds->Post();
                }
                group.Commit();
            } catch (...) {
                CancelPending(ds);
                throw;
            }
        }
        bracket.Restore();
    } catch (...) {
        // The record keeps its parent: the item goes back under that
        // parent's item (the top level when it has none).
        Guarded([&] {
            if (FDBTreeNodes->Owns(entry))
                entry->SetParentValue(oldParentValue);
            TTreeNode *moved = FWritingNode;
            if (!moved)
                return;
            TTreeNode *back = FDBTreeNodes->GetTreeNode(oldParentValue);
            if (back == moved || (back && back->HasAsParent(moved)))
                back = nullptr;
            if (moved->Parent() == back)
                return;
            const QScopedValueRollback moving(FMoving, true);
            if (back)
                moved->MoveTo(back, naAddChild);
            else
                moved->MoveTo(nullptr, naAdd);
        });
        throw;
    }
}

// Code set an item's text: the text goes into the list field of the item's
// record. The selection and the dataset end where they were.
void TDBTreeView::WriteItemText(const TTVItem &Item)
{
    if (ReadOnly() || !IsBound() || !FDisplayFields.isEmpty() || !FDataLink->Active())
        return;
    TDataSet *ds = FListFieldObj->DataSet();
    if (!ds || !ds->CanModify() || FListFieldObj->ReadOnly())
        return;
    TTreeNode *node = Items()->GetNode(Item.hItem);
    TDBTreeNode *entry = node ? FDBTreeNodes->GetDBTreeNodeByTreeNode(node) : nullptr;
    if (!entry)
        return;
    const QString text = node->Text();
    const Variant key = entry->KeyFieldValue();
    TTreeNode *remembered = Selected();
    const Variant rememberedKey = remembered ? FDBTreeNodes->GetKeyFieldValue(remembered) : Variant();
    const TBookmark before = ds->State() == dsBrowse ? ds->GetBookmark() : TBookmark();

    const QScopedValueRollback busy(FBusy, true);
    const QScopedValueRollback writing(FWritingNode, node);
    TDataSetBracket controls(ds, TDataSetBracket::ControlsOnly);
    Perform(WM_SETREDRAW, 0, 0);
    const auto redraw = qScopeGuard([this] { Guarded([this] { Perform(WM_SETREDRAW, 1, 0); }); });

    std::exception_ptr failure;
    try {
        if (node != Selected())
            Perform(TVM_SELECTITEM, TVGN_CARET, reinterpret_cast<LPARAM>(node->ItemId()));
        if (GoToRecordOf(ds, key) && FListFieldObj->Text() != text) {
            TChangeGroup group(ds);
            try {
                ds->Edit();
                FListFieldObj->SetText(text);
                ds->Post();
                group.Commit();
            } catch (...) {
                CancelPending(ds);
                throw;
            }
            entry->SetListText(FListFieldObj->Text());
        }
    } catch (...) {
        failure = std::current_exception();
        // The item shows what its record holds.
        Guarded([&] {
            if (!FWritingNode)
                return;
            const bool onRecord = VarValuesEqual(FKeyFieldObj->AsVariant(), key);
            FWritingNode->SetText(onRecord ? GetDisplayText() : entry->ListText());
        });
    }

    // The selection goes back, and the dataset with it to the selected
    // item's record (or, with nothing selected, to the record it was on).
    auto back = [&] {
        if (remembered != Selected())
            Perform(TVM_SELECTITEM, TVGN_CARET, reinterpret_cast<LPARAM>(remembered ? remembered->ItemId() : nullptr));
        if (!rememberedKey.IsNull()) {
            if (ds->State() == dsInsert || !VarValuesEqual(FKeyFieldObj->AsVariant(), rememberedKey))
                DBTrDataSetLocate(ds, FKeyFieldObj->FieldName(), rememberedKey, {});
        } else if (!remembered && before && ds->BookmarkValid(before)) {
            ds->GotoBookmark(before);
        }
    };
    if (failure) {
        Guarded(back);
        std::rethrow_exception(failure);
    }
    back();
    controls.Restore();
}

// The label edit begins: the user edits the raw list-field text of the item's
// record, with the dataset asked for edit state, in an editor limited to the
// field's display width whose characters the field checks.
void TDBTreeView::BeginLabelEdit(TMessage &Message)
{
    if (!FListFieldObj || Message.Result != 0)
        return; // no list field, or the edit was refused: nothing begins
    auto *info = reinterpret_cast<NMTVDISPINFO *>(Message.LParam);
    TTreeNode *node = GetNodeFromItem(info->item);
    auto *editor = reinterpret_cast<QWidget *>(Perform(TVM_GETEDITCONTROL));
    if (!node || !editor)
        return;
    TDataSet *ds = FListFieldObj->DataSet();
    try {
        // The field's text is the current record's: the edited item's record
        // is made current (selecting it moves the dataset there).
        if (node != Selected())
            node->SetSelected(true);
        TDBTreeNode *entry = FDBTreeNodes->GetDBTreeNodeByTreeNode(node);
        if (!entry || !FKeyFieldObj || !VarValuesEqual(FKeyFieldObj->AsVariant(), entry->KeyFieldValue())) {
            // Its record cannot be made current: editing would write into
            // another record.
            Message.Result = 1;
            return;
        }
        const QString text = FListFieldObj->Text();
        node->SetText(text);
        SendMessage(editor, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(&text));
        if (ds && ds->CanModify())
            FDataLink->Edit();
        FEditHandle = editor;
        // Never shorter than the text it holds: a limit below it would cut
        // the value when the edit is accepted. A memo holds text of any
        // length; its display width (a column width) is no limit for it.
        const int limit = FListFieldObj->IsBlob() ? 0 : qMax(FListFieldObj->DisplayWidth(), int(text.size()));
        SendMessage(editor, EM_LIMITTEXT, WPARAM(limit));
        FOldEditProc = GetWindowProc(editor);
        if (!FEditInstance)
            FEditInstance = [this](TMessage &M) { EditWndProc(M); };
        SetWindowProc(editor, FEditInstance);
    } catch (const std::exception &e) {
        // The notification may not pass an error on: the edit is refused
        // and the user told through the application's handler.
        Message.Result = 1;
        Guarded([&] {
            if (Selected() == node && VarValuesEqual(FKeyFieldObj->AsVariant(), FDBTreeNodes->GetKeyFieldValue(node)))
                node->SetText(GetDisplayText());
        });
        HandleException(e);
    }
}

void TDBTreeView::EditWndProc(TMessage &Message)
{
    if (Message.Msg == WM_CHAR && FListFieldObj) {
        const QChar c(char16_t(Message.WParam));
        TDataSet *ds = FListFieldObj->DataSet();
        if (!ds || !ds->CanModify() || FListFieldObj->ReadOnly())
            return;
        // Control characters (backspace) are the editor's, not the value's.
        if (c.unicode() >= 0x20 && !FListFieldObj->IsValidChar(c)) {
            MessageBeep(0);
            return;
        }
    }
    if (FOldEditProc)
        FOldEditProc(Message);
    else if (auto *editor = qobject_cast<TInplaceEdit *>(FEditHandle.data()))
        editor->DefWndProc(Message);
}

// Runs inside the editor's closing, which an error may not leave (the view
// would still count the editor as open): a refused text goes to the
// application's handler.
void TDBTreeView::Edit(const TTVItem &Item)
{
    TCustomAutoTreeView::Edit(Item);
    if (!FListFieldObj)
        return;
    const QScopedValueRollback busy(FBusy, true);
    TTreeNode *selected = Selected();
    TDataSet *ds = FListFieldObj->DataSet();
    try {
        if (!ReadOnly() && ds && selected && (ds->State() == dsEdit || ds->State() == dsInsert)) {
            // Posted when the dataset moves on (the next selection does).
            if (FListFieldObj->Text() != selected->Text())
                FListFieldObj->SetText(selected->Text());
        } else if (selected) {
            selected->SetText(FListFieldObj->Text());
        }
    } catch (const std::exception &e) {
        // The field refused the text: the item shows the record's text, and
        // an edit that changed nothing yet goes back to browsing.
        Guarded([&] {
            if (ds && ds->State() == dsEdit && !ds->Modified())
                ds->Cancel();
        });
        HandleException(e);
    }
    if (selected)
        Guarded([&] { selected->SetText(GetDisplayText()); });
}

} // namespace qmv
