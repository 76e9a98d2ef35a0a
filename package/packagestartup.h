#pragma once
// The package's load-time start-up. It runs once per process: it puts the
// components' string tables into the string resources and initialises the
// units in their fixed order
//
//     dbtrprn, dbtrqrep, autotree, dbtr_bde, dbtree, dbtree_l, adbtrreg
//
// (only autotree has work to do: it clears the drag state and registers the
// copy cursor). The shared library runs it when it is loaded; calling it
// again does nothing. Components linked without the package start their own
// unit when the first of them is made.
//
// Shutdown() finalises the initialised units in reverse order. It leaves the
// strings and the cursor registered, and the start-up does not run a second
// time.
#include <QStringList>

namespace qmv::package {

inline constexpr const char *ModuleName = "Qmvdbtr4";

// Unit names in initialisation order.
QStringList UnitNames();

void Startup();
void Shutdown();

bool IsStarted();
// How many times the start-up work has actually run (0 or 1).
int StartupRuns();
// "init <unit>" and "fini <unit>" entries, in the order they ran.
QStringList UnitLog();

} // namespace qmv::package
