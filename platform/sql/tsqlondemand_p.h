#pragma once
// TSQLOnDemand: the record store of a TSQLTable in on-demand mode.
//
// The table's order is a total order: the IndexFieldNames columns, then the
// key columns not among them (the key breaks ties). Every read is a range of
// that order, asked of the database by keyset: continuing after the tuple
// (t1..tn) of a row, level n first, then one level up when a level has no
// more rows,
//
//   level L:  c1 = t1 AND ... AND c(L-1) = t(L-1) AND cL > tL
//             ORDER BY cL, ..., cn LIMIT r
//
// ("= Null" is IS NULL, "> Null" is IS NOT NULL: a Null is a segment of its
// own, and stands first, as in the cached mode). Backwards the same walk with
// "<" and DESC, each level followed by its Null segment. So each query is an
// index range scan in the index's own direction; OFFSET is used only by
// SetRecNo. Values are always bound, identifiers quoted by the table.
// (PostgreSQL puts Nulls last by default: a nullable column after the first
// of an ORDER BY gets NULLS FIRST/LAST spelled out, which that database can
// only serve from an index of the same Null order; the key columns and the
// level's own column are never Null in a query's rows.) Text compares by
// character codes, as the cache's map does: SQLite's default, and on
// PostgreSQL a column of another collation is compared COLLATE "C" (with a
// warning: only an index of that collation serves it).
//
// Cache. Fetched rows live in one map ordered by the tuple; each fetch is a
// run, the unit the cache drops, least recently used first, once the rows
// hold more than CacheLimitBytes (values, strings and the map's own nodes
// counted). The current record is never dropped (nor a record in edit: it is
// the current one). What the cache knows of the order beside its rows:
//
//   field            | meaning
//   -----------------+-------------------------------------------------------
//   TRow::NextKnown  | the row after it in the map is the next row of the
//                    | table (the last row in the map: no row follows it)
//   FHeadKnown       | the first row of the map is the first of the table
//                    | (an empty map: the table is empty)
//   TRow::GroupStart | no row with the same leading value precedes it
//   TRow::Continue   | continuing after the row, levels above this one have
//                    | no more rows (the run ended with its segment)
//   FEmptyGroups     | leading values known to have no row (a leaf's children)
//   FGroupFirstKeys  | leading value -> the key of its first row, read from
//                    | the index alone, for searches that need no row
//
// Dropping a row clears the NextKnown of the row before it; a row this
// client deleted (or moved by an edit) keeps the knowledge across it. A
// fetch that finds rows of the map between two rows it read as neighbours
// drops them: another client moved or deleted them. Knowledge can go stale
// only through other clients; Refresh forgets everything.
//
// Cursor states:
//
//   state   | FCur                     | FBuffer
//   --------+--------------------------+-----------------------------
//   browse  | the current row, or end  | empty
//           | (no record)              |
//   edit    | the row edited           | its values, as edited
//   insert  | the row to return to     | the new values
//
// A change group is the table's transaction (TCustomSQLDataSet); a rollback
// drops every row and seeks the record the group began on. A group that ends
// without this store being told (a commit the database refused, or another
// dataset's rollback of the shared transaction) is noticed at the next call
// (Sync) and handled the same way.
#include "platform/db/tdataset.h"
#include "platform/sql/tsqltable.h"

#include <QHash>
#include <algorithm>
#include <list>
#include <map>
#include <memory>
#include <unordered_map>
#include <vector>

namespace qmv {

class TSQLOnDemand
{
public:
    explicit TSQLOnDemand(TSQLTable *Table);
    ~TSQLOnDemand();
    TSQLOnDemand(const TSQLOnDemand &) = delete;
    TSQLOnDemand &operator=(const TSQLOnDemand &) = delete;

    void Open(); // the table's metadata is loaded
    void Close();
    void DropStatements(); // before the connection's session ends

    bool First();
    bool Last();
    int MoveBy(int Distance);
    bool HasRecord() const { return FCur != FRows.end(); }
    int RecordCount();
    bool CountKnown() const { return FCount >= 0; }
    // A count made elsewhere (TSQLTable::AcceptRecordCount): the token
    // changes at every insert, delete and DropAll, and differs between stores.
    quint64 CountToken() const { return FCountToken; }
    bool AcceptCount(quint64 Token, qint64 Count);
    QString CountStatement() const;
    int RecNo();
    bool SetRecNo(int Value);
    qint64 Position() const { return FPosition; }

