#pragma once
// TMemDataSet: an in-memory dataset made from field definitions.
//
//   TMemDataSet ds;
//   ds.FieldDefs().Add("ID", ftInteger);
//   ds.FieldDefs().Add("NAME", ftString, 40);
//   ds.CreateDataSet();            // opens it, empty
//   ds.AppendRecord({1, "root"});
//
// Without IndexFieldNames the records keep append order (Insert places a
// record before the current one); with it they stand in that field order.
// Close drops the records; EmptyDataSet drops them and stays open.
#include "platform/db/tcacheddataset.h"

namespace qmv {

class TMemDataSet : public TCustomCachedDataSet
{
public:
    explicit TMemDataSet(TComponent *AOwner = nullptr);
    ~TMemDataSet() override;

    // Opens the dataset with no records. Without FieldDefs the definitions are
    // made from the persistent data fields. Raises EDatabaseError when there is
    // nothing to make the structure from.
    void CreateDataSet();
    void EmptyDataSet();
    // Loads rows without events or notifications, then moves to the first
    // record and sends one data-set-changed (the fast path for big fills).
    void LoadRows(const QList<TRecordValues> &Rows);
    // Fast bulk append of one row while the dataset is open in browse state;
    // call EndBulkAppend once to resynchronise the cursor and the links.
    void BulkAppend(const TRecordValues &Row) { CacheAppendRow(Row); }
    void BulkAppend(std::span<const Variant> Row) { CacheAppendRow(Row); }
    void EndBulkAppend();
    void Reserve(qsizetype Records) { CacheReserve(Records); }

protected:
    void InternalInitFieldDefs() override;
};

} // namespace qmv
