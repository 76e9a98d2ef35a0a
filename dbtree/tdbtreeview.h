#pragma once
// TDBTreeView: a tree view over a self-referencing dataset. Each record with a
// non-Null key becomes one item; KeyField holds the record's key, ParentField
// the key of its parent record, ListField (or DisplayField, a ";" list of
// fields joined by SeparatedSt) the item text.
//
// Binding. The view is bound, and reads records, only while its data link is
// active and all three of KeyField, ParentField and ListField name fields of
// the dataset. DisplayField does not bind it: it only replaces the text, and
// ListField is still needed (in-place editing writes it). Because properties
// are set one at a time, a view with one of the three empty is simply empty,
// without an error; IsBound() and MissingBindingProperty() let a host say
// why. A name the dataset does not have raises when it is bound.
//
// Loading. Full loading reads every record; items read before their parent
// stand at the top level until the end of the reload hangs them under it.
// Smart loading (trSmartRecordLoad) reads the records whose parent value is
// RootValue, then the children of an item when it is expanded, and drops them
// when it is collapsed. A reload in smart loading reads the top level and the
// children of every item whose children are loaded again, so that records
// added there elsewhere show at once, then each other entry by its key.
// Smart loading needs the dataset ordered by the parent field: the children
// of one parent are read as the run of records that follows the first one
// Locate finds.
//
// Rebuild and reload:
//   full rebuild (DataLinkActiveChanged)  the link became (in)active, the
//       filter changed, a field name changed, SeparatedSt changed with display
//       fields, RootValue changed in smart loading: registry and items cleared,
//       fields bound again, then a reload.
//   reload (RefreshItems)  any other general change of the dataset and a change
//       of Options: every entry is marked, the records are read again, entries
//       whose record was not met are dropped with their items (mark and sweep).
//       An item whose parent record went away moves to the top level.
//
// Guards (see the table in the class): FBusy is set while the view itself
// moves the dataset or rebuilds the tree; the notifications this causes find
// it set and do nothing. Every guard, DisableControls bracket and bookmark is
// given back when an error passes through.
//
// Duplicate keys. An item stands for exactly one record: of the records that
// share a key, the first in the dataset's order, the one a search by the key
// finds (and so the one selecting the item moves the dataset to). The others
// get no item and never change it. When the dataset stands on one of them,
// no item is selected: the selection never claims another record than the
// current one. The keys met more than once are reported by DuplicateKeys():
// in full loading those of the last reload, in smart loading those met since
// the last rebuild (a duplicate in a part never loaded is not seen).
//
// Limits: a record whose parent record is not loaded, is missing, or is the
// record itself stands at the top level. A cycle in the parent links is
// broken: each record is shown once and never under its own descendant.
#include "autotree/autotree.h"
#include "dbtree/tdbtreenodes.h"
#include "platform/core/exceptions.h"
#include "platform/core/tset.h"
#include "platform/db/tdatalink.h"
#include "platform/db/tdatasource.h"

#include <QList>
#include <QPointer>
#include <QString>
#include <cstdint>
#include <functional>
#include <memory>
#include <unordered_set>

