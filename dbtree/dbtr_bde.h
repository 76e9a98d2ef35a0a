#pragma once
// The one record search of the data-aware tree: every search of the view and
// its registry goes through here, with one field name and no locate options
// (exact, case-sensitive), so that a dataset's indexed one-field Locate is the
// path taken.
#include "platform/db/tdataset.h"

#include <QString>

namespace qmv {

// True with the cursor on the first matching record in the dataset's order;
// false with the cursor unchanged. Errors of the dataset propagate.
bool DBTrDataSetLocate(TDataSet *DataSet, const QString &KeyFields, const Variant &KeyValues, TLocateOptions Options);

} // namespace qmv
