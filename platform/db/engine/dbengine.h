#pragma once
// The database engine behind the engine-backed datasets (TDBDataSet): a small
// in-memory engine of unindexed tables made at run time.
//
// A table is created from an array of field descriptors. The caller fills the
// logical part of each descriptor (name, type, subtype, units) and lets
// TranslateRecordStructure work out the physical part (field numbers, offsets
// and lengths in the record, the null indicators); CreateInMemTable then makes
// the table and answers a cursor on it.
//
// Physical record: one fixed-length block per row, fields at their offsets,
// one null-indicator byte per field after the values. Numbers, dates and
// booleans are stored inline; strings and bytes are stored in the table's heap
// and the record holds a 4-byte heap index. So a row costs its fixed block and
// whatever its strings need, and a string is never cut to the declared size
// (the declared size is kept in the descriptor for whoever reads the structure).
//
// Rows keep the order in which they were appended (an insert appends too: the
// table has no index). The cursor stands either on a row or on one of the two
// cracks, before the first row and after the last:
//
//   cursor state | FPos          | meaning
//   -------------+---------------+----------------------------------------
//   at BOF crack | -1            | before the first row
//   on a row     | 0 .. count-1  | the row at that position (0-based)
//   at EOF crack | count         | after the last row
//
// A row deleted under the cursor leaves the cursor on the crack where the row
// was (the next row, if any, becomes the one after it). Sequence numbers are
// 1-based positions. Every call answers a TEngineResult; Check() turns one that
// is not eeOk into EDBEngineError.
//
// Character set: names are held as UTF-8 bytes in the descriptor (at most 31
// bytes for a field name, 260 for a table name; AnsiToNative cuts longer
// names at a character boundary).
#include "platform/core/exceptions.h"
#include "platform/db/tfield.h"
#include "platform/db/variant.h"

#include <QByteArray>
#include <QString>
#include <QtGlobal>
#include <memory>
#include <vector>

namespace qmv {

enum TEngineResult : int {
    eeOk = 0,
    eeBeginOfTable,     // the cursor is at (or was moved to) the BOF crack
    eeEndOfTable,       // the cursor is at (or was moved to) the EOF crack
    eeInvalidHandle,    // no cursor, no table or no database
    eeInvalidParameter, // a value the call cannot use (a null name, a bad count)
    eeNoCurrentRecord,  // the call needs a row and the cursor is on a crack
    eeUnknownFieldType, // a descriptor of a type (or subtype) the engine does not store
    eeInvalidFieldDesc, // a descriptor the translation did not fill, or inconsistent
    eeNameTooLong,      // a name longer than the engine takes
    eeRecordTooLarge,   // the physical record would exceed 65535 bytes
    eeFieldNotFound,    // a field number outside the table
    eeTypeMismatch,     // a value that the field's type cannot hold
    eeDuplicateTable,   // a table of that name exists in the database
};
QString EngineResultText(TEngineResult result);

// Raises EDBEngineError with the text of a result that is not eeOk.
void Check(TEngineResult result);

// Logical field types of the engine.
enum TEngineFieldType : quint16 {
    eftUnknown = 0,
    eftZString,   // text
    eftDate,      // julian day, 4 bytes
    eftBlob,      // large object (see the subtypes)
    eftBool,      // 2 bytes, 0 or 1
    eftInt16,
    eftInt32,
    eftFloat,     // IEEE double
    eftBCD,       // exact decimal: units1 precision, units2 scale; stored as a 64-bit mantissa
    eftBytes,     // fixed-length bytes (units1)
    eftTime,      // milliseconds since midnight, 4 bytes
    eftTimeStamp, // milliseconds since the epoch (UTC), 8 bytes
    eftUInt16,
    eftVarBytes,  // bytes up to units1
    eftInt64,
};

enum TEngineSubType : quint16 {
    estNone = 0,
    estMoney,        // eftFloat holding a currency amount
    estMemo,         // eftBlob: text
    estBinary,       // eftBlob: bytes
    estFmtMemo,      // eftBlob: formatted text
    estOleObj,       // eftBlob: embedded object
    estGraphic,      // eftBlob: picture
    estDBaseOle,     // eftBlob: embedded object of another kind
    estTypedBinary,  // eftBlob: typed bytes
    estAutoInc,      // eftInt32 assigned by the table on append
    estFixed,        // eftZString of fixed length
    estUnicode,      // eftZString of UTF-16 text
};

// One column of a table. Zero-filled, then the logical part set by the
// caller, the physical part by TranslateRecordStructure.
struct TEngineFieldDesc
{
    // logical
    char Name[32];      // zero-terminated, engine character set; at most 31 bytes
    quint16 FieldType;  // TEngineFieldType
    quint16 SubType;    // TEngineSubType
    qint16 Units1;      // strings and bytes: size; BCD: precision
    qint16 Units2;      // BCD: scale
    // physical (filled by TranslateRecordStructure)
    quint16 FieldNum;   // 1-based
    quint16 Offset;     // of the value in the record
    quint16 Length;     // bytes of the value in the record
    quint16 NullOffset; // of the null-indicator byte
    quint16 Translated; // 1 once translated
};

// The platform's standard mapping of a dataset field type to an engine type
// and subtype. Answers false (and eftUnknown) for a type the engine cannot
// store (ftUnknown, ftCursor, ftADT, ftArray, ftReference, ftDataSet).
bool FieldTypeToEngine(TFieldType type, quint16 &engineType, quint16 &subType);
// The other way round, for reading a table's structure.
TFieldType EngineToFieldType(quint16 engineType, quint16 subType);

// A name in the engine's character set, at most maxBytes bytes (cut at a
// character boundary).
QByteArray AnsiToNative(const QString &text, int maxBytes);

class TEngineTable;
class TEngineCursor;

// A database: a namespace of in-memory tables and the connection flags of the
// datasets that use it. A table lives as long as a cursor is open on it.
class TEngineDatabase
{
public:
    explicit TEngineDatabase(const QString &name = QString());
    ~TEngineDatabase();
    TEngineDatabase(const TEngineDatabase &) = delete;
    TEngineDatabase &operator=(const TEngineDatabase &) = delete;

