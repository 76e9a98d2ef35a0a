/*
 * Serves a SQL table's rows without reading the table whole: the record hooks go to a store that
 * fetches short runs of rows and caches them. The cache is one map sorted by the order columns
 * plus the key, with an index by key into it; marks on the rows say where cached neighbours are
 * known to be adjacent in the table, and a step across such a mark needs no query. Where that
 * knowledge ends, keyset queries read on, Merge puts the rows into the map and sets the marks, and
 * Trim evicts the least recently used runs beyond the byte limit. Writes go to the database first
 * and to the cache afterwards. Moves, searches and edits begin with Sync, which drops the cache
 * when the end of a change group or a new order has made it stale.
 */
#include "platform/sql/tsqlondemand_p.h"

#include "platform/sql/tsqlitestatement_p.h"

#include <QScopeGuard>
#include <QScopedValueRollback>
#include <QSqlQuery>
#include <QSqlRecord>

#include <algorithm>
#include <atomic>

namespace qmv {

// ---------------------------------------------------------------------------------------------
// TSQLTable's record hooks: the on-demand store when OnDemand, else the cached base.

#define QMV_ON_DEMAND(call, cached)                                                                                    \
    do {                                                                                                               \
        if (FOnDemandStore)                                                                                            \
            return FOnDemandStore->call;                                                                               \
        return cached;                                                                                                 \
    } while (false)

// The base opens first because the store's Open needs its field definitions and key columns. The
// store is handed over only after its own Open succeeded; a raise there closes the base again, so
// a failed open leaves neither half in place. FWarnings is emptied before that, as opening may
// already add to it.
void TSQLTable::InternalOpen()
{
    FWarnings.clear();
    TCustomSQLDataSet::InternalOpen(); // on demand: the metadata, and an empty cached store
    if (!FOnDemand)
        return;
    try {
        auto store = std::make_unique<TSQLOnDemand>(this);
        store->Open();
        FOnDemandStore = std::move(store);
    } catch (...) {
        TCustomSQLDataSet::InternalClose();
        throw;
    }
}

// The store goes before the base is closed: its prepared statements belong to the connection's
// session and have to be finalized while that still exists. After the reset the hooks fall through
// to the cached base.
void TSQLTable::InternalClose()
{
    if (FOnDemandStore) {
        FOnDemandStore->Close();
        FOnDemandStore.reset();
    }
    TCustomSQLDataSet::InternalClose();
}

// The hooks built on QMV_ON_DEMAND test the store itself, not FOnDemand, so a call that arrives
// while the table is still opening, or already closing, reaches the cached base.
bool TSQLTable::InternalFirst()
{
    QMV_ON_DEMAND(First(), TCustomSQLDataSet::InternalFirst());
}
bool TSQLTable::InternalLast()
{
    QMV_ON_DEMAND(Last(), TCustomSQLDataSet::InternalLast());
}
int TSQLTable::InternalMoveBy(int Distance)
{
    QMV_ON_DEMAND(MoveBy(Distance), TCustomSQLDataSet::InternalMoveBy(Distance));
}
bool TSQLTable::InternalHasRecord() const
{
    QMV_ON_DEMAND(HasRecord(), TCustomSQLDataSet::InternalHasRecord());
}
int TSQLTable::InternalRecordCount() const
{
    QMV_ON_DEMAND(RecordCount(), TCustomSQLDataSet::InternalRecordCount());
}
int TSQLTable::InternalRecNo() const
{
    QMV_ON_DEMAND(RecNo(), TCustomSQLDataSet::InternalRecNo());
}
bool TSQLTable::InternalSetRecNo(int Value)
{
    QMV_ON_DEMAND(SetRecNo(Value), TCustomSQLDataSet::InternalSetRecNo(Value));
}
qint64 TSQLTable::InternalPosition() const
{
    QMV_ON_DEMAND(Position(), TCustomSQLDataSet::InternalPosition());
}
Variant TSQLTable::InternalGetValue(int Column) const
{
    QMV_ON_DEMAND(GetValue(Column), TCustomSQLDataSet::InternalGetValue(Column));
}
Variant TSQLTable::InternalGetOldValue(int Column) const
{
    QMV_ON_DEMAND(GetOldValue(Column), TCustomSQLDataSet::InternalGetOldValue(Column));
}
bool TSQLTable::InternalAppendString(int Column, QString &Out) const
{
    QMV_ON_DEMAND(AppendString(Column, Out), TCustomSQLDataSet::InternalAppendString(Column, Out));
}
void TSQLTable::InternalSetValue(int Column, const Variant &Value)
{
    QMV_ON_DEMAND(SetValue(Column, Value), TCustomSQLDataSet::InternalSetValue(Column, Value));
}
void TSQLTable::InternalInsert(bool Append)
{
    // Append is not passed on: a new row gets its place in the cache from its order columns when
    // it is posted, wherever the insert was begun.
    QMV_ON_DEMAND(Insert(), TCustomSQLDataSet::InternalInsert(Append));
}
void TSQLTable::InternalEdit()
{
    QMV_ON_DEMAND(Edit(), TCustomSQLDataSet::InternalEdit());
}
void TSQLTable::InternalPost()
{
    QMV_ON_DEMAND(Post(), TCustomSQLDataSet::InternalPost());
}
void TSQLTable::InternalCancel()
{
    QMV_ON_DEMAND(Cancel(), TCustomSQLDataSet::InternalCancel());
}
void TSQLTable::InternalDelete()
{
    QMV_ON_DEMAND(Delete(), TCustomSQLDataSet::InternalDelete());
}
void TSQLTable::InternalRefresh()
{
    QMV_ON_DEMAND(Refresh(), TCustomSQLDataSet::InternalRefresh());
}
TBookmark TSQLTable::InternalGetBookmark() const
{
    QMV_ON_DEMAND(GetBookmark(), TCustomSQLDataSet::InternalGetBookmark());
}
bool TSQLTable::InternalGotoBookmark(const TBookmark &Bookmark)
{
    QMV_ON_DEMAND(GotoBookmark(Bookmark), TCustomSQLDataSet::InternalGotoBookmark(Bookmark));
}
bool TSQLTable::InternalBookmarkValid(const TBookmark &Bookmark) const
{
    QMV_ON_DEMAND(BookmarkValid(Bookmark), TCustomSQLDataSet::InternalBookmarkValid(Bookmark));
}
int TSQLTable::InternalCompareBookmarks(const TBookmark &a, const TBookmark &b) const
{
    QMV_ON_DEMAND(CompareBookmarks(a, b), TCustomSQLDataSet::InternalCompareBookmarks(a, b));
}
Variant TSQLTable::InternalBookmarkValue(const TBookmark &Bookmark, int Column) const
{
    QMV_ON_DEMAND(BookmarkValue(Bookmark, Column), TCustomSQLDataSet::InternalBookmarkValue(Bookmark, Column));
}
bool TSQLTable::InternalLocate(const QList<TField *> &Fields, const QList<Variant> &Values, TLocateOptions Options,
                               bool Move, TBookmark *Found)
{
    QMV_ON_DEMAND(Locate(Fields, Values, Options, Move, Found),
                  TCustomSQLDataSet::InternalLocate(Fields, Values, Options, Move, Found));
}
void TSQLTable::InternalApplyFilter(const QString &Filter, bool Filtered, TFilterOptions Options)
{
    // FOnDemand is tested here, so a filter is refused even before the store exists. A call with
    // Filtered false is accepted and leaves the store alone.
    if (FOnDemand && Filtered)
        throw EDatabaseError(
            QStringLiteral("%1: a filter is not supported in on-demand mode; select the rows with a query (TSQLQuery) "
                           "or open the table cached")
                .arg(SourceName()));
    if (FOnDemandStore)
        return;
    TCustomSQLDataSet::InternalApplyFilter(Filter, Filtered, Options);
}
Variant TSQLTable::InternalMaxValue(int Column)
{
    QMV_ON_DEMAND(MaxValue(Column), TCustomSQLDataSet::InternalMaxValue(Column));
}

void TSQLTable::DoBeginChangeGroup()
{
    // The base begins the transaction first; if that raises, the store is not told of a group that
    // did not begin.
    TCustomSQLDataSet::DoBeginChangeGroup();
    if (FOnDemandStore)
        FOnDemandStore->GroupBegun();
}

void TSQLTable::DoCommitChangeGroup()
{
    if (!FOnDemandStore) {
        TCustomSQLDataSet::DoCommitChangeGroup();
        return;
    }
    // A refused commit undoes through the base, which tells the links before
    // it returns: the store notices it (see CommitStarting) and refetches.
    FOnDemandStore->CommitStarting();
    try {
        TCustomSQLDataSet::DoCommitChangeGroup();
    } catch (...) {
        // A link that read the store during the undo has already run GroupEnded through Sync, and
        // that cleared the mark. Testing it keeps a refused commit to one refetch.
        if (FOnDemandStore->Committing())
            FOnDemandStore->GroupEnded(true);
        throw;
    }
    // While the journal is still held, the shared transaction goes on with other datasets and the
    // rows may yet be undone; the store remembers this for Sync.
    FOnDemandStore->CommitEnded(HoldsChangeJournal());
}

// The store has to drop its rows even when the base's rollback raises, since what the group wrote
// can no longer be relied on. The exception is therefore kept and thrown again at the end.
void TSQLTable::DoRollbackChangeGroup()
{
    std::exception_ptr error;
    try {
        TCustomSQLDataSet::DoRollbackChangeGroup();
    } catch (...) {
        error = std::current_exception();
    }
    if (FOnDemandStore)
        FOnDemandStore->GroupEnded(true);
    if (error)
        std::rethrow_exception(error);
}

// This is a hint: an unknown field, a calculated one (FieldNo not above 0), a closed table or the
// cached mode is passed over silently. FieldNo counts from 1, the store's columns from 0.
void TSQLTable::PrefetchLocates(const QString &FieldName, const QList<Variant> &Values)
{
    if (!FOnDemand || !FOnDemandStore || !Active() || Values.isEmpty())
        return;
    TField *f = FindField(FieldName);
    if (f && f->FieldNo() > 0)
        FOnDemandStore->PrefetchLocates(f->FieldNo() - 1, Values);
}

// False means that InternalRecordCount would have to run a COUNT query; the cached mode has its
// rows at hand.
bool TSQLTable::RecordCountKnown() const
{
    return !FOnDemand || !FOnDemandStore || FOnDemandStore->CountKnown();
}

// A caller that counts on its own takes the token first and hands it back with the result, so
// AcceptRecordCount can tell whether this store added, removed or dropped rows in between.
// NewCountToken starts at 1, which leaves 0 for tables without a store.
quint64 TSQLTable::RecordCountToken() const
{
    return FOnDemand && FOnDemandStore ? FOnDemandStore->CountToken() : 0;
}

bool TSQLTable::AcceptRecordCount(quint64 Token, qint64 Count)
{
    return FOnDemand && FOnDemandStore && Active() && FOnDemandStore->AcceptCount(Token, Count);
}

QString TSQLTable::CountStatement() const
{
    return FOnDemandStore
               ? FOnDemandStore->CountStatement()
               : QStringLiteral("SELECT COUNT(*) FROM %1")
                     .arg(ActiveConnection()->QuoteName(FListedName.isEmpty() ? FTableName : FListedName, true));
}

TSQLTable::TOnDemandStats TSQLTable::OnDemandStats() const
{
    return FOnDemandStore ? FOnDemandStore->Stats() : TOnDemandStats();
}

void TSQLTable::CheckOnDemandCache() const
{
    if (FOnDemandStore)
        FOnDemandStore->CheckInvariants();
}

#undef QMV_ON_DEMAND

// ---------------------------------------------------------------------------------------------

namespace {

// Null first, then the platform's comparison; kinds that do not compare
// (never within one column of the store) order by kind so that the map's
// order stays strict.
int compareValues(const Variant &a, const Variant &b)
{
    if (a.IsNull() || b.IsNull())
        return a.IsNull() == b.IsNull() ? 0 : (a.IsNull() ? -1 : 1);
    try {
        return VarCompare(a, b);
    } catch (const EVariantError &) {
        return a.Type() < b.Type() ? -1 : (a.Type() > b.Type() ? 1 : 0);
    }
}

bool integerKind(TVarType t)
{
    return t == varSmallint || t == varInteger || t == varInt64;
}

// Below 2^62 a bookmark's id is the integer key itself; from there on, the id less 2^62 is a place
// in FBookmarkKeys, so the third listed key has the id 2^62 + 2.
constexpr qint64 kListedBookmark = qint64(1) << 62; // ids from here on are listed keys

// A PostgreSQL array of integers or texts as one bound parameter (its text
// form), so that a statement over many values is planned as one of one
// value: "CAST(? AS bigint[])", bound with ArrayBind.
bool arrayKind(TVarType t)
{
    return integerKind(t) || t == varString;
}

QString ArrayParameter(TVarType Kind)
{
    // Kinds other than integers fall to text[]; the callers test the kind before they come here,
    // as a date column, for one, could not be compared with texts.
    return integerKind(Kind) ? QStringLiteral("CAST(? AS bigint[])") : QStringLiteral("CAST(? AS text[])");
}

} // namespace

// The first column that differs decides, and a tuple that is the beginning of a longer one stands
// before it: (5) is less than (5, 1). GroupKnown relies on this to find the start of a group with
// a tuple of one value.
bool TSQLOnDemand::TKeyLess::operator()(const TKey &A, const TKey &B) const
{
    const qsizetype n = std::min(A.size(), B.size());
    for (qsizetype i = 0; i < n; ++i)
        if (const int r = compareValues(A.at(i), B.at(i)))
            return r < 0;
    return A.size() < B.size();
}

// Each step mixes in the state so far, which makes the order of the columns count: (1, 2) and (2,
// 1) take different paths through the hash.
size_t TSQLOnDemand::TKeyHash::operator()(const TKey &K) const
{
    quint64 h = 0x9e3779b97f4a7c15ull;
    for (const Variant &v : K) {
        h ^= quint64(v.Hash(0)) + 0x9e3779b97f4a7c15ull + (h << 6) + (h >> 2);
        h ^= h >> 33; // a finaliser: sequential keys spread over the buckets
        h *= 0xff51afd7ed558ccdull;
        h ^= h >> 33;
    }
    return size_t(h);
}

// Prepared statements by text, kept until Close or a new session.
struct TSQLOnDemand::TStatements
{
    // A map that is full is emptied as a whole before the next statement is added, so the newest
    // one stays. The reads of many keys or groups pad their placeholders to a fixed number, which
    // keeps the number of different texts low.
    static constexpr size_t kMax = 256;
    sqlite3 *Db = nullptr;
    // The connection session the statements were prepared in. Select compares it before use and
    // prepares anew when it has changed.
    quint64 Session = 0;
    std::unordered_map<QString, std::unique_ptr<TSqliteStatement>> Sqlite;
    std::unordered_map<QString, std::unique_ptr<QSqlQuery>> Queries;
};

// FRows.end() stands for "no current record" throughout the class.
TSQLOnDemand::TSQLOnDemand(TSQLTable *Table) : FTable(Table), FCur(FRows.end()) {}

TSQLOnDemand::~TSQLOnDemand() = default;

void TSQLOnDemand::Open()
{
    TSQLTable *t = FTable;
    if (t->FKeyColumns.isEmpty())
        throw EDatabaseError(QStringLiteral("%1: on-demand mode needs a key: the table has no primary key; set "
                                            "KeyFields")
                                 .arg(t->SourceName()));
    // FKey has to be set before UseOrder, which appends its columns to the order. A single integer
    // key lets BookmarkOf use the key itself as the id.
    FKey = t->FKeyColumns;
    FIntegerKey = FKey.size() == 1 && integerKind(FieldTypeVarType(t->FieldDefs().Items(FKey.first())->DataType()));
    FStatements = std::make_unique<TStatements>();
    FStatements->Db = SqliteHandle(t->ActiveConnection());
    FStatements->Session = t->ActiveConnection()->Session();
    UseOrder(t->IndexFieldNames());
}

// Key columns missing from IndexFieldNames are appended, so that a tuple names one row as long as
// the key is unique, and a walk can go on after it. Ordering by Parent with the key Id gives
// (Parent, Id); ordering by Id alone stays (Id). Repeated names count once. The lists are built
// aside first, so an unknown or calculated field raises with the old order still in place.
void TSQLOnDemand::UseOrder(const QString &IndexFieldNames)
{
    TSQLTable *t = FTable;
    QList<int> order;
    for (const QString &n : SplitFieldNames(IndexFieldNames)) {
        TField *f = t->FieldByName(n);
        if (f->FieldNo() <= 0)
            throw EDatabaseError(QStringLiteral("Cannot order by calculated field '%1'").arg(n));
        if (!order.contains(f->FieldNo() - 1))
            order.append(f->FieldNo() - 1);
    }
    for (int k : std::as_const(FKey))
        if (!order.contains(k))
            order.append(k);
    QList<bool> nonNull;
    // A column marked true gets no separate read of its Nulls. A false costs one more query; a
    // true for a column that does hold Nulls would make their rows vanish from the walks.
    for (int c : std::as_const(order))
        nonNull.append(FKey.contains(c) || t->FieldDefs().Items(c)->Required());
    FIndexFieldNames = IndexFieldNames;
    FOrder = order;
    FNonNull = nonNull;
    CollateColumns();
    const QString lead = t->FieldDefs().Items(FOrder.first())->Name(); // the catalog's spelling
    if (!FKey.contains(FOrder.first()) && !Indexed(lead))
        Warn(lead, QStringLiteral("Table '%1' has no index on field '%2', the first of IndexFieldNames: each "
                                  "read of the rows in that order, and each search by it, reads the whole table.")
                       .arg(t->FListedName, lead));
}

// Segment's conditions and the ORDER BY both take their columns from here. If one of them compared
// in another collation than the other, a keyset walk would skip or repeat rows.
QString TSQLOnDemand::OrderColumn(int Position) const
{
    const QString &name = FTable->FQuotedNames.at(FOrder.at(Position));
    return FCollateC.value(Position) ? name + QStringLiteral(" COLLATE \"C\"") : name;
}

void TSQLOnDemand::CollateColumns()
{
    // The cache orders text by its characters' codes (as SQLite and a
    // database of collation C do). A PostgreSQL column of another collation
    // would order its rows otherwise: its queries compare by "C" instead.
    TSQLTable *t = FTable;
    FCollateC = QList<bool>(FOrder.size(), false);
    TSQLConnection *c = t->ActiveConnection();
    if (!c->IsPostgreSQL())
        return;
    for (int i = 0; i < FOrder.size(); ++i) {
        const TFieldDef *d = t->FieldDefs().Items(FOrder.at(i));
        if (FieldTypeVarType(d->DataType()) != varString)
            continue;
        QSqlQuery q(c->Database());
        q.setForwardOnly(true);
        q.prepare(QStringLiteral("SELECT CASE WHEN co.collname = 'default' OR co.collname IS NULL"
                                 " THEN (SELECT datcollate FROM pg_database WHERE datname = current_database())"
                                 " ELSE co.collname END"
                                 " FROM pg_attribute a LEFT JOIN pg_collation co ON co.oid = a.attcollation"
                                 " WHERE a.attrelid = to_regclass(?) AND a.attname = ?"));
        q.addBindValue(t->FQuotedTable);
        q.addBindValue(d->Name());
        if (!q.exec())
            c->RaiseError(QStringLiteral("%1: cannot read the collation of field '%2'").arg(t->SourceName(), d->Name()),
                          q.lastError());
        const QString collation = q.next() ? q.value(0).toString() : QString();
        static const QStringList binary = {QStringLiteral("C"), QStringLiteral("POSIX"), QStringLiteral("C.UTF-8"),
                                           QStringLiteral("C.utf8"), QStringLiteral("ucs_basic")};
        // With a binary collation, or none found, the plain column is taken to sort by character
        // codes already and its ordinary index can serve, so no COLLATE is added.
        if (collation.isEmpty() || binary.contains(collation, Qt::CaseInsensitive))
            continue;
        FCollateC[i] = true;
        Warn(d->Name() + QStringLiteral("\x01collation"),
             QStringLiteral("Table '%1': field '%2' has collation '%3'; in on-demand mode its rows are read in "
                            "character-code order (COLLATE \"C\"), which only an index with COLLATE \"C\" "
                            "serves.")
                 .arg(t->FListedName, d->Name(), collation));
    }
}

void TSQLOnDemand::DropStatements()
{
    // FStatements itself stays, emptied, so the next Select simply prepares its text again. After
    // Close there is nothing to drop.
    if (FStatements) {
        FStatements->Sqlite.clear();
        FStatements->Queries.clear();
    }
}

// The current-row iterator is reset before the map it points into is cleared. Resetting
// FStatements finalizes the prepared statements, so Open has to run again before the next query.
void TSQLOnDemand::Close()
{
    FCur = FRows.end();
    FByKey.clear();
    FRows.clear();
    FRuns.clear();
    FStatements.reset();
}

// --- the database ------------------------------------------------------------------------------

void TSQLOnDemand::Sync()
{
    // The group is settled before the order is looked at: GroupEnded already reads rows again, and
    // it does so in the order the store still has.
    TSQLTable *t = FTable;
    // A group that ended without this store being told: its rows may be gone
    if (FGroupOpen && FCommitting)
        GroupEnded(true); // the commit was refused and is being undone
    else if (FGroupHeld && !t->HoldsChangeJournal())
        GroupEnded(false); // the shared transaction ended, one way or the other
    if (t->IndexFieldNames() != FIndexFieldNames) {
        // another order: everything cached is in the old one
        const TKey key = HasRecord() ? KeyOf(FCur->second.Values) : TKey();
        // The key was copied above because DropAll frees the row it came from. It does not depend
        // on the order, so the same record can be found again; if it is gone, there is no current
        // record.
        UseOrder(t->IndexFieldNames());
        DropAll();
        if (!key.isEmpty())
            SetCurrent(Find(key));
    }
}

// Runs one statement and returns its rows in full. With Columns empty, the query has to return the
// fields in FieldDefs order, and the rows are conformed and counted as fetched. Otherwise each
// entry names the field a result column is read as, and a negative entry reads it as a 64-bit
// integer, as for COUNT(*). The result is collected before returning, so the kept statement is at
// rest and the next call can use it again.
std::vector<TRecordValues> TSQLOnDemand::Select(const QString &Sql, const QList<TBind> &Binds,
                                                const QList<int> &Columns)
{
    TSQLTable *t = FTable;
    TSQLConnection *c = t->ActiveConnection();
    // A handle and statements of an ended session must not be used again. The statements go before
    // the handle is replaced.
    if (FStatements->Session != c->Session()) {
        FStatements->Sqlite.clear();
        FStatements->Queries.clear();
        FStatements->Db = SqliteHandle(c);
        FStatements->Session = c->Session();
    }
    ++FQueries;
    const int n = t->FieldDefs().Count();
    std::vector<TRecordValues> rows;
    const QString what = QStringLiteral("%1: cannot read the rows").arg(t->SourceName());
    if (sqlite3 *db = FStatements->Db) {
        auto found = FStatements->Sqlite.find(Sql);
        if (found == FStatements->Sqlite.end()) {
            auto st = std::make_unique<TSqliteStatement>();
            if (!st->Prepare(db, Sql, true))
                throw EDBEngineError(QStringLiteral("%1: %2").arg(what, QString::fromUtf8(sqlite3_errmsg(db))));
            if (FStatements->Sqlite.size() >= TStatements::kMax)
                FStatements->Sqlite.clear();
            found = FStatements->Sqlite.emplace(Sql, std::move(st)).first;
        }
        sqlite3_stmt *st = found->second->Get();
        // Declared before the binding starts, so a failed bind or read leaves the kept statement
        // reset as well.
        TSqliteReset reset(st);
        for (int i = 0; i < Binds.size(); ++i) {
            const TBind &b = Binds.at(i);
            // TBind's Column picks the form: a field number binds by that field's type, -1 a plain
            // integer such as a LIMIT, and -2 a text, used for array parameters. Parameters count
            // from 1 here and from 0 in the Qt branch.
            const int rc = b.Column == -2 ? BindSqliteValue(st, i + 1, b.Value, ftString)
                           : b.Column < 0 ? sqlite3_bind_int64(st, i + 1, b.Value.AsInt64())
                                          : BindSqliteValue(st, i + 1, b.Value,
                                                            t->FieldDefs().Items(b.Column)->DataType());
            if (rc != SQLITE_OK)
                throw EDBEngineError(QStringLiteral("%1: %2").arg(what, QString::fromUtf8(sqlite3_errmsg(db))));
        }
        const int cols = Columns.isEmpty() ? n : int(Columns.size());
        // Values are placed by position, so a result with another number of columns would put them
        // under the wrong fields.
        if (sqlite3_column_count(st) != cols)
            throw EDatabaseError(QStringLiteral("%1: the query returns %2 columns for %3").arg(what).arg(
                sqlite3_column_count(st)).arg(cols));
        int rc;
        while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
            TRecordValues row(cols);
            for (int i = 0; i < cols; ++i) {
                const int field = Columns.isEmpty() ? i : Columns.at(i);
                if (field >= 0) {
                    const TFieldDef *d = t->FieldDefs().Items(field);
                    row[i] = ReadSqliteValue(st, i, SqliteReadKindOf(d->DataType()), d->Size(), d->DataType());
                } else {
                    row[i] = ReadSqliteValue(st, i, TSqliteReadKind::Int64, 0, ftLargeint);
                }
            }
            rows.push_back(std::move(row));
        }
        // A loop that ends with anything but SQLITE_DONE failed midway; the rows collected so far
        // are lost with the exception, and the cache has not been touched.
        if (rc != SQLITE_DONE)
            throw EDBEngineError(QStringLiteral("%1: %2").arg(what, QString::fromUtf8(sqlite3_errmsg(db))));
    } else {
        auto found = FStatements->Queries.find(Sql);
        if (found == FStatements->Queries.end()) {
            auto q = std::make_unique<QSqlQuery>(c->Database());
            q->setForwardOnly(true);
            q->setNumericalPrecisionPolicy(QSql::HighPrecision);
            if (!q->prepare(Sql))
                c->RaiseError(what, q->lastError());
            if (FStatements->Queries.size() >= TStatements::kMax)
                FStatements->Queries.clear();
            found = FStatements->Queries.emplace(Sql, std::move(q)).first;
        }
        QSqlQuery &q = *found->second;
        const auto finish = qScopeGuard([&q] { q.finish(); });
        for (int i = 0; i < Binds.size(); ++i) {
            const TBind &b = Binds.at(i);
            q.bindValue(i, b.Column == -2 ? QVariant(b.Value.AsString())
                           : b.Column < 0 ? QVariant(qlonglong(b.Value.AsInt64()))
                                          : t->ValueToQt(b.Value, b.Column));
        }
        if (!q.exec())
            c->RaiseError(what, q.lastError());
        const int cols = Columns.isEmpty() ? n : int(Columns.size());
        if (q.record().count() != cols)
            throw EDatabaseError(QStringLiteral("%1: the query returns %2 columns for %3").arg(what).arg(
                q.record().count()).arg(cols));
        while (q.next()) {
            TRecordValues row(cols);
            for (int i = 0; i < cols; ++i) {
                const int field = Columns.isEmpty() ? i : Columns.at(i);
                row[i] = field >= 0 ? t->ValueFromQt(q.value(i), field) : Variant(q.value(i).toLongLong());
            }
            rows.push_back(std::move(row));
        }
        // next() answers false both at the end and on an error; lastError() tells the two apart.
        if (q.lastError().isValid())
            c->RaiseError(what, q.lastError());
    }
    // Conform goes by field number, which is the place in the row only when the fields were read
    // as a whole. Callers that ask for chosen columns conform the values themselves where it
    // matters.
    if (Columns.isEmpty()) {
        for (TRecordValues &r : rows)
            Conform(r);
        FRowsFetched += qint64(rows.size());
    }
    return rows;
}

