// The Qt Designer plugin loaded as Designer loads it: the collection lists
// the package's widgets in their group and makes each of them; and as
// QUiLoader loads it, to build a form at run time.
#include "treeformcheck.h"

#include "platform/core/tcomponent.h"

#include <QtUiPlugin/QDesignerCustomWidgetCollectionInterface>
#include <QtUiPlugin/QDesignerCustomWidgetInterface>
#include <QtUiTools/QUiLoader>

#include <QFile>
#include <QFileInfo>
#include <QPluginLoader>
#include <QTest>
#include <QWidget>

using namespace qmv;

class tst_DesignerPlugin : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void listsTheWidgets();
    void createsEach_data();
    void createsEach();
    void loadedForm_makesAndFreesTheWidgets();

private:
    QDesignerCustomWidgetInterface *widget(const QString &name) const;
    QPluginLoader FLoader;
    QDesignerCustomWidgetCollectionInterface *FCollection = nullptr;
};

void tst_DesignerPlugin::initTestCase()
{
    FLoader.setFileName(QStringLiteral(QMV_DESIGNER_PLUGIN_FILE));
    QObject *instance = FLoader.instance();
    QVERIFY2(instance, qPrintable(FLoader.errorString()));
    FCollection = qobject_cast<QDesignerCustomWidgetCollectionInterface *>(instance);
    QVERIFY(FCollection);
}

QDesignerCustomWidgetInterface *tst_DesignerPlugin::widget(const QString &name) const
{
    for (QDesignerCustomWidgetInterface *w : FCollection->customWidgets())
        if (w->name() == name)
            return w;
    return nullptr;
}

void tst_DesignerPlugin::listsTheWidgets()
{
    QStringList names;
    for (QDesignerCustomWidgetInterface *w : FCollection->customWidgets()) {
        names << w->name();
        QCOMPARE(w->group(), QStringLiteral("QMV Data Controls"));
        QVERIFY(!w->isContainer());
        QVERIFY2(!w->icon().isNull(), qPrintable(w->name()));
        QVERIFY(w->domXml().contains(QStringLiteral("class=\"%1\"").arg(w->name())));
        QVERIFY(!w->includeFile().isEmpty());
    }
    const QStringList expected = {QStringLiteral("qmv::TAutoTreeView"),   QStringLiteral("qmv::TDBTreeView"),
                                  QStringLiteral("qmv::TTreeViewEdit"),   QStringLiteral("qmv::TDBTreeViewEdit"),
                                  QStringLiteral("qmv::TLookUpTreeView"), QStringLiteral("qmv::TDBLookUpTreeView")};
    QCOMPARE(names, expected);
}

void tst_DesignerPlugin::createsEach_data()
{
    QTest::addColumn<QString>("name");
    for (const char *n : {"qmv::TAutoTreeView", "qmv::TDBTreeView", "qmv::TTreeViewEdit", "qmv::TDBTreeViewEdit",
                          "qmv::TLookUpTreeView", "qmv::TDBLookUpTreeView"})
        QTest::newRow(n) << QString::fromLatin1(n);
}

void tst_DesignerPlugin::createsEach()
{
    QFETCH(QString, name);
    QDesignerCustomWidgetInterface *w = widget(name);
    QVERIFY(w);
    w->initialize(nullptr); // QUiLoader's way: no designer core
    QVERIFY(w->isInitialized());
    QWidget parent;
    QWidget *made = w->createWidget(&parent);
    QVERIFY(made);
    QCOMPARE(made->parentWidget(), &parent);
    QCOMPARE(QString::fromLatin1(made->metaObject()->className()), name);
    auto *component = dynamic_cast<TComponent *>(made);
    QVERIFY(component);
    QVERIFY(!component->Owner()); // the Qt parent alone frees it
    // Made for QUiLoader, not inside Designer: a run-time widget.
    QVERIFY(!component->ComponentState().Contains(csDesigning));
    made->resize(200, 100);
    parent.show();
    QVERIFY(QTest::qWaitForWindowExposed(&parent));
    delete made; // a form deletes its widgets; nothing else does
    QVERIFY(parent.findChildren<QWidget *>(Qt::FindDirectChildrenOnly).isEmpty());

    // And the parent takes it along when it goes first.
    auto form = std::make_unique<QWidget>();
    QPointer<QWidget> child = w->createWidget(form.get());
    QVERIFY(child);
    form.reset();
    QVERIFY(child.isNull());
}

void tst_DesignerPlugin::loadedForm_makesAndFreesTheWidgets()
{
    QUiLoader loader;
    // Only this plugin, not whatever else the Qt installation holds.
    loader.clearPluginPaths();
    loader.addPluginPath(QFileInfo(QStringLiteral(QMV_DESIGNER_PLUGIN_FILE)).absolutePath());
    QVERIFY(loader.availableWidgets().contains(QStringLiteral("qmv::TDBTreeView")));
    QFile file(QStringLiteral(QMV_TREE_FORM_FILE));
    QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable(file.errorString()));
    QWidget *form = loader.load(&file);
    QVERIFY2(form, qPrintable(loader.errorString()));
    test::CheckTreeForm(form);
}

QTEST_MAIN(tst_DesignerPlugin)
#include "tst_designerplugin.moc"
