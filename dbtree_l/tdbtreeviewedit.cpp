#include "dbtree_l/tdbtreeviewedit.h"

#include <QScopeGuard>

namespace qmv {

TDBTreeViewEdit::TDBTreeViewEdit(TComponent *AOwner, QWidget *AParent)
    : TCustomTreeViewEdit(AOwner, AParent), FDataLink(std::make_unique<TFieldDataLink>())
{
    FDataLink->SetControl(this);
    FDataLink->OnDataChange = [this](TObject *Sender) { DataChange(Sender); };
    FDataLink->OnUpdateData = [this](TObject *Sender) { UpdateData(Sender); };
}

TDBTreeViewEdit::~TDBTreeViewEdit()
{
    // The link goes first: detaching it from its source must not call back
    // into an edit that is half destroyed.
    if (FDataLink) {
        FDataLink->OnDataChange = nullptr;
        FDataLink->OnUpdateData = nullptr;
        FDataLink.reset();
    }
    FPaintCanvas.reset();
}

void TDBTreeViewEdit::SetDataSource(TDataSource *Value)
{
    if (TDataSource *old = GetDataSource(); old && old != Value)
        old->RemoveFreeNotification(this);
    FDataLink->SetDataSource(Value);
    if (Value)
        Value->FreeNotification(this);
    DataChange(this);
}

void TDBTreeViewEdit::SetDataField(const QString &Value)
{
    FDataLink->SetFieldName(Value);
    DataChange(this);
}

void TDBTreeViewEdit::SetReadOnly(bool Value) { FDataLink->SetReadOnly(Value); }

void TDBTreeViewEdit::Notification(TComponent *AComponent, TOperation Operation)
{
    TCustomTreeViewEdit::Notification(AComponent, Operation);
    if (Operation == opRemove && FDataLink && AComponent && AComponent == GetDataSource())
        SetDataSource(nullptr);
}

void TDBTreeViewEdit::Loaded()
{
    TCustomTreeViewEdit::Loaded();
    DataChange(this);
}

void TDBTreeViewEdit::SetName(const QString &NewName)
{
    TCustomTreeViewEdit::SetName(NewName);
    if (FDataLink && !FDataLink->Field())
        DataChange(this);
}

void TDBTreeViewEdit::DataChange(TObject *)
{
    if (TField *field = GetField()) {
        if (field->Alignment() != GetAlignment())
            SetAlignment(field->Alignment());
        SetText(field->EditText());
    } else {
        SetText(ComponentState().Contains(csDesigning) ? Name() : QString());
    }
}

void TDBTreeViewEdit::writeField()
{
    TField *field = GetField();
    if (!field || !FDataLink->CanModify())
        return;
    const TDataSet *ds = field->DataSet();
    if (!ds || (ds->State() != dsEdit && ds->State() != dsInsert))
        return;
    field->SetEditText(Text());
}

void TDBTreeViewEdit::UpdateData(TObject *)
{
    // The link drops its mark before it asks for the write: a text the field
    // refuses must stay pending, or the next exit would let it go unstored.
    try {
        writeField();
    } catch (...) {
        FDataLink->SetModified();
        throw;
    }
}

void TDBTreeViewEdit::DropDown()
{
    if (!FDataLink->Editing())
        FDataLink->Edit();
    TCustomTreeViewEdit::DropDown();
    FDataLink->SetModified();
}

void TDBTreeViewEdit::DropDownOk()
{
    // Nothing selected is no choice: the field keeps its value, now and when
    // the edit is left.
    if (!GetSelectedTreeNode()) {
        FDataLink->Reset();
        return;
    }
    TCustomTreeViewEdit::DropDownOk();
    writeField();
}

void TDBTreeViewEdit::CloseUp(bool Accept)
{
    TCustomTreeViewEdit::CloseUp(Accept);
    // A cancelled pop-up leaves nothing to write: the mark the drop-down set
    // goes, and the field's text is shown again.
    if (!Accept && FDataLink)
        FDataLink->Reset();
}

void TDBTreeViewEdit::Dispatch(TMessage &Message)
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
    TCustomTreeViewEdit::Dispatch(Message);
}

// A copy for a container that shows one per record: the field's text of the
// record the container has made current, in the canvas's own brush (neither
// Color nor the focus highlight).
void TDBTreeViewEdit::paintCopy(TMessage &Message)
{
    const TField *field = GetField();
    const QString text = field ? field->EditText() : QString();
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
