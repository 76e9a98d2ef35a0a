/*
 * Turns field definitions into typed field objects and moves values between a dataset and its
 * users as variants, text or raw buffers. TFieldDefs owns the definitions, and CreateField on one
 * of them picks the class, copies the settings and attaches the field to the dataset. Values stay
 * in the dataset: AsVariant fetches them, and SetAsVariant converts to the field's own type with
 * ConvertValue before storing. The text, buffer and stream methods are layers over that pair.
 * Name, kind, size and dataset can be set only while the dataset is closed.
 */
#include "platform/db/tfield.h"

#include "platform/core/tstream.h"
#include "platform/db/tdataset.h"

#include <QLocale>
#include <cstring>
#include <limits>
#include <typeinfo>

namespace qmv {

QString FieldTypeName(TFieldType type)
{
    // Indexed by the enum value, so the entries must stay in the order of TFieldType and reach up
    // to ftDataSet. A value outside that range gives "Unknown" and never touches the table.
    static const char *const names[] = {"Unknown",    "String",     "Smallint", "Integer",     "Word",      "Boolean",
                                        "Float",      "Currency",   "BCD",      "Date",        "Time",      "DateTime",
                                        "Bytes",      "VarBytes",   "AutoInc",  "Blob",        "Memo",      "Graphic",
                                        "FmtMemo",    "ParadoxOle", "DBaseOle", "TypedBinary", "Cursor",    "FixedChar",
                                        "WideString", "Largeint",   "ADT",      "Array",       "Reference", "DataSet"};
    const int i = int(type);
    return i >= 0 && i <= int(ftDataSet) ? QString::fromLatin1(names[i]) : QStringLiteral("Unknown");
}

bool IsBlobType(TFieldType type)
{
    // Relies on the blob types being neighbours in the enum, from ftBlob to ftTypedBinary. The
    // memo types lie in that range and are not string types for IsStringType, so code that wants
    // all text types has to test ftMemo and ftFmtMemo as well.
    return type >= ftBlob && type <= ftTypedBinary;
}

bool IsStringType(TFieldType type)
{
    return type == ftString || type == ftFixedChar || type == ftWideString;
}

// Gives the variant type in which a field's values are stored. varNull stands for "holds no
// value": ConvertValue refuses to write to such a field.
TVarType FieldTypeVarType(TFieldType type)
{
    switch (type) {
    case ftString:
    case ftFixedChar:
    case ftWideString:
    case ftMemo:
    case ftFmtMemo: return varString;
    case ftSmallint: return varSmallint;
    case ftInteger:
    case ftAutoInc:
    // A word goes up to 65535, too much for a signed 16-bit variant, so it is kept as an integer
    // and ConvertValue checks the range.
    case ftWord: return varInteger;
    case ftLargeint: return varInt64;
    case ftBoolean: return varBoolean;
    case ftFloat: return varDouble;
    case ftCurrency: return varCurrency;
    case ftBCD: return varBCD;
    case ftDate: return varDate;
    case ftTime: return varTime;
    case ftDateTime: return varDateTime;
    case ftBytes:
    case ftVarBytes:
    case ftBlob:
    case ftGraphic:
    case ftParadoxOle:
    case ftDBaseOle:
    case ftTypedBinary: return varBytes;
    default: return varNull;
    }
}

// --- TFieldDef / TFieldDefs ----------------------------------------------------

TFieldDef::TFieldDef(TFieldDefs *owner, const QString &name, TFieldType type, int size, bool required, int fieldNo)
    : FOwner(owner), FName(name), FDataType(type), FSize(size), FRequired(required), FFieldNo(fieldNo)
{}

// Builds the field for this definition. The caller gets a field that is already attached when the
// definition list has a dataset, or an exception and no field.
TField *TFieldDef::CreateField(TComponent *AOwner) const
{
    TField *f = CreateFieldOfType(FDataType, AOwner);
    if (!f)
        throw EDatabaseError(
            QStringLiteral("Field '%1' is of an unsupported type (%2)").arg(FName, FieldTypeName(FDataType)));
    // The dataset comes last: SetDataSet looks for duplicates by name, so the name must be set by
    // then, and the setters refuse to work on an open dataset. A throw from any step, such as a
    // duplicate name, deletes the half-built field.
    try {
        f->SetFieldName(FName);
        f->SetSize(FSize);
        f->SetRequired(FRequired);
        // A precision of 0 counts as not given and becomes 18.
        if (auto *bcd = dynamic_cast<TBCDField *>(f))
            bcd->SetPrecision(FPrecision ? FPrecision : 18);
        if (FOwner && FOwner->DataSet())
            f->SetDataSet(FOwner->DataSet());
    } catch (...) {
        delete f;
        throw;
    }
    return f;
}

TFieldDefs::~TFieldDefs()
{
    Clear();
}

// Refuses an empty name and one that differs from an existing name only in case, so "ID" cannot
// join "Id". The list owns the result.
TFieldDef *TFieldDefs::Add(const QString &name, TFieldType type, int size, bool required)
{
    if (name.isEmpty())
        throw EDatabaseError(QStringLiteral("Field definition needs a name"));
    if (IndexOf(name) >= 0)
        throw EDatabaseError(QStringLiteral("Duplicate field name '%1'").arg(name));
    // Field numbers count from 1: the third definition gets number 3.
    auto *d = new TFieldDef(this, name, type, size, required, int(FItems.size()) + 1);
    FItems.append(d);
    ++FVersion;
    return d;
}

// Adds a blank definition without the name checks of Add. The caller has to fill it in, as
// CreateField throws for ftUnknown.
TFieldDef *TFieldDefs::AddFieldDef()
{
    auto *d = new TFieldDef(this, QString(), ftUnknown, 0, false, int(FItems.size()) + 1);
    FItems.append(d);
    ++FVersion;
    return d;
}

TFieldDef *TFieldDefs::Items(int i) const
{
    if (i < 0 || i >= FItems.size())
        throw EListError(QStringLiteral("Field definition index out of bounds (%1)").arg(i));
    return FItems.at(i);
}

int TFieldDefs::IndexOf(const QString &name) const
{
    for (int i = 0; i < FItems.size(); ++i)
        if (FItems.at(i)->Name().compare(name, Qt::CaseInsensitive) == 0)
            return i;
    return -1;
}

// Throws when the name is unknown; use IndexOf, which returns -1, to test whether a definition
// exists.
TFieldDef *TFieldDefs::Find(const QString &name) const
{
    const int i = IndexOf(name);
    if (i < 0)
        throw EDatabaseError(QStringLiteral("Field definition '%1' not found").arg(name));
    return FItems.at(i);
}

// Deletes the definitions, so pointers obtained earlier from Add, Items or Find dangle afterwards.
void TFieldDefs::Clear()
{
    qDeleteAll(FItems);
    FItems.clear();
    ++FVersion;
}

void TFieldDefs::Assign(const TFieldDefs &source)
{
    // Without this test Clear would delete the very definitions that are about to be copied.
    if (&source == this)
        return;
    Clear();
    for (const TFieldDef *d : source.FItems) {
        // Copies are numbered afresh by position and belong to this list. Precision is no
        // constructor argument, so it is carried over separately.
        auto *n = new TFieldDef(this, d->Name(), d->DataType(), d->Size(), d->Required(), int(FItems.size()) + 1);
        n->SetPrecision(d->Precision());
        FItems.append(n);
    }
    ++FVersion;
}

// --- TField ------------------------------------------------------------------------

TField::TField(TComponent *AOwner) : TComponent(AOwner) {}

TField::TField(TComponent *AOwner, TFieldType type) : TComponent(AOwner), FDataType(type)
{
    // Numbers are right-aligned; other types keep the default alignment.
    switch (type) {
    case ftSmallint:
    case ftInteger:
    case ftWord:
    case ftAutoInc:
    case ftLargeint:
    case ftFloat:
    case ftCurrency:
    case ftBCD: FAlignment = taRightJustify; break;
    default: break;
    }
    // Starting sizes, 20 characters for strings and 16 bytes for binary fields, for a field made
    // without a definition; CreateField overwrites them with the definition's size.
    if (type == ftString || type == ftFixedChar || type == ftWideString)
        FSize = 20;
    if (type == ftBytes || type == ftVarBytes)
        FSize = 16;
}

TField::~TField()
{
    Destroying();
    // The dataset's field list holds a plain pointer to this field, so it has to be taken out
    // before the object goes.
    if (FDataSet)
        FDataSet->RemoveField(this);
}

void TField::Notification(TComponent *AComponent, TOperation Operation)
{
    TComponent::Notification(AComponent, Operation);
    // The lookup dataset is not owned and may be destroyed first; forgetting it here avoids a
    // dangling pointer.
    if (Operation == opRemove && AComponent == FLookupDataSet)
        FLookupDataSet = nullptr;
}

void TField::SetFieldName(const QString &name)
{
    if (FDataSet && FDataSet->Active())
        throw EDatabaseError(QStringLiteral("Cannot rename field '%1' of an open dataset").arg(FFieldName));
    FFieldName = name;
}

// Moves the field to another dataset, or detaches it when ds is null. Both datasets must be
// closed, and all checks run before anything changes, so a refused move leaves the field where it
// was.
void TField::SetDataSet(TDataSet *ds)
{
    if (ds == FDataSet)
        return;
    if ((FDataSet && FDataSet->Active()) || (ds && ds->Active()))
        throw EDatabaseError(QStringLiteral("Cannot move field '%1' while its dataset is open").arg(FFieldName));
    if (ds && ds->FindField(FFieldName))
        throw EDatabaseError(QStringLiteral("Duplicate field name '%1'").arg(FFieldName));
    if (FDataSet)
        FDataSet->RemoveField(this);
    FDataSet = nullptr;
    if (ds)
        ds->AddField(this); // sets FDataSet
}

int TField::Index() const
{
    // The position is looked up on each call and not stored, so it follows changes in the list. A
    // field without a dataset has index -1.
    return FDataSet ? int(FDataSet->FieldList().indexOf(const_cast<TField *>(this))) : -1;
}

void TField::SetFieldKind(TFieldKind k)
{
    if (FDataSet && FDataSet->Active())
        throw EDatabaseError(QStringLiteral("Cannot change the kind of field '%1' of an open dataset").arg(FFieldName));
    FFieldKind = k;
}

void TField::SetSize(int s)
{
    if (FDataSet && FDataSet->Active())
        throw EDatabaseError(QStringLiteral("Cannot resize field '%1' of an open dataset").arg(FFieldName));
    FSize = s;
}

void TField::SetLookupDataSet(TDataSet *ds)
{
    if (FLookupDataSet == ds)
        return;
    // The free notification has to follow the pointer: the old dataset's is given up and the new
    // one's is taken, so that Notification can clear FLookupDataSet.
    if (FLookupDataSet)
        RemoveFreeNotification(FLookupDataSet);
    FLookupDataSet = ds;
    if (ds)
        FreeNotification(ds);
}

// Number of bytes a buffer needs for GetData. Types that have no native buffer give 0, and GetData
// throws for them.
int TField::DataSize() const
{
    switch (FDataType) {
    case ftSmallint:
    case ftWord:
    case ftBoolean: return 2;
    case ftInteger:
    case ftAutoInc:
    case ftDate:
    case ftTime: return 4;
    case ftLargeint:
    case ftFloat:
    case ftCurrency:
    case ftBCD:
    case ftDateTime: return 8;
    case ftString:
    case ftFixedChar:
    // UTF-16 units plus a terminating zero: Size 20 needs (20 + 1) * 2 = 42 bytes.
    case ftWideString: return (FSize + 1) * 2;
    case ftBytes: return FSize;
    // Two extra bytes hold the length in front of the data, so Size 16 needs 18.
    case ftVarBytes: return FSize + 2;
    default: return 0;
    }
}

bool TField::IsBlob() const
{
    // Goes by the class of the object, whereas IsBlobType goes by the type code.
    return dynamic_cast<const TBlobField *>(this) != nullptr;
}

// Width in characters; one set explicitly wins if it is above 0. The defaults fit the longest
// usual text: 6 for -32768, 11 for -2147483648, 19 for a date and time as FormatText writes it.
// Times with milliseconds run four characters longer.
int TField::DisplayWidth() const
{
    if (FDisplayWidth > 0)
        return FDisplayWidth;
    switch (FDataType) {
    case ftString:
    case ftFixedChar:
    case ftWideString: return FSize > 0 ? FSize : 20;
    case ftSmallint: return 6;
    case ftWord: return 5;
    case ftInteger:
    case ftAutoInc: return 11;
    case ftLargeint: return 15;
    case ftBoolean: return 5;
    case ftDate: return 10;
    case ftTime: return 8;
    case ftDateTime: return 19;
    default: return 10;
    }
}

bool TField::IsValidChar(QChar c) const
{
    return !c.isNull();
}

bool TField::CanModify() const
{
    // Only plain data fields can be edited; fields of another kind, and those without a dataset,
    // report false.
    return !FReadOnly && FFieldKind == fkData && FDataSet && FDataSet->CanModify();
}

Variant TField::AsVariant() const
{
    if (!FDataSet)
        throw EDatabaseError(QStringLiteral("Field '%1' has no dataset").arg(FFieldName));
    return FDataSet->GetFieldValue(this);
}

Variant TField::OldValue() const
{
    if (!FDataSet)
        throw EDatabaseError(QStringLiteral("Field '%1' has no dataset").arg(FFieldName));
    return FDataSet->GetOldFieldValue(this);
}

// Brings a value into the field's own type before it is stored. Null passes through unchanged for
// any field, even one whose type can hold no value, because the test for it comes first.
Variant TField::ConvertValue(const Variant &v) const
{
    if (v.IsNull())
        return v;
    const TVarType kind = FieldTypeVarType(FDataType);
    // Thrown outside the try block because this message already names the field; the handler below
    // would add the name a second time.
    if (kind == varNull)
        throw EVariantError(
            QStringLiteral("Field '%1' of type %2 cannot hold a value").arg(FFieldName, FieldTypeName(FDataType)));
    try {
        Variant r = VarAsType(v, kind);
        // varInteger also admits negative and larger numbers, so 70000 or -1 gets through
        // VarAsType and is stopped here.
        if (FDataType == ftWord && (r.RawInt() < 0 || r.RawInt() > 65535))
            throw EVariantError(QStringLiteral("%1 is out of range").arg(r.RawInt()));
        if (FDataType == ftBCD) {
            // keep the field's scale
            if (r.BCDScale() != FSize && FSize >= 0 && FSize <= 18)
                r = Variant::BCDFromDouble(r.AsDouble(), FSize);
        }
        return r;
    } catch (const EVariantError &e) {
        throw EVariantError(QStringLiteral("Field '%1': %2").arg(FFieldName, e.Message()));
    }
}

void TField::SetAsVariant(const Variant &v)
{
    if (!FDataSet)
        throw EDatabaseError(QStringLiteral("Field '%1' has no dataset").arg(FFieldName));
    FDataSet->SetFieldValue(this, ConvertValue(v));
}

// Null reads as 0, so a caller that must tell the two apart has to look at AsVariant. A failed
// conversion is rethrown as EConvertError with the field's name, while errors raised by AsVariant
// itself pass through as they are. The large integer, float, boolean and date-time readers below
// work the same way.
int TField::AsInteger() const
{
    const Variant v = AsVariant();
    if (v.IsNull())
        return 0;
    try {
        return v.AsInteger();
    } catch (const EVariantError &e) {
        throw EConvertError(QStringLiteral("Field '%1': %2").arg(FFieldName, e.Message()));
    }
}

qint64 TField::AsLargeInt() const
{
    const Variant v = AsVariant();
    if (v.IsNull())
        return 0;
    try {
        return v.AsInt64();
    } catch (const EVariantError &e) {
        throw EConvertError(QStringLiteral("Field '%1': %2").arg(FFieldName, e.Message()));
    }
}

double TField::AsFloat() const
{
    const Variant v = AsVariant();
    if (v.IsNull())
        return 0.0;
    try {
        return v.AsDouble();
    } catch (const EVariantError &e) {
        throw EConvertError(QStringLiteral("Field '%1': %2").arg(FFieldName, e.Message()));
    }
}

bool TField::AsBoolean() const
{
    const Variant v = AsVariant();
    if (v.IsNull())
        return false;
    try {
        return v.AsBoolean();
    } catch (const EVariantError &e) {
        throw EConvertError(QStringLiteral("Field '%1': %2").arg(FFieldName, e.Message()));
    }
}

QDateTime TField::AsDateTime() const
{
    const Variant v = AsVariant();
    // Null comes back as an invalid QDateTime.
    if (v.IsNull())
        return QDateTime();
    try {
        return v.AsDateTime();
    } catch (const EVariantError &e) {
        throw EConvertError(QStringLiteral("Field '%1': %2").arg(FFieldName, e.Message()));
    }
}

QByteArray TField::AsBytes() const
{
    // Has neither the null test nor the error wrapping of the readers above; both cases are left
    // to Variant::AsBytes.
    return AsVariant().AsBytes();
}

// The plain text of the value, with null as an empty string. It does not call OnGetText, which
// Text and DisplayText do.
QString TField::AsString() const
{
    const Variant v = AsVariant();
    return v.IsNull() ? QString() : FormatText(v, false);
}

void TField::SetAsString(const QString &v)
{
    // Text types are stored directly: OnSetText is not called, and an empty string stays an empty
    // string, even in a memo. Other types go through SetText, where the handler can take over and
    // empty text means null.
    if (IsStringType(FDataType) || FDataType == ftMemo || FDataType == ftFmtMemo) {
        SetAsVariant(Variant(v));
        return;
    }
    SetText(v);
}

// Must not be given null; the callers here test for it first. Dates and times use fixed ISO-style
// forms, independent of the user's locale.
QString TField::FormatText(const Variant &v, bool display) const
{
    (void)display;
    switch (FDataType) {
    case ftDate: return v.AsDate().toString(QStringLiteral("yyyy-MM-dd"));
    case ftTime: {
        const QTime t = v.AsTime();
        // Milliseconds appear only when they are not zero: 08:30:00 stays short, while half a
        // second later gives 08:30:00.500.
        return t.toString(t.msec() ? QStringLiteral("HH:mm:ss.zzz") : QStringLiteral("HH:mm:ss"));
    }
    case ftDateTime: {
        const QDateTime dt = v.AsDateTime();
        return dt.toString(dt.time().msec() ? QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz")
                                            : QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    }
    default: return v.AsString();
    }
}

// The reverse of FormatText: turns typed text into a value of the field's type or throws
// EConvertError. Numbers, booleans and dates ignore surrounding spaces, whereas binary and
// remaining types take the text untrimmed.
Variant TField::ParseText(const QString &text) const
{
    const QString t = text.trimmed();
    auto bad = [&](const char *what) -> EConvertError {
        return EConvertError(
            QStringLiteral("'%1' is not a valid %2 value for field '%3'").arg(text, QLatin1String(what), FFieldName));
    };
    bool ok = false;
    switch (FDataType) {
    case ftSmallint:
    case ftInteger:
    case ftWord:
    case ftAutoInc:
    case ftLargeint: {
        // Read as 64 bits first, then narrowed by ConvertValue. "70000" in a word field thus
        // parses but fails the range check, and the user sees the same message as for letters.
        const qint64 i = t.toLongLong(&ok);
        if (!ok)
            throw bad("integer");
        try {
            return ConvertValue(Variant(i));
        } catch (const EVariantError &) {
            throw bad("integer");
        }
    }
    case ftFloat:
    case ftCurrency:
    case ftBCD: {
        // The C locale makes the point the decimal separator on every system. Infinity and NaN
        // parse as doubles and are therefore turned away separately.
        const double d = QLocale::c().toDouble(t, &ok);
        if (!ok || !std::isfinite(d))
            throw bad("floating point");
        try {
            if (FDataType == ftFloat)
                return Variant(d);
            // Currency and BCD are converted from the text itself; the double above only served to
            // check that it is a number.
            return ConvertValue(Variant(t));
        } catch (const EVariantError &) {
            throw bad("floating point");
        }
    }
    case ftBoolean: {
        static const char *const yes[] = {"true", "yes", "1", "t", "y"};
        static const char *const no[] = {"false", "no", "0", "f", "n"};
        for (const char *y : yes)
            if (t.compare(QLatin1String(y), Qt::CaseInsensitive) == 0)
                return Variant(true);
        for (const char *n : no)
            if (t.compare(QLatin1String(n), Qt::CaseInsensitive) == 0)
                return Variant(false);
        throw bad("boolean");
    }
    case ftDate:
    case ftTime:
    case ftDateTime: {
        const TVarType kind = FDataType == ftDate ? varDate : FDataType == ftTime ? varTime : varDateTime;
        // ParseIsoTemporal reports unreadable text by returning null, not by throwing.
        const Variant v = ParseIsoTemporal(t, kind);
        if (v.IsNull())
            throw bad(FDataType == ftDate ? "date" : FDataType == ftTime ? "time" : "date and time");
        return v;
    }
    case ftBytes:
    case ftVarBytes:
    case ftBlob:
    case ftGraphic:
    case ftTypedBinary:
    case ftParadoxOle:
    case ftDBaseOle: return Variant(text.toUtf8());
    default: return Variant(text);
    }
}

QString TField::Text() const
{
    const Variant v = AsVariant();
    QString text = v.IsNull() ? QString() : FormatText(v, false);
    // The handler runs for null values too, with empty text, and may replace the text. The sender
    // parameter is not const, hence the cast.
    if (OnGetText)
        OnGetText(const_cast<TField *>(this), text, false);
    return text;
}

void TField::AppendText(QString &Out) const
{
    // Text() is the stored string for the text types of the library's own
    // field classes; a class of the application's may format it otherwise.
    const bool textType = IsStringType(FDataType) || FDataType == ftMemo || FDataType == ftFmtMemo;
    // typeid compares the exact class. A dynamic_cast would also accept derived classes, whose
    // formatting the shortcut below would bypass.
    const std::type_info &cls = typeid(*this);
    const bool ownClass = cls == typeid(TField) || cls == typeid(TStringField) || cls == typeid(TWideStringField)
                          || cls == typeid(TMemoField);
    // Lets the dataset append the stored string directly, without a variant in between. A handler
    // rules this out because it may change the text; when the dataset returns false, Text does the
    // work.
    if (!OnGetText && FDataSet && textType && ownClass && FDataSet->AppendFieldString(this, Out))
        return;
    Out += Text();
}

// Same path as Text, but passes true for display, so that a handler can tell showing a value from
// editing it.
QString TField::DisplayText() const
{
    const Variant v = AsVariant();
    QString text = v.IsNull() ? QString() : FormatText(v, true);
    if (OnGetText)
        OnGetText(const_cast<TField *>(this), text, true);
    return text;
}

// Stores text as a user typed it. An OnSetText handler replaces the whole procedure and has to
// store the value itself.
void TField::SetText(const QString &text)
{
    if (OnSetText) {
        OnSetText(this, text);
        return;
    }
    // Empty text means null, for memos too; only the string types keep it as an empty string. Text
    // made of spaces is not empty, so an integer field passes it to ParseText, which rejects it.
    if (text.isEmpty() && !IsStringType(FDataType)) {
        Clear();
        return;
    }
    if (IsStringType(FDataType) || FDataType == ftMemo || FDataType == ftFmtMemo) {
        SetAsVariant(Variant(text));
        return;
    }
    SetAsVariant(ParseText(text));
}

void TField::Assign(const TField *source)
{
    if (!source) {
        Clear();
        return;
    }
    // The two types may differ, as SetAsVariant converts to this field's type.
    SetAsVariant(source->AsVariant());
}

// Writes the value in its native form to Buffer, which must have room for DataSize() bytes.
// Returns false for null and leaves the buffer untouched, so the caller has to check the result.
bool TField::GetData(void *Buffer) const
{
    const Variant v = AsVariant();
    if (v.IsNull())
        return false;
    // A null Buffer only asks whether there is a value.
    if (!Buffer)
        return true;
    switch (FDataType) {
    case ftSmallint: {
        const qint16 x = v.AsSmallint();
        // memcpy is used throughout because a field inside a record buffer need not be aligned for
        // its type.
        std::memcpy(Buffer, &x, 2);
        break;
    }
    case ftWord: {
        const quint16 x = quint16(v.AsInteger());
        std::memcpy(Buffer, &x, 2);
        break;
    }
    case ftBoolean: {
        const quint16 x = v.AsBoolean() ? 1 : 0;
        std::memcpy(Buffer, &x, 2);
        break;
    }
    case ftInteger:
    case ftAutoInc: {
        const qint32 x = v.AsInteger();
        std::memcpy(Buffer, &x, 4);
        break;
    }
    case ftLargeint: {
        const qint64 x = v.AsInt64();
        std::memcpy(Buffer, &x, 8);
        break;
    }
    case ftFloat:
    case ftCurrency:
    case ftBCD: {
        const double x = v.AsDouble();
        std::memcpy(Buffer, &x, 8);
        break;
    }
    case ftDate: {
        // Dates travel as Julian day numbers: 2000-01-01 is 2451545.
        const qint32 x = qint32(v.AsDate().toJulianDay());
        std::memcpy(Buffer, &x, 4);
        break;
    }
    case ftTime: {
        // Times travel as milliseconds since midnight: 01:00:00 is 3600000.
        const qint32 x = v.AsTime().msecsSinceStartOfDay();
        std::memcpy(Buffer, &x, 4);
        break;
    }
    case ftDateTime: {
        const qint64 x = v.AsDateTime().toMSecsSinceEpoch();
        std::memcpy(Buffer, &x, 8);
        break;
    }
    case ftString:
    case ftFixedChar:
    case ftWideString: {
        // Cut to Size so that the terminator still fits. With Size 4, "abcdef" becomes "abcd": 8
        // bytes of text and 2 of zero, just the 10 that DataSize reports.
        const QString s = v.AsString().left(FSize);
        std::memcpy(Buffer, s.utf16(), size_t(s.size()) * 2);
        const char16_t zero = 0;
        std::memcpy(static_cast<char *>(Buffer) + s.size() * 2, &zero, 2);
        break;
    }
    case ftBytes: {
        QByteArray b = v.AsBytes().left(FSize);
        // Shorter values are filled up with zero bytes, so the full Size is always written and the
        // original length is lost.
        b.resize(FSize, '\0');
        std::memcpy(Buffer, b.constData(), size_t(FSize));
        break;
    }
    case ftVarBytes: {
        // The length goes in front, so nothing is padded: a 3-byte value writes 2 + 3 bytes and
        // leaves the rest of the buffer as it was.
        const QByteArray b = v.AsBytes().left(FSize);
        const quint16 n = quint16(b.size());
        std::memcpy(Buffer, &n, 2);
        std::memcpy(static_cast<char *>(Buffer) + 2, b.constData(), size_t(n));
        break;
    }
    default:
        throw EDatabaseError(
            QStringLiteral("Field '%1' has no native buffer (%2)").arg(FFieldName, FieldTypeName(FDataType)));
    }
    return true;
}

// Counterpart of GetData, reading the same layouts. A null Buffer sets the field to null, and the
// other values pass through SetAsVariant and its checks.
void TField::SetData(const void *Buffer)
{
    if (!Buffer) {
        Clear();
        return;
    }
    const char *p = static_cast<const char *>(Buffer);
    switch (FDataType) {
    case ftSmallint: {
        qint16 x;
        std::memcpy(&x, p, 2);
        SetAsVariant(Variant(x));
        break;
    }
    case ftWord: {
        quint16 x;
        std::memcpy(&x, p, 2);
        // Widened to int so that values above 32767 do not turn negative.
        SetAsVariant(Variant(int(x)));
        break;
    }
    case ftBoolean: {
        quint16 x;
        std::memcpy(&x, p, 2);
        SetAsVariant(Variant(x != 0));
        break;
    }
    case ftInteger:
    case ftAutoInc: {
        qint32 x;
        std::memcpy(&x, p, 4);
        SetAsVariant(Variant(int(x)));
        break;
    }
    case ftLargeint: {
        qint64 x;
        std::memcpy(&x, p, 8);
        SetAsVariant(Variant(x));
        break;
    }
    case ftFloat: {
        double x;
        std::memcpy(&x, p, 8);
        SetAsVariant(Variant(x));
        break;
    }
    case ftCurrency: {
        double x;
        std::memcpy(&x, p, 8);
        SetAsVariant(Variant::Currency(x));
        break;
    }
    case ftBCD: {
        double x;
        std::memcpy(&x, p, 8);
        SetAsVariant(Variant(x));
        break;
    }
    case ftDate: {
        qint32 x;
        std::memcpy(&x, p, 4);
        SetAsVariant(Variant(QDate::fromJulianDay(x)));
        break;
    }
    case ftTime: {
        qint32 x;
        std::memcpy(&x, p, 4);
        SetAsVariant(Variant(QTime::fromMSecsSinceStartOfDay(x)));
        break;
    }
    case ftDateTime: {
        qint64 x;
        std::memcpy(&x, p, 8);
        // GetData wrote milliseconds since the epoch, which are counted in UTC, so they are read
        // back as UTC.
        SetAsVariant(Variant(QDateTime::fromMSecsSinceEpoch(x, Qt::UTC)));
        break;
    }
    case ftString:
    case ftFixedChar:
    case ftWideString: {
        // Looks for the terminator but stops after Size characters, so text that fills the buffer
        // without a zero does not lead to reading past it.
        int n = 0;
        char16_t c;
        while (n < FSize) {
            std::memcpy(&c, p + n * 2, 2);
            if (c == 0)
                break;
            ++n;
        }
        QString s(n, Qt::Uninitialized);
        std::memcpy(s.data(), p, size_t(n) * 2);
        SetAsVariant(Variant(s));
        break;
    }
    case ftBytes: SetAsVariant(Variant(QByteArray(p, FSize))); break;
    case ftVarBytes: {
        quint16 n;
        std::memcpy(&n, p, 2);
        // The stored length is capped at Size: a prefix of 40 in a field of Size 16 takes 16
        // bytes.
        SetAsVariant(Variant(QByteArray(p + 2, std::min<int>(n, FSize))));
        break;
    }
    default:
        throw EDatabaseError(
            QStringLiteral("Field '%1' has no native buffer (%2)").arg(FFieldName, FieldTypeName(FDataType)));
    }
}

void TField::FocusControl()
{
    // Passes the field itself as the event's Info, so that receivers can tell which field is
    // meant.
    if (FDataSet)
        FDataSet->DataEvent(deFocusControl, qintptr(this));
}

// --- typed fields ------------------------------------------------------------------

TStringField::TStringField(TComponent *AOwner) : TField(AOwner, ftString) {}
TStringField::TStringField(TComponent *AOwner, TFieldType type) : TField(AOwner, type) {}
TWideStringField::TWideStringField(TComponent *AOwner) : TStringField(AOwner, ftWideString) {}

TNumericField::TNumericField(TComponent *AOwner, TFieldType type) : TField(AOwner, type) {}
// Filters single characters, not whole numbers: "1-2" gets through here and is rejected by
// ParseText. The point and the exponent letter are accepted only for float, currency and BCD
// fields.
bool TNumericField::IsValidChar(QChar c) const
{
    if (c.isDigit() || c == QLatin1Char('+') || c == QLatin1Char('-'))
        return true;
    const bool floating = DataType() == ftFloat || DataType() == ftCurrency || DataType() == ftBCD;
    return floating && (c == QLatin1Char('.') || c == QLatin1Char('e') || c == QLatin1Char('E'));
}
TIntegerField::TIntegerField(TComponent *AOwner) : TNumericField(AOwner, ftInteger) {}
TIntegerField::TIntegerField(TComponent *AOwner, TFieldType type) : TNumericField(AOwner, type) {}
TSmallintField::TSmallintField(TComponent *AOwner) : TIntegerField(AOwner, ftSmallint) {}
TWordField::TWordField(TComponent *AOwner) : TIntegerField(AOwner, ftWord) {}
TAutoIncField::TAutoIncField(TComponent *AOwner) : TIntegerField(AOwner, ftAutoInc) {}
TLargeintField::TLargeintField(TComponent *AOwner) : TNumericField(AOwner, ftLargeint) {}
TFloatField::TFloatField(TComponent *AOwner) : TNumericField(AOwner, ftFloat) {}
TFloatField::TFloatField(TComponent *AOwner, TFieldType type) : TNumericField(AOwner, type) {}
TCurrencyField::TCurrencyField(TComponent *AOwner) : TFloatField(AOwner, ftCurrency) {}
TBCDField::TBCDField(TComponent *AOwner) : TNumericField(AOwner, ftBCD)
{
    // For BCD the size is the number of decimals, so a new field keeps four, and ConvertValue
    // brings values to that scale.
    SetSize(4);
}
TBooleanField::TBooleanField(TComponent *AOwner) : TField(AOwner, ftBoolean) {}
TDateTimeField::TDateTimeField(TComponent *AOwner) : TField(AOwner, ftDateTime) {}
TDateTimeField::TDateTimeField(TComponent *AOwner, TFieldType type) : TField(AOwner, type) {}
TDateField::TDateField(TComponent *AOwner) : TDateTimeField(AOwner, ftDate) {}
TTimeField::TTimeField(TComponent *AOwner) : TDateTimeField(AOwner, ftTime) {}
TBinaryField::TBinaryField(TComponent *AOwner, TFieldType type) : TField(AOwner, type) {}
TBytesField::TBytesField(TComponent *AOwner) : TBinaryField(AOwner, ftBytes) {}
TVarBytesField::TVarBytesField(TComponent *AOwner) : TBinaryField(AOwner, ftVarBytes) {}
TBlobField::TBlobField(TComponent *AOwner) : TField(AOwner, ftBlob) {}
TBlobField::TBlobField(TComponent *AOwner, TFieldType type) : TField(AOwner, type) {}
TMemoField::TMemoField(TComponent *AOwner) : TBlobField(AOwner, ftMemo) {}
TGraphicField::TGraphicField(TComponent *AOwner) : TBlobField(AOwner, ftGraphic) {}

// Rewinds first, so the position the caller left the stream at does not matter. Memo types take
// the bytes as UTF-8 text, the others store them unchanged.
void TBlobField::LoadFromStream(TStream *Stream)
{
    Stream->SetPosition(0);
    const QByteArray b = Stream->ReadAll();
    if (DataType() == ftMemo || DataType() == ftFmtMemo)
        SetAsVariant(Variant(QString::fromUtf8(b)));
    else
        SetAsVariant(Variant(b));
}

void TBlobField::SaveToStream(TStream *Stream) const
{
    const QByteArray b = AsBytes();
    // Unlike loading, this does not rewind; the bytes go in at the stream's current position.
    Stream->WriteBuffer(b.constData(), b.size());
}

// Maps a type code to its field class. Types without a class, such as ftCursor or ftArray, give a
// null pointer, which CreateField turns into an exception.
TField *CreateFieldOfType(TFieldType type, TComponent *AOwner)
{
    switch (type) {
    case ftString:
    case ftFixedChar: {
        auto *f = new TStringField(AOwner);
        // TStringField starts as ftString and serves ftFixedChar too, so the requested type has to
        // be set afterwards. The memo and blob cases below do the same.
        f->SetDataType(type);
        return f;
    }
    case ftWideString: return new TWideStringField(AOwner);
    case ftSmallint: return new TSmallintField(AOwner);
    case ftInteger: return new TIntegerField(AOwner);
    case ftWord: return new TWordField(AOwner);
    case ftAutoInc: return new TAutoIncField(AOwner);
    case ftLargeint: return new TLargeintField(AOwner);
    case ftBoolean: return new TBooleanField(AOwner);
    case ftFloat: return new TFloatField(AOwner);
    case ftCurrency: return new TCurrencyField(AOwner);
    case ftBCD: return new TBCDField(AOwner);
    case ftDate: return new TDateField(AOwner);
    case ftTime: return new TTimeField(AOwner);
    case ftDateTime: return new TDateTimeField(AOwner);
    case ftBytes: return new TBytesField(AOwner);
    case ftVarBytes: return new TVarBytesField(AOwner);
    case ftMemo:
    case ftFmtMemo: {
        auto *f = new TMemoField(AOwner);
        f->SetDataType(type);
        return f;
    }
    case ftGraphic: return new TGraphicField(AOwner);
    case ftBlob:
    case ftParadoxOle:
    case ftDBaseOle:
    case ftTypedBinary: {
        auto *f = new TBlobField(AOwner);
        f->SetDataType(type);
        return f;
    }
    default: return nullptr;
    }
}

} // namespace qmv