namespace qmv {

class TDBTreeView;
class TField;

// Bit positions are fixed: a stored option byte keeps its meaning.
enum TDBTreeViewOption : std::uint8_t {
    trDBCanDelete = 0,
    trDBConfirmDelete = 1,
    trCanDBNavigate = 2,
    trSmartRecordLoad = 3,
    trSmartRecordCopy = 4,
    trCheckHasChildren = 5,
    trUseNodeData = 6,
};
using TDBTreeViewOptions = TSet<TDBTreeViewOption>;

// Raised when the view cannot do what was asked of it (a new record whose
// key cannot be made).
class EDBTreeViewError : public Exception
{
public:
    using Exception::Exception;
};

using TAddNewDBTreeNodeEvent = std::function<void(TObject *Sender, TDBTreeNode *&DBTreeNode)>;
using TCreateNewKeyValue = std::function<void(TObject *Sender, Variant &NewKeyValue)>;
using TSetDisplayItemText = std::function<void(TObject *Sender, QString &DisplayText)>;

// Progress of a reload of the whole dataset: done and total records (total 0
// when unknown). Called at most a few hundred times per reload.
using TLoadProgressEvent = std::function<void(TObject *Sender, qint64 Done, qint64 Total)>;

class TDataLinkTreeView : public TDataLink
{
public:
    explicit TDataLinkTreeView(TDBTreeView *ATreeView) : FDBTreeView(ATreeView) {}

protected:
    void ActiveChanged() override;
    void DataSetChanged() override;
    void DataSetScrolled(int Distance) override;
    void RecordChanged(TField *Field) override;

private:
    friend class TDBTreeView;
    TDBTreeView *FDBTreeView; // not owned; cleared when the view goes
    QString FLastFilter;
    bool FLastFiltered = false;
};

class TDBTreeView : public TCustomAutoTreeView
{
    Q_OBJECT
    Q_PROPERTY(QString KeyField READ KeyFieldName WRITE SetKeyFieldName)
    Q_PROPERTY(QString ParentField READ ParentFieldName WRITE SetParentFieldName)
    Q_PROPERTY(QString ListField READ ListFieldName WRITE SetListFieldName)
    Q_PROPERTY(QString DisplayField READ DisplayFieldName WRITE SetDisplayFieldName)
    Q_PROPERTY(QString SeparatedSt READ SeparatedSt WRITE SetSeparatedSt)
    Q_PROPERTY(QString ImageIndexField READ ImageIndexFieldName WRITE SetImageIndexFieldName)
    Q_PROPERTY(QString StateIndexField READ StateIndexFieldName WRITE SetStateIndexFieldName)
    Q_PROPERTY(QString RootValue READ GetRootValue WRITE SetRootValue)
    Q_PROPERTY(uint Options READ GetOptionsBits WRITE SetOptionsBits)

public:
    explicit TDBTreeView(TComponent *AOwner = nullptr, QWidget *AParent = nullptr);
    // For uic-made code and Qt's form loader: a Qt parent, no owner.
    template <PlainQtParent W>
    explicit TDBTreeView(W *AParent) : TDBTreeView(nullptr, AParent)
    {}
    ~TDBTreeView() override;

    // --- published surface
    TDataSource *DataSource() const;
    void SetDataSource(TDataSource *Source);
    QString KeyFieldName() const { return FKeyField; }
    void SetKeyFieldName(const QString &Value);
    QString ParentFieldName() const { return FParentField; }
    void SetParentFieldName(const QString &Value);
    QString ListFieldName() const { return FListField; }
    void SetListFieldName(const QString &Value);
    QString DisplayFieldName() const { return FDisplayField; }
    void SetDisplayFieldName(const QString &Value);
    QString SeparatedSt() const { return FSeparatedSt; }
    void SetSeparatedSt(const QString &Value);
    QString ImageIndexFieldName() const { return FImageIndexField; }
    void SetImageIndexFieldName(const QString &Value);
    QString StateIndexFieldName() const { return FStateIndexField; }
    void SetStateIndexFieldName(const QString &Value);
    // Empty text while the value is Null.
    QString GetRootValue() const;
    // The empty text clears the value (Null: in smart loading the top level
    // is then the records whose parent is Null). Any other text raises the
    // conversion error when it does not convert to the kind the value has now.
    void SetRootValue(const QString &Text);
    const Variant &RootValueVariant() const { return FRootValue; }
    TDBTreeViewOptions Options() const { return FOptions; }
    void SetOptions(TDBTreeViewOptions Value);

    TAddNewDBTreeNodeEvent OnAddNewItem;
    TCreateNewKeyValue OnCreateNewKeyValue;
    TSetDisplayItemText OnSetDisplayItemText;
    // Not part of the stored surface: a host may show progress while a large
    // table loads (the demo window does).
    TLoadProgressEvent OnLoadProgress;

    // --- public operations
    TField *GetKeyField() const { return FKeyFieldObj; }
    TField *GetParentField() const { return FParentFieldObj; }
    TField *GetListField() const { return FListFieldObj; }
    TField *GetImageIndexField() const { return FImageIndexFieldObj; }
    TField *GetStateIndexField() const { return FStateIndexFieldObj; }
    const QList<TField *> &DisplayFields() const { return FDisplayFields; }
    TDBTreeNodes *DBTreeNodes() const { return FDBTreeNodes.get(); }
    TDataLinkTreeView *DataLink() const { return FDataLink.get(); }

