#pragma once
// TCustomCachedDataSet: a dataset whose records are held in memory.
//
// It owns the record store, the record order, bookmarks, the Locate indexes,
// the filter and the edit buffer. TMemDataSet uses it as it is; the SQL
// datasets fill it from a query at Open and write every change through to
// the database in the hooks below.
//
// Storage. Records live in slots; a slot is never reused while the dataset is
// open, so a bookmark (the slot number, tagged with the open generation) stays
// valid across inserts and deletes of other records. Values are stored per
// column in typed arrays (integers as integers with a null bitmap; BCD as
// mantissa and scale; text as an 8-byte span per slot into large chunks that
// never move, one byte per character where every character lies below
// U+0100, else UTF-16; bytes as a Variant per slot), so a record costs its
// column values and one order entry, with no heap block of its own beyond
// what a bytes value needs; a read of a text value copies its characters
// out of the chunk.
//
//   FOrder:    position -> slot, the dataset's order (append order, or the
//              IndexFieldNames order); deleted slots are not in it.
//   FPosition: slot -> position, valid for positions below FPositionValid
//              (inserts and deletes in the middle only lower that mark; the
//              tail is renumbered when asked for).
//   FVisible:  slot -> passes the filter (empty when not filtered).
//
// Cursor states. "current" is FCurrent, a position in FOrder.
//
//   state      | FCurrent            | FEditBuffer           | FEditSlot | FInsertBefore
//   -----------+---------------------+-----------------------+-----------+--------------
//   dsInactive | -1                  | empty                 | -1        | -1
//   dsBrowse   | visible record, or  | empty                 | -1        | -1
//              | -1 when none visible|                       |           |
//   dsEdit     | the record edited   | its values, as edited | its slot  | -1
//   dsInsert   | record to return to | the new values        | -1        | position the
//              | on Cancel (or -1)   |                       |           | record goes
//              |                     |                       |           | before; -1 end
//   dsFilter   | unchanged           | unchanged             | unchanged | unchanged
//              (FFilterSlot names the record OnFilterRecord reads; -1 otherwise)
//   dsCalcFields: as the state it interrupts (OnCalcFields reads the current record).
//
// After a Refresh the cursor must re-seek: DoRefreshCache replaces the store,
// so FCurrent means nothing until the record is found again by the values of
// RefreshKeyFields (or, without key fields, by the same record number).
// A Refresh that raises (in DoRefreshCache, or while ordering or filtering the
// new records) leaves the records, their order, the Locate indexes, the
// bookmarks and the cursor as they were: the first CacheClear of the re-read
// moves the store aside (a move, not a copy) and the new store replaces it
// only once it is complete; rows appended without a CacheClear are removed.
//
// Locate indexes. An exact, one-field Locate builds a hash index of that
// field (value -> slots, kept sorted by position lazily); later posts and
// deletes keep it current, inserts in the middle mark the lists for
// re-sorting, and a reorder (IndexFieldNames) invalidates the position order.
// The first record in dataset order that passes the filter wins. Other
// Locates (several fields use the index of the first one; case-insensitive
// or partial keys) scan.
//
// Write-through hooks run BEFORE the store changes. When one raises, nothing
// in the store changes and the dataset stays in edit/insert state with the
// user's values (Post) or on the record (Delete).
//
// Change groups. While a group is open (and only then: outside one the store
// keeps nothing extra) a journal lists every change of the store in order:
//
//   change                          | journal entry       | undone by
//   --------------------------------+---------------------+---------------------------
//   Post of an inserted record,     | the new slots       | the slots leave the order,
//   CacheAppendRow/BlankRows        |                     | indexes and filter; dead
//   Post of an edit, CacheWriteRow  | slot, old values,   | old values back, the slot
//                                   | position, visible   | back at its old position
//   Delete                          | slot, values,       | the slot lives again at its
//                                   | position, visible   | old position
//   a re-sort (IndexFieldNames, or  | the order before    | that order back
//   rows appended under it)         | (a copy)            |
//   CacheClear, a Refresh that      | the whole store     | the old store back (moved,
//   re-read the records             | before (moved)      | not copied)
//
// Rollback undoes the entries last first without calling the write-through
// hooks, so every step finds the store exactly as the change left it: the
// records, their order, the Locate indexes and the filter's visibility are
// as they were at Begin. Slots are never reused, so bookmarks of records that
// existed at Begin are valid again and those of records the group inserted go
// nowhere. The cursor returns to the record it was on at Begin, else to the
// first record. IndexFieldNames, Filter and Filtered are settings, not data:
// a rollback keeps their current values (records the filter now hides stay
// hidden; a changed IndexFieldNames re-sorts the restored records). Commit
// drops the journal. A Refresh inside a group is allowed: the store it
// replaces is kept by the journal until the group ends. Close ends an open
// group by rolling back (see TDataSet::Close).
#include "platform/core/largepages.h"
#include "platform/db/tdataset.h"

