#pragma once
// The start-up of a module made of units. Each unit may hand in an
// initialisation and a finalisation. Startup runs the initialisations once
// per process, in the order of the list; Shutdown runs the finalisations of
// the initialised units once, in reverse order, and the module does not start
// again after it. The list is fixed when the module is made: no unit
// registers itself, so none is left out because the linker dropped the
// object file it lives in.
#include <QString>
#include <QStringList>

#include <mutex>
#include <vector>

namespace qmv {

struct TModuleUnit
{
    const char *Name;
    void (*Initialize)() = nullptr; // may be null: the unit has nothing to do
    void (*Finalize)() = nullptr;
};

class TModuleUnits
{
public:
    TModuleUnits(QString ModuleName, std::vector<TModuleUnit> Units);

    QString ModuleName() const { return FModuleName; }
    // Unit names in initialisation order.
    QStringList UnitNames() const;

    // A second call, also one from inside a unit's initialisation, does
    // nothing. An exception from a unit passes on; that unit counts as
    // initialised and the units after it are not.
    void Startup();
    void Shutdown();

    bool IsStarted() const;
    // How many times the start-up work has actually run (0 or 1).
    int StartupRuns() const;
    // "init <unit>" and "fini <unit>" entries, in the order they ran.
    QStringList UnitLog() const;

private:
    struct TUnitState
    {
        TModuleUnit Unit;
        bool Initialized = false;
    };

    const QString FModuleName;
    mutable std::recursive_mutex FLock;
    std::vector<TUnitState> FUnits;
    bool FStarted = false;
    bool FFinished = false;
    int FRuns = 0;
    QStringList FLog;
};

} // namespace qmv
