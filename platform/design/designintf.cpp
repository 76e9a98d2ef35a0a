/*
 * Keeps one process-wide set of tables holding palette pages, property editor registrations, named
 * images and a call log, and answers the designer's questions from them. Registration calls check
 * their arguments, then change the tables and append a log line; image registration is not logged.
 * Lookups read the tables as they stand at that moment, so a package has to register before the
 * designer asks. Creating an editor and naming it share one search, which keeps the two answers in
 * step.
 */
#include "platform/design/designintf.h"

#include <QHash>
#include <QMetaType>

#include <algorithm>
#include <vector>

namespace qmv::design {

namespace {

struct EditorRegistration
{
    int PropertyType;
    const TComponentClass *ComponentClass; // not owned; the class registry keeps it
    QString PropertyName;                  // empty: every property of the type
    TPropertyEditorClass Editor;
};

struct Page
{
    QString Name;
    QList<const TComponentClass *> Classes;
};

struct DesignState
{
    std::vector<Page> pages;
    std::vector<EditorRegistration> editors;
    QHash<QString, QImage> bitmaps; // key in capitals
    QStringList log;
};

// The tables are built on the first call, so code that registers during static initialisation in
// another source file still finds them constructed.
DesignState &state()
{
    static DesignState s;
    return s;
}

QString typeName(int type)
{
    const QMetaType t(type);
    return t.isValid() ? QString::fromLatin1(t.name()) : QStringLiteral("unknown");
}

// Walks from newest to oldest, so the first named match is the latest one and ends the search. The
// result points into the editors vector: a further registration or ClearRegistrations can
// invalidate it, so use it at once and don't store it.
const EditorRegistration *findEditor(TComponent *Component, const TPropertyInfo &Property)
{
    const std::vector<EditorRegistration> &all = state().editors;
    const EditorRegistration *unnamed = nullptr;
    for (auto it = all.rbegin(); it != all.rend(); ++it) {
        if (it->PropertyType != Property.Type || !it->ComponentClass->Matches(Component))
            continue;
        if (it->PropertyName.isEmpty()) {
            // Only the first unnamed match met, the newest, is kept. The walk goes on because an
            // older named registration still beats it: named "Caption" first, unnamed second,
            // gives the named one for Caption.
            if (!unnamed)
                unnamed = &*it;
            continue;
        }
        if (it->PropertyName.compare(Property.Name, Qt::CaseInsensitive) == 0)
            return &*it;
    }
    return unnamed;
}

} // namespace

void RegisterComponents(const QString &PageName, const QList<const TComponentClass *> &Classes)
{
    if (PageName.isEmpty())
        throw EInvalidOperation(QStringLiteral("Components are registered on a named palette page"));
    DesignState &s = state();
    QStringList names;
    // All classes are checked before any page is touched, so a null entry raises with the palette
    // and the log unchanged.
    for (const TComponentClass *c : Classes) {
        if (!c)
            throw EInvalidOperation(QStringLiteral("A null class registered on page %1").arg(PageName));
        names << c->Name;
    }
    auto page = std::find_if(s.pages.begin(), s.pages.end(), [&](const Page &p) { return p.Name == PageName; });
    if (page == s.pages.end()) {
        s.pages.push_back({PageName, {}});
        // push_back may reallocate the vector, which would leave the old iterator dangling, so it
        // is taken again from the end.
        page = s.pages.end() - 1;
    }
    for (const TComponentClass *c : Classes) {
        if (page->Classes.contains(c))
            continue;
        // Taking the class off the other pages keeps it on one page only. A page emptied this way
        // stays in the list and PalettePages still names it.
        for (Page &other : s.pages)
            other.Classes.removeAll(c);
        page->Classes.append(c);
    }
    s.log << QStringLiteral("RegisterComponents %1: %2").arg(PageName, names.join(QLatin1Char(',')));
}

void RegisterPropertyEditor(int PropertyType, const TComponentClass *ComponentClass, const QString &PropertyName,
                            const TPropertyEditorClass &EditorClass)
{
    if (!ComponentClass || !EditorClass.Create)
        throw EInvalidOperation(
            QStringLiteral("Property editor %1 registered without a class or a factory").arg(EditorClass.Name));
    DesignState &s = state();
    s.editors.push_back({PropertyType, ComponentClass, PropertyName, EditorClass});
    // All four texts go into one arg call, so a "%1" inside a name is not taken for a placeholder.
    s.log << QStringLiteral("RegisterPropertyEditor %1 %2.%3 %4")
                 .arg(typeName(PropertyType), ComponentClass->Name, PropertyName, EditorClass.Name);
}

QStringList PalettePages()
{
    QStringList l;
    for (const Page &p : state().pages)
        l << p.Name;
    return l;
}

QList<const TComponentClass *> PageClasses(const QString &PageName)
{
    for (const Page &p : state().pages)
        if (p.Name == PageName)
            return p.Classes;
    return {};
}

QString PageOfClass(const TComponentClass *Class)
{
    for (const Page &p : state().pages)
        if (p.Classes.contains(Class))
            return p.Name;
    return {};
}

std::unique_ptr<TPropertyEditor> CreatePropertyEditor(const QList<TComponent *> &Selection, const QString &PropertyName)
{
    if (Selection.isEmpty() || !Selection.first())
        return nullptr;
    TComponent *first = Selection.first();
    const TPropertyInfo property = FindProperty(first, PropertyName);
    if (!property.IsValid())
        return nullptr;
    std::unique_ptr<TPropertyEditor> editor;
    if (const EditorRegistration *r = findEditor(first, property))
        editor = r->Editor.Create();
    else if (property.Type == QMetaType::QString)
        editor = std::make_unique<TStringProperty>();
    else
        editor = std::make_unique<TPropertyEditor>();
    // The first component alone chose the editor, but the editor receives the whole selection.
    editor->Initialize(Selection, property);
    return editor;
}

QString PropertyEditorName(TComponent *Component, const QString &PropertyName)
{
    const TPropertyInfo property = FindProperty(Component, PropertyName);
    if (!property.IsValid())
        return {};
    if (const EditorRegistration *r = findEditor(Component, property))
        return r->Editor.Name;
    // These defaults must match the fallback branches of CreatePropertyEditor.
    return property.Type == QMetaType::QString ? QStringLiteral("TStringProperty") : QStringLiteral("TPropertyEditor");
}

QStringList InspectorValueList(TPropertyEditor &Editor)
{
    QStringList values;
    const TPropertyAttributes attributes = Editor.GetAttributes();
    if (!attributes.Contains(paValueList))
        return values;
    Editor.GetValues([&values](const QString &v) { values << v; });
    if (attributes.Contains(paSortList))
        std::stable_sort(values.begin(), values.end(),
                         [](const QString &a, const QString &b) { return a.compare(b, Qt::CaseInsensitive) < 0; });
    return values;
}

void RegisterBitmapResource(const QString &Name, const QImage &Image)
{
    // Inserting under an existing key replaces the image: "tbutton" and "TButton" share the entry
    // TBUTTON.
    state().bitmaps.insert(Name.toUpper(), Image);
}

QImage LoadBitmapResource(const QString &Name)
{
    const auto it = state().bitmaps.constFind(Name.toUpper());
    if (it == state().bitmaps.constEnd())
        throw EResNotFound(QStringLiteral("Resource %1 not found").arg(Name));
    return *it;
}

bool HasBitmapResource(const QString &Name)
{
    return state().bitmaps.contains(Name.toUpper());
}

QImage PaletteBitmap(const TComponentClass *Class)
{
    if (!Class)
        return {};
    // value() gives a null image for a missing key, where LoadBitmapResource raises.
    return state().bitmaps.value(Class->Name.toUpper());
}

QStringList RegistrationLog()
{
    return state().log;
}

void ClearRegistrations()
{
    DesignState &s = state();
    s.pages.clear();
    s.editors.clear();
    s.log.clear();
}

} // namespace qmv::design
