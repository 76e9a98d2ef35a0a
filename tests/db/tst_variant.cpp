// Variant comparison, conversion and addition rules, as tables of cases.
#include "platform/db/variant.h"
#include "scopedtimezone.h"
#include "tests/db/keypairs.h"

#include <QTest>
#include <QVariant>

using namespace qmv;

// QtTest carries column values through the metatype system, so this declaration has to come before
// the first addColumn or QFETCH of a Variant. It sits at global scope with the qualified name
// because the macro specialises a template there.
Q_DECLARE_METATYPE(qmv::Variant)

class tst_Variant : public QObject
{
    Q_OBJECT
private slots:
    // QtTest pairs slots by name: X_data runs first and fills a table, then X runs once for each
    // row. Renaming one slot of a pair without the other breaks the link, and the QFETCH calls
    // then find no data.
    void compare_data();
    void compare();
    void equalityNeverRaises();
    void keyComparisons_data();
    void keyComparisons();
    void convert_data();
    void convert();
    void add_data();
    void add();
    void hashFollowsEquality();
    void qvariantRoundTrip_data();
    void qvariantRoundTrip();
    void compactSize();
    void parseIsoTemporal_data();
    void parseIsoTemporal();
};

// expected: -1, 0, 1, or 2 for "raises EVariantError"
void tst_Variant::compare_data()
{
    QTest::addColumn<Variant>("a");
    QTest::addColumn<Variant>("b");
    QTest::addColumn<int>("expected");
    QTest::newRow("nullEqualsNull") << Variant() << Variant() << 0;
    QTest::newRow("nullBeforeInteger") << Variant() << Variant(-5) << -1;
    // A Variant built from a null QString is still a string, so it ranks above Null instead of
    // equalling it.
    QTest::newRow("nullBeforeString") << Variant() << Variant(QString()) << -1;
    QTest::newRow("integerAfterNull") << Variant(0) << Variant() << 1;
    QTest::newRow("smallintEqualsInt64") << Variant(qint16(7)) << Variant(qint64(7)) << 0;
    QTest::newRow("integerEqualsDouble") << Variant(1) << Variant(1.0) << 0;
    QTest::newRow("integerBelowDouble") << Variant(1) << Variant(1.5) << -1;
    QTest::newRow("currencyEqualsInteger") << Variant::Currency(3.0) << Variant(3) << 0;
    // Unscaled value and scale: 1050 at scale 3 is 1.050, and 105 at scale 2 is 1.05, so the two
    // are equal although their digits differ.
    QTest::newRow("bcdScalesCompareExactly") << Variant::BCD(1050, 3) << Variant::BCD(105, 2) << 0;
    // 1.2345 against 1.2346: the difference lies in the fourth decimal, so rounding either side to
    // fewer places would lose it.
    QTest::newRow("bcdAgainstCurrency") << Variant::BCD(12345, 4) << Variant::Currency(1.2346) << -1;
    // Compared as text, "10" would sort before "9"; the expected 1 shows that the string is read
    // as a number when the other side is one.
    QTest::newRow("numericStringAgainstInteger") << Variant("10") << Variant(9) << 1;
    QTest::newRow("integerAgainstNumericString") << Variant(10) << Variant(" 10 ") << 0;
    QTest::newRow("floatStringAgainstInteger") << Variant("2.5") << Variant(2) << 1;
    QTest::newRow("textAgainstIntegerRaises") << Variant("abc") << Variant(1) << 2;
    // Empty text is not taken as zero or as Null; it raises like any other text that isn't a
    // number.
    QTest::newRow("emptyStringAgainstIntegerRaises") << Variant("") << Variant(1) << 2;
    // Lowercase 'a' has a higher code than 'B', so the result is 1; ignoring case would give -1.
    QTest::newRow("stringsCaseSensitive") << Variant("a") << Variant("B") << 1;
    QTest::newRow("stringsEqual") << Variant("abc") << Variant("abc") << 0;
    // The date counts as midnight of its day, one second before the other value. Comparing the day
    // alone would give 0.
    QTest::newRow("dateBeforeLaterDateTime")
        << Variant(QDate(2020, 1, 1)) << Variant(QDateTime(QDate(2020, 1, 1), QTime(0, 0, 1), Qt::UTC)) << -1;
    QTest::newRow("dateAgainstIsoString") << Variant(QDate(2020, 5, 17)) << Variant("2020-05-17") << 0;
    QTest::newRow("dateAgainstTextRaises") << Variant(QDate(2020, 5, 17)) << Variant("soon") << 2;
    QTest::newRow("bytesAgainstBytes") << Variant(QByteArray("a")) << Variant(QByteArray("b")) << -1;
    // Unlike a string, a byte array holding the digit 1 is not read as a number.
    QTest::newRow("bytesAgainstIntegerRaises") << Variant(QByteArray("1")) << Variant(1) << 2;
    QTest::newRow("booleanAsNumber") << Variant(true) << Variant(1) << 0;
    QTest::newRow("dateAgainstIntegerRaises") << Variant(QDate(2020, 1, 1)) << Variant(1) << 2;
}

