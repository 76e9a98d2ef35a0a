// Writing through TDBTreeView over TSQLTable on the sample hierarchy (SQLite),
// beside raw sqlite3 writing the same rows to the same file in the same run:
//   copy      a subtree of --subtree records (10,000) copied with
//             trSmartRecordCopy (every field), within one view and from it
//             into a second view over the same table; peer: one prepared
//             INSERT loop in one transaction inserting the same rows
//   delete    that copy deleted through the view; peer: one prepared DELETE
//             by key per row, in one transaction
//   move, insert, rename
//             one node moved to another parent, one child inserted, one node
//             renamed, each with its write: the median of --ops single
//             operations in tables of N/10 and N records
// The views load smart (the way a large table is shown) and the subtree to
// copy is loaded before the timing, so that the figures are the writes.
// The files go to the temporary folder. On a disk each single write waits
// for its commit to reach the disk (SQLite's default synchronous mode), which
// hides what the view itself costs; TMPDIR=/dev/shm shows that part alone.
//
// --copy-only stops after the copy and delete figures. --perf-control FIFO
// names the control fifo of `perf record --control fifo:FIFO -D -1`: the
// profile is then switched on for the copies and deletes alone, not for
// writing and loading the sample.
//
// Every operation is checked afterwards through a connection of its own: the
// rows must be in the file (committed), with the keys, parents and field
// values the operation was to give them. An operation that wrote nothing, or
// wrote something else, ends the program with an error before any figure of
// it is printed.
#include "apps/qmvtree/sample.h"
#include "bench/common/benchutil.h"
#include "dbtree/tdbtreenodes.h"
#include "dbtree/tdbtreeview.h"
#include "platform/db/tdatasource.h"
#include "platform/sql/tsqlconnection.h"
#include "platform/sql/tsqltable.h"
#include "platform/widgets/messages.h"

#include <QApplication>
#include <QTemporaryDir>
#include <sqlite3.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <exception>
#include <functional>
#include <unordered_map>
#include <vector>

using namespace qmv;

namespace {

[[noreturn]] void Fail(const QString &what)
{
    std::fprintf(stderr, "bench_dbtreeedit: %s\n", qPrintable(what));
    std::exit(1);
}

// Runs fn; an exception of the view or the dataset ends the program naming what ran.
void Guarded(const char *what, const std::function<void()> &fn)
{
    try {
        fn();
    } catch (const std::exception &e) {
        Fail(QStringLiteral("%1 raised: %2").arg(QLatin1String(what), QString::fromUtf8(e.what())));
    }
}

double ElapsedUs(const QElapsedTimer &t)
{
    return double(t.nsecsElapsed()) / 1e3;
}

// --- raw sqlite3, for the fixture, the peers and the checks ------------------------------------

class TRawDb
{
public:
    TRawDb(const QString &file, bool readOnly)
    {
        const int flags = readOnly ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE;
        if (sqlite3_open_v2(file.toUtf8().constData(), &FDb, flags, nullptr) != SQLITE_OK)
            Fail(QStringLiteral("cannot open %1: %2").arg(file, Error()));
        sqlite3_busy_timeout(FDb, 10000);
        // The connection of the view has foreign keys on; so has its peer, so
        // that both pay the check of the rows that reference "nodes".
        Exec("PRAGMA foreign_keys=ON");
    }
    ~TRawDb() { sqlite3_close(FDb); }
    TRawDb(const TRawDb &) = delete;
    TRawDb &operator=(const TRawDb &) = delete;

