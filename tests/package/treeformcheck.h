#pragma once
// What every way of building treeform.ui must give: the four widgets of their
// own classes, children of the form and owned by nobody else, with the
// properties the form sets; a data-aware tree that works once bound; and each
// widget freed exactly once, with the form.
//
// The checks use QtTest macros: the caller looks at QTest::currentTestFailed().
#include "autotree/autotree.h"
#include "dbtree/tdbtreeview.h"
#include "dbtree_l/tdblookuptreeview.h"
#include "dbtree_l/tdbtreeviewedit.h"
#include "platform/db/tdatasource.h"

#include "fixtures.h"
#include "treebuild.h"

#include <QHash>
#include <QPointer>
#include <QTest>
#include <QWidget>

#include <memory>

namespace qmv::test {

// Counts, per component, how often it told that it goes away.
class TFreeWatcher : public TComponent
{
public:
    void Watch(TComponent *c)
    {
        FFreed.insert(c, 0);
        c->FreeNotification(this);
    }
    int TimesFreed(TComponent *c) const { return FFreed.value(c, -1); }

protected:
    void Notification(TComponent *AComponent, TOperation Operation) override
    {
        if (Operation == opRemove && FFreed.contains(AComponent))
            ++FFreed[AComponent];
        TComponent::Notification(AComponent, Operation);
    }

private:
    QHash<TComponent *, int> FFreed; // the keys are not owned and may be dangling
};

template <class T>
T *FormChild(QWidget *form, const char *name, const char *className)
{
    auto *w = form->findChild<QWidget *>(QString::fromLatin1(name));
    if (!w) {
        qWarning("no widget %s in the form", name);
        return nullptr;
    }
    if (qstrcmp(w->metaObject()->className(), className) != 0) {
        qWarning("%s is a %s, not a %s", name, w->metaObject()->className(), className);
        return nullptr;
    }
    return qobject_cast<T *>(w);
}

// Takes the form over and deletes it.
inline void CheckTreeForm(QWidget *formWidget)
{
    std::unique_ptr<QWidget> form(formWidget);
    QVERIFY(form);
    auto *dbTree = FormChild<TDBTreeView>(form.get(), "dbTree", "qmv::TDBTreeView");
    auto *autoTree = FormChild<TAutoTreeView>(form.get(), "autoTree", "qmv::TAutoTreeView");
    auto *parentEdit = FormChild<TDBTreeViewEdit>(form.get(), "parentEdit", "qmv::TDBTreeViewEdit");
    auto *lookup = FormChild<TDBLookUpTreeView>(form.get(), "lookup", "qmv::TDBLookUpTreeView");
    QVERIFY(dbTree && autoTree && parentEdit && lookup);

    const QList<TControl *> controls = {dbTree, autoTree, parentEdit, lookup};
    for (TControl *c : controls) {
        QCOMPARE(c->parentWidget(), form.get());
        QVERIFY(!c->Owner()); // only the form frees it
        QVERIFY(!c->ComponentState().Contains(csDesigning));
    }

    QCOMPARE(dbTree->KeyFieldName(), QStringLiteral("ID"));
    QCOMPARE(dbTree->ParentFieldName(), QStringLiteral("PARENT_ID"));
    QCOMPARE(dbTree->ListFieldName(), QStringLiteral("NAME"));
    QCOMPARE(autoTree->GetShowNodeHint(), false);
    QCOMPARE(autoTree->Indent(), 31);
    QCOMPARE(parentEdit->GetDataField(), QStringLiteral("PARENT_ID"));
    QCOMPARE(parentEdit->DropDownRows(), 12);
    QCOMPARE(lookup->KeyField(), QStringLiteral("ID"));
    QCOMPARE(lookup->ListField(), QStringLiteral("NAME"));

    // The fields the form names are the ones the tree reads.
    auto ds = MakeTreeDataSet(QStringLiteral("A\n  B\n  C\n    D\nE"));
    TDataSource source;
    source.SetDataSet(ds.get());
    dbTree->SetDataSource(&source);
    QCOMPARE(DumpTree(dbTree), QStringLiteral("A(B,C(D)),E"));
    form->show();
    QVERIFY(QTest::qWaitForWindowExposed(form.get()));

    TFreeWatcher watcher;
    QList<QPointer<TControl>> alive;
    for (TControl *c : controls) {
        watcher.Watch(c);
        alive.append(c);
    }
    form.reset();
    for (qsizetype i = 0; i < controls.size(); ++i) {
        QVERIFY(alive.at(i).isNull());
        QCOMPARE(watcher.TimesFreed(controls.at(i)), 1);
    }
}

} // namespace qmv::test
