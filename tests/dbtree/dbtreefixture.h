#pragma once
// Fixtures of the data-aware tree tests: records as a listing (fixtures.h),
// the view as "A(B,C(D))" (treebuild.h).
#include "dbtree/tdbtreeview.h"
#include "fixtures.h"
#include "platform/db/tmemdataset.h"
#include "treebuild.h"

#include <QString>
#include <QtGlobal>
#include <QStringList>
#include <vector>

namespace qmv::test {

// Whether the test PostgreSQL server was started for the run (scripts/test.sh
// sets QMV_PG_*). Its rows are skipped otherwise, and fail under CI=true.
inline bool PgConfigured()
{
    return !qEnvironmentVariableIsEmpty("QMV_PG_HOST") && !qEnvironmentVariableIsEmpty("QMV_PG_PORT")
           && !qEnvironmentVariableIsEmpty("QMV_PG_USER") && !qEnvironmentVariableIsEmpty("QMV_PG_DATABASE");
}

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
        if ((kind) == "postgres" && !::qmv::test::PgConfigured()) {                                                    \
            if (qgetenv("CI") == "true")                                                                               \
                QFAIL("CI=true but QMV_PG_HOST/PORT/USER/DATABASE are not set: start PostgreSQL first");               \
            QSKIP("PostgreSQL not configured (QMV_PG_* unset)");                                                       \
        }                                                                                                              \
    } while (false)
