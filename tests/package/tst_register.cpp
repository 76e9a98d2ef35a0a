// Registration of the package with the designer: the palette page, the
// palette images and the field-name editors over real components and
// in-memory datasets.
#include "package/adbtrreg.h"
#include "package/paletteimages.h"
#include "package/tdbtreeviewfieldproperty.h"

#include "autotree/autotree.h"
#include "dbtree/tdbtreeview.h"
#include "dbtree_l/tdblookuptreeview.h"
#include "dbtree_l/tdbtreeviewedit.h"
#include "dbtree_l/tlookuptreeview.h"
#include "dbtree_l/ttreeviewedit.h"
#include "platform/db/tdatasource.h"
#include "platform/db/tmemdataset.h"
#include "platform/design/designintf.h"
#include "treeprint/tdbtreeprintdataset.h"
#include "treeprint/tdbtreeqrband.h"

#include <QSet>
#include <QTest>

#include <memory>

using namespace qmv;
using namespace qmv::design;

namespace {

// A dataset whose fields are defined out of alphabetical order, so a sorted
// list shows. Open unless asked otherwise (then it names its definitions).
std::unique_ptr<TMemDataSet> makeDataSet(const QStringList &names, bool open = true)
{
    auto ds = std::make_unique<TMemDataSet>();
    // The type follows the name's ending: "id", "parent_id" and "item_id" become integers with
    // size 0, "title" and "node_ref" become strings of 30.
    for (const QString &n : names)
        ds->FieldDefs().Add(n, n.endsWith(QLatin1String("id")) ? ftInteger : ftString,
                            n.endsWith(QLatin1String("id")) ? 0 : 30);
    // Without CreateDataSet the dataset stays closed and has only its field definitions to name.
    if (open)
        ds->CreateDataSet();
    return ds;
}

// Sorted, these become "id,parent_id,title", which differs from the order here. A test can
// therefore tell a sorted list from one handed on as defined.
const QStringList treeFields = {QStringLiteral("title"), QStringLiteral("id"), QStringLiteral("parent_id")};
// Shares no name with treeFields, so a list of names shows which of the two datasets was asked.
const QStringList otherFields = {QStringLiteral("node_ref"), QStringLiteral("item_id")};

// Joins with commas what the inspector would list for the property over this selection. The marker
// "<no property>" keeps a missing editor apart from an editor that has nothing to offer, which
// gives "".
QString offered(const QList<TComponent *> &selection, const QString &property)
{
    std::unique_ptr<TPropertyEditor> e = CreatePropertyEditor(selection, property);
    if (!e)
        return QStringLiteral("<no property>");
    return InspectorValueList(*e).join(QLatin1Char(','));
}

// Fails its filling after one entry.
class TFailingFieldProperty : public TCustomDBTreeViewFieldProperty
{
public:
    void GetValueList(QStringList &List) override
    {
        // The entry goes in before the exception, so the caller is left holding a partly filled
        // list; failedFillingPassesOn checks that it is not passed on.
        List << QStringLiteral("half");
        throw EDatabaseError(QStringLiteral("no field list"));
    }
};

} // namespace

// Runs against the registration made once in initTestCase and keeps no fields of its own: the
// tests build their datasets, sources and components as locals. Those locals are declared in the
// order dataset, source, component, so that a component goes before the source it refers to, and
// the source before its dataset.
class tst_Register : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void registrationOrder();
    void paletteImages_data();
    void paletteImages();
    void fieldNamesOffered_data();
    void fieldNamesOffered();
    void editorsOfEveryProperty_data();
    void editorsOfEveryProperty();
    void attributesAndFreeText();
    void severalSelected();
    void wrongClassRaisesCast();
    void failedFillingPassesOn();
    void descendantOfTheView();
};

void tst_Register::initTestCase()
{
    // QtTest calls this slot once before the other tests, so the log, the palette page and the
    // property editors they look at come from this call.
    Register();
}

