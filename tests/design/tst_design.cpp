// The design-time interface: class registry, property lookup, editor choice,
// palette pages and bitmap resources, over components made for the test.
#include "platform/design/designintf.h"

#include <QObject>
#include <QTest>

#include <memory>

using namespace qmv;
using namespace qmv::design;

namespace {

// A QObject component with meta-properties, a descendant, and a plain
// component that publishes through the registry.
class TWidgetLike : public QObject, public TComponent
{
    Q_OBJECT
    Q_PROPERTY(QString Caption READ Caption WRITE SetCaption)
    Q_PROPERTY(QString KeyField READ KeyField WRITE SetKeyField)
    Q_PROPERTY(int Width READ Width WRITE SetWidth)
    Q_PROPERTY(QString Fixed READ Fixed)

public:
    // The owner goes to the TComponent base alone and QObject gets no parent. The default of null
    // lets the tests keep components on the stack.
    explicit TWidgetLike(TComponent *AOwner = nullptr) : TComponent(AOwner) {}
    QString Caption() const { return FCaption; }
    void SetCaption(const QString &v) { FCaption = v; }
    QString KeyField() const { return FKeyField; }
    void SetKeyField(const QString &v) { FKeyField = v; }
    int Width() const { return FWidth; }
    void SetWidth(int v) { FWidth = v; }
    // Declared above without WRITE, so the property can be read but not set. findProperty()
    // expects an empty Set for it, and the editor test expects SetValue to throw.
    QString Fixed() const { return QStringLiteral("fixed"); }

private:
    QString FCaption, FKeyField;
    int FWidth = 0;
};

// It declares no properties of its own, so finding KeyField on it means looking through the
// inherited meta-properties. Q_OBJECT gives it a meta-object separate from its base.
class TDerivedLike : public TWidgetLike
{
    Q_OBJECT
public:
    using TWidgetLike::TWidgetLike;
};

// It is not a QObject and so has no meta-properties. Source can be found only once a test has
// passed its getter and setter to RegisterStringProperty.
class TPlain : public TComponent
{
public:
    explicit TPlain(TComponent *AOwner = nullptr) : TComponent(AOwner) {}
    QString Source() const { return FSource; }
    void SetSource(const QString &v) { FSource = v; }

private:
    QString FSource;
};

// The pure virtual makes it impossible to construct, which is what classRegistry() needs to check
// that such a class registers with a null Create.
class TAbstractLike : public TComponent
{
public:
    virtual void Pure() = 0;
};

// Editors that tell which one was made and offer fixed values.
class TEditorA : public TStringProperty
{
public:
    TPropertyAttributes GetAttributes() override { return {paValueList, paSortList, paMultiSelect}; }
    void GetValues(const TGetStrProc &Proc) override
    {
        // Out of order on purpose, with two values that differ only in case. "Alpha" comes before
        // "alpha", so inspectorValueList() can tell whether the sort keeps equal values in the
        // order given.
        for (const char *v : {"beta", "Alpha", "gamma", "alpha"})
            Proc(QString::fromLatin1(v));
    }
};
// Has a value list but no paSortList. "b" comes before "a" so that an unwanted sort would show.
class TEditorB : public TStringProperty
{
public:
    TPropertyAttributes GetAttributes() override { return {paValueList}; }
    void GetValues(const TGetStrProc &Proc) override
    {
        for (const char *v : {"b", "a"})
            Proc(QString::fromLatin1(v));
    }
};
// Overrides nothing, so it differs from TStringProperty only in its C++ type, which dynamic_cast
// in editorChoice() can tell.
class TEditorC : public TStringProperty
{};

// This and the two helpers below register a class on demand and return its descriptor. Repeated
// calls yield the same pointer, so tests may compare descriptors by address.
const TComponentClass *widgetClass()
{
    return RegisterClass<TWidgetLike>(QStringLiteral("TWidgetLike"));
}
const TComponentClass *derivedClass()
{
    return RegisterClass<TDerivedLike>(QStringLiteral("TDerivedLike"));
}
const TComponentClass *plainClass()
{
    return RegisterClass<TPlain>(QStringLiteral("TPlain"));
}

} // namespace