// A field's value is put into an otherwise Null row at its own place, so that Conform converts it
// by that field's definition. No row at all and a Null value both answer Null; a negative Column
// returns the integer as read.
Variant TSQLOnDemand::Scalar(const QString &Sql, const QList<TBind> &Binds, int Column)
{
    const std::vector<TRecordValues> r = Select(Sql, Binds, {Column});
    if (r.empty() || r.front().isEmpty() || r.front().first().IsNull())
        return Variant();
    if (Column < 0)
        return r.front().first();
    TRecordValues one(FTable->FieldDefs().Count());
    one[Column] = r.front().first();
    Conform(one);
    return one.at(Column);
}

// Gives the terms for the order columns from From on; the ones before it are fixed by equality and
// need no sorting. SQLite puts Nulls first going up and last going down, as the cache does, while
// PostgreSQL does the opposite and has to be told. A first column known to hold no Null in the
// result keeps the plain term, which an ordinary PostgreSQL index can serve.
QString TSQLOnDemand::OrderBy(int From, bool Desc, bool FirstNonNull) const
{
    const bool pg = !FTable->Connection()->IsSQLite();
    QStringList terms;
    for (int i = From; i < FOrder.size(); ++i) {
        QString term = OrderColumn(i);
        if (Desc)
            term += QStringLiteral(" DESC");
        if (pg && !FNonNull.at(i) && !(i == From && FirstNonNull))
            term += Desc ? QStringLiteral(" NULLS LAST") : QStringLiteral(" NULLS FIRST");
        terms.append(term);
    }
    return terms.isEmpty() ? QString() : QStringLiteral(" ORDER BY ") + terms.join(QStringLiteral(", "));
}

