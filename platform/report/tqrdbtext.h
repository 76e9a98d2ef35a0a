#pragma once
// TQRDBText: prints the display text of a field of the current record. The
// field is DataField of DataSet, or, when DataSet is not set, of the dataset
// of DataSource. Both references are plain and dropped when the component
// they name is destroyed.
//
// An unbound control (no dataset, or no DataField) prints nothing, as does a
// closed dataset; a DataField the open dataset lacks raises EDatabaseError
// naming the field, rather than printing a report with a silent blank column.
#include "platform/report/tqrlabel.h"

namespace qmv {

class TDataSet;
class TDataSource;
class TField;

class TQRDBText : public TQRCustomLabel
{
public:
    explicit TQRDBText(TComponent *AOwner = nullptr);
    ~TQRDBText() override;

    TDataSet *DataSet() const { return FDataSet; }
    void SetDataSet(TDataSet *value);
    TDataSource *DataSource() const { return FDataSource; }
    void SetDataSource(TDataSource *value);
    QString DataField() const { return FDataField; }
    void SetDataField(const QString &value) { FDataField = value; }

    // The dataset the control reads: DataSet, else the data source's dataset.
    TDataSet *BoundDataSet() const;
    // The bound field, or none (unbound, closed); raises as described above.
    TField *Field() const;

    QString PrintText(const TQRPaintContext &ctx) const override;

protected:
    void Notification(TComponent *AComponent, TOperation Operation) override;

private:
    TDataSet *FDataSet = nullptr;       // not owned; free-notified
    TDataSource *FDataSource = nullptr; // not owned; free-notified
    QString FDataField;
};

} // namespace qmv