// Each slot is a test run by Qt Test, and a slot ending in _data supplies the rows for its
// namesake. The registrations are shared by all tests, so no test may count on what another one
// registered.
class tst_Design : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls this before every test function and every data row. Without it the editor A
    // registered by one editorChoice() row could still answer in a later row that expects the
    // default.
    void init() { ClearRegistrations(); }

    void classRegistry();
    void findProperty_data();
    void findProperty();
    void stringPropertyEditsEverySelected();
    void editorChoice_data();
    void editorChoice();
    void inspectorValueList();
    void palettePages();
    void registrationErrors();
    void bitmapResources();
};

void tst_Design::classRegistry()
{
    const TComponentClass *w = widgetClass();
    const TComponentClass *d = derivedClass();
    QCOMPARE(RegisterClass<TWidgetLike>(QStringLiteral("TWidgetLike")), w); // a second registration is the first
    // Names are matched without regard to case, and an unknown name gives null. ClassOf below
    // differs: it throws for a type that was never registered.
    QCOMPARE(FindClass(QStringLiteral("twidgetlike")), w);
    QCOMPARE(FindClass(std::type_index(typeid(TDerivedLike))), d);
    QCOMPARE(FindClass(QStringLiteral("TNothing")), nullptr);
    QCOMPARE(ClassOf<TDerivedLike>(), d);
    QVERIFY_THROWS_EXCEPTION(EInvalidOperation, ClassOf<TEditorA *>());

    // The factory makes the class; an abstract class has none.
    std::unique_ptr<TComponent> made(d->Create(nullptr));
    // Create returns a plain TComponent pointer, so the cast shows that the real type is the
    // derived one. It was made without an owner, hence the unique_ptr.
    QVERIFY(dynamic_cast<TDerivedLike *>(made.get()));
    QVERIFY(RegisterClass<TAbstractLike>(QStringLiteral("TAbstractLike"))->Create == nullptr);

    // A descendant is an instance of its base; a component of a registered
    // class is reported under its own class, one of an unregistered
    // descendant under its base.
    TDerivedLike derived;
    TWidgetLike base;
    QVERIFY(w->Matches(&derived));
    QVERIFY(!d->Matches(&base));
    QCOMPARE(ClassOfComponent(&derived), d);
    QCOMPARE(ClassOfComponent(&base), w);
    class TLocal : public TDerivedLike
    {
    } local;
    // TLocal descends from both registered classes, so both would match it. The nearest one,
    // TDerivedLike, must be reported and not TWidgetLike.
    QCOMPARE(ClassOfComponent(&local), d);

    // The platform's cast: a component of another class raises naming it.
    base.SetName(QStringLiteral("Base1"));
    QCOMPARE(ComponentAs<TWidgetLike>(&derived, QStringLiteral("TWidgetLike")), &derived);
    try {
        // base is a TWidgetLike and no TDerivedLike, so this must throw. The QFAIL after it
        // catches a cast that returns quietly, which would otherwise pass unnoticed.
        ComponentAs<TDerivedLike>(&base, QStringLiteral("TDerivedLike"));
        QFAIL("no cast error");
    } catch (const EInvalidCast &e) {
        // The message must carry both the component's Name, set above, and the class that was
        // asked for.
        QVERIFY(e.Message().contains(QLatin1String("Base1")));
        QVERIFY(e.Message().contains(QLatin1String("TDerivedLike")));
    }
}

