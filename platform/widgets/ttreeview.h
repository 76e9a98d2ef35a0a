#pragma once
// TCustomTreeView: the tree-view control. A Qt widget (an inner Qt item view
// fills it) over an item store of its own, with the message protocol of the
// platform's tree control:
//
//  - item messages (TVM_INSERTITEM, TVM_DELETEITEM, TVM_SETITEM, TVM_GETITEM,
//    TVM_SELECTITEM, TVM_EXPAND, TVM_HITTEST, TVM_GETITEMRECT, TVM_EDITLABEL,
//    TVM_GETEDITCONTROL, TVM_ENDEDITLABELNOW, TVM_SORTCHILDREN(CB), ...) pass
//    the window procedure, so a subclass sees and may intercept every one;
//    the control's own work is their default handling;
//  - notifications (TVN_*, NM_CUSTOMDRAW) come back to the control as CN_NOTIFY
//    through the window procedure; item tooltips ask with WM_NOTIFY
//    TTN_NEEDTEXT;
//  - TTreeNodes / TTreeNode are the node objects of the items. Every change
//    they make is one of these messages, and node objects survive moves.
//
// Item, node and handle:
//
//   TTreeNode ──FItemId──> TTreeItem (item store) ──lParam──> TTreeNode
//
// An item carries its node in lParam. A node whose item was detached
// (lParam 0) is not found from the item any more: the platform's MoveTo and
// window re-creation detach the old items before deleting them, so their
// deletion reaches no node.
//
// Index by position (Items->Item(i), Count) is depth-first pre-order over the
// whole tree, collapsed branches included. Count is O(1); a sequential walk by
// index is O(1) per step (the last position is remembered).
//
// Inside BeginUpdate/EndUpdate (WM_SETREDRAW 0/1) structural changes are
// batched: the Qt model is reset once at the end, not told per item. While
// such a batch is open, TVM_GETITEMRECT and TVM_HITTEST answer nothing.
//
// Deleting a subtree costs time in proportion to its size, not to its depth,
// also when a subclass frees it node by node from inside TVM_DELETEITEM; a
// large one (more than 64 items) leaves the Qt model as one reset.
//
// Limits: one column; the label editor's WM_CHAR covers typed characters only
// (pasted text and input-method text still respect EM_LIMITTEXT).
// TVN_DELETEITEM handlers must not change the tree.
//
// Where the parts live (the private classes are declared in ttreeview_p.h):
//
//   ttreenode.cpp           TTreeNode, TTreeNodes: every change an item message
//   ttreeview.cpp           the control's life cycle (window made, re-made with
//                           its nodes kept, destroyed) and its properties
//   ttreeview_messages.cpp  default handling of the item messages and of the
//                           reflected notifications; the keyboard and mouse
//                           models; the selection model of the inner view
//   ttreeview_paint.cpp     item layout, hit tests, painting and custom draw,
//                           the delegate, item tooltips
//   ttreeview_store.cpp     the item store and the Qt model over it
//   ttreeview_view.cpp      the inner Qt view over the store's shown rows
//   ttreeview_access.cpp    the inner view's accessible interface
#include "platform/core/events.h"
#include "platform/widgets/messages.h"
#include "platform/widgets/tcanvas.h"
#include "platform/widgets/tcolor.h"
#include "platform/widgets/tcontrol.h"
#include "platform/widgets/tfont.h"
#include "platform/widgets/timagelist.h"

#include <QAbstractItemView>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>

class QAbstractItemModel;

namespace qmv {

class TCustomTreeView;
class TTreeNodes;
class TInplaceEdit;

namespace treeview_p {
class TItemStore;
class TTreeViewWidget;
class TItemModel;
class TItemDelegate;
class TSelectionModel;
} // namespace treeview_p

enum TNodeAttachMode { naAdd = 0, naAddFirst = 1, naAddChild = 2, naAddChildFirst = 3, naInsert = 4 };
enum TSortType { stNone, stData, stText, stBoth };

class TTreeNode : public TObject
{
public:
    explicit TTreeNode(TTreeNodes *AOwner);
    // Deletes the node's item and with it the whole subtree. An error of the
    // window procedure cannot leave the destructor: it goes to
    // HandleException, and the item goes with its subtree all the same.
    ~TTreeNode() override;
    TTreeNode(const TTreeNode &) = delete;
    TTreeNode &operator=(const TTreeNode &) = delete;
    // Node objects of exactly this class come from one pool of blocks shared
    // by every view (a million items are a million heap blocks less, each
    // with its allocator header); subclasses of another size use the heap.
    static void *operator new(std::size_t Size);
    static void operator delete(void *P, std::size_t Size) noexcept;