void tst_Variant::compare()
{
    QFETCH(Variant, a);
    QFETCH(Variant, b);
    QFETCH(int, expected);
    // Where VarCompare raises, operator== has to answer false, so callers can test mixed kinds for
    // equality without catching anything.
    if (expected == 2) {
        QVERIFY_THROWS_EXCEPTION(EVariantError, VarCompare(a, b));
        QVERIFY(!(a == b));
        return;
    }
    QCOMPARE(VarCompare(a, b), expected);
    // Swapping the operands must flip the sign, so each row covers both directions: "10" against 9
    // gives 1, and 9 against "10" gives -1.
    QCOMPARE(VarCompare(b, a), -expected);
    QCOMPARE(a == b, expected == 0);
    QCOMPARE(a < b, expected < 0);
}

void tst_Variant::equalityNeverRaises()
{
    QVERIFY(!(Variant("x") == Variant(1)));
    QVERIFY(Variant("x") != Variant(QDate(2000, 1, 1)));
    // Null and 0 can be ordered, with Null first, so this pair is unequal by value and not because
    // the comparison raises.
    QVERIFY(!(Variant() == Variant(0)));
}

void tst_Variant::keyComparisons_data()
{
    // The columns come from the shared helper and must include a, b and order under those names,
    // as keyComparisons fetches them.
    keypairs::AddKeyPairColumns();
    keypairs::AddKeyPairRows();
}

// The key comparisons follow VarCompare both ways round and answer false
// where it raises; equal keys hash alike, so that a hashed lookup finds what
// the comparison calls equal.
void tst_Variant::keyComparisons()
{
    QFETCH(Variant, a);
    QFETCH(Variant, b);
    QFETCH(int, order);
    for (const bool swapped : {false, true}) {
        const Variant &x = swapped ? b : a;
        const Variant &y = swapped ? a : b;
        // The marker 2 stands for "raises" in both directions and so must not be negated; an order
        // of -1 becomes 1 once the operands are swapped.
        const int o = order == 2 ? 2 : (swapped ? -order : order);
        QCOMPARE(VarValuesEqual(x, y), o == 0);
        // Written as two equalities because o >= 0 would also accept 2, the case in which the
        // answer has to be false.
        QCOMPARE(VarValuesGreaterOrEqual(x, y), o == 0 || o == 1);
        QCOMPARE(VarValuesGreater(x, y), o == 1);
        QCOMPARE(x == y, o == 0);
        if (o == 2)
            QVERIFY_THROWS_EXCEPTION(EVariantError, VarCompare(x, y));
        else
            QCOMPARE(VarCompare(x, y), o);
    }
    // Pairs with a string on either side are left out of the hash check: " 10 " equals 10 in
    // compare_data, yet nothing here requires the two to hash alike.
    if (order == 0 && !a.IsString() && !b.IsString())
        QCOMPARE(qHash(a), qHash(b));
}

