#pragma once
// TDataSet: the cursor-based dataset all data-aware code is written against.
//
// TDataSet holds what every dataset shares: the state, the fields and field
// definitions, the events, the data sources attached to it and the
// DisableControls count, and it sequences every public operation (events,
// checks, notifications). The records themselves live in a subclass behind
// the protected Internal... hooks; TCustomCachedDataSet (tcacheddataset.h) is
// the one that keeps them in memory, and TMemDataSet and the SQL datasets
// derive from it.
//
// Notifications to the data links (through each attached TDataSource):
//   Open/Close, Enabled of a source  -> deActiveChanged (ActiveChanged)
//   Edit/Insert/Append/Post/Cancel   -> deUpdateState (EditingChanged, OnStateChange)
//   Post, Delete, Refresh, a filter or index change -> deDataSetChange (DataSetChanged)
//   cursor moves: First, Last, Next, Prior, MoveBy, Locate, GotoBookmark,
//     SetRecNo, and the start of Insert/Append -> deDataSetScroll with the
//     distance in records (new position minus old; 0 when not known)
//   a field written in edit/insert state -> deRecordChange with the field
//   UpdateRecord (and so Post)       -> deUpdateRecord (UpdateData)
//   CheckBrowseMode                  -> deCheckBrowseMode
//   field list changes               -> deLayoutChange
// While ControlsDisabled, links receive nothing; the EnableControls that
// brings the count to 0 sends one deDataSetChange, or deActiveChanged when the
// active state changed meanwhile. (Events such as AfterScroll still fire.)
// The one exception is a TDataSetBracket that only read: see there.
//
// Event order (each Before... may raise, EAbort included, to stop the operation):
//   Open:   BeforeOpen, (open), AfterOpen (through DoAfterOpen), AfterScroll
//   Close:  BeforeClose, (close), AfterClose
//   Append/Insert: BeforeInsert, BeforeScroll, (new record), OnNewRecord, AfterInsert, AfterScroll
//   Edit:   BeforeEdit, (edit), AfterEdit
//   Post:   (UpdateRecord), BeforePost, (required-field check, write), AfterPost
//   Cancel: BeforeCancel, (cancel), AfterCancel
//   Delete: BeforeDelete, (delete), AfterDelete, AfterScroll
//   moves:  BeforeScroll, (move), AfterScroll
// BOF and EOF: the methods are named Bof() and Eof() (EOF is a C macro).
#include "platform/core/tcomponent.h"
#include "platform/core/tstream.h"
#include "platform/db/tfield.h"
#include "platform/db/variant.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>