    TTreeNodes *Owner() const { return FOwner; }
    TCustomTreeView *TreeView() const;
    HTREEITEM ItemId() const { return FItemId; }
    bool Deleting() const { return FDeleting; }

    QString Text() const;
    // Whether the node's text is Value, compared where the text is kept.
    bool TextIs(QStringView Value) const;
    void SetText(const QString &Value);
    void *Data() const { return FData; }
    void SetData(void *Value);
    int ImageIndex() const;
    void SetImageIndex(int Value);
    int SelectedIndex() const;
    void SetSelectedIndex(int Value);
    // -1 for none, else 1..15 (the state image of that index).
    int StateIndex() const;
    void SetStateIndex(int Value);
    // The expand button; independent of existing children.
    bool HasChildren() const;
    void SetHasChildren(bool Value);
    bool Expanded() const;
    void SetExpanded(bool Value);
    bool Selected() const;
    void SetSelected(bool Value);
    bool Focused() const;
    void SetFocused(bool Value);
    bool DropTarget() const;
    void SetDropTarget(bool Value);
    bool Bold() const;
    void SetBold(bool Value);

    TTreeNode *Parent() const;
    int Level() const;                // 0 at the top level
    int Index() const;                // among its siblings
    int AbsoluteIndex() const;        // position in pre-order over the whole tree
    int Count() const;                // children
    TTreeNode *Item(int Index) const; // child by index; raises EListError
    TTreeNode *GetFirstChild() const;
    TTreeNode *GetLastChild() const;
    TTreeNode *GetNextChild(TTreeNode *Value) const; // the sibling after Value
    TTreeNode *GetPrevChild(TTreeNode *Value) const;
    TTreeNode *GetNextSibling() const;
    TTreeNode *GetPrevSibling() const;
    TTreeNode *GetNext() const; // pre-order over the whole tree
    TTreeNode *GetPrev() const;
    TTreeNode *GetNextVisible() const; // pre-order, skipping collapsed branches
    TTreeNode *GetPrevVisible() const;
    bool HasAsParent(TTreeNode *Value) const;          // Value is an ancestor (not the node itself)
    bool IsVisible() const;                            // every ancestor is expanded
    bool IsNodeVisible() const { return IsVisible(); } // alias: the components' own name for IsVisible
    TRect DisplayRect(bool TextOnly) const;

    void MakeVisible(); // expands the ancestors and scrolls to the node
    void Expand(bool Recurse);
    void Collapse(bool Recurse);
    bool EditText(); // opens the label editor; false when refused
    void EndEdit(bool Cancel);
    // Sends TVM_DELETEITEM for the node's item; its default handling frees
    // the node objects of the subtree. When the window procedure raises,
    // nodes and items stay and the error propagates; when it swallows the
    // message, they stay too.
    void Delete();
    // Delete for each child, the last one first; stops at the first error
    // (which propagates) or at a deletion the window procedure swallowed.
    void DeleteChildren();
    // Re-attaches the node with its subtree relative to Destination (none:
    // the top level). The same node objects stay; items are re-inserted at the
    // destination (children after their parent) and the old items deleted
    // after they were detached from their nodes. A move under the node itself
    // or one of its descendants does nothing.
    void MoveTo(TTreeNode *Destination, TNodeAttachMode Mode);
    void AlphaSort(bool ARecurse = false);
    // Copies text, data, images and the expand button (not the children).
    virtual void Assign(const TTreeNode *Source);

private:
    friend class TTreeNodes;
    friend class TCustomTreeView;
    struct Pending; // values set while the node has no item yet
    const treeview_p::TItemStore *Store() const;
    LRESULT Send(UINT Msg, WPARAM WParam, LPARAM LParam) const;
    void SetItem(UINT Mask, const TTVItem &Values);

