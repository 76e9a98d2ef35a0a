#pragma once
// Field definitions (TFieldDef, TFieldDefs) and field objects (TField and its
// typed subclasses).
//
// A field definition describes a column of the dataset's records; a field
// object is the accessor through which programs read and write the value of
// that column in the dataset's current record (or edit buffer). Field objects
// are components: the dataset that creates them owns them; a program may also
// create them before opening (persistent fields) and give them to a dataset
// with SetDataSet.
//
// Native values (GetData/SetData, DataSize):
//   ftSmallint qint16 (2) · ftInteger, ftAutoInc qint32 (4) · ftWord quint16 (2)
//   ftLargeint qint64 (8) · ftBoolean quint16 0/1 (2) · ftFloat, ftCurrency double (8)
//   ftBCD double (8) · ftDate qint32 julian day (4) · ftTime qint32 ms since midnight (4)
//   ftDateTime qint64 ms since the epoch, UTC (8)
//   ftString, ftFixedChar, ftWideString: UTF-16 code units, zero-terminated: (Size + 1) * 2
//   ftBytes: Size bytes · ftVarBytes: quint16 length then Size bytes (Size + 2)
//   blobs (ftBlob, ftMemo, ftGraphic, ...): no native buffer (DataSize 0); use
//   TDataSet::CreateBlobStream or AsBytes.
#include "platform/core/tcomponent.h"
#include "platform/db/variant.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>

namespace qmv {

class TDataSet;
class TField;

// Ordinals are fixed: stored structures and the print dataset depend on them.
enum TFieldType {
    ftUnknown = 0,
    ftString = 1,
    ftSmallint = 2,
    ftInteger = 3,
    ftWord = 4,
    ftBoolean = 5,
    ftFloat = 6,
    ftCurrency = 7,
    ftBCD = 8,
    ftDate = 9,
    ftTime = 10,
    ftDateTime = 11,
    ftBytes = 12,
    ftVarBytes = 13,
    ftAutoInc = 14,
    ftBlob = 15,
    ftMemo = 16,
    ftGraphic = 17,
    ftFmtMemo = 18,
    ftParadoxOle = 19,
    ftDBaseOle = 20,
    ftTypedBinary = 21,
    ftCursor = 22,
    ftFixedChar = 23,
    ftWideString = 24,
    ftLargeint = 25,
    ftADT = 26,
    ftArray = 27,
    ftReference = 28,
    ftDataSet = 29
};
QString FieldTypeName(TFieldType type);
bool IsBlobType(TFieldType type);   // ftBlob .. ftTypedBinary
bool IsStringType(TFieldType type); // ftString, ftFixedChar, ftWideString
// The Variant kind a field of this type stores (varNull for unsupported types).
TVarType FieldTypeVarType(TFieldType type);

enum TFieldKind { fkData, fkCalculated, fkLookup, fkInternalCalc };
enum TAlignment { taLeftJustify, taRightJustify, taCenter };

// ---------------------------------------------------------------------------
class TFieldDefs;

class TFieldDef
{
public:
    TFieldDef(TFieldDefs *owner, const QString &name, TFieldType type, int size, bool required, int fieldNo);

    QString Name() const { return FName; }
    void SetName(const QString &name) { FName = name; }
    TFieldType DataType() const { return FDataType; }
    void SetDataType(TFieldType t) { FDataType = t; }
    int Size() const { return FSize; } // characters for strings, bytes for bytes, scale for BCD
    void SetSize(int s) { FSize = s; }
    int Precision() const { return FPrecision; } // digits for BCD
    void SetPrecision(int p) { FPrecision = p; }
    bool Required() const { return FRequired; }
    void SetRequired(bool r) { FRequired = r; }
    int FieldNo() const { return FFieldNo; } // 1-based column number
    TFieldDefs *Collection() const { return FOwner; }

    // A field object of the class for DataType, named Name, owned by AOwner
    // and attached to the definitions' dataset. Raises EDatabaseError for a
    // type that has no field class.
    TField *CreateField(TComponent *AOwner) const;

private:
    friend class TFieldDefs;
    TFieldDefs *FOwner; // not owned
    QString FName;
    TFieldType FDataType;
    int FSize;
    int FPrecision = 0;
    bool FRequired;
    int FFieldNo;
};

class TFieldDefs
{
public:
    explicit TFieldDefs(TDataSet *dataSet) : FDataSet(dataSet) {}
    ~TFieldDefs();
    TFieldDefs(const TFieldDefs &) = delete;
    TFieldDefs &operator=(const TFieldDefs &) = delete;

