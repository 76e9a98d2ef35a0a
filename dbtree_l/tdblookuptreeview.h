#pragma once
// TDBLookUpTreeView: the lookup tree bound to a field (DataField of
// DataSource's dataset) through a field data link. An accepted choice stores
// the chosen list record's key, or its AssignField value when AssignField is
// set, into the field; the lookup shows for the stored value the list
// record's ListField text, or in tvtsFull style the path of texts from its
// root record down to it, joined by DividedChar.
//
//   link state after ...          record state             link modified
//   opening the pop-up            edit (if it may modify)  yes
//   accepting a choice            unchanged, field written no (the write re-reads)
//   Escape / a press outside      unchanged                no: reset, the field's
//                                                          text shown again
//
// A choice is written only while the record is being edited or inserted and
// the link may modify the field: a read-only lookup, a read-only field or a
// dataset that cannot be modified shows the choice and writes nothing (the
// field's text comes back with the next data change).
//
// Display text. Found by locating the list record whose AssignField (when
// set) or KeyField equals the stored value, then walking up by ParentField
// and KeyField; the walk ends at a record without a parent record, at one
// that is its own parent (its text is not added) and at a key met twice (a
// cycle through other records). It needs the key, list and parent field
// objects; a Null value shows nothing. The list dataset's current record is
// restored afterwards, its controls disabled meanwhile. When the list
// dataset is the data field's own dataset, the text is read without moving
// its cursor at all.
//
// Positioning. Each drop-down opens on the stored value's node; a stored
// AssignField value is first mapped to its record's key.
//
// Unbound at design time (no field), the lookup shows its component name.
#include "dbtree_l/tdbfieldbinding.h"
#include "dbtree_l/tlookuptreeview.h"

#include <memory>

namespace qmv {

class TDBLookUpTreeView : public TCustomLookUpTreeView
{
    Q_OBJECT
    Q_PROPERTY(QString AssignField READ AssignField WRITE SetAssignField)
    Q_PROPERTY(QString DataField READ GetDataField WRITE SetDataField)
    Q_PROPERTY(bool ReadOnly READ GetReadOnly WRITE SetReadOnly)

public:
    explicit TDBLookUpTreeView(TComponent *AOwner = nullptr, QWidget *AParent = nullptr);
    // For uic-made code and Qt's form loader: a Qt parent, no owner.
    template <PlainQtParent W>
    explicit TDBLookUpTreeView(W *AParent) : TDBLookUpTreeView(nullptr, AParent)
    {}
    ~TDBLookUpTreeView() override;

    using TCustomLookUpTreeView::AssignField;
    using TCustomLookUpTreeView::SetAssignField;

    TDataSource *GetDataSource() const { return FBinding.DataSource(); }
    void SetDataSource(TDataSource *Value) { FBinding.SetDataSource(Value); }
    QString GetDataField() const { return FBinding.DataField(); }
    void SetDataField(const QString &Value) { FBinding.SetDataField(Value); }
    bool GetReadOnly() const { return FBinding.ReadOnly(); }
    void SetReadOnly(bool Value) { FBinding.SetReadOnly(Value); }
    TField *GetField() const { return FBinding.Field(); }
    TFieldDataLink *DataLink() const { return FBinding.Link(); }
    using TCustomAutoTreeViewEdit::GetAlignment;

    void DropDown() override;
    void CloseUp(bool Accept) override;
    void DataLinkActiveChanged() override;
    void SetName(const QString &NewName) override;
    void Dispatch(TMessage &Message) override;

    // Positions the open tree on the stored value.
    void SearchTreeNode();
    // The text for the stored value (see the header comment).
    QString GetDisplayText();
    // The value a choice of the list dataset's current record stores.
    Variant GetLookUpValue() const;

protected:
    void DropDownOk() override;
    void PrepareDropDown() override;
    void Notification(TComponent *AComponent, TOperation Operation) override;
    void Loaded() override;

    TDBFieldBinding FBinding; // the field link; shows the display text, writes GetLookUpValue
    bool FClosingUp = false;  // CloseUp is running

private:
    QString DisplayTextInPlace(TDataSet *ds, const Variant &Value);
};

} // namespace qmv