namespace qmv {

class TDataSource;
class TDataLink;

// Ordinals follow the platform's order.
enum TDataSetState {
    dsInactive = 0,
    dsBrowse,
    dsEdit,
    dsInsert,
    dsSetKey,
    dsCalcFields,
    dsFilter,
    dsNewValue,
    dsOldValue,
    dsCurValue,
    dsBlockRead,
    dsInternalCalc,
    dsOpening
};
QString DataSetStateName(TDataSetState s);

enum TDataEvent {
    deActiveChanged,
    deDataSetChange,
    deDataSetScroll,
    deRecordChange,
    deUpdateRecord,
    deUpdateState,
    deLayoutChange,
    deCheckBrowseMode,
    deFocusControl
};
QString DataEventName(TDataEvent e);

enum TLocateOption { loCaseInsensitive, loPartialKey };
using TLocateOptions = TSet<TLocateOption>;

// Whether a record's Value answers a search for Key: with options, a text
// value is compared as text (case-insensitively, or as a prefix of Key's
// text, as the options say); otherwise, and for other kinds, the values
// must be equal. A key that has no text matches no text value.
bool LocateValueMatches(const Variant &Value, const Variant &Key, TLocateOptions Options);

// foCaseInsensitive: string comparisons of the filter ignore case.
// foNoPartialCompare: a trailing '*' in a string literal is a plain character
// (otherwise 'Ab*' matches every value that starts with "Ab").
enum TFilterOption { foCaseInsensitive, foNoPartialCompare };
using TFilterOptions = TSet<TFilterOption>;

enum TBlobStreamMode { bmRead = 0, bmWrite = 1, bmReadWrite = 2 };

// A remembered record. It stays valid while the record exists, whatever other
// records are inserted or deleted, and until the dataset closes. A null
// bookmark (from an empty or inactive dataset) goes nowhere.
class TBookmark
{
public:
    TBookmark() = default;
    explicit TBookmark(qint64 id) : FId(id) {}
    bool IsNull() const { return FId < 0; }
    explicit operator bool() const { return !IsNull(); }
    qint64 Id() const { return FId; }
    bool operator==(const TBookmark &) const = default;

private:
    qint64 FId = -1;
};

// The names of a field list as every dataset operation reads it ("ID; NAME"):
// split at ';', blanks around a name dropped, empty parts skipped. A name
// keeps its inner blanks ("ORDER NO"); no quoting, so a name cannot hold ';'.
QStringList SplitFieldNames(const QString &FieldNames);

using TDataSetNotifyEvent = std::function<void(TDataSet *DataSet)>;
using TFilterRecordEvent = std::function<void(TDataSet *DataSet, bool &Accept)>;

// The stream CreateBlobStream makes over a blob field of the current record.
// A reading stream holds the field's value as the dataset gave it and makes
// its bytes only when they are first asked for (a memo's text as UTF-8); a
// writing stream stores what it holds into the field when it is destroyed.
class TBlobStream : public TMemoryStream
{
public:
    TBlobStream(TField *Field, TBlobStreamMode Mode);
    ~TBlobStream() override;
    TBlobStream(const TBlobStream &) = delete;
    TBlobStream &operator=(const TBlobStream &) = delete;

    qint64 Read(void *Buffer, qint64 Count) override;
    qint64 Write(const void *Buffer, qint64 Count) override;
    qint64 Seek(qint64 Offset, TSeekOrigin Origin) override;
    qint64 Size() override;
    void SetSize(qint64 NewSize) override;

    TField *Field() const { return FField; }
    // A reading stream made over a null value.
    bool IsNull() const { return FNull; }
    // A writing stream takes the whole content of Source, as CopyFrom(Source,
    // 0) would, and answers true. Into an empty stream, from a stream over a
    // field of the same kind (text and text, bytes and bytes) whose bytes
    // were not asked for yet, the value goes over as it is: no bytes are
    // made and no text is decoded. A reading stream answers false and takes
    // nothing.
    bool TakeValue(TBlobStream &Source);

private:
    void MakeBytes(); // the held value becomes the bytes

    TField *FField; // not owned
    TBlobStreamMode FMode;
    Variant FValue;          // the value not yet made bytes (FHeld)
    bool FHeld = false;      // FValue stands for the content
    bool FHeldAtEnd = false; // and the position is at its end (else at 0)
    bool FNull = false;
    bool FWritten = false;
};

class TDataSet : public TComponent
{
public:
    explicit TDataSet(TComponent *AOwner = nullptr);
    ~TDataSet() override;

    // --- activation
    void Open();
    void Close();
    bool Active() const { return FState != dsInactive; }
    void SetActive(bool value);
    TDataSetState State() const { return FState; }
    // Raises EDatabaseError (naming the dataset) unless the dataset is inactive / active.
    void CheckInactive() const;
    void CheckActive() const;

    // --- navigation (in the dataset's order, records the filter hides skipped)
    void First();
    void Last();
    void Next();
    void Prior();
    int MoveBy(int Distance); // answers the distance actually moved
    bool Bof() const { return FBof; }
    bool Eof() const { return FEof; }
    bool IsEmpty() const { return FBof && FEof; }
    int RecordCount() const; // records visible through the filter; 0 when inactive
    int GetRecordCount() const { return RecordCount(); }
    int RecNo() const;                // 1-based; -1 when inactive, empty or inserting
    virtual void SetRecNo(int Value); // beyond the ends: the first or last record

