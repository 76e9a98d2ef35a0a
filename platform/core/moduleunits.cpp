/*
 * Takes a fixed list of units through one start and one stop, with a flag per unit so that the
 * stop reaches just those whose start was entered. The recursive lock stays held while the units'
 * functions run: a unit may call back in on the same thread, while other threads wait.
 */
#include "platform/core/moduleunits.h"

#include <utility>

namespace qmv {

TModuleUnits::TModuleUnits(QString ModuleName, std::vector<TModuleUnit> Units) : FModuleName(std::move(ModuleName))
{
    FUnits.reserve(Units.size());
    for (const TModuleUnit &u : Units)
        FUnits.push_back(TUnitState{u});
}

QStringList TModuleUnits::UnitNames() const
{
    QStringList names;
    for (const TUnitState &u : FUnits)
        names << QString::fromLatin1(u.Unit.Name);
    return names;
}

void TModuleUnits::Startup()
{
    std::lock_guard guard(FLock);
    if (FStarted)
        return;
    FStarted = true;
    ++FRuns;
    for (TUnitState &u : FUnits) {
        // Set before the call, so a unit that throws is still finalised: if B of A, B, C throws,
        // Shutdown runs B, then A.
        u.Initialized = true;
        FLog << QStringLiteral("init ") + QString::fromLatin1(u.Unit.Name);
        if (u.Unit.Initialize)
            u.Unit.Initialize();
    }
}

void TModuleUnits::Shutdown()
{
    std::lock_guard guard(FLock);
    // A call before Startup leaves FFinished unset, so a later start and stop still work.
    if (!FStarted || FFinished)
        return;
    FFinished = true;
    for (auto it = FUnits.rbegin(); it != FUnits.rend(); ++it) {
        if (!it->Initialized)
            continue;
        FLog << QStringLiteral("fini ") + QString::fromLatin1(it->Unit.Name);
        if (it->Unit.Finalize)
            it->Unit.Finalize();
    }
}

bool TModuleUnits::IsStarted() const
{
    std::lock_guard guard(FLock);
    return FStarted;
}

int TModuleUnits::StartupRuns() const
{
    std::lock_guard guard(FLock);
    return FRuns;
}

QStringList TModuleUnits::UnitLog() const
{
    std::lock_guard guard(FLock);
    return FLog;
}

} // namespace qmv