#include <QList>
#include <QString>
#include <functional>
#include <memory>
#include <span>
#include <vector>

namespace qmv {

class TCacheColumn;
class TLocateIndex;
class TFilterExpression;

using TRecordValues = QList<Variant>; // one value per column (FieldDefs order)

class TCustomCachedDataSet : public TDataSet
{
public:
    explicit TCustomCachedDataSet(TComponent *AOwner = nullptr);
    ~TCustomCachedDataSet() override;

    // ";"-separated field names; the records stand in that order (ascending,
    // Null first, stable for equal keys: a posted record goes after records
    // with an equal key). Empty: append order (Insert puts the record before
    // the current one).
    QString IndexFieldNames() const { return FIndexFieldNames; }
    void SetIndexFieldNames(const QString &names);

    // Debug aid for tests: order, positions, indexes, visibility and cursor
    // agree. Raises EDatabaseError describing the first inconsistency.
    void CheckInvariants() const;

    bool SupportsChangeGroups() const override { return true; }

    // Number of stored records, filter ignored.
    int CachedRecordCount() const { return int(FOrder.size()); }
    // The values of a record by bookmark, without moving the cursor.
    TRecordValues RecordValues(const TBookmark &bm) const;
    // Whether another store may take this one's records over
    // (CacheTakeRecords): browsing, unfiltered and outside a change group.
    // A subclass whose store does not hold its records answers false.
    virtual bool CanGiveUpRecords() const;

protected:
    // --- hooks for subclasses
    // Called by Open after the fields are bound: fill the store with
    // CacheAppendRow. The default does nothing.
    virtual void DoOpenCache() {}
    virtual void DoCloseCache() {}
    // Post of a new record: write it through. Values may be changed (for
    // example an identity the database assigned); what they hold afterwards is stored.
    virtual void DoInsertRecord(TRecordValues &Values) { (void)Values; }
    // Post of an edited record, with the values as read and as edited.
    virtual void DoModifyRecord(const TRecordValues &OldValues, TRecordValues &NewValues)
    {
        (void)OldValues;
        (void)NewValues;
    }
    virtual void DoDeleteRecord(const TRecordValues &Values) { (void)Values; }
    // Refresh: re-read the records (CacheClear, then CacheAppendRow). The
    // default keeps the store as it is. When it raises, the store the
    // Refresh started with is put back and the exception reaches the caller.
    virtual void DoRefreshCache() {}
    // The fields that identify a record across a Refresh; empty: keep the record number.
    virtual QStringList RefreshKeyFields() const { return {}; }

