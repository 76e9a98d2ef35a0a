#pragma once
// Fixtures of the data-aware tree tests: records as a listing (fixtures.h),
// the view as "A(B,C(D))" (treebuild.h).
#include "dbtree/tdbtreeview.h"
#include "fixtures.h"
#include "pgserver.h"
#include "platform/db/tmemdataset.h"
#include "treebuild.h"

#include <QString>
#include <QStringList>
#include <vector>

namespace qmv::test {

// Fields ID (integer), PARENT (integer), NAME (string), CODE (integer, = id * 10).
inline void FillMemDataSet(TMemDataSet &ds, const std::vector<TTreeRow> &rows)
{
    if (!ds.Active()) {
        ds.FieldDefs().Add("ID", ftInteger);
        ds.FieldDefs().Add("PARENT", ftInteger);
        ds.FieldDefs().Add("NAME", ftString, 40);
        ds.FieldDefs().Add("CODE", ftInteger);
        ds.CreateDataSet();
    }
    for (const TTreeRow &r : rows)
        ds.AppendRecord(
            {r.Id, r.ParentId, Variant(r.Name), r.Id.IsNull() ? Variant() : Variant(r.Id.AsInteger() * 10)});
    ds.First();
}

// Every view bound here has its model watched for as long as it lives.
inline void BindView(TDBTreeView &view, TDataSource &source, TDBTreeViewOptions options)
{
    WatchModel(&view);
    view.SetOptions(options);
    view.SetKeyFieldName("ID");
    view.SetParentFieldName("PARENT");
    view.SetListFieldName("NAME");
    view.SetDataSource(&source);
}

} // namespace qmv::test

// In a test function: a PostgreSQL row stops here when no server was started.
#define SKIP_UNLESS_BACKEND(kind)                                                                                      \
    do {                                                                                                               \
        if ((kind) == "postgres")                                                                                      \
            QMV_REQUIRE_PG();                                                                                          \
    } while (false)
