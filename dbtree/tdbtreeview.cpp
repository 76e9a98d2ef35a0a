#include "dbtree/tdbtreeview.h"

#include "dbtree/dbtr_bde.h"
#include "dbtree/dbtreeresources.h"
#include "platform/core/resources.h"
#include "platform/db/tdataset.h"
#include "platform/db/tfield.h"
#include "platform/widgets/messagedlg.h"
#include "platform/widgets/windowing.h"

#include <QScopeGuard>
#include <QScopedValueRollback>

#include <cstring>
#include <exception>
#include <unordered_set>
#include <vector>

namespace qmv {

namespace {

bool IsNumericIndexType(TFieldType t)
{
    switch (t) {
    case ftSmallint:
    case ftInteger:
    case ftWord:
    case ftFloat:
    case ftCurrency:
    case ftAutoInc: return true;
    default: return false;
    }
}

TVarType RootTypeFor(TFieldType t)
{
    switch (t) {
    case ftSmallint: return varSmallint;
    case ftInteger:
    case ftWord:
    case ftAutoInc: return varInteger;
    case ftFloat:
    case ftCurrency: return varDouble;
    default: return varString;
    }
}
} // namespace

// ---------------------------------------------------------------------------
// TDataLinkTreeView

void TDataLinkTreeView::ActiveChanged()
{
    TDataSet *ds = DataSet();
    FLastFilter = ds ? ds->Filter() : QString();
    FLastFiltered = ds ? ds->Filtered() : false;
    if (FDBTreeView)
        FDBTreeView->DataLinkActiveChanged();
}

void TDataLinkTreeView::DataSetChanged()
{
    if (!FDBTreeView)
        return;
    TDataSet *ds = DataSet();
    if (ds && (ds->Filter() != FLastFilter || ds->Filtered() != FLastFiltered)) {
        FLastFilter = ds->Filter();
        FLastFiltered = ds->Filtered();
        FDBTreeView->DataLinkActiveChanged();
    } else {
        FDBTreeView->DataChanged();
    }
}

void TDataLinkTreeView::DataSetScrolled(int)
{
    if (FDBTreeView)
        FDBTreeView->Scroll();
}

void TDataLinkTreeView::RecordChanged(TField *Field)
{
    if (FDBTreeView)
        FDBTreeView->DataLinkRecordChanged(Field);
}

// ---------------------------------------------------------------------------
// TDBTreeView: construction and surface

TDBTreeView::TDBTreeView(TComponent *AOwner, QWidget *AParent) : TCustomAutoTreeView(AOwner, AParent)
{
    dbtree::RegisterStrings();
    FRootValue = Variant();
    FDataLink = std::make_unique<TDataLinkTreeView>(this);
    FDBTreeNodes = std::make_unique<TDBTreeNodes>(this);
    FBusy = false;
    FInsertPending = false;
    FSeparatedSt = QStringLiteral(" - ");
    SetOptions({trDBCanDelete, trDBConfirmDelete, trCanDBNavigate, trSmartRecordCopy, trCheckHasChildren});
    FNewNode = nullptr;
    FExpandNotifying = false;
}

TDBTreeView::~TDBTreeView()
{
    // A view that goes writes nothing more.
    FNewNode = FMovedNode = FMovedNodeParent = nullptr;
    FInsertPending = false;
    // An editor still open outlives this part of the view: it gets its own
    // window procedure back.
    if (FEditHandle)
        SetWindowProc(FEditHandle.data(), FOldEditProc);
    FDisplayFields.clear();
    FDBTreeNodes->Clear();
    FDataLink->FDBTreeView = nullptr;
    FDataLink->SetDataSource(nullptr);
    FDataLink.reset();
    ClearItems();
    FDBTreeNodes.reset();
}

TDataSource *TDBTreeView::DataSource() const
{
    return FDataLink ? FDataLink->DataSource() : nullptr;
}

void TDBTreeView::SetDataSource(TDataSource *Source)
{
    if (TDataSource *old = DataSource(); old && old != Source)
        old->RemoveFreeNotification(this);
    FDataLink->SetDataSource(Source);
    if (Source)
        Source->FreeNotification(this);
}

void TDBTreeView::Notification(TComponent *AComponent, TOperation Operation)
{
    TCustomAutoTreeView::Notification(AComponent, Operation);
    if (Operation == opRemove && FDataLink && AComponent == DataSource())
        SetDataSource(nullptr);
}

#define QMV_FIELD_SETTER(Setter, Member)                                                                               \
    void TDBTreeView::Setter(const QString &Value)                                                                     \
    {                                                                                                                  \
        if (Member == Value)                                                                                           \
            return;                                                                                                    \
        Member = Value;                                                                                                \
        DataLinkActiveChanged();                                                                                       \
    }
QMV_FIELD_SETTER(SetKeyFieldName, FKeyField)
QMV_FIELD_SETTER(SetParentFieldName, FParentField)
QMV_FIELD_SETTER(SetListFieldName, FListField)
QMV_FIELD_SETTER(SetDisplayFieldName, FDisplayField)
QMV_FIELD_SETTER(SetImageIndexFieldName, FImageIndexField)
QMV_FIELD_SETTER(SetStateIndexFieldName, FStateIndexField)
#undef QMV_FIELD_SETTER

void TDBTreeView::SetSeparatedSt(const QString &Value)
{
    if (FSeparatedSt == Value)
        return;
    FSeparatedSt = Value;
    if (!FDisplayFields.isEmpty())
        DataLinkActiveChanged();
}

void TDBTreeView::SetOptions(TDBTreeViewOptions Value)
{
    if (FOptions == Value)
        return;
    FOptions = Value;
    TAutoTreeViewOptions base;
    if (Value.Contains(trDBCanDelete))
        base += trCanDelete;
    if (Value.Contains(trDBConfirmDelete))
        base += trConfirmDelete;
    TCustomAutoTreeView::SetOptions(base);
    RefreshItems();
}

QString TDBTreeView::GetRootValue() const
{
    return FRootValue.IsNull() ? QString() : VarToStr(FRootValue);
}

void TDBTreeView::SetRootValue(const QString &Text)
{
    // The empty text is "no root": without this a root that once held a
    // number could never be cleared (the empty text converts to no number).
    if (Text.isEmpty())
        FRootValue = Variant();
    else if (FRootValue.IsNull())
        FRootValue = Variant(Text);
    else
        FRootValue = VarAsType(Variant(Text), FRootValue.Type());
    if (FOptions.Contains(trSmartRecordLoad))
        DataLinkActiveChanged();
}

QString TDBTreeView::MissingBindingProperty() const
{
    if (FKeyField.isEmpty())
        return QStringLiteral("KeyField");
    if (FParentField.isEmpty())
        return QStringLiteral("ParentField");
    if (FListField.isEmpty())
        return QStringLiteral("ListField");
    return QString();
}

bool TDBTreeView::IsDesigning() const
{
    return ComponentState().Contains(csDesigning);
}

// ---------------------------------------------------------------------------
// Binding and loading

void TDBTreeView::UnbindFields()
{
    FKeyFieldObj = FListFieldObj = FParentFieldObj = nullptr;
    FImageIndexFieldObj = FStateIndexFieldObj = nullptr;
    FDisplayFields.clear();
}

void TDBTreeView::ClearItems()
{
    Items()->Clear();
}

void TDBTreeView::DataLinkActiveChanged()
{
    UnbindFields();
    try {
        AssignFields();
        if (FKeyFieldObj && !FRootValue.IsNull())
            FRootValue = VarAsType(FRootValue, RootTypeFor(FKeyFieldObj->DataType()));
    } catch (...) {
        // A binding that failed shows nothing rather than the previous tree.
        UnbindFields();
        FDBTreeNodes->Clear();
        throw;
    }
    ForgetLoadedSubtrees();
    FDBTreeNodes->Clear();
    FDuplicateKeys.clear();
    RefreshItems();
}

void TDBTreeView::AssignFields()
{
    FDisplayFields.clear();
    if (!FDataLink || !FDataLink->Active())
        return;
    TDataSet *ds = FDataLink->DataSet();
    if (!FKeyField.isEmpty())
        FKeyFieldObj = ds->FieldByName(FKeyField);
    if (!FListField.isEmpty())
        FListFieldObj = ds->FieldByName(FListField);
    if (!FParentField.isEmpty())
        FParentFieldObj = ds->FieldByName(FParentField);
    if (!FImageIndexField.isEmpty()) {
        FImageIndexFieldObj = ds->FieldByName(FImageIndexField);
        if (!IsNumericIndexType(FImageIndexFieldObj->DataType()))
            FImageIndexFieldObj = nullptr;
    }
    if (!FStateIndexField.isEmpty()) {
        FStateIndexFieldObj = ds->FieldByName(FStateIndexField);
        if (!IsNumericIndexType(FStateIndexFieldObj->DataType()))
            FStateIndexFieldObj = nullptr;
    }
    if (!FDisplayField.isEmpty())
        FDisplayFields = ds->GetFieldList(FDisplayField);
}

void TDBTreeView::ReportProgress(qint64 Done, qint64 Total, bool Force)
{
    if (!OnLoadProgress)
        return;
    if (Force || Done >= FProgressDone + FProgressStep) {
        FProgressDone = Done;
        OnLoadProgress(this, Done, Total);
    }
}

void TDBTreeView::RefreshItems()
{
    if (!FDataLink || !FDBTreeNodes)
        return;
    ForgetLoadedSubtrees();
    {
        const QScopedValueRollback busy(FBusy, true);
        if (FKeyFieldObj && FListFieldObj && FParentFieldObj) {
            TDataSet *ds = FDataLink->DataSet();
            const TSortType sortType = SortType();
            SetSortType(stNone);
            const auto sortRestore = qScopeGuard([this, sortType] { SetSortType(sortType); });
            // One model reset at the end instead of one notification per item
            // and per move: the items of a large reload reach the Qt view once.
            Items()->BeginUpdate();
            const auto updateBracket = qScopeGuard([items = Items()] { items->EndUpdate(); });
            TDBTreeNodes *nodes = FDBTreeNodes.get();
            nodes->BeginRefreshRecord();
            {
                TDataSetBracket bracket(ds);
                // A designer asked about a large table who answers Yes gets
                // smart loading at once, and this reload reads the top level.
                // What an earlier full load left goes, so that the tree is the
                // one a new view with smart loading shows.
                if (!FOptions.Contains(trSmartRecordLoad) && IsDesigning() && ds->RecordCount() >= 1000
                    && MessageDlg(LoadStr(dbtree::SSmartLoadQuestion), mtConfirmation, {mbYes, mbNo}, 0) == mrYes) {
                    FOptions.Include(trSmartRecordLoad); // the base view's options do not depend on it
                    nodes->Clear();
                }
                if (!FOptions.Contains(trSmartRecordLoad)) {
                    FDuplicateKeys.clear(); // this read meets every record again
                    const qint64 total = ds->RecordCount();
                    {
                        nodes->BeginDeferredPlacement(total);
                        const auto placement = qScopeGuard([nodes] { nodes->AbandonDeferredPlacement(); });
                        FProgressDone = 0;
                        FProgressStep = qMax<qint64>(1, total / 200);
                        qint64 done = 0;
                        ReportProgress(0, total, true);
                        for (ds->First(); !ds->Eof(); ds->Next()) {
                            nodes->RefreshRecord();
                            ReportProgress(++done, total);
                        }
                        nodes->EndDeferredPlacement();
                        ReportProgress(done, total, true);
                    }
                } else {
                    // Snapshot: refreshing may create entries and shift positions.
                    const int count = nodes->Count();
                    std::vector<Variant> keys, expanded;
                    keys.reserve(size_t(count));
                    for (int i = 0; i < count; ++i) {
                        TDBTreeNode *entry = nodes->GetDBNodeFromIndex(i);
                        keys.push_back(entry->KeyFieldValue());
                        if (entry->ChildLoaded())
                            expanded.push_back(entry->KeyFieldValue());
                    }
                    if (count == 0)
                        ds->First();
                    const QString parentName = FParentFieldObj->FieldName();
                    const QString keyName = FKeyFieldObj->FieldName();
                    // The dataset hears of the searches a chunk ahead: one
                    // that reads on demand answers a chunk in a statement or
                    // two instead of a search or two each, and what it reads
                    // ahead stays a small part of a bounded cache.
                    constexpr size_t kAhead = 256;
                    auto refreshRun = [&](const Variant &parent) {
                        if (!DBTrDataSetLocate(ds, parentName, parent, {}))
                            return;
                        while (!ds->Eof() && VarValuesEqual(FParentFieldObj->AsVariant(), parent)) {
                            nodes->RefreshRecord();
                            ds->Next();
                        }
                    };
                    auto isLoadedParent = [&](const Variant &key) {
                        TDBTreeNode *entry = nodes->GetDBTreeNode(key);
                        return entry && entry->TreeNode();
                    };
                    // The top level, then every run of children that was
                    // loaded: records added to it elsewhere show at once,
                    // as a new view with the same expansions shows them.
                    refreshRun(FRootValue);
                    for (size_t from = 0; from < expanded.size(); from += kAhead) {
                        const size_t to = std::min(expanded.size(), from + kAhead);
                        QList<Variant> ahead;
                        for (size_t i = from; i < to; ++i)
                            if (isLoadedParent(expanded[i]))
                                ahead.append(expanded[i]);
                        ds->PrefetchLocates(parentName, ahead);
                        for (size_t i = from; i < to; ++i)
                            if (isLoadedParent(expanded[i]))
                                refreshRun(expanded[i]);
                    }
                    // The other entries one by one: those whose parent is not
                    // loaded, or changed, or that a path load brought in.
                    std::vector<Variant> rest;
                    for (const Variant &key : keys)
                        if (TDBTreeNode *entry = nodes->GetDBTreeNode(key); entry && !entry->Refreshed())
                            rest.push_back(key);
                    for (size_t from = 0; from < rest.size(); from += kAhead) {
                        const size_t to = std::min(rest.size(), from + kAhead);
                        ds->PrefetchLocates(keyName, QList<Variant>(rest.begin() + qsizetype(from),
                                                                    rest.begin() + qsizetype(to)));
                        for (size_t i = from; i < to; ++i) {
                            const Variant &key = rest[i];
                            TDBTreeNode *entry = nodes->GetDBTreeNode(key);
                            if (!entry || entry->Refreshed())
                                continue; // dropped meanwhile, or met in a run
                            if (VarValuesEqual(FKeyFieldObj->AsVariant(), key)
                                || DBTrDataSetLocate(ds, keyName, key, {}))
                                nodes->RefreshRecord();
                        }
                    }
                }
                bracket.Restore();
            }
            nodes->RefreshParents();
            nodes->EndRefreshRecord();
        }
        Scroll();
    }
}

void TDBTreeView::DataChanged()
{
    if (FBusy || !HandleAllocated() || !FDataLink)
        return;
    if (TDataSet *ds = FDataLink->DataSet()) {
        if (ds->State() == dsInsert || ds->State() == dsEdit)
            return;
    }
    if (IsEditing())
        if (TTreeNode *sel = Selected())
            sel->EndEdit(true);
    AssignFields();
    RefreshItems();
    Scroll();
}

QString TDBTreeView::GetDisplayText()
{
    QString text;
    if (!FDisplayFields.isEmpty()) {
        // Built in a buffer that keeps its room from item to item, then
        // copied once at its length: a load makes one string per item, not
        // one per field and growth.
        FTextBuffer.truncate(0);
        for (int i = 0; i < FDisplayFields.size(); ++i) {
            if (i > 0)
                FTextBuffer += FSeparatedSt;
            FDisplayFields[i]->AppendText(FTextBuffer);
        }
        text = QString(FTextBuffer.constData(), FTextBuffer.size());
    } else if (FListFieldObj) {
        text = FListFieldObj->Text();
    }
    if (OnSetDisplayItemText)
        OnSetDisplayItemText(this, text);
    return text;
}

void TDBTreeView::CreateHandle()
{
    const QScopedValueRollback busy(FBusy, true);
    TCustomAutoTreeView::CreateHandle();
}

TDBTreeNode *TDBTreeView::GetSeletectedDBTreeNode() const
{
    if (!FKeyFieldObj)
        return nullptr;
    const Variant key = FKeyFieldObj->AsVariant();
    if (key.IsNull())
        return nullptr;
    return FDBTreeNodes->GetDBTreeNode(key);
}

// ---------------------------------------------------------------------------
// Selection and current record in step

void TDBTreeView::GotoKeyFieldValue(const Variant &Value)
{
    if (Value.IsNull())
        return;
    if (TTreeNode *item = FDBTreeNodes->GetTreeNode(Value)) {
        item->MakeVisible();
        item->SetSelected(true);
        return;
    }
    // In full loading a record without an item is not in the tree at all.
    if (!FOptions.Contains(trSmartRecordLoad) || FBusy)
        return;
    TDataSet *ds = FDataLink ? FDataLink->DataSet() : nullptr;
    if (!ds || !FKeyFieldObj || !FParentFieldObj)
        return;
    const QScopedValueRollback busy(FBusy, true);
    if (!VarValuesEqual(FKeyFieldObj->AsVariant(), Value)
        && !DBTrDataSetLocate(ds, FKeyFieldObj->FieldName(), Value, {}))
        return;
    {
        // The walk moves the cursor; the bracket brings it back to Value's record.
        TDataSetBracket bracket(ds);
        LoadPathTo(ds, Value);
        bracket.Restore();
    }
    // FBusy is still set: this either selects the item or stops.
    GotoKeyFieldValue(Value);
    // The cursor is on Value's record, which cannot be shown: a selection
    // left on another item would stand for a record the cursor is not on.
    if (!FDBTreeNodes->GetTreeNode(Value))
        SetSelected(nullptr);
}

namespace {
struct VariantHash
{
    size_t operator()(const Variant &v) const noexcept { return v.Hash(); }
};
struct VariantEqual
{
    bool operator()(const Variant &a, const Variant &b) const noexcept { return VarValuesEqual(a, b); }
};
} // namespace

// The cursor stands on the record with key Value, which has no item. Brings
// it into the tree by loading the children of each ancestor from the first
// loaded one (or the topmost reachable one) down.
void TDBTreeView::LoadPathTo(TDataSet *DataSet, const Variant &Value)
{
    const QString keyName = FKeyFieldObj->FieldName();
    // Keys of the ancestors passed, parent first. The set ends the walk on a
    // cycle in the parent links: each key is visited once, so a chain of any
    // length costs one search per link and no stack.
    std::vector<Variant> path;
    std::unordered_set<Variant, VariantHash, VariantEqual> met;
    met.insert(Value);
    TTreeNode *loadedAncestor = nullptr;
    for (;;) {
        const Variant parent = FParentFieldObj->AsVariant();
        if (parent.IsNull() || !DBTrDataSetLocate(DataSet, keyName, parent, {}))
            break; // the current record is the topmost one reachable
        const Variant key = FKeyFieldObj->AsVariant();
        if (VarValuesEqual(FParentFieldObj->AsVariant(), key) || !met.insert(key).second)
            break; // its own parent, or a key met before in this walk
        path.push_back(key);
        if (TTreeNode *item = FDBTreeNodes->GetTreeNode(key)) {
            loadedAncestor = item;
            break;
        }
    }
    // The children of every record on the path are read next: a dataset
    // that reads on demand reads them all in a statement. (One group alone
    // is read by its own search, whose run reaches into the groups after it,
    // which a walk in the parent order reads next.)
    if (path.size() > 1)
        DataSet->PrefetchLocates(FParentFieldObj->FieldName(), QList<Variant>(path.begin(), path.end()));
    if (!loadedAncestor) {
        // The topmost reachable record gets its item (at the top level, its
        // parent not being loaded) and its children.
        FDBTreeNodes->RefreshRecord();
        TDBTreeNode *top = GetSeletectedDBTreeNode();
        if (!top)
            return;
        LoadChildrenOf(top);
    }
    // Each step loads the children of one ancestor, which brings the next
    // record of the path into the tree; the last one brings Value's record.
    for (auto it = path.rbegin(); it != path.rend(); ++it) {
        if (!DBTrDataSetLocate(DataSet, keyName, *it, {}))
            continue;
        if (TDBTreeNode *entry = GetSeletectedDBTreeNode())
            LoadChildrenOf(entry);
    }
}

// Children loaded already are read again: the record the path leads to may
// have been added to the run since (under DisableControls, say), and is
// missing from it until the next reload.
void TDBTreeView::LoadChildrenOf(TDBTreeNode *Entry)
{
    if (Entry->ChildLoaded())
        Entry->LoadChildren(false);
    else
        Entry->SetChildLoaded(true);
}

bool TDBTreeView::RecordHasChildren(const Variant &Key)
{
    TDataSet *ds = FDataLink ? FDataLink->DataSet() : nullptr;
    if (!ds || !FParentFieldObj)
        return false;
    TBookmark found;
    return ds->LocateBookmark(FParentFieldObj->FieldName(), Key, found);
}

void TDBTreeView::Scroll()
{
    if (!FOptions.Contains(trCanDBNavigate) || !FKeyFieldObj)
        return;
    const Variant key = FKeyFieldObj->AsVariant();
    // On a record whose key another record's item shows, that item must not
    // be selected. Full loading met every duplicate in its reload; smart
    // loading may not have, and asks the dataset.
    if (!key.IsNull() && FDBTreeNodes->GetTreeNode(key) && (FOptions.Contains(trSmartRecordLoad) || IsDuplicateKey(key))
        && CurrentIsHiddenDuplicate(key)) {
        if (Selected())
            SetSelected(nullptr);
        return;
    }
    GotoKeyFieldValue(key);
}

bool TDBTreeView::IsDuplicateKey(const Variant &Key) const
{
    for (const Variant &k : FDuplicateKeys)
        if (VarValuesEqual(k, Key))
            return true;
    return false;
}

void TDBTreeView::NoteDuplicateKey(const Variant &Key)
{
    if (!IsDuplicateKey(Key))
        FDuplicateKeys.append(Key);
}

bool TDBTreeView::CurrentIsHiddenDuplicate(const Variant &Key)
{
    TDataSet *ds = FKeyFieldObj ? FKeyFieldObj->DataSet() : nullptr;
    if (!ds || ds->State() != dsBrowse || Key.IsNull())
        return false;
    TBookmark first;
    try {
        if (!ds->LocateBookmark(FKeyFieldObj->FieldName(), Key, first))
            return false;
    } catch (const Exception &) {
        return false; // a key no search can find: nothing to compare with
    }
    if (first == ds->GetBookmark())
        return false;
    NoteDuplicateKey(Key);
    return true;
}

bool TDBTreeView::IsHiddenDuplicate(const TDBTreeNode *Entry, const Variant &Key, bool InOrderedRead)
{
    TDataSet *ds = FKeyFieldObj->DataSet();
    if (ds->State() == dsInsert) {
        // A record being inserted with the key of a stored record: the
        // stored one keeps the item (it comes first once this one is posted,
        // which is appended).
        TBookmark first;
        if (!Entry || !Entry->TreeNode())
            return false;
        try {
            if (!ds->LocateBookmark(FKeyFieldObj->FieldName(), Key, first))
                return false;
        } catch (const Exception &) {
            return false;
        }
        NoteDuplicateKey(Key);
        return true;
    }
    if (InOrderedRead) {
        if (!Entry || !Entry->Refreshed())
            return false; // the first record of its key in this read
        NoteDuplicateKey(Key);
        // Met again: normally the record met first is the one a search finds,
        // but keys of different kinds that compare equal (1 and '1') may be
        // found otherwise: then this one takes the item over.
        TBookmark first;
        try {
            if (ds->LocateBookmark(FKeyFieldObj->FieldName(), Key, first) && first == ds->GetBookmark())
                return false;
        } catch (const Exception &) {
        }
        return true;
    }
    // Runs of children are read in parent order, not in the order a search
    // by key follows.
    return CurrentIsHiddenDuplicate(Key);
}

TTreeNode *TDBTreeView::EditedRecordItem() const
{
    if (!FKeyFieldObj)
        return nullptr;
    Variant key;
    try {
        key = FKeyFieldObj->OldValue();
    } catch (const Exception &) {
        key = Variant();
    }
    if (key.IsNull())
        key = FKeyFieldObj->AsVariant();
    return key.IsNull() ? nullptr : FDBTreeNodes->GetTreeNode(key);
}

void TDBTreeView::Change(TTreeNode *Node)
{
    if (FBusy) {
        TCustomAutoTreeView::Change(Node);
        return;
    }
    std::exception_ptr refused; // the error of the move, reported once the guards are back
    {
        const QScopedValueRollback busy(FBusy, true);
        TDataSet *ds = FDataLink ? FDataLink->DataSet() : nullptr;
        const Variant key = FKeyFieldObj ? FDBTreeNodes->GetKeyFieldValue(Node) : Variant();
        // On a record that shares its key with the item's record, the
        // dataset has to move all the same.
        const bool elsewhere = ds && !key.IsNull()
                               && (!VarValuesEqual(FKeyFieldObj->AsVariant(), key)
                                   || (IsDuplicateKey(key) && CurrentIsHiddenDuplicate(key)));
        if (elsewhere && !VarToStr(key).isEmpty() && ds->State() != dsInsert && !ds->IsEmpty()) {
            // Moving posts a pending edit, and the field changes the post
            // reports are mirrored onto the selected item: for that time the
            // selection is the edited record's item (or none when it has no
            // item), then the chosen one again. Redrawing is off meanwhile.
            // When the move fails the selection goes back to the item of the
            // record the dataset stayed on, so that a Delete or a Post never
            // acts on another record than the one the user sees selected.
            bool redrawOff = false;
            bool selectBack = false; // select an item again at the end
            Variant backKey;         // its key; Null: select none
            const auto temporary = qScopeGuard([&] {
                if (selectBack)
                    Guarded([&] {
                        TTreeNode *item = FDBTreeNodes->GetTreeNode(backKey);
                        if (item != Selected())
                            SetSelected(item);
                    });
                if (redrawOff)
                    Guarded([&] { Perform(WM_SETREDRAW, 1, 0); });
            });
            if (ds->State() == dsEdit) {
                TTreeNode *edited = EditedRecordItem();
                if (edited != Selected()) {
                    Perform(WM_SETREDRAW, 0, 0);
                    redrawOff = true;
                    selectBack = true;
                    backKey = key;
                    SetSelected(edited);
                }
            }
            try {
                DBTrDataSetLocate(ds, FKeyFieldObj->FieldName(), key, {});
            } catch (const std::exception &) {
                // The dataset stays where it was (still editing, when the post
                // was refused): its record's item is selected again.
                refused = std::current_exception();
                selectBack = true;
                backKey = ds->State() == dsEdit && EditedRecordItem()
                              ? FDBTreeNodes->GetKeyFieldValue(EditedRecordItem())
                              : FKeyFieldObj->AsVariant();
            }
        }
    }
    if (refused) {
        // OnChange was raised for the item selected again; the chosen one
        // is no longer selected. The user learns why through the
        // application's handler: this runs inside the platform's selection
        // notification, which an error may not leave.
        try {
            std::rethrow_exception(refused);
        } catch (const std::exception &e) {
            HandleException(e);
        }
        return;
    }
    TCustomAutoTreeView::Change(Node);
}

void TDBTreeView::DataLinkRecordChanged(TField *Field)
{
    if (!Field || !Field->DataSet())
        return;
    const QScopedValueRollback holding(FHoldingLoads, true);
    switch (Field->DataSet()->State()) {
    case dsEdit: RecordEdit(Field); break;
    case dsInsert: RecordInsert(Field); break;
    default: break;
    }
}

void TDBTreeView::RecordEdit(TField *Field)
{
    if (!FKeyFieldObj)
        return;
    // The edited record's item: the selected one while the view follows the
    // dataset, but found by key, so that an edit of a record the view does
    // not show selected (trCanDBNavigate clear) never changes another item.
    TTreeNode *item = EditedRecordItem();
    if (!item)
        return;
    if (Field == FListFieldObj && item->Text() != Field->Text())
        item->SetText(Field->Text());
    if (Field == FImageIndexFieldObj)
        item->SetImageIndex(Field->IsNull() ? -1 : Field->AsInteger());
    if (Field == FStateIndexFieldObj)
        item->SetStateIndex(Field->IsNull() ? -1 : Field->AsInteger());
    if (Field == FParentFieldObj) {
        const Variant oldParent = FDBTreeNodes->GetParentValue(item);
        const Variant newParent = Field->AsVariant();
        if (!oldParent.IsNull() && !newParent.IsNull() && !VarValuesEqual(oldParent, newParent))
            FDBTreeNodes->NodeChangeParent(item, newParent);
    }
}

bool TDBTreeView::ShowingNeedsLoad(TTreeNode *Parent) const
{
    if (!FOptions.Contains(trSmartRecordLoad))
        return false;
    // Iterative, and bounded by the item's depth: items never form a cycle.
    for (TTreeNode *p = Parent; p; p = p->Parent()) {
        if (p->Expanded())
            continue;
        TDBTreeNode *entry = FDBTreeNodes->GetDBTreeNodeByTreeNode(p);
        if (entry && !entry->ChildLoaded())
            return true;
    }
    return false;
}

void TDBTreeView::RecordInsert(TField *)
{
    if (!FKeyFieldObj || FKeyFieldObj->IsNull())
        return;
    // A key another record has: that record keeps its item, which must
    // neither show this one nor stay selected for it.
    if (IsHiddenDuplicate(FDBTreeNodes->GetDBTreeNode(FKeyFieldObj->AsVariant()), FKeyFieldObj->AsVariant(), false)) {
        if (Selected())
            SetSelected(nullptr);
        return;
    }
    if (!FBusy) {
        // The has-children probe searches the dataset, and a search posts the
        // record being inserted, half filled. Its children cannot be read
        // before it is posted anyway: the item shows no button until then
        // (the reload after the post asks again).
        const bool probe = FOptions.Contains(trCheckHasChildren);
        const QScopedValueRollback restore(FOptions);
        FOptions.Exclude(trCheckHasChildren);
        FDBTreeNodes->RefreshRecord();
        if (probe && FOptions.Contains(trSmartRecordLoad))
            if (TDBTreeNode *entry = GetSeletectedDBTreeNode(); entry && entry->TreeNode())
                entry->TreeNode()->SetHasChildren(false);
    }
    TDBTreeNode *entry = GetSeletectedDBTreeNode();
    if (!entry)
        return;
    if (TTreeNode *item = entry->TreeNode()) {
        // The key usually gets its value before the parent field does: the
        // item then stands at the top level, and a refresh leaves a top-level
        // item where it is. It moves as soon as the parent field names a
        // loaded record.
        // Showing it under a parent whose children were never read would read
        // them now, and that search posts the half-filled record: the item is
        // shown when the posted record is scrolled to. (A selected item keeps
        // its selection through a move, which shows it.)
        if (!entry->ParentValue().IsNull()) {
            TTreeNode *parentItem = FDBTreeNodes->GetTreeNode(entry->ParentValue());
            if (item->Parent() != parentItem) {
                if (parentItem && item->Selected() && ShowingNeedsLoad(parentItem))
                    SetSelected(nullptr);
                FDBTreeNodes->NodeChangeParent(item, entry->ParentValue());
            }
        }
        if (!ShowingNeedsLoad(item->Parent())) {
            item->SetSelected(true);
            item->MakeVisible();
        }
    }
    if (!entry->ParentValue().IsNull() && OnAddNewItem)
        OnAddNewItem(nullptr, entry);
}

// ---------------------------------------------------------------------------
// Drawing hooks

bool TDBTreeView::IsCustomDraw()
{
    return TCustomAutoTreeView::IsCustomDraw() || (FDBTreeNodes && FDBTreeNodes->CustomDrawCount() > 0);
}

QString TDBTreeView::GetListItemText(TTreeNode *Node)
{
    // A node copied in from another view: that view knows its record's text.
    if (Node && Node->TreeView() != this) {
        if (auto *other = dynamic_cast<TDBTreeView *>(Node->TreeView()))
            return other->GetListItemText(Node);
        return TCustomAutoTreeView::GetListItemText(Node);
    }
    if (FDisplayFields.isEmpty())
        return TCustomAutoTreeView::GetListItemText(Node);
    // The composed display text is not the record's text: a copy takes the
    // list field's.
    if (TDBTreeNode *entry = FDBTreeNodes->GetDBTreeNodeByTreeNode(Node))
        return entry->ListText();
    return QString();
}

void TDBTreeView::FrameSelectedItem()
{
    TTreeNode *selected = Selected();
    if (Focused() || FBusy || !selected)
        return;
    TRect rect{};
    HTREEITEM handle = selected->ItemId();
    static_assert(sizeof(HTREEITEM) <= sizeof(TRect));
    std::memcpy(static_cast<void *>(&rect), &handle, sizeof(HTREEITEM));
    if (!Perform(TVM_GETITEMRECT, 1, LPARAM(&rect)))
        return;
    std::unique_ptr<TCanvas> dc = GetDC();
    const TColor old = dc->Brush.Color;
    dc->Brush.Color = Font()->Color();
    dc->FrameRect(rect);
    dc->Brush.Color = old;
}

void TDBTreeView::VM_SELECTITEM(TMessage &Message)
{
    TCustomAutoTreeView::Dispatch(Message);
    FrameSelectedItem();
}

void TDBTreeView::WMPAINT(TMessage &Message)
{
    TCustomAutoTreeView::Dispatch(Message);
    // Only the items' surface carries the frame; a paint of the outer widget
    // must not ask for another paint of it.
    if (!InClientPaint())
        return;
    TTreeNode *selected = Selected();
    if (!Focused() && selected && selected->IsNodeVisible() && !IsEditing())
        FrameSelectedItem();
}

Variant TDBTreeView::LargestKnownKey() const
{
    Variant largest = FDBTreeNodes->GetMaxKeyFieldValue();
    TDataSet *ds = FDataLink ? FDataLink->DataSet() : nullptr;
    // A filter hides records from a full load as well.
    if ((FOptions.Contains(trSmartRecordLoad) || (ds && ds->Filtered())) && ds && ds->Active() && FKeyFieldObj) {
        const Variant stored = ds->MaxValue(FKeyFieldObj);
        if (!stored.IsNull() && (largest.IsNull() || VarValuesGreater(stored, largest)))
            largest = stored;
    }
    return largest;
}

Variant TDBTreeView::NewKeyAfter(const Variant &Previous)
{
    if (OnCreateNewKeyValue) {
        Variant key = Previous;
        OnCreateNewKeyValue(nullptr, key);
        return key;
    }
    if (Previous.IsNull())
        return Variant(qint32(0));
    Variant next;
    try {
        next = Previous + Variant(qint32(1));
    } catch (const EVariantError &) {
        next = Variant();
    }
    if (next.IsNull() || !VarValuesGreater(next, Previous))
        throw EDBTreeViewError(QStringLiteral("Cannot make a new key after \"%1\": the key is not a number; "
                                              "assign OnCreateNewKeyValue to give new records their keys")
                                   .arg(VarToStr(Previous)));
    return next;
}

QString TDBTreeView::CheckInvariants() const
{
    if (FBusy)
        return QStringLiteral("the view is still busy");
    if (FRefreshingRecord || FExpandNotifying || FHoldingLoads || FMoving || FDeleting)
        return QStringLiteral("a guard flag is still set");
    if (TDataSet *ds = FDataLink ? FDataLink->DataSet() : nullptr)
        if (ds->ControlsDisabled())
            return QStringLiteral("the dataset's controls are still disabled");
    return FDBTreeNodes->CheckInvariants();
}

// ---------------------------------------------------------------------------
// Expansion in smart loading

bool TDBTreeView::CanExpand(TTreeNode *Node)
{
    // While a record is edited or inserted, reading children would search the
    // dataset, and a search posts the pending record: an item whose children
    // were never read stays collapsed (the platform expands the new parent of
    // a moved item) until the record is posted.
    if (FHoldingLoads && FOptions.Contains(trSmartRecordLoad)) {
        TDBTreeNode *entry = FDBTreeNodes->GetDBTreeNodeByTreeNode(Node);
        if (entry && !entry->ChildLoaded())
            return false;
    }
    if (FExpandNotifying)
        return true;
    return TCustomAutoTreeView::CanExpand(Node);
}

bool TDBTreeView::CanCollapse(TTreeNode *Node)
{
    if (FExpandNotifying)
        return true;
    return TCustomAutoTreeView::CanCollapse(Node);
}

void TDBTreeView::Delete(TTreeNode *Node)
{
    if (FDBTreeNodes)
        FDBTreeNodes->ItemDestroyed(Node);
    ForgetNode(Node);
    TCustomAutoTreeView::Delete(Node);
}

void TDBTreeView::ItemTextChanging(TTreeNode *Node)
{
    if (FDBTreeNodes)
        FDBTreeNodes->ItemTextChanging(Node);
}

void TDBTreeView::Dispatch(TMessage &Message)
{
    switch (Message.Msg) {
    case CN_NOTIFY: CNNotify(Message); return;
    case TVM_INSERTITEM: VM_INSERTITEM(Message); return;
    case TVM_SELECTITEM: VM_SELECTITEM(Message); return;
    case TVM_DELETEITEM: VM_DELETEITEM(Message); return;
    case WM_PAINT: WMPAINT(Message); return;
    default: TCustomAutoTreeView::Dispatch(Message);
    }
}

void TDBTreeView::CNNotify(TMessage &Message)
{
    const QScopedValueRollback notifying(FExpandNotifying);
    const NMHDR *hdr = reinterpret_cast<const NMHDR *>(Message.LParam);
    if (hdr && FOptions.Contains(trSmartRecordLoad)
        && (hdr->code == TVN_ITEMEXPANDING || hdr->code == TVN_ITEMEXPANDED)) {
        const NMTREEVIEW *nm = reinterpret_cast<const NMTREEVIEW *>(Message.LParam);
        const bool expanding =
            hdr->code == TVN_ITEMEXPANDING && (nm->action & TVE_EXPAND) && !(nm->action & TVE_COLLAPSE);
        const bool collapsed =
            hdr->code == TVN_ITEMEXPANDED && (nm->action & TVE_COLLAPSE) && !(nm->action & TVE_EXPAND);
        TTreeNode *node = expanding || collapsed ? GetNodeFromItem(nm->itemNew) : nullptr;
        TDBTreeNode *entry = node ? FDBTreeNodes->GetDBTreeNodeByTreeNode(node) : nullptr;
        if (entry && expanding) {
            // The handler is asked here, before anything is read, and only
            // here: the platform's own check below runs with the flag set. A
            // refusal cancels the expansion and loads nothing.
            if (!CanExpand(node)) {
                Message.Result = 1;
                return;
            }
            FExpandNotifying = true;
            entry->SetChildLoaded(true);
        } else if (entry && collapsed) {
            // OnCollapsing was asked when the collapse began; the item has
            // collapsed now, so its children go without asking again.
            FExpandNotifying = true;
            if (CanCollapse(node))
                entry->SetChildLoaded(false);
        }
    }
    TCustomAutoTreeView::CNNotify(Message);
    if (hdr && hdr->code == TVN_BEGINLABELEDIT)
        BeginLabelEdit(Message);
}

} // namespace qmv