void tst_Design::findProperty_data()
{
    // The word is turned into an object in findProperty(), where anything other than "widget" or
    // "derived" means the plain component.
    QTest::addColumn<QString>("component"); // widget, derived or plain
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("found");
    // A QMetaType id held as int. For rows with found false, this column and the next are never
    // compared.
    QTest::addColumn<int>("type");
    QTest::addColumn<bool>("writable");
    QTest::newRow("metaPropertyAnyCase") << "widget"
                                         << "caption" << true << int(QMetaType::QString) << true;
    QTest::newRow("metaPropertyOfBase") << "derived"
                                        << "KeyField" << true << int(QMetaType::QString) << true;
    QTest::newRow("metaPropertyNotText") << "widget"
                                         << "Width" << true << int(QMetaType::Int) << true;
    QTest::newRow("metaPropertyReadOnly") << "widget"
                                          << "Fixed" << true << int(QMetaType::QString) << false;
    // Registered as "Source" and asked for as "SOURCE": registered properties ignore case just as
    // meta-properties do.
    QTest::newRow("registeredProperty") << "plain"
                                        << "SOURCE" << true << int(QMetaType::QString) << true;
    // Source is registered at this point, but for TPlain. A widget must not pick up a property
    // published for another class.
    QTest::newRow("unknownOnQObject") << "widget"
                                      << "Source" << false << int(QMetaType::UnknownType) << false;
    QTest::newRow("unknownOnPlain") << "plain"
                                    << "Caption" << false << int(QMetaType::UnknownType) << false;
}

void tst_Design::findProperty()
{
    QFETCH(QString, component);
    QFETCH(QString, name);
    QFETCH(bool, found);
    QFETCH(int, type);
    QFETCH(bool, writable);
    // Every row registers all three classes and Source, so the rows that expect nothing are
    // checked against a filled registry and not an empty one.
    widgetClass();
    derivedClass();
    plainClass();
    RegisterStringProperty<TPlain>(QStringLiteral("Source"), &TPlain::Source, &TPlain::SetSource);

    TWidgetLike widget;
    TDerivedLike derived;
    TPlain plain;
    // The casts give the three branches a common type. They also adjust the address, since
    // TComponent is the second base of the widget classes, after QObject.
    TComponent *c = component == QLatin1String("widget")    ? static_cast<TComponent *>(&widget)
                    : component == QLatin1String("derived") ? static_cast<TComponent *>(&derived)
                                                            : static_cast<TComponent *>(&plain);
    const TPropertyInfo p = FindProperty(c, name);
    QCOMPARE(p.IsValid(), found);
    if (!found)
        return;
    QCOMPARE(p.Type, type);
    // Set is a callable, and being empty is how a read-only property is told from a writable one.
    QCOMPARE(bool(p.Set), writable);
    if (writable && type == QMetaType::QString) {
        // Writes and reads back through the same property info. Width is left out because "v1" is
        // not a number.
        p.Set(c, QStringLiteral("v1"));
        QCOMPARE(p.Get(c), QStringLiteral("v1"));
    }
}

void tst_Design::stringPropertyEditsEverySelected()
{
    widgetClass();
    TWidgetLike a, b;
    a.SetCaption(QStringLiteral("first"));
    b.SetCaption(QStringLiteral("second"));
    // The order of the selection matters: a is first, so its value is the one GetValue returns.
    std::unique_ptr<TPropertyEditor> e = CreatePropertyEditor({&a, &b}, QStringLiteral("Caption"));
    QVERIFY(e);
    QVERIFY(dynamic_cast<TStringProperty *>(e.get()));
    QCOMPARE(e->PropCount(), 2);
    QCOMPARE(e->GetValue(), QStringLiteral("first")); // the first selected shows
    QVERIFY(e->GetAttributes().Contains(paMultiSelect));
    QVERIFY(!e->GetAttributes().Contains(paValueList));
    // A single call must reach both components, although their captions differed before it.
    e->SetValue(QStringLiteral("both"));
    QCOMPARE(a.Caption(), QStringLiteral("both"));
    QCOMPARE(b.Caption(), QStringLiteral("both"));
    QCOMPARE(e->GetComponent(1), &b);
    // Indexes start at 0, so with two components selected 2 is the first one out of range.
    QVERIFY_THROWS_EXCEPTION(EListError, e->GetComponent(2));

    // An editor is still made for a read-only property. Only the attempt to write through it
    // throws.
    std::unique_ptr<TPropertyEditor> fixed = CreatePropertyEditor({&a}, QStringLiteral("Fixed"));
    QVERIFY_THROWS_EXCEPTION(EInvalidOperation, fixed->SetValue(QStringLiteral("x")));
    // An unknown property and an empty selection both give null here, while Initialize throws for
    // the same two cases, as inspectorValueList() shows.
    QCOMPARE(CreatePropertyEditor({&a}, QStringLiteral("Missing")), nullptr);
    QCOMPARE(CreatePropertyEditor({}, QStringLiteral("Caption")), nullptr);
}

