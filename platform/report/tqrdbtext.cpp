/*
 * Resolves a field at print time and supplies its text to the label that paints it. PrintText asks
 * Field, which asks BoundDataSet, so a changed reference or field name takes effect at the next
 * print. The setters and Notification keep the two references from outliving their components.
 */
#include "platform/report/tqrdbtext.h"

#include "platform/core/exceptions.h"
#include "platform/db/tdataset.h"
#include "platform/db/tdatasource.h"
#include "platform/db/tfield.h"

namespace qmv {

TQRDBText::TQRDBText(TComponent *AOwner) : TQRCustomLabel(AOwner) {}

TQRDBText::~TQRDBText()
{
    Destroying();
}

void TQRDBText::SetDataSet(TDataSet *value)
{
    if (value == FDataSet)
        return;
    // The old dataset is released before the new one is asked for notice, leaving only the current
    // one registered by this setter.
    if (FDataSet)
        RemoveFreeNotification(FDataSet);
    FDataSet = value;
    if (FDataSet)
        FreeNotification(FDataSet);
}

void TQRDBText::SetDataSource(TDataSource *value)
{
    if (value == FDataSource)
        return;
    if (FDataSource)
        RemoveFreeNotification(FDataSource);
    FDataSource = value;
    if (FDataSource)
        FreeNotification(FDataSource);
}

void TQRDBText::Notification(TComponent *AComponent, TOperation Operation)
{
    TQRCustomLabel::Notification(AComponent, Operation);
    if (Operation != opRemove)
        return;
    if (AComponent == FDataSet)
        FDataSet = nullptr;
    if (AComponent == FDataSource)
        FDataSource = nullptr;
}

TDataSet *TQRDBText::BoundDataSet() const
{
    // A dataset set directly wins even while closed; the data source is not tried instead.
    if (FDataSet)
        return FDataSet;
    return FDataSource ? FDataSource->DataSet() : nullptr;
}

TField *TQRDBText::Field() const
{
    TDataSet *ds = BoundDataSet();
    // These cases return before the lookup, so the exception below is left for a name that an open
    // dataset does not have.
    if (!ds || FDataField.isEmpty() || !ds->Active())
        return nullptr;
    TField *field = ds->FindField(FDataField);
    if (!field)
        throw EDatabaseError(QStringLiteral("%1: field \"%2\" not found in dataset \"%3\"")
                                 .arg(Name().isEmpty() ? QStringLiteral("TQRDBText") : Name(), FDataField, ds->Name()));
    return field;
}

QString TQRDBText::PrintText(const TQRPaintContext &) const
{
    TField *field = Field();
    return field ? field->DisplayText() : QString();
}

} // namespace qmv