    TFieldDef *Add(const QString &name, TFieldType type, int size = 0, bool required = false);
    TFieldDef *AddFieldDef(); // an unnamed ftUnknown definition, to be filled in
    int Count() const { return int(FItems.size()); }
    TFieldDef *Items(int i) const; // raises EListError
    TFieldDef *operator[](int i) const { return Items(i); }
    int IndexOf(const QString &name) const;     // case-insensitive, -1 when absent
    TFieldDef *Find(const QString &name) const; // raises EDatabaseError naming it
    void Clear();
    void Assign(const TFieldDefs &source); // copies every definition
    TDataSet *DataSet() const { return FDataSet; }
    // Incremented on every change, so a dataset can tell its structure changed.
    int Version() const { return FVersion; }

private:
    TDataSet *FDataSet;        // not owned
    QList<TFieldDef *> FItems; // owned
    int FVersion = 0;
};

// ---------------------------------------------------------------------------
using TFieldNotifyEvent = std::function<void(TField *Sender)>;
using TFieldGetTextEvent = std::function<void(TField *Sender, QString &Text, bool DisplayText)>;
using TFieldSetTextEvent = std::function<void(TField *Sender, const QString &Text)>;

class TField : public TComponent
{
public:
    explicit TField(TComponent *AOwner = nullptr);
    ~TField() override;

    // --- identity
    QString FieldName() const { return FFieldName; }
    void SetFieldName(const QString &name);
    TFieldType DataType() const { return FDataType; }
    TDataSet *DataSet() const { return FDataSet; }
    // Adds the field to the dataset's field list (removing it from its previous
    // one). Raises EDatabaseError when the dataset is open.
    void SetDataSet(TDataSet *ds);
    int FieldNo() const { return FFieldNo; } // 1-based column of the record, 0 for calculated fields
    int Index() const;                       // position in the dataset's Fields, -1 when none
    TFieldKind FieldKind() const { return FFieldKind; }
    void SetFieldKind(TFieldKind k);
    bool Calculated() const { return FFieldKind == fkCalculated || FFieldKind == fkInternalCalc; }
    bool Lookup() const { return FFieldKind == fkLookup; }
    int Size() const { return FSize; }
    void SetSize(int s);
    virtual int DataSize() const; // bytes of the native value (see the table at the top)
    bool IsBlob() const;

    // --- attributes
    bool ReadOnly() const { return FReadOnly; }
    void SetReadOnly(bool v) { FReadOnly = v; }
    bool Required() const { return FRequired; }
    void SetRequired(bool v) { FRequired = v; }
    bool Visible() const { return FVisible; }
    void SetVisible(bool v) { FVisible = v; }
    TAlignment Alignment() const { return FAlignment; }
    void SetAlignment(TAlignment a) { FAlignment = a; }
    int DisplayWidth() const; // characters; the type's default until set
    void SetDisplayWidth(int w) { FDisplayWidth = w; }
    QString DisplayLabel() const { return FDisplayLabel.isEmpty() ? FFieldName : FDisplayLabel; }
    void SetDisplayLabel(const QString &l) { FDisplayLabel = l; }
    // Whether a character may be typed into the field (digits and signs for
    // numbers, anything for strings and dates).
    virtual bool IsValidChar(QChar c) const;
    // True when the dataset can modify and the field is neither read-only nor calculated.
    bool CanModify() const;

    // --- value of the current record (or edit buffer)
    Variant Value() const { return AsVariant(); }
    void SetValue(const Variant &v) { SetAsVariant(v); }
    Variant AsVariant() const;
    // Converts v to the field's kind (raising EVariantError that names the
    // field when it does not convert) and writes it. The dataset must be in
    // edit or insert state (EDatabaseError otherwise); a read-only field
    // raises EDatabaseError.
    void SetAsVariant(const Variant &v);
    Variant OldValue() const; // the value stored in the dataset, before the pending edit
    bool IsNull() const { return AsVariant().IsNull(); }
    void Clear() { SetAsVariant(Variant()); }

