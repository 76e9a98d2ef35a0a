// Deleting deep subtrees: a chain of N items (each the only child of the one
// before), freed in the ways a host frees it, at N/10 and N. A deletion whose
// cost follows the depth of the item makes the node-by-node figure grow with
// the square of N (growth ratio near 100); linear work gives near 10.
//
//   BENCH chain_delete_root_ms        one TTreeNodes::Delete of the chain's top
//   BENCH chain_delete_nested_ms      the same through a subclass that frees the
//                                     nodes deepest first from inside
//                                     TVM_DELETEITEM (as a data-aware view does)
//   BENCH chain_delete_nested_expanded_ms   the same with every item expanded
//   BENCH chain_delete_leafwise_ms    every node freed deepest first by the host,
//                                     one deletion each
//   BENCH chain_clear_ms, chain_destroy_view_ms
//   BENCH <each>_growth_ratio         time at N over time at N/10
#include "bench/common/benchutil.h"
#include "platform/widgets/ttreeview.h"

#include <QApplication>

#include <memory>
#include <vector>

using namespace qmv;
using namespace qmv::bench;

namespace {

std::vector<TTreeNode *> buildChain(TCustomTreeView *tree, long long n, bool expanded)
{
    std::vector<TTreeNode *> chain;
    chain.reserve(size_t(n));
    tree->Items()->BeginUpdate();
    TTreeNode *parent = nullptr;
    for (long long i = 0; i < n; ++i) {
        parent = tree->Items()->AddChild(parent, QStringLiteral("n%1").arg(i));
        chain.push_back(parent);
    }
    if (expanded)
        for (TTreeNode *node : chain)
            if (node->Count() > 0)
                node->SetExpanded(true);
    tree->Items()->EndUpdate();
    return chain;
}

// Frees a subtree node by node, deepest first, before the default handling
// takes the (then childless) item of its top.
class TNodewiseTree : public TCustomTreeView
{
protected:
    void WndProc(TMessage &Message) override
    {
        const auto item = reinterpret_cast<HTREEITEM>(Message.LParam);
        if (Message.Msg == TVM_DELETEITEM && !FInside && item != TVI_ROOT) {
            if (TTreeNode *top = Items()->GetNode(item)) {
                FInside = true;
                std::vector<TTreeNode *> nodes;
                for (TTreeNode *n = top->GetFirstChild(); n; n = n->GetFirstChild())
                    nodes.push_back(n);
                for (auto it = nodes.rbegin(); it != nodes.rend(); ++it)
                    delete *it;
                FInside = false;
            }
        }
        TCustomTreeView::WndProc(Message);
    }

private:
    bool FInside = false;
};

enum class Way { Root, Nested, NestedExpanded, Leafwise, Clear, DestroyView };

double run(Way way, long long n, int repeats)
{
    std::unique_ptr<TCustomTreeView> tree;
    std::vector<TTreeNode *> chain;
    auto setup = [&] {
        if (way == Way::Nested || way == Way::NestedExpanded)
            tree = std::make_unique<TNodewiseTree>();
        else
            tree = std::make_unique<TCustomTreeView>();
        chain = buildChain(tree.get(), n, way == Way::NestedExpanded);
    };
    auto work = [&] {
        switch (way) {
        case Way::Root:
        case Way::Nested:
        case Way::NestedExpanded: tree->Items()->Delete(chain.front()); break;
        case Way::Leafwise:
            for (auto it = chain.rbegin(); it != chain.rend(); ++it)
                delete *it;
            break;
        case Way::Clear: tree->Items()->Clear(); break;
        case Way::DestroyView: tree.reset(); break;
        }
    };
    const double ms = MedianMs(repeats, work, setup);
    if (tree && tree->Items()->Count() != 0)
        std::fprintf(stderr, "chain of %lld: %d items left\n", n, tree->Items()->Count());
    tree.reset();
    return ms;
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    const long long n = std::max(10LL, Records(argc, argv, 100000));
    const int repeats = int(IntOption(argc, argv, "--repeats", 5));
    const struct
    {
        Way way;
        const char *name;
    } ways[] = {
        {Way::Root, "chain_delete_root"},
        {Way::Nested, "chain_delete_nested"},
        {Way::NestedExpanded, "chain_delete_nested_expanded"},
        {Way::Leafwise, "chain_delete_leafwise"},
        {Way::Clear, "chain_clear"},
        {Way::DestroyView, "chain_destroy_view"},
    };
    for (const auto &w : ways) {
        const double small = run(w.way, n / 10, repeats);
        const double large = run(w.way, n, repeats);
        Print(QByteArray(w.name).append("_ms").constData(), large, "ms");
        PrintRatio(QByteArray(w.name).append("_growth_ratio").constData(), small > 0 ? large / small : 0);
    }
    return 0;
}