    QString Name() const { return FName; }
    // Open tables, by name.
    int TableCount() const;
    bool HasTable(const QByteArray &name) const;
    // Connection holds: while above 0 the connection is kept open even
    // without open cursors (a dataset sets one while it makes its table).
    int KeepConnectionCount() const { return FKeepConnection; }
    void HoldConnection(bool on);

    // The database engine-backed datasets use unless given another.
    static TEngineDatabase *Default();

private:
    friend class TEngineTable;
    friend TEngineResult CreateInMemTable(TEngineDatabase *, const char *, quint16, const TEngineFieldDesc *,
                                          TEngineCursor **);
    QString FName;
    std::vector<TEngineTable *> FTables; // not owned: each table goes with its last cursor
    int FKeepConnection = 0;
};

// --- the calls ----------------------------------------------------------------
// Works out the physical layout of fieldCount descriptors in place. Answers
// eeUnknownFieldType for a type the engine does not store, eeInvalidParameter
// for a null array with a positive count, eeRecordTooLarge when the record
// does not fit 65535 bytes.
TEngineResult TranslateRecordStructure(quint16 fieldCount, TEngineFieldDesc *fields);
// Creates an empty in-memory table named tableName (UTF-8, at most 260 bytes)
// from translated descriptors and answers a cursor on it at the BOF crack.
// A table without fields is allowed (its rows hold nothing).
TEngineResult CreateInMemTable(TEngineDatabase *db, const char *tableName, quint16 fieldCount,
                               const TEngineFieldDesc *fields, TEngineCursor **cursor);
// Closes a cursor and sets it to none; the table goes with its last cursor.
TEngineResult CloseCursor(TEngineCursor *&cursor);
// A second cursor on the same table (at the BOF crack).
TEngineResult CloneCursor(TEngineCursor *cursor, TEngineCursor **clone);

TEngineResult GetFieldCount(TEngineCursor *cursor, quint16 &count);
TEngineResult GetFieldDescs(TEngineCursor *cursor, std::vector<TEngineFieldDesc> &fields);
TEngineResult GetRecordCount(TEngineCursor *cursor, qint32 &count);

// Moves. Next/Prior answer eeEndOfTable/eeBeginOfTable when they reach a crack.
TEngineResult SetToBegin(TEngineCursor *cursor);
TEngineResult SetToEnd(TEngineCursor *cursor);
TEngineResult GetNextRecord(TEngineCursor *cursor);
TEngineResult GetPriorRecord(TEngineCursor *cursor);
// Moves to the row with 1-based sequence number seqNo. Below 1: the BOF crack
// and eeBeginOfTable; above the row count: the EOF crack and eeEndOfTable.
TEngineResult SetToSeqNo(TEngineCursor *cursor, qint32 seqNo);
// The sequence number of the row under the cursor. At a crack: eeBeginOfTable
// or eeEndOfTable, and seqNo is left as it was.
TEngineResult GetSeqNo(TEngineCursor *cursor, qint32 &seqNo);
// Whether the cursor is on a row.
bool OnRecord(const TEngineCursor *cursor);

// Rows are read and written as a list of values, one per field in field
// order (Null for a null field), each of the kind the field's type stores.
TEngineResult GetRecord(TEngineCursor *cursor, QList<Variant> &values);
TEngineResult GetField(TEngineCursor *cursor, quint16 fieldNum, Variant &value);
// Appends a row; the cursor moves onto it. An auto-increment field left null
// gets the next number of the table.
TEngineResult AppendRecord(TEngineCursor *cursor, QList<Variant> &values);
// Replaces the row under the cursor.
TEngineResult ModifyRecord(TEngineCursor *cursor, const QList<Variant> &values);
// Bulk writing, for a dataset that fills a table it has just made: no cursor
// moves, no per-row copies of the value list.
// Appends count rows with every field null (an auto-increment field gets the
// next number of the table, as AppendRecord gives one left null); the cursor
// stays where it is.
TEngineResult AppendBlankRecords(TEngineCursor *cursor, qint32 count);
// Replaces the row with the 1-based sequence number seqNo by count values in
// field order (fields beyond count become null), without moving the cursor.
// A refused value leaves the row as it was; eeNoCurrentRecord for a seqNo
// outside the table.
TEngineResult WriteRecordAt(TEngineCursor *cursor, qint32 seqNo, const Variant *values, int count);
// Deletes the row under the cursor (see the crack rule above).
TEngineResult DeleteRecord(TEngineCursor *cursor);
// A row's identity, stable while the row exists, and the way back to it.
TEngineResult GetBookmark(TEngineCursor *cursor, qint64 &bookmark);
TEngineResult SetToBookmark(TEngineCursor *cursor, qint64 bookmark);
// The position (0-based) of a bookmarked row, -1 when it no longer exists;
// and a field of it, without moving the cursor.
qint32 BookmarkPosition(const TEngineCursor *cursor, qint64 bookmark);
TEngineResult GetBookmarkField(TEngineCursor *cursor, qint64 bookmark, quint16 fieldNum, Variant &value);

} // namespace qmv