void tst_Register::registrationOrder()
{
    // This order counts: it is compared with the log line of the first RegisterComponents call and
    // again with the order of the classes on the page.
    const QStringList controls = {QStringLiteral("TAutoTreeView"),   QStringLiteral("TDBTreeView"),
                                  QStringLiteral("TTreeViewEdit"),   QStringLiteral("TDBTreeViewEdit"),
                                  QStringLiteral("TLookUpTreeView"), QStringLiteral("TDBLookUpTreeView")};
    const QString page = QStringLiteral("QMV Data Controls");
    QStringList expected = {QStringLiteral("RegisterComponents %1: %2").arg(page, controls.join(QLatin1Char(','))),
                            QStringLiteral("RegisterComponents %1: TDBTreePrintDataSet").arg(page),
                            QStringLiteral("RegisterComponents %1: TDBTreeQRBand").arg(page)};
    // The log is compared whole and in order, so adding, dropping or moving a registration in
    // Register needs the same change in these lists.
    for (const char *p : {"ImageIndexField", "KeyField", "ListField", "ParentField", "DisplayField", "StateIndexField"})
        expected << QStringLiteral("RegisterPropertyEditor QString TDBTreeView.%1 TDBTreeViewFieldProperty")
                        .arg(QLatin1String(p));
    // Registered on the common base TCustomLookUpTreeView, so both look-up classes get these
    // editors. DisplayField is left out here, unlike for TDBTreeView, and stays a plain string
    // property.
    for (const char *p : {"KeyField", "ListField", "ParentField", "ImageIndexField", "StateIndexField"})
        expected << QStringLiteral(
                        "RegisterPropertyEditor QString TCustomLookUpTreeView.%1 TLookUpTreeViewFieldProperty")
                        .arg(QLatin1String(p));
    // AssignField is registered for the data-aware look-up alone; editorsOfEveryProperty checks
    // that TLookUpTreeView has no such property.
    expected << QStringLiteral(
        "RegisterPropertyEditor QString TDBLookUpTreeView.AssignField TLookUpTreeViewFieldProperty");
    expected
        << QStringLiteral("RegisterPropertyEditor QString TDBTreePrintDataSet.KeyField TDBTreePrnDataFieldProperty")
        << QStringLiteral("RegisterPropertyEditor QString TDBTreePrintDataSet.ParentField TDBTreePrnDataFieldProperty");
    QCOMPARE(RegistrationLog(), expected);
    QCOMPARE(PalettePages(), QStringList{page});
    QStringList onPage;
    for (const TComponentClass *c : PageClasses(page)) {
        onPage << c->Name;
        // Every registered class can be made by the designer.
        QVERIFY2(c->Create, qPrintable(c->Name));
        // Made without an owner, so the unique_ptr is what frees it at the end of each round.
        // Matches then has to recognise the object that Create of the same class entry returned.
        std::unique_ptr<TComponent> made(c->Create(nullptr));
        QVERIFY(c->Matches(made.get()));
    }
    // The page holds the six controls first and then the two printing classes, in the order of the
    // three RegisterComponents calls.
    const QStringList expectedOnPage =
        controls + QStringList{QStringLiteral("TDBTreePrintDataSet"), QStringLiteral("TDBTreeQRBand")};
    QCOMPARE(onPage, expectedOnPage);
}

void tst_Register::paletteImages_data()
{
    QTest::addColumn<QString>("className");
    QTest::newRow("autoTree") << "TAutoTreeView";
    QTest::newRow("dbTree") << "TDBTreeView";
    QTest::newRow("treeEdit") << "TTreeViewEdit";
    QTest::newRow("dbTreeEdit") << "TDBTreeViewEdit";
    QTest::newRow("lookUp") << "TLookUpTreeView";
    QTest::newRow("dbLookUp") << "TDBLookUpTreeView";
    QTest::newRow("printDataSet") << "TDBTreePrintDataSet";
}