// Reads up to Limit rows whose first Prefix order columns equal those of T and whose next column
// meets Cond. With the order (Parent, Id), T = (7, 40), Prefix 1 and Greater, this is Parent = 7
// AND Id > 40 ORDER BY Id. Fewer rows than Limit tell the callers that the segment is finished.
// Desc turns the order of the rows round, not the meaning of Cond.
std::vector<TRecordValues> TSQLOnDemand::Segment(int Prefix, const TKey &T, TCond Cond, bool Desc, int Limit,
                                                 const QString &Extra, const QList<TBind> &ExtraBinds)
{
    TSQLTable *t = FTable;
    QStringList where;
    QList<TBind> binds;
    for (int i = 0; i < Prefix; ++i) {
        const QString name = OrderColumn(i);
        // An equality with Null matches nothing in SQL, so a Null in the tuple needs IS NULL and
        // takes no bind.
        if (T.at(i).IsNull()) {
            where.append(name + QStringLiteral(" IS NULL"));
        } else {
            where.append(name + QStringLiteral(" = ?"));
            binds.append({FOrder.at(i), T.at(i)});
        }
    }
    int orderFrom = Prefix;
    if (Prefix < FOrder.size()) {
        const QString name = OrderColumn(Prefix);
        switch (Cond) {
        case TCond::None: break;
        case TCond::IsNull:
            where.append(name + QStringLiteral(" IS NULL"));
            // The column is Null in all these rows, so sorting starts at the one after it.
            orderFrom = Prefix + 1;
            break;
        case TCond::NotNull:
            if (!FNonNull.at(Prefix))
                where.append(name + QStringLiteral(" IS NOT NULL"));
            break;
        case TCond::Greater:
        case TCond::Less:
            where.append(name + (Cond == TCond::Greater ? QStringLiteral(" > ?") : QStringLiteral(" < ?")));
            binds.append({FOrder.at(Prefix), T.at(Prefix)});
            break;
        }
    }
    // Binds are positional: prefix, condition, Extra and then the limit, in the order their
    // placeholders stand in the text.
    if (!Extra.isEmpty()) {
        where.append(Extra);
        binds.append(ExtraBinds);
    }
    QString sql = QStringLiteral("SELECT %1 FROM %2").arg(t->FSelectList, t->FQuotedTable);
    if (!where.isEmpty())
        sql += QStringLiteral(" WHERE ") + where.join(QStringLiteral(" AND "));
    // the condition's column is never Null in its rows, when it has one
    const bool firstNonNull = Cond == TCond::NotNull || Cond == TCond::Greater || Cond == TCond::Less;
    sql += OrderBy(orderFrom, Desc, firstNonNull) + QStringLiteral(" LIMIT ?");
    binds.append({-1, Variant(qint64(Limit))});
    return Select(sql, binds);
}

// Reads the rows after the tuple T, level by level from the deepest. For (7, 40) and a limit of
// 10, level 2 reads Parent = 7 AND Id > 40; if that gives 4 rows, level 1 reads Parent > 7 for the
// other 6. A StartLevel below the number of columns skips levels known to be finished.
// LastContinue is the start level for the last row read: the number of columns when the limit cut
// the read, 0 when the walk reached the table's end.
std::vector<TRecordValues> TSQLOnDemand::ForwardAfter(const TKey &T, int StartLevel, int Limit, bool &Exhausted,
                                                      int &LastContinue, const QString &Extra,
                                                      const QList<TBind> &ExtraBinds)
{
    std::vector<TRecordValues> rows;
    Exhausted = false;
    LastContinue = int(FOrder.size());
    for (int level = StartLevel; level >= 1; --level) {
        const int want = Limit - int(rows.size());
        // Nulls stand first, so what follows a Null at its level are the values that are not Null;
        // a comparison with Null would match nothing.
        const TCond cond = T.at(level - 1).IsNull() ? TCond::NotNull : TCond::Greater;
        std::vector<TRecordValues> seg = Segment(level - 1, T, cond, false, want, Extra, ExtraBinds);
        // A segment that came back full may have more rows, so the walk stops there; a short one
        // is finished and the next level up is tried.
        const bool done = int(seg.size()) < want;
        for (TRecordValues &r : seg)
            rows.push_back(std::move(r));
        if (!done) {
            LastContinue = int(FOrder.size());
            return rows;
        }
        LastContinue = level - 1;
    }
    Exhausted = true;
    return rows;
}

// Rows come nearest first, that is in descending order, and a caller that merges several turns
// them round. At each level the smaller values are read and then the Nulls that stand before them:
// for (7, 40) first Parent = 7 AND Id < 40, then Parent < 7, then Parent IS NULL where Parent may
// be Null. Exhausted is set when no level is left to read.
std::vector<TRecordValues> TSQLOnDemand::BackwardBefore(const TKey &T, int Limit, bool &Exhausted)
{
    std::vector<TRecordValues> rows;
    Exhausted = false;
    for (int level = int(FOrder.size()); level >= 1; --level) {
        if (T.at(level - 1).IsNull())
            continue; // nothing stands before a Null at its level
        for (const TCond cond : {TCond::Less, TCond::IsNull}) {
            if (cond == TCond::IsNull && FNonNull.at(level - 1))
                continue;
            const int want = Limit - int(rows.size());
            std::vector<TRecordValues> seg = Segment(level - 1, T, cond, true, want);
            const bool done = int(seg.size()) < want;
            for (TRecordValues &r : seg)
                rows.push_back(std::move(r));
            if (!done)
                return rows;
        }
    }
    Exhausted = true;
    return rows;
}

// Nulls of the first order column are read before the other values, in a statement of their own,
// where the column may hold them. The all-Null tuple is a filler: with a prefix of 0 and no
// comparison, Segment reads none of it.
std::vector<TRecordValues> TSQLOnDemand::FromStart(int Limit, bool &Exhausted, int &LastContinue,
                                                   const QString &Extra, const QList<TBind> &ExtraBinds)
{
    std::vector<TRecordValues> rows;
    const TKey none(FOrder.size());
    LastContinue = int(FOrder.size());
    Exhausted = false;
    if (!FNonNull.first()) {
        rows = Segment(0, none, TCond::IsNull, false, Limit, Extra, ExtraBinds);
        if (int(rows.size()) >= Limit)
            return rows;
        if (!rows.empty()) {
            // the rest follows the last Null row by the usual walk
            bool exhausted = false;
            int last = 0;
            std::vector<TRecordValues> more =
                ForwardAfter(TupleOf(rows.back()), int(FOrder.size()), Limit - int(rows.size()), exhausted, last,
                             Extra, ExtraBinds);
            for (TRecordValues &r : more)
                rows.push_back(std::move(r));
            Exhausted = exhausted;
            LastContinue = last;
            return rows;
        }
    }
    const int want = Limit - int(rows.size());
    std::vector<TRecordValues> seg = Segment(0, none, TCond::NotNull, false, want, Extra, ExtraBinds);
    Exhausted = int(seg.size()) < want;
    // Nothing follows the last row, so there is no level left to go on from.
    if (Exhausted)
        LastContinue = 0;
    for (TRecordValues &r : seg)
        rows.push_back(std::move(r));
    return rows;
}

// The mirror of FromStart, in descending order: the values of the first column from the largest
// down, then its Nulls. Exhausted means that the rows reach back to the start of the table.
std::vector<TRecordValues> TSQLOnDemand::FromEnd(int Limit, bool &Exhausted)
{
    const TKey none(FOrder.size());
    std::vector<TRecordValues> rows = Segment(0, none, TCond::NotNull, true, Limit);
    Exhausted = false;
    if (int(rows.size()) >= Limit)
        return rows;
    if (!FNonNull.first()) {
        const int want = Limit - int(rows.size());
        std::vector<TRecordValues> seg = Segment(0, none, TCond::IsNull, true, want);
        const bool done = int(seg.size()) < want;
        for (TRecordValues &r : seg)
            rows.push_back(std::move(r));
        Exhausted = done;
        return rows;
    }
    Exhausted = true;
    return rows;
}

// Returns no row, one, or two when the key columns are not unique; the callers keep the first.
std::vector<TRecordValues> TSQLOnDemand::ByKey(const TKey &Key)
{
    TSQLTable *t = FTable;
    QStringList where;
    QList<TBind> binds;
    for (int i = 0; i < FKey.size(); ++i) {
        if (Key.at(i).IsNull())
            return {}; // no row has a Null key
        where.append(t->FQuotedNames.at(FKey.at(i)) + QStringLiteral(" = ?"));
        binds.append({FKey.at(i), Key.at(i)});
    }
    return Select(QStringLiteral("SELECT %1 FROM %2 WHERE %3 LIMIT 2")
                      .arg(t->FSelectList, t->FQuotedTable, where.join(QStringLiteral(" AND "))),
                  binds);
}

bool TSQLOnDemand::Indexed(const QString &Field)
{
    // The answer is kept under the lower-case name, so the catalog is asked once per field while
    // the store lives.
    const QString k = Field.toLower();
    auto it = FIndexed.constFind(k);
    if (it != FIndexed.constEnd())
        return it.value();
    bool has = true;
    try {
        has = FTable->HasIndexOn(Field);
    } catch (const EDatabaseError &) {
        has = true; // a catalog that cannot be read warns of nothing
    }
    FIndexed.insert(k, has);
    return has;
}

// A key warns once in the life of the store. Callers with a second kind of warning on the same
// field add a suffix to the name, so that one does not silence the other.
void TSQLOnDemand::Warn(const QString &Field, const QString &Sentence)
{
    const QString k = Field.toLower();
    if (FWarned.contains(k))
        return;
    FWarned.append(k);
    FTable->FWarnings.append(Sentence);
}

// --- the cache ---------------------------------------------------------------------------------

namespace {
// The values of Columns, in their order.
QList<Variant> ValuesOf(const TRecordValues &Values, const QList<int> &Columns)
{
    QList<Variant> k;
    k.reserve(Columns.size());
    for (int c : Columns)
        k.append(Values.value(c));
    return k;
}
} // namespace

// The tuple is a row's place, the key of FRows; KeyOf gives its identity, the key of FByKey. With
// the order (Parent, Id) and the key Id, a row with Parent 7 and Id 40 has the tuple (7, 40) and
// the key (40), and moving it to Parent 9 changes the tuple but not the key.
TSQLOnDemand::TKey TSQLOnDemand::TupleOf(const TRecordValues &Values) const
{
    return ValuesOf(Values, FOrder);
}

TSQLOnDemand::TKey TSQLOnDemand::KeyOf(const TRecordValues &Values) const
{
    return ValuesOf(Values, FKey);
}

void TSQLOnDemand::ConformWritten(TRecordValues &Values) const
{
    // The row is in the database already: a value the database handed back
    // that does not convert keeps the one written (a raise now would leave
    // the record in edit, and a second Post would write it twice).
    for (int c = 0; c < Values.size(); ++c) {
        // Each value is conformed alone in a row of Nulls, so one that fails falls back to its own
        // value in FBuffer while the others are still converted. FBuffer must therefore still hold
        // the posted record.
        TRecordValues one(Values.size());
        one[c] = Values.at(c);
        try {
            Conform(one);
            Values[c] = one.at(c);
        } catch (const EDatabaseError &) {
            Values[c] = FBuffer.value(c);
        }
    }
}

void TSQLOnDemand::Conform(TRecordValues &Values) const
{
    // the kinds the cached store keeps (tcacheddataset.cpp ColumnValue), so
    // that both modes answer the same values
    const TFieldDefs &defs = FTable->FieldDefs();
    for (int c = 0; c < Values.size() && c < defs.Count(); ++c) {
        Variant &v = Values[c];
        const TFieldDef *d = defs.Items(c);
        const TVarType kind = FieldTypeVarType(d->DataType());
        if (v.IsNull() || kind == varNull || v.Type() == kind)
            continue;
        try {
            Variant w = VarAsType(v, kind);
            // The conversion may give another scale than the field's; a result of scale 0 in a
            // field of Size 2 is rebuilt with scale 2.
            if (kind == varBCD && d->Size() >= 0 && d->Size() <= 18 && w.BCDScale() != d->Size())
                w = Variant::BCDFromDouble(w.AsDouble(), d->Size());
            v = std::move(w);
        } catch (const EVariantError &e) {
            throw EDatabaseError(QStringLiteral("Field '%1': %2").arg(d->Name(), e.Message()));
        }
    }
}

