/*
 * Keeps a process-wide list of component classes, each with the properties registered for it, and
 * answers lookups by name, by C++ type or by live component. Registration hands out the address of
 * the stored class, and that address is the key under which properties are added, so a class must
 * be entered before its properties. Lookups that start from a component walk the list backwards,
 * letting later registrations win over earlier ones.
 */
#include "platform/design/tclassregistry.h"

#include <QMetaProperty>
#include <QObject>
#include <QVariant>

#include <vector>

namespace qmv::design {

namespace {

struct ClassEntry
{
    std::unique_ptr<TComponentClass> Class; // owned; handed out by address, never moved
    QList<TPropertyInfo> Properties;
};

// The list is created on the first call, so a registration made during static initialization still
// finds it constructed.
std::vector<ClassEntry> &classes()
{
    static std::vector<ClassEntry> c;
    return c;
}

// Compares addresses, not names: a copy of a registered TComponentClass is not found.
ClassEntry *entryOf(const TComponentClass *Class)
{
    for (ClassEntry &e : classes())
        if (e.Class.get() == Class)
            return &e;
    return nullptr;
}

} // namespace

const TComponentClass *RegisterClassEntry(TComponentClass Entry)
{
    // The instance test is required because Matches calls it without checking it for null.
    if (Entry.Name.isEmpty() || !Entry.IsInstance)
        throw EInvalidOperation(QStringLiteral("A class is registered with a name and an instance test"));
    // Either match is enough: entering "tedit" after "TEdit" yields the first entry even if the
    // C++ types differ, and the new one is dropped.
    for (const ClassEntry &e : classes())
        if (e.Class->Type == Entry.Type || e.Class->Name.compare(Entry.Name, Qt::CaseInsensitive) == 0)
            return e.Class.get();
    // Growing the vector moves the entries but not the heap objects they own, so pointers returned
    // earlier stay valid.
    classes().push_back({std::make_unique<TComponentClass>(std::move(Entry)), {}});
    return classes().back().Class.get();
}

const TComponentClass *FindClass(const QString &Name)
{
    for (const ClassEntry &e : classes())
        if (e.Class->Name.compare(Name, Qt::CaseInsensitive) == 0)
            return e.Class.get();
    return nullptr;
}

const TComponentClass *FindClass(std::type_index Type)
{
    for (const ClassEntry &e : classes())
        if (e.Class->Type == Type)
            return e.Class.get();
    return nullptr;
}

void RegisterPropertyEntry(const TComponentClass *Class, TPropertyInfo Info)
{
    ClassEntry *e = entryOf(Class);
    if (!e)
        throw EInvalidOperation(QStringLiteral("Property %1 of a class that is not registered").arg(Info.Name));
    // A repeated name replaces the old property in place, so a class never lists two that differ
    // only in case.
    for (TPropertyInfo &p : e->Properties) {
        if (p.Name.compare(Info.Name, Qt::CaseInsensitive) == 0) {
            p = std::move(Info);
            return;
        }
    }
    e->Properties.append(std::move(Info));
}

TPropertyInfo FindProperty(TComponent *Component, const QString &Name)
{
    if (!Component)
        return {};
    const std::vector<ClassEntry> &all = classes();
    // A component can match several classes; one that lacks the property passes the search on to
    // the next match.
    for (auto it = all.rbegin(); it != all.rend(); ++it) {
        if (!it->Class->Matches(Component))
            continue;
        for (const TPropertyInfo &p : it->Properties)
            if (p.Name.compare(Name, Qt::CaseInsensitive) == 0)
                return p;
    }
    QObject *object = dynamic_cast<QObject *>(Component);
    if (!object)
        return {};
    const QMetaObject *meta = object->metaObject();
    for (int i = 0; i < meta->propertyCount(); ++i) {
        const QMetaProperty mp = meta->property(i);
        if (QString::fromLatin1(mp.name()).compare(Name, Qt::CaseInsensitive) != 0)
            continue;
        TPropertyInfo p;
        p.Name = QString::fromLatin1(mp.name());
        p.Type = mp.metaType().id();
        // The accessors capture their own copy of the name and cast again on each call, since they
        // may be given a different component from the one looked up here.
        const QByteArray propName(mp.name());
        p.Get = [propName](TComponent *c) {
            QObject *o = dynamic_cast<QObject *>(c);
            return o ? o->property(propName.constData()).toString() : QString();
        };
        if (mp.isWritable()) {
            p.Set = [propName](TComponent *c, const QString &v) {
                if (QObject *o = dynamic_cast<QObject *>(c))
                    o->setProperty(propName.constData(), v);
            };
        }
        return p;
    }
    return {};
}

const TComponentClass *ClassOfComponent(const TComponent *Component)
{
    if (!Component)
        return nullptr;
    // The exact type goes first because the backward walk alone could pick a base: with a
    // descendant registered before its base, the base would match first.
    if (const TComponentClass *own = FindClass(std::type_index(typeid(*Component))))
        return own;
    const std::vector<ClassEntry> &all = classes();
    for (auto it = all.rbegin(); it != all.rend(); ++it)
        if (it->Class->Matches(Component))
            return it->Class.get();
    return nullptr;
}

QList<const TComponentClass *> RegisteredClasses()
{
    QList<const TComponentClass *> l;
    for (const ClassEntry &e : classes())
        l.append(e.Class.get());
    return l;
}

} // namespace qmv::design
