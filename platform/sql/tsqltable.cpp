#include "platform/sql/tsqltable.h"

#include <QSqlDriver>
#include <QSqlIndex>
#include <QSqlQuery>
#include <QScopeGuard>
#include <QSqlRecord>

#include "platform/sql/tsqlitestatement_p.h"
#include "platform/sql/tsqlondemand_p.h"

#include <algorithm>
#include <optional>
#include <unordered_map>

namespace qmv {

namespace {

bool sameValue(const Variant &a, const Variant &b)
{
    if (a.IsNull() || b.IsNull())
        return a.IsNull() == b.IsNull();
    return a.Type() == b.Type() && a == b;
}

TSQLColumn pgColumn(const QSqlQuery &q)
{
    // column_name, data_type, character_maximum_length, numeric_precision,
    // numeric_scale, is_nullable, column_default, is_identity
    TSQLColumn c;
    c.Name = q.value(0).toString();
    const QString type = q.value(1).toString();
    const QVariant len = q.value(2), prec = q.value(3), scale = q.value(4);
    const bool identity = q.value(7).toString() == QLatin1String("YES");
    const bool hasDefault = !q.value(6).isNull() || identity;
    const bool serial = identity || q.value(6).toString().startsWith(QLatin1String("nextval("));
    if (type == QLatin1String("smallint"))
        c.Type = ftSmallint;
    else if (type == QLatin1String("integer"))
        c.Type = serial ? ftAutoInc : ftInteger;
    else if (type == QLatin1String("bigint"))
        c.Type = ftLargeint;
    else if (type == QLatin1String("numeric")) {
        if (!prec.isNull() && !scale.isNull() && prec.toInt() <= 18) {
            c.Type = ftBCD;
            c.Size = scale.toInt();
            c.Precision = prec.toInt();
        } else {
            c.Type = ftFloat;
        }
    } else if (type == QLatin1String("real") || type == QLatin1String("double precision"))
        c.Type = ftFloat;
    else if (type == QLatin1String("boolean"))
        c.Type = ftBoolean;
    else if (type == QLatin1String("character varying") || type == QLatin1String("character")) {
        c.Type = len.isNull() ? ftMemo : ftString;
        c.Size = len.isNull() ? 0 : len.toInt();
    } else if (type == QLatin1String("bytea"))
        c.Type = ftBlob;
    else if (type == QLatin1String("date"))
        c.Type = ftDate;
    else if (type.startsWith(QLatin1String("time without")))
        c.Type = ftTime;
    else if (type.startsWith(QLatin1String("timestamp")))
        c.Type = ftDateTime;
    else
        c.Type = ftMemo; // text and everything else arrives as text
    c.HasDefault = hasDefault;
    c.Required = q.value(5).toString() == QLatin1String("NO") && !hasDefault;
    return c;
}

} // namespace

// The write statements of one open table. Shapes are few in practice (an
// insert leaves out the Null columns the database fills, an update names the
// changed columns); an unusual mix that makes many is bounded by dropping
// them all once kMaxShapes are kept.
struct TSQLTableWrites
{
    static constexpr size_t kMaxShapes = 64;
    sqlite3 *Db = nullptr; // SQLite: the statements run on it; none: through Qt
    quint64 Session = 0;   // the connection's session they were prepared on
    std::unordered_map<std::string, std::unique_ptr<TSqliteStatement>> Sqlite;
    std::unordered_map<std::string, std::unique_ptr<QSqlQuery>> Queries;
    TSqliteStatement Savepoint, Release, RollbackTo;
    // other drivers: savepoints cannot be prepared there (PostgreSQL
    // prepares only queries and data changes); one query runs their texts
    std::unique_ptr<QSqlQuery> ScopeQuery;
    // SQLite: can a statement leave part of itself behind when it fails? Read
    // from the schema, again whenever a schema's version changes
    TSqliteStatement MainVersion, TempVersion, Partial;
    qint64 CheckedVersion = -1;
    bool PartialFailure = true;
    // SQLite: each column's affinity, by field; empty until the first insert
    // asks, and when a column could not be found (every insert then reads
    // its row back)
    std::vector<TSqliteAffinity> Affinity;
    bool AffinityRead = false;
};

namespace {

[[noreturn]] void raiseSqlite(sqlite3 *db, const QString &what)
{
    throw EDBEngineError(QStringLiteral("%1: %2").arg(what, QString::fromUtf8(sqlite3_errmsg(db)).trimmed()));
}

void prepareSqlite(sqlite3 *db, TSqliteStatement &st, const char *sql)
{
    if (!st.Get() && !st.Prepare(db, QString::fromLatin1(sql), true))
        raiseSqlite(db, QStringLiteral("Cannot prepare '%1'").arg(QLatin1String(sql)));
}

// Steps a statement that answers nothing; false with the message in sqlite3_errmsg.
bool runSqlite(sqlite3_stmt *st)
{
    TSqliteReset reset(st);
    return sqlite3_step(st) == SQLITE_DONE;
}

// One write statement's transaction: its own, or a savepoint inside the
// connection's open transaction so that a refused write leaves it usable.
// Rolled back unless Commit is reached. On SQLite a savepoint outside a
// transaction begins one, and its release commits it. Finish the statement
// before Commit.
class TWriteScope
{
public:
    TWriteScope(TSQLConnection *c, TSQLTableWrites &w, bool needed) : FConnection(c), FWrites(w)
    {
        if (!needed)
            return;
        if (sqlite3 *db = w.Db) {
            prepareSqlite(db, w.Savepoint, "SAVEPOINT qmv_write");
            prepareSqlite(db, w.Release, "RELEASE SAVEPOINT qmv_write");
            prepareSqlite(db, w.RollbackTo, "ROLLBACK TO SAVEPOINT qmv_write");
            if (!runSqlite(w.Savepoint.Get()))
                raiseSqlite(db, QStringLiteral("Cannot start a savepoint"));
        } else {
            FSavepoint = c->InTransaction();
            QSqlDatabase &qdb = c->Database();
            if (!w.ScopeQuery)
                w.ScopeQuery = std::make_unique<QSqlQuery>(qdb);
            if (FSavepoint) {
                if (!w.ScopeQuery->exec(QStringLiteral("SAVEPOINT qmv_write")))
                    c->RaiseError(QStringLiteral("Cannot start a savepoint"), w.ScopeQuery->lastError());
            } else if (!qdb.transaction()) {
                c->RaiseError(QStringLiteral("Cannot start a transaction"), qdb.lastError());
            }
        }
        FOpen = true;
    }
    ~TWriteScope()
    {
        if (!FOpen)
            return;
        if (FWrites.Db) {
            // the release ends the transaction the savepoint may have begun
            runSqlite(FWrites.RollbackTo.Get());
            runSqlite(FWrites.Release.Get());
        } else if (FSavepoint) {
            FWrites.ScopeQuery->exec(QStringLiteral("ROLLBACK TO SAVEPOINT qmv_write"));
            FWrites.ScopeQuery->exec(QStringLiteral("RELEASE SAVEPOINT qmv_write"));
        } else {
            FConnection->Database().rollback();
        }
    }
    void Commit()
    {
        if (!FOpen)
            return;
        if (sqlite3 *db = FWrites.Db) {
            if (!runSqlite(FWrites.Release.Get()))
                raiseSqlite(db, QStringLiteral("Cannot release a savepoint"));
        } else if (FSavepoint) {
            if (!FWrites.ScopeQuery->exec(QStringLiteral("RELEASE SAVEPOINT qmv_write")))
                FConnection->RaiseError(QStringLiteral("Cannot release a savepoint"), FWrites.ScopeQuery->lastError());
        } else if (!FConnection->Database().commit()) {
            FConnection->RaiseError(QStringLiteral("Cannot commit"), FConnection->Database().lastError());
        }
        FOpen = false;
    }
    TWriteScope(const TWriteScope &) = delete;
    TWriteScope &operator=(const TWriteScope &) = delete;

private:
    TSQLConnection *FConnection; // not owned
    TSQLTableWrites &FWrites;
    bool FSavepoint = false; // through Qt: a savepoint, not a transaction of its own
    bool FOpen = false;
};

} // namespace

TSQLTable::TSQLTable(TComponent *AOwner) : TCustomSQLDataSet(AOwner) {}

TSQLTable::~TSQLTable()
{
    Destroying();
    if (Active())
        Guarded([this] { Close(); });
}

QString TSQLTable::SourceName() const
{
    return QStringLiteral("Table '%1'").arg(FTableName);
}

void TSQLTable::SetTableName(const QString &Value)
{
    if (Value == FTableName)
        return;
    CheckInactive();
    FTableName = Value;
    if (FDefsMade) {
        FieldDefs().Clear();
        FDefsMade = false;
    }
}

void TSQLTable::SetKeyFields(const QString &Value)
{
    CheckInactive();
    FKeyFields = Value;
}

void TSQLTable::SetOnDemand(bool Value)
{
    if (Value == FOnDemand)
        return;
    CheckInactive();
    FOnDemand = Value;
}

void TSQLTable::SetCacheLimitBytes(qint64 Value)
{
    if (Value <= 0)
        throw EDatabaseError(QStringLiteral("%1: CacheLimitBytes must be positive, not %2").arg(SourceName()).arg(Value));
    FCacheLimitBytes = Value;
}

qint64 TSQLTable::EstimatedRecordCount() const
{
    TSQLConnection *c = ActiveConnection();
    if (!c->IsPostgreSQL())
        return -1;
    const QString table = FListedName.isEmpty() ? c->ListedTableName(FTableName) : FListedName;
    QSqlQuery q(c->Database());
    q.setForwardOnly(true);
    // reltuples is -1 (0 before PostgreSQL 14) for a table never analysed
    q.prepare(QStringLiteral("SELECT reltuples::bigint, relpages FROM pg_class WHERE oid = to_regclass(?)"));
    q.addBindValue(c->QuoteName(table, true));
    if (!q.exec())
        c->RaiseError(QStringLiteral("%1: cannot read the table's statistics").arg(SourceName()), q.lastError());
    if (!q.next())
        return -1;
    const qint64 rows = q.value(0).toLongLong();
    return rows < 0 || (rows == 0 && q.value(1).toLongLong() > 0) ? -1 : rows;
}

bool TSQLTable::HasIndexOn(const QString &FieldName) const
{
    TSQLConnection *c = ActiveConnection();
    const QString table = FListedName.isEmpty() ? c->ListedTableName(FTableName) : FListedName;
    QSqlQuery q(c->Database());
    q.setForwardOnly(true);
    if (c->IsSQLite()) {
        // The rowid of an INTEGER PRIMARY KEY is an index of its own.
        q.prepare(QStringLiteral(
            "SELECT 1 FROM pragma_index_list(?) AS il, pragma_index_info(il.name) AS ii"
            " WHERE ii.seqno = 0 AND ii.name = ? COLLATE NOCASE"
            " UNION ALL SELECT 1 FROM pragma_table_info(?) AS ti"
            " WHERE ti.pk = 1 AND upper(trim(ti.type)) = 'INTEGER' AND ti.name = ? COLLATE NOCASE"
            " AND (SELECT count(*) FROM pragma_table_info(?) WHERE pk > 0) = 1"));
        for (const QString &v : {table, FieldName, table, FieldName, table})
            q.addBindValue(v);
    } else if (c->IsPostgreSQL()) {
        q.prepare(QStringLiteral("SELECT 1 FROM pg_index i JOIN pg_attribute a"
                                 " ON a.attrelid = i.indrelid AND a.attnum = i.indkey[0]"
                                 " WHERE i.indrelid = to_regclass(?) AND lower(a.attname) = lower(?)"));
        // Column names as a user types them: the driver lists them folded.
        q.addBindValue(c->QuoteName(table, true));
        q.addBindValue(FieldName);
    } else {
        throw EDatabaseError(
            QStringLiteral("%1: cannot read the indexes of a %2 database").arg(SourceName(), c->DriverName()));
    }
    if (!q.exec())
        c->RaiseError(QStringLiteral("%1: cannot read the indexes").arg(SourceName()), q.lastError());
    return q.next();
}

QList<TSQLColumn> TSQLTable::DescribeTable()
{
    TSQLConnection *c = ActiveConnection();
    if (FTableName.trimmed().isEmpty())
        throw EDatabaseError(QStringLiteral("TableName is not set"));
    FListedName = c->ListedTableName(FTableName);
    FQuotedTable = c->QuoteName(FListedName, true);
    const QSqlRecord listed = c->Database().record(FListedName);
    QList<TSQLColumn> cols;
    FCatalogKey.clear();
    QSqlQuery q(c->Database());
    q.setForwardOnly(true);
    if (c->IsSQLite()) {
        q.prepare(QStringLiteral("SELECT name, type, \"notnull\", dflt_value, pk FROM pragma_table_info(?)"));
        q.addBindValue(FListedName);
        if (!q.exec())
            c->RaiseError(QStringLiteral("%1: cannot read the columns").arg(SourceName()), q.lastError());
        int pkCount = 0;
        int pkIndex = -1;
        QStringList pkTypes;
        QList<std::pair<int, QString>> pk;
        while (q.next()) {
            TSQLColumn col = SqliteColumnType(q.value(1).toString());
            col.Name = q.value(0).toString();
            col.HasDefault = !q.value(3).isNull();
            col.Required = q.value(2).toInt() != 0 && !col.HasDefault;
            if (q.value(4).toInt() > 0) {
                ++pkCount;
                pkIndex = int(cols.size());
                pkTypes.append(q.value(1).toString().trimmed().toUpper());
                pk.append({q.value(4).toInt(), col.Name});
            }
            cols.append(col);
        }
        std::sort(pk.begin(), pk.end());
        for (const auto &p : pk)
            FCatalogKey.append(p.second);
        // INTEGER PRIMARY KEY is the rowid: SQLite assigns it when left out
        if (pkCount == 1 && pkTypes.first() == QLatin1String("INTEGER")) {
            cols[pkIndex].Type = ftAutoInc;
            cols[pkIndex].HasDefault = true;
            cols[pkIndex].Required = false;
        }
    } else if (c->IsPostgreSQL()) {
        static const QString select =
            QStringLiteral("SELECT column_name, data_type, character_maximum_length, numeric_precision, numeric_scale, "
                           "is_nullable, column_default, is_identity FROM information_schema.columns WHERE ");
        auto run = [&](const QString &schema, const QString &table) {
            q.prepare(select
                      + (schema.isEmpty() ? QStringLiteral("table_schema = current_schema()")
                                          : QStringLiteral("table_schema = ?"))
                      + QStringLiteral(" AND table_name = ? ORDER BY ordinal_position"));
            if (!schema.isEmpty())
                q.addBindValue(schema);
            q.addBindValue(table);
            if (!q.exec())
                c->RaiseError(QStringLiteral("%1: cannot read the columns").arg(SourceName()), q.lastError());
            while (q.next())
                cols.append(pgColumn(q));
            if (cols.isEmpty())
                return;
            q.prepare(
                QStringLiteral("SELECT k.column_name FROM information_schema.table_constraints c "
                               "JOIN information_schema.key_column_usage k ON k.constraint_name = c.constraint_name "
                               "AND k.table_schema = c.table_schema AND k.table_name = c.table_name "
                               "WHERE c.constraint_type = 'PRIMARY KEY' AND ")
                + (schema.isEmpty() ? QStringLiteral("c.table_schema = current_schema()")
                                    : QStringLiteral("c.table_schema = ?"))
                + QStringLiteral(" AND c.table_name = ? ORDER BY k.ordinal_position"));
            if (!schema.isEmpty())
                q.addBindValue(schema);
            q.addBindValue(table);
            if (!q.exec())
                c->RaiseError(QStringLiteral("%1: cannot read the primary key").arg(SourceName()), q.lastError());
            while (q.next())
                FCatalogKey.append(q.value(0).toString());
        };
        run(QString(), FListedName);
        const qsizetype dot = FListedName.indexOf(QLatin1Char('.'));
        if (cols.isEmpty() && dot > 0) // the driver lists other schemas' tables as schema.table
            run(FListedName.left(dot), FListedName.mid(dot + 1));
    } else {
        for (int i = 0; i < listed.count(); ++i) {
            TSQLColumn col;
            const QSqlField f = listed.field(i);
            col.Name = f.name();
            col.Type = f.metaType().id() == QMetaType::QByteArray ? ftBlob : ftMemo;
            col.HasDefault = f.defaultValue().isValid() || f.isAutoValue();
            col.Required = f.requiredStatus() == QSqlField::Required && !col.HasDefault;
            cols.append(col);
        }
    }
    // only columns the driver lists. Qt's own record() quotes the table name
    // with escapeIdentifier and so finds nothing for a name holding a quote or
    // (SQLite) a dot; then the catalog's listing above, read with the name
    // bound, is the listing.
    QList<TSQLColumn> out;
    for (const TSQLColumn &col : cols)
        if (listed.isEmpty() || listed.contains(col.Name))
            out.append(col);
    if (out.isEmpty())
        throw EDatabaseError(QStringLiteral("%1 has no columns the driver lists").arg(SourceName()));
    return out;
}

void TSQLTable::InternalInitFieldDefs()
{
    MakeFieldDefs(DescribeTable());
    FDefsMade = true;
}

void TSQLTable::LoadMetadata()
{
    const QList<TSQLColumn> cols = DescribeTable();
    // the field definitions (made here or by the program) must name listed columns
    FHasDefault.clear();
    for (int i = 0; i < FieldDefs().Count(); ++i) {
        TFieldDef *d = FieldDefs().Items(i);
        const TSQLColumn *match = nullptr;
        for (const TSQLColumn &c : cols)
            if (c.Name == d->Name())
                match = &c;
        if (!match)
            for (const TSQLColumn &c : cols)
                if (c.Name.compare(d->Name(), Qt::CaseInsensitive) == 0)
                    match = &c;
        if (!match)
            throw EDatabaseError(QStringLiteral("%1 has no column '%2'").arg(SourceName(), d->Name()));
        d->SetName(match->Name);
        FHasDefault.append(match->HasDefault);
    }
    FKeyNames = SplitFieldNames(FKeyFields);
    if (FKeyNames.isEmpty()) {
        const QSqlIndex pk = ActiveConnection()->Database().primaryIndex(FListedName);
        for (int i = 0; i < pk.count(); ++i)
            FKeyNames.append(pk.fieldName(i));
        if (FKeyNames.isEmpty()) // the driver missed a name it cannot quote (see DescribeTable)
            FKeyNames = FCatalogKey;
    }
    FKeyColumns.clear();
    for (QString &k : FKeyNames) {
        const int idx = FieldDefs().IndexOf(k);
        if (idx < 0)
            throw EDatabaseError(
                QStringLiteral("%1: key field '%2' is not a column of the dataset").arg(SourceName(), k));
        k = FieldDefs().Items(idx)->Name();
        FKeyColumns.append(idx);
    }
    FQuotedNames.clear();
    for (int i = 0; i < FieldDefs().Count(); ++i)
        FQuotedNames.append(ActiveConnection()->QuoteName(FieldDefs().Items(i)->Name(), false));
    FSelectList = FQuotedNames.join(QStringLiteral(", "));
    // a key holding the whole primary key matches one row at most (when not Null)
    FPrimaryColumns.clear();
    for (const QString &p : std::as_const(FCatalogKey)) {
        qsizetype at = FKeyNames.indexOf(p);
        for (qsizetype i = 0; at < 0 && i < FKeyNames.size(); ++i)
            if (FKeyNames.at(i).compare(p, Qt::CaseInsensitive) == 0)
                at = i;
        if (at < 0) {
            FPrimaryColumns.clear();
            break;
        }
        FPrimaryColumns.append(FKeyColumns.at(at));
    }
}

QString TSQLTable::SelectSql() const
{
    QString sql = QStringLiteral("SELECT %1 FROM %2").arg(FSelectList, FQuotedTable);
    // SQLite's natural order is rowid order; elsewhere read in key order so
    // that ties under IndexFieldNames fall the same way on every read
    if (!Connection()->IsSQLite() && !FKeyColumns.isEmpty()) {
        QStringList keys;
        for (int c : FKeyColumns)
            keys.append(FQuotedNames.at(c));
        sql += QStringLiteral(" ORDER BY ") + keys.join(QStringLiteral(", "));
    }
    return sql;
}

void TSQLTable::DoOpenCache()
{
    LoadMetadata();
    if (!FOnDemand) // on demand the rows stay in the database (the cached store stays empty)
        ReadRows(SelectSql());
}

void TSQLTable::DoCloseCache()
{
    FWrites.reset(); // before the connection closes: a statement left would keep it open
    FKeyNames.clear();
    FKeyColumns.clear();
    FHasDefault.clear();
}

void TSQLTable::DoRefreshCache()
{
    ActiveConnection();
    CacheClear();
    ReadRows(SelectSql());
}

void TSQLTable::SessionEnding()
{
    FWrites.reset();
    if (FOnDemandStore)
        FOnDemandStore->DropStatements();
}

TSQLTableWrites &TSQLTable::Writes()
{
    if (FWrites && FWrites->Session != ActiveConnection()->Session())
        FWrites.reset(); // the connection reconnected: its statements are gone
    if (!FWrites) {
        FWrites = std::make_unique<TSQLTableWrites>();
        FWrites->Db = SqliteHandle(ActiveConnection());
        FWrites->Session = ActiveConnection()->Session();
    }
    return *FWrites;
}

bool TSQLTable::WriteNeedsScope(const TRecordValues *Values)
{
    TSQLTableWrites &w = Writes();
    if (!w.Db)
        return true; // PostgreSQL: a failed statement aborts the whole transaction
    if (Values) {
        if (FPrimaryColumns.isEmpty())
            return true; // the statement may match several rows
        for (int c : std::as_const(FPrimaryColumns))
            if (Values->at(c).IsNull())
                return true;
    }
    // A trigger (RAISE(FAIL), or a statement of its own under FAIL) or a FAIL
    // conflict clause keeps what the statement did before it failed: then
    // only a savepoint undoes it. Triggers may sit on other tables a foreign
    // key action reaches, or in temp: the whole schema counts.
    prepareSqlite(w.Db, w.MainVersion, "PRAGMA main.schema_version");
    prepareSqlite(w.Db, w.TempVersion, "PRAGMA temp.schema_version");
    auto version = [&w](sqlite3_stmt *st) {
        TSqliteReset reset(st);
        if (sqlite3_step(st) != SQLITE_ROW)
            raiseSqlite(w.Db, QStringLiteral("Cannot read the schema version"));
        return qint64(sqlite3_column_int64(st, 0));
    };
    const qint64 v = (version(w.MainVersion.Get()) << 32) ^ version(w.TempVersion.Get());
    if (v != w.CheckedVersion) {
        prepareSqlite(w.Db, w.Partial,
                      "SELECT 1 FROM sqlite_master WHERE type = 'trigger' OR upper(sql) LIKE '%FAIL%' "
                      "UNION ALL SELECT 1 FROM sqlite_temp_master WHERE type = 'trigger' OR upper(sql) LIKE '%FAIL%'");
        TSqliteReset reset(w.Partial.Get());
        const int rc = sqlite3_step(w.Partial.Get());
        if (rc != SQLITE_ROW && rc != SQLITE_DONE)
            raiseSqlite(w.Db, QStringLiteral("Cannot read the schema"));
        w.PartialFailure = rc == SQLITE_ROW;
        w.CheckedVersion = v;
    }
    return w.PartialFailure;
}

int TSQLTable::RunWrite(const std::string &Key, const std::function<QString()> &MakeSql,
                        const QList<std::pair<int, const Variant *>> &Binds, TRecordValues *Returning,
                        const char *Verb, bool NeedsScope, const char *WhatFormat)
{
    // the message of a failure, made only then
    const auto What = [this, WhatFormat] { return QString::fromLatin1(WhatFormat).arg(FListedName); };
    TSQLConnection *c = ActiveConnection();
    TSQLTableWrites &w = Writes();
    const int n = FieldDefs().Count();
    if (sqlite3 *db = w.Db) {
        auto found = w.Sqlite.find(Key);
        if (found == w.Sqlite.end()) {
            auto st = std::make_unique<TSqliteStatement>();
            if (!st->Prepare(db, MakeSql(), true))
                raiseSqlite(db, What());
            if (w.Sqlite.size() >= TSQLTableWrites::kMaxShapes)
                w.Sqlite.clear();
            found = w.Sqlite.emplace(Key, std::move(st)).first;
        }
        sqlite3_stmt *st = found->second->Get();
        TWriteScope scope(c, w, NeedsScope);
        int rows = 0;
        {
            TSqliteReset reset(st);
            for (int i = 0; i < Binds.size(); ++i)
                if (BindSqliteValue(st, i + 1, *Binds.at(i).second, FieldDefs().Items(Binds.at(i).first)->DataType())
                    != SQLITE_OK)
                    raiseSqlite(db, What());
            int rc = sqlite3_step(st);
            if (Returning) {
                if (rc != SQLITE_ROW) {
                    if (rc == SQLITE_DONE)
                        throw EDatabaseError(
                            QStringLiteral("Insert into table '%1' returned no row").arg(FListedName));
                    raiseSqlite(db, What());
                }
                TRecordValues stored = *Returning;
                for (int i = 0; i < n && i < stored.size(); ++i) {
                    const TFieldDef *d = FieldDefs().Items(i);
                    stored[i] = ReadSqliteValue(st, i, SqliteReadKindOf(d->DataType()), d->Size(), d->DataType());
                }
                rc = sqlite3_step(st); // the statement completes (and commits, outside a transaction)
                if (rc != SQLITE_DONE)
                    raiseSqlite(db, What());
                *Returning = stored;
            } else if (rc != SQLITE_DONE) {
                raiseSqlite(db, What());
            }
            rows = sqlite3_changes(db);
        }
        if (Verb)
            CheckOneRow(rows, Verb); // raises: the scope rolls the statement back
        scope.Commit();
        return rows;
    }
    auto found = w.Queries.find(Key);
    TWriteScope scope(c, w, NeedsScope);
    if (found == w.Queries.end()) {
        // prepared inside the scope: on PostgreSQL a failed PREPARE aborts
        // the transaction, and the scope's rollback repairs it. A statement
        // prepared in a transaction later rolled back stays prepared.
        auto q = std::make_unique<QSqlQuery>(c->Database());
        q->setForwardOnly(true);
        q->setNumericalPrecisionPolicy(QSql::HighPrecision);
        if (!q->prepare(MakeSql()))
            c->RaiseError(What(), q->lastError());
        if (w.Queries.size() >= TSQLTableWrites::kMaxShapes)
            w.Queries.clear();
        found = w.Queries.emplace(Key, std::move(q)).first;
    }
    QSqlQuery &q = *found->second;
    int rows = 0;
    {
        const auto finish = qScopeGuard([&q] { q.finish(); });
        for (int i = 0; i < Binds.size(); ++i)
            q.bindValue(i, ValueToQt(*Binds.at(i).second, Binds.at(i).first));
        if (!q.exec())
            c->RaiseError(What(), q.lastError());
        if (Returning) {
            if (!q.next())
                throw EDatabaseError(QStringLiteral("Insert into table '%1' returned no row").arg(FListedName));
            TRecordValues stored = *Returning;
            for (int i = 0; i < n && i < stored.size(); ++i)
                stored[i] = ValueFromQt(q.value(i), i);
            *Returning = stored;
        } else {
            rows = q.numRowsAffected();
        }
    }
    if (Verb)
        CheckOneRow(rows, Verb);
    scope.Commit();
    return rows;
}

bool TSQLTable::StoredAsWritten(TRecordValues &Values)
{
    TSQLTableWrites &w = Writes();
    if (!w.Db)
        return false; // elsewhere a trigger or a column's type may change what is written
    if (!w.AffinityRead) {
        w.AffinityRead = true;
        TSqliteStatement st;
        if (!st.Prepare(w.Db, QStringLiteral("SELECT name, type FROM pragma_table_info(?1)"), false))
            raiseSqlite(w.Db, QStringLiteral("%1: cannot read the columns").arg(SourceName()));
        const QByteArray table = FListedName.toUtf8();
        sqlite3_bind_text(st.Get(), 1, table.constData(), int(table.size()), SQLITE_TRANSIENT);
        std::vector<std::optional<TSqliteAffinity>> found(size_t(FieldDefs().Count()));
        int rc;
        auto text = [&st](int column) {
            return QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(st.Get(), column)));
        };
        while ((rc = sqlite3_step(st.Get())) == SQLITE_ROW) {
            const QString name = text(0);
            const int at = FieldDefs().IndexOf(name);
            if (at >= 0 && FieldDefs().Items(at)->Name() == name) // the names LoadMetadata took
                found[size_t(at)] = SqliteAffinityOf(text(1));
        }
        if (rc != SQLITE_DONE)
            raiseSqlite(w.Db, QStringLiteral("%1: cannot read the columns").arg(SourceName()));
        if (std::all_of(found.begin(), found.end(), [](const auto &a) { return a.has_value(); }))
            for (const auto &a : found)
                w.Affinity.push_back(*a);
    }
    const int n = int(qMin<qsizetype>(FieldDefs().Count(), Values.size()));
    if (w.Affinity.size() < size_t(n))
        return false;
    for (int i = 0; i < n; ++i) {
        const TFieldDef *d = FieldDefs().Items(i);
        const Variant &value = Values.at(i);
        const TSqliteReadKind kind = SqliteReadKindOf(d->DataType());
        const TSqliteAffinity affinity = w.Affinity[size_t(i)];
        // Mostly a text into a text column: it stays as it is when it is
        // valid UTF-16, as StoredSqliteValue says, without its copy and a
        // comparison of the two.
        if (value.IsString() && kind == TSqliteReadKind::Text
            && (affinity == TSqliteAffinity::Text || affinity == TSqliteAffinity::Blob)
            && (d->DataType() == ftMemo || d->DataType() == ftFmtMemo || IsStringType(d->DataType()))) {
            if (!value.RawString().isValidUtf16())
                return false;
            continue;
        }
        Variant stored;
        if (!StoredSqliteValue(value, kind, d->Size(), d->DataType(), affinity, stored))
            return false;
        // mostly the value itself: then the record is not copied
        if (!sameValue(stored, Values.at(i)))
            Values[i] = std::move(stored);
    }
    return true;
}

