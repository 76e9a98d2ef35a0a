// The accessible interface of the tree view's inner view: the view is a tree
// whose children are the rows it shows, top to bottom, one column.
//
//   TTreeAccessible (the view; made by Qt's factory lookup when asked)
//     └─ TTreeItemAccessible per shown row asked for, cached by item record
//   TTreeAccessTracker (a child object of the view, made with it)
//     keeps the cache, watches the model and the current row, hears of
//     the view's expansions, and sends the events a screen reader follows.
//
// Item interfaces are made only for the rows asked for, never for all rows:
// a tree may show a million. Each holds a persistent index; a row that goes
// leaves its interface invalid (isValid() false, every answer empty) until
// the event loop runs again, then the interface is deleted, so that an
// assistive technology holding its id gets nothing rather than a stale row.
// A model reset invalidates every persistent index and with it every item
// interface; the rows asked for after it get fresh ones.
//
// Events. QAbstractItemView already sends the model's inserts, removals and
// resets as table model changes, in the rows within the parent as the model
// has them, just as for Qt's own tree. This file adds what Qt's tree adds:
// focus and selection events for the current row, numbered in shown rows,
// and, for expanding and collapsing, which the view does without the model,
// a table model change for the rows shown or hidden below the item and a
// state change of the item. The view tells the tracker of every expansion
// (NoteTreeAccessExpansion); the tracker compares once the event loop runs
// again. Rows with an interface are compared one by one; any other change in
// the number of shown rows is sent as a model reset of the table.
//
// Nothing is tracked until the view's interface has been made or an
// assistive technology is active, and events go out only while one is: a
// tree nobody reads costs a test per view event.
#include "platform/core/exceptions.h"
#include "platform/widgets/ttreeview_p.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QCoreApplication>
#include <QKeySequence>
#include <QPersistentModelIndex>
#include <QPointer>

#include <algorithm>
#include <unordered_map>
#include <vector>

namespace qmv::treeview_p {

namespace {

// Qt has no standard names for opening and closing a row; the bridges pass
// these on as they are (with the descriptions below).
const QString &expandAction()
{
    static const QString name = QStringLiteral("expand");
    return name;
}

const QString &collapseAction()
{
    static const QString name = QStringLiteral("collapse");
    return name;
}

// The view while it is one: from the start of its destructor on, the cast
// fails (its class is already gone), so no question reaches its parts then.
TTreeViewWidget *liveView(QObject *Object)
{
    return qobject_cast<TTreeViewWidget *>(Object);
}

TItemModel *itemModel(const TTreeViewWidget *View)
{
    return View ? qobject_cast<TItemModel *>(View->model()) : nullptr;
}

TItemStore *storeOf(const TTreeViewWidget *View)
{
    TItemModel *m = itemModel(View);
    return m ? m->Store() : nullptr;
}

class TTreeAccessTracker;
TTreeAccessTracker *trackerOf(const TTreeViewWidget *View);

class TTreeItemAccessible : public QAccessibleInterface,
                            public QAccessibleTableCellInterface,
                            public QAccessibleActionInterface
{
public:
    TTreeItemAccessible(TTreeViewWidget *View, const QModelIndex &Index) : FView(View), FIndex(Index) {}

    // The item's record while its row exists; null once the row went.
    TTreeItem *Item() const
    {
        if (!liveView(FView) || !FIndex.isValid() || FIndex.model() != FView->model() || !storeOf(FView))
            return nullptr;
        return static_cast<TTreeItem *>(FIndex.internalPointer());
    }
    TTreeViewWidget *View() const { return FView; }
    bool LastExpanded = false; // as the tracker last told it

    bool isValid() const override { return Item() != nullptr; }
    QObject *object() const override { return nullptr; }
    QWindow *window() const override
    {
        QAccessibleInterface *p = parent();
        return p ? p->window() : nullptr;
    }
    QAccessible::Role role() const override { return QAccessible::TreeItem; }
    QAccessible::State state() const override;
    QString text(QAccessible::Text t) const override;
    void setText(QAccessible::Text, const QString &) override {} // labels change through the control's editor
    QRect rect() const override;
    QAccessibleInterface *parent() const override
    {
        return liveView(FView) ? QAccessible::queryAccessibleInterface(FView.data()) : nullptr;
    }
    QAccessibleInterface *child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface *) const override { return -1; }
    QAccessibleInterface *childAt(int, int) const override { return nullptr; }
    void *interface_cast(QAccessible::InterfaceType t) override
    {
        if (t == QAccessible::TableCellInterface)
            return static_cast<QAccessibleTableCellInterface *>(this);
        if (t == QAccessible::ActionInterface)
            return static_cast<QAccessibleActionInterface *>(this);
        return nullptr;
    }

