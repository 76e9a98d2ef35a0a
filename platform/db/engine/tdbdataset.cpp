/*
 * Implements the dataset hooks directly on an engine cursor, turning navigation into
 * sequence-number calls and edits into a buffered list of values. Opening takes the cursor from
 * CreateHandle and advances FGeneration, which is packed into bookmarks so that RowOf can reject
 * those of an earlier opening. Posting hands FEditBuffer to the engine and clears it only after
 * the engine has accepted the row. Locate scans on a cloned cursor, so the current record moves
 * only when the caller asks for it.
 */
#include "platform/db/engine/tdbdataset.h"

#include <QScopeGuard>

#include <algorithm>

namespace qmv {

namespace {
constexpr int kGenerationShift = 40; // bookmark = generation << 40 | engine row identity
constexpr qint64 kRowMask = (qint64(1) << kGenerationShift) - 1;

// With both options set, a stored "Smith" matches a wanted "smi"; with loPartialKey alone it does
// not, because case still counts. An empty wanted string with loPartialKey matches every stored
// string.
bool stringMatches(const Variant &stored, const Variant &wanted, TLocateOptions options)
{
    const QString s = stored.AsString();
    const QString w = wanted.AsString();
    const Qt::CaseSensitivity cs = options.Contains(loCaseInsensitive) ? Qt::CaseInsensitive : Qt::CaseSensitive;
    return options.Contains(loPartialKey) ? s.startsWith(w, cs) : s.compare(w, cs) == 0;
}
} // namespace

TDBDataSet::TDBDataSet(TComponent *AOwner) : TDataSet(AOwner), FDatabase(TEngineDatabase::Default()) {}

TDBDataSet::~TDBDataSet()
{
    // The handle must go while the subclass hooks are still ours.
    Destroying();
    // The subclass part is already destroyed here, so virtual calls made while closing reach this
    // class's DestroyHandle, not a subclass override.
    if (TDataSet::Active())
        Guarded([this] { Close(); });
    if (FHandle)
        DestroyHandle();
    // Gives back the database's connection hold; SetDBFlag clears the bit, so the body runs at
    // most once.
    while (FDBFlags & (1 << dbfKeepConnection))
        SetDBFlag(dbfKeepConnection, false);
}

void TDBDataSet::SetDatabase(TEngineDatabase *db)
{
    // An open cursor belongs to a table of the old database, so the switch is refused until the
    // dataset is closed.
    CheckInactive();
    FDatabase = db ? db : TEngineDatabase::Default();
}

void TDBDataSet::SetDBFlag(int Flag, bool Value)
{
    // Returning on an unchanged value keeps HoldConnection balanced: setting dbfKeepConnection
    // twice takes one hold, and clearing it once releases it. The range test comes first because
    // DBFlag shifts by Flag.
    if (Flag < 0 || Flag > 30 || DBFlag(Flag) == Value)
        return;
    if (Value)
        FDBFlags |= 1 << Flag;
    else
        FDBFlags &= ~(1 << Flag);
    if (Flag == dbfKeepConnection && FDatabase)
        FDatabase->HoldConnection(Value);
}

void TDBDataSet::DestroyHandle()
{
    if (FHandle)
        CloseCursor(FHandle);
}

void TDBDataSet::AppendBlankRows(int Count)
{
    CheckActive();
    // Appending leaves the cursor in place, so a table that was empty still has it on a crack
    // afterwards, until the caller repositions.
    if (State() != dsBrowse)
        throw EDatabaseError(QStringLiteral("Dataset '%1' is not in browse mode for a bulk write").arg(Name()));
    Check(AppendBlankRecords(FHandle, Count));
}

void TDBDataSet::WriteRow(int RecNo, const std::vector<Variant> &Values)
{
    CheckActive();
    if (State() != dsBrowse)
        throw EDatabaseError(QStringLiteral("Dataset '%1' is not in browse mode for a bulk write").arg(Name()));
    // RecNo is 1-based, and columns beyond Values.size() become null. A refused value raises and
    // leaves the row as it was.
    Check(WriteRecordAt(FHandle, RecNo, Values.data(), int(Values.size())));
}

int TDBDataSet::GetRecNo() const
{
    if (State() != dsBrowse && State() != dsEdit)
        return -1;
    qint32 seq = -1;
    const TEngineResult r = GetSeqNo(FHandle, seq);
    // At a crack GetSeqNo leaves seq untouched, so the initial -1 is the answer; other failures
    // raise.
    if (r != eeOk && r != eeBeginOfTable && r != eeEndOfTable)
        Check(r);
    return seq;
}

void TDBDataSet::Resync()
{
    const bool has = InternalHasRecord();
    // Both flags are set only when there is no row; after a jump to row 1, BOF is therefore false.
    SetBofEof(!has, !has);
    RecalcFields();
    DataEvent(deDataSetChange);
}

// --- opening and closing ------------------------------------------------------

void TDBDataSet::InternalOpen()
{
    FEditBuffer.clear();
    FHandle = CreateHandle();
    if (!FHandle)
        throw EDatabaseError(QStringLiteral("No table was made for %1").arg(Name().isEmpty() ? QStringLiteral("dataset") : Name()));
    // Bookmarks taken before this opening carry an older generation and stop resolving.
    ++FGeneration;
    SetDBFlag(dbfOpened, true);
}

void TDBDataSet::InternalClose()
{
    FEditBuffer.clear();
    DestroyHandle();
    SetDBFlag(dbfOpened, false);
}

void TDBDataSet::InternalApplyFilter(const QString &Filter, bool Filtered, TFilterOptions Options)
{
    (void)Options;
    // Filter text is tolerated while Filtered is off, but an assigned OnFilterRecord is refused
    // either way.
    if ((Filtered && !Filter.trimmed().isEmpty()) || OnFilterRecord)
        throw EDatabaseError(QStringLiteral("Engine tables cannot be filtered"));
}

// --- navigation -------------------------------------------------------------------

bool TDBDataSet::InternalFirst() { return SetToSeqNo(FHandle, 1) == eeOk; }

bool TDBDataSet::InternalLast()
{
    qint32 n = 0;
    Check(qmv::GetRecordCount(FHandle, n));
    // In an empty table n is 0, which puts the cursor on the BOF crack and answers false.
    return SetToSeqNo(FHandle, n) == eeOk;
}

int TDBDataSet::InternalMoveBy(int Distance)
{
    qint32 seq = 0, n = 0;
    Check(qmv::GetRecordCount(FHandle, n));
    // Also keeps std::clamp valid below, since its lower bound 1 must not exceed n.
    if (n == 0)
        return 0;
    if (GetSeqNo(FHandle, seq) != eeOk)
        seq = Distance > 0 ? 0 : n + 1; // from a crack
    // The sum is 64-bit so that a huge Distance cannot overflow before clamping. With 5 rows,
    // moving by 3 from row 4 gives 7, clamped to 5, and the method returns 1. From the EOF crack,
    // moving by -1 starts at 6, lands on row 5 and returns -1.
    const qint64 target = std::clamp<qint64>(qint64(seq) + Distance, 1, n);
    Check(SetToSeqNo(FHandle, qint32(target)));
    return int(target - seq);
}

int TDBDataSet::InternalRecordCount() const
{
    qint32 n = 0;
    Check(qmv::GetRecordCount(FHandle, n));
    return n;
}

bool TDBDataSet::InternalSetRecNo(int Value)
{
    qint32 n = 0;
    Check(qmv::GetRecordCount(FHandle, n));
    if (n == 0)
        return false;
    return SetToSeqNo(FHandle, std::clamp(Value, 1, n)) == eeOk;
}

qint64 TDBDataSet::InternalPosition() const
{
    qint32 seq = -1;
    GetSeqNo(FHandle, seq);
    return seq;
}

// --- values -----------------------------------------------------------------------

Variant TDBDataSet::InternalGetValue(int Column) const
{
    // Columns are 0-based and engine fields 1-based, hence the + 1 below. A column outside the
    // edit buffer reads as Null here, whereas outside editing a bad field number raises.
    if (State() == dsEdit || State() == dsInsert)
        return Column >= 0 && Column < FEditBuffer.size() ? FEditBuffer.at(Column) : Variant();
    if (!OnRecord(FHandle))
        return Variant();
    Variant v;
    Check(GetField(FHandle, quint16(Column + 1), v));
    return v;
}

Variant TDBDataSet::InternalGetOldValue(int Column) const
{
    // Edits stay in FEditBuffer until Post, so during dsEdit the engine row still holds the old
    // values.
    if (State() == dsInsert || !OnRecord(FHandle))
        return Variant();
    Variant v;
    Check(GetField(FHandle, quint16(Column + 1), v));
    return v;
}

void TDBDataSet::InternalSetValue(int Column, const Variant &Value)
{
    // The buffer is empty unless a row is being edited or inserted, so a write at any other time
    // raises here too.
    if (Column < 0 || Column >= FEditBuffer.size())
        throw EDatabaseError(QStringLiteral("Field number %1 is not a column of the table").arg(Column + 1));
    FEditBuffer[Column] = Value;
}

// --- editing ----------------------------------------------------------------------

void TDBDataSet::InternalInsert(bool Append)
{
    (void)Append; // the table has no index: every new row is appended
    quint16 count = 0;
    Check(GetFieldCount(FHandle, count));
    FEditBuffer = QList<Variant>(count);
}

void TDBDataSet::InternalEdit() { Check(GetRecord(FHandle, FEditBuffer)); }

void TDBDataSet::InternalPost()
{
    if (State() == dsInsert) {
        // AppendRecord takes a modifiable list, so it gets a copy; if it fails, the user's values
        // are still in FEditBuffer.
        QList<Variant> values = FEditBuffer;
        Check(qmv::AppendRecord(FHandle, values));
    } else {
        Check(ModifyRecord(FHandle, FEditBuffer));
    }
    FEditBuffer.clear();
}

void TDBDataSet::InternalCancel() { FEditBuffer.clear(); }

void TDBDataSet::InternalDelete()
{
    Check(DeleteRecord(FHandle));
    if (!OnRecord(FHandle))
        InternalLast(); // the deleted row was the last one
}

// --- bookmarks --------------------------------------------------------------------

qint64 TDBDataSet::RowOf(const TBookmark &Bookmark) const
{
    // The generation is cut to 23 bits, matching InternalGetBookmark: 23 + 40 = 63, so an id never
    // turns negative and the shift brings back the same number.
    if (Bookmark.IsNull() || quint32(Bookmark.Id() >> kGenerationShift) != (FGeneration & 0x7FFFFF))
        return -1;
    return Bookmark.Id() & kRowMask;
}

TBookmark TDBDataSet::InternalGetBookmark() const
{
    qint64 row = 0;
    if (qmv::GetBookmark(FHandle, row) != eeOk)
        return TBookmark();
    // Generation 2 and row 5 give 2 * 2^40 + 5 = 2199023255557. The cast must precede the shift,
    // which would not fit in 32 bits.
    return TBookmark(qint64(FGeneration & 0x7FFFFF) << kGenerationShift | row);
}

bool TDBDataSet::InternalGotoBookmark(const TBookmark &Bookmark)
{
    const qint64 row = RowOf(Bookmark);
    return row >= 0 && SetToBookmark(FHandle, row) == eeOk;
}

bool TDBDataSet::InternalBookmarkValid(const TBookmark &Bookmark) const
{
    const qint64 row = RowOf(Bookmark);
    return row >= 0 && BookmarkPosition(FHandle, row) >= 0;
}

int TDBDataSet::InternalCompareBookmarks(const TBookmark &a, const TBookmark &b) const
{
    // Orders by row identity, not by position; null or outdated bookmarks count as -1, so they
    // come first and equal each other.
    const qint64 x = RowOf(a), y = RowOf(b);
    return x < y ? -1 : x > y ? 1 : 0;
}

Variant TDBDataSet::InternalBookmarkValue(const TBookmark &Bookmark, int Column) const
{
    Variant v;
    const qint64 row = RowOf(Bookmark);
    // Reads the stored row without moving the cursor; any failure, such as a deleted row, gives
    // Null instead of raising.
    if (row < 0 || GetBookmarkField(FHandle, row, quint16(Column + 1), v) != eeOk)
        return Variant();
    return v;
}

// --- search -----------------------------------------------------------------------

bool TDBDataSet::MatchesAt(TEngineCursor *cursor, const QList<TField *> &Fields, const QList<Variant> &Values,
                           TLocateOptions Options) const
{
    for (qsizetype i = 0; i < Fields.size(); ++i) {
        Variant stored;
        // A field without a column number, such as a calculated one, makes every row fail, so the
        // search finds nothing.
        if (Fields[i]->FieldNo() <= 0 || GetField(cursor, quint16(Fields[i]->FieldNo()), stored) != eeOk)
            return false;
        const Variant &wanted = Values[i];
        // Null matches only Null. The options affect string pairs alone; other values need plain
        // equality.
        if (wanted.IsNull() || stored.IsNull()) {
            if (wanted.IsNull() != stored.IsNull())
                return false;
        } else if (stored.IsString() && wanted.IsString() && !Options.IsEmpty()) {
            if (!stringMatches(stored, wanted, Options))
                return false;
        } else if (!(stored == wanted)) {
            return false;
        }
    }
    return true;
}

bool TDBDataSet::InternalLocate(const QList<TField *> &Fields, const QList<Variant> &Values, TLocateOptions Options,
                                bool Move, TBookmark *Found)
{
    TEngineCursor *scan = nullptr;
    Check(CloneCursor(FHandle, &scan));
    // Closes the clone on every way out, including a raise from Check.
    const auto closer = qScopeGuard([&scan] { CloseCursor(scan); });
    // The clone starts on the BOF crack, so the first step reaches row 1 and the earliest match
    // wins.
    while (GetNextRecord(scan) == eeOk) {
        if (!MatchesAt(scan, Fields, Values, Options))
            continue;
        qint64 row = 0;
        Check(qmv::GetBookmark(scan, row));
        const TBookmark bm(qint64(FGeneration & 0x7FFFFF) << kGenerationShift | row);
        if (Found)
            *Found = bm;
        if (Move)
            Check(SetToBookmark(FHandle, row));
        return true;
    }
    return false;
}

} // namespace qmv