    TTreeNodes *FOwner;          // not owned
    HTREEITEM FItemId = nullptr; // the node's item; none while detached
    void *FData = nullptr;       // host data, not owned
    std::unique_ptr<Pending> FPending;
    bool FDeleting = false;
    quint32 FViewTag = 0; // the view's number for the node (TCustomTreeView::NodeTag); 0: none
};

class TTreeNodes : public TObject
{
public:
    explicit TTreeNodes(TCustomTreeView *AOwner);
    ~TTreeNodes() override;

    TCustomTreeView *Owner() const { return FOwner; }
    int Count() const;
    // Node by position in pre-order; raises EListError out of range.
    TTreeNode *Item(int Index) const;
    TTreeNode *operator[](int Index) const { return Item(Index); }
    TTreeNode *GetNodeFromIndex(int Index) const { return Item(Index); } // alias: the components' own name for Item
    TTreeNode *GetFirstNode() const;
    // The node of an item handle; none when the item carries no node.
    TTreeNode *GetNode(HTREEITEM ItemId) const;

    TTreeNode *Add(TTreeNode *Sibling, const QString &S) { return AddObject(Sibling, S, nullptr); }
    TTreeNode *AddObject(TTreeNode *Sibling, const QString &S, void *Ptr);
    TTreeNode *AddFirst(TTreeNode *Sibling, const QString &S) { return AddObjectFirst(Sibling, S, nullptr); }
    TTreeNode *AddObjectFirst(TTreeNode *Sibling, const QString &S, void *Ptr);
    TTreeNode *AddChild(TTreeNode *Parent, const QString &S) { return AddChildObject(Parent, S, nullptr); }
    TTreeNode *AddChildObject(TTreeNode *Parent, const QString &S, void *Ptr);
    TTreeNode *AddChildFirst(TTreeNode *Parent, const QString &S) { return AddChildObjectFirst(Parent, S, nullptr); }
    TTreeNode *AddChildObjectFirst(TTreeNode *Parent, const QString &S, void *Ptr);
    // A sibling directly before Sibling (none: at the end of the top level).
    TTreeNode *Insert(TTreeNode *Sibling, const QString &S) { return InsertObject(Sibling, S, nullptr); }
    TTreeNode *InsertObject(TTreeNode *Sibling, const QString &S, void *Ptr);

    void Delete(TTreeNode *Node); // Node->Delete()
    void Clear();                 // one TVM_DELETEITEM with TVI_ROOT
    void BeginUpdate();
    void EndUpdate();
    bool Updating() const { return FUpdateCount > 0; }
    // Replaces the nodes by copies of Source's (texts, data, images, expand
    // buttons, shape).
    void Assign(const TTreeNodes *Source);

private:
    friend class TTreeNode;
    friend class TCustomTreeView;
    enum TAddMode { taAddFirst, taAdd, taInsert };
    TTreeNode *InternalAddObject(TTreeNode *Node, const QString &S, void *Ptr, TAddMode AddMode);
    HTREEITEM AddItem(HTREEITEM Parent, HTREEITEM After, TTreeNode *Node, const QString &S);

