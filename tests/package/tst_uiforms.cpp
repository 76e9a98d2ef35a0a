// A form compiled by uic: the generated code constructs the widgets with
// their Qt parent, as it does any Qt widget, and sets their properties.
#include "ui_treeform.h"

#include "treeformcheck.h"

#include "platform/widgets/tform.h"

#include <QTest>

#include <type_traits>

using namespace qmv;

// A null argument and a control handed over alone must keep meaning what
// they meant before widgets had a Qt-parent constructor: no owner, and the
// owner.
static_assert(std::is_constructible_v<TDBTreeView, std::nullptr_t>);
static_assert(std::is_constructible_v<TAutoTreeView, std::nullptr_t>);
static_assert(std::is_constructible_v<TDBTreeViewEdit, std::nullptr_t>);
static_assert(std::is_constructible_v<TDBLookUpTreeView, std::nullptr_t>);
static_assert(std::is_constructible_v<TDBTreeView, TForm *>);

class tst_UiForms : public QObject
{
    Q_OBJECT

private slots:
    void compiledForm_makesAndFreesTheWidgets();
    void controlAlone_isTheOwnerNotTheParent();
};

void tst_UiForms::compiledForm_makesAndFreesTheWidgets()
{
    auto *form = new QWidget;
    Ui::TreeForm ui;
    ui.setupUi(form);
    QCOMPARE(ui.dbTree->objectName(), QStringLiteral("dbTree"));
    test::CheckTreeForm(form);
}

void tst_UiForms::controlAlone_isTheOwnerNotTheParent()
{
    // The popups of the drop-down editors build their trees this way.
    auto owner = std::make_unique<TForm>();
    QPointer<TDBTreeView> view = new TDBTreeView(owner.get());
    QCOMPARE(view->Owner(), owner.get());
    QVERIFY(!view->parentWidget());
    owner.reset();
    QVERIFY(view.isNull());
}

QTEST_MAIN(tst_UiForms)
#include "tst_uiforms.moc"