    // --- editing
    void Append();
    void Insert();
    void Edit();
    void Post();
    void Cancel();
    void Delete();
    // Append (or Insert) then write the values into the fields in order, then Post.
    void AppendRecord(const QList<Variant> &Values);
    void InsertRecord(const QList<Variant> &Values);
    bool Modified() const { return FModified; }
    virtual bool CanModify() const;
    bool ReadOnly() const { return FReadOnly; }
    void SetReadOnly(bool v);
    // Posts a pending edit that was modified, cancels one that was not.
    void CheckBrowseMode();
    // Asks the links to write their pending control values into the fields.
    void UpdateRecord();
    // Re-reads the records; the cursor stays on the same record when it still
    // exists (see TCustomCachedDataSet). Posts a pending edit first.
    void Refresh();

    // --- change groups
    // A change group makes several writes one unit: after BeginChangeGroup,
    // CommitChangeGroup keeps every change made since, RollbackChangeGroup
    // undoes them all (records inserted, edited and deleted come back as they
    // were, in their places, and a pending edit or insert is cancelled), and
    // the dataset's links get one deDataSetChange. Close with a group open
    // rolls it back (and raises what the rollback raised, once closed).
    // Groups do not nest: Begin
    // raises EDatabaseError while a group is open, Commit and Rollback raise
    // when none is. A dataset without support (SupportsChangeGroups false)
    // accepts the calls and undoes nothing. Operations that write several
    // records, possibly in several datasets, use TChangeGroup
    // (tchangegroup.h) rather than these calls.
    virtual bool SupportsChangeGroups() const { return false; }
    bool InChangeGroup() const { return FInChangeGroup; }
    void BeginChangeGroup();
    void CommitChangeGroup();
    void RollbackChangeGroup();

    // --- bookmarks
    TBookmark GetBookmark() const;
    // Raises EDatabaseError when the record no longer exists.
    void GotoBookmark(const TBookmark &Bookmark);
    void FreeBookmark(TBookmark &Bookmark) { Bookmark = TBookmark(); }
    bool BookmarkValid(const TBookmark &Bookmark) const;
    // <0, 0, >0 by the records' order; null bookmarks first.
    int CompareBookmarks(const TBookmark &a, const TBookmark &b) const;
    // A hint, for a caller that reads records in an order of its own (a copy
    // in tree order): the record of Bookmark is read soon. A stored record
    // read at random costs a wait for memory per value; asked a few records
    // ahead, the wait overlaps the work on the records before it. Contents
    // false brings in where the record's values are; true (asked again one
    // record later) what they point to. Changes nothing, never raises; an
    // invalid bookmark is ignored.
    void PrefetchBookmark(const TBookmark &Bookmark, bool Contents) const
    {
        if (Active())
            InternalPrefetchBookmark(Bookmark, Contents);
    }

    // --- linked controls
    void DisableControls();
    void EnableControls();
    bool ControlsDisabled() const { return FDisableCount > 0; }
    // Whether, since the controls were disabled, an event other than a cursor
    // move or a request to links (deDataSetScroll, deCheckBrowseMode,
    // deFocusControl) was kept from the links: a change of data, state or
    // layout they have not been told about. False while controls are enabled.
    bool ChangedWhileDisabled() const { return FChangedWhileDisabled; }
    // Changes whenever the records may have changed: by one at each Post and
    // each Delete, and at every other deDataSetChange, deActiveChanged and
    // deLayoutChange (Refresh, a filter or an order, a load, an undone change
    // group, Open, Close), with the controls disabled too. Moves, Edit,
    // Append, Cancel and the notice of EnableControls leave it. What a
    // control read from the records holds while it stays the same.
    quint64 ContentStamp() const { return FContentStamp; }