// target kind, expected text of the converted value (AsString), or "!" for raises
void tst_Variant::convert_data()
{
    QTest::addColumn<Variant>("value");
    QTest::addColumn<int>("target");
    QTest::addColumn<QString>("expected");
    QTest::newRow("stringToInteger") << Variant(" 42 ") << int(varInteger) << "42";
    QTest::newRow("textToIntegerRaises") << Variant("4x2") << int(varInteger) << "!";
    QTest::newRow("emptyToIntegerRaises") << Variant("") << int(varInteger) << "!";
    // 2^40 is 1099511627776, far above the 32-bit limit of 2147483647; the conversion must raise
    // and not cut off the high bits.
    QTest::newRow("int64OutOfIntegerRaises") << Variant(qint64(1) << 40) << int(varInteger) << "!";
    // 40000 fits an integer but exceeds 32767, the largest smallint.
    QTest::newRow("integerOutOfSmallintRaises") << Variant(40000) << int(varSmallint) << "!";
    // Rounds to the nearest integer; truncation would give 2.
    QTest::newRow("doubleRoundsToInteger") << Variant(2.6) << int(varInteger) << "3";
    QTest::newRow("integerToString") << Variant(-17) << int(varString) << "-17";
    // Null passes through whatever the target is, and its text is empty.
    QTest::newRow("nullStaysNull") << Variant() << int(varInteger) << "";
    QTest::newRow("stringToDouble") << Variant("1.25") << int(varDouble) << "1.25";
    QTest::newRow("commaDecimalRaises") << Variant("1,25") << int(varDouble) << "!";
    // Currency holds four decimals, so 12.34567 is rounded to 12.3457, not cut to 12.3456.
    QTest::newRow("stringToCurrency") << Variant("12.34567") << int(varCurrency) << "12.3457";
    QTest::newRow("stringToBCD") << Variant("12.50") << int(varBCD) << "12.5";
    QTest::newRow("stringToBoolean") << Variant("TRUE") << int(varBoolean) << "True";
    QTest::newRow("textToBooleanRaises") << Variant("maybe") << int(varBoolean) << "!";
    QTest::newRow("isoStringToDate") << Variant("2021-02-03") << int(varDate) << "2021-02-03";
    // The text has the right shape, but February has no 30th day, so the calendar check refuses
    // it.
    QTest::newRow("badDateRaises") << Variant("2021-02-30") << int(varDate) << "!";
    QTest::newRow("stringToDateTime") << Variant("2021-02-03T04:05:06") << int(varDateTime) << "2021-02-03T04:05:06";
    QTest::newRow("integerToDateRaises") << Variant(5) << int(varDate) << "!";
    // The scaled form counts ten-thousandths: -15000 / 10000 is -1.5, and the text drops the
    // trailing zeros.
    QTest::newRow("negativeCurrencyText") << Variant::CurrencyFromScaled(-15000) << int(varString) << "-1.5";
}

void tst_Variant::convert()
{
    QFETCH(Variant, value);
    QFETCH(int, target);
    QFETCH(QString, expected);
    if (expected == QLatin1String("!")) {
        QVERIFY_THROWS_EXCEPTION(EVariantError, VarAsType(value, TVarType(target)));
        return;
    }
    const Variant r = VarAsType(value, TVarType(target));
    // A converted Null has no target kind to match. For other values the kind is checked as well
    // as the text, since an integer 42 and a string "42" both read "42".
    if (!value.IsNull())
        QCOMPARE(int(r.Type()), target);
    QCOMPARE(r.AsString(), expected);
}

void tst_Variant::add_data()
{
    QTest::addColumn<Variant>("a");
    QTest::addColumn<Variant>("b");
    QTest::addColumn<QString>("expected"); // "!" raises
    // Rows that raise carry 0 here as a filler; add() returns before it compares the kind.
    QTest::addColumn<int>("kind");
    QTest::newRow("integers") << Variant(2) << Variant(3) << "5" << int(varInteger);
    // INT_MAX + 1 is 2147483648, which no longer fits 32 bits, so the result widens to int64
    // instead of wrapping to a negative number.
    QTest::newRow("integerOverflowWidens") << Variant(INT_MAX) << Variant(1) << "2147483648" << int(varInt64);
    QTest::newRow("integerPlusDouble") << Variant(1) << Variant(0.5) << "1.5" << int(varDouble);
    // A numeric string beside a number is added, not appended: 41 + "1" is 42, not "411". The next
    // row checks the other order.
    QTest::newRow("integerPlusNumericString") << Variant(41) << Variant("1") << "42" << int(varInteger);
    QTest::newRow("numericStringPlusInteger") << Variant("1") << Variant(41) << "42" << int(varInteger);
    QTest::newRow("integerPlusTextRaises") << Variant(1) << Variant("x") << "!" << 0;
    QTest::newRow("stringsConcatenate") << Variant("a") << Variant("b") << "ab" << int(varString);
    // The text of Null is empty, like that of an empty string, so only the kind column shows that
    // the sum is really Null.
    QTest::newRow("nullAbsorbs") << Variant() << Variant(1) << "" << int(varNull);
    QTest::newRow("datePlusIntegerRaises") << Variant(QDate(2000, 1, 1)) << Variant(1) << "!" << 0;
    QTest::newRow("currencyPlusInteger") << Variant::Currency(1.25) << Variant(1) << "2.25" << int(varCurrency);
    // Two byte arrays do not concatenate as two strings do.
    QTest::newRow("bytesRaise") << Variant(QByteArray("a")) << Variant(QByteArray("b")) << "!" << 0;
}

