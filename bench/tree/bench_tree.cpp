// Tree view at scale: N items added (top level plus children, inside
// BeginUpdate/EndUpdate), the view shown and painted with the top level
// expanded, then cleared; beside QStandardItemModel + QTreeView doing the same
// in the same run. Also the memory per item of both, and the model-index hash
// pitfall: expanding every row of a tree whose model hands out its node
// numbers as internal ids, against the same tree with spread ids.
//
//   BENCH tree_add_show_ms, tree_clear_ms, qt_peer_add_show_ms, qt_peer_clear_ms
//   BENCH tree_/qt_peer_ add_ms, expand_ms, show_ms (the parts of add_show)
//   BENCH tree_add_show_vs_qt_peer_ratio (goal <= 1)
//   BENCH tree_bytes_per_item, qt_peer_bytes_per_item,
//         tree_bytes_per_item_vs_qt_peer_ratio (goal < 1)
//   BENCH expandall_dense_id_ms, expandall_pointer_id_ms, expandall_dense_vs_pointer_ratio
#include "bench/common/benchutil.h"
#include "platform/widgets/ttreeview.h"

#include <QAbstractItemModel>
#include <QApplication>
#include <QStandardItemModel>
#include <QTreeView>
#include <malloc.h>

using namespace qmv;
using namespace qmv::bench;

