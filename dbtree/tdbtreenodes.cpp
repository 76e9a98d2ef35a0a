#include "dbtree/tdbtreenodes.h"

#include "dbtree/dbtr_bde.h"
#include "dbtree/tdbtreenodes_p.h"
#include "dbtree/tdbtreeview.h"
#include "platform/core/openaddressing.h"
#include "platform/db/tdataset.h"
#include "platform/db/tfield.h"

#include <QHash>
#include <QScopeGuard>
#include <QScopedValueRollback>
#include <QSet>
#include <algorithm>
#include <limits>
#include <new>
#include <stdexcept>

namespace qmv {

using dbtree_p::KeyClass;

// ---------------------------------------------------------------------------
// TPackedValue

void TPackedValue::Set(const Variant &Value)
{
    const TVarType type = Value.Type();
    switch (type) {
    case varNull: Free(); return;
    case varSmallint:
    case varInteger:
    case varInt64:
    case varBoolean:
    case varCurrency:
    case varDate:
    case varTime:
    case varDateTime: {
        constexpr qint64 limit = qint64(1) << 58;
        const qint64 raw = Value.RawInt();
        if (raw >= -limit && raw < limit) {
            Free();
            FBits = (quint64(raw) << 5) | (quint64(type) << 1) | 1u;
            return;
        }
        break;
    }
    default: break;
    }
    if (FBits && !(FBits & 1)) {
        *const_cast<Variant *>(Heap()) = Value;
        return;
    }
    auto *heap = new Variant(Value);
    static_assert(alignof(Variant) >= 2, "bit 0 of the address tells a heap value from one in place");
    Free();
    FBits = quint64(quintptr(heap));
}

// ---------------------------------------------------------------------------
// TDBTreeNode

TDBTreeNode *TDBTreeNode::Create(TDBTreeNodes *AOwner, const Variant &AKeyValue)
{
    TDBTreeNode *e = AOwner->Allocate();
    try {
        e->FKeyFieldValue.Set(AKeyValue);
    } catch (...) {
        AOwner->Release(e);
        throw;
    }
    AOwner->Insert(e);
    return e;
}

void TDBTreeNode::SetKeyFieldValue(const Variant &Value)
{
    if (FKeyFieldValue.Equals(Value))
        return;
    TDBTreeNodes *o = FOwner;
    o->Unlink(this);
    FKeyFieldValue.Set(Value);
    o->Insert(this);
}

void TDBTreeNode::SetParentValue(const Variant &Value)
{
    FParentValue.Set(Value);
}

void TDBTreeNode::SetTreeNode(TTreeNode *Value)
{
    if (Value == FTreeNode)
        return;
    FOwner->KeepListText(this);
    FOwner->SetItemOf(this, FTreeNode, Value);
}

QString TDBTreeNode::ListText() const
{
    if (FListTextIsItems && FTreeNode)
        return FTreeNode->Text();
    if (FOwnListText && FOwner)
        return FOwner->FListTexts.value(FNumber);
    return QString();
}

void TDBTreeNode::SetListText(const QString &Value)
{
    if (Value.isEmpty()) {
        if (FOwnListText)
            FOwner->FListTexts.remove(FNumber);
        FOwnListText = false;
    } else {
        FOwner->FListTexts.insert(FNumber, Value);
        FOwnListText = true;
    }
    FListTextIsItems = false;
}

int TDBTreeNode::Index() const
{
    FOwner->Settle();
    return FIndex;
}

TDBTreeNode::~TDBTreeNode()
{
    if (FOwnLook)
        delete FLook;
}

TDBTreeNode::TLook &TDBTreeNode::OwnLook()
{
    if (!FOwnLook) {
        FLook = new TLook(*FLook);
        FOwnLook = true;
    }
    return *const_cast<TLook *>(FLook);
}

void TDBTreeNode::SetBkColor(TColor Value)
{
    if (Value != FLook->BkColor)
        OwnLook().BkColor = Value;
}

void TDBTreeNode::SetFontColor(TColor Value)
{
    if (Value != FLook->FontColor)
        OwnLook().FontColor = Value;
}

void TDBTreeNode::SetFontStyle(TFontStyles Value)
{
    if (Value != FLook->FontStyle)
        OwnLook().FontStyle = Value;
}

void TDBTreeNode::SetFontName(const QString &Value)
{
    if (Value != FLook->FontName)
        OwnLook().FontName = Value;
}

void TDBTreeNode::SetIsCustomDraw(bool Value)
{
    if (Value == FIsCustomDraw)
        return;
    FIsCustomDraw = Value;
    FOwner->FCustomDrawCount += Value ? 1 : -1;
}

void TDBTreeNode::SetChildLoaded(bool Value)
{
    if (Value == FChildLoaded)
        return;
    FChildLoaded = Value;
    if (Value) {
        // A load that failed half way is not a load: the next expansion (or
        // path load) must read the children again.
        try {
            LoadChildren(false);
        } catch (...) {
            FChildLoaded = false;
            throw;
        }
    } else {
        DestroyChildren();
    }
}

void TDBTreeNode::LoadChildren(bool Recurse)
{
    TDBTreeView *view = FOwner->FDBTreeView;
    TDataSet *ds = view->FDataLink->DataSet();
    TField *parentField = view->FParentFieldObj;
    if (!ds || !parentField)
        return;
    const QString parentName = parentField->FieldName();
    TDBTreeNodes *owner = FOwner;

    const QScopedValueRollback busy(view->FBusy, true);
    TDataSetBracket bracket(ds);

    // One frame per entry whose run of children is being read; the explicit
    // stack keeps deep chains off the machine stack. A frame remembers where
    // in its run the cursor stood when it descended.
    struct Frame
    {
        TDBTreeNode *entry;
        TBookmark resume; // record of the run to continue from; empty before the run starts
    };
    std::vector<Frame> stack;
    const auto marks = qScopeGuard([&stack] {
        for (Frame &f : stack)
            f.entry->FLoading = false;
    });

    auto startRun = [&](TDBTreeNode *entry) -> bool {
        const bool found = DBTrDataSetLocate(ds, parentName, entry->KeyFieldValue(), {});
        if (entry->FTreeNode)
            entry->FTreeNode->SetHasChildren(found);
        return found;
    };

    FLoading = true;
    stack.push_back({this, TBookmark()});
    if (!startRun(this)) {
        FLoading = false;
        stack.pop_back();
        bracket.Restore();
        return;
    }
    while (!stack.empty()) {
        Frame &top = stack.back();
        TDBTreeNode *entry = top.entry;
        if (!top.resume.IsNull()) {
            ds->GotoBookmark(top.resume);
            top.resume = TBookmark();
            ds->Next();
        }
        bool descended = false;
        while (!ds->Eof() && entry->FKeyFieldValue.Equals(parentField->AsVariant())) {
            owner->RefreshRecord();
            TDBTreeNode *child = view->GetSeletectedDBTreeNode();
            // A refresh leaves a top-level item where it is; a record of this
            // run is a child of the entry whatever its item stood under.
            if (child && child != entry)
                owner->HangUnder(child, entry);
            if (Recurse) {
                if (child && !child->FLoading) {
                    stack.back().resume = ds->GetBookmark();
                    child->FLoading = true;
                    stack.push_back({child, TBookmark()});
                    if (startRun(child)) {
                        descended = true;
                        break;
                    }
                    child->FLoading = false;
                    stack.pop_back();
                    ds->GotoBookmark(stack.back().resume);
                    stack.back().resume = TBookmark();
                }
            }
            ds->Next();
        }
        if (descended)
            continue;
        stack.back().entry->FLoading = false;
        stack.pop_back();
    }
    // Items that stood at the top level for want of a parent find it among
    // the records just loaded.
    owner->HangStrays();
    bracket.Restore();
}

void TDBTreeNode::DestroyChildren()
{
    TDBTreeView *view = FOwner->FDBTreeView;
    if (view->FBusy)
        return;
    const QScopedValueRollback busy(view->FBusy, true);
    const QScopedValueRollback deleting(view->FDeleting, true);
    if (!FTreeNode)
        return;
    TNodeStructure nodes;
    view->GetNodeStructure(FTreeNode, nodes);
    std::vector<TDBTreeNode *> entries;
    entries.reserve(size_t(nodes.size()));
    for (qsizetype i = 1; i < nodes.size(); ++i)
        if (TDBTreeNode *e = FOwner->GetDBTreeNodeByTreeNode(nodes[i]))
            entries.push_back(e);
    TTreeNode *item = FTreeNode;
    item->DeleteChildren();
    FOwner->RemoveEntries(entries);
    item->SetHasChildren(true);
}

// ---------------------------------------------------------------------------
// TDBTreeNodes: storage and order

TDBTreeNodes::TDBTreeNodes(TDBTreeView *ATreeView)
    : FDBTreeView(ATreeView), FBlocks(new Blocks), FKeys(new KeyHash(FBlocks.get()))
{}

TDBTreeNodes::~TDBTreeNodes()
{
    Clear();
}

TDBTreeNode *TDBTreeNodes::Allocate()
{
    const TDBTreeNode::TLook *look = SharedLook(); // first: it may raise
    void *room = FBlocks->Take();
    const size_t id = FBlocks->IdOf(room);
    if (id >= std::numeric_limits<quint32>::max()) {
        FBlocks->Give(static_cast<TDBTreeNode *>(room));
        throw std::length_error("the tree registry holds as many entries as it can number");
    }
    TDBTreeNode *e = new (room) TDBTreeNode();
    e->FOwner = this;
    e->FLook = look;
    e->FNumber = quint32(id + 1);
    return e;
}

const TDBTreeNode::TLook *TDBTreeNodes::SharedLook()
{
    TDBTreeNode::TLook now;
    if (TFont *font = FDBTreeView ? FDBTreeView->Font() : nullptr) {
        now.FontColor = font->Color();
        now.FontStyle = font->Style();
        now.FontName = font->Name();
    }
    const TDBTreeNode::TLook *last = FLooks.empty() ? nullptr : FLooks.back().get();
    if (!last || last->BkColor != now.BkColor || last->FontColor != now.FontColor || last->FontStyle != now.FontStyle
        || last->FontName != now.FontName)
        FLooks.push_back(std::make_unique<TDBTreeNode::TLook>(std::move(now)));
    return FLooks.back().get();
}

void TDBTreeNodes::Release(TDBTreeNode *Entry)
{
    if (Entry->FIsCustomDraw)
        --FCustomDrawCount;
    if (Entry->FStray) {
        FStrays.erase(std::find(FStrays.begin(), FStrays.end(), Entry));
        Entry->FStray = false;
    }
    if (Entry->FOwnListText) {
        FListTexts.remove(Entry->FNumber);
        Entry->FOwnListText = false;
    }
    Entry->FOwner = nullptr;
    if (FSweeping) {
        // Pointers to it may still sit in the sweep's list: keep the memory.
        FGraveyard.push_back(Entry);
        return;
    }
    Entry->~TDBTreeNode();
    FBlocks->Give(Entry);
}

bool TDBTreeNodes::Owns(const void *Entry) const
{
    return Entry && FBlocks->IsTaken(Entry) && static_cast<const TDBTreeNode *>(Entry)->FOwner == this;
}

bool TDBTreeNodes::HashAnswers(const Variant &Value) const
{
    return FKeyClass > 0 && KeyClass(Value) == FKeyClass;
}

void TDBTreeNodes::DisableHash()
{
    if (FKeyClass < 0)
        return;
    Settle();
    FKeys->Clear();
    FKeyClass = -1;
}

void TDBTreeNodes::Insert(TDBTreeNode *Entry)
{
    ++FCount;
    const Variant key = Entry->KeyFieldValue();
    if (FKeyClass == 0 && FCount == 1 && FList.empty() && FPending.empty())
        FKeyClass = KeyClass(key);
    if (FKeyClass > 0 && KeyClass(key) != FKeyClass)
        DisableHash();
    if (FKeyClass > 0 && !FKeys->InsertUnique(Entry))
        DisableHash(); // equal keys: only the binary search says which one is found
    if (FKeyClass > 0) {
        Entry->FIndex = PendingIndex(FPending.size());
        FPending.push_back(Entry);
        return;
    }
    InsertSorted(Entry);
}

// Places Entry where FindNearest says it belongs, keeping every position current.
void TDBTreeNodes::InsertSorted(TDBTreeNode *Entry)
{
    Settle();
    int pos = 0;
    // FCount already counts Entry; search among the others.
    --FCount;
    FindNearestSettled(Entry->KeyFieldValue(), pos);
    ++FCount;
    if (pos < 0)
        pos = 0;
    FList.insert(FList.begin() + pos, Entry);
    for (size_t i = size_t(pos); i < FList.size(); ++i)
        FList[i]->FIndex = int(i);
}

void TDBTreeNodes::Unlink(TDBTreeNode *Entry)
{
    if (FKeyClass > 0)
        FKeys->Remove(Entry);
    if (Entry->FIndex <= PendingIndex(0)) {
        const size_t slot = size_t(PendingIndex(0) - Entry->FIndex);
        TDBTreeNode *last = FPending.back();
        FPending[slot] = last;
        last->FIndex = PendingIndex(slot);
        FPending.pop_back();
    } else if (Entry->FIndex >= 0) {
        FList[size_t(Entry->FIndex)] = nullptr;
        ++FDead;
    }
    Entry->FIndex = -1;
    --FCount;
    if (FCount == 0) {
        FList.clear();
        FPending.clear();
        FDead = 0;
        FKeys->Clear();
        FKeyClass = 0;
    }
}

void TDBTreeNodes::Settle() const
{
    if (FPending.empty() && FDead == 0)
        return;
    if (FDead) {
        size_t w = 0;
        for (TDBTreeNode *e : FList)
            if (e)
                FList[w++] = e;
        FList.resize(w);
        FDead = 0;
    }
    if (!FPending.empty()) {
        // Pending entries exist only in hash mode: distinct keys of one kind
        // class, which VarCompare orders without raising.
        auto less = [](const TDBTreeNode *a, const TDBTreeNode *b) {
            qint64 x = 0, y = 0;
            if (a->FKeyFieldValue.Ordinal(x) && b->FKeyFieldValue.Ordinal(y))
                return x < y;
            return VarCompare(a->KeyFieldValue(), b->KeyFieldValue()) < 0;
        };
        // A read in key order leaves them sorted already; integer keys sort by
        // their raw value, which is what VarCompare compares.
        if (!std::is_sorted(FPending.begin(), FPending.end(), less)) {
            qint64 raw = 0;
            const bool ordinal = std::all_of(FPending.begin(), FPending.end(),
                                             [&raw](const TDBTreeNode *e) { return e->FKeyFieldValue.Ordinal(raw); });
            if (ordinal) {
                std::vector<std::pair<qint64, TDBTreeNode *>> keyed;
                keyed.reserve(FPending.size());
                for (TDBTreeNode *e : FPending) {
                    e->FKeyFieldValue.Ordinal(raw);
                    keyed.emplace_back(raw, e);
                }
                std::sort(keyed.begin(), keyed.end(), [](const auto &a, const auto &b) { return a.first < b.first; });
                for (size_t i = 0; i < keyed.size(); ++i)
                    FPending[i] = keyed[i].second;
            } else {
                std::sort(FPending.begin(), FPending.end(), less);
            }
        }
        if (FList.empty() || less(FList.back(), FPending.front())) {
            FList.insert(FList.end(), FPending.begin(), FPending.end());
        } else {
            std::vector<TDBTreeNode *> merged;
            merged.reserve(FList.size() + FPending.size());
            std::merge(FList.begin(), FList.end(), FPending.begin(), FPending.end(), std::back_inserter(merged), less);
            FList.swap(merged);
        }
        // The room a whole read reserved goes back; a child load's stays.
        if (FPending.capacity() > 65536)
            decltype(FPending)().swap(FPending);
        else
            FPending.clear();
    }
    for (size_t i = 0; i < FList.size(); ++i)
        FList[i]->FIndex = int(i);
}

TDBTreeNode *TDBTreeNodes::GetDBNodeFromIndex(int Index) const
{
    if (Index < 0 || Index >= FCount)
        return nullptr;
    Settle();
    return FList[size_t(Index)];
}

bool TDBTreeNodes::FindNearest(const Variant &Value, int &Index) const
{
    Settle();
    return FindNearestSettled(Value, Index);
}

// The binary search as the tree has always done it; the probe sequence decides
// which of two equal keys is found.
bool TDBTreeNodes::FindNearestSettled(const Variant &Value, int &Index) const
{
    Index = -1;
    const int n = FCount;
    if (n == 0 || Value.IsNull())
        return false;
    auto key = [this](int i) { return FList[size_t(i)]->KeyFieldValue(); };
    if (VarValuesGreater(key(0), Value))
        return false;
    if (VarValuesGreater(Value, key(n - 1))) {
        Index = n;
        return false;
    }
    int lo = 0, hi = n - 1, previous = -1;
    do {
        if (hi - lo == 1) {
            if (lo == previous)
                lo = hi;
            if (hi == previous)
                hi = lo;
        }
        const int probe = lo + (hi - lo) / 2;
        Index = probe;
        if (VarValuesEqual(Value, key(probe)))
            break;
        if (VarValuesGreaterOrEqual(Value, key(probe)))
            lo = probe;
        else
            hi = probe;
        previous = probe;
    } while (lo != hi);
    if (VarValuesEqual(Value, key(Index)))
        return true;
    if (Index < n - 1 && VarValuesGreaterOrEqual(Value, key(Index)))
        ++Index;
    return false;
}

TDBTreeNode *TDBTreeNodes::GetDBTreeNode(const Variant &Value) const
{
    if (Value.IsNull() || FCount == 0)
        return nullptr;
    if (HashAnswers(Value))
        return FKeys->Find(Value);
    if (FKeyClass == 1 && Value.IsString()) {
        // A text compares with numbers by its numeric value, or not at all;
        // read as the comparison reads it (an integer text stays exact).
        Variant number;
        return VarTextAsNumber(Value.RawString(), number) ? FKeys->Find(number) : nullptr;
    }
    int index = -1;
    if (FindNearest(Value, index))
        return FList[size_t(index)];
    return nullptr;
}

TTreeNode *TDBTreeNodes::GetTreeNode(const Variant &Value) const
{
    TDBTreeNode *e = GetDBTreeNode(Value);
    return e ? e->FTreeNode : nullptr;
}

TDBTreeNode *TDBTreeNodes::EntryOfItem(const TTreeNode *Node) const
{
    const quint32 n = Node ? TDBTreeView::NodeTag(Node) : 0;
    if (n == 0)
        return nullptr;
    TDBTreeNode *e = FBlocks->TakenAt(n - 1);
    return e && e->FOwner == this && e->FTreeNode == Node ? e : nullptr;
}

std::vector<TDBTreeNode *> TDBTreeNodes::WithItemsInKeyOrder(const std::vector<TDBTreeNode *> &Entries)
{
    std::vector<TDBTreeNode *> ready;
    for (TDBTreeNode *p : Entries)
        if (p->FTreeNode)
            ready.push_back(p);
    std::sort(ready.begin(), ready.end(),
              [](const TDBTreeNode *a, const TDBTreeNode *b) { return a->FIndex < b->FIndex; });
    return ready;
}

void TDBTreeNodes::SetItemOf(TDBTreeNode *Entry, TTreeNode *Old, TTreeNode *New)
{
    if (Old && EntryOfItem(Old) == Entry)
        TDBTreeView::SetNodeTag(Old, 0);
    // An item another entry holds already stays that entry's.
    const bool taken = New && EntryOfItem(New);
    Entry->FTreeNode = New;
    if (New && !taken)
        TDBTreeView::SetNodeTag(New, Entry->FNumber);
}

TDBTreeNode *TDBTreeNodes::GetDBTreeNodeByTreeNode(TTreeNode *Node) const
{
    if (!Node)
        return nullptr;
    if (FDBTreeView && FDBTreeView->Options().Contains(trUseNodeData)) {
        void *data = Node->Data();
        return Owns(data) ? static_cast<TDBTreeNode *>(data) : nullptr;
    }
    return EntryOfItem(Node);
}

int TDBTreeNodes::IndexOf(TTreeNode *Node) const
{
    if (!Node)
        return -1;
    TDBTreeNode *e = EntryOfItem(Node);
    return e ? e->Index() : -1;
}

Variant TDBTreeNodes::GetKeyFieldValue(TTreeNode *Node) const
{
    TDBTreeNode *e = GetDBTreeNodeByTreeNode(Node);
    return e ? e->KeyFieldValue() : Variant();
}

Variant TDBTreeNodes::GetParentValue(TTreeNode *Node) const
{
    TDBTreeNode *e = GetDBTreeNodeByTreeNode(Node);
    return e ? e->ParentValue() : Variant();
}

Variant TDBTreeNodes::GetMaxKeyFieldValue() const
{
    if (FCount == 0)
        return Variant();
    Settle();
    return FList.back()->KeyFieldValue();
}

void TDBTreeNodes::ItemDestroyed(TTreeNode *Node)
{
    if (!Node)
        return;
    // Every entry that still names the item lets go of it.
    if (TDBTreeNode *e = EntryOfItem(Node)) {
        KeepListText(e);
        TDBTreeView::SetNodeTag(Node, 0);
        e->FTreeNode = nullptr;
    }
}

void TDBTreeNodes::ItemTextChanging(TTreeNode *Node)
{
    if (TDBTreeNode *e = Node ? EntryOfItem(Node) : nullptr)
        KeepListText(e);
}

void TDBTreeNodes::ShareListText(TDBTreeNode *Entry, const QString &Text)
{
    TTreeNode *item = Entry->FTreeNode;
    if (item && EntryOfItem(item) == Entry && item->Text() == Text) {
        Entry->SetListText(QString());
        Entry->FListTextIsItems = true;
    } else {
        Entry->SetListText(Text);
    }
}

bool TDBTreeNodes::ShareItemText(TDBTreeNode *Entry)
{
    // Only the entry its item names is told of the item's text changes.
    if (!Entry->FTreeNode || EntryOfItem(Entry->FTreeNode) != Entry)
        return false;
    Entry->SetListText(QString());
    Entry->FListTextIsItems = true;
    return true;
}

void TDBTreeNodes::PrefetchKey(const Variant &Key) const
{
    if (HashAnswers(Key))
        FKeys->Prefetch(Key);
}

void TDBTreeNodes::KeepListText(TDBTreeNode *Entry)
{
    if (!Entry->FListTextIsItems)
        return;
    Entry->SetListText(Entry->FTreeNode ? Entry->FTreeNode->Text() : QString());
}

// Removes entries (already chosen) from the list and frees them; their items
// are the caller's business.
void TDBTreeNodes::RemoveEntries(const std::vector<TDBTreeNode *> &Entries)
{
    for (TDBTreeNode *e : Entries) {
        if (e->FOwner != this)
            continue;
        if (e->FTreeNode)
            SetItemOf(e, e->FTreeNode, nullptr);
        Unlink(e);
        Release(e);
    }
}

// ---------------------------------------------------------------------------
// TDBTreeNodes: per-record work

namespace {

// True when Candidate lies in the subtree of Item (Item itself included).
bool IsInSubtree(TTreeNode *Candidate, TTreeNode *Item)
{
    for (TTreeNode *p = Candidate; p; p = p->Parent())
        if (p == Item)
            return true;
    return false;
}

} // namespace

void TDBTreeNodes::RefreshRecord()
{
    TDBTreeView *view = FDBTreeView;
    // Cleared before the buffer count is adjusted, on the early way out too.
    std::optional<QScopedValueRollback<bool>> refreshing(std::in_place, view->FRefreshingRecord, true);
    TField *keyField = view->FKeyFieldObj;
    TField *parentField = view->FParentFieldObj;
    const qint64 seq = FDeferring ? FReadSeq++ : 0;
    const Variant key = keyField->AsVariant();
    if (key.IsNull())
        return;
    const Variant parentValue = parentField ? parentField->AsVariant() : Variant();
    // Both lookups miss the cache at a million entries: the parent's slot is
    // asked for first, so that its miss overlaps the key's.
    if (HashAnswers(parentValue))
        FKeys->Prefetch(parentValue);
    // A read in key order of consecutive integer keys (the natural order of a
    // table keyed by a counter) looks up the next keys on the next records:
    // the slot of the key after next is asked for now, and the entry of the
    // next one (a reload finds it there), so that their misses overlap this
    // record's work.
    // A reload goes deeper, one stage per record: the entry, its tree node
    // and the node's item record, which the comparison with the parent reads.
    if (FDeferring && key.IsOrdinal() && FKeyClass == 1 && key.RawInt() < std::numeric_limits<qint64>::max() - 4) {
        const TVarType type = key.Type();
        const qint64 k = key.RawInt();
        // Only while the keys do run on: a probe of a slot not asked for
        // before would wait for memory itself.
        const bool runsOn = FLastKey.has_value() && *FLastKey == k - 1;
        FLastKey = k;
        if (!runsOn) {
            FKeys->Prefetch(Variant::FromRawInt(type, k + 1));
        } else if (!FReloading) {
            FKeys->Prefetch(Variant::FromRawInt(type, k + 2));
            if (const TDBTreeNode *c = FKeys->Candidate(Variant::FromRawInt(type, k + 1)))
                c->PrefetchState();
        } else {
            FKeys->Prefetch(Variant::FromRawInt(type, k + 4));
            if (const TDBTreeNode *c = FKeys->Candidate(Variant::FromRawInt(type, k + 3)))
                c->PrefetchState();
            if (const TDBTreeNode *c = FKeys->Candidate(Variant::FromRawInt(type, k + 2)))
                if (const TTreeNode *n = c->FTreeNode)
                    QMV_PREFETCH(n);
            if (const TDBTreeNode *c = FKeys->Candidate(Variant::FromRawInt(type, k + 1)))
                if (const TTreeNode *n = c->FTreeNode)
                    QMV_PREFETCH(n->ItemId());
        }
    }
    TDBTreeNode *entry = GetDBTreeNode(key);
    if (view->IsHiddenDuplicate(entry, key, FDeferring))
        return; // another record with this key has the item
    TTreeNode *parentItem = GetTreeNode(parentValue);
    if (!entry) {
        entry = TDBTreeNode::Create(this, key);
        entry->FParentValue.Set(parentValue);
    }
    if (!entry->FKeyFieldValue.Equals(key))
        entry->SetKeyFieldValue(key);
    if (!entry->FParentValue.Equals(parentValue))
        entry->FParentValue.Set(parentValue);

    const QString text = view->GetDisplayText();
    // The display text is the list field's own text: no need to read it twice.
    const bool plainText = view->FDisplayFields.isEmpty() && !view->OnSetDisplayItemText;
    TTreeNode *item = entry->FTreeNode;
    if (item) {
        TTreeNode *currentParent = item->Parent();
        if (currentParent && parentItem != currentParent) {
            if (parentItem && parentItem != item && !IsInSubtree(parentItem, item)) {
                parentItem->SetHasChildren(true);
                item->MoveTo(parentItem, naAddChild);
            } else {
                // No parent item, its own parent, or a parent below it (a
                // cycle in the parent links, broken here): the top level, as
                // a new view shows it. Left where it is, it would stand under
                // a record that is not its parent.
                item->MoveTo(nullptr, naAdd);
            }
        }
        if (item->Text() != text)
            item->SetText(text);
    } else {
        if (FDeferring && !parentItem && !parentValue.IsNull() && !VarValuesEqual(parentValue, key)) {
            // Its parent may still come: the item is made when the pass ends,
            // from what is read now.
            TDeferred d{entry, keyField->DataSet()->GetBookmark(), seq, FDeferredTexts.Add(text), -2, -2, false};
            if (TField *f = view->FImageIndexFieldObj)
                d.imageIndex = f->IsNull() ? -1 : f->AsInteger();
            if (TField *f = view->FStateIndexFieldObj)
                d.stateIndex = f->IsNull() ? -1 : f->AsInteger();
            // The list text waits with the display text for the item (no
            // string of its own per record meanwhile).
            if (TField *list = view->FListFieldObj) {
                d.listIsText = plainText;
                entry->SetListText(plainText ? QString() : list->Text());
            }
            FDeferred.push_back(std::move(d));
            entry->FRefreshed = true;
            entry->FRecordDeleted = false;
            refreshing.reset();
            AdjustBufferCount();
            return;
        }
        TTreeNodes *items = view->Items();
        item = parentItem ? items->AddChild(parentItem, text) : items->Add(nullptr, text);
        if (FDeferring && !parentItem)
            FTopCreated.emplace_back(seq, item);
        entry->SetTreeNode(item);
        if (view->OnAddNewItem)
            view->OnAddNewItem(nullptr, entry);
    }

    const TDBTreeViewOptions options = view->Options();
    if (options.Contains(trSmartRecordLoad) && entry->FTreeNode) {
        if (options.Contains(trCheckHasChildren) && parentField) {
            entry->FTreeNode->SetHasChildren(view->RecordHasChildren(entry->KeyFieldValue()));
        } else {
            entry->FTreeNode->SetHasChildren(true);
        }
    }
    if (TField *list = view->FListFieldObj)
        ShareListText(entry, plainText ? text : list->Text());
    if (entry->FTreeNode) {
        if (TField *f = view->FImageIndexFieldObj)
            entry->FTreeNode->SetImageIndex(f->IsNull() ? -1 : f->AsInteger());
        if (TField *f = view->FStateIndexFieldObj)
            entry->FTreeNode->SetStateIndex(f->IsNull() ? -1 : f->AsInteger());
        if (options.Contains(trUseNodeData))
            entry->FTreeNode->SetData(entry);
    }
    entry->FRefreshed = true;
    entry->FRecordDeleted = false;
    refreshing.reset();
    NoteIfWaiting(entry);

    AdjustBufferCount();
}

void TDBTreeNodes::AdjustBufferCount()
{
    TDataLink *link = FDBTreeView->FDataLink.get();
    if (FCount < 100 && FCount > link->BufferCount())
        link->SetBufferCount(FCount);
    else if (link->BufferCount() != 100)
        link->SetBufferCount(100);
}

void TDBTreeNodes::BeginRefreshRecord()
{
    Settle();
    for (TDBTreeNode *e : FList)
        e->FRefreshed = false;
}

// Moves every item below Item whose record was met in this reload to the top
// level, so that removing Item (whose record was not met) does not take them
// along.
void TDBTreeNodes::MoveAside(TTreeNode *Item)
{
    std::vector<TTreeNode *> rescue;
    std::vector<TTreeNode *> todo;
    for (TTreeNode *c = Item->GetFirstChild(); c; c = c->GetNextSibling())
        todo.push_back(c);
    while (!todo.empty()) {
        TTreeNode *n = todo.back();
        todo.pop_back();
        TDBTreeNode *e = EntryOfItem(n);
        if (e && e->FRefreshed) {
            rescue.push_back(n);
            continue;
        }
        for (TTreeNode *c = n->GetFirstChild(); c; c = c->GetNextSibling())
            todo.push_back(c);
    }
    if (rescue.empty())
        return;
    const QScopedValueRollback moving(FDBTreeView->FMoving, true);
    for (TTreeNode *n : rescue) {
        n->MoveTo(nullptr, naAdd);
        NoteIfWaiting(EntryOfItem(n));
    }
}

void TDBTreeNodes::EndRefreshRecord()
{
    TDBTreeView *view = FDBTreeView;
    const QScopedValueRollback busy(view->FBusy, true);
    Settle();
    std::vector<TDBTreeNode *> doomed;
    for (TDBTreeNode *e : FList)
        if (!e->FRefreshed)
            doomed.push_back(e);
    if (doomed.empty())
        return;
    {
        const QScopedValueRollback sweeping(FSweeping, true);
        struct Burial
        {
            TDBTreeNodes *o;
            ~Burial()
            {
                for (TDBTreeNode *e : o->FGraveyard) {
                    e->~TDBTreeNode();
                    o->FBlocks->Give(e);
                }
                o->FGraveyard.clear();
            }
        } burial{this};
        for (TDBTreeNode *e : doomed) {
            if (e->FOwner != this || e->FRefreshed)
                continue; // removed with an earlier one, or met by the sweep's own loading
            Delete(e);
        }
    }
}

void TDBTreeNodes::NoteIfWaiting(TDBTreeNode *Entry)
{
    if (!Entry || Entry->FStray)
        return;
    TDBTreeView *view = FDBTreeView;
    const TTreeNode *item = Entry->FTreeNode;
    if (!item || item->Parent() || !view->Options().Contains(trSmartRecordLoad))
        return;
    if (Entry->FParentValue.IsNull())
        return;
    const Variant parent = Entry->ParentValue();
    if (Entry->FKeyFieldValue.Equals(parent) || VarValuesEqual(parent, view->FRootValue))
        return;
    Entry->FStray = true;
    FStrays.push_back(Entry);
}

void TDBTreeNodes::HangUnder(TDBTreeNode *Child, TDBTreeNode *Parent)
{
    TTreeNode *item = Child->FTreeNode;
    TTreeNode *target = Parent->FTreeNode;
    if (!item || !target || item->Parent() == target || IsInSubtree(target, item))
        return;
    const QScopedValueRollback moving(FDBTreeView->FMoving, true);
    target->SetHasChildren(true);
    item->MoveTo(target, naAddChild);
}

void TDBTreeNodes::HangStrays()
{
    // A sweep removes what it does not keep; what it keeps it hangs itself.
    if (FStrays.empty() || FSweeping)
        return;
    std::vector<TDBTreeNode *> waiting;
    waiting.swap(FStrays);
    for (TDBTreeNode *e : waiting)
        e->FStray = false;
    for (TDBTreeNode *e : waiting) {
        if (e->FOwner != this || !e->FTreeNode || e->FTreeNode->Parent())
            continue;
        // Its parent may still come; a parent below it (a cycle in the
        // parent links) leaves it at the top level for good, and asking
        // again at every load would walk up that chain each time.
        TDBTreeNode *parent = GetDBTreeNode(e->ParentValue());
        if (!parent || !parent->FTreeNode)
            NoteIfWaiting(e);
        else if (parent != e)
            HangUnder(e, parent);
    }
}

void TDBTreeNodes::RefreshParents()
{
    TDBTreeView *view = FDBTreeView;
    Settle();
    // Items read before their parent stand at the top level. Hanging each under
    // its parent one by one, in list order, would carry ever larger subtrees
    // along a long chain; instead the moves are made parents first, so that
    // every item is carried at most once, and a cycle in the parent links is
    // broken where the list-order walk would have left it: at the member that
    // comes last in key order.
    struct Move
    {
        TDBTreeNode *entry;
        TTreeNode *target;
    };
    QHash<TTreeNode *, int> rootOf; // top-level item -> index in moves, or -1
    std::vector<Move> moves;
    // Only top-level items move. They are found from the view's top level,
    // usually a small part of the tree, and taken in list order.
    std::vector<std::pair<int, TDBTreeNode *>> topEntries;
    for (TTreeNode *n = view->Items()->GetFirstNode(); n; n = n->GetNextSibling())
        if (TDBTreeNode *e = EntryOfItem(n))
            topEntries.emplace_back(e->FIndex, e);
    std::sort(topEntries.begin(), topEntries.end(), [](const auto &a, const auto &b) { return a.first < b.first; });
    for (const auto &[index, e] : topEntries) {
        TTreeNode *item = e->FTreeNode;
        if (!e->FRefreshed || !item || item->Parent())
            continue;
        TTreeNode *target = GetTreeNode(e->ParentValue());
        if (!target || target == item)
            continue;
        rootOf.insert(item, int(moves.size()));
        moves.push_back({e, target});
    }
    if (moves.empty())
        return;

    // Top-level ancestor of an item as the tree stands now, with path memo.
    QHash<TTreeNode *, TTreeNode *> topOf;
    auto topLevelOf = [&topOf](TTreeNode *n) {
        std::vector<TTreeNode *> path;
        TTreeNode *p = n;
        TTreeNode *top = nullptr;
        while (p) {
            auto hit = topOf.constFind(p);
            if (hit != topOf.constEnd()) {
                top = *hit;
                break;
            }
            path.push_back(p);
            if (!p->Parent()) {
                top = p;
                break;
            }
            p = p->Parent();
        }
        for (TTreeNode *q : path)
            topOf.insert(q, top);
        return top;
    };
    // next[i]: the move whose item is the top-level ancestor of move i's target
    // (-1 when that ancestor stays where it is).
    const int m = int(moves.size());
    std::vector<int> next(size_t(m), -1);
    for (int i = 0; i < m; ++i) {
        TTreeNode *top = topLevelOf(moves[size_t(i)].target);
        next[size_t(i)] = rootOf.value(top, -1);
    }
    // Break cycles of the functional graph next[]: colour walk, iterative.
    std::vector<int> state(size_t(m), 0); // 0 new, 1 on the current path, 2 done
    std::vector<bool> stays(size_t(m), false);
    for (int s = 0; s < m; ++s) {
        if (state[size_t(s)])
            continue;
        std::vector<int> path;
        int v = s;
        while (v >= 0 && state[size_t(v)] == 0) {
            state[size_t(v)] = 1;
            path.push_back(v);
            v = next[size_t(v)];
        }
        if (v >= 0 && state[size_t(v)] == 1) {
            // v .. end of path is a cycle; the member last in list order stays.
            int keep = v;
            for (auto it = std::find(path.begin(), path.end(), v); it != path.end(); ++it)
                if (*it > keep)
                    keep = *it;
            stays[size_t(keep)] = true;
            next[size_t(keep)] = -1;
        }
        for (int p : path)
            state[size_t(p)] = 2;
    }
    // Depth of each move in the forest next[], parents first.
    std::vector<int> depth(size_t(m), -1);
    for (int s = 0; s < m; ++s) {
        std::vector<int> path;
        int v = s;
        while (v >= 0 && depth[size_t(v)] < 0) {
            path.push_back(v);
            v = next[size_t(v)];
        }
        int d = v >= 0 ? depth[size_t(v)] : -1;
        for (auto it = path.rbegin(); it != path.rend(); ++it)
            depth[size_t(*it)] = ++d;
    }
    std::vector<int> order;
    order.reserve(size_t(m));
    for (int i = 0; i < m; ++i)
        if (!stays[size_t(i)])
            order.push_back(i);
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) { return depth[size_t(a)] < depth[size_t(b)]; });

    const QScopedValueRollback moving(view->FMoving, true);
    for (int i : order) {
        const Move &mv = moves[size_t(i)];
        TTreeNode *item = mv.entry->FTreeNode;
        if (!item || item->Parent() || IsInSubtree(mv.target, item))
            continue;
        mv.target->SetHasChildren(true);
        item->MoveTo(mv.target, naAddChild);
    }
}

