#pragma once
// Fixtures of the on-demand tests: two copies of one table on one database,
// one opened cached (the oracle) and one on demand; a connection to SQLite
// or to the test PostgreSQL server (pgserver.h); tables named with the
// process id, since test programs share the server.
#include "pgserver.h"
#include "platform/sql/tsqlconnection.h"
#include "platform/sql/tsqltable.h"

#include <QCoreApplication>
#include <QStringList>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>
#include <random>

// Skips the PostgreSQL row of a data-driven test when no server is set up
// (CI fails it instead).
#define REQUIRE_BACKEND(kind)                                                                                          \
    do {                                                                                                               \
        if ((kind) == QLatin1String("postgres"))                                                                       \
            QMV_REQUIRE_PG();                                                                                          \
    } while (0)

namespace qmv::test {

inline std::unique_ptr<TSQLConnection> ConnectBackend(const QString &kind, const QString &sqliteFile)
{
    auto c = std::make_unique<TSQLConnection>();
    if (kind == QLatin1String("sqlite")) {
        c->SetDatabaseName(sqliteFile);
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

// The backends every row of these tests runs on.
inline void AddBackendRows()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("sqlite") << QStringLiteral("sqlite");
    QTest::newRow("postgres") << QStringLiteral("postgres");
}

// Drops the tables a test program made: Created holds (kind, table);
// Connect(kind, side) opens side 0 or 1 of a backend. SQLite keeps each
// side in a file of its own; PostgreSQL has one database for both.
template <typename ConnectFn>
void DropCreatedTables(const QList<std::pair<QString, QString>> &Created, ConnectFn &&Connect)
{
    for (const char *kind : {"sqlite", "postgres"}) {
        const bool pg = QLatin1String(kind) == QLatin1String("postgres");
        if (pg && !PgConfigured())
            continue;
        for (int side = 0; side < (pg ? 1 : 2); ++side) {
            std::unique_ptr<TSQLConnection> c = Connect(QString::fromLatin1(kind), side);
            for (const auto &[k, t] : Created)
                if (k == QLatin1String(kind))
                    c->ExecSQL(QStringLiteral("DROP TABLE IF EXISTS %1").arg(c->QuoteName(t, true)));
        }
    }
}

// A row of the nodes tables: id, parent_id, name, code (Null allowed but in id).
struct TNodeRow
{
    int Id;
    Variant Parent;
    Variant Name;
    Variant Code;
};

// Names of mixed case, some sharing a prefix, for the text searches.
inline const QStringList &NodeNames()
{
    static const QStringList names = {QStringLiteral("alpha"), QStringLiteral("Alpha"), QStringLiteral("ALPHABET"),
                                      QStringLiteral("beta"),  QStringLiteral("Beta"),  QStringLiteral("gamma"),
                                      QStringLiteral("Gam"),   QStringLiteral("delta"), QStringLiteral("Delta Ray")};
    return names;
}

// Count rows in a forest: about a tenth are roots, names and codes repeat
// (ties in every order), some are Null. Parents come before children.
inline std::vector<TNodeRow> MakeNodeRows(int Count, unsigned Seed)
{
    std::mt19937 rng(Seed);
    std::vector<TNodeRow> rows;
    for (int id = 1; id <= Count; ++id) {
        TNodeRow r{id, Variant(), Variant(), Variant()};
        if (id > 1 && rng() % 10 != 0)
            r.Parent = Variant(int(1 + rng() % std::min<unsigned>(unsigned(id - 1), 40u + unsigned(id) / 2)));
        if (rng() % 8 != 0)
            r.Name = Variant(NodeNames().at(int(rng() % NodeNames().size())));
        if (rng() % 5 != 0)
            r.Code = Variant(int(rng() % 7));
        rows.push_back(r);
    }
    return rows;
}

// nodes(id key assigned by the database, parent_id indexed, name, code), with Rows.
inline void CreateNodes(TSQLConnection *c, const QString &Table, const std::vector<TNodeRow> &Rows)
{
    const bool pg = c->IsPostgreSQL();
    const QString q = c->QuoteName(Table, true);
    c->ExecSQL(QStringLiteral("CREATE TABLE %1 (id %2 PRIMARY KEY, parent_id INTEGER, name VARCHAR(40), code INTEGER)")
                   .arg(q, pg ? QStringLiteral("SERIAL") : QStringLiteral("INTEGER")));
    c->ExecSQL(QStringLiteral("CREATE INDEX %1 ON %2 (parent_id)").arg(c->QuoteName(Table + QStringLiteral("_p"), false), q));
    c->StartTransaction();
    for (const TNodeRow &r : Rows)
        c->ExecSQL(QStringLiteral("INSERT INTO %1 (id, parent_id, name, code) VALUES (:i, :p, :n, :c)").arg(q),
                   {{QStringLiteral("i"), Variant(r.Id)},
                    {QStringLiteral("p"), r.Parent},
                    {QStringLiteral("n"), r.Name},
                    {QStringLiteral("c"), r.Code}});
    c->Commit();
    if (pg)
        c->ExecSQL(QStringLiteral("SELECT setval(pg_get_serial_sequence('%1', 'id'), %2)")
                       .arg(Table)
                       .arg(std::max<size_t>(Rows.size(), 1)));
}

// "id,parent,name,code" of the current record; "-" for none.
inline QString RecordText(TDataSet &ds)
{
    if (!ds.Active() || ds.IsEmpty())
        return QStringLiteral("-");
    QStringList parts;
    for (TField *f : ds.FieldList())
        parts.append(f->IsNull() ? QStringLiteral("~") : f->AsString());
    return parts.join(QLatin1Char(','));
}

// The cursor as the oracle compares it: the record, Bof, Eof, the state.
inline QString CursorText(TDataSet &ds)
{
    return QStringLiteral("%1 bof=%2 eof=%3 %4")
        .arg(RecordText(ds))
        .arg(ds.Bof())
        .arg(ds.Eof())
        .arg(DataSetStateName(ds.State()));
}

// Every record from First to the end, then from Last to the start (the
// second listing reversed must equal the first).
inline QString WalkBothWays(TDataSet &ds)
{
    QStringList forward, backward;
    for (ds.First(); !ds.Eof(); ds.Next())
        forward.append(RecordText(ds));
    for (ds.Last(); !ds.Bof(); ds.Prior())
        backward.prepend(RecordText(ds));
    if (forward != backward)
        return QStringLiteral("forward %1 | backward %2")
            .arg(forward.join(QLatin1Char(';')), backward.join(QLatin1Char(';')));
    return forward.join(QLatin1Char(';'));
}

} // namespace qmv::test