namespace {

constexpr int kChildrenPerTop = 9; // one top-level item per 10

long long heapBytes()
{
    struct mallinfo2 mi = mallinfo2();
    return (long long)mi.uordblks + (long long)mi.hblkhd;
}

void paint(QWidget *w)
{
    w->show();
    w->grab(); // renders every visible row once
    QApplication::processEvents();
}

// Both sides must show the same thing: every top-level row expanded in the
// shown view. Counted after the timing.
template <typename View>
long long expandedTopRows(View *view)
{
    if (!view->isVisible())
        return -1;
    QAbstractItemModel *m = view->model();
    long long n = 0;
    for (int i = 0, rows = m->rowCount(); i < rows; ++i)
        if (view->isExpanded(m->index(i, 0)))
            ++n;
    return n;
}

struct TreeRun
{
    double addShowMs = 0, clearMs = 0, bytesPerItem = 0;
    double addMs = 0, expandMs = 0, showMs = 0; // the parts of addShowMs
    long long expandedTops = 0;
};

// Not inlined, so that a profiler can collect either side alone
// (callgrind --toggle-collect=*runTree*).
[[gnu::noinline]] TreeRun runTree(long long n)
{
    TreeRun r;
    auto *tree = new TCustomTreeView;
    tree->resize(400, 600);
    const long long before = heapBytes();
    QElapsedTimer t;
    t.start();
    TTreeNodes *items = tree->Items();
    items->BeginUpdate();
    TTreeNode *top = nullptr;
    for (long long i = 0; i < n; ++i) {
        if (i % (kChildrenPerTop + 1) == 0)
            top = items->AddChild(nullptr, QStringLiteral("Item %1").arg(i));
        else
            items->AddChild(top, QStringLiteral("Item %1").arg(i));
    }
    items->EndUpdate();
    r.addMs = double(t.nsecsElapsed()) / 1e6;
    const long long after = heapBytes();
    items->BeginUpdate();
    for (TTreeNode *t2 = items->GetFirstNode(); t2; t2 = t2->GetNextSibling())
        t2->Expand(false);
    items->EndUpdate();
    r.expandMs = double(t.nsecsElapsed()) / 1e6 - r.addMs;
    paint(tree);
    r.addShowMs = double(t.nsecsElapsed()) / 1e6;
    r.showMs = r.addShowMs - r.addMs - r.expandMs;
    r.expandedTops = expandedTopRows(tree->View());
    r.bytesPerItem = double(after - before) / double(n);
    t.restart();
    items->Clear();
    QApplication::processEvents();
    r.clearMs = double(t.nsecsElapsed()) / 1e6;
    delete tree;
    return r;
}

[[gnu::noinline]] TreeRun runPeer(long long n)
{
    TreeRun r;
    auto *view = new QTreeView;
    view->setHeaderHidden(true);
    view->setUniformRowHeights(true);
    view->resize(400, 600);
    auto *model = new QStandardItemModel(view);
    view->setModel(model);
    const long long before = heapBytes();
    QElapsedTimer t;
    t.start();
    QStandardItem *root = model->invisibleRootItem();
    QStandardItem *top = nullptr;
    QList<QStandardItem *> tops;
    for (long long i = 0; i < n; ++i) {
        auto *item = new QStandardItem(QStringLiteral("Item %1").arg(i));
        if (i % (kChildrenPerTop + 1) == 0) {
            top = item;
            tops.append(item);
        } else {
            top->appendRow(item);
        }
    }
    root->appendRows(tops);
    r.addMs = double(t.nsecsElapsed()) / 1e6;
    const long long after = heapBytes();
    for (int i = 0; i < model->rowCount(); ++i)
        view->setExpanded(model->index(i, 0), true);
    r.expandMs = double(t.nsecsElapsed()) / 1e6 - r.addMs;
    paint(view);
    r.addShowMs = double(t.nsecsElapsed()) / 1e6;
    r.showMs = r.addShowMs - r.addMs - r.expandMs;
    r.expandedTops = expandedTopRows(view);
    r.bytesPerItem = double(after - before) / double(n);
    t.restart();
    model->clear();
    QApplication::processEvents();
    r.clearMs = double(t.nsecsElapsed()) / 1e6;
    delete view;
    return r;
}

// An implicit tree of `nodes` rows, eight children per row in breadth-first
// order (the top level holds nodes 0..7, node i's children are 8i+8 .. 8i+15), so that nearly every row has
// children and small row numbers. The internal id is either the node number
// itself (dense: what a model hands out when it numbers its nodes) or that
// number multiplied by a large odd constant (spread, as a pointer or a mixed
// id would be). Qt 6.4 hashes a model index as (row << 4) + column + id with
// no mixing; with dense ids many expanded rows share a hash value or land in
// one run of buckets, and QTreeView keeps a persistent index per expanded row.
class TIdModel : public QAbstractItemModel
{
public:
    static constexpr quintptr kFan = 8;
    TIdModel(int nodes, bool dense) : FNodes(quintptr(nodes)), FDense(dense) {}
    QModelIndex index(int row, int column, const QModelIndex &parent) const override
    {
        if (column != 0 || row < 0 || quintptr(row) >= kFan)
            return {};
        const quintptr node = parent.isValid() ? (nodeOf(parent) + 1) * kFan + quintptr(row) : quintptr(row);
        return node < FNodes ? createIndex(row, 0, idOf(node)) : QModelIndex();
    }
    QModelIndex parent(const QModelIndex &child) const override
    {
        if (!child.isValid())
            return {};
        const quintptr node = nodeOf(child);
        if (node < kFan)
            return {};
        const quintptr p = node / kFan - 1;
        return createIndex(int(p % kFan), 0, idOf(p));
    }
    int rowCount(const QModelIndex &parent) const override
    {
        const quintptr first = parent.isValid() ? (nodeOf(parent) + 1) * kFan : 0;
        return first >= FNodes ? 0 : int(std::min(kFan, FNodes - first));
    }
    int columnCount(const QModelIndex &) const override { return 1; }
    QVariant data(const QModelIndex &, int role) const override
    {
        return role == Qt::DisplayRole ? QStringLiteral("x") : QVariant();
    }
    Qt::ItemFlags flags(const QModelIndex &index) const override
    {
        Qt::ItemFlags f = QAbstractItemModel::flags(index);
        if (index.isValid() && (nodeOf(index) + 1) * kFan >= FNodes)
            f |= Qt::ItemNeverHasChildren; // a leaf: the view does not expand it
        return f;
    }

private:
    // Ids start at 1 so that none is zero.
    quintptr idOf(quintptr node) const { return FDense ? node + 1 : (node + 1) * quintptr(0x9E3779B97F4A7C15ull); }
    quintptr nodeOf(const QModelIndex &i) const
    {
        return (FDense ? i.internalId() : i.internalId() * quintptr(0xF1DE83E19937733Dull)) - 1;
    }
    quintptr FNodes;
    bool FDense;
};

double expandAllMs(int nodes, bool dense)
{
    TIdModel model(nodes, dense);
    QTreeView view;
    view.setUniformRowHeights(true);
    view.setModel(&model);
    QElapsedTimer t;
    t.start();
    view.expandAll();
    view.doItemsLayout();
    const double ms = double(t.nsecsElapsed()) / 1e6;
    // Every row laid out: the sides did the same work.
    int shown = 0;
    for (QModelIndex i = model.index(0, 0, {}); i.isValid() && shown <= nodes; i = view.indexBelow(i))
        ++shown;
    if (shown != nodes) {
        std::fprintf(stderr, "bench_tree: expandAll showed %d of %d rows\n", shown, nodes);
        std::exit(1);
    }
    return ms;
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const long long n = Records(argc, argv);
    const int repeats = int(IntOption(argc, argv, "--repeats", 3));

    std::vector<double> treeAdd, treeClear, peerAdd, peerClear, treeBytes, peerBytes;
    std::vector<double> parts[2][3]; // tree / peer: add, expand, show
    for (int i = 0; i < repeats; ++i) {
        const TreeRun a = runTree(n);
        const TreeRun b = runPeer(n);
        const long long tops = (n + kChildrenPerTop) / (kChildrenPerTop + 1);
        if (a.expandedTops != tops || b.expandedTops != tops) {
            std::fprintf(stderr,
                         "bench_tree: the sides differ (expanded top rows: tree %lld, peer %lld, expected %lld)\n",
                         a.expandedTops, b.expandedTops, tops);
            return 1;
        }
        const TreeRun *both[2] = {&a, &b};
        for (int k = 0; k < 2; ++k) {
            parts[k][0].push_back(both[k]->addMs);
            parts[k][1].push_back(both[k]->expandMs);
            parts[k][2].push_back(both[k]->showMs);
        }
        treeAdd.push_back(a.addShowMs);
        treeClear.push_back(a.clearMs);
        treeBytes.push_back(a.bytesPerItem);
        peerAdd.push_back(b.addShowMs);
        peerClear.push_back(b.clearMs);
        peerBytes.push_back(b.bytesPerItem);
    }
    Print("tree_add_show_ms", Median(treeAdd), "ms");
    Print("tree_clear_ms", Median(treeClear), "ms");
    Print("qt_peer_add_show_ms", Median(peerAdd), "ms");
    Print("qt_peer_clear_ms", Median(peerClear), "ms");
    const char *partNames[2][3] = {{"tree_add_ms", "tree_expand_ms", "tree_show_ms"},
                                   {"qt_peer_add_ms", "qt_peer_expand_ms", "qt_peer_show_ms"}};
    for (int k = 0; k < 2; ++k)
        for (int j = 0; j < 3; ++j)
            Print(partNames[k][j], Median(parts[k][j]), "ms");
    PrintRatio("tree_add_show_vs_qt_peer_ratio", Median(treeAdd) / Median(peerAdd));
    PrintRatio("tree_clear_vs_qt_peer_ratio", Median(treeClear) / Median(peerClear));
    Print("tree_bytes_per_item", Median(treeBytes), "B");
    Print("qt_peer_bytes_per_item", Median(peerBytes), "B");
    PrintRatio("tree_bytes_per_item_vs_qt_peer_ratio", Median(treeBytes) / Median(peerBytes));

    const int rows = int(std::min<long long>(n, int(IntOption(argc, argv, "--expandall-rows", 200000))));
    std::vector<double> dense, spread;
    for (int i = 0; i < repeats; ++i) {
        dense.push_back(expandAllMs(rows, true));
        spread.push_back(expandAllMs(rows, false));
    }
    Print("expandall_dense_id_ms", Median(dense), "ms");
    Print("expandall_pointer_id_ms", Median(spread), "ms");
    PrintRatio("expandall_dense_vs_pointer_ratio", Median(dense) / Median(spread));
    return 0;
}