    QString Error() const { return QString::fromUtf8(sqlite3_errmsg(FDb)); }
    void Exec(const char *sql)
    {
        char *msg = nullptr;
        if (sqlite3_exec(FDb, sql, nullptr, nullptr, &msg) != SQLITE_OK) {
            const QString text = QString::fromUtf8(msg ? msg : "?");
            sqlite3_free(msg);
            Fail(QStringLiteral("%1: %2").arg(QLatin1String(sql), text));
        }
    }
    sqlite3_stmt *Prepare(const char *sql)
    {
        sqlite3_stmt *st = nullptr;
        if (sqlite3_prepare_v2(FDb, sql, -1, &st, nullptr) != SQLITE_OK)
            Fail(QStringLiteral("prepare %1: %2").arg(QLatin1String(sql), Error()));
        return st;
    }
    // Steps a statement that returns nothing, then resets it for the next binding.
    void Run(sqlite3_stmt *st, const char *what)
    {
        if (sqlite3_step(st) != SQLITE_DONE)
            Fail(QStringLiteral("%1: %2").arg(QLatin1String(what), Error()));
        sqlite3_reset(st);
        sqlite3_clear_bindings(st);
    }
    // The one integer a query answers (0 for NULL).
    qint64 Integer(const char *sql, qint64 arg = 0)
    {
        sqlite3_stmt *st = Prepare(sql);
        if (sqlite3_bind_parameter_count(st) > 0)
            sqlite3_bind_int64(st, 1, arg);
        qint64 v = 0;
        if (sqlite3_step(st) == SQLITE_ROW)
            v = sqlite3_column_int64(st, 0);
        sqlite3_finalize(st);
        return v;
    }
    sqlite3 *Handle() const { return FDb; }

private:
    sqlite3 *FDb = nullptr;
};

// The rows of a subtree, root first, every parent before its children,
// each row's six columns as the file holds them.
struct TSubtreeRows
{
    std::vector<qint64> ids;
    std::vector<qint64> parents;
    std::vector<sqlite3_value *> values; // name, code, amount, notes per row; owned
    ~TSubtreeRows()
    {
        for (sqlite3_value *v : values)
            sqlite3_value_free(v);
    }
};

const char *kSubtreeIds = "WITH RECURSIVE t(id) AS (SELECT ?1 UNION ALL "
                          "SELECT n.id FROM nodes n JOIN t ON n.parent_id = t.id) ";

void ReadSubtree(TRawDb &db, qint64 root, TSubtreeRows &rows)
{
    const QByteArray sql =
        QByteArray(kSubtreeIds)
        + "SELECT n.id, n.parent_id, n.name, n.code, n.amount, n.notes FROM t JOIN nodes n ON n.id = t.id";
    sqlite3_stmt *st = db.Prepare(sql.constData());
    sqlite3_bind_int64(st, 1, root);
    while (sqlite3_step(st) == SQLITE_ROW) {
        rows.ids.push_back(sqlite3_column_int64(st, 0));
        rows.parents.push_back(sqlite3_column_int64(st, 1));
        for (int c = 2; c < 6; ++c)
            rows.values.push_back(sqlite3_value_dup(sqlite3_column_value(st, c)));
    }
    sqlite3_finalize(st);
}

// What a subtree holds, to tell a faithful copy from a partial one: rows,
// non-null codes and memos, the length of all names and the amounts in cents.
struct TSubtreeFacts
{
    qint64 rows = 0, codes = 0, notes = 0, nameChars = 0, cents = 0;
    bool operator==(const TSubtreeFacts &) const = default;
    QString Text() const
    {
        return QStringLiteral("%1 rows, %2 codes, %3 notes, %4 name characters, %5 cents")
            .arg(rows)
            .arg(codes)
            .arg(notes)
            .arg(nameChars)
            .arg(cents);
    }
};

TSubtreeFacts Facts(TRawDb &db, qint64 root)
{
    const QByteArray sql = QByteArray(kSubtreeIds)
                           + "SELECT COUNT(*), COUNT(n.code), COUNT(n.notes), TOTAL(LENGTH(n.name)), "
                             "SUM(CAST(ROUND(n.amount * 100) AS INTEGER)) FROM t JOIN nodes n ON n.id = t.id";
    sqlite3_stmt *st = db.Prepare(sql.constData());
    sqlite3_bind_int64(st, 1, root);
    TSubtreeFacts f;
    if (sqlite3_step(st) == SQLITE_ROW) {
        f.rows = sqlite3_column_int64(st, 0);
        f.codes = sqlite3_column_int64(st, 1);
        f.notes = sqlite3_column_int64(st, 2);
        f.nameChars = sqlite3_column_int64(st, 3);
        f.cents = sqlite3_column_int64(st, 4);
    }
    sqlite3_finalize(st);
    return f;
}

// The checks, through a read-only connection of their own: what they see
// was committed.
class TChecker
{
public:
    explicit TChecker(const QString &file) : FDb(file, true)
    {
        FParent = FDb.Prepare("SELECT parent_id, name FROM nodes WHERE id = ?1");
        FChildren = FDb.Prepare("SELECT id FROM nodes WHERE parent_id = ?1");
    }
    ~TChecker()
    {
        sqlite3_finalize(FParent);
        sqlite3_finalize(FChildren);
    }
    TRawDb &Db() { return FDb; }
    qint64 Count() { return FDb.Integer("SELECT COUNT(*) FROM nodes"); }
    // Whether the row exists; its parent (0 for NULL) and name.
    bool Row(qint64 id, qint64 &parent, QString &name)
    {
        sqlite3_bind_int64(FParent, 1, id);
        const bool found = sqlite3_step(FParent) == SQLITE_ROW;
        if (found) {
            parent = sqlite3_column_int64(FParent, 0);
            name = QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(FParent, 1)));
        }
        sqlite3_reset(FParent);
        return found;
    }
    std::vector<qint64> Children(qint64 id)
    {
        std::vector<qint64> ids;
        sqlite3_bind_int64(FChildren, 1, id);
        while (sqlite3_step(FChildren) == SQLITE_ROW)
            ids.push_back(sqlite3_column_int64(FChildren, 0));
        sqlite3_reset(FChildren);
        return ids;
    }

