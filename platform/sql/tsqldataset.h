#pragma once
// TCustomSQLDataSet: the part TSQLTable and TSQLQuery share.
//
// A SQL dataset is a TCustomCachedDataSet (cursor, bookmarks, Locate, filter,
// data links all come from there) whose store is filled from a query at Open
// and re-filled at Refresh. The result is read whole before Open returns, so
// no statement of the connection is ever left half-read while another runs.
// A Refresh whose read fails (the table gone, a value the field cannot hold,
// the connection lost) keeps the records read before; see TCustomCachedDataSet.
//
// Reading. On QSQLITE the rows are read through the sqlite3 handle of the Qt
// connection (QSqlDriver::handle()): Qt's per-value path costs more than the
// read itself. Other drivers read through a forward-only QSqlQuery in the
// driver's high-precision mode (exact NUMERIC arrives as text), buffer the
// whole result, and only then store it.
//
// Column types and field types:
//   integer kinds           ftSmallint / ftInteger / ftLargeint (SQLite: ftLargeint)
//   auto-increment key      ftAutoInc (SQLite INTEGER PRIMARY KEY, PostgreSQL
//                           serial / identity of type integer): 32-bit; a
//                           larger value raises at Open
//   real, double            ftFloat
//   numeric(p,s), p <= 18   ftBCD, Size = scale, Precision = p; exact on
//                           PostgreSQL; SQLite itself stores such values as REAL
//   numeric, other          ftFloat (no exact decimal beyond 18 digits)
//   boolean                 ftBoolean
//   varchar(n), char(n)     ftString, Size = n
//   text, clob, varchar     ftMemo
//   blob, bytea             ftBlob
//   date, time, timestamp   ftDate, ftTime, ftDateTime. SQLite keeps them as
//                           text: dates yyyy-MM-dd, times HH:mm:ss.zzz,
//                           date-times "yyyy-MM-dd HH:mm:ss.zzz" as UTC
//                           wall-clock, the Variant's convention (a text
//                           with a zone is converted to UTC when read).
#include "platform/db/tcacheddataset.h"
#include "platform/sql/tsqlconnection.h"

#include <QSqlField>
#include <QVariant>

namespace qmv {

// A column as the database describes it, before it becomes a field definition.
struct TSQLColumn
{
    QString Name;
    TFieldType Type = ftMemo;
    int Size = 0;            // characters for strings, scale for ftBCD
    int Precision = 0;       // digits for ftBCD
    bool Required = false;   // NOT NULL without a default
    bool HasDefault = false; // the database fills it when it is left out of an INSERT
};

// The field type for a SQLite declared column type ("VARCHAR(20)", "NUMERIC(12,2)").
TSQLColumn SqliteColumnType(const QString &DeclaredType);
// An exact decimal text ("-12.5") as a BCD value of the given scale (rounded
// half away from zero); false when the text is not a decimal or does not fit.
bool ParseDecimal(QStringView Text, int Scale, Variant &Result);

class TCustomSQLDataSet : public TCustomCachedDataSet
{
public:
    explicit TCustomSQLDataSet(TComponent *AOwner = nullptr);
    ~TCustomSQLDataSet() override;

    TSQLConnection *Connection() const { return FConnection; }
    // Raises EDatabaseError while the dataset is open.
    void SetConnection(TSQLConnection *Value);

protected:
    // A change group is also a transaction of the connection, shared with the
    // other datasets of the connection whose groups are open (see
    // tsqlconnection.h). A commit the database refuses restores the records
    // and raises.
    void DoBeginChangeGroup() override;
    void DoCommitChangeGroup() override;
    void DoRollbackChangeGroup() override;
    void InternalClose() override;
    // The connection, connected; raises EDatabaseError naming the dataset otherwise.
    TSQLConnection *ActiveConnection() const;
    void MakeFieldDefs(const QList<TSQLColumn> &Columns);
    // Runs Sql (a SELECT of the FieldDefs columns in their order) and appends
    // every row to the store.
    void ReadRows(const QString &Sql, const QList<std::pair<QString, Variant>> &Params = {});
    // The columns a query returns, with their field types (runs the query).
    QList<TSQLColumn> DescribeResult(const QString &Sql, const QList<std::pair<QString, Variant>> &Params = {});
    // Values across the Qt SQL boundary, for the column's field type.
    Variant ValueFromQt(const QVariant &Value, int Column) const;
    QVariant ValueToQt(const Variant &Value, int Column) const;
    void BindParams(class QSqlQuery &Query, const QList<std::pair<QString, Variant>> &Params) const;
    void Notification(TComponent *AComponent, TOperation Operation) override;
    // A name for messages.
    virtual QString SourceName() const = 0;
    // The connection is about to end its session (Reconnect): statements
    // prepared on it go now, while the session they belong to still exists.
    virtual void SessionEnding() {}

private:
    friend class TSQLConnection;
    // The shared transaction ended: drop (committed) or undo the journal held.
    void GroupEnded(bool Undo) noexcept { EndHeldChangeJournal(Undo); }
    void ReadRowsSqlite(void *Handle, const QString &Sql, const QList<std::pair<QString, Variant>> &Params);
    void ReadRowsQuery(const QString &Sql, const QList<std::pair<QString, Variant>> &Params);

    TSQLConnection *FConnection = nullptr; // not owned; dropped by free notification
};

} // namespace qmv