// Estimates the memory a cached row costs, which Trim holds against the limit. Strings and byte
// arrays of order and key columns are counted again for the tuple and the key. A string of 10
// characters adds 16 + 2 * 11 = 38 bytes each time it is counted. The sum is capped to the 32 bits
// it is returned in.
qint32 TSQLOnDemand::RowBytes(const TRecordValues &Values) const
{
    // the map node (links, colour, the tuple's list, the row), the key
    // index's node, the two lists' blocks and what the values point to
    constexpr qint64 listBlock = 16; // the shared block's header
    qint64 bytes = 4 * qint64(sizeof(void *)) + qint64(sizeof(TKey)) + qint64(sizeof(TRow)); // map node
    bytes += 3 * qint64(sizeof(void *)) + qint64(sizeof(TKey)) + qint64(sizeof(TRowIt));      // key index node
    bytes += qint64(sizeof(void *));                                                          // run's entry
    bytes += listBlock + qint64(Values.size()) * qint64(sizeof(Variant));
    bytes += 2 * listBlock + qint64(FOrder.size() + FKey.size()) * qint64(sizeof(Variant));
    auto payload = [](const Variant &v) -> qint64 {
        if (v.IsString())
            return listBlock + 2 * (qint64(v.RawString().size()) + 1);
        if (v.Type() == varBytes)
            return listBlock + qint64(v.RawBytes().size()) + 1;
        return 0;
    };
    for (const Variant &v : Values)
        bytes += payload(v);
    for (int c : FOrder)
        bytes += payload(Values.value(c));
    for (int c : FKey)
        bytes += payload(Values.value(c));
    return qint32(std::min<qint64>(bytes, std::numeric_limits<qint32>::max()));
}

// Stores one row in the places that have to agree: the map by tuple, the index by key, and the
// run's list with its byte count. A row already cached under the same tuple is overwritten in
// place, moves to the new run and keeps its marks. Run must be a live element of FRuns and may
// still be empty.
TSQLOnDemand::TRowIt TSQLOnDemand::Put(TRecordValues &&Values, TRuns::iterator Run)
{
    TKey tuple = TupleOf(Values);
    // one search of the key index per row read
    const auto [k, fresh] = FByKey.try_emplace(KeyOf(Values), FRows.end());
    if (!fresh) {
        // the same key elsewhere in the order: another client moved the row
        const TRowIt old = k->second;
        // The orphan mark is set before EraseRow, which leaves the index entry of an orphan alone;
        // k stays valid and is pointed at the new row below. The current record is kept as an
        // orphan, so that the cursor has a row to stand on until it moves.
        if (TKeyLess()(old->first, tuple) || TKeyLess()(tuple, old->first)) {
            old->second.Orphan = true; // its key is this row's now
            if (old != FCur)
                EraseRow(old, false);
        }
    }
    // The group of this leading value now has a row, so a note that it is empty no longer holds.
    if (!FEmptyGroups.isEmpty())
        FEmptyGroups.remove(tuple.first());
    auto [it, inserted] = FRows.try_emplace(std::move(tuple));
    TRow &row = it->second;
    const qint32 bytes = RowBytes(Values);
    if (!inserted) {
        // The row leaves its former run. A run emptied by this is dropped, unless it is the very
        // one being filled, as when a read gives the same row twice.
        TRun &was = *row.Run;
        was.Rows.erase(std::find(was.Rows.begin(), was.Rows.end(), it));
        was.Bytes -= row.Bytes;
        FBytes -= row.Bytes;
        if (was.Rows.empty() && row.Run != Run)
            FRuns.erase(row.Run);
    } else {
        row.Continue = qint8(FOrder.size());
    }
    row.Values = std::move(Values);
    row.Bytes = bytes;
    row.Run = Run;
    row.Orphan = false;
    Run->Rows.push_back(it);
    Run->Bytes += bytes;
    FBytes += bytes;
    k->second = it;
    return it;
}

// StillInTable tells an eviction from a real loss. With A, B and C known adjacent in turn,
// evicting B leaves a gap after A that has to be read again, while losing B makes C the known
// neighbour of A. At the front of the map FHeadKnown plays the part of the row before.
void TSQLOnDemand::EraseRow(TRowIt It, bool StillInTable, bool WholeRun)
{
    Q_ASSERT(It != FRows.end());
    TRow &row = It->second;
    const bool first = It == FRows.begin();
    if (!first) {
        TRow &before = std::prev(It)->second;
        before.NextKnown = StillInTable ? false : (before.NextKnown && row.NextKnown);
    } else {
        FHeadKnown = StillInTable ? false : (FHeadKnown && row.NextKnown);
    }
    // The first key noted for the group may have been this row's.
    if (!StillInTable)
        FGroupFirstKeys.remove(It->first.first());
    // If the next row is known adjacent and belongs to the same group, it now opens the group. On
    // an eviction the mark is simply lost, as the group still begins at the evicted row.
    if (row.GroupStart && !StillInTable && row.NextKnown) {
        auto next = std::next(It);
        if (next != FRows.end() && compareValues(next->first.first(), It->first.first()) == 0)
            next->second.GroupStart = true;
    }
    // The index entry is removed only where it still points at this row; an orphan's key belongs
    // to another row already.
    if (!row.Orphan)
        if (auto k = FByKey.find(KeyOf(row.Values)); k != FByKey.end() && k->second == It)
            FByKey.erase(k);
    TRun &run = *row.Run;
    run.Bytes -= row.Bytes;
    FBytes -= row.Bytes;
    if (!WholeRun) { // a whole run is dropped by its caller, at the end
        run.Rows.erase(std::find(run.Rows.begin(), run.Rows.end(), It));
        if (run.Rows.empty())
            FRuns.erase(row.Run);
    }
    // Without this the cursor would keep an iterator to a freed row.
    if (It == FCur)
        FCur = FRows.end();
    FRows.erase(It);
}

// From and To were read as neighbours, or end() stands for an end of the table, so cached rows
// strictly between them are no longer there. The current record is spared, which is why Merge
// tests std::next again before it marks two rows as adjacent.
void TSQLOnDemand::EraseStaleBetween(TRowIt From, TRowIt To)
{
    // rows the database gave in another order than the cache's (it cannot,
    // see CollateColumns): nothing is known to lie between them
    if (From != FRows.end() && To != FRows.end() && !TKeyLess()(From->first, To->first))
        return;
    TRowIt it = From == FRows.end() ? FRows.begin() : std::next(From);
    while (it != To && it != FRows.end()) {
        TRowIt next = std::next(it);
        if (it != FCur)
            EraseRow(it, false);
        it = next;
    }
}

// Forgets what was learned from reading rows, the count included, and takes a new token so that a
// count begun earlier is refused. The order, the warnings, the prepared statements and the
// bookmark keys stay, so a bookmark held by a caller can still be found by its key.
void TSQLOnDemand::DropAll()
{
    FCur = FRows.end();
    FByKey.clear();
    FRows.clear();
    FRuns.clear();
    FBytes = 0;
    FHeadKnown = false;
    FEmptyGroups.clear();
    FGroupFirstKeys.clear();
    FCount = -1;
    FCountToken = NewCountToken();
}

// FRuns is kept from least to most recently used. splice relinks the element and leaves iterators
// valid, so the Run kept in the rows stays good.
void TSQLOnDemand::Touch(TRowIt It)
{
    FRuns.splice(FRuns.end(), FRuns, It->second.Run);
}

// Moving off an orphan removes it, as nothing but the cursor held it. FCur is set to end() before
// the erase, so that it does not point at a freed row in between.
void TSQLOnDemand::SetCurrent(TRowIt It)
{
    if (FCur != FRows.end() && FCur != It && FCur->second.Orphan) {
        const TRowIt old = FCur;
        FCur = FRows.end();
        EraseRow(old, false);
    }
    FCur = It;
    if (It != FRows.end())
        Touch(It);
}

// Evicts whole runs, least recently used first, until the cache fits. The run of the current
// record is moved to the back instead, and when it is the only one left the cache may stay over
// the limit. The guard lets the loop look at no more runs than there were at the start, so it ends
// in that case too.
void TSQLOnDemand::Trim()
{
    const qint64 limit = FTable->CacheLimitBytes();
    size_t guard = FRuns.size();
    while (FBytes > limit && !FRuns.empty() && guard-- > 0) {
        auto run = FRuns.begin();
        if (FCur != FRows.end() && FCur->second.Run == run) {
            if (FRuns.size() == 1)
                break;
            FRuns.splice(FRuns.end(), FRuns, run); // the current record stays
            continue;
        }
        // WholeRun keeps EraseRow from changing the list this loop walks; the run is erased
        // afterwards as one. The rows are still in the table, so the gaps they leave are marked as
        // unknown.
        for (TRowIt r : run->Rows)
            EraseRow(r, true, true);
        FRuns.erase(run);
    }
    // These notes are outside the byte count and are bounded by their number instead; clearing
    // them costs nothing but asking the database again.
    if (FEmptyGroups.size() > 65536)
        FEmptyGroups.clear();
    if (FGroupFirstKeys.size() > 65536)
        FGroupFirstKeys.clear();
}

// Takes rows that are consecutive in the table, in ascending order, into a new run and marks what
// the read proved about their neighbours. Before and After are the cached rows directly next to
// the read, or end() when unknown; AtStart and AtEnd say that it reached an end of the table;
// GroupStart says that the first row opens its group; LastContinue is left on the last row for
// StepForward. The result has an iterator for each row, in the same order.
std::vector<TSQLOnDemand::TRowIt> TSQLOnDemand::Merge(std::vector<TRecordValues> &&Rows, TRowIt Before, TRowIt After,
                                                      bool AtStart, bool AtEnd, bool GroupStart, int LastContinue)
{
    std::vector<TRowIt> out;
    const TRowIt none = FRows.end();
    if (Rows.empty()) {
        // what is known: nothing between Before and After, or beyond them
        if (Before != none && AtEnd) {
            EraseStaleBetween(Before, none);
            Before->second.NextKnown = std::next(Before) == none;
        }
        if (After != none && AtStart) {
            EraseStaleBetween(none, After);
            FHeadKnown = After == FRows.begin();
        }
        if (Before != none && After != none) {
            EraseStaleBetween(Before, After);
            Before->second.NextKnown = std::next(Before) == After;
        }
        return out;
    }
    // The new run goes to the back of FRuns, the place of the most recently used.
    FRuns.emplace_back();
    const TRuns::iterator run = std::prev(FRuns.end());
    out.reserve(Rows.size());
    for (TRecordValues &r : Rows)
        out.push_back(Put(std::move(r), run));
    if (run->Rows.empty())
        FRuns.erase(run);
    // Neighbours in the answer are neighbours in the table. The comparison fails when the current
    // record was spared between them, and a step from there reads again.
    for (size_t i = 0; i + 1 < out.size(); ++i) {
        EraseStaleBetween(out[i], out[i + 1]);
        out[i]->second.NextKnown = std::next(out[i]) == out[i + 1];
    }
    if (Before != none && Before != out.front()) {
        EraseStaleBetween(Before, out.front());
        Before->second.NextKnown = std::next(Before) == out.front();
    }
    if (After != none && After != out.back()) {
        EraseStaleBetween(out.back(), After);
        out.back()->second.NextKnown = std::next(out.back()) == After;
    }
    if (AtStart) {
        EraseStaleBetween(none, out.front());
        FHeadKnown = out.front() == FRows.begin();
    }
    if (AtEnd) {
        EraseStaleBetween(out.back(), none);
        out.back()->second.NextKnown = std::next(out.back()) == none;
    }
    if (GroupStart)
        out.front()->second.GroupStart = true;
    out.back()->second.Continue = qint8(LastContinue);
    return out;
}

// Takes in a row this store has just written, without a query. The note of the group's first key
// is dropped, since the new row may stand before the one noted.
TSQLOnDemand::TRowIt TSQLOnDemand::InsertOwn(TRecordValues Values)
{
    const TKey tuple = TupleOf(Values);
    FGroupFirstKeys.remove(tuple.first());
    FRuns.emplace_back();
    const TRowIt it = Put(std::move(Values), std::prev(FRuns.end()));
    TRow &row = it->second;
    // it stands where the table has it: between two neighbours known
    // adjacent, it is known adjacent to both
    if (it != FRows.begin()) {
        // If the row before was known adjacent to the one now after, the new row stands between
        // the two in the table as well and takes over that knowledge. The row before keeps its own
        // mark, which now leads here.
        row.NextKnown = std::prev(it)->second.NextKnown;
    } else {
        row.NextKnown = FHeadKnown;
    }
    row.Continue = qint8(FOrder.size());
    // the first of its group?
    const Variant &lead = tuple.first();
    if (FEmptyGroups.remove(lead)) {
        row.GroupStart = true;
    } else {
        // When the row after opened the same group, the new one stands before it and opens the
        // group in its place.
        auto next = std::next(it);
        if (next != FRows.end() && next->second.GroupStart && compareValues(next->first.first(), lead) == 0) {
            next->second.GroupStart = false;
            row.GroupStart = true;
        }
    }
    return it;
}

// Answers from the index, else reads the row by key and caches it alone, with nothing known about
// its neighbours. end() means that the table has no such row; that is not remembered, so the next
// search asks again.
TSQLOnDemand::TRowIt TSQLOnDemand::Find(const TKey &Key)
{
    if (auto k = FByKey.find(Key); k != FByKey.end())
        return k->second;
    std::vector<TRecordValues> rows = ByKey(Key);
    if (rows.empty())
        return FRows.end();
    if (rows.size() > 1)
        rows.resize(1); // KeyFields that are not unique: the first the database gives
    return Merge(std::move(rows), FRows.end(), FRows.end(), false, false, false, int(FOrder.size())).front();
}

// Tells from the cache alone whether the start of the group is known, and gives its first row, or
// end() for a group known empty. It is known when the row found is marked as opening its group, or
// when the row before it is known adjacent: with (5, 1) and (9, 2) adjacent nothing can stand
// between them, so group 7 is empty. False says nothing about the group.
bool TSQLOnDemand::GroupKnown(const Variant &Value, TRowIt &First)
{
    // the first cached row whose leading value is not below Value
    TKey probe{Value};
    TRowIt it = FRows.lower_bound(probe);
    const bool same = it != FRows.end() && compareValues(it->first.first(), Value) == 0;
    const bool before = it == FRows.begin() ? FHeadKnown : std::prev(it)->second.NextKnown;
    if (before || (same && it->second.GroupStart)) {
        First = same ? it : FRows.end();
        return true;
    }
    if (!same && FEmptyGroups.contains(Value)) {
        First = FRows.end();
        return true;
    }
    return false;
}