private:
    TRawDb FDb;
    sqlite3_stmt *FParent = nullptr;
    sqlite3_stmt *FChildren = nullptr;
};

// Switches a profiler that listens on a control fifo on or off ("enable",
// "disable"); nothing without a fifo.
void PerfControl(const char *fifo, const char *command)
{
    if (!fifo)
        return;
    FILE *f = std::fopen(fifo, "w");
    if (!f)
        Fail(QStringLiteral("cannot open the profiler's fifo %1").arg(QString::fromLocal8Bit(fifo)));
    const bool ok = std::fprintf(f, "%s\n", command) > 0;
    if (std::fclose(f) != 0 || !ok)
        Fail(QStringLiteral("cannot write to the profiler's fifo %1").arg(QString::fromLocal8Bit(fifo)));
}

const char *StringOption(int argc, char **argv, const char *name)
{
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], name) == 0)
            return argv[i + 1];
    return nullptr;
}

bool Flag(int argc, char **argv, const char *name)
{
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], name) == 0)
            return true;
    return false;
}

// --- the fixture ---------------------------------------------------------------------------------

// Records added to a sample file, all with keys above the sample's, all
// top-level unless said otherwise:
//   source      the subtree to copy: a root, about sqrt(size) children and
//               the rest as grandchildren spread over them (size records)
//   target      where copies go, no children of its own
//   moveFrom, moveTo   parents the moved record goes between; moved starts
//               under moveFrom
//   insertParent       the new children go under it
//   renamed     the record renamed
struct TFixture
{
    qint64 source = 0, target = 0, moveFrom = 0, moveTo = 0, moved = 0, insertParent = 0, renamed = 0;
    qint64 subtreeSize = 0;
};

