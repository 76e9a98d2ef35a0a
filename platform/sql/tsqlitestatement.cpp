/*
 * Carries values between Variants and the sqlite3 C interface, and predicts what a written value
 * will read back as. A caller takes the raw handle with SqliteHandle, prepares a TSqliteStatement
 * on it, binds with BindSqliteValue, steps, and reads the columns with ReadSqliteValue under the
 * kind SqliteReadKindOf gives for the field type. StoredSqliteValue repeats that round trip
 * without the database, so its cases have to change together with those of the bind and the read.
 */
#include "platform/sql/tsqlitestatement_p.h"

#include "platform/sql/tsqlconnection.h"
#include "platform/sql/tsqldataset.h"

#include <QSqlDriver>
#include <QStringEncoder>

#include <climits>
#include <cmath>

namespace qmv {

const QString kSqliteDate = QStringLiteral("yyyy-MM-dd");
const QString kSqliteTime = QStringLiteral("HH:mm:ss.zzz");
const QString kSqliteDateTime = QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz");

Variant ParseStoredTemporal(const QString &Text, TFieldType Type)
{
    // A type other than ftDate and ftTime is parsed as a date-time, so callers pass a temporal
    // field type.
    const Variant v = ParseIsoTemporal(Text, Type == ftDate ? varDate : Type == ftTime ? varTime : varDateTime);
    if (!v.IsNull())
        return v;
    return Variant(Text);
}

sqlite3 *SqliteHandle(TSQLConnection *Connection)
{
    if (!Connection || !Connection->IsSQLite())
        return nullptr;
    const QVariant h = Connection->Database().driver()->handle();
    // Qt hands the handle over inside a QVariant. The type name is checked before the cast because
    // constData() is an untyped pointer, and another kind of handle read through it would give a
    // wild pointer.
    if (h.isValid() && qstrcmp(h.typeName(), "sqlite3*") == 0)
        return *static_cast<sqlite3 *const *>(h.constData());
    return nullptr;
}

bool TSqliteStatement::Prepare(sqlite3 *Db, const QString &Sql, bool Persistent)
{
    // The statement held before goes first, so one object can be prepared again without a leak;
    // sqlite3_finalize takes a null pointer as nothing to do.
    sqlite3_finalize(FSt);
    FSt = nullptr;
    const QByteArray sql = Sql.toUtf8();
    // An empty text, or one of comments alone, gives SQLITE_OK and a null statement, which the
    // test of FSt turns into false. A failed prepare leaves FSt null too, so the destructor has
    // nothing to free.
    return sqlite3_prepare_v3(Db, sql.constData(), int(sql.size()), Persistent ? SQLITE_PREPARE_PERSISTENT : 0, &FSt,
                              nullptr)
               == SQLITE_OK
           && FSt;
}

namespace {

int bindText(sqlite3_stmt *st, int i, const QString &s)
{
    // SQLite copies the bytes (SQLITE_TRANSIENT): a short text is encoded on
    // the stack, without a buffer of its own for every value bound.
    constexpr qsizetype kStackChars = 256;
    if (s.size() <= kStackChars) {
        // A UTF-16 unit needs at most 3 bytes in UTF-8 (a surrogate pair takes 4 for its two
        // units), so 256 units fit in 768 bytes and the encoder cannot run past the end.
        char buf[kStackChars * 3];
        QStringEncoder encoder(QStringConverter::Utf8);
        const char *end = encoder.appendToBuffer(buf, s);
        // The length is passed explicitly, so buf needs no closing zero and a zero character
        // inside the text does not cut it.
        return sqlite3_bind_text64(st, i, buf, sqlite3_uint64(end - buf), SQLITE_TRANSIENT, SQLITE_UTF8);
    }
    const QByteArray b = s.toUtf8();
    return sqlite3_bind_text64(st, i, b.constData(), sqlite3_uint64(b.size()), SQLITE_TRANSIENT, SQLITE_UTF8);
}

// An empty QByteArray still has a non-null data pointer, so it is bound as a blob of zero bytes; a
// null pointer would make SQLite store Null.
int bindBytes(sqlite3_stmt *st, int i, const QByteArray &b)
{
    return sqlite3_bind_blob64(st, i, b.constData(), sqlite3_uint64(b.size()), SQLITE_TRANSIENT);
}

// The text a date, time or date-time value is stored as.
QString temporalText(const Variant &v)
{
    switch (v.Type()) {
    case varDate: return v.AsDate().toString(kSqliteDate);
    case varTime: return v.AsTime().toString(kSqliteTime);
    default: return v.AsDateTime().toString(kSqliteDateTime);
    }
}

} // namespace

// The field type decides first and the value's own kind afterwards: an integer 42 for an ftMemo
// column is bound as the text "42", while for an ftFloat column it is bound as the integer 42 and
// left to the column's affinity. Index counts from 1, as sqlite3 parameters do.
int BindSqliteValue(sqlite3_stmt *St, int Index, const Variant &Value, TFieldType Type)
{
    if (Value.IsNull())
        return sqlite3_bind_null(St, Index);
    if (Type == ftBlob || Type == ftGraphic || Type == ftTypedBinary)
        return bindBytes(St, Index, Value.AsBytes());
    if (Type == ftMemo || Type == ftFmtMemo || IsStringType(Type))
        return bindText(St, Index, Value.AsString());
    switch (Value.Type()) {
    case varNull: return sqlite3_bind_null(St, Index);
    case varSmallint:
    case varInteger:
    case varInt64: return sqlite3_bind_int64(St, Index, Value.RawInt());
    case varBoolean: return sqlite3_bind_int64(St, Index, Value.RawInt() ? 1 : 0);
    case varDouble: return sqlite3_bind_double(St, Index, Value.RawDouble());
    case varCurrency:
    case varBCD: return sqlite3_bind_double(St, Index, Value.AsDouble()); // SQLite keeps them as REAL anyway
    case varString: return bindText(St, Index, Value.RawString());
    case varDate:
    case varTime:
    case varDateTime: return bindText(St, Index, temporalText(Value));
    case varBytes: return bindBytes(St, Index, Value.RawBytes());
    }
    return sqlite3_bind_null(St, Index);
}

TSqliteReadKind SqliteReadKindOf(TFieldType Type)
{
    switch (Type) {
    case ftSmallint: return TSqliteReadKind::Int16;
    case ftInteger:
    case ftAutoInc:
    // An unsigned 16-bit value such as 40000 is beyond qint16, so ftWord is read as a 32-bit
    // integer.
    case ftWord: return TSqliteReadKind::Int32;
    case ftLargeint: return TSqliteReadKind::Int64;
    case ftFloat: return TSqliteReadKind::Double;
    case ftBCD: return TSqliteReadKind::BCD;
    case ftBoolean: return TSqliteReadKind::Bool;
    case ftString:
    case ftFixedChar:
    case ftWideString:
    case ftMemo:
    case ftFmtMemo: return TSqliteReadKind::Text;
    case ftBlob:
    case ftGraphic:
    case ftTypedBinary:
    case ftBytes:
    case ftVarBytes: return TSqliteReadKind::Blob;
    case ftDate:
    case ftTime:
    case ftDateTime: return TSqliteReadKind::Temporal;
    default: return TSqliteReadKind::Generic;
    }
}

namespace {

QString columnText(sqlite3_stmt *st, int i)
{
    // The byte count comes from SQLite, so a text with a zero character inside is read whole.
    return QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(st, i)), sqlite3_column_bytes(st, i));
}

