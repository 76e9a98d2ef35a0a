#pragma once
// The package's load-time start-up. It runs once per process: it puts the
// package's string table into the string resources and initialises the units
// in their fixed order
//
//     dbtrprn, dbtrqrep, autotree, dbtr_bde, dbtree, dbtree_l, adbtrreg
//
// each through the function that the unit registered (only autotree has work
// to do: it clears the drag state and registers the copy cursor). The
// components call Startup() from their constructors, so a host that never
// calls it still gets the strings and the cursor; calling it again does nothing.
//
// Shutdown() finalises the initialised units in reverse order. It leaves the
// strings and the cursor registered, and the start-up does not run a second
// time.
#include <QStringList>

namespace qmv::package {

inline constexpr const char *ModuleName = "Qmvdbtr4";

// Unit names in initialisation order.
const QStringList &UnitNames();

// A unit hands in its initialisation and finalisation (either may be null).
// Name must be one of UnitNames(); an unknown name raises EInvalidOperation.
// A unit that registers after the start-up has run is initialised at once.
void RegisterUnit(const char *Name, void (*Initialize)(), void (*Finalize)());

void Startup();
void Shutdown();

bool IsStarted();
// How many times the start-up work has actually run (0 or 1).
int StartupRuns();
// "init <unit>" and "fini <unit>" entries, in the order they ran.
QStringList UnitLog();

} // namespace qmv::package
