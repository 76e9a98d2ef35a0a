#pragma once
// The designer's editors for the properties that name a field: free text,
// with a sorted drop-down of the field names of the dataset the component
// reads its structure from.
//
//   TDBTreeViewFieldProperty     the dataset of a TDBTreeView's DataSource
//   TLookUpTreeViewFieldProperty the dataset behind a lookup control's
//                                ListSource (also for AssignField: the key
//                                copied comes from the list dataset)
//   TDBTreePrnDataFieldProperty  the source dataset of a TDBTreePrintDataSet
//                                (not its own printed fields)
//
// With several components selected, the first one's fields are offered. No
// data source, or one without a dataset, offers nothing; a closed dataset
// offers what it can name while closed (its field definitions).
#include "platform/design/tpropertyeditor.h"

#include <QStringList>

namespace qmv {

class TCustomDBTreeViewFieldProperty : public TStringProperty
{
public:
    TPropertyAttributes GetAttributes() override;
    // Fills a list through GetValueList and hands its entries to Proc in list
    // order; an exception from the filling passes on.
    void GetValues(const TGetStrProc &Proc) override;
    virtual void GetValueList(QStringList &List);
};

class TDBTreeViewFieldProperty : public TCustomDBTreeViewFieldProperty
{
public:
    // Raises EInvalidCast when the first component is no TDBTreeView.
    void GetValueList(QStringList &List) override;
};

class TLookUpTreeViewFieldProperty : public TCustomDBTreeViewFieldProperty
{
public:
    // Raises EInvalidCast when the first component is no lookup control.
    void GetValueList(QStringList &List) override;
};

class TDBTreePrnDataFieldProperty : public TCustomDBTreeViewFieldProperty
{
public:
    // Raises EInvalidCast when the first component is no TDBTreePrintDataSet.
    void GetValueList(QStringList &List) override;
};

} // namespace qmv
