#include "package/tdbtreeviewfieldproperty.h"

#include "dbtree/tdbtreeview.h"
#include "package/lookupsupport_p.h"
#include "platform/db/tdataset.h"
#include "platform/db/tdatasource.h"
#include "platform/design/tclassregistry.h"
#include "treeprint/tdbtreeprintdataset.h"

namespace qmv {

namespace {

void addFieldNames(TDataSource *Source, QStringList &List)
{
    if (Source && Source->DataSet())
        Source->DataSet()->GetFieldNames(List);
}

} // namespace

TPropertyAttributes TCustomDBTreeViewFieldProperty::GetAttributes()
{
    return {paValueList, paSortList, paMultiSelect};
}

void TCustomDBTreeViewFieldProperty::GetValues(const TGetStrProc &Proc)
{
    QStringList values; // freed on every way out, a raising GetValueList included
    GetValueList(values);
    for (const QString &v : std::as_const(values))
        Proc(v);
}

void TCustomDBTreeViewFieldProperty::GetValueList(QStringList &)
{
}

void TDBTreeViewFieldProperty::GetValueList(QStringList &List)
{
    TDBTreeView *view = design::ComponentAs<TDBTreeView>(GetComponent(0), QStringLiteral("TDBTreeView"));
    addFieldNames(view->DataSource(), List);
}

void TLookUpTreeViewFieldProperty::GetValueList([[maybe_unused]] QStringList &List)
{
#if QMV_PACKAGE_HAS_LOOKUPS
    if constexpr (package::HasLookups) {
        auto *lookup =
            design::ComponentAs<TCustomLookUpTreeView>(GetComponent(0), QStringLiteral("TCustomLookUpTreeView"));
        addFieldNames(package::LookupListSource(lookup), List);
        return;
    }
#endif
    throw EInvalidCast(QStringLiteral("Invalid class typecast: %1 is not a TCustomLookUpTreeView")
                           .arg(GetComponent(0) ? GetComponent(0)->Name() : QString()));
}

void TDBTreePrnDataFieldProperty::GetValueList(QStringList &List)
{
    TDBTreePrintDataSet *print =
        design::ComponentAs<TDBTreePrintDataSet>(GetComponent(0), QStringLiteral("TDBTreePrintDataSet"));
    // A print dataset without a data source offers nothing, like the views.
    addFieldNames(print->DataSource(), List);
}

} // namespace qmv