    // --- fields
    TFieldDefs &FieldDefs() { return FFieldDefs; }
    const TFieldDefs &FieldDefs() const { return FFieldDefs; }
    int FieldCount() const { return int(FFields.size()); }
    TField *Fields(int Index) const; // raises EListError
    const QList<TField *> &FieldList() const { return FFields; }
    // Case-insensitive. FieldByName raises EDatabaseError naming the field
    // and the dataset; FindField answers none.
    TField *FieldByName(const QString &FieldName) const;
    TField *FindField(const QString &FieldName) const;
    // The fields named in a ";"-separated list, in that order; raises for an unknown name.
    void GetFieldList(QList<TField *> &List, const QString &FieldNames) const;
    QList<TField *> GetFieldList(const QString &FieldNames) const;
    void GetFieldNames(QStringList &List) const;
    QStringList FieldNames() const;
    Variant FieldValue(const QString &FieldName) const { return FieldByName(FieldName)->AsVariant(); }
    bool DefaultFields() const { return FDefaultFields; }

    // --- search
    // KeyFields is ";"-separated; KeyValues holds one value per field (a single
    // Variant for one field). Exact, case-sensitive match unless the options
    // say otherwise; loPartialKey matches strings that start with the value.
    // A value is converted to its field's kind first (EVariantError naming the
    // field when it does not convert). Locate(field, Null) finds a record whose field is null.
    // True: the cursor is on the first matching record in the dataset's order
    // (respecting the filter). False: the cursor has not moved.
    bool Locate(const QString &KeyFields, const Variant &KeyValue, TLocateOptions Options = {});
    bool Locate(const QString &KeyFields, const QList<Variant> &KeyValues, TLocateOptions Options = {});
    // The bookmark of the first record matching (exact) in the dataset's order,
    // the one Locate would move to; the cursor does not move, nothing is
    // posted and no event is sent. False when none matches.
    bool LocateBookmark(const QString &KeyFields, const Variant &KeyValue, TBookmark &Found);
    // The same with the fields already found (fields of this dataset, one
    // value per field): for a search repeated record after record, which
    // need not look the names up each time.
    bool Locate(const QList<TField *> &KeyFields, const QList<Variant> &KeyValues, TLocateOptions Options = {});
    bool LocateBookmark(const QList<TField *> &KeyFields, const QList<Variant> &KeyValues, TBookmark &Found);
    // A hint, like PrefetchBookmark: a search of Field for Value (or a new
    // record with that value) comes soon. Where the dataset keeps an index
    // of Field, the place of Value in it is asked for. Changes nothing,
    // never raises; a field of another dataset is ignored.
    void PrefetchLocate(TField *Field, const Variant &Value) const;
    // The value of ResultField in the first record matching (exact), Null when
    // none; the cursor does not move.
    Variant Lookup(const QString &KeyFields, const Variant &KeyValue, const QString &ResultField);
    Variant Lookup(const QString &KeyFields, const QList<Variant> &KeyValues, const QString &ResultField);
    // A hint before a series of searches: the records whose field FieldName
    // holds each of Values are located next, one Locate(FieldName, value)
    // each, and a run of records that share the value (in the dataset's
    // order) is read on by Next to its end. A dataset that reads its records
    // on demand may read them all in a few statements; the others (the
    // default) do nothing. Nothing moves; raises what a read raises.
    virtual void PrefetchLocates(const QString &FieldName, const QList<Variant> &Values)
    {
        Q_UNUSED(FieldName);
        Q_UNUSED(Values);
    }
    QList<Variant> LookupValues(const QString &KeyFields, const QList<Variant> &KeyValues, const QString &ResultFields);

    // The largest value Field holds in any record of the dataset, the ones
    // the filter hides included (a new key must differ from theirs too); Null
    // when no record has a value. Values that do not compare with the largest
    // so far (a text that is not a number among numbers) are passed over.
    // The cursor does not move. Raises for a calculated field.
    Variant MaxValue(TField *Field);

