#pragma once
// Private parts of the tree view: the item store, the Qt model over it, the
// inner view and the delegate that paints the items, and the helpers the
// control's source files share (ttreeview.h lists which file holds what).
//
// Item store. Every item is one compact record:
//
//   TTreeItem: Parent ─> its parent (the store's root record at the top level)
//              Children ─> vector of child records, allocated on the first child
//              Row: index in the parent's Children; valid while the parent's
//                   RowsDirty is clear (renumbered lazily after inserts/removes)
//              Text: a span in the store's text arena (TextOf / SetTextOf),
//                    not a string of its own per item
//
// The model's QModelIndex carries the record pointer as internalPointer.
// A dense small number there would cluster Qt's QHash of persistent indexes
// (the hash of an index is (row << 4) + column + internalId, unmixed), and
// views of the model may keep many persistent indexes.
//
// Batched changes (WM_SETREDRAW 0 .. 1): the first structural change opens a
// model reset; deleted records are kept until the reset ends, so an index a
// view still holds never points to freed memory.
//
// Records come from blocks of the store (a free list over them), not one heap
// block each: a million items are a million allocations less, and a record
// costs its size, not its size plus the allocator's header. The blocks go back
// to the heap when the store is emptied and when it dies.
#include "platform/core/fenwick.h"
#include "platform/core/recordpool.h"
#include "platform/core/textarena.h"
#include "platform/widgets/ttreeview.h"

#include <QAbstractItemModel>
#include <QItemSelectionModel>
#include <QStyledItemDelegate>

#include <cstddef>
#include <functional>
#include <memory>
#include <unordered_map>
#include <vector>

namespace qmv {

struct TTreeItem
{
    TTreeItem() = default;
    ~TTreeItem() { delete Children; }
    TTreeItem(const TTreeItem &) = delete;
    TTreeItem &operator=(const TTreeItem &) = delete;

    TTreeItem *Parent = nullptr;
    std::vector<TTreeItem *> *Children = nullptr; // owned; null while childless
    LPARAM lParam = 0;                            // the node object; 0 when detached
    TTextArena::Span Text = 0;                    // in the store's arena; 0: empty
    int Row = 0;
    int Image = 0;
    int SelectedImage = 0;
    UINT State = 0; // TVIS_ bits, state image index in TVIS_STATEIMAGEMASK
    // Rows shown below this item while it is expanded: its children, and
    // the rows below those of them that are expanded. Kept whether or not
    // the item is expanded or itself shown, so that opening it costs no count.
    int Inner = 0;
    qint8 CChildren = 0; // the expand button asked for
    bool RowsDirty = false;
    bool HasPrefix = false; // the store keeps running sums over its children

    // The rows this item takes among its parent's: itself and those below it.
    int Weight() const { return 1 + ((State & TVIS_EXPANDED) ? Inner : 0); }

    int ChildCount() const { return Children ? int(Children->size()) : 0; }
};

namespace treeview_p {

class TItemModel;

class TItemStore
{
public:
    explicit TItemStore(TItemModel *Model);
    ~TItemStore();

    TTreeItem *Root() { return &FRoot; }
    const TTreeItem *Root() const { return &FRoot; }
    int Count() const { return FCount; }
    quint64 Version() const { return FVersion; }
    // Item texts live in the store's arena: read as a string, compared in place.
    QString TextOf(const TTreeItem *Item) const { return FTexts.StringOf(Item->Text); }
    bool TextEquals(const TTreeItem *Item, QStringView Text) const { return FTexts.TextOf(Item->Text) == Text; }
    void SetTextOf(TTreeItem *Item, QStringView Text);
    // A handle is valid when it names a live item of this store.
    bool IsItem(HTREEITEM Item) const;
    TTreeItem *ItemOf(HTREEITEM Item) const { return IsItem(Item) ? Item : nullptr; }

    int RowOf(TTreeItem *Item) const;
    TTreeItem *ChildAt(const TTreeItem *Parent, int Row) const
    {
        return Parent->Children && Row >= 0 && Row < int(Parent->Children->size()) ? (*Parent->Children)[size_t(Row)]
                                                                                   : nullptr;
    }
    TTreeItem *NextSibling(TTreeItem *Item) const;
    TTreeItem *PrevSibling(TTreeItem *Item) const;
    TTreeItem *FirstChild(const TTreeItem *Item) const { return ChildAt(Item, 0); }
    TTreeItem *LastChild(const TTreeItem *Item) const
    {
        return Item->Children && !Item->Children->empty() ? Item->Children->back() : nullptr;
    }
    TTreeItem *Next(TTreeItem *Item) const; // pre-order; none after the last
    TTreeItem *Prev(TTreeItem *Item) const;
    TTreeItem *NextVisible(TTreeItem *Item) const;
    TTreeItem *PrevVisible(TTreeItem *Item) const;
    TTreeItem *LastVisible() const;
    bool IsVisible(const TTreeItem *Item) const; // every ancestor expanded
    int Level(const TTreeItem *Item) const;
    // The TVIS_EXPANDED bit of a live record, with the row counts after it.
    void SetExpandedState(TTreeItem *Item, bool Expanded);
    bool HasButton(const TTreeItem *Item) const { return Item->CChildren > 0 || Item->ChildCount() > 0; }

