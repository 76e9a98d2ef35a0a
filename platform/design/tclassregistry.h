#pragma once
// The class registry: what a form designer knows of a component class without
// including its header. A class is entered once under its name with
//
//   - an instance test (a cast with a class test, so descendants pass),
//   - a factory (none for a class that cannot be created on its own),
//   - its string properties that are not Qt meta-properties (components that
//     are not QObjects publish their properties here).
//
// Properties of a component are looked up first among those registered for
// its classes (most recently registered class first), then among the Qt
// meta-properties of the component when it is a QObject.
//
// The registry is process-wide and not thread-safe: registration happens
// while the designer loads a package, on its main thread.
#include "platform/core/exceptions.h"
#include "platform/core/tcomponent.h"

#include <QMetaType>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <type_traits>
#include <typeindex>

class QObject;

namespace qmv {

// The platform's cast error: a component is not of the class asked for.
QMV_DECLARE_EXCEPTION(EInvalidCast, Exception)

struct TComponentClass
{
    QString Name;
    std::type_index Type = typeid(void);
    bool (*IsInstance)(const TComponent *) = nullptr;
    TComponent *(*Create)(TComponent *AOwner) = nullptr; // null: not creatable

    bool Matches(const TComponent *c) const { return c && IsInstance(c); }
};

// One published string-typed (or other) property of a component.
struct TPropertyInfo
{
    QString Name;
    int Type = QMetaType::UnknownType; // QMetaType id: QMetaType::QString for text
    std::function<QString(TComponent *)> Get;
    std::function<void(TComponent *, const QString &)> Set; // null: read-only

    bool IsValid() const { return bool(Get); }
};

namespace design {

// Enters a class; a second registration of the same C++ type or name returns
// the first entry unchanged.
const TComponentClass *RegisterClassEntry(TComponentClass Entry);

template <class T>
const TComponentClass *RegisterClass(const QString &Name)
{
    static_assert(std::is_base_of_v<TComponent, T>, "only components are registered");
    TComponentClass e;
    e.Name = Name;
    e.Type = typeid(T);
    e.IsInstance = [](const TComponent *c) { return dynamic_cast<const T *>(c) != nullptr; };
    if constexpr (!std::is_abstract_v<T> && std::is_constructible_v<T, TComponent *>)
        e.Create = [](TComponent *AOwner) -> TComponent * { return new T(AOwner); };
    return RegisterClassEntry(std::move(e));
}

// None when the name (case-insensitive) or type is not registered.
const TComponentClass *FindClass(const QString &Name);
const TComponentClass *FindClass(std::type_index Type);

// The registered class of T; raises EInvalidOperation when T was never registered.
template <class T>
const TComponentClass *ClassOf()
{
    if (const TComponentClass *c = FindClass(std::type_index(typeid(T))))
        return c;
    throw EInvalidOperation(QStringLiteral("Class %1 is not registered").arg(QString::fromLatin1(typeid(T).name())));
}

// The casting test of the platform: raises EInvalidCast naming both classes
// when Component is not a T (or is null).
template <class T>
T *ComponentAs(TComponent *Component, const QString &ClassName)
{
    if (T *t = dynamic_cast<T *>(Component))
        return t;
    throw EInvalidCast(QStringLiteral("Invalid class typecast: %1 is not a %2")
                           .arg(Component ? Component->Name() : QStringLiteral("(none)"), ClassName));
}

// Publishes a string property of a class that is not a QObject. Getter and
// setter are member functions of T; the setter may be null for read-only.
void RegisterPropertyEntry(const TComponentClass *Class, TPropertyInfo Info);

template <class T, class G, class S>
void RegisterStringProperty(const QString &Name, G Getter, S Setter)
{
    TPropertyInfo p;
    p.Name = Name;
    p.Type = QMetaType::QString;
    p.Get = [Getter](TComponent *c) -> QString { return (dynamic_cast<T *>(c)->*Getter)(); };
    if constexpr (!std::is_same_v<S, std::nullptr_t>)
        p.Set = [Setter](TComponent *c, const QString &v) { (dynamic_cast<T *>(c)->*Setter)(v); };
    RegisterPropertyEntry(ClassOf<T>(), std::move(p));
}

// The property Name of Component (case-insensitive), from the registry or the
// Qt meta-object; invalid when the component has none.
TPropertyInfo FindProperty(TComponent *Component, const QString &Name);

// The registered class of a component: its own dynamic type when that is
// registered, else the most recently registered class it is an instance of.
// None for a component of no registered class.
const TComponentClass *ClassOfComponent(const TComponent *Component);

QList<const TComponentClass *> RegisteredClasses();

} // namespace design
} // namespace qmv