void TSQLTable::DoInsertRecord(TRecordValues &Values)
{
    const int n = FieldDefs().Count();
    const Variant null;
    // the shape: per column bound ('1') or left to the database ('0'), then
    // whether the row comes back ('R') or is kept as written ('W')
    std::string key(size_t(n) + 2, '1');
    key[0] = 'I';
    QList<std::pair<int, const Variant *>> binds;
    binds.reserve(n);
    bool leftOut = false;
    for (int i = 0; i < n; ++i) {
        const Variant *v = i < Values.size() ? &Values.at(i) : &null;
        if (v->IsNull() && FHasDefault.value(i)) {
            key[size_t(i) + 1] = '0'; // the database fills it; RETURNING brings it back
            leftOut = true;
        } else {
            binds.append({i, v});
        }
    }
    // SQLite stores a row whose every column is bound as the values read
    // back, where those follow from the values (StoredAsWritten): then no
    // RETURNING, which costs SQLite as much as the insert itself.
    TRecordValues stored = Values;
    const bool returning = leftOut || !StoredAsWritten(stored);
    key[size_t(n) + 1] = returning ? 'R' : 'W';
    const auto sql = [this, &key, n, returning] {
        QStringList cols, marks;
        for (int i = 0; i < n; ++i)
            if (key[size_t(i) + 1] == '1') {
                cols.append(FQuotedNames.at(i));
                marks.append(QStringLiteral("?"));
            }
        QString text = cols.isEmpty() ? QStringLiteral("INSERT INTO %1 DEFAULT VALUES").arg(FQuotedTable)
                                      : QStringLiteral("INSERT INTO %1 (%2) VALUES (%3)")
                                            .arg(FQuotedTable, cols.join(QStringLiteral(", ")),
                                                 marks.join(QStringLiteral(", ")));
        if (returning)
            text += QStringLiteral(" RETURNING ") + FSelectList;
        return text;
    };
    if (returning)
        stored = Values;
    RunWrite(key, sql, binds, returning ? &stored : nullptr, nullptr, WriteNeedsScope(nullptr),
             "Cannot insert into table '%1'");
    Values = stored;
}