    // The shown rows, top to bottom, as the view paints them: the top-level
    // items and, below each expanded item, its children. Finding a row or the
    // row of an item costs the depth times the logarithm of the families on
    // the way, never the number of shown rows; opening or closing an item
    // costs its depth. While a batch has the model reset open there are no
    // answers (-1 / null): the Qt model's views must not see the rows then.
    int ShownCount();
    int ShownRow(TTreeItem *Item); // -1: an ancestor is collapsed
    TTreeItem *ShownAt(int Row);   // null outside 0 .. ShownCount() - 1

    // Inserts a record at Row of Parent with the fields of Init (by its mask).
    TTreeItem *Insert(TTreeItem *Parent, int Row, const TTVItem &Init);
    // Unlinks Item (a leaf) and frees it, or keeps it until the batch ends.
    void Remove(TTreeItem *Item);
    // Unlinks a whole subtree at once (its records are freed as above).
    void RemoveSubtree(TTreeItem *Item);
    void Sort(TTreeItem *Parent, const std::function<bool(TTreeItem *, TTreeItem *)> &Less);

    bool Batching() const { return FBatchDepth > 0; }
    bool ResetOpen() const { return FResetOpen; }
    void BeginBatch() { ++FBatchDepth; }
    // Closes the reset when the last batch ends; answers whether one was open.
    bool EndBatch();
    void Touch() { ++FVersion; }

    TTreeItem *Caret = nullptr;
    TTreeItem *DropHilite = nullptr;

    QString CheckInvariants() const;

private:
    void OpenResetIfBatching();
    void FreeRecord(TTreeItem *Item);
    TTreeItem *NewRecord();
    void ReleaseRecord(TTreeItem *Item); // destroys it; its place is reused
    void ReleaseBlocksIfEmpty();
    // Row counting (see ShownRow).
    bool CountsCurrent(); // recounts stale counts; false while a reset is open
    void Bubble(TTreeItem *Parent, int Delta);
    int WeightBefore(TTreeItem *Parent, int Row);
    void PrefixAdd(TTreeItem *Parent, TTreeItem *Child, int Delta);
    void DropPrefix(TTreeItem *Parent);
    TFenwickTree &PrefixOf(TTreeItem *Parent);
    QString CheckCounts() const;
    bool FCountsStale = false; // a walk up a long expanded chain was cut short
    // Running sums (a Fenwick tree over the children's weights) of the long
    // families a question reached, made on demand and dropped when the family
    // changes shape; short families are summed as they stand.
    std::unordered_map<const TTreeItem *, TFenwickTree> FPrefix;
    TItemModel *FModel;
    TRecordPool<TTreeItem> FRecords; // the room of every record
    // Texts of the records. Packed only when a text is added (SetTextOf),
    // when every live record is in the tree or the graveyard; a freed
    // record's text only counts as waste.
    TTextArena FTexts;
    size_t FTextWaste = 0; // bytes of the arena no record names
    void PackTextsIfWasteful();
    TTreeItem FRoot;
    int FCount = 0;
    quint64 FVersion = 1;
    int FBatchDepth = 0;
    bool FResetOpen = false;
    std::vector<TTreeItem *> FGraveyard; // removed during an open reset
};

// The node object an item carries; none when the item was detached.
inline TTreeNode *NodeOfItem(const TTreeItem *Item)
{
    return Item ? reinterpret_cast<TTreeNode *>(Item->lParam) : nullptr;
}

// The node an item record of a notification names: its lParam when the
// record carries one, else the node of its handle.
inline TTreeNode *NodeOfRecord(const TTreeNodes *Nodes, const TTVItem &Item)
{
    if (Item.mask & TVIF_PARAM)
        return reinterpret_cast<TTreeNode *>(Item.lParam);
    return Nodes->GetNode(Item.hItem);
}

// The state image index in TVIS_STATEIMAGEMASK of an item's state (0: none);
// the inverse of IndexToStateImageMask.
constexpr int StateImageIndex(UINT State)
{
    return int((State & TVIS_STATEIMAGEMASK) >> 12);
}

// An item record with the fields of Item that Mask names (TVIF_HANDLE,
// TVIF_TEXT, TVIF_IMAGE, TVIF_SELECTEDIMAGE, TVIF_STATE with every state bit
// as stored, TVIF_CHILDREN as the button asked for, TVIF_PARAM): what a moved
// item is re-inserted from, what is kept over a window re-creation and how a
// notification names an item. Item may be none (an empty record). Unlike
// TVM_GETITEM it adds no caret or drop-target bits.
TTVItem ItemSnapshot(const TItemStore *Store, const TTreeItem *Item, UINT Mask);

// Subtrees above this size leave the Qt model as one reset.
constexpr size_t kDeleteBatchThreshold = 64;

// The default comparison of AlphaSort and CustomSort: OnCompare when set,
// else the texts in the user's locale. lParamSort is a TSortContext.
struct TSortContext
{
    TCustomTreeView *View;
    LPARAM Data;
};
int DefaultTreeViewSort(LPARAM lParam1, LPARAM lParam2, LPARAM lParamSort);

} // namespace treeview_p

// One batch of the store (a model reset at the first change) unless one is
// open already; closed by End or on the way out of an error.
class TCustomTreeView::TDeleteBatch
{
public:
    TDeleteBatch(TCustomTreeView *View, bool On);
    TDeleteBatch(const TDeleteBatch &) = delete;
    TDeleteBatch &operator=(const TDeleteBatch &) = delete;
    ~TDeleteBatch() { End(); }
    void End();

private:
    TCustomTreeView *FView;
    treeview_p::TItemStore *FStore = nullptr;
};

namespace treeview_p {

class TItemModel : public QAbstractItemModel
{
    Q_OBJECT
public:
    explicit TItemModel(TCustomTreeView *View);