// The BCD mantissa is the integer times ten to the scale: 12 at scale 2 becomes 1200. When the
// product does not fit in 64 bits (10 at scale 18), the plain integer is returned. Scale indexes
// kBCDPow10 unchecked, so it must be a valid scale.
Variant bcdOfInteger(qint64 x, int scale)
{
    qint64 m;
    if (__builtin_mul_overflow(x, kBCDPow10[scale], &m))
        return Variant(x);
    return Variant::BCD(m, scale);
}

// An integer as the read of its column's kind takes it (the cases of
// ReadSqliteValue for INTEGER storage); false for a kind that reads it as
// text or bytes.
bool integerAsRead(qint64 x, TSqliteReadKind kind, int scale, Variant &out)
{
    switch (kind) {
    case TSqliteReadKind::Int16:
    case TSqliteReadKind::Int32:
    case TSqliteReadKind::Int64:
        // An integer outside the range of the column's kind keeps its 64 bits: 40000 for Int16
        // stays a qint64, the same answer ReadSqliteValue gives.
        if (kind == TSqliteReadKind::Int32 && x >= INT_MIN && x <= INT_MAX)
            out = Variant(int(x));
        else if (kind == TSqliteReadKind::Int16 && x >= SHRT_MIN && x <= SHRT_MAX)
            out = Variant(qint16(x));
        else
            out = Variant(x);
        return true;
    case TSqliteReadKind::Double: out = Variant(double(x)); return true;
    case TSqliteReadKind::BCD: out = bcdOfInteger(x, scale); return true;
    case TSqliteReadKind::Bool: out = Variant(x != 0); return true;
    case TSqliteReadKind::Generic: out = Variant(x); return true;
    default: return false;
    }
}

