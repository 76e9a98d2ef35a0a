// The SQL datasets against SQLite files and a PostgreSQL server, and the same
// behaviour table against TMemDataSet where it applies.
//
// PostgreSQL comes from QMV_PG_HOST / QMV_PG_PORT / QMV_PG_USER /
// QMV_PG_DATABASE (scripts/test.sh starts a server and sets them). Without
// them the PostgreSQL rows are skipped, except under CI=true, where they fail.
// Every table this program makes carries a prefix with the process id, since
// several test programs share the server.
#include "fixtures.h"
#include "pgserver.h"
#include "platform/db/tchangegroup.h"
#include "platform/sql/tsqlconnection.h"
#include "platform/sql/tsqlquery.h"
#include "platform/sql/tsqltable.h"
#include "scopedtimezone.h"

#include <QCoreApplication>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QtTest>

using namespace qmv;
using namespace qmv::test;

namespace {

// The listing the ordering rows come from (ids in listing order).
const char *kTree = R"(
A
  B
  C
    D
E
)";

} // namespace

// Has to be expanded directly in a test function, after the kind is fetched and before connect, so
// that a row without a server ends before a connection is tried. The do/while(0) makes it one
// statement and keeps the inner if from taking an else that follows it. Any kind other than
// postgres passes straight through.
#define REQUIRE_BACKEND(kind)                                                                                          \
    do {                                                                                                               \
        if ((kind) == QLatin1String("postgres"))                                                                       \
            QMV_REQUIRE_PG();                                                                                          \
    } while (0)

// Qt Test calls the private slots in the order of declaration, and a slot named like a test with
// _data added supplies that test's rows. The usual path is connect, createNodes, openNodes, some
// writes, then a comparison of the cache (DumpDataSet, cachedRows) with the table (reread,
// selectRows). Tests share the SQLite file, the name counter and the list of PostgreSQL tables,
// but make their tables anew, so a row does not depend on what an earlier one left behind.
class TstSql : public QObject
{
    Q_OBJECT

private:
    // Holds the one SQLite file that connect opens, and removes it with the directory when the
    // test object goes. That is why SQLite tables are not recorded for dropping.
    QTemporaryDir FDir;
    // Grows over the whole run and is never reset. All SQLite rows write to one file and all
    // PostgreSQL rows to one database, so the process id alone would not keep two tables of the
    // same stem apart.
    int FTableCounter = 0;
    // Names as uniqueTable built them, unquoted; cleanupTestCase quotes them when it drops the
    // tables. A test that renames a table has to add the new name itself, as
    // failedRefreshKeepsOldRows does.
    QStringList FPgTables; // dropped at the end

    // Returns an open connection that the caller owns. Two calls with the same kind reach the same
    // database through separate connections, which is how the tests play two clients. Whatever is
    // not sqlite is taken for postgres, so callers handle the memory kind before they get here.
    // Inside this class the name hides QObject::connect, so a signal connection would need the
    // qualified name.
    std::unique_ptr<TSQLConnection> connect(const QString &kind)
    {
        auto c = std::make_unique<TSQLConnection>();
        if (kind == QLatin1String("sqlite")) {
            // No driver name is set on this path, so the SQLite rows also rely on the connection's
            // default driver. The file name is the same on each call: a second connection sees
            // what the first has committed.
            c->SetDatabaseName(FDir.filePath(QStringLiteral("tst_sql.sqlite")));
        } else {
            c->SetDriverName(QStringLiteral("QPSQL"));
            c->SetHostName(qEnvironmentVariable("QMV_PG_HOST"));
            c->SetPort(qEnvironmentVariableIntValue("QMV_PG_PORT"));
            c->SetUserName(qEnvironmentVariable("QMV_PG_USER"));
            c->SetDatabaseName(qEnvironmentVariable("QMV_PG_DATABASE"));
        }
        c->Open();
        return c;
    }

    // Makes a name no other table of this run has: process id, running number, stem. With process
    // 812 and the third call, the stem nodes gives tsql812_3_nodes. PostgreSQL names are recorded
    // before the table exists, so a test that fails halfway still has its table dropped at the
    // end.
    QString uniqueTable(const QString &kind, const QString &stem)
    {
        const QString name =
            QStringLiteral("tsql%1_%2_%3").arg(QCoreApplication::applicationPid()).arg(++FTableCounter).arg(stem);
        if (kind == QLatin1String("postgres"))
            FPgTables.append(name);
        return name;
    }

    // nodes(id key assigned by the database, parent_id -> id, name NOT NULL,
    // amount NUMERIC(12,2), notes memo, data blob), seeded from kTree.
    QString createNodes(const QString &kind, TSQLConnection *c)
    {
        // Returns the unquoted name; q is the quoted form for use in SQL text. Callers that build
        // their own statements have to quote the returned name again.
        const QString t = uniqueTable(kind, QStringLiteral("nodes"));
        const QString q = c->QuoteName(t, true);
        const bool pg = kind == QLatin1String("postgres");
        // The multi-argument arg fills all places in one pass, so %1 serves both as the table and
        // as the target of its own foreign key. That key makes the tests' refusals possible: a
        // parent_id of 999 has no row to point to, and row 3 cannot be deleted while row 4 refers
        // to it. In SQLite the exact type INTEGER PRIMARY KEY is what lets the database assign the
        // id.
        c->ExecSQL(QStringLiteral("CREATE TABLE %1 (id %2 PRIMARY KEY, parent_id INTEGER REFERENCES %1(id), "
                                  "name VARCHAR(40) NOT NULL, amount NUMERIC(12,2), notes TEXT, data %3)")
                       .arg(q, pg ? QStringLiteral("SERIAL") : QStringLiteral("INTEGER"),
                            pg ? QStringLiteral("BYTEA") : QStringLiteral("BLOB")));
        // parents first (the foreign key); the natural order is still id order
        const std::vector<TTreeRow> rows = ParseTreeListing(QString::fromUtf8(kTree));
        // Ids count from 1 and the parsed rows from 0, hence the id - 1 below. Row 3 has to come
        // before row 4, and row 1 before 2 and 3, or the foreign key refuses the insert. The
        // shuffled order also keeps insertion order and id order apart.
        for (int id : {5, 1, 3, 2, 4}) {
            const TTreeRow &r = rows[size_t(id - 1)];
            // Values are bound by name and not pasted into the text. The amount is built as
            // unscaled digits plus a scale: id 3 gives 3 * 100 + 25 = 325 with scale 2, which is
            // 3.25, so each row has an amount its id can be told from.
            c->ExecSQL(QStringLiteral("INSERT INTO %1 (id, parent_id, name, amount) VALUES (:id, :p, :n, :a)").arg(q),
                       {{QStringLiteral("id"), r.Id},
                        {QStringLiteral("p"), r.ParentId},
                        {QStringLiteral("n"), r.Name},
                        {QStringLiteral("a"), Variant::BCD(r.Id.AsInteger() * 100 + 25, 2)}});
        }
        // After this the next assigned id is 101. Without it the sequence would hand out 1 first
        // and an append would collide with a seeded key. The function reads its first argument as
        // an identifier and folds it to lower case, which the plain name survives because it has
        // no capitals.
        if (pg) // the explicit ids above did not move the sequence
            c->ExecSQL(QStringLiteral("SELECT setval(pg_get_serial_sequence('%1', 'id'), 100)").arg(t));
        return t;
    }

    // Opens the nodes for any backend behind the common base class, so one test body serves all
    // kinds. For memory the connection and the table name are ignored and the seeded rows are
    // built here; otherwise the table has to exist and the connection be open. The index is set
    // before opening, and an empty one leaves the dataset's natural order.
    std::unique_ptr<TCustomCachedDataSet> openNodes(const QString &kind, TSQLConnection *c, const QString &table,
                                                    const QString &index = QString())
    {
        if (kind == QLatin1String("memory")) {
            auto ds = std::make_unique<TMemDataSet>();
            // The definitions repeat the columns of createNodes in the same order, since the rows
            // below are lists of values by position. The id is a plain integer here: nothing
            // assigns it, so a test that appends to the memory dataset sets it itself.
            ds->FieldDefs().Add(QStringLiteral("id"), ftInteger);
            ds->FieldDefs().Add(QStringLiteral("parent_id"), ftInteger);
            ds->FieldDefs().Add(QStringLiteral("name"), ftString, 40, true);
            // For a BCD field the size argument is the scale, 2 digits after the point, and the
            // precision is the total of 12, matching NUMERIC(12,2).
            ds->FieldDefs().Add(QStringLiteral("amount"), ftBCD, 2)->SetPrecision(12);
            ds->FieldDefs().Add(QStringLiteral("notes"), ftMemo);
            ds->FieldDefs().Add(QStringLiteral("data"), ftBlob);
            ds->SetIndexFieldNames(index);
            ds->CreateDataSet();
            QList<TRecordValues> rows;
            for (const TTreeRow &r : ParseTreeListing(QString::fromUtf8(kTree)))
                rows.append(
                    {r.Id, r.ParentId, r.Name, Variant::BCD(r.Id.AsInteger() * 100 + 25, 2), Variant(), Variant()});
            ds->LoadRows(rows);
            return ds;
        }
        auto t = std::make_unique<TSQLTable>();
        t->SetConnection(c);
        t->SetTableName(table);
        t->SetIndexFieldNames(index);
        t->Open();
        return t;
    }

    // Adds the column kind and one row per backend. Tests that need a connection, SQL text or a
    // second client pass false, because the memory dataset has none of these.
    static void addBackends(bool withMemory = true)
    {
        QTest::addColumn<QString>("kind");
        if (withMemory)
            QTest::newRow("memory") << QStringLiteral("memory");
        QTest::newRow("sqlite") << QStringLiteral("sqlite");
        QTest::newRow("postgres") << QStringLiteral("postgres");
    }

    // Everything the table holds, read by a fresh dataset in key order.
    QString reread(const QString &kind, TSQLConnection *c, const QString &table, const QString &fields)
    {
        // A new dataset has no cache to fall back on, so the result is what the database returns.
        // It reads over the connection it is given and therefore also sees that connection's
        // uncommitted writes; to prove a commit, the tests read over a fresh connection instead.
        auto ds = openNodes(kind, c, table, QStringLiteral("id"));
        return DumpDataSet(ds.get(), fields);
    }

    // Writes of a change-group script, ';'-separated, on the nodes table:
    //   a:PARENT:NAME        Append and Post (the database assigns the id)
    //   e:ID:FIELD:VALUE     Locate, Edit, set FIELD (empty VALUE: Null), Post
    //   d:ID                 Locate, Delete
    static void runWrites(TDataSet *ds, const QString &script)
    {
        // An empty part becomes Null, anything else a string that the field converts to its own
        // type. So a::T appends a root named T, and e:3:parent_id: turns record 3 into a root.
        const auto value = [](const QString &t) { return t.isEmpty() ? Variant() : Variant(t); };
        for (const QString &step : script.split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
            // Empty parts are kept here, unlike in the split by step, because an empty part means
            // Null. An edit needs its last colon even without a value, or p.at(3) would be out of
            // range. Names and values can hold neither a colon nor a semicolon.
            const QStringList p = step.split(QLatin1Char(':'));
            if (p.at(0) == QLatin1String("a")) {
                ds->Append();
                ds->FieldByName(QStringLiteral("parent_id"))->SetAsVariant(value(p.at(1)));
                ds->FieldByName(QStringLiteral("name"))->SetAsString(p.at(2));
                ds->Post();
                continue;
            }
            // Stops the script when the id is missing; otherwise the edit or delete would hit
            // whichever record the cursor happens to be on. An exception here or from Post leaves
            // the steps already done in place, and undoing them is up to the caller's change group
            // or transaction.
            if (!ds->Locate(QStringLiteral("id"), p.at(1).toInt()))
                throw EDatabaseError(QStringLiteral("no record for ") + step);
            if (p.at(0) == QLatin1String("e")) {
                ds->Edit();
                ds->FieldByName(p.at(2))->SetAsVariant(value(p.at(3)));
                ds->Post();
            } else {
                ds->Delete();
            }
        }
    }

    // The rows as another statement on the connection sees them, in id order.
    static QString selectRows(TSQLConnection *c, const QString &table)
    {
        // Reads past the dataset's cache but on the same connection, so writes of an open
        // transaction are included. The three columns and the order by id match cachedRows, which
        // lets the two strings be compared directly.
        TSQLQuery q;
        q.SetConnection(c);
        q.SetSQL(QStringLiteral("SELECT id, parent_id, name FROM %1 ORDER BY id").arg(c->QuoteName(table, true)));
        q.Open();
        return DumpDataSet(&q);
    }