    void DataLinkActiveChanged();
    void AssignFields();
    void RefreshItems();
    void DataChanged();
    QString GetDisplayText();
    // The entry of the dataset's current record (not of the selected item);
    // none while the key field is unbound or Null.
    TDBTreeNode *GetSeletectedDBTreeNode() const;
    // Selects the item of the record with key Value. In smart loading, when
    // the record has no item yet, it first walks up the record's ancestors in
    // the dataset (one Locate per level, iteratively; the walk ends at the
    // first loaded ancestor, at the top, at a record that is its own parent
    // and at any key met twice) and loads the children of each one on the
    // way down (children loaded already are read again). Leaves the cursor
    // on the record with key Value; when that record cannot be brought into
    // the tree, nothing stays selected. Errors of the dataset reach the
    // caller with the guards and the controls restored. A Null key, or a key
    // without a record, changes nothing.
    void GotoKeyFieldValue(const Variant &Value);
    // The data link's scroll: follows the dataset with trCanDBNavigate.
    void Scroll();
    // A field of the current record changed: mirrored onto the record's item
    // while the record is edited (text, image and state index, parent) and
    // shown as a new item as soon as a record being inserted has a key.
    void DataLinkRecordChanged(TField *Field);
    // Outlines the selected item's text in the font colour while the view has
    // no focus (drawn by the next paint when called outside one).
    void FrameSelectedItem();

    // New keys, for every record the view creates (an inserted item, each
    // copied node). LargestKnownKey: the registry's largest key, and where
    // the registry does not hold every record (smart loading, a filtered
    // dataset) the dataset's largest key when that is larger; Null when there
    // is none.
    Variant LargestKnownKey() const;
    // The key of the next new record after Previous (the largest known key
    // for the first one, the key given before for the others): what
    // OnCreateNewKeyValue leaves when it is assigned, else Previous + 1, or 0
    // when Previous is Null. Raises EDBTreeViewError naming Previous when it
    // cannot be incremented (a text that is not a number): a new record must
    // never take a key that a record has.
    Variant NewKeyAfter(const Variant &Previous);

    // Whether the key, parent and list fields are bound (the data link is
    // active and all three names are set and found).
    bool IsBound() const { return FKeyFieldObj && FParentFieldObj && FListFieldObj; }
    // The first of "KeyField", "ParentField" and "ListField" whose name is
    // empty; an empty text when all three are set.
    QString MissingBindingProperty() const;

    // The keys that more than one record carries, in the order met, each
    // once (see "Duplicate keys" above), and how many there are. A host may
    // show them after a load (the demo's status line does).
    const QList<Variant> &DuplicateKeys() const { return FDuplicateKeys; }
    int DuplicateKeyCount() const { return int(FDuplicateKeys.size()); }

    // Writing back. An item inserted or moved (by code, a drop or the user)
    // is written to the dataset at the view's next window message; the view
    // posts one, so that the write follows promptly in a running program.
    // WritePendingChanges writes it now (a host that is about to close the
    // dataset, say); errors reach the caller as they would the sender of that
    // message. A failed write leaves the table as it was and the tree showing
    // it: a new item goes again, a moved item returns under its old parent.
    bool HasPendingChanges() const { return (FInsertPending && FNewNode) || FMovedNode; }
    void WritePendingChanges();

