#pragma once
// TCustomTreeViewEdit: the drop-down frame over a tree the program fills
// through Items. Text is a node's own text, or in tvtsFull style its path
// text; each drop-down opens on the first node, in depth-first pre-order,
// whose text (or path) equals Text exactly (case-sensitive; Text is not
// split at the separator). TTreeViewEdit publishes it with Alignment.
//
// The inner tree is a TAutoTreeView with its own initial settings: the
// Delete key in the open pop-up deletes the selected node after a
// confirmation unless TreeViewReadOnly is set.
#include "dbtree_l/tcustomautotreeviewedit.h"

namespace qmv {

class TAutoTreeView;

class TCustomTreeViewEdit : public TCustomAutoTreeViewEdit
{
    Q_OBJECT
    Q_PROPERTY(QChar DividedChar READ GetDividedChar WRITE SetDividedChar)
    Q_PROPERTY(int TextStyle READ GetTextStyleValue WRITE SetTextStyleValue)

public:
    explicit TCustomTreeViewEdit(TComponent *AOwner = nullptr, QWidget *AParent = nullptr);
    ~TCustomTreeViewEdit() override;

    // The inner tree's nodes; setting makes them a copy of Value's.
    TTreeNodes *GetItems();
    void SetItems(const TTreeNodes *Value);
    TTreeNodes *Items() { return GetItems(); }
    TAutoTreeView *AutoTreeView();

    using TCustomAutoTreeViewEdit::GetDividedChar;
    using TCustomAutoTreeViewEdit::GetTextStyle;
    using TCustomAutoTreeViewEdit::SetDividedChar;
    using TCustomAutoTreeViewEdit::SetTextStyle;

    // Selects the node that matches Text (through the selection veto) and
    // scrolls the selection into view; an empty Text or no match leaves the
    // selection as it was.
    void SearchTreeNode();
    // The first node whose own text equals Text: without Node over the whole
    // tree in pre-order; with Node among its children, and with Recursive
    // also in their subtrees (pre-order, never Node itself). None when
    // nothing matches.
    TTreeNode *GetTreeNodeByText(TTreeNode *Node, const QString &Text, bool Recursive);

protected:
    void PopUpFormCreate() override;
    void PrepareDropDown() override;

    TAutoTreeView *FAutoTreeView = nullptr; // owned (freed here, before the frame frees the form)

private:
    int GetTextStyleValue() const { return int(GetTextStyle()); }
    void SetTextStyleValue(int Value) { SetTextStyle(TTVTextStyle(Value)); }
};

class TTreeViewEdit : public TCustomTreeViewEdit
{
    Q_OBJECT
    Q_PROPERTY(int Alignment READ GetAlignmentValue WRITE SetAlignmentValue)

public:
    explicit TTreeViewEdit(TComponent *AOwner = nullptr, QWidget *AParent = nullptr);
    // For uic-made code and Qt's form loader: a Qt parent, no owner.
    template <PlainQtParent W>
    explicit TTreeViewEdit(W *AParent) : TTreeViewEdit(nullptr, AParent)
    {}

    using TCustomAutoTreeViewEdit::GetAlignment;
    using TCustomAutoTreeViewEdit::SetAlignment;

private:
    int GetAlignmentValue() const { return int(GetAlignment()); }
    void SetAlignmentValue(int Value) { SetAlignment(TAlignment(Value)); }
};

} // namespace qmv
