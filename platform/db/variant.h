#pragma once
// Variant: the value type of fields, keys and Locate arguments.
//
// A Variant holds one of: Null, a 16/32/64-bit integer, a double, a currency
// amount (fixed point, four decimals), a BCD number (an exact decimal of at
// most 18 significant digits), a boolean, a string (QString), a date, a time,
// a date-time, or bytes. It is 32 bytes: a tag and a 24-byte payload that
// holds the QString or QByteArray in place, so a value never allocates
// beyond what its string or bytes need.
//
// Comparison rules (VarCompare, ==, <):
//   * Null equals only Null and orders before every other value.
//   * Numbers (integers, double, currency, BCD, boolean as 0/1) compare by
//     numeric value across kinds: 1 == 1.0 == currency 1. An integer and a
//     double compare exactly (2^53 + 1 is above the double 2^53, which it
//     would equal if it were rounded to a double first).
//   * A string against a number: the string is converted to a number when it
//     parses (C locale, surrounding blanks allowed); otherwise the comparison
//     raises EVariantError.
//   * Strings compare case-sensitively by code unit (QString::compare).
//   * Dates, times and date-times compare with each other by point in time
//     (a date is its midnight); against a string the string is converted
//     (ISO 8601) or the comparison raises.
//   * Bytes compare with bytes only. Any other pair of kinds raises
//     EVariantError.
//   operator== never raises: kinds that cannot be compared are unequal.
//   VarCompare and operator< raise as described.
//
// Addition (operator+): number + number gives the wider kind (integers widen
// to 64 bits on overflow, any double makes a double); a number plus a string
// that parses as a number adds numerically (string + string concatenates);
// Null + anything is Null; every other pair raises EVariantError.
//
// Conversion (AsInteger, AsDouble, AsString, ..., VarAsType) raises
// EVariantError for a value that does not convert (text that is not a number,
// a number outside the target range, Null to anything but Null/string).
// AsString of Null is the empty string; VarToStr likewise.
#include "platform/core/exceptions.h"

#include <QByteArray>
#include <QDate>
#include <QDateTime>
#include <QString>
#include <QTime>
#include <QtGlobal>
#include <cstdint>
#include <new>

class QVariant;

namespace qmv {

// The powers of ten a BCD scale (0..18) stands for: 10^scale, exactly.
inline constexpr qint64 kBCDPow10[19] = {1LL,
                                         10LL,
                                         100LL,
                                         1000LL,
                                         10000LL,
                                         100000LL,
                                         1000000LL,
                                         10000000LL,
                                         100000000LL,
                                         1000000000LL,
                                         10000000000LL,
                                         100000000000LL,
                                         1000000000000LL,
                                         10000000000000LL,
                                         100000000000000LL,
                                         1000000000000000LL,
                                         10000000000000000LL,
                                         100000000000000000LL,
                                         1000000000000000000LL};

// Kinds. The numbering is ours; only the names matter to callers.
enum TVarType : std::uint8_t {
    varNull = 0,
    varSmallint, // 16-bit signed
    varInteger,  // 32-bit signed
    varInt64,    // 64-bit signed
    varDouble,
    varCurrency, // 64-bit fixed point, value * 10000
    varBCD,      // 64-bit mantissa with a decimal scale 0..18
    varBoolean,
    varString,
    varDate,
    varTime,
    varDateTime,
    varBytes,
};

class Variant
{
public:
    Variant() noexcept : FType(varNull) { FData.i64 = 0; }
    Variant(qint16 v) noexcept : FType(varSmallint) { FData.i64 = v; }
    Variant(int v) noexcept : FType(varInteger) { FData.i64 = v; }
    Variant(qint64 v) noexcept : FType(varInt64) { FData.i64 = v; }
    Variant(long v) noexcept : FType(varInt64) { FData.i64 = v; }
    Variant(double v) noexcept : FType(varDouble) { FData.d = v; }
    Variant(bool v) noexcept : FType(varBoolean) { FData.i64 = v ? 1 : 0; }
    Variant(const QString &v) : FType(varString) { new (&FData.s) QString(v); }
    Variant(QString &&v) noexcept : FType(varString) { new (&FData.s) QString(std::move(v)); }
    Variant(const char *v) : Variant(QString::fromUtf8(v)) {}
    Variant(const QByteArray &v) : FType(varBytes) { new (&FData.b) QByteArray(v); }
    Variant(const QDate &v) noexcept;
    Variant(const QTime &v) noexcept;
    Variant(const QDateTime &v) noexcept;

