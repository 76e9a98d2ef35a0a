#pragma once
// TCustomAutoTreeViewEdit: the drop-down frame of the tree editors. A
// focusable single-line control that paints a text and, at its right edge, a
// combo-box drop-down button. A left press or Alt+Down (F4 too, as in a Qt
// combo box) opens a borderless pop-up form below the control (above it when
// it would leave the screen) that holds a tree view; Enter, Alt+Up or a
// double click on a node accepts, Escape, F4 or a press outside cancels. The
// text cannot be typed: it changes only by SetText, an accepted choice, or,
// in the data-aware descendants, from a field.
//
// The frame creates no tree. A descendant creates one in PopUpFormCreate,
// parents it to FPopupForm, sets FTreeView and calls the frame's version,
// which hooks the tree's OnChanging, OnDblClick and OnKeyDown (replacing
// what was there). PopUpFormCreate runs once, on the first need of the
// pop-up after construction (not from the constructor: a C++ constructor
// cannot reach a descendant's override), so the most derived override is the
// one that runs.
//
// States:
//
//   state    FDroppedDown   pop-up    entered by
//   closed   false          hidden    construction; CloseUp
//   open     true           shown,    DropDown (left press, Alt+Down, F4, a call)
//                           active
//
// FClosedByDeactivate is set when the pop-up loses its activation and lives
// until the press that caused the loss has been delivered (or the next press
// on the control, whatever its button): that press must not reopen what it
// has just closed, while a later press opens again.
//
// CloseUp hides the pop-up first; the loss of activation that the hiding
// causes arrives at once and is not a second close: while a CloseUp runs the
// deactivation handler only marks. OnCloseUp is raised once per close.
//
// Focus. OnExit and OnEnter (CM_EXIT, CM_ENTER) mean that the focus moves
// from this control to another control of its form, or back. The focus
// going into the control's own pop-up, or away with its window's
// activation (another window, the pop-up hiding and handing the activation
// around), leaves the control its form's focused control: that exit is
// held back, and the enter when the focus comes back is swallowed with it.
// When the focus goes from there to another control of the form instead,
// that is the exit, raised then (once the pop-up is closed). A descendant
// that refuses an exit (a value that cannot be stored) calls RefuseExit:
// the focus comes back and neither event runs.
//
// Selection veto. With CanSelectParents off a node with children cannot
// become the pop-up tree's selection; FLastChangeAllowed remembers whether
// the last selection the user attempted in this editor's tree was allowed,
// and a double click accepts only then (a double click on a refused parent
// must not accept the leaf selected before). A press on the node that is
// already selected attempts no change and allows it again. The mark is each
// editor's own: a refusal in one pop-up never blocks another.
//
// Height rule: every SetBounds keeps left, top and width and sets the height
// to the font's cell height + the window frame + 4. A font or Ctl3D change
// re-applies it; in a Qt layout sizeHint asks for that height and the
// vertical size policy is fixed.
#include "autotree/autotree.h" // TTreeViewCustomDraw
#include "platform/core/events.h"
#include "platform/db/tfield.h" // TAlignment
#include "platform/widgets/tcustomcontrol.h"
#include "platform/widgets/tform.h"
#include "platform/widgets/ttreeview.h"

#include <QPointer>

#include <functional>