TFixture AppendFixture(const QString &file, qint64 subtreeSize)
{
    TRawDb db(file, false);
    TFixture f;
    f.subtreeSize = subtreeSize;
    qint64 next = db.Integer("SELECT MAX(id) FROM nodes") + 1;
    db.Exec("BEGIN");
    sqlite3_stmt *ins = db.Prepare("INSERT INTO nodes (id, parent_id, name, code, amount, notes) VALUES (?1, ?2, ?3, "
                                   "?4, ?5, ?6)");
    auto add = [&](qint64 parent, const QString &name, bool withDetail) {
        const qint64 id = next++;
        sqlite3_bind_int64(ins, 1, id);
        if (parent)
            sqlite3_bind_int64(ins, 2, parent);
        else
            sqlite3_bind_null(ins, 2);
        const QByteArray n = name.toUtf8();
        sqlite3_bind_text(ins, 3, n.constData(), int(n.size()), SQLITE_TRANSIENT);
        if (withDetail) {
            const QByteArray code = QStringLiteral("K%1").arg(id, 7, 10, QLatin1Char('0')).toUtf8();
            sqlite3_bind_text(ins, 4, code.constData(), int(code.size()), SQLITE_TRANSIENT);
            sqlite3_bind_double(ins, 5, double(id % 100000) / 100.0);
            if (id % 10 == 0) {
                const QByteArray notes =
                    QStringLiteral("Notes for record %1.\nSecond line of the memo.").arg(id).toUtf8();
                sqlite3_bind_text(ins, 6, notes.constData(), int(notes.size()), SQLITE_TRANSIENT);
            }
        }
        db.Run(ins, "INSERT of the fixture");
        return id;
    };
    f.source = add(0, QStringLiteral("Copy source"), true);
    const qint64 fanOut = qMax<qint64>(1, qint64(std::sqrt(double(subtreeSize))));
    std::vector<qint64> children;
    for (qint64 i = 0; i < fanOut && 1 + qint64(children.size()) < subtreeSize; ++i)
        children.push_back(add(f.source, QStringLiteral("Copy child %1").arg(i), true));
    for (qint64 i = 1 + qint64(children.size()); i < subtreeSize; ++i)
        add(children[size_t(i % qint64(children.size()))], QStringLiteral("Copy grandchild %1").arg(i), true);
    f.target = add(0, QStringLiteral("Copy target"), false);
    f.moveFrom = add(0, QStringLiteral("Move from"), false);
    f.moveTo = add(0, QStringLiteral("Move to"), false);
    f.moved = add(f.moveFrom, QStringLiteral("Moved"), false);
    f.insertParent = add(0, QStringLiteral("Insert here"), false);
    f.renamed = add(0, QStringLiteral("Rename me"), false);
    sqlite3_finalize(ins);
    db.Exec("COMMIT");
    return f;
}

// --- the view ------------------------------------------------------------------------------------

const TDBTreeViewOptions kOptions{trDBCanDelete,     trDBConfirmDelete, trCanDBNavigate,
                                  trSmartRecordLoad, trSmartRecordCopy, trCheckHasChildren};

// A table in parent order (what smart loading needs) and a view over it.
struct TBoundView
{
    TSQLTable table;
    TDataSource source;
    TDBTreeView view;
    TBoundView(TSQLConnection &db)
    {
        table.SetConnection(&db);
        table.SetTableName("nodes");
        table.SetIndexFieldNames("parent_id");
        source.SetDataSet(&table);
        Guarded("opening the table", [&] { table.Open(); });
        view.resize(400, 600);
        view.SetOptions(kOptions);
        view.SetKeyFieldName("id");
        view.SetParentFieldName("parent_id");
        view.SetListFieldName("name");
        view.SetDataSource(&source);
        view.show();
        QApplication::processEvents();
    }
    TTreeNode *Item(qint64 key) const
    {
        TTreeNode *node = view.DBTreeNodes()->GetTreeNode(Variant(key));
        if (!node)
            Fail(QStringLiteral("the record %1 has no item").arg(key));
        return node;
    }
    qint64 KeyOf(TTreeNode *node) const
    {
        const Variant key = view.DBTreeNodes()->GetKeyFieldValue(node);
        if (key.IsNull())
            Fail(QStringLiteral("the item \"%1\" has no key").arg(node->Text()));
        return key.AsInt64();
    }
    void CheckInvariants(const char *after) const
    {
        const QString fault = view.CheckInvariants();
        if (!fault.isEmpty())
            Fail(QStringLiteral("after %1 the view is inconsistent: %2").arg(QLatin1String(after), fault));
        if (view.IsBusy())
            Fail(QStringLiteral("after %1 the view is still busy").arg(QLatin1String(after)));
        if (table.ControlsDisabled())
            Fail(QStringLiteral("after %1 the table's controls are still disabled").arg(QLatin1String(after)));
    }
};

// One sample file with its fixture, a connection and the main view.
struct TSession
{
    TFixture fixture;
    TSQLConnection db;
    std::unique_ptr<TBoundView> main;
    std::unique_ptr<TChecker> checker;
    TSession(const QString &file, qint64 records, qint64 subtreeSize)
    {
        sample::Options o;
        o.records = records;
        sample::WriteSqliteFile(file, o);
        fixture = AppendFixture(file, subtreeSize);
        db.SetDatabaseName(file);
        Guarded("connecting", [&] { db.Open(); });
        main = std::make_unique<TBoundView>(db);
        checker = std::make_unique<TChecker>(file);
    }
};

// --- copy and delete of a subtree ----------------------------------------------------------------

struct TCopyFigures
{
    std::vector<double> rawInsert, rawDelete, copy, copyBetween, remove;
};

