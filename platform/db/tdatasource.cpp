/*
 * Relays a dataset's events to a list of data links and keeps FState as the state shown to them.
 * DataEvent refreshes FState where the event may have changed it, passes the event to the links,
 * then raises OnDataChange or OnUpdateData. SetDataSet and SetEnabled also update the state before
 * notifying, so a link that reads it while being notified gets the new one.
 */
#include "platform/db/tdatasource.h"

#include "platform/db/tdatalink.h"

namespace qmv {

TDataSource::TDataSource(TComponent *AOwner) : TComponent(AOwner) {}

TDataSource::~TDataSource()
{
    Destroying();
    // Links stay alive (their controls own them): detach them, each goes inactive.
    while (!FLinks.isEmpty())
        FLinks.last()->SetDataSource(nullptr);
    // Let go by hand and not through SetDataSet, which could raise OnStateChange on a
    // half-destroyed object.
    if (FDataSet) {
        FDataSet->RemoveDataSource(this);
        RemoveFreeNotification(FDataSet);
        FDataSet = nullptr;
    }
}

void TDataSource::SetDataSet(TDataSet *ds)
{
    if (ds == FDataSet)
        return;
    if (FDataSet) {
        FDataSet->RemoveDataSource(this);
        RemoveFreeNotification(FDataSet);
    }
    FDataSet = ds;
    if (ds) {
        ds->AddDataSource(this);
        FreeNotification(ds);
    }
    UpdateState();
    // links see the new dataset even when both datasets were open
    NotifyLinks(deActiveChanged, 0);
}

void TDataSource::SetEnabled(bool v)
{
    if (v == FEnabled)
        return;
    FEnabled = v;
    UpdateState();
    NotifyLinks(deActiveChanged, 0);
}

void TDataSource::Edit()
{
    // A dataset that is already editing or inserting is left alone.
    if (FAutoEdit && FDataSet && FEnabled && FDataSet->State() == dsBrowse)
        FDataSet->Edit();
}

bool TDataSource::IsLinkedTo(const TDataSet *ds) const
{
    return ds && FDataSet == ds;
}

void TDataSource::Notification(TComponent *AComponent, TOperation Operation)
{
    TComponent::Notification(AComponent, Operation);
    if (Operation == opRemove && AComponent == FDataSet)
        SetDataSet(nullptr);
}

void TDataSource::AddLink(TDataLink *l)
{
    if (!FLinks.contains(l))
        FLinks.append(l);
}

void TDataSource::RemoveLink(TDataLink *l)
{
    FLinks.removeOne(l);
}

void TDataSource::UpdateState()
{
    const TDataSetState s = (FDataSet && FEnabled) ? FDataSet->State() : dsInactive;
    if (s == FState)
        return;
    FState = s;
    if (OnStateChange)
        OnStateChange(this);
}

void TDataSource::NotifyLinks(TDataEvent Event, qintptr Info)
{
    // Iterates over a copy, since a link may detach itself or others while it handles the event;
    // the contains test then skips links that have gone.
    const QList<TDataLink *> links = FLinks;
    for (TDataLink *l : links)
        if (FLinks.contains(l))
            l->DataEvent(Event, Info);
}

void TDataSource::DataEvent(TDataEvent Event, qintptr Info)
{
    // These two events pass even through a disabled source; the others stop at the FEnabled test
    // below.
    if (Event == deUpdateState || Event == deActiveChanged) {
        UpdateState();
        NotifyLinks(Event, Info);
        if (Event == deActiveChanged && FEnabled && OnDataChange && FDataSet && FDataSet->Active())
            OnDataChange(this, nullptr);
        return;
    }
    if (!FEnabled)
        return;
    if (Event == deDataSetChange)
        UpdateState(); // a deferred state change (EnableControls) arrives as a general change
    NotifyLinks(Event, Info);
    // For deRecordChange, Info carries the TField pointer; the other three report no field.
    switch (Event) {
    case deRecordChange:
    case deDataSetChange:
    case deDataSetScroll:
    case deLayoutChange:
        if (OnDataChange)
            OnDataChange(this, Event == deRecordChange ? reinterpret_cast<TField *>(Info) : nullptr);
        break;
    case deUpdateRecord:
        if (OnUpdateData)
            OnUpdateData(this);
        break;
    default: break;
    }
}

} // namespace qmv