    TItemStore *Store() const { return FStore; }
    void SetStore(TItemStore *Store) { FStore = Store; }
    void BeginReset() { beginResetModel(); }
    void EndReset() { endResetModel(); }
    QModelIndex IndexOf(TTreeItem *Item) const;
    TTreeItem *ItemAt(const QModelIndex &Index) const;

    QModelIndex index(int row, int column, const QModelIndex &parent = QModelIndex()) const override;
    QModelIndex parent(const QModelIndex &child) const override;
    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    bool hasChildren(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;

private:
    friend class TItemStore;
    TCustomTreeView *FView;
    TItemStore *FStore = nullptr;
};

class TSelectionModel : public QItemSelectionModel
{
    Q_OBJECT
public:
    TSelectionModel(QAbstractItemModel *Model, TCustomTreeView *View) : QItemSelectionModel(Model), FView(View) {}
    void setCurrentIndex(const QModelIndex &index, QItemSelectionModel::SelectionFlags command) override;
    // The selection lives in the item store (the caret); Qt's selection
    // stays empty so that styles draw no selection of their own.
    void select(const QModelIndex &index, QItemSelectionModel::SelectionFlags command) override;
    void select(const QItemSelection &selection, QItemSelectionModel::SelectionFlags command) override;
    // Moves Qt's current row to the caret's without taking it for a choice
    // of the user's.
    void SetCurrentQuietly(const QModelIndex &index);

private:
    bool FInternal = false; // the view itself moves the current index
    void UserSelect(const QModelIndex &index);
    TCustomTreeView *FView;
};

// The view paints and hit-tests straight from the item store: the rows it
// shows are the store's shown rows (ShownRow / ShownAt), one row height for
// all, scrolled a row at a time. It keeps no list of rows of its own, so
// opening a level, bringing a deep item into sight or scrolling costs the
// depth of the items involved, not the number of rows shown, and nothing in
// it recurses along a chain of expanded items.
class TTreeViewWidget : public TTreeItemView
{
    Q_OBJECT
public:
    explicit TTreeViewWidget(TCustomTreeView *Owner);
    ~TTreeViewWidget() override;

    bool isExpanded(const QModelIndex &index) const override;
    QModelIndex indexBelow(const QModelIndex &index) const override;
    QModelIndex indexAbove(const QModelIndex &index) const override;
    int indentation() const override { return FIndent; }
    int shownRowCount() const override;
    QModelIndex indexOfRow(int row) const override;
    int rowOfIndex(const QModelIndex &index) const override;
    void SetIndentation(int Value);
    bool RootIsDecorated() const { return FRootDecorated; }
    void SetRootIsDecorated(bool Value);

