#include "treeprint/tdbtreeprintdataset.h"

#include "platform/db/tdatasource.h"
#include "treeprint/tdbtreeprintednodes_p.h"

#include <QScopeGuard>

#include <cstring>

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
    : TDBDataSet(AOwner), FTreeLink(std::make_unique<TDataLink>())
{
}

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

TDataSource *TDBTreePrintDataSet::GetTreeDataSource() const { return FTreeLink->DataSource(); }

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
    TDBDataSet::Loaded();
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
    case ftUnknown: case ftBytes: case ftVarBytes: case ftBlob: case ftMemo: case ftGraphic: case ftFmtMemo:
    case ftParadoxOle: case ftDBaseOle: case ftTypedBinary:
        return false;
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

void TDBTreePrintDataSet::EncodeFieldDesc(TEngineFieldDesc &Desc, const QString &Name, TFieldType Type, quint16 Size)
{
    const QByteArray name = AnsiToNative(Name, int(sizeof Desc.Name) - 1);
    std::memcpy(Desc.Name, name.constData(), size_t(name.size()));
    Desc.Name[name.size()] = 0;
    FieldTypeToEngine(Type, Desc.FieldType, Desc.SubType);
    if (Desc.SubType == estAutoInc)
        Desc.SubType = estNone; // the fill writes the source's values into it
    switch (Type) {
    case ftString: case ftFixedChar: case ftWideString: case ftBytes: case ftVarBytes: case ftBlob: case ftMemo:
    case ftGraphic: case ftFmtMemo: case ftParadoxOle: case ftDBaseOle: case ftTypedBinary:
        Desc.Units1 = qint16(Size);
        break;
    case ftBCD:
        Desc.Units1 = 32;
        Desc.Units2 = qint16(Size);
        break;
    default: break;
    }
}

TEngineCursor *TDBTreePrintDataSet::CreateHandle()
{
    // Fields defined by the host since the definitions were made: the
    // definitions follow the fields again, and the fields are bound to them.
    if (FieldCount() > 0) {
        BuildFieldDefsFromFields();
        BindFields(true);
    }
    SetDBFlag(dbfKeepConnection, true);
    const auto keep = qScopeGuard([this] { SetDBFlag(dbfKeepConnection, false); });
    const QByteArray tableName = AnsiToNative(QString::fromLatin1(kPrintTableName), 260);
    const int count = FieldDefs().Count();
    std::vector<TEngineFieldDesc> descs(static_cast<size_t>(count)); // zero-filled; released on every way out
    for (int i = 0; i < count; ++i) {
        const TFieldDef *d = FieldDefs().Items(i);
        EncodeFieldDesc(descs[size_t(i)], d->Name(), d->DataType(), quint16(std::max(0, d->Size())));
    }
    Check(TranslateRecordStructure(quint16(count), descs.data()));
    TEngineCursor *cursor = nullptr;
    Check(CreateInMemTable(DBHandle(), tableName.constData(), quint16(count), descs.data(), &cursor));
    return cursor;
}

// --- opening and positioning -------------------------------------------------------

void TDBTreePrintDataSet::DoAfterOpen()
{
    TDBDataSet::DoAfterOpen(); // the host's AfterOpen sees the empty table
    FillDBTreePrintedDataSet(this, FTreeLink->DataSet());
}

int TDBTreePrintDataSet::GetRecNo() const
{
    if (State() != dsBrowse && State() != dsEdit)
        return -1;
    qint32 seq = -1;
    const TEngineResult r = GetSeqNo(Handle(), seq);
    if (r != eeOk && r != eeEndOfTable && r != eeBeginOfTable)
        Check(r);
    return seq;
}

void TDBTreePrintDataSet::SetRecNo(int Value)
{
    CheckActive();
    CheckBrowseMode();
    UpdateCursorPos();
    const TEngineResult r = SetToSeqNo(Handle(), Value);
    if (r == eeEndOfTable) {
        Last();
    } else if (r == eeBeginOfTable) {
        First();
    } else {
        Check(r);
        Resync();
    }
}

} // namespace qmv