    Variant GetValue(int Column) const;
    Variant GetOldValue(int Column) const;
    bool AppendString(int Column, QString &Out) const;
    void SetValue(int Column, const Variant &Value);
    void Insert();
    void Edit();
    void Post();
    void Cancel();
    void Delete();
    void Refresh();

    TBookmark GetBookmark() const;
    bool GotoBookmark(const TBookmark &Bookmark);
    bool BookmarkValid(const TBookmark &Bookmark);
    int CompareBookmarks(const TBookmark &A, const TBookmark &B);
    Variant BookmarkValue(const TBookmark &Bookmark, int Column);
    bool Locate(const QList<TField *> &Fields, const QList<Variant> &Values, TLocateOptions Options, bool Move,
                TBookmark *Found);
    Variant MaxValue(int Column);
    // The rows of Values in the key (a one-column key), or the whole groups
    // of Values in the order's first column, each with the row after it;
    // see TDataSet::PrefetchLocates.
    void PrefetchLocates(int Column, const QList<Variant> &Values);

    void GroupBegun();
    void CommitStarting() { FCommitting = true; }
    bool Committing() const { return FCommitting; }
    void CommitEnded(bool Held);
    // The group's writes may be undone: every row goes, the cursor seeks the
    // record the group began on (Seek) or the current one.
    void GroupEnded(bool Seek) noexcept;

    TSQLTable::TOnDemandStats Stats() const;
    void CheckInvariants() const;

private:
    using TKey = QList<Variant>; // a tuple of the order, or the key values
    struct TKeyLess
    {
        bool operator()(const TKey &A, const TKey &B) const;
    };
    struct TKeyHash
    {
        // not noexcept: the tables then keep each key's hash beside it
        size_t operator()(const TKey &K) const;
    };
    struct TRun;
    struct TRow;
    using TRows = std::map<TKey, TRow, TKeyLess>;
    using TRowIt = TRows::iterator;
    using TRuns = std::list<TRun>;
    struct TRow
    {
        TRecordValues Values;
        TRuns::iterator Run;
        qint32 Bytes = 0;
        qint8 Continue = 0; // see the header: the level a continuation starts at
        bool NextKnown = false;
        bool GroupStart = false;
        bool Orphan = false; // another row holds its key now (read later): dropped once left
    };
    struct TRun
    {
        std::vector<TRowIt> Rows;
        qint64 Bytes = 0;
    };
    enum class TCond { None, IsNull, NotNull, Greater, Less };
    struct TBind
    {
        int Column; // -1: a plain integer; -2: a text as it is (a PostgreSQL array literal)
        Variant Value;
    };
    struct TStatements;

    // --- the database
    void Sync();
    // The order: IndexFieldNames, then the key; warns of a first field without an index.
    void UseOrder(const QString &IndexFieldNames);
    // Columns: the field of each result column (-1: an integer); empty: every field, in order.
    std::vector<TRecordValues> Select(const QString &Sql, const QList<TBind> &Binds, const QList<int> &Columns = {});
    Variant Scalar(const QString &Sql, const QList<TBind> &Binds, int Column);
    // One segment: Prefix leading columns equal to T's, the next by Cond
    // (against T's value there), ordered in the direction asked.
    std::vector<TRecordValues> Segment(int Prefix, const TKey &T, TCond Cond, bool Desc, int Limit,
                                       const QString &Extra = QString(), const QList<TBind> &ExtraBinds = {});
    std::vector<TRecordValues> ForwardAfter(const TKey &T, int StartLevel, int Limit, bool &Exhausted,
                                            int &LastContinue, const QString &Extra = QString(),
                                            const QList<TBind> &ExtraBinds = {});
    std::vector<TRecordValues> BackwardBefore(const TKey &T, int Limit, bool &Exhausted);
    std::vector<TRecordValues> FromStart(int Limit, bool &Exhausted, int &LastContinue,
                                         const QString &Extra = QString(), const QList<TBind> &ExtraBinds = {});
    std::vector<TRecordValues> FromEnd(int Limit, bool &Exhausted);
    std::vector<TRecordValues> ByKey(const TKey &Key);
    // " ORDER BY" of the order's columns from From on; FirstNonNull: the
    // rows hold no Null in the first (the segment's condition excludes it).
    QString OrderBy(int From, bool Desc, bool FirstNonNull) const;
    QString OrderColumn(int Position) const; // quoted, with its collation where it needs one
    void CollateColumns();
    void Warn(const QString &Field, const QString &Sentence);
    // Rows per run: a small cache gets small runs, so that it holds several.
    int RunRows() const { return int(std::clamp<qint64>(FTable->CacheLimitBytes() / 1024, 2, 256)); }
    bool Indexed(const QString &Field);