// Value is taken as the key of a cached row, in a table whose leading order column refers to such
// keys. From that row on, the keys of its cached siblings are collected where nothing is known of
// their own groups yet: Value 10 with the siblings 11 and 12 gives (10, 11, 12). Without such a
// row the answer is empty. The callers make sure that the key is a single column.
QList<Variant> TSQLOnDemand::GroupsAhead(const Variant &Value, int Arms)
{
    const auto anchor = FByKey.find(TKey{Value});
    if (anchor == FByKey.end())
        return {};
    const int keyColumn = FKey.first();
    QList<Variant> values{Value};
    const Variant lead = anchor->second->first.first();
    TRowIt unused;
    // Rows are taken as they stand in the map, known adjacent or not; a sibling missing from the
    // cache costs a later query and nothing else.
    for (TRowIt r = std::next(anchor->second); r != FRows.end() && values.size() < Arms; ++r) {
        if (compareValues(r->first.first(), lead) != 0)
            break;
        const Variant &k = r->second.Values.at(keyColumn);
        if (!k.IsNull() && !GroupKnown(k, unused) && !FGroupFirstKeys.contains(k))
            values.append(k);
    }
    return values;
}

// Finds the first key of several groups in one statement and notes keys, not rows, in
// FGroupFirstKeys; groups without a row go to FEmptyGroups. False means that the database or the
// order does not suit and nothing was read.
bool TSQLOnDemand::ReadGroupKeysAhead(const Variant &Value)
{
    // Only SQLite answers this from the index for certain (an index on the
    // leading column holds the rowid key); elsewhere the rows are read.
    TSQLTable *t = FTable;
    if (FKey.size() != 1 || FOrder.size() < 2 || FOrder.first() == FKey.first() || !t->ActiveConnection()->IsSQLite()
        || FOrder.size() != 2 || FOrder.at(1) != FKey.first())
        return false;
    QList<Variant> values = GroupsAhead(Value, 256);
    if (values.isEmpty())
        values.append(Value); // Value's own row is not cached: its group alone
    const int leadColumn = FOrder.first();
    const int keyColumn = FKey.first();
    constexpr int kArms = 256;
    QStringList placeholders;
    QList<TBind> binds;
    // There are 256 places whatever the number of values, so the text stays the same and one
    // prepared statement serves call after call.
    for (int i = 0; i < kArms; ++i) {
        placeholders.append(QStringLiteral("(?)"));
        binds.append({leadColumn, values.value(i)}); // a Null past the values matches nothing
    }
    const QString &key = t->FQuotedNames.at(keyColumn);
    const std::vector<TRecordValues> found =
        Select(QStringLiteral("SELECT v.column1, (SELECT ") + key + QStringLiteral(" FROM ") + t->FQuotedTable
                   + QStringLiteral(" WHERE ") + OrderColumn(0) + QStringLiteral(" = v.column1")
                   + OrderBy(1, false, false) + QStringLiteral(" LIMIT 1) FROM (VALUES ")
                   + placeholders.join(QLatin1Char(',')) + QStringLiteral(") AS v"),
               binds, {leadColumn, keyColumn});
    // the answers in the order asked: each a value and its first key, or Null
    TRecordValues one(t->FieldDefs().Count());
    for (int i = 0; i < values.size() && i < int(found.size()); ++i) {
        if (compareValues(found[size_t(i)].at(0), values.at(i)) != 0)
            continue; // not the answer to this value: nothing is known of it
        const Variant &first = found[size_t(i)].at(1);
        if (first.IsNull()) {
            FEmptyGroups.insert(values.at(i), true);
            continue;
        }
        // The key is conformed to the field's kind, so that a bookmark made from it equals the one
        // made from the row itself.
        one[keyColumn] = first;
        Conform(one);
        FGroupFirstKeys.insert(values.at(i), TKey{one.at(keyColumn)});
    }
    return true;
}

void TSQLOnDemand::ReadGroupsAhead(const Variant &Value)
{
    // The tree asks of each item it shows whether it has children: a search
    // of the group of its key, one query each. When Value is the key of a
    // cached row, the rows after it in its own group are the items shown
    // next; the first row of each of their groups is read with Value's, in
    // one statement (each group an index range of one row).
    if (FKey.size() != 1 || FOrder.size() < 2 || FOrder.first() == FKey.first())
        return;
    TSQLTable *t = FTable;
    const int leadColumn = FOrder.first();
    const TVarType leadKind = FieldTypeVarType(t->FieldDefs().Items(leadColumn)->DataType());
    const bool sqlite = t->ActiveConnection()->IsSQLite();
    const bool lateral = t->ActiveConnection()->IsPostgreSQL() && (integerKind(leadKind) || leadKind == varString);
    // a statement of arms, one a group, costs PostgreSQL more to plan the more it has
    const int arms = std::min(RunRows(), sqlite || lateral ? 256 : 64);
    // With runs of a single row there is no room to read ahead.
    if (arms < 2)
        return;
    const QList<Variant> values = GroupsAhead(Value, arms);
    // For Value's group alone the query in FindGroupFirst is the better one, as it reads several
    // rows of the group and not just the first.
    if (values.size() < 2)
        return; // the query of the one group serves
    // the first row of the group of `value`, an expression
    const auto group = [&](const QString &value) {
        return QStringLiteral("SELECT ") + t->FSelectList + QStringLiteral(" FROM ") + t->FQuotedTable
               + QStringLiteral(" WHERE ") + OrderColumn(0) + QStringLiteral(" = ") + value + OrderBy(1, false, false)
               + QStringLiteral(" LIMIT 1");
    };
    std::vector<TRecordValues> rows;
    if (lateral) {
        // A statement of many arms costs PostgreSQL more to plan than the
        // searches take: there, the values are one array, joined laterally.
        const QString sql = QStringLiteral("SELECT g.* FROM unnest(") + ArrayParameter(leadKind)
                            + QStringLiteral(") AS v(x) CROSS JOIN LATERAL (") + group(QStringLiteral("v.x"))
                            + QStringLiteral(") AS g");
        // An array is one parameter, so the statement has the same text for two values as for 256.
        rows = Select(sql, {ArrayBind(values, leadKind)});
    } else if (sqlite) {
        // The first key of each group from the index alone, then the rows of
        // those keys, which SQLite reads in the table's order.
        QStringList placeholders;
        QList<TBind> binds;
        for (int i = 0; i < arms; ++i) {
            placeholders.append(QStringLiteral("(?)"));
            binds.append({leadColumn, values.value(i)}); // a Null past the values matches nothing
        }
        const QString &key = t->FQuotedNames.at(FKey.first());
        const QString first = QStringLiteral("SELECT ") + key + QStringLiteral(" FROM ") + t->FQuotedTable
                              + QStringLiteral(" WHERE ") + OrderColumn(0) + QStringLiteral(" = v.column1")
                              + OrderBy(1, false, false) + QStringLiteral(" LIMIT 1");
        rows = Select(QStringLiteral("SELECT ") + t->FSelectList + QStringLiteral(" FROM ") + t->FQuotedTable
                          + QStringLiteral(" WHERE ") + key + QStringLiteral(" IN (SELECT (") + first
                          + QStringLiteral(") FROM (VALUES ") + placeholders.join(QLatin1Char(','))
                          + QStringLiteral(") AS v)"),
                      binds);
    } else {
        QStringList sql;
        QList<TBind> binds;
        for (int i = 0; i < arms; ++i) {
            sql.append(QStringLiteral("SELECT * FROM (") + group(QStringLiteral("?")) + QStringLiteral(") AS g")
                       + QString::number(i));
            binds.append({leadColumn, values.value(i)}); // a Null past the values matches nothing
        }
        rows = Select(sql.join(QStringLiteral(" UNION ALL ")), binds);
    }
    // each value's row, if it has one, by a search of the rows sorted by their group
    const auto lessLead = [leadColumn](const TRecordValues &a, const TRecordValues &b) {
        return compareValues(a.at(leadColumn), b.at(leadColumn)) < 0;
    };
    // A group without rows leaves no trace in the answer, and the order of the rows differs by
    // branch. Sorted by the leading column, they can be searched value by value.
    std::sort(rows.begin(), rows.end(), lessLead);
    TRecordValues probe(t->FieldDefs().Count());
    for (const Variant &v : std::as_const(values)) {
        probe[leadColumn] = v;
        const auto found = std::lower_bound(rows.begin(), rows.end(), probe, lessLead);
        // A value without a row is noted as an empty group, so a later question about its children
        // needs no query.
        if (found == rows.end() || found->isEmpty() || compareValues(found->at(leadColumn), v) != 0) {
            FEmptyGroups.insert(v, true);
            continue;
        }
        std::vector<TRecordValues> one;
        one.push_back(*found); // a copy: the rows stay sorted for the searches after
        Merge(std::move(one), FRows.end(), FRows.end(), false, false, true, int(FOrder.size()));
    }
}

// Integers make {1,2,3}; texts are quoted, with backslashes and quotes escaped. The backslashes
// are doubled first, as otherwise the ones added for the quotes would be doubled too. Column -2
// has Select bind the result as plain text.
TSQLOnDemand::TBind TSQLOnDemand::ArrayBind(const QList<Variant> &Values, TVarType Kind)
{
    QStringList items;
    for (const Variant &v : Values) {
        if (integerKind(Kind)) {
            items.append(QString::number(v.AsInt64()));
        } else {
            QString e = v.AsString();
            e.replace(QLatin1Char('\\'), QStringLiteral("\\\\")).replace(QLatin1Char('"'), QStringLiteral("\\\""));
            items.append(QLatin1Char('"') + e + QLatin1Char('"'));
        }
    }
    return {-2, Variant(QLatin1Char('{') + items.join(QLatin1Char(',')) + QLatin1Char('}'))};
}

// True when a walk through the group needs no query: its first row is known, and known neighbours
// lead on to a row of another group or to the end of the table. A group known empty is complete as
// well, because GroupKnown then gives end().
bool TSQLOnDemand::GroupComplete(const Variant &Value)
{
    TRowIt it;
    if (!GroupKnown(Value, it))
        return false;
    // on through rows known adjacent, to the first of another group (or a
    // known end of the table)
    while (it != FRows.end() && compareValues(it->first.first(), Value) == 0) {
        if (!it->second.NextKnown)
            return false;
        ++it;
    }
    return true;
}

void TSQLOnDemand::PrefetchLocates(int Column, const QList<Variant> &Values)
{
    Sync();
    // as Locate would search: each value of the field's kind, Nulls apart
    // (no key is Null; the Null group is one search of its own)
    QList<Variant> values;
    TRecordValues one(FTable->FieldDefs().Count());
    for (const Variant &v : Values) {
        if (v.IsNull())
            continue;
        one[Column] = v;
        try {
            Conform(one);
        } catch (const EDatabaseError &) {
            continue; // Locate raises for it, in its turn
        }
        values.append(one.at(Column));
    }
    if (values.isEmpty())
        return;
    // A single key column reads rows one by one, a leading order column outside the key reads
    // whole groups. For other columns nothing is read ahead, and Locate asks for each value in its
    // turn.
    if (FKey.size() == 1 && Column == FKey.first()) {
        ReadKeys(values);
    } else if (FOrder.size() >= 2 && Column == FOrder.first() && !FKey.contains(Column)) {
        ReadGroupsWhole(values);
    }
    Trim();
}

// Reads in chunks the rows of those keys that are not cached yet. The budget is looked at between
// chunks, so the last one may go past it. Keys without a row are not noted, and a later Find asks
// for them again.
void TSQLOnDemand::ReadKeys(const QList<Variant> &Keys)
{
    TSQLTable *t = FTable;
    const int keyColumn = FKey.first();
    const TVarType kind = FieldTypeVarType(t->FieldDefs().Items(keyColumn)->DataType());
    const bool array = t->ActiveConnection()->IsPostgreSQL() && arrayKind(kind);
    // a small cache gets small chunks, and no more than half of it is read ahead
    const int chunk = std::min(RunRows(), array || t->ActiveConnection()->IsSQLite() ? 256 : 64);
    const qint64 budget = t->CacheLimitBytes() / 2;
    qint64 read = 0;
    QList<Variant> wanted;
    for (const Variant &k : Keys)
        if (!FByKey.contains(TKey{k}))
            wanted.append(k);
    const QString head = QStringLiteral("SELECT ") + t->FSelectList + QStringLiteral(" FROM ") + t->FQuotedTable
                         + QStringLiteral(" WHERE ") + t->FQuotedNames.at(keyColumn);
    for (qsizetype from = 0; from < wanted.size() && read < budget; from += chunk) {
        const QList<Variant> part = wanted.mid(from, chunk);
        std::vector<TRecordValues> rows;
        if (array) {
            rows = Select(head + QStringLiteral(" = ANY(") + ArrayParameter(kind) + QStringLiteral(")"),
                          {ArrayBind(part, kind)});
        } else {
            // a statement of one shape for every chunk: the places past the
            // keys hold Nulls, which match nothing
            QStringList places;
            QList<TBind> binds;
            // For 300 keys and chunks of 256, the second statement binds 44 keys and 212 Nulls
            // under the same text as the first.
            for (int i = 0; i < chunk; ++i) {
                places.append(QStringLiteral("?"));
                binds.append({keyColumn, part.value(i)});
            }
            rows = Select(head + QStringLiteral(" IN (") + places.join(QLatin1Char(',')) + QStringLiteral(")"), binds);
        }
        // each row on its own, as a search by key reads it; a key twice
        // (KeyFields that are not unique): the first the database gave
        for (TRecordValues &r : rows) {
            if (FByKey.contains(KeyOf(r)))
                continue;
            // The size is taken before the row is moved away, which leaves r empty.
            read += RowBytes(r);
            std::vector<TRecordValues> single;
            single.push_back(std::move(r));
            Merge(std::move(single), FRows.end(), FRows.end(), false, false, false, int(FOrder.size()));
        }
    }
}