    // One column; the row is the shown row.
    bool isSelected() const override;
    QList<QAccessibleInterface *> columnHeaderCells() const override { return {}; }
    QList<QAccessibleInterface *> rowHeaderCells() const override { return {}; }
    int columnIndex() const override { return isValid() ? 0 : -1; }
    int rowIndex() const override;
    int columnExtent() const override { return 1; }
    int rowExtent() const override { return 1; }
    QAccessibleInterface *table() const override { return parent(); }

    QStringList actionNames() const override;
    QString localizedActionName(const QString &name) const override;
    QString localizedActionDescription(const QString &name) const override;
    void doAction(const QString &name) override;
    QStringList keyBindingsForAction(const QString &name) const override;

private:
    QPointer<TTreeViewWidget> FView;
    QPersistentModelIndex FIndex;
};

// Selects, opens or closes an item the way the user would: by the item
// message a node sends too, so that the control's vetoes and events apply.
enum class TItemRequest { Select, Expand, Collapse };

void requestItem(TTreeViewWidget *View, TTreeItem *Item, TItemRequest Request)
{
    auto *owner = qobject_cast<TCustomTreeView *>(View->parentWidget());
    if (!owner)
        return;
    Guarded([&] {
        if (Request == TItemRequest::Select)
            owner->Perform(TVM_SELECTITEM, TVGN_CARET, LPARAM(Item));
        else
            owner->Perform(TVM_EXPAND, Request == TItemRequest::Expand ? TVE_EXPAND : TVE_COLLAPSE, LPARAM(Item));
    });
}

class TTreeAccessTracker : public QObject
{
public:
    explicit TTreeAccessTracker(TTreeViewWidget *View) : QObject(View), FView(View) { View->installEventFilter(this); }
    ~TTreeAccessTracker() override
    {
        DisconnectAll();
        for (QAccessible::Id id : FRetired)
            DropInterface(id);
        for (const auto &entry : FItems)
            DropInterface(entry.second);
    }

    // The interface of the row of Index, made on the first question.
    TTreeItemAccessible *ItemInterface(const QModelIndex &Index)
    {
        TItemModel *m = itemModel(FView);
        if (!m || !Index.isValid() || Index.model() != m || !m->Store())
            return nullptr;
        auto *item = static_cast<TTreeItem *>(Index.internalPointer());
        auto found = FItems.find(item);
        if (found != FItems.end()) {
            auto *iface = dynamic_cast<TTreeItemAccessible *>(QAccessible::accessibleInterface(found->second));
            if (iface && iface->Item() == item)
                return iface;
            // The record belonged to a row that went; a new item has it now.
            if (iface)
                Retire(found->second);
            FItems.erase(found);
        }
        auto *iface = new TTreeItemAccessible(FView, Index);
        iface->LastExpanded = item->State & TVIS_EXPANDED;
        FItems.emplace(item, QAccessible::registerAccessibleInterface(iface));
        return iface;
    }

    void TreeInterfaceMade()
    {
        if (!FTracking)
            StartTracking();
    }

    // The view opened or closed an item: the rows below it come or go.
    void ExpansionChanged()
    {
        if (FTracking)
            ScheduleSettle();
    }