    // --- the cache
    TKey TupleOf(const TRecordValues &Values) const;
    TKey KeyOf(const TRecordValues &Values) const;
    void Conform(TRecordValues &Values) const; // to the kinds of the fields; raises EDatabaseError
    void ConformWritten(TRecordValues &Values) const; // never raises: see there
    qint32 RowBytes(const TRecordValues &Values) const;
    TRowIt Put(TRecordValues &&Values, TRuns::iterator Run);
    // Rows ascending and consecutive in the table; see the header for what
    // the flags say. Answers their places in the map.
    std::vector<TRowIt> Merge(std::vector<TRecordValues> &&Rows, TRowIt Before, TRowIt After, bool AtStart,
                              bool AtEnd, bool GroupStart, int LastContinue);
    // StillInTable: the row is only dropped from the cache (else it left the
    // table, or its place: the rows beside it stay neighbours). WholeRun:
    // the caller drops the row's whole run.
    void EraseRow(TRowIt It, bool StillInTable, bool WholeRun = false);
    void EraseStaleBetween(TRowIt From, TRowIt To); // exclusive both
    void DropAll();
    void Touch(TRowIt It);
    void SetCurrent(TRowIt It);
    void Trim();
    TRowIt InsertOwn(TRecordValues Values); // a row this client wrote
    TRowIt Find(const TKey &Key);           // cache, else the database; end: none
    TRowIt FindGroupFirst(const Variant &Value, bool &Known);
    bool GroupKnown(const Variant &Value, TRowIt &First); // First: the group's first row, or end
    void ReadGroupsAhead(const Variant &Value);
    // The values whose groups a read ahead from Value covers: Value, then the
    // keys of the rows after Value's own row in its group (the items a tree
    // shows next), none whose group is known; at most Arms.
    QList<Variant> GroupsAhead(const Variant &Value, int Arms);
    // A search that needs no row (LocateBookmark) of the groups ahead: the
    // key of each one's first row from the index alone (SQLite).
    bool ReadGroupKeysAhead(const Variant &Value);
    bool GroupComplete(const Variant &Value); // every row of the group is cached, and what follows it
    void ReadKeys(const QList<Variant> &Keys);
    void ReadGroupsWhole(const QList<Variant> &Values);
    static TBind ArrayBind(const QList<Variant> &Values, TVarType Kind);
    TRowIt LocateQuery(const QList<int> &Columns, const QList<Variant> &Values);
    TRowIt LocateScan(const QList<int> &Columns, const QList<Variant> &Values, TLocateOptions Options);
    bool StepForward();
    bool StepBackward();
    void SeekAfterLoss(const TKey &Key, const TKey &Tuple);
    TBookmark BookmarkOf(const TKey &Key) const;
    bool KeyOfBookmark(const TBookmark &Bookmark, TKey &Key) const;

    TSQLTable *FTable; // not owned: the table this store serves
    std::unique_ptr<TStatements> FStatements;
    QList<int> FOrder;        // the order's columns
    QList<bool> FNonNull;     // by position in FOrder: never Null (a key column)
    QList<bool> FCollateC;    // by position in FOrder: compared COLLATE "C" (see CollateColumns)
    QList<int> FKey;          // the key's columns
    QString FIndexFieldNames; // the IndexFieldNames FOrder was made from

    TRows FRows;
    std::unordered_map<TKey, TRowIt, TKeyHash> FByKey;
    TRuns FRuns; // least recently used first
    qint64 FBytes = 0;
    bool FHeadKnown = false;
    QHash<Variant, bool> FEmptyGroups;
    QHash<Variant, TKey> FGroupFirstKeys;
    TRowIt FCur;
    TRecordValues FBuffer;
    qint64 FPosition = 0;
    qint64 FCount = -1; // -1: not known
    quint64 FCountToken = NewCountToken(); // see CountToken
    static quint64 NewCountToken();

    // bookmarks: a single integer key of 0..2^62 is its own id, others are listed
    mutable std::vector<TKey> FBookmarkKeys;
    mutable std::unordered_map<TKey, qint64, TKeyHash> FBookmarkIds;
    bool FIntegerKey = false;

    // change groups
    TKey FGroupKey; // the record the group began on
    bool FGroupOpen = false;
    bool FGroupHeld = false;
    bool FCommitting = false;
    quint64 FSession = 0;

    QHash<QString, bool> FIndexed; // field -> an index begins with it
    QStringList FWarned;           // fields warned about

    qint64 FRowsFetched = 0;
    qint64 FQueries = 0;
};

} // namespace qmv
