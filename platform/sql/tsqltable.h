#pragma once
// TSQLTable: the rows of one table, cached, with every change written through.
//
//   TSQLTable t;
//   t.SetConnection(&db);
//   t.SetTableName("nodes");
//   t.SetIndexFieldNames("parent_id");   // the order of the rows
//   t.Open();
//
// TableName and the column names must be ones the driver lists (tables(),
// record()); a table name is matched exactly, else case-insensitively when
// that is unique. Identifiers are quoted for the driver, values are always
// bound.
//
// Order. IndexFieldNames orders the cached rows (ascending, Null first, ties
// in the order the rows were read: rowid order on SQLite, key order
// elsewhere). The rows are read in natural order and sorted in memory, which
// is several times faster than reading through the index; the cache keeps a
// posted record in its place under the same order.
//
// Writes. Post of an inserted record writes INSERT ... RETURNING: columns that
// are Null and have a database default (an auto-increment key, a serial, a
// DEFAULT clause) are left out, and the stored row comes back into the record,
// key included. (On SQLite, where no column is left out and what each value
// becomes follows from the value and the column's affinity - a number into a
// numeric column, a text into a text column, any blob, a date - the record
// takes the values as they will read back and the insert returns nothing.) Post of an edited record writes UPDATE of the changed columns
// only; Delete writes DELETE. Both locate the row by KeyFields plus, by
// UpdateMode, the values as read:
//   upWhereKeyOnly  the key only (last writer wins on the same column)
//   upWhereChanged  the key and the changed columns as read (the default):
//                   a column another client changed meanwhile is not overwritten
//   upWhereAll      the key and every column as read
// Exactly one row must match; the statement runs in its own transaction (a
// savepoint inside an open one) and is rolled back otherwise. (On SQLite a
// statement is atomic by itself: where it cannot match more than one row -
// an insert, or a key holding the whole primary key, not Null - and no trigger
// or FAIL conflict clause in the schema can leave half a statement behind,
// the savepoint is left out; a refused statement is undone by SQLite and the
// open transaction stays usable.)
//
// The write statements are prepared once per shape (the columns written, the
// columns located by, which of those are Null) and kept until Close; the
// texts are made from names quoted once per Open. On SQLite they run on the
// sqlite3 handle itself, as the bulk read does. No row raises
// ESQLRecordChanged naming the table; the dataset keeps the edit (or the
// record) with the user's values. A constraint violation raises
// EDBEngineError with the database's own message; again nothing in the cache
// changes.
//
// Limits: SQLite needs 3.35 or later (RETURNING). A Null written into a column
// that has a database default gets the default instead. KeyFields must name
// data columns; without a primary key and without KeyFields the table can be
// read and appended to, not edited or deleted from.
#include "platform/sql/tsqldataset.h"

#include <functional>
#include <memory>
#include <string>

namespace qmv {

struct TSQLTableWrites;
class TSQLOnDemand;

// Ordinals follow the platform's order.
enum TUpdateMode { upWhereAll = 0, upWhereChanged = 1, upWhereKeyOnly = 2 };

// An UPDATE or DELETE found no row: another client changed or deleted it.
QMV_DECLARE_EXCEPTION(ESQLRecordChanged, EDatabaseError)

class TSQLTable : public TCustomSQLDataSet
{
public:
    explicit TSQLTable(TComponent *AOwner = nullptr);
    ~TSQLTable() override;

    QString TableName() const { return FTableName; }
    void SetTableName(const QString &Value); // raises while open
    // ";"-separated; empty: the primary key as the driver reports it.
    QString KeyFields() const { return FKeyFields; }
    void SetKeyFields(const QString &Value);
    // The key in use while open (KeyFields, or the driver's primary key).
    QStringList ActiveKeyFields() const { return FKeyNames; }
    TUpdateMode UpdateMode() const { return FUpdateMode; }
    void SetUpdateMode(TUpdateMode Value) { FUpdateMode = Value; }