    static Variant Currency(double value); // rounded to 4 decimals
    static Variant CurrencyFromScaled(qint64 value10000);
    static Variant BCD(qint64 mantissa, int scale); // value = mantissa / 10^scale
    static Variant BCDFromDouble(double value, int scale);
    static Variant Null() noexcept { return Variant(); }
    // For storage code: a value of an integer-backed kind (integers, boolean,
    // currency, date, time, date-time) from its raw payload (see RawInt).
    static Variant FromRawInt(TVarType type, qint64 raw) noexcept
    {
        Variant v;
        v.FType = type;
        v.FData.i64 = raw;
        return v;
    }

    Variant(const Variant &o) : FType(o.FType) { CopyFrom(o); }
    Variant(Variant &&o) noexcept : FType(o.FType) { MoveFrom(std::move(o)); }
    Variant &operator=(const Variant &o);
    Variant &operator=(Variant &&o) noexcept;
    ~Variant() { Destroy(); }

    TVarType Type() const noexcept { return FType; }
    bool IsNull() const noexcept { return FType == varNull; }
    bool IsNumeric() const noexcept; // integers, double, currency, BCD, boolean
    bool IsOrdinal() const noexcept; // integers and boolean
    bool IsString() const noexcept { return FType == varString; }

    // Conversions; each raises EVariantError when the value does not convert.
    qint16 AsSmallint() const;
    int AsInteger() const;
    qint64 AsInt64() const;
    double AsDouble() const;
    bool AsBoolean() const;
    QString AsString() const; // Null -> ""
    QDate AsDate() const;
    QTime AsTime() const;
    QDateTime AsDateTime() const;
    QByteArray AsBytes() const;      // a string gives its UTF-8 bytes
    qint64 AsCurrencyScaled() const; // value * 10000
    // BCD parts (for a non-BCD number: the exact decimal of the value).
    qint64 BCDMantissa() const;
    int BCDScale() const;

    // Raw access without conversion, for code that has checked Type().
    qint64 RawInt() const noexcept { return FData.i64; }
    double RawDouble() const noexcept { return FData.d; }
    const QString &RawString() const noexcept { return FData.s; }
    const QByteArray &RawBytes() const noexcept { return FData.b; }

    // Never raises: unequal when the kinds cannot be compared.
    bool operator==(const Variant &o) const noexcept;
    bool operator!=(const Variant &o) const noexcept { return !(*this == o); }
    bool operator<(const Variant &o) const;    // raises like VarCompare
    Variant operator+(const Variant &o) const; // raises, see above

    // A hash consistent with ==: values that are equal hash alike (numbers
    // hash by value, so 1, 1.0 and currency 1 share a hash).
    size_t Hash(size_t seed = 0) const noexcept;

private:
    void CopyFrom(const Variant &o);
    void MoveFrom(Variant &&o) noexcept;
    void Destroy() noexcept;
    bool isInlineTrivial() const noexcept { return FType != varString && FType != varBytes; }

