// A tree view in smart loading over tables larger than the others measure:
// a TDBTreeView with the options qmvtree show --smart gives it over a table
// read on demand (trSmartRecordLoad, trCanDBNavigate; no has-children probe,
// which would be a query per item) over an on-demand TSQLTable ordered by
// its parent column, on PostgreSQL at N and 10 N rows.
//
//   bench_ondemand [--records N] [--repeats R] [--skip-cached]
//                  [--sqlite] [--sqlite-records M] [--skip-postgres]
//                  [--refresh] [--steps S] [--data-dir DIR] [--setup-only]
//
// Figures, each the median of R runs, each run in a fresh process (a fresh
// connection, table and view, and a resident size of its own):
//   ondemand_first_show_ms   Open of the table to the top level shown
//   ondemand_expand_ms       expanding a node of 100 children (each of which
//                            has children of its own)
//   ondemand_goto_deep_ms    GotoKeyFieldValue of a record 12 levels deep
//   ondemand_rss_mb          resident size after those three
//   (and ondemand_peak_rss_mb at 10 N: the most the process held)
// at N (suffix _small) and 10 N, with their growth ratios (10 N over N), and
// the first show over the fully cached table at 10 N (one run: it may take
// long and much memory; --skip-cached leaves it out) with
// ondemand_first_show_vs_cached_ratio. At 10 N also the first show and the
// expansion with trCheckHasChildren added (ondemand_probed_*): the price of
// asking each item whether it has children.
// --sqlite adds the same first show over the sample file of M records
// (default 5,000,000): sqlite_smart_first_show_ms and the peak resident size
// of that process, sqlite_smart_peak_rss_mb; and the first show with the
// probe, sqlite_smart_probed_first_show_ms.
// --refresh adds, at 10 N rows on PostgreSQL (and with --sqlite over the
// sample file, whose keys are shuffled), a view that follows the cursor
// through the first --steps records (default 60,000; on the 5M sample some
// 130,000 items get loaded):
//   ondemand_navigate_ms         the steps, with the view following
//   ondemand_loaded_items        the items the view then holds
//   ondemand_refresh_loaded_ms   Refresh of the table to the tree shown again
//   ondemand_post_loaded_ms      Post of one renamed record (the view reloads)
// and the same with the prefix sqlite_.
//
// Server. QMV_PG_HOST / QMV_PG_PORT / QMV_PG_USER / QMV_PG_DATABASE name the
// server; when none is reachable there, the bench starts one of its own with
// scripts/bench-ondemand.sh (data in DIR/pg) and stops it when it ends, also
// on an error or a signal. The tables (and the sample file) are kept in DIR
// (default: the temporary folder's qmv-bench-ondemand) between runs, one per
// size, and made again only when missing; --setup-only makes them and ends.
//
// Every timed step is checked (the number of top-level items, the children
// of the expanded node, the record and the depth the goto lands on; the tree
// a refresh or a post leaves, the item the stepping ends on); a wrong
// result ends the bench with exit status 1 and no figure.
#include "apps/qmvtree/sample.h"
#include "bench/common/benchutil.h"
#include "bench/common/dbtreeload.h"
#include "dbtree/tdbtreeview.h"
#include "platform/sql/tsqlconnection.h"
#include "platform/sql/tsqltable.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QMap>
#include <QProcess>
#include <QProcessEnvironment>
#include <QScopeGuard>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <exception>
#include <optional>
#include <string>
#include <unistd.h>
#include <vector>

using namespace qmv;

