#pragma once
// TCustomAutoTreeView: the library's tree view. On top of the platform tree
// view it
//   - deletes the selected subtree with the Delete key (switched and confirmed
//     by Options),
//   - hands every subtree that leaves the view to DeleteNodeStructure before
//     its node objects go (the data-aware view deletes its records there),
//   - lets an event or a subclass choose font and colours per node,
//   - can suppress the tree's own item tooltips,
//   - shows one selected-image index on all nodes,
//   - moves and copies node structures by drag and drop, within one view and
//     between views (DoStartDrag, CMDrag, MoveTreeNodeStructure).
//
// Node structure: a list of node references standing for one subtree. Entry 0
// is the subtree's root; the descendants follow in pre-order (each child is
// immediately followed by all of its own descendants). Descent goes only into
// nodes whose HasChildren is set, so a node that shows an expand button but
// has no child nodes yet contributes only itself. Every entry after the first
// therefore has its parent at a smaller index. The list never owns the nodes;
// whoever creates it frees it, and GetNodeStructure appends without clearing.
//
// Guard flags (protected, read by subclasses):
//
//   flag        set while                                     effect
//   FDeleting   one item deletion is being handled            nested deletions it
//                                                             causes are plain ones
//   FCopying    nodes are copied into the view (a drop);      deletions do not reach
//               already while the structure is taken          DeleteNodeStructure
//   FMoving     the platform moves a node inside the view     subclass leaves the
//                                                             re-inserted items alone
//   FMovedNode / FMovedNodeParent: stay set after a move inside the view until a
//               subclass has stored the new parent and cleared them.
//
// All work runs on the window's thread, inside message handling.
#include "platform/core/events.h"
#include "platform/core/tset.h"
#include "platform/widgets/messages.h"
#include "platform/widgets/tcolor.h"
#include "platform/widgets/tdragobject.h"
#include "platform/widgets/tfont.h"
#include "platform/widgets/ttreeview.h"

#include <QEvent>
#include <QList>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>

namespace qmv {

class TCustomAutoTreeView;

// Delete-key behaviour of a view; bit positions are fixed (bit 0, bit 1) so a
// stored option byte keeps its meaning.
enum TAutoTreeViewOption : std::uint8_t { trCanDelete = 0, trConfirmDelete = 1 };
using TAutoTreeViewOptions = TSet<TAutoTreeViewOption>;

// Input-method mode of a window (the label editor gets the view's mode).
enum TImeMode {
    imDisable,
    imClose,
    imOpen,
    imDontCare,
    imSAlpha,
    imAlpha,
    imHira,
    imSKata,
    imKata,
    imChinese,
    imSHanguel,
    imHanguel
};
using TImeName = QString;

// A node structure (see above). Never owns its nodes.
using TNodeStructure = QList<TTreeNode *>;

// Cursor number of the copy cursor shown while a drop would copy.
constexpr int crAutoTreeDragCopy = -1011;

// The auto-scroll timer that the source view of a drag runs on its window:
// each tick makes the drag look at the pointer again, so a view keeps
// scrolling while the pointer rests on its first or last row.
constexpr WPARAM DragScrollTimerId = 1;
constexpr UINT DragScrollInterval = 300; // ms, one row per tick

// Per-node drawing: the handler may change the font in place and the two
// colours through the references.
using TTreeViewCustomDraw =
    std::function<void(TObject *Sender, TTreeNode *TreeNode, TFont *AFont, TColor &AColor, TColor &ABkColor)>;
// The three drag events carry no sender; Destination is the drop node and
// Source the dragged node.
using TDragDropIsCopy = std::function<void(TTreeNode *Destination, TTreeNode *Source, bool &IsCopy)>;
using TDragDropTreeNode = std::function<void(TTreeNode *Destination, TTreeNode *Source, bool &Accept)>;
using TEndDragTreeNode = std::function<void(TTreeNode *Destination, TTreeNode *Source, TNodeAttachMode &AttachMode)>;

// The drag object of a drag that starts in an auto tree view; its control is
// that view. It tells a copy from a move by its cursor: crNoDrop where the drop
// is refused, crAutoTreeDragCopy while Ctrl is down, else the view's
// DragCursor. It belongs to the drag and goes when the drag ends.
class TtmpDragObject : public TDragControlObject
{
public:
    explicit TtmpDragObject(TCustomAutoTreeView *AView);
    TCursor GetDragCursor(bool Accepted, int X, int Y) override;
};

// Drag and drop of node structures. A drag starts in a view (DoStartDrag)
// and ends on any control; every auto tree view it passes highlights the node
// under the pointer (DropNode) and accepts it unless it is the dragged node or
// lies in its subtree, or the host refuses it (OnDragDropTreeNode). At the
// drop, Ctrl (or OnDragDropIsCopy) chooses a copy; OnEndDragTreeNode chooses
// where the subtree goes; MoveTreeNodeStructure does the work. A plain move
// onto the dragged node's own parent is skipped, unless the host can redirect
// it through OnEndDragTreeNode. A drag given up by Escape or CancelDrag
// changes nothing and raises none of the drop's events, wherever it ends.
//
// Process-wide drag state (namespace autotree below), by phase:
//
//   phase                    DragSourceNode         DragSourceImages   DropNode
//   no drag                  none                   none               none
//   drag from a view with    its selected node      its drag images    last node met under
//   the focus                                       (none possible)    the pointer in the
//   drag from a view without none                   "                  view the pointer is
//   the focus, or from                                                 over (none after each
//   another control          none                   none               dmDragEnter)
//
// The state is cleared when the drag ends: by the view that takes the drop or
// the cancel, by the source view when its drag ends anywhere else, and, for a
// drag whose object is not a view's, as soon as the drag manager has no
// running drag any more. A node destroyed meanwhile is removed from it at
// once, and a destroyed source view takes its drag images with it.
class TCustomAutoTreeView : public TCustomTreeView
{
    Q_OBJECT
    Q_PROPERTY(int ImeMode READ GetImeModeValue WRITE SetImeModeValue)
    Q_PROPERTY(QString ImeName READ GetImeName WRITE SetImeName)
    Q_PROPERTY(bool ShowNodeHint READ GetShowNodeHint WRITE SetShowNodeHint)

public:
    explicit TCustomAutoTreeView(TComponent *AOwner = nullptr, QWidget *AParent = nullptr);
    ~TCustomAutoTreeView() override;

