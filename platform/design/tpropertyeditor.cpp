/*
 * Implements the default behaviour of property editors: text is read from the first selected
 * component and written to all of them through one property's accessors. Initialize must come
 * first, since reading takes the first component and calls Get without checking either. GetValue
 * and SetValue are the overridable layer over GetStrValue and SetStrValue.
 */
#include "platform/design/tpropertyeditor.h"

namespace qmv {

void TPropertyEditor::Initialize(const QList<TComponent *> &Components, const TPropertyInfo &Property)
{
    // Both checks come before the assignments, so a rejected call leaves the editor as it was.
    if (Components.isEmpty())
        throw EInvalidOperation(QStringLiteral("Property editor for %1 without a component").arg(Property.Name));
    if (!Property.IsValid())
        throw EInvalidOperation(QStringLiteral("Property editor without a property"));
    FComponents = Components;
    FProperty = Property;
}

TPropertyAttributes TPropertyEditor::GetAttributes()
{
    return {paMultiSelect, paRevertable};
}

QString TPropertyEditor::GetValue()
{
    return GetStrValue();
}

void TPropertyEditor::SetValue(const QString &Value)
{
    SetStrValue(Value);
}

void TPropertyEditor::GetValues(const TGetStrProc &) {}

TComponent *TPropertyEditor::GetComponent(int Index) const
{
    if (Index < 0 || Index >= FComponents.size())
        throw EListError(QStringLiteral("List index out of bounds (%1)").arg(Index));
    return FComponents.at(Index);
}

QString TPropertyEditor::GetStrValue() const
{
    return FProperty.Get(FComponents.first());
}

void TPropertyEditor::SetStrValue(const QString &Value)
{
    // Tested before the loop, so a read-only property raises before any component is touched.
    if (!FProperty.Set)
        throw EInvalidOperation(QStringLiteral("Property %1 is read-only").arg(FProperty.Name));
    for (TComponent *c : FComponents)
        FProperty.Set(c, Value);
}

TPropertyAttributes TStringProperty::GetAttributes()
{
    return {paMultiSelect, paRevertable};
}

QString TStringProperty::GetValue()
{
    return GetStrValue();
}

void TStringProperty::SetValue(const QString &Value)
{
    SetStrValue(Value);
}

} // namespace qmv
