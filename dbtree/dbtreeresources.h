#pragma once
// Resources of the data-aware tree view: the question asked at design time
// when a view loads every record of a large dataset.

namespace qmv::dbtree {

constexpr int SSmartLoadQuestion = 37202;

// Puts the unit's strings into the process string resources. Once per
// process: later calls do nothing. The package calls it when it is loaded,
// every data-aware view when it is made.
void RegisterStrings();

} // namespace qmv::dbtree
