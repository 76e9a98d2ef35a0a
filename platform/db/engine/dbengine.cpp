/*
 * Runs an in-memory record engine whose calls take a cursor and answer a TEngineResult.
 * TranslateRecordStructure lays out the field descriptors first, CreateInMemTable then builds a
 * table and its first cursor from them, and CloneCursor adds cursors on the same rows. Each row is
 * a fixed-size byte record; strings and bytes live in a per-table heap that the record refers to
 * by index. Append and replace undo their heap and counter changes when a value is refused.
 * Closing the last cursor deletes the table, which unregisters from its database, so the database
 * must outlive its cursors.
 */
#include "platform/db/engine/dbengine.h"

#include <algorithm>
#include <cstring>

namespace qmv {

// --- tables and cursors -----------------------------------------------------------

class TEngineTable
{
public:
    // Registers the table with its database; the destructor takes it out again. The fields must
    // already be translated, because Offset and NullOffset are used as they stand.
    TEngineTable(TEngineDatabase *db, QByteArray name, std::vector<TEngineFieldDesc> fields, quint32 recordSize)
        : FDatabase(db), FName(std::move(name)), FFields(std::move(fields)), FRecordSize(recordSize)
    {
        FDatabase->FTables.push_back(this);
    }
    ~TEngineTable()
    {
        auto &tables = FDatabase->FTables;
        tables.erase(std::remove(tables.begin(), tables.end(), this), tables.end());
    }

    qint32 Count() const { return qint32(FIds.size()); }
    // Row 2 of a table with 13-byte records starts at byte 26. The position is not checked, and
    // the pointer goes stale once FData grows or loses a row.
    unsigned char *Row(qint32 pos) { return FData.data() + size_t(pos) * FRecordSize; }
    const unsigned char *Row(qint32 pos) const { return FData.data() + size_t(pos) * FRecordSize; }
    // With ids 1, 2 and 4 left after a delete, id 4 gives position 2, while the search for id 3
    // lands on 4, differs and gives -1.
    qint32 PositionOf(qint64 id) const
    {
        // ids grow with the append order and rows never move, so they stay sorted
        const auto it = std::lower_bound(FIds.begin(), FIds.end(), id);
        return it != FIds.end() && *it == id ? qint32(it - FIds.begin()) : -1;
    }

    TEngineResult ReadField(qint32 pos, int index, Variant &value) const;
    TEngineResult WriteField(unsigned char *row, int index, const Variant &value);
    TEngineResult Encode(unsigned char *row, QList<Variant> &values, bool appending);
    // Replaces the row at pos by count values (the rest null); a refused value
    // leaves the row and the heap as they were.
    TEngineResult Replace(qint32 pos, const Variant *values, int count);

