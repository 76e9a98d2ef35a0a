/*
 * Implements the dataset base: opening and closing, field binding, navigation, editing, searching,
 * filtering, blob streams and the cursor bracket. Public methods check the state, fire the host's
 * events and keep the Bof, Eof and modified flags, while the Internal hooks do the work on the
 * records. A cursor move or an edit first goes through CheckBrowseMode, which settles a pending
 * edit, then calls its hook, recalculates the calculated fields and notifies the data sources.
 * Those notifications pass through NotifyLinks, which drops them while controls are disabled. The
 * content stamp counts changes to the records or layout, whether or not the links were told.
 */
#include "platform/db/tdataset.h"

#include <QScopeGuard>

#include <QScopedValueRollback>

#include <exception>
#include <memory>
#include <utility>

#include "platform/db/tdatasource.h"

namespace qmv {

// Without options, or when the value is not text or the key is null, this is plain Variant
// equality. Otherwise text is compared: value "Smith" with key "smi" matches only when both
// loPartialKey and loCaseInsensitive are set. An empty key with loPartialKey matches any text,
// since every string starts with it.
bool LocateValueMatches(const Variant &Value, const Variant &Key, TLocateOptions Options)
{
    if (Options.IsEmpty() || !Value.IsString() || Key.IsNull())
        return Value == Key;
    QString k;
    try {
        k = Key.AsString();
    } catch (const EVariantError &) {
        // A key that cannot be read as text matches nothing; the error does not end the search.
        return false;
    }
    const Qt::CaseSensitivity cs = Options.Contains(loCaseInsensitive) ? Qt::CaseInsensitive : Qt::CaseSensitive;
    return Options.Contains(loPartialKey) ? Value.RawString().startsWith(k, cs) : Value.RawString().compare(k, cs) == 0;
}

QString DataSetStateName(TDataSetState s)
{
    // The state's value is the index, so this table must keep the order of TDataSetState and grow
    // with it.
    static const char *const names[] = {"dsInactive",   "dsBrowse",       "dsEdit",     "dsInsert",   "dsSetKey",
                                        "dsCalcFields", "dsFilter",       "dsNewValue", "dsOldValue", "dsCurValue",
                                        "dsBlockRead",  "dsInternalCalc", "dsOpening"};
    return QString::fromLatin1(names[int(s)]);
}

QString DataEventName(TDataEvent e)
{
    // Indexed by the event's value; a new TDataEvent needs its name at the same place here.
    static const char *const names[] = {"deActiveChanged", "deDataSetChange",   "deDataSetScroll",
                                        "deRecordChange",  "deUpdateRecord",    "deUpdateState",
                                        "deLayoutChange",  "deCheckBrowseMode", "deFocusControl"};
    return QString::fromLatin1(names[int(e)]);
}

TDataSet::TDataSet(TComponent *AOwner) : TComponent(AOwner), FFieldDefs(this) {}

TDataSet::~TDataSet()
{
    // Data sources drop us while we are still whole.
    Destroying();
    // SetDataSet makes a source leave FDataSources, so the loop runs over a copy.
    const QList<TDataSource *> sources = FDataSources;
    for (TDataSource *s : sources)
        s->SetDataSet(nullptr);
    // Fields we own go now (their destructors would otherwise reach a
    // half-destroyed dataset); the others are only detached.
    const QList<TField *> fields = FFields;
    // The list is emptied and the back pointers are cleared before any delete, so that a dying
    // field finds no dataset to remove itself from.
    FFields.clear();
    for (TField *f : fields) {
        f->FDataSet = nullptr;
        if (f->Owner() == this)
            delete f;
    }
}

// --- helpers ---------------------------------------------------------------------

QString TDataSet::DisplayName() const
{
    return Name().isEmpty() ? QStringLiteral("dataset") : QStringLiteral("dataset '%1'").arg(Name());
}

void TDataSet::CheckInactive() const
{
    if (Active())
        throw EDatabaseError(QStringLiteral("Cannot perform this operation on an open %1").arg(DisplayName()));
}

void TDataSet::CheckActive() const
{
    if (!Active())
        throw EDatabaseError(QStringLiteral("Cannot perform this operation on a closed %1").arg(DisplayName()));
}

// A change of state also clears the modified mark, so code that must keep FModified across the
// change cannot use this. Setting the current state again does nothing: no event goes out and the
// mark stays. Several methods here assign FState directly where the links must not hear of it yet.
void TDataSet::SetState(TDataSetState s)
{
    if (FState == s)
        return;
    FState = s;
    FModified = false;
    DataEvent(deUpdateState);
}

void TDataSet::DoBeforeScroll()
{
    Fire(BeforeScroll);
}
void TDataSet::DoAfterScroll()
{
    Fire(AfterScroll);
}

// Common end of a cursor move; callers set Bof and Eof beforehand. Calculated fields come first,
// so that the links read fresh values when the scroll event arrives, and AfterScroll fires last.
// The distance is the difference of the positions: a move from position 4 to 9 reports 5.
void TDataSet::AfterMove(qint64 oldPos, bool notify)
{
    RecalcFields();
    if (notify)
        DataEvent(deDataSetScroll, qintptr(InternalPosition() - oldPos));
    DoAfterScroll();
}

// --- activation ------------------------------------------------------------------

void TDataSet::SetActive(bool value)
{
    if (value)
        Open();
    else
        Close();
}

// Opening an open dataset does nothing. Definitions are read only when there are none yet, and
// default fields are made only when the host made no fields. The links hear nothing until the
// cursor stands on the first record and the calculated fields are filled. AfterScroll fires only
// when there is a record.
void TDataSet::Open()
{
    if (Active())
        return;
    Fire(BeforeOpen);
    bool fieldsMade = false;
    try {
        if (FFieldDefs.Count() == 0)
            InternalInitFieldDefs();
        if (FFields.isEmpty()) {
            CreateFields();
            fieldsMade = true;
            // Remembers that the fields came from here, so that Close destroys them; fields made
            // by the host stay.
            FDefaultFields = true;
        }
        BindFields(true);
        // Assigned directly, so the links get no state event from a dataset that may still fail to
        // open.
        FState = dsOpening;
        InternalOpen();
        if (FFiltered || OnFilterRecord)
            InternalApplyFilter(FFilter, FFiltered, FFilterOptions);
    } catch (...) {
        FState = dsInactive;
        if (FFiltered || OnFilterRecord) {
            try {
                InternalClose();
            } catch (...) {
            }
        }
        if (fieldsMade) {
            // Default fields made by this attempt go again, so that the next Open builds them
            // afresh from the definitions.
            DestroyFields();
            FDefaultFields = false;
        }
        throw;
    }
    FState = dsBrowse;
    FModified = false;
    const bool has = InternalFirst();
    FBof = true;
    // On a non-empty dataset only Bof is true here, even with a single record; Eof becomes true
    // once a move runs past the end. On an empty one both are true.
    FEof = !has;
    RecalcFields();
    DataEvent(deActiveChanged);
    DoAfterOpen();
    if (has)
        DoAfterScroll();
}

void TDataSet::DoAfterOpen()
{
    Fire(AfterOpen);
}

// Closing discards a pending edit; it does not post it. The hook is called directly, so
// BeforeCancel and AfterCancel do not fire.
void TDataSet::Close()
{
    if (!Active())
        return;
    // While the component is being destroyed the host's close events are left out, but the links
    // are still told.
    const bool quiet = ComponentState().Contains(csDestroying);
    if (!quiet)
        Fire(BeforeClose);
    if (FState == dsEdit || FState == dsInsert)
        InternalCancel();
    // An open change group ends here: what it changed is undone (a database
    // transaction behind it rolls back). The dataset closes whatever the
    // rollback says; its error is raised once the dataset is closed.
    std::exception_ptr groupError;
    if (FInChangeGroup) {
        // Cleared before the hook runs, so a rollback that fails cannot leave a closed dataset
        // with a change group marked as open.
        FInChangeGroup = false;
        FState = dsBrowse;
        try {
            DoRollbackChangeGroup();
        } catch (...) {
            groupError = std::current_exception();
        }
    }
    // Inactive before the records go: from here on GetFieldValue answers null and does not reach
    // for a record that InternalClose is taking away.
    FState = dsInactive;
    FModified = false;
    InternalClose();
    FBof = FEof = true;
    if (FDefaultFields) {
        DestroyFields();
        FDefaultFields = false;
    }
    // Fields that survive lose their numbers, because the next Open may find the columns in
    // another order.
    BindFields(false);
    DataEvent(deActiveChanged);
    if (!quiet)
        Fire(AfterClose);
    if (groupError)
        std::rethrow_exception(groupError);
}

// --- fields ------------------------------------------------------------------------

void TDataSet::CreateFields()
{
    for (int i = 0; i < FFieldDefs.Count(); ++i) {
        TFieldDef *d = FFieldDefs.Items(i);
        // Types without a field class get no field; the probe is not kept.
        if (!std::unique_ptr<TField>(CreateFieldOfType(d->DataType(), nullptr)))
            continue;
        d->CreateField(this);
    }
}

// Works from a copy, last field first, because a deleted field takes itself out of FFields. Fields
// with another owner are only detached, as their owner still holds them.
void TDataSet::DestroyFields()
{
    const QList<TField *> fields = FFields;
    for (int i = int(fields.size()) - 1; i >= 0; --i) {
        TField *f = fields.at(i);
        if (f->Owner() == this) {
            delete f; // removes itself from FFields
        } else {
            FFields.removeOne(f);
            f->FDataSet = nullptr;
        }
    }
    FFields.clear();
}

// Gives data fields the number of their definition plus one, and the other kinds a slot in the
// calculation buffer. With definitions A, B and fields B, Total (calculated), A, the result is B =
// 2, A = 1 and Total in slot 0. The order of the fields therefore has no effect on the column a
// data field reads. Binding = false only resets the numbers.
void TDataSet::BindFields(bool Binding)
{
    FCalcFieldCount = 0;
    for (TField *f : FFields) {
        f->FFieldNo = 0;
        f->FCalcIndex = -1;
        if (!Binding)
            continue;
        if (f->FieldKind() == fkData) {
            const int i = FFieldDefs.IndexOf(f->FieldName());
            // A data field without a definition fails here, which makes Open fail before
            // InternalOpen is reached.
            if (i < 0)
                throw EDatabaseError(QStringLiteral("Field '%1' not found in %2").arg(f->FieldName(), DisplayName()));
            f->FFieldNo = i + 1;
        } else {
            f->FCalcIndex = FCalcFieldCount++;
        }
    }
    // A fresh buffer of nulls, sized to the slots just given out; old calculated values do not
    // survive a new binding.
    FCalcBuffer = QList<Variant>(FCalcFieldCount);
}

void TDataSet::AddField(TField *f)
{
    FFields.append(f);
    f->FDataSet = this;
    if (Active())
        DataEvent(deLayoutChange);
}

// A field that is not in the list is ignored. No layout event goes out during destruction, when
// the links should not look at the fields any more.
void TDataSet::RemoveField(TField *f)
{
    if (FFields.removeOne(f)) {
        f->FDataSet = nullptr;
        if (Active() && !ComponentState().Contains(csDestroying))
            DataEvent(deLayoutChange);
    }
}

TField *TDataSet::Fields(int Index) const
{
    if (Index < 0 || Index >= FFields.size())
        throw EListError(QStringLiteral("Field index out of range (%1)").arg(Index));
    return FFields.at(Index);
}

TField *TDataSet::FindField(const QString &FieldName) const
{
    // Names of another length never match (case folding keeps the length):
    // the cheap test first, as every Locate looks its fields up.
    for (TField *f : FFields) {
        const QString &name = f->FieldName();
        if (name.size() == FieldName.size() && name.compare(FieldName, Qt::CaseInsensitive) == 0)
            return f;
    }
    return nullptr;
}

TField *TDataSet::FieldByName(const QString &FieldName) const
{
    TField *f = FindField(FieldName);
    if (!f)
        throw EDatabaseError(QStringLiteral("Field '%1' not found in %2").arg(FieldName, DisplayName()));
    return f;
}

// Adds to List without clearing it. Names are separated by semicolons and trimmed; an unknown name
// raises, and names found before it are then already in the list. An empty text adds nothing.
void TDataSet::GetFieldList(QList<TField *> &List, const QString &FieldNames) const
{
    // One name (what a tree's locates ask for, once per record) needs no list
    if (!FieldNames.contains(QLatin1Char(';'))) {
        const QString name = FieldNames.trimmed();
        if (!name.isEmpty())
            List.append(FieldByName(name));
        return;
    }
    for (const QString &n : SplitFieldNames(FieldNames))
        List.append(FieldByName(n));
}

QList<TField *> TDataSet::GetFieldList(const QString &FieldNames) const
{
    QList<TField *> l;
    GetFieldList(l, FieldNames);
    return l;
}

// Falls back to the definitions when there are no fields, so that a closed dataset can still name
// its columns once the definitions are known.
void TDataSet::GetFieldNames(QStringList &List) const
{
    if (!FFields.isEmpty()) {
        for (TField *f : FFields)
            List.append(f->FieldName());
        return;
    }
    for (int i = 0; i < FFieldDefs.Count(); ++i)
        List.append(FFieldDefs.Items(i)->Name());
}

QStringList TDataSet::FieldNames() const
{
    QStringList l;
    GetFieldNames(l);
    return l;
}

// Answers null, without an error, when the dataset is closed or the field is foreign or unbound.
// The calculation slot is tested first, since such a field has no column. Field numbers start at 1
// and columns at 0: field number 3 reads column 2.
Variant TDataSet::GetFieldValue(const TField *Field) const
{
    if (FState == dsInactive || Field->FDataSet != this)
        return Variant();
    if (Field->FCalcIndex >= 0)
        return Field->FCalcIndex < FCalcBuffer.size() ? FCalcBuffer.at(Field->FCalcIndex) : Variant();
    const int col = Field->FFieldNo - 1;
    if (col < 0)
        return Variant();
    return InternalGetValue(col);
}

// Lets the dataset append a column's text straight to Out, without a Variant in between. False for
// a calculated or unbound field, or on a closed dataset, with Out left as it was.
bool TDataSet::AppendFieldString(const TField *Field, QString &Out) const
{
    if (FState == dsInactive || Field->FDataSet != this || Field->FCalcIndex >= 0 || Field->FFieldNo <= 0)
        return false;
    return InternalAppendString(Field->FFieldNo - 1, Out);
}

// Calculated and lookup fields have no old value: their field number is 0, so the answer is null.
Variant TDataSet::GetOldFieldValue(const TField *Field) const
{
    if (FState == dsInactive || Field->FDataSet != this || Field->FFieldNo <= 0)
        return Variant();
    return InternalGetOldValue(Field->FFieldNo - 1);
}

// The dsCalcFields state is refused as well, so an OnCalcFields handler can set calculated fields
// but cannot write to data fields.
void TDataSet::CheckEditing(const TField *f) const
{
    if (FState != dsEdit && FState != dsInsert)
        throw EDatabaseError(
            QStringLiteral("%1 is not in edit or insert mode (writing field '%2')").arg(DisplayName(), f->FieldName()));
    if (f->ReadOnly())
        throw EDatabaseError(QStringLiteral("Field '%1' cannot be modified").arg(f->FieldName()));
}

// The new value is stored before OnValidate runs, so the handler reads it through the field
// itself. If the handler raises, the old value goes back and the record is not marked as modified.
// Calculated fields are renewed before OnChange, and the links are told last, with the field as
// the event's info.
void TDataSet::SetFieldValue(TField *Field, const Variant &Value)
{
    if (Field->FDataSet != this)
        throw EDatabaseError(QStringLiteral("Field '%1' does not belong to %2").arg(Field->FieldName(), DisplayName()));
    if (Field->FCalcIndex >= 0) {
        if (FState != dsCalcFields && FState != dsInternalCalc)
            throw EDatabaseError(
                QStringLiteral("Calculated field '%1' can only be set in OnCalcFields").arg(Field->FieldName()));
        // A calculated value goes to the buffer only: no validation, no modified mark and no
        // event, since it is not part of the stored record.
        FCalcBuffer[Field->FCalcIndex] = Value;
        return;
    }
    CheckEditing(Field);
    const int col = Field->FFieldNo - 1;
    if (col < 0)
        throw EDatabaseError(QStringLiteral("Field '%1' is not bound").arg(Field->FieldName()));
    const Variant old = InternalGetValue(col);
    InternalSetValue(col, Value);
    if (Field->OnValidate) {
        try {
            Field->OnValidate(Field);
        } catch (...) {
            InternalSetValue(col, old);
            throw;
        }
    }
    FModified = true;
    RecalcFields();
    if (Field->OnChange)
        Field->OnChange(Field);
    DataEvent(deRecordChange, qintptr(Field));
}

// Empties the calculation buffer, fills the lookup fields, then calls OnCalcFields, so that the
// handler can use the lookup results. Without a current record the values stay null, except in
// insert state, where the new record counts.
void TDataSet::RecalcFields()
{
    // The guard stops recursion: whatever an OnCalcFields handler calls, it cannot start a second
    // calculation inside the first.
    if (FCalcFieldCount == 0 || FInCalc)
        return;
    const QScopedValueRollback inCalc(FInCalc, true);
    for (Variant &v : FCalcBuffer)
        v = Variant();
    if (!InternalHasRecord() && FState != dsInsert)
        return;
    for (TField *f : FFields) {
        if (f->FieldKind() != fkLookup || !f->LookupDataSet() || !f->LookupDataSet()->Active())
            continue;
        QList<Variant> keys;
        // Key values are read through the fields, so a key that is itself a lookup field has its
        // value only when it stands earlier in the field list.
        for (TField *k : GetFieldList(f->KeyFields()))
            keys.append(k->AsVariant());
        try {
            FCalcBuffer[f->FCalcIndex] = f->LookupDataSet()->Lookup(f->LookupKeyFields(), keys, f->LookupResultField());
        } catch (const EVariantError &) {
            // a key that does not convert to the lookup key's kind finds nothing
        }
    }
    if (OnCalcFields) {
        // Set without SetState, which would clear the modified mark of a running edit and notify
        // the links. The old state comes back even when the handler raises.
        const QScopedValueRollback st(FState, dsCalcFields);
        OnCalcFields(this);
    }
}

// --- navigation ----------------------------------------------------------------------

void TDataSet::First()
{
    CheckActive();
    CheckBrowseMode();
    DoBeforeScroll();
    const qint64 old = InternalPosition();
    const bool has = InternalFirst();
    FBof = true;
    FEof = !has;
    AfterMove(old);
}

// Mirrors First: Eof is true even though the cursor stands on a record, and Bof is true only when
// there is none.
void TDataSet::Last()
{
    CheckActive();
    CheckBrowseMode();
    DoBeforeScroll();
    const qint64 old = InternalPosition();
    const bool has = InternalLast();
    FEof = true;
    FBof = !has;
    AfterMove(old);
}

void TDataSet::Next()
{
    MoveBy(1);
}
void TDataSet::Prior()
{
    MoveBy(-1);
}

// Answers the number of records really moved, negative when going back. Falling short sets the end
// flag: asked for 5 and moved 3, Eof becomes true; asked for -5 and moved -3, Bof becomes true. A
// loop on Next therefore sees Eof only after it tried to pass the last record.
int TDataSet::MoveBy(int Distance)
{
    CheckActive();
    // Comes before the flags are tested, because posting or cancelling a pending edit sets Bof and
    // Eof anew.
    CheckBrowseMode();
    if (Distance == 0 || (Distance > 0 && FEof) || (Distance < 0 && FBof))
        return 0;
    DoBeforeScroll();
    const qint64 old = InternalPosition();
    const int moved = InternalMoveBy(Distance);
    if (Distance > 0) {
        FBof = false;
        FEof = moved < Distance;
    } else {
        FEof = false;
        FBof = moved > Distance;
    }
    // Without a current record both flags are true, whichever way the move went.
    if (!InternalHasRecord())
        FBof = FEof = true;
    AfterMove(old);
    return moved;
}

int TDataSet::RecordCount() const
{
    return Active() ? InternalRecordCount() : 0;
}

int TDataSet::RecNo() const
{
    // A record being inserted has no number yet, so the answer is -1, as for a closed dataset.
    if (!Active() || FState == dsInsert)
        return -1;
    return InternalRecNo();
}

void TDataSet::SetRecNo(int Value)
{
    CheckActive();
    CheckBrowseMode();
    DoBeforeScroll();
    const qint64 old = InternalPosition();
    const bool has = InternalSetRecNo(Value);
    FBof = FEof = !has;
    AfterMove(old);
}

// --- editing ---------------------------------------------------------------------------

bool TDataSet::CanModify() const
{
    return !FReadOnly;
}

void TDataSet::SetReadOnly(bool v)
{
    FReadOnly = v;
    DataEvent(deUpdateState);
}

// Settles a pending edit before the cursor leaves the record. The links first write what their
// controls hold; if the record was changed it is posted, otherwise the edit is cancelled. A new
// record that nobody filled in thus disappears when the user moves on. Post can raise, and the
// caller's move then does not happen.
void TDataSet::CheckBrowseMode()
{
    CheckActive();
    DataEvent(deCheckBrowseMode);
    if (FState == dsEdit || FState == dsInsert) {
        UpdateRecord();
        if (FModified)
            Post();
        else
            Cancel();
    }
}

void TDataSet::UpdateRecord()
{
    if (FState != dsEdit && FState != dsInsert && FState != dsSetKey)
        throw EDatabaseError(QStringLiteral("%1 is not in edit or insert mode").arg(DisplayName()));
    DataEvent(deUpdateRecord);
}

// Shared by Append and Insert; the flag tells InternalInsert which one was asked for. A pending
// edit is settled first. Calculated fields are filled before OnNewRecord, so that the handler can
// read them.
void TDataSet::DoInsertAppend(bool append)
{
    CheckActive();
    if (!CanModify())
        throw EDatabaseError(QStringLiteral("Cannot modify a read-only %1").arg(DisplayName()));
    CheckBrowseMode();
    Fire(BeforeInsert);
    DoBeforeScroll();
    InternalInsert(append);
    FBof = FEof = false;
    SetState(dsInsert);
    RecalcFields();
    if (OnNewRecord) {
        try {
            OnNewRecord(this);
        } catch (...) {
            // a failing OnNewRecord leaves no half-made record behind
            InternalCancel();
            FState = dsBrowse;
            const bool has = InternalHasRecord();
            FBof = FEof = !has;
            DataEvent(deUpdateState);
            NotifyLinks(deDataSetChange);
            throw;
        }
    }
    // Values set in OnNewRecord are defaults, not the user's changes. With the mark cleared,
    // CheckBrowseMode cancels an untouched new record and does not post it.
    FModified = false;
    // Sent with NotifyLinks and not DataEvent, so the content stamp stays: nothing has been stored
    // yet.
    NotifyLinks(deDataSetChange);
    Fire(AfterInsert);
    DoAfterScroll();
}

void TDataSet::Append()
{
    DoInsertAppend(true);
}
void TDataSet::Insert()
{
    DoInsertAppend(false);
}

// Does nothing when already editing or inserting. Without a record to edit it turns into Append,
// so the state afterwards can be dsInsert.
void TDataSet::Edit()
{
    if (FState == dsEdit || FState == dsInsert)
        return;
    CheckActive();
    if (!CanModify())
        throw EDatabaseError(QStringLiteral("Cannot modify a read-only %1").arg(DisplayName()));
    if (IsEmpty() || !InternalHasRecord()) {
        Append();
        return;
    }
    CheckBrowseMode();
    Fire(BeforeEdit);
    InternalEdit();
    SetState(dsEdit);
    // Info 0 names no field: the whole record counts as changed.
    DataEvent(deRecordChange, 0);
    Fire(AfterEdit);
}

// Checks data fields only and skips what the user cannot fill in: read-only and auto-increment
// fields. The first empty required field is asked to take the focus before the error is raised, so
// the user lands where the value is missing.
void TDataSet::RequiredCheck()
{
    if (!EnforceRequired())
        return;
    for (TField *f : FFields) {
        if (f->Required() && !f->ReadOnly() && f->FieldKind() == fkData && f->DataType() != ftAutoInc && f->IsNull()) {
            f->FocusControl();
            throw EDatabaseError(QStringLiteral("Field '%1' must have a value").arg(f->DisplayLabel()));
        }
    }
}

// The controls' pending values are written first, so that BeforePost and the required check see
// the record as it will be stored. A failure up to and including InternalPost leaves the dataset
// editing. The state changes only after the record is stored.
void TDataSet::Post()
{
    CheckActive();
    if (FState != dsEdit && FState != dsInsert)
        throw EDatabaseError(QStringLiteral("%1 is not in edit or insert mode").arg(DisplayName()));
    UpdateRecord();
    Fire(BeforePost);
    RequiredCheck();
    InternalPost(); // raises: still editing, with the user's values
    // Counted here because the links are told through NotifyLinks below, which leaves the stamp
    // alone: one post is one step.
    ++FContentStamp;
    FModified = false;
    const bool has = InternalHasRecord();
    FBof = FEof = !has;
    SetState(dsBrowse);
    RecalcFields();
    NotifyLinks(deDataSetChange);
    Fire(AfterPost);
}

// A hint for a coming search: where it does not apply (closed dataset, foreign or calculated
// field) it does nothing, while MaxValue raises for the same field.
void TDataSet::PrefetchLocate(TField *Field, const Variant &Value) const
{
    if (Active() && Field && Field->DataSet() == this && Field->FieldNo() > 0)
        InternalPrefetchLocate(Field->FieldNo() - 1, Value);
}

Variant TDataSet::MaxValue(TField *Field)
{
    CheckActive();
    if (!Field || Field->DataSet() != this || Field->FieldNo() <= 0)
        throw EDatabaseError(QStringLiteral("MaxValue needs a data field of %1").arg(DisplayName()));
    return InternalMaxValue(Field->FieldNo() - 1);
}

// Default way to the maximum: reads the whole dataset once, in the order and under the filter the
// cursor has. Nulls are skipped; with no other values the result is null.
Variant TDataSet::InternalMaxValue(int Column)
{
    TField *field = nullptr;
    for (TField *f : FFields)
        if (f->FieldNo() == Column + 1)
            field = f;
    if (!field)
        return Variant();
    // Must come before the bracket. Once controls are disabled the links no longer receive
    // deUpdateRecord, and a value still pending in a control would not reach the record.
    CheckBrowseMode();
    TDataSetBracket bracket(this);
    Variant best;
    for (First(); !Eof(); Next()) {
        const Variant v = field->AsVariant();
        if (!v.IsNull() && (best.IsNull() || VarValuesGreater(v, best)))
            best = v;
    }
    // Called by hand so that an error in going back reaches the caller; the destructor would run
    // it under a guard.
    bracket.Restore();
    return best;
}

void TDataSet::BeginChangeGroup()
{
    CheckActive();
    if (FInChangeGroup)
        throw EDatabaseError(QStringLiteral("A change group is already open on %1").arg(DisplayName()));
    DoBeginChangeGroup();
    // Set after the hook: if starting the group fails, none is open and a later attempt is
    // possible.
    FInChangeGroup = true;
}

void TDataSet::CommitChangeGroup()
{
    if (!FInChangeGroup)
        throw EDatabaseError(QStringLiteral("No change group is open on %1").arg(DisplayName()));
    // Closed whatever the hook does: a commit that fails has already given
    // the changes up (the hook rolls back what it cannot keep).
    const auto close = qScopeGuard([this] { FInChangeGroup = false; });
    DoCommitChangeGroup();
}

void TDataSet::RollbackChangeGroup()
{
    if (!FInChangeGroup)
        throw EDatabaseError(QStringLiteral("No change group is open on %1").arg(DisplayName()));
    // The group ends even when the rollback raises, so a new one can be started afterwards.
    const auto close = qScopeGuard([this] { FInChangeGroup = false; });
    UndoChanges([this] { DoRollbackChangeGroup(); });
}

// Runs Undo between dropping a half-written record and telling the links about the restored ones.
// An error from Undo is held back until the links are up to date, then raised.
void TDataSet::UndoChanges(const std::function<void()> &Undo)
{
    // A record half written by the failed operation is dropped without the
    // host's cancel events: nothing of it is to stay.
    if (FState == dsEdit || FState == dsInsert) {
        InternalCancel();
        FBof = FEof = !InternalHasRecord();
        SetState(dsBrowse);
    }
    // The links hear of the restored records even when Undo raises (a
    // database that failed to roll back): the store is restored by then.
    std::exception_ptr error;
    try {
        Undo();
    } catch (...) {
        error = std::current_exception();
    }
    if (Active()) {
        FBof = FEof = !InternalHasRecord();
        if (error) {
            // With an error already waiting, a second one from a handler must not replace it, so
            // this refresh runs under the guard.
            Guarded([this] {
                RecalcFields();
                DataEvent(deDataSetChange);
            });
        } else {
            RecalcFields();
            DataEvent(deDataSetChange);
        }
    }
    if (error)
        std::rethrow_exception(error);
}

// Without a pending edit this does nothing, not even the events. The links are told without
// raising the content stamp, since the stored records did not change.
void TDataSet::Cancel()
{
    if (FState != dsEdit && FState != dsInsert)
        return;
    Fire(BeforeCancel);
    InternalCancel();
    const bool has = InternalHasRecord();
    FBof = FEof = !has;
    SetState(dsBrowse);
    RecalcFields();
    NotifyLinks(deDataSetChange);
    Fire(AfterCancel);
}

// In insert state there is no stored record to delete, so the new one is cancelled. A record in
// edit state is deleted without being posted first: the links get deCheckBrowseMode, but
// CheckBrowseMode itself is not called.
void TDataSet::Delete()
{
    CheckActive();
    if (FState == dsInsert) {
        Cancel();
        return;
    }
    if (IsEmpty() || !InternalHasRecord())
        throw EDatabaseError(QStringLiteral("Cannot perform this operation on an empty %1").arg(DisplayName()));
    if (!CanModify())
        throw EDatabaseError(QStringLiteral("Cannot modify a read-only %1").arg(DisplayName()));
    DataEvent(deCheckBrowseMode);
    Fire(BeforeDelete);
    DoBeforeScroll();
    InternalDelete(); // raises: nothing deleted, state unchanged
    ++FContentStamp;
    const bool has = InternalHasRecord();
    FBof = FEof = !has;
    FModified = false;
    if (FState != dsBrowse)
        SetState(dsBrowse);
    RecalcFields();
    NotifyLinks(deDataSetChange);
    Fire(AfterDelete);
    DoAfterScroll();
}

// Values go to the data fields in field order; calculated and lookup fields take none. With fields
// A, Total (calculated), B, the values 1, 2 set A = 1 and B = 2. Surplus values are ignored, and
// missing ones leave what OnNewRecord set. If a value is refused, the dataset stays in insert
// state.
void TDataSet::AppendRecord(const QList<Variant> &Values)
{
    Append();
    int i = 0;
    for (TField *f : FFields) {
        if (i >= Values.size())
            break;
        if (f->FieldKind() != fkData)
            continue;
        f->SetAsVariant(Values.at(i++));
    }
    Post();
}

void TDataSet::InsertRecord(const QList<Variant> &Values)
{
    Insert();
    int i = 0;
    for (TField *f : FFields) {
        if (i >= Values.size())
            break;
        if (f->FieldKind() != fkData)
            continue;
        f->SetAsVariant(Values.at(i++));
    }
    Post();
}

// A pending edit is posted or cancelled before the records are read again, so changes are not lost
// to the refresh.
void TDataSet::Refresh()
{
    CheckBrowseMode();
    InternalRefresh();
    const bool has = InternalHasRecord();
    FBof = FEof = !has;
    RecalcFields();
    DataEvent(deDataSetChange);
}

// --- bookmarks ---------------------------------------------------------------------------

QStringList SplitFieldNames(const QString &FieldNames)
{
    QStringList out;
    for (const QString &part : FieldNames.split(QLatin1Char(';'))) {
        const QString t = part.trimmed();
        if (!t.isEmpty())
            out.append(t);
    }
    return out;
}

// Null when there is nothing to come back to: closed, no current record, or a record still being
// inserted. GotoBookmark accepts such a null and stays where it is.
TBookmark TDataSet::GetBookmark() const
{
    if (!Active() || !InternalHasRecord() || FState == dsInsert)
        return TBookmark();
    return InternalGetBookmark();
}

void TDataSet::GotoBookmark(const TBookmark &Bookmark)
{
    CheckActive();
    if (Bookmark.IsNull())
        return;
    CheckBrowseMode();
    // Checked after the pending edit is settled, since that can change which records exist, and
    // before BeforeScroll, so a stale bookmark fires no scroll event.
    if (!InternalBookmarkValid(Bookmark))
        throw EDatabaseError(
            QStringLiteral("Record not found in %1: the bookmark's record no longer exists").arg(DisplayName()));
    DoBeforeScroll();
    const qint64 old = InternalPosition();
    InternalGotoBookmark(Bookmark);
    FBof = FEof = false;
    AfterMove(old);
}

bool TDataSet::BookmarkValid(const TBookmark &Bookmark) const
{
    return Active() && !Bookmark.IsNull() && InternalBookmarkValid(Bookmark);
}

// A null bookmark sorts before any other, and two nulls are equal.
int TDataSet::CompareBookmarks(const TBookmark &a, const TBookmark &b) const
{
    if (a.IsNull() || b.IsNull())
        return a.IsNull() == b.IsNull() ? 0 : (a.IsNull() ? -1 : 1);
    return InternalCompareBookmarks(a, b);
}

// --- controls ------------------------------------------------------------------------------

void TDataSet::DisableControls()
{
    if (FDisableCount == 0) {
        FDisableActive = Active();
        FChangedWhileDisabled = false;
    }
    ++FDisableCount;
}

// A surplus call is ignored. When the last level ends, the links get one event in place of those
// they missed: deActiveChanged if the dataset was opened or closed meanwhile, otherwise
// deDataSetChange.
void TDataSet::EnableControls()
{
    if (FDisableCount == 0)
        return;
    if (--FDisableCount == 0) {
        FChangedWhileDisabled = false;
        NotifyLinks(Active() != FDisableActive ? deActiveChanged : deDataSetChange);
    }
}

void TDataSet::DataEvent(TDataEvent Event, qintptr Info)
{
    // Counted before the disabled check in NotifyLinks, so whoever compares stamps also notices
    // changes made while controls were disabled.
    if (Event == deDataSetChange || Event == deActiveChanged || Event == deLayoutChange)
        ++FContentStamp;
    NotifyLinks(Event, Info);
}

void TDataSet::NotifyLinks(TDataEvent Event, qintptr Info)
{
    if (FDisableCount > 0) {
        // Missed events are dropped, not queued. This mark says that more than the cursor changed,
        // which keeps TDataSetBracket from skipping the refresh.
        if (Event != deDataSetScroll && Event != deCheckBrowseMode && Event != deFocusControl)
            FChangedWhileDisabled = true;
        return;
    }
    // A handler may attach or detach sources during the loop. The copy keeps the iteration valid,
    // and the test leaves out a source that has gone in the meantime.
    const QList<TDataSource *> sources = FDataSources;
    for (TDataSource *s : sources)
        if (FDataSources.contains(s))
            s->DataEvent(Event, Info);
}

void TDataSet::AddDataSource(TDataSource *s)
{
    if (!FDataSources.contains(s))
        FDataSources.append(s);
}

void TDataSet::RemoveDataSource(TDataSource *s)
{
    FDataSources.removeOne(s);
}

void TDataSet::Notification(TComponent *AComponent, TOperation Operation)
{
    TComponent::Notification(AComponent, Operation);
}

// --- search ----------------------------------------------------------------------------------

QList<Variant> TDataSet::ConvertLocateValues(const QList<TField *> &fields, const QList<Variant> &values) const
{
    if (fields.isEmpty())
        throw EDatabaseError(QStringLiteral("Locate needs at least one field name"));
    if (fields.size() != values.size())
        throw EDatabaseError(
            QStringLiteral("Locate got %1 values for %2 fields").arg(values.size()).arg(fields.size()));
    QList<Variant> out;
    out.reserve(values.size());
    for (int i = 0; i < fields.size(); ++i)
        out.append(fields.at(i)->ConvertValue(values.at(i)));
    return out;
}

bool TDataSet::Locate(const QString &KeyFields, const Variant &KeyValue, TLocateOptions Options)
{
    return Locate(KeyFields, QList<Variant>{KeyValue}, Options);
}

bool TDataSet::Locate(const QString &KeyFields, const QList<Variant> &KeyValues, TLocateOptions Options)
{
    CheckActive();
    CheckBrowseMode();
    return Locate(GetFieldList(KeyFields), KeyValues, Options);
}

// Field lists can come from the caller, and a field of another dataset would carry a column number
// that means something else here.
void TDataSet::CheckOwnFields(const QList<TField *> &Fields) const
{
    for (const TField *f : Fields)
        if (!f || f->DataSet() != this)
            throw EDatabaseError(QStringLiteral("Locate needs fields of %1").arg(DisplayName()));
}

// Moves to the first match and answers true; without one the cursor flags stay and the answer is
// false. BeforeScroll fires before the search, so it also fires when nothing is found, while
// AfterScroll follows a hit only.
bool TDataSet::Locate(const QList<TField *> &fields, const QList<Variant> &KeyValues, TLocateOptions Options)
{
    CheckActive();
    CheckBrowseMode();
    CheckOwnFields(fields);
    QList<Variant> values;
    if (Options.Contains(loPartialKey) || Options.Contains(loCaseInsensitive)) {
        // partial and case-insensitive matches compare text; keep strings as given
        for (int i = 0; i < fields.size() && i < KeyValues.size(); ++i)
            values.append(IsStringType(fields.at(i)->DataType()) ? KeyValues.at(i)
                                                                 : fields.at(i)->ConvertValue(KeyValues.at(i)));
        // Too few values: ConvertLocateValues is called for the error it raises about the counts.
        if (values.size() != fields.size())
            values = ConvertLocateValues(fields, KeyValues);
    } else {
        values = ConvertLocateValues(fields, KeyValues);
    }
    DoBeforeScroll();
    const qint64 old = InternalPosition();
    if (!InternalLocate(fields, values, Options, true, nullptr))
        return false;
    FBof = FEof = false;
    AfterMove(old);
    return true;
}

bool TDataSet::LocateBookmark(const QString &KeyFields, const Variant &KeyValue, TBookmark &Found)
{
    CheckActive();
    return LocateBookmark(GetFieldList(KeyFields), QList<Variant>{KeyValue}, Found);
}

// Finds a record without leaving the current one: no pending edit is settled, no scroll event
// fires, and the result is a bookmark. Found is null when nothing matches.
bool TDataSet::LocateBookmark(const QList<TField *> &KeyFields, const QList<Variant> &KeyValues, TBookmark &Found)
{
    CheckActive();
    CheckOwnFields(KeyFields);
    const QList<Variant> values = ConvertLocateValues(KeyFields, KeyValues);
    Found = TBookmark();
    return InternalLocate(KeyFields, values, {}, false, &Found);
}

Variant TDataSet::Lookup(const QString &KeyFields, const Variant &KeyValue, const QString &ResultField)
{
    return Lookup(KeyFields, QList<Variant>{KeyValue}, ResultField);
}

Variant TDataSet::Lookup(const QString &KeyFields, const QList<Variant> &KeyValues, const QString &ResultField)
{
    const QList<Variant> r = LookupValues(KeyFields, KeyValues, ResultField);
    return r.isEmpty() ? Variant() : r.first();
}

// Reads fields of a matching record while the cursor stays, which lets RecalcFields use it on the
// lookup dataset. The list has one entry per result field, nulls when no record matches. A result
// field without a column, such as a calculated one, gives null even on a match.
QList<Variant> TDataSet::LookupValues(const QString &KeyFields, const QList<Variant> &KeyValues,
                                      const QString &ResultFields)
{
    CheckActive();
    const QList<TField *> fields = GetFieldList(KeyFields);
    const QList<TField *> results = GetFieldList(ResultFields);
    const QList<Variant> values = ConvertLocateValues(fields, KeyValues);
    TBookmark found;
    QList<Variant> out;
    if (!InternalLocate(fields, values, {}, false, &found)) {
        for (int i = 0; i < results.size(); ++i)
            out.append(Variant());
        return out;
    }
    for (TField *f : results)
        out.append(f->FFieldNo > 0 ? InternalBookmarkValue(found, f->FFieldNo - 1) : Variant());
    return out;
}

// --- filter -------------------------------------------------------------------------------------

void TDataSet::SetFilter(const QString &Text)
{
    if (Text == FFilter)
        return;
    if (Active() && FFiltered) {
        CheckBrowseMode();
        InternalApplyFilter(Text, true, FFilterOptions); // raises: previous filter stays
        FFilter = Text;
        const bool has = InternalFirst();
        FBof = true;
        FEof = !has;
        RecalcFields();
        DataEvent(deDataSetChange);
        return;
    }
    FFilter = Text;
}

void TDataSet::SetFiltered(bool Value)
{
    if (Value == FFiltered)
        return;
    if (Active()) {
        CheckBrowseMode();
        InternalApplyFilter(FFilter, Value, FFilterOptions);
        // Stored after the hook has accepted the filter, so a failure leaves the dataset as
        // filtered or unfiltered as it was.
        FFiltered = Value;
        const bool has = InternalFirst();
        FBof = true;
        FEof = !has;
        RecalcFields();
        DataEvent(deDataSetChange);
        return;
    }
    FFiltered = Value;
}

void TDataSet::SetFilterOptions(TFilterOptions Value)
{
    if (Value == FFilterOptions)
        return;
    if (Active() && FFiltered) {
        CheckBrowseMode();
        InternalApplyFilter(FFilter, true, Value);
        FFilterOptions = Value;
        const bool has = InternalFirst();
        FBof = true;
        FEof = !has;
        RecalcFields();
        DataEvent(deDataSetChange);
        return;
    }
    FFilterOptions = Value;
}

// --- blobs ------------------------------------------------------------------------------------------

TBlobStream::TBlobStream(TField *Field, TBlobStreamMode Mode) : FField(Field), FMode(Mode)
{
    if (Mode == bmWrite)
        return;
    FValue = Field->AsVariant();
    FNull = FValue.IsNull();
    FHeld = true;
    // A stream to change needs its bytes anyway; a value that is neither
    // text nor bytes fails here, where the stream is made.
    if (Mode != bmRead || !(FValue.IsNull() || FValue.IsString() || FValue.Type() == varBytes))
        MakeBytes();
}

// This is where the content reaches the field, and only if something was written. The dataset must
// therefore still be in edit or insert state when the stream goes. The guard keeps an error from
// leaving the destructor.
TBlobStream::~TBlobStream()
{
    if (FMode == bmRead || !FWritten)
        return;
    Guarded([this] {
        // A value taken over whole goes back as it is; bytes become text again for memo fields,
        // read as UTF-8.
        if (FHeld) {
            FField->SetAsVariant(FValue);
        } else if (FField->DataType() == ftMemo || FField->DataType() == ftFmtMemo) {
            FField->SetAsVariant(Variant(QString::fromUtf8(Bytes())));
        } else {
            FField->SetAsVariant(Variant(Bytes()));
        }
    });
}

void TBlobStream::MakeBytes()
{
    if (!FHeld)
        return;
    SetBytes(FValue.AsBytes());
    // Cleared after the conversion, so a value that fails to convert is still held.
    FHeld = false;
    FValue = Variant();
    // A held value has no real position, only start or end; the end is made real now that the
    // length is known.
    if (FHeldAtEnd)
        TMemoryStream::Seek(0, soEnd);
    FHeldAtEnd = false;
}

qint64 TBlobStream::Read(void *Buffer, qint64 Count)
{
    MakeBytes();
    return TMemoryStream::Read(Buffer, Count);
}

qint64 TBlobStream::Write(const void *Buffer, qint64 Count)
{
    if (FMode == bmRead)
        throw EStreamError(QStringLiteral("Blob stream of field '%1' is read-only").arg(FField->FieldName()));
    MakeBytes();
    FWritten = true;
    return TMemoryStream::Write(Buffer, Count);
}

qint64 TBlobStream::Seek(qint64 Offset, TSeekOrigin Origin)
{
    // The beginning needs no bytes: a stream rewound before a copy keeps its value.
    if (FHeld && Offset == 0 && (Origin == soBeginning || (Origin == soCurrent && !FHeldAtEnd))) {
        FHeldAtEnd = false;
        return 0;
    }
    MakeBytes();
    return TMemoryStream::Seek(Offset, Origin);
}

qint64 TBlobStream::Size()
{
    MakeBytes();
    return TMemoryStream::Size();
}

void TBlobStream::SetSize(qint64 NewSize)
{
    if (FMode == bmRead)
        throw EStreamError(QStringLiteral("Blob stream of field '%1' is read-only").arg(FField->FieldName()));
    MakeBytes();
    FWritten = true;
    TMemoryStream::SetSize(NewSize);
}

// Copies Source without converting to bytes and back where that is possible, and otherwise falls
// back to CopyFrom. False means that this stream is read-only and nothing was copied.
bool TBlobStream::TakeValue(TBlobStream &Source)
{
    if (FMode == bmRead)
        return false;
    // The value goes over as it is where CopyFrom would leave just it: into
    // an empty stream, from a value of the kind this field stores.
    const auto textField = [](const TField *f) { return f->DataType() == ftMemo || f->DataType() == ftFmtMemo; };
    const bool sameKind = textField(FField) ? Source.FValue.IsString() : Source.FValue.Type() == varBytes;
    // The base class is asked for size and position because this class's own Size and Seek could
    // convert a held value. Its answers count only when nothing is held here, which is tested
    // first.
    if (!Source.FHeld || !sameKind || FHeld || TMemoryStream::Size() != 0 || TMemoryStream::Seek(0, soCurrent) != 0) {
        CopyFrom(&Source, 0);
        return true;
    }
    // what CopyFrom leaves: the whole content, the position at its end
    TMemoryStream::Clear();
    FValue = Source.FValue;
    FHeld = true;
    FHeldAtEnd = true;
    FWritten = true;
    return true;
}

// Writing modes need edit or insert state and a field that can be modified, checked now and not
// first when the stream writes back.
std::unique_ptr<TStream> TDataSet::CreateBlobStream(TField *Field, TBlobStreamMode Mode)
{
    if (!Field || Field->DataSet() != this)
        throw EDatabaseError(QStringLiteral("CreateBlobStream needs a field of %1").arg(DisplayName()));
    if (Mode != bmRead)
        CheckEditing(Field);
    auto s = std::make_unique<TBlobStream>(Field, Mode);
    if (Mode == bmWrite) {
        // an empty writing stream clears the value even when nothing is written
        s->SetSize(0);
    }
    return s;
}

void TDataSet::CreateBlobStream(TField *Field, TBlobStreamMode Mode, std::optional<TBlobStream> &Stream)
{
    // Ends the previous stream first: its destructor writes its content to the field, so the new
    // stream reads the value as it is after that.
    Stream.reset();
    if (!Field || Field->DataSet() != this)
        throw EDatabaseError(QStringLiteral("CreateBlobStream needs a field of %1").arg(DisplayName()));
    if (Mode != bmRead)
        CheckEditing(Field);
    Stream.emplace(Field, Mode);
    if (Mode == bmWrite)
        Stream->SetSize(0); // as above
}

// --- RAII -------------------------------------------------------------------------------------------

TDataSetBracket::TDataSetBracket(TDataSet *DataSet, TKeep Keep) : FDataSet(DataSet)
{
    if (!FDataSet)
        return;
    FDisabledHere = !FDataSet->ControlsDisabled();
    if (FDisabledHere)
        FDataSet->DisableControls();
    if (Keep == ControlsOnly)
        return;
    try {
        FBookmark = FDataSet->GetBookmark();
        FBof = FDataSet->Bof();
        FEof = FDataSet->Eof();
    } catch (...) {
        // no destructor runs for a bracket that was never made
        if (FDisabledHere)
            FDataSet->EnableControls();
        throw;
    }
}

TDataSetBracket::~TDataSetBracket()
{
    if (FDataSet)
        Guarded([this] { Restore(); });
}

// Goes back to the noted record, then enables controls if this bracket disabled them. Controls are
// enabled even when going back fails; the first error is raised at the end. A record that has
// gone, or a dataset closed meanwhile, leaves the cursor where it is.
void TDataSetBracket::Restore()
{
    // Taking the pointer out makes a second call, or the destructor after an explicit Restore, do
    // nothing.
    TDataSet *ds = std::exchange(FDataSet, nullptr);
    if (!ds)
        return;
    std::exception_ptr first;
    bool backOnRecord = false;
    if (!FBookmark.IsNull()) {
        try {
            if (ds->BookmarkValid(FBookmark)) {
                ds->GotoBookmark(FBookmark);
                // GotoBookmark clears both: a cursor that stood past an end
                // is not where it was, and the links are told.
                backOnRecord = ds->Bof() == FBof && ds->Eof() == FEof;
            }
        } catch (...) {
            first = std::current_exception();
        }
        ds->FreeBookmark(FBookmark);
    }
    if (FDisabledHere) {
        try {
            // The refresh is skipped only when the links would see no difference: same record and
            // end flags, nothing but scrolling in between, the dataset still open or closed as
            // before, and no other disable level pending. Otherwise EnableControls sends its
            // event.
            if (backOnRecord && !first && ds->FDisableCount == 1 && !ds->ChangedWhileDisabled()
                && ds->Active() == ds->FDisableActive) {
                ds->FDisableCount = 0; // the links saw the record they see now
            } else {
                ds->EnableControls();
            }
        } catch (...) {
            if (!first)
                first = std::current_exception();
        }
    }
    if (first)
        std::rethrow_exception(first);
}

} // namespace qmv