    QRect visualRect(const QModelIndex &index) const override;
    void scrollTo(const QModelIndex &index, ScrollHint hint = EnsureVisible) override;
    QModelIndex indexAt(const QPoint &point) const override;
    void keyboardSearch(const QString &search) override;
    void reset() override;

    QObject *AccessTracker() const { return FAccess; } // null once the view is going
    bool BaseEvent(QEvent *e) { return QAbstractItemView::event(e); }
    bool BaseViewportEvent(QEvent *e) { return QAbstractItemView::viewportEvent(e); }
    // The row height or the look of the rows changed.
    void ScheduleLayout();
    // Item's expansion changed: the scroll range follows later, the paint too.
    void ExpansionChanged(TTreeItem *Item);
    // The scroll range now (a scroll position is about to be restored).
    void UpdateScrollRange() { updateGeometries(); }
    void CloseLabelEditor(QWidget *editor, QAbstractItemDelegate::EndEditHint hint) { closeEditor(editor, hint); }
    void CommitLabelEditor(QWidget *editor) { commitData(editor); }
    using QAbstractItemView::edit;
    bool CommitPending = false;
    QString CommittedText;

protected:
    bool event(QEvent *e) override;
    bool viewportEvent(QEvent *e) override;
    bool edit(const QModelIndex &index, EditTrigger trigger, QEvent *event) override;
    void commitData(QWidget *editor) override;
    void closeEditor(QWidget *editor, QAbstractItemDelegate::EndEditHint hint) override;
    void timerEvent(QTimerEvent *e) override;
    void paintEvent(QPaintEvent *e) override;
    void updateGeometries() override;
    void showEvent(QShowEvent *e) override;
    void scrollContentsBy(int dx, int dy) override;
    void rowsInserted(const QModelIndex &parent, int start, int end) override;
    void rowsAboutToBeRemoved(const QModelIndex &parent, int start, int end) override;
    QModelIndex moveCursor(CursorAction cursorAction, Qt::KeyboardModifiers modifiers) override;
    int horizontalOffset() const override { return 0; }
    int verticalOffset() const override;
    bool isIndexHidden(const QModelIndex &) const override { return false; }
    void setSelection(const QRect &rect, QItemSelectionModel::SelectionFlags command) override;
    QRegion visualRegionForSelection(const QItemSelection &selection) const override;

private:
    TItemStore *Store() const;
    TTreeItem *ItemOf(const QModelIndex &index) const; // null for the root and foreign indexes
    QModelIndex IndexOf(TTreeItem *Item) const;
    int RowHeight() const;
    int PageRows() const; // whole rows that fit the viewport, at least one
    int CellLeft(const TTreeItem *Item) const;
    void DrawBranches(QPainter *painter, const QRect &rect, TTreeItem *Item, int Level) const;
    TCustomTreeView *FOwner;
    int FIndent;
    bool FRootDecorated = true;
    mutable int FRowHeight = 0; // 0: to be measured
    QString FSearch;
    qint64 FSearchAt = 0;       // ms of the last typed key of a search run
    QObject *FAccess = nullptr; // the accessibility tracker (a child)
    // A scroll asked for before the view was first shown: it has no height
    // to scroll by until then, so the scroll waits for it.
    QPersistentModelIndex FPendingScroll;
    ScrollHint FPendingHint = EnsureVisible;
    void ApplyPendingScroll();
};

// The view's accessible interface (ttreeview_access.cpp): the tracker that
// follows the view for assistive technology, and its note of an expansion.
QObject *InstallTreeAccess(TTreeViewWidget *View);
void NoteTreeAccessExpansion(QObject *Tracker);

class TItemDelegate : public QStyledItemDelegate
{
    Q_OBJECT
public:
    explicit TItemDelegate(TCustomTreeView *Owner) : QStyledItemDelegate(Owner), FOwner(Owner) {}
    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    QWidget *createEditor(QWidget *parent, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    void setEditorData(QWidget *editor, const QModelIndex &index) const override;
    void setModelData(QWidget *, QAbstractItemModel *, const QModelIndex &) const override {}
    void updateEditorGeometry(QWidget *editor, const QStyleOptionViewItem &option,
                              const QModelIndex &index) const override;

private:
    TCustomTreeView *FOwner;
};

// Where the parts of an item lie inside its cell (the row right of the
// indentation): state image, image, text label.
struct TItemLayout
{
    QRect StateImage;
    QRect Image;
    QRect Label; // text plus its padding
    int TextX = 0;
};

} // namespace treeview_p
} // namespace qmv