    TCustomTreeView *FOwner; // not owned
    int FUpdateCount = 0;
    // Position cache for Item(i): valid while the store's version is unchanged.
    mutable int FCacheIndex = -1;
    mutable HTREEITEM FCacheItem = nullptr;
    mutable quint64 FCacheVersion = 0;
};

using TTVChangingEvent = std::function<void(TObject *Sender, TTreeNode *Node, bool &AllowChange)>;
using TTVChangedEvent = std::function<void(TObject *Sender, TTreeNode *Node)>;
using TTVExpandingEvent = std::function<void(TObject *Sender, TTreeNode *Node, bool &AllowExpansion)>;
using TTVCollapsingEvent = std::function<void(TObject *Sender, TTreeNode *Node, bool &AllowCollapse)>;
using TTVExpandedEvent = std::function<void(TObject *Sender, TTreeNode *Node)>;
using TTVEditingEvent = std::function<void(TObject *Sender, TTreeNode *Node, bool &AllowEdit)>;
using TTVEditedEvent = std::function<void(TObject *Sender, TTreeNode *Node, QString &S)>;
using TTVCompareEvent =
    std::function<void(TObject *Sender, TTreeNode *Node1, TTreeNode *Node2, LPARAM Data, int &Compare)>;
using TTVCustomSortProc = int (*)(LPARAM lParam1, LPARAM lParam2, LPARAM lParamSort);

// The Qt view inside a tree-view control: it paints the rows the tree shows
// and answers for them in Qt's terms (a model index per item, one column).
// Its questions carry QTreeView's names (isExpanded, indexBelow, ...) so
// that code written for a Qt tree view, and Qt's accessibility, read it
// alike.
class TTreeItemView : public QAbstractItemView
{
    Q_OBJECT
public:
    using QAbstractItemView::QAbstractItemView;
    virtual bool isExpanded(const QModelIndex &index) const = 0;
    // The shown rows next to index's (invalid past either end, or when index
    // is not shown).
    virtual QModelIndex indexBelow(const QModelIndex &index) const = 0;
    virtual QModelIndex indexAbove(const QModelIndex &index) const = 0;
    virtual int indentation() const = 0;
    // The shown rows by number, top first: 0 .. shownRowCount() - 1. Each
    // answer costs the depth of the item, not the number of rows.
    virtual int shownRowCount() const = 0;
    virtual QModelIndex indexOfRow(int row) const = 0;          // invalid outside
    virtual int rowOfIndex(const QModelIndex &index) const = 0; // -1: not shown
};

class TCustomTreeView : public TWinControl
{
    Q_OBJECT
    Q_PROPERTY(bool ShowButtons READ ShowButtons WRITE SetShowButtons)
    Q_PROPERTY(bool ShowLines READ ShowLines WRITE SetShowLines)
    Q_PROPERTY(bool ShowRoot READ ShowRoot WRITE SetShowRoot)
    Q_PROPERTY(bool ReadOnly READ ReadOnly WRITE SetReadOnly)
    Q_PROPERTY(bool HideSelection READ HideSelection WRITE SetHideSelection)
    Q_PROPERTY(int Indent READ Indent WRITE SetIndent)
    Q_PROPERTY(int BorderStyle READ GetBorderStyleValue WRITE SetBorderStyleValue)
    Q_PROPERTY(int SortType READ GetSortTypeValue WRITE SetSortTypeValue)

public:
    explicit TCustomTreeView(TComponent *AOwner = nullptr, QWidget *AParent = nullptr);
    ~TCustomTreeView() override;

    TTreeNodes *Items() { return FTreeNodes.get(); }
    const TTreeNodes *Items() const { return FTreeNodes.get(); }
    void SetItems(const TTreeNodes *Value) { FTreeNodes->Assign(Value); }
    TTreeNode *Selected() const;
    void SetSelected(TTreeNode *Value);
    // Aliases: the components' own names for Selected and SetSelected.
    TTreeNode *GetSelection() const { return Selected(); }
    void SetSelection(TTreeNode *Value) { SetSelected(Value); }
    TTreeNode *DropTarget() const;
    void SetDropTarget(TTreeNode *Value);
    TTreeNode *TopItem() const; // the first visible row
    void SetTopItem(TTreeNode *Value);
    bool IsEditing() const;
    TTreeNode *GetNodeAt(int X, int Y);
    UINT GetHitTestInfoAt(int X, int Y); // TVHT_ flags
    void FullExpand();
    void FullCollapse();
    bool AlphaSort(bool ARecurse = true);
    bool CustomSort(TTVCustomSortProc SortProc, LPARAM Data, bool ARecurse = true);

    bool ShowButtons() const { return FShowButtons; }
    void SetShowButtons(bool Value);
    bool ShowLines() const { return FShowLines; }
    void SetShowLines(bool Value);
    bool ShowRoot() const { return FShowRoot; }
    void SetShowRoot(bool Value);
    bool ReadOnly() const { return FReadOnly; }
    void SetReadOnly(bool Value);
    bool HideSelection() const { return FHideSelection; }
    void SetHideSelection(bool Value);
    int Indent() const;
    void SetIndent(int Value);
    TBorderStyle BorderStyle() const { return FBorderStyle; }
    void SetBorderStyle(TBorderStyle Value);
    TSortType SortType() const { return FSortType; }
    void SetSortType(TSortType Value);
    TCustomImageList *Images() const { return FImages; }
    void SetImages(TCustomImageList *Value);
    TCustomImageList *StateImages() const { return FStateImages; }
    void SetStateImages(TCustomImageList *Value);