namespace {

// --- the shape of the PostgreSQL tables ------------------------------------
//
// ids 1 .. kTop                   the top level (parent Null)
// kDeepLevels blocks of kDeepFan  block l (1-based) hangs under the first node
//                                 of block l - 1 (block 1 under top node 1): a
//                                 path kDeepLevels deep with kDeepFan - 1
//                                 leaves beside it on each level
// kExpandFan children of top      each with kExpandGrand children of its own,
//   node kExpandKey               so that every has-children probe of the
//                                 expansion finds rows
// the rest ("bulk", index b)      kFan children per parent, the parents taken
//                                 in order: top nodes 3 .. kTop, then bulk 0,
//                                 1, ...
// Everything the timed steps touch (the top level, the expanded node and its
// children's children, the deep path) is the same at every size, so the
// growth figures compare the same work on a larger table.
constexpr qint64 kTop = 1000;
constexpr qint64 kDeepLevels = 16;
constexpr qint64 kDeepFan = 10;
constexpr qint64 kExpandKey = 2;
constexpr qint64 kExpandFan = 100;
constexpr qint64 kExpandGrand = 10;
constexpr qint64 kFan = 50;
constexpr qint64 kExpandStart = kTop + kDeepLevels * kDeepFan + 1;
constexpr qint64 kGrandStart = kExpandStart + kExpandFan;
constexpr qint64 kBulkStart = kGrandStart + kExpandFan * kExpandGrand;
constexpr int kGotoDepth = 12;
// the first node of block kGotoDepth: kGotoDepth levels below the top
constexpr qint64 kGotoKey = kTop + (kGotoDepth - 1) * kDeepFan + 1;
// the fewest rows that hold the fixed part
constexpr qint64 kMinRows = kBulkStart - 1;

// changed when the shape changes, so that an older table is not reused
const char *const kTablePrefix = "qmv_bench_ondemand_v2_";

QString TableFor(qint64 rows)
{
    return QLatin1String(kTablePrefix) + QString::number(rows);
}

QString ParentSql()
{
    // g: the id. The divisions are of non-negative bigints.
    return QStringLiteral("CASE WHEN g <= %1 THEN NULL "
                          "WHEN g < %2 THEN CASE WHEN (g - %1 - 1) / %3 = 0 THEN 1 "
                          "ELSE %1 + ((g - %1 - 1) / %3 - 1) * %3 + 1 END "
                          "WHEN g < %4 THEN %5 "
                          "WHEN g < %6 THEN %2 + (g - %4) / %7 "
                          "WHEN (g - %6) / %8 < %1 - 2 THEN (g - %6) / %8 + 3 "
                          "ELSE %6 + (g - %6) / %8 - (%1 - 2) END")
        .arg(kTop)
        .arg(kExpandStart)
        .arg(kDeepFan)
        .arg(kGrandStart)
        .arg(kExpandKey)
        .arg(kBulkStart)
        .arg(kExpandGrand)
        .arg(kFan);
}

// --- options ---------------------------------------------------------------

bool Flag(int argc, char **argv, const char *name)
{
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], name) == 0)
            return true;
    return false;
}

QString TextOption(int argc, char **argv, const char *name, const QString &fallback)
{
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], name) == 0)
            return QString::fromLocal8Bit(argv[i + 1]);
    return fallback;
}

[[noreturn]] void Fail(const QString &message)
{
    throw std::runtime_error(message.toStdString());
}

// --- the server --------------------------------------------------------------

struct TPgSettings
{
    QString host, user, database;
    int port = -1;
};

TPgSettings SettingsFromEnvironment()
{
    return {qEnvironmentVariable("QMV_PG_HOST"), qEnvironmentVariable("QMV_PG_USER"),
            qEnvironmentVariable("QMV_PG_DATABASE"),
            qEnvironmentVariableIsEmpty("QMV_PG_PORT") ? -1 : qEnvironmentVariableIntValue("QMV_PG_PORT")};
}

void SetUp(TSQLConnection &db, const TPgSettings &s)
{
    db.SetDriverName(QStringLiteral("QPSQL"));
    db.SetHostName(s.host);
    db.SetPort(s.port);
    db.SetUserName(s.user);
    db.SetDatabaseName(s.database);
    db.SetConnectOptions(QStringLiteral("connect_timeout=5"));
}

bool Reachable(const TPgSettings &s)
{
    if (s.host.isEmpty())
        return false;
    try {
        TSQLConnection db;
        SetUp(db, s);
        db.Open();
        return true;
    } catch (const std::exception &) {
        return false;
    }
}

// The argument vector of the stop script, made before any signal can
// come: a signal handler may only call what is safe there, and execv is.
std::vector<std::string> gStopStrings;
std::vector<char *> gStopArgv;
volatile std::sig_atomic_t gServerRunning = 0;

extern "C" void StopServerOnSignal(int sig)
{
    if (gServerRunning) {
        gServerRunning = 0;
        // the process becomes the stop script; its exit (status 1) ends the run
        execv(gStopArgv[0], gStopArgv.data());
    }
    std::signal(sig, SIG_DFL);
    std::raise(sig);
}

// A server of the bench's own, started by the script and stopped when the
// object goes (a normal end, an error) or by the signal handler.
class TOwnServer
{
public:
    TOwnServer(const QString &script, const QString &dir) : FScript(script), FDir(dir) {}
    ~TOwnServer() { Stop(); }

