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
//
// Memory is the growth of the resident set while a load is alive, each side
// measured alone in a fresh child process of this program (run with
// --memory-probe), so that neither reuses what an earlier load freed:
//   full_load_bytes_per_record         the table, registry and items of a full load
//   full_load_cache_bytes_per_record   the table's record store alone (open, no view)
//   qt_peer_bytes_per_record           the Qt peer's model, items and view
#include "apps/qmvtree/sample.h"
#include "bench/common/benchutil.h"
#include "bench/common/dbtreeload.h"
#include "dbtree/tdbtreeview.h"

#include <QApplication>
#include <QDir>
#include <QProcess>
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

// The Qt peer: a QStandardItemModel tree from the rows of the file, shown in a
// QTreeView. Shown runs while the model, its items and the view are alive.
void QtPeer(const QString &file, qint64 n, const std::function<void()> &shown = {})
{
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
    if (shown)
        shown();
}

// --memory-probe WHAT FILE: one load of WHAT ("full", "cache" or "peer") in
// this fresh process; prints the resident growth in bytes it holds.
// The process ends right after the measure, the load still alive, so that a
// heap profiler's "not freed" is what the load holds.
int MemoryProbe(const QString &what, const QString &file, qint64 n)
{
    const long long before = bench::ResidentBytes();
    const auto report = [&](long long held) {
        std::printf("PROBE %lld\n", held);
        std::fflush(stdout);
        std::_Exit(0);
    };
    if (what == QLatin1String("peer")) {
        QtPeer(file, n, [&] { report(bench::ResidentBytes() - before); });
    } else if (what == QLatin1String("full") || what == QLatin1String("cache")) {
        // The same steps as the timed full load.
        TNodesTable tb(file, false);
        TDBTreeView view;
        if (what == QLatin1String("full"))
            BindNodes(view, tb.source, {trCanDBNavigate});
        ShowWidget(view);
        tb.table.Open();
        QApplication::processEvents();
        const long long held = bench::ResidentBytes() - before;
        if (what == QLatin1String("full") && view.Items()->Count() != n) {
            std::fprintf(stderr, "memory probe: %d items of %lld\n", view.Items()->Count(), n);
            return 1;
        }
        report(held);
    }
    return 1;
}

// Runs this program's memory probe of WHAT in a child; bytes per record, -1 on failure.
double ProbeBytesPerRecord(const char *argv0, const char *what, const QString &file, qint64 n)
{
    QProcess p;
    p.start(QString::fromLocal8Bit(argv0), {QStringLiteral("--memory-probe"), QString::fromLatin1(what), file,
                                            QStringLiteral("--records"), QString::number(n)});
    p.waitForFinished(-1);
    const QString out = QString::fromUtf8(p.readAllStandardOutput());
    const qsizetype at = out.indexOf(QLatin1String("PROBE "));
    if (p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0 || at < 0) {
        std::fprintf(stderr, "memory probe %s failed: %s %s\n", what, qPrintable(out),
                     qPrintable(QString::fromUtf8(p.readAllStandardError())));
        return -1;
    }
    return out.mid(at + 6).trimmed().toDouble() / double(qMax<qint64>(1, n));
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const qint64 n = bench::Records(argc, argv);
    for (int i = 1; i + 2 < argc; ++i)
        if (std::strcmp(argv[i], "--memory-probe") == 0)
            return MemoryProbe(QString::fromLocal8Bit(argv[i + 1]), QString::fromLocal8Bit(argv[i + 2]), n);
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

    auto qtPeer = [&] { QtPeer(file, n); };

    // Full loading: TSQLTable's Open to the tree shown. The reload after a
    // post made through the table is timed on the same tree.
    auto fullLoad = [&](bool byParent, std::vector<double> &total, std::vector<double> &build,
                        std::vector<double> *reload) -> bool {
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
    auto timed = [](const std::function<void()> &fn) {
        QElapsedTimer t;
        t.start();
        fn();
        return double(t.nsecsElapsed()) / 1e6;
    };
    for (int r = 0; r < repeats; ++r) {
        rawTimes.push_back(timed(rawScan));
        if (!fullLoad(false, fullTimes, buildTimes, &reloadTimes))
            return 1;
        qtTimes.push_back(timed(qtPeer));
        if (!fullLoad(true, parentTimes, parentBuild, nullptr))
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
    const double fullBytes = ProbeBytesPerRecord(argv[0], "full", file, n);
    const double cacheBytes = ProbeBytesPerRecord(argv[0], "cache", file, n);
    const double peerBytes = ProbeBytesPerRecord(argv[0], "peer", file, n);
    if (fullBytes < 0 || cacheBytes < 0 || peerBytes < 0)
        return 1;
    bench::Print("full_load_bytes_per_record", fullBytes, "B");
    bench::Print("full_load_cache_bytes_per_record", cacheBytes, "B");
    bench::Print("qt_peer_bytes_per_record", peerBytes, "B");
    bench::PrintRatio("full_load_bytes_per_record_vs_qt_peer_ratio", fullBytes / qMax(1.0, peerBytes));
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
