// Prints "consumer ok" when the installed package works in a host: started
// once at load, a data-aware tree filled from a dataset.
#include "dbtree/tdbtreeview.h"
#include "package/packagestartup.h"
#include "platform/core/resources.h"
#include "platform/db/tdatasource.h"
#include "platform/db/tmemdataset.h"

#include <QApplication>
#include <cstdio>

int main(int argc, char **argv)
{
    using namespace qmv;
    const int runsBeforeApplication = package::StartupRuns();
    QApplication app(argc, argv);
    TMemDataSet ds;
    ds.FieldDefs().Add(QStringLiteral("id"), ftInteger);
    ds.FieldDefs().Add(QStringLiteral("parent_id"), ftInteger);
    ds.FieldDefs().Add(QStringLiteral("name"), ftString, 20);
    ds.CreateDataSet();
    ds.LoadRows({{Variant(1), Variant(), Variant(QStringLiteral("A"))},
                 {Variant(2), Variant(1), Variant(QStringLiteral("B"))},
                 {Variant(3), Variant(1), Variant(QStringLiteral("C"))}});
    TDataSource source;
    source.SetDataSet(&ds);
    TDBTreeView view;
    view.SetKeyFieldName(QStringLiteral("id"));
    view.SetParentFieldName(QStringLiteral("parent_id"));
    view.SetListFieldName(QStringLiteral("name"));
    view.SetDataSource(&source);
    const int items = view.Items()->Count();
    if (runsBeforeApplication != 1 || package::StartupRuns() != 1 || items != 3 || LoadStr(37201).isEmpty()) {
        std::printf("consumer failed: runs %d, items %d\n", runsBeforeApplication, items);
        return 1;
    }
    std::printf("consumer ok\n");
    return 0;
}