    TPgSettings Start()
    {
        // the run was cut short: the exit status says so once the server stopped
        gStopStrings = {"/bin/bash", "-c", "/bin/bash \"$0\" stop \"$1\"; exit 1", FScript.toStdString(),
                        FDir.toStdString()};
        gStopArgv.clear();
        for (std::string &s : gStopStrings)
            gStopArgv.push_back(s.data());
        gStopArgv.push_back(nullptr);
        for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGSEGV, SIGABRT})
            std::signal(sig, StopServerOnSignal);
        QProcess p;
        p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        // set before the start: a signal during the start stops what started
        gServerRunning = 1;
        FStarted = true;
        p.start(QStringLiteral("/bin/bash"), {FScript, QStringLiteral("start"), FDir});
        if (!p.waitForFinished(300000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
            Fail(QStringLiteral("could not start PostgreSQL with %1 (exit %2)").arg(FScript).arg(p.exitCode()));
        QMap<QString, QString> vars;
        for (const QByteArray &line : p.readAllStandardOutput().split('\n')) {
            const int eq = line.indexOf('=');
            if (eq > 0)
                vars.insert(QString::fromUtf8(line.left(eq)), QString::fromUtf8(line.mid(eq + 1)));
        }
        TPgSettings s{vars.value("QMV_PG_HOST"), vars.value("QMV_PG_USER"), vars.value("QMV_PG_DATABASE"),
                      vars.value("QMV_PG_PORT").toInt()};
        if (s.host.isEmpty() || s.port <= 0)
            Fail(QStringLiteral("%1 start printed no server settings").arg(FScript));
        std::fprintf(stderr, "bench_ondemand: PostgreSQL of its own on %s:%d (data in %s/pg)\n", qPrintable(s.host),
                     s.port, qPrintable(FDir));
        return s;
    }

    void Stop()
    {
        if (!FStarted)
            return;
        FStarted = false;
        QProcess::execute(QStringLiteral("/bin/bash"), {FScript, QStringLiteral("stop"), FDir});
        gServerRunning = 0;
    }

private:
    QString FScript, FDir;
    bool FStarted = false;
};

// --- setup -------------------------------------------------------------------

// Makes the table of `rows` rows unless it is there. It is made under a
// name of its own and renamed in the same transaction, so a table under the
// final name is always complete (and a failed one leaves nothing behind).
void EnsureTable(TSQLConnection &db, qint64 rows)
{
    const QString name = TableFor(rows);
    if (db.TableNames().contains(name))
        return;
    QElapsedTimer t;
    t.start();
    std::fprintf(stderr, "bench_ondemand: making %s (%lld rows) ...\n", qPrintable(name), static_cast<long long>(rows));
    const QString work = name + QStringLiteral("_making");
    db.StartTransaction();
    try {
        db.ExecSQL(QStringLiteral("CREATE TABLE %1 (id bigint NOT NULL, parent_id bigint, name text NOT NULL, "
                                  "code text NOT NULL)")
                       .arg(work));
        db.ExecSQL(QStringLiteral("INSERT INTO %1 (id, parent_id, name, code) "
                                  "SELECT g, %2, 'Node ' || g, 'C-' || lpad(mod(g, 100000)::text, 5, '0') "
                                  "FROM generate_series(1::bigint, %3::bigint) AS g")
                       .arg(work, ParentSql())
                       .arg(rows));
        db.ExecSQL(QStringLiteral("ALTER TABLE %1 ADD CONSTRAINT %2_pkey PRIMARY KEY (id)").arg(work, name));
        db.ExecSQL(QStringLiteral("CREATE INDEX %2_parent ON %1 (parent_id)").arg(work, name));
        db.ExecSQL(QStringLiteral("ANALYZE %1").arg(work));
        db.ExecSQL(QStringLiteral("ALTER TABLE %1 RENAME TO %2").arg(work, name));
        db.Commit();
    } catch (...) {
        db.Rollback();
        throw;
    }
    std::fprintf(stderr, "bench_ondemand: made %s in %.1f s\n", qPrintable(name), double(t.elapsed()) / 1000.0);
}