// The raw peers: the source subtree's rows inserted again with new keys under
// the target (one prepared INSERT, one transaction), then deleted by key (one
// prepared DELETE, one transaction). Both checked.
void RawPeers(const QString &file, TSession &s, TCopyFigures &fig)
{
    TRawDb db(file, false);
    TSubtreeRows rows;
    ReadSubtree(db, s.fixture.source, rows);
    if (qint64(rows.ids.size()) != s.fixture.subtreeSize)
        Fail(QStringLiteral("the source subtree has %1 rows, not %2").arg(rows.ids.size()).arg(s.fixture.subtreeSize));
    const qint64 first = db.Integer("SELECT MAX(id) FROM nodes") + 1;
    std::unordered_map<qint64, qint64> newKey;
    for (size_t i = 0; i < rows.ids.size(); ++i)
        newKey.emplace(rows.ids[i], first + qint64(i));
    const qint64 before = s.checker->Count();

    sqlite3_stmt *ins = db.Prepare("INSERT INTO nodes (id, parent_id, name, code, amount, notes) VALUES (?1, ?2, ?3, "
                                   "?4, ?5, ?6)");
    QElapsedTimer t;
    t.start();
    db.Exec("BEGIN");
    for (size_t i = 0; i < rows.ids.size(); ++i) {
        sqlite3_bind_int64(ins, 1, first + qint64(i));
        sqlite3_bind_int64(ins, 2, i == 0 ? s.fixture.target : newKey.at(rows.parents[i]));
        for (int c = 0; c < 4; ++c)
            sqlite3_bind_value(ins, 3 + c, rows.values[i * 4 + size_t(c)]);
        db.Run(ins, "raw INSERT");
    }
    db.Exec("COMMIT");
    fig.rawInsert.push_back(ElapsedUs(t));
    sqlite3_finalize(ins);
    const std::vector<qint64> copies = s.checker->Children(s.fixture.target);
    if (copies.size() != 1 || !(Facts(s.checker->Db(), copies[0]) == Facts(s.checker->Db(), s.fixture.source)))
        Fail(QStringLiteral("the raw INSERT loop did not write the copy"));

    sqlite3_stmt *del = db.Prepare("DELETE FROM nodes WHERE id = ?1");
    t.restart();
    db.Exec("BEGIN");
    for (size_t i = 0; i < rows.ids.size(); ++i) {
        sqlite3_bind_int64(del, 1, first + qint64(i));
        db.Run(del, "raw DELETE");
    }
    db.Exec("COMMIT");
    fig.rawDelete.push_back(ElapsedUs(t));
    sqlite3_finalize(del);
    if (s.checker->Count() != before || !s.checker->Children(s.fixture.target).empty())
        Fail(QStringLiteral("the raw DELETE did not remove the copy"));
}

// The copy of the source subtree under the target, as the view made it: one
// child of the target whose subtree holds what the source's holds.
qint64 CheckCopied(TSession &s, qint64 countBefore, const char *what)
{
    TChecker &c = *s.checker;
    const std::vector<qint64> copies = c.Children(s.fixture.target);
    if (copies.size() != 1)
        Fail(QStringLiteral("%1: the target has %2 children in the file, not 1: the copy was not written")
                 .arg(QLatin1String(what))
                 .arg(copies.size()));
    const TSubtreeFacts want = Facts(c.Db(), s.fixture.source);
    const TSubtreeFacts got = Facts(c.Db(), copies[0]);
    if (!(got == want))
        Fail(QStringLiteral("%1: the copy in the file holds %2; the source %3")
                 .arg(QLatin1String(what), got.Text(), want.Text()));
    if (c.Count() != countBefore + want.rows)
        Fail(QStringLiteral("%1: the table has %2 rows, not %3")
                 .arg(QLatin1String(what))
                 .arg(c.Count())
                 .arg(countBefore + want.rows));
    return copies[0];
}

void CheckDeleted(TSession &s, qint64 countBefore, qint64 copyRoot, const char *what)
{
    TChecker &c = *s.checker;
    qint64 parent = 0;
    QString name;
    if (c.Row(copyRoot, parent, name) || !c.Children(s.fixture.target).empty() || c.Count() != countBefore)
        Fail(QStringLiteral("%1: the copy is still in the file (%2 rows, %3 expected)")
                 .arg(QLatin1String(what))
                 .arg(c.Count())
                 .arg(countBefore));
}