void tst_Design::editorChoice_data()
{
    // Registrations as "type class property editor" separated by ';'.
    QTest::addColumn<QString>("registrations");
    QTest::addColumn<QString>("component");
    QTest::addColumn<QString>("property");
    QTest::addColumn<QString>("editor");
    QTest::newRow("noneRegisteredGivesDefault") << ""
                                                << "widget"
                                                << "KeyField"
                                                << "TStringProperty";
    QTest::newRow("namedForClass") << "text TWidgetLike KeyField A"
                                   << "widget"
                                   << "KeyField"
                                   << "A";
    QTest::newRow("nameIsCaseInsensitive") << "text TWidgetLike keyfield A"
                                           << "widget"
                                           << "KeyField"
                                           << "A";
    // The registration names KeyField, so Caption on the same class stays with the default text
    // editor.
    QTest::newRow("otherPropertyKeepsDefault") << "text TWidgetLike KeyField A"
                                               << "widget"
                                               << "Caption"
                                               << "TStringProperty";
    QTest::newRow("baseRegistrationReachesDescendant") << "text TWidgetLike KeyField A"
                                                       << "derived"
                                                       << "KeyField"
                                                       << "A";
    QTest::newRow("descendantRegistrationNotForBase") << "text TDerivedLike KeyField A"
                                                      << "widget"
                                                      << "KeyField"
                                                      << "TStringProperty";
    QTest::newRow("laterRegistrationWins") << "text TWidgetLike KeyField A;text TWidgetLike KeyField B"
                                           << "widget"
                                           << "KeyField"
                                           << "B";
    // For a TDerivedLike both registrations apply. B wins, being registered for the class itself.
    QTest::newRow("descendantOverridesBase") << "text TWidgetLike KeyField A;text TDerivedLike KeyField B"
                                             << "derived"
                                             << "KeyField"
                                             << "B";
    // The "*" registration comes later and also covers KeyField, yet A stays: naming the property
    // counts for more than being registered last.
    QTest::newRow("namedBeatsLaterUnnamed") << "text TWidgetLike KeyField A;text TWidgetLike * C"
                                            << "widget"
                                            << "KeyField"
                                            << "A";
    QTest::newRow("unnamedForEveryTextProperty") << "text TWidgetLike * C"
                                                 << "widget"
                                                 << "Caption"
                                                 << "C";
    // The editor is registered for int properties and KeyField is a QString, so it is passed over
    // although class and name agree.
    QTest::newRow("typeMustMatch") << "int TWidgetLike KeyField A"
                                   << "widget"
                                   << "KeyField"
                                   << "TStringProperty";
    // Width is an int, so the text registration does not apply and neither does the text default.
    // What is left is the plain TPropertyEditor.
    QTest::newRow("intPropertyGetsBaseEditor") << "text TWidgetLike * C"
                                               << "widget"
                                               << "Width"
                                               << "TPropertyEditor";
    QTest::newRow("registeredPropertyOfPlain") << "text TPlain Source B"
                                               << "plain"
                                               << "Source"
                                               << "B";
}

