#include "apps/qmvtree/dragpane.h"

#include "autotree/autotree.h"
#include "platform/core/exceptions.h"
#include "platform/sql/tsqlconnection.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QScopeGuard>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QVBoxLayout>
#include <QVariant>

#include <deque>
#include <utility>

namespace qmv {

TDragPane::TDragPane(QWidget *Parent) : QWidget(Parent)
{
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    auto *hint = new QLabel(tr("Two plain trees filled from the top of the table, to try the drag and drop: drag a "
                               "node to move it with its subtree, within a tree or to the other one; hold Ctrl to "
                               "copy. Nothing done here is written to the table."),
                            this);
    hint->setWordWrap(true);
    column->addWidget(hint);
    auto *row = new QHBoxLayout;
    column->addLayout(row, 1);
    FLeft = new TAutoTreeView;
    FRight = new TAutoTreeView;
    for (TAutoTreeView *view : {FLeft, FRight}) {
        view->SetDragMode(dmAutomatic);
        row->addWidget(view);
    }
    FLeft->setObjectName(QStringLiteral("left"));
    FRight->setObjectName(QStringLiteral("right"));
}

TDragPane::~TDragPane() = default;

void TDragPane::Load(TSQLConnection &Connection, const TTreeTable &Tree, int MaxNodes)
{
    for (TAutoTreeView *view : {FLeft, FRight})
        view->Items()->Clear();
    QSqlDatabase &db = Connection.Database();
    const QString table = Connection.QuoteName(Connection.ListedTableName(Tree.Table), true);
    const QString key = Connection.QuoteName(Tree.KeyField, false);
    const QString parent = Connection.QuoteName(Tree.ParentField, false);
    const QString name = Connection.QuoteName(Tree.ListField, false);
    const auto fail = [&Tree](const QSqlError &Error) {
        throw EDatabaseError(QStringLiteral("the plain trees of table '%1': %2").arg(Tree.Table, Error.text()));
    };
    QSqlQuery top(db);
    top.setForwardOnly(true);
    if (!top.prepare(QStringLiteral("SELECT %1, %2 FROM %3 WHERE %4 IS NULL ORDER BY %1 LIMIT %5")
                         .arg(key, name, table, parent)
                         .arg(MaxNodes))
        || !top.exec())
        fail(top.lastError());
    QSqlQuery children(db);
    children.setForwardOnly(true);
    if (!children.prepare(QStringLiteral("SELECT %1, %2 FROM %3 WHERE %4 = ? ORDER BY %1 LIMIT %5")
                              .arg(key, name, table, parent)
                              .arg(MaxNodes)))
        fail(children.lastError());

    struct TPending
    {
        TTreeNode *Node;
        QVariant Key;
    };
    std::deque<TPending> pending; // breadth first: the top of every subtree shows first
    int loaded = 0;
    FLeft->Items()->BeginUpdate();
    FRight->Items()->BeginUpdate();
    const auto endUpdate = qScopeGuard([this] {
        FLeft->Items()->EndUpdate();
        FRight->Items()->EndUpdate();
    });
    bool left = true;
    while (loaded < MaxNodes && top.next()) {
        TAutoTreeView *view = std::exchange(left, !left) ? FLeft : FRight;
        TTreeNode *node = view->Items()->Add(nullptr, top.value(1).toString());
        pending.push_back({node, top.value(0)});
        ++loaded;
    }
    // A cycle cannot make this loop: the records met are counted against
    // MaxNodes, however often a key comes back.
    while (loaded < MaxNodes && !pending.empty()) {
        const TPending parentNode = pending.front();
        pending.pop_front();
        children.bindValue(0, parentNode.Key);
        if (!children.exec())
            fail(children.lastError());
        TTreeNodes *items = parentNode.Node->Owner();
        while (loaded < MaxNodes && children.next()) {
            TTreeNode *node = items->AddChild(parentNode.Node, children.value(1).toString());
            pending.push_back({node, children.value(0)});
            ++loaded;
        }
    }
}

} // namespace qmv