void TSQLOnDemand::ReadGroupsWhole(const QList<Variant> &Values)
{
    // For each value: every row of its group, and the first row after the
    // group (the first of the next group in the table, whichever it is), in
    // one statement a chunk. The group and the row after it are consecutive
    // in the table, so the tree's read of a run and its Next past the end
    // find everything cached.
    TSQLTable *t = FTable;
    const int leadColumn = FOrder.first();
    const TVarType leadKind = FieldTypeVarType(t->FieldDefs().Items(leadColumn)->DataType());
    const bool sqlite = t->ActiveConnection()->IsSQLite();
    const bool array = t->ActiveConnection()->IsPostgreSQL() && arrayKind(leadKind);
    // a small cache gets small chunks, and no more than half of it is read ahead
    const int chunk = std::min(RunRows(), sqlite || array ? 256 : 64);
    const qint64 budget = t->CacheLimitBytes() / 2;
    qint64 read = 0;
    QList<Variant> wanted;
    for (const Variant &v : Values)
        if (!GroupComplete(v))
            wanted.append(v);
    const QString lead = OrderColumn(0);
    const QString all = QStringLiteral("SELECT ") + t->FSelectList + QStringLiteral(" FROM ") + t->FQuotedTable;
    // The rows after a group are found by a leading value greater than the group's, which leaves
    // out Nulls, so the leading term can go without a NULLS clause.
    const QString order = OrderBy(0, false, true) + QStringLiteral(" LIMIT 1");
    for (qsizetype from = 0; from < wanted.size() && read < budget; from += chunk) {
        const QList<Variant> part = wanted.mid(from, chunk);
        std::vector<TRecordValues> rows;
        if (array) {
            const TBind b = ArrayBind(part, leadKind);
            rows = Select(all + QStringLiteral(" WHERE ") + lead + QStringLiteral(" = ANY(") + ArrayParameter(leadKind)
                              + QStringLiteral(") UNION ALL SELECT g.* FROM unnest(") + ArrayParameter(leadKind)
                              + QStringLiteral(") AS v(x) CROSS JOIN LATERAL (") + all + QStringLiteral(" WHERE ")
                              + lead + QStringLiteral(" > v.x") + order + QStringLiteral(") AS g"),
                          {b, b});
        } else {
            // one shape for every chunk: Nulls past the values match nothing
            QStringList places;
            QList<TBind> binds;
            for (int i = 0; i < chunk; ++i) {
                places.append(QStringLiteral("?"));
                binds.append({leadColumn, part.value(i)});
            }
            QString sql = all + QStringLiteral(" WHERE ") + lead + QStringLiteral(" IN (")
                          + places.join(QLatin1Char(',')) + QStringLiteral(")");
            if (sqlite && FKey.size() == 1) {
                // the key of each row after from the index alone, then those rows
                const QString &key = t->FQuotedNames.at(FKey.first());
                QStringList rowsOf;
                for (int i = 0; i < chunk; ++i)
                    rowsOf.append(QStringLiteral("(?)"));
                sql += QStringLiteral(" UNION ALL ") + all + QStringLiteral(" WHERE ") + key
                       + QStringLiteral(" IN (SELECT (SELECT ") + key + QStringLiteral(" FROM ") + t->FQuotedTable
                       + QStringLiteral(" WHERE ") + lead + QStringLiteral(" > v.column1") + order
                       + QStringLiteral(") FROM (VALUES ") + rowsOf.join(QLatin1Char(',')) + QStringLiteral(") AS v)");
            } else {
                for (int i = 0; i < chunk; ++i)
                    sql += QStringLiteral(" UNION ALL SELECT * FROM (") + all + QStringLiteral(" WHERE ") + lead
                           + QStringLiteral(" > ?") + order + QStringLiteral(") AS g") + QString::number(i);
            }
            // The values stand in the statement twice, once in the IN list and once for the rows
            // after the groups, in the same order both times.
            const QList<TBind> values = binds;
            binds.append(values); // the same values for the rows after
            rows = Select(sql, binds);
        }
        // In the order, without the rows read twice (a row after one group
        // that is the first of another group asked for).
        std::vector<std::pair<TKey, size_t>> sorted;
        sorted.reserve(rows.size());
        for (size_t i = 0; i < rows.size(); ++i)
            sorted.emplace_back(TupleOf(rows[i]), i);
        std::sort(sorted.begin(), sorted.end(),
                  [](const auto &a, const auto &b) { return TKeyLess()(a.first, b.first); });
        // Two tuples of which neither is less are the same row. With groups 5 and 7 asked for, the
        // row after group 5 can be the first of group 7 and then comes from both halves of the
        // statement.
        sorted.erase(std::unique(sorted.begin(), sorted.end(),
                                 [](const auto &a, const auto &b) {
                                     return !TKeyLess()(a.first, b.first) && !TKeyLess()(b.first, a.first);
                                 }),
                     sorted.end());
        QHash<Variant, bool> asked;
        for (const Variant &v : part)
            asked.insert(v, true);
        QHash<Variant, bool> met;
        // A row of a group asked for is followed in the table by the next
        // row read; a row after (of a group not asked for) by nothing known.
        // So the rows fall into chains of consecutive rows, each begun by
        // the first row of a group.
        std::vector<TRecordValues> chain;
        // With groups 5 and 7 asked for and the rows (5, 1), (5, 2), (7, 3), (9, 4), the chain
        // runs through all four and is closed by (9, 4), whose group was not asked for. With 5 and
        // 20 asked for and 9 following 5, the row of group 9 closes a first chain and group 20
        // begins a second.
        for (size_t i = 0; i < sorted.size(); ++i) {
            TRecordValues &r = rows[sorted[i].second];
            const Variant leadValue = r.at(leadColumn);
            const bool askedFor = asked.contains(leadValue);
            read += RowBytes(r);
            if (askedFor)
                met.insert(leadValue, true);
            chain.push_back(std::move(r));
            if (askedFor && i + 1 < sorted.size())
                continue;
            // the last row of a group asked for, with nothing after it: the table ends there
            const std::vector<TRowIt> got =
                Merge(std::move(chain), FRows.end(), FRows.end(), false, askedFor, true, int(FOrder.size()));
            // The rows of a chain are consecutive in the table, so a row whose leading value
            // differs from that of the row before it opens its group.
            for (size_t j = 1; j < got.size(); ++j)
                if (compareValues(got[j]->first.first(), got[j - 1]->first.first()) != 0)
                    got[j]->second.GroupStart = true;
            chain.clear();
        }
        for (const Variant &v : part)
            if (!met.contains(v))
                FEmptyGroups.insert(v, true);
    }
}

// Tries the cache, then the read-ahead of several groups, then a query of this group alone. Known
// is true on each return; end() then means an empty group, which is remembered.
TSQLOnDemand::TRowIt TSQLOnDemand::FindGroupFirst(const Variant &Value, bool &Known)
{
    Known = false;
    TRowIt first;
    if (GroupKnown(Value, first)) {
        Known = true;
        return first;
    }
    ReadGroupsAhead(Value);
    if (GroupKnown(Value, first)) {
        Known = true;
        return first;
    }
    // ask: the group's first rows. A short run: the tree asks this of every
    // child it shows (has it children?), and reads on by Next when it expands.
    const int runRows = std::min(RunRows(), 16);
    std::vector<TRecordValues> rows;
    TKey t(FOrder.size());
    t[0] = Value;
    int lastContinue = int(FOrder.size());
    if (FOrder.size() == 1) {
        rows = Segment(1, t, TCond::None, false, runRows); // the order is the key: one row at most
        lastContinue = 1;
    } else {
        // Within the group the Nulls of the second column come first and are read by themselves,
        // which matches the order of the map.
        for (const TCond cond : {TCond::IsNull, TCond::NotNull}) {
            if (cond == TCond::IsNull && FNonNull.at(1))
                continue;
            const int want = runRows - int(rows.size());
            std::vector<TRecordValues> seg = Segment(1, t, cond, false, want);
            // With 16 rows wanted and 3 in the group, the last row gets Continue 1: the next step
            // starts at the leading column and does not search the finished group again. A full
            // read may have stopped inside the group, so it goes on at the deepest level.
            const bool done = int(seg.size()) < want;
            for (TRecordValues &r : seg)
                rows.push_back(std::move(r));
            if (!done) {
                lastContinue = int(FOrder.size());
                break;
            }
            lastContinue = 1; // the group is complete: continue one level up
        }
    }
    Known = true;
    if (rows.empty()) {
        FEmptyGroups.insert(Value, true);
        return FRows.end();
    }
    return Merge(std::move(rows), FRows.end(), FRows.end(), false, false, true, lastContinue).front();
}

// An exact search on columns that neither the key nor the leading order column serves. Of several
// matches the first in the table's order is taken, the one a walk from the start would meet. That
// row is cached alone.
TSQLOnDemand::TRowIt TSQLOnDemand::LocateQuery(const QList<int> &Columns, const QList<Variant> &Values)
{
    TSQLTable *t = FTable;
    const QString field = t->FieldDefs().Items(Columns.first())->Name();
    if (!Indexed(field))
        Warn(field, QStringLiteral("Table '%1' has no index on field '%2': each search by it reads the whole table.")
                        .arg(t->FListedName, field));
    QStringList where;
    QList<TBind> binds;
    for (int i = 0; i < Columns.size(); ++i) {
        const QString &name = t->FQuotedNames.at(Columns.at(i));
        if (Values.at(i).IsNull()) {
            where.append(name + QStringLiteral(" IS NULL"));
        } else {
            where.append(name + QStringLiteral(" = ?"));
            binds.append({Columns.at(i), Values.at(i)});
        }
    }
    // the first in the order: every column's Nulls first, spelled out
    const bool pg = !t->Connection()->IsSQLite();
    QStringList order;
    for (int i = 0; i < FOrder.size(); ++i)
        order.append(OrderColumn(i)
                     + (pg && !FNonNull.at(i) ? QStringLiteral(" NULLS FIRST") : QString()));
    std::vector<TRecordValues> rows =
        Select(QStringLiteral("SELECT %1 FROM %2 WHERE %3 ORDER BY %4 LIMIT 1")
                   .arg(t->FSelectList, t->FQuotedTable, where.join(QStringLiteral(" AND ")),
                        order.join(QStringLiteral(", "))),
               binds);
    if (rows.empty())
        return FRows.end();
    return Merge(std::move(rows), FRows.end(), FRows.end(), false, false, false, int(FOrder.size())).front();
}

// Reads the table in pages of 512 rows from the start and compares them here, under the options
// given. The row that matches is cached and the others just pass through, so a long search does
// not push out what the cache holds.
TSQLOnDemand::TRowIt TSQLOnDemand::LocateScan(const QList<int> &Columns, const QList<Variant> &Values,
                                              TLocateOptions Options)
{
    TSQLTable *t = FTable;
    const QString field = t->FieldDefs().Items(Columns.first())->Name();
    Warn(field + QStringLiteral("\x01scan"),
         QStringLiteral("Table '%1': a case-insensitive or partial search on field '%2' reads the whole table.")
             .arg(t->FListedName, field));
    const Qt::CaseSensitivity cs = Options.Contains(loCaseInsensitive) ? Qt::CaseInsensitive : Qt::CaseSensitive;
    // The same match as the cached mode's, here; the database narrows the
    // rows where its test is certain to keep every match: exact values, and
    // a case-sensitive prefix by its length in characters.
    QStringList where;
    QList<TBind> binds;
    for (int i = 0; i < Columns.size(); ++i) {
        const QString &name = t->FQuotedNames.at(Columns.at(i));
        const Variant &v = Values.at(i);
        const bool text = FieldTypeVarType(t->FieldDefs().Items(Columns.at(i))->DataType()) == varString;
        if (v.IsNull()) {
            where.append(name + QStringLiteral(" IS NULL"));
        } else if (!text) {
            where.append(name + QStringLiteral(" = ?"));
            binds.append({Columns.at(i), v});
        } else if (cs == Qt::CaseSensitive) {
            // An exact match and a partial one both begin with the text sought, so comparing the
            // first characters in the database keeps them all. SQL's substr counts characters
            // where QString counts UTF-16 units, hence the length by toUcs4: an emoji outside the
            // basic plane counts as 1, not 2. A value that cannot be had as text matches nothing.
            QString k;
            try {
                k = v.AsString();
            } catch (const EVariantError &) {
                return FRows.end();
            }
            where.append(QStringLiteral("substr(%1, 1, %2) = ?").arg(name).arg(k.toUcs4().size()));
            binds.append({Columns.at(i), Variant(k)});
        }
    }
    const QString extra = where.join(QStringLiteral(" AND "));
    auto matches = [&](const TRecordValues &r) {
        for (int i = 0; i < Columns.size(); ++i)
            if (!LocateValueMatches(r.at(Columns.at(i)), Values.at(i), Options))
                return false;
        return true;
    };
    constexpr int page = 512;
    bool exhausted = false;
    int last = 0;
    std::vector<TRecordValues> rows = FromStart(page, exhausted, last, extra, binds);
    // The next page starts after the last row of this one, under the same narrowing conditions. A
    // page that comes back short sets exhausted, which ends the search.
    for (;;) {
        for (TRecordValues &r : rows)
            if (matches(r)) {
                std::vector<TRecordValues> one;
                one.push_back(std::move(r));
                return Merge(std::move(one), FRows.end(), FRows.end(), false, false, false, int(FOrder.size()))
                    .front();
            }
        if (exhausted || rows.empty())
            return FRows.end();
        const TKey after = TupleOf(rows.back());
        rows = ForwardAfter(after, last, page, exhausted, last, extra, binds);
    }
}