    TTVChangingEvent OnChanging;
    TTVChangedEvent OnChange;
    TTVExpandingEvent OnExpanding;
    TTVExpandedEvent OnExpanded;
    TTVCollapsingEvent OnCollapsing;
    TTVExpandedEvent OnCollapsed;
    TTVEditingEvent OnEditing;
    TTVEditedEvent OnEdited;
    TTVExpandedEvent OnDeletion;
    TTVExpandedEvent OnGetImageIndex;
    TTVExpandedEvent OnGetSelectedIndex;
    TTVCompareEvent OnCompare;

    // The inner Qt view and the model of the items (for accessibility, tests
    // and model testers). The model is read-only from outside.
    TTreeItemView *View() const;
    QAbstractItemModel *Model() const;
    QWidget *ClientWidget() override;
    // Item store invariants; empty when sound, else the first fault found.
    QString CheckInvariants() const;

    void Dispatch(TMessage &Message) override;
    void DefaultHandler(TMessage &Message) override;

protected:
    // Brackets the deletion of a large subtree in one batch, around whatever
    // the subclasses' handlers do inside it.
    void WndProc(TMessage &Message) override;
    virtual TTreeNode *CreateNode();
    // A number a subclass may keep in each node (0 until set): the data-aware
    // view finds a node's registry entry by it, without a table per item.
    static quint32 NodeTag(const TTreeNode *Node) { return Node->FViewTag; }
    static void SetNodeTag(TTreeNode *Node, quint32 Tag) { Node->FViewTag = Tag; }
    virtual bool CanChange(TTreeNode *Node);
    virtual void Change(TTreeNode *Node);
    virtual bool CanExpand(TTreeNode *Node);
    virtual void Expand(TTreeNode *Node);
    virtual bool CanCollapse(TTreeNode *Node);
    virtual void Collapse(TTreeNode *Node);
    virtual bool CanEdit(TTreeNode *Node);
    // The end of a label edit: Item.pszText is null when it was cancelled.
    // The base raises OnEdited and sets the node's text for an accepted edit.
    virtual void Edit(const TTVItem &Item);
    // Called before an item's text changes (TVM_SETITEM with TVIF_TEXT, and
    // so every SetText and every accepted label edit), with the item's node
    // object, or none for an item that has none. The base does nothing.
    virtual void ItemTextChanging(TTreeNode *Node) { (void)Node; }
    virtual void Delete(TTreeNode *Node);
    virtual void GetImageIndex(TTreeNode *Node);
    virtual void GetSelectedIndex(TTreeNode *Node);
    // The platform's handling of the reflected notifications.
    void CNNotify(TMessage &Message);

    void CreateWnd() override;
    void DestroyWnd() override;
    void Notification(TComponent *AComponent, TOperation Operation) override;
    void ApplyColor() override;
    void ApplyFont() override;
    QWidget *FocusWidget() override;
    bool QtBaseEvent(QObject *Target, QEvent *Event) override;

private:
    friend class TTreeNode;
    friend class TTreeNodes;
    friend class treeview_p::TTreeViewWidget;
    friend class treeview_p::TItemModel;
    friend class treeview_p::TItemDelegate;
    friend class treeview_p::TSelectionModel;

