// Variant comparison, conversion and addition rules, as tables of cases.
#include "platform/db/variant.h"
#include "tests/db/keypairs.h"

#include <QTest>
#include <QVariant>

using namespace qmv;

Q_DECLARE_METATYPE(qmv::Variant)

class tst_Variant : public QObject
{
    Q_OBJECT
private slots:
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
};

// expected: -1, 0, 1, or 2 for "raises EVariantError"
void tst_Variant::compare_data()
{
    QTest::addColumn<Variant>("a");
    QTest::addColumn<Variant>("b");
    QTest::addColumn<int>("expected");
    QTest::newRow("nullEqualsNull") << Variant() << Variant() << 0;
    QTest::newRow("nullBeforeInteger") << Variant() << Variant(-5) << -1;
    QTest::newRow("nullBeforeString") << Variant() << Variant(QString()) << -1;
    QTest::newRow("integerAfterNull") << Variant(0) << Variant() << 1;
    QTest::newRow("smallintEqualsInt64") << Variant(qint16(7)) << Variant(qint64(7)) << 0;
    QTest::newRow("integerEqualsDouble") << Variant(1) << Variant(1.0) << 0;
    QTest::newRow("integerBelowDouble") << Variant(1) << Variant(1.5) << -1;
    QTest::newRow("currencyEqualsInteger") << Variant::Currency(3.0) << Variant(3) << 0;
    QTest::newRow("bcdScalesCompareExactly") << Variant::BCD(1050, 3) << Variant::BCD(105, 2) << 0;
    QTest::newRow("bcdAgainstCurrency") << Variant::BCD(12345, 4) << Variant::Currency(1.2346) << -1;
    QTest::newRow("numericStringAgainstInteger") << Variant("10") << Variant(9) << 1;
    QTest::newRow("integerAgainstNumericString") << Variant(10) << Variant(" 10 ") << 0;
    QTest::newRow("floatStringAgainstInteger") << Variant("2.5") << Variant(2) << 1;
    QTest::newRow("textAgainstIntegerRaises") << Variant("abc") << Variant(1) << 2;
    QTest::newRow("emptyStringAgainstIntegerRaises") << Variant("") << Variant(1) << 2;
    QTest::newRow("stringsCaseSensitive") << Variant("a") << Variant("B") << 1;
    QTest::newRow("stringsEqual") << Variant("abc") << Variant("abc") << 0;
    QTest::newRow("dateBeforeLaterDateTime") << Variant(QDate(2020, 1, 1))
                                              << Variant(QDateTime(QDate(2020, 1, 1), QTime(0, 0, 1), Qt::UTC)) << -1;
    QTest::newRow("dateAgainstIsoString") << Variant(QDate(2020, 5, 17)) << Variant("2020-05-17") << 0;
    QTest::newRow("dateAgainstTextRaises") << Variant(QDate(2020, 5, 17)) << Variant("soon") << 2;
    QTest::newRow("bytesAgainstBytes") << Variant(QByteArray("a")) << Variant(QByteArray("b")) << -1;
    QTest::newRow("bytesAgainstIntegerRaises") << Variant(QByteArray("1")) << Variant(1) << 2;
    QTest::newRow("booleanAsNumber") << Variant(true) << Variant(1) << 0;
    QTest::newRow("dateAgainstIntegerRaises") << Variant(QDate(2020, 1, 1)) << Variant(1) << 2;
}

void tst_Variant::compare()
{
    QFETCH(Variant, a);
    QFETCH(Variant, b);
    QFETCH(int, expected);
    if (expected == 2) {
        QVERIFY_THROWS_EXCEPTION(EVariantError, VarCompare(a, b));
        QVERIFY(!(a == b));
        return;
    }
    QCOMPARE(VarCompare(a, b), expected);
    QCOMPARE(VarCompare(b, a), -expected);
    QCOMPARE(a == b, expected == 0);
    QCOMPARE(a < b, expected < 0);
}

void tst_Variant::equalityNeverRaises()
{
    QVERIFY(!(Variant("x") == Variant(1)));
    QVERIFY(Variant("x") != Variant(QDate(2000, 1, 1)));
    QVERIFY(!(Variant() == Variant(0)));
}