    // --- filter
    // Expression language (keywords case-insensitive):
    //   expr    := or ; or := and { OR and } ; and := unary { AND unary }
    //   unary   := NOT unary | '(' expr ')' | field cmp literal | literal cmp field
    //            | field IS [NOT] NULL | field cmp field
    //   cmp     := = | <> | < | > | <= | >=
    //   field   := name | [name with blanks]
    //   literal := 'string' ('' is a quote) | number | TRUE | FALSE | NULL
    // A comparison with a null field value is false (use IS NULL). A literal is
    // converted to the field's kind when the filter is applied. A bad expression
    // (syntax, unknown field, literal that does not convert) raises
    // EDatabaseError when Filtered is set or Filter is changed while filtered,
    // and the previous filter stays in force. OnFilterRecord, when assigned,
    // must also accept the record; after changing the handler call Refresh or
    // set Filtered again.
    QString Filter() const { return FFilter; }
    void SetFilter(const QString &Text);
    bool Filtered() const { return FFiltered; }
    void SetFiltered(bool Value);
    TFilterOptions FilterOptions() const { return FFilterOptions; }
    void SetFilterOptions(TFilterOptions Value);

    // --- blobs
    // A stream over the blob field's value in the current record. bmRead reads
    // the value; bmWrite starts empty, bmReadWrite starts from the value; a
    // writing stream stores its bytes into the field when it is destroyed
    // (the dataset must be in edit or insert state when the stream is made).
    // The stream is a TBlobStream.
    std::unique_ptr<TStream> CreateBlobStream(TField *Field, TBlobStreamMode Mode);
    // The same stream made in storage of the caller's (one held per field
    // for a run of records costs no heap block per record); any stream
    // Stream held before is destroyed first, storing what it was to store.
    void CreateBlobStream(TField *Field, TBlobStreamMode Mode, std::optional<TBlobStream> &Stream);

    // --- events
    TDataSetNotifyEvent BeforeOpen, AfterOpen, BeforeClose, AfterClose;
    TDataSetNotifyEvent BeforeInsert, AfterInsert, BeforeEdit, AfterEdit;
    TDataSetNotifyEvent BeforePost, AfterPost, BeforeCancel, AfterCancel;
    TDataSetNotifyEvent BeforeDelete, AfterDelete, BeforeScroll, AfterScroll;
    TDataSetNotifyEvent OnNewRecord, OnCalcFields;
    TFilterRecordEvent OnFilterRecord;