    int AsInteger() const;
    void SetAsInteger(int v) { SetAsVariant(Variant(v)); }
    qint64 AsLargeInt() const;
    void SetAsLargeInt(qint64 v) { SetAsVariant(Variant(v)); }
    QString AsString() const;
    void SetAsString(const QString &v);
    double AsFloat() const;
    void SetAsFloat(double v) { SetAsVariant(Variant(v)); }
    double AsCurrency() const { return AsFloat(); }
    void SetAsCurrency(double v) { SetAsVariant(Variant::Currency(v)); }
    bool AsBoolean() const;
    void SetAsBoolean(bool v) { SetAsVariant(Variant(v)); }
    QDateTime AsDateTime() const;
    void SetAsDateTime(const QDateTime &v) { SetAsVariant(Variant(v)); }
    QByteArray AsBytes() const;
    void SetAsBytes(const QByteArray &v) { SetAsVariant(Variant(v)); }

    // The edit text: what an editor shows and writes back. Setting it parses the
    // text for the field's type and raises EConvertError naming the field and
    // the text when it does not convert; an empty text clears the field.
    // Formats: integers in decimal; floats with '.' (C locale); booleans
    // True/False (also Yes/No, 1/0, case-insensitive); dates yyyy-MM-dd; times
    // HH:mm[:ss[.zzz]]; date-times "yyyy-MM-dd HH:mm[:ss]" (or with 'T').
    QString Text() const;
    // Out += Text(), without the Variant and the copy where the dataset can
    // give a string field's value straight away.
    void AppendText(QString &Out) const;
    void SetText(const QString &text);
    QString EditText() const { return Text(); }
    void SetEditText(const QString &text) { SetText(text); }
    QString DisplayText() const; // the text shown when not editing

    // Copies the value of another field (Null for none).
    void Assign(const TField *source);

    // Native value (see the table at the top). GetData answers false when the
    // field is null (the buffer is then left alone). A null Buffer in SetData
    // clears the field.
    bool GetData(void *Buffer) const;
    void SetData(const void *Buffer);

    void FocusControl();

    // --- lookup fields: the value is LookupDataSet.Lookup(LookupKeyFields,
    // values of KeyFields, LookupResultField).
    TDataSet *LookupDataSet() const { return FLookupDataSet; }
    void SetLookupDataSet(TDataSet *ds);
    QString KeyFields() const { return FKeyFields; }
    void SetKeyFields(const QString &v) { FKeyFields = v; }
    QString LookupKeyFields() const { return FLookupKeyFields; }
    void SetLookupKeyFields(const QString &v) { FLookupKeyFields = v; }
    QString LookupResultField() const { return FLookupResultField; }
    void SetLookupResultField(const QString &v) { FLookupResultField = v; }

    // --- events
    TFieldNotifyEvent OnChange;   // after a value is written
    TFieldNotifyEvent OnValidate; // before a value is written; raise to refuse it
    TFieldGetTextEvent OnGetText;
    TFieldSetTextEvent OnSetText;