    // Moves or copies the subtree of Source to Destination in this view and
    // returns the node to select afterwards (none possible). Source may belong
    // to another auto tree view; then the subtree is copied here and, unless
    // IsCopy or the source view is read-only, deleted there by its item
    // message: an error of that deletion (the source's DeleteNodeStructure)
    // leaves the source subtree in place, takes the copies away again and
    // reaches the caller. No Destination
    // attaches at the top level. A Destination that is Source itself or lies
    // in its subtree is refused (nothing happens, the result is none): a node
    // never becomes its own ancestor. A Destination of another view raises
    // EInvalidOperation.
    TTreeNode *MoveTreeNodeStructure(TTreeNode *Source, TTreeNode *Destination, bool IsCopy);
    // The node the running drag started from, when it belongs to this view.
    TTreeNode *GetDragSourceTreeNode() const;
    // The node of a tree item record: its application value when the record
    // carries it (TVIF_PARAM), else looked up by the record's item handle.
    TTreeNode *GetNodeFromItem(const TTVItem &Item) const;

    TAutoTreeViewOptions Options() const { return FOptions; }
    void SetOptions(TAutoTreeViewOptions Value) { FOptions = Value; }
    int SelectedIndex() const { return FSelectedIndex; }
    // Sets Value on every node (also -1) and on nodes created later (not -1).
    void SetSelectedIndex(int Value);

    TImeMode ImeMode() const { return FImeMode; }
    void SetImeMode(TImeMode Value);
    QString GetImeName() const { return FImeName; }
    void SetImeName(const QString &Value) { FImeName = Value; }
    bool GetShowNodeHint() const { return FShowNodeHint; }
    void SetShowNodeHint(bool Value) { FShowNodeHint = Value; }

    TTreeViewCustomDraw OnCustomDraw;
    TDragDropIsCopy OnDragDropIsCopy;
    TDragDropTreeNode OnDragDropTreeNode;
    TEndDragTreeNode OnEndDragTreeNode;

protected:
    // Hooks, in this order; subclasses override them.
    virtual void DoCustomDraw(TTreeNode *TreeNode, TFont *AFont, TColor &AColor, TColor &ABkColor);
    virtual QString GetListItemText(TTreeNode *Node);
    // Called once for every subtree that leaves the view, before its node
    // objects are freed; not while FCopying is set. An exception ends the
    // deletion handling, leaves the subtree in place and propagates to the
    // sender of the item message (the Delete key sends one). A deletion by
    // destroying a node object cannot stop and cannot pass an exception out of
    // the destructor: it completes, and the error goes to HandleException.
    virtual void DeleteNodeStructure(const TNodeStructure &Nodes);
    virtual void InsertTreeNodeStructure(const TNodeStructure &SourceNodes, const TNodeStructure &NewNodes,
                                         bool CopyData);
    // Brings every node below Node into the view before its subtree is
    // transferred to another view, so that what leaves is all of it (a view
    // that shows its nodes on demand loads them here); the default does
    // nothing.
    virtual void LoadWholeSubtree(TTreeNode *Node);
    // A transfer that failed after the copies were made here (the copy hook
    // or the deletion in the source view raised) gives them back: the copies
    // go, with FCopying set, so no DeleteNodeStructure runs for them.
    virtual void DiscardCopiedNodes(const TNodeStructure &NewNodes);
    // Runs Transfer, the whole of one MoveTreeNodeStructure: the copy or move
    // here and, for a move out of another view, the deletion there. A subclass
    // wraps it in a scope of its own (one database transaction, say) so that a
    // transfer happens whole or not at all; the default just runs it.
    virtual void RunNodeTransfer(const std::function<void()> &Transfer);
    virtual void DoDragDropTreeNode(TTreeNode *Destination, TTreeNode *Source, bool &Accept);
    virtual void DoDragDropIsCopy(TTreeNode *Destination, TTreeNode *Source, bool &IsCopy);
    virtual void GetNodeStructure(TTreeNode *Node, TNodeStructure &Nodes);
    virtual bool IsCustomDraw();