    // Guards, for tests and subclasses: whether the view is inside its own work.
    bool IsBusy() const { return FBusy; }
    // Registry and items agree; empty when sound, else the first fault found.
    QString CheckInvariants() const;

protected:
    void Notification(TComponent *AComponent, TOperation Operation) override;
    void CreateHandle() override;
    void GetNodeStructure(TTreeNode *Node, TNodeStructure &Nodes) override;
    // Structure transfer and deletion (tdbtreetransfer.cpp).
    void InsertTreeNodeStructure(const TNodeStructure &SourceNodes, const TNodeStructure &NewNodes,
                                 bool CopyData) override;
    void DeleteNodeStructure(const TNodeStructure &Nodes) override;
    void DiscardCopiedNodes(const TNodeStructure &NewNodes) override;
    void LoadWholeSubtree(TTreeNode *Node) override;
    void RunNodeTransfer(const std::function<void()> &Transfer) override;
    void DoCustomDraw(TTreeNode *TreeNode, TFont *AFont, TColor &AColor, TColor &ABkColor) override;
    void VM_DELETEITEM(TMessage &Message);
    void CNNotify(TMessage &Message);
    void Dispatch(TMessage &Message) override;
    // Writes what the item messages noted (a new item, a moved item) before
    // the message is handled, and an item text set by code after it.
    void WndProc(TMessage &Message) override;
    void VM_INSERTITEM(TMessage &Message);
    // The end of a label edit: the accepted text goes into the list field of
    // the record being edited (posted when the dataset moves on).
    void Edit(const TTVItem &Item) override;
    // The label editor's window procedure while an edit runs: drops the
    // characters the list field or its dataset refuses.
    void EditWndProc(TMessage &Message);
    bool CanExpand(TTreeNode *Node) override;
    bool CanCollapse(TTreeNode *Node) override;
    void Delete(TTreeNode *Node) override;
    void ItemTextChanging(TTreeNode *Node) override;
    // Selecting an item moves the dataset to its record (one Locate; none when
    // it is there already, while a record is inserted, or the dataset is
    // empty). When that move fails (a pending edit whose post is refused, a
    // failing search) the dataset stays where it was and so does the
    // selection: the item of the record the dataset is on (the edited one)
    // is selected again, or none when it has no item, and the error goes to
    // the application's handler (HandleException), since it arises inside
    // the platform's selection notification. OnChange is raised for every
    // selection made, the last one for the item that stays selected.
    void Change(TTreeNode *Node) override;
    bool IsCustomDraw() override;
    QString GetListItemText(TTreeNode *Node) override;
    void RecordEdit(TField *Field);
    void RecordInsert(TField *Field);
    void VM_SELECTITEM(TMessage &Message);
    void WMPAINT(TMessage &Message);

private:
    friend class TDBTreeNodes;
    friend class TDBTreeNode;
    friend class TDataLinkTreeView;

    uint GetOptionsBits() const { return uint(FOptions.Bits()); }
    void SetOptionsBits(uint Bits) { SetOptions(TDBTreeViewOptions::FromBits(Bits & 0x7fu)); }
    void ClearItems();
    void UnbindFields();
    bool IsDesigning() const;
    void ReportProgress(qint64 Done, qint64 Total, bool Force = false);
    // The item of the record in edit state, found by the key it had when the
    // edit began (the key field itself may be the one being edited).
    TTreeNode *EditedRecordItem() const;
    void LoadPathTo(TDataSet *DataSet, const Variant &Value);
    // Whether the current record, with key Key, is to stay without an item
    // because another record with that key comes first in the dataset's
    // order. Entry: Key's entry, if any; InOrderedRead: a read of the whole
    // dataset in its order is running, so the first record of a key is the
    // first one met (only a second meeting costs a search).
    bool IsHiddenDuplicate(const TDBTreeNode *Entry, const Variant &Key, bool InOrderedRead);
    // Whether a search by Key finds another record than the current one (in
    // browse state; the search moves nothing). Notes Key when it does.
    bool CurrentIsHiddenDuplicate(const Variant &Key);
    void NoteDuplicateKey(const Variant &Key);
    bool IsDuplicateKey(const Variant &Key) const;
    void LoadChildrenOf(TDBTreeNode *Entry);
    // Whether a record has Key in the parent field: a search that moves
    // nothing and needs no record (a dataset that reads on demand answers it
    // from the parent field's index).
    bool RecordHasChildren(const Variant &Key);
    TDBTreeNode *EntryOfItem(TTreeNode *Node) const;
    // Whether showing an item under Parent would read the children of
    // Parent or of a collapsed ancestor of it (smart loading).
    bool ShowingNeedsLoad(TTreeNode *Parent) const;
    // Writing back (tdbtreeedit.cpp).
    bool InOwnWork() const;
    // Puts DataSet on the record with key Key, without a search when it
    // stands there already; false when no record has it.
    bool GoToRecordOf(TDataSet *DataSet, const Variant &Key);
    void PostWriteMessage();
    void WritePendingInsertion();
    void WritePendingMove();
    void WriteItemText(const TTVItem &Item);
    void BeginLabelEdit(TMessage &Message);
    void ForgetNode(TTreeNode *Node);
    // Whole subtrees (tdbtreetransfer.cpp). In smart loading a copy and a
    // deletion take a subtree with every record below it; one known to be
    // loaded whole is not read again.
    bool LoadedSubtreesHold() const;
    bool SubtreeLoaded(TDBTreeNode *Entry) const;
    void LoadSubtree(TDBTreeNode *Entry);
    void ForgetLoadedSubtrees();

