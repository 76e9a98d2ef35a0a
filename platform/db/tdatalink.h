#pragma once
// TDataLink and TFieldDataLink: how a control hears from a dataset.
//
// A link is attached to a TDataSource. It is Active while the source is
// enabled and its dataset is open. Subclasses override the notifications:
//   ActiveChanged()            the link became active or inactive
//   DataSetChanged()           the records changed as a whole (default: RecordChanged(none))
//   DataSetScrolled(Distance)  the cursor moved by Distance records (0 when not known;
//                              default: DataSetChanged())
//   RecordChanged(Field)       a field of the current record changed (none: the whole record)
//   UpdateData()               write the control's pending value into the field now
//   EditingChanged()           Editing switched
//   LayoutChanged()            the field list changed (default: DataSetChanged())
//   CheckBrowseMode()          the dataset is about to leave edit state
//   FocusControl(Field)        a field asks its control for the focus
// Notifications never arrive while the dataset's controls are disabled.
#include "platform/core/events.h"
#include "platform/db/tdataset.h"
#include "platform/db/tdatasource.h"

#include <functional>

namespace qmv {

class TDataLink : public TObject
{
public:
    TDataLink();
    ~TDataLink() override;
    TDataLink(const TDataLink &) = delete;
    TDataLink &operator=(const TDataLink &) = delete;

    TDataSource *DataSource() const { return FDataSource; }
    void SetDataSource(TDataSource *ds);
    TDataSet *DataSet() const;
    bool Active() const { return FActive; }
    bool Editing() const { return FEditing; }
    bool ReadOnly() const { return FReadOnly; }
    void SetReadOnly(bool v);
    // Record buffers the control asks for; starts at 1. Only the current
    // record is addressed (ActiveRecord is 0).
    int BufferCount() const { return FBufferCount; }
    void SetBufferCount(int v);
    int ActiveRecord() const { return 0; }
    int RecordCount() const;
    // Asks the dataset for edit state (through the source, honouring AutoEdit);
    // answers Editing afterwards.
    bool Edit();
    // Writes the control's pending value (UpdateData) under a guard.
    void UpdateRecord();

protected:
    virtual void ActiveChanged() {}
    virtual void DataSetChanged() { RecordChanged(nullptr); }
    virtual void DataSetScrolled(int Distance)
    {
        (void)Distance;
        DataSetChanged();
    }
    virtual void RecordChanged(TField *Field) { (void)Field; }
    virtual void UpdateData() {}
    virtual void EditingChanged() {}
    virtual void LayoutChanged() { DataSetChanged(); }
    virtual void CheckBrowseMode() {}
    virtual void FocusControl(TField **Field) { (void)Field; }
    virtual void DataEvent(TDataEvent Event, qintptr Info);
    void UpdateState(); // recompute Active and Editing, notifying changes

private:
    friend class TDataSource;
    void SetActive(bool v);
    void SetEditing(bool v);
    TDataSource *FDataSource = nullptr; // not owned; clears itself when the source dies
    int FBufferCount = 1;
    bool FActive = false;
    bool FEditing = false;
    bool FReadOnly = false;
    bool FUpdating = false;
};

class TFieldDataLink : public TDataLink
{
public:
    TFieldDataLink() = default;

    QString FieldName() const { return FFieldName; }
    void SetFieldName(const QString &name);
    TField *Field() const { return FField; } // none while inactive or when the name is unknown
    TComponent *Control() const { return FControl; }
    void SetControl(TComponent *c) { FControl = c; }
    bool Modified() const { return FModified; }
    // Marks the control's value as changed: the next UpdateRecord (or the
    // dataset's Post) calls OnUpdateData once.
    void SetModified() { FModified = true; }
    // Drops the mark and calls OnDataChange again (the control re-reads the field).
    void Reset();
    bool CanModify() const; // not read-only, the field exists and can be modified
    bool Edit();            // as TDataLink::Edit, only when CanModify

    TNotifyEvent OnDataChange;
    TNotifyEvent OnUpdateData;
    TNotifyEvent OnEditingChange;
    TNotifyEvent OnActiveChange;

protected:
    void ActiveChanged() override;
    void LayoutChanged() override;
    void RecordChanged(TField *Field) override;
    void UpdateData() override;
    void EditingChanged() override;
    void FocusControl(TField **Field) override;

private:
    void UpdateField();
    QString FFieldName;
    TField *FField = nullptr;       // not owned
    TComponent *FControl = nullptr; // not owned
    bool FModified = false;
};

} // namespace qmv