void tst_Register::paletteImages()
{
    QFETCH(QString, className);
    // The bitmap's resource name is the class name in upper case, for example "TDBTREEVIEW" for
    // TDBTreeView.
    const QImage img = LoadBitmapResource(className.toUpper());
    QCOMPARE(img.size(), QSize(24, 24));
    // colorCount is 0 for an image without a colour table, so the lower bound also makes sure that
    // pixelIndex in the loop below has indices to read.
    QVERIFY(img.colorCount() > 0 && img.colorCount() <= 16);
    // Collects the palette indices that pixels really use; a table of 16 colours alone would not
    // show that more than one of them is drawn.
    QSet<int> used;
    for (int y = 0; y < 24; ++y)
        for (int x = 0; x < 24; ++x)
            used.insert(img.pixelIndex(x, y));
    QVERIFY2(used.size() >= 3, "an image of one or two colours shows nothing");
    // Each component has an image of its own.
    for (const QString &other : package::PaletteImageNames())
        if (other != className.toUpper())
            QVERIFY2(package::PaletteImage(other) != img, qPrintable(other));
    // A name that FindClass does not know skips this check. For a known class, the bitmap found
    // through the class entry must be the same picture as the one loaded by name.
    if (const TComponentClass *c = FindClass(className))
        QCOMPARE(PaletteBitmap(c), img);
}

void tst_Register::fieldNamesOffered_data()
{
    // The scene names the component and its binding that fieldNamesOffered builds, and values is
    // the comma-joined list the inspector must show. An empty value means an editor with an empty
    // list, not a missing property, for which offered() returns its marker.
    QTest::addColumn<QString>("scene");
    QTest::addColumn<QString>("property");
    QTest::addColumn<QString>("values");
    const QString sorted = QStringLiteral("id,parent_id,title");
    // addRow formats the row name like printf, so the first row is "viewSortedKeyField".
    for (const char *p : {"KeyField", "ParentField", "ListField", "DisplayField", "ImageIndexField", "StateIndexField"})
        QTest::addRow("viewSorted%s", p) << "view" << p << sorted;
    QTest::newRow("viewWithoutSource") << "viewNoSource"
                                       << "KeyField"
                                       << "";
    QTest::newRow("viewSourceWithoutDataSet") << "viewEmptySource"
                                              << "KeyField"
                                              << "";
    // The dataset of this scene is never opened, so the names can only come from its field
    // definitions, and they must still arrive sorted.
    QTest::newRow("viewClosedDataSetNamesDefinitions") << "viewClosed"
                                                       << "ParentField" << sorted;
    // The print dataset is open in this scene and has fields of its own such as "qmv$level". None
    // of those may be offered, only the names of the dataset behind its source.
    QTest::newRow("printOffersSourceNotOwnFields") << "print"
                                                   << "KeyField" << sorted;
    QTest::newRow("printParentField") << "print"
                                      << "ParentField" << sorted;
    QTest::newRow("printWithoutSource") << "printNoSource"
                                        << "KeyField"
                                        << "";
    for (const char *p : {"KeyField", "ListField", "ParentField", "ImageIndexField", "StateIndexField"})
        QTest::addRow("lookUpListSource%s", p) << "lookup" << p << sorted;
    // In this scene the data source leads to the other dataset. Had the editor asked that one, the
    // list would read "item_id,node_ref" instead of the three tree fields.
    QTest::newRow("dbLookUpAssignFieldFromListNotDataSource") << "dblookup"
                                                              << "AssignField" << sorted;
    QTest::newRow("dbLookUpKeyFieldFromList") << "dblookup"
                                              << "KeyField" << sorted;
    QTest::newRow("lookUpWithoutListSource") << "lookupNoSource"
                                             << "KeyField"
                                             << "";
    // No field-name editor is registered for this property of the look-up, so its list is empty;
    // the test also checks that the editor is TStringProperty.
    QTest::newRow("lookUpDisplayFieldIsPlainText") << "lookup"
                                                   << "DisplayField"
                                                   << "";
}