qint64 SqliteRows(const QString &file, const QString &where)
{
    if (!QFileInfo::exists(file))
        return -1;
    qint64 n = -1;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("bench_count"));
        db.setDatabaseName(file);
        db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY"));
        if (db.open()) {
            QSqlQuery q(db);
            if (q.exec(QStringLiteral("SELECT count(*) FROM nodes") + where) && q.next())
                n = q.value(0).toLongLong();
        }
    }
    QSqlDatabase::removeDatabase(QStringLiteral("bench_count"));
    return n;
}

// --- the measured runs, each in a process of its own ----------------------------

// Figures of one run: "RUN <name> <value>" lines on stdout.
void Report(const char *name, double value)
{
    std::printf("RUN %s %.6g\n", name, value);
    std::fflush(stdout);
}

// qmvtree show --smart over a table read on demand; Probe adds trCheckHasChildren
TDBTreeViewOptions SmartOptions(bool Probe)
{
    TDBTreeViewOptions options{trCanDBNavigate, trSmartRecordLoad};
    if (Probe)
        options += trCheckHasChildren;
    return options;
}

int TopLevelCount(TDBTreeView &view)
{
    int n = 0;
    for (TTreeNode *c = view.Items()->GetFirstNode(); c; c = c->GetNextSibling())
        ++n;
    return n;
}

// Whether each of the items from `first` on (siblings) has a key in
// [low, high], none twice.
bool KeysWithin(TDBTreeView &view, TTreeNode *first, qint64 low, qint64 high)
{
    std::vector<bool> met(size_t(high - low + 1));
    for (TTreeNode *c = first; c; c = c->GetNextSibling()) {
        const Variant key = view.DBTreeNodes()->GetKeyFieldValue(c);
        if (key.IsNull() || key.AsInt64() < low || key.AsInt64() > high || met[size_t(key.AsInt64() - low)])
            return false;
        met[size_t(key.AsInt64() - low)] = true;
    }
    return true;
}

// Any layout the Qt view still owes runs inside the timing.
void Settle(TDBTreeView &view)
{
    QApplication::processEvents();
    (void)view.View()->indexBelow(view.View()->model()->index(0, 0));
}

double Ms(const QElapsedTimer &t)
{
    return double(t.nsecsElapsed()) / 1e6;
}

// The first show, then (unless firstShowOnly) the expansion and the goto, on
// the PostgreSQL table of `rows` rows.
int RunPostgres(qint64 rows, bool onDemand, bool firstShowOnly, bool probe)
{
    TSQLConnection db;
    SetUp(db, SettingsFromEnvironment());
    db.Open();
    TSQLTable table;
    table.SetConnection(&db);
    table.SetTableName(TableFor(rows));
    table.SetIndexFieldNames(QStringLiteral("parent_id"));
    table.SetOnDemand(onDemand);
    TDataSource source;
    source.SetDataSet(&table);
    TDBTreeView view;
    bench::ShowWidget(view);

    QElapsedTimer t;
    t.start();
    table.Open();
    bench::BindNodes(view, source, SmartOptions(probe));
    Settle(view);
    const double firstShow = Ms(t);
    const int top = TopLevelCount(view);
    if (top != kTop || view.Items()->Count() != kTop || !KeysWithin(view, view.Items()->GetFirstNode(), 1, kTop)) {
        std::fprintf(stderr, "first show wrong: %d top-level items, %d in all, expected %lld\n", top,
                     view.Items()->Count(), static_cast<long long>(kTop));
        return 1;
    }
    Report("first_show_ms", firstShow);
    for (const QString &w : table.Warnings())
        std::fprintf(stderr, "table warning: %s\n", qPrintable(w));
    if (firstShowOnly) {
        Report("rss_mb", double(bench::ResidentBytes()) / 1048576.0);
        Report("peak_rss_mb", double(bench::PeakResidentBytes()) / 1048576.0);
        return 0;
    }

    TDBTreeNode *entry = view.DBTreeNodes()->GetDBTreeNode(Variant(kExpandKey));
    TTreeNode *node = entry ? entry->TreeNode() : nullptr;
    if (!node) {
        std::fprintf(stderr, "no item for key %lld\n", static_cast<long long>(kExpandKey));
        return 1;
    }
    t.restart();
    node->Expand(false);
    Settle(view);
    const double expand = Ms(t);
    // each child has children of its own and shows a button (probed, or
    // offered to every item without the probe), none loaded yet
    bool probed = true;
    for (TTreeNode *c = node->GetFirstChild(); c; c = c->GetNextSibling())
        probed = probed && c->HasChildren() && c->Count() == 0;
    if (node->Count() != kExpandFan || !node->Expanded() || !probed
        || !KeysWithin(view, node->GetFirstChild(), kExpandStart, kGrandStart - 1)) {
        std::fprintf(stderr, "expand wrong: %d children (expected %lld), buttons %s\n", node->Count(),
                     static_cast<long long>(kExpandFan), probed ? "right" : "wrong");
        return 1;
    }
    Report("expand_ms", expand);

    t.restart();
    view.GotoKeyFieldValue(Variant(kGotoKey));
    Settle(view);
    const double gotoDeep = Ms(t);
    TTreeNode *selected = view.Selected();
    const Variant selectedKey = selected ? view.DBTreeNodes()->GetKeyFieldValue(selected) : Variant();
    const qint64 cursorKey = table.FieldByName(QStringLiteral("id"))->AsLargeInt();
    if (!selected || selectedKey.IsNull() || selectedKey.AsInt64() != kGotoKey || cursorKey != kGotoKey
        || selected->Level() != kGotoDepth) {
        std::fprintf(stderr, "goto wrong: selected %s at level %d, cursor on %lld; expected %lld at level %d\n",
                     selected ? qPrintable(selectedKey.AsString()) : "nothing", selected ? selected->Level() : -1,
                     static_cast<long long>(cursorKey), static_cast<long long>(kGotoKey), kGotoDepth);
        return 1;
    }
    if (const QString broken = view.CheckInvariants(); !broken.isEmpty()) {
        std::fprintf(stderr, "tree inconsistent after the goto: %s\n", qPrintable(broken));
        return 1;
    }
    Report("goto_deep_ms", gotoDeep);
    Report("rss_mb", double(bench::ResidentBytes()) / 1048576.0);
    Report("peak_rss_mb", double(bench::PeakResidentBytes()) / 1048576.0);
    return 0;
}