void tst_Variant::add()
{
    QFETCH(Variant, a);
    QFETCH(Variant, b);
    QFETCH(QString, expected);
    QFETCH(int, kind);
    if (expected == QLatin1String("!")) {
        QVERIFY_THROWS_EXCEPTION(EVariantError, a + b);
        return;
    }
    const Variant r = a + b;
    QCOMPARE(r.AsString(), expected);
    QCOMPARE(int(r.Type()), kind);
}

void tst_Variant::hashFollowsEquality()
{
    // 1 and 1.0 compare equal across kinds, so their hashes must match too; otherwise a hash
    // lookup with one would miss an entry stored under the other.
    QCOMPARE(qHash(Variant(1)), qHash(Variant(1.0)));
    QCOMPARE(qHash(Variant(qint16(3))), qHash(Variant(qint64(3))));
    QCOMPARE(qHash(Variant::Currency(2)), qHash(Variant(2)));
    QCOMPARE(qHash(Variant()), qHash(Variant()));
}

void tst_Variant::qvariantRoundTrip_data()
{
    QTest::addColumn<Variant>("value");
    QTest::newRow("null") << Variant();
    QTest::newRow("integer") << Variant(12);
    QTest::newRow("int64") << Variant(qint64(1) << 40);
    QTest::newRow("double") << Variant(0.25);
    QTest::newRow("string") << Variant("héllo");
    // The explicit length keeps both bytes; without it the array would end at the leading zero
    // byte and be empty.
    QTest::newRow("bytes") << Variant(QByteArray("\0\1", 2));
    QTest::newRow("date") << Variant(QDate(1999, 12, 31));
    QTest::newRow("boolean") << Variant(true);
}

void tst_Variant::qvariantRoundTrip()
{
    QFETCH(Variant, value);
    const Variant back = FromQVariant(ToQVariant(value));
    // Equality alone is too weak here: an integer 12 that came back as the double 12.0 would still
    // compare equal.
    QCOMPARE(back.Type(), value.Type());
    QVERIFY(back == value);
}

// The limit is an upper bound, so a smaller Variant passes, while a new member that pushes the
// size past 32 bytes fails.
void tst_Variant::compactSize()
{
    // stored once per field per record: a tag and a QString-sized payload
    QVERIFY(sizeof(Variant) <= 32);
}

// Generates main() without an application object, so these tests cannot depend on an event loop.
QTEST_APPLESS_MAIN(tst_Variant)
namespace {
// Builds the expected value for date-time rows directly in UTC, independent of the machine's zone.
Variant utc(int y, int mo, int d, int h, int mi, int s = 0, int ms = 0)
{
    return Variant(QDateTime(QDate(y, mo, d), QTime(h, mi, s, ms), Qt::UTC));
}
} // namespace

