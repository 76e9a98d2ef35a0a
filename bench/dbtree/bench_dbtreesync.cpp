// Selection and current record in step, over TSQLTable on the sample
// hierarchy (SQLite), at N/10 and N records:
//   select      selecting a top-level item moves the dataset (one indexed
//               Locate on the key); peer: the same Locate called directly
//   goto_deep   smart loading, nothing expanded: GotoKeyFieldValue on a
//               record as deep as both sizes have (12 levels at 100k and
//               more) loads its path and selects it
//   scroll      Next through 10,000 records with trCanDBNavigate, the view
//               following (smart loading: the path of each new record is
//               loaded as it is met; full loading at N/10: a lookup only)
#include "apps/qmvtree/sample.h"
#include "bench/common/benchutil.h"
#include "dbtree/tdbtreenodes.h"
#include "dbtree/tdbtreeview.h"
#include "platform/db/tdatasource.h"
#include "platform/sql/tsqlconnection.h"
#include "platform/sql/tsqltable.h"

#include <QApplication>
#include <QTemporaryDir>

#include <cstdio>
#include <vector>

using namespace qmv;

namespace {

struct Table
{
    TSQLConnection db;
    TSQLTable table;
    TDataSource source;
    explicit Table(const QString &file)
    {
        db.SetDatabaseName(file);
        db.Open();
        table.SetConnection(&db);
        table.SetTableName("nodes");
        table.SetIndexFieldNames("parent_id");
        table.Open();
        source.SetDataSet(&table);
    }
};

void Bind(TDBTreeView &view, TDataSource &source, TDBTreeViewOptions options)
{
    view.resize(400, 600);
    view.SetOptions(options);
    view.SetKeyFieldName("id");
    view.SetParentFieldName("parent_id");
    view.SetListFieldName("name");
    view.SetDataSource(&source);
}

const TDBTreeViewOptions kSmart{trCanDBNavigate, trSmartRecordLoad, trCheckHasChildren};

struct Figures
{
    double selectUs = 0, locateUs = 0, gotoMs = 0;
    int depth = 0;
    int gotoItems = 0; // items the path load made (the path and its siblings)
    int shownRows = 0; // rows the view shows after it: the top level and the opened path
};

int MaxLevel(const sample::Options &o)
{
    int level = 0;
    for (const sample::Node &n : sample::GenerateShape(o))
        level = qMax(level, n.level);
    return level;
}

// One size's table and view, smart loading, nothing expanded yet.
struct Session
{
    Table tb;
    TDBTreeView view;
    qint64 deepest = 0; // the first record at the goto's depth
    int depth = 0;
    Session(const QString &file, const sample::Options &o, int depth_) : tb(file), depth(depth_)
    {
        for (const sample::Node &n : sample::GenerateShape(o))
            if (n.level == depth) {
                deepest = n.id;
                break;
            }
        Bind(view, tb.source, kSmart);
        view.show();
        QApplication::processEvents();
    }
};

// Time per selection of a top-level item, and per Locate of its key alone.
void MeasureSelect(Session &s, int repeats, Figures &f)
{
    TDBTreeView &view = s.view;
    std::vector<TTreeNode *> top;
    for (TTreeNode *c = view.Items()->GetFirstNode(); c && top.size() < 1000; c = c->GetNextSibling())
        top.push_back(c);
    // Warm the key index once: the first search on a field builds it.
    s.tb.table.Locate("id", view.DBTreeNodes()->GetKeyFieldValue(top.back()));
    std::vector<double> select, locate;
    for (int r = 0; r < repeats; ++r) {
        QElapsedTimer t;
        t.start();
        for (TTreeNode *c : top)
            c->SetSelected(true);
        select.push_back(double(t.nsecsElapsed()) / 1e3 / double(top.size()));
        std::vector<Variant> keys;
        for (TTreeNode *c : top)
            keys.push_back(view.DBTreeNodes()->GetKeyFieldValue(c));
        s.tb.table.DisableControls(); // the peer: the searches alone
        t.restart();
        for (const Variant &k : keys)
            s.tb.table.Locate("id", k);
        locate.push_back(double(t.nsecsElapsed()) / 1e3 / double(keys.size()));
        s.tb.table.EnableControls();
    }
    f.selectUs = bench::Median(select);
    f.locateUs = bench::Median(locate);
}

// One GotoKeyFieldValue from nothing expanded; answers its time in ms.
double GotoOnce(Session &s, Figures &f)
{
    TDBTreeView &view = s.view;
    view.DataLinkActiveChanged(); // nothing expanded again
    s.tb.table.First();
    const int before = view.Items()->Count();
    QElapsedTimer t;
    t.start();
    view.GotoKeyFieldValue(Variant(s.deepest));
    const double ms = double(t.nsecsElapsed()) / 1e6;
    f.gotoItems = view.Items()->Count() - before;
    TTreeNode *sel = view.Selected();
    if (!sel || !VarValuesEqual(view.DBTreeNodes()->GetKeyFieldValue(sel), Variant(s.deepest))
        || sel->Level() != s.depth) {
        std::fprintf(stderr, "goto_deep did not select the record %lld\n", s.deepest);
        std::exit(1);
    }
    f.shownRows = 0;
    for (TTreeNode *c = view.Items()->GetFirstNode(); c; c = c->GetNextVisible())
        ++f.shownRows;
    return ms;
}

// Depth: the level of the record GotoKeyFieldValue goes to (the same at both
// sizes, so that the growth compares paths of one length). Both sizes are
// open at once and their gotos take turns: this machine drifts between
// faster and slower spells, and a size measured whole after the other would
// meet a spell the other did not, which moved the ratio of two
// sub-millisecond medians by a factor of two between runs.
void MeasureGotos(Session &small, Figures &fs, Session &large, Figures &fl, int gotoRepeats)
{
    std::vector<double> ts, tl;
    for (int r = 0; r < gotoRepeats; ++r) {
        ts.push_back(GotoOnce(small, fs));
        tl.push_back(GotoOnce(large, fl));
    }
    fs.gotoMs = bench::Median(ts);
    fl.gotoMs = bench::Median(tl);
}

// Time per Next with the view following, over `steps` records from the
// middle of the table.
double ScrollUs(const QString &file, TDBTreeViewOptions options, int steps, int repeats)
{
    Table tb(file);
    TDBTreeView view;
    Bind(view, tb.source, options);
    view.show();
    QApplication::processEvents();
    const qint64 count = tb.table.RecordCount();
    std::vector<double> times;
    for (int r = 0; r < repeats; ++r) {
        if (options.Contains(trSmartRecordLoad))
            view.DataLinkActiveChanged(); // every repetition meets unloaded records
        tb.table.First();
        tb.table.MoveBy(int(count / 2));
        const int n = int(qMin<qint64>(steps, count / 2 - 1));
        QElapsedTimer t;
        t.start();
        for (int i = 0; i < n; ++i)
            tb.table.Next();
        times.push_back(double(t.nsecsElapsed()) / 1e3 / qMax(1, n));
        TTreeNode *sel = view.Selected();
        if (!sel
            || !VarValuesEqual(view.DBTreeNodes()->GetKeyFieldValue(sel), tb.table.FieldByName("id")->AsVariant())) {
            std::fprintf(stderr, "scroll: the selection did not follow the dataset\n");
            std::exit(1);
        }
    }
    return bench::Median(times);
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const qint64 n = bench::Records(argc, argv);
    const int repeats = int(bench::IntOption(argc, argv, "--repeats", 5));
    QTemporaryDir dir;
    const QString file = dir.filePath("sync.sqlite");
    const QString smallFile = dir.filePath("sync_small.sqlite");
    sample::Options large;
    large.records = n;
    sample::Options small;
    small.records = qMax<qint64>(100, n / 10);
    sample::WriteSqliteFile(file, large);
    sample::WriteSqliteFile(smallFile, small);

    const int depth = qMin(MaxLevel(small), MaxLevel(large));
    // A goto is quick: many of them, for a median that a noisy machine moves little.
    const int gotoRepeats = int(bench::IntOption(argc, argv, "--goto-repeats", 101));
    Figures s, l;
    s.depth = l.depth = depth;
    {
        Session smallSession(smallFile, small, depth);
        MeasureSelect(smallSession, repeats, s);
        Session largeSession(file, large, depth);
        MeasureSelect(largeSession, repeats, l);
        MeasureGotos(smallSession, s, largeSession, l, gotoRepeats);
    }
    bench::Print("select_us_small", s.selectUs, "us");
    bench::Print("select_us", l.selectUs, "us");
    bench::PrintRatio("select_growth_ratio", l.selectUs / qMax(1e-9, s.selectUs));
    bench::PrintRatio("select_vs_locate_ratio", l.selectUs / qMax(1e-9, l.locateUs));
    bench::Print("goto_deep_depth", l.depth, "levels");
    bench::Print("goto_deep_ms_small", s.gotoMs, "ms");
    bench::Print("goto_deep_ms", l.gotoMs, "ms");
    bench::PrintRatio("goto_deep_growth_ratio", l.gotoMs / qMax(1e-9, s.gotoMs));
    // What the path load read: the path's records and their siblings.
    bench::Print("goto_deep_items_small", s.gotoItems, "items");
    bench::Print("goto_deep_items", l.gotoItems, "items");
    const double perItemSmall = s.gotoMs * 1000 / qMax(1, s.gotoItems);
    const double perItem = l.gotoMs * 1000 / qMax(1, l.gotoItems);
    // The rows shown after the goto: the top level (the siblings of the
    // path's first record, 1% of the table) and the opened path. Opening a
    // level must not cost in proportion to them.
    bench::Print("goto_deep_shown_rows_small", s.shownRows, "rows");
    bench::Print("goto_deep_shown_rows", l.shownRows, "rows");
    bench::Print("goto_deep_us_per_item", perItem, "us");
    bench::PrintRatio("goto_deep_per_item_growth_ratio", perItem / qMax(1e-9, perItemSmall));

    const int steps = int(bench::IntOption(argc, argv, "--scroll-steps", 10000));
    bench::Print("scroll_us", ScrollUs(file, kSmart, steps, repeats), "us");
    bench::Print("scroll_full_us_small", ScrollUs(smallFile, {trCanDBNavigate, trCheckHasChildren}, steps, repeats),
                 "us");
    return 0;
}
