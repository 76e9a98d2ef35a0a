#include "dbtree_l/tlookuptreeview.h"

#include "platform/db/tdataset.h"

#include <QScopeGuard>

namespace qmv {

void TDataLinkLookUpTreeView::ActiveChanged()
{
    if (FLookUpTreeView)
        FLookUpTreeView->DataLinkActiveChanged();
}

void TDataLinkLookUpTreeView::DataEvent(TDataEvent Event, qintptr Info)
{
    const bool wasActive = Active();
    TDataLink::DataEvent(Event, Info);
    if (Event == deActiveChanged && wasActive && Active() && FLookUpTreeView)
        FLookUpTreeView->DataLinkActiveChanged();
}

void TDataLinkLookUpTreeView::LayoutChanged()
{
    TDataLink::LayoutChanged();
    if (FLookUpTreeView)
        FLookUpTreeView->DataLinkActiveChanged();
}

TCustomLookUpTreeView::TCustomLookUpTreeView(TComponent *AOwner, QWidget *AParent)
    : TCustomAutoTreeViewEdit(AOwner, AParent), FListLink(std::make_unique<TDataLinkLookUpTreeView>(this))
{}

TCustomLookUpTreeView::~TCustomLookUpTreeView()
{
    FListLink->FLookUpTreeView = nullptr;
    FListLink.reset();
    if (FListSource)
        FListSource->RemoveFreeNotification(this);
    FListSource = nullptr;
    FTreeView = nullptr;
    delete FDBTreeView;
    FDBTreeView = nullptr;
}

void TCustomLookUpTreeView::PopUpFormCreate()
{
    FDBTreeView = new TDBTreeView(FPopupForm);
    FTreeView = FDBTreeView;
    FDBTreeView->SetParentWidget(FPopupForm);
    FDBTreeView->SetAlign(alClient);
    TCustomAutoTreeViewEdit::PopUpFormCreate();
}

TDBTreeView *TCustomLookUpTreeView::DBTreeView()
{
    PopUpFormNeeded();
    return FDBTreeView;
}

// ---- the list fields ---------------------------------------------------------------

void TCustomLookUpTreeView::DataLinkActiveChanged()
{
    FKeyFieldObj = nullptr;
    FListFieldObj = nullptr;
    FAssignFieldObj = nullptr;
    FParentFieldObj = nullptr;
    TDataSet *ds = ListDataSet();
    if (!ds)
        return;
    if (!FKeyField.isEmpty())
        FKeyFieldObj = ds->FieldByName(FKeyField);
    if (!FListField.isEmpty())
        FListFieldObj = ds->FieldByName(FListField);
    if (!FAssignField.isEmpty())
        FAssignFieldObj = ds->FieldByName(FAssignField);
    if (!FParentField.isEmpty())
        FParentFieldObj = ds->FieldByName(FParentField);
}

void TCustomLookUpTreeView::SetKeyField(const QString &Value)
{
    if (Value == FKeyField)
        return;
    FKeyField = Value;
    DataLinkActiveChanged();
}

void TCustomLookUpTreeView::SetListField(const QString &Value)
{
    if (Value == FListField)
        return;
    FListField = Value;
    DataLinkActiveChanged();
}

void TCustomLookUpTreeView::SetAssignField(const QString &Value)
{
    if (Value == FAssignField)
        return;
    FAssignField = Value;
    DataLinkActiveChanged();
}

void TCustomLookUpTreeView::SetParentField(const QString &Value)
{
    if (Value == FParentField)
        return;
    FParentField = Value;
    DataLinkActiveChanged();
}

void TCustomLookUpTreeView::SetListSource(TDataSource *Value)
{
    if (Value == FListSource)
        return;
    // A destroyed source would leave a dangling reference here and in the
    // next drop-down's tree: take its removal notice.
    if (FListSource)
        FListSource->RemoveFreeNotification(this);
    FListSource = Value;
    if (Value)
        Value->FreeNotification(this);
    FListLink->SetDataSource(Value);
}

void TCustomLookUpTreeView::Notification(TComponent *AComponent, TOperation Operation)
{
    TCustomAutoTreeViewEdit::Notification(AComponent, Operation);
    if (Operation == opRemove && AComponent && AComponent == FListSource) {
        FListSource = nullptr;
        if (FListLink)
            FListLink->SetDataSource(nullptr);
    }
}

void TCustomLookUpTreeView::Loaded()
{
    TCustomAutoTreeViewEdit::Loaded();
    // The names were stored one by one in whatever order the form file
    // holds them; resolve them together.
    DataLinkActiveChanged();
}

// ---- the inner tree's own settings ---------------------------------------------------

TDBTreeViewOptions TCustomLookUpTreeView::GetOptions()
{
    return DBTreeView()->Options();
}
void TCustomLookUpTreeView::SetOptions(TDBTreeViewOptions Value)
{
    DBTreeView()->SetOptions(Value);
}
QString TCustomLookUpTreeView::GetRootValue()
{
    return DBTreeView()->GetRootValue();
}
void TCustomLookUpTreeView::SetRootValue(const QString &Value)
{
    DBTreeView()->SetRootValue(Value);
}
TAddNewDBTreeNodeEvent TCustomLookUpTreeView::GetAddNewItem()
{
    return DBTreeView()->OnAddNewItem;
}
void TCustomLookUpTreeView::SetAddNewItem(const TAddNewDBTreeNodeEvent &Value)
{
    DBTreeView()->OnAddNewItem = Value;
}

// ---- opening, accepting, closing -------------------------------------------------------

void TCustomLookUpTreeView::UnbindTree()
{
    if (FDBTreeView)
        FDBTreeView->SetDataSource(nullptr);
}

void TCustomLookUpTreeView::DropDown()
{
    TDBTreeView *tree = DBTreeView();
    // A drop-down that fails before the pop-up shows must not leave the
    // hidden tree bound (it would follow the list dataset for nothing).
    const auto unbindUnlessOpen = qScopeGuard([this] {
        if (!FDroppedDown)
            Guarded([this] { UnbindTree(); });
    });
    tree->SetKeyFieldName(FKeyField);
    tree->SetParentFieldName(FParentField);
    tree->SetListFieldName(FListField);
    tree->SetDisplayFieldName(FDisplayField);
    tree->OnSetDisplayItemText = OnSetDisplayItemText;
    tree->SetImageIndexFieldName(FImageIndexField);
    tree->SetStateIndexFieldName(FStateIndexField);
    tree->SetDataSource(FListSource);
    if (!FKeyValue.IsNull())
        tree->GotoKeyFieldValue(FKeyValue);
    TCustomAutoTreeViewEdit::DropDown();
}

void TCustomLookUpTreeView::DropDownOk()
{
    // CloseUp(true) called with nothing selected chooses nothing: the list
    // dataset's current record is then no choice of the user's.
    if (!GetSelectedTreeNode())
        return;
    TCustomAutoTreeViewEdit::DropDownOk();
    FKeyValue = Variant();
    if (FKeyFieldObj && FListLink->Active())
        FKeyValue = FKeyFieldObj->AsVariant();
}

void TCustomLookUpTreeView::CloseUp(bool Accept)
{
    // The frame hides the pop-up first, under its own close-up mark: the
    // loss of activation the hiding causes is then no nested CloseUp(false)
    // that would empty the tree before the choice is taken. The tree lets go
    // of the list dataset on every way out.
    const auto unbind = qScopeGuard([this] { Guarded([this] { UnbindTree(); }); });
    TCustomAutoTreeViewEdit::CloseUp(Accept);
}

TLookUpTreeView::TLookUpTreeView(TComponent *AOwner, QWidget *AParent) : TCustomLookUpTreeView(AOwner, AParent) {}

} // namespace qmv
