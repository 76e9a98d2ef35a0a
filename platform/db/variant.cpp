/*
 * Implements a tagged value that holds null, a number, text, a date or time, or bytes, and
 * converts, compares, adds and hashes it. The type tag picks the live member of a union, so
 * copying, moving and destroying all go by it. Text is read by two parsers, one for numbers and
 * one for ISO dates and times, which the conversions and the comparison share. Comparison keeps
 * integers and decimals exact among themselves and falls back to doubles when a double meets a
 * decimal. Failed conversions raise EVariantError, while the parsers report failure by false or a
 * Null value.
 */
#include "platform/db/variant.h"

#include <QHashFunctions>
#include <QLocale>
#include <QVariant>
#include <algorithm>
#include <cmath>
#include <limits>

namespace qmv {

namespace {

const QDateTime &epochUtc()
{
    // Built once, on first use. AsDateTime adds a time of day to this instant, so a bare time
    // lands on 1970-01-01.
    static const QDateTime e = QDateTime::fromMSecsSinceEpoch(0, Qt::UTC);
    return e;
}

[[noreturn]] void raiseConvert(const Variant &v, TVarType to)
{
    QString shown = v.Type() == varString ? QStringLiteral("'%1'").arg(v.RawString()) : QString();
    if (v.Type() != varString) {
        // Formatting may itself fail, and that error must not take the place of the conversion
        // error, so the value is then left blank in the message.
        try {
            shown = v.AsString();
        } catch (...) {
        }
    }
    throw EVariantError(QStringLiteral("Could not convert variant of type (%1) %2 into type (%3)")
                            .arg(VarTypeName(v.Type()), shown, VarTypeName(to)));
}

// Booleans count as integers here, so they compare, add and hash by their stored number.
bool isIntKind(TVarType t)
{
    return t == varSmallint || t == varInteger || t == varInt64 || t == varBoolean;
}

bool isTemporal(TVarType t)
{
    return t == varDate || t == varTime || t == varDateTime;
}

// A string as a number: integer when it is one, else a double. Answers false
// when the text does not parse.
bool parseNumber(const QString &s, Variant &out)
{
    const QString t = s.trimmed();
    if (t.isEmpty())
        return false;
    bool ok = false;
    const qint64 i = t.toLongLong(&ok);
    if (ok) {
        // The narrowest of Integer and Int64 is chosen: "12" gives an Integer, "3000000000" an
        // Int64.
        out = (i >= std::numeric_limits<int>::min() && i <= std::numeric_limits<int>::max()) ? Variant(int(i))
                                                                                             : Variant(i);
        return true;
    }
    // Reached for fractions, exponents and integers beyond 64 bits. The C locale keeps the decimal
    // point a dot whatever the user's settings; infinities and NaN are refused, and out stays
    // untouched on failure.
    const double d = QLocale::c().toDouble(t, &ok);
    if (ok && std::isfinite(d)) {
        out = Variant(d);
        return true;
    }
    return false;
}

// ms on a common axis for temporal kinds: date -> its midnight (UTC frame),
// time -> ms since midnight, date-time -> ms since the epoch.
qint64 temporalMs(const Variant &v)
{
    // A date is stored as a julian day, so it is rebased to 1970 and scaled: 1970-01-02 gives
    // 86400000. The other two kinds are already in milliseconds, which makes a bare time compare
    // as a moment on 1970-01-01.
    switch (v.Type()) {
    case varDate: return (v.RawInt() - QDate(1970, 1, 1).toJulianDay()) * 86400000LL;
    case varTime: return v.RawInt();
    default: return v.RawInt();
    }
}

// Digits of an ISO text at [pos, pos + count) as a number, or -1 when any is not a digit.
int isoDigits(QStringView t, qsizetype pos, qsizetype count)
{
    // Text that is too short answers -1 like a non-digit, so callers can probe fixed positions
    // without checking the length first.
    if (pos < 0 || count <= 0 || pos + count > t.size())
        return -1;
    int n = 0;
    for (qsizetype i = pos; i < pos + count; ++i) {
        const char16_t c = t[i].unicode();
        if (c < u'0' || c > u'9')
            return -1;
        n = n * 10 + (c - u'0');
    }
    return n;
}

// yyyy-MM-dd at the start of t: the julian day, or false.
bool parseIsoDate(QStringView t, qint64 &julianDay)
{
    const int y = isoDigits(t, 0, 4), m = isoDigits(t, 5, 2), d = isoDigits(t, 8, 2);
    // The digit checks come first: a day found at position 8 proves the text has ten characters,
    // so reading positions 4 and 7 stays in range. Shape alone is not enough, as 2024-02-30 passes
    // here and fails as a QDate.
    if (y < 0 || m < 0 || d < 0 || t[4] != u'-' || t[7] != u'-')
        return false;
    const QDate date(y, m, d);
    if (!date.isValid())
        return false;
    julianDay = date.toJulianDay();
    return true;
}

// The whole of t as H[H]:mm[:ss[.fraction]]: ms since midnight, or false.
// The fraction may have up to nine digits (servers send microseconds); it is
// rounded to the millisecond, never past 999 so 23:59:59.9999 stays that day.
bool parseIsoTime(QStringView t, int &msOfDay)
{
    // A colon in second place means a one-digit hour, as in 9:05; the later positions all shift
    // with it.
    const qsizetype hourDigits = t.size() > 1 && t[1] == u':' ? 1 : 2;
    const int h = isoDigits(t, 0, hourDigits);
    const int mi = isoDigits(t, hourDigits + 1, 2);
    if (h < 0 || mi < 0 || t[hourDigits] != u':' || h > 23 || mi > 59)
        return false;
    // Just past the minutes: 5 for "09:05", 4 for "9:05". Seconds are optional, but a fraction is
    // accepted only after them.
    qsizetype pos = hourDigits + 3;
    int sec = 0, ms = 0;
    if (pos < t.size()) {
        if (t[pos] != u':')
            return false;
        sec = isoDigits(t, pos + 1, 2);
        if (sec < 0 || sec > 59)
            return false;
        pos += 3;
        if (pos < t.size()) {
            // Nine digits at most also keeps the fraction within an int, since 999999999 is below
            // 2^31.
            const qsizetype digits = t.size() - pos - 1;
            if (t[pos] != u'.' || digits < 1 || digits > 9)
                return false;
            const int fraction = isoDigits(t, pos + 1, digits);
            if (fraction < 0)
                return false;
            // Brings the fraction to milliseconds by its digit count: "5" is multiplied twice to
            // 500, while "123456" is divided three times to 123.456 and rounds to 123.
            double scaled = fraction;
            for (qsizetype i = 3; i < digits; ++i)
                scaled /= 10;
            for (qsizetype i = digits; i < 3; ++i)
                scaled *= 10;
            // Without the cap, .9999 would scale to 999.9, round to 1000 and carry into the next
            // second.
            ms = std::min(999, int(std::lround(scaled)));
        }
    }
    msOfDay = ((h * 60 + mi) * 60 + sec) * 1000 + ms;
    return true;
}

// Where a zone (Z, +hh, +hhmm, +hh:mm and the same with -) ends t, the offset
// east of UTC in ms and the length of its text; zoneLength 0 when there is none.
bool splitIsoZone(QStringView t, qint64 &offsetMs, qsizetype &zoneLength)
{
    offsetMs = 0;
    zoneLength = 0;
    if (t.endsWith(u'Z')) {
        zoneLength = 1;
        return true;
    }
    // a time has no sign of its own, so a + or - starts the zone
    qsizetype sign = -1;
    // The last sign found wins. The scan starts at 1, so a sign at the very front is not taken for
    // a zone and is left for the time parser to refuse.
    for (qsizetype i = 1; i < t.size(); ++i)
        if (t[i] == u'+' || t[i] == u'-')
            sign = i;
    if (sign < 0)
        return true;
    const QStringView zone = t.mid(sign + 1);
    // h stays -1 unless one of the three accepted lengths matches, so a zone such as "+5" fails
    // the check below.
    int h = -1, m = 0;
    if (zone.size() == 2) {
        h = isoDigits(zone, 0, 2);
    } else if (zone.size() == 4) {
        h = isoDigits(zone, 0, 2);
        m = isoDigits(zone, 2, 2);
    } else if (zone.size() == 5 && zone[2] == u':') {
        h = isoDigits(zone, 0, 2);
        m = isoDigits(zone, 3, 2);
    }
    if (h < 0 || m < 0 || h > 23 || m > 59)
        return false;
    // "10:00:00+05:30" gives (5 * 60 + 30) * 60000 = 19800000 and a zone length of 6; "-0800"
    // gives -28800000. The caller subtracts the offset to reach UTC.
    offsetMs = (h * 60LL + m) * 60000LL * (t[sign] == u'-' ? -1 : 1);
    zoneLength = t.size() - sign;
    return true;
}

// Exact decimal comparison of two numbers where possible.
// An integer against a double by their exact values. Through a double, an
// integer beyond 2^53 would equal its neighbours, and equality would stop
// being transitive (and stop agreeing with Hash). A NaN compares as the
// double comparison left it: equal.
int compareIntegerDouble(qint64 i, double d)
{
    constexpr double kTwo63 = 9223372036854775808.0;
    if (std::isnan(d))
        return 0;
    // These two tests also settle the infinities, and they must precede the cast below, because
    // converting a double outside the qint64 range is undefined.
    if (d >= kTwo63)
        return -1;
    if (d < -kTwo63)
        return 1;
    const double whole = std::trunc(d); // in [-2^63, 2^63): fits
    const qint64 w = qint64(whole);
    if (i != w)
        return i < w ? -1 : 1;
    // The whole parts are equal, so the fraction decides. 3 against 3.5 gives -1; -3 against -3.5
    // truncates to -3, which lies above d, and gives 1.
    return d > whole ? -1 : (d < whole ? 1 : 0);
}

int compareNumbers(const Variant &a, const Variant &b)
{
    const TVarType ta = a.Type(), tb = b.Type();
    if (isIntKind(ta) && isIntKind(tb)) {
        const qint64 x = a.RawInt(), y = b.RawInt();
        return x < y ? -1 : (x > y ? 1 : 0);
    }
    if (isIntKind(ta) && tb == varDouble)
        return compareIntegerDouble(a.RawInt(), b.RawDouble());
    // The helper takes the integer first, so the operands are swapped and the sign is turned back.
    if (ta == varDouble && isIntKind(tb))
        return -compareIntegerDouble(b.RawInt(), a.RawDouble());
    if ((ta == varCurrency || ta == varBCD || isIntKind(ta)) && (tb == varCurrency || tb == varBCD || isIntKind(tb))) {
        // both exact decimals: bring to a common scale when it fits
        const qint64 ma = a.BCDMantissa(), mb = b.BCDMantissa();
        const int sa = a.BCDScale(), sb = b.BCDScale();
        // The smaller scale is multiplied up: BCD 1.5 (15, scale 1) against Currency 1.5 (15000,
        // scale 4) becomes 15 * 1000 against 15000, which is equal. A 64-bit mantissa times 10^18
        // stays below 2^127, so the wide products cannot overflow.
        const int s = std::max(sa, sb);
        __int128 x = __int128(ma) * kBCDPow10[s - sa];
        __int128 y = __int128(mb) * kBCDPow10[s - sb];
        return x < y ? -1 : (x > y ? 1 : 0);
    }
    // Left for a double against a Currency or BCD. When a NaN takes part both tests are false and
    // the answer is 0.
    const double x = a.AsDouble(), y = b.AsDouble();
    return x < y ? -1 : (x > y ? 1 : 0);
}

} // namespace

// Reads text as the requested kind and answers Null when it does not fit, so callers choose their
// own error. A time must stand alone, without a date or zone. A date-time without a zone is taken
// as UTC.
Variant ParseIsoTemporal(QStringView text, TVarType kind)
{
    const QStringView t = text.trimmed();
    if (kind == varTime) {
        int ms = 0;
        return parseIsoTime(t, ms) ? Variant::FromRawInt(varTime, ms) : Variant();
    }
    if (kind != varDate && kind != varDateTime)
        return Variant();
    qint64 julianDay = 0;
    if (t.size() < 10 || !parseIsoDate(t, julianDay))
        return Variant();
    const qint64 dayMs = (julianDay - QDate(1970, 1, 1).toJulianDay()) * 86400000LL;
    // A bare date asked of as a date-time becomes its midnight.
    if (t.size() == 10)
        return kind == varDate ? Variant::FromRawInt(varDate, julianDay) : Variant::FromRawInt(varDateTime, dayMs);
    if (t[10] != u'T' && t[10] != u' ')
        return Variant();
    // The zone is cut off first, since the time parser accepts nothing after the fraction. Time
    // and zone are checked even when just the date is wanted, so "2024-01-01T25:00" gives Null for
    // both kinds.
    QStringView rest = t.mid(11);
    qint64 offsetMs = 0;
    qsizetype zoneLength = 0;
    if (!splitIsoZone(rest, offsetMs, zoneLength))
        return Variant();
    int msOfDay = 0;
    if (!parseIsoTime(rest.chopped(zoneLength), msOfDay))
        return Variant();
    // a date asked of a date-time keeps the day as written, whatever its zone
    if (kind == varDate)
        return Variant::FromRawInt(varDate, julianDay);
    // Subtracting the offset moves the written time to UTC: 2024-01-01T01:00+02:00 is stored as
    // 2023-12-31T23:00.
    return Variant::FromRawInt(varDateTime, dayMs + msOfDay - offsetMs);
}

// An invalid date becomes Null rather than a Date with a meaningless day; the time and date-time
// constructors follow the same rule.
Variant::Variant(const QDate &v) noexcept : FType(v.isValid() ? varDate : varNull)
{
    FData.i64 = v.isValid() ? v.toJulianDay() : 0;
}

Variant::Variant(const QTime &v) noexcept : FType(v.isValid() ? varTime : varNull)
{
    FData.i64 = v.isValid() ? v.msecsSinceStartOfDay() : 0;
}

// Only the instant is kept, not the zone of v: 10:00 at +02:00 reads back through AsDateTime as
// 08:00 UTC.
Variant::Variant(const QDateTime &v) noexcept : FType(v.isValid() ? varDateTime : varNull)
{
    FData.i64 = v.isValid() ? v.toMSecsSinceEpoch() : 0;
}

Variant Variant::Currency(double value)
{
    // The limit times 10000 is 9.2e18, just inside qint64, so the rounding below cannot overflow.
    // 1.23456 is kept as 12346, that is 1.2346.
    if (!std::isfinite(value) || std::fabs(value) > 9.2e14)
        throw EVariantError(QStringLiteral("Currency value out of range: %1").arg(value));
    return CurrencyFromScaled(qint64(std::llround(value * 10000.0)));
}

// Takes the stored form as it is, in ten-thousandths, so 12345 means 1.2345. No range check or
// rounding takes place.
Variant Variant::CurrencyFromScaled(qint64 value10000)
{
    Variant v;
    v.FType = varCurrency;
    v.FData.i64 = value10000;
    return v;
}

// The value is mantissa / 10^scale, so 150 with scale 2 is 1.50. Trailing zeros are kept, not
// reduced. The scale later indexes kBCDPow10, and 10^18 is the largest power of ten a qint64 can
// hold, hence the range.
Variant Variant::BCD(qint64 mantissa, int scale)
{
    if (scale < 0 || scale > 18)
        throw EVariantError(QStringLiteral("BCD scale out of range: %1").arg(scale));
    Variant v;
    v.FType = varBCD;
    v.FData.bcd.mantissa = mantissa;
    v.FData.bcd.scale = scale;
    return v;
}

Variant Variant::BCDFromDouble(double value, int scale)
{
    if (scale < 0 || scale > 18)
        throw EVariantError(QStringLiteral("BCD scale out of range: %1").arg(scale));
    // The scale must be checked before this line, as it indexes the table. The bound on m then
    // keeps llround within qint64; halves round away from zero.
    const double m = value * double(kBCDPow10[scale]);
    if (!std::isfinite(m) || std::fabs(m) > 9.2e18)
        throw EVariantError(QStringLiteral("BCD value out of range: %1").arg(value));
    return BCD(qint64(std::llround(m)), scale);
}

// Builds the content in raw storage and leaves FType alone. The caller must set the tag to match,
// and no live string or byte array may be in the union, or it would be overwritten without being
// released.
void Variant::CopyFrom(const Variant &o)
{
    if (o.FType == varString)
        new (&FData.s) QString(o.FData.s);
    else if (o.FType == varBytes)
        new (&FData.b) QByteArray(o.FData.b);
    else
        FData.bcd = o.FData.bcd;
}

// Follows the same preconditions as CopyFrom. The source keeps its tag, and its moved-from string
// or byte array remains a live object that still has to be destroyed.
void Variant::MoveFrom(Variant &&o) noexcept
{
    if (o.FType == varString)
        new (&FData.s) QString(std::move(o.FData.s));
    else if (o.FType == varBytes)
        new (&FData.b) QByteArray(std::move(o.FData.b));
    else
        FData.bcd = o.FData.bcd;
}

// Ends the life of a string or byte array; other kinds own nothing. The tag is not reset, so new
// content and its tag must follow before the value is used or destroyed again.
void Variant::Destroy() noexcept
{
    if (FType == varString)
        FData.s.~QString();
    else if (FType == varBytes)
        FData.b.~QByteArray();
}

Variant &Variant::operator=(const Variant &o)
{
    if (this != &o) {
        // Between two strings the live QString is assigned in place, with no teardown and rebuild.
        if (FType == varString && o.FType == varString) {
            FData.s = o.FData.s;
            return *this;
        }
        // The copy is complete before the old content is destroyed, so a failure while copying
        // leaves this value as it was.
        Variant copy(o);
        Destroy();
        FType = copy.FType;
        MoveFrom(std::move(copy));
    }
    return *this;
}

Variant &Variant::operator=(Variant &&o) noexcept
{
    // Without this test a self-move would destroy the content and then move from the destroyed
    // object.
    if (this != &o) {
        Destroy();
        FType = o.FType;
        MoveFrom(std::move(o));
    }
    return *this;
}

// Goes by type, not content: Booleans are numeric, while the string "12" is not and is parsed
// separately by comparison and addition.
bool Variant::IsNumeric() const noexcept
{
    switch (FType) {
    case varSmallint:
    case varInteger:
    case varInt64:
    case varDouble:
    case varCurrency:
    case varBCD:
    case varBoolean: return true;
    default: return false;
    }
}

bool Variant::IsOrdinal() const noexcept
{
    return isIntKind(FType);
}

qint64 Variant::AsInt64() const
{
    switch (FType) {
    case varSmallint:
    case varInteger:
    case varInt64:
    case varBoolean: return FData.i64;
    case varDouble: {
        // Halves round away from zero, 2.5 to 3 and -2.5 to -3. The range test has to come before
        // the cast, which is undefined for values a qint64 cannot hold.
        const double d = std::round(FData.d);
        if (!std::isfinite(d) || d < -9.2233720368547e18 || d > 9.2233720368547e18)
            raiseConvert(*this, varInt64);
        return qint64(d);
    }
    case varCurrency: return qint64(std::llround(double(FData.i64) / 10000.0));
    case varBCD: return qint64(std::llround(double(FData.bcd.mantissa) / double(kBCDPow10[FData.bcd.scale])));
    case varString: {
        Variant n;
        if (!parseNumber(FData.s, n))
            raiseConvert(*this, varInt64);
        // The parsed value is never a string, so this second call ends there: "3.7" becomes the
        // double 3.7 and then 4.
        return n.AsInt64();
    }
    default: raiseConvert(*this, varInt64);
    }
}

int Variant::AsInteger() const
{
    // All conversion and rounding is left to AsInt64; this adds the narrower range and raises
    // instead of truncating.
    const qint64 v = AsInt64();
    if (v < std::numeric_limits<int>::min() || v > std::numeric_limits<int>::max())
        raiseConvert(*this, varInteger);
    return int(v);
}

qint16 Variant::AsSmallint() const
{
    const qint64 v = AsInt64();
    if (v < -32768 || v > 32767)
        raiseConvert(*this, varSmallint);
    return qint16(v);
}

double Variant::AsDouble() const
{
    switch (FType) {
    case varSmallint:
    case varInteger:
    case varInt64:
    case varBoolean: return double(FData.i64);
    case varDouble: return FData.d;
    case varCurrency: return double(FData.i64) / 10000.0;
    case varBCD: return double(FData.bcd.mantissa) / double(kBCDPow10[FData.bcd.scale]);
    case varString: {
        Variant n;
        if (!parseNumber(FData.s, n))
            raiseConvert(*this, varDouble);
        return n.AsDouble();
    }
    // Dates and times have no numeric form here and raise, as do Null and bytes.
    case varDate:
    case varTime:
    case varDateTime:
    default: raiseConvert(*this, varDouble);
    }
}

bool Variant::AsBoolean() const
{
    switch (FType) {
    case varSmallint:
    case varInteger:
    case varInt64:
    case varBoolean:
    // Tests the scaled value, so any nonzero fraction counts as true: Currency 0.5 is stored as
    // 5000. Nothing is rounded to a whole number first.
    case varCurrency: return FData.i64 != 0;
    case varBCD: return FData.bcd.mantissa != 0;
    case varDouble: return FData.d != 0.0;
    case varString: {
        const QString t = FData.s.trimmed();
        if (t.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0)
            return true;
        if (t.compare(QLatin1String("false"), Qt::CaseInsensitive) == 0)
            return false;
        // Other text has to be a number: "0" is false, "0.5" is true, and "yes" or an empty string
        // raises.
        Variant n;
        if (parseNumber(t, n))
            return n.AsBoolean();
        raiseConvert(*this, varBoolean);
    }
    default: raiseConvert(*this, varBoolean);
    }
}

QString Variant::AsString() const
{
    switch (FType) {
    case varNull: return QString();
    case varSmallint:
    case varInteger:
    case varInt64: return QString::number(FData.i64);
    case varBoolean: return FData.i64 ? QStringLiteral("True") : QStringLiteral("False");
    // Fifteen significant digits hide binary noise, so 0.1 + 0.2 reads as 0.3.
    case varDouble: return QString::number(FData.d, 'g', 15);
    case varCurrency:
    case varBCD: {
        const qint64 m = FType == varCurrency ? FData.i64 : FData.bcd.mantissa;
        const int scale = FType == varCurrency ? 4 : FData.bcd.scale;
        const bool neg = m < 0;
        // Negated as unsigned, because the lowest qint64 has no positive counterpart.
        const quint64 a = neg ? quint64(0) - quint64(m) : quint64(m);
        QString whole = QString::number(a / quint64(kBCDPow10[scale]));
        // The padding keeps leading zeros of the fraction. For mantissa -1050 and scale 3 the
        // whole part is 1 and the remainder 50 becomes "050"; trimming gives "05" and the result
        // is "-1.05". Unpadded, it would read as -1.5.
        QString frac =
            scale ? QString::number(a % quint64(kBCDPow10[scale])).rightJustified(scale, QLatin1Char('0')) : QString();
        while (!frac.isEmpty() && frac.endsWith(QLatin1Char('0')))
            frac.chop(1);
        QString r = neg ? QStringLiteral("-") + whole : whole;
        if (!frac.isEmpty())
            r += QLatin1Char('.') + frac;
        return r;
    }
    case varString: return FData.s;
    case varDate: return QDate::fromJulianDay(FData.i64).toString(Qt::ISODate);
    case varTime: {
        const QTime t = QTime::fromMSecsSinceStartOfDay(int(FData.i64));
        return t.msec() ? t.toString(Qt::ISODateWithMs) : t.toString(Qt::ISODate);
    }
    case varDateTime: {
        // Written in UTC without a zone mark. ParseIsoTemporal reads unmarked text as UTC, so the
        // text converts back to the same instant.
        const QDateTime dt = QDateTime::fromMSecsSinceEpoch(FData.i64, Qt::UTC);
        return dt.toString(dt.time().msec() ? QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz")
                                            : QStringLiteral("yyyy-MM-ddTHH:mm:ss"));
    }
    case varBytes: return QString::fromUtf8(FData.b);
    }
    return QString();
}

QDate Variant::AsDate() const
{
    switch (FType) {
    case varDate: return QDate::fromJulianDay(FData.i64);
    case varDateTime: return QDateTime::fromMSecsSinceEpoch(FData.i64, Qt::UTC).date();
    case varString: {
        // A Null from the parser means the text did not fit, and control then falls to the error
        // below. A date-time text is accepted and gives the day as written, whereas a DateTime
        // value gives its day in UTC.
        const Variant v = ParseIsoTemporal(FData.s, varDate);
        if (!v.IsNull())
            return v.AsDate();
        break;
    }
    default: break;
    }
    raiseConvert(*this, varDate);
}

QTime Variant::AsTime() const
{
    switch (FType) {
    case varTime: return QTime::fromMSecsSinceStartOfDay(int(FData.i64));
    case varDateTime: return QDateTime::fromMSecsSinceEpoch(FData.i64, Qt::UTC).time();
    case varString: {
        // Only a bare time parses here. The text of a date-time raises, although a DateTime value
        // yields its time of day.
        const Variant v = ParseIsoTemporal(FData.s, varTime);
        if (!v.IsNull())
            return v.AsTime();
        break;
    }
    default: break;
    }
    raiseConvert(*this, varTime);
}

QDateTime Variant::AsDateTime() const
{
    switch (FType) {
    case varDateTime: return QDateTime::fromMSecsSinceEpoch(FData.i64, Qt::UTC);
    case varDate: return QDate::fromJulianDay(FData.i64).startOfDay(Qt::UTC);
    case varTime: return epochUtc().addMSecs(FData.i64);
    case varString: {
        // A zone in the text is applied by the parser, so the result is in UTC like that of the
        // other cases.
        const Variant v = ParseIsoTemporal(FData.s, varDateTime);
        if (!v.IsNull())
            return v.AsDateTime();
        break;
    }
    default: break;
    }
    raiseConvert(*this, varDateTime);
}

// Text becomes UTF-8, matching the way AsString reads bytes back. Null gives an empty array
// instead of raising; numbers and temporal values raise.
QByteArray Variant::AsBytes() const
{
    switch (FType) {
    case varNull: return QByteArray();
    case varBytes: return FData.b;
    case varString: return FData.s.toUtf8();
    default: raiseConvert(*this, varBytes);
    }
}

qint64 Variant::AsCurrencyScaled() const
{
    switch (FType) {
    case varCurrency: return FData.i64;
    case varSmallint:
    case varInteger:
    case varInt64:
    case varBoolean: {
        // The bounds are the qint64 limits divided by 10000, so the multiplication cannot
        // overflow.
        if (FData.i64 > 922337203685477LL || FData.i64 < -922337203685477LL)
            raiseConvert(*this, varCurrency);
        return FData.i64 * 10000;
    }
    case varBCD: {
        const int s = FData.bcd.scale;
        if (s <= 4) {
            qint64 r;
            if (__builtin_mul_overflow(FData.bcd.mantissa, kBCDPow10[4 - s], &r))
                raiseConvert(*this, varCurrency);
            return r;
        }
        // More than four decimals must be rounded, halves away from zero. For 123456 with scale 5,
        // div is 10, q is 12345 and r is 6; 12 >= 10 adds one and gives 12346. The sign is taken
        // from the mantissa, since q may be 0.
        const qint64 div = kBCDPow10[s - 4];
        const qint64 q = FData.bcd.mantissa / div, r = FData.bcd.mantissa % div;
        return q + (2 * std::llabs(r) >= div ? (FData.bcd.mantissa < 0 ? -1 : 1) : 0);
    }
    default: return Variant::Currency(AsDouble()).FData.i64;
    }
}

// Forms a pair with BCDScale: the value is this mantissa over 10 to that scale, so both functions
// must treat a type alike. Types with no decimal form of their own go through a double and are
// rounded to four places.
qint64 Variant::BCDMantissa() const
{
    switch (FType) {
    case varBCD: return FData.bcd.mantissa;
    case varCurrency: return FData.i64;
    case varSmallint:
    case varInteger:
    case varInt64:
    case varBoolean: return FData.i64;
    default: {
        const double d = AsDouble();
        return Variant::BCDFromDouble(d, 4).FData.bcd.mantissa;
    }
    }
}

int Variant::BCDScale() const
{
    switch (FType) {
    case varBCD: return FData.bcd.scale;
    case varCurrency: return 4;
    case varSmallint:
    case varInteger:
    case varInt64:
    case varBoolean: return 0;
    default: return 4;
    }
}

bool Variant::operator==(const Variant &o) const noexcept
{
    // Within one type the stored content decides directly. BCD leaves the switch for the scaled
    // comparison, where 1.50 equals 1.5.
    if (FType == o.FType) {
        switch (FType) {
        case varNull: return true;
        case varString: return FData.s == o.FData.s;
        case varBytes: return FData.b == o.FData.b;
        case varDouble: return FData.d == o.FData.d;
        case varBCD: break; // different scales may be equal
        default: return FData.i64 == o.FData.i64;
        }
    }
    if (FType == varNull || o.FType == varNull)
        return false;
    // Values that cannot be compared raise in VarCompare; here that means unequal, which also
    // keeps the noexcept promise. Types may differ and still match, as the string "5" does with
    // the number 5.
    try {
        return VarCompare(*this, o) == 0;
    } catch (...) {
        return false;
    }
}

bool Variant::operator<(const Variant &o) const
{
    return VarCompare(*this, o) < 0;
}

// Orders two values as -1, 0 or 1. Null stands before everything else and equals Null. The pair of
// types picks the rule, and a pair without one raises, such as bytes against a number.
int VarCompare(const Variant &a, const Variant &b)
{
    const TVarType ta = a.Type(), tb = b.Type();
    if (ta == varNull || tb == varNull)
        return ta == tb ? 0 : (ta == varNull ? -1 : 1);
    if (a.IsNumeric() && b.IsNumeric())
        return compareNumbers(a, b);
    // Two strings compare as text even when both hold digits, so "10" comes before "9". Against
    // the number 9, the same "10" is parsed and comes after it.
    if (ta == varString && tb == varString) {
        const int c = a.RawString().compare(b.RawString(), Qt::CaseSensitive);
        return c < 0 ? -1 : (c > 0 ? 1 : 0);
    }
    if ((ta == varString && b.IsNumeric()) || (a.IsNumeric() && tb == varString)) {
        const Variant &s = ta == varString ? a : b;
        Variant n;
        if (!parseNumber(s.RawString(), n))
            throw EVariantError(
                QStringLiteral("Could not compare '%1' with a number: it is not a number").arg(s.RawString()));
        // The parsed value takes the string's place on its own side, so the sign needs no turning.
        return ta == varString ? compareNumbers(n, b) : compareNumbers(a, n);
    }
    if (isTemporal(ta) && isTemporal(tb)) {
        const qint64 x = temporalMs(a), y = temporalMs(b);
        return x < y ? -1 : (x > y ? 1 : 0);
    }
    if ((isTemporal(ta) && tb == varString) || (ta == varString && isTemporal(tb))) {
        const Variant &s = ta == varString ? a : b;
        // The text is read as the other side's kind. "2024-01-01T15:00" equals the Date
        // 2024-01-01, because the time is dropped, but is later than that day's midnight as a
        // DateTime.
        const TVarType kind = ta == varString ? tb : ta;
        const Variant t = ParseIsoTemporal(s.RawString(), kind);
        if (t.IsNull())
            throw EVariantError(
                QStringLiteral("Could not compare '%1' with a %2").arg(s.RawString(), VarTypeName(kind)));
        return ta == varString ? VarCompare(t, b) : VarCompare(a, t);
    }
    if (ta == varBytes && tb == varBytes) {
        const int c = a.RawBytes().compare(b.RawBytes());
        return c < 0 ? -1 : (c > 0 ? 1 : 0);
    }
    throw EVariantError(QStringLiteral("Could not compare a %1 with a %2").arg(VarTypeName(ta), VarTypeName(tb)));
}

// Turns a failed comparison into false for callers that must not throw. Result is written only on
// success.
bool variant_p::TryCompare(const Variant &A, const Variant &B, int &Result) noexcept
{
    try {
        Result = VarCompare(A, B);
        return true;
    } catch (...) {
        return false;
    }
}

bool VarTextAsNumber(const QString &Text, Variant &Number)
{
    return parseNumber(Text, Number);
}

// Null on either side gives Null. Two strings are joined, so "1" + "2" is "12", but a string
// beside a number is parsed, so "1" + 2 is 3. Among numbers a double outranks the rest, and
// Currency outranks BCD and integers.
Variant Variant::operator+(const Variant &o) const
{
    const TVarType ta = Type(), tb = o.Type();
    if (ta == varNull || tb == varNull)
        return Variant();
    if (ta == varString && tb == varString)
        return Variant(RawString() + o.RawString());
    Variant x = *this, y = o;
    if (ta == varString && !parseNumber(RawString(), x))
        throw EVariantError(QStringLiteral("Could not add '%1' to a number").arg(RawString()));
    if (tb == varString && !parseNumber(o.RawString(), y))
        throw EVariantError(QStringLiteral("Could not add '%1' to a number").arg(o.RawString()));
    if (!x.IsNumeric() || !y.IsNumeric())
        throw EVariantError(QStringLiteral("Could not add a %1 and a %2").arg(VarTypeName(ta), VarTypeName(tb)));
    const TVarType kx = x.Type(), ky = y.Type();
    if (kx == varDouble || ky == varDouble)
        return Variant(x.AsDouble() + y.AsDouble());
    if (isIntKind(kx) && isIntKind(ky)) {
        const qint64 a = x.RawInt(), b = y.RawInt();
        qint64 r;
        // An integer sum beyond 64 bits continues as a double, giving up exactness rather than
        // raising.
        if (__builtin_add_overflow(a, b, &r))
            return Variant(double(a) + double(b));
        // Relies on Smallint, Integer and Int64 being declared in widening order. Booleans are
        // ranked as Smallint so that their own place in the enumeration does not count. Two
        // Integers of 2000000000 give an Int64, while an Int64 operand keeps even a small sum
        // Int64.
        const TVarType wide = std::max(kx == varBoolean ? varSmallint : kx, ky == varBoolean ? varSmallint : ky);
        if (wide == varSmallint && r >= -32768 && r <= 32767)
            return Variant(int(r)); // small integers add up as integers
        if (wide <= varInteger && r >= std::numeric_limits<int>::min() && r <= std::numeric_limits<int>::max())
            return Variant(int(r));
        return Variant(r);
    }
    if (kx == varCurrency || ky == varCurrency) {
        // A BCD operand is rounded to four decimals before adding. Overflow raises here, whereas
        // integer and BCD sums turn into doubles.
        const qint64 a = x.AsCurrencyScaled(), b = y.AsCurrencyScaled();
        qint64 r;
        if (__builtin_add_overflow(a, b, &r))
            throw EVariantError(QStringLiteral("Currency overflow"));
        return CurrencyFromScaled(r);
    }
    // BCD with BCD or integer
    const int s = std::max(x.BCDScale(), y.BCDScale());
    // For 1.5 (15, scale 1) and 0.25 (25, scale 2) the common scale is 2 and the sum 150 + 25 =
    // 175, that is 1.75. The wide type holds both products and their sum.
    __int128 r = __int128(x.BCDMantissa()) * kBCDPow10[s - x.BCDScale()]
                 + __int128(y.BCDMantissa()) * kBCDPow10[s - y.BCDScale()];
    if (r > std::numeric_limits<qint64>::max() || r < std::numeric_limits<qint64>::min())
        return Variant(x.AsDouble() + y.AsDouble());
    return BCD(qint64(r), s);
}

size_t Variant::Hash(size_t seed) const noexcept
{
    switch (FType) {
    case varNull: return ::qHash(quint64(0x9e37), seed);
    case varString: return ::qHash(FData.s, seed);
    case varBytes: return ::qHash(FData.b, seed);
    // Hashed on the common time axis, so a date and the date-time of its midnight agree, as they
    // do in comparison.
    case varDate:
    case varTime:
    case varDateTime: return ::qHash(qint64(temporalMs(*this)), seed ^ 0x51);
    case varSmallint:
    case varInteger:
    case varInt64:
    case varBoolean: return ::qHash(FData.i64, seed);
    default: {
        // numbers that equal an integer hash as that integer
        const double d = FType == varDouble
                             ? FData.d
                             : (FType == varCurrency ? double(FData.i64) / 10000.0
                                                     : double(FData.bcd.mantissa) / double(kBCDPow10[FData.bcd.scale]));
        // (the bounds are -2^63 and 2^63: every such integral double is an integer it equals)
        if (std::isfinite(d) && d == std::floor(d) && d >= -9223372036854775808.0 && d < 9223372036854775808.0)
            return ::qHash(qint64(d), seed);
        // Fractions hash as doubles, so 1.5 as a Double and 1.50 as a BCD give the same hash.
        return ::qHash(d, seed);
    }
    }
}

// Null passes through unchanged whatever the target, so a missing value stays missing instead of
// raising or becoming zero.
Variant VarAsType(const Variant &v, TVarType type)
{
    if (v.IsNull() || v.Type() == type)
        return v;
    switch (type) {
    case varNull: return Variant();
    case varSmallint: return Variant(v.AsSmallint());
    case varInteger: return Variant(v.AsInteger());
    case varInt64: return Variant(v.AsInt64());
    case varDouble: return Variant(v.AsDouble());
    case varCurrency: return Variant::CurrencyFromScaled(v.AsCurrencyScaled());
    case varBCD:
        if (v.Type() == varString) {
            Variant n;
            if (!parseNumber(v.RawString(), n))
                raiseConvert(v, varBCD);
            if (n.Type() == varDouble) {
                const QString t = v.RawString().trimmed();
                // The scale is taken from the digits as written: "12.345" has its dot at 2 and a
                // length of 6, so the scale is 3 and the mantissa 12345. With an exponent the
                // digit count says nothing about the scale, and six places are used.
                const int dot = t.indexOf(QLatin1Char('.'));
                int scale = dot < 0 ? 0 : int(t.size() - dot - 1);
                if (t.contains(QLatin1Char('e'), Qt::CaseInsensitive) || scale > 18)
                    scale = 6;
                return Variant::BCDFromDouble(n.AsDouble(), scale);
            }
            return Variant::BCD(n.AsInt64(), 0);
        }
        // A double does not carry a count of decimals, so it gets six. The remaining types supply
        // their own pair below, or raise from BCDMantissa.
        if (v.Type() == varDouble)
            return Variant::BCDFromDouble(v.AsDouble(), 6);
        return Variant::BCD(v.BCDMantissa(), v.BCDScale());
    case varBoolean: return Variant(v.AsBoolean());
    case varString: return Variant(v.AsString());
    case varDate: return Variant(v.AsDate());
    case varTime: return Variant(v.AsTime());
    case varDateTime: return Variant(v.AsDateTime());
    case varBytes: return Variant(v.AsBytes());
    }
    return v;
}

QString VarTypeName(TVarType type)
{
    switch (type) {
    case varNull: return QStringLiteral("Null");
    case varSmallint: return QStringLiteral("Smallint");
    case varInteger: return QStringLiteral("Integer");
    case varInt64: return QStringLiteral("Int64");
    case varDouble: return QStringLiteral("Double");
    case varCurrency: return QStringLiteral("Currency");
    case varBCD: return QStringLiteral("BCD");
    case varBoolean: return QStringLiteral("Boolean");
    case varString: return QStringLiteral("String");
    case varDate: return QStringLiteral("Date");
    case varTime: return QStringLiteral("Time");
    case varDateTime: return QStringLiteral("DateTime");
    case varBytes: return QStringLiteral("Bytes");
    }
    return QStringLiteral("Unknown");
}

QVariant ToQVariant(const Variant &v)
{
    switch (v.Type()) {
    case varNull: return QVariant();
    case varSmallint:
    case varInteger: return QVariant(int(v.RawInt()));
    case varInt64: return QVariant(qlonglong(v.RawInt()));
    case varBoolean: return QVariant(v.RawInt() != 0);
    case varDouble: return QVariant(v.RawDouble());
    // Decimals leave as doubles, so a trip through QVariant and back yields a Double. A Smallint
    // likewise returns as an Integer.
    case varCurrency:
    case varBCD: return QVariant(v.AsDouble());
    case varString: return QVariant(v.RawString());
    case varDate: return QVariant(v.AsDate());
    case varTime: return QVariant(v.AsTime());
    case varDateTime: return QVariant(v.AsDateTime());
    case varBytes: return QVariant(v.RawBytes());
    }
    return QVariant();
}

Variant FromQVariant(const QVariant &v)
{
    if (!v.isValid() || v.isNull())
        return Variant();
    switch (v.typeId()) {
    case QMetaType::Bool: return Variant(v.toBool());
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Char:
    case QMetaType::SChar:
    case QMetaType::UChar: return Variant(qint16(v.toInt()));
    case QMetaType::Int: return Variant(v.toInt());
    // Unsigned int goes to the 64-bit kind too, as 4000000000 would not fit an Integer.
    case QMetaType::UInt:
    case QMetaType::Long:
    case QMetaType::LongLong:
    case QMetaType::ULong:
    case QMetaType::ULongLong: return Variant(qint64(v.toLongLong()));
    case QMetaType::Double:
    case QMetaType::Float: return Variant(v.toDouble());
    case QMetaType::QString: return Variant(v.toString());
    case QMetaType::QByteArray: return Variant(v.toByteArray());
    case QMetaType::QDate: return Variant(v.toDate());
    case QMetaType::QTime: return Variant(v.toTime());
    case QMetaType::QDateTime: return Variant(v.toDateTime());
    default:
        // Types without a case of their own are carried as text if Qt can convert them, and raise
        // otherwise.
        if (v.canConvert<QString>())
            return Variant(v.toString());
        throw EVariantError(QStringLiteral("Unsupported value type %1").arg(QString::fromLatin1(v.typeName())));
    }
}

} // namespace qmv