// Copies the source under the target in `into` (the main view or a second
// one), then deletes the copy there; times both.
void CopyAndDelete(TSession &s, TBoundView &into, std::vector<double> &copyTimes, std::vector<double> *deleteTimes,
                   const char *what)
{
    TBoundView &from = *s.main;
    const qint64 before = s.checker->Count();
    TTreeNode *source = from.Item(s.fixture.source);
    TTreeNode *target = into.Item(s.fixture.target);
    QElapsedTimer t;
    t.start();
    Guarded(what, [&] {
        into.view.MoveTreeNodeStructure(source, target, true);
        into.view.Perform(WM_NULL);
    });
    copyTimes.push_back(ElapsedUs(t));
    const qint64 copyRoot = CheckCopied(s, before, what);
    QApplication::processEvents();
    into.CheckInvariants(what);
    TTreeNode *copyItem = into.view.DBTreeNodes()->GetTreeNode(Variant(copyRoot));
    if (!copyItem || copyItem->Parent() != into.Item(s.fixture.target))
        Fail(QStringLiteral("%1: the copy's root %2 has no item under the target")
                 .arg(QLatin1String(what))
                 .arg(copyRoot));

    t.restart();
    Guarded("deleting the copy", [&] {
        into.view.Items()->Delete(copyItem);
        into.view.Perform(WM_NULL);
    });
    const double us = ElapsedUs(t);
    if (deleteTimes)
        deleteTimes->push_back(us);
    CheckDeleted(s, before, copyRoot, "deleting the copy");
    QApplication::processEvents();
    into.CheckInvariants("deleting the copy");
}

// --- single writes, at two sizes -----------------------------------------------------------------

enum class TSingle { Move, Insert, Rename };

