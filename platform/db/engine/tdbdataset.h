#pragma once
// TDBDataSet: the family of datasets whose records live in an engine table.
//
// The dataset's handle is a cursor on an engine table (dbengine.h). A subclass
// makes the handle in CreateHandle, which opening calls once the fields are
// bound; closing closes the cursor (and with the last cursor the table goes).
// The engine cursor is the current record: there is no record-buffer ring in
// between, so UpdateCursorPos has nothing to bring back and every read goes
// to the row under the cursor (or to the edit buffer while editing).
//
//   state            | engine cursor              | FEditBuffer
//   -----------------+----------------------------+-------------------------
//   dsInactive       | none (FHandle null)        | empty
//   dsBrowse         | on a row, or at a crack    | empty
//                    | only when the table is empty|
//   dsEdit           | on the row being edited    | its values, as edited
//   dsInsert         | on the row to return to    | the new row's values
//                    | on Cancel (a crack if none)| (appended at Post)
//
// Field columns: field number n (1-based, FieldDefs order) is engine field n;
// a subclass that makes its table builds the descriptors in FieldDefs order.
//
// Opening runs, in this order: BeforeOpen, field definitions and fields,
// CreateHandle, AfterOpen through DoAfterOpen (a subclass that overrides it
// calls the base first, so that the host's handler runs before its own work),
// AfterScroll when there is a record.
//
// A subclass that fills the table it has just made may write it in bulk
// (AppendBlankRows, WriteRow): straight to the engine, without events, data
// notifications, field conversions or cursor moves. It then repositions the
// dataset (SetRecNo, First) so that BOF/EOF and the links catch up.
//
// Limits: Filter/Filtered and OnFilterRecord are not supported (opening or
// filtering raises EDatabaseError); Locate scans the table.
#include "platform/db/engine/dbengine.h"
#include "platform/db/tdataset.h"

namespace qmv {

// The message of a field whose type an engine table cannot hold; %1 is the
// field's name.
inline QString SParamBadFieldType() { return QStringLiteral("Field '%1' has a type the table cannot hold"); }

// Connection flags of an engine dataset (SetDBFlag). dbfKeepConnection keeps
// the database connection held while it is set.
enum TDBFlag { dbfOpened = 0, dbfPrepared = 1, dbfExecuting = 2, dbfKeepConnection = 3 };

class TDBDataSet : public TDataSet
{
public:
    explicit TDBDataSet(TComponent *AOwner = nullptr);
    ~TDBDataSet() override;

    // The database the handle's table is made in: the engine's default one
    // unless set. Not owned; must outlive the dataset's open handle.
    TEngineDatabase *DBHandle() const { return FDatabase; }
    void SetDatabase(TEngineDatabase *db);
    // The cursor while the dataset is open, none otherwise.
    TEngineCursor *Handle() const { return FHandle; }

    bool DBFlag(int Flag) const { return (FDBFlags >> Flag) & 1; }
    void SetDBFlag(int Flag, bool Value);

protected:
    // Makes the table and answers a cursor on it. Called while opening, with
    // the fields bound; raise to refuse the opening.
    virtual TEngineCursor *CreateHandle() = 0;
    virtual void DestroyHandle();
    // Bulk filling (see the header note); browse state only. AppendBlankRows
    // appends Count rows of nulls and leaves the cursor where it is; WriteRow
    // replaces the row with sequence number RecNo by Values, one per column in
    // FieldDefs order (already of the columns' kinds: see TField::ConvertValue).
    void AppendBlankRows(int Count);
    void WriteRow(int RecNo, const std::vector<Variant> &Values);
    // The 1-based sequence number of the current record; -1 unless browsing
    // or editing, or when the cursor is at a crack.
    virtual int GetRecNo() const;
    // Brings the engine cursor to the current record (see the header note).
    void UpdateCursorPos() {}
    // Re-reads the current record after the cursor was moved by sequence
    // number or bookmark without the dataset's navigation: BOF/EOF, the
    // calculated fields and one data-set-changed notification. No scroll events.
    void Resync();

    // --- TDataSet hooks
    void InternalOpen() override;
    void InternalClose() override;
    bool InternalFirst() override;
    bool InternalLast() override;
    int InternalMoveBy(int Distance) override;
    bool InternalHasRecord() const override { return OnRecord(FHandle); }
    int InternalRecordCount() const override;
    int InternalRecNo() const override { return GetRecNo(); }
    bool InternalSetRecNo(int Value) override;
    qint64 InternalPosition() const override;
    Variant InternalGetValue(int Column) const override;
    Variant InternalGetOldValue(int Column) const override;
    void InternalSetValue(int Column, const Variant &Value) override;
    void InternalInsert(bool Append) override;
    void InternalEdit() override;
    void InternalPost() override;
    void InternalCancel() override;
    void InternalDelete() override;
    void InternalRefresh() override {}
    TBookmark InternalGetBookmark() const override;
    bool InternalGotoBookmark(const TBookmark &Bookmark) override;
    bool InternalBookmarkValid(const TBookmark &Bookmark) const override;
    int InternalCompareBookmarks(const TBookmark &a, const TBookmark &b) const override;
    Variant InternalBookmarkValue(const TBookmark &Bookmark, int Column) const override;
    bool InternalLocate(const QList<TField *> &Fields, const QList<Variant> &Values, TLocateOptions Options,
                        bool Move, TBookmark *Found) override;
    void InternalApplyFilter(const QString &Filter, bool Filtered, TFilterOptions Options) override;

private:
    qint64 RowOf(const TBookmark &Bookmark) const; // engine bookmark, -1 for another opening's
    bool MatchesAt(TEngineCursor *cursor, const QList<TField *> &Fields, const QList<Variant> &Values,
                   TLocateOptions Options) const;

    TEngineDatabase *FDatabase;          // not owned
    TEngineCursor *FHandle = nullptr;    // owned while open
    QList<Variant> FEditBuffer;          // see the state table
    int FDBFlags = 0;                    // bit n: TDBFlag n
    quint32 FGeneration = 0;             // bumped by every opening: older bookmarks go nowhere
};

} // namespace qmv
