/*
 * Lets the tree edit base and FBinding share each overridden call, the base doing the edit's work
 * and the binding deciding when the field is shown, marked or written.
 */
#include "dbtree_l/tdbtreeviewedit.h"

namespace qmv {

// The text callback uses GetField() unchecked, which holds because the binding calls it only after
// finding a field.
TDBTreeViewEdit::TDBTreeViewEdit(TComponent *AOwner, QWidget *AParent)
    : TCustomTreeViewEdit(AOwner, AParent),
      FBinding(
          this, [this] { return GetField()->EditText(); }, [this](TField *Field) { Field->SetEditText(Text()); })
{}

TDBTreeViewEdit::~TDBTreeViewEdit() = default;

void TDBTreeViewEdit::Notification(TComponent *AComponent, TOperation Operation)
{
    TCustomTreeViewEdit::Notification(AComponent, Operation);
    FBinding.Notification(AComponent, Operation);
}

void TDBTreeViewEdit::Loaded()
{
    TCustomTreeViewEdit::Loaded();
    FBinding.ShowField();
}

void TDBTreeViewEdit::SetName(const QString &NewName)
{
    TCustomTreeViewEdit::SetName(NewName);
    FBinding.NameChanged();
}

void TDBTreeViewEdit::DropDown()
{
    FBinding.DropDown([this] { TCustomTreeViewEdit::DropDown(); });
}

void TDBTreeViewEdit::DropDownOk()
{
    // Nothing selected is no choice: the field keeps its value, now and when
    // the edit is left.
    if (!FBinding.TakeChoice())
        return;
    TCustomTreeViewEdit::DropDownOk();
    // Must follow the base call, as the write callback stores whatever Text() returns at this
    // moment.
    FBinding.WriteField();
}

void TDBTreeViewEdit::CloseUp(bool Accept)
{
    TCustomTreeViewEdit::CloseUp(Accept);
    FBinding.ClosedUp(Accept);
}

void TDBTreeViewEdit::Dispatch(TMessage &Message)
{
    // An exit whose record update succeeds returns false here, so the base still gets it.
    if (!FBinding.Dispatch(Message))
        TCustomTreeViewEdit::Dispatch(Message);
}

} // namespace qmv