// Moves one row on, from the cache where the next row is known, else by reading on from the
// current row. False leaves the cursor where it is; a read that found nothing has marked the row
// as the last, so asking again costs no query.
bool TSQLOnDemand::StepForward()
{
    if (FCur == FRows.end())
        return false;
    TRow &row = FCur->second;
    if (row.NextKnown) {
        const TRowIt next = std::next(FCur);
        if (next == FRows.end())
            return false;
        SetCurrent(next);
        ++FPosition;
        return true;
    }
    bool exhausted = false;
    int last = 0;
    // Past the last row of a segment read whole (a group: the tree reads a
    // parent's children, then one Next past them to see the run end) the
    // rows belong to other groups, which the reader may not want: one row
    // tells where the run ended; reading on, the next step reads a run.
    const int limit = row.Continue < FOrder.size() ? 1 : RunRows();
    std::vector<TRecordValues> rows = ForwardAfter(FCur->first, row.Continue, limit, exhausted, last);
    const std::vector<TRowIt> got = Merge(std::move(rows), FCur, FRows.end(), false, exhausted, false, last);
    if (got.empty())
        return false;
    SetCurrent(got.front());
    ++FPosition;
    return true;
}

// The mirror of StepForward: the mark that matters is that of the row before, or FHeadKnown at the
// front of the map. The rows read come nearest first and are turned round, so the last of them is
// the one to step to.
bool TSQLOnDemand::StepBackward()
{
    if (FCur == FRows.end())
        return false;
    if (FCur == FRows.begin() ? FHeadKnown : std::prev(FCur)->second.NextKnown) {
        if (FCur == FRows.begin())
            return false;
        SetCurrent(std::prev(FCur));
        --FPosition;
        return true;
    }
    bool exhausted = false;
    std::vector<TRecordValues> rows = BackwardBefore(FCur->first, RunRows(), exhausted);
    std::reverse(rows.begin(), rows.end());
    const std::vector<TRowIt> got = Merge(std::move(rows), FRows.end(), FCur, exhausted, false, false,
                                          int(FOrder.size()));
    if (got.empty())
        return false;
    SetCurrent(got.back());
    --FPosition;
    return true;
}

// --- cursor ------------------------------------------------------------------------------------------

bool TSQLOnDemand::First()
{
    Sync();
    FPosition = 0;
    // With FHeadKnown set, the first cached row is the table's first. On a table known to be empty
    // begin() equals end(), and there is no current record.
    if (FHeadKnown) {
        SetCurrent(FRows.begin());
    } else {
        bool exhausted = false;
        int last = 0;
        std::vector<TRecordValues> rows = FromStart(RunRows(), exhausted, last);
        if (rows.empty()) {
            // an empty table: whatever is cached is gone
            DropAll();
            // DropAll clears both values, so they are set after it.
            FHeadKnown = true;
            FCount = 0;
        } else {
            // The first row of the table also opens its group, hence the true for GroupStart.
            SetCurrent(Merge(std::move(rows), FRows.end(), FRows.end(), true, exhausted, true, last).front());
        }
    }
    Trim();
    return HasRecord();
}

bool TSQLOnDemand::Last()
{
    Sync();
    // the last row of the map is the table's when it knows nothing follows
    if (!FRows.empty() && std::prev(FRows.end())->second.NextKnown) {
        SetCurrent(std::prev(FRows.end()));
    } else if (FRows.empty() && FHeadKnown) {
        SetCurrent(FRows.end());
    } else {
        bool exhausted = false;
        // FromEnd gives the last row first, and Merge wants ascending rows. exhausted says here
        // that they reach the start of the table too, as in a table smaller than one run.
        std::vector<TRecordValues> rows = FromEnd(RunRows(), exhausted);
        std::reverse(rows.begin(), rows.end());
        if (rows.empty()) {
            DropAll();
            FHeadKnown = true;
            FCount = 0;
        } else {
            SetCurrent(Merge(std::move(rows), FRows.end(), FRows.end(), exhausted, true, false, 0).back());
        }
    }
    Trim();
    return HasRecord();
}

// Answers the steps made, negative going back, and fewer than asked for when an end of the table
// is met. The scope guard trims on the way out even when a read raises, since the steps before it
// may have filled the cache.
int TSQLOnDemand::MoveBy(int Distance)
{
    Sync();
    int moved = 0;
    const auto trim = qScopeGuard([this] { Trim(); });
    while (moved != Distance) {
        const bool ok = Distance > 0 ? StepForward() : StepBackward();
        if (!ok)
            break;
        moved += Distance > 0 ? 1 : -1;
        if (Distance > 0 ? moved % 1024 == 0 : -moved % 1024 == 0)
            Trim(); // a long move keeps the cache bounded too
    }
    return moved;
}

// One counter serves the stores of the whole program, so a token taken from one table, or before
// the table was closed and opened again, does not fit another store.
quint64 TSQLOnDemand::NewCountToken()
{
    static std::atomic<quint64> last{0};
    return ++last;
}

// Refused when the store has added, removed or dropped rows since the token was taken, when a
// count is known already, or when Count is negative. The caller then has to take a new token and
// count again.
bool TSQLOnDemand::AcceptCount(quint64 Token, qint64 Count)
{
    if (Token != FCountToken || FCount >= 0 || Count < 0)
        return false;
    FCount = Count;
    return true;
}

QString TSQLOnDemand::CountStatement() const
{
    return QStringLiteral("SELECT COUNT(*) FROM %1").arg(FTable->FQuotedTable);
}

// Counted once by a query and then kept up by Post and Delete until DropAll forgets it, so rows
// that other clients add or remove do not show until then.
int TSQLOnDemand::RecordCount()
{
    Sync();
    if (FCount < 0)
        FCount = Scalar(CountStatement(), {}, -1).AsInt64();
    return int(std::min<qint64>(FCount, std::numeric_limits<int>::max()));
}

// The record number is one more than the number of rows before the current one, which the database
// counts. For the tuple (7, 40) these are Parent < 7 OR (Parent = 7 AND Id < 40), with the Nulls
// of Parent added where it may be Null. The query runs at each call; -1 means that there is no
// current record.
int TSQLOnDemand::RecNo()
{
    Sync();
    if (FCur == FRows.end())
        return -1;
    // the rows before the current one: level by level, as the backward walk
    TSQLTable *t = FTable;
    const TKey &tuple = FCur->first;
    QStringList ors;
    QList<TBind> binds;
    for (int level = 1; level <= FOrder.size(); ++level) {
        const Variant &v = tuple.at(level - 1);
        if (v.IsNull())
            continue;
        QStringList terms;
        QList<TBind> b;
        for (int i = 0; i < level - 1; ++i) {
            const QString name = OrderColumn(i);
            if (tuple.at(i).IsNull()) {
                terms.append(name + QStringLiteral(" IS NULL"));
            } else {
                terms.append(name + QStringLiteral(" = ?"));
                b.append({FOrder.at(i), tuple.at(i)});
            }
        }
        const QString name = OrderColumn(level - 1);
        terms.append(FNonNull.at(level - 1) ? name + QStringLiteral(" < ?")
                                            : QStringLiteral("(%1 < ? OR %1 IS NULL)").arg(name));
        b.append({FOrder.at(level - 1), v});
        ors.append(QStringLiteral("(") + terms.join(QStringLiteral(" AND ")) + QStringLiteral(")"));
        binds.append(b);
    }
    if (ors.isEmpty())
        return 1;
    const qint64 before = Scalar(QStringLiteral("SELECT COUNT(*) FROM %1 WHERE %2")
                                     .arg(t->FQuotedTable, ors.join(QStringLiteral(" OR "))),
                                 binds, -1)
                              .AsInt64();
    return int(std::min<qint64>(before + 1, std::numeric_limits<int>::max()));
}

bool TSQLOnDemand::SetRecNo(int Value)
{
    Sync();
    const int count = RecordCount();
    if (count == 0) {
        SetCurrent(FRows.end());
        return false;
    }
    // Numbers outside the table are brought to its ends: 0 becomes 1, and a number past the count
    // becomes the last.
    Value = std::clamp(Value, 1, count);
    // The ends by keyset; between them a number of rows has no keyset: they
    // are skipped by OFFSET, from the nearer end.
    if (Value == 1)
        return First();
    if (Value == count) {
        const bool found = Last();
        FPosition = Value - 1;
        return found;
    }
    TSQLTable *t = FTable;
    // Row 90 of 100 is read backwards with an offset of 10, row 20 forwards with an offset of 19.
    const bool fromEnd = Value > count / 2;
    const qint64 skip = fromEnd ? qint64(count) - Value : qint64(Value) - 1;
    std::vector<TRecordValues> rows =
        Select(QStringLiteral("SELECT %1 FROM %2%3 LIMIT 1 OFFSET ?")
                   .arg(t->FSelectList, t->FQuotedTable, OrderBy(0, fromEnd, false)),
               {{-1, Variant(skip)}});
    // The table may have shrunk since it was counted; the cursor then stays where it is.
    if (rows.empty())
        return HasRecord();
    SetCurrent(Merge(std::move(rows), FRows.end(), FRows.end(), false, false, false, int(FOrder.size())).front());
    FPosition = Value - 1;
    Trim();
    return true;
}

// --- values and editing ------------------------------------------------------------------------------

Variant TSQLOnDemand::GetValue(int Column) const
{
    const TDataSetState s = FTable->State();
    // Edits live in FBuffer until Post. In dsCalcFields the buffer counts only when it is filled,
    // that is, when fields are calculated for a record being edited; otherwise the cached row is
    // read.
    if ((s == dsEdit || s == dsInsert || (s == dsCalcFields && !FBuffer.isEmpty())) && Column < FBuffer.size())
        return FBuffer.at(Column);
    if (FCur == FRows.end())
        return Variant();
    return FCur->second.Values.value(Column);
}

// An edit does not touch the cached row before Post, so it still holds the old values. A record
// being inserted has none.
Variant TSQLOnDemand::GetOldValue(int Column) const
{
    if (FTable->State() == dsInsert || FCur == FRows.end())
        return Variant();
    return FCur->second.Values.value(Column);
}

// Appends a string without making a Variant of it. False leaves Out as it was and sends the caller
// to the ordinary way; true with nothing added means Null.
bool TSQLOnDemand::AppendString(int Column, QString &Out) const
{
    const TDataSetState s = FTable->State();
    if (s == dsEdit || s == dsInsert || s == dsCalcFields || FCur == FRows.end())
        return false;
    const TRecordValues &values = FCur->second.Values;
    if (Column < 0 || Column >= values.size())
        return false;
    const Variant &v = values.at(Column);
    if (v.IsNull())
        return true;
    if (!v.IsString())
        return false;
    Out += v.RawString();
    return true;
}

void TSQLOnDemand::SetValue(int Column, const Variant &Value)
{
    if (Column < FBuffer.size())
        FBuffer[Column] = Value;
}

// Starts from a buffer of Nulls. The cursor stays on its row, so Cancel has nothing to undo but
// the buffer.
void TSQLOnDemand::Insert()
{
    Sync();
    FBuffer = TRecordValues(FTable->FieldDefs().Count());
}

// Needs a current record, as FCur is read without a test. The row is copied, so the cache keeps
// the old values for Post to compare with.
void TSQLOnDemand::Edit()
{
    Sync();
    FBuffer = FCur->second.Values;
}

void TSQLOnDemand::Cancel()
{
    FBuffer.clear();
}

// Works on a copy of the buffer, so that FBuffer still has what was entered when ConformWritten
// needs to fall back on it. FBuffer is cleared only at the end, after the cache has taken the row.
void TSQLOnDemand::Post()
{
    Sync();
    TRecordValues values = FBuffer;
    TSQLTable *t = FTable;
    if (t->State() == dsInsert) {
        t->DoInsertRecord(values); // raises: nothing stored, still inserting
        ConformWritten(values);
        // A count running elsewhere may or may not include the new row, so its token is made void;
        // a count already known is corrected instead. An update leaves both alone, as the number
        // of rows stays the same.
        FCountToken = NewCountToken();
        if (FCount >= 0)
            ++FCount;
        SetCurrent(InsertOwn(std::move(values)));
    } else {
        const TRecordValues old = FCur->second.Values;
        t->DoModifyRecord(old, values); // raises: nothing changed, still editing
        ConformWritten(values);
        // (a record read again elsewhere meanwhile is stored anew: its copy goes)
        if (!TKeyLess()(TupleOf(old), TupleOf(values)) && !TKeyLess()(TupleOf(values), TupleOf(old))
            && KeyOf(old) == KeyOf(values) && !FCur->second.Orphan) {
            // Place and key are unchanged, so the row keeps its marks, and just the difference in
            // size goes to the run and the total: growing from 300 to 340 bytes adds 40 to both.
            TRow &row = FCur->second;
            const qint32 bytes = RowBytes(values);
            row.Run->Bytes += bytes - row.Bytes;
            FBytes += bytes - row.Bytes;
            row.Bytes = bytes;
            row.Values = std::move(values);
            Touch(FCur);
        } else {
            // its place in the order changed: out of the old, into the new
            const TRowIt was = FCur;
            // FCur is cleared first, and the row is erased as gone from its old place, which joins
            // its two neighbours if both links were known. InsertOwn then stores it under the new
            // tuple.
            FCur = FRows.end();
            EraseRow(was, false);
            SetCurrent(InsertOwn(std::move(values)));
        }
    }
    FBuffer.clear();
    Trim();
}

void TSQLOnDemand::Delete()
{
    Sync();
    TSQLTable *t = FTable;
    t->DoDeleteRecord(FCur->second.Values); // raises: nothing deleted
    FCountToken = NewCountToken();
    if (FCount >= 0)
        --FCount;
    FBuffer.clear();
    // the record after it, else the one before (the row is still here: the
    // walks start from it)
    const TRowIt gone = FCur;
    if (gone->second.Orphan) {
        // read again at another place meanwhile: that copy goes too
        if (auto k = FByKey.find(KeyOf(gone->second.Values)); k != FByKey.end() && k->second != gone)
            EraseRow(k->second, false);
        gone->second.Orphan = false; // erased below, not by the move off it
    }
    TRowIt to = FRows.end();
    if (StepForward()) {
        to = FCur;
    } else {
        FCur = gone;
        if (StepBackward())
            to = FCur;
    }
    // The deleted row is erased as gone from the table, so neighbours known on both sides become
    // adjacent. With FCur at end(), SetCurrent does not look at the freed row.
    FCur = FRows.end();
    EraseRow(gone, false);
    SetCurrent(to);
    Trim();
}