    // Internal, used by fields and data sources.
    Variant GetFieldValue(const TField *Field) const;
    // Appends Field's value to Out where the store holds it as a string, and
    // answers true (a Null appends nothing); false, Out untouched, where it
    // cannot. Saves a Variant and a copy per value on a read of every record.
    bool AppendFieldString(const TField *Field, QString &Out) const;
    void SetFieldValue(TField *Field, const Variant &Value);
    Variant GetOldFieldValue(const TField *Field) const;
    void DataEvent(TDataEvent Event, qintptr Info = 0);

protected:
    // DataEvent for a change ContentStamp has counted already, or for none.
    void NotifyLinks(TDataEvent Event, qintptr Info = 0);
    // --- hooks for the record store (TCustomCachedDataSet implements them)
    virtual void InternalInitFieldDefs() {} // fill FieldDefs when they are empty at Open
    virtual void InternalOpen() = 0;        // fields are bound; load the records
    virtual void InternalClose() = 0;
    // Cursor moves. Each answers whether the cursor is on a record afterwards.
    virtual bool InternalFirst() = 0;
    virtual bool InternalLast() = 0;
    // Moves at most |Distance| visible records; answers the distance moved.
    virtual int InternalMoveBy(int Distance) = 0;
    virtual bool InternalHasRecord() const = 0; // the cursor is on a record
    virtual int InternalRecordCount() const = 0;
    virtual int InternalRecNo() const = 0; // 1-based among visible, -1 none
    virtual bool InternalSetRecNo(int Value) = 0;
    virtual qint64 InternalPosition() const = 0; // for scroll distances
    // Field values of the current record / edit buffer. Column = FieldNo - 1.
    virtual Variant InternalGetValue(int Column) const = 0;
    virtual Variant InternalGetOldValue(int Column) const = 0;
    // What InternalGetValue(Column) would answer, appended to Out, when that
    // is a string or Null; false otherwise.
    virtual bool InternalAppendString(int Column, QString &Out) const
    {
        (void)Column;
        (void)Out;
        return false;
    }
    virtual void InternalSetValue(int Column, const Variant &Value) = 0;
    // Editing. InternalInsert makes an edit buffer of Nulls (Append: at the end).
    virtual void InternalInsert(bool Append) = 0;
    virtual void InternalEdit() = 0;   // copy the current record to the edit buffer
    virtual void InternalPost() = 0;   // write the edit buffer; raise to refuse
    virtual void InternalCancel() = 0; // drop the edit buffer
    virtual void InternalDelete() = 0; // delete the current record; raise to refuse
    virtual void InternalRefresh() = 0;
    virtual TBookmark InternalGetBookmark() const = 0;
    virtual bool InternalGotoBookmark(const TBookmark &Bookmark) = 0;
    virtual bool InternalBookmarkValid(const TBookmark &Bookmark) const = 0;
    virtual int InternalCompareBookmarks(const TBookmark &a, const TBookmark &b) const = 0;
    virtual void InternalPrefetchBookmark(const TBookmark &Bookmark, bool Contents) const
    {
        (void)Bookmark;
        (void)Contents;
    }
    virtual void InternalPrefetchLocate(int Column, const Variant &Value) const
    {
        (void)Column;
        (void)Value;
    }
    // A stored value of the bookmarked record, without moving the cursor.
    virtual Variant InternalBookmarkValue(const TBookmark &Bookmark, int Column) const = 0;
    // Finds the first matching record; moves there when Move is set. Values are
    // converted to the fields' kinds already.
    virtual bool InternalLocate(const QList<TField *> &Fields, const QList<Variant> &Values, TLocateOptions Options,
                                bool Move, TBookmark *Found) = 0;
    // (Re)applies Filter/Filtered/OnFilterRecord; raises EDatabaseError for a bad
    // expression, leaving the previous filter in force.
    virtual void InternalApplyFilter(const QString &Filter, bool Filtered, TFilterOptions Options) = 0;

    // MaxValue over the store; the default walks the visible records.
    virtual Variant InternalMaxValue(int Column);
    // Change-group hooks: the store (and a database behind it) keeps or
    // undoes what changed since Begin. Rollback runs with the dataset already
    // in browse state; it must not raise for the store's sake (a database
    // that fails to roll back raises after the store is restored).
    virtual void DoBeginChangeGroup() {}
    virtual void DoCommitChangeGroup() {}
    virtual void DoRollbackChangeGroup() {}
    // The rollback's frame: cancels a pending edit or insert without events,
    // runs Undo, then sets BOF/EOF for the restored records and sends one
    // deDataSetChange, also when Undo raises (the error is raised after).
    void UndoChanges(const std::function<void()> &Undo);

    // Default fields from FieldDefs (when there are no persistent fields).
    virtual void CreateFields();
    void DestroyFields();
    void BindFields(bool Binding);
    void RecalcFields(); // runs OnCalcFields and lookup fields for the current record
    bool HasCalcFields() const { return FCalcFieldCount > 0; }
    void SetState(TDataSetState s);
    // A state for the length of a callback (dsFilter while OnFilterRecord runs);
    // sends nothing. Answers the previous state, to be given back to RestoreState.
    TDataSetState SetTempState(TDataSetState s)
    {
        const TDataSetState o = FState;
        FState = s;
        return o;
    }
    void RestoreState(TDataSetState s) { FState = s; }
    void SetBofEof(bool bof, bool eof)
    {
        FBof = bof;
        FEof = eof;
    }
    // Whether Post refuses a null value in a Required field (EDatabaseError).
    virtual bool EnforceRequired() const { return true; }
    // Scroll bookkeeping for subclasses that move the cursor themselves.
    void DoBeforeScroll();
    void DoAfterScroll();
    // Open raises AfterOpen through this hook, once the dataset is open and on
    // its first record (before AfterScroll). A subclass that does work of its
    // own at that point overrides it and calls the base where the host's
    // handler is to run.
    virtual void DoAfterOpen();
    void Notification(TComponent *AComponent, TOperation Operation) override;
    // Calculated-field values of the current record (index: calc slot of the field).
    QList<Variant> FCalcBuffer;

private:
    friend class TDataSource;
    friend class TField;
    friend class TDataSetBracket; // ends a reading walk without telling the links
    void AddDataSource(TDataSource *s);
    void RemoveDataSource(TDataSource *s);
    void AddField(TField *f);
    void RemoveField(TField *f);
    void FieldChanged(TField *f);
    void Fire(const TDataSetNotifyEvent &e)
    {
        if (e)
            e(this);
    }
    QString DisplayName() const; // for messages: "dataset 'Name'"
    void CheckEditing(const TField *f) const;
    void AfterMove(qint64 oldPos, bool notify = true);
    void RequiredCheck();
    void DoInsertAppend(bool append);
    QList<Variant> ConvertLocateValues(const QList<TField *> &fields, const QList<Variant> &values) const;
    void CheckOwnFields(const QList<TField *> &Fields) const; // raises for a field of another dataset

