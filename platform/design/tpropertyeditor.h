#pragma once
// Property editors: what the designer's property inspector asks of a
// property of the selected components.
//
// An editor is made by the designer for one property and the current
// selection (Initialize), asked for its attributes, its value as text, the
// list of values to offer (GetValues), and told the text the user entered
// (SetValue, applied to every selected component). Editors are plain
// classes made through a TPropertyEditorClass, so a package registers them
// without the designer knowing their types.
#include "platform/core/events.h"
#include "platform/core/tset.h"
#include "platform/design/tclassregistry.h"

#include <QList>
#include <QString>

#include <functional>
#include <memory>

namespace qmv {

enum TPropertyAttribute {
    paValueList, // GetValues offers values
    paSubProperties,
    paDialog,
    paMultiSelect, // can be edited with several components selected
    paAutoUpdate,
    paSortList, // the inspector shows the offered values sorted
    paReadOnly, // the text cannot be edited
    paRevertable
};
using TPropertyAttributes = TSet<TPropertyAttribute>;

using TGetStrProc = std::function<void(const QString &S)>;

class TPropertyEditor : public TObject
{
public:
    TPropertyEditor() = default;
    ~TPropertyEditor() override = default;
    TPropertyEditor(const TPropertyEditor &) = delete;
    TPropertyEditor &operator=(const TPropertyEditor &) = delete;

    // Components must be non-empty and each must have Property.
    void Initialize(const QList<TComponent *> &Components, const TPropertyInfo &Property);

    virtual TPropertyAttributes GetAttributes();
    virtual QString GetValue();
    virtual void SetValue(const QString &Value);
    virtual void GetValues(const TGetStrProc &Proc);

    QString GetName() const { return FProperty.Name; }
    int PropCount() const { return int(FComponents.size()); }
    // The Index-th selected component; raises EListError out of range.
    TComponent *GetComponent(int Index) const;

protected:
    QString GetStrValue() const;            // of the first component
    void SetStrValue(const QString &Value); // on every component

private:
    QList<TComponent *> FComponents; // not owned; the designer keeps them alive
    TPropertyInfo FProperty;
};

// The base of every editor of a string property: free text, multi-select.
class TStringProperty : public TPropertyEditor
{
public:
    TPropertyAttributes GetAttributes() override;
    QString GetValue() override;
    void SetValue(const QString &Value) override;
};

struct TPropertyEditorClass
{
    QString Name;
    std::unique_ptr<TPropertyEditor> (*Create)() = nullptr;
};

template <class E>
TPropertyEditorClass EditorClass(const QString &Name)
{
    static_assert(std::is_base_of_v<TPropertyEditor, E>);
    return TPropertyEditorClass{Name, []() -> std::unique_ptr<TPropertyEditor> { return std::make_unique<E>(); }};
}

} // namespace qmv
