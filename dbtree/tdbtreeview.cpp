#include "dbtree/tdbtreeview.h"

#include "dbtree/dbtr_bde.h"
#include "dbtree/tdbtreeview_p.h"
#include "platform/core/resources.h"
#include "platform/db/tdataset.h"
#include "platform/db/tfield.h"
#include "platform/widgets/messagedlg.h"

namespace qmv {

using dbtree_p::TCursorBracket;
using dbtree_p::TFlagGuard;

namespace {
constexpr int sSmartLoadQuestion = 37202;

bool IsNumericIndexType(TFieldType t)
{
    switch (t) {
    case ftSmallint: case ftInteger: case ftWord: case ftFloat: case ftCurrency: case ftAutoInc:
        return true;
    default:
        return false;
    }
}

TVarType RootTypeFor(TFieldType t)
{
    switch (t) {
    case ftSmallint: return varSmallint;
    case ftInteger: case ftWord: case ftAutoInc: return varInteger;
    case ftFloat: case ftCurrency: return varDouble;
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

TDBTreeView::TDBTreeView(TComponent *AOwner) : TCustomAutoTreeView(AOwner)
{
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

#define QMV_FIELD_SETTER(Setter, Member)                                                                  \
    void TDBTreeView::Setter(const QString &Value)                                                        \
    {                                                                                                     \
        if (Member == Value)                                                                              \
            return;                                                                                       \
        Member = Value;                                                                                   \
        DataLinkActiveChanged();                                                                          \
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
    if (FRootValue.IsNull())
        FRootValue = Variant(Text);
    else
        FRootValue = VarAsType(Variant(Text), FRootValue.Type());
    if (FOptions.Contains(trSmartRecordLoad))
        DataLinkActiveChanged();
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
    FDBTreeNodes->Clear();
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
    {
        TFlagGuard busy(FBusy, true);
        if (FKeyFieldObj && FListFieldObj && FParentFieldObj) {
            TDataSet *ds = FDataLink->DataSet();
            const TSortType sortType = SortType();
            SetSortType(stNone);
            struct SortRestore
            {
                TDBTreeView *v;
                TSortType t;
                ~SortRestore() { v->SetSortType(t); }
            } sortRestore{this, sortType};
            // One model reset at the end instead of one notification per item
            // and per move: the items of a large reload reach the Qt view once.
            struct UpdateBracket
            {
                TTreeNodes *items;
                explicit UpdateBracket(TTreeNodes *i) : items(i) { items->BeginUpdate(); }
                ~UpdateBracket() { items->EndUpdate(); }
            } updateBracket(Items());
            TDBTreeNodes *nodes = FDBTreeNodes.get();
            nodes->BeginRefreshRecord();
            {
                TCursorBracket bracket(ds);
                if (!FOptions.Contains(trSmartRecordLoad)) {
                    const qint64 total = ds->RecordCount();
                    bool skip = false;
                    if (IsDesigning() && total >= 1000)
                        skip = MessageDlg(LoadStr(sSmartLoadQuestion), mtConfirmation, {mbYes, mbNo}, 0) == mrYes;
                    if (!skip) {
                        struct Placement
                        {
                            TDBTreeNodes *nodes;
                            explicit Placement(TDBTreeNodes *n) : nodes(n) { nodes->BeginDeferredPlacement(); }
                            ~Placement() { nodes->AbandonDeferredPlacement(); }
                        } placement(nodes);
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
                    const int count = nodes->Count();
                    if (count > 0) {
                        // Snapshot: refreshing may create entries and shift positions.
                        std::vector<Variant> keys;
                        keys.reserve(size_t(count));
                        for (int i = 0; i < count; ++i)
                            keys.push_back(nodes->GetDBNodeFromIndex(i)->KeyFieldValue());
                        const QString keyName = FKeyFieldObj->FieldName();
                        for (const Variant &key : keys) {
                            if (!nodes->GetDBTreeNode(key))
                                continue; // dropped meanwhile
                            bool current = VarValuesEqual(FKeyFieldObj->AsVariant(), key);
                            if (!current)
                                current = DBTrDataSetLocate(ds, keyName, key, {});
                            if (current)
                                nodes->RefreshRecord();
                            ds->Next();
                        }
                    } else {
                        ds->First();
                    }
                    if (DBTrDataSetLocate(ds, FParentFieldObj->FieldName(), FRootValue, {})) {
                        while (!ds->Eof() && VarValuesEqual(FParentFieldObj->AsVariant(), FRootValue)) {
                            nodes->RefreshRecord();
                            ds->Next();
                        }
                    }
                }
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
        for (int i = 0; i < FDisplayFields.size(); ++i) {
            if (i > 0)
                text += FSeparatedSt;
            text += FDisplayFields[i]->Text();
        }
    } else if (FListFieldObj) {
        text = FListFieldObj->Text();
    }
    if (OnSetDisplayItemText)
        OnSetDisplayItemText(this, text);
    return text;
}

void TDBTreeView::CreateHandle()
{
    TFlagGuard busy(FBusy, true);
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

void TDBTreeView::GotoKeyFieldValue(const Variant &Value)
{
    if (Value.IsNull())
        return;
    if (TTreeNode *item = FDBTreeNodes->GetTreeNode(Value)) {
        item->MakeVisible();
        item->SetSelected(true);
    }
}

void TDBTreeView::Scroll()
{
    if (FOptions.Contains(trCanDBNavigate) && FKeyFieldObj)
        GotoKeyFieldValue(FKeyFieldObj->AsVariant());
}

void TDBTreeView::DataLinkRecordChanged(TField *)
{
    // Field changes of a record being edited or inserted are mirrored by the
    // selection synchronisation, which this view does not carry yet.
}

QString TDBTreeView::CheckInvariants() const
{
    if (FBusy)
        return QStringLiteral("the view is still busy");
    if (FRefreshingRecord || FExpandNotifying || FMoving || FDeleting)
        return QStringLiteral("a guard flag is still set");
    if (TDataSet *ds = FDataLink ? FDataLink->DataSet() : nullptr)
        if (ds->ControlsDisabled())
            return QStringLiteral("the dataset's controls are still disabled");
    return FDBTreeNodes->CheckInvariants();
}

// ---------------------------------------------------------------------------
// Expansion in smart loading

void TDBTreeView::GetNodeStructure(TTreeNode *Node, TNodeStructure &Nodes)
{
    TCustomAutoTreeView::GetNodeStructure(Node, Nodes);
}

bool TDBTreeView::CanExpand(TTreeNode *Node)
{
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
    TCustomAutoTreeView::Delete(Node);
}

void TDBTreeView::Dispatch(TMessage &Message)
{
    if (Message.Msg == CN_NOTIFY) {
        CNNotify(Message);
        return;
    }
    TCustomAutoTreeView::Dispatch(Message);
}

void TDBTreeView::CNNotify(TMessage &Message)
{
    TFlagGuard notifying(FExpandNotifying, FExpandNotifying);
    const NMHDR *hdr = reinterpret_cast<const NMHDR *>(Message.LParam);
    if (hdr && FOptions.Contains(trSmartRecordLoad)
        && (hdr->code == TVN_ITEMEXPANDING || hdr->code == TVN_ITEMEXPANDED)) {
        const NMTREEVIEW *nm = reinterpret_cast<const NMTREEVIEW *>(Message.LParam);
        const bool expanding = hdr->code == TVN_ITEMEXPANDING && (nm->action & TVE_EXPAND) && !(nm->action & TVE_COLLAPSE);
        const bool collapsed = hdr->code == TVN_ITEMEXPANDED && (nm->action & TVE_COLLAPSE) && !(nm->action & TVE_EXPAND);
        if (expanding || collapsed) {
            FExpandNotifying = true;
            TTreeNode *node = GetNodeFromItem(nm->itemNew);
            TDBTreeNode *entry = FDBTreeNodes->GetDBTreeNodeByTreeNode(node);
            if (entry && node) {
                if (expanding && CanExpand(node))
                    entry->SetChildLoaded(true);
                else if (collapsed && CanCollapse(node))
                    entry->SetChildLoaded(false);
            }
        }
    }
    TCustomAutoTreeView::CNNotify(Message);
}

} // namespace qmv