    // Moves the interfaces whose rows went out of the cache; they are deleted
    // once the event loop runs again.
    void Sweep()
    {
        for (auto it = FItems.begin(); it != FItems.end();) {
            QAccessibleInterface *iface = QAccessible::accessibleInterface(it->second);
            if (iface && iface->isValid()) {
                ++it;
                continue;
            }
            if (iface)
                Retire(it->second);
            it = FItems.erase(it);
        }
    }

    void ScheduleSettle()
    {
        if (FSettlePending)
            return;
        FSettlePending = true;
        QMetaObject::invokeMethod(
            this, [this] { Settle(); }, Qt::QueuedConnection);
    }

protected:
    bool eventFilter(QObject *Watched, QEvent *) override
    {
        if (Watched == FView && liveView(FView)) {
            if (!FTracking && QAccessible::isActive())
                StartTracking();
            if (FTracking)
                EnsureConnected(); // the model is set after the view is made
        }
        return false;
    }

private:
    struct TExpansion
    {
        QAccessible::Id Id;
        bool Expanded;
        int Row = -1;
    };

    TItemStore *Store() const { return storeOf(FView); }

    static void DropInterface(QAccessible::Id Id)
    {
        if (QAccessible::accessibleInterface(Id))
            QAccessible::deleteAccessibleInterface(Id);
    }

    void Retire(QAccessible::Id Id)
    {
        FRetired.push_back(Id);
        ScheduleSettle();
    }

    QModelIndex CaretIndex() const
    {
        TItemModel *m = itemModel(FView);
        TItemStore *s = Store();
        return m && s && !s->ResetOpen() && s->Caret ? m->IndexOf(s->Caret) : QModelIndex();
    }

    void StartTracking()
    {
        FTracking = true;
        EnsureConnected();
        TItemStore *s = Store();
        FShownCount = s && !s->ResetOpen() ? s->ShownCount() : 0;
        FFocusAnnounced = FView->currentIndex();
        FSelectedAnnounced = CaretIndex();
    }

    void DisconnectAll()
    {
        for (const QMetaObject::Connection &c : FConnections)
            QObject::disconnect(c);
        FConnections.clear();
    }

    void EnsureConnected()
    {
        QAbstractItemModel *m = FView->model();
        QItemSelectionModel *sm = FView->selectionModel();
        if (m == FModel && sm == FSelection)
            return;
        DisconnectAll();
        FModel = m;
        FSelection = sm;
        if (m) {
            FConnections.push_back(connect(m, &QAbstractItemModel::rowsInserted, this,
                                           [this](const QModelIndex &parent, int first, int last) {
                                               if (TItemStore *s = Store(); s && !s->ResetOpen()) {
                                                   FShownCount += ShownRows(parent, first, last);
                                                   ScheduleSettle();
                                               }
                                           }));
            FConnections.push_back(connect(m, &QAbstractItemModel::rowsAboutToBeRemoved, this,
                                           [this](const QModelIndex &parent, int first, int last) {
                                               if (TItemStore *s = Store(); s && !s->ResetOpen())
                                                   FRemoving += ShownRows(parent, first, last);
                                           }));
            FConnections.push_back(connect(m, &QAbstractItemModel::rowsRemoved, this, [this] {
                FShownCount -= FRemoving;
                FRemoving = 0;
                Sweep();
                ScheduleSettle();
            }));
            FConnections.push_back(connect(m, &QAbstractItemModel::modelReset, this, [this] {
                FRemoving = 0;
                Sweep();
                TItemStore *s = Store();
                FShownCount = s && !s->ResetOpen() ? s->ShownCount() : 0;
                ScheduleSettle();
            }));
            FConnections.push_back(connect(m, &QAbstractItemModel::layoutChanged, this, [this] { ScheduleSettle(); }));
        }
        // The current row moves first and the control may veto the move
        // after; what counts is where it is once the move is over.
        if (sm)
            FConnections.push_back(
                connect(sm, &QItemSelectionModel::currentChanged, this, [this] { ScheduleSettle(); }));
    }

