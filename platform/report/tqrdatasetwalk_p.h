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
    TQRDataSetWalk(TDataSet *ds, const QString &reportName) : FDataSet(ds)
    {
        if (!FDataSet->Active())
            throw EDatabaseError(QStringLiteral("Dataset \"%1\" of report \"%2\" is closed")
                                     .arg(FDataSet->Name(), reportName));
        FDataSet->DisableControls();
        try {
            FBookmark = FDataSet->GetBookmark();
        } catch (...) {
            FDataSet->EnableControls();
            throw;
        }
    }
    ~TQRDataSetWalk()
    {
        try {
            if (FDataSet->BookmarkValid(FBookmark))
                FDataSet->GotoBookmark(FBookmark);
        } catch (const std::exception &e) {
            HandleException(e); // a destructor may not throw; the walk's own error wins
        }
        FDataSet->FreeBookmark(FBookmark);
        FDataSet->EnableControls();
    }
    TQRDataSetWalk(const TQRDataSetWalk &) = delete;
    TQRDataSetWalk &operator=(const TQRDataSetWalk &) = delete;

    int RecordCount() const { return FDataSet->RecordCount(); }
    void First() { FDataSet->First(); }
    bool Eof() const { return FDataSet->Eof(); }
    void Next() { FDataSet->Next(); }

private:
    TDataSet *FDataSet; // not owned
    TBookmark FBookmark;
};

} // namespace qmv