// qmvtree show --smart over the sample file: the on-demand table opened and a
// smart view showing its top level.
int RunSqlite(const QString &file, qint64 expectedTop, bool probe)
{
    TSQLConnection db;
    db.SetDatabaseName(file);
    db.Open();
    TSQLTable table;
    table.SetConnection(&db);
    table.SetTableName(QStringLiteral("nodes"));
    table.SetIndexFieldNames(QStringLiteral("parent_id"));
    table.SetOnDemand(true);
    TDataSource source;
    source.SetDataSet(&table);
    TDBTreeView view;
    bench::ShowWidget(view);
    QElapsedTimer t;
    t.start();
    table.Open();
    view.SetDisplayFieldName(QStringLiteral("code;name")); // as the window shows them
    bench::BindNodes(view, source, SmartOptions(probe));
    Settle(view);
    const double firstShow = Ms(t);
    const int top = TopLevelCount(view);
    if (top != expectedTop) {
        std::fprintf(stderr, "sqlite first show wrong: %d top-level items, expected %lld\n", top,
                     static_cast<long long>(expectedTop));
        return 1;
    }
    Report("first_show_ms", firstShow);
    Report("peak_rss_mb", double(bench::PeakResidentBytes()) / 1048576.0);
    return 0;
}

// The items of the view in pre-order, each as level, key and text.
QString TreeText(TDBTreeView &view)
{
    QString out;
    TTreeNode *n = view.Items()->GetFirstNode();
    while (n) {
        out += QString::number(n->Level()) + QLatin1Char(' ') + view.DBTreeNodes()->GetKeyFieldValue(n).AsString()
               + QLatin1Char(' ') + n->Text() + QLatin1Char('\n');
        n = n->GetNext();
    }
    return out;
}