    // The shown rows that children First..Last of Parent take (themselves
    // and the rows shown below them).
    int ShownRows(const QModelIndex &Parent, int First, int Last) const
    {
        TItemModel *m = itemModel(FView);
        TItemStore *s = Store();
        if (!m || !s)
            return 0;
        TTreeItem *p = m->ItemAt(Parent);
        if (!p || (p != s->Root() && (!(p->State & TVIS_EXPANDED) || !s->IsVisible(p))))
            return 0;
        int rows = 0;
        for (int r = First; r <= Last; ++r)
            if (const TTreeItem *c = s->ChildAt(p, r))
                rows += c->Weight();
        return rows;
    }

    // Events go out only while an assistive technology listens: making one
    // makes the interfaces it names.
    static bool Listened() { return QAccessible::isActive(); }
    void Send(QAccessibleEvent &Event) { QAccessible::updateAccessibility(&Event); }

    void SendRowEvent(QAccessible::Event Type, int Row)
    {
        if (!Listened())
            return;
        QAccessibleEvent event(FView, Type);
        event.setChild(Row);
        Send(event);
    }

    void SendRows(QAccessibleTableModelChangeEvent::ModelChangeType Type, int First, int Last)
    {
        if (!Listened())
            return;
        QAccessibleTableModelChangeEvent event(FView, Type);
        event.setFirstRow(First);
        event.setLastRow(Last);
        Send(event);
    }

    void Settle()
    {
        FSettlePending = false;
        const std::vector<QAccessible::Id> retired = std::move(FRetired);
        FRetired.clear();
        for (QAccessible::Id id : retired)
            DropInterface(id);
        if (!FTracking || !FView)
            return;
        EnsureConnected();
        TItemStore *s = Store();
        if (!s || s->ResetOpen())
            return; // the reset's end settles again
        Sweep();

        // Rows with an interface that were opened or closed. The events go
        // out after the walk: answering them may make interfaces.
        std::vector<TExpansion> changed;
        for (const auto &entry : FItems) {
            auto *iface = dynamic_cast<TTreeItemAccessible *>(QAccessible::accessibleInterface(entry.second));
            TTreeItem *item = iface ? iface->Item() : nullptr;
            if (!item)
                continue;
            const bool expanded = item->State & TVIS_EXPANDED;
            if (expanded != iface->LastExpanded) {
                iface->LastExpanded = expanded;
                changed.push_back({entry.second, expanded, -1});
            }
        }
        // Top to bottom in today's rows: then each event's rows are right
        // for a reader that applied the ones before it.
        for (TExpansion &e : changed) {
            auto *iface = dynamic_cast<TTreeItemAccessible *>(QAccessible::accessibleInterface(e.Id));
            TTreeItem *item = iface ? iface->Item() : nullptr;
            e.Row = item ? s->ShownRow(item) : -1;
        }
        std::sort(changed.begin(), changed.end(),
                  [](const TExpansion &x, const TExpansion &y) { return x.Row < y.Row; });
        for (const TExpansion &e : changed) {
            auto *iface = dynamic_cast<TTreeItemAccessible *>(QAccessible::accessibleInterface(e.Id));
            TTreeItem *item = iface ? iface->Item() : nullptr;
            const int row = item ? s->ShownRow(item) : -1;
            if (row < 0)
                continue; // inside a closed branch: nothing shown changed
            const int inner = item->Inner;
            if (inner > 0) {
                FShownCount += e.Expanded ? inner : -inner;
                SendRows(e.Expanded ? QAccessibleTableModelChangeEvent::RowsInserted
                                    : QAccessibleTableModelChangeEvent::RowsRemoved,
                         row + 1, row + inner);
            }
            if (Listened()) {
                QAccessible::State states;
                states.expanded = true;
                states.collapsed = true;
                QAccessibleStateChangeEvent event(FView, states);
                event.setChild(row);
                Send(event);
            }
        }
        // Rows opened or closed that nobody asked for, and whatever else
        // changed the rows without telling.
        const int count = s->ShownCount();
        if (count != FShownCount) {
            FShownCount = count;
            if (Listened()) {
                QAccessibleTableModelChangeEvent event(FView, QAccessibleTableModelChangeEvent::ModelReset);
                Send(event);
            }
        }
        AnnounceCurrent();
    }

