#pragma once
// TDBTreePrintDataSet: a dataset that holds the records of a tree-shaped
// source dataset in depth-first order, for printing.
//
// It points through DataSource at a self-referencing source (KeyField names
// the record's key, ParentField the key of its parent). Each time it opens it
// makes a new in-memory table "QMV$DBTREEPRINTEDTABLE" with the
// source's columns of kept types and three more, and fills it (see
// FillDBTreePrintedDataSet):
//
//   columns:  <source columns, in order, except unset, bytes, var-bytes and
//              large-object types>  "qmv$level"  "qmv$recno"  "qmv$haschildren"
//   rows:     depth-first pre-order; top records, and the children of every
//             record, in the order the source yielded them
//
//   source (reading order)           print table
//   id parent name                   id parent name  qmv$level qmv$recno qmv$haschildren
//   2  1      "child"                1  -     "top"  0         1         true
//   1  -      "top"        ==>       2  1     "child" 1        2         true
//   3  2      "grandchild"           3  2     "grandchild" 2   3         false
//
// The dataset is a snapshot: it reads the source only when it opens. Closing
// and opening again, or changing LevelCount or RootValue while Active is set,
// takes a new one.
//
// Active is the requested state, as last assigned; opening or closing through
// Open/Close (or a report) leaves it as it was. TDataSet::Active() answers
// whether the dataset is actually open.
//
// The table is a cached dataset kept unindexed and unfiltered, so that a
// record's sequence number is its position in the table: the fill appends
// the rows as the source yields them and then puts each at the number it
// gave the record, and RecNo is that number ("qmv$recno"). Rows added later
// keep the order of appending: an Insert appends too.
//
// Limits: a source with a column named like one of the three extra fields
// (case-insensitive) is refused with "Duplicate field name '...'" when the
// structure is built, and again at every opening; the dataset keeps no fields
// meanwhile. A cycle in the parent links is broken (see the node set).
// IndexFieldNames, Filter/Filtered and OnFilterRecord would break the
// numbering and are refused at opening (and filtering).
#include "platform/db/tcacheddataset.h"
#include "platform/db/tdatalink.h"

#include <functional>
#include <memory>

namespace qmv {

class TDBTreePrintDataSet;

// The names of the three fields the print dataset adds, and of its table
// (the table's name is for hosts and reports that refer to it; the dataset
// itself needs none).
inline constexpr const char *kPrintLevelField = "qmv$level";
inline constexpr const char *kPrintRecNoField = "qmv$recno";
inline constexpr const char *kPrintHasChildrenField = "qmv$haschildren";
inline constexpr const char *kPrintTableName = "QMV$DBTREEPRINTEDTABLE";

// The message of a field whose type the print table cannot hold; %1 is the
// field's name.
inline QString SParamBadFieldType()
{
    return QStringLiteral("Field '%1' has a type the table cannot hold");
}

// Fills PrintDataSet (open, with its extra fields) from the records of
// SourceDataSet. Without either dataset, or when the source lacks the key or
// the parent field, nothing is written. An error of either dataset leaves it
// after the source has been put back on its record and both datasets' controls
// are enabled again.
void FillDBTreePrintedDataSet(TDBTreePrintDataSet *PrintDataSet, TDataSet *SourceDataSet);

// Progress of a fill: records done and the total (-1 while not known).
using TPrintFillProgressEvent = std::function<void(TDBTreePrintDataSet *Sender, qint64 Done, qint64 Total)>;

class TDBTreePrintDataSet : public TCustomCachedDataSet
{
public:
    explicit TDBTreePrintDataSet(TComponent *AOwner = nullptr);
    ~TDBTreePrintDataSet() override;

    // --- published
    bool Active() const { return FActive; } // the requested state
    void SetActive(bool Value) { SetTableActive(Value); }
    TDataSource *DataSource() const { return GetTreeDataSource(); }
    void SetDataSource(TDataSource *Value) { SetTreeDataSource(Value); }
    QString KeyField() const { return FKeyField; }
    void SetKeyField(const QString &Value) { SetKeyFieldName(Value); }
    QString ParentField() const { return FParentField; }
    void SetParentField(const QString &Value) { SetParentFieldName(Value); }
    int LevelCount() const { return FLevelCount; } // 0: all levels; never negative
    void SetLevelCount(int Value);
    QString RootValue() const { return FRootValue; } // empty: the whole forest
    void SetRootValue(const QString &Value) { SetRootStrValue(Value); }
    // The fill may take the source's records over instead of copying them,
    // for a host that closes the source after the fill anyway: the source
    // and the flattened copy are then never both whole in memory. It does
    // so when the source is a cached dataset holding its records in memory
    // (not reading on demand), browsing, unfiltered and outside a change
    // group, and every copied field is of the source field's type and size;
    // the source is closed when the fill ends, whether it succeeds or not.
    // Otherwise, and by default, the source stays as it is.
    bool TakeSourceRecords() const { return FTakeSourceRecords; }
    void SetTakeSourceRecords(bool Value) { FTakeSourceRecords = Value; }