    struct SavedNode;
    class TDeleteBatch;
    // Parts of DefaultHandler: each handles the message it is given.
    bool HandleItemMessage(TMessage &Message); // false: not an item message
    bool HandleTipText(TMessage &Message);     // false: not a tooltip's question
    void HandlePaint(TMessage &Message);
    void HandleKeyDown(TMessage &Message);
    void HandleLButtonDown(TMessage &Message);
    void HandleLButtonUp(TMessage &Message);
    void HandleLButtonDblClk(TMessage &Message);
    // Default handling of the item messages.
    LRESULT InsertItem(const TTVInsertStruct &Insert);
    bool DeleteItem(HTREEITEM Item);
    bool LargeSubtree(HTREEITEM Item) const; // batched when deleted
    bool SetItem(const TTVItem &Item);
    bool GetItem(TTVItem &Item) const;
    bool SelectItem(WPARAM Code, HTREEITEM Item, UINT Cause);
    bool ExpandItem(UINT Action, HTREEITEM Item);
    HTREEITEM HitTest(TTVHitTestInfo &Info);
    bool ItemRect(HTREEITEM Item, bool TextOnly, TRect &Rect);
    HWND EditLabel(HTREEITEM Item);
    bool EndEditLabelNow(bool Cancel);
    bool SortChildren(HTREEITEM Parent, bool Recurse, PFNTVCOMPARE Compare, LPARAM Data);
    HTREEITEM NextItem(WPARAM Code, HTREEITEM Item) const;

    LRESULT Notify(int Code, NMTREEVIEW &Info);
    void SetCaret(HTREEITEM Item, UINT Cause, bool Vetoable, bool &Vetoed);
    void SyncViewExpanded(HTREEITEM Item);
    void UpdateItemRow(HTREEITEM Item);
    void EnsureItemVisible(HTREEITEM Item);
    void UserToggle(HTREEITEM Item);
    void ItemTipRequest(QEvent *HelpEvent);
    void PaintItem(QPainter *Painter, const QRect &Cell, HTREEITEM Item);
    // The control's font, bold for a TVIS_BOLD item: measured, hit-tested
    // and painted alike.
    TFont ItemFont(HTREEITEM Item) const;
    int RowHeight() const;
    void ApplyViewStyle();
    void BeginBulk();
    void EndBulk();
    void AfterModelReset();
    void EditorClosed(QWidget *Editor, bool Committed, const QString &Text);
    int GetBorderStyleValue() const { return int(FBorderStyle); }
    void SetBorderStyleValue(int v) { SetBorderStyle(TBorderStyle(v)); }
    int GetSortTypeValue() const { return int(FSortType); }
    void SetSortTypeValue(int v) { SetSortType(TSortType(v)); }

    std::unique_ptr<treeview_p::TItemStore> FStore;
    treeview_p::TItemModel *FModel = nullptr;       // owned (Qt child)
    treeview_p::TTreeViewWidget *FView = nullptr;   // owned (Qt child)
    treeview_p::TItemDelegate *FDelegate = nullptr; // owned (Qt child)
    std::unique_ptr<TTreeNodes> FTreeNodes;
    QPointer<TInplaceEdit> FEditor;   // the open label editor
    HTREEITEM FEditItem = nullptr;    // the item it edits
    bool FEditOpening = false;        // TVM_EDITLABEL is opening the editor
    bool FEditVetoed = false;         // TVN_BEGINLABELEDIT refused: close silently
    HTREEITEM FEditPending = nullptr; // a click on the selected label may start an edit
    int FEditTimer = 0;
    HTREEITEM FPressItem = nullptr;                 // item under the last left press
    UINT FInputCause = TVC_UNKNOWN;                 // cause of selection changes while an input event is delivered
    LRESULT FCustomDrawAnswer = CDRF_DODEFAULT;     // CDDS_PREPAINT answer of the current paint
    TPoint FTopSaved;                               // scroll position kept over a batched reset
    bool FRedrawOff = false;                        // inside WM_SETREDRAW 0 .. 1
    std::unique_ptr<std::vector<SavedNode>> FSaved; // nodes kept over window re-creation
    bool FDestroying = false;
    HTREEITEM FLastDeleted = nullptr; // the item the default handling of TVM_DELETEITEM took last
    bool FShowButtons = true;
    bool FShowLines = true;
    bool FShowRoot = true;
    bool FReadOnly = false;
    bool FHideSelection = true;
    TBorderStyle FBorderStyle = bsSingle;
    TSortType FSortType = stNone;
    TCustomImageList *FImages = nullptr;      // not owned
    TCustomImageList *FStateImages = nullptr; // not owned
};

} // namespace qmv
