#include "package/packagestartup.h"

#include "package/packageresources.h"
#include "platform/core/exceptions.h"

#include <array>
#include <mutex>

namespace qmv::package {

namespace {

struct Unit
{
    void (*Initialize)() = nullptr;
    void (*Finalize)() = nullptr;
    bool Initialized = false;
};

struct PackageState
{
    std::recursive_mutex lock;
    std::array<Unit, 7> units;
    bool started = false;
    bool finished = false;
    int runs = 0;
    QStringList log;
};

// Constructed on first use: units register from static initialisers of other
// translation units, whose order is unspecified.
PackageState &state()
{
    static PackageState s;
    return s;
}

void initializeUnit(PackageState &s, int i)
{
    Unit &u = s.units[std::size_t(i)];
    if (u.Initialized)
        return;
    u.Initialized = true;
    s.log << QStringLiteral("init ") + UnitNames().at(i);
    if (u.Initialize)
        u.Initialize();
}

} // namespace

const QStringList &UnitNames()
{
    static const QStringList names = {QStringLiteral("dbtrprn"), QStringLiteral("dbtrqrep"),
                                      QStringLiteral("autotree"), QStringLiteral("dbtr_bde"),
                                      QStringLiteral("dbtree"), QStringLiteral("dbtree_l"),
                                      QStringLiteral("adbtrreg")};
    return names;
}

void RegisterUnit(const char *Name, void (*Initialize)(), void (*Finalize)())
{
    const int i = UnitNames().indexOf(QString::fromLatin1(Name));
    if (i < 0)
        throw EInvalidOperation(QStringLiteral("Unknown unit %1 in package %2")
                                    .arg(QString::fromLatin1(Name), QString::fromLatin1(ModuleName)));
    PackageState &s = state();
    std::lock_guard guard(s.lock);
    Unit &u = s.units[std::size_t(i)];
    const bool hadInitialize = u.Initialize != nullptr;
    u.Initialize = Initialize;
    u.Finalize = Finalize;
    // Late registration: the start-up already ran without this unit's work,
    // so do it now (once).
    if (s.started && !s.finished && u.Initialized && !hadInitialize && Initialize)
        Initialize();
}

void Startup()
{
    PackageState &s = state();
    std::lock_guard guard(s.lock);
    if (s.started)
        return;
    s.started = true;
    ++s.runs;
    RegisterPackageStrings();
    for (int i = 0; i < int(s.units.size()); ++i)
        initializeUnit(s, i);
}

void Shutdown()
{
    PackageState &s = state();
    std::lock_guard guard(s.lock);
    if (!s.started || s.finished)
        return;
    s.finished = true;
    for (int i = int(s.units.size()) - 1; i >= 0; --i) {
        Unit &u = s.units[std::size_t(i)];
        if (!u.Initialized)
            continue;
        s.log << QStringLiteral("fini ") + UnitNames().at(i);
        if (u.Finalize)
            u.Finalize();
    }
}

bool IsStarted()
{
    PackageState &s = state();
    std::lock_guard guard(s.lock);
    return s.started;
}

int StartupRuns()
{
    PackageState &s = state();
    std::lock_guard guard(s.lock);
    return s.runs;
}

QStringList UnitLog()
{
    PackageState &s = state();
    std::lock_guard guard(s.lock);
    return s.log;
}

} // namespace qmv::package
