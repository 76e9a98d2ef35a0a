// The package as one shared library: the start-up has run when the library
// loaded, before the program's own static objects, and exactly once; the
// components and the registration are all reachable through the one library.
#include "autotree/autotree.h"
#include "dbtree/tdbtreeview.h"
#include "package/adbtrreg.h"
#include "package/packagestartup.h"
#include "platform/core/resources.h"
#include "platform/db/tdatasource.h"
#include "platform/db/tmemdataset.h"
#include "platform/design/designintf.h"
#include "platform/widgets/tcursors.h"

#include <QTest>

using namespace qmv;

namespace {

// Taken while the program's static objects are built: the shared library's
// own start-up has already run by then.
const int runsAtProgramStart = package::StartupRuns();
const QString questionAtProgramStart = LoadStr(37201);

} // namespace

class tst_Qmvdbtr4 : public QObject
{
    Q_OBJECT

private slots:
    void startedWhenLoaded();
    void stringTableIsExact_data();
    void stringTableIsExact();
    void copyCursorOnceThereIsAnApplication();
    void componentsThroughTheLibrary();
};

void tst_Qmvdbtr4::startedWhenLoaded()
{
    QCOMPARE(runsAtProgramStart, 1);
    QCOMPARE(questionAtProgramStart, QStringLiteral("Do you want to delete the item"));
    QVERIFY(LoadStr(37202).startsWith(QLatin1String("Set trSmartRecordLoad in the  Options")));
    const QStringList inits = {QStringLiteral("init dbtrprn"),  QStringLiteral("init dbtrqrep"),
                               QStringLiteral("init autotree"), QStringLiteral("init dbtr_bde"),
                               QStringLiteral("init dbtree"),   QStringLiteral("init dbtree_l"),
                               QStringLiteral("init adbtrreg")};
    QCOMPARE(package::UnitLog(), inits);
    package::Startup();
    TAutoTreeView view; // starts the package too
    QCOMPARE(package::StartupRuns(), 1);
    QCOMPARE(package::UnitLog(), inits);
}

// The components' strings, there from the load on.
void tst_Qmvdbtr4::stringTableIsExact_data()
{
    QTest::addColumn<int>("id");
    QTest::addColumn<QString>("text");
    QTest::newRow("deleteQuestion") << 37201 << QStringLiteral("Do you want to delete the item");
    QTest::newRow("smartLoadQuestionKeepsBothBlanks")
        << 37202
        << QStringLiteral("Set trSmartRecordLoad in the  Options property to decrease the loading time. "
                          "Do you want to do it now ?");
}

void tst_Qmvdbtr4::stringTableIsExact()
{
    QFETCH(int, id);
    QFETCH(QString, text);
    QCOMPARE(LoadStr(id), text);
}

void tst_Qmvdbtr4::copyCursorOnceThereIsAnApplication()
{
    // The library loaded before the QApplication existed; the cursor comes
    // with the first view.
    TAutoTreeView view;
    QVERIFY(IsCursorRegistered(crAutoTreeDragCopy));
}

void tst_Qmvdbtr4::componentsThroughTheLibrary()
{
    TMemDataSet ds;
    ds.FieldDefs().Add(QStringLiteral("id"), ftInteger);
    ds.FieldDefs().Add(QStringLiteral("parent_id"), ftInteger);
    ds.FieldDefs().Add(QStringLiteral("name"), ftString, 20);
    ds.CreateDataSet();
    ds.LoadRows({{Variant(1), Variant(), Variant(QStringLiteral("A"))},
                 {Variant(2), Variant(1), Variant(QStringLiteral("B"))}});
    TDataSource source;
    source.SetDataSet(&ds);
    TDBTreeView view;
    view.SetKeyFieldName(QStringLiteral("id"));
    view.SetParentFieldName(QStringLiteral("parent_id"));
    view.SetListFieldName(QStringLiteral("name"));
    view.SetDataSource(&source);
    QCOMPARE(view.Items()->Count(), 2);

    Register();
    QCOMPARE(design::PalettePages(), QStringList{QStringLiteral("QMV Data Controls")});
    std::unique_ptr<TPropertyEditor> e = design::CreatePropertyEditor({&view}, QStringLiteral("KeyField"));
    QVERIFY(e);
    QCOMPARE(design::InspectorValueList(*e).join(QLatin1Char(',')), QStringLiteral("id,name,parent_id"));
}

QTEST_MAIN(tst_Qmvdbtr4)
#include "tst_qmvdbtr4.moc"
