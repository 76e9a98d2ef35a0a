/*
 * Fills a Qt Test data table with pairs of Variants and the result expected from comparing them. A
 * data function calls AddKeyPairColumns first and AddKeyPairRows after it, since rows need their
 * columns in place; the test then fetches a, b and order for each row.
 */
#pragma once
// Pairs of keys and how they compare, for every place that decides which
// records hang together: the comparisons themselves, the tree's registry and
// the printed tree's key list run the same table, so that they cannot drift
// apart again.
#include "platform/db/variant.h"

#include <QTest>
#include <limits>

namespace keypairs {

// a against b: -1 below, 0 equal, 1 above, 2 not comparable (neither equal
// nor ordered).
inline void AddKeyPairColumns()
{
    QTest::addColumn<qmv::Variant>("a");
    QTest::addColumn<qmv::Variant>("b");
    QTest::addColumn<int>("order");
}

inline void AddKeyPairRows()
{
    using qmv::Variant;
    // From 2^53 on, a double can't hold every integer: 2^53 + 1 rounds to 2^53. Comparing through
    // double would therefore make the next rows wrongly equal.
    constexpr qint64 kTwo53 = qint64(1) << 53;
    constexpr qint64 kMax = std::numeric_limits<qint64>::max();
    QTest::newRow("sameInteger") << Variant(7) << Variant(7) << 0;
    QTest::newRow("smallerInteger") << Variant(3) << Variant(7) << -1;
    QTest::newRow("negativeIntegers") << Variant(-2) << Variant(-10) << 1;
    QTest::newRow("int32AgainstInt64") << Variant(7) << Variant(qint64(7)) << 0;
    QTest::newRow("smallintAgainstInt64") << Variant(qint16(-4)) << Variant(qint64(-4)) << 0;
    QTest::newRow("largeIntegersApart") << Variant(kTwo53 + 1) << Variant(kTwo53) << 1;
    QTest::newRow("largeIntegersEqual") << Variant(kTwo53 + 1) << Variant(kTwo53 + 1) << 0;
    QTest::newRow("largestInteger") << Variant(kMax) << Variant(kMax - 1) << 1;
    QTest::newRow("largeIntegerAgainstItsRoundedDouble") << Variant(kTwo53 + 1) << Variant(double(kTwo53)) << 1;
    // 2^53 + 2 is even and fits a double exactly, so equality is right here.
    QTest::newRow("largeIntegerAgainstExactDouble") << Variant(kTwo53 + 2) << Variant(double(kTwo53 + 2)) << 0;
    // kMax is 2^63 - 1, which rounds up to 2^63 as a double, while 2^63 itself doesn't fit a
    // qint64. Converting either side blindly fails.
    QTest::newRow("largestIntegerAgainstTwoTo63") << Variant(kMax) << Variant(9223372036854775808.0) << -1;
    QTest::newRow("integerAgainstDouble") << Variant(2) << Variant(2.0) << 0;
    QTest::newRow("integerAgainstFraction") << Variant(2) << Variant(2.5) << -1;
    // Cutting -2.5 down to -2 would give 0 instead of 1.
    QTest::newRow("negativeIntegerAgainstFraction") << Variant(-2) << Variant(-2.5) << 1;
    QTest::newRow("floats") << Variant(0.25) << Variant(0.5) << -1;
    QTest::newRow("floatsEqual") << Variant(1.5) << Variant(1.5) << 0;
    QTest::newRow("booleanAgainstInteger") << Variant(true) << Variant(1) << 0;
    QTest::newRow("texts") << Variant("b") << Variant("a") << 1;
    QTest::newRow("textsEqual") << Variant("oak") << Variant("oak") << 0;
    // Compared by character code: "a" (97) is above "A" (65).
    QTest::newRow("textsCaseSensitive") << Variant("a") << Variant("A") << 1;
    QTest::newRow("numericTextAgainstInteger") << Variant("7") << Variant(7) << 0;
    QTest::newRow("paddedTextAgainstInteger") << Variant(" 7 ") << Variant(7) << 0;
    QTest::newRow("largeIntegerTextAgainstInteger") << Variant(QString::number(kTwo53 + 1)) << Variant(kTwo53 + 1) << 0;
    // The text has to be read as an integer; read as a double it would equal its neighbour.
    QTest::newRow("largeIntegerTextAgainstNeighbour") << Variant(QString::number(kTwo53 + 1)) << Variant(kTwo53) << 1;
    QTest::newRow("fractionTextAgainstDouble") << Variant("2.5") << Variant(2.5) << 0;
    QTest::newRow("wordAgainstInteger") << Variant("oak") << Variant(5) << 2;
    // Empty text is neither zero nor Null, so it has no order against a number.
    QTest::newRow("emptyTextAgainstInteger") << Variant("") << Variant(5) << 2;
    QTest::newRow("nullAgainstNull") << Variant() << Variant() << 0;
    // Null sorts below 0 rather than counting as 0.
    QTest::newRow("nullAgainstInteger") << Variant() << Variant(0) << -1;
    QTest::newRow("nullAgainstEmptyText") << Variant() << Variant("") << -1;
    QTest::newRow("integerAgainstNull") << Variant(0) << Variant() << 1;
    QTest::newRow("dateAgainstInteger") << Variant(QDate(2020, 1, 1)) << Variant(1) << 2;
}

} // namespace keypairs