Variant genericValue(sqlite3_stmt *st, int i)
{
    switch (sqlite3_column_type(st, i)) {
    case SQLITE_INTEGER: return Variant(qint64(sqlite3_column_int64(st, i)));
    case SQLITE_FLOAT: return Variant(sqlite3_column_double(st, i));
    case SQLITE_BLOB:
        return Variant(QByteArray(static_cast<const char *>(sqlite3_column_blob(st, i)), sqlite3_column_bytes(st, i)));
    case SQLITE_NULL: return Variant();
    default: return Variant(columnText(st, i));
    }
}

} // namespace

Variant ReadSqliteValue(sqlite3_stmt *St, int I, TSqliteReadKind Kind, int Scale, TFieldType Type)
{
    // The storage class is taken before the column is read, since SQLite leaves the answer of
    // sqlite3_column_type undefined once a conversion has happened.
    const int storage = sqlite3_column_type(St, I);
    if (storage == SQLITE_NULL)
        return Variant();
    switch (Kind) {
    case TSqliteReadKind::Int16:
    case TSqliteReadKind::Int32:
    case TSqliteReadKind::Int64:
        if (storage == SQLITE_INTEGER) {
            const qint64 x = sqlite3_column_int64(St, I);
            if (Kind == TSqliteReadKind::Int32 && x >= INT_MIN && x <= INT_MAX)
                return Variant(int(x));
            if (Kind == TSqliteReadKind::Int16 && x >= SHRT_MIN && x <= SHRT_MAX)
                return Variant(qint16(x));
            return Variant(x); // out of range for the field: the store names it
        }
        return genericValue(St, I);
    case TSqliteReadKind::Double:
        // sqlite3_column_double would answer 0.0 for a text such as "abc"; the text is passed on
        // instead, so the bad value does not turn into a number unnoticed.
        return storage == SQLITE_INTEGER || storage == SQLITE_FLOAT ? Variant(sqlite3_column_double(St, I))
                                                                    : genericValue(St, I);
    case TSqliteReadKind::BCD: {
        // A real is rounded to the field's scale, an integer is scaled exactly, and other storage
        // is parsed as decimal text. A text that ParseDecimal refuses goes on as it is, for the
        // store to judge.
        if (storage == SQLITE_FLOAT)
            return Variant::BCDFromDouble(sqlite3_column_double(St, I), Scale);
        if (storage == SQLITE_INTEGER)
            return bcdOfInteger(sqlite3_column_int64(St, I), Scale);
        const QString t = columnText(St, I);
        Variant v;
        if (!ParseDecimal(t, Scale, v))
            v = Variant(t);
        return v;
    }
    case TSqliteReadKind::Bool:
        return storage == SQLITE_INTEGER ? Variant(sqlite3_column_int64(St, I) != 0) : genericValue(St, I);
    case TSqliteReadKind::Text: return Variant(columnText(St, I));
    case TSqliteReadKind::Blob:
        return Variant(QByteArray(static_cast<const char *>(sqlite3_column_blob(St, I)), sqlite3_column_bytes(St, I)));
    case TSqliteReadKind::Temporal:
        return storage == SQLITE_TEXT ? ParseStoredTemporal(columnText(St, I), Type) : genericValue(St, I);
    case TSqliteReadKind::Generic: return genericValue(St, I);
    }
    return genericValue(St, I);
}

TSqliteAffinity SqliteAffinityOf(const QString &DeclaredType)
{
    const QString t = DeclaredType.toUpper();
    // The order of the tests decides: "FLOATING POINT" has INT inside POINT and is Integer, though
    // FLOA would match further down. DECIMAL(10,2) matches none of them and ends as Numeric.
    if (t.contains(QLatin1String("INT")))
        return TSqliteAffinity::Integer;
    if (t.contains(QLatin1String("CHAR")) || t.contains(QLatin1String("CLOB")) || t.contains(QLatin1String("TEXT")))
        return TSqliteAffinity::Text;
    if (t.contains(QLatin1String("BLOB")) || t.trimmed().isEmpty())
        return TSqliteAffinity::Blob;
    if (t.contains(QLatin1String("REAL")) || t.contains(QLatin1String("FLOA")) || t.contains(QLatin1String("DOUB")))
        return TSqliteAffinity::Real;
    return TSqliteAffinity::Numeric;
}

