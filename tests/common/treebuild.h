#pragma once
// Trees for tree-view tests, written as text: "A(B,C(D)),E" makes A with the
// children B and C (C with D) and E beside A at the top level.
#include "platform/widgets/ttreeview.h"

#include <QString>
#include <vector>

namespace qmv::test {

inline void build(TTreeNodes *items, const QString &spec)
{
    std::vector<TTreeNode *> parents{nullptr};
    QString name;
    TTreeNode *last = nullptr;
    auto flush = [&] {
        if (!name.isEmpty())
            last = items->AddChild(parents.back(), name);
        name.clear();
    };
    for (QChar c : spec) {
        if (c == u'(') {
            flush();
            parents.push_back(last);
        } else if (c == u')') {
            flush();
            parents.pop_back();
        } else if (c == u',') {
            flush();
        } else {
            name += c;
        }
    }
    flush();
}

// The first node in pre-order with the text; null when there is none.
inline TTreeNode *find(TTreeNodes *items, const QString &text)
{
    for (TTreeNode *n = items->GetFirstNode(); n; n = n->GetNext())
        if (n->Text() == text)
            return n;
    return nullptr;
}

} // namespace qmv::test