    // Overridden platform operations.
    void WndProc(TMessage &Message) override;
    void Dispatch(TMessage &Message) override;
    TTreeNode *CreateNode() override;
    void DoStartDrag(TDragObject *&DragObject) override;
    void DoEndDrag(TObject *Target, int X, int Y) override;
    void KeyDown(quint16 &Key, TShiftState Shift) override;

    // Message handlers, reached through Dispatch; each one's base handling is
    // TCustomTreeView::Dispatch.
    void CMDrag(TMessage &Message);
    void VM_DELETEITEM(TMessage &Message);
    void CNNotify(TMessage &Message);
    void WMNotify(TMessage &Message);

    // The auto-scroll timer's tick: the capturing window gets a WM_MOUSEMOVE
    // at the pointer, so the drag re-evaluates the place without a mouse move.
    static void DragScrollTimerProc(HWND Wnd, UINT Msg, WPARAM IdEvent, quint32 Time);

    // State, in declaration order.
    TAutoTreeViewOptions FOptions{trCanDelete, trConfirmDelete};
    int FSelectedIndex = -1;
    TDragObject *FDragObject = nullptr; // not owned; the drag over this view
    int FTimerId = -1;                  // drag auto-scroll timer; -1 when none runs
    std::unique_ptr<TFont> FDrawFont;   // owned; prepared for each item while drawing
    bool FShowNodeHint = true;
    bool FCopying = false;
    bool FMoving = false;
    bool FDeleting = false;
    TTreeNode *FMovedNode = nullptr;       // not owned
    TTreeNode *FMovedNodeParent = nullptr; // not owned; none at the top level
    TImeMode FImeMode = imDontCare;
    QString FImeName;

private:
    void ForgetDragNodes(HTREEITEM Item);
    void UpdateDragScrollTimer();
    void DragMoveTo(const TPoint &ScreenPos);
    void DropAt(TMessage &Message);
    void HideDragImage();
    void ShowDragImage();
    TTreeNode *NodeAtClient(const TPoint &Client);
    bool TextRect(TTreeNode *Node, TRect &Rect);
    quint64 FDragSerial = 0;         // the drag this view started last (see autotree.cpp)
    QEvent *FKeyEventSeen = nullptr; // not owned; a key event the inner view passed on unhandled
    int GetImeModeValue() const { return int(FImeMode); }
    void SetImeModeValue(int Value) { SetImeMode(TImeMode(Value)); }
};

// Publishes the properties of the tree view; no state or behaviour of its own.
class TAutoTreeView : public TCustomAutoTreeView
{
    Q_OBJECT
    Q_PROPERTY(uint Options READ GetOptionsBits WRITE SetOptionsBits)
    Q_PROPERTY(int SelectedIndex READ SelectedIndex WRITE SetSelectedIndex)

public:
    explicit TAutoTreeView(TComponent *AOwner = nullptr, QWidget *AParent = nullptr);
    // For uic-made code and Qt's form loader: a Qt parent, no owner.
    template <PlainQtParent W>
    explicit TAutoTreeView(W *AParent) : TAutoTreeView(nullptr, AParent)
    {}

private:
    uint GetOptionsBits() const { return uint(Options().Bits()); }
    void SetOptionsBits(uint Bits) { SetOptions(TAutoTreeViewOptions::FromBits(Bits & 0x3u)); }
};

// Process-wide drag state, shared by every auto tree view: what lets a drag
// that starts in one view end on another. Never refers to a destroyed node.
namespace autotree {
extern TTreeNode *DragSourceNode;        // not owned
extern TDragImageList *DragSourceImages; // not owned
extern TTreeNode *DropNode;              // not owned

// The unit's start-up: puts the delete question into the string resources,
// clears the drag state and registers the copy cursor as crAutoTreeDragCopy.
// It runs once per process, on the first call: the package's start-up when
// the package is loaded, else the first view; later calls do nothing.
void InitializeUnit();
void FinalizeUnit();

// Ends the drag state: clears the three variables and removes the drop
// highlight that DropNode still shows. Every ending of a drag comes here.
void ClearDragState();
} // namespace autotree

} // namespace qmv
