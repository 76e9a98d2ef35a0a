#include "platform/sql/tsqltable.h"

#include <QSqlDriver>
#include <QSqlIndex>
#include <QSqlQuery>
#include <QSqlRecord>

#include <algorithm>

namespace qmv {

namespace {

bool sameValue(const Variant &a, const Variant &b)
{
    if (a.IsNull() || b.IsNull())
        return a.IsNull() == b.IsNull();
    return a.Type() == b.Type() && a == b;
}

// One write statement's transaction: its own, or a savepoint inside the
// connection's open transaction so that a refused write leaves it usable.
// Rolled back unless Commit is reached. Declare it after the QSqlQuery: the
// rollback then runs first, and PostgreSQL accepts the query's DEALLOCATE
// (inside the aborted transaction it would refuse it). Finish the query
// before Commit.
class TWriteScope
{
public:
    explicit TWriteScope(TSQLConnection *c) : FConnection(c), FSavepoint(c->InTransaction())
    {
        QSqlDatabase &db = c->Database();
        if (FSavepoint) {
            QSqlQuery q(db);
            if (!q.exec(QStringLiteral("SAVEPOINT qmv_write")))
                c->RaiseError(QStringLiteral("Cannot start a savepoint"), q.lastError());
        } else if (!db.transaction()) {
            c->RaiseError(QStringLiteral("Cannot start a transaction"), db.lastError());
        }
    }
    ~TWriteScope()
    {
        if (FDone)
            return;
        QSqlDatabase &db = FConnection->Database();
        if (FSavepoint) {
            QSqlQuery q(db);
            q.exec(QStringLiteral("ROLLBACK TO SAVEPOINT qmv_write"));
            q.exec(QStringLiteral("RELEASE SAVEPOINT qmv_write"));
        } else {
            db.rollback();
        }
    }
    void Commit()
    {
        QSqlDatabase &db = FConnection->Database();
        if (FSavepoint) {
            QSqlQuery q(db);
            if (!q.exec(QStringLiteral("RELEASE SAVEPOINT qmv_write")))
                FConnection->RaiseError(QStringLiteral("Cannot release a savepoint"), q.lastError());
        } else if (!db.commit()) {
            FConnection->RaiseError(QStringLiteral("Cannot commit"), db.lastError());
        }
        FDone = true;
    }
    TWriteScope(const TWriteScope &) = delete;
    TWriteScope &operator=(const TWriteScope &) = delete;

private:
    TSQLConnection *FConnection; // not owned
    bool FSavepoint;
    bool FDone = false;
};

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
}

QString TSQLTable::SelectList() const
{
    QStringList cols;
    for (int i = 0; i < FieldDefs().Count(); ++i)
        cols.append(Connection()->QuoteName(FieldDefs().Items(i)->Name(), false));
    return cols.join(QStringLiteral(", "));
}

QString TSQLTable::SelectSql() const
{
    QString sql = QStringLiteral("SELECT %1 FROM %2").arg(SelectList(), FQuotedTable);
    // SQLite's natural order is rowid order; elsewhere read in key order so
    // that ties under IndexFieldNames fall the same way on every read
    if (!Connection()->IsSQLite() && !FKeyColumns.isEmpty()) {
        QStringList keys;
        for (int c : FKeyColumns)
            keys.append(Connection()->QuoteName(FieldDefs().Items(c)->Name(), false));
        sql += QStringLiteral(" ORDER BY ") + keys.join(QStringLiteral(", "));
    }
    return sql;
}

void TSQLTable::DoOpenCache()
{
    LoadMetadata();
    ReadRows(SelectSql());
}

void TSQLTable::DoCloseCache()
{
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

void TSQLTable::DoInsertRecord(TRecordValues &Values)
{
    TSQLConnection *c = ActiveConnection();
    QStringList cols, marks;
    QList<QVariant> bound;
    for (int i = 0; i < FieldDefs().Count(); ++i) {
        const Variant v = i < Values.size() ? Values.at(i) : Variant();
        if (v.IsNull() && FHasDefault.value(i))
            continue; // the database fills it; RETURNING brings it back
        cols.append(c->QuoteName(FieldDefs().Items(i)->Name(), false));
        marks.append(QStringLiteral("?"));
        bound.append(ValueToQt(v, i));
    }
    const QString sql =
        cols.isEmpty()
            ? QStringLiteral("INSERT INTO %1 DEFAULT VALUES RETURNING %2").arg(FQuotedTable, SelectList())
            : QStringLiteral("INSERT INTO %1 (%2) VALUES (%3) RETURNING %4")
                  .arg(FQuotedTable, cols.join(QStringLiteral(", ")), marks.join(QStringLiteral(", ")), SelectList());
    QSqlQuery q(c->Database());
    TWriteScope scope(c);
    TRecordValues stored = Values;
    {
        q.setForwardOnly(true);
        q.setNumericalPrecisionPolicy(QSql::HighPrecision);
        if (!q.prepare(sql))
            c->RaiseError(QStringLiteral("Cannot insert into table '%1'").arg(FListedName), q.lastError());
        for (const QVariant &v : bound)
            q.addBindValue(v);
        if (!q.exec())
            c->RaiseError(QStringLiteral("Cannot insert into table '%1'").arg(FListedName), q.lastError());
        if (!q.next())
            throw EDatabaseError(QStringLiteral("Insert into table '%1' returned no row").arg(FListedName));
        for (int i = 0; i < FieldDefs().Count() && i < stored.size(); ++i)
            stored[i] = ValueFromQt(q.value(i), i);
        q.finish();
    }
    scope.Commit();
    Values = stored;
}

QString TSQLTable::WhereClause(const TRecordValues &Values, const QList<int> &Changed, QList<QVariant> &Bound) const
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
    QStringList terms;
    for (int c : where) {
        const QString col = Connection()->QuoteName(FieldDefs().Items(c)->Name(), false);
        const Variant &v = Values.at(c);
        if (v.IsNull()) {
            terms.append(col + QStringLiteral(" IS NULL"));
        } else {
            terms.append(col + QStringLiteral(" = ?"));
            Bound.append(ValueToQt(v, c));
        }
    }
    return QStringLiteral(" WHERE ") + terms.join(QStringLiteral(" AND "));
}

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
    TSQLConnection *c = ActiveConnection();
    QList<int> changed;
    for (int i = 0; i < FieldDefs().Count(); ++i)
        if (!sameValue(OldValues.value(i), NewValues.value(i)))
            changed.append(i);
    if (changed.isEmpty())
        return;
    QStringList sets;
    QList<QVariant> bound;
    for (int i : changed) {
        sets.append(c->QuoteName(FieldDefs().Items(i)->Name(), false) + QStringLiteral(" = ?"));
        bound.append(ValueToQt(NewValues.at(i), i));
    }
    const QString sql = QStringLiteral("UPDATE %1 SET %2").arg(FQuotedTable, sets.join(QStringLiteral(", ")))
                        + WhereClause(OldValues, changed, bound);
    QSqlQuery q(c->Database());
    TWriteScope scope(c);
    {
        if (!q.prepare(sql))
            c->RaiseError(QStringLiteral("Cannot update table '%1'").arg(FListedName), q.lastError());
        for (const QVariant &v : bound)
            q.addBindValue(v);
        if (!q.exec())
            c->RaiseError(QStringLiteral("Cannot update table '%1'").arg(FListedName), q.lastError());
        const int rows = q.numRowsAffected();
        q.finish();
        CheckOneRow(rows, "update"); // raises: the scope rolls the statement back
    }
    scope.Commit();
}

void TSQLTable::DoDeleteRecord(const TRecordValues &Values)
{
    TSQLConnection *c = ActiveConnection();
    QList<QVariant> bound;
    const QString sql = QStringLiteral("DELETE FROM %1").arg(FQuotedTable) + WhereClause(Values, {}, bound);
    QSqlQuery q(c->Database());
    TWriteScope scope(c);
    {
        if (!q.prepare(sql))
            c->RaiseError(QStringLiteral("Cannot delete from table '%1'").arg(FListedName), q.lastError());
        for (const QVariant &v : bound)
            q.addBindValue(v);
        if (!q.exec())
            c->RaiseError(QStringLiteral("Cannot delete from table '%1'").arg(FListedName), q.lastError());
        const int rows = q.numRowsAffected();
        q.finish();
        CheckOneRow(rows, "delete");
    }
    scope.Commit();
}

} // namespace qmv