void TSQLOnDemand::SeekAfterLoss(const TKey &Key, const TKey &Tuple)
{
    // The same record by key, else the one that took its place (the next, else
    // the one before), else the first. Everything is read before the cache
    // is dropped, so a read that fails leaves it as it was.
    std::vector<TRecordValues> rows = Key.isEmpty() ? std::vector<TRecordValues>() : ByKey(Key);
    if (rows.size() > 1)
        rows.resize(1);
    bool atStart = false, atEnd = false;
    int last = int(FOrder.size());
    if (rows.empty() && !Tuple.isEmpty()) {
        // With record 40 deleted by another client, the rows after its old tuple are read and the
        // first of them, 41 say, becomes the current one. atEnd and last describe these rows and
        // go on to Merge with them.
        rows = ForwardAfter(Tuple, int(FOrder.size()), RunRows(), atEnd, last);
        if (rows.empty()) {
            bool none = false;
            rows = BackwardBefore(Tuple, 1, none); // the last row: nothing follows the old one
            atEnd = true;
            last = int(FOrder.size());
        }
    }
    if (rows.empty()) {
        rows = FromStart(RunRows(), atEnd, last);
        atStart = true;
    }
    // The rows read are merged into an emptied cache, so they cannot mix with older copies that
    // other clients have changed since.
    DropAll();
    if (rows.empty()) {
        FHeadKnown = true;
        FCount = 0;
        return;
    }
    SetCurrent(Merge(std::move(rows), FRows.end(), FRows.end(), atStart, atEnd, atStart, last).front());
}

void TSQLOnDemand::Refresh()
{
    Sync();
    // Key and tuple are copied, as the row they come from is freed when SeekAfterLoss drops the
    // cache.
    const TKey key = HasRecord() ? KeyOf(FCur->second.Values) : TKey();
    const TKey tuple = HasRecord() ? FCur->first : TKey();
    TSQLConnection *c = FTable->ActiveConnection();
    try {
        SeekAfterLoss(key, tuple);
    } catch (const EDatabaseError &) {
        // The server may have gone and come back: one new session, one more
        // try. Not inside a transaction, whose work went with the old one.
        if (c->IsSQLite() || c->InTransaction() || c->InChangeGroup())
            throw;
        c->Reconnect();
        SeekAfterLoss(key, tuple);
    }
    FPosition = 0;
    Trim();
}

// --- bookmarks -----------------------------------------------------------------------------------------

TBookmark TSQLOnDemand::BookmarkOf(const TKey &Key) const
{
    // Negative keys, keys from 2^62 up, texts and keys of several columns cannot be ids themselves
    // and are entered in FBookmarkKeys; the key -5, entered first, gets 2^62. A key entered before
    // gives its former id again, so two bookmarks of one record are equal. Entries are not
    // removed, which keeps the ids handed out valid.
    if (FIntegerKey && integerKind(Key.first().Type())) {
        const qint64 v = Key.first().RawInt();
        if (v >= 0 && v < kListedBookmark)
            return TBookmark(v);
    }
    auto it = FBookmarkIds.find(Key);
    if (it != FBookmarkIds.end())
        return TBookmark(it->second);
    const qint64 id = kListedBookmark + qint64(FBookmarkKeys.size());
    FBookmarkKeys.push_back(Key);
    FBookmarkIds.emplace(Key, id);
    return TBookmark(id);
}

// Turns an id back into a key without asking whether the row still exists; that is left to Find.
// An id below 2^62 has a meaning only with a single integer key.
bool TSQLOnDemand::KeyOfBookmark(const TBookmark &Bookmark, TKey &Key) const
{
    if (Bookmark.IsNull())
        return false;
    const qint64 id = Bookmark.Id();
    if (id < kListedBookmark) {
        if (!FIntegerKey)
            return false;
        const TVarType kind = FieldTypeVarType(FTable->FieldDefs().Items(FKey.first())->DataType());
        // The integer gets the field's own kind again, the kind that the keys in the cache have.
        Key = TKey{kind == varSmallint ? Variant(qint16(id)) : kind == varInteger ? Variant(int(id)) : Variant(id)};
        return true;
    }
    const qint64 index = id - kListedBookmark;
    if (index >= qint64(FBookmarkKeys.size()))
        return false;
    Key = FBookmarkKeys[size_t(index)];
    return true;
}

TBookmark TSQLOnDemand::GetBookmark() const
{
    if (FCur == FRows.end())
        return TBookmark();
    return BookmarkOf(KeyOf(FCur->second.Values));
}

// May query, as the row can have left the cache since the bookmark was taken. When the record is
// gone, the cursor stays where it was.
bool TSQLOnDemand::GotoBookmark(const TBookmark &Bookmark)
{
    Sync();
    TKey key;
    if (!KeyOfBookmark(Bookmark, key))
        return false;
    const TRowIt it = Find(key);
    if (it == FRows.end())
        return false;
    SetCurrent(it);
    Trim();
    return true;
}

// A bookmark is valid while its key finds a row, in the cache or by a query that then caches it;
// the cursor does not move.
bool TSQLOnDemand::BookmarkValid(const TBookmark &Bookmark)
{
    Sync();
    TKey key;
    if (!KeyOfBookmark(Bookmark, key))
        return false;
    const bool found = Find(key) != FRows.end();
    Trim();
    return found;
}

// Bookmarks hold keys, so their order has to come from the tuples of the rows. The tuples are
// copied, because finding the second row may change the cache that holds the first.
int TSQLOnDemand::CompareBookmarks(const TBookmark &A, const TBookmark &B)
{
    Sync();
    TKey ka, kb;
    TKey ta, tb;
    if (KeyOfBookmark(A, ka))
        if (TRowIt it = Find(ka); it != FRows.end())
            ta = it->first;
    if (KeyOfBookmark(B, kb))
        if (TRowIt it = Find(kb); it != FRows.end())
            tb = it->first;
    Trim();
    // a record that no longer exists stands first, as the cached mode has it
    if (ta.isEmpty() || tb.isEmpty())
        return ta.isEmpty() == tb.isEmpty() ? 0 : (ta.isEmpty() ? -1 : 1);
    return TKeyLess()(ta, tb) ? -1 : (TKeyLess()(tb, ta) ? 1 : 0);
}

Variant TSQLOnDemand::BookmarkValue(const TBookmark &Bookmark, int Column)
{
    Sync();
    TKey key;
    if (!KeyOfBookmark(Bookmark, key))
        return Variant();
    const TRowIt it = Find(key);
    // The value is copied out before Trim, which may evict the row it stands in.
    const Variant v = it == FRows.end() ? Variant() : it->second.Values.value(Column);
    Trim();
    return v;
}

// --- search --------------------------------------------------------------------------------------------

bool TSQLOnDemand::Locate(const QList<TField *> &Fields, const QList<Variant> &Values, TLocateOptions Options,
                          bool Move, TBookmark *Found)
{
    Sync();
    QList<int> cols;
    for (TField *f : Fields) {
        if (f->FieldNo() <= 0)
            throw EDatabaseError(QStringLiteral("Cannot search calculated field '%1'").arg(f->FieldName()));
        cols.append(f->FieldNo() - 1);
    }
    // options change only how strings compare (as in the cached mode)
    bool textual = false;
    if (!Options.IsEmpty())
        for (int i = 0; i < cols.size(); ++i)
            textual = textual
                      || (FieldTypeVarType(FTable->FieldDefs().Items(cols.at(i))->DataType()) == varString
                          && !Values.at(i).IsNull());
    // An option that applies to a string needs the scan. Otherwise the key is tried first, then
    // the leading order column through its group, and a query on the columns is left for the rest.
    TRowIt it = FRows.end();
    if (textual) {
        it = LocateScan(cols, Values, Options);
    } else {
        // The key columns may be given in another order than the key's: for a key (A, B), a search
        // on (B, A) has its values put back in place and still goes by key.
        bool byKey = cols.size() == FKey.size();
        TKey key(FKey.size());
        for (int i = 0; byKey && i < FKey.size(); ++i) {
            const qsizetype at = cols.indexOf(FKey.at(i));
            byKey = at >= 0;
            if (byKey)
                key[i] = Values.at(at);
        }
        if (byKey) {
            it = Find(key);
        } else if (cols.size() == 1 && cols.first() == FOrder.first()) {
            // A search that needs no row: the key of the group's first row
            // serves, which the index alone gives.
            const Variant &v = Values.first();
            TRowIt first;
            // Just the bookmark is wanted here, not a move, so the row itself need not be read.
            // When the read gave no answer for this value, the search goes on with FindGroupFirst.
            if (!Move && Found && !v.IsNull() && !GroupKnown(v, first)
                && (FGroupFirstKeys.contains(v) || ReadGroupKeysAhead(v))) {
                if (const auto k = FGroupFirstKeys.constFind(v); k != FGroupFirstKeys.constEnd()) {
                    *Found = BookmarkOf(*k);
                    return true;
                }
                if (FEmptyGroups.contains(v))
                    return false;
            }
            bool known = false;
            it = FindGroupFirst(v, known);
        } else {
            it = LocateQuery(cols, Values);
        }
    }
    if (it == FRows.end()) {
        Trim();
        return false;
    }
    if (Found)
        *Found = BookmarkOf(KeyOf(it->second.Values));
    // Without a move the run is still marked as used, so that the Trim below takes others before
    // it. The bookmark was made earlier because the row may be evicted all the same.
    if (Move)
        SetCurrent(it);
    else
        Touch(it);
    Trim();
    return true;
}

// The database finds the maximum, as the cache may hold only part of the rows. SQL's max passes
// over Nulls and gives Null when there is no value at all.
Variant TSQLOnDemand::MaxValue(int Column)
{
    Sync();
    return Scalar(QStringLiteral("SELECT max(%1) FROM %2").arg(FTable->FQuotedNames.at(Column), FTable->FQuotedTable),
                  {}, Column);
}

// --- change groups ---------------------------------------------------------------------------------------

void TSQLOnDemand::GroupBegun()
{
    // The key is kept and not the row, since a rollback drops the rows. An empty key means that
    // there was no current record.
    FGroupKey = HasRecord() ? KeyOf(FCur->second.Values) : TKey();
    FGroupOpen = true;
    FGroupHeld = false;
}

// The cached rows stay, since the commit kept what was written. With Held true the shared
// transaction is still open, and Sync drops the rows once the journal is no longer held.
void TSQLOnDemand::CommitEnded(bool Held)
{
    FCommitting = false;
    FGroupOpen = false;
    FGroupHeld = Held;
}

// Leaves the cursor on the record found by its key, else on the first row of the table, else, when
// reading fails, on nothing with an empty cache. The failure is caught here because an exception
// leaving a noexcept function ends the program.
void TSQLOnDemand::GroupEnded(bool Seek) noexcept
{
    FCommitting = false;
    FGroupOpen = false;
    FGroupHeld = false;
    // what the group wrote may be gone from the database: read again, on the
    // record the group began on (a rollback of its own) or on the current one
    const TKey key = Seek ? FGroupKey : (HasRecord() ? KeyOf(FCur->second.Values) : TKey());
    FGroupKey.clear();
    DropAll();
    try {
        TRowIt it = key.isEmpty() ? FRows.end() : Find(key);
        if (it == FRows.end()) {
            bool exhausted = false;
            int last = 0;
            std::vector<TRecordValues> rows = FromStart(RunRows(), exhausted, last);
            if (!rows.empty())
                it = Merge(std::move(rows), FRows.end(), FRows.end(), true, exhausted, true, last).front();
            else
                FHeadKnown = true;
        }
        SetCurrent(it);
        Trim();
    } catch (const std::exception &) {
        // no record: the next move reads again and raises what it meets
        DropAll();
    }
}

// --- test aids ---------------------------------------------------------------------------------------------

TSQLTable::TOnDemandStats TSQLOnDemand::Stats() const
{
    TSQLTable::TOnDemandStats s;
    s.RowsFetched = FRowsFetched;
    s.Queries = FQueries;
    s.CachedRows = qint64(FRows.size());
    s.CachedBytes = FBytes;
    return s;
}

// Raises at the first contradiction between the map, the key index, the runs and the byte counts.
// It walks the whole cache and reads nothing from the database.
void TSQLOnDemand::CheckInvariants() const
{
    auto fail = [](const QString &what) {
        throw EDatabaseError(QStringLiteral("On-demand cache invariant broken: ") + what);
    };
    qint64 bytes = 0;
    size_t inRuns = 0;
    for (const TRun &r : FRuns) {
        if (r.Rows.empty())
            fail(QStringLiteral("an empty run"));
        qint64 b = 0;
        for (TRowIt it : r.Rows) {
            if (&*it->second.Run != &r)
                fail(QStringLiteral("a row listed in a run it does not name"));
            b += it->second.Bytes;
        }
        if (b != r.Bytes)
            fail(QStringLiteral("a run's byte count"));
        bytes += b;
        inRuns += r.Rows.size();
    }
    // A row that no run lists could not be evicted by Trim, and one listed twice would be erased
    // twice; either makes the totals differ.
    if (inRuns != FRows.size())
        fail(QStringLiteral("rows %1, in runs %2").arg(FRows.size()).arg(inRuns));
    if (bytes != FBytes)
        fail(QStringLiteral("bytes %1, counted %2").arg(FBytes).arg(bytes));
    size_t keyed = 0;
    for (auto it = FRows.begin(); it != FRows.end(); ++it) {
        if (TKeyLess()(it->first, TupleOf(it->second.Values)) || TKeyLess()(TupleOf(it->second.Values), it->first))
            fail(QStringLiteral("a row stored under another tuple"));
        if (it->second.Orphan) {
            if (it != FCur)
                fail(QStringLiteral("an orphan row that is not the current one"));
            continue;
        }
        ++keyed;
        auto k = FByKey.find(KeyOf(it->second.Values));
        if (k == FByKey.end() || k->second != it)
            fail(QStringLiteral("a row missing from the key index"));
    }
    // Catches entries left behind in the index for rows that are gone, through which Find would
    // hand out a freed iterator.
    if (keyed != FByKey.size())
        fail(QStringLiteral("key index holds %1 for %2 rows").arg(FByKey.size()).arg(keyed));
}

} // namespace qmv