QList<int> TSQLTable::WhereColumns(const QList<int> &Changed) const
{
    if (FKeyColumns.isEmpty())
        throw EDatabaseError(
            QStringLiteral("Table '%1' has no primary key: set KeyFields to edit or delete its rows").arg(FListedName));
    QList<int> where = FKeyColumns;
    auto add = [&where](int c) {
        if (!where.contains(c))
            where.append(c);
    };
    if (FUpdateMode == upWhereChanged)
        for (int c : Changed)
            add(c);
    else if (FUpdateMode == upWhereAll)
        for (int c = 0; c < FieldDefs().Count(); ++c)
            add(c);
    return where;
}

QString TSQLTable::WhereClause(const TRecordValues &Values, const QList<int> &Where) const
{
    QStringList terms;
    for (int c : Where)
        terms.append(FQuotedNames.at(c) + (Values.at(c).IsNull() ? QStringLiteral(" IS NULL") : QStringLiteral(" = ?")));
    return QStringLiteral(" WHERE ") + terms.join(QStringLiteral(" AND "));
}

namespace {

// The shape of a located write: per column whether it is set, whether it
// locates the row, and whether it does so as Null. The order of the WHERE
// terms follows from these, so equal keys mean equal statements.
std::string locatedShape(char verb, int columns, const QList<int> &set, const QList<int> &where,
                         const TRecordValues &old)
{
    std::string key(size_t(columns) + 1, 'a');
    key[0] = verb;
    for (int c : set)
        key[size_t(c) + 1] |= 1;
    for (int c : where)
        key[size_t(c) + 1] |= old.at(c).IsNull() ? 6 : 2;
    return key;
}

} // namespace

