#include "dbtree_l/tdbfieldbinding.h"

#include "dbtree_l/tcustomautotreeviewedit.h"
#include "platform/db/tdataset.h"
#include "platform/db/tdatasource.h"
#include "platform/widgets/tcanvas.h"

#include <QScopeGuard>

namespace qmv {

TDBFieldBinding::TDBFieldBinding(TCustomAutoTreeViewEdit *Edit, TFieldText Text, TWriteField Write)
    : FEdit(Edit), FFieldText(std::move(Text)), FWriteField(std::move(Write)), FLink(std::make_unique<TFieldDataLink>())
{
    FLink->SetControl(FEdit);
    FLink->OnDataChange = [this](TObject *) { ShowField(); };
    FLink->OnUpdateData = [this](TObject *) { WriteField(); };
}

TDBFieldBinding::~TDBFieldBinding()
{
    // The link goes first: detaching it from its source must not call back
    // into an edit that is half destroyed.
    if (FLink) {
        FLink->OnDataChange = nullptr;
        FLink->OnUpdateData = nullptr;
        FLink.reset();
    }
    FPaintCanvas.reset();
}

void TDBFieldBinding::SetDataSource(TDataSource *Value)
{
    if (TDataSource *old = DataSource(); old && old != Value)
        old->RemoveFreeNotification(FEdit);
    FLink->SetDataSource(Value);
    if (Value)
        Value->FreeNotification(FEdit);
    ShowField();
}

void TDBFieldBinding::SetDataField(const QString &Value)
{
    FLink->SetFieldName(Value);
    ShowField();
}

void TDBFieldBinding::Notification(TComponent *AComponent, TOperation Operation)
{
    if (Operation == opRemove && FLink && AComponent && AComponent == DataSource())
        SetDataSource(nullptr);
}

void TDBFieldBinding::ShowField()
{
    if (TField *field = Field()) {
        if (field->Alignment() != FEdit->GetAlignment())
            FEdit->SetAlignment(field->Alignment());
        FEdit->SetText(FFieldText());
    } else {
        FEdit->SetText(FEdit->ComponentState().Contains(csDesigning) ? FEdit->Name() : QString());
    }
}

void TDBFieldBinding::NameChanged()
{
    if (FLink && !FLink->Field())
        ShowField();
}

void TDBFieldBinding::WriteField()
{
    // A read-only edit or field writes nothing, also when another control
    // has put the record into edit state.
    TField *field = Field();
    if (!field || !FLink->Active() || !FLink->CanModify())
        return;
    const TDataSet *ds = field->DataSet();
    if (!ds || (ds->State() != dsEdit && ds->State() != dsInsert))
        return;
    try {
        FWriteField(field);
    } catch (...) {
        FLink->SetModified();
        throw;
    }
}

void TDBFieldBinding::DropDown(const std::function<void()> &Open)
{
    if (!FLink->Editing())
        FLink->Edit();
    Open();
    FLink->SetModified();
}

bool TDBFieldBinding::TakeChoice()
{
    if (FEdit->GetSelectedTreeNode())
        return true;
    FLink->Reset();
    return false;
}

void TDBFieldBinding::ClosedUp(bool Accept)
{
    // A cancelled pop-up leaves nothing to write: the mark the drop-down set
    // goes, and the field's text is shown again.
    if (!Accept && FLink)
        FLink->Reset();
}

bool TDBFieldBinding::Dispatch(TMessage &Message)
{
    switch (Message.Msg) {
    case CM_EXIT:
        // The focus going into the pop-up, or away with the window's
        // activation, is not leaving: nothing is stored, no OnExit.
        if (!FEdit->TakeExit())
            return true;
        try {
            FLink->UpdateRecord();
        } catch (...) {
            // The focus stays with the value that could not be stored, and
            // since it does not leave, OnExit is not raised.
            FEdit->RefuseExit();
            throw;
        }
        return false;
    case CM_GETDATALINK: Message.Result = LRESULT(FLink.get()); return true;
    case WM_PAINT:
        if (FEdit->ControlState().Contains(csPaintCopy)) {
            PaintCopy(Message);
            return true;
        }
        return false;
    default: return false;
    }
}

// A copy for a container that shows one per record: the text of the record
// the container has made current, in the canvas's own brush (neither Color
// nor the focus highlight).
void TDBFieldBinding::PaintCopy(TMessage &Message)
{
    const QString text = Field() ? FFieldText() : QString();
    TCanvas *canvas = reinterpret_cast<TCanvas *>(Message.WParam);
    if (!canvas) {
        FPaintCanvas = FEdit->GetDC();
        canvas = FPaintCanvas.get();
    }
    const auto release = qScopeGuard([this] { FPaintCanvas.reset(); });
    canvas->Font().Assign(*FEdit->Font());
    const int w = FEdit->ClientWidth() - FEdit->FButtonWidth;
    int x = 2;
    if (FEdit->GetAlignment() == taRightJustify)
        x = w - canvas->TextWidth(text) - 3;
    else if (FEdit->GetAlignment() == taCenter)
        x = (w - canvas->TextWidth(text)) / 2;
    canvas->TextRect(TRect{1, 1, w - 1, FEdit->ClientHeight() - 1}, x, 2, text);
    DrawFrameControl(canvas, TRect{w, 0, FEdit->ClientWidth(), FEdit->ClientHeight()}, DFC_SCROLL, DFCS_SCROLLCOMBOBOX);
}

} // namespace qmv