// One operation of the kind with its write, timed; checked afterwards
// (untimed) through the checker. Answers microseconds.
double SingleOnce(TSession &s, TSingle kind, int i)
{
    TBoundView &b = *s.main;
    TChecker &c = *s.checker;
    const TFixture &f = s.fixture;
    qint64 parent = 0;
    QString name;
    QElapsedTimer t;
    switch (kind) {
    case TSingle::Move: {
        const qint64 to = i % 2 ? f.moveFrom : f.moveTo;
        TTreeNode *node = b.Item(f.moved);
        TTreeNode *dest = b.Item(to);
        t.start();
        Guarded("moving a node", [&] {
            b.view.MoveTreeNodeStructure(node, dest, false);
            b.view.Perform(WM_NULL);
        });
        const double us = ElapsedUs(t);
        if (!c.Row(f.moved, parent, name) || parent != to)
            Fail(QStringLiteral("moving the record %1 under %2 did not write its parent (the file says %3)")
                     .arg(f.moved)
                     .arg(to)
                     .arg(parent));
        return us;
    }
    case TSingle::Insert: {
        const QString text = QStringLiteral("Inserted %1").arg(i);
        TTreeNode *under = b.Item(f.insertParent);
        TTreeNode *node = nullptr;
        t.start();
        Guarded("inserting a child", [&] {
            node = b.view.Items()->AddChild(under, text);
            b.view.Perform(WM_NULL);
        });
        const double us = ElapsedUs(t);
        const qint64 key = b.KeyOf(node);
        if (!c.Row(key, parent, name) || parent != f.insertParent || name != text)
            Fail(QStringLiteral("the inserted child \"%1\" (key %2) is not in the file under %3")
                     .arg(text)
                     .arg(key)
                     .arg(f.insertParent));
        return us;
    }
    case TSingle::Rename: {
        const QString text = QStringLiteral("Renamed %1").arg(i);
        TTreeNode *node = b.Item(f.renamed);
        t.start();
        Guarded("renaming a node", [&] {
            node->SetText(text);
            b.view.Perform(WM_NULL);
        });
        const double us = ElapsedUs(t);
        if (!c.Row(f.renamed, parent, name) || name != text)
            Fail(QStringLiteral("renaming the record %1 to \"%2\" did not write it (the file says \"%3\")")
                     .arg(f.renamed)
                     .arg(text, name));
        return us;
    }
    }
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const qint64 n = bench::Records(argc, argv);
    const int repeats = int(qMax<long long>(1, bench::IntOption(argc, argv, "--repeats", 5)));
    const int ops = int(qMax<long long>(1, bench::IntOption(argc, argv, "--ops", 101)));
    const qint64 subtree = qMax<qint64>(2, bench::IntOption(argc, argv, "--subtree", 10000));
    const bool copyOnly = Flag(argc, argv, "--copy-only");
    const char *perfFifo = StringOption(argc, argv, "--perf-control");
    QTemporaryDir dir;
    const QString file = dir.filePath("edit.sqlite");
    const QString smallFile = dir.filePath("edit_small.sqlite");

    TSession large(file, n, subtree);
    {
        // The subtree to copy is loaded first: copies then time the writes.
        Guarded("expanding the source", [&] { large.main->Item(large.fixture.source)->Expand(true); });
        QApplication::processEvents();
        if (large.main->view.Items()->Count() < subtree)
            Fail(QStringLiteral("the source subtree did not load"));
        // The second view: another table over the same connection, as a
        // window with two trees over one database has.
        TBoundView second(large.db);
        TCopyFigures fig;
        PerfControl(perfFifo, "enable");
        for (int r = 0; r < repeats; ++r) {
            RawPeers(file, large, fig);
            CopyAndDelete(large, *large.main, fig.copy, &fig.remove, "copying within one view");
            CopyAndDelete(large, second, fig.copyBetween, nullptr, "copying between two views");
        }
        PerfControl(perfFifo, "disable");
        const double perRecord = 1.0 / double(subtree);
        const double rawInsert = bench::Median(fig.rawInsert);
        const double rawDelete = bench::Median(fig.rawDelete);
        const double copy = bench::Median(fig.copy);
        const double copyBetween = bench::Median(fig.copyBetween);
        const double remove = bench::Median(fig.remove);
        bench::Print("raw_insert_us_per_record", rawInsert * perRecord, "us");
        bench::Print("raw_delete_us_per_record", rawDelete * perRecord, "us");
        bench::Print("copy_us_per_record", copy * perRecord, "us");
        bench::Print("copy_between_views_us_per_record", copyBetween * perRecord, "us");
        bench::PrintRatio("copy_vs_raw_insert_ratio", copy / rawInsert);
        bench::PrintRatio("copy_between_views_vs_raw_insert_ratio", copyBetween / rawInsert);
        bench::Print("delete_us_per_record", remove * perRecord, "us");
        bench::PrintRatio("delete_vs_raw_delete_ratio", remove / rawDelete);
    }
    if (copyOnly)
        return 0;

    // The single writes, in tables of N/10 and N records. The two sizes take
    // turns operation by operation, so that a change in the machine's load
    // reaches both alike.
    TSession small(smallFile, qMax<qint64>(100, n / 10), subtree);
    for (TSession *s : {&small, &large}) {
        Guarded("expanding the parents", [&] {
            s->main->Item(s->fixture.moveFrom)->Expand(false);
            s->main->Item(s->fixture.moveTo)->Expand(false);
            s->main->Item(s->fixture.insertParent)->Expand(false);
        });
        QApplication::processEvents();
    }
    const struct
    {
        TSingle kind;
        const char *name;
    } singles[] = {
        {TSingle::Move, "move_write"},
        {TSingle::Insert, "insert_write"},
        {TSingle::Rename, "rename_write"},
    };
    for (const auto &single : singles) {
        std::vector<double> smallTimes, largeTimes;
        for (int i = 0; i < ops; ++i) {
            smallTimes.push_back(SingleOnce(small, single.kind, i));
            largeTimes.push_back(SingleOnce(large, single.kind, i));
        }
        // Whatever the writes posted runs now, outside the timing.
        QApplication::processEvents();
        small.main->CheckInvariants(single.name);
        large.main->CheckInvariants(single.name);
        const double s = bench::Median(smallTimes), l = bench::Median(largeTimes);
        bench::Print(QByteArray(single.name).append("_us_small").constData(), s, "us");
        bench::Print(QByteArray(single.name).append("_us").constData(), l, "us");
        bench::PrintRatio(QByteArray(single.name).append("_growth_ratio").constData(), l / qMax(1e-9, s));
    }
    return 0;
}
