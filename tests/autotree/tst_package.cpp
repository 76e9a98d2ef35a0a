// The package's resources and its once-per-process start-up, without any
// component linked: the test registers its own unit functions.
#include "package/packageresources.h"
#include "package/packagestartup.h"
#include "platform/core/exceptions.h"
#include "platform/core/resources.h"

#include <QBitmap>
#include <QCursor>
#include <QGuiApplication>
#include <QtTest>

using namespace qmv;

namespace {
QStringList calls;
void initPrn() { calls << QStringLiteral("init dbtrprn"); }
void finiPrn() { calls << QStringLiteral("fini dbtrprn"); }
void initTree() { calls << QStringLiteral("init autotree"); }
void finiTree() { calls << QStringLiteral("fini autotree"); }
void initReg() { calls << QStringLiteral("init adbtrreg"); }
void initLate() { calls << QStringLiteral("init dbtree_l"); }
} // namespace

class TestPackage : public QObject
{
    Q_OBJECT

private slots:
    // Runs first (QtTest keeps declaration order): nothing is registered
    // before the start-up, and the start-up runs the units in their fixed
    // order whatever the order they registered in, once.
    void startupRunsUnitsInOrderOnce()
    {
        QVERIFY(!package::IsStarted());
        QCOMPARE(package::StartupRuns(), 0);
        QVERIFY(!HasStringResource(package::SDeleteItemQuestion));

        package::RegisterUnit("adbtrreg", &initReg, nullptr);
        package::RegisterUnit("autotree", &initTree, &finiTree);
        package::RegisterUnit("dbtrprn", &initPrn, &finiPrn);
        QVERIFY(calls.isEmpty());

        package::Startup();
        package::Startup();
        QCOMPARE(package::StartupRuns(), 1);
        QCOMPARE(calls, QStringList({"init dbtrprn", "init autotree", "init adbtrreg"}));
        QCOMPARE(package::UnitLog(),
                 QStringList({"init dbtrprn", "init dbtrqrep", "init autotree", "init dbtr_bde", "init dbtree",
                              "init dbtree_l", "init adbtrreg"}));
        QVERIFY(HasStringResource(package::SDeleteItemQuestion));
    }

    void lateUnitIsInitialisedAtOnce()
    {
        QVERIFY(package::IsStarted());
        calls.clear();
        package::RegisterUnit("dbtree_l", &initLate, nullptr);
        QCOMPARE(calls, QStringList({"init dbtree_l"}));
        package::Startup();
        QCOMPARE(calls, QStringList({"init dbtree_l"}));
    }

    void unknownUnitRaises()
    {
        QVERIFY_THROWS_EXCEPTION(EInvalidOperation, package::RegisterUnit("nosuchunit", nullptr, nullptr));
    }

    void stringTableIsExact_data()
    {
        QTest::addColumn<int>("id");
        QTest::addColumn<QString>("text");
        QTest::newRow("deleteQuestion") << 37201 << QStringLiteral("Do you want to delete the item");
        QTest::newRow("smartLoadQuestionKeepsBothBlanks")
            << 37202
            << QStringLiteral("Set trSmartRecordLoad in the  Options property to decrease the loading time. "
                              "Do you want to do it now ?");
    }
    void stringTableIsExact()
    {
        QFETCH(int, id);
        QFETCH(QString, text);
        QCOMPARE(LoadStr(id), text);
    }

    void copyCursorShape()
    {
        const package::TCursorResource r = package::LoadCursorResource(QStringLiteral("AUTOTREEDRAGCOPY"));
        QCOMPARE(r.Bitmap.size(), QSize(32, 32));
        QCOMPARE(r.Mask.size(), QSize(32, 32));
        QCOMPARE(r.HotSpot, QPoint(0, 0));
        // The hot spot is the arrow's tip: an opaque black pixel.
        QCOMPARE(r.Mask.pixelIndex(0, 0), 1);
        QCOMPARE(r.Bitmap.pixelIndex(0, 0), 1);
        // A black pixel outside the mask would be drawn inverted on some
        // platforms: the bitmap must lie inside the mask.
        for (int y = 0; y < 32; ++y)
            for (int x = 0; x < 32; ++x)
                if (r.Bitmap.pixelIndex(x, y))
                    QVERIFY2(r.Mask.pixelIndex(x, y), qPrintable(QStringLiteral("%1,%2").arg(x).arg(y)));
        // The copy mark sits in the lower right quarter, away from the arrow:
        // some opaque pixels there.
        int opaque = 0;
        for (int y = 16; y < 32; ++y)
            for (int x = 12; x < 32; ++x)
                opaque += r.Mask.pixelIndex(x, y);
        QVERIFY(opaque > 40);

        const QCursor c = package::CursorFromResource(r);
        QCOMPARE(c.hotSpot(), QPoint(0, 0));
        QCOMPARE(c.bitmap().size(), QSize(32, 32));
    }

    void unknownCursorRaises()
    {
        QVERIFY_THROWS_EXCEPTION(EResNotFound, package::LoadCursorResource(QStringLiteral("NOSUCHCURSOR")));
    }

    // Runs last: finalisation in reverse order, once, and no second start-up.
    void shutdownFinalisesInReverse()
    {
        calls.clear();
        package::Shutdown();
        package::Shutdown();
        QCOMPARE(calls, QStringList({"fini autotree", "fini dbtrprn"}));
        QVERIFY(package::UnitLog().endsWith(QStringLiteral("fini dbtrprn")));
        package::Startup();
        QCOMPARE(package::StartupRuns(), 1);
        QVERIFY(HasStringResource(package::SDeleteItemQuestion));
    }
};

QTEST_MAIN(TestPackage)
#include "tst_package.moc"
