/*
 * Forwards each record search unchanged to the dataset's Locate; DataSet must not be null.
 */
#include "dbtree/dbtr_bde.h"

namespace qmv {

bool DBTrDataSetLocate(TDataSet *DataSet, const QString &KeyFields, const Variant &KeyValues, TLocateOptions Options)
{
    return DataSet->Locate(KeyFields, KeyValues, Options);
}

} // namespace qmv