void TDBTreeNodes::NodeChangeParent(TTreeNode *Node, const Variant &NewParent)
{
    if (FChangingParent)
        return;
    TDBTreeNode *e = GetDBTreeNodeByTreeNode(Node);
    if (!e)
        return;
    if (!e->FParentValue.Equals(NewParent))
        e->FParentValue.Set(NewParent);
    TTreeNode *parentItem = GetTreeNode(NewParent);
    if (parentItem == Node->Parent())
        return;
    TDBTreeView *view = FDBTreeView;
    const QScopedValueRollback changing(FChangingParent, true);
    {
        const QScopedValueRollback moving(view->FMoving, true);
        if (parentItem && parentItem != e->FTreeNode) {
            if (!IsInSubtree(parentItem, Node)) {
                Node->SetFocused(false);
                parentItem->SetHasChildren(true);
                Node->MoveTo(parentItem, naAddChild);
            }
        } else {
            Node->MoveTo(nullptr, naAdd);
            NoteIfWaiting(e);
        }
    }
    view->Repaint();
}

void TDBTreeNodes::Delete(TDBTreeNode *Node)
{
    if (!Node || Node->FOwner != this)
        return;
    TDBTreeView *view = FDBTreeView;
    if (view->Options().Contains(trSmartRecordLoad))
        Node->LoadChildren(true);
    if (Node->FOwner != this)
        return;
    TTreeNode *item = Node->FTreeNode;
    std::vector<TDBTreeNode *> below;
    if (item && FSweeping) {
        MoveAside(item);
        // What is still below belongs to records not met either: it goes too.
        TNodeStructure nodes;
        view->TCustomAutoTreeView::GetNodeStructure(item, nodes);
        for (qsizetype i = 1; i < nodes.size(); ++i)
            if (TDBTreeNode *c = EntryOfItem(nodes[i]))
                below.push_back(c);
    }
    if (item)
        SetItemOf(Node, item, nullptr);
    Unlink(Node);
    RemoveEntries(below);
    if (item)
        item->Delete();
    Release(Node);
}

