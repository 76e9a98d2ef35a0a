#pragma once
// TDBTreeViewEdit: the path-text tree edit bound to one field through a
// field data link. It shows the field's edit text (and takes the field's
// alignment); an accepted choice is written into the field at once, and
// leaving the edit writes Text back when the link is marked modified.
//
//   link state after ...          record state             link modified
//   opening the pop-up            edit (if it may modify)  yes
//   accepting a choice            unchanged, field written no (the write re-reads)
//   Escape / a press outside      unchanged                no: reset, the field's
//                                                          text shown again
//   the dataset's Post / leaving  written                  no
//
// A choice is written only while the record is being edited or inserted and
// the link may modify the field: a read-only edit, a read-only field or a
// dataset that cannot be modified shows the choice and writes nothing (the
// field's value comes back with the next data change).
//
// Unbound at design time (no field), the edit shows its component name.
#include "dbtree_l/tdbfieldbinding.h"
#include "dbtree_l/ttreeviewedit.h"

#include <memory>

namespace qmv {

class TDBTreeViewEdit : public TCustomTreeViewEdit
{
    Q_OBJECT
    Q_PROPERTY(QString DataField READ GetDataField WRITE SetDataField)
    Q_PROPERTY(bool ReadOnly READ GetReadOnly WRITE SetReadOnly)

public:
    explicit TDBTreeViewEdit(TComponent *AOwner = nullptr, QWidget *AParent = nullptr);
    // For uic-made code and Qt's form loader: a Qt parent, no owner.
    template <PlainQtParent W>
    explicit TDBTreeViewEdit(W *AParent) : TDBTreeViewEdit(nullptr, AParent)
    {}
    ~TDBTreeViewEdit() override;

    TDataSource *GetDataSource() const { return FBinding.DataSource(); }
    void SetDataSource(TDataSource *Value) { FBinding.SetDataSource(Value); }
    QString GetDataField() const { return FBinding.DataField(); }
    void SetDataField(const QString &Value) { FBinding.SetDataField(Value); }
    bool GetReadOnly() const { return FBinding.ReadOnly(); }
    void SetReadOnly(bool Value) { FBinding.SetReadOnly(Value); }
    TField *GetField() const { return FBinding.Field(); }
    TFieldDataLink *DataLink() const { return FBinding.Link(); }
    // Taken from the field at every data change.
    using TCustomAutoTreeViewEdit::GetAlignment;

    void DropDown() override;
    void CloseUp(bool Accept) override;
    void SetName(const QString &NewName) override;
    void Dispatch(TMessage &Message) override;

protected:
    void DropDownOk() override;
    void Notification(TComponent *AComponent, TOperation Operation) override;
    void Loaded() override;

    TDBFieldBinding FBinding; // the field link; shows and writes the field's edit text
};

} // namespace qmv
