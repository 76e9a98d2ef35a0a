#pragma once
// TDBFieldBinding: the field data link of a data-aware drop-down edit and
// everything the data-aware edits (TDBTreeViewEdit, TDBLookUpTreeView) do
// alike with it. The edit says only what it shows for the field and how a
// choice is stored; the binding owns the link and its wiring:
//
//   data change       the field's alignment and the edit's text; unbound at
//                     design time, the edit shows its component name
//   drop-down         the record goes into edit state (when the link may
//                     modify it) and the link is marked modified
//   no choice / a     the mark goes: nothing is written, now or when the
//   cancelled pop-up  edit is left
//   write             only while the record is edited or inserted and the
//                     link may modify the field. The link drops its mark
//                     before it asks for the write, so a value the field
//                     refuses is marked again: the next exit retries it
//                     instead of letting it go unstored.
//   exit              the record is updated; a refused value keeps the focus
//                     and raises no OnExit
//   paint copy        the text for the record a container has made current,
//                     in the canvas's own brush
#include "platform/db/tdatalink.h"

#include <QString>
#include <functional>
#include <memory>

namespace qmv {

class TCanvas;
class TCustomAutoTreeViewEdit;
struct TMessage;

class TDBFieldBinding
{
public:
    using TFieldText = std::function<QString()>;       // the text shown for the bound field
    using TWriteField = std::function<void(TField *)>; // stores the edit's value into the field

    TDBFieldBinding(TCustomAutoTreeViewEdit *Edit, TFieldText Text, TWriteField Write);
    ~TDBFieldBinding();
    TDBFieldBinding(const TDBFieldBinding &) = delete;
    TDBFieldBinding &operator=(const TDBFieldBinding &) = delete;

    TFieldDataLink *Link() const { return FLink.get(); }
    TField *Field() const { return FLink ? FLink->Field() : nullptr; }
    TDataSource *DataSource() const { return FLink ? FLink->DataSource() : nullptr; }
    void SetDataSource(TDataSource *Value);
    QString DataField() const { return FLink ? FLink->FieldName() : QString(); }
    void SetDataField(const QString &Value);
    bool ReadOnly() const { return FLink && FLink->ReadOnly(); }
    void SetReadOnly(bool Value) { FLink->SetReadOnly(Value); }

    // A data source being freed lets go of the link.
    void Notification(TComponent *AComponent, TOperation Operation);
    // The edit's text and alignment from the field (see the table above).
    void ShowField();
    // After a rename: an unbound edit shows the new name.
    void NameChanged();
    void WriteField();
    // Opens the pop-up through Open, in edit state and marked modified.
    void DropDown(const std::function<void()> &Open);
    // False, with the mark gone, when nothing is selected: no choice.
    bool TakeChoice();
    void ClosedUp(bool Accept);
    // Handles the exit, the link query and the paint copy; false for the
    // messages the edit's base dispatches (an exit that was taken included).
    bool Dispatch(TMessage &Message);

private:
    void PaintCopy(TMessage &Message);

    TCustomAutoTreeViewEdit *FEdit; // not owned: the edit this binding is a member of
    TFieldText FFieldText;
    TWriteField FWriteField;
    std::unique_ptr<TFieldDataLink> FLink;
    std::unique_ptr<TCanvas> FPaintCanvas; // made on a paint copy that brings no canvas
};

} // namespace qmv