// A view over the table of `rows` rows on PostgreSQL (file empty) or over
// the SQLite sample file, following the cursor through its first `steps`
// records in the parent order: past the top level each step may load a
// path, so the view ends with many loaded runs (on the sample, whose keys
// are shuffled, runs that stand nowhere near each other in key order).
// Then the refresh of the table and the post of one renamed record, each
// of which reloads the view.
int RunRefresh(const QString &file, qint64 rows, int steps)
{
    TSQLConnection db;
    if (file.isEmpty())
        SetUp(db, SettingsFromEnvironment());
    else
        db.SetDatabaseName(file);
    db.Open();
    TSQLTable table;
    table.SetConnection(&db);
    table.SetTableName(file.isEmpty() ? TableFor(rows) : QStringLiteral("nodes"));
    table.SetIndexFieldNames(QStringLiteral("parent_id"));
    table.SetOnDemand(true);
    TDataSource source;
    source.SetDataSet(&table);
    TDBTreeView view;
    bench::ShowWidget(view);
    table.Open();
    bench::BindNodes(view, source, SmartOptions(false));
    Settle(view);

    QElapsedTimer t;
    t.start();
    int done = 0;
    for (table.First(); done < steps && !table.Eof(); ++done)
        table.Next();
    Settle(view);
    const double navigate = Ms(t);
    TTreeNode *selected = view.Selected();
    const Variant cursor = table.FieldByName(QStringLiteral("id"))->AsVariant();
    if (done != steps || !selected || !VarValuesEqual(view.DBTreeNodes()->GetKeyFieldValue(selected), cursor)) {
        std::fprintf(stderr, "navigate: %d steps of %d, the selection %s the cursor\n", done, steps,
                     selected ? "is not on" : "is nowhere near");
        return 1;
    }
    if (const QString broken = view.CheckInvariants(); !broken.isEmpty()) {
        std::fprintf(stderr, "tree inconsistent after the stepping: %s\n", qPrintable(broken));
        return 1;
    }
    Report("navigate_ms", navigate);
    Report("loaded_items", view.Items()->Count());
    const QString before = TreeText(view);

    t.restart();
    table.Refresh();
    Settle(view);
    const double refresh = Ms(t);
    if (TreeText(view) != before) {
        std::fprintf(stderr, "refresh: the tree differs after the refresh\n");
        return 1;
    }
    Report("refresh_loaded_ms", refresh);

    // the current record renamed, then back (not timed)
    const Variant key = table.FieldByName(QStringLiteral("id"))->AsVariant();
    TField *name = table.FieldByName(QStringLiteral("name"));
    const QString oldName = name->AsString();
    table.Edit();
    name->SetAsString(QStringLiteral("Renamed"));
    t.restart();
    table.Post();
    Settle(view);
    const double post = Ms(t);
    TTreeNode *renamed = view.DBTreeNodes()->GetTreeNode(key);
    const bool postRight = renamed && renamed->Text() == QLatin1String("Renamed");
    table.Edit();
    name->SetAsString(oldName);
    table.Post();
    Settle(view);
    if (!postRight || TreeText(view) != before) {
        std::fprintf(stderr, "post: the tree is wrong after the post\n");
        return 1;
    }
    Report("post_loaded_ms", post);
    return 0;
}

// Runs this program again with `args` and answers its RUN figures.
QMap<QString, double> RunChild(const QStringList &args, const TPgSettings *pg)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    if (pg) {
        env.insert(QStringLiteral("QMV_PG_HOST"), pg->host);
        env.insert(QStringLiteral("QMV_PG_PORT"), QString::number(pg->port));
        env.insert(QStringLiteral("QMV_PG_USER"), pg->user);
        env.insert(QStringLiteral("QMV_PG_DATABASE"), pg->database);
    }
    p.setProcessEnvironment(env);
    p.start(QCoreApplication::applicationFilePath(), args);
    if (!p.waitForStarted() || !p.waitForFinished(-1))
        Fail(QStringLiteral("the run %1 did not finish").arg(args.join(' ')));
    if (p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
        Fail(QStringLiteral("the run %1 failed (exit %2)").arg(args.join(' ')).arg(p.exitCode()));
    QMap<QString, double> figures;
    for (const QByteArray &line : p.readAllStandardOutput().split('\n')) {
        const QList<QByteArray> parts = line.split(' ');
        if (parts.size() == 3 && parts[0] == "RUN")
            figures.insert(QString::fromUtf8(parts[1]), parts[2].toDouble());
    }
    return figures;
}

// The medians of `repeats` runs.
QMap<QString, double> MedianRuns(int repeats, const QStringList &args, const TPgSettings *pg)
{
    QMap<QString, std::vector<double>> all;
    for (int r = 0; r < repeats; ++r) {
        const QMap<QString, double> one = RunChild(args, pg);
        for (auto it = one.begin(); it != one.end(); ++it)
            all[it.key()].push_back(it.value());
    }
    QMap<QString, double> medians;
    for (auto it = all.begin(); it != all.end(); ++it) {
        if (int(it.value().size()) != repeats)
            Fail(QStringLiteral("the runs %1 did not all report %2").arg(args.join(' '), it.key()));
        medians.insert(it.key(), bench::Median(it.value()));
    }
    return medians;
}