    // On demand (false by default: every row is read at Open and cached).
    // When true, Open reads no rows: Locate on the key or on a field that
    // leads IndexFieldNames, and the cursor moves, are answered by indexed
    // range queries in the IndexFieldNames order (the key breaks ties),
    // fetched in runs by keyset and kept in a cache of at most
    // CacheLimitBytes, which drops the runs used least recently. Bookmarks
    // hold the key. Raises while open. How it works: tsqlondemand_p.h.
    //
    // What differs from the cached mode:
    //   - the order is always total: equal IndexFieldNames values stand in
    //     key order (the cached mode keeps read order, and puts a posted
    //     record after its equals); text orders by character codes (a
    //     PostgreSQL column of another collation is compared COLLATE "C",
    //     which only an index of that collation serves: a warning says so)
    //   - a Locate on another field, or with options, is a query (with
    //     options, a read of the whole table in order, matched here); a
    //     field without an index is reported in Warnings, as is an
    //     IndexFieldNames whose first field has none
    //   - RecordCount is a COUNT(*), kept until a write or Refresh; RecNo
    //     counts the rows before the record and SetRecNo reads by OFFSET
    //     from the nearer end (the first and last records by keyset): both
    //     cost a scan up to the record. Scroll distances are 0 for jumps
    //   - bookmarks stay valid across Refresh while the record exists
    //   - Refresh forgets every cached row and stands on the same key, else
    //     on the record after the old one; on a server connection it
    //     reconnects once when the read fails (TSQLConnection::Reconnect)
    //   - Filtered raises EDatabaseError: filters are not supported
    //   - an IndexFieldNames changed while open applies at the next call
    //   - the table needs a key (a primary key or KeyFields)
    //   - what other clients write shows after a Refresh; rows cached
    //     before may be stale until then (as in the cached mode)
    // Limits: the cache may pass CacheLimitBytes by the run of the current
    // record; keys that are not integers of 0..2^62 are listed for their
    // bookmarks, a list that grows with the records bookmarked until Close.
    bool OnDemand() const { return FOnDemand; }
    void SetOnDemand(bool Value);
    // The bound of the on-demand cache, in bytes of row data.
    qint64 CacheLimitBytes() const { return FCacheLimitBytes; }
    void SetCacheLimitBytes(qint64 Value);
    // Whether an index of the table begins with the column FieldName (asks
    // the database's catalog; the connection must be connected). A parent
    // field without one makes every expansion of a tree a full scan.
    bool HasIndexOn(const QString &FieldName) const;
    // Whether RecordCount answers without reading the table: always in the
    // cached mode; on demand once counted, until a write or Refresh.
    bool RecordCountKnown() const;
    // A count made elsewhere (on a session of its own, TSQLBackgroundCount):
    // take RecordCountToken before the count starts and give its answer to
    // AcceptRecordCount, which makes it RecordCount when nothing was
    // inserted or deleted through this table, and no Refresh or Close came,
    // since the token was taken; otherwise, or when the count is known
    // already, it changes nothing and answers false. The count must come
    // from committed data: take no token inside a transaction that wrote.
    // CountStatement is the statement RecordCount runs on demand.
    quint64 RecordCountToken() const;
    bool AcceptRecordCount(quint64 Token, qint64 Count);
    QString CountStatement() const;
    // The database's own estimate of the table's rows, without reading
    // them (PostgreSQL: the planner's statistics, which lag behind the
    // writes), or -1 where it has none (SQLite, a table never analysed).
    // Raises EDatabaseError when the catalog cannot be read.
    qint64 EstimatedRecordCount() const;
    // Warnings a host may show: each a sentence, in the order they arose
    // (an on-demand search over a column without an index, for one). Cleared
    // at Open.
    QStringList Warnings() const { return FWarnings; }
    // On demand, reads the records of Values (a one-column key), or the runs
    // of Values (the first field of IndexFieldNames) with the record after
    // each, in a statement per few hundred values; otherwise nothing.
    void PrefetchLocates(const QString &FieldName, const QList<Variant> &Values) override;
    // On demand, the store holds no records to give up.
    bool CanGiveUpRecords() const override { return !FOnDemand && TCustomSQLDataSet::CanGiveUpRecords(); }

