/*
 * Reduces the state of a data source and its dataset to two stored flags, active and editing, and
 * hands dataset events to virtual handlers. UpdateState recomputes both flags, and ActiveChanged
 * or EditingChanged runs only when its flag flips. TFieldDataLink adds the field its name resolves
 * to and a modified mark, which decides whether UpdateData has anything to write back.
 */
#include "platform/db/tdatalink.h"

#include <QScopedValueRollback>

namespace qmv {

TDataLink::TDataLink() = default;

TDataLink::~TDataLink()
{
    if (FDataSource)
        FDataSource->RemoveLink(this);
    FDataSource = nullptr;
}

void TDataLink::SetDataSource(TDataSource *ds)
{
    if (ds == FDataSource)
        return;
    if (FDataSource)
        FDataSource->RemoveLink(this);
    FDataSource = ds;
    if (ds)
        ds->AddLink(this);
    UpdateState();
}

TDataSet *TDataLink::DataSet() const
{
    return FDataSource ? FDataSource->DataSet() : nullptr;
}

void TDataLink::SetReadOnly(bool v)
{
    if (v == FReadOnly)
        return;
    FReadOnly = v;
    UpdateState();
}

void TDataLink::SetBufferCount(int v)
{
    if (v < 1)
        throw EInvalidOperation(QStringLiteral("BufferCount must be at least 1 (got %1)").arg(v));
    FBufferCount = v;
}

int TDataLink::RecordCount() const
{
    if (!FActive)
        return 0;
    // FActive is set only while a dataset is present, so DataSet() is not tested for null here.
    const int n = DataSet()->RecordCount();
    return n < FBufferCount ? n : FBufferCount;
}

bool TDataLink::Edit()
{
    if (!FReadOnly && FDataSource)
        FDataSource->Edit();
    // The answer is the flag kept by UpdateState, not a result of the call above, so a request
    // that changed nothing returns the state as it was.
    return FEditing;
}

void TDataLink::UpdateRecord()
{
    if (FUpdating)
        return;
    // A nested call made while UpdateData runs returns at once; the flag is restored even when
    // UpdateData throws.
    const QScopedValueRollback updating(FUpdating, true);
    UpdateData();
}

void TDataLink::SetActive(bool v)
{
    if (v == FActive)
        return;
    // Stored before the handler runs, so the handler reads the new state and a nested call with
    // the same value stops at the check above.
    FActive = v;
    ActiveChanged();
}

void TDataLink::SetEditing(bool v)
{
    if (v == FEditing)
        return;
    FEditing = v;
    EditingChanged();
}

void TDataLink::UpdateState()
{
    TDataSet *ds = DataSet();
    const bool active = FDataSource && FDataSource->Enabled() && ds && ds->Active();
    // Goes before editing, so that TFieldDataLink has looked up its field by the time
    // EditingChanged announces an edit.
    SetActive(active);
    const bool editing = active && !FReadOnly && (ds->State() == dsEdit || ds->State() == dsInsert);
    SetEditing(editing);
}

void TDataLink::DataEvent(TDataEvent Event, qintptr Info)
{
    // Handled even while inactive, because these events are what can make the link active; the
    // others are dropped until then.
    if (Event == deUpdateState || Event == deActiveChanged) {
        UpdateState();
        return;
    }
    if (!FActive)
        return;
    switch (Event) {
    case deDataSetChange:
        UpdateState(); // catches up with state changes made while controls were disabled
        // Tested again because UpdateState may just have turned the link inactive.
        if (FActive)
            DataSetChanged();
        break;
    case deDataSetScroll: DataSetScrolled(int(Info)); break;
    case deRecordChange: RecordChanged(reinterpret_cast<TField *>(Info)); break;
    case deUpdateRecord: UpdateRecord(); break;
    case deLayoutChange: LayoutChanged(); break;
    case deCheckBrowseMode: CheckBrowseMode(); break;
    case deFocusControl: {
        TField *f = reinterpret_cast<TField *>(Info);
        FocusControl(&f);
        break;
    }
    default: break;
    }
}

// --- TFieldDataLink ---------------------------------------------------------------

void TFieldDataLink::SetFieldName(const QString &name)
{
    if (name == FFieldName)
        return;
    FFieldName = name;
    UpdateField();
}

void TFieldDataLink::UpdateField()
{
    TField *f = nullptr;
    if (Active() && !FFieldName.isEmpty())
        f = DataSet()->FindField(FFieldName);
    // The same field again changes nothing and keeps a pending modification; a different one, or
    // none after deactivation, discards the mark, which belonged to the old field.
    if (f != FField) {
        FField = f;
        FModified = false;
        if (OnDataChange)
            OnDataChange(this);
    }
}

void TFieldDataLink::Reset()
{
    FModified = false;
    if (OnDataChange)
        OnDataChange(this);
}

bool TFieldDataLink::CanModify() const
{
    return !ReadOnly() && FField && FField->CanModify();
}

bool TFieldDataLink::Edit()
{
    if (CanModify())
        TDataLink::Edit();
    return Editing();
}

void TFieldDataLink::ActiveChanged()
{
    // Comes first so that OnActiveChange already sees the new field, or null once inactive.
    UpdateField();
    if (OnActiveChange)
        OnActiveChange(this);
}

void TFieldDataLink::LayoutChanged()
{
    UpdateField();
}

void TFieldDataLink::RecordChanged(TField *Field)
{
    // A null Field matches whatever field is bound; a change of some other field leaves the
    // pending modification alone.
    if (Field == nullptr || Field == FField) {
        FModified = false;
        if (OnDataChange)
            OnDataChange(this);
    }
}

void TFieldDataLink::UpdateData()
{
    if (!FModified)
        return;
    // cleared first: the callback writes the field, and that change must not
    // count as a new modification of the control
    FModified = false;
    if (FField && OnUpdateData)
        OnUpdateData(this);
}

void TFieldDataLink::EditingChanged()
{
    if (OnEditingChange)
        OnEditingChange(this);
}

void TFieldDataLink::FocusControl(TField **Field)
{
    if (Field && *Field && *Field == FField)
        *Field = nullptr; // taken: the control that owns this link has the focus now
}

} // namespace qmv