    // Converts v to this field's kind; raises EVariantError naming the field.
    Variant ConvertValue(const Variant &v) const;

protected:
    explicit TField(TComponent *AOwner, TFieldType type);
    void SetDataType(TFieldType t) { FDataType = t; }
    // Text for display (true) or editing (false) of a non-null value.
    virtual QString FormatText(const Variant &v, bool display) const;
    // The value of an edit text; raises EConvertError when it does not convert.
    virtual Variant ParseText(const QString &text) const;
    void Notification(TComponent *AComponent, TOperation Operation) override;

private:
    friend class TDataSet;
    friend class TFieldDef;
    friend TField *CreateFieldOfType(TFieldType type, TComponent *AOwner);
    QString FFieldName;
    TFieldType FDataType = ftUnknown;
    TDataSet *FDataSet = nullptr;       // not owned (the dataset usually owns the field)
    TDataSet *FLookupDataSet = nullptr; // not owned; dropped by free notification
    int FFieldNo = 0;
    int FCalcIndex = -1; // slot in the dataset's calculated-value buffer
    int FSize = 0;
    int FDisplayWidth = 0; // 0: the type's default
    TFieldKind FFieldKind = fkData;
    TAlignment FAlignment = taLeftJustify;
    bool FReadOnly = false;
    bool FRequired = false;
    bool FVisible = true;
    QString FDisplayLabel;
    QString FKeyFields, FLookupKeyFields, FLookupResultField;
};

// --- typed field classes -----------------------------------------------------
class TStringField : public TField
{
public:
    explicit TStringField(TComponent *AOwner = nullptr);

protected:
    TStringField(TComponent *AOwner, TFieldType type);
};
class TWideStringField : public TStringField
{
public:
    explicit TWideStringField(TComponent *AOwner = nullptr);
};

class TNumericField : public TField
{
public:
    bool IsValidChar(QChar c) const override;

protected:
    TNumericField(TComponent *AOwner, TFieldType type);
};
class TIntegerField : public TNumericField
{
public:
    explicit TIntegerField(TComponent *AOwner = nullptr);

protected:
    TIntegerField(TComponent *AOwner, TFieldType type);
};
class TSmallintField : public TIntegerField
{
public:
    explicit TSmallintField(TComponent *AOwner = nullptr);
};
class TWordField : public TIntegerField
{
public:
    explicit TWordField(TComponent *AOwner = nullptr);
};
class TAutoIncField : public TIntegerField
{
public:
    explicit TAutoIncField(TComponent *AOwner = nullptr);
};
class TLargeintField : public TNumericField
{
public:
    explicit TLargeintField(TComponent *AOwner = nullptr);
};
class TFloatField : public TNumericField
{
public:
    explicit TFloatField(TComponent *AOwner = nullptr);

protected:
    TFloatField(TComponent *AOwner, TFieldType type);
};
class TCurrencyField : public TFloatField
{
public:
    explicit TCurrencyField(TComponent *AOwner = nullptr);
};
class TBCDField : public TNumericField
{
public:
    explicit TBCDField(TComponent *AOwner = nullptr);
    int Precision() const { return FPrecision; }
    void SetPrecision(int p) { FPrecision = p; }

private:
    int FPrecision = 18;
};
class TBooleanField : public TField
{
public:
    explicit TBooleanField(TComponent *AOwner = nullptr);
    bool IsValidChar(QChar) const override { return true; }
};
class TDateTimeField : public TField
{
public:
    explicit TDateTimeField(TComponent *AOwner = nullptr);

protected:
    TDateTimeField(TComponent *AOwner, TFieldType type);
};
class TDateField : public TDateTimeField
{
public:
    explicit TDateField(TComponent *AOwner = nullptr);
};
class TTimeField : public TDateTimeField
{
public:
    explicit TTimeField(TComponent *AOwner = nullptr);
};
class TBinaryField : public TField
{
protected:
    TBinaryField(TComponent *AOwner, TFieldType type);
};
class TBytesField : public TBinaryField
{
public:
    explicit TBytesField(TComponent *AOwner = nullptr);
};
class TVarBytesField : public TBinaryField
{
public:
    explicit TVarBytesField(TComponent *AOwner = nullptr);
};
// A field is a blob when it is a TBlobField or of a class derived from it.
class TBlobField : public TField
{
public:
    explicit TBlobField(TComponent *AOwner = nullptr);
    int DataSize() const override { return 0; }
    // Whole-value helpers; streams come from TDataSet::CreateBlobStream.
    void LoadFromStream(class TStream *Stream);
    void SaveToStream(class TStream *Stream) const;
    qint64 BlobSize() const { return AsBytes().size(); }

protected:
    TBlobField(TComponent *AOwner, TFieldType type);
};
class TMemoField : public TBlobField
{
public:
    explicit TMemoField(TComponent *AOwner = nullptr);
};
class TGraphicField : public TBlobField
{
public:
    explicit TGraphicField(TComponent *AOwner = nullptr);
};

// The field class for a type: a new field owned by AOwner, or none for a type
// without one (ftUnknown, ftCursor, ftADT, ftArray, ftReference, ftDataSet).
TField *CreateFieldOfType(TFieldType type, TComponent *AOwner);

} // namespace qmv