    // --- bulk store access for the hooks (no notifications, no events)
    void CacheReserve(qsizetype records);
    // One row, one value per column in FieldDefs order (missing ones are Null).
    // Values are converted to the columns' kinds; raises EDatabaseError.
    void CacheAppendRow(std::span<const Variant> Values);
    void CacheAppendRow(const TRecordValues &Values)
    {
        CacheAppendRow(std::span<const Variant>(Values.constData(), Values.size()));
    }
    // Count records with every value Null, as CacheAppendRow of an empty row
    // would append them one by one.
    void CacheAppendBlankRows(qint32 Count);
    // Replaces the record at Position (0-based, in dataset order, filter
    // ignored) by one value per column (missing ones are Null), converted as
    // CacheAppendRow converts them; a value that does not convert leaves the
    // record as it was. The cursor does not move.
    void CacheWriteRow(qint32 Position, std::span<const Variant> Values);
    void CacheClear();
    // Puts the stored records in the order given: Order[p] is the slot of
    // the record at position p (slots count the rows appended, from 0), each
    // stored record once. The cursor stays on its record; Locate indexes are
    // rebuilt when next used. Raises EDatabaseError under IndexFieldNames or
    // when Order does not hold each record once.
    void CacheSetOrder(std::span<const qint32> Order);
    // After a run of CacheAppendRow on an open dataset: puts the rows in
    // IndexFieldNames order (Open and the cursor moves do it themselves).
    void CacheFinishAppend();
    // Fills this empty store from Source, a cached dataset that gives its
    // records up, column by column so that the two stores are never both
    // whole: row p is Source's record at position Positions[p] (dataset
    // order, ascending); column c holds Source's column From[c], which must
    // be of the same kind and hold what the column would store, or for a
    // negative From[c] the values Value(c, p) gives (converted as
    // CacheAppendRow converts them). Each source column is emptied once
    // copied, or handed over whole when the rows are every record of Source
    // in the order it stores them. Source is left empty, as CacheClear
    // leaves it, whether this succeeds or raises; its owner closes it.
    // Raises EDatabaseError, changing nothing, when either store is in a
    // change group, ordered or filtered, or Source is not browsing.
    void CacheTakeRecords(TCustomCachedDataSet &Source, std::span<const qint32> Positions, std::span<const int> From,
                          const std::function<Variant(int Column, qint32 Row)> &Value);

    // --- TDataSet hooks
    void InternalOpen() override;
    void InternalClose() override;
    bool InternalFirst() override;
    bool InternalLast() override;
    int InternalMoveBy(int Distance) override;
    bool InternalHasRecord() const override { return FCurrent >= 0; }
    int InternalRecordCount() const override;
    int InternalRecNo() const override;
    bool InternalSetRecNo(int Value) override;
    qint64 InternalPosition() const override { return FCurrent; }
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
    void InternalPrefetchBookmark(const TBookmark &Bookmark, bool Contents) const override;
    void InternalPrefetchLocate(int Column, const Variant &Value) const override;
    Variant InternalBookmarkValue(const TBookmark &Bookmark, int Column) const override;
    bool InternalLocate(const QList<TField *> &Fields, const QList<Variant> &Values, TLocateOptions Options, bool Move,
                        TBookmark *Found) override;
    void InternalApplyFilter(const QString &Filter, bool Filtered, TFilterOptions Options) override;
    Variant InternalMaxValue(int Column) override;
    void DoBeginChangeGroup() override;
    void DoCommitChangeGroup() override;
    void DoRollbackChangeGroup() override;
    // For a subclass whose commit completes later (several datasets sharing
    // one database transaction): HoldChangeJournal, from DoCommitChangeGroup,
    // stops recording and keeps the journal aside; EndHeldChangeJournal
    // drops it (Undo false) or undoes it, cancelling a pending edit and
    // telling the links (Undo true). No journal held: does nothing.
    void HoldChangeJournal();
    void EndHeldChangeJournal(bool Undo) noexcept;
    bool HoldsChangeJournal() const { return FHeldJournal != nullptr; }