    TEngineDatabase *FDatabase;            // not owned
    QByteArray FName;
    std::vector<TEngineFieldDesc> FFields; // translated
    quint32 FRecordSize;
    std::vector<unsigned char> FData;      // Count() records of FRecordSize bytes
    std::vector<qint64> FIds;              // position -> row identity (ascending)
    // Records refer to slots by number, so a slot in use by a row must not move; a stored 0 means
    // that the field has no slot yet.
    std::vector<Variant> FHeap;            // strings and bytes; a record holds index + 1
    std::vector<TEngineCursor *> FCursors; // not owned; the table dies with the last one
    // Not wound back by deletes, so a bookmark to a deleted row cannot match a later one.
    qint64 FNextId = 1;
    qint32 FNextAutoInc = 1;
    // Scratch of Replace, kept between calls so that a bulk write allocates nothing per row.
    std::vector<unsigned char> FScratchRow;
    std::vector<std::pair<quint32, Variant>> FScratchSaved;
};

class TEngineCursor
{
public:
    // DeleteRecord walks this list to shift positions, and CloseCursor uses it to see when the
    // table is unused. No destructor undoes the entry, so release a cursor through CloseCursor.
    explicit TEngineCursor(TEngineTable *table) : FTable(table) { FTable->FCursors.push_back(this); }
    TEngineTable *FTable; // shared by the cursors on it
    // -1 is before the first row, 0 to Count() - 1 is a row, and Count() is after the last.
    qint32 FPos = -1;     // see the cursor states in the header
};

namespace {

// Copies bytes instead of casting the pointer, because fields are packed without padding: an Int32
// after an Int16 sits at offset 2.
template <typename T>
T load(const unsigned char *p)
{
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
}
template <typename T>
void store(unsigned char *p, T v)
{
    std::memcpy(p, &v, sizeof v);
}

// Types whose record bytes are a heap index rather than the value. Replace and DeleteRecord depend
// on this list to find the slots of a row.
bool usesHeap(quint16 type)
{
    return type == eftZString || type == eftBytes || type == eftVarBytes || type == eftBlob;
}

// The Variant kind a field stores.
TVarType kindOf(const TEngineFieldDesc &f)
{
    // Word fields use varInteger, since values up to 65535 do not fit a smallint; WriteField
    // checks their range itself.
    switch (f.FieldType) {
    case eftZString: return varString;
    case eftDate: return varDate;
    case eftBlob: return f.SubType == estMemo || f.SubType == estFmtMemo ? varString : varBytes;
    case eftBool: return varBoolean;
    case eftInt16: return varSmallint;
    case eftInt32: case eftUInt16: return varInteger;
    case eftFloat: return f.SubType == estMoney ? varCurrency : varDouble;
    case eftBCD: return varBCD;
    case eftBytes: case eftVarBytes: return varBytes;
    case eftTime: return varTime;
    case eftTimeStamp: return varDateTime;
    case eftInt64: return varInt64;
    default: return varNull;
    }
}

qint64 pow10(int n)
{
    qint64 r = 1;
    while (n-- > 0)
        r *= 10;
    return r;
}

// A BCD value's mantissa at the given scale (rounded half away from zero).
qint64 mantissaAtScale(const Variant &v, int scale)
{
    // Bringing 12.345 (mantissa 12345, scale 3) to scale 2 gives f = 10, q = 1234 and r = 5; 2 * 5
    // >= 10 rounds it to 1235. In the same way -12.345 gives -1235.
    const qint64 m = v.BCDMantissa();
    const int s = v.BCDScale();
    if (s == scale)
        return m;
    if (s < scale) {
        const qint64 f = pow10(scale - s);
        // Tested by division, as the product itself could overflow. From scale 1 to 3, 12.5 has
        // mantissa 125 and f = 100, which gives 12500.
        if (m > 0 ? m > INT64_MAX / f : m < INT64_MIN / f)
            throw EVariantError(QStringLiteral("%1 does not fit a decimal of scale %2").arg(v.AsString()).arg(scale));
        return m * f;
    }
    const qint64 f = pow10(s - scale);
    const qint64 q = m / f, r = m % f;
    return 2 * (r < 0 ? -r : r) >= f ? q + (m < 0 ? -1 : 1) : q;
}

// Also the gate for field types: one without a case here is refused, so a new type needs an entry
// here as well as in the read and write switches.
bool validSubType(quint16 type, quint16 sub)
{
    switch (type) {
    case eftZString: return sub == estNone || sub == estFixed || sub == estUnicode;
    case eftBlob:
        return sub == estNone || sub == estMemo || sub == estBinary || sub == estFmtMemo || sub == estOleObj
               || sub == estGraphic || sub == estDBaseOle || sub == estTypedBinary;
    case eftFloat: return sub == estNone || sub == estMoney;
    case eftInt32: return sub == estNone || sub == estAutoInc;
    case eftDate: case eftBool: case eftInt16: case eftBCD: case eftBytes: case eftTime: case eftTimeStamp:
    case eftUInt16: case eftVarBytes: case eftInt64:
        return sub == estNone;
    default: return false;
    }
}

// Bytes a field takes in the record. They must agree with the widths that ReadField and WriteField
// load and store, or neighbouring fields would overlap.
quint16 physicalLength(quint16 type)
{
    switch (type) {
    case eftBool: case eftInt16: case eftUInt16: return 2;
    case eftDate: case eftTime: case eftInt32: return 4;
    case eftFloat: case eftBCD: case eftTimeStamp: case eftInt64: return 8;
    default: return 4; // heap index
    }
}

} // namespace

// Checks neither pos nor index; the calls below do that first. The null indicator is tested before
// the data, since a nulled field still has its old bytes or heap index in the record.
TEngineResult TEngineTable::ReadField(qint32 pos, int index, Variant &value) const
{
    const TEngineFieldDesc &f = FFields[size_t(index)];
    const unsigned char *row = Row(pos);
    if (row[f.NullOffset] == 0) {
        value = Variant();
        return eeOk;
    }
    const unsigned char *p = row + f.Offset;
    switch (f.FieldType) {
    case eftZString: case eftBytes: case eftVarBytes: case eftBlob: {
        const quint32 h = load<quint32>(p);
        value = h ? FHeap[h - 1] : Variant();
        break;
    }
    case eftBool: value = Variant(load<quint16>(p) != 0); break;
    case eftInt16: value = Variant(load<qint16>(p)); break;
    case eftUInt16: value = Variant(int(load<quint16>(p))); break;
    case eftInt32: value = Variant(load<qint32>(p)); break;
    case eftDate: value = Variant::FromRawInt(varDate, load<qint32>(p)); break;
    case eftTime: value = Variant::FromRawInt(varTime, load<qint32>(p)); break;
    case eftTimeStamp: value = Variant::FromRawInt(varDateTime, load<qint64>(p)); break;
    case eftInt64: value = Variant(load<qint64>(p)); break;
    case eftFloat:
        value = f.SubType == estMoney ? Variant::CurrencyFromScaled(load<qint64>(p)) : Variant(load<double>(p));
        break;
    case eftBCD: value = Variant::BCD(load<qint64>(p), f.Units2); break;
    default: return eeUnknownFieldType;
    }
    return eeOk;
}

// Converts the value to the field's kind and stores it in row, which may be a scratch copy. A
// refusal comes before this field's bytes or slot are touched, but fields written earlier stay
// changed, so AppendRecord and Replace do the undoing.
TEngineResult TEngineTable::WriteField(unsigned char *row, int index, const Variant &value)
{
    const TEngineFieldDesc &f = FFields[size_t(index)];
    unsigned char *p = row + f.Offset;
    if (value.IsNull()) {
        row[f.NullOffset] = 0;
        return eeOk; // a heap slot stays with the row and is reused by the next value
    }
    Variant v;
    try {
        v = VarAsType(value, kindOf(f));
        switch (f.FieldType) {
        case eftZString: case eftBytes: case eftVarBytes: case eftBlob: {
            quint32 h = load<quint32>(p); // 0: the row has no heap slot for this field yet
            if (h == 0) {
                FHeap.push_back(std::move(v));
                h = quint32(FHeap.size());
            } else {
                // This reaches the stored row at once, even when row is only a copy, which is why
                // Replace saves the old values.
                FHeap[h - 1] = std::move(v);
            }
            store<quint32>(p, h);
            break;
        }
        case eftBool: store<quint16>(p, v.RawInt() ? 1 : 0); break;
        case eftInt16: store<qint16>(p, qint16(v.RawInt())); break;
        case eftUInt16:
            if (v.RawInt() < 0 || v.RawInt() > 65535)
                return eeTypeMismatch;
            store<quint16>(p, quint16(v.RawInt()));
            break;
        case eftInt32: case eftDate: case eftTime: store<qint32>(p, qint32(v.RawInt())); break;
        case eftTimeStamp: case eftInt64: store<qint64>(p, v.RawInt()); break;
        case eftFloat:
            // Money shares the eight bytes of a float field but holds a scaled integer, so
            // ReadField must choose by the same subtype.
            if (f.SubType == estMoney)
                store<qint64>(p, v.RawInt());
            else
                store<double>(p, v.RawDouble());
            break;
        case eftBCD: store<qint64>(p, mantissaAtScale(v, f.Units2)); break;
        default: return eeUnknownFieldType;
        }
    } catch (const EVariantError &) {
        return eeTypeMismatch;
    }
    // Set last, so a refused value does not turn a null field into a non-null one.
    row[f.NullOffset] = 1;
    return eeOk;
}

// Pads values with nulls to the field count and puts the numbers given to auto-increment fields
// into it, so the caller sees what was stored. After a refusal AppendRecord drops the heap slots
// added so far.
TEngineResult TEngineTable::Encode(unsigned char *row, QList<Variant> &values, bool appending)
{
    if (values.size() > qsizetype(FFields.size()))
        return eeInvalidParameter;
    while (values.size() < qsizetype(FFields.size()))
        values.append(Variant());
    for (int i = 0; i < int(FFields.size()); ++i) {
        const TEngineFieldDesc &f = FFields[size_t(i)];
        if (appending && f.FieldType == eftInt32 && f.SubType == estAutoInc && values[i].IsNull())
            values[i] = Variant(FNextAutoInc);
        if (const TEngineResult r = WriteField(row, i, values[i]); r != eeOk)
            return r;
        // The counter only moves up: with the next number at 5, storing 10 makes it 11 and storing
        // 3 leaves it at 5. A null replaced by 5 above makes it 6.
        if (f.FieldType == eftInt32 && f.SubType == estAutoInc && !values[i].IsNull())
            FNextAutoInc = std::max(FNextAutoInc, load<qint32>(row + f.Offset) + 1);
    }
    return eeOk;
}

TEngineResult TEngineTable::Replace(qint32 pos, const Variant *values, int count)
{
    if (count < 0 || count > int(FFields.size()) || (count > 0 && !values))
        return eeInvalidParameter;
    // Encode into a copy, so that a refused value leaves the row as it was.
    FScratchRow.assign(Row(pos), Row(pos) + FRecordSize);
    unsigned char *row = FScratchRow.data();
    // The heap slots are shared with the stored row: keep the old values to
    // put back when a later field is refused.
    FScratchSaved.clear();
    for (const TEngineFieldDesc &f : FFields)
        if (usesHeap(f.FieldType))
            if (const quint32 h = load<quint32>(row + f.Offset))
                FScratchSaved.emplace_back(h, FHeap[h - 1]);
    // Slots added from here on belong to this call alone, so cutting the heap back to this size
    // removes them.
    const size_t heapBefore = FHeap.size();
    const qint32 autoIncBefore = FNextAutoInc;
    static const Variant null;
    for (int i = 0; i < int(FFields.size()); ++i) {
        const TEngineFieldDesc &f = FFields[size_t(i)];
        // Unlike an append, a null stays null here even in an auto-increment field.
        const Variant &value = i < count ? values[i] : null;
        if (const TEngineResult r = WriteField(row, i, value); r != eeOk) {
            // The saved slots all lie below heapBefore, so the cut that follows leaves them alone.
            // The stored record needs no repair, since only the scratch copy was written.
            for (auto &[h, old] : FScratchSaved)
                FHeap[h - 1] = std::move(old);
            FHeap.resize(heapBefore);
            FNextAutoInc = autoIncBefore;
            FScratchSaved.clear();
            return r;
        }
        if (f.FieldType == eftInt32 && f.SubType == estAutoInc && !value.IsNull())
            FNextAutoInc = std::max(FNextAutoInc, load<qint32>(row + f.Offset) + 1);
    }
    FScratchSaved.clear();
    // The stored record changes only here, once each field has been accepted.
    std::memcpy(Row(pos), row, FRecordSize);
    return eeOk;
}

// --- results --------------------------------------------------------------------

QString EngineResultText(TEngineResult result)
{
    switch (result) {
    case eeOk: return QStringLiteral("no error");
    case eeBeginOfTable: return QStringLiteral("at beginning of table");
    case eeEndOfTable: return QStringLiteral("at end of table");
    case eeInvalidHandle: return QStringLiteral("invalid handle");
    case eeInvalidParameter: return QStringLiteral("invalid parameter");
    case eeNoCurrentRecord: return QStringLiteral("no current record");
    case eeUnknownFieldType: return QStringLiteral("unknown field type");
    case eeInvalidFieldDesc: return QStringLiteral("invalid field descriptor");
    case eeNameTooLong: return QStringLiteral("name too long");
    case eeRecordTooLarge: return QStringLiteral("record too large");
    case eeFieldNotFound: return QStringLiteral("field not found");
    case eeTypeMismatch: return QStringLiteral("type mismatch");
    case eeDuplicateTable: return QStringLiteral("table already exists");
    }
    return QStringLiteral("engine error %1").arg(int(result));
}

// Throws for eeBeginOfTable and eeEndOfTable too, so a loop that expects to reach an end must test
// the result itself.
void Check(TEngineResult result)
{
    if (result != eeOk)
        throw EDBEngineError(EngineResultText(result));
}

// --- type mapping ---------------------------------------------------------------

bool FieldTypeToEngine(TFieldType type, quint16 &engineType, quint16 &subType)
{
    subType = estNone;
    switch (type) {
    case ftString: engineType = eftZString; break;
    case ftFixedChar: engineType = eftZString; subType = estFixed; break;
    case ftWideString: engineType = eftZString; subType = estUnicode; break;
    case ftSmallint: engineType = eftInt16; break;
    case ftInteger: engineType = eftInt32; break;
    case ftWord: engineType = eftUInt16; break;
    case ftBoolean: engineType = eftBool; break;
    case ftFloat: engineType = eftFloat; break;
    case ftCurrency: engineType = eftFloat; subType = estMoney; break;
    case ftBCD: engineType = eftBCD; break;
    case ftDate: engineType = eftDate; break;
    case ftTime: engineType = eftTime; break;
    case ftDateTime: engineType = eftTimeStamp; break;
    case ftBytes: engineType = eftBytes; break;
    case ftVarBytes: engineType = eftVarBytes; break;
    case ftAutoInc: engineType = eftInt32; subType = estAutoInc; break;
    case ftBlob: engineType = eftBlob; subType = estBinary; break;
    case ftMemo: engineType = eftBlob; subType = estMemo; break;
    case ftGraphic: engineType = eftBlob; subType = estGraphic; break;
    case ftFmtMemo: engineType = eftBlob; subType = estFmtMemo; break;
    case ftParadoxOle: engineType = eftBlob; subType = estOleObj; break;
    case ftDBaseOle: engineType = eftBlob; subType = estDBaseOle; break;
    case ftTypedBinary: engineType = eftBlob; subType = estTypedBinary; break;
    case ftLargeint: engineType = eftInt64; break;
    default: engineType = eftUnknown; return false;
    }
    return true;
}

// Reverses FieldTypeToEngine for the types that it maps. A blob of subtype estNone becomes ftBlob,
// which maps back to estBinary, so that round trip changes the subtype.
TFieldType EngineToFieldType(quint16 engineType, quint16 subType)
{
    switch (engineType) {
    case eftZString: return subType == estFixed ? ftFixedChar : subType == estUnicode ? ftWideString : ftString;
    case eftInt16: return ftSmallint;
    case eftInt32: return subType == estAutoInc ? ftAutoInc : ftInteger;
    case eftUInt16: return ftWord;
    case eftBool: return ftBoolean;
    case eftFloat: return subType == estMoney ? ftCurrency : ftFloat;
    case eftBCD: return ftBCD;
    case eftDate: return ftDate;
    case eftTime: return ftTime;
    case eftTimeStamp: return ftDateTime;
    case eftBytes: return ftBytes;
    case eftVarBytes: return ftVarBytes;
    case eftInt64: return ftLargeint;
    case eftBlob:
        switch (subType) {
        case estMemo: return ftMemo;
        case estGraphic: return ftGraphic;
        case estFmtMemo: return ftFmtMemo;
        case estOleObj: return ftParadoxOle;
        case estDBaseOle: return ftDBaseOle;
        case estTypedBinary: return ftTypedBinary;
        default: return ftBlob;
        }
    default: return ftUnknown;
    }
}

QByteArray AnsiToNative(const QString &text, int maxBytes)
{
    QByteArray out = text.toUtf8();
    if (out.size() <= maxBytes)
        return out;
    int n = std::max(0, maxBytes);
    // "aé" is the bytes 61 C3 A9. With a limit of 2, out[2] is A9, a continuation byte, so n drops
    // to 1, where C3 starts a character, and "a" remains. A negative limit gives an empty result.
    while (n > 0 && (quint8(out[n]) & 0xC0) == 0x80) // do not split a character
        --n;
    out.truncate(n);
    return out;
}

// --- database -------------------------------------------------------------------

TEngineDatabase::TEngineDatabase(const QString &name) : FName(name) {}

TEngineDatabase::~TEngineDatabase()
{
    // Tables still open keep pointing here; detach them by closing nothing but
    // forgetting them would leave dangling cursors, so the owner must close its
    // cursors first (asserted in debug builds).
    Q_ASSERT(FTables.empty());
}

int TEngineDatabase::TableCount() const { return int(FTables.size()); }

// Ignores case, and finds a table only while a cursor is open on it.
bool TEngineDatabase::HasTable(const QByteArray &name) const
{
    for (const TEngineTable *t : FTables)
        if (t->FName.compare(name, Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

// Counts holds, so calls must be paired; a release with no hold outstanding is ignored.
void TEngineDatabase::HoldConnection(bool on)
{
    if (on)
        ++FKeepConnection;
    else if (FKeepConnection > 0)
        --FKeepConnection;
}

TEngineDatabase *TEngineDatabase::Default()
{
    // Built on the first call and destroyed at program exit, so cursors on it must be closed by
    // then.
    static TEngineDatabase db(QStringLiteral("memory"));
    return &db;
}

// --- calls ----------------------------------------------------------------------

TEngineResult TranslateRecordStructure(quint16 fieldCount, TEngineFieldDesc *fields)
{
    if (fieldCount > 0 && !fields)
        return eeInvalidParameter;
    // Data comes first, packed in field order, then one null byte per field. An Int16, an Int32
    // and a string get offsets 0, 2 and 6, and null indicators at 10, 11 and 12.
    quint32 offset = 0;
    for (quint16 i = 0; i < fieldCount; ++i) {
        TEngineFieldDesc &f = fields[i];
        if (!validSubType(f.FieldType, f.SubType))
            return eeUnknownFieldType;
        if (f.Name[sizeof f.Name - 1] != 0)
            return eeNameTooLong;
        // Units2 is the scale of a BCD field; the limit keeps pow10 within a qint64 when
        // WriteField raises a mantissa.
        if (f.FieldType == eftBCD && (f.Units2 < 0 || f.Units2 > 18))
            return eeInvalidFieldDesc;
        f.FieldNum = quint16(i + 1);
        f.Length = physicalLength(f.FieldType);
        f.Offset = quint16(offset);
        offset += f.Length;
        // Offsets are stored in 16 bits, so the running total is checked before the next one is
        // cast.
        if (offset > 65535)
            return eeRecordTooLarge;
    }
    for (quint16 i = 0; i < fieldCount; ++i) {
        fields[i].NullOffset = quint16(offset++);
        fields[i].Translated = 1;
        if (offset > 65535)
            return eeRecordTooLarge;
    }
    return eeOk;
}

// On success the caller owns the cursor and must pass it to CloseCursor; the table itself belongs
// to its cursors.
TEngineResult CreateInMemTable(TEngineDatabase *db, const char *tableName, quint16 fieldCount,
                               const TEngineFieldDesc *fields, TEngineCursor **cursor)
{
    if (!db || !cursor)
        return eeInvalidHandle;
    *cursor = nullptr;
    if (!tableName || (fieldCount > 0 && !fields))
        return eeInvalidParameter;
    const QByteArray name(tableName);
    if (name.size() > 260)
        return eeNameTooLong;
    std::vector<TEngineFieldDesc> descs(fields, fields + fieldCount);
    quint32 size = 0;
    for (const TEngineFieldDesc &f : descs) {
        if (!f.Translated)
            return eeInvalidFieldDesc;
        // The null indicators end the record, so the highest one plus 1 is its size: 13 when they
        // lie at 10, 11 and 12. Without fields it is 0.
        size = std::max<quint32>(size, quint32(f.NullOffset) + 1);
    }
    // Names of in-memory tables need not be unique: every dataset that opens
    // makes its own table under the same name.
    auto *table = new TEngineTable(db, name, std::move(descs), size);
    *cursor = new TEngineCursor(table);
    return eeOk;
}

// Sets the caller's variable to null, so closing it twice answers eeInvalidHandle; other copies of
// the pointer are left dangling.
TEngineResult CloseCursor(TEngineCursor *&cursor)
{
    if (!cursor)
        return eeInvalidHandle;
    TEngineTable *t = cursor->FTable;
    t->FCursors.erase(std::remove(t->FCursors.begin(), t->FCursors.end(), cursor), t->FCursors.end());
    // The cursor has already left the list, so an empty list means that nobody else uses the rows.
    if (t->FCursors.empty())
        delete t;
    delete cursor;
    cursor = nullptr;
    return eeOk;
}

// The clone shares the rows but starts before the first one, not at the position of the source
// cursor.
TEngineResult CloneCursor(TEngineCursor *cursor, TEngineCursor **clone)
{
    if (!cursor || !clone)
        return eeInvalidHandle;
    *clone = new TEngineCursor(cursor->FTable);
    return eeOk;
}

TEngineResult GetFieldCount(TEngineCursor *cursor, quint16 &count)
{
    if (!cursor)
        return eeInvalidHandle;
    count = quint16(cursor->FTable->FFields.size());
    return eeOk;
}

TEngineResult GetFieldDescs(TEngineCursor *cursor, std::vector<TEngineFieldDesc> &fields)
{
    if (!cursor)
        return eeInvalidHandle;
    fields = cursor->FTable->FFields;
    return eeOk;
}

TEngineResult GetRecordCount(TEngineCursor *cursor, qint32 &count)
{
    if (!cursor)
        return eeInvalidHandle;
    count = cursor->FTable->Count();
    return eeOk;
}

TEngineResult SetToBegin(TEngineCursor *cursor)
{
    if (!cursor)
        return eeInvalidHandle;
    cursor->FPos = -1;
    return eeOk;
}

TEngineResult SetToEnd(TEngineCursor *cursor)
{
    if (!cursor)
        return eeInvalidHandle;
    cursor->FPos = cursor->FTable->Count();
    return eeOk;
}

TEngineResult GetNextRecord(TEngineCursor *cursor)
{
    if (!cursor)
        return eeInvalidHandle;
    const qint32 n = cursor->FTable->Count();
    // With 3 rows the cursor goes from -1 through 0, 1 and 2, then rests at 3 however often this
    // is called. In an empty table the first call moves it to 0, which is already the end.
    if (cursor->FPos + 1 >= n) {
        cursor->FPos = n;
        return eeEndOfTable;
    }
    ++cursor->FPos;
    return eeOk;
}

TEngineResult GetPriorRecord(TEngineCursor *cursor)
{
    if (!cursor)
        return eeInvalidHandle;
    if (cursor->FPos - 1 < 0) {
        cursor->FPos = -1;
        return eeBeginOfTable;
    }
    // From the end position of 3 rows, min(3, 3) - 1 gives 2, the last row.
    cursor->FPos = std::min(cursor->FPos, cursor->FTable->Count()) - 1;
    return eeOk;
}

TEngineResult SetToSeqNo(TEngineCursor *cursor, qint32 seqNo)
{
    if (!cursor)
        return eeInvalidHandle;
    const qint32 n = cursor->FTable->Count();
    // Sequence numbers start at 1, so number 1 is FPos 0. One that is out of range still moves the
    // cursor, to the nearer end.
    if (seqNo < 1) {
        cursor->FPos = -1;
        return eeBeginOfTable;
    }
    if (seqNo > n) {
        cursor->FPos = n;
        return eeEndOfTable;
    }
    cursor->FPos = seqNo - 1;
    return eeOk;
}

TEngineResult GetSeqNo(TEngineCursor *cursor, qint32 &seqNo)
{
    if (!cursor)
        return eeInvalidHandle;
    if (cursor->FPos < 0)
        return eeBeginOfTable;
    if (cursor->FPos >= cursor->FTable->Count())
        return eeEndOfTable;
    seqNo = cursor->FPos + 1;
    return eeOk;
}

bool OnRecord(const TEngineCursor *cursor)
{
    return cursor && cursor->FPos >= 0 && cursor->FPos < cursor->FTable->Count();
}

TEngineResult GetRecord(TEngineCursor *cursor, QList<Variant> &values)
{
    if (!cursor)
        return eeInvalidHandle;
    if (!OnRecord(cursor))
        return eeNoCurrentRecord;
    const TEngineTable *t = cursor->FTable;
    // After this values[i] belongs to field number i + 1. If a read fails, the fields before it
    // have already been overwritten.
    values.resize(qsizetype(t->FFields.size()));
    for (int i = 0; i < int(t->FFields.size()); ++i)
        if (const TEngineResult r = t->ReadField(cursor->FPos, i, values[i]); r != eeOk)
            return r;
    return eeOk;
}

TEngineResult GetField(TEngineCursor *cursor, quint16 fieldNum, Variant &value)
{
    if (!cursor)
        return eeInvalidHandle;
    if (fieldNum < 1 || fieldNum > cursor->FTable->FFields.size())
        return eeFieldNotFound;
    if (!OnRecord(cursor))
        return eeNoCurrentRecord;
    return cursor->FTable->ReadField(cursor->FPos, fieldNum - 1, value);
}

TEngineResult AppendRecord(TEngineCursor *cursor, QList<Variant> &values)
{
    if (!cursor)
        return eeInvalidHandle;
    TEngineTable *t = cursor->FTable;
    // The zero fill matters: a zero heap index makes WriteField add a slot instead of overwriting
    // one.
    std::vector<unsigned char> row(t->FRecordSize, 0);
    const size_t heapBefore = t->FHeap.size();
    const qint32 autoIncBefore = t->FNextAutoInc;
    if (const TEngineResult r = t->Encode(row.data(), values, true); r != eeOk) {
        t->FHeap.resize(heapBefore); // nothing of a refused row stays behind
        t->FNextAutoInc = autoIncBefore;
        return r;
    }
    // FData and FIds must grow and shrink together, since one position indexes both.
    t->FData.insert(t->FData.end(), row.begin(), row.end());
    t->FIds.push_back(t->FNextId++);
    cursor->FPos = t->Count() - 1;
    return eeOk;
}

TEngineResult ModifyRecord(TEngineCursor *cursor, const QList<Variant> &values)
{
    if (!cursor)
        return eeInvalidHandle;
    if (!OnRecord(cursor))
        return eeNoCurrentRecord;
    // Fields beyond the given values become null rather than keeping their contents.
    return cursor->FTable->Replace(cursor->FPos, values.constData(), int(values.size()));
}

TEngineResult AppendBlankRecords(TEngineCursor *cursor, qint32 count)
{
    // Unlike AppendRecord, this leaves the cursor where it is.
    if (!cursor)
        return eeInvalidHandle;
    if (count < 0)
        return eeInvalidParameter;
    TEngineTable *t = cursor->FTable;
    const size_t first = t->FData.size();
    t->FData.resize(first + size_t(count) * t->FRecordSize, 0); // null indicators 0: every field null
    t->FIds.reserve(t->FIds.size() + size_t(count));
    for (qint32 i = 0; i < count; ++i)
        t->FIds.push_back(t->FNextId++);
    // numbered row by row, in field order, as AppendRecord numbers them
    std::vector<const TEngineFieldDesc *> autoInc;
    for (const TEngineFieldDesc &f : t->FFields)
        if (f.FieldType == eftInt32 && f.SubType == estAutoInc)
            autoInc.push_back(&f);
    // With two such fields and the next number at 1, the first new row gets 1 and 2, the second 3
    // and 4.
    for (qint32 i = 0; !autoInc.empty() && i < count; ++i) {
        unsigned char *row = t->FData.data() + first + size_t(i) * t->FRecordSize;
        for (const TEngineFieldDesc *f : autoInc) {
            store<qint32>(row + f->Offset, t->FNextAutoInc++);
            row[f->NullOffset] = 1;
        }
    }
    return eeOk;
}

TEngineResult WriteRecordAt(TEngineCursor *cursor, qint32 seqNo, const Variant *values, int count)
{
    if (!cursor)
        return eeInvalidHandle;
    // Addresses the row by its number from 1, so the cursor neither moves nor has to be on a
    // record.
    if (seqNo < 1 || seqNo > cursor->FTable->Count())
        return eeNoCurrentRecord;
    return cursor->FTable->Replace(seqNo - 1, values, count);
}

TEngineResult DeleteRecord(TEngineCursor *cursor)
{
    if (!cursor)
        return eeInvalidHandle;
    if (!OnRecord(cursor))
        return eeNoCurrentRecord;
    TEngineTable *t = cursor->FTable;
    const qint32 pos = cursor->FPos;
    // Runs before the record is erased, since its heap indexes lead to the values. Removing the
    // slots instead would shift those that other rows refer to.
    for (const TEngineFieldDesc &f : t->FFields)
        if (usesHeap(f.FieldType))
            if (const quint32 h = load<quint32>(t->Row(pos) + f.Offset))
                t->FHeap[h - 1] = Variant(); // the slot stays; its value goes
    auto begin = t->FData.begin() + ptrdiff_t(size_t(pos) * t->FRecordSize);
    t->FData.erase(begin, begin + t->FRecordSize);
    t->FIds.erase(t->FIds.begin() + pos);
    // Keeps other cursors on their rows: when position 1 goes, a cursor at 3 moves to 2. One at
    // the end position shifts too and so stays at the end.
    for (TEngineCursor *c : t->FCursors)
        if (c != cursor && c->FPos > pos)
            --c->FPos;
    // the cursor stays at pos: the crack before the next row (or the EOF crack)
    return eeOk;
}

TEngineResult GetBookmark(TEngineCursor *cursor, qint64 &bookmark)
{
    if (!cursor)
        return eeInvalidHandle;
    if (!OnRecord(cursor))
        return eeNoCurrentRecord;
    // The row's id, not its position, so the bookmark still finds its row after others are
    // deleted.
    bookmark = cursor->FTable->FIds[size_t(cursor->FPos)];
    return eeOk;
}

TEngineResult SetToBookmark(TEngineCursor *cursor, qint64 bookmark)
{
    if (!cursor)
        return eeInvalidHandle;
    // Looked up before FPos is set, so a bookmark to a deleted row leaves the cursor where it was.
    const qint32 pos = cursor->FTable->PositionOf(bookmark);
    if (pos < 0)
        return eeNoCurrentRecord;
    cursor->FPos = pos;
    return eeOk;
}

qint32 BookmarkPosition(const TEngineCursor *cursor, qint64 bookmark)
{
    return cursor ? cursor->FTable->PositionOf(bookmark) : -1;
}

TEngineResult GetBookmarkField(TEngineCursor *cursor, qint64 bookmark, quint16 fieldNum, Variant &value)
{
    if (!cursor)
        return eeInvalidHandle;
    if (fieldNum < 1 || fieldNum > cursor->FTable->FFields.size())
        return eeFieldNotFound;
    // The row is found by the bookmark alone, so the cursor only names the table and is not moved.
    const qint32 pos = cursor->FTable->PositionOf(bookmark);
    if (pos < 0)
        return eeNoCurrentRecord;
    return cursor->FTable->ReadField(pos, fieldNum - 1, value);
}

} // namespace qmv
