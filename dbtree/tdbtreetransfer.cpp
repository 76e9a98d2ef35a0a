// TDBTreeView: the hooks through which the base view hands over node
// structures. Copies become records (InsertTreeNodeStructure), subtrees that
// leave the view take their records with them (DeleteNodeStructure and the
// item message), and each item's drawing attributes come from its entry.
//
// Every operation that writes several records runs in one TChangeGroup: a
// copy, a deletion, and a whole transfer between two views (RunNodeTransfer
// opens the scope; the source view's deletion joins it). When a record fails
// part way, the datasets undo what the operation wrote and the tree goes back
// to what it showed: copies are taken away again (DiscardCopiedNodes), a
// subtree whose deletion failed stays with its entries unmarked.
#include "dbtree/dbtr_bde.h"
#include "dbtree/tdbtreeview.h"
#include "platform/core/tstream.h"
#include "platform/db/tchangegroup.h"
#include "platform/db/tdataset.h"
#include "platform/db/tfield.h"

#include <QScopedValueRollback>

#include <memory>
#include <optional>
#include <vector>

namespace qmv {

// One field value of a source record, held from the moment it is read until
// it is written into the copy. A blob is held as its whole content; a field
// whose counterpart in the target has the same type and room for it as its
// native value; any other field as a value, converted when it is written
// (a native value of one type read as another would be garbage). One holds
// the values of its field for every record of a copy in turn.
class TInsertFieldStruct : public TObject
{
public:
    TInsertFieldStruct(TField *Source, TField *Target)
        : FBuffer(new char[size_t(Source->DataSize()) + 1]()), FFieldName(Source->FieldName()), FSource(Source),
          FTarget(Target), FBlob(Source->IsBlob()), FTargetBlob(Target->IsBlob()),
          FNativeFits(Source->DataSize() > 0 && Target->DataType() == Source->DataType()
                      && Target->DataSize() <= Source->DataSize())
    {}