void tst_Register::fieldNamesOffered()
{
    QFETCH(QString, scene);
    QFETCH(QString, property);
    QFETCH(QString, values);
    // Only the "viewClosed" scene leaves the tree dataset closed.
    auto tree = makeDataSet(treeFields, scene != QLatin1String("viewClosed"));
    auto other = makeDataSet(otherFields);
    TDataSource treeSource, otherSource, emptySource;
    treeSource.SetDataSet(tree.get());
    otherSource.SetDataSet(other.get());

    // Declared after the datasets and sources, so it is destroyed before them even when a failed
    // check returns early. On the normal path the reset at the end does the same.
    std::unique_ptr<TComponent> component;
    // Takes the four scenes whose names start with "view". "viewNoSource" matches neither inner
    // branch, so that view stays unbound.
    if (scene.startsWith(QLatin1String("view"))) {
        auto view = std::make_unique<TDBTreeView>();
        if (scene == QLatin1String("view") || scene == QLatin1String("viewClosed"))
            view->SetDataSource(&treeSource);
        else if (scene == QLatin1String("viewEmptySource"))
            view->SetDataSource(&emptySource);
        component = std::move(view);
    } else if (scene.startsWith(QLatin1String("print"))) {
        // "printNoSource" also comes here but skips the block below, so the dataset stays closed
        // and without a source.
        auto print = std::make_unique<TDBTreePrintDataSet>();
        if (scene == QLatin1String("print")) {
            print->SetDataSource(&treeSource);
            print->SetKeyField(QStringLiteral("id"));
            print->SetParentField(QStringLiteral("parent_id"));
            print->Open(); // its own fields now include the print fields
            QVERIFY(print->FieldNames().contains(QStringLiteral("qmv$level")));
        }
        component = std::move(print);
    }
    // A chain of its own, since "lookup" and "dblookup" start with neither "view" nor "print"; for
    // those scenes component is already set and neither branch here applies.
    if (scene == QLatin1String("lookup") || scene == QLatin1String("lookupNoSource")) {
        auto lookup = std::make_unique<TLookUpTreeView>();
        if (scene == QLatin1String("lookup"))
            lookup->SetListSource(&treeSource);
        component = std::move(lookup);
    } else if (scene == QLatin1String("dblookup")) {
        auto lookup = std::make_unique<TDBLookUpTreeView>();
        // Both sources are set, over datasets that share no field name, so the offered list tells
        // which of them the editor reads.
        lookup->SetListSource(&treeSource);
        lookup->SetDataSource(&otherSource);
        component = std::move(lookup);
    }
    // Fails for a scene name that none of the branches knows, so a mistyped data row does not go
    // on with a null component.
    QVERIFY(component);
    // The editor made inside offered() is gone when the call returns, so it does not outlive the
    // component it works on.
    QCOMPARE(offered({component.get()}, property), values);
    if (scene == QLatin1String("lookup") && property == QLatin1String("DisplayField"))
        QCOMPARE(PropertyEditorName(component.get(), property), QStringLiteral("TStringProperty"));
    component.reset(); // before the sources it refers to
}