void TSQLTable::CheckOneRow(int Rows, const char *Verb) const
{
    if (Rows == 1)
        return;
    if (Rows == 0)
        throw ESQLRecordChanged(
            QStringLiteral("Cannot %1 the record in table '%2': it was changed or deleted by another user since it was "
                           "read. Refresh to see the current values.")
                .arg(QLatin1String(Verb), FListedName));
    throw EDatabaseError(QStringLiteral("Cannot %1 the record in table '%2': the statement matches %3 rows, not one; "
                                        "the key fields (%4) do not identify a single row. Nothing was changed.")
                             .arg(QLatin1String(Verb), FListedName)
                             .arg(Rows)
                             .arg(FKeyNames.join(QStringLiteral(", "))));
}

void TSQLTable::DoModifyRecord(const TRecordValues &OldValues, TRecordValues &NewValues)
{
    QList<int> changed;
    for (int i = 0; i < FieldDefs().Count(); ++i)
        if (!sameValue(OldValues.value(i), NewValues.value(i)))
            changed.append(i);
    if (changed.isEmpty())
        return;
    const QList<int> where = WhereColumns(changed);
    QList<std::pair<int, const Variant *>> binds;
    for (int i : changed)
        binds.append({i, &NewValues.at(i)});
    for (int c : where)
        if (!OldValues.at(c).IsNull())
            binds.append({c, &OldValues.at(c)});
    const auto sql = [&] {
        QStringList sets;
        for (int i : changed)
            sets.append(FQuotedNames.at(i) + QStringLiteral(" = ?"));
        return QStringLiteral("UPDATE %1 SET %2").arg(FQuotedTable, sets.join(QStringLiteral(", ")))
               + WhereClause(OldValues, where);
    };
    RunWrite(locatedShape('U', FieldDefs().Count(), changed, where, OldValues), sql, binds, nullptr, "update",
             WriteNeedsScope(&OldValues), "Cannot update table '%1'");
}

void TSQLTable::DoDeleteRecord(const TRecordValues &Values)
{
    const QList<int> where = WhereColumns({});
    QList<std::pair<int, const Variant *>> binds;
    for (int c : where)
        if (!Values.at(c).IsNull())
            binds.append({c, &Values.at(c)});
    const auto sql = [&] { return QStringLiteral("DELETE FROM %1").arg(FQuotedTable) + WhereClause(Values, where); };
    RunWrite(locatedShape('D', FieldDefs().Count(), {}, where, Values), sql, binds, nullptr, "delete",
             WriteNeedsScope(&Values), "Cannot delete from table '%1'");
}

} // namespace qmv