    void SetTableActive(bool Value);
    TDataSource *GetTreeDataSource() const;
    void SetTreeDataSource(TDataSource *Value);
    void SetKeyFieldName(const QString &Value);
    void SetParentFieldName(const QString &Value);
    void SetRootStrValue(const QString &Value);

    // Rebuilds the field list from the source (closing the dataset first).
    void RefreshStructure();
    // The field list of Source's structure plus the three extra fields.
    // Raises EDatabaseError when this dataset is open.
    void CopyStructure(TDataSet *Source);
    static bool SupportedFieldType(TFieldType Type);

    // Positioning by 1-based sequence number. Beyond the last row: the last
    // row; below the first: the first. No scroll events on the direct path.
    void SetRecNo(int Value) override;
    void GotoRecord(int Value) { SetRecNo(Value); }

    // The deepest level written by the last fill; 0 after Active is assigned.
    int DeepestLevel() const { return FDeepestLevel; }
    // The root key as the fill uses it (converted by the last fill).
    const Variant &RootKey() const { return FRootKey; }

    TPrintFillProgressEvent OnFillProgress;

protected:
    void Loaded() override;
    void DoAfterOpen() override;
    // The 1-based sequence number of the current record; -1 unless browsing
    // or editing, or when the table is empty.
    int GetRecNo() const;
    int InternalRecNo() const override { return GetRecNo(); }
    void InternalInitFieldDefs() override;
    // Makes the table: the definitions follow the field objects, then the
    // columns follow the definitions.
    void InternalOpen() override;
    void InternalInsert(bool Append) override;
    void InternalApplyFilter(const QString &Filter, bool Filtered, TFilterOptions Options) override;
    // The blank rows of the fill are posted before their values are written.
    bool EnforceRequired() const override { return false; }

private:
    friend class TDBTreePrintedNodes;
    void BuildFieldDefsFromFields();
    void MakeFields(TDataSet *Source);
    void DropFields();         // every field object and definition
    QString PrintName() const; // for messages
    // Bulk filling, for the fill only: straight to the table, without events,
    // data notifications, field conversions or cursor moves (browse state
    // only). AppendBlankRows appends Count rows of nulls; WriteRow replaces
    // the row with sequence number RecNo by one value per column in FieldDefs
    // order (already of the columns' kinds: see TField::ConvertValue). The
    // fill repositions the dataset afterwards (GotoRecord).
    void AppendBlankRows(int Count);
    void WriteRow(int RecNo, const std::vector<Variant> &Values);
    // The sequential form of the same, for a table still empty: the rows are
    // appended in the order they are read (ReserveRows first, for Count of
    // them), then SetRowOrder puts them in printed order (Order[k - 1]: the
    // 0-based append number of the row with sequence number k).
    void ReserveRows(int Count);
    void AppendRow(const std::vector<Variant> &Values);
    void SetRowOrder(std::span<const qint32> Order);
    // Every row gone, the dataset open and browsing: a fill that failed
    // leaves no part of a print.
    void ClearRows();
    // The sequential form taking the rows over from a cached source (see
    // TCustomCachedDataSet::CacheTakeRecords).
    void TakeRows(TCustomCachedDataSet &Source, std::span<const qint32> Positions, std::span<const int> From,
                  const std::function<Variant(int Column, qint32 Row)> &Value);

    std::unique_ptr<TDataLink> FTreeLink; // owned; holds DataSource, reacts to nothing
    QString FKeyField;
    QString FParentField;
    bool FActive = false;
    int FLevelCount = 0;
    Variant FRootKey; // Null when RootValue is empty; converted in place by each fill
    QString FRootValue;
    int FDeepestLevel = 0;
    bool FTakeSourceRecords = false;
};

} // namespace qmv