    // The cache in id order, as selectRows shows the table.
    static QString cachedRows(TCustomCachedDataSet *ds)
    {
        // The index is switched to id for the dump and then put back, so a dataset ordered by
        // parent_id can be compared with selectRows. No refresh takes place: the string shows what
        // the cache holds, including a mistake a refresh would hide.
        const QString index = ds->IndexFieldNames();
        ds->SetIndexFieldNames(QStringLiteral("id"));
        const QString rows = DumpDataSet(ds, QStringLiteral("id;parent_id;name"));
        ds->SetIndexFieldNames(index);
        return rows;
    }

private slots:
    // When this check fails Qt Test does not run the test functions, which would otherwise each
    // fail for want of a place for the SQLite file.
    void initTestCase() { QVERIFY(FDir.isValid()); }

    void cleanupTestCase()
    {
        // Without this a run that made no PostgreSQL tables would still try to reach a server.
        if (FPgTables.isEmpty() || !PgConfigured())
            return;
        auto c = connect(QStringLiteral("postgres"));
        // A listed table may be gone already, since some tests drop or rename theirs, hence IF
        // EXISTS. Each drop is guarded on its own instead of the loop as a whole.
        for (const QString &t : FPgTables)
            Guarded([&] { c->ExecSQL(QStringLiteral("DROP TABLE IF EXISTS %1 CASCADE").arg(c->QuoteName(t, true))); });
    }

    // --- the behaviour table -------------------------------------------------------------

    void openAndOrder_data() { addBackends(); }
    // With the index on parent_id the two roots 1 and 5 come first, then the children of 1, then
    // the child of 3. Setting another index on the open dataset has to reorder the records already
    // read, with no new Open.
    void openAndOrder()
    {
        QFETCH(QString, kind);
        REQUIRE_BACKEND(kind);
        // The memory row has neither connection nor table. c stays null and c.get() passes that
        // null on, which openNodes ignores for this kind.
        std::unique_ptr<TSQLConnection> c = kind == QLatin1String("memory") ? nullptr : connect(kind);
        const QString table = c ? createNodes(kind, c.get()) : QString();
        auto ds = openNodes(kind, c.get(), table, QStringLiteral("parent_id"));
        // Null parents first, ties in key order
        QCOMPARE(DumpDataSet(ds.get(), QStringLiteral("id;parent_id;name;amount")),
                 QStringLiteral("1,,A,1.25;5,,E,5.25;2,1,B,2.25;3,1,C,3.25;4,3,D,4.25"));
        ds->SetIndexFieldNames(QStringLiteral("name"));
        QCOMPARE(DumpDataSet(ds.get(), QStringLiteral("name")), QStringLiteral("A;B;C;D;E"));
        ds->CheckInvariants();
    }

    void columnTypes_data() { addBackends(false); }
    // Checks what field definitions a table gets from the database alone, with none supplied by
    // the program.
    void columnTypes()
    {
        QFETCH(QString, kind);
        REQUIRE_BACKEND(kind);
        auto c = connect(kind);
        auto ds = openNodes(kind, c.get(), createNodes(kind, c.get()));
        QCOMPARE(ds->FieldByName(QStringLiteral("id"))->DataType(), ftAutoInc);
        // The width of a plain INTEGER differs by backend: SQLite's is taken as a 64-bit field, as
        // sqliteTypeNames also shows, so both integer types are accepted.
        QVERIFY(ds->FieldByName(QStringLiteral("parent_id"))->DataType() == ftInteger
                || ds->FieldByName(QStringLiteral("parent_id"))->DataType() == ftLargeint);
        QCOMPARE(ds->FieldByName(QStringLiteral("name"))->DataType(), ftString);
        QCOMPARE(ds->FieldDefs().Find(QStringLiteral("name"))->Size(), 40);
        QVERIFY(ds->FieldDefs().Find(QStringLiteral("name"))->Required());
        QCOMPARE(ds->FieldByName(QStringLiteral("amount"))->DataType(), ftBCD);
        QCOMPARE(ds->FieldDefs().Find(QStringLiteral("amount"))->Size(), 2);
        QCOMPARE(ds->FieldByName(QStringLiteral("notes"))->DataType(), ftMemo);
        QCOMPARE(ds->FieldByName(QStringLiteral("data"))->DataType(), ftBlob);
        // The cast holds because openNodes makes a TSQLTable for both kinds this test runs with;
        // it would be wrong for memory. No key was named, so the id in the list comes from the
        // table's primary key.
        QCOMPARE(static_cast<TSQLTable *>(ds.get())->ActiveKeyFields(), QStringList{QStringLiteral("id")});
    }

    // The database gives the written row back (its defaults, its identity)
    // in its own kinds: SQLite a whole-number REAL as an integer, PostgreSQL
    // a double as text. Stored unconverted, 7 read as 3.5e-323 and -1 as nan
    // until the next Refresh, and an edit then wrote that back.
    void postedRealValue_readsBackAsWritten_data() { addBackends(false); }
    // Checks the field at three moments: after the insert was posted, after an edit of another
    // column was posted, and in the table itself. There is deliberately no Refresh in between, as
    // that would replace the values Post put in the cache.
    void postedRealValue_readsBackAsWritten()
    {
        QFETCH(QString, kind);
        REQUIRE_BACKEND(kind);
        auto c = connect(kind);
        const QString t = uniqueTable(kind, QStringLiteral("reals"));
        const QString q = c->QuoteName(t, true);
        const bool pg = kind == QLatin1String("postgres");
        c->ExecSQL(QStringLiteral("CREATE TABLE %1 (id INTEGER PRIMARY KEY, w %2, name VARCHAR(10))")
                       .arg(q, pg ? QStringLiteral("DOUBLE PRECISION") : QStringLiteral("REAL")));
        TSQLTable ds;
        ds.SetConnection(c.get());
        ds.SetTableName(t);
        ds.Open();
        QCOMPARE(ds.FieldByName(QStringLiteral("w"))->DataType(), ftFloat);
        // Three whole numbers, including a negative one and zero, are the cases where the kind
        // that comes back may differ from a double; 2.5 has a fraction and serves as the contrast.
        // The ids are i + 1, so the loops below meet the values in this order.
        const QList<double> values{7.0, -1.0, 0.0, 2.5};
        for (int i = 0; i < values.size(); ++i)
            ds.AppendRecord({i + 1, values[i], QStringLiteral("n")});
        ds.First();
        for (double v : values) {
            QCOMPARE(ds.FieldByName(QStringLiteral("w"))->AsFloat(), v);
            ds.Edit();
            ds.FieldByName(QStringLiteral("name"))->SetAsString(QStringLiteral("edited"));
            ds.Post();
            QCOMPARE(ds.FieldByName(QStringLiteral("w"))->AsFloat(), v);
            ds.Next();
        }
        ds.CheckInvariants();
        // Reads with a plain Qt query, past the dataset classes, so a conversion error that
        // cancels itself out on the way in and out would still show.
        QSqlQuery check(c->Database());
        QVERIFY(check.exec(QStringLiteral("SELECT w FROM %1 ORDER BY id").arg(q)));
        for (double v : values) {
            QVERIFY(check.next());
            QCOMPARE(check.value(0).toDouble(), v);
        }
    }

    // The record an insert leaves in the cache is the row the database
    // stores, even where the column turns the value into another one (a
    // numeric column takes a numeric text as a number, NaN is kept as Null,
    // a real keeps 15 or so digits, a broken UTF-16 text comes back repaired).
    // A field type the program chose may differ from the column's.
    void postedInsert_cachesTheStoredRow_data()
    {
        QTest::addColumn<QString>("declared");
        QTest::addColumn<int>("fieldType"); // ftUnknown: the field the column gives
        QTest::addColumn<Variant>("value");
        // Stands for no choice of field type: the test then adds no field definitions and takes
        // the type the column gives.
        const int column = int(ftUnknown);
        QTest::newRow("integer") << "INTEGER" << column << Variant(qint64(5));
        // A column of integer affinity turns the text 007 into the number 7, so the cached record
        // must not go on showing the three characters that were posted. The word in the next row
        // cannot be converted and stays text in the same kind of column.
        QTest::newRow("numericTextIntoIntegerColumn") << "INTEGER" << int(ftString) << Variant(QStringLiteral("007"));
        QTest::newRow("wordIntoIntegerColumn") << "INTEGER" << int(ftString) << Variant(QStringLiteral("seven"));
        QTest::newRow("decimalTextIntoNumericColumn") << "NUMERIC" << int(ftString) << Variant(QStringLiteral("1.50"));
        QTest::newRow("integerIntoTextColumn") << "TEXT" << int(ftInteger) << Variant(7);
        QTest::newRow("realIntoTextColumn") << "TEXT" << int(ftFloat) << Variant(2.5);
        QTest::newRow("integerIntoRealColumn") << "REAL" << int(ftInteger) << Variant(7);
        QTest::newRow("wholeRealIntoNumericColumn") << "NUMERIC" << int(ftFloat) << Variant(3.0);
        QTest::newRow("nanIntoRealColumn") << "REAL" << column << Variant(std::nan(""));
        // These are 18 significant digits, 1234567890123456.78, more than a double can hold
        // exactly. It shows whether cache and table lose the same digits.
        QTest::newRow("decimalBeyondDouble") << "NUMERIC(18,2)" << column
                                             << Variant::BCD(123456789012345678LL, 2);
        QTest::newRow("wholeDecimal") << "NUMERIC(12,2)" << column << Variant::BCD(300, 2);
        // A high surrogate with no low one after it is not valid UTF-16, so the text cannot be
        // stored as it stands.
        QTest::newRow("loneSurrogate") << "TEXT" << column
                                       << Variant(QStringLiteral("a") + QChar(0xD800) + QStringLiteral("b"));
        // With an empty type the statement declares just the column name v, and SQLite then
        // converts nothing: the text 42 stays text.
        QTest::newRow("textIntoUntypedColumn") << "" << int(ftString) << Variant(QStringLiteral("42"));
        QTest::newRow("date") << "DATE" << column << Variant(QDate(2024, 2, 29));
        QTest::newRow("dateTime") << "TIMESTAMP" << column
                                  << Variant(QDateTime(QDate(2023, 12, 31), QTime(23, 59, 58, 500)));
        // The length is given because the value starts with a zero byte; without it the array
        // would end there and be empty.
        QTest::newRow("blob") << "BLOB" << column << Variant(QByteArray("\0\1\2", 3));
        QTest::newRow("null") << "TEXT" << column << Variant();
    }
    // No expected value is written down. The test posts through one table, opens a second one with
    // the same field types and requires both to show the same text, so the rows need not spell out
    // SQLite's conversions.
    void postedInsert_cachesTheStoredRow()
    {
        QFETCH(QString, declared);
        QFETCH(int, fieldType);
        QFETCH(Variant, value);
        REQUIRE_BACKEND(QStringLiteral("sqlite"));
        auto c = connect(QStringLiteral("sqlite"));
        const QString t = uniqueTable(QStringLiteral("sqlite"), QStringLiteral("stored"));
        c->ExecSQL(QStringLiteral("CREATE TABLE %1 (id INTEGER PRIMARY KEY, v %2)").arg(c->QuoteName(t, true), declared));
        auto open = [&](TSQLTable &ds) {
            ds.SetConnection(c.get());
            ds.SetTableName(t);
            // Definitions have to be in place before Open. Both tables go through this lambda,
            // because a difference in field type alone could make the two texts differ. Strings
            // get a length of 20, the other types no size.
            if (fieldType != int(ftUnknown)) {
                ds.FieldDefs().Add(QStringLiteral("id"), ftInteger);
                ds.FieldDefs().Add(QStringLiteral("v"), TFieldType(fieldType), fieldType == int(ftString) ? 20 : 0);
            }
            ds.Open();
        };
        // what the value's own kind reads as: the field's text, or Null
        auto shown = [](TField *f) { return f->IsNull() ? QStringLiteral("<null>") : f->AsString(); };
        TSQLTable written;
        open(written);
        written.Append();
        written.FieldByName(QStringLiteral("id"))->SetAsInteger(1);
        written.FieldByName(QStringLiteral("v"))->SetAsVariant(value);
        written.Post();
        // Taken right after Post and before anything is read again, so it shows the record Post
        // left in the cache. Null is shown as a word of its own, which keeps it apart from an
        // empty string.
        const QString cached = shown(written.FieldByName(QStringLiteral("v")));
        TSQLTable read;
        open(read);
        QVERIFY(read.Locate(QStringLiteral("id"), 1));
        QCOMPARE(cached, shown(read.FieldByName(QStringLiteral("v"))));
        written.CheckInvariants();
    }