void tst_Design::editorChoice()
{
    QFETCH(QString, registrations);
    QFETCH(QString, component);
    QFETCH(QString, property);
    QFETCH(QString, editor);
    widgetClass();
    derivedClass();
    plainClass();
    RegisterStringProperty<TPlain>(QStringLiteral("Source"), &TPlain::Source, &TPlain::SetSource);
    // Skipping empty parts matters for the first row. Splitting "" would otherwise give one empty
    // entry, and reading w[2] from it would run past the end of the list.
    for (const QString &r : registrations.split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
        const QStringList w = r.split(QLatin1Char(' '));
        const int type = w[0] == QLatin1String("text") ? int(QMetaType::QString) : int(QMetaType::Int);
        // An empty property name registers the editor for every property of the type. So "text
        // TWidgetLike * C" becomes QString, TWidgetLike, an empty name and TEditorC.
        const QString prop = w[2] == QLatin1String("*") ? QString() : w[2];
        const TPropertyEditorClass cls = w[3] == QLatin1String("A")   ? EditorClass<TEditorA>(QStringLiteral("A"))
                                         : w[3] == QLatin1String("B") ? EditorClass<TEditorB>(QStringLiteral("B"))
                                                                      : EditorClass<TEditorC>(QStringLiteral("C"));
        // FindClass needs the classes registered above. With a null class the call would throw, as
        // registrationErrors() checks.
        RegisterPropertyEditor(type, FindClass(w[1]), prop, cls);
    }
    TWidgetLike widget;
    TDerivedLike derived;
    TPlain plain;
    TComponent *c = component == QLatin1String("widget")    ? static_cast<TComponent *>(&widget)
                    : component == QLatin1String("derived") ? static_cast<TComponent *>(&derived)
                                                            : static_cast<TComponent *>(&plain);
    // The name compared is the one given to EditorClass, such as "A", or the class name for the
    // two defaults.
    QCOMPARE(PropertyEditorName(c, property), editor);
    // The editor made is of the class named.
    std::unique_ptr<TPropertyEditor> made = CreatePropertyEditor({c}, property);
    QVERIFY(made);
    // The test editors are told by dynamic_cast, but the defaults need an exact typeid match. A, B
    // and C all derive from TStringProperty, so a cast to it would accept them as well.
    if (editor == QLatin1String("A"))
        QVERIFY(dynamic_cast<TEditorA *>(made.get()));
    else if (editor == QLatin1String("B"))
        QVERIFY(dynamic_cast<TEditorB *>(made.get()));
    else if (editor == QLatin1String("C"))
        QVERIFY(dynamic_cast<TEditorC *>(made.get()));
    else if (editor == QLatin1String("TStringProperty"))
        QVERIFY(typeid(*made) == typeid(TStringProperty));
    else
        QVERIFY(typeid(*made) == typeid(TPropertyEditor));
}

void tst_Design::inspectorValueList()
{
    widgetClass();
    TWidgetLike w;
    TEditorA sorted;
    // The editor is built by hand and tied to its selection and property through Initialize, so no
    // editor registration is involved.
    sorted.Initialize({&w}, FindProperty(&w, QStringLiteral("KeyField")));
    // Sorted without regard to case; equal ones keep the order they came in.
    QCOMPARE(InspectorValueList(sorted).join(QLatin1Char(',')), QStringLiteral("Alpha,alpha,beta,gamma"));
    TEditorB unsorted;
    unsorted.Initialize({&w}, FindProperty(&w, QStringLiteral("KeyField")));
    QCOMPARE(InspectorValueList(unsorted).join(QLatin1Char(',')), QStringLiteral("b,a"));
    TEditorC noList;
    noList.Initialize({&w}, FindProperty(&w, QStringLiteral("KeyField")));
    // Without paValueList among its attributes the editor offers no list, and the result is empty.
    QVERIFY(InspectorValueList(noList).isEmpty());
    TEditorC uninitialised;
    QVERIFY_THROWS_EXCEPTION(EInvalidOperation,
                             uninitialised.Initialize({}, FindProperty(&w, QStringLiteral("KeyField"))));
    // A default-made TPropertyInfo is not valid and is refused even though the selection is good.
    QVERIFY_THROWS_EXCEPTION(EInvalidOperation, uninitialised.Initialize({&w}, TPropertyInfo()));
}