namespace qmv {

// What an accepted choice yields: the node's own text, or its path text.
enum TTVTextStyle { tvtsShort = 0, tvtsFull = 1 };

// Raised at the end of every close-up, with the Accept the close was given.
using TAutoTreeViewCloseUp = std::function<void(TObject *Sender, bool Accept)>;

// The path text of a node: the texts from its root down to it, joined by
// Separator. A node with an empty text contributes nothing and brings no
// separator; texts are not escaped (a text holding the separator reads like
// two levels). Empty for no node.
QString GetNodePathText(const TTreeNode *Node, QChar Separator);

class TCustomAutoTreeViewEdit : public TCustomControl
{
    Q_OBJECT
    Q_PROPERTY(bool CanSelectParents READ CanSelectParents WRITE SetCanSelectParents)
    Q_PROPERTY(int DropDownRows READ DropDownRows WRITE SetDropDownRows)
    Q_PROPERTY(QString Text READ Text WRITE SetText)
    Q_PROPERTY(int TreeViewColor READ GetTreeViewColor WRITE SetTreeViewColor)
    Q_PROPERTY(int TreeViewCursor READ GetTreeViewCursor WRITE SetTreeViewCursor)
    Q_PROPERTY(QString TreeViewHint READ GetTreeViewHint WRITE SetTreeViewHint)
    Q_PROPERTY(int TreeViewIndent READ GetTreeViewIndent WRITE SetTreeViewIndent)
    Q_PROPERTY(bool TreeViewReadOnly READ GetTreeViewReadOnly WRITE SetTreeViewReadOnly)
    Q_PROPERTY(bool TreeViewShowButtons READ GetTreeViewShowButtons WRITE SetTreeViewShowButtons)
    Q_PROPERTY(bool TreeViewShowHint READ GetTreeViewShowHint WRITE SetTreeViewShowHint)
    Q_PROPERTY(bool TreeViewShowLines READ GetTreeViewShowLines WRITE SetTreeViewShowLines)
    Q_PROPERTY(bool TreeViewShowRoot READ GetTreeViewShowRoot WRITE SetTreeViewShowRoot)

public:
    explicit TCustomAutoTreeViewEdit(TComponent *AOwner = nullptr, QWidget *AParent = nullptr);
    ~TCustomAutoTreeViewEdit() override;

    virtual void DropDown();
    virtual void CloseUp(bool Accept);
    bool DroppedDown() const { return FDroppedDown; }

    // The shown text. Setting it stores and repaints, also when unchanged.
    using TControl::Text;
    void SetText(const QString &Value);

    bool CanSelectParents() const { return FCanSelectParents; }
    void SetCanSelectParents(bool Value) { FCanSelectParents = Value; }
    // Whether the last selection attempted in the pop-up tree was allowed.
    bool LastChangeAllowed() const { return FLastChangeAllowed; }
    // Height of the pop-up in text lines; no bounds (0 or less gives a pop-up
    // of 5 pixels or less).
    int DropDownRows() const { return FDropDownRows; }
    void SetDropDownRows(int Value) { FDropDownRows = Value; }

    // The pop-up window (owned) and its tree (none in the frame alone).
    TForm *PopupForm();
    TCustomTreeView *TreeView();
    TTreeNode *GetSelectedTreeNode();

    int GetTextHeight() const; // cell height of Font, pixels
    int GetBorderSize();       // vertical thickness of the window frame, pixels

    // Properties of the inner tree. Without a tree writing does nothing and
    // reading answers clNone, -1, dmManual, none, "", none, -1, none, false
    // (x5), stNone, none.
    TColor GetTreeViewColor();
    void SetTreeViewColor(TColor Value);
    TCursor GetTreeViewCursor();
    void SetTreeViewCursor(TCursor Value);
    TDragMode GetTreeViewDragMode();
    void SetTreeViewDragMode(TDragMode Value);
    TFont *GetTreeViewFont();
    void SetTreeViewFont(const TFont *Value);
    QString GetTreeViewHint();
    void SetTreeViewHint(const QString &Value);
    TCustomImageList *GetTreeViewImages();
    void SetTreeViewImages(TCustomImageList *Value);
    int GetTreeViewIndent();
    void SetTreeViewIndent(int Value);
    QMenu *GetTreeViewPopupMenu();
    void SetTreeViewPopupMenu(QMenu *Value);
    bool GetTreeViewReadOnly();
    void SetTreeViewReadOnly(bool Value);
    bool GetTreeViewShowButtons();
    void SetTreeViewShowButtons(bool Value);
    bool GetTreeViewShowHint();
    void SetTreeViewShowHint(bool Value);
    bool GetTreeViewShowLines();
    void SetTreeViewShowLines(bool Value);
    bool GetTreeViewShowRoot();
    void SetTreeViewShowRoot(bool Value);
    TSortType GetTreeViewSortType();
    void SetTreeViewSortType(TSortType Value);
    TCustomImageList *GetTreeViewStateImages();
    void SetTreeViewStateImages(TCustomImageList *Value);
    // The inner tree's own custom-draw handler (the tree raises it, with
    // itself as Sender); none without a tree.
    TTreeViewCustomDraw GetCustomDraw();
    void SetCustomDraw(const TTreeViewCustomDraw &Value);

