#include "package/packagestartup.h"

#include "autotree/autotree.h"
#include "autotree/autotreeresources.h"
#include "dbtree/dbtreeresources.h"
#include "platform/core/moduleunits.h"

namespace qmv::package {

namespace {

TModuleUnits &units()
{
    // The order in which the units' start-up runs; only autotree has work.
    static TModuleUnits u(QString::fromLatin1(ModuleName),
                          {{"dbtrprn"},
                           {"dbtrqrep"},
                           {"autotree", &autotree::InitializeUnit, &autotree::FinalizeUnit},
                           {"dbtr_bde"},
                           {"dbtree"},
                           {"dbtree_l"},
                           {"adbtrreg"}});
    return u;
}

} // namespace

QStringList UnitNames()
{
    return units().UnitNames();
}

void Startup()
{
    // The module's resources first, then its units.
    autotree::RegisterStrings();
    dbtree::RegisterStrings();
    units().Startup();
}

void Shutdown()
{
    units().Shutdown();
}

bool IsStarted()
{
    return units().IsStarted();
}

int StartupRuns()
{
    return units().StartupRuns();
}

QStringList UnitLog()
{
    return units().UnitLog();
}

} // namespace qmv::package