// Every form of ISO text the parser takes or refuses. expected Null means invalid.
void tst_Variant::parseIsoTemporal_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("kind");
    QTest::addColumn<Variant>("expected");
    const Variant invalid;
    // QtTest checks each value's type against its column, so the enumerators are turned into int
    // once here to suit the int column.
    const int date = varDate, time = varTime, dateTime = varDateTime;
    QTest::newRow("date") << "2024-02-29" << date << Variant(QDate(2024, 2, 29));
    QTest::newRow("dateSurroundingBlanks") << " 2024-02-29\t" << date << Variant(QDate(2024, 2, 29));
    QTest::newRow("dateNotInCalendar") << "2023-02-29" << date << invalid;
    QTest::newRow("dateOneDigitMonth") << "2024-2-29" << date << invalid;
    QTest::newRow("dateSlashes") << "2024/02/29" << date << invalid;
    QTest::newRow("dateTrailingText") << "2024-02-29x" << date << invalid;
    QTest::newRow("dateOfDateTime") << "2024-02-29T23:30:00" << date << Variant(QDate(2024, 2, 29));
    // The written day is kept, not the UTC one: 00:30+02:00 on 1 March is 22:30 UTC on 29
    // February, yet the result is 1 March.
    QTest::newRow("dateOfDateTimeKeepsWrittenDay") << "2024-03-01 00:30+02:00" << date << Variant(QDate(2024, 3, 1));
    // The time part is checked even though a date target drops it, so hour 25 spoils the whole
    // text.
    QTest::newRow("dateOfBadDateTime") << "2024-02-29T25:00" << date << invalid;
    QTest::newRow("time") << "13:45" << time << Variant(QTime(13, 45));
    // The hour may have one digit, whereas a one-digit month is refused above.
    QTest::newRow("timeOneDigitHour") << "7:05" << time << Variant(QTime(7, 5));
    QTest::newRow("timeOneDigitHourSeconds") << "7:05:09" << time << Variant(QTime(7, 5, 9));
    QTest::newRow("timeSeconds") << "13:45:06" << time << Variant(QTime(13, 45, 6));
    QTest::newRow("timeMilliseconds") << "13:45:06.789" << time << Variant(QTime(13, 45, 6, 789));
    // The digits are a decimal fraction, so .5 means 500 ms, not 5 ms.
    QTest::newRow("timeOneFractionDigit") << "13:45:06.5" << time << Variant(QTime(13, 45, 6, 500));
    // 789.499 ms rounds down to 789, while 789.6 ms in the next row rounds up to 790.
    QTest::newRow("timeMicroseconds") << "13:45:06.789499" << time << Variant(QTime(13, 45, 6, 789));
    QTest::newRow("timeFractionRounds") << "13:45:06.7896" << time << Variant(QTime(13, 45, 6, 790));
    // 999.9 ms would round up to 1000 and carry the time past midnight, so the result is held at
    // 999 ms.
    QTest::newRow("timeFractionStaysInDay") << "23:59:59.9999" << time << Variant(QTime(23, 59, 59, 999));
    QTest::newRow("timeFractionTooLong") << "13:45:06.1234567890" << time << invalid;
    QTest::newRow("timeEmptyFraction") << "13:45:06." << time << invalid;
    QTest::newRow("timeHour24") << "24:00" << time << invalid;
    QTest::newRow("timeMinute60") << "12:60" << time << invalid;
    QTest::newRow("timeSecond60") << "12:00:60" << time << invalid;
    QTest::newRow("timeHourOnly") << "12" << time << invalid;
    QTest::newRow("timeThreeDigitHour") << "012:00" << time << invalid;
    QTest::newRow("timeTakesNoZone") << "12:00Z" << time << invalid;
    // A date can be taken out of date-time text, but a time cannot.
    QTest::newRow("timeOfDateTime") << "2024-01-01T12:00" << time << invalid;
    QTest::newRow("dateTimeT") << "2024-01-02T03:04:05" << dateTime << utc(2024, 1, 2, 3, 4, 5);
    QTest::newRow("dateTimeSpace") << "2024-01-02 03:04:05.250" << dateTime << utc(2024, 1, 2, 3, 4, 5, 250);
    QTest::newRow("dateTimeNoSeconds") << "2024-01-02 03:04" << dateTime << utc(2024, 1, 2, 3, 4);
    QTest::newRow("dateTimeOneDigitHour") << "2024-01-02 3:04" << dateTime << utc(2024, 1, 2, 3, 4);
    QTest::newRow("dateAloneIsUtcMidnight") << "2024-01-02" << dateTime << utc(2024, 1, 2, 0, 0);
    // In July Berlin is two hours ahead of UTC and Los Angeles seven behind, so any reading as
    // local time would move this off 12:00 UTC.
    QTest::newRow("dateTimeSummer") << "2024-07-01 12:00" << dateTime << utc(2024, 7, 1, 12, 0);
    // wall-clock times a zone with daylight saving skips or repeats
    QTest::newRow("dateTimeInSpringGap") << "2024-03-31 02:30:00" << dateTime << utc(2024, 3, 31, 2, 30);
    // In Berlin 02:30 occurs twice on this day, and on the day in the row above it does not occur
    // at all. Both must come through unchanged, as UTC has no such jumps.
    QTest::newRow("dateTimeInAutumnOverlap") << "2024-10-27 02:30:00" << dateTime << utc(2024, 10, 27, 2, 30);
    QTest::newRow("dateTimeZ") << "2024-01-02T03:04:05Z" << dateTime << utc(2024, 1, 2, 3, 4, 5);
    // The offset is subtracted to reach UTC: 03:04:05 minus two hours is 01:04:05. In the next row
    // -0130 adds an hour and a half, giving 04:34:05.
    QTest::newRow("dateTimeOffsetColon") << "2024-01-02T03:04:05+02:00" << dateTime << utc(2024, 1, 2, 1, 4, 5);
    QTest::newRow("dateTimeOffsetNoColon") << "2024-01-02T03:04:05-0130" << dateTime << utc(2024, 1, 2, 4, 34, 5);
    QTest::newRow("dateTimeOffsetHours") << "2024-01-02 03:04:05.5+01" << dateTime << utc(2024, 1, 2, 2, 4, 5, 500);
    // Taking off one hour moves the value back over midnight, here into the previous year as well.
    QTest::newRow("dateTimeOffsetCrossesDay") << "2024-01-01T00:30+01:00" << dateTime << utc(2023, 12, 31, 23, 30);
    QTest::newRow("dateTimeBadOffset") << "2024-01-02T03:04+2" << dateTime << invalid;
    QTest::newRow("dateTimeOffsetMinutes60") << "2024-01-02T03:04+02:60" << dateTime << invalid;
    QTest::newRow("dateTimeZoneAlone") << "2024-01-02TZ" << dateTime << invalid;
    // A zone is accepted only after a time, so a bare date followed by Z is refused.
    QTest::newRow("dateWithZone") << "2024-01-02Z" << dateTime << invalid;
    QTest::newRow("dateTimeTwoSpaces") << "2024-01-02  03:04" << dateTime << invalid;
    QTest::newRow("dateTimeOtherSeparator") << "2024-01-02_03:04" << dateTime << invalid;
    QTest::newRow("dateTimeLowercaseT") << "2024-01-02t03:04" << dateTime << invalid;
    QTest::newRow("dateTimeTrailingSeparator") << "2024-01-02T" << dateTime << invalid;
    QTest::newRow("timeAsDateTime") << "03:04" << dateTime << invalid;
    QTest::newRow("empty") << "" << dateTime << invalid;
    QTest::newRow("kindNotTemporal") << "2024-01-02" << int(varString) << invalid;
}