void tst_Design::palettePages()
{
    const TComponentClass *w = widgetClass();
    const TComponentClass *d = derivedClass();
    const TComponentClass *p = plainClass();
    // "Second" is registered before "First", so the check below can tell order of registration
    // from alphabetical order.
    RegisterComponents(QStringLiteral("Second"), {p});
    RegisterComponents(QStringLiteral("First"), {w, d});
    RegisterComponents(QStringLiteral("First"), {d}); // already there: not twice
    QCOMPARE(PalettePages(), QStringList({QStringLiteral("Second"), QStringLiteral("First")}));
    QCOMPARE(PageClasses(QStringLiteral("First")), QList<const TComponentClass *>({w, d}));
    RegisterComponents(QStringLiteral("First"), {p}); // moves from its old page
    // The moved class goes to the end of the page, and those already there keep their places.
    QCOMPARE(PageClasses(QStringLiteral("First")), QList<const TComponentClass *>({w, d, p}));
    QVERIFY(PageClasses(QStringLiteral("Second")).isEmpty());
    QCOMPARE(PageOfClass(p), QStringLiteral("First"));
    // The log has one entry per call, in order. The third call added nothing to the page and is
    // still recorded.
    QCOMPARE(RegistrationLog(), QStringList({QStringLiteral("RegisterComponents Second: TPlain"),
                                             QStringLiteral("RegisterComponents First: TWidgetLike,TDerivedLike"),
                                             QStringLiteral("RegisterComponents First: TDerivedLike"),
                                             QStringLiteral("RegisterComponents First: TPlain")}));
    // Called here as well as in init() so that its effect can be checked: no pages are left, and a
    // class that had a page now reports an empty name.
    ClearRegistrations();
    QVERIFY(PalettePages().isEmpty());
    QCOMPARE(PageOfClass(p), QString());
}

void tst_Design::registrationErrors()
{
    const TComponentClass *w = widgetClass();
    QVERIFY_THROWS_EXCEPTION(EInvalidOperation, RegisterComponents(QString(), {w}));
    // The good class stands before the null one, so the whole list has to be checked before any of
    // it is added.
    QVERIFY_THROWS_EXCEPTION(EInvalidOperation, RegisterComponents(QStringLiteral("P"), {w, nullptr}));
    QVERIFY(PageClasses(QStringLiteral("P")).isEmpty()); // nothing half-registered
    QVERIFY_THROWS_EXCEPTION(EInvalidOperation, RegisterPropertyEditor(QMetaType::QString, nullptr, QStringLiteral("X"),
                                                                       EditorClass<TEditorA>(QStringLiteral("A"))));
    // The editor class has a name but a null second field, and that alone is enough for it to be
    // refused.
    QVERIFY_THROWS_EXCEPTION(EInvalidOperation,
                             RegisterPropertyEditor(QMetaType::QString, w, QStringLiteral("X"),
                                                    TPropertyEditorClass{QStringLiteral("N"), nullptr}));
    // None of the four refused calls may leave an entry. Registering the class through
    // widgetClass() is not logged either.
    QVERIFY(RegistrationLog().isEmpty());
}

void tst_Design::bitmapResources()
{
    QImage img(24, 24, QImage::Format_RGB32);
    // A new QImage has undefined pixels. Filling it makes the comparisons below, which go by
    // content, dependable.
    img.fill(Qt::red);
    // Stored in upper case and then asked for in two other spellings, so resource names ignore
    // case too.
    RegisterBitmapResource(QStringLiteral("TWIDGETLIKE"), img);
    QVERIFY(HasBitmapResource(QStringLiteral("TWidgetLike")));
    QCOMPARE(LoadBitmapResource(QStringLiteral("twidgetlike")), img);
    // The bitmap is found through the class's registered name, with no separate link between class
    // and image.
    QCOMPARE(PaletteBitmap(widgetClass()), img);
    // A class without a bitmap gives a null image here, while asking for the resource by name
    // throws.
    QVERIFY(PaletteBitmap(plainClass()).isNull());
    QVERIFY_THROWS_EXCEPTION(EResNotFound, LoadBitmapResource(QStringLiteral("TPLAIN")));
}

// Runs the tests without a GUI application, which QImage does not need. The moc include that
// follows is required because the Q_OBJECT classes are declared in a source file and not in a
// header.
QTEST_GUILESS_MAIN(tst_Design)
#include "tst_design.moc"
