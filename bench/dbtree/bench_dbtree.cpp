// Loading the sample hierarchy into a TDBTreeView over TSQLTable, beside its
// peers measured in the same run on the same SQLite file:
//   raw      a sqlite3 scan of the table's columns in its natural order (the
//            fastest read there is)
//   qt peer  the same rows read the same way into a QStandardItemModel tree
//            shown in a QTreeView
// Figures: full loading (TSQLTable's Open to the tree shown, natural order and
// parent order), smart loading of the top level from the open table, the
// expansion cost per child at N/10 and N records, the reload after a post made
// through the table, memory per record.
#include "apps/qmvtree/sample.h"
#include "bench/common/benchutil.h"
#include "bench/common/dbtreeload.h"
#include "dbtree/tdbtreeview.h"

#include <QApplication>
#include <QDir>
#include <QStandardItemModel>
#include <QTemporaryDir>
#include <QTreeView>
#include <sqlite3.h>

#include <cstdio>
#include <functional>
#include <numeric>
#include <random>
#include <unordered_map>
#include <vector>

using namespace qmv;

namespace {

struct RawRow
{
    qint64 id;
    qint64 parent; // 0 = Null
    QString name;
};

template <typename Fn>
qint64 ScanRows(const QString &file, const char *sql, Fn &&row)
{
    sqlite3 *db = nullptr;
    sqlite3_open_v2(file.toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt *st = nullptr;
    sqlite3_prepare_v2(db, sql, -1, &st, nullptr);
    qint64 n = 0;
    while (sqlite3_step(st) == SQLITE_ROW) {
        const qint64 id = sqlite3_column_int64(st, 0);
        const qint64 parent = sqlite3_column_type(st, 1) == SQLITE_NULL ? 0 : sqlite3_column_int64(st, 1);
        const char *name = reinterpret_cast<const char *>(sqlite3_column_text(st, 2));
        const int len = sqlite3_column_bytes(st, 2);
        row(id, parent, name, len);
        ++n;
    }
    sqlite3_finalize(st);
    sqlite3_close(db);
    return n;
}

// The columns the table dataset reads, so that both sides read the same data.
const char *kNatural = "SELECT id, parent_id, name, code, amount, notes FROM nodes";

using bench::TNodesTable;
using bench::BindNodes;
using bench::ShowWidget;

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const qint64 n = bench::Records(argc, argv);
    const int repeats = int(bench::IntOption(argc, argv, "--repeats", n >= 500000 ? 3 : 5));
    QTemporaryDir dir;
    const QString file = dir.filePath("bench.sqlite");
    const QString smallFile = dir.filePath("bench_small.sqlite");
    sample::Options o;
    o.records = n;
    sample::WriteSqliteFile(file, o);
    o.records = qMax<qint64>(10, n / 10);
    sample::WriteSqliteFile(smallFile, o);

    // Each repetition times the raw scan, the Qt peer and both full loads one
    // after the other, so that a change in the machine's load during the run
    // reaches every side of a ratio alike.
    // Raw scan of every column the table reads.
    auto rawScan = [&] {
        sqlite3 *db = nullptr;
        sqlite3_open_v2(file.toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr);
        sqlite3_stmt *st = nullptr;
        sqlite3_prepare_v2(db, kNatural, -1, &st, nullptr);
        qint64 sum = 0;
        while (sqlite3_step(st) == SQLITE_ROW) {
            sum += sqlite3_column_int64(st, 0) + sqlite3_column_int64(st, 1);
            for (int c = 2; c < 6; ++c) {
                sqlite3_column_text(st, c);
                sum += sqlite3_column_bytes(st, c);
            }
        }
        sqlite3_finalize(st);
        sqlite3_close(db);
        if (sum == 42)
            std::puts("");
    };

    // Qt peer: QStandardItemModel tree from the same rows, shown in a QTreeView.
    auto qtPeer = [&] {
        QStandardItemModel model;
        std::unordered_map<qint64, QStandardItem *> byId;
        std::vector<std::pair<QStandardItem *, qint64>> all;
        byId.reserve(size_t(n));
        all.reserve(size_t(n));
        ScanRows(file, kNatural, [&](qint64 id, qint64 parent, const char *name, int len) {
            auto *item = new QStandardItem(QString::fromUtf8(name, len));
            byId.emplace(id, item);
            all.emplace_back(item, parent);
        });
        QStandardItem *root = model.invisibleRootItem();
        for (auto &[item, parent] : all) {
            auto it = parent ? byId.find(parent) : byId.end();
            (it != byId.end() ? it->second : root)->appendRow(item);
        }
        QTreeView view;
        view.setModel(&model);
        ShowWidget(view);
    };

    // Full loading: TSQLTable's Open to the tree shown. The reload after a
    // post made through the table is timed on the same tree.
    auto fullLoad = [&](bool byParent, std::vector<double> &total, std::vector<double> &build,
                        std::vector<double> *reload, long long *bytesPerRecord) -> bool {
        const long long before = bench::ResidentBytes();
        QElapsedTimer t;
        t.start();
        TNodesTable tb(file, byParent);
        TDBTreeView view;
        BindNodes(view, tb.source, {trCanDBNavigate});
        ShowWidget(view);
        build.push_back(0);
        QElapsedTimer b;
        b.start();
        tb.table.Open();
        QApplication::processEvents();
        total.push_back(double(t.nsecsElapsed()) / 1e6);
        if (bytesPerRecord)
            *bytesPerRecord = (bench::ResidentBytes() - before) / qMax<qint64>(1, n);
        // The tree built from the open table, for the smart-loading ratio.
        QElapsedTimer rb;
        rb.start();
        view.DataLinkActiveChanged();
        QApplication::processEvents();
        build.back() = double(rb.nsecsElapsed()) / 1e6;
        if (reload) {
            tb.table.First();
            tb.table.MoveBy(int(n / 2));
            tb.table.Edit();
            tb.table.FieldByName("name")->SetAsString("renamed");
            QElapsedTimer rt;
            rt.start();
            tb.table.Post();
            QApplication::processEvents();
            reload->push_back(double(rt.nsecsElapsed()) / 1e6);
        }
        if (view.CheckInvariants() != QString() || view.Items()->Count() != n) {
            std::fprintf(stderr, "full load wrong: %s, %d items\n", qPrintable(view.CheckInvariants()),
                         view.Items()->Count());
            return false;
        }
        return true;
    };
    std::vector<double> rawTimes, qtTimes, fullTimes, buildTimes, reloadTimes, parentTimes, parentBuild;
    long long bytesPerRecord = 0;
    auto timed = [](const std::function<void()> &fn) {
        QElapsedTimer t;
        t.start();
        fn();
        return double(t.nsecsElapsed()) / 1e6;
    };
    for (int r = 0; r < repeats; ++r) {
        rawTimes.push_back(timed(rawScan));
        // Memory is read on the first load, the first thing that grows the
        // process's heap (a later load reuses what the one before freed).
        if (!fullLoad(false, fullTimes, buildTimes, &reloadTimes, r == 0 ? &bytesPerRecord : nullptr))
            return 1;
        qtTimes.push_back(timed(qtPeer));
        if (!fullLoad(true, parentTimes, parentBuild, nullptr, nullptr))
            return 1;
    }
    const double rawMs = bench::Median(rawTimes);
    const double qtMs = bench::Median(qtTimes);
    bench::Print("raw_scan_ms", rawMs, "ms");
    bench::Print("qt_peer_ms", qtMs, "ms");
    const double fullMs = bench::Median(fullTimes);
    const double buildMs = bench::Median(buildTimes);
    const double reloadMs = bench::Median(reloadTimes);
    bench::Print("full_load_ms", fullMs, "ms");
    bench::Print("full_load_parent_order_ms", bench::Median(parentTimes), "ms");
    bench::Print("full_build_from_open_ms", buildMs, "ms");
    bench::Print("full_build_from_open_parent_order_ms", bench::Median(parentBuild), "ms");
    bench::PrintRatio("full_load_vs_raw_ratio", fullMs / rawMs);
    bench::PrintRatio("full_load_vs_qt_peer_ratio", fullMs / qtMs);
    bench::Print("full_load_bytes_per_record", double(bytesPerRecord), "B");
    bench::Print("reload_after_post_ms", reloadMs, "ms");
    bench::PrintRatio("reload_vs_first_load_ratio", reloadMs / fullMs);

    // Smart loading of the parent-ordered table, already open.
    double perChildSmall = 0, perChildLarge = 0;
    double smartTopMs = 0;
    for (const QString &f : {smallFile, file}) {
        TNodesTable tb(f, true);
        tb.table.Open();
        std::vector<double> tops, perChild;
        for (int r = 0; r < repeats; ++r) {
            TDBTreeView view;
            ShowWidget(view);
            QElapsedTimer t;
            t.start();
            BindNodes(view, tb.source, {trCanDBNavigate, trSmartRecordLoad, trCheckHasChildren});
            QApplication::processEvents();
            tops.push_back(double(t.nsecsElapsed()) / 1e6);
            // Expand the first 200 top-level items.
            std::vector<TTreeNode *> top;
            for (TTreeNode *c = view.Items()->GetFirstNode(); c && top.size() < 200; c = c->GetNextSibling())
                top.push_back(c);
            const int before = view.Items()->Count();
            QElapsedTimer e;
            e.start();
            for (TTreeNode *c : top)
                c->Expand(false);
            QApplication::processEvents();
            // Any layout the Qt view still owes runs inside the timing.
            (void)view.View()->indexBelow(view.View()->model()->index(0, 0));
            const double ms = double(e.nsecsElapsed()) / 1e6;
            const int children = qMax(1, view.Items()->Count() - before);
            perChild.push_back(ms * 1000.0 / children);
        }
        if (f == file) {
            smartTopMs = bench::Median(tops);
            perChildLarge = bench::Median(perChild);
        } else {
            perChildSmall = bench::Median(perChild);
        }
    }
    bench::Print("smart_top_ms", smartTopMs, "ms");
    bench::PrintRatio("smart_top_vs_full_ratio", smartTopMs / buildMs);
    bench::Print("expand_us_per_child_small", perChildSmall, "us");
    bench::Print("expand_us_per_child_large", perChildLarge, "us");
    // Time per expanded child at N over the same at N/10.
    bench::PrintRatio("expand_growth_ratio", perChildLarge / qMax(1e-9, perChildSmall));

    // The key registry filled in random key order (smart loading meets the
    // keys in parent order, never in key order), then every key found again,
    // at N/10 and N entries. O(n log n) grows about 12 times from 100k to 1M,
    // a quadratic fill 100 times.
    struct RegistryRun
    {
        double createMs = 0, findNs = 0;
    };
    auto registry = [](qint64 count) -> RegistryRun {
        RegistryRun run;
        TDBTreeView view;
        TDBTreeNodes &nodes = *view.DBTreeNodes();
        std::vector<qint64> keys(static_cast<size_t>(count));
        std::iota(keys.begin(), keys.end(), qint64(1));
        std::shuffle(keys.begin(), keys.end(), std::mt19937_64(7));
        QElapsedTimer t;
        t.start();
        for (qint64 k : keys)
            TDBTreeNode::Create(&nodes, Variant(k));
        run.createMs = double(t.nsecsElapsed()) / 1e6;
        t.restart();
        qint64 found = 0;
        for (qint64 k : keys)
            found += nodes.GetDBTreeNode(Variant(k)) != nullptr;
        run.findNs = double(t.nsecsElapsed()) / double(qMax<qint64>(1, count));
        bool ordered = nodes.Count() == count;
        for (int i = 0; ordered && i < nodes.Count(); i += qMax(1, nodes.Count() / 1000))
            ordered = nodes.GetDBNodeFromIndex(i)->Index() == i
                      && VarValuesEqual(nodes.GetDBNodeFromIndex(i)->KeyFieldValue(), Variant(qint64(i + 1)));
        if (found != count || !ordered) {
            std::fprintf(stderr, "registry wrong: %lld of %lld found, ordered %d\n", found, count, int(ordered));
            std::exit(1);
        }
        return run;
    };
    std::vector<double> createSmall, createLarge, findLarge;
    for (int r = 0; r < repeats; ++r) {
        const RegistryRun a = registry(qMax<qint64>(10, n / 10));
        const RegistryRun b = registry(n);
        createSmall.push_back(a.createMs);
        createLarge.push_back(b.createMs);
        findLarge.push_back(b.findNs);
    }
    bench::Print("registry_random_create_ms_small", bench::Median(createSmall), "ms");
    bench::Print("registry_random_create_ms", bench::Median(createLarge), "ms");
    bench::PrintRatio("registry_random_create_growth_ratio",
                      bench::Median(createLarge) / qMax(1e-9, bench::Median(createSmall)));
    bench::Print("registry_find_ns", bench::Median(findLarge), "ns");
    return 0;
}
