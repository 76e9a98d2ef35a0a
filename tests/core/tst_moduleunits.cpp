// The start-up of a module made of units: initialisation once in the list's
// order, finalisation once in reverse, no second start-up.
#include "platform/core/moduleunits.h"

#include <QtTest>

#include <stdexcept>

using namespace qmv;

namespace {
// Runs TModuleUnits through start-up and shutdown with units whose functions append to one global
// list, then compares that list with the module's own UnitLog. The two records differ: the list
// shows which functions really ran, while UnitLog also names units that have no function. Because
// the list is shared, it is emptied before each test.
QStringList calls;
TModuleUnits *running = nullptr; // the module whose start-up a unit re-enters

void initPrn()
{
    calls << QStringLiteral("init dbtrprn");
}
void finiPrn()
{
    calls << QStringLiteral("fini dbtrprn");
}
void initTree()
{
    calls << QStringLiteral("init autotree");
}
void finiTree()
{
    calls << QStringLiteral("fini autotree");
}
void initReg()
{
    calls << QStringLiteral("init adbtrreg");
}
void initReentering()
{
    // Logs the same text as initTree, so units run again by the nested call would show up as extra
    // entries.
    calls << QStringLiteral("init autotree");
    // Needs running to be set before the outer Startup; it is null outside that test.
    running->Startup();
}
void initRaising()
{
    // Throws before logging, so this unit's initialisation appears in UnitLog but not in calls.
    throw std::runtime_error("unit failed");
}

// The package's seven units, three of which do work.
std::vector<TModuleUnit> packageUnits(void (*TreeInit)() = &initTree)
{
    // A unit may lack either function: adbtrreg initialises but has no finalisation, so its "fini"
    // entry is expected in UnitLog alone.
    return {{"dbtrprn", &initPrn, &finiPrn},
            {"dbtrqrep"},
            {"autotree", TreeInit, &finiTree},
            {"dbtr_bde"},
            {"dbtree"},
            {"dbtree_l"},
            {"adbtrreg", &initReg, nullptr}};
}

const QStringList allInits = {"init dbtrprn", "init dbtrqrep", "init autotree", "init dbtr_bde",
                              "init dbtree",  "init dbtree_l", "init adbtrreg"};
} // namespace

class TestModuleUnits : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls this before every test function.
    void init() { calls.clear(); }

    void startupRunsUnitsInOrderOnce()
    {
        TModuleUnits units(QStringLiteral("Qmvdbtr4"), packageUnits());
        QCOMPARE(units.UnitNames(),
                 QStringList({"dbtrprn", "dbtrqrep", "autotree", "dbtr_bde", "dbtree", "dbtree_l", "adbtrreg"}));
        QVERIFY(!units.IsStarted());
        QCOMPARE(units.StartupRuns(), 0);
        QVERIFY(calls.isEmpty());

        units.Startup();
        units.Startup();
        QVERIFY(units.IsStarted());
        QCOMPARE(units.StartupRuns(), 1);
        QCOMPARE(calls, QStringList({"init dbtrprn", "init autotree", "init adbtrreg"}));
        QCOMPARE(units.UnitLog(), allInits);
    }

    void startupFromInsideAUnitDoesNothing()
    {
        TModuleUnits units(QStringLiteral("Qmvdbtr4"), packageUnits(&initReentering));
        running = &units;
        units.Startup();
        // units is a local, so the global pointer must not outlive it.
        running = nullptr;
        QCOMPARE(units.StartupRuns(), 1);
        QCOMPARE(calls, QStringList({"init dbtrprn", "init autotree", "init adbtrreg"}));
        QCOMPARE(units.UnitLog(), allInits);
    }

    // The failing unit counts as initialised (its finalisation runs), the
    // units after it do not.
    void raisingUnitStopsTheStartup()
    {
        TModuleUnits units(QStringLiteral("Qmvdbtr4"), packageUnits(&initRaising));
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, units.Startup());
        QVERIFY(units.IsStarted());
        QCOMPARE(units.UnitLog(), QStringList({"init dbtrprn", "init dbtrqrep", "init autotree"}));
        // The failed run still counts as the one start-up, so this call neither retries autotree
        // nor goes on to adbtrreg.
        units.Startup();
        QCOMPARE(units.StartupRuns(), 1);
        units.Shutdown();
        QCOMPARE(calls, QStringList({"init dbtrprn", "fini autotree", "fini dbtrprn"}));
    }

    void shutdownFinalisesInReverseOnce()
    {
        TModuleUnits units(QStringLiteral("Qmvdbtr4"), packageUnits());
        units.Startup();
        // Leaves just the finalisations in calls; UnitLog keeps its seven "init" entries, which
        // mid(7) skips below.
        calls.clear();
        units.Shutdown();
        units.Shutdown();
        QCOMPARE(calls, QStringList({"fini autotree", "fini dbtrprn"}));
        QCOMPARE(units.UnitLog().mid(allInits.size()),
                 QStringList({"fini adbtrreg", "fini dbtree_l", "fini dbtree", "fini dbtr_bde", "fini autotree",
                              "fini dbtrqrep", "fini dbtrprn"}));
        // No second start-up after the shutdown.
        units.Startup();
        QCOMPARE(units.StartupRuns(), 1);
        QCOMPARE(calls, QStringList({"fini autotree", "fini dbtrprn"}));
    }

    void shutdownBeforeStartupDoesNothing()
    {
        TModuleUnits units(QStringLiteral("Qmvdbtr4"), packageUnits());
        units.Shutdown();
        QVERIFY(calls.isEmpty());
        QVERIFY(units.UnitLog().isEmpty());
        // A shutdown that came too early does not use up the single start-up.
        units.Startup();
        QCOMPARE(units.StartupRuns(), 1);
        QCOMPARE(calls, QStringList({"init dbtrprn", "init autotree", "init adbtrreg"}));
    }
};

QTEST_GUILESS_MAIN(TestModuleUnits)
#include "tst_moduleunits.moc"
