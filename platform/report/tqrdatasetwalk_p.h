#pragma once
// TQRDataSetWalk: the cursor bracket of a report run over a dataset. It
// disables the dataset's controls (so views do not follow the walk), marks the
// current record, and on every way out (end, cancellation, an exception of a
// band handler) returns to that record and enables the controls again.
#include "platform/core/exceptions.h"
#include "platform/db/tdataset.h"

namespace qmv {

class TQRDataSetWalk
{
public:
    TQRDataSetWalk(TDataSet *ds, const QString &reportName) : FDataSet(CheckActive(ds, reportName)), FBracket(ds) {}
    TQRDataSetWalk(const TQRDataSetWalk &) = delete;
    TQRDataSetWalk &operator=(const TQRDataSetWalk &) = delete;

    int RecordCount() const { return FDataSet->RecordCount(); }
    void First() { FDataSet->First(); }
    bool Eof() const { return FDataSet->Eof(); }
    void Next() { FDataSet->Next(); }

private:
    static TDataSet *CheckActive(TDataSet *ds, const QString &reportName)
    {
        if (!ds->Active())
            throw EDatabaseError(
                QStringLiteral("Dataset \"%1\" of report \"%2\" is closed").arg(ds->Name(), reportName));
        return ds;
    }

    TDataSet *FDataSet; // not owned
    // Restored by its destructor only: a walk's own error (or its
    // cancellation) is the one the report run sees, and a failure to get back
    // to the record is reported, never raised.
    TDataSetBracket FBracket;
};

} // namespace qmv