    // Only the leading column of an index counts: an index on (name,
    // parent_id) does not answer a search by parent_id.
    void hasIndexOn_data() { addBackends(false); }
    // The table is never opened: HasIndexOn has to find its answer from the connection and the
    // table name alone.
    void hasIndexOn()
    {
        QFETCH(QString, kind);
        REQUIRE_BACKEND(kind);
        auto c = connect(kind);
        const QString t = uniqueTable(kind, QStringLiteral("idx"));
        const QString q = c->QuoteName(t, true);
        c->ExecSQL(QStringLiteral("CREATE TABLE %1 (id INTEGER PRIMARY KEY, parent_id INTEGER, name VARCHAR(10),"
                                  " code INTEGER)")
                       .arg(q));
        c->ExecSQL(QStringLiteral("CREATE INDEX %1 ON %2 (name, parent_id)")
                       .arg(c->QuoteName(t + QStringLiteral("_np"), false), q));
        TSQLTable ds;
        ds.SetConnection(c.get());
        ds.SetTableName(t);
        // No index was created for id; the primary key counts as one.
        QVERIFY(ds.HasIndexOn(QStringLiteral("id")));
        QVERIFY(ds.HasIndexOn(QStringLiteral("name")));
        QVERIFY(!ds.HasIndexOn(QStringLiteral("parent_id")));
        QVERIFY(!ds.HasIndexOn(QStringLiteral("code")));
        // Field names are matched without regard to case, though the column was created in lower
        // case.
        QVERIFY(ds.HasIndexOn(QStringLiteral("NAME")));
        c->ExecSQL(QStringLiteral("CREATE INDEX %1 ON %2 (parent_id)")
                       .arg(c->QuoteName(t + QStringLiteral("_p"), false), q));
        // The same question was answered no a moment ago. An answer kept from the earlier call
        // would now be stale, so the new index has to be noticed on a dataset that stays as it is.
        QVERIFY(ds.HasIndexOn(QStringLiteral("parent_id")));
    }

    void appendEditDelete_data() { addBackends(); }
    // Follows one record through each kind of write and checks both content and position under an
    // index on parent_id. The cache is changed in place; the table is read again only at the end,
    // to show that the two agree.
    void appendEditDelete()
    {
        QFETCH(QString, kind);
        REQUIRE_BACKEND(kind);
        const bool sql = kind != QLatin1String("memory");
        std::unique_ptr<TSQLConnection> c = sql ? connect(kind) : nullptr;
        const QString table = c ? createNodes(kind, c.get()) : QString();
        auto ds = openNodes(kind, c.get(), table, QStringLiteral("parent_id"));

        ds->Append();
        // The memory dataset assigns no ids, so the test picks 101. The SQL backends get Null and
        // must hand the assigned id back.
        if (!sql)
            ds->FieldByName(QStringLiteral("id"))->SetAsInteger(101);
        ds->FieldByName(QStringLiteral("parent_id"))->SetAsInteger(5);
        ds->FieldByName(QStringLiteral("name"))->SetAsString(QStringLiteral("F"));
        ds->Post();
        // the database assigned the key and it is in the record
        QVERIFY(!ds->FieldByName(QStringLiteral("id"))->IsNull());
        const int newId = ds->FieldByName(QStringLiteral("id"))->AsInteger();
        // Only a lower bound is checked, because the number depends on the backend: SQLite takes
        // one more than the largest id, which is 6, while the PostgreSQL sequence was set to go on
        // at 101.
        QVERIFY(newId > 5);
        QCOMPARE(ds->FieldByName(QStringLiteral("name"))->AsString(), QStringLiteral("F"));
        ds->CheckInvariants();
        // F has parent 5, the highest parent in the table, so it sorts behind D, whose parent is
        // 3.
        QCOMPARE(DumpDataSet(ds.get(), QStringLiteral("name")), QStringLiteral("A;E;B;C;D;F"));

        QVERIFY(ds->Locate(QStringLiteral("id"), 3));
        ds->Edit();
        ds->FieldByName(QStringLiteral("name"))->SetAsString(QStringLiteral("C2"));
        ds->FieldByName(QStringLiteral("parent_id"))->SetAsInteger(5); // moves in the order
        ds->Post();
        // Post moved the record behind F, and the cursor has to go with it and not stay at the old
        // position.
        QCOMPARE(ds->FieldByName(QStringLiteral("id"))->AsInteger(), 3);
        // Record 4 is a leaf, so the foreign key allows the delete. Its former neighbour 3 now
        // sits under 5, which is why the expected order has no record left from parent 3.
        QVERIFY(ds->Locate(QStringLiteral("id"), 4));
        ds->Delete();
        ds->CheckInvariants();
        const QString expected = QStringLiteral("A;E;B;F;C2"); // a moved record goes after its equals
        QCOMPARE(DumpDataSet(ds.get(), QStringLiteral("name")), expected);
        if (sql) {
            QCOMPARE(reread(kind, c.get(), table, QStringLiteral("id;parent_id;name")),
                     QStringLiteral("1,,A;2,1,B;3,5,C2;5,,E;%1,5,F").arg(newId));
        }
    }

    void bookmarksLocateFilter_data() { addBackends(); }
    // Works on the order A, E, B, C, D that the index on parent_id gives. B is deleted between
    // taking and using the bookmark, so a bookmark that was merely a position would now point past
    // D.
    void bookmarksLocateFilter()
    {
        QFETCH(QString, kind);
        REQUIRE_BACKEND(kind);
        std::unique_ptr<TSQLConnection> c = kind == QLatin1String("memory") ? nullptr : connect(kind);
        const QString table = c ? createNodes(kind, c.get()) : QString();
        auto ds = openNodes(kind, c.get(), table, QStringLiteral("parent_id"));
        QVERIFY(ds->Locate(QStringLiteral("name"), QStringLiteral("D")));
        const TBookmark d = ds->GetBookmark();
        QVERIFY(ds->Locate(QStringLiteral("id"), 2));
        ds->Delete(); // another record goes
        ds->First();
        ds->GotoBookmark(d);
        QCOMPARE(ds->FieldByName(QStringLiteral("name"))->AsString(), QStringLiteral("D"));
        QVERIFY(ds->Locate(QStringLiteral("parent_id"), 1)); // first in dataset order
        // B also had parent 1 and came first, but it was deleted above, which leaves C as the
        // first match.
        QCOMPARE(ds->FieldByName(QStringLiteral("name"))->AsString(), QStringLiteral("C"));
        QVERIFY(ds->Locate(QStringLiteral("name"), QStringLiteral("e"), {loCaseInsensitive}));
        // A search that finds nothing returns false and leaves the cursor alone; the next line
        // still reads E from the search before it.
        QVERIFY(!ds->Locate(QStringLiteral("id"), 99));
        QCOMPARE(ds->FieldByName(QStringLiteral("name"))->AsString(), QStringLiteral("E"));
        ds->SetFilter(QStringLiteral("parent_id = 1 OR parent_id IS NULL"));
        ds->SetFiltered(true);
        // The filter keeps the roots A and E and the child C of 1. D drops out because its parent
        // is 3. The record count follows the filter as well, 3 and not 4.
        QCOMPARE(DumpDataSet(ds.get(), QStringLiteral("name")), QStringLiteral("A;E;C"));
        QCOMPARE(ds->RecordCount(), 3);
        ds->CheckInvariants();
    }

    // Values that break string-built SQL or lossy conversions.
    void valuesRoundTrip_data() { addBackends(false); }
    // Writes the values through one dataset, closes it, and reads them with another, so nothing
    // can come from the first one's cache.
    void valuesRoundTrip()
    {
        QFETCH(QString, kind);
        REQUIRE_BACKEND(kind);
        auto c = connect(kind);
        const QString table = createNodes(kind, c.get());
        const QString evil = QStringLiteral("x'); drop table t; --");
        // Has line breaks, both kinds of quotes, letters outside ASCII and a character beyond the
        // 16-bit range, which takes two units in a QString and four bytes in UTF-8.
        const QString memo = QStringLiteral("line 1\nline 2 \u00e9\u4e2d \U0001F600\n\"quoted\" 'single'");
        QByteArray blob;
        // All 256 byte values once, then 70000 zero bytes, 70256 bytes in total. The zeros would
        // expose a step that treats the data as zero-terminated text, and the size one that cuts
        // long values.
        for (int i = 0; i < 256; ++i)
            blob.append(char(i));
        blob.append(QByteArray(70000, '\0'));
        {
            auto ds = openNodes(kind, c.get(), table);
            ds->Append();
            ds->FieldByName(QStringLiteral("name"))->SetAsString(evil);
            ds->FieldByName(QStringLiteral("notes"))->SetAsString(memo);
            ds->FieldByName(QStringLiteral("data"))->SetAsBytes(blob);
            // The unscaled number has 12 digits, the full precision of the column, and with scale
            // 2 reads 1234567890.12.
            ds->FieldByName(QStringLiteral("amount"))->SetValue(Variant::BCD(123456789012LL, 2));
            ds->Post();
            // and through a blob stream on an edit
            ds->Edit();
            {
                // Opened for reading and writing and moved to the end, so the four bytes are added
                // to the existing content instead of replacing it. The inner block ends the stream
                // before Post is called, so the write is complete by then.
                auto s = ds->CreateBlobStream(ds->FieldByName(QStringLiteral("data")), bmReadWrite);
                s->Seek(0, soEnd);
                s->WriteBuffer("tail", 4);
            }
            ds->Post();
        }
        auto ds = openNodes(kind, c.get(), table);
        QVERIFY(ds->Locate(QStringLiteral("name"), evil));
        QCOMPARE(ds->FieldByName(QStringLiteral("notes"))->AsString(), memo);
        QCOMPARE(ds->FieldByName(QStringLiteral("data"))->AsBytes(), blob + "tail");
        QCOMPARE(ds->FieldByName(QStringLiteral("amount"))->AsString(), QStringLiteral("1234567890.12"));
        // Five seeded rows and the one appended here.
        QCOMPARE(ds->RecordCount(), 6); // the table is still there, with every row
    }

    void transactions_data() { addBackends(false); }
    // Uses the connection's own transaction calls, not a change group. After a plain Rollback the
    // test refreshes the dataset before it looks at the rows.
    void transactions()
    {
        QFETCH(QString, kind);
        REQUIRE_BACKEND(kind);
        auto c = connect(kind);
        const QString table = createNodes(kind, c.get());
        auto ds = openNodes(kind, c.get(), table);
        c->StartTransaction();
        QVERIFY(c->InTransaction());
        // Transactions do not nest through this call. The refused second start must leave the
        // first one running, since the rollback below still has to undo the writes.
        QVERIFY_THROWS_EXCEPTION(EDatabaseError, c->StartTransaction());
        ds->AppendRecord({Variant(), 1, QStringLiteral("rolled back")});
        QVERIFY(ds->Locate(QStringLiteral("id"), 2));
        ds->Delete();
        c->Rollback();
        QVERIFY(!c->InTransaction());
        // The cache has taken part in the append and the delete; reading again brings it back in
        // line with the table, where neither happened.
        ds->Refresh();
        QCOMPARE(DumpDataSet(ds.get(), QStringLiteral("name")), QStringLiteral("A;B;C;D;E"));

        c->StartTransaction();
        ds->AppendRecord({Variant(), 1, QStringLiteral("committed")});
        // a refused write inside the transaction leaves it usable
        ds->Append();
        ds->FieldByName(QStringLiteral("name"))->SetAsString(QStringLiteral("orphan"));
        ds->FieldByName(QStringLiteral("parent_id"))->SetAsInteger(999);
        // Parent 999 does not exist. In PostgreSQL a failed statement normally makes the whole
        // transaction unusable until it is rolled back, so the Commit below can keep the earlier
        // append only if the refused write was confined, as a savepoint does.
        QVERIFY_THROWS_EXCEPTION(EDBEngineError, ds->Post());
        ds->Cancel();
        c->Commit();
        QCOMPARE(reread(kind, c.get(), table, QStringLiteral("name")), QStringLiteral("A;B;C;D;E;committed"));
    }

