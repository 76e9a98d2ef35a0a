#pragma once
// TCustomLookUpTreeView: the drop-down frame whose pop-up tree is a
// TDBTreeView over a hierarchical list dataset (ListSource). Every list
// record carries a key (KeyField), its parent's key (ParentField) and a text
// (ListField); choosing a node chooses a list record. TLookUpTreeView
// publishes it with Alignment: its result is Text and the list dataset's
// current record, which an accepted choice leaves on the chosen record (read
// it in OnCloseUp when Accept is true).
//
// Two links to ListSource:
//
//   link                     bound                  used for
//   FListLink (the lookup's) for the lookup's life  resolving the list fields
//                                                   by name; the display text
//                                                   of a stored value
//   the inner tree's         only while the pop-up  loading the nodes; each
//                            is open                drop-down binds (loads),
//                                                   each close-up unbinds
//                                                   (empties)
//
// The field objects (FKeyFieldObj, ...) are a cache: resolved whenever
// FListLink becomes active or inactive and when KeyField, ListField,
// AssignField or ParentField changes (loading from a form file resolves
// once at its end); none while the link is inactive. A name the list
// dataset lacks raises its field-not-found error there; the objects after
// it in the order KeyField, ListField, AssignField, ParentField stay none.
//
// Each drop-down hands KeyField, ParentField, ListField, DisplayField,
// OnSetDisplayItemText, ImageIndexField and StateIndexField to the tree, binds
// it, and opens on the key of the last accepted choice (KeyValue). Options,
// RootValue and OnAddNewItem are the inner tree's own, read and written
// straight through (reading or writing them creates the pop-up).
#include "dbtree/tdbtreeview.h"
#include "dbtree_l/tcustomautotreeviewedit.h"
#include "platform/db/tdatalink.h"

#include <memory>

namespace qmv {

class TCustomLookUpTreeView;

// The lookup's own link to ListSource: tells the lookup when the list
// dataset opens or closes.
class TDataLinkLookUpTreeView : public TDataLink
{
public:
    explicit TDataLinkLookUpTreeView(TCustomLookUpTreeView *ALookUpTreeView) : FLookUpTreeView(ALookUpTreeView) {}

protected:
    void ActiveChanged() override;
    // A source that swaps one open dataset for another, and a changed field
    // list, leave Active as it was: the field objects are resolved again.
    void DataEvent(TDataEvent Event, qintptr Info) override;
    void LayoutChanged() override;

private:
    friend class TCustomLookUpTreeView;
    TCustomLookUpTreeView *FLookUpTreeView; // not owned; cleared when the lookup goes
};

class TCustomLookUpTreeView : public TCustomAutoTreeViewEdit
{
    Q_OBJECT
    Q_PROPERTY(QString DisplayField READ DisplayField WRITE SetDisplayField)
    Q_PROPERTY(QChar DividedChar READ GetDividedChar WRITE SetDividedChar)
    Q_PROPERTY(QString ImageIndexField READ ImageIndexField WRITE SetImageIndexField)
    Q_PROPERTY(QString KeyField READ KeyField WRITE SetKeyField)
    Q_PROPERTY(QString ListField READ ListField WRITE SetListField)
    Q_PROPERTY(uint Options READ GetOptionsBits WRITE SetOptionsBits)
    Q_PROPERTY(QString ParentField READ ParentField WRITE SetParentField)
    Q_PROPERTY(QString RootValue READ GetRootValue WRITE SetRootValue)
    Q_PROPERTY(QString StateIndexField READ StateIndexField WRITE SetStateIndexField)
    Q_PROPERTY(int TextStyle READ GetTextStyleValue WRITE SetTextStyleValue)

public:
    explicit TCustomLookUpTreeView(TComponent *AOwner = nullptr, QWidget *AParent = nullptr);
    ~TCustomLookUpTreeView() override;

    void DropDown() override;
    void CloseUp(bool Accept) override;

    // The inner tree (created on first use).
    TDBTreeView *DBTreeView();
    TDataLinkLookUpTreeView *ListLink() const { return FListLink.get(); }

    // Re-resolves the list field objects; raises the list dataset's
    // field-not-found error for a name it lacks.
    virtual void DataLinkActiveChanged();