// A true answer promises the same Variant a read would give, so a doubtful case answers false, and
// Stored is then not to be used.
bool StoredSqliteValue(const Variant &Value, TSqliteReadKind Kind, int Scale, TFieldType Type,
                       TSqliteAffinity Affinity, Variant &Stored)
{
    // The cases follow BindSqliteValue, then what the column's affinity does
    // to the bound value, then ReadSqliteValue.
    if (Value.IsNull()) {
        Stored = Variant();
        return true;
    }
    if (Type == ftBlob || Type == ftGraphic || Type == ftTypedBinary) {
        if (Kind != TSqliteReadKind::Blob)
            return false;
        Stored = Variant(Value.AsBytes()); // bytes are kept as they are
        return true;
    }
    if (Type == ftMemo || Type == ftFmtMemo || IsStringType(Type)) {
        // a text stays a text in a TEXT or untyped column only; one that is
        // not valid UTF-16 comes back changed
        if (Kind != TSqliteReadKind::Text || (Affinity != TSqliteAffinity::Text && Affinity != TSqliteAffinity::Blob))
            return false;
        QString text = Value.AsString();
        if (!text.isValidUtf16())
            return false;
        Stored = Variant(std::move(text));
        return true;
    }
    switch (Value.Type()) {
    case varSmallint:
    case varInteger:
    case varInt64:
    case varBoolean:
        // an integer stays one unless the column keeps texts or reals
        if (Affinity == TSqliteAffinity::Text || Affinity == TSqliteAffinity::Real)
            return false;
        return integerAsRead(Value.Type() == varBoolean ? (Value.RawInt() ? 1 : 0) : Value.RawInt(), Kind, Scale,
                             Stored);
    case varDouble:
    case varCurrency:
    case varBCD: {
        // Reals without a fraction come back as integers from INTEGER and NUMERIC columns: 5.0
        // read for a BCD field of scale 2 gives the mantissa 500, while 2.5 stays a real. The size
        // test below stands before the cast to qint64, because casting a double beyond that range
        // is undefined.
        const double d = Value.Type() == varDouble ? Value.RawDouble() : Value.AsDouble();
        if (std::isnan(d) || Affinity == TSqliteAffinity::Text)
            return false; // NaN is stored as Null; a text column keeps the number as text
        // INTEGER and NUMERIC columns keep a real without a fraction as an
        // integer (far from the edge of the integer range only, to be sure)
        if ((Affinity == TSqliteAffinity::Integer || Affinity == TSqliteAffinity::Numeric) && std::fabs(d) < 9.0e18
            && double(qint64(d)) == d)
            return integerAsRead(qint64(d), Kind, Scale, Stored);
        // A real that stayed a real reads as BCD at the field's scale, or as a plain double for
        // the other number kinds, integer fields included; ReadSqliteValue gets there through
        // genericValue.
        switch (Kind) {
        case TSqliteReadKind::BCD: Stored = Variant::BCDFromDouble(d, Scale); return true;
        case TSqliteReadKind::Int16:
        case TSqliteReadKind::Int32:
        case TSqliteReadKind::Int64:
        case TSqliteReadKind::Double:
        case TSqliteReadKind::Bool:
        case TSqliteReadKind::Generic: Stored = Variant(d); return true;
        default: return false;
        }
    }
    case varDate:
    case varTime:
    case varDateTime:
        // the stored texts never read as numbers, whatever the column
        if (Kind != TSqliteReadKind::Temporal)
            return false;
        // The value is turned into its stored text and parsed by the function the read uses, so a
        // varDateTime in an ftDate column gives whatever a real read would.
        Stored = ParseStoredTemporal(temporalText(Value), Type);
        return true;
    case varBytes:
        if (Kind != TSqliteReadKind::Blob)
            return false;
        // Reached by field types outside the first branch, such as ftBytes and ftVarBytes, whose
        // values are bound by their own kind.
        Stored = Value;
        return true;
    default: return false;
    }
}

} // namespace qmv
