/*
 * Fills the field-name drop-downs of the property editors. The base class's GetValues drives the
 * work and calls the virtual GetValueList; the derived classes differ only in the component type
 * they expect and the data source they read from it.
 */
#include "package/tdbtreeviewfieldproperty.h"

#include "dbtree/tdbtreeview.h"
#include "dbtree_l/tlookuptreeview.h"
#include "platform/db/tdataset.h"
#include "platform/db/tdatasource.h"
#include "platform/design/tclassregistry.h"
#include "treeprint/tdbtreeprintdataset.h"

namespace qmv {

namespace {

void addFieldNames(TDataSource *Source, QStringList &List)
{
    // Leaves List as it is when either link is missing.
    if (Source && Source->DataSet())
        Source->DataSet()->GetFieldNames(List);
}

} // namespace

TPropertyAttributes TCustomDBTreeViewFieldProperty::GetAttributes()
{
    // Sorting is left to the inspector through paSortList; GetValues itself does not sort.
    return {paValueList, paSortList, paMultiSelect};
}

void TCustomDBTreeViewFieldProperty::GetValues(const TGetStrProc &Proc)
{
    QStringList values; // freed on every way out, a raising GetValueList included
    GetValueList(values);
    for (const QString &v : std::as_const(values))
        Proc(v);
}

// The base knows no dataset, so Proc is never called unless a derived class overrides this.
void TCustomDBTreeViewFieldProperty::GetValueList(QStringList &) {}

void TDBTreeViewFieldProperty::GetValueList(QStringList &List)
{
    // A wrong component type raises here, so the pointer is used without a test.
    TDBTreeView *view = design::ComponentAs<TDBTreeView>(GetComponent(0), QStringLiteral("TDBTreeView"));
    addFieldNames(view->DataSource(), List);
}

void TLookUpTreeViewFieldProperty::GetValueList(QStringList &List)
{
    auto *lookup = design::ComponentAs<TCustomLookUpTreeView>(GetComponent(0), QStringLiteral("TCustomLookUpTreeView"));
    addFieldNames(lookup->ListSource(), List);
}

void TDBTreePrnDataFieldProperty::GetValueList(QStringList &List)
{
    TDBTreePrintDataSet *print =
        design::ComponentAs<TDBTreePrintDataSet>(GetComponent(0), QStringLiteral("TDBTreePrintDataSet"));
    // A print dataset without a data source offers nothing, like the views.
    addFieldNames(print->DataSource(), List);
}

} // namespace qmv