    TDataSetState FState = dsInactive;
    TFieldDefs FFieldDefs;
    QList<TField *> FFields;           // not owned here: owned by their Owner (often this)
    QList<TDataSource *> FDataSources; // not owned
    int FDisableCount = 0;
    bool FDisableActive = false; // Active when the controls were disabled
    bool FChangedWhileDisabled = false; // see ChangedWhileDisabled()
    quint64 FContentStamp = 0;          // see ContentStamp()
    bool FBof = true;
    bool FEof = true;
    bool FModified = false;
    bool FReadOnly = false;
    bool FDefaultFields = false; // the fields were made at Open, freed at Close
    bool FInCalc = false;
    bool FInChangeGroup = false;
    int FCalcFieldCount = 0;
    QString FFilter;
    bool FFiltered = false;
    TFilterOptions FFilterOptions;
};

// The cursor bracket of every operation that moves a dataset's cursor only to
// read records (a lookup's text, a subtree loaded on demand, a flattening for
// print): controls that show the dataset do not follow the walk, and the
// cursor is back on its record afterwards.
//
//   constructed   controls disabled unless they already were; the current
//                 record's bookmark taken (ControlsOnly: none taken)
//   Restore()     back to the bookmark when its record still exists, the
//                 bookmark freed, the controls enabled when they were disabled
//                 here. Each step runs even when an earlier one failed; the
//                 first failure is then raised. Restores once: later calls
//                 and the destructor do nothing.
//                 When the walk only read (nothing but cursor moves happened,
//                 see ChangedWhileDisabled) and the cursor is back on its
//                 record with the same Bof and Eof, nothing any link shows
//                 has changed, and the controls are enabled without the
//                 deDataSetChange EnableControls sends: a second tree over
//                 the dataset would otherwise read every record again after
//                 each read of the first.
//   destructor    restores when Restore() was not called (an error is on its
//                 way) and reports its own failure through the application's
//                 handler: it never throws, and the error that is already
//                 propagating stays the one the caller sees.
//
// So the normal way out calls Restore(), and a failure to get back to the
// record reaches whoever asked for the work.
class TDataSetBracket
{
public:
    enum TKeep { KeepRecord, ControlsOnly };
    explicit TDataSetBracket(TDataSet *DataSet, TKeep Keep = KeepRecord);
    ~TDataSetBracket();
    TDataSetBracket(const TDataSetBracket &) = delete;
    TDataSetBracket &operator=(const TDataSetBracket &) = delete;

    void Restore();
    const TBookmark &Bookmark() const { return FBookmark; }
    bool DisabledHere() const { return FDisabledHere; }

private:
    TDataSet *FDataSet; // not owned; null once restored
    TBookmark FBookmark;
    bool FDisabledHere = false;
    bool FBof = false, FEof = false; // the dataset's when the bookmark was taken
};

} // namespace qmv