void tst_Variant::keyComparisons_data()
{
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
        const int o = order == 2 ? 2 : (swapped ? -order : order);
        QCOMPARE(VarValuesEqual(x, y), o == 0);
        QCOMPARE(VarValuesGreaterOrEqual(x, y), o == 0 || o == 1);
        QCOMPARE(VarValuesGreater(x, y), o == 1);
        QCOMPARE(x == y, o == 0);
        if (o == 2)
            QVERIFY_THROWS_EXCEPTION(EVariantError, VarCompare(x, y));
        else
            QCOMPARE(VarCompare(x, y), o);
    }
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
    QTest::newRow("int64OutOfIntegerRaises") << Variant(qint64(1) << 40) << int(varInteger) << "!";
    QTest::newRow("integerOutOfSmallintRaises") << Variant(40000) << int(varSmallint) << "!";
    QTest::newRow("doubleRoundsToInteger") << Variant(2.6) << int(varInteger) << "3";
    QTest::newRow("integerToString") << Variant(-17) << int(varString) << "-17";
    QTest::newRow("nullStaysNull") << Variant() << int(varInteger) << "";
    QTest::newRow("stringToDouble") << Variant("1.25") << int(varDouble) << "1.25";
    QTest::newRow("commaDecimalRaises") << Variant("1,25") << int(varDouble) << "!";
    QTest::newRow("stringToCurrency") << Variant("12.34567") << int(varCurrency) << "12.3457";
    QTest::newRow("stringToBCD") << Variant("12.50") << int(varBCD) << "12.5";
    QTest::newRow("stringToBoolean") << Variant("TRUE") << int(varBoolean) << "True";
    QTest::newRow("textToBooleanRaises") << Variant("maybe") << int(varBoolean) << "!";
    QTest::newRow("isoStringToDate") << Variant("2021-02-03") << int(varDate) << "2021-02-03";
    QTest::newRow("badDateRaises") << Variant("2021-02-30") << int(varDate) << "!";
    QTest::newRow("stringToDateTime") << Variant("2021-02-03T04:05:06") << int(varDateTime) << "2021-02-03T04:05:06";
    QTest::newRow("integerToDateRaises") << Variant(5) << int(varDate) << "!";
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
    if (!value.IsNull())
        QCOMPARE(int(r.Type()), target);
    QCOMPARE(r.AsString(), expected);
}

void tst_Variant::add_data()
{
    QTest::addColumn<Variant>("a");
    QTest::addColumn<Variant>("b");
    QTest::addColumn<QString>("expected"); // "!" raises
    QTest::addColumn<int>("kind");
    QTest::newRow("integers") << Variant(2) << Variant(3) << "5" << int(varInteger);
    QTest::newRow("integerOverflowWidens") << Variant(INT_MAX) << Variant(1) << "2147483648" << int(varInt64);
    QTest::newRow("integerPlusDouble") << Variant(1) << Variant(0.5) << "1.5" << int(varDouble);
    QTest::newRow("integerPlusNumericString") << Variant(41) << Variant("1") << "42" << int(varInteger);
    QTest::newRow("numericStringPlusInteger") << Variant("1") << Variant(41) << "42" << int(varInteger);
    QTest::newRow("integerPlusTextRaises") << Variant(1) << Variant("x") << "!" << 0;
    QTest::newRow("stringsConcatenate") << Variant("a") << Variant("b") << "ab" << int(varString);
    QTest::newRow("nullAbsorbs") << Variant() << Variant(1) << "" << int(varNull);
    QTest::newRow("datePlusIntegerRaises") << Variant(QDate(2000, 1, 1)) << Variant(1) << "!" << 0;
    QTest::newRow("currencyPlusInteger") << Variant::Currency(1.25) << Variant(1) << "2.25" << int(varCurrency);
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
    QTest::newRow("bytes") << Variant(QByteArray("\0\1", 2));
    QTest::newRow("date") << Variant(QDate(1999, 12, 31));
    QTest::newRow("boolean") << Variant(true);
}

void tst_Variant::qvariantRoundTrip()
{
    QFETCH(Variant, value);
    const Variant back = FromQVariant(ToQVariant(value));
    QCOMPARE(back.Type(), value.Type());
    QVERIFY(back == value);
}

void tst_Variant::compactSize()
{
    // stored once per field per record: a tag and a QString-sized payload
    QVERIFY(sizeof(Variant) <= 32);
}

QTEST_APPLESS_MAIN(tst_Variant)
#include "tst_variant.moc"
