#include "dbtree_l/tdblookuptreeview.h"

#include "dbtree/tdbtreenodes.h" // VarValuesEqual
#include "platform/db/tdataset.h"

#include <QScopeGuard>
#include <QScopedValueRollback>
#include <QSet>

namespace qmv {

TDBLookUpTreeView::TDBLookUpTreeView(TComponent *AOwner, QWidget *AParent)
    : TCustomLookUpTreeView(AOwner, AParent),
      FBinding(
          this, [this] { return GetDisplayText(); }, [this](TField *Field) { Field->SetAsVariant(GetLookUpValue()); })
{}

TDBLookUpTreeView::~TDBLookUpTreeView() = default;

// ---- the data field -------------------------------------------------------------------

void TDBLookUpTreeView::Notification(TComponent *AComponent, TOperation Operation)
{
    TCustomLookUpTreeView::Notification(AComponent, Operation);
    FBinding.Notification(AComponent, Operation);
}

void TDBLookUpTreeView::Loaded()
{
    TCustomLookUpTreeView::Loaded();
    FBinding.ShowField();
}

void TDBLookUpTreeView::SetName(const QString &NewName)
{
    TCustomLookUpTreeView::SetName(NewName);
    FBinding.NameChanged();
}

void TDBLookUpTreeView::DataLinkActiveChanged()
{
    // The text of the stored value depends on the list fields: a list
    // dataset opened after the data field's would otherwise leave it empty
    // until the next record change.
    const auto show = qScopeGuard([this] {
        if (FBinding.Field())
            Guarded([this] { FBinding.ShowField(); });
    });
    TCustomLookUpTreeView::DataLinkActiveChanged();
}

// ---- showing the field -----------------------------------------------------------------

QString TDBLookUpTreeView::GetDisplayText()
{
    TField *field = GetField();
    TDataSet *list = ListDataSet();
    if (!field || !FKeyFieldObj || !FListFieldObj || !FParentFieldObj || !list)
        return QString();
    const Variant value = field->AsVariant();
    // Locate would find a record whose search field is Null as well: no
    // stored value must not show some record's text.
    if (value.IsNull())
        return QString();
    if (list == field->DataSet())
        return DisplayTextInPlace(list, value);

    // The walk moves the list dataset's cursor; whatever shows that dataset
    // (a grid, the host's own code) finds it where it was.
    TDataSetBracket keepPlace(list);
    const QString text = [&]() -> QString {
        const QString keyName = FKeyFieldObj->FieldName();
        if (!list->Locate(FAssignFieldObj ? FAssignFieldObj->FieldName() : keyName, value, {}))
            return QString();
        QString result = FListFieldObj->EditText();
        if (FTextStyle != tvtsFull)
            return result;
        QSet<Variant> seen{FKeyFieldObj->AsVariant()};
        for (;;) {
            const Variant parent = FParentFieldObj->AsVariant();
            if (parent.IsNull() || seen.contains(parent))
                break;
            if (!list->Locate(keyName, parent, {}))
                break;
            const Variant key = FKeyFieldObj->AsVariant();
            if (VarValuesEqual(FParentFieldObj->AsVariant(), key))
                break; // its own parent: a top record
            seen.insert(key);
            result = FListFieldObj->EditText() + FDividedChar + result;
        }
        return result;
    }();
    keepPlace.Restore();
    return text;
}

// The list dataset holds the data field: moving its cursor would post the
// record being edited and report a change that asks for this text again.
// The records are read where they are stored instead.
QString TDBLookUpTreeView::DisplayTextInPlace(TDataSet *ds, const Variant &Value)
{
    const QString keyName = FKeyFieldObj->FieldName();
    const QString results = keyName + u';' + FParentFieldObj->FieldName() + u';' + FListFieldObj->FieldName();
    QList<Variant> row = ds->LookupValues(FAssignFieldObj ? FAssignFieldObj->FieldName() : keyName, {Value}, results);
    if (row.value(0).IsNull())
        return QString();
    QString result = VarToStr(row.value(2));
    if (FTextStyle != tvtsFull)
        return result;
    QSet<Variant> seen{row.value(0)};
    for (;;) {
        const Variant parent = row.value(1);
        if (parent.IsNull() || seen.contains(parent))
            break;
        row = ds->LookupValues(keyName, {parent}, results);
        if (row.value(0).IsNull() || VarValuesEqual(row.value(1), row.value(0)))
            break;
        seen.insert(row.value(0));
        result = VarToStr(row.value(2)) + FDividedChar + result;
    }
    return result;
}

// ---- writing the field ------------------------------------------------------------------

Variant TDBLookUpTreeView::GetLookUpValue() const
{
    if (!FListLink->Active())
        return Variant();
    if (FAssignFieldObj)
        return FAssignFieldObj->AsVariant();
    if (FKeyFieldObj)
        return FKeyFieldObj->AsVariant();
    return Variant();
}

// ---- the pop-up ----------------------------------------------------------------------------

void TDBLookUpTreeView::SearchTreeNode()
{
    TField *field = GetField();
    if (!field || !FDBTreeView)
        return;
    Variant key = field->AsVariant();
    // A stored AssignField value names its record by that column; the tree
    // knows records by key. Read without moving the list dataset, whose
    // every move would reload the bound tree.
    if (FAssignFieldObj && FKeyFieldObj && !key.IsNull()) {
        TDataSet *list = ListDataSet();
        key = list ? list->Lookup(FAssignFieldObj->FieldName(), key, FKeyFieldObj->FieldName()) : Variant();
    }
    FDBTreeView->GotoKeyFieldValue(key);
}

void TDBLookUpTreeView::PrepareDropDown()
{
    TCustomLookUpTreeView::PrepareDropDown();
    SearchTreeNode();
}

void TDBLookUpTreeView::DropDown()
{
    FBinding.DropDown([this] { TCustomLookUpTreeView::DropDown(); });
}

void TDBLookUpTreeView::DropDownOk()
{
    // Nothing selected is no choice: nothing to write, now or when the
    // lookup is left (the list dataset's current record is not the user's).
    if (!FBinding.TakeChoice())
        return;
    TCustomLookUpTreeView::DropDownOk();
    FBinding.WriteField();
}

void TDBLookUpTreeView::CloseUp(bool Accept)
{
    if (FClosingUp)
        return;
    const QScopedValueRollback closing(FClosingUp, true);
    TCustomLookUpTreeView::CloseUp(Accept);
    FBinding.ClosedUp(Accept);
}

// ---- messages ------------------------------------------------------------------------------

void TDBLookUpTreeView::Dispatch(TMessage &Message)
{
    if (!FBinding.Dispatch(Message))
        TCustomLookUpTreeView::Dispatch(Message);
}

} // namespace qmv