double Need(const QMap<QString, double> &figures, const char *name)
{
    if (!figures.contains(QLatin1String(name)))
        Fail(QStringLiteral("a run did not report %1").arg(QLatin1String(name)));
    return figures.value(QLatin1String(name));
}

void PrintGrowth(const char *name, double small, double large)
{
    bench::PrintRatio(name, large / qMax(1e-9, small));
}

int Orchestrate(int argc, char **argv)
{
    const qint64 n = bench::Records(argc, argv, 100000);
    const int repeats = int(qMax<qint64>(1, bench::IntOption(argc, argv, "--repeats", 5)));
    const bool skipCached = Flag(argc, argv, "--skip-cached");
    const bool skipPostgres = Flag(argc, argv, "--skip-postgres");
    const bool sqlite = Flag(argc, argv, "--sqlite") || Flag(argc, argv, "--sqlite-records");
    const bool refresh = Flag(argc, argv, "--refresh");
    const QString steps = QString::number(bench::IntOption(argc, argv, "--steps", 60000));
    const auto refreshArgs = [&steps](qint64 rows, const QString &file) {
        QStringList a{QStringLiteral("--run"), QStringLiteral("refresh"), QStringLiteral("--rows"),
                      QString::number(rows), QStringLiteral("--steps"), steps};
        if (!file.isEmpty())
            a << QStringLiteral("--file") << file;
        return a;
    };
    const auto printRefresh = [](const char *prefix, const QMap<QString, double> &runs) {
        for (const char *f : {"navigate_ms", "refresh_loaded_ms", "post_loaded_ms"})
            bench::Print((std::string(prefix) + f).c_str(), Need(runs, f), "ms");
        bench::Print((std::string(prefix) + "loaded_items").c_str(), Need(runs, "loaded_items"), "items");
    };
    const qint64 sqliteRecords = bench::IntOption(argc, argv, "--sqlite-records", 5000000);
    const QString dir = QDir(TextOption(argc, argv, "--data-dir",
                                        QDir(QDir::tempPath()).filePath(QStringLiteral("qmv-bench-ondemand"))))
                            .absolutePath();
    if (!QDir().mkpath(dir))
        Fail(QStringLiteral("cannot make the folder %1").arg(dir));
    if (n < kMinRows)
        Fail(QStringLiteral("--records must be at least %1 (the fixed part of the tree)").arg(kMinRows));


    std::optional<TOwnServer> own;
    if (!skipPostgres) {
        TPgSettings pg = SettingsFromEnvironment();
        if (!Reachable(pg)) {
            if (!pg.host.isEmpty())
                std::fprintf(stderr, "bench_ondemand: no PostgreSQL reachable at %s:%d, starting one\n",
                             qPrintable(pg.host), pg.port);
            own.emplace(QStringLiteral(QMV_BENCH_ONDEMAND_SCRIPT), dir);
            pg = own->Start();
        }
        {
            TSQLConnection db;
            SetUp(db, pg);
            db.Open();
            EnsureTable(db, n);
            EnsureTable(db, 10 * n);
        }
        if (Flag(argc, argv, "--setup-only"))
            return 0;
        const auto runArgs = [](qint64 rows, const char *mode) {
            return QStringList{QStringLiteral("--run"), QLatin1String(mode), QStringLiteral("--rows"),
                               QString::number(rows)};
        };
        const QMap<QString, double> small = MedianRuns(repeats, runArgs(n, "ondemand"), &pg);
        const QMap<QString, double> large = MedianRuns(repeats, runArgs(10 * n, "ondemand"), &pg);
        struct Figure
        {
            const char *run, *name, *growth, *unit;
        };
        for (const Figure &f : {Figure{"first_show_ms", "ondemand_first_show", "ondemand_first_show_growth_ratio", "ms"},
                                Figure{"expand_ms", "ondemand_expand", "ondemand_expand_growth_ratio", "ms"},
                                Figure{"goto_deep_ms", "ondemand_goto_deep", "ondemand_goto_deep_growth_ratio", "ms"},
                                Figure{"rss_mb", "ondemand_rss", "ondemand_rss_growth_ratio", "MB"}}) {
            const std::string unit = std::string(f.unit) == "MB" ? "mb" : "ms";
            const std::string base = std::string(f.name) + "_" + unit;
            bench::Print((base + "_small").c_str(), Need(small, f.run), f.unit);
            bench::Print(base.c_str(), Need(large, f.run), f.unit);
            PrintGrowth(f.growth, Need(small, f.run), Need(large, f.run));
        }
        // the most the process held at 10 N, opening included
        bench::Print("ondemand_peak_rss_mb", Need(large, "peak_rss_mb"), "MB");
        const QMap<QString, double> probed = MedianRuns(repeats, runArgs(10 * n, "probed"), &pg);
        bench::Print("ondemand_probed_first_show_ms", Need(probed, "first_show_ms"), "ms");
        bench::Print("ondemand_probed_expand_ms", Need(probed, "expand_ms"), "ms");
        if (refresh)
            printRefresh("ondemand_", MedianRuns(repeats, refreshArgs(10 * n, QString()), &pg));
        if (!skipCached) {
            // once: at 10 N the cached open reads every row
            const QMap<QString, double> cached = RunChild(runArgs(10 * n, "cached"), &pg);
            bench::Print("ondemand_cached_first_show_ms", Need(cached, "first_show_ms"), "ms");
            bench::Print("ondemand_cached_rss_mb", Need(cached, "rss_mb"), "MB");
            bench::Print("ondemand_cached_peak_rss_mb", Need(cached, "peak_rss_mb"), "MB");
            bench::PrintRatio("ondemand_first_show_vs_cached_ratio",
                              Need(large, "first_show_ms") / qMax(1e-9, Need(cached, "first_show_ms")));
        }
    }
    if (own)
        own->Stop(); // the SQLite runs need no server


    if (sqlite) {
        const QString file = QDir(dir).filePath(QStringLiteral("sample_%1.sqlite").arg(sqliteRecords));
        if (SqliteRows(file, QString()) != sqliteRecords) {
            QElapsedTimer t;
            t.start();
            std::fprintf(stderr, "bench_ondemand: making the sample file %s ...\n", qPrintable(file));
            sample::Options o;
            o.records = sqliteRecords;
            sample::WriteSqliteFile(file, o);
            std::fprintf(stderr, "bench_ondemand: made it in %.1f s\n", double(t.elapsed()) / 1000.0);
        }
        const qint64 top = SqliteRows(file, QStringLiteral(" WHERE parent_id IS NULL"));
        const QStringList args{QStringLiteral("--run"), QStringLiteral("sqlite"), QStringLiteral("--file"), file,
                               QStringLiteral("--top"), QString::number(top)};
        const QMap<QString, double> runs = MedianRuns(repeats, args, nullptr);
        bench::Print("sqlite_smart_first_show_ms", Need(runs, "first_show_ms"), "ms");
        bench::Print("sqlite_smart_peak_rss_mb", Need(runs, "peak_rss_mb"), "MB");
        const QMap<QString, double> probed = MedianRuns(repeats, args + QStringList{QStringLiteral("--probe")}, nullptr);
        bench::Print("sqlite_smart_probed_first_show_ms", Need(probed, "first_show_ms"), "ms");
        if (refresh)
            printRefresh("sqlite_", MedianRuns(repeats, refreshArgs(0, file), nullptr));
    }
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    try {
        const QString run = TextOption(argc, argv, "--run", QString());
        const qint64 rows = bench::IntOption(argc, argv, "--rows", 0);
        if (run == QLatin1String("ondemand"))
            return RunPostgres(rows, true, false, false);
        if (run == QLatin1String("probed"))
            return RunPostgres(rows, true, false, true);
        if (run == QLatin1String("cached"))
            return RunPostgres(rows, false, true, false);
        if (run == QLatin1String("sqlite"))
            return RunSqlite(TextOption(argc, argv, "--file", QString()), bench::IntOption(argc, argv, "--top", -1),
                             Flag(argc, argv, "--probe"));
        if (run == QLatin1String("refresh"))
            return RunRefresh(TextOption(argc, argv, "--file", QString()), rows,
                              int(bench::IntOption(argc, argv, "--steps", 60000)));
        if (!run.isEmpty())
            Fail(QStringLiteral("unknown run %1").arg(run));
        return Orchestrate(argc, argv);
    } catch (const std::exception &e) {
        std::fprintf(stderr, "bench_ondemand: %s\n", e.what());
        return 1;
    }
}
