#pragma once
// The sqlite3 side of the SQL datasets on QSQLITE, shared by the bulk read and
// the write path. Both run on the connection the driver opened
// (QSqlDriver::handle()): Qt's per-value path costs more than the statement.
//
// Values cross in the forms the datasets' header documents: dates, times and
// date-times as text, booleans as 0/1, BCD and currency as REAL.
#include "platform/db/tfield.h"
#include "platform/db/variant.h"

#include <sqlite3.h>

#include <QString>

namespace qmv {

class TSQLConnection;

// Text forms SQLite keeps date and time values in.
extern const QString kSqliteDate;     // yyyy-MM-dd
extern const QString kSqliteTime;     // HH:mm:ss.zzz
extern const QString kSqliteDateTime; // yyyy-MM-dd HH:mm:ss.zzz, UTC wall-clock
// A stored date/time text as the field type's value; the text itself when it
// is none (the store's conversion then names the field).
Variant ParseStoredTemporal(const QString &Text, TFieldType Type);

// The sqlite3 handle of a QSQLITE connection; none for other drivers.
sqlite3 *SqliteHandle(TSQLConnection *Connection);

// A statement owned for its whole life: finalized by the destructor, so it
// must go before the connection closes.
class TSqliteStatement
{
public:
    TSqliteStatement() = default;
    ~TSqliteStatement() { sqlite3_finalize(FSt); }
    TSqliteStatement(const TSqliteStatement &) = delete;
    TSqliteStatement &operator=(const TSqliteStatement &) = delete;

    // Persistent: the statement is kept and run many times. False with the
    // database's message in sqlite3_errmsg.
    bool Prepare(sqlite3 *Db, const QString &Sql, bool Persistent);
    sqlite3_stmt *Get() const { return FSt; }

private:
    sqlite3_stmt *FSt = nullptr;
};

// Resets a statement (and drops its bindings) on every way out, so that no
// statement stays half-run while the transaction commits or rolls back.
class TSqliteReset
{
public:
    explicit TSqliteReset(sqlite3_stmt *St) : FSt(St) {}
    ~TSqliteReset()
    {
        sqlite3_reset(FSt);
        sqlite3_clear_bindings(FSt);
    }
    TSqliteReset(const TSqliteReset &) = delete;
    TSqliteReset &operator=(const TSqliteReset &) = delete;

private:
    sqlite3_stmt *FSt;
};

// Binds Value for a column of field type Type (the conversions of
// TCustomSQLDataSet::ValueToQt). Answers sqlite3's result code; raises
// EVariantError when the value cannot be had in the column's form.
int BindSqliteValue(sqlite3_stmt *St, int Index, const Variant &Value, TFieldType Type);

// How a column is read for its field type.
enum class TSqliteReadKind { Int16, Int32, Int64, Double, BCD, Bool, Text, Blob, Temporal, Generic };
TSqliteReadKind SqliteReadKindOf(TFieldType Type);
// The value of column I of the current row. A value the fast paths do not
// take comes as its storage class; the store converts it to the field's kind
// (or names the field when it cannot). Scale: the field's Size (BCD).
Variant ReadSqliteValue(sqlite3_stmt *St, int I, TSqliteReadKind Kind, int Scale, TFieldType Type);

// The affinity SQLite gives a column of the declared type (its own rules:
// INT, then CHAR/CLOB/TEXT, then BLOB or none, then REAL/FLOA/DOUB, else
// NUMERIC).
enum class TSqliteAffinity { Integer, Text, Blob, Real, Numeric };
TSqliteAffinity SqliteAffinityOf(const QString &DeclaredType);
// What ReadSqliteValue gives back for Value once BindSqliteValue has written
// it into a column of Affinity: true with it in Stored where that follows
// from the value alone; false where the database has to be asked (a text a
// numeric column may turn into a number, a double it keeps as Null, a kind
// the read takes as it comes).
bool StoredSqliteValue(const Variant &Value, TSqliteReadKind Kind, int Scale, TFieldType Type,
                       TSqliteAffinity Affinity, Variant &Stored);

} // namespace qmv