void tst_Register::editorsOfEveryProperty_data()
{
    // An empty editor column means that PropertyEditorName must give an empty name, as for a class
    // that does not have the property.
    QTest::addColumn<QString>("className");
    QTest::addColumn<QString>("property");
    QTest::addColumn<QString>("editor");
    QTest::newRow("autoTreeNone") << "TAutoTreeView"
                                  << "Text"
                                  << "";
    QTest::newRow("treeEditText") << "TTreeViewEdit"
                                  << "Text"
                                  << "TStringProperty";
    QTest::newRow("dbTreeEditText") << "TDBTreeViewEdit"
                                    << "Text"
                                    << "TStringProperty";
    QTest::newRow("dbTreeSeparatedSt") << "TDBTreeView"
                                       << "SeparatedSt"
                                       << "TStringProperty";
    QTest::newRow("dbTreeRootValue") << "TDBTreeView"
                                     << "RootValue"
                                     << "TStringProperty";
    QTest::newRow("dbTreeKeyField") << "TDBTreeView"
                                    << "KeyField"
                                    << "TDBTreeViewFieldProperty";
    QTest::newRow("printKeyField") << "TDBTreePrintDataSet"
                                   << "KeyField"
                                   << "TDBTreePrnDataFieldProperty";
    QTest::newRow("printParentField") << "TDBTreePrintDataSet"
                                      << "ParentField"
                                      << "TDBTreePrnDataFieldProperty";
    QTest::newRow("lookUpAssignFieldOnlyOnDataAware") << "TLookUpTreeView"
                                                      << "AssignField"
                                                      << "";
    QTest::newRow("dbLookUpAssignField") << "TDBLookUpTreeView"
                                         << "AssignField"
                                         << "TLookUpTreeViewFieldProperty";
    // The registration names TCustomLookUpTreeView, so this row passes only if the search for an
    // editor also takes base classes into account.
    QTest::newRow("dbLookUpInheritsKeyField") << "TDBLookUpTreeView"
                                              << "KeyField"
                                              << "TLookUpTreeViewFieldProperty";
    QTest::newRow("dbLookUpDisplayField") << "TDBLookUpTreeView"
                                          << "DisplayField"
                                          << "TStringProperty";
}

void tst_Register::editorsOfEveryProperty()
{
    QFETCH(QString, className);
    QFETCH(QString, property);
    QFETCH(QString, editor);
    // The component is made through its registered class entry, as the designer would make it, and
    // not by naming the C++ class.
    const TComponentClass *c = FindClass(className);
    QVERIFY(c);
    std::unique_ptr<TComponent> made(c->Create(nullptr));
    QCOMPARE(PropertyEditorName(made.get(), property), editor);
}

void tst_Register::attributesAndFreeText()
{
    auto tree = makeDataSet(treeFields);
    TDataSource source;
    source.SetDataSet(tree.get());
    TDBTreeView view;
    view.SetDataSource(&source);
    std::unique_ptr<TPropertyEditor> e = CreatePropertyEditor({&view}, QStringLiteral("KeyField"));
    QVERIFY(dynamic_cast<TDBTreeViewFieldProperty *>(e.get()));
    // paSortList only asks the inspector to sort; the editor itself does not. That is why
    // GetValues below gives "title,id,parent_id" while offered() gives "id,parent_id,title" for
    // the same fields.
    const TPropertyAttributes a = e->GetAttributes();
    QVERIFY(a.Contains(paValueList));
    QVERIFY(a.Contains(paSortList));
    QVERIFY(a.Contains(paMultiSelect));
    QVERIFY(!a.Contains(paReadOnly));
    // GetValues hands the names in the dataset's order; sorting is the inspector's.
    QStringList handed;
    e->GetValues([&](const QString &s) { handed << s; });
    QCOMPARE(handed, treeFields);
    // The editor takes a name not in the list as typed (an unbound view
    // stores it; a bound one checks it against its dataset itself).
    TDBTreeView unbound;
    std::unique_ptr<TPropertyEditor> typed = CreatePropertyEditor({&unbound}, QStringLiteral("KeyField"));
    typed->SetValue(QStringLiteral("not_a_field"));
    // Read from the view itself first: SetValue must have reached the component, and the editor's
    // GetValue must then give the same text back.
    QCOMPARE(unbound.KeyFieldName(), QStringLiteral("not_a_field"));
    QCOMPARE(typed->GetValue(), QStringLiteral("not_a_field"));
}