    // The value of a column in a slot, for the filter and the hooks.
    Variant SlotValue(qint32 Slot, int Column) const;
    TRecordValues SlotValues(qint32 Slot) const;
    int ColumnCount() const { return int(FColumns.size()); }

private:
    friend class TFilterExpression;
    struct TStoreSnapshot;
    struct TJournal;
    struct TJournalEntry;
    void JournalInserted(qint32 slot, qint32 count);
    void JournalChanged(bool deleted, qint32 slot, TRecordValues values);
    void JournalReordered();
    void JournalStoreReplaced(std::unique_ptr<TStoreSnapshot> old);
    void UndoJournal(TJournal &journal);
    void RemoveSlots(const std::vector<qint32> &dead);
    void BuildColumns();
    Variant ColumnValue(int Column, const Variant &Value) const; // converted to the column's kind
    void ConformHookValues(TRecordValues &Values) const;         // after a write-through hook
    void SwapStore(TStoreSnapshot &s);
    void DropSlotsFrom(qint32 first); // removes the slots appended from first on
    qint32 NewSlot(const TRecordValues &values); // a new record's slot, holding values
    void WriteSlot(qint32 slot, const TRecordValues &values);
    qint32 PositionOf(qint32 slot) const; // -1 for a deleted slot
    void InsertIntoOrder(qint32 pos, qint32 slot);
    void RemoveFromOrder(qint32 pos);
    qint32 SortedInsertPosition(qint32 slot) const; // where slot belongs under IndexFieldNames
    int CompareSlots(qint32 a, qint32 b) const;     // by the index fields
    void Resort();
    bool ResortByRawKey(); // Resort's quick way; false when it does not apply
    bool IsVisible(qint32 slot) const { return !FFilterActive || FVisible[size_t(slot)]; }
    bool EvaluateFilter(qint32 slot);
    void IndexAdd(qint32 slot);
    void IndexRemove(qint32 slot);
    void IndexesOrderChanged();
    void DropIndexes();
    TLocateIndex *IndexFor(int column);
    qint32 NextVisible(qint32 pos, int step) const; // from pos (inclusive), -1 none
    qint32 SlotOfBookmark(const TBookmark &bm) const;
    bool MatchSlot(qint32 slot, std::span<const int> columns, const QList<Variant> &values,
                   TLocateOptions options) const;

    std::vector<std::unique_ptr<TCacheColumn>> FColumns;
    TLargeVector<std::uint8_t> FLive;       // slot -> 1 while the record exists
    TLargeVector<qint32> FOrder;            // position -> slot
    mutable TLargeVector<qint32> FPosition; // slot -> position, see FPositionValid
    mutable qint32 FPositionValid = 0;      // positions below this are correct
    TLargeVector<std::uint8_t> FVisible;    // slot -> passes the filter; empty: no filter
    qint32 FVisibleCount = 0;
    qint32 FCurrent = -1; // position of the current record, -1 none
    qint32 FEditSlot = -1;
    qint32 FInsertBefore = -1;
    qint32 FFilterSlot = -1; // record read while evaluating the filter
    TRecordValues FEditBuffer;
    quint32 FGeneration = 0;                  // new at every Open and CacheClear: older bookmarks go nowhere
    quint32 FLastGeneration = 0;              // the last one handed out (a restored store keeps its own)
    TStoreSnapshot *FRefreshBackup = nullptr; // while a Refresh re-reads: where CacheClear puts the store
    quint32 FOrderVersion = 1;                // bumped when positions of existing records change
    QString FIndexFieldNames;
    QList<int> FSortColumns;
    std::vector<std::unique_ptr<TLocateIndex>> FIndexes; // by column, null when not built
    std::unique_ptr<TFilterExpression> FFilterExpr;
    bool FFilterActive = false;
    bool FNeedResort = false;               // rows were bulk-appended under IndexFieldNames
    std::unique_ptr<TJournal> FJournal;     // while a change group is open: what to undo
    std::unique_ptr<TJournal> FHeldJournal; // committed here, waiting for the database (see HoldChangeJournal)
};

} // namespace qmv
