// The inner view of the tree-view control: painting, geometry, hit tests,
// keyboard movement and scrolling over the item store's shown rows.
#include "platform/core/exceptions.h"
#include "platform/widgets/tinplaceedit.h"
#include "platform/widgets/ttreeview_p.h"

#include <QApplication>
#include <QDateTime>
#include <QPaintEvent>
#include <QPainter>
#include <QScrollBar>
#include <QShowEvent>
#include <QStyle>

#include <algorithm>

namespace qmv::treeview_p {

TTreeViewWidget::TTreeViewWidget(TCustomTreeView *Owner)
    : TTreeItemView(Owner), FOwner(Owner), FIndent(style()->pixelMetric(QStyle::PM_TreeViewIndentation, nullptr, this))
{
    setVerticalScrollMode(QAbstractItemView::ScrollPerItem);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    FAccess = InstallTreeAccess(this);
}

TTreeViewWidget::~TTreeViewWidget()
{
    // The tracker filters the view's events; QWidget's destructor still sends
    // some (focus), when the view is no longer one.
    delete FAccess;
    FAccess = nullptr;
}

TItemStore *TTreeViewWidget::Store() const
{
    return FOwner->FStore.get();
}

TTreeItem *TTreeViewWidget::ItemOf(const QModelIndex &index) const
{
    if (!index.isValid() || index.model() != model() || !Store())
        return nullptr;
    return static_cast<TTreeItem *>(index.internalPointer());
}

QModelIndex TTreeViewWidget::IndexOf(TTreeItem *Item) const
{
    return FOwner->FModel->IndexOf(Item);
}

int TTreeViewWidget::RowHeight() const
{
    if (FRowHeight <= 0)
        FRowHeight = std::max(1, FOwner->RowHeight());
    return FRowHeight;
}

int TTreeViewWidget::PageRows() const
{
    return std::max(1, viewport()->height() / RowHeight());
}

int TTreeViewWidget::CellLeft(const TTreeItem *Item) const
{
    return FIndent * (Store()->Level(Item) + (FRootDecorated ? 1 : 0));
}

void TTreeViewWidget::SetIndentation(int Value)
{
    Value = std::max(0, Value);
    if (Value == FIndent)
        return;
    FIndent = Value;
    ScheduleLayout();
}

void TTreeViewWidget::SetRootIsDecorated(bool Value)
{
    if (Value == FRootDecorated)
        return;
    FRootDecorated = Value;
    ScheduleLayout();
}

void TTreeViewWidget::ScheduleLayout()
{
    FRowHeight = 0;
    scheduleDelayedItemsLayout();
    viewport()->update();
}

// The scroll range and the paint follow once the event loop runs again, as
// many changes as there were. Asking whether a change is in sight would cost
// its depth each time, more than the deferred update of a change that is not.
void TTreeViewWidget::ExpansionChanged(TTreeItem *Item)
{
    Q_UNUSED(Item);
    TItemStore *s = Store();
    if (s && !s->ResetOpen())
        scheduleDelayedItemsLayout();
    if (FAccess)
        NoteTreeAccessExpansion(FAccess);
}

void TTreeViewWidget::reset()
{
    QAbstractItemView::reset();
    scheduleDelayedItemsLayout();
}

void TTreeViewWidget::rowsInserted(const QModelIndex &parent, int start, int end)
{
    QAbstractItemView::rowsInserted(parent, start, end);
    scheduleDelayedItemsLayout();
}

void TTreeViewWidget::rowsAboutToBeRemoved(const QModelIndex &parent, int start, int end)
{
    QAbstractItemView::rowsAboutToBeRemoved(parent, start, end);
    scheduleDelayedItemsLayout();
}

// ---- questions about rows ------------------------------------------------------

bool TTreeViewWidget::isExpanded(const QModelIndex &index) const
{
    const TTreeItem *item = ItemOf(index);
    return item && (item->State & TVIS_EXPANDED);
}

QModelIndex TTreeViewWidget::indexBelow(const QModelIndex &index) const
{
    const int row = rowOfIndex(index);
    return row < 0 ? QModelIndex() : indexOfRow(row + 1);
}

QModelIndex TTreeViewWidget::indexAbove(const QModelIndex &index) const
{
    const int row = rowOfIndex(index);
    return row < 1 ? QModelIndex() : indexOfRow(row - 1);
}

int TTreeViewWidget::shownRowCount() const
{
    TItemStore *s = Store();
    return s ? s->ShownCount() : 0;
}

QModelIndex TTreeViewWidget::indexOfRow(int row) const
{
    TItemStore *s = Store();
    return s ? IndexOf(s->ShownAt(row)) : QModelIndex();
}

int TTreeViewWidget::rowOfIndex(const QModelIndex &index) const
{
    TTreeItem *item = ItemOf(index);
    return item ? Store()->ShownRow(item) : -1;
}

int TTreeViewWidget::verticalOffset() const
{
    return verticalScrollBar()->value() * RowHeight();
}

QRect TTreeViewWidget::visualRect(const QModelIndex &index) const
{
    TTreeItem *item = ItemOf(index);
    const int row = item ? Store()->ShownRow(item) : -1;
    if (row < 0)
        return QRect();
    const int h = RowHeight();
    const int x = CellLeft(item);
    return QRect(x, (row - verticalScrollBar()->value()) * h, std::max(1, viewport()->width() - x), h);
}

QModelIndex TTreeViewWidget::indexAt(const QPoint &point) const
{
    TItemStore *s = Store();
    if (!s || point.y() < 0 || point.x() < 0 || point.x() >= viewport()->width())
        return QModelIndex();
    return IndexOf(s->ShownAt(verticalScrollBar()->value() + point.y() / RowHeight()));
}

QRegion TTreeViewWidget::visualRegionForSelection(const QItemSelection &selection) const
{
    QRegion region;
    for (const QItemSelectionRange &range : selection)
        for (const QModelIndex &i : range.indexes())
            region += visualRect(i);
    return region;
}

void TTreeViewWidget::setSelection(const QRect &rect, QItemSelectionModel::SelectionFlags command)
{
    // One row is selected at a time: the one under the end of the gesture.
    QModelIndex index = indexAt(rect.bottomRight());
    if (!index.isValid())
        index = indexAt(rect.topLeft());
    if (index.isValid())
        selectionModel()->select(index, command);
}

// ---- scrolling -------------------------------------------------------------------

void TTreeViewWidget::updateGeometries()
{
    TItemStore *s = Store();
    if (s && s->ResetOpen())
        return; // the rows are unknown until the reset ends; keep the position
    const int page = PageRows();
    const int total = s ? s->ShownCount() : 0;
    QScrollBar *bar = verticalScrollBar();
    bar->setSingleStep(1);
    bar->setPageStep(page);
    bar->setRange(0, std::max(0, total - page));
    horizontalScrollBar()->setRange(0, 0);
    QAbstractItemView::updateGeometries();
    ApplyPendingScroll();
}

void TTreeViewWidget::showEvent(QShowEvent *e)
{
    QAbstractItemView::showEvent(e);
    if (FPendingScroll.isValid())
        scheduleDelayedItemsLayout(); // the scroll range, then the waiting scroll
}

void TTreeViewWidget::ApplyPendingScroll()
{
    if (!FPendingScroll.isValid() || !isVisible() || viewport()->height() < RowHeight())
        return;
    const QModelIndex index = FPendingScroll;
    FPendingScroll = QPersistentModelIndex();
    scrollTo(index, FPendingHint);
}

void TTreeViewWidget::scrollContentsBy(int dx, int dy)
{
    Q_UNUSED(dx);
    Q_UNUSED(dy);
    viewport()->update();
    updateEditorGeometries();
}

void TTreeViewWidget::scrollTo(const QModelIndex &index, ScrollHint hint)
{
    TTreeItem *item = ItemOf(index);
    TItemStore *s = Store();
    if (!item || s->ResetOpen())
        return;
    FPendingScroll = QPersistentModelIndex();
    if (!isVisible()) {
        FPendingScroll = index;
        FPendingHint = hint;
        return;
    }
    executeDelayedItemsLayout(); // the scroll range must count the rows just opened
    const int row = s->ShownRow(item);
    if (row < 0)
        return;
    QScrollBar *bar = verticalScrollBar();
    const int top = bar->value();
    const int page = PageRows();
    int target = top;
    switch (hint) {
    case PositionAtTop: target = row; break;
    case PositionAtBottom: target = row - page + 1; break;
    case PositionAtCenter: target = row - page / 2; break;
    case EnsureVisible:
    default:
        if (row < top)
            target = row;
        else if (row >= top + page)
            target = row - page + 1;
        break;
    }
    bar->setValue(target);
}

QModelIndex TTreeViewWidget::moveCursor(CursorAction cursorAction, Qt::KeyboardModifiers modifiers)
{
    Q_UNUSED(modifiers);
    TItemStore *s = Store();
    if (!s || s->ResetOpen())
        return QModelIndex();
    executeDelayedItemsLayout();
    TTreeItem *current = ItemOf(currentIndex());
    const int row = current ? s->ShownRow(current) : -1;
    if (row < 0)
        return IndexOf(s->ShownAt(0));
    const int last = s->ShownCount() - 1;
    int target = row;
    switch (cursorAction) {
    case MoveUp:
    case MovePrevious: target = row - 1; break;
    case MoveDown:
    case MoveNext: target = row + 1; break;
    case MovePageUp: target = row - (PageRows() - 1); break;
    case MovePageDown: target = row + (PageRows() - 1); break;
    case MoveHome: target = 0; break;
    case MoveEnd: target = last; break;
    default: break; // left and right open, close and climb in the control
    }
    return IndexOf(s->ShownAt(std::clamp(target, 0, last)));
}

void TTreeViewWidget::keyboardSearch(const QString &search)
{
    // Typing selects the next shown item whose text starts with what was
    // typed in a quick run; the same letter again steps to the next such item.
    TItemStore *s = Store();
    if (search.isEmpty() || !s || s->ResetOpen() || s->ShownCount() == 0)
        return;
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    const bool sameRun = !FSearch.isEmpty() && now - FSearchAt < QApplication::keyboardInputInterval();
    FSearchAt = now;
    FSearch = sameRun ? FSearch + search : search;
    const bool stepping = FSearch.size() > 1 && FSearch.count(FSearch.front()) == FSearch.size();
    const QString wanted = stepping ? QString(FSearch.front()) : FSearch;
    TTreeItem *current = ItemOf(currentIndex());
    if (current && !s->IsVisible(current))
        current = nullptr;
    TTreeItem *first = s->ShownAt(0);
    TTreeItem *start = current ? ((sameRun && !stepping) ? current : s->NextVisible(current)) : first;
    if (!start)
        start = first;
    TTreeItem *t = start;
    do {
        if (s->TextOf(t).startsWith(wanted, Qt::CaseInsensitive)) {
            if (t != current)
                setCurrentIndex(IndexOf(t));
            return;
        }
        t = s->NextVisible(t);
        if (!t)
            t = first;
    } while (t != start);
}

// ---- painting ----------------------------------------------------------------------

void TTreeViewWidget::paintEvent(QPaintEvent *e)
{
    TItemStore *s = Store();
    if (!s || s->ResetOpen())
        return;
    FRowHeight = 0; // measured afresh for every frame
    QPainter painter(viewport());
    const int h = RowHeight();
    const int width = viewport()->width();
    const QRect area = e->rect();
    QStyleOptionViewItem option;
    initViewItemOption(&option);
    const int firstRow = verticalScrollBar()->value() + std::max(0, area.top()) / h;
    int y = (firstRow - verticalScrollBar()->value()) * h;
    for (TTreeItem *item = s->ShownAt(firstRow); item && y <= area.bottom(); item = s->NextVisible(item), y += h) {
        const int level = s->Level(item);
        const int x = FIndent * (level + (FRootDecorated ? 1 : 0));
        if (FOwner->FShowButtons && x > 0)
            DrawBranches(&painter, QRect(0, y, x, h), item, level);
        option.rect = QRect(x, y, std::max(1, width - x), h);
        const quint64 version = s->Version();
        itemDelegate()->paint(&painter, option, IndexOf(item));
        if (Store() != s || s->Version() != version || s->ResetOpen()) {
            viewport()->update(); // a custom-draw handler changed the tree: paint it anew
            return;
        }
    }
}

void TTreeViewWidget::DrawBranches(QPainter *painter, const QRect &rect, TTreeItem *Item, int Level) const
{
    // The style's branch primitive, innermost column first, as Qt's own tree
    // draws it: the item's column with its button, then one column per
    // ancestor with the line to the ancestor's next sibling.
    TItemStore *s = Store();
    QStyleOptionViewItem option;
    initViewItemOption(&option);
    QStyle::State extra = QStyle::State_None;
    if (isEnabled())
        extra |= QStyle::State_Enabled;
    if (hasFocus())
        extra |= QStyle::State_Active;
    const int outer = FRootDecorated ? 0 : 1;
    const int right = viewport()->width();
    QRect primitive(rect.right() + 1, rect.top(), FIndent, rect.height());
    TTreeItem *current = Item;
    for (int level = Level; level >= outer; --level, current = current->Parent) {
        primitive.moveLeft(primitive.left() - FIndent);
        if (primitive.left() >= right)
            continue; // off to the right: nothing to draw, the walk goes on
        option.rect = primitive;
        option.state = extra;
        if (s->NextSibling(current))
            option.state |= QStyle::State_Sibling;
        if (current == Item) {
            option.state |= QStyle::State_Item;
            if (s->HasButton(Item))
                option.state |= QStyle::State_Children;
            if (Item->State & TVIS_EXPANDED)
                option.state |= QStyle::State_Open;
        }
        style()->drawPrimitive(QStyle::PE_IndicatorBranch, &option, painter, this);
    }
}

// ---- events routed through the control ------------------------------------------------

bool TTreeViewWidget::event(QEvent *e)
{
    switch (e->type()) {
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::FocusIn:
    case QEvent::FocusOut: {
        bool result = false;
        if (FOwner->RouteQtEvent(this, e, result))
            return result;
        break;
    }
    default: break;
    }
    return QAbstractItemView::event(e);
}

bool TTreeViewWidget::viewportEvent(QEvent *e)
{
    switch (e->type()) {
    case QEvent::ToolTip: Guarded([&] { FOwner->ItemTipRequest(e); }); return true;
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove:
    case QEvent::Wheel:
    case QEvent::Paint:
    case QEvent::ContextMenu: {
        bool result = false;
        if (FOwner->RouteQtEvent(viewport(), e, result))
            return result;
        break;
    }
    default: break;
    }
    return QAbstractItemView::viewportEvent(e);
}

bool TTreeViewWidget::edit(const QModelIndex &index, EditTrigger trigger, QEvent *event)
{
    // Label edits open only through TVM_EDITLABEL, which asks first.
    if (!FOwner->FEditOpening)
        return false;
    return QAbstractItemView::edit(index, trigger, event);
}

void TTreeViewWidget::commitData(QWidget *editor)
{
    if (auto *e = qobject_cast<TInplaceEdit *>(editor)) {
        CommitPending = true;
        CommittedText = e->text();
    }
}

void TTreeViewWidget::closeEditor(QWidget *editor, QAbstractItemDelegate::EndEditHint hint)
{
    Q_UNUSED(hint);
    const bool committed = CommitPending;
    const QString text = CommittedText;
    CommitPending = false;
    CommittedText.clear();
    // Qt lets go of the editor first: what the end of the edit sets off (a
    // tree rebuilt from the dataset resets the model, which releases every
    // editor) must not find it still registered, nor may Qt be asked to
    // close an editor it has released already. The editor object lives on
    // until the event loop deletes it.
    QAbstractItemView::closeEditor(editor, QAbstractItemDelegate::NoHint);
    Guarded([&] { FOwner->EditorClosed(editor, committed, text); });
}

void TTreeViewWidget::timerEvent(QTimerEvent *e)
{
    if (e->timerId() == FOwner->FEditTimer) {
        killTimer(FOwner->FEditTimer);
        FOwner->FEditTimer = 0;
        HTREEITEM item = FOwner->FEditPending;
        FOwner->FEditPending = nullptr;
        if (item && FOwner->FStore && item == FOwner->FStore->Caret)
            Guarded([&] { FOwner->Perform(TVM_EDITLABEL, 0, LPARAM(item)); });
        return;
    }
    QAbstractItemView::timerEvent(e);
}

} // namespace qmv::treeview_p