void tst_Register::severalSelected()
{
    auto tree = makeDataSet(treeFields);
    auto other = makeDataSet(otherFields);
    TDataSource treeSource, otherSource;
    treeSource.SetDataSet(tree.get());
    otherSource.SetDataSet(other.get());
    TDBTreeView first, second;
    // The two views are bound to datasets without a common name, so each list below can be traced
    // to one view.
    first.SetDataSource(&otherSource);
    second.SetDataSource(&treeSource);
    // The first component selected decides the list: with first in front it is "item_id,node_ref",
    // and with the order swapped it is "id,parent_id,title". The lists are neither merged nor
    // intersected.
    QCOMPARE(offered({&first, &second}, QStringLiteral("ListField")), QStringLiteral("item_id,node_ref"));
    QCOMPARE(offered({&second, &first}, QStringLiteral("ListField")), QStringLiteral("id,parent_id,title"));
    TDBTreeView third, fourth; // unbound: they store any name
    std::unique_ptr<TPropertyEditor> e = CreatePropertyEditor({&third, &fourth}, QStringLiteral("ListField"));
    // Writing differs from listing: the value goes to both selected views, not just to the first.
    e->SetValue(QStringLiteral("title"));
    QCOMPARE(third.ListFieldName(), QStringLiteral("title"));
    QCOMPARE(fourth.ListFieldName(), QStringLiteral("title"));
}

void tst_Register::wrongClassRaisesCast()
{
    // A designer that hands an editor a component of another class gets the
    // platform's cast error, not a crash.
    TAutoTreeView autoTree;
    // The name is set so that the message of the cast error can be checked for it below.
    autoTree.SetName(QStringLiteral("AutoTree1"));
    TDBTreePrintDataSet print;
    // One valid property serves the three editors, so what does not fit is the class of the
    // component each is given: a print dataset for the view and look-up editors, an auto tree for
    // the print editor.
    const TPropertyInfo anyText = FindProperty(&print, QStringLiteral("KeyField"));
    QVERIFY(anyText.IsValid());

    TDBTreeViewFieldProperty viewEditor;
    viewEditor.Initialize({&print}, anyText);
    QVERIFY_THROWS_EXCEPTION(EInvalidCast, viewEditor.GetValues([](const QString &) {}));
    TDBTreePrnDataFieldProperty printEditor;
    printEditor.Initialize({&autoTree}, anyText);
    // Written out instead of using the macro, because the message is checked too: it has to name
    // the component that was of the wrong class.
    try {
        printEditor.GetValues([](const QString &) {});
        QFAIL("no cast error");
    } catch (const EInvalidCast &e) {
        QVERIFY(e.Message().contains(QLatin1String("AutoTree1")));
    }
    TLookUpTreeViewFieldProperty lookupEditor;
    lookupEditor.Initialize({&print}, anyText);
    QVERIFY_THROWS_EXCEPTION(EInvalidCast, lookupEditor.GetValues([](const QString &) {}));
}

void tst_Register::failedFillingPassesOn()
{
    TDBTreeView view;
    TFailingFieldProperty e;
    // Initialized by hand, since CreatePropertyEditor would return the editor registered for
    // KeyField and not this one.
    e.Initialize({&view}, FindProperty(&view, QStringLiteral("KeyField")));
    int calls = 0;
    // GetValueList adds "half" and then throws. For the count to stay 0, GetValues must have the
    // complete list before it calls back with the first name, and must let the exception through.
    QVERIFY_THROWS_EXCEPTION(EDatabaseError, e.GetValues([&](const QString &) { ++calls; }));
    QCOMPARE(calls, 0); // nothing of a half-filled list reaches the inspector
}

void tst_Register::descendantOfTheView()
{
    // Neither registered nor given a Q_OBJECT of its own: its editors have to be found through
    // TDBTreeView, from which it inherits the property.
    class TMyTreeView : public TDBTreeView
    {};
    auto tree = makeDataSet(treeFields);
    TDataSource source;
    source.SetDataSet(tree.get());
    TMyTreeView mine;
    mine.SetDataSource(&source);
    QCOMPARE(PropertyEditorName(&mine, QStringLiteral("StateIndexField")), QStringLiteral("TDBTreeViewFieldProperty"));
    // Finding the editor by name is not enough: it must also accept the descendant as a view when
    // it reads the field names, without the cast error that a foreign class gets.
    QCOMPARE(offered({&mine}, QStringLiteral("StateIndexField")), QStringLiteral("id,parent_id,title"));
}

QTEST_MAIN(tst_Register)
#include "tst_register.moc"
