#pragma once
// Trees for tree-view tests in the listing form of treelisting.h, and a view
// back as text:
//
//   BuildTree(items, "A\n B\n C\n  D\nE");   // A with B and C (C with D), E
//   DumpTree(items) == "A(B,C(D)),E"         // children in item order
//
// WatchModel puts a QAbstractItemModelTester on a view's model, owned by
// the view, so a fixture that makes a view has the model's contract checked
// for the whole life of the view by every test that uses the fixture.
#include "platform/widgets/ttreeview.h"
#include "treelisting.h"

#include <QAbstractItemModelTester>
#include <QString>
#include <QStringList>
#include <vector>

namespace qmv::test {

inline void BuildTree(TTreeNodes *items, const QString &listing)
{
    std::vector<TTreeNode *> nodes;
    for (const TListingLine &line : ParseListingLines(listing))
        nodes.push_back(items->AddChild(line.Parent >= 0 ? nodes[size_t(line.Parent)] : nullptr, line.Name));
}

inline QString DumpTree(TTreeNode *first)
{
    // iterative, so a deep chain does not run out of stack
    QString out;
    std::vector<TTreeNode *> pending{first};
    while (!pending.empty()) {
        TTreeNode *n = pending.back();
        if (!n) {
            pending.pop_back();
            if (!pending.empty() && pending.back()) {
                out += u')';
                pending.back() = pending.back()->GetNextSibling();
                if (pending.back())
                    out += u',';
            }
            continue;
        }
        out += n->Text();
        if (TTreeNode *c = n->GetFirstChild()) {
            out += u'(';
            pending.push_back(c);
            continue;
        }
        pending.back() = n->GetNextSibling();
        if (pending.back())
            out += u',';
    }
    return out;
}

inline QString DumpTree(TTreeNodes *items)
{
    return DumpTree(items->GetFirstNode());
}
inline QString DumpTree(TCustomTreeView *view)
{
    return DumpTree(view->Items());
}

// The first node in pre-order with the text; null when there is none.
inline TTreeNode *find(TTreeNodes *items, const QString &text)
{
    for (TTreeNode *n = items->GetFirstNode(); n; n = n->GetNext())
        if (n->Text() == text)
            return n;
    return nullptr;
}

// A view that already has a tester keeps it (and its reporting mode).
inline QAbstractItemModelTester *WatchModel(TCustomTreeView *view)
{
    if (auto *tester = view->findChild<QAbstractItemModelTester *>(QString(), Qt::FindDirectChildrenOnly))
        return tester;
    return new QAbstractItemModelTester(view->Model(), QAbstractItemModelTester::FailureReportingMode::QtTest, view);
}

} // namespace qmv::test
