#include "dbtree_l/tdblookuptreeview.h"

#include "dbtree/tdbtreenodes.h" // VarValuesEqual
#include "platform/db/tdataset.h"

#include <QSet>
#include <QScopeGuard>
#include <QScopedValueRollback>

namespace qmv {

TDBLookUpTreeView::TDBLookUpTreeView(TComponent *AOwner, QWidget *AParent)
    : TCustomLookUpTreeView(AOwner, AParent), FDataLink(std::make_unique<TFieldDataLink>())
{
    FDataLink->SetControl(this);
    FDataLink->OnDataChange = [this](TObject *Sender) { DataChange(Sender); };
    FDataLink->OnUpdateData = [this](TObject *Sender) { UpdateData(Sender); };
    FClosingUp = false;
}

TDBLookUpTreeView::~TDBLookUpTreeView()
{
    // The link goes first: detaching it from its source must not call back
    // into a lookup that is half destroyed.
    if (FDataLink) {
        FDataLink->OnDataChange = nullptr;
        FDataLink->OnUpdateData = nullptr;
        FDataLink.reset();
    }
    FPaintCanvas.reset();
}

// ---- the data field -------------------------------------------------------------------

void TDBLookUpTreeView::SetDataSource(TDataSource *Value)
{
    if (TDataSource *old = GetDataSource(); old && old != Value)
        old->RemoveFreeNotification(this);
    FDataLink->SetDataSource(Value);
    if (Value)
        Value->FreeNotification(this);
    DataChange(this);
}

void TDBLookUpTreeView::SetDataField(const QString &Value)
{
    FDataLink->SetFieldName(Value);
    DataChange(this);
}

void TDBLookUpTreeView::SetReadOnly(bool Value) { FDataLink->SetReadOnly(Value); }

void TDBLookUpTreeView::Notification(TComponent *AComponent, TOperation Operation)
{
    TCustomLookUpTreeView::Notification(AComponent, Operation);
    if (Operation == opRemove && FDataLink && AComponent && AComponent == GetDataSource())
        SetDataSource(nullptr);
}

void TDBLookUpTreeView::Loaded()
{
    TCustomLookUpTreeView::Loaded();
    DataChange(this);
}

void TDBLookUpTreeView::SetName(const QString &NewName)
{
    TCustomLookUpTreeView::SetName(NewName);
    if (FDataLink && !FDataLink->Field())
        DataChange(this);
}

void TDBLookUpTreeView::DataLinkActiveChanged()
{
    // The text of the stored value depends on the list fields: a list
    // dataset opened after the data field's would otherwise leave it empty
    // until the next record change.
    const auto show = qScopeGuard([this] {
        if (FDataLink && FDataLink->Field())
            Guarded([this] { DataChange(this); });
    });
    TCustomLookUpTreeView::DataLinkActiveChanged();
}

// ---- showing the field -----------------------------------------------------------------

void TDBLookUpTreeView::DataChange(TObject *)
{
    if (TField *field = GetField()) {
        if (field->Alignment() != GetAlignment())
            SetAlignment(field->Alignment());
        SetText(GetDisplayText());
    } else {
        SetText(ComponentState().Contains(csDesigning) ? Name() : QString());
    }
}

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
        return displayTextInPlace(list, value);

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
QString TDBLookUpTreeView::displayTextInPlace(TDataSet *ds, const Variant &Value)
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

void TDBLookUpTreeView::UpdateData(TObject *)
{
    // A read-only lookup or field writes nothing, also when another control
    // has put the record into edit state.
    TField *field = GetField();
    if (!field || !FDataLink->Active() || !FDataLink->CanModify())
        return;
    const TDataSet *ds = field->DataSet();
    if (!ds || (ds->State() != dsEdit && ds->State() != dsInsert))
        return;
    // The link drops its mark before it asks for the write: a value the
    // field refuses must stay pending, or the next exit would let it go.
    try {
        field->SetAsVariant(GetLookUpValue());
    } catch (...) {
        FDataLink->SetModified();
        throw;
    }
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
    if (!FDataLink->Editing())
        FDataLink->Edit();
    TCustomLookUpTreeView::DropDown();
    FDataLink->SetModified();
}

void TDBLookUpTreeView::DropDownOk()
{
    // Nothing selected is no choice: nothing to write, now or when the
    // lookup is left (the list dataset's current record is not the user's).
    if (!GetSelectedTreeNode()) {
        FDataLink->Reset();
        return;
    }
    TCustomLookUpTreeView::DropDownOk();
    UpdateData(this);
}

void TDBLookUpTreeView::CloseUp(bool Accept)
{
    if (FClosingUp)
        return;
    const QScopedValueRollback closing(FClosingUp, true);
    TCustomLookUpTreeView::CloseUp(Accept);
    if (!Accept && FDataLink)
        FDataLink->Reset();
}

// ---- messages ------------------------------------------------------------------------------

void TDBLookUpTreeView::Dispatch(TMessage &Message)
{
    switch (Message.Msg) {
    case CM_EXIT:
        // The focus going into the pop-up, or away with the window's
        // activation, is not leaving: nothing is stored, no OnExit.
        if (!TakeExit())
            return;
        try {
            FDataLink->UpdateRecord();
        } catch (...) {
            // The focus stays with the value that could not be stored, and
            // since it does not leave, OnExit is not raised.
            RefuseExit();
            throw;
        }
        break;
    case CM_GETDATALINK:
        Message.Result = LRESULT(FDataLink.get());
        return;
    case WM_PAINT:
        if (ControlState().Contains(csPaintCopy)) {
            paintCopy(Message);
            return;
        }
        break;
    default:
        break;
    }
    TCustomLookUpTreeView::Dispatch(Message);
}

// A copy for a container that shows one per record: the display text of
// the record the container has made current, in the canvas's own brush.
void TDBLookUpTreeView::paintCopy(TMessage &Message)
{
    const QString text = GetDisplayText();
    TCanvas *canvas = reinterpret_cast<TCanvas *>(Message.WParam);
    if (!canvas) {
        FPaintCanvas = GetDC();
        canvas = FPaintCanvas.get();
    }
    const auto release = qScopeGuard([this] { FPaintCanvas.reset(); });
    canvas->Font().Assign(*Font());
    const int w = ClientWidth() - FButtonWidth;
    int x = 2;
    if (GetAlignment() == taRightJustify)
        x = w - canvas->TextWidth(text) - 3;
    else if (GetAlignment() == taCenter)
        x = (w - canvas->TextWidth(text)) / 2;
    canvas->TextRect(TRect{1, 1, w - 1, ClientHeight() - 1}, x, 2, text);
    DrawFrameControl(canvas, TRect{w, 0, ClientWidth(), ClientHeight()}, DFC_SCROLL, DFCS_SCROLLCOMBOBOX);
}

} // namespace qmv