    // Guards and state:
    //   FBusy              the view moves the dataset or rebuilds the tree itself
    //   FRefreshingRecord  the registry refreshes one record
    //   FInsertPending     an item was inserted from outside; its record is due
    //   FExpandNotifying   an expand or collapse notification is being handled
    //                      in smart loading (the OnExpanding/OnCollapsing
    //                      handlers are not asked meanwhile)
    //   FHoldingLoads      a field change of a record being edited or inserted
    //                      is mirrored; no children are read meanwhile
    std::unique_ptr<TDataLinkTreeView> FDataLink; // owned
    std::unique_ptr<TDBTreeNodes> FDBTreeNodes;   // owned
    bool FBusy = false;
    bool FRefreshingRecord = false;
    bool FInsertPending = false;
    TTreeNode *FNewNode = nullptr; // not owned
    bool FExpandNotifying = false;
    bool FHoldingLoads = false; // a field change of an edited or inserted record is mirrored
    Variant FRootValue;         // Null until a text is assigned
    QString FKeyField, FParentField, FListField, FDisplayField, FImageIndexField, FStateIndexField;
    QString FSeparatedSt;
    QString FTextBuffer; // scratch of GetDisplayText, keeps its capacity
    TDBTreeViewOptions FOptions;
    TField *FKeyFieldObj = nullptr;        // not owned; bound while active
    TField *FListFieldObj = nullptr;       // not owned
    TField *FParentFieldObj = nullptr;     // not owned
    TField *FImageIndexFieldObj = nullptr; // not owned; numeric fields only
    TField *FStateIndexFieldObj = nullptr; // not owned; numeric fields only
    QList<TField *> FDisplayFields;        // not owned, in the order named
    QList<Variant> FDuplicateKeys;         // keys met on more than one record, in the order met
    qint64 FProgressDone = 0;
    qint64 FProgressStep = 0;

    // Writing back. The platform's MoveTo re-inserts an item, then its
    // subtree, and deletes the old item last: until then a noted move or
    // insertion waits, so that no write (and no undo of a failed one) runs on
    // a half-moved subtree.
    HTREEITEM FMoveOldItem = nullptr;  // not owned; the old item of the subtree being moved
    bool FWritePosted = false;         // a write message is queued for the view
    TTreeNode *FWritingNode = nullptr; // not owned; the item being written, none once it goes

    // Subtrees loaded whole: entries whose LoadChildren(true) would read
    // nothing new, because it ran (or a copy made the subtree) and since then
    //   - the dataset's ContentStamp is FLoadedStamp (no record changed but
    //     by the copies and deletions that kept them, see there), and
    //   - no item went without its records deleted, none moved, and the tree
    //     was not rebuilt (each forgets them all).
    // A subtree inside one of them is loaded whole too.
    std::unordered_set<const TDBTreeNode *> FLoadedSubtrees; // entries not owned
    const TDataSet *FLoadedDataSet = nullptr;                 // not owned; the dataset FLoadedStamp is of
    quint64 FLoadedStamp = 0;
    quint64 FLoadedForgets = 0;    // times ForgetLoadedSubtrees ran
    bool FDeletingRecords = false; // a deletion of records runs (its items go with them)

    // The label editor, subclassed while an edit runs.
    TWndMethod FEditInstance;      // calls EditWndProc
    TWndMethod FOldEditProc;       // the editor's own window procedure
    QPointer<QWidget> FEditHandle; // the editor; null once it is gone
};

} // namespace qmv
