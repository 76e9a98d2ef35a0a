/*
 * Builds an in-memory dataset on the cached store of its base class: field definitions give the
 * structure, Open makes it live, and bulk loads append straight to the cache before one cursor
 * reset and one notification.
 */
#include "platform/db/tmemdataset.h"

namespace qmv {

TMemDataSet::TMemDataSet(TComponent *AOwner) : TCustomCachedDataSet(AOwner) {}

TMemDataSet::~TMemDataSet()
{
    Destroying();
    // Closed here while this class is still whole, since virtual calls made from a base destructor
    // would no longer reach it.
    if (Active())
        Guarded([this] { Close(); });
}

void TMemDataSet::InternalInitFieldDefs()
{
    // the structure from the persistent data fields
    for (TField *f : FieldList()) {
        if (f->FieldKind() != fkData)
            continue;
        TFieldDef *d = FieldDefs().Add(f->FieldName(), f->DataType(), f->Size(), f->Required());
        if (auto *bcd = dynamic_cast<TBCDField *>(f))
            d->SetPrecision(bcd->Precision());
    }
}

void TMemDataSet::CreateDataSet()
{
    CheckInactive();
    if (FieldDefs().Count() == 0)
        InternalInitFieldDefs();
    if (FieldDefs().Count() == 0)
        throw EDatabaseError(QStringLiteral("Cannot create %1: it has no field definitions")
                                 .arg(Name().isEmpty() ? QStringLiteral("the dataset") : Name()));
    Open();
}

void TMemDataSet::EmptyDataSet()
{
    CheckActive();
    // A pending edit is cancelled first, as its record is about to go.
    Cancel();
    CacheClear();
    First();
    DataEvent(deDataSetChange);
}

void TMemDataSet::LoadRows(const QList<TRecordValues> &Rows)
{
    CheckActive();
    CheckBrowseMode();
    CacheReserve(CachedRecordCount() + Rows.size());
    for (const TRecordValues &r : Rows)
        CacheAppendRow(r);
    EndBulkAppend();
}

void TMemDataSet::EndBulkAppend()
{
    CheckActive();
    CacheFinishAppend();
    First();
    DataEvent(deDataSetChange);
}

} // namespace qmv