    TNotifyEvent OnDropDown;
    TAutoTreeViewCloseUp OnCloseUp;
    // Copied into the inner tree at each drop-down.
    TTVExpandedEvent OnGetSelectedIndex;
    TTVExpandedEvent OnGetImageIndex;

    void SetBounds(int ALeft, int ATop, int AWidth, int AHeight) override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    void Dispatch(TMessage &Message) override;

protected:
    friend class TDBFieldBinding; // the data-aware descendants' shared plumbing

    // Hooks for the descendants, in this order.
    virtual void DropDownOk();
    virtual void PopUpFormCreate();
    virtual void PrepareDropDown();

    void Paint() override;
    void CreateParams(TCreateParams &Params) override;
    void KeyDown(quint16 &Key, TShiftState Shift) override;
    void MouseDown(TMouseButton Button, TShiftState Shift, int X, int Y) override;

    // Hooked into the inner tree and the pop-up.
    void AllowChangeTreeNode(TObject *Sender, TTreeNode *Node, bool &AllowChange);
    void DblClickTreeView(TObject *Sender);
    void PopUpFormKeyDown(TObject *Sender, quint16 &Key, TShiftState Shift);
    void PopupFormDeActivate(TObject *Sender);
    // Sees the inner tree's messages before the tree does (its window
    // procedure, chained to what was there).
    void TreeViewWndProc(TMessage &Message, const TWndMethod &Previous);

    // Published by some descendants only.
    TAlignment GetAlignment() const { return FAlignment; }
    void SetAlignment(TAlignment Value);
    TTVTextStyle GetTextStyle() const { return FTextStyle; }
    void SetTextStyle(TTVTextStyle Value) { FTextStyle = Value; }
    QChar GetDividedChar() const { return FDividedChar; }
    void SetDividedChar(QChar Value);

    // Runs PopUpFormCreate once; every use of the tree comes through here.
    void PopUpFormNeeded();
    // The text of Node as a choice yields it (own text or path text).
    QString ChoiceText(const TTreeNode *Node) const;
    bool ClosingUp() const { return FClosingUp; }
    // Whether a CM_EXIT is the focus leaving the control for another
    // control of its form; false (and the exit held) when it goes into the
    // pop-up or away with the window's activation. A descendant that does
    // work on leaving asks this first.
    bool TakeExit();
    // Gives the focus back after an exit that cannot be allowed; the enter
    // this causes is swallowed, as the exit was.
    void RefuseExit();

    // State, in declaration order.
    TForm *FPopupForm = nullptr; // owned (component owner: the control)
    bool FCanSelectParents = true;
    TAlignment FAlignment = taLeftJustify;
    bool FFocused = false;
    int FButtonWidth = 0; // pixels: the system's vertical scroll bar width
    QChar FDividedChar = u'.';
    int FDropDownRows = 7;
    bool FDroppedDown = false;
    bool FClosedByDeactivate = false;
    TTVTextStyle FTextStyle = tvtsShort;
    TCustomTreeView *FTreeView = nullptr; // not owned here: the descendant owns and frees it

private:
    void ApplyHeight() { SetHeight(0); }
    bool FPopUpCreated = false;      // PopUpFormCreate has run
    bool FClosingUp = false;         // a CloseUp is hiding the pop-up / taking the choice
    bool FLastChangeAllowed = false; // the last selection attempted in the pop-up tree was allowed
    // The focus went into the pop-up or away with the window's activation
    // (the exit held back) and has neither come back nor gone to another
    // control of the form; FFocusWatch follows the application's focus
    // meanwhile.
    bool FExitHeld = false;
    bool FFocusReturning = false; // RefuseExit gives the focus back: swallow that enter
    QMetaObject::Connection FFocusWatch;
    bool StillFormsFocus() const;
    void HoldExit();
    void FocusMoved();
    quint64 FDeactivateSerial = 0; // tells a stale posted clear of the mark from a fresh one
};

} // namespace qmv