// The same answer in every zone: text without a zone is UTC wall-clock, never
// the machine's local time. A string Variant converts by the same rules.
void tst_Variant::parseIsoTemporal()
{
    QFETCH(QString, text);
    QFETCH(int, kind);
    QFETCH(Variant, expected);
    // One zone at UTC, one east and one west of it, so a slip into local time shows up as a shift
    // in either direction.
    for (const char *zone : {"UTC", "Europe/Berlin", "America/Los_Angeles"}) {
        // Constructed inside the loop body, so each pass has its own zone object in place before
        // it parses, and that object is destroyed before the next pass.
        const test::TScopedTimeZone inZone(zone);
        const Variant v = ParseIsoTemporal(text, TVarType(kind));
        // Compares kind and raw payload, not just operator==, which can treat different kinds as
        // equal. Bad text must come back as Null here without raising. The message names the zone,
        // which the row name alone would not reveal.
        QVERIFY2(
            v.Type() == expected.Type() && v.RawInt() == expected.RawInt(),
            qPrintable(QStringLiteral("%1: %2 (%3)").arg(QLatin1String(zone), v.AsString(), VarTypeName(v.Type()))));
        // The varString row expects Null from the parser only. Without this skip, its Null would
        // demand that converting a string to a string raise.
        if (kind == varString)
            continue;
        // The two entry points report bad text differently: ParseIsoTemporal returns Null, while
        // VarAsType raises on the same text.
        if (expected.IsNull()) {
            QVERIFY_THROWS_EXCEPTION(EVariantError, VarAsType(Variant(text), TVarType(kind)));
        } else {
            const Variant converted = VarAsType(Variant(text), TVarType(kind));
            QCOMPARE(int(converted.Type()), kind);
            QCOMPARE(converted.RawInt(), expected.RawInt());
        }
    }
}

#include "tst_variant.moc"