    TDataSource *ListSource() const { return FListSource; }
    void SetListSource(TDataSource *Value);
    QString KeyField() const { return FKeyField; }
    void SetKeyField(const QString &Value);
    QString ListField() const { return FListField; }
    void SetListField(const QString &Value);
    QString ParentField() const { return FParentField; }
    void SetParentField(const QString &Value);
    QString DisplayField() const { return FDisplayField; }
    void SetDisplayField(const QString &Value) { FDisplayField = Value; }
    QString ImageIndexField() const { return FImageIndexField; }
    void SetImageIndexField(const QString &Value) { FImageIndexField = Value; }
    QString StateIndexField() const { return FStateIndexField; }
    void SetStateIndexField(const QString &Value) { FStateIndexField = Value; }

    TDBTreeViewOptions GetOptions();
    void SetOptions(TDBTreeViewOptions Value);
    QString GetRootValue();
    void SetRootValue(const QString &Value);
    TAddNewDBTreeNodeEvent GetAddNewItem();
    void SetAddNewItem(const TAddNewDBTreeNodeEvent &Value);

    using TCustomAutoTreeViewEdit::GetDividedChar;
    using TCustomAutoTreeViewEdit::GetTextStyle;
    using TCustomAutoTreeViewEdit::SetDividedChar;
    using TCustomAutoTreeViewEdit::SetTextStyle;

    // Key of the last accepted choice; Null until there is one.
    const Variant &KeyValue() const { return FKeyValue; }

    // The resolved list fields; none while ListSource's dataset is closed.
    TField *KeyFieldObj() const { return FKeyFieldObj; }
    TField *ListFieldObj() const { return FListFieldObj; }
    TField *ParentFieldObj() const { return FParentFieldObj; }
    TField *AssignFieldObj() const { return FAssignFieldObj; }

    // Handed to the inner tree at each drop-down.
    TSetDisplayItemText OnSetDisplayItemText;

protected:
    void PopUpFormCreate() override;
    // Takes the chosen node's text, then its record's key. With no node
    // selected nothing is chosen and both stay as they were.
    void DropDownOk() override;
    void Notification(TComponent *AComponent, TOperation Operation) override;
    void Loaded() override;

    // Published by TDBLookUpTreeView only.
    QString AssignField() const { return FAssignField; }
    void SetAssignField(const QString &Value);

    TDataSet *ListDataSet() const { return FListLink->Active() ? FListLink->DataSet() : nullptr; }

    // State, in declaration order.
    TDBTreeView *FDBTreeView = nullptr; // owned (freed here, before the frame frees the form); = FTreeView
    TDataSource *FListSource = nullptr; // not owned; dropped when it is destroyed
    std::unique_ptr<TDataLinkLookUpTreeView> FListLink; // owned
    Variant FKeyValue;                                  // Null until the first accepted choice
    QString FAssignField;
    QString FKeyField;
    QString FParentField;
    QString FListField;
    QString FDisplayField;
    QString FImageIndexField;
    QString FStateIndexField;
    TField *FAssignFieldObj = nullptr; // not owned; resolved while FListLink is active
    TField *FKeyFieldObj = nullptr;    // not owned
    TField *FListFieldObj = nullptr;   // not owned
    TField *FParentFieldObj = nullptr; // not owned

private:
    void UnbindTree();
    uint GetOptionsBits() { return uint(GetOptions().Bits()); }
    void SetOptionsBits(uint Bits) { SetOptions(TDBTreeViewOptions::FromBits(Bits & 0x7fu)); }
    int GetTextStyleValue() const { return int(GetTextStyle()); }
    void SetTextStyleValue(int Value) { SetTextStyle(TTVTextStyle(Value)); }
};

class TLookUpTreeView : public TCustomLookUpTreeView
{
    Q_OBJECT
    Q_PROPERTY(int Alignment READ GetAlignmentValue WRITE SetAlignmentValue)

public:
    explicit TLookUpTreeView(TComponent *AOwner = nullptr, QWidget *AParent = nullptr);
    // For uic-made code and Qt's form loader: a Qt parent, no owner.
    template <PlainQtParent W>
    explicit TLookUpTreeView(W *AParent) : TLookUpTreeView(nullptr, AParent)
    {}

    using TCustomAutoTreeViewEdit::GetAlignment;
    using TCustomAutoTreeViewEdit::SetAlignment;

private:
    int GetAlignmentValue() const { return int(GetAlignment()); }
    void SetAlignmentValue(int Value) { SetAlignment(TAlignment(Value)); }
};

} // namespace qmv
