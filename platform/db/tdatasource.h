#pragma once
// TDataSource: the connector between one dataset and the data links of the
// controls that show it. It forwards the dataset's notifications to its links
// and raises its own OnDataChange / OnStateChange / OnUpdateData events.
//
// Lifetime: the data source takes a free notification from its dataset and
// drops it when the dataset is destroyed (the links then become inactive).
// When the data source is destroyed, every link still attached to it is
// detached (its DataSource becomes none).
#include "platform/core/tcomponent.h"
#include "platform/db/tdataset.h"

#include <QList>
#include <functional>

namespace qmv {

class TDataLink;

using TDataChangeEvent = std::function<void(TObject *Sender, TField *Field)>;

class TDataSource : public TComponent
{
public:
    explicit TDataSource(TComponent *AOwner = nullptr);
    ~TDataSource() override;

    TDataSet *DataSet() const { return FDataSet; }
    void SetDataSet(TDataSet *ds);
    // A disabled source makes its links inactive.
    bool Enabled() const { return FEnabled; }
    void SetEnabled(bool v);
    // Whether data-aware controls may put the dataset into edit state when the
    // user starts typing (TDataLink::Edit).
    bool AutoEdit() const { return FAutoEdit; }
    void SetAutoEdit(bool v) { FAutoEdit = v; }
    // The dataset's state, dsInactive without an (enabled) dataset.
    TDataSetState State() const { return FState; }
    // Puts the dataset into edit state when AutoEdit is on and it is browsing.
    void Edit();
    bool IsLinkedTo(const TDataSet *ds) const; // the dataset, or a source chained to it

    int LinkCount() const { return int(FLinks.size()); }
    TDataLink *Links(int i) const { return FLinks.at(i); }

    TDataChangeEvent OnDataChange; // Field is none for a change of the whole record or a scroll
    TNotifyEvent OnStateChange;
    TNotifyEvent OnUpdateData;

protected:
    void Notification(TComponent *AComponent, TOperation Operation) override;

private:
    friend class TDataSet;
    friend class TDataLink;
    void AddLink(TDataLink *l);
    void RemoveLink(TDataLink *l);
    void DataEvent(TDataEvent Event, qintptr Info);
    void NotifyLinks(TDataEvent Event, qintptr Info);
    void UpdateState();

    TDataSet *FDataSet = nullptr; // not owned
    QList<TDataLink *> FLinks;    // not owned
    TDataSetState FState = dsInactive;
    bool FEnabled = true;
    bool FAutoEdit = true;
};

} // namespace qmv
