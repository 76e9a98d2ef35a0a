// The item store and the Qt model over it.
#include "platform/widgets/ttreeview_p.h"

#include <algorithm>
#include <new>

namespace qmv::treeview_p {

namespace {

// Families shorter than this are summed as they stand; a running-sum array
// would cost more to keep than it saves.
constexpr size_t kPrefixMin = 32;

} // namespace

TItemStore::TItemStore(TItemModel *Model) : FModel(Model) {}

// Records are built by placement new inside blocks, so their destructors have to be called by
// hand. A record's children are pushed before it is destroyed, since its child list is not
// readable afterwards.
TItemStore::~TItemStore()
{
    // Destroy every record without recursion (an explicit stack); the blocks
    // go with the store.
    std::vector<TTreeItem *> stack;
    if (FRoot.Children)
        for (TTreeItem *c : *FRoot.Children)
            stack.push_back(c);
    while (!stack.empty()) {
        TTreeItem *t = stack.back();
        stack.pop_back();
        if (t->Children)
            for (TTreeItem *c : *t->Children)
                stack.push_back(c);
        t->~TTreeItem();
    }
    // Records in the graveyard hang under no parent, so the walk from the root has not met them.
    for (TTreeItem *g : FGraveyard)
        g->~TTreeItem();
}

TTreeItem *TItemStore::NewRecord()
{
    return new (FRecords.Take()) TTreeItem;
}

// The text's bytes are not freed one by one, just counted as waste for a later packing. They must
// be counted before the destructor runs, while Item->Text can still be read.
void TItemStore::ReleaseRecord(TTreeItem *Item)
{
    FTextWaste += FTexts.BytesOf(Item->Text);
    Item->~TTreeItem();
    FRecords.Give(Item);
}

// Blocks can go only when no record lives in them, and records waiting in the graveyard still do,
// even with FCount at zero.
void TItemStore::ReleaseBlocksIfEmpty()
{
    if (FCount != 0 || !FGraveyard.empty())
        return;
    FRecords.Release();
    FTexts.Clear();
    FTextWaste = 0;
}

// The new span is stored in the item before packing, because packing moves the spans it finds in
// the records; a span held only in a local would be left pointing at the old place.
void TItemStore::SetTextOf(TTreeItem *Item, QStringView Text)
{
    const TTextArena::Span fresh = FTexts.Add(Text);
    FTextWaste += FTexts.BytesOf(Item->Text);
    Item->Text = fresh;
    PackTextsIfWasteful();
}

// Every live span has to be passed to move, so the walk covers the whole tree and then the
// graveyard, whose texts are still measured when those records are released.
void TItemStore::PackTextsIfWasteful()
{
    if (!FTexts.WorthPacking(FTextWaste))
        return;
    FTexts.Pack([this](const auto &move) {
        for (TTreeItem *t = FirstChild(&FRoot); t; t = Next(t))
            move(t->Text);
        for (TTreeItem *g : FGraveyard)
            move(g->Text);
    });
    FTextWaste = 0;
}

// Compares the handle with null, the special TVI_ values and the root, without reading the record
// behind it.
bool TItemStore::IsItem(HTREEITEM Item) const
{
    return Item && Item != TVI_ROOT && Item != TVI_FIRST && Item != TVI_LAST && Item != TVI_SORT && Item != &FRoot;
}

// Rows are numbered lazily. A change in the middle of a family just sets RowsDirty, and the first
// question renumbers all siblings in one pass, so a run of such changes costs one renumbering.
// Read a row through here, as Item->Row alone may be out of date.
int TItemStore::RowOf(TTreeItem *Item) const
{
    TTreeItem *p = Item->Parent;
    if (p && p->RowsDirty) {
        int r = 0;
        for (TTreeItem *c : *p->Children)
            c->Row = r++;
        p->RowsDirty = false;
    }
    return Item->Row;
}

// Relies on ChildAt answering null for a row past either end, as does PrevSibling, which asks for
// row -1 at the first child.
TTreeItem *TItemStore::NextSibling(TTreeItem *Item) const
{
    return Item->Parent ? ChildAt(Item->Parent, RowOf(Item) + 1) : nullptr;
}

TTreeItem *TItemStore::PrevSibling(TTreeItem *Item) const
{
    return Item->Parent ? ChildAt(Item->Parent, RowOf(Item) - 1) : nullptr;
}

// Preorder step through the whole tree, collapsed or not: the first child, else the next sibling
// of the nearest ancestor-or-self that has one. Null after the last item.
TTreeItem *TItemStore::Next(TTreeItem *Item) const
{
    if (TTreeItem *c = FirstChild(Item))
        return c;
    for (TTreeItem *t = Item; t && t != &FRoot; t = t->Parent)
        if (TTreeItem *s = NextSibling(t))
            return s;
    return nullptr;
}

// Reverse of Next: the deepest last descendant of the previous sibling, or the parent when there
// is none. The root is never handed out, so the first top-level item yields null.
TTreeItem *TItemStore::Prev(TTreeItem *Item) const
{
    TTreeItem *s = PrevSibling(Item);
    if (!s)
        return Item->Parent == &FRoot ? nullptr : Item->Parent;
    while (TTreeItem *l = LastChild(s))
        s = l;
    return s;
}

// Like Next, but enters children only below an expanded item. It expects a shown item to start
// from; from a hidden one it can return a hidden sibling.
TTreeItem *TItemStore::NextVisible(TTreeItem *Item) const
{
    if ((Item->State & TVIS_EXPANDED) && Item->ChildCount() > 0)
        return FirstChild(Item);
    for (TTreeItem *t = Item; t && t != &FRoot; t = t->Parent)
        if (TTreeItem *s = NextSibling(t))
            return s;
    return nullptr;
}

TTreeItem *TItemStore::PrevVisible(TTreeItem *Item) const
{
    TTreeItem *s = PrevSibling(Item);
    if (!s)
        return Item->Parent == &FRoot ? nullptr : Item->Parent;
    while ((s->State & TVIS_EXPANDED) && s->ChildCount() > 0)
        s = LastChild(s);
    return s;
}

TTreeItem *TItemStore::LastVisible() const
{
    TTreeItem *s = LastChild(&FRoot);
    while (s && (s->State & TVIS_EXPANDED) && s->ChildCount() > 0)
        s = LastChild(s);
    return s;
}

// Visible here means that every ancestor is expanded; the item's own state and the scroll position
// play no part.
bool TItemStore::IsVisible(const TTreeItem *Item) const
{
    for (const TTreeItem *p = Item->Parent; p && p != &FRoot; p = p->Parent)
        if (!(p->State & TVIS_EXPANDED))
            return false;
    return true;
}

// Top-level items are at level 0, as the root is not counted.
int TItemStore::Level(const TTreeItem *Item) const
{
    int level = 0;
    for (const TTreeItem *p = Item->Parent; p && p != &FRoot; p = p->Parent)
        ++level;
    return level;
}

// Inner counts the rows below an item as if it were expanded, so it survives a collapse.
// Collapsing an item with Inner 5 takes 5 rows from its parent's count, and expanding it adds the
// same 5 back without a recount.
void TItemStore::SetExpandedState(TTreeItem *Item, bool Expanded)
{
    if (bool(Item->State & TVIS_EXPANDED) == Expanded)
        return;
    if (Expanded)
        Item->State |= TVIS_EXPANDED;
    else
        Item->State &= ~TVIS_EXPANDED;
    // The rows below the item join or leave its parent's count.
    if (!FCountsStale && Item->Inner != 0 && Item->Parent) {
        const int delta = Expanded ? Item->Inner : -Item->Inner;
        PrefixAdd(Item->Parent, Item, delta);
        Bubble(Item->Parent, delta);
    }
}

// ---- row counting ------------------------------------------------------------

void TItemStore::Bubble(TTreeItem *Parent, int Delta)
{
    // The walk ends at the first collapsed ancestor. Only a long chain of
    // expanded items makes it long; opened from the top, such a chain would
    // cost its depth per item, so past a bound the counts go stale and the
    // next question recounts once.
    constexpr int kLongestWalk = 128;
    int steps = 0;
    for (TTreeItem *t = Parent;;) {
        // Even a collapsed item gets the change, since its Inner must be right when it is expanded
        // later; its ancestors do not see those rows, so the walk ends there.
        t->Inner += Delta;
        if (t == &FRoot || !(t->State & TVIS_EXPANDED))
            return;
        if (++steps > kLongestWalk) {
            FCountsStale = true;
            return;
        }
        TTreeItem *up = t->Parent;
        PrefixAdd(up, t, Delta);
        t = up;
    }
}

// A family without sums needs no update, as PrefixOf builds them from current weights when they
// are wanted.
void TItemStore::PrefixAdd(TTreeItem *Parent, TTreeItem *Child, int Delta)
{
    if (!Parent || !Parent->HasPrefix)
        return;
    FPrefix[Parent].Add(size_t(RowOf(Child)), Delta);
}

void TItemStore::DropPrefix(TTreeItem *Parent)
{
    if (!Parent->HasPrefix)
        return;
    FPrefix.erase(Parent);
    Parent->HasPrefix = false;
}

// Returns the running sums of a family, building them on first use. HasPrefix and not the presence
// of a map entry says whether they are built. The family must have at least one child.
TFenwickTree &TItemStore::PrefixOf(TTreeItem *Parent)
{
    TFenwickTree &f = FPrefix[Parent];
    if (Parent->HasPrefix)
        return f;
    const auto &kids = *Parent->Children;
    RowOf(kids.front()); // the sums are indexed by row
    f.Build(kids.size(), [&kids](size_t i) { return kids[i]->Weight(); });
    Parent->HasPrefix = true;
    return f;
}

// Adds up the shown rows taken by the children in front of Row, each child counting itself plus
// its rows below if expanded. With weights 1, 4 and 1, the answer for Row 2 is 5.
int TItemStore::WeightBefore(TTreeItem *Parent, int Row)
{
    if (Row <= 0)
        return 0;
    const auto &kids = *Parent->Children;
    if (kids.size() < kPrefixMin) {
        int s = 0;
        for (int i = 0; i < Row; ++i)
            s += kids[size_t(i)]->Weight();
        return s;
    }
    return PrefixOf(Parent).PrefixSum(size_t(Row));
}

// Every question about shown rows passes here first. It refuses while a reset is open and
// otherwise recounts the tree once if the counts went stale, so callers may read Inner after a
// true.
bool TItemStore::CountsCurrent()
{
    if (FResetOpen)
        return false;
    if (!FCountsStale)
        return true;
    // The flags have to fall together with the sums; a flag left set would make PrefixOf return an
    // empty tree as if it were built.
    for (auto &entry : FPrefix)
        const_cast<TTreeItem *>(entry.first)->HasPrefix = false;
    FPrefix.clear();
    // Children after their parents in `order`; summed from the back.
    std::vector<TTreeItem *> order;
    order.reserve(size_t(FCount) + 1);
    order.push_back(&FRoot);
    // The list grows while it is walked, so the loop goes by index; an iterator would not survive
    // the insert.
    for (size_t i = 0; i < order.size(); ++i) {
        TTreeItem *t = order[i];
        t->Inner = 0;
        if (t->Children)
            order.insert(order.end(), t->Children->begin(), t->Children->end());
    }
    // Going backwards, each record's Inner is complete before its weight is added to the parent.
    // Index 0 is the root, which has no parent.
    for (size_t i = order.size(); i-- > 1;)
        order[i]->Parent->Inner += order[i]->Weight();
    FCountsStale = false;
    return true;
}

int TItemStore::ShownCount()
{
    return CountsCurrent() ? FRoot.Inner : 0;
}

// Climbs to the root, adding at each level the rows of earlier siblings and one for the parent
// itself. If the top level is A, expanded with a1 and a2, then B, a2 gets 1 + 1 + 0 = 2 and B gets
// 3. Answers -1 for a hidden item or while a reset is open.
int TItemStore::ShownRow(TTreeItem *Item)
{
    if (!IsItem(Item) || !Item->Parent || !CountsCurrent() || !IsVisible(Item))
        return -1;
    int row = 0;
    for (TTreeItem *t = Item; t != &FRoot; t = t->Parent) {
        TTreeItem *p = t->Parent;
        row += WeightBefore(p, RowOf(t));
        if (p != &FRoot)
            ++row; // the parent's own row
    }
    return row;
}

// Inverse of ShownRow: picks the child whose rows cover r, then descends with what is left. For
// row 2 in a tree of A, expanded with a1 and a2, then B, A covers 3 rows, so r drops by A's own
// row to 1; a1 takes that one and a2 is left with r = 0.
TTreeItem *TItemStore::ShownAt(int Row)
{
    if (Row < 0 || !CountsCurrent() || Row >= FRoot.Inner)
        return nullptr;
    TTreeItem *p = &FRoot;
    int r = Row;
    for (;;) {
        if (!p->Children || p->Children->empty())
            return nullptr; // counts out of step: answer nothing rather than guess
        const auto &kids = *p->Children;
        const size_t n = kids.size();
        size_t k = 0;
        if (n < kPrefixMin) {
            while (k < n && r >= kids[k]->Weight())
                r -= kids[k++]->Weight();
        } else {
            // The last child whose rows start at or before r.
            k = PrefixOf(p).Seek(r, r);
        }
        if (k >= n)
            return nullptr;
        TTreeItem *c = kids[k];
        if (r == 0)
            return c;
        p = c;
        // The child's own row comes before its children's, so it is taken off before going down.
        r -= 1;
    }
}

// Recounts the tree independently and compares it with the stored Inner values and running sums;
// an empty string means they agree. Stale counts are not an error and are passed over. It costs a
// walk of the whole tree.
QString TItemStore::CheckCounts() const
{
    if (FResetOpen || FCountsStale)
        return QString();
    std::vector<const TTreeItem *> order{&FRoot};
    for (size_t i = 0; i < order.size(); ++i)
        if (order[i]->Children)
            order.insert(order.end(), order[i]->Children->begin(), order[i]->Children->end());
    std::unordered_map<const TTreeItem *, int> inner;
    for (size_t i = order.size(); i-- > 1;) {
        const TTreeItem *t = order[i];
        const int own = inner[t];
        inner[t->Parent] += 1 + ((t->State & TVIS_EXPANDED) ? own : 0);
    }
    for (const TTreeItem *t : order)
        if (t->Inner != inner[t])
            return QStringLiteral("record '%1' counts %2 rows below it, has %3")
                .arg(TextOf(t))
                .arg(t->Inner)
                .arg(inner[t]);
    for (const auto &[parent, f] : FPrefix) {
        if (!parent->HasPrefix || !parent->Children || f.Size() != parent->Children->size())
            return QStringLiteral("running sums of '%1' do not fit its family").arg(TextOf(parent));
        int sum = 0;
        for (size_t i = 0; i < parent->Children->size(); ++i) {
            sum += (*parent->Children)[i]->Weight();
            if (f.PrefixSum(i + 1) != sum)
                return QStringLiteral("running sums of '%1' are off at row %2").arg(TextOf(parent)).arg(i);
        }
    }
    return QString();
}

// The reset opens at the first structural change and not at the start of the batch, so a batch
// that changes nothing resets nothing. It must be called before the change, as beginResetModel has
// to come first.
void TItemStore::OpenResetIfBatching()
{
    if (FBatchDepth > 0 && !FResetOpen) {
        FResetOpen = true;
        FModel->beginResetModel();
    }
}

TTreeItem *TItemStore::Insert(TTreeItem *Parent, int Row, const TTVItem &Init)
{
    OpenResetIfBatching();
    if (!Parent->Children)
        Parent->Children = new std::vector<TTreeItem *>;
    auto &kids = *Parent->Children;
    // An out-of-range row is no error: anything past the end appends.
    Row = std::clamp(Row, 0, int(kids.size()));
    TTreeItem *item = NewRecord();
    item->Parent = Parent;
    if (Init.mask & TVIF_TEXT)
        item->Text = FTexts.Add(Init.pszText);
    if (Init.mask & TVIF_IMAGE)
        item->Image = Init.iImage;
    if (Init.mask & TVIF_SELECTEDIMAGE)
        item->SelectedImage = Init.iSelectedImage;
    // A stateMask of zero means that all state bits are taken. Selection and drop highlight are
    // stripped, because the store keeps those as the single records Caret and DropHilite.
    if (Init.mask & TVIF_STATE)
        item->State = Init.state & (Init.stateMask ? Init.stateMask : ~0u) & ~(TVIS_SELECTED | TVIS_DROPHILITED);
    if (Init.mask & TVIF_CHILDREN)
        item->CChildren = Init.cChildren != 0 ? 1 : 0;
    if (Init.mask & TVIF_PARAM)
        item->lParam = Init.lParam;
    if (!FResetOpen) {
        const QModelIndex parentIndex = FModel->IndexOf(Parent);
        FModel->beginInsertRows(parentIndex, Row, Row);
    }
    kids.insert(kids.begin() + Row, item);
    // An append to a family with clean rows knows its row at once and leaves the others valid. Any
    // other insert shifts siblings or joins an unnumbered family, so numbering waits for RowOf.
    const bool appended = Row == int(kids.size()) - 1 && !Parent->RowsDirty;
    if (appended)
        item->Row = Row;
    else
        Parent->RowsDirty = true;
    if (!FCountsStale) {
        if (appended && Parent->HasPrefix) {
            // One more running sum: the new weight plus the sums it covers.
            FPrefix[Parent].Append(1);
        } else {
            DropPrefix(Parent);
            // A family that grows long by appends (a load) gets its sums now,
            // while they are cheap, and keeps them as it grows: a question
            // after the load then reads no child of it.
            if (appended && kids.size() == kPrefixMin)
                PrefixOf(Parent);
        }
        Bubble(Parent, 1);
    }
    ++FCount;
    ++FVersion;
    // Views react inside endInsertRows and may ask for rows, so links, counts and FCount are
    // settled by then.
    if (!FResetOpen)
        FModel->endInsertRows();
    return item;
}

// Caret and DropHilite are cleared first so that neither points at a removed record. While a reset
// is open the record is parked in the graveyard until EndBatch; its null Parent makes IndexOf
// answer an invalid index for it.
void TItemStore::FreeRecord(TTreeItem *Item)
{
    if (Caret == Item)
        Caret = nullptr;
    if (DropHilite == Item)
        DropHilite = nullptr;
    if (FResetOpen) {
        Item->Parent = nullptr;
        Item->lParam = 0;
        FGraveyard.push_back(Item);
        return;
    }
    ReleaseRecord(Item);
}

void TItemStore::Remove(TTreeItem *Item)
{
    Q_ASSERT(Item->ChildCount() == 0);
    RemoveSubtree(Item);
}

// Row and weight are read before the unlinking, since the erase shifts the siblings and the walk
// below frees the item. The parent's sums are dropped because they are indexed by row.
void TItemStore::RemoveSubtree(TTreeItem *Item)
{
    OpenResetIfBatching();
    TTreeItem *p = Item->Parent;
    const int row = RowOf(Item);
    const int weight = Item->Weight();
    if (!FResetOpen)
        FModel->beginRemoveRows(FModel->IndexOf(p), row, row);
    p->Children->erase(p->Children->begin() + row);
    // After the erase, a row equal to the new size means that the last child went, and the other
    // rows still hold.
    if (row != int(p->Children->size()))
        p->RowsDirty = true;
    DropPrefix(p);
    if (!FCountsStale)
        Bubble(p, -weight);
    // Unlink and free the subtree without recursion.
    std::vector<TTreeItem *> stack{Item};
    int removed = 0;
    while (!stack.empty()) {
        TTreeItem *t = stack.back();
        stack.pop_back();
        if (t->Children)
            for (TTreeItem *c : *t->Children)
                stack.push_back(c);
        if (t->Children) {
            t->Children->clear();
        }
        // The sums are keyed by the record's address and CountsCurrent writes through those keys,
        // so the entry has to go before the record does.
        DropPrefix(t);
        ++removed;
        FreeRecord(t);
    }
    FCount -= removed;
    ++FVersion;
    if (!FResetOpen) {
        FModel->endRemoveRows();
        ReleaseBlocksIfEmpty();
    }
}

// Does nothing for a family already in order, which spares the views a layout change. Equal items
// keep their order. No Inner changes, as the family's total is the same in any order; its running
// sums are dropped.
void TItemStore::Sort(TTreeItem *Parent, const std::function<bool(TTreeItem *, TTreeItem *)> &Less)
{
    if (!Parent->Children || Parent->Children->size() < 2)
        return;
    auto &kids = *Parent->Children;
    if (std::is_sorted(kids.begin(), kids.end(), Less))
        return;
    const QModelIndex parentIndex = FResetOpen ? QModelIndex() : FModel->IndexOf(Parent);
    if (!FResetOpen)
        emit FModel->layoutAboutToBeChanged({QPersistentModelIndex(parentIndex)}, QAbstractItemModel::VerticalSortHint);
    QModelIndexList from, to;
    // Persistent indexes are collected after layoutAboutToBeChanged, as views may create theirs in
    // answer to that signal, and before the sort, while they still carry the old rows.
    if (!FResetOpen) {
        const QModelIndexList all = FModel->persistentIndexList();
        for (const QModelIndex &i : all)
            if (i.parent() == parentIndex)
                from.append(i);
    }
    std::stable_sort(kids.begin(), kids.end(), Less);
    DropPrefix(Parent);
    int r = 0;
    for (TTreeItem *c : kids)
        c->Row = r++;
    Parent->RowsDirty = false;
    ++FVersion;
    if (!FResetOpen) {
        for (const QModelIndex &i : from) {
            // The index keeps the record's pointer across the sort, so the new row can be read
            // straight from the record.
            auto *item = static_cast<TTreeItem *>(i.internalPointer());
            to.append(FModel->createIndex(item->Row, i.column(), item));
        }
        FModel->changePersistentIndexList(from, to);
        emit FModel->layoutChanged({QPersistentModelIndex(parentIndex)}, QAbstractItemModel::VerticalSortHint);
    }
}

// Closes one level of nesting; the outermost call alone ends the reset, and it returns true only
// if one was open. Parked records are released before endResetModel, at which point views start
// asking the model again.
bool TItemStore::EndBatch()
{
    if (FBatchDepth == 0 || --FBatchDepth > 0)
        return false;
    if (!FResetOpen)
        return false;
    FResetOpen = false;
    for (TTreeItem *g : FGraveyard)
        ReleaseRecord(g);
    FGraveyard.clear();
    FGraveyard.shrink_to_fit();
    ReleaseBlocksIfEmpty();
    FModel->endResetModel();
    return true;
}

// Walks the tree and checks parent links, row numbers, the record count and the caret, then the
// shown-row counts; an empty string means that all is in order. Row numbers are skipped in a
// family marked RowsDirty.
QString TItemStore::CheckInvariants() const
{
    int count = 0;
    std::vector<const TTreeItem *> stack{&FRoot};
    while (!stack.empty()) {
        const TTreeItem *t = stack.back();
        stack.pop_back();
        if (t != &FRoot)
            ++count;
        // Ends the walk early when links form a loop, which would otherwise never finish.
        if (count > FCount)
            return QStringLiteral("more records reachable than counted (%1)").arg(FCount);
        if (!t->Children)
            continue;
        int row = 0;
        for (const TTreeItem *c : *t->Children) {
            if (c->Parent != t)
                return QStringLiteral("record '%1' does not point back to its parent").arg(TextOf(c));
            if (!t->RowsDirty && c->Row != row)
                return QStringLiteral("record '%1' has row %2, stands at %3").arg(TextOf(c)).arg(c->Row).arg(row);
            ++row;
            stack.push_back(c);
        }
    }
    if (count != FCount)
        return QStringLiteral("count %1, reachable %2").arg(FCount).arg(count);
    if (Caret && Caret->Parent == nullptr)
        return QStringLiteral("caret on a removed record");
    return CheckCounts();
}

// ---- TItemModel --------------------------------------------------------------

TItemModel::TItemModel(TCustomTreeView *View) : QAbstractItemModel(View), FView(View) {}

// The root and records without a parent map to the invalid index, which is how Qt names the top of
// a model.
QModelIndex TItemModel::IndexOf(TTreeItem *Item) const
{
    if (!FStore || !Item || Item == FStore->Root() || !Item->Parent)
        return QModelIndex();
    return createIndex(FStore->RowOf(Item), 0, Item);
}

// The invalid index yields the root, so parent arguments need no special case; a caller that means
// a real row must check isValid itself.
TTreeItem *TItemModel::ItemAt(const QModelIndex &Index) const
{
    if (!FStore)
        return nullptr;
    if (!Index.isValid())
        return FStore->Root();
    return static_cast<TTreeItem *>(Index.internalPointer());
}

QModelIndex TItemModel::index(int row, int column, const QModelIndex &parent) const
{
    if (!FStore || column != 0 || (parent.isValid() && parent.column() != 0))
        return QModelIndex();
    TTreeItem *p = ItemAt(parent);
    TTreeItem *c = p ? FStore->ChildAt(p, row) : nullptr;
    return c ? createIndex(row, 0, c) : QModelIndex();
}

QModelIndex TItemModel::parent(const QModelIndex &child) const
{
    if (!FStore || !child.isValid())
        return QModelIndex();
    auto *item = static_cast<TTreeItem *>(child.internalPointer());
    TTreeItem *p = item->Parent;
    if (!p || p == FStore->Root())
        return QModelIndex();
    return createIndex(FStore->RowOf(p), 0, p);
}

int TItemModel::rowCount(const QModelIndex &parent) const
{
    if (!FStore || (parent.isValid() && parent.column() != 0))
        return 0;
    TTreeItem *p = ItemAt(parent);
    return p ? p->ChildCount() : 0;
}

int TItemModel::columnCount(const QModelIndex &parent) const
{
    Q_UNUSED(parent);
    return 1;
}

// Below the root HasButton decides, not the row count, so the two are separate questions for a
// view.
bool TItemModel::hasChildren(const QModelIndex &parent) const
{
    if (!FStore || (parent.isValid() && parent.column() != 0))
        return false;
    TTreeItem *p = ItemAt(parent);
    if (!p)
        return false;
    if (p == FStore->Root())
        return p->ChildCount() > 0;
    return FStore->HasButton(p);
}

// Serves the text alone; fonts, colours and images are settled by the control when it paints the
// item.
QVariant TItemModel::data(const QModelIndex &index, int role) const
{
    if (!FStore || !index.isValid())
        return QVariant();
    auto *item = static_cast<TTreeItem *>(index.internalPointer());
    switch (role) {
    case Qt::DisplayRole:
    case Qt::EditRole:
    case Qt::AccessibleTextRole: return FStore->TextOf(item);
    default: return QVariant();
    }
}

Qt::ItemFlags TItemModel::flags(const QModelIndex &index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags;
    Qt::ItemFlags f = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    if (!FView->ReadOnly())
        f |= Qt::ItemIsEditable;
    return f;
}

} // namespace qmv::treeview_p
