// Moving and copying one subtree of (up to) 10,000 nodes, within one auto tree
// view and from one view to another, in trees of N/10 and N nodes. The work
// must follow the subtree, not the tree: each *_growth_ratio is the time in the
// tree of N nodes over the time in the tree of N/10.
//
//   BENCH move_within_ms, move_between_ms, copy_within_ms, copy_between_ms
//         (medians, printed for both tree sizes with the suffix _small/_large)
//   BENCH move_growth_ratio, copy_growth_ratio (the larger of within/between)
#include "autotree/autotree.h"

#include "bench/common/benchutil.h"

#include <QApplication>

#include <algorithm>
#include <deque>
#include <string>

using namespace qmv;

namespace {

// Adds Count nodes under Root, breadth first with up to Fanout children each:
// the bushy, shallow shape of real hierarchies.
void addBushy(TTreeNodes *Items, TTreeNode *Root, long long Count, int Fanout, const QString &Prefix)
{
    std::deque<TTreeNode *> parents{Root};
    long long made = 0;
    while (made < Count && !parents.empty()) {
        TTreeNode *p = parents.front();
        parents.pop_front();
        for (int i = 0; i < Fanout && made < Count; ++i, ++made)
            parents.push_back(Items->AddChild(p, Prefix + QString::number(made)));
    }
}

struct TTree
{
    TTreeNode *Subtree = nullptr; // the node that travels, with SubtreeSize - 1 descendants
    TTreeNode *Here = nullptr;    // its first parent
    TTreeNode *There = nullptr;   // another parent
};

// Total nodes in View; the subtree is one of them, the rest sits under
// 100 top-level nodes.
TTree build(TAutoTreeView &View, long long Total, long long SubtreeSize)
{
    TTreeNodes *items = View.Items();
    items->BeginUpdate();
    TTree t;
    t.Here = items->Add(nullptr, QStringLiteral("here"));
    t.There = items->Add(nullptr, QStringLiteral("there"));
    t.Subtree = items->AddChild(t.Here, QStringLiteral("subtree"));
    addBushy(items, t.Subtree, SubtreeSize - 1, 8, QStringLiteral("s"));
    const long long rest = std::max<long long>(0, Total - SubtreeSize - 2);
    const int tops = 100;
    for (int i = 0; i < tops; ++i) {
        TTreeNode *top = items->Add(nullptr, QStringLiteral("top%1").arg(i));
        addBushy(items, top, rest / tops - 1, 8, QStringLiteral("r"));
    }
    items->EndUpdate();
    return t;
}

struct TFigures
{
    double MoveWithin = 0, MoveBetween = 0, CopyWithin = 0, CopyBetween = 0;
};

TFigures run(long long Total, long long SubtreeSize, int Repeats)
{
    TAutoTreeView a, b;
    TTree ta = build(a, Total, SubtreeSize);
    TTree tb = build(b, Total, SubtreeSize);
    TFigures f;

    bool atHere = true;
    f.MoveWithin = bench::MedianMs(Repeats, [&] {
        a.MoveTreeNodeStructure(ta.Subtree, atHere ? ta.There : ta.Here, false);
        atHere = !atHere;
    });

    TTreeNode *copy = nullptr;
    f.CopyWithin = bench::MedianMs(
        Repeats, [&] { copy = a.MoveTreeNodeStructure(ta.Subtree, ta.There, true); },
        [&] {
            delete copy;
            copy = nullptr;
        });
    delete copy;
    copy = nullptr;

    // Between views the subtree is copied over and freed at the source; the
    // next repetition carries the new subtree back.
    TTreeNode *moving = ta.Subtree;
    bool inA = true;
    f.MoveBetween = bench::MedianMs(Repeats, [&] {
        moving =
            inA ? b.MoveTreeNodeStructure(moving, tb.Here, false) : a.MoveTreeNodeStructure(moving, ta.Here, false);
        inA = !inA;
    });

    f.CopyBetween = bench::MedianMs(
        Repeats, [&] { copy = (inA ? b : a).MoveTreeNodeStructure(moving, inA ? tb.There : ta.There, true); },
        [&] {
            delete copy;
            copy = nullptr;
        });
    delete copy;
    return f;
}

void print(const std::string &Name, double Value)
{
    bench::Print(Name.c_str(), Value, "ms");
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    const long long records = bench::Records(argc, argv, 200000);
    const int repeats = int(bench::IntOption(argc, argv, "--repeats", 7));
    const long long large = std::max<long long>(records, 200);
    const long long small = large / 10;
    const long long subtree = std::min<long long>(10000, small / 2);
    bench::Print("subtree_nodes", double(subtree), "nodes");
    bench::Print("tree_nodes_small", double(small), "nodes");
    bench::Print("tree_nodes_large", double(large), "nodes");

    const TFigures s = run(small, subtree, repeats);
    const TFigures l = run(large, subtree, repeats);
    print("move_within_ms_small", s.MoveWithin);
    print("move_within_ms_large", l.MoveWithin);
    print("move_between_ms_small", s.MoveBetween);
    print("move_between_ms_large", l.MoveBetween);
    print("copy_within_ms_small", s.CopyWithin);
    print("copy_within_ms_large", l.CopyWithin);
    print("copy_between_ms_small", s.CopyBetween);
    print("copy_between_ms_large", l.CopyBetween);

    auto growth = [](double Small, double Large) { return Small > 0 ? Large / Small : 0.0; };
    const double moveWithin = growth(s.MoveWithin, l.MoveWithin);
    const double moveBetween = growth(s.MoveBetween, l.MoveBetween);
    const double copyWithin = growth(s.CopyWithin, l.CopyWithin);
    const double copyBetween = growth(s.CopyBetween, l.CopyBetween);
    bench::PrintRatio("move_within_growth_ratio", moveWithin);
    bench::PrintRatio("move_between_growth_ratio", moveBetween);
    bench::PrintRatio("copy_within_growth_ratio", copyWithin);
    bench::PrintRatio("copy_between_growth_ratio", copyBetween);
    bench::PrintRatio("move_growth_ratio", std::max(moveWithin, moveBetween));
    bench::PrintRatio("copy_growth_ratio", std::max(copyWithin, copyBetween));
    return 0;
}
