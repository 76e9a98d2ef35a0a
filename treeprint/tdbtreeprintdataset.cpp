#include "treeprint/tdbtreeprintdataset.h"

#include "platform/db/tdatasource.h"
#include "treeprint/tdbtreeprintednodes_p.h"

#include <QScopeGuard>

namespace qmv {

void FillDBTreePrintedDataSet(TDBTreePrintDataSet *PrintDataSet, TDataSet *SourceDataSet)
{
    TDBTreePrintedNodes nodes(PrintDataSet, SourceDataSet);
    if (PrintDataSet && PrintDataSet->OnFillProgress)
        nodes.OnProgress = [PrintDataSet](qint64 done, qint64 total) {
            PrintDataSet->OnFillProgress(PrintDataSet, done, total);
        };
    nodes.Fill();
}

TDBTreePrintDataSet::TDBTreePrintDataSet(TComponent *AOwner)
    : TCustomCachedDataSet(AOwner), FTreeLink(std::make_unique<TDataLink>())
{}

TDBTreePrintDataSet::~TDBTreePrintDataSet()
{
    Destroying();
    if (TDataSet::Active())
        Guarded([this] { Close(); });
    FTreeLink.reset();
}

// --- properties ------------------------------------------------------------------

void TDBTreePrintDataSet::SetTableActive(bool Value)
{
    FActive = Value;
    FDeepestLevel = 0;
    if (!ComponentState().Contains(csLoading))
        TDataSet::SetActive(Value);
}

TDataSource *TDBTreePrintDataSet::GetTreeDataSource() const
{
    return FTreeLink->DataSource();
}

void TDBTreePrintDataSet::SetTreeDataSource(TDataSource *Value)
{
    if (Value == FTreeLink->DataSource())
        return;
    FTreeLink->SetDataSource(Value);
    RefreshStructure();
}

void TDBTreePrintDataSet::SetKeyFieldName(const QString &Value)
{
    if (Value == FKeyField)
        return;
    FKeyField = Value;
    RefreshStructure();
}

void TDBTreePrintDataSet::SetParentFieldName(const QString &Value)
{
    if (Value == FParentField)
        return;
    FParentField = Value;
    RefreshStructure();
}

void TDBTreePrintDataSet::SetLevelCount(int Value)
{
    if (Value < 0)
        Value = 0;
    if (Value == FLevelCount)
        return;
    FLevelCount = Value;
    if (!ComponentState().Contains(csLoading) && FActive) {
        Close();
        Open();
    }
}

void TDBTreePrintDataSet::SetRootStrValue(const QString &Value)
{
    if (Value == FRootValue)
        return;
    FRootValue = Value;
    FRootKey = Value.isEmpty() ? Variant() : Variant(Value);
    if (!ComponentState().Contains(csLoading) && FActive) {
        Close();
        Open();
    }
}

void TDBTreePrintDataSet::Loaded()
{
    TCustomCachedDataSet::Loaded();
    RefreshStructure();
    SetTableActive(FActive);
}

// --- structure -------------------------------------------------------------------

void TDBTreePrintDataSet::RefreshStructure()
{
    if (ComponentState().Contains(csLoading))
        return;
    // An open dataset is closed, whether it was opened through Active or
    // through Open: its field list is about to change.
    if (TDataSet::Active())
        Close();
    TDataSet *source = FTreeLink->DataSet();
    if (source && source->Active() && source->FindField(FKeyField) && source->FindField(FParentField))
        CopyStructure(source);
}

bool TDBTreePrintDataSet::SupportedFieldType(TFieldType Type)
{
    switch (Type) {
    case ftUnknown:
    case ftBytes:
    case ftVarBytes:
    case ftBlob:
    case ftMemo:
    case ftGraphic:
    case ftFmtMemo:
    case ftParadoxOle:
    case ftDBaseOle:
    case ftTypedBinary: return false;
    default: return true;
    }
}

void TDBTreePrintDataSet::DropFields()
{
    const QList<TField *> fields = FieldList();
    for (qsizetype i = fields.size() - 1; i >= 0; --i)
        delete fields.at(i);
    FieldDefs().Clear();
}

void TDBTreePrintDataSet::MakeFields(TDataSet *Source)
{
    DropFields();
    if (!Source)
        return; // no fields, and no definitions left behind for default fields
    // All or nothing: a structure that stopped half way (a source column named
    // like one of the extra fields) would let the dataset open without them or
    // with the source's column in their place, and the fill would write the
    // wrong columns. With no fields left, the next opening builds the structure
    // again and meets the same error.
    auto incomplete = qScopeGuard([this] { DropFields(); });
    FieldDefs().Assign(Source->FieldDefs());
    for (int i = 0; i < FieldDefs().Count(); ++i)
        if (SupportedFieldType(FieldDefs().Items(i)->DataType()))
            FieldDefs().Items(i)->CreateField(this);
    FieldDefs().Add(QString::fromLatin1(kPrintLevelField), ftInteger, 0, false)->CreateField(this);
    FieldDefs().Add(QString::fromLatin1(kPrintRecNoField), ftInteger, 0, false)->CreateField(this);
    FieldDefs().Add(QString::fromLatin1(kPrintHasChildrenField), ftBoolean, 0, false)->CreateField(this);
    incomplete.dismiss();
}

void TDBTreePrintDataSet::CopyStructure(TDataSet *Source)
{
    CheckInactive();
    MakeFields(Source);
}

// Field definitions from the field objects, in field order; a field of a type
// the table cannot hold is refused by name.
void TDBTreePrintDataSet::BuildFieldDefsFromFields()
{
    if (FieldCount() == 0)
        return;
    FieldDefs().Clear();
    for (TField *f : FieldList()) {
        if (!SupportedFieldType(f->DataType()))
            throw EDatabaseError(SParamBadFieldType().arg(f->FieldName()));
        if (f->FieldKind() == fkCalculated || f->FieldKind() == fkLookup)
            continue;
        TFieldDef *d = FieldDefs().Add(f->FieldName(), f->DataType(), f->Size(), f->Required());
        if (const auto *bcd = dynamic_cast<const TBCDField *>(f))
            d->SetPrecision(bcd->Precision());
    }
}

// Opening asks for definitions before it binds the fields: the structure is
// made here, so that the fields are bound to the definitions the table is
// made from.
void TDBTreePrintDataSet::InternalInitFieldDefs()
{
    TDataSet *source = FTreeLink->DataSet();
    if (FieldCount() == 0 && source)
        MakeFields(source); // whether the source is active or not
    BuildFieldDefsFromFields();
}

QString TDBTreePrintDataSet::PrintName() const
{
    return Name().isEmpty() ? QStringLiteral("The print dataset") : Name();
}

void TDBTreePrintDataSet::InternalOpen()
{
    // Fields defined by the host since the definitions were made: the
    // definitions follow the fields again, and the fields are bound to them.
    if (FieldCount() > 0) {
        BuildFieldDefsFromFields();
        BindFields(true);
    }
    if (!IndexFieldNames().trimmed().isEmpty())
        throw EDatabaseError(QStringLiteral("%1 cannot be ordered: its rows stand in tree order").arg(PrintName()));
    TCustomCachedDataSet::InternalOpen();
}

// Every new row goes to the end, Insert as well as Append: a row's sequence
// number must stay the number the fill gave it.
void TDBTreePrintDataSet::InternalInsert(bool Append)
{
    (void)Append;
    TCustomCachedDataSet::InternalInsert(true);
}

void TDBTreePrintDataSet::InternalApplyFilter(const QString &Filter, bool Filtered, TFilterOptions Options)
{
    if ((Filtered && !Filter.trimmed().isEmpty()) || OnFilterRecord)
        throw EDatabaseError(
            QStringLiteral("%1 cannot be filtered: its rows are reached by sequence number").arg(PrintName()));
    TCustomCachedDataSet::InternalApplyFilter(Filter, Filtered, Options);
}

void TDBTreePrintDataSet::AppendBlankRows(int Count)
{
    CheckActive();
    if (State() != dsBrowse)
        throw EDatabaseError(QStringLiteral("%1 is not in browse mode for a bulk write").arg(PrintName()));
    CacheAppendBlankRows(Count);
}

void TDBTreePrintDataSet::WriteRow(int RecNo, const std::vector<Variant> &Values)
{
    CheckActive();
    if (State() != dsBrowse)
        throw EDatabaseError(QStringLiteral("%1 is not in browse mode for a bulk write").arg(PrintName()));
    CacheWriteRow(RecNo - 1, std::span<const Variant>(Values.data(), Values.size()));
}

void TDBTreePrintDataSet::ReserveRows(int Count)
{
    CacheReserve(Count);
}

void TDBTreePrintDataSet::AppendRow(const std::vector<Variant> &Values)
{
    CheckActive();
    if (State() != dsBrowse)
        throw EDatabaseError(QStringLiteral("%1 is not in browse mode for a bulk write").arg(PrintName()));
    CacheAppendRow(std::span<const Variant>(Values.data(), Values.size()));
}

void TDBTreePrintDataSet::TakeRows(TCustomCachedDataSet &Source, std::span<const qint32> Positions,
                                   std::span<const int> From,
                                   const std::function<Variant(int Column, qint32 Row)> &Value)
{
    CheckActive();
    if (State() != dsBrowse)
        throw EDatabaseError(QStringLiteral("%1 is not in browse mode for a bulk write").arg(PrintName()));
    CacheTakeRecords(Source, Positions, From, Value);
}

void TDBTreePrintDataSet::SetRowOrder(std::span<const qint32> Order)
{
    CheckActive();
    CacheSetOrder(Order);
}

void TDBTreePrintDataSet::ClearRows()
{
    if (!TDataSet::Active())
        return;
    CacheClear();
    SetBofEof(true, true);
    DataEvent(deDataSetChange);
}

// --- opening and positioning -------------------------------------------------------

void TDBTreePrintDataSet::DoAfterOpen()
{
    TCustomCachedDataSet::DoAfterOpen(); // the host's AfterOpen sees the empty table
    FillDBTreePrintedDataSet(this, FTreeLink->DataSet());
}

int TDBTreePrintDataSet::GetRecNo() const
{
    if (State() != dsBrowse && State() != dsEdit)
        return -1;
    return TCustomCachedDataSet::InternalRecNo();
}

void TDBTreePrintDataSet::SetRecNo(int Value)
{
    CheckActive();
    CheckBrowseMode();
    if (Value > RecordCount()) {
        Last();
    } else if (Value < 1) {
        First();
    } else {
        // Straight to the row, without scroll events: the fill and a report
        // reach rows by number, and only the record's values need to follow.
        InternalSetRecNo(Value);
        SetBofEof(false, false);
        RecalcFields();
        DataEvent(deDataSetChange);
    }
}

} // namespace qmv