    // Qt's tree: the row selected is added to the selection, the one before
    // leaves it, then the focus moves (when the view has it).
    void AnnounceCurrent()
    {
        const QModelIndex selected = CaretIndex();
        if (selected != FSelectedAnnounced) {
            const QModelIndex before = FSelectedAnnounced;
            FSelectedAnnounced = selected;
            const int row = FView->rowOfIndex(selected);
            if (row >= 0)
                SendRowEvent(QAccessible::SelectionAdd, row);
            const int beforeRow = FView->rowOfIndex(before);
            if (beforeRow >= 0 && beforeRow != row)
                SendRowEvent(QAccessible::SelectionRemove, beforeRow);
        }
        const QModelIndex current = FView->currentIndex();
        if (current != FFocusAnnounced) {
            FFocusAnnounced = current;
            const int row = FView->rowOfIndex(current);
            if (row >= 0 && FView->hasFocus())
                SendRowEvent(QAccessible::Focus, row);
        }
    }

    TTreeViewWidget *FView; // the parent; outlives this object
    QPointer<QAbstractItemModel> FModel;
    QPointer<QItemSelectionModel> FSelection;
    std::vector<QMetaObject::Connection> FConnections;
    // Keyed by the item record: a record stays the same while its row moves.
    // A record freed and reused by a new item is told apart by the entry's
    // persistent index, which became invalid with the old row.
    std::unordered_map<const TTreeItem *, QAccessible::Id> FItems;
    std::vector<QAccessible::Id> FRetired; // invalid, deleted at the next settle
    bool FTracking = false;
    bool FSettlePending = false;
    int FShownCount = 0; // the shown rows as the events told them
    int FRemoving = 0;   // shown rows of a removal under way
    QPersistentModelIndex FFocusAnnounced;
    QPersistentModelIndex FSelectedAnnounced;
};

TTreeAccessTracker *trackerOf(const TTreeViewWidget *View)
{
    return View ? static_cast<TTreeAccessTracker *>(View->AccessTracker()) : nullptr;
}

class TTreeAccessible : public QAccessibleWidget, public QAccessibleTableInterface
{
public:
    explicit TTreeAccessible(TTreeViewWidget *View) : QAccessibleWidget(View, QAccessible::Tree)
    {
        if (TTreeAccessTracker *t = trackerOf(View))
            t->TreeInterfaceMade();
    }

    TTreeViewWidget *View() const { return liveView(object()); }
    bool isValid() const override { return QAccessibleWidget::isValid() && View(); }

    QString text(QAccessible::Text t) const override
    {
        QString s = QAccessibleWidget::text(t);
        // The control is what the application names; the inner view is ours.
        if (s.isEmpty() && t == QAccessible::Name && View() && View()->parentWidget())
            s = View()->parentWidget()->accessibleName();
        return s;
    }

    int childCount() const override { return View() ? std::max(0, View()->shownRowCount()) : 0; }
    QAccessibleInterface *child(int index) const override
    {
        if (index < 0 || index >= childCount())
            return nullptr;
        TTreeAccessTracker *t = trackerOf(View());
        return t ? t->ItemInterface(View()->indexOfRow(index)) : nullptr;
    }
    int indexOfChild(const QAccessibleInterface *child) const override
    {
        auto *item = dynamic_cast<const TTreeItemAccessible *>(child);
        return item && View() && item->View() == View() ? item->rowIndex() : -1;
    }
    QAccessibleInterface *childAt(int x, int y) const override
    {
        if (!View())
            return nullptr;
        const QWidget *vp = View()->viewport();
        const QPoint p = vp->mapFromGlobal(QPoint(x, y));
        if (!vp->rect().contains(p))
            return nullptr;
        return child(View()->rowOfIndex(View()->indexAt(p)));
    }
    QAccessibleInterface *focusChild() const override
    {
        return View() ? child(View()->rowOfIndex(View()->currentIndex())) : nullptr;
    }