    // What the on-demand store did since Open, for tests and benches.
    struct TOnDemandStats
    {
        qint64 RowsFetched = 0; // rows read from the database
        qint64 Queries = 0;     // statements run to read them (counts included)
        qint64 CachedRows = 0;
        qint64 CachedBytes = 0;
    };
    TOnDemandStats OnDemandStats() const;
    // Debug aid for tests: the on-demand cache agrees with itself (order,
    // key index, runs, byte count). Raises EDatabaseError naming the first
    // inconsistency; does nothing in the cached mode.
    void CheckOnDemandCache() const;

protected:
    // On demand, every record hook goes to the on-demand store; otherwise
    // to the cached base (tsqlondemand.cpp).
    void InternalOpen() override;
    void InternalClose() override;
    bool InternalFirst() override;
    bool InternalLast() override;
    int InternalMoveBy(int Distance) override;
    bool InternalHasRecord() const override;
    int InternalRecordCount() const override;
    int InternalRecNo() const override;
    bool InternalSetRecNo(int Value) override;
    qint64 InternalPosition() const override;
    Variant InternalGetValue(int Column) const override;
    Variant InternalGetOldValue(int Column) const override;
    bool InternalAppendString(int Column, QString &Out) const override;
    void InternalSetValue(int Column, const Variant &Value) override;
    void InternalInsert(bool Append) override;
    void InternalEdit() override;
    void InternalPost() override;
    void InternalCancel() override;
    void InternalDelete() override;
    void InternalRefresh() override;
    TBookmark InternalGetBookmark() const override;
    bool InternalGotoBookmark(const TBookmark &Bookmark) override;
    bool InternalBookmarkValid(const TBookmark &Bookmark) const override;
    int InternalCompareBookmarks(const TBookmark &a, const TBookmark &b) const override;
    Variant InternalBookmarkValue(const TBookmark &Bookmark, int Column) const override;
    bool InternalLocate(const QList<TField *> &Fields, const QList<Variant> &Values, TLocateOptions Options, bool Move,
                        TBookmark *Found) override;
    void InternalApplyFilter(const QString &Filter, bool Filtered, TFilterOptions Options) override;
    Variant InternalMaxValue(int Column) override;
    void DoBeginChangeGroup() override;
    void DoCommitChangeGroup() override;
    void DoRollbackChangeGroup() override;

    void InternalInitFieldDefs() override;
    void DoOpenCache() override;
    void DoCloseCache() override;
    void DoRefreshCache() override;
    void DoInsertRecord(TRecordValues &Values) override;
    void DoModifyRecord(const TRecordValues &OldValues, TRecordValues &NewValues) override;
    void DoDeleteRecord(const TRecordValues &Values) override;
    QStringList RefreshKeyFields() const override { return FKeyNames; }
    QString SourceName() const override;
    void SessionEnding() override;

private:
    friend class TSQLOnDemand;
    QList<TSQLColumn> DescribeTable(); // also sets FListedName
    void LoadMetadata();
    QString SelectSql() const;
    // The columns locating the row of Values (key first, then by UpdateMode).
    QList<int> WhereColumns(const QList<int> &Changed) const;
    // " WHERE ..." over Where, with "IS NULL" for the Null values of Values.
    QString WhereClause(const TRecordValues &Values, const QList<int> &Where) const;
    void CheckOneRow(int Rows, const char *Verb) const;
    TSQLTableWrites &Writes();
    // SQLite: whether the row Values would be stored as, and read back as,
    // follows from the values and the columns' affinities; then Values holds
    // the row as a read would give it. False (Values partly changed) where
    // only the database can tell.
    bool StoredAsWritten(TRecordValues &Values);
    // Whether a write locating its row by Where (none: an insert) needs a
    // savepoint of its own.
    bool WriteNeedsScope(const TRecordValues *Values);
    // Runs the statement of shape Key (made by MakeSql the first time) with
    // Binds (column, value) bound in order. Returning: the row the statement
    // returns goes into *Returning. Verb: the statement must change exactly
    // one row (CheckOneRow). WhatFormat: the start of an error's message,
    // with %1 for the table. Answers the rows changed.
    int RunWrite(const std::string &Key, const std::function<QString()> &MakeSql,
                 const QList<std::pair<int, const Variant *>> &Binds, TRecordValues *Returning, const char *Verb,
                 bool NeedsScope, const char *WhatFormat);

    QString FTableName;
    QString FKeyFields;
    TUpdateMode FUpdateMode = upWhereChanged;
    bool FOnDemand = false;
    qint64 FCacheLimitBytes = qint64(64) << 20;
    QStringList FWarnings;
    bool FDefsMade = false; // FieldDefs were made from the table (remade for another table)
    // while open:
    QString FListedName; // the driver's spelling of the table name
    QString FQuotedTable;
    QStringList FKeyNames;
    QStringList FCatalogKey; // the primary key as the catalog lists it
    QList<int> FKeyColumns;  // columns of FKeyNames
    QList<bool> FHasDefault; // by column: the database fills it when left out
    QStringList FQuotedNames; // by column
    QString FSelectList;      // every column, quoted
    QList<int> FPrimaryColumns; // the catalog's primary key, when KeyFields hold all of it; else empty
    std::unique_ptr<TSQLTableWrites> FWrites; // prepared write statements; dropped at Close
    std::unique_ptr<TSQLOnDemand> FOnDemandStore; // while open on demand
};

} // namespace qmv