    std::unique_ptr<char[]> FBuffer;    // owned; the native value; unused when FStream or FValue holds it
    std::optional<TBlobStream> FStream; // a blob's content as read (a stream of its own); none for other fields
    QString FFieldName;
    Variant FValue; // the value, when the target field is of another type
    bool FNative = false;
    TField *FSource; // not owned; the field read
    TField *FTarget; // not owned; the field of the copy written
    bool FBlob;
    bool FTargetBlob; // asked once: the answer is a cast
    bool FNativeFits;
    bool FCaptured = false; // holds the value of the record read last
};

namespace {

bool IsIntegerField(const TField *Field)
{
    switch (Field->DataType()) {
    case ftSmallint:
    case ftInteger:
    case ftWord:
    case ftAutoInc:
    case ftLargeint: return true;
    default: return false;
    }
}

// Reads the value of its source field in the dataset's current record; holds
// none when it is null (a null value is not copied) or cannot be read. Each
// value is read once: a native value or a stream tells a null itself.
void CaptureField(TInsertFieldStruct &Value)
{
    TField *source = Value.FSource;
    Value.FCaptured = false;
    Value.FNative = false;
    Value.FValue = Variant();
    try {
        if (Value.FBlob) {
            // A reading stream holds the content it was made with, whatever
            // record the dataset moves to: it is kept as it is.
            source->DataSet()->CreateBlobStream(source, bmRead, Value.FStream);
            if (Value.FStream->IsNull()) {
                Value.FStream.reset();
                return;
            }
        } else if (Value.FNativeFits) {
            if (!source->GetData(Value.FBuffer.get()))
                return;
            Value.FNative = true;
        } else {
            Value.FValue = source->AsVariant();
            if (Value.FValue.IsNull())
                return;
        }
    } catch (const Exception &) {
        return; // this field is not copied; the others are
    }
    Value.FCaptured = true;
}

// Writes a captured value into its target field of the record being
// inserted. An error leaves this one field as the append made it (false).
bool WriteField(TDataSet *DataSet, TInsertFieldStruct &Value)
{
    TField *target = Value.FTarget;
    try {
        if (Value.FBlob) {
            if (Value.FTargetBlob) {
                // A memo into a memo (a blob into a blob) goes over as the
                // value read, without being made bytes and decoded again.
                std::optional<TBlobStream> write; // on the stack: no heap block per value
                DataSet->CreateBlobStream(target, bmWrite, write);
                write->TakeValue(*Value.FStream);
                write.reset(); // stores the value
            } else {
                Value.FStream->SetPosition(0);
                target->SetAsVariant(Variant(Value.FStream->ReadAll()));
            }
        } else if (Value.FNative) {
            target->SetData(Value.FBuffer.get());
        } else {
            target->SetAsVariant(Value.FValue);
        }
    } catch (const Exception &) {
        return false;
    }
    return true;
}

} // namespace

// The entry that an item stands for. With trUseNodeData an item's Data may
// still name an entry that the registry is removing (it lets go of the item
// first): that one is not the item's any more.
TDBTreeNode *TDBTreeView::EntryOfItem(TTreeNode *Node) const
{
    TDBTreeNode *entry = FDBTreeNodes->GetDBTreeNodeByTreeNode(Node);
    return entry && entry->TreeNode() == Node ? entry : nullptr;
}

// ---------------------------------------------------------------------------
// Taking a structure

void TDBTreeView::GetNodeStructure(TTreeNode *Node, TNodeStructure &Nodes)
{
    // A copy inside the view in smart loading is complete only once every
    // record below the node is loaded; a move inside it keeps its records
    // and loads nothing.
    if (Node && FCopying && !FDeleting && FOptions.Contains(trSmartRecordLoad))
        if (TDBTreeNode *entry = FDBTreeNodes->GetDBTreeNodeByTreeNode(Node))
            LoadSubtree(entry);
    TCustomAutoTreeView::GetNodeStructure(Node, Nodes);
}

void TDBTreeView::LoadWholeSubtree(TTreeNode *Node)
{
    // A subtree leaving for another view: a move deletes all of it here (see
    // VM_DELETEITEM), so all of it must travel.
    if (Node && FOptions.Contains(trSmartRecordLoad) && FDataLink->Active())
        if (TDBTreeNode *entry = FDBTreeNodes->GetDBTreeNodeByTreeNode(Node))
            LoadSubtree(entry);
}

// ---------------------------------------------------------------------------
// Subtrees loaded whole

bool TDBTreeView::LoadedSubtreesHold() const
{
    const TDataSet *ds = FDataLink ? FDataLink->DataSet() : nullptr;
    return ds && ds == FLoadedDataSet && ds->ContentStamp() == FLoadedStamp;
}

bool TDBTreeView::SubtreeLoaded(TDBTreeNode *Entry) const
{
    if (FLoadedSubtrees.empty() || !LoadedSubtreesHold())
        return false;
    // Up the items, which never form a cycle; an entry of the view's
    // registry per item (one that lost its item was forgotten with it).
    for (TTreeNode *n = Entry->TreeNode(); n; n = n->Parent())
        if (const TDBTreeNode *e = EntryOfItem(n); e && FLoadedSubtrees.count(e))
            return true;
    return false;
}

void TDBTreeView::LoadSubtree(TDBTreeNode *Entry)
{
    TDataSet *ds = FDataLink ? FDataLink->DataSet() : nullptr;
    if (!ds || !FParentFieldObj || SubtreeLoaded(Entry))
        return;
    if (!LoadedSubtreesHold()) {
        FLoadedSubtrees.clear();
        FLoadedDataSet = ds;
        FLoadedStamp = ds->ContentStamp();
    }
    Entry->LoadChildren(true);
    // A load writes nothing; one during which a record changed all the same
    // (a handler's write) proves nothing about the records.
    if (ds->ContentStamp() != FLoadedStamp) {
        ForgetLoadedSubtrees();
        return;
    }
    if (FDBTreeNodes->Owns(Entry) && Entry->TreeNode())
        FLoadedSubtrees.insert(Entry);
}

void TDBTreeView::ForgetLoadedSubtrees()
{
    ++FLoadedForgets;
    FLoadedSubtrees.clear();
}

// ---------------------------------------------------------------------------
// Copies become records

void TDBTreeView::InsertTreeNodeStructure(const TNodeStructure &SourceNodes, const TNodeStructure &NewNodes,
                                          bool CopyData)
{
    TDataSet *ds = FDataLink ? FDataLink->DataSet() : nullptr;
    if (!ds || !FDataLink->Active() || !IsBound() || NewNodes.isEmpty())
        return;
    // FBusy stays set until the controls are enabled again: the view has
    // made its entries itself and ignores the change that the enabling sends.
    const QScopedValueRollback busy(FBusy, true);
    TDataSetBracket controls(ds, TDataSetBracket::ControlsOnly);

    // The drop target's existing children are read before any new record
    // exists and before the first key is chosen: a later expansion does not
    // read the copies a second time, and no key of theirs is missed.
    TTreeNode *dropParent = NewNodes.first()->Parent();
    TDBTreeNode *dropEntry = dropParent ? FDBTreeNodes->GetDBTreeNodeByTreeNode(dropParent) : nullptr;
    if (dropEntry && FOptions.Contains(trSmartRecordLoad)) {
        dropEntry->SetChildLoaded(true);
        dropParent->SetHasChildren(true);
    }
    // The copies make a subtree loaded whole when no record but a copy has
    // a new key as its parent value: the keys come after the largest one
    // (no handler makes them), and no parent value reaches that far (a
    // parent value naming a record that is not there yet would make its
    // record a child of a copy). Subtrees loaded whole stay so when nothing
    // but these writes changed the records. Asked of integer fields only,
    // whose largest value the dataset keeps.
    const bool wholeCopies = FOptions.Contains(trSmartRecordLoad) && !OnCreateNewKeyValue && FParentFieldObj
                             && IsIntegerField(FKeyFieldObj) && IsIntegerField(FParentFieldObj);
    const bool loadedHeld = wholeCopies && LoadedSubtreesHold();
    const quint64 stampBefore = ds->ContentStamp();
    const quint64 forgetsBefore = FLoadedForgets;
    const Variant largestParent = wholeCopies ? ds->MaxValue(FParentFieldObj) : Variant();
    bool copiesWhole = wholeCopies;
    quint64 posts = 0;

    // With trSmartRecordCopy the other fields of each source record that this
    // dataset has too are copied; key and parent never are.
    auto *sourceView = SourceNodes.isEmpty() ? nullptr : dynamic_cast<TDBTreeView *>(SourceNodes.first()->TreeView());
    std::vector<std::unique_ptr<TInsertFieldStruct>> fields;
    TDataSet *sourceDs = nullptr;
    Variant sourceKey; // the source dataset's record before the copy
    if (CopyData && FOptions.Contains(trSmartRecordCopy) && sourceView && sourceView->FDataLink->Active()
        && sourceView->IsBound()) {
        sourceDs = sourceView->FDataLink->DataSet();
        sourceKey = sourceView->FKeyFieldObj->AsVariant();
        for (TField *f : sourceDs->FieldList()) {
            const QString name = f->FieldName();
            if (name.compare(FKeyField, Qt::CaseInsensitive) == 0
                || name.compare(FParentField, Qt::CaseInsensitive) == 0)
                continue;
            if (TField *target = ds->FindField(name); target && !target->Calculated() && !target->Lookup())
                fields.push_back(std::make_unique<TInsertFieldStruct>(f, target));
        }
    }
    // The source's key field, found once for the search of every record.
    const QList<TField *> sourceKeyFields{sourceDs ? sourceView->FKeyFieldObj : nullptr};
    // A copied field that is the list field gives the copy its text itself.
    const TInsertFieldStruct *listValue = nullptr;
    for (const auto &value : fields)
        if (value->FTarget == FListFieldObj)
            listValue = value.get();
    const bool otherSource = sourceDs && sourceView != this;
    // Another dataset's controls do not follow the reads either, and that
    // dataset comes back to its record (by bookmark: exact even where keys
    // repeat). On the dataset of this view the search by key does that.
    std::optional<TDataSetBracket> sourceKeep;
    if (otherSource && sourceDs != ds)
        sourceKeep.emplace(sourceDs);
    auto restoreSource = [&] {
        if (!otherSource)
            return;
        const QScopedValueRollback sourceBusy(sourceView->FBusy, true);
        if (sourceKeep) {
            sourceKeep->Restore();
            sourceKeep.reset();
        } else if (!sourceKey.IsNull()) {
            DBTrDataSetLocate(sourceDs, sourceView->FKeyFieldObj->FieldName(), sourceKey, {});
        }
    };

    TChangeGroup group(ds);
    try {
        // The source records are found before the first write, in one pass
        // whose lookups (item to entry, key to record) do not wait on each
        // other; between two inserts each would wait for memory alone. A
        // bookmark holds while the source dataset has changed by nothing but
        // the copies' own posts; otherwise the record is searched by key.
        std::vector<TBookmark> sourceRecords;
        if (!fields.empty()) {
            sourceRecords.resize(size_t(NewNodes.size()));
            const size_t n = size_t(qMin(NewNodes.size(), SourceNodes.size()));
            std::vector<const TDBTreeNode *> sourceEntries(n);
            for (size_t i = 0; i < n; ++i)
                sourceEntries[i] = sourceView->FDBTreeNodes->GetDBTreeNodeByTreeNode(SourceNodes[qsizetype(i)]);
            // Each search is asked for a few searches ahead of its turn.
            constexpr size_t kAhead = 8;
            for (size_t i = 0; i < n; ++i) {
                if (i + kAhead < n && sourceEntries[i + kAhead])
                    sourceDs->PrefetchLocate(sourceView->FKeyFieldObj, sourceEntries[i + kAhead]->KeyFieldValue());
                if (sourceEntries[i])
                    sourceDs->LocateBookmark(sourceKeyFields, {sourceEntries[i]->KeyFieldValue()}, sourceRecords[i]);
            }
        }
        const quint64 sourceStamp = sourceDs ? sourceDs->ContentStamp() : 0;
        auto sourceUnchanged = [&] {
            return sourceDs->ContentStamp() == sourceStamp + (sourceDs == ds ? posts : 0);
        };
        // The copies that are ancestors of the one being written, outermost
        // first: every new item's parent is one of them (pre-order) or stands
        // outside the copies.
        std::vector<std::pair<TTreeNode *, TDBTreeNode *>> copyAncestors;
        Variant key = LargestKnownKey();
        for (qsizetype i = 0; i < NewNodes.size(); ++i) {
            TTreeNode *copy = NewNodes[i];
            TTreeNode *source = i < SourceNodes.size() ? SourceNodes[i] : nullptr;
            key = NewKeyAfter(key);
            ds->PrefetchLocate(FKeyFieldObj, key); // where the post files the new key
            FDBTreeNodes->PrefetchKey(key);         // and where its entry goes
            if (i == 0 && copiesWhole && !largestParent.IsNull() && !VarValuesGreater(key, largestParent))
                copiesWhole = false;

            // The source record's values are read before the new record is
            // begun: on the view's own dataset, reading moves the cursor.
            for (auto &value : fields)
                value->FCaptured = false;
            // Tree order meets the stored records at random: the records
            // read next are asked for now, while this one is written.
            if (!fields.empty()) {
                if (const size_t ahead = size_t(i) + 2; ahead < sourceRecords.size())
                    sourceDs->PrefetchBookmark(sourceRecords[ahead], false);
                if (const size_t next = size_t(i) + 1; next < sourceRecords.size())
                    sourceDs->PrefetchBookmark(sourceRecords[next], true);
            }
            if (!fields.empty() && source) {
                const TBookmark &record = sourceRecords[size_t(i)];
                const bool marked = !record.IsNull() && sourceUnchanged() && sourceDs->BookmarkValid(record);
                TDBTreeNode *sourceEntry =
                    marked ? nullptr : sourceView->FDBTreeNodes->GetDBTreeNodeByTreeNode(source);
                if (marked || sourceEntry) {
                    bool found = true;
                    {
                        const QScopedValueRollback sourceBusy(sourceView->FBusy, true);
                        if (marked)
                            sourceDs->GotoBookmark(record);
                        else
                            found = sourceDs->Locate(sourceKeyFields, {sourceEntry->KeyFieldValue()});
                    }
                    if (found)
                        for (auto &value : fields)
                            CaptureField(*value);
                }
            }

            TDBTreeNode *entry = TDBTreeNode::Create(FDBTreeNodes.get(), key);
            Variant parentValue;
            TTreeNode *parent = copy->Parent();
            while (!copyAncestors.empty() && copyAncestors.back().first != parent)
                copyAncestors.pop_back();
            if (!copyAncestors.empty())
                parentValue = copyAncestors.back().second->KeyFieldValue();
            else if (parent)
                parentValue = FDBTreeNodes->GetKeyFieldValue(parent);
            else if (!FRootValue.IsNull() || FOptions.Contains(trSmartRecordLoad))
                parentValue = FRootValue;
            else
                parentValue = key; // without a root a top-level record is its own parent
            entry->SetParentValue(parentValue);
            entry->SetTreeNode(copy);
            if (FOptions.Contains(trUseNodeData))
                copy->SetData(entry);

            // One write per record: the copied values go in with the key,
            // parent and text. A copied field of the list field's name gives
            // the source's own value.
            ds->Append();
            FParentFieldObj->SetAsVariant(parentValue);
            if (FListFieldObj != FKeyFieldObj && FListFieldObj != FParentFieldObj
                && !(listValue && listValue->FCaptured))
                FListFieldObj->SetAsString(copy->Text());
            FKeyFieldObj->SetAsVariant(key);
            for (auto &value : fields)
                if (value->FCaptured && !WriteField(ds, *value) && value.get() == listValue)
                    FListFieldObj->SetAsString(copy->Text());
            ds->Post();
            ++posts;
            if (copiesWhole && !VarValuesEqual(FKeyFieldObj->AsVariant(), key))
                copiesWhole = false; // the dataset gave the record another key

            const QString listText = FListFieldObj->Text();
            // Mostly the text it has; a sorted view sorts on setting it.
            // Without display fields or a handler the shown text is the list
            // field's, read just now.
            const QString shown = FDisplayFields.isEmpty() && !OnSetDisplayItemText ? listText : GetDisplayText();
            if (!copy->TextIs(shown) || SortType() == stText || SortType() == stBoth)
                copy->SetText(shown);
            // An item that shows the list text holds it for its entry too
            // (the registry copies it before the item's text changes).
            if (shown != listText || !FDBTreeNodes->ShareItemText(entry))
                entry->SetListText(listText);
            if (OnAddNewItem)
                OnAddNewItem(nullptr, entry);
            if (entry && entry->TreeNode() == copy)
                copyAncestors.emplace_back(copy, entry);
        }
        // The dataset stands on the record under which the copies went; at
        // the top level it stays on the last one written.
        if (dropEntry && FDBTreeNodes->Owns(dropEntry))
            DBTrDataSetLocate(ds, FKeyFieldObj->FieldName(), dropEntry->KeyFieldValue(), {});
        restoreSource();
    } catch (...) {
        // The record being written is not kept, and the source dataset goes
        // back all the same; the group then undoes what was posted, and the
        // base view takes the copies away (DiscardCopiedNodes).
        if (ds->State() == dsInsert || ds->State() == dsEdit)
            Guarded([&] { ds->Cancel(); });
        Guarded(restoreSource);
        throw;
    }
    group.Commit();
    controls.Restore();
    if (copiesWhole && ds->ContentStamp() == stampBefore + posts && FLoadedForgets == forgetsBefore) {
        if (!loadedHeld)
            FLoadedSubtrees.clear(); // from before a change of the records
        FLoadedDataSet = ds;
        FLoadedStamp = ds->ContentStamp();
        if (TDBTreeNode *root = EntryOfItem(NewNodes.first()))
            FLoadedSubtrees.insert(root);
    }
}

void TDBTreeView::DiscardCopiedNodes(const TNodeStructure &NewNodes)
{
    if (NewNodes.isEmpty())
        return;
    // The copies' records are gone (never made, or undone): their entries go
    // without a read, their items without a deletion of any record.
    const QScopedValueRollback busy(FBusy, true);
    std::vector<TDBTreeNode *> entries;
    for (TTreeNode *n : NewNodes)
        if (TDBTreeNode *e = EntryOfItem(n))
            entries.push_back(e);
    FDBTreeNodes->RemoveEntries(entries);
    TTreeNode *parent = NewNodes.first()->Parent();
    TCustomAutoTreeView::DiscardCopiedNodes(NewNodes);
    // The drop target was given a button for the copies; it keeps one only
    // where it still has children, or children not read yet.
    if (parent && parent->Count() == 0) {
        TDBTreeNode *parentEntry = FDBTreeNodes->GetDBTreeNodeByTreeNode(parent);
        if (!FOptions.Contains(trSmartRecordLoad) || (parentEntry && parentEntry->ChildLoaded()))
            parent->SetHasChildren(false);
    }
}

void TDBTreeView::RunNodeTransfer(const std::function<void()> &Transfer)
{
    // The copies made here and, for a move out of another view, the records
    // deleted there are one operation: the source view's deletion joins this
    // scope, so its failure also undoes the copies' records.
    TChangeGroup group(FDataLink && FDataLink->Active() ? FDataLink->DataSet() : nullptr);
    Transfer();
    group.Commit();
}

// ---------------------------------------------------------------------------
// Deletion

void TDBTreeView::VM_DELETEITEM(TMessage &Message)
{
    const auto item = reinterpret_cast<HTREEITEM>(Message.LParam);
    TDBTreeNode *entry = nullptr;
    if (item && item != TVI_ROOT && !FMoving && FDataLink && FDataLink->Active()
        && !ComponentState().Contains(csDestroying))
        if (TTreeNode *node = Items()->GetNode(item))
            entry = EntryOfItem(node);
    const bool deletesRecords = entry && !FDeleting && !FCopying && !FBusy && FKeyFieldObj;
    // An item that goes while its record stays (an unload, a move, a
    // rebuild) leaves a subtree that a load would fill again.
    if (!FLoadedSubtrees.empty() && !deletesRecords && !FDeletingRecords)
        ForgetLoadedSubtrees();
    // A deletion that deletes records takes the whole subtree: in smart
    // loading the records never loaded below it are loaded first, or they
    // would stay in the table without their parent and show at the top level.
    if (deletesRecords && FOptions.Contains(trSmartRecordLoad))
        LoadSubtree(entry);
    {
        const QScopedValueRollback recordsGo(FDeletingRecords, FDeletingRecords || deletesRecords);
        TCustomAutoTreeView::VM_DELETEITEM(Message);
    }
    // The item is gone; its entry goes too when its record was dealt with.
    // Everything below it went already (deepest first), so nothing is read.
    if (entry && FDBTreeNodes->Owns(entry) && entry->RecordDeleted()) {
        FLoadedSubtrees.erase(entry);
        FDBTreeNodes->RemoveEntries({entry});
    }
}

void TDBTreeView::DeleteNodeStructure(const TNodeStructure &Nodes)
{
    if (!FDataLink || !FDataLink->Active())
        return;
    TDataSet *ds = FDataLink->DataSet();
    const QScopedValueRollback busy(FBusy);
    TDataSetBracket controls(ds, TDataSetBracket::ControlsOnly);
    // While the view is busy with its own tree (a rebuild, an unload) the
    // entries are only marked; no record is deleted and nothing is opened.
    const bool deleting = !FBusy && FKeyFieldObj;
    std::vector<TDBTreeNode *> marked;
    marked.reserve(size_t(Nodes.size()));
    // Deleting records leaves every subtree that was loaded whole so: what
    // stays of it is still all there.
    const bool loadedHeld = deleting && LoadedSubtreesHold();
    quint64 stamp = ds->ContentStamp(); // what it is once the deletions alone ran
    try {
        std::optional<TChangeGroup> group;
        if (deleting)
            group.emplace(ds);
        const QList<TField *> keyFields{FKeyFieldObj};
        // Deepest first: every record goes before the records above it.
        for (qsizetype i = Nodes.size() - 1; i >= 0; --i) {
            TDBTreeNode *entry = EntryOfItem(Nodes[i]);
            if (!entry)
                continue;
            if (deleting && !ds->IsEmpty()) {
                // A key of a type the search cannot take is a record that is
                // not there; a failure of the dataset is a failure.
                bool found = false;
                try {
                    found = ds->Locate(keyFields, {entry->KeyFieldValue()});
                } catch (const EVariantError &) {
                    found = false;
                }
                if (found && VarValuesEqual(FKeyFieldObj->AsVariant(), entry->KeyFieldValue())) {
                    ds->Delete();
                    ++stamp;
                }
            }
            entry->SetRecordDeleted(true);
            marked.push_back(entry);
        }
        if (group)
            group->Commit();
        if (loadedHeld && ds->ContentStamp() == stamp)
            FLoadedStamp = stamp;
    } catch (...) {
        // The records come back (the group is undone), and so the subtree
        // stays, with its entries as they were. The controls are enabled
        // below with FBusy set: nothing changed for the view.
        for (TDBTreeNode *e : marked)
            if (FDBTreeNodes->Owns(e))
                e->SetRecordDeleted(false);
        FBusy = true;
        throw;
    }
    FBusy = true;
    controls.Restore();
}

// ---------------------------------------------------------------------------
// Drawing

void TDBTreeView::DoCustomDraw(TTreeNode *TreeNode, TFont *AFont, TColor &AColor, TColor &ABkColor)
{
    // The host's handler decides alone; the entries' attributes are for a
    // view without one.
    if (OnCustomDraw) {
        TCustomAutoTreeView::DoCustomDraw(TreeNode, AFont, AColor, ABkColor);
        return;
    }
    TDBTreeNode *entry = TreeNode && FDBTreeNodes ? FDBTreeNodes->GetDBTreeNodeByTreeNode(TreeNode) : nullptr;
    if (!entry || !entry->IsCustomDraw())
        return;
    AFont->SetStyle(entry->FontStyle());
    AFont->SetName(entry->FontName());
    AColor = entry->FontColor();
    ABkColor = entry->BkColor();
}

} // namespace qmv