    void *interface_cast(QAccessible::InterfaceType t) override
    {
        if (t == QAccessible::TableInterface)
            return static_cast<QAccessibleTableInterface *>(this);
        return QAccessibleWidget::interface_cast(t);
    }

    // Rows are the shown rows, one column, no headers.
    QAccessibleInterface *caption() const override { return nullptr; }
    QAccessibleInterface *summary() const override { return nullptr; }
    QAccessibleInterface *cellAt(int row, int column) const override { return column == 0 ? child(row) : nullptr; }
    int selectedCellCount() const override { return SelectedRow() >= 0 ? 1 : 0; }
    QList<QAccessibleInterface *> selectedCells() const override
    {
        QAccessibleInterface *c = child(SelectedRow());
        return c ? QList<QAccessibleInterface *>{c} : QList<QAccessibleInterface *>{};
    }
    QString columnDescription(int) const override { return QString(); }
    QString rowDescription(int) const override { return QString(); }
    int selectedColumnCount() const override { return 0; }
    int selectedRowCount() const override { return selectedCellCount(); }
    int columnCount() const override { return itemModel(View()) ? 1 : 0; }
    int rowCount() const override { return childCount(); }
    QList<int> selectedColumns() const override { return {}; }
    QList<int> selectedRows() const override
    {
        const int row = SelectedRow();
        return row >= 0 ? QList<int>{row} : QList<int>{};
    }
    bool isColumnSelected(int) const override { return false; }
    bool isRowSelected(int row) const override { return row >= 0 && row == SelectedRow(); }
    bool selectRow(int row) override
    {
        TItemModel *m = itemModel(View());
        TTreeItem *item = m && m->Store() ? m->ItemAt(View()->indexOfRow(row)) : nullptr;
        if (row < 0 || !item || item == m->Store()->Root())
            return false;
        requestItem(View(), item, TItemRequest::Select);
        if (TTreeAccessTracker *t = trackerOf(View()))
            t->ScheduleSettle();
        return SelectedRow() == row;
    }
    bool selectColumn(int) override { return false; }
    // One row is always the selection; the user cannot clear it.
    bool unselectRow(int) override { return false; }
    bool unselectColumn(int) override { return false; }
    // Qt's item view numbers these rows within their parent; the cache is
    // kept by item, so only the rows that went matter.
    void modelChange(QAccessibleTableModelChangeEvent *) override
    {
        if (TTreeAccessTracker *t = trackerOf(View()))
            t->Sweep();
    }

private:
    int SelectedRow() const
    {
        TItemModel *m = itemModel(View());
        TItemStore *s = m ? m->Store() : nullptr;
        return s && !s->ResetOpen() && s->Caret ? View()->rowOfIndex(m->IndexOf(s->Caret)) : -1;
    }
};

QAccessible::State TTreeItemAccessible::state() const
{
    QAccessible::State st;
    TTreeItem *it = Item();
    if (!it) {
        st.invalid = true;
        return st;
    }
    TItemStore *s = storeOf(FView);
    const Qt::ItemFlags flags = FIndex.flags();
    if (flags & Qt::ItemIsSelectable) {
        st.selectable = true;
        st.focusable = true;
    }
    if (!(flags & Qt::ItemIsEnabled) || !FView->isEnabled())
        st.disabled = true;
    if (s->Caret == it)
        st.selected = true;
    if (FView->currentIndex() == FIndex)
        st.focused = true;
    if (s->HasButton(it)) {
        st.expandable = true;
        if (it->State & TVIS_EXPANDED)
            st.expanded = true;
        else
            st.collapsed = true;
    }
    const QRect r = FView->visualRect(FIndex);
    if (r.isEmpty() || !FView->isVisible() || !FView->viewport()->rect().intersects(r)) {
        st.offscreen = true;
        st.invisible = true;
    }
    return st;
}

QString TTreeItemAccessible::text(QAccessible::Text t) const
{
    if (t != QAccessible::Name || !isValid())
        return QString();
    QString name = FIndex.data(Qt::AccessibleTextRole).toString();
    if (name.isEmpty())
        name = FIndex.data(Qt::DisplayRole).toString();
    return name;
}

QRect TTreeItemAccessible::rect() const
{
    if (!isValid())
        return QRect();
    const QRect r = FView->visualRect(FIndex);
    if (r.isEmpty())
        return QRect();
    return QRect(FView->viewport()->mapToGlobal(r.topLeft()), r.size());
}

bool TTreeItemAccessible::isSelected() const
{
    TTreeItem *it = Item();
    return it && storeOf(FView)->Caret == it;
}

int TTreeItemAccessible::rowIndex() const
{
    return isValid() ? FView->rowOfIndex(FIndex) : -1;
}

QStringList TTreeItemAccessible::actionNames() const
{
    TTreeItem *it = Item();
    if (!it)
        return {};
    // Toggle is what Qt's own tree rows offer for selecting; set-focus is
    // what a screen reader's "grab focus" asks for.
    QStringList names{toggleAction(), setFocusAction()};
    if (storeOf(FView)->HasButton(it))
        names << ((it->State & TVIS_EXPANDED) ? collapseAction() : expandAction());
    return names;
}

QString TTreeItemAccessible::localizedActionName(const QString &name) const
{
    if (name == expandAction())
        return QCoreApplication::translate("TTreeItemAccessible", "Expand");
    if (name == collapseAction())
        return QCoreApplication::translate("TTreeItemAccessible", "Collapse");
    return QAccessibleActionInterface::localizedActionName(name);
}

QString TTreeItemAccessible::localizedActionDescription(const QString &name) const
{
    if (name == expandAction())
        return QCoreApplication::translate("TTreeItemAccessible", "Shows the items below this one");
    if (name == collapseAction())
        return QCoreApplication::translate("TTreeItemAccessible", "Hides the items below this one");
    return QAccessibleActionInterface::localizedActionDescription(name);
}

void TTreeItemAccessible::doAction(const QString &name)
{
    TTreeItem *it = Item();
    if (!it)
        return;
    QPointer<TTreeViewWidget> view = FView;
    if (name == toggleAction() || name == setFocusAction()) {
        requestItem(view, it, TItemRequest::Select);
        if (name == setFocusAction() && view)
            view->setFocus(Qt::OtherFocusReason);
    } else if (name == expandAction()) {
        requestItem(view, it, TItemRequest::Expand);
    } else if (name == collapseAction()) {
        requestItem(view, it, TItemRequest::Collapse);
    } else {
        return;
    }
    // This interface may be gone now: a handler may have deleted the row.
    if (TTreeAccessTracker *t = trackerOf(view))
        t->ScheduleSettle();
}

QStringList TTreeItemAccessible::keyBindingsForAction(const QString &name) const
{
    if (name == expandAction())
        return {QKeySequence(Qt::Key_Right).toString(QKeySequence::NativeText)};
    if (name == collapseAction())
        return {QKeySequence(Qt::Key_Left).toString(QKeySequence::NativeText)};
    return {};
}

QAccessibleInterface *treeAccessFactory(const QString &key, QObject *object)
{
    // Answers at our own class in the lookup's walk up the class names.
    if (key != QLatin1String(TTreeViewWidget::staticMetaObject.className()))
        return nullptr;
    auto *view = qobject_cast<TTreeViewWidget *>(object);
    return view ? new TTreeAccessible(view) : nullptr;
}

} // namespace

QObject *InstallTreeAccess(TTreeViewWidget *View)
{
    static const bool installed = [] {
        QAccessible::installFactory(treeAccessFactory);
        return true;
    }();
    Q_UNUSED(installed);
    return new TTreeAccessTracker(View);
}

void NoteTreeAccessExpansion(QObject *Tracker)
{
    static_cast<TTreeAccessTracker *>(Tracker)->ExpansionChanged();
}

} // namespace qmv::treeview_p