void TDBTreeNodes::Clear()
{
    Settle();
    std::vector<TDBTreeNode *> all;
    all.swap(FList);
    for (TDBTreeNode *e : all) {
        if (e->FIsCustomDraw)
            --FCustomDrawCount;
        e->FIsCustomDraw = false;
        e->~TDBTreeNode();
        FBlocks->Give(e);
    }
    FPending.clear();
    FStrays.clear();
    FDead = 0;
    FCount = 0;
    FKeys->Clear();
    FListTexts.clear();
    FKeyClass = 0;
    FCustomDrawCount = 0;
    if (!FSweeping && FGraveyard.empty() && FLooks.size() > 1)
        FLooks.erase(FLooks.begin(), FLooks.end() - 1); // no entry names the older looks now
    if (FDBTreeView)
        FDBTreeView->ClearItems();
}

QString TDBTreeNodes::CheckInvariants() const
{
    Settle();
    if (int(FList.size()) != FCount)
        return QStringLiteral("count %1 but %2 entries listed").arg(FCount).arg(FList.size());
    int customDraw = 0;
    QSet<TTreeNode *> items;
    for (size_t i = 0; i < FList.size(); ++i) {
        const TDBTreeNode *e = FList[i];
        if (!e || e->FOwner != this)
            return QStringLiteral("position %1 holds no entry of this registry").arg(i);
        if (e->FIndex != int(i))
            return QStringLiteral("entry %1 at position %2 has index %3")
                .arg(VarToStr(e->KeyFieldValue()))
                .arg(i)
                .arg(e->FIndex);
        if (i > 0 && VarValuesGreater(FList[i - 1]->KeyFieldValue(), e->KeyFieldValue()))
            return QStringLiteral("keys out of order at position %1").arg(i);
        if (e->FKeyFieldValue.IsNull())
            return QStringLiteral("entry with a Null key at position %1").arg(i);
        if (e->FIsCustomDraw)
            ++customDraw;
        if (e->FTreeNode) {
            if (items.contains(e->FTreeNode))
                return QStringLiteral("two entries share the item of key %1").arg(VarToStr(e->KeyFieldValue()));
            items.insert(e->FTreeNode);
            if (EntryOfItem(e->FTreeNode) != e)
                return QStringLiteral("item index misses key %1").arg(VarToStr(e->KeyFieldValue()));
        }
        if (FKeyClass > 0 && FKeys->Find(e->KeyFieldValue()) != e)
            return QStringLiteral("key index misses key %1").arg(VarToStr(e->KeyFieldValue()));
        if (GetDBTreeNode(e->KeyFieldValue()) == nullptr)
            return QStringLiteral("key %1 is not found").arg(VarToStr(e->KeyFieldValue()));
    }
    if (customDraw != FCustomDrawCount)
        return QStringLiteral("custom-draw count %1, entries %2").arg(FCustomDrawCount).arg(customDraw);
    if (FDBTreeView) {
        // Every item of the view is either an entry's item or carries none, and
        // every entry's item is in the view.
        TTreeNodes *all = FDBTreeView->Items();
        QSet<TTreeNode *> present;
        for (int i = 0; i < all->Count(); ++i)
            present.insert(all->Item(i));
        for (TTreeNode *n : items)
            if (!present.contains(n))
                return QStringLiteral("an entry refers to an item that is gone");
        if (FDBTreeView->Options().Contains(trUseNodeData))
            for (TTreeNode *n : present)
                if (n->Data() && !Owns(n->Data()))
                    return QStringLiteral("an item's data is no entry");
    }
    return QString();
}

} // namespace qmv
