/*
 * Shows two tree views side by side with automatic dragging, and fills both from the nodes table
 * of an SQLite file. Load opens a private read-only connection, deals the rows without a parent to
 * the two views in turn, then takes the added nodes from a queue and queries the children of each,
 * until the limit is reached or the queue is empty. A failing statement ends the load with an
 * EDatabaseError that starts with the file name.
 */
#include "apps/qmvtree/dragpane.h"

#include "autotree/autotree.h"
#include "platform/core/exceptions.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QScopeGuard>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QUuid>
#include <QVBoxLayout>
#include <QVariant>

#include <deque>
#include <utility>

namespace qmv {

TDragPane::TDragPane(QWidget *Parent) : QWidget(Parent)
{
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    auto *hint = new QLabel(tr("Two plain trees filled from the top of the file, to try the drag and drop: drag a "
                               "node to move it with its subtree, within a tree or to the other one; hold Ctrl to "
                               "copy. Nothing done here is written to the file."),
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

namespace {

// A connection of its own for one load, removed again on every way out.
class TConnection
{
public:
    // Qt keeps connections in a process-wide table by name, and adding a name twice replaces the
    // earlier one; the fresh UUID keeps two loads apart.
    explicit TConnection(const QString &FileName)
        : FName(QStringLiteral("qmv-dragpane-") + QUuid::createUuid().toString(QUuid::WithoutBraces))
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), FName);
        db.setDatabaseName(FileName);
        db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY"));
    }
    ~TConnection() { QSqlDatabase::removeDatabase(FName); }
    // The false keeps Qt from opening the connection here, so Load opens it itself and can report
    // the error.
    QSqlDatabase Database() const { return QSqlDatabase::database(FName, false); }

private:
    QString FName;
};

[[noreturn]] void fail(const QString &FileName, const QSqlError &Error)
{
    throw EDatabaseError(QStringLiteral("%1: %2").arg(FileName, Error.text()));
}

} // namespace

void TDragPane::Load(const QString &FileName, int MaxNodes)
{
    // Cleared before the file is opened: a failed load leaves the views empty, or partly filled if
    // a later query fails.
    for (TAutoTreeView *view : {FLeft, FRight})
        view->Items()->Clear();
    // Stands outside the inner block so that the database handle and the queries are gone, also
    // when an exception unwinds, before the destructor removes the connection; Qt requires that
    // order.
    TConnection connection(FileName);
    {
        QSqlDatabase db = connection.Database();
        if (!db.open())
            fail(FileName, db.lastError());
        QSqlQuery top(db);
        if (!top.exec(QStringLiteral("SELECT id, name FROM nodes WHERE parent_id IS NULL ORDER BY id")))
            fail(FileName, top.lastError());
        QSqlQuery children(db);
        if (!children.prepare(QStringLiteral("SELECT id, name FROM nodes WHERE parent_id = ? ORDER BY id")))
            fail(FileName, children.lastError());

        struct TPending
        {
            TTreeNode *Node;
            qint64 Id;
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
            // The exchange yields the old value and flips it, so of five top rows the left view
            // gets the first, third and fifth.
            TAutoTreeView *view = std::exchange(left, !left) ? FLeft : FRight;
            TTreeNode *node = view->Items()->Add(nullptr, top.value(1).toString());
            pending.push_back({node, top.value(0).toLongLong()});
            ++loaded;
        }
        // With MaxNodes 3 and five top rows, this loop never runs.
        while (loaded < MaxNodes && !pending.empty()) {
            const TPending parent = pending.front();
            pending.pop_front();
            children.bindValue(0, parent.Id);
            if (!children.exec())
                fail(FileName, children.lastError());
            TTreeNodes *items = parent.Node->Owner();
            while (loaded < MaxNodes && children.next()) {
                TTreeNode *node = items->AddChild(parent.Node, children.value(1).toString());
                pending.push_back({node, children.value(0).toLongLong()});
                ++loaded;
            }
        }
    }
}

} // namespace qmv