    // A write the database refuses: its message, and the edit is still there.
    void refusedWriteKeepsEdit_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("inserting");
        for (const char *k : {"sqlite", "postgres"}) {
            QTest::addRow("%s_insertBreaksForeignKey", k) << QString::fromLatin1(k) << true;
            QTest::addRow("%s_updateBreaksForeignKey", k) << QString::fromLatin1(k) << false;
        }
    }
    // The same violation is reached by an insert and by an update of record 2. In both cases the
    // dataset has to stay in the state it was in, with the refused value still in the field, so
    // that a user could correct it or cancel.
    void refusedWriteKeepsEdit()
    {
        QFETCH(QString, kind);
        QFETCH(bool, inserting);
        REQUIRE_BACKEND(kind);
        auto c = connect(kind);
        const QString table = createNodes(kind, c.get());
        auto ds = openNodes(kind, c.get(), table);
        if (inserting) {
            ds->Append();
            ds->FieldByName(QStringLiteral("name"))->SetAsString(QStringLiteral("orphan"));
        } else {
            QVERIFY(ds->Locate(QStringLiteral("id"), 2));
            ds->Edit();
        }
        ds->FieldByName(QStringLiteral("parent_id"))->SetAsInteger(999);
        QString message;
        // Catches the engine's error alone; another type of exception escapes and fails the row.
        // If nothing is thrown the message stays empty and the check below fails.
        try {
            ds->Post();
        } catch (const EDBEngineError &e) {
            message = e.Message();
        }
        // The two databases word the violation differently and SQLite writes the term in capitals,
        // hence the comparison without case.
        QVERIFY2(message.contains(QLatin1String("foreign key"), Qt::CaseInsensitive), qPrintable(message));
        QCOMPARE(ds->State(), inserting ? dsInsert : dsEdit);
        QCOMPARE(ds->FieldByName(QStringLiteral("parent_id"))->AsInteger(), 999);
        ds->Cancel();
        ds->CheckInvariants();
        QCOMPARE(reread(kind, c.get(), table, QStringLiteral("id;parent_id")), QStringLiteral("1,;2,1;3,1;4,3;5,"));
    }

    void refreshKeepsCursor_data() { addBackends(false); }
    // A second connection changes, deletes and inserts rows behind the dataset's back; Refresh
    // then has to find the current record by its key, at its new place in the order.
    void refreshKeepsCursor()
    {
        QFETCH(QString, kind);
        REQUIRE_BACKEND(kind);
        auto c = connect(kind);
        auto other = connect(kind);
        const QString table = createNodes(kind, c.get());
        const QString q = c->QuoteName(table, true);
        auto ds = openNodes(kind, c.get(), table, QStringLiteral("parent_id"));
        QVERIFY(ds->Locate(QStringLiteral("id"), 3));
        other->ExecSQL(QStringLiteral("UPDATE %1 SET name = 'C changed', parent_id = 5 WHERE id = 3").arg(q));
        other->ExecSQL(QStringLiteral("DELETE FROM %1 WHERE id = 4").arg(q));
        other->ExecSQL(QStringLiteral("INSERT INTO %1 (id, parent_id, name) VALUES (50, NULL, '0 first')").arg(q));
        ds->Refresh();
        QCOMPARE(ds->FieldByName(QStringLiteral("id"))->AsInteger(), 3);
        QCOMPARE(ds->FieldByName(QStringLiteral("name"))->AsString(), QStringLiteral("C changed"));
        // The roots are now 1, 5 and 50, then comes 2 under parent 1, then 3, which moved to
        // parent 5. Record 4 is gone.
        QCOMPARE(DumpDataSet(ds.get(), QStringLiteral("id")), QStringLiteral("1;5;50;2;3"));
        ds->CheckInvariants();
        // the current record deleted elsewhere: the cursor lands on a record
        other->ExecSQL(QStringLiteral("DELETE FROM %1 WHERE id = 3").arg(q));
        ds->Refresh();
        QVERIFY(!ds->Eof());
        // Five rows at the start, one deleted, one inserted, one deleted.
        QCOMPARE(ds->RecordCount(), 4);
        ds->CheckInvariants();
    }

    // A Refresh whose read fails (the table renamed or dropped by another
    // client, or a value mid-read the field cannot hold) leaves the rows read
    // before, with the cursor, the bookmarks and Locate; the dataset stays
    // usable and a later read that completes shows the table again.
    void failedRefreshKeepsOldRows_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("how");
        for (const char *k : {"sqlite", "postgres"}) {
            QTest::addRow("%s_tableRenamed", k) << QString::fromLatin1(k) << QStringLiteral("rename");
            QTest::addRow("%s_tableDropped", k) << QString::fromLatin1(k) << QStringLiteral("drop");
        }
        // SQLite keeps text in a NUMERIC column: rows 1-3 are stored before row 4 fails
        QTest::addRow("sqlite_badValueMidRead") << QStringLiteral("sqlite") << QStringLiteral("value");
    }
    // Runs in three stages: spoil the table from a second connection, let Refresh fail and compare
    // everything with the state before, then repair the table and refresh again. The dropped table
    // cannot be repaired, so that row ends early with its own checks.
    void failedRefreshKeepsOldRows()
    {
        QFETCH(QString, kind);
        QFETCH(QString, how);
        REQUIRE_BACKEND(kind);
        auto c = connect(kind);
        auto other = connect(kind);
        const QString table = createNodes(kind, c.get());
        const QString q = c->QuoteName(table, true);
        const QString moved = table + QStringLiteral("_moved");
        // Recorded beforehand, in case the test stops while the table bears the other name.
        if (kind == QLatin1String("postgres"))
            FPgTables.append(moved);
        auto ds = openNodes(kind, c.get(), table, QStringLiteral("parent_id"));
        // The bookmark is put on record 4 and the cursor then on record 3, so that the two are
        // checked separately after the failure.
        QVERIFY(ds->Locate(QStringLiteral("id"), 4));
        const TBookmark bm = ds->GetBookmark();
        QVERIFY(ds->Locate(QStringLiteral("id"), 3));
        const QString fields = QStringLiteral("id;parent_id;name;amount");
        const QString before = DumpDataSet(ds.get(), fields);
        const int recNo = ds->RecNo();

        // Gives the table a difference from the cache in its first row. If a failing read replaced
        // records as it went, the new name would show up, above all in the row where the error
        // comes at record 4.
        other->ExecSQL(QStringLiteral("UPDATE %1 SET name = 'A elsewhere' WHERE id = 1").arg(q));
        if (how == QLatin1String("rename"))
            other->ExecSQL(QStringLiteral("ALTER TABLE %1 RENAME TO %2").arg(q, other->QuoteName(moved, true)));
        else if (how == QLatin1String("drop"))
            other->ExecSQL(QStringLiteral("DROP TABLE %1").arg(q));
        else
            other->ExecSQL(QStringLiteral("UPDATE %1 SET amount = 'three' WHERE id = 4").arg(q));
        QString message;
        try {
            ds->Refresh();
        } catch (const EDatabaseError &e) {
            message = e.Message();
        }
        QVERIFY2(!message.isEmpty(), "the failed read was reported as success");
        // The message has to name the culprit: the field when a value cannot be held, the table
        // when it cannot be found.
        QVERIFY2(how == QLatin1String("value") ? message.contains(QStringLiteral("amount")) : message.contains(table),
                 qPrintable(message));

        ds->CheckInvariants();
        QCOMPARE(ds->State(), dsBrowse);
        QCOMPARE(ds->RecNo(), recNo);
        QCOMPARE(ds->FieldByName(QStringLiteral("id"))->AsInteger(), 3);
        QCOMPARE(DumpDataSet(ds.get(), fields), before);
        QCOMPARE(ds->RecordCount(), 5);
        QVERIFY(ds->BookmarkValid(bm));
        ds->GotoBookmark(bm);
        QCOMPARE(ds->FieldByName(QStringLiteral("name"))->AsString(), QStringLiteral("D"));
        // Also puts the cursor on record 1, where the successful refresh further down expects it.
        // The next search fails and therefore does not move it.
        QVERIFY(ds->Locate(QStringLiteral("name"), QStringLiteral("A")));
        QVERIFY(!ds->Locate(QStringLiteral("name"), QStringLiteral("A elsewhere")));

        if (how == QLatin1String("rename"))
            other->ExecSQL(QStringLiteral("ALTER TABLE %1 RENAME TO %2").arg(other->QuoteName(moved, true), q));
        else if (how == QLatin1String("value"))
            other->ExecSQL(QStringLiteral("UPDATE %1 SET amount = 4.25 WHERE id = 4").arg(q));
        if (how == QLatin1String("drop")) {
            // A repeated failure must not wear the old rows down. Only Close gives them up, and
            // the Open after it fails because there is no table left to read.
            QVERIFY_THROWS_EXCEPTION(EDatabaseError, ds->Refresh()); // and again: nothing changes
            QCOMPARE(DumpDataSet(ds.get(), fields), before);
            ds->Close();
            QVERIFY_THROWS_EXCEPTION(EDatabaseError, ds->Open());
            return;
        }
        ds->Refresh();
        ds->CheckInvariants();
        QCOMPARE(ds->FieldByName(QStringLiteral("id"))->AsInteger(), 1); // where the Locate above left it
        QCOMPARE(ds->FieldByName(QStringLiteral("name"))->AsString(), QStringLiteral("A elsewhere"));
        QVERIFY(!ds->BookmarkValid(bm)); // the records were read anew
        // and writes through again
        ds->Edit();
        // The edit is made on the record as just read. Were the old name still remembered as the
        // original value, the post would be refused as a conflict with the other client.
        ds->FieldByName(QStringLiteral("name"))->SetAsString(QStringLiteral("A again"));
        ds->Post();
        QCOMPARE(reread(kind, c.get(), table, QStringLiteral("name")), QStringLiteral("A again;B;C;D;E"));
    }

    // Two clients, one record. Same column: the second post is refused and
    // keeps its edit; after resolving, both clients' values are in the table.
    // Different columns: both posts succeed and neither overwrites the other.
    void twoClientsEditOneRecord_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("sameColumn");
        for (const char *k : {"sqlite", "postgres"}) {
            QTest::addRow("%s_sameColumn", k) << QString::fromLatin1(k) << true;
            QTest::addRow("%s_otherColumns", k) << QString::fromLatin1(k) << false;
        }
    }
    // Both clients read record 2 and start an edit before either posts. A posts first, so B's
    // picture of the row is out of date when it posts, and whether that matters depends on the
    // column.
    void twoClientsEditOneRecord()
    {
        QFETCH(QString, kind);
        QFETCH(bool, sameColumn);
        REQUIRE_BACKEND(kind);
        auto ca = connect(kind);
        auto cb = connect(kind);
        // Qt keeps database connections under their names, and adding one under a name in use
        // replaces the old one, so two clients need two names.
        QVERIFY(ca->ConnectionName() != cb->ConnectionName());
        const QString table = createNodes(kind, ca.get());
        auto a = openNodes(kind, ca.get(), table);
        auto b = openNodes(kind, cb.get(), table);
        QVERIFY(a->Locate(QStringLiteral("id"), 2));
        QVERIFY(b->Locate(QStringLiteral("id"), 2));
        a->Edit();
        b->Edit();
        a->FieldByName(QStringLiteral("name"))->SetAsString(QStringLiteral("by A"));
        b->FieldByName(sameColumn ? QStringLiteral("name") : QStringLiteral("notes"))
            ->SetAsString(QStringLiteral("by B"));
        a->Post();
        if (!sameColumn) {
            b->Post();
            // The dump is in id order with records separated by semicolons, so section 1, counted
            // from 0, is record 2.
            QCOMPARE(reread(kind, ca.get(), table, QStringLiteral("name;notes")).section(QLatin1Char(';'), 1, 1),
                     QStringLiteral("by A,by B"));
            return;
        }
        QString message;
        try {
            // Only ESQLRecordChanged is caught, so the test tells a conflict with another client
            // apart from an ordinary database error.
            b->Post();
        } catch (const ESQLRecordChanged &e) {
            message = e.Message();
        }
        QVERIFY2(message.contains(table), qPrintable(message));
        QCOMPARE(b->State(), dsEdit);
        QCOMPARE(b->FieldByName(QStringLiteral("name"))->AsString(), QStringLiteral("by B"));
        // B resolves: sees A's value, keeps it in notes, writes its own name
        b->Cancel();
        // Cancel alone would bring back B's old picture of the row, and the next post would be
        // refused for the same reason. The refresh supplies A's value as the new starting point
        // and keeps the cursor on record 2.
        b->Refresh();
        QCOMPARE(b->FieldByName(QStringLiteral("name"))->AsString(), QStringLiteral("by A"));
        b->Edit();
        b->FieldByName(QStringLiteral("notes"))->SetAsString(QStringLiteral("was by A"));
        b->FieldByName(QStringLiteral("name"))->SetAsString(QStringLiteral("by B"));
        b->Post();
        // A, now stale, edits another column: not refused, and B's name stays
        a->Edit();
        a->FieldByName(QStringLiteral("amount"))->SetAsString(QStringLiteral("7.5"));
        // A still holds the name by A and an empty notes field, both outdated. The post goes
        // through because the changed column alone is compared and written; writing the whole
        // record would undo B's work.
        a->Post();
        QCOMPARE(reread(kind, ca.get(), table, QStringLiteral("name;notes;amount")).section(QLatin1Char(';'), 1, 1),
                 QStringLiteral("by B,was by A,7.5"));
        // a record deleted by the other client
        QVERIFY(a->Locate(QStringLiteral("id"), 4));
        QVERIFY(b->Locate(QStringLiteral("id"), 4));
        // Record 4 has no children, so the delete is accepted, while A still has the record in its
        // cache.
        b->Delete();
        a->Edit();
        a->FieldByName(QStringLiteral("name"))->SetAsString(QStringLiteral("gone"));
        QVERIFY_THROWS_EXCEPTION(ESQLRecordChanged, a->Post());
        QCOMPARE(a->State(), dsEdit);
        a->Cancel();
        // Deleting a row that is already gone counts as a conflict too. The refused delete has to
        // leave the record in A's cache, under the cursor.
        QVERIFY_THROWS_EXCEPTION(ESQLRecordChanged, a->Delete());
        QCOMPARE(a->FieldByName(QStringLiteral("id"))->AsInteger(), 4); // still on it
    }

    // The expected outcome differs for one mode of three, the one that compares all columns.
    void updateModes_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<int>("mode");
        QTest::addColumn<bool>("refused");
        for (const char *k : {"sqlite", "postgres"}) {
            // the other client changed notes; this one changes name
            QTest::addRow("%s_keyOnlyIgnoresOtherColumns", k) << QString::fromLatin1(k) << int(upWhereKeyOnly) << false;
            QTest::addRow("%s_changedIgnoresOtherColumns", k) << QString::fromLatin1(k) << int(upWhereChanged) << false;
            QTest::addRow("%s_allSeesOtherColumns", k) << QString::fromLatin1(k) << int(upWhereAll) << true;
        }
    }
    // The mode decides which old values go into the condition of the UPDATE. The dataset remembers
    // notes as Null while the table now has other, so the row is still found as long as notes is
    // not part of that condition.
    void updateModes()
    {
        QFETCH(QString, kind);
        QFETCH(int, mode);
        QFETCH(bool, refused);
        REQUIRE_BACKEND(kind);
        auto c = connect(kind);
        const QString table = createNodes(kind, c.get());
        // Built by hand because openNodes has no parameter for the update mode.
        auto t = std::make_unique<TSQLTable>();
        t->SetConnection(c.get());
        t->SetTableName(table);
        t->SetUpdateMode(TUpdateMode(mode));
        t->Open();
        QVERIFY(t->Locate(QStringLiteral("id"), 2));
        // Made over the same connection but past the dataset, which does not learn of it: for the
        // cache this is as good as another client.
        c->ExecSQL(QStringLiteral("UPDATE %1 SET notes = 'other' WHERE id = 2").arg(c->QuoteName(table, true)));
        t->Edit();
        t->FieldByName(QStringLiteral("name"))->SetAsString(QStringLiteral("mine"));
        if (refused) {
            QVERIFY_THROWS_EXCEPTION(ESQLRecordChanged, t->Post());
            QCOMPARE(t->State(), dsEdit);
            t->Cancel();
        } else {
            t->Post();
        }
        // In both results the notes written in between survive. What differs is the name: B when
        // the post was refused, mine when it was accepted.
        QCOMPARE(reread(kind, c.get(), table, QStringLiteral("name;notes")).section(QLatin1Char(';'), 1, 1),
                 refused ? QStringLiteral("B,other") : QStringLiteral("mine,other"));
    }

    // A key that does not identify one row never changes several.
    void writeMustHitOneRow_data() { addBackends(false); }
    // First a table with no key at all, then a key the program names but the data contradicts. Two
    // rows share the code x, so an UPDATE or DELETE by that key would reach both; the writes must
    // be refused and the rows be as before.
    void writeMustHitOneRow()
    {
        QFETCH(QString, kind);
        REQUIRE_BACKEND(kind);
        auto c = connect(kind);
        const QString table = uniqueTable(kind, QStringLiteral("nokey"));
        const QString q = c->QuoteName(table, true);
        c->ExecSQL(QStringLiteral("CREATE TABLE %1 (code VARCHAR(10), label VARCHAR(20))").arg(q));
        c->ExecSQL(QStringLiteral("INSERT INTO %1 VALUES ('x', 'one'), ('x', 'two'), ('y', 'three')").arg(q));
        TSQLTable t;
        t.SetConnection(c.get());
        t.SetTableName(table);
        t.Open();
        QVERIFY(t.ActiveKeyFields().isEmpty());
        t.Edit();
        t.FieldByName(QStringLiteral("label"))->SetAsString(QStringLiteral("changed"));
        QVERIFY_THROWS_EXCEPTION(EDatabaseError, t.Post()); // no key at all
        t.Cancel();
        t.Close();
        // The key and the mode are set while the table is closed, before Open uses them.
        t.SetKeyFields(QStringLiteral("code")); // not unique
        t.SetUpdateMode(upWhereKeyOnly);        // nothing else narrows the WHERE
        t.Open();
        QVERIFY(t.Locate(QStringLiteral("label"), QStringLiteral("one")));
        t.Edit();
        t.FieldByName(QStringLiteral("label"))->SetAsString(QStringLiteral("changed"));
        QString message;
        try {
            t.Post();
        } catch (const EDatabaseError &e) {
            message = e.Message();
        }
        // The message states how many rows were hit, which is what tells this refusal from the one
        // for a missing key.
        QVERIFY2(message.contains(QLatin1String("2 rows")),
                 qPrintable(message.isEmpty() ? QStringLiteral("no error") : message));
        // The edit is kept for correction, as with a write the database itself refuses.
        QCOMPARE(t.State(), dsEdit);
        t.Cancel();
        QVERIFY_THROWS_EXCEPTION(EDatabaseError, t.Delete());
        TSQLQuery check;
        check.SetConnection(c.get());
        check.SetSQL(QStringLiteral("SELECT code, label FROM %1 ORDER BY label").arg(q));
        check.Open();
        // Sorted by label: one, three, two. No label reads changed, so the update that reached two
        // rows was undone.
        QCOMPARE(DumpDataSet(&check), QStringLiteral("x,one;y,three;x,two"));
        // appending needs no key
        t.AppendRecord({QStringLiteral("z"), QStringLiteral("four")});
        check.Refresh();
        QCOMPARE(check.RecordCount(), 4);
    }

    // Names with quotes, blanks and keywords are quoted; names the driver does
    // not list are refused before any SQL is built from them.
    void awkwardIdentifiers_data() { addBackends(false); }
    // Uses one table whose own name and column names need quoting, takes it through insert, edit
    // and delete, and then tries names that do not exist.
    void awkwardIdentifiers()
    {
        QFETCH(QString, kind);
        REQUIRE_BACKEND(kind);
        auto c = connect(kind);
        // One name with a double quote, blanks, a dot and a keyword in it. Note that uniqueTable
        // also records it for the cleanup on PostgreSQL.
        const QString table = uniqueTable(kind, QStringLiteral("we\"ird ta.ble select"));
        const bool pg = kind == QLatin1String("postgres");
        auto qc = [&](const QString &n) { return c->QuoteName(n, false); };
        // On PostgreSQL the name is quoted here by hand, as one identifier: double quotes around
        // it and the inner one doubled, so the dot is part of the name and does not separate a
        // schema from a table. The column names go through QuoteName on both backends.
        c->ExecSQL(QStringLiteral("CREATE TABLE %1 (%2 %3 PRIMARY KEY, %4 VARCHAR(60), %5 INTEGER)")
                       .arg(pg ? QStringLiteral("\"%1\"").arg(
                                QString(table).replace(QLatin1String("\""), QLatin1String("\"\"")))
                               : c->QuoteName(table, true),
                            qc(QStringLiteral("select")), pg ? QStringLiteral("SERIAL") : QStringLiteral("INTEGER"),
                            qc(QStringLiteral("col \"q\" name")), qc(QStringLiteral("from.to"))));
        TSQLTable t;
        t.SetConnection(c.get());
        t.SetTableName(table);
        t.Open();
        QCOMPARE(t.FieldNames(),
                 (QStringList{QStringLiteral("select"), QStringLiteral("col \"q\" name"), QStringLiteral("from.to")}));
        const QString evil = QStringLiteral("x'); drop table t; --");
        // The Null in first place is the key, which the database assigns.
        t.AppendRecord({Variant(), evil, 1});
        t.AppendRecord({Variant(), QStringLiteral("second"), 2});
        QVERIFY(t.Locate(QStringLiteral("from.to"), 1));
        t.Edit();
        t.FieldByName(QStringLiteral("from.to"))->SetAsInteger(10);
        t.Post();
        QVERIFY(t.Locate(QStringLiteral("from.to"), 2));
        t.Delete();
        t.Close();
        t.Open();
        // The second record was deleted and the first had its number changed from 1 to 10, so one
        // row remains. Close and Open make sure it is read from the table.
        QCOMPARE(DumpDataSet(&t, QStringLiteral("col \"q\" name;from.to")), evil + QStringLiteral(",10"));

        TSQLTable bad;
        // Three names that match no table: a plain unknown one, the real name with more SQL after
        // it, and the real name already in quotes. The last shows that SetTableName expects the
        // bare name.
        bad.SetConnection(c.get());
        for (const QString &name : {QStringLiteral("no_such_table"), table + QStringLiteral("; DROP TABLE x"),
                                    QStringLiteral("\"") + table + QStringLiteral("\"")}) {
            bad.SetTableName(name);
            QVERIFY_THROWS_EXCEPTION(EDatabaseError, bad.Open());
            QVERIFY(!bad.Active());
        }
        // a field definition naming a column the table lacks
        TSQLTable defs;
        defs.SetConnection(c.get());
        defs.SetTableName(table);
        // Field definitions are checked against the table's real columns, so a name made up of SQL
        // is refused and does not become part of the select list.
        defs.FieldDefs().Add(QStringLiteral("select\" FROM x --"), ftInteger);
        QVERIFY_THROWS_EXCEPTION(EDatabaseError, defs.Open());
    }

    void query_data() { addBackends(false); }
    // Takes one query object through a select with a parameter, an update, an aggregate and a
    // failing statement. The object is closed before each change of its SQL text.
    void query()
    {
        QFETCH(QString, kind);
        REQUIRE_BACKEND(kind);
        auto c = connect(kind);
        const QString table = createNodes(kind, c.get());
        const QString q = c->QuoteName(table, true);
        TSQLQuery query;
        query.SetConnection(c.get());
        query.SetSQL(
            QStringLiteral("SELECT id, name, amount, 'it''s :notaparam' AS lit FROM %1 WHERE parent_id = :parent "
                           "ORDER BY id")
                .arg(q));
        // The literal in the text contains a doubled quote and then a colon. A scan for parameters
        // that lost track of the quotes would list notaparam as well.
        QCOMPARE(query.ParamNames(), QStringList{QStringLiteral("parent")});
        query.SetParam(QStringLiteral("parent"), 1);
        query.Open();
        QCOMPARE(DumpDataSet(&query), QStringLiteral("2,B,2.25,it's :notaparam;3,C,3.25,it's :notaparam"));
        // A query result is for reading; its Edit raises and does not wait for Post to fail.
        QVERIFY(!query.CanModify());
        QVERIFY_THROWS_EXCEPTION(EDatabaseError, query.Edit());
        query.Close();
        query.SetSQL(QStringLiteral("UPDATE %1 SET name = :name WHERE parent_id = :parent").arg(q));
        // Only name is given a value here. The new text uses :parent again, and the 2 rows
        // expected below are the children of 1, so the value set for the first statement still
        // applies.
        query.SetParam(QStringLiteral("name"), QStringLiteral("x'); drop table t; --"));
        QCOMPARE(query.ExecSQL(), 2);
        query.SetSQL(QStringLiteral("SELECT count(*) AS n, max(name) AS m FROM %1").arg(q));
        query.Open();
        QCOMPARE(query.FieldByName(QStringLiteral("n"))->AsInteger(), 5);
        // Both renamed rows carry the text, and it sorts after A, D and E. It came through as
        // data, since the count is still 5.
        QCOMPARE(query.FieldByName(QStringLiteral("m"))->AsString(), QStringLiteral("x'); drop table t; --"));
        query.Close();
        query.SetSQL(QStringLiteral("SELECT * FROM no_such_table_here"));
        QVERIFY_THROWS_EXCEPTION(EDBEngineError, query.Open());
    }

    // The password is used and never shown.
    void passwordNotInMessages_data() { addBackends(false); }
    // Forces a failed connection with a password set, then looks through the error message for it.
    void passwordNotInMessages()
    {
        QFETCH(QString, kind);
        REQUIRE_BACKEND(kind);
        const QString secret = QStringLiteral("S3cr3t-pw-%1").arg(QCoreApplication::applicationPid());
        TSQLConnection c;
        if (kind == QLatin1String("sqlite")) {
            // The directory does not exist, and SQLite creates a missing file but not the path to
            // it.
            c.SetDatabaseName(FDir.filePath(QStringLiteral("no/such/dir/x.sqlite")));
        } else {
            c.SetDriverName(QStringLiteral("QPSQL"));
            c.SetHostName(qEnvironmentVariable("QMV_PG_HOST"));
            c.SetPort(qEnvironmentVariableIntValue("QMV_PG_PORT"));
            c.SetUserName(qEnvironmentVariable("QMV_PG_USER"));
            // Server and user are the real ones and the database alone is wrong, so an error
            // message from the server is expected.
            c.SetDatabaseName(QStringLiteral("no_such_database_qmv"));
        }
        c.SetPassword(secret);
        QString message;
        try {
            c.Open();
        } catch (const EDBEngineError &e) {
            message = e.Message();
        }
        // Has to stand before the search for the password: an empty message contains nothing and
        // would pass that check without proving anything.
        QVERIFY(!message.isEmpty());
        QVERIFY2(!message.contains(secret), qPrintable(message));
        QVERIFY(!c.Connected());
        // settings cannot change under an open connection
        auto open = connect(kind);
        QVERIFY_THROWS_EXCEPTION(EDatabaseError, open->SetDatabaseName(QStringLiteral("other")));
    }

    // Closing or destroying the connection closes its datasets.
    void connectionLifetime()
    {
        auto c = connect(QStringLiteral("sqlite"));
        const QString table = createNodes(QStringLiteral("sqlite"), c.get());
        TSQLTable t;
        t.SetConnection(c.get());
        t.SetTableName(table);
        t.Open();
        c->Close();
        QVERIFY(!t.Active());
        // The dataset does not open the connection by itself; the Open two lines down works
        // because the connection was opened first.
        QVERIFY_THROWS_EXCEPTION(EDatabaseError, t.Open());
        c->Open();
        t.Open();
        // foreign keys are on for SQLite
        TSQLQuery fk;
        fk.SetConnection(c.get());
        fk.SetSQL(QStringLiteral("PRAGMA foreign_keys"));
        fk.Open();
        // SQLite leaves foreign keys off unless each connection turns them on, so the connection
        // class has to do it. The tests that expect a refused parent_id or delete depend on this.
        QCOMPARE(fk.Fields(0)->AsInteger(), 1);
        // Destroys the connection ahead of the table and the query that use it. The table must
        // have dropped its pointer, or its own destructor would later reach into freed memory.
        c.reset();
        QVERIFY(!t.Active());
        QVERIFY(t.Connection() == nullptr);
    }

    void parseDecimal_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("scale");
        QTest::addColumn<QString>("expected"); // empty: refused
        QTest::newRow("exact") << "1234567890.12" << 2 << "1234567890.12";
        QTest::newRow("padded") << "-7.5" << 2 << "-7.5";
        // The first digit cut off decides: 0.125 at scale 2 becomes 0.13, and the negative value
        // goes to -0.13, away from zero.
        QTest::newRow("roundsHalfUp") << "0.125" << 2 << "0.13";
        QTest::newRow("roundsNegativeAway") << "-0.125" << 2 << "-0.13";
        // Rounds once from the full text. Rounding digit by digit would go from 2.12499 to 2.125
        // and then, wrongly, to 2.13.
        QTest::newRow("dropsBelowHalf") << "2.12499" << 2 << "2.12";
        QTest::newRow("wholeNumber") << "42" << 0 << "42";
        // Refused although the number would fit a signed 64-bit integer, so the limit is one of
        // digits and not of range.
        QTest::newRow("nineteenDigits") << "1234567890123456789" << 0 << "";
        QTest::newRow("notANumber") << "12a" << 2 << "";
        QTest::newRow("exponent") << "1e5" << 2 << "";
    }
    void parseDecimal()
    {
        QFETCH(QString, text);
        QFETCH(int, scale);
        QFETCH(QString, expected);
        Variant v;
        // The return value and not an exception reports bad input, and v is looked at only on
        // success. Trailing zeros are not shown: -7.5 at scale 2 reads as -7.5, not -7.50.
        const bool ok = ParseDecimal(text, scale, v);
        QCOMPARE(ok, !expected.isEmpty());
        if (ok) {
            QCOMPARE(v.Type(), varBCD);
            QCOMPARE(v.AsString(), expected);
        }
    }

    // Size means the length for strings and the scale for decimals, and is 0 for the other types
    // listed. A decimal without a stated precision, or with one as wide as 30, becomes a
    // floating-point field. An empty declaration is read as text.
    void sqliteTypeNames_data()
    {
        QTest::addColumn<QString>("declared");
        QTest::addColumn<int>("type");
        QTest::addColumn<int>("size");
        QTest::newRow("integer") << "INTEGER" << int(ftLargeint) << 0;
        QTest::newRow("smallint") << "smallint" << int(ftSmallint) << 0;
        QTest::newRow("varchar") << "VARCHAR(20)" << int(ftString) << 20;
        QTest::newRow("text") << "TEXT" << int(ftMemo) << 0;
        QTest::newRow("numericScale") << "NUMERIC(12, 2)" << int(ftBCD) << 2;
        QTest::newRow("numericTooWide") << "NUMERIC(30,2)" << int(ftFloat) << 0;
        QTest::newRow("numericBare") << "NUMERIC" << int(ftFloat) << 0;
        QTest::newRow("real") << "DOUBLE PRECISION" << int(ftFloat) << 0;
        QTest::newRow("boolean") << "BOOLEAN" << int(ftBoolean) << 0;
        QTest::newRow("blob") << "BLOB" << int(ftBlob) << 0;
        QTest::newRow("untyped") << "" << int(ftMemo) << 0;
        QTest::newRow("datetime") << "DATETIME" << int(ftDateTime) << 0;
        QTest::newRow("date") << "DATE" << int(ftDate) << 0;
    }
    void sqliteTypeNames()
    {
        QFETCH(QString, declared);
        QFETCH(int, type);
        QFETCH(int, size);
        // The function needs no database, only the declared type as written, so case and the blank
        // inside the brackets are varied here.
        const TSQLColumn c = SqliteColumnType(declared);
        QCOMPARE(int(c.Type), type);
        QCOMPARE(c.Size, size);
    }

    // Dates, times and booleans through the SQL boundary, both ways.
    void temporalAndBoolean_data() { addBackends(false); }
    // One record has all values set, the other has Null in the three temporal columns and false in
    // the last, which shows that false does not turn into Null or the other way round.
    void temporalAndBoolean()
    {
        QFETCH(QString, kind);
        REQUIRE_BACKEND(kind);
        auto c = connect(kind);
        const QString table = uniqueTable(kind, QStringLiteral("when"));
        c->ExecSQL(QStringLiteral("CREATE TABLE %1 (id INTEGER PRIMARY KEY, d DATE, t TIME, ts TIMESTAMP, b BOOLEAN)")
                       .arg(c->QuoteName(table, true)));
        // A leap day, a time with milliseconds and a moment shortly before the turn of the year:
        // values where a lost fraction or a shift between time zones would be visible at once.
        const QDate d(2024, 2, 29);
        const QTime tm(13, 45, 6, 789);
        const QDateTime ts(QDate(2023, 12, 31), QTime(23, 59, 58, 500));
        {
            TSQLTable t;
            t.SetConnection(c.get());
            t.SetTableName(table);
            t.Open();
            QCOMPARE(t.FieldByName(QStringLiteral("d"))->DataType(), ftDate);
            QCOMPARE(t.FieldByName(QStringLiteral("ts"))->DataType(), ftDateTime);
            QCOMPARE(t.FieldByName(QStringLiteral("b"))->DataType(), ftBoolean);
            t.AppendRecord({1, d, tm, ts, true});
            t.AppendRecord({2, Variant(), Variant(), Variant(), false});
        }
        // A new table after the writing one has gone out of scope, so the values come from the
        // database and not from the cache they were posted to.
        TSQLTable t;
        t.SetConnection(c.get());
        t.SetTableName(table);
        t.SetIndexFieldNames(QStringLiteral("id"));
        t.Open();
        QCOMPARE(DumpDataSet(&t, QStringLiteral("d;t;ts;b")),
                 QStringLiteral("2024-02-29,13:45:06.789,2023-12-31 23:59:58.500,True;,,,False"));
        t.First();
        QCOMPARE(t.FieldByName(QStringLiteral("ts"))->AsDateTime(), ts);
    }

    // SQLite keeps date-times as text. Read through a table they mean what a
    // string Variant and a typed field mean (UTC wall-clock, a zone honoured),
    // in any zone; written back, two instants one hour apart stay apart even
    // where the local clock shows them both as the same time.
    void sqliteTextDateTime_sameInEveryZone()
    {
        REQUIRE_BACKEND(QStringLiteral("sqlite"));
        // The second text is a time that Berlin's clocks skipped that night, the third has an
        // offset and means 10:00 UTC, and the last is a date without a time, on the day summer
        // time ended.
        const QStringList texts = {QStringLiteral("2024-01-02 03:04:05.250"), QStringLiteral("2024-03-31T02:30"),
                                   QStringLiteral("2024-07-01 12:00:00+02:00"), QStringLiteral("2024-10-27")};
        const QDateTime overlap0030(QDate(2024, 10, 27), QTime(0, 30), Qt::UTC); // 02:30 in Berlin, summer time
        const QDateTime overlap0130(QDate(2024, 10, 27), QTime(1, 30), Qt::UTC); // 02:30 in Berlin, winter time
        for (const char *zone : {"UTC", "Europe/Berlin"}) {
            // Comes first in the loop body, so the connection and both datasets are created, used
            // and destroyed while the zone is in force.
            const test::TScopedTimeZone inZone(zone);
            auto c = connect(QStringLiteral("sqlite"));
            const QString table = uniqueTable(QStringLiteral("sqlite"), QStringLiteral("iso"));
            const QString quoted = c->QuoteName(table, true);
            c->ExecSQL(QStringLiteral("CREATE TABLE %1 (id INTEGER PRIMARY KEY, ts TIMESTAMP)").arg(quoted));
            // Written as SQL text, because going through a date-time field would let the code
            // under test choose the stored form. The ids 0 to 3 are the positions in the list.
            for (int i = 0; i < texts.size(); ++i)
                c->ExecSQL(QStringLiteral("INSERT INTO %1 VALUES (%2, '%3')").arg(quoted).arg(i).arg(texts[i]));
            {
                TSQLTable t;
                t.SetConnection(c.get());
                t.SetTableName(table);
                t.SetIndexFieldNames(QStringLiteral("id"));
                t.Open();
                TMemDataSet typed;
                typed.FieldDefs().Add(QStringLiteral("ts"), ftDateTime, 0);
                typed.CreateDataSet();
                typed.Append();
                // The table is ordered by id, so its Next keeps step with the list. Three other
                // ways to read the same text have to give the same value: the parser, the Variant
                // conversion and a typed memory field.
                for (const QString &text : texts) {
                    const Variant read = t.FieldByName(QStringLiteral("ts"))->AsVariant();
                    typed.FieldByName(QStringLiteral("ts"))->SetAsString(text);
                    QCOMPARE(read, ParseIsoTemporal(text, varDateTime));
                    QCOMPARE(read, VarAsType(Variant(text), varDateTime));
                    QCOMPARE(read, typed.FieldByName(QStringLiteral("ts"))->AsVariant());
                    t.Next();
                }
                // The memory record served only to convert the texts and is never posted.
                typed.Cancel();
                // Half past midnight and half past one UTC both show as 02:30 in Berlin. Stored as
                // local time without an offset, the two would be read back as one and the same
                // instant.
                t.AppendRecord({10, overlap0030});
                t.AppendRecord({11, overlap0130});
            }
            TSQLTable back;
            back.SetConnection(c.get());
            back.SetTableName(table);
            back.SetIndexFieldNames(QStringLiteral("id"));
            back.Open();
            QVERIFY(back.Locate(QStringLiteral("id"), Variant(10)));
            QCOMPARE(back.FieldByName(QStringLiteral("ts"))->AsDateTime(), overlap0030);
            QVERIFY(back.Locate(QStringLiteral("id"), Variant(11)));
            QCOMPARE(back.FieldByName(QStringLiteral("ts"))->AsDateTime(), overlap0130);
        }
    }

    // --- change groups --------------------------------------------------------------

    // Rollback gives back the table and the cache as they were: the rows in
    // the database, the cached records in their order, and the bookmarks.
    void changeGroupRollback_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("index");
        QTest::addColumn<QString>("script");
        for (const char *k : {"sqlite", "postgres"}) {
            const QString kind = QString::fromLatin1(k);
            QTest::addRow("%s_insert", k) << kind << QString() << "a:1:X;a:3:Y";
            QTest::addRow("%s_edit", k) << kind << QString() << "e:2:name:renamed;e:4:parent_id:5";
            QTest::addRow("%s_delete", k) << kind << QString() << "d:4;d:2";
            QTest::addRow("%s_mixed", k) << kind << QString() << "a:1:X;d:4;e:3:parent_id:;d:3;e:5:name:E2";
            QTest::addRow("%s_mixedUnderIndex", k) << kind << "parent_id"
                                                   << "e:2:parent_id:5;a::T;d:4;a:5:U";
        }
    }
    // Takes a picture of table, cache and bookmarks, runs the script in a group, rolls back and
    // compares. The script then runs a second time without a group, which can only work if ids,
    // states and prepared statements are as they were at the start.
    void changeGroupRollback()
    {
        QFETCH(QString, kind);
        QFETCH(QString, index);
        QFETCH(QString, script);
        REQUIRE_BACKEND(kind);
        auto c = connect(kind);
        const QString table = createNodes(kind, c.get());
        auto ds = openNodes(kind, c.get(), table, index);
        const QString rowsBefore = selectRows(c.get(), table);
        const QString cacheBefore = DumpDataSet(ds.get());
        QList<TBookmark> marks;
        // Bookmarks every record, including those the script deletes or moves. The loop ends
        // behind the last record, so the Locate after it sets the position the rollback has to
        // return to.
        for (ds->First(); !ds->Eof(); ds->Next())
            marks.append(ds->GetBookmark());
        QVERIFY(ds->Locate(QStringLiteral("id"), 3));

        ds->BeginChangeGroup();
        // The group opened the transaction itself, as none was running. Its end must therefore
        // close it again, which is checked after the rollback.
        QVERIFY(c->InTransaction());
        runWrites(ds.get(), script);
        // Makes sure that the script did reach the database; without it a group that wrote nothing
        // would pass all the checks below.
        QVERIFY(selectRows(c.get(), table) != rowsBefore);
        ds->RollbackChangeGroup();

        QVERIFY(!c->InTransaction());
        QVERIFY(!c->InChangeGroup());
        QCOMPARE(selectRows(c.get(), table), rowsBefore);
        QCOMPARE(DumpDataSet(ds.get()), cacheBefore);
        QCOMPARE(ds->FieldByName(QStringLiteral("id"))->AsInteger(), 3);
        ds->CheckInvariants();
        for (const TBookmark &m : marks)
            QVERIFY(ds->BookmarkValid(m));
        // the dataset still writes, outside any transaction, also through
        // the statements first prepared inside the rolled-back group
        runWrites(ds.get(), QStringLiteral("e:2:name:later"));
        // Cache and table are compared with each other and not with fixed text, because the ids
        // differ: a PostgreSQL sequence does not go back on rollback, so the second run gets
        // higher numbers than the first.
        QCOMPARE(cachedRows(ds.get()), selectRows(c.get(), table));
        runWrites(ds.get(), script);
        QCOMPARE(cachedRows(ds.get()), selectRows(c.get(), table));
        auto fresh = connect(kind);
        // Another connection sees committed rows only, so equality proves that the later writes
        // did not remain in a transaction left open.
        QCOMPARE(selectRows(fresh.get(), table), selectRows(c.get(), table));
    }

    // Commit keeps every write, in the database and the cache.
    void changeGroupCommit_data() { changeGroupRollback_data(); }
    // Uses the scoped form of a group. TChangeGroup begins it in its constructor, and a scope left
    // without Commit undoes the writes, so the call has to come after the last write.
    void changeGroupCommit()
    {
        QFETCH(QString, kind);
        QFETCH(QString, index);
        QFETCH(QString, script);
        REQUIRE_BACKEND(kind);
        auto c = connect(kind);
        const QString table = createNodes(kind, c.get());
        auto ds = openNodes(kind, c.get(), table, index);
        {
            TChangeGroup group(ds.get());
            runWrites(ds.get(), script);
            group.Commit();
        }
        QVERIFY(!c->InTransaction());
        ds->CheckInvariants();
        auto fresh = connect(kind);
        // The cache is compared with what a new connection reads, so both halves are proved at
        // once: the writes are committed and the cache agrees with them.
        QCOMPARE(selectRows(fresh.get(), table), cachedRows(ds.get()));
    }

    // A write the database refuses in the middle of a group: the dataset
    // keeps the refused edit, the transaction stays usable, and the group
    // then either rolls back to the rows before or commits the writes that
    // were accepted.
    void refusedWriteInGroup_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("refused");
        QTest::addColumn<bool>("commit");
        for (const char *k : {"sqlite", "postgres"}) {
            const QString kind = QString::fromLatin1(k);
            QTest::addRow("%s_constraintThenRollback", k) << kind << "constraint" << false;
            QTest::addRow("%s_constraintThenCommit", k) << kind << "constraint" << true;
            QTest::addRow("%s_foreignKeyThenRollback", k) << kind << "foreignKey" << false;
        }
    }
    // Writes that succeed come first, so the group has something to keep or undo when the refusal
    // arrives. The refusal itself must change neither the rows nor the transaction; only the
    // caller decides how the group ends.
    void refusedWriteInGroup()
    {
        QFETCH(QString, kind);
        QFETCH(QString, refused);
        QFETCH(bool, commit);
        REQUIRE_BACKEND(kind);
        auto c = connect(kind);
        const QString table = createNodes(kind, c.get());
        const QString q = c->QuoteName(table, true);
        // SQLite cannot add a CHECK to a table: a trigger raises instead
        if (kind == QLatin1String("sqlite"))
            c->ExecSQL(QStringLiteral("CREATE TRIGGER %1 BEFORE UPDATE ON %2 WHEN NEW.name = 'refused' "
                                      "BEGIN SELECT RAISE(ABORT, 'name refused'); END")
                           .arg(c->QuoteName(table + QStringLiteral("_refuse"), false), q));
        else
            c->ExecSQL(QStringLiteral("ALTER TABLE %1 ADD CONSTRAINT %2 CHECK (name <> 'refused')")
                           .arg(q, c->QuoteName(table + QStringLiteral("_refuse"), false)));
        auto ds = openNodes(kind, c.get(), table, QStringLiteral("parent_id"));
        const QString rowsBefore = selectRows(c.get(), table);
        const QString cacheBefore = DumpDataSet(ds.get());

        ds->BeginChangeGroup();
        // One write of each kind, all accepted. None touches record 3 or its link to 4, so the
        // refusals below have their cause in the write itself.
        runWrites(ds.get(), QStringLiteral("a:1:X;e:4:name:D2;d:2"));
        QVERIFY(ds->Locate(QStringLiteral("id"), 3));
        if (refused == QLatin1String("constraint")) {
            ds->Edit();
            ds->FieldByName(QStringLiteral("name"))->SetAsString(QStringLiteral("refused"));
            QVERIFY_THROWS_EXCEPTION(EDBEngineError, ds->Post());
            QCOMPARE(ds->State(), dsEdit);
        } else {
            QVERIFY_THROWS_EXCEPTION(EDBEngineError, ds->Delete()); // 3 has a child
            QCOMPARE(ds->FieldByName(QStringLiteral("id"))->AsInteger(), 3);
        }
        if (commit) {
            // The refused edit is still open and has to be given up before the dataset can take
            // further writes and commit.
            ds->Cancel();
            runWrites(ds.get(), QStringLiteral("e:5:name:E2")); // the transaction still takes writes
            ds->CommitChangeGroup();
            QVERIFY(!c->InTransaction());
            auto fresh = connect(kind);
            QCOMPARE(selectRows(fresh.get(), table), cachedRows(ds.get()));
            QVERIFY(cachedRows(ds.get()).contains(QLatin1String("E2")));
            QVERIFY(!cachedRows(ds.get()).contains(QLatin1String("refused")));
            return;
        }
        // In the constraint row this is called with the refused edit still open, so the rollback
        // also has to end the edit. In the foreign key row the dataset is already browsing.
        ds->RollbackChangeGroup(); // from edit state
        QCOMPARE(ds->State(), dsBrowse);
        QVERIFY(!c->InTransaction());
        QCOMPARE(selectRows(c.get(), table), rowsBefore);
        QCOMPARE(DumpDataSet(ds.get()), cacheBefore);
        // The table is known to be back to rowsBefore; this shows the cache agrees with it, not
        // only with its own earlier dump.
        QCOMPARE(cachedRows(ds.get()), rowsBefore);
        ds->CheckInvariants();
    }

    // A trigger that fails with RAISE(FAIL) keeps what it did before: SQLite
    // undoes only the failing statement of the trigger. The refused write must
    // still leave nothing behind, in the host's transaction or outside one,
    // also when the trigger appears while the table is open (after writes that
    // needed no savepoint).
    void failingTrigger_leavesNothingBehind_data()
    {
        QTest::addColumn<QString>("verb");
        QTest::addColumn<bool>("afterOpen");
        QTest::addColumn<bool>("hostTransaction");
        for (const char *verb : {"insert", "update", "delete"})
            for (bool afterOpen : {false, true})
                for (bool host : {false, true})
                    QTest::addRow("%s_%s_%s", verb, afterOpen ? "createdWhileOpen" : "createdBefore",
                                  host ? "hostTransaction" : "autocommit")
                        << QString::fromLatin1(verb) << afterOpen << host;
    }
    // SQLite only, since RAISE(FAIL) is a feature of its triggers. The audit table is the witness:
    // a row in it means that the part of the trigger before the failure was kept.
    void failingTrigger_leavesNothingBehind()
    {
        QFETCH(QString, verb);
        QFETCH(bool, afterOpen);
        QFETCH(bool, hostTransaction);
        auto c = connect(QStringLiteral("sqlite"));
        const QString table = createNodes(QStringLiteral("sqlite"), c.get());
        const QString q = c->QuoteName(table, true);
        const QString audit = c->QuoteName(table + QStringLiteral("_audit"), true);
        c->ExecSQL(QStringLiteral("CREATE TABLE %1 (what TEXT)").arg(audit));
        const auto createTrigger = [&] {
            const QString when =
                verb == QLatin1String("insert")   ? QStringLiteral("INSERT ON %1 WHEN NEW.name = 'refused'")
                : verb == QLatin1String("update") ? QStringLiteral("UPDATE ON %1 WHEN NEW.name = 'refused'")
                                                  : QStringLiteral("DELETE ON %1 WHEN OLD.id = 4");
            // The order of the two statements matters: the audit row is written first and the
            // failure comes second. With FAIL, unlike ABORT, SQLite does not take back what was
            // done before it, so the dataset has to.
            c->ExecSQL(QStringLiteral("CREATE TRIGGER %1 BEFORE %2 BEGIN INSERT INTO %3 VALUES ('half'); "
                                      "SELECT RAISE(FAIL, 'refused'); END")
                           .arg(c->QuoteName(table + QStringLiteral("_fail"), false), when.arg(q), audit));
        };
        if (!afterOpen)
            createTrigger();
        auto ds = openNodes(QStringLiteral("sqlite"), c.get(), table);
        if (afterOpen) {
            // The append gets id 6, one more than the seeded 5, and the last step removes it
            // again. Insert, update and delete have each run once before the trigger exists, so a
            // decision made then about whether a savepoint is needed is now out of date.
            runWrites(ds.get(), QStringLiteral("a:1:X;e:5:name:E2;d:6")); // every statement prepared
            createTrigger();
        }
        if (hostTransaction) {
            c->StartTransaction();
            // An accepted write in the host's transaction; undoing the refused write must not take
            // it along.
            runWrites(ds.get(), QStringLiteral("e:2:name:B2"));
        }
        const QString rowsBefore = selectRows(c.get(), table);
        if (verb == QLatin1String("insert"))
            QVERIFY_THROWS_EXCEPTION(EDBEngineError, runWrites(ds.get(), QStringLiteral("a:1:refused")));
        else if (verb == QLatin1String("update"))
            QVERIFY_THROWS_EXCEPTION(EDBEngineError, runWrites(ds.get(), QStringLiteral("e:3:name:refused")));
        else
            QVERIFY_THROWS_EXCEPTION(EDBEngineError, runWrites(ds.get(), QStringLiteral("d:4")));
        ds->Cancel();
        // Takes the connection as a parameter because the count is made twice: on the writing
        // connection, then on a fresh one after everything is committed.
        const auto auditRows = [&](TSQLConnection *on) {
            TSQLQuery count;
            count.SetConnection(on);
            count.SetSQL(QStringLiteral("SELECT count(*) FROM %1").arg(audit));
            count.Open();
            return count.Fields(0)->AsInteger();
        };
        QCOMPARE(auditRows(c.get()), 0);
        QCOMPARE(selectRows(c.get(), table), rowsBefore);
        if (hostTransaction) {
            // Shows that the refused write did not end the host's transaction, which the Commit
            // after it still needs.
            runWrites(ds.get(), QStringLiteral("e:5:name:E3")); // the transaction still takes writes
            c->Commit();
        }
        auto fresh = connect(QStringLiteral("sqlite"));
        QCOMPARE(auditRows(fresh.get()), 0);
        QCOMPARE(selectRows(fresh.get(), table), cachedRows(ds.get()));
        ds->CheckInvariants();
    }

    // Two datasets on one connection in one TChangeGroup share its
    // transaction: an error undoes both, a commit keeps both.
    void twoDataSetsOneConnection_data() { addBackends(false); }
    // The two datasets have separate tables and different orders but one connection, so one
    // transaction covers both. The first half ends in a refused delete, the second in a commit.
    void twoDataSetsOneConnection()
    {
        QFETCH(QString, kind);
        REQUIRE_BACKEND(kind);
        auto c = connect(kind);
        const QString tableA = createNodes(kind, c.get());
        const QString tableB = createNodes(kind, c.get());
        auto a = openNodes(kind, c.get(), tableA);
        auto b = openNodes(kind, c.get(), tableB, QStringLiteral("parent_id"));
        const QString rowsA = selectRows(c.get(), tableA), rowsB = selectRows(c.get(), tableB);
        const QString cacheA = DumpDataSet(a.get()), cacheB = DumpDataSet(b.get());
        try {
            TChangeGroup group(a.get());
            // Without enlisting, the group would look after the cache of the first dataset only,
            // and the second would keep records that the database has rolled back.
            group.Enlist(b.get());
            runWrites(a.get(), QStringLiteral("a:1:copied;d:4"));
            runWrites(b.get(), QStringLiteral("e:2:parent_id:5;a:5:moved"));
            runWrites(b.get(), QStringLiteral("d:3")); // 3 still has a child: refused
            group.Commit();
            // Reached only if the delete was accepted by mistake. Normally the exception destroys
            // the group on its way to the handler, and that is where both datasets are rolled
            // back.
            QFAIL("the refused delete did not end the group");
        } catch (const EDBEngineError &) {
        }
        QVERIFY(!c->InTransaction());
        QCOMPARE(selectRows(c.get(), tableA), rowsA);
        QCOMPARE(selectRows(c.get(), tableB), rowsB);
        QCOMPARE(DumpDataSet(a.get()), cacheA);
        QCOMPARE(DumpDataSet(b.get()), cacheB);
        a->CheckInvariants();
        b->CheckInvariants();

        {
            TChangeGroup group(a.get());
            group.Enlist(b.get());
            runWrites(a.get(), QStringLiteral("a:1:copied;d:4"));
            runWrites(b.get(), QStringLiteral("e:2:parent_id:5"));
            group.Commit();
        }
        QVERIFY(!c->InTransaction());
        auto fresh = connect(kind);
        QCOMPARE(selectRows(fresh.get(), tableA), cachedRows(a.get()));
        QCOMPARE(selectRows(fresh.get(), tableB), cachedRows(b.get()));
        // Guards against an empty success: the tables must differ from the start and not merely
        // agree with the caches.
        QVERIFY(selectRows(fresh.get(), tableA) != rowsA);
        QVERIFY(selectRows(fresh.get(), tableB) != rowsB);
    }

    // Inside the host's own transaction a group is a savepoint: its rollback
    // keeps what the host wrote before, and the host's transaction goes on.
    void hostTransaction_groupUsesSavepoint_data() { addBackends(false); }
    // Nests groups in a transaction that the connection's user began. One group is abandoned and
    // one committed, and in neither case may the transaction itself end.
    void hostTransaction_groupUsesSavepoint()
    {
        QFETCH(QString, kind);
        REQUIRE_BACKEND(kind);
        auto c = connect(kind);
        const QString table = createNodes(kind, c.get());
        auto ds = openNodes(kind, c.get(), table);
        c->StartTransaction();
        runWrites(ds.get(), QStringLiteral("e:2:name:host"));
        // The picture is taken after the host's own write, since that is the state the abandoned
        // group has to return to, not the one at the start.
        const QString rowsInHost = selectRows(c.get(), table);
        const QString cacheInHost = DumpDataSet(ds.get());
        {
            TChangeGroup group(ds.get());
            runWrites(ds.get(), QStringLiteral("e:2:name:group;a:1:X;d:4"));
            // the host cannot commit half of the operation
            QVERIFY_THROWS_EXCEPTION(EDatabaseError, c->Commit());
        } // left without Commit
        QVERIFY(c->InTransaction());
        QCOMPARE(selectRows(c.get(), table), rowsInHost);
        QCOMPARE(DumpDataSet(ds.get()), cacheInHost);
        {
            TChangeGroup group(ds.get());
            runWrites(ds.get(), QStringLiteral("a:1:kept"));
            group.Commit();
        }
        // Committing the group keeps its writes within the transaction and saves nothing yet.
        QVERIFY(c->InTransaction()); // the host's transaction decides
        c->Commit();
        auto fresh = connect(kind);
        QCOMPARE(selectRows(fresh.get(), table), cachedRows(ds.get()));
        QVERIFY(cachedRows(ds.get()).contains(QLatin1String("host")));
        QVERIFY(cachedRows(ds.get()).contains(QLatin1String("kept")));
        // Record 2 was named host, then group, then rolled back to host. The final rows have to
        // show the first name and the record from the second group.
        QVERIFY(!cachedRows(ds.get()).contains(QLatin1String("group")));
    }

    // A COMMIT the database refuses (a deferred foreign key): nothing is
    // saved, every dataset of the transaction gets its records back, and the
    // commit raises.
    void refusedCommit_restoresEveryDataSet_data() { addBackends(false); }
    // The foreign key is checked at COMMIT and not at each statement, so the error comes after all
    // writes were accepted. By then both datasets have changed their caches and both have to be
    // restored.
    void refusedCommit_restoresEveryDataSet()
    {
        QFETCH(QString, kind);
        REQUIRE_BACKEND(kind);
        auto c = connect(kind);
        const QString table = uniqueTable(kind, QStringLiteral("deferred"));
        const QString q = c->QuoteName(table, true);
        c->ExecSQL(
            QStringLiteral("CREATE TABLE %1 (id %2 PRIMARY KEY, parent_id INTEGER REFERENCES %1(id) "
                           "DEFERRABLE INITIALLY DEFERRED, name VARCHAR(40) NOT NULL)")
                .arg(q, kind == QLatin1String("postgres") ? QStringLiteral("SERIAL") : QStringLiteral("INTEGER")));
        c->ExecSQL(QStringLiteral("INSERT INTO %1 (parent_id, name) VALUES (NULL, 'A')").arg(q));
        // Relies on the row before having received id 1, which holds in a new table. Ids are left
        // to the database here, so the PostgreSQL sequence needs no adjustment.
        c->ExecSQL(QStringLiteral("INSERT INTO %1 (parent_id, name) VALUES (1, 'B')").arg(q));
        const QString rowsBefore = selectRows(c.get(), table);
        auto open = [&] {
            auto t = std::make_unique<TSQLTable>();
            t->SetConnection(c.get());
            t->SetTableName(table);
            t->Open();
            return t;
        };
        // Two datasets on the same table. Neither sees the other's writes in its cache, so each
        // has to be restored from its own record of changes.
        auto a = open(), b = open();
        const QString cacheA = DumpDataSet(a.get()), cacheB = DumpDataSet(b.get());
        QString message;
        try {
            TChangeGroup group(a.get());
            group.Enlist(b.get());
            runWrites(a.get(), QStringLiteral("e:1:name:A2"));
            runWrites(b.get(), QStringLiteral("a:999:orphan")); // accepted until COMMIT
            group.Commit();
        } catch (const EDBEngineError &e) {
            message = e.Message();
        }
        QVERIFY2(message.contains(QLatin1String("commit"), Qt::CaseInsensitive), qPrintable(message));
        // SQLite keeps the transaction open when a deferred foreign key makes COMMIT fail, while
        // PostgreSQL ends it. The connection has to come out of both without a transaction.
        QVERIFY(!c->InTransaction());
        QVERIFY(!a->InChangeGroup() && !b->InChangeGroup());
        QCOMPARE(selectRows(c.get(), table), rowsBefore);
        QCOMPARE(DumpDataSet(a.get()), cacheA);
        QCOMPARE(DumpDataSet(b.get()), cacheB);
        a->CheckInvariants();
        b->CheckInvariants();
        // the connection goes on
        runWrites(a.get(), QStringLiteral("a:2:C"));
        auto fresh = connect(kind);
        QCOMPARE(selectRows(fresh.get(), table), cachedRows(a.get()));
    }

    // Closing the connection, or the dataset, with a group open rolls it back.
    void closeWithGroupOpen_rollsBack_data() { addBackends(false); }
    // Two ways of leaving a group open: first the connection is closed under the dataset, then the
    // dataset is closed while the connection stays open.
    void closeWithGroupOpen_rollsBack()
    {
        QFETCH(QString, kind);
        REQUIRE_BACKEND(kind);
        auto c = connect(kind);
        const QString table = createNodes(kind, c.get());
        const QString rowsBefore = selectRows(c.get(), table);
        {
            auto ds = openNodes(kind, c.get(), table);
            ds->BeginChangeGroup();
            runWrites(ds.get(), QStringLiteral("a:1:X;d:4"));
            c->Close();
            // Closing the connection also ends the group in the dataset, so destroying the dataset
            // at the end of the block has nothing left to undo.
            QVERIFY(!ds->Active());
            QVERIFY(!ds->InChangeGroup());
        }
        c->Open();
        QVERIFY(!c->InTransaction());
        // The rows are read after a new Open, so they are what the database kept, which is the
        // state before the group.
        QCOMPARE(selectRows(c.get(), table), rowsBefore);
        auto ds = openNodes(kind, c.get(), table);
        ds->BeginChangeGroup();
        runWrites(ds.get(), QStringLiteral("e:2:name:closing"));
        ds->Close();
        // The group had started the transaction, so closing its dataset has to end that too, or
        // the connection would carry it on.
        QVERIFY(!c->InTransaction());
        QCOMPARE(selectRows(c.get(), table), rowsBefore);
    }

    // The server ends the session in the middle of a group: the rollback
    // cannot reach the database, restores the cache all the same and raises.
    void lostConnection_rollbackRestoresCacheAndRaises()
    {
        const QString kind = QStringLiteral("postgres");
        REQUIRE_BACKEND(kind);
        auto c = connect(kind);
        auto other = connect(kind);
        const QString table = createNodes(kind, c.get());
        auto ds = openNodes(kind, c.get(), table, QStringLiteral("parent_id"));
        const QString rowsBefore = selectRows(c.get(), table);
        const QString cacheBefore = DumpDataSet(ds.get());
        TSQLQuery pid;
        pid.SetConnection(c.get());
        pid.SetSQL(QStringLiteral("SELECT pg_backend_pid()"));
        pid.Open();
        // The id of the server process behind c, fetched before the group begins and while that
        // session still answers.
        const int backend = pid.Fields(0)->AsInteger();
        pid.Close();
        ds->BeginChangeGroup();
        runWrites(ds.get(), QStringLiteral("a:1:X;d:4;e:2:name:B2"));
        // Sent over the second connection; the first is the one being ended, with uncommitted
        // writes in it.
        other->ExecSQL(QStringLiteral("SELECT pg_terminate_backend(:pid)"), {{QStringLiteral("pid"), backend}});
        // the signal is asynchronous: wait until the session is gone
        const auto alive = [&] {
            TSQLQuery q;
            q.SetConnection(other.get());
            q.SetSQL(QStringLiteral("SELECT count(*) FROM pg_stat_activity WHERE pid = :pid"));
            q.SetParam(QStringLiteral("pid"), backend);
            q.Open();
            return q.Fields(0)->AsInteger() > 0;
        };
        // Asks again until the process has left the list, for at most 10 seconds. A rollback sent
        // too early might still be answered, and then no error would be raised.
        QTRY_VERIFY_WITH_TIMEOUT(!alive(), 10000);
        // The caller has to hear that the database could not be reached, but the error may not
        // stop the restoring of the cache, which the next checks look at.
        QVERIFY_THROWS_EXCEPTION(EDBEngineError, ds->RollbackChangeGroup());
        QVERIFY(!ds->InChangeGroup());
        QCOMPARE(ds->State(), dsBrowse);
        QCOMPARE(DumpDataSet(ds.get()), cacheBefore);
        ds->CheckInvariants();
        // Read over the other connection, as c is dead. The server rolls back a session that ends
        // without a commit, so the table is as it was.
        QCOMPARE(selectRows(other.get(), table), rowsBefore);
    }
};

// Makes a main with a core application and no GUI. The generated file after it is included because
// the class with Q_OBJECT is defined in this source and not in a header.
QTEST_GUILESS_MAIN(TstSql)
#include "tst_sql.moc"
