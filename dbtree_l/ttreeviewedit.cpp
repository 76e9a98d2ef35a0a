/*
 * Places a program-filled tree in the drop-down frame's pop-up and finds nodes in it by text. The
 * tree is made along with the pop-up form and is held by two pointers, FAutoTreeView and the
 * frame's FTreeView, which must be set and cleared together. On each drop-down the search runs
 * after the frame's own preparation.
 */
#include "dbtree_l/ttreeviewedit.h"

#include "autotree/autotree.h"

#include <vector>

namespace qmv {

TCustomTreeViewEdit::TCustomTreeViewEdit(TComponent *AOwner, QWidget *AParent)
    : TCustomAutoTreeViewEdit(AOwner, AParent)
{}

TCustomTreeViewEdit::~TCustomTreeViewEdit()
{
    // The frame's destructor runs after this one, so its pointer to the same tree must not outlive
    // the tree.
    FTreeView = nullptr;
    delete FAutoTreeView;
    FAutoTreeView = nullptr;
}

void TCustomTreeViewEdit::PopUpFormCreate()
{
    FAutoTreeView = new TAutoTreeView(FPopupForm);
    FTreeView = FAutoTreeView;
    FAutoTreeView->SetParentWidget(FPopupForm);
    FAutoTreeView->SetAlign(alClient);
    // Comes last so that the frame's step finds FTreeView already set.
    TCustomAutoTreeViewEdit::PopUpFormCreate();
}

TAutoTreeView *TCustomTreeViewEdit::AutoTreeView()
{
    PopUpFormNeeded();
    return FAutoTreeView;
}

TTreeNodes *TCustomTreeViewEdit::GetItems()
{
    TCustomTreeView *tree = TreeView();
    return tree ? tree->Items() : nullptr;
}

void TCustomTreeViewEdit::SetItems(const TTreeNodes *Value)
{
    // A null Value leaves the nodes as they are instead of clearing them.
    if (TTreeNodes *items = GetItems(); items && Value && Value != items)
        items->Assign(Value);
}

void TCustomTreeViewEdit::PrepareDropDown()
{
    TCustomAutoTreeViewEdit::PrepareDropDown();
    SearchTreeNode();
}

void TCustomTreeViewEdit::SearchTreeNode()
{
    const QString text = Text();
    TCustomTreeView *tree = TreeView();
    if (text.isEmpty() || !tree)
        return;
    TTreeNodes *items = tree->Items();
    const int count = items->Count();
    for (int i = 0; i < count; ++i) {
        TTreeNode *node = items->Item(i);
        if (ChoiceText(node) == text) {
            tree->SetSelected(node); // through the selection veto
            // The veto may have kept another selection or none, so the selection is read back
            // rather than taken to be node.
            if (TTreeNode *selected = tree->Selected())
                selected->MakeVisible();
            return;
        }
    }
}

TTreeNode *TCustomTreeViewEdit::GetTreeNodeByText(TTreeNode *Node, const QString &Text, bool Recursive)
{
    TCustomTreeView *tree = TreeView();
    if (!tree)
        return nullptr;
    if (!Node) {
        for (TTreeNode *n = tree->Items()->GetFirstNode(); n; n = n->GetNext())
            if (n->Text() == Text)
                return n;
        return nullptr;
    }
    // Pre-order over Node's subtree without recursion: the stack holds the
    // nodes whose children are being walked.
    std::vector<TTreeNode *> open;
    TTreeNode *current = Node->GetFirstChild();
    while (current) {
        if (current->Text() == Text)
            return current;
        // Needs a real first child: continuing with a null current would end the outer loop with
        // siblings still unvisited.
        if (Recursive && current->HasChildren() && current->GetFirstChild()) {
            open.push_back(current);
            current = current->GetFirstChild();
            continue;
        }
        current = current->GetNextSibling();
        // Climbs as many levels as have run out of siblings. With children A (holding A1) and B, A
        // is pushed, A1 visited, then popping A leads to B. An empty stack ends the walk before
        // Node's own siblings.
        while (!current && !open.empty()) {
            current = open.back()->GetNextSibling();
            open.pop_back();
        }
    }
    return nullptr;
}

TTreeViewEdit::TTreeViewEdit(TComponent *AOwner, QWidget *AParent) : TCustomTreeViewEdit(AOwner, AParent) {}

} // namespace qmv