    union Data
    {
        Data() noexcept : i64(0) {}
        ~Data() {}
        qint64 i64; // integers, boolean, currency (scaled), date (julian day),
                    // time (ms since midnight), date-time (ms since epoch, UTC)
        double d;
        struct
        {
            qint64 mantissa;
            qint32 scale;
        } bcd;
        QString s;
        QByteArray b;
    } FData;
    TVarType FType; // which member of FData holds the value (one byte)
};

inline size_t qHash(const Variant &v, size_t seed = 0) noexcept
{
    return v.Hash(seed);
}

// -1, 0 or 1 by the rules above; raises EVariantError for kinds that cannot be compared.
int VarCompare(const Variant &a, const Variant &b);

// The key comparisons of every view of a keyed table (the tree, its lookup
// editor, the printed tree): VarCompare's answer, and false wherever
// VarCompare raises. So Null equals only Null and stands below every other
// value; 1, 1.0 and the text "1" are one key, 2^53 + 1 and 2^53 two; "oak" and
// 5 are neither equal nor ordered. One rule for all of them, so that a tree and
// its printed report always agree about which records hang together.
// Two integers (the common key) are compared inline: a load makes millions
// of these comparisons.
namespace variant_p {
inline bool BothIntegers(const Variant &A, const Variant &B) noexcept
{
    const auto integer = [](TVarType t) { return (t >= varSmallint && t <= varInt64) || t == varBoolean; };
    return integer(A.Type()) && integer(B.Type());
}
// VarCompare into Result; false (and Result untouched) where it raises.
bool TryCompare(const Variant &A, const Variant &B, int &Result) noexcept;
} // namespace variant_p

inline bool VarValuesEqual(const Variant &A, const Variant &B)
{
    if (variant_p::BothIntegers(A, B))
        return A.RawInt() == B.RawInt();
    int c = 0;
    return variant_p::TryCompare(A, B, c) && c == 0;
}
inline bool VarValuesGreaterOrEqual(const Variant &A, const Variant &B)
{
    if (variant_p::BothIntegers(A, B))
        return A.RawInt() >= B.RawInt();
    int c = 0;
    return variant_p::TryCompare(A, B, c) && c >= 0;
}
inline bool VarValuesGreater(const Variant &A, const Variant &B)
{
    if (variant_p::BothIntegers(A, B))
        return A.RawInt() > B.RawInt();
    int c = 0;
    return variant_p::TryCompare(A, B, c) && c > 0;
}

// The number a text stands for, read as the comparisons read it: an integer
// when it is one, else a double (C locale, surrounding blanks allowed). False
// when the text is no number.
bool VarTextAsNumber(const QString &Text, Variant &Number);

// The platform's helper names.
inline bool VarIsNull(const Variant &v) noexcept
{
    return v.IsNull();
}
inline TVarType VarType(const Variant &v) noexcept
{
    return v.Type();
}
inline QString VarToStr(const Variant &v)
{
    return v.AsString();
}
// Conversion to a given kind; Null stays Null; raises EVariantError.
Variant VarAsType(const Variant &v, TVarType type);
QString VarTypeName(TVarType type);

// ISO 8601 text as a date, time or date-time: the one parser for strings
// converted by Variant, typed into a field and read back from a database.
//   date       yyyy-MM-dd                       (a real calendar day)
//   time       H[H]:mm[:ss[.f]]                 (f: 1 to 9 digits, kept to the ms)
//   date-time  date ("T" | one space) time [zone], or a date alone (its midnight)
//   zone       "Z" | ("+" | "-") hh [[":"] mm]
// Surrounding blanks are ignored. A date-time without a zone is UTC wall-clock,
// the Variant's own convention, never the machine's local time; a zone is
// honoured and the instant converted to UTC. Asked for a date, a date-time
// text gives its date as written. A time takes no zone and no date. Answers
// Null for anything else (and for a kind that is not temporal): the caller
// raises, naming the value.
Variant ParseIsoTemporal(QStringView text, TVarType kind);

// Qt SQL boundary only: the rest of the library never sees a QVariant.
QVariant ToQVariant(const Variant &v);
Variant FromQVariant(const QVariant &v);

} // namespace qmv
