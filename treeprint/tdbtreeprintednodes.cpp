#include "treeprint/tdbtreeprintednodes_p.h"

#include "platform/db/tdataset.h"
#include "treeprint/tdbtreeprintdataset.h"

#include <algorithm>
#include <numeric>


namespace qmv {

namespace treeprint {

bool VarValuesEqual(const Variant &a, const Variant &b)
{
    try {
        return VarCompare(a, b) == 0;
    } catch (...) {
        return false;
    }
}

bool VarValuesGreaterOrEqual(const Variant &a, const Variant &b)
{
    try {
        return VarCompare(a, b) >= 0;
    } catch (...) {
        return false;
    }
}

bool VarValuesGreater(const Variant &a, const Variant &b)
{
    try {
        return VarCompare(a, b) > 0;
    } catch (...) {
        return false;
    }
}

TKeyPosition BisectKeyList(int n, int a, int count)
{
    // Value against the key at index i: below a the key is less, in
    // [a, a + count) equal, above greater.
    const auto equalAt = [&](int i) { return i >= a && i < a + count; };
    const auto valueAtLeast = [&](int i) { return i < a + count; };
    if (n == 0 || (a == 0 && count == 0))
        return {false, -1}; // empty, or the first key is greater
    if (a == n)
        return {false, n}; // greater than the last key
    int lo = 0, hi = n - 1, probe = -1;
    do {
        if (hi - lo == 1) {
            if (lo == probe)
                lo = hi;
            if (hi == probe)
                hi = lo;
        }
        probe = lo + (hi - lo) / 2;
        if (equalAt(probe))
            break;
        if (valueAtLeast(probe))
            lo = probe;
        else
            hi = probe;
    } while (lo != hi);
    if (equalAt(probe))
        return {true, probe};
    if (probe < n - 1 && valueAtLeast(probe))
        return {false, probe + 1};
    return {false, probe};
}

} // namespace treeprint

using namespace treeprint;

namespace {

bool isIntegerKind(const Variant &v)
{
    return v.Type() == varSmallint || v.Type() == varInteger || v.Type() == varInt64;
}

// A total order for sorting the keys of one reading pass. Keys come from one
// field and so are of one kind (or Null); should two still not compare, they
// are ordered by kind so that the sort stays well defined.
bool keyLess(const Variant &a, const Variant &b)
{
    try {
        return VarCompare(a, b) < 0;
    } catch (...) {
        return a.Type() < b.Type();
    }
}

constexpr int kProgressStep = 16384;

} // namespace

TDBTreePrintedNodes::TDBTreePrintedNodes(TDBTreePrintDataSet *PrintDataSet, TDataSet *SourceDataSet)
    : FPrintDataSet(PrintDataSet), FSourceDataSet(SourceDataSet)
{
}

TDBTreePrintedNodes::~TDBTreePrintedNodes() { Clear(); }

void TDBTreePrintedNodes::Clear()
{
    FRootList.clear();
    FReadList.clear();
    FReadList.shrink_to_fit();
    FDistinctKeys.clear();
    FIntKeys.clear();
    FFenwick.clear();
    FCountsPlain.clear();
    FGroupHead.clear();
    FGroupLists.clear();
    FIntegerKeys = FNullKeys = false;
    FListed = FLiveCount = FNumberedCount = 0;
}

TDBTreePrintedNode *TDBTreePrintedNodes::ReadSlot(int Position) const
{
    if (Position < 0 || Position >= int(FReadList.size()))
        return nullptr;
    const TDBTreePrintedNode &n = FReadList[size_t(Position)];
    return n.FLive ? const_cast<TDBTreePrintedNode *>(&n) : nullptr;
}

// --- the key list ------------------------------------------------------------------

int TDBTreePrintedNodes::CountBelow(int Rank) const
{
    int sum = 0;
    for (int i = Rank; i > 0; i -= i & -i)
        sum += FFenwick[size_t(i)];
    return sum;
}

int TDBTreePrintedNodes::CountOf(int Rank) const { return FCountsPlain[size_t(Rank)]; }

void TDBTreePrintedNodes::CountAdd(int Rank)
{
    ++FCountsPlain[size_t(Rank)];
    for (int i = Rank + 1; i < int(FFenwick.size()); i += i & -i)
        ++FFenwick[size_t(i)];
}

int TDBTreePrintedNodes::RankAtIndex(int Index) const
{
    // the largest rank whose CountBelow is <= Index
    int pos = 0, rest = Index;
    int step = 1;
    while (step * 2 < int(FFenwick.size()))
        step *= 2;
    for (; step > 0; step /= 2)
        if (pos + step < int(FFenwick.size()) && FFenwick[size_t(pos + step)] <= rest) {
            pos += step;
            rest -= FFenwick[size_t(pos)];
        }
    return pos; // ranks are 0-based: Fenwick index pos + 1 holds rank pos
}

int TDBTreePrintedNodes::RankOf(const Variant &Value) const
{
    if (Value.IsNull() || FDistinctKeys.empty())
        return -1;
    if (FIntegerKeys && isIntegerKind(Value)) {
        const qint64 v = Value.RawInt();
        const auto it = std::lower_bound(FIntKeys.begin(), FIntKeys.end(), v);
        return it != FIntKeys.end() && *it == v ? int(it - FIntKeys.begin()) : -1;
    }
    // The generic path: a value of another kind (a string "5" against
    // integer keys) compares through the platform's conversion; one that
    // cannot be compared matches nothing.
    int lo = FNullKeys ? 1 : 0, hi = int(FDistinctKeys.size());
    try {
        while (lo < hi) {
            const int mid = lo + (hi - lo) / 2;
            const int c = VarCompare(FDistinctKeys[size_t(mid)], Value);
            if (c == 0)
                return mid;
            if (c < 0)
                lo = mid + 1;
            else
                hi = mid;
        }
    } catch (...) {
        return -1;
    }
    return -1;
}

TKeyPosition TDBTreePrintedNodes::Search(const Variant &Value, int listed) const
{
    if (listed == 0 || Value.IsNull())
        return {false, -1};
    const int rank = RankOf(Value);
    if (rank >= 0)
        return BisectKeyList(listed, CountBelow(rank), CountOf(rank));
    // Not among the keys: where it would stand. Only the found mark matters
    // to the callers (parent lookups); the index is the insertion point.
    int below = 0;
    try {
        below = FNullKeys ? CountOf(0) : 0;
        int lo = FNullKeys ? 1 : 0, hi = int(FDistinctKeys.size());
        while (lo < hi) {
            const int mid = lo + (hi - lo) / 2;
            if (VarCompare(FDistinctKeys[size_t(mid)], Value) < 0)
                lo = mid + 1;
            else
                hi = mid;
        }
        below = CountBelow(lo);
    } catch (...) {
        return {false, listed > 0 ? 0 : -1};
    }
    return BisectKeyList(listed, below, 0);
}

TKeyPosition TDBTreePrintedNodes::FindKeyPosition(const Variant &Value) const { return Search(Value, FListed); }

int TDBTreePrintedNodes::IndexOfKey(const Variant &Value) const
{
    const TKeyPosition p = FindKeyPosition(Value);
    return p.Found ? p.Index : -1;
}

TDBTreePrintedNode *TDBTreePrintedNodes::GroupNode(int Rank, int Offset) const
{
    const auto it = FGroupLists.find(Rank);
    const int node = it == FGroupLists.end() ? (Offset == 0 ? FGroupHead[size_t(Rank)] : -1)
                                             : it->second.at(size_t(Offset));
    return node < 0 ? nullptr : const_cast<TDBTreePrintedNode *>(&FReadList[size_t(node)]);
}

void TDBTreePrintedNodes::GroupInsert(int Rank, int Offset, int Node)
{
    int &head = FGroupHead[size_t(Rank)];
    if (head < 0) {
        head = Node;
        return;
    }
    auto it = FGroupLists.find(Rank);
    if (it == FGroupLists.end())
        it = FGroupLists.emplace(Rank, std::vector<int>{head}).first;
    it->second.insert(it->second.begin() + Offset, Node);
    head = it->second.front();
}

TDBTreePrintedNode *TDBTreePrintedNodes::KeyListNode(int Index) const
{
    if (Index < 0 || Index >= FListed)
        return nullptr;
    const int rank = RankAtIndex(Index);
    return GroupNode(rank, Index - CountBelow(rank));
}

Variant TDBTreePrintedNodes::GetLastKey() const
{
    const TDBTreePrintedNode *n = KeyListNode(FListed - 1);
    return n ? n->FKeyFieldValue : Variant();
}

// --- building -----------------------------------------------------------------------

void TDBTreePrintedNodes::AddRecords(const std::vector<std::pair<Variant, Variant>> &Records)
{
    Clear();
    FReadList.resize(Records.size());
    for (size_t i = 0; i < Records.size(); ++i) {
        TDBTreePrintedNode &n = FReadList[i];
        n.FNodes = this;
        n.FKeyFieldValue = Records[i].first;
        n.FParentValue = Records[i].second;
        n.FNumber = n.FReadPosition = int(i);
    }
    Construct();
}

// Builds the key list node by node in reading order, with the attachments a
// node gets when it is made: its parent, if a node of the parent key is in
// the list already (the node itself does not count).
void TDBTreePrintedNodes::Construct()
{
    const int n = int(FReadList.size());
    // distinct keys
    std::vector<int> order(static_cast<size_t>(n));
    std::iota(order.begin(), order.end(), 0);
    FIntegerKeys = std::all_of(FReadList.begin(), FReadList.end(),
                               [](const TDBTreePrintedNode &x) { return isIntegerKind(x.FKeyFieldValue); });
    if (FIntegerKeys) {
        std::sort(order.begin(), order.end(), [&](int x, int y) {
            return FReadList[size_t(x)].FKeyFieldValue.RawInt() < FReadList[size_t(y)].FKeyFieldValue.RawInt();
        });
    } else {
        std::stable_sort(order.begin(), order.end(), [&](int x, int y) {
            return keyLess(FReadList[size_t(x)].FKeyFieldValue, FReadList[size_t(y)].FKeyFieldValue);
        });
    }
    for (int i : order) {
        TDBTreePrintedNode &node = FReadList[size_t(i)];
        const bool same = !FDistinctKeys.empty()
                          && (FIntegerKeys ? FIntKeys.back() == node.FKeyFieldValue.RawInt()
                                           : VarValuesEqual(FDistinctKeys.back(), node.FKeyFieldValue)
                                                 || (FDistinctKeys.back().IsNull() && node.FKeyFieldValue.IsNull()));
        if (!same) {
            FDistinctKeys.push_back(node.FKeyFieldValue);
            if (FIntegerKeys)
                FIntKeys.push_back(node.FKeyFieldValue.RawInt());
        }
        node.FKeyRank = int(FDistinctKeys.size()) - 1;
    }
    FNullKeys = !FDistinctKeys.empty() && FDistinctKeys.front().IsNull();
    const int m = int(FDistinctKeys.size());
    FFenwick.assign(size_t(m) + 1, 0);
    FCountsPlain.assign(size_t(m), 0);
    FGroupHead.assign(size_t(m), -1);

    for (int i = 0; i < n; ++i) {
        TDBTreePrintedNode &node = FReadList[size_t(i)];
        node.FTree = i;
        // Insert at the position the search gives: a key equal to one in the
        // list goes before the equal node found; a null key to the front.
        const int rank = node.FKeyRank;
        int offset = 0;
        if (!node.FKeyFieldValue.IsNull()) {
            const TKeyPosition p = BisectKeyList(FListed, CountBelow(rank), CountOf(rank));
            offset = p.Found ? p.Index - CountBelow(rank) : 0;
        }
        GroupInsert(rank, offset, i);
        CountAdd(rank);
        ++FListed;
        ++FLiveCount;
        // The parent, looked up with the new node already in the list.
        node.FLevel = 0;
        const TKeyPosition p = Search(node.FParentValue, FListed);
        TDBTreePrintedNode *parent = p.Found ? KeyListNode(p.Index) : nullptr;
        if (parent && parent != &node) {
            AddChild(parent, &node);
            node.FTree = FindTree(parent->FReadPosition);
        } else {
            FRootList.push_back(&node);
        }
        if (OnProgress && (i + 1) % kProgressStep == 0)
            OnProgress(i + 1, n);
    }
}

void TDBTreePrintedNodes::AddChild(TDBTreePrintedNode *Parent, TDBTreePrintedNode *Child)
{
    if (Child == Parent)
        return;
    Parent->FChildren.push_back(Child);
    Child->FParentNode = Parent;
    Child->FLevel = Parent->FLevel + 1; // the subtree's levels are set once the structure is settled
}

int TDBTreePrintedNodes::FindTree(int Position)
{
    int r = Position;
    while (FReadList[size_t(r)].FTree != r)
        r = FReadList[size_t(r)].FTree;
    for (int p = Position; FReadList[size_t(p)].FTree != r;) { // path compression
        const int next = FReadList[size_t(p)].FTree;
        FReadList[size_t(p)].FTree = r;
        p = next;
    }
    return r;
}

// Levels of whole subtrees, by an explicit stack.
void TDBTreePrintedNodes::SetLevels(const std::vector<TDBTreePrintedNode *> &Tops)
{
    std::vector<TDBTreePrintedNode *> stack;
    for (TDBTreePrintedNode *top : Tops) {
        top->FLevel = 0;
        stack.push_back(top);
        while (!stack.empty()) {
            TDBTreePrintedNode *n = stack.back();
            stack.pop_back();
            for (TDBTreePrintedNode *c : n->FChildren) {
                c->FLevel = n->FLevel + 1;
                stack.push_back(c);
            }
        }
    }
}

void TDBTreePrintedNodes::Discard(TDBTreePrintedNode *Node)
{
    if (!Node->FLive)
        return;
    Node->FLive = false;
    Node->FChildren = {};
    Node->FKeyFieldValue = Variant();
    Node->FParentValue = Variant();
    --FLiveCount;
}

void TDBTreePrintedNodes::SortByNumber(std::vector<TDBTreePrintedNode *> &List)
{
    std::sort(List.begin(), List.end(),
              [](const TDBTreePrintedNode *a, const TDBTreePrintedNode *b) { return a->FNumber < b->FNumber; });
}

void TDBTreePrintedNodes::BuildStructure()
{
    // 1. Late parents: records whose parent was read after them.
    std::vector<TDBTreePrintedNode *> roots;
    roots.reserve(FRootList.size());
    for (TDBTreePrintedNode *root : FRootList) {
        const TKeyPosition p = FindKeyPosition(root->FParentValue);
        TDBTreePrintedNode *parent = p.Found ? KeyListNode(p.Index) : nullptr;
        if (parent && parent != root) {
            const int parentTree = FindTree(parent->FReadPosition);
            // a tree's representative is its top node, so the parent's tree
            // has this root at its top exactly when the parent hangs under it
            if (parentTree != root->FReadPosition) {
                AddChild(parent, root);
                const int rootTree = FindTree(root->FReadPosition);
                FReadList[size_t(rootTree)].FTree = parentTree; // the root's tree joins the parent's
                continue;
            }
            // the parent hangs under this root: attaching would close a cycle
        }
        roots.push_back(root);
    }
    FRootList = std::move(roots);
    SetLevels(FRootList);

    // 2. Root restriction: only the record with the root key and its descendants.
    if (!RootKey.IsNull()) {
        const TKeyPosition p = FindKeyPosition(RootKey);
        if (TDBTreePrintedNode *r = p.Found ? KeyListNode(p.Index) : nullptr) {
            std::vector<char> keep(FReadList.size(), 0);
            std::vector<TDBTreePrintedNode *> stack{r};
            while (!stack.empty()) {
                TDBTreePrintedNode *n = stack.back();
                stack.pop_back();
                keep[size_t(n->FReadPosition)] = 1;
                for (TDBTreePrintedNode *c : n->FChildren)
                    stack.push_back(c);
            }
            for (TDBTreePrintedNode &n : FReadList)
                if (!keep[size_t(n.FReadPosition)])
                    Discard(&n);
            r->FParentNode = nullptr;
            FRootList = {r};
            SetLevels(FRootList);
        }
    }

    // 3. Level limit: LevelCount levels, the top level counting as the first.
    if (LevelCount > 0) {
        const int last = LevelCount - 1;
        for (TDBTreePrintedNode &n : FReadList) {
            if (!n.FLive)
                continue;
            if (n.FLevel >= last)
                n.FChildren = {};
            if (n.FLevel > last)
                Discard(&n);
        }
    }

    // 4. Order: top nodes and every children list in reading order.
    SortByNumber(FRootList);
    for (TDBTreePrintedNode &n : FReadList)
        if (n.FLive && n.FChildren.size() > 1)
            SortByNumber(n.FChildren);

    // 5. Number depth-first, parents before children.
    Number();
}

void TDBTreePrintedNodes::Number()
{
    int counter = 1;
    std::vector<TDBTreePrintedNode *> stack;
    for (TDBTreePrintedNode *top : FRootList) {
        stack.push_back(top);
        while (!stack.empty()) {
            TDBTreePrintedNode *n = stack.back();
            stack.pop_back();
            n->FNumber = counter++;
            n->FNumbered = true;
            for (auto it = n->FChildren.rbegin(); it != n->FChildren.rend(); ++it)
                stack.push_back(*it);
        }
    }
    FNumberedCount = counter - 1;
    Q_ASSERT(FNumberedCount == FLiveCount);
}

std::vector<TDBTreePrintedNode *> TDBTreePrintedNodes::PrintedOrder() const
{
    std::vector<TDBTreePrintedNode *> out(size_t(FNumberedCount), nullptr);
    for (const TDBTreePrintedNode &n : FReadList)
        if (n.FLive && n.FNumbered)
            out[size_t(n.FNumber - 1)] = const_cast<TDBTreePrintedNode *>(&n);
    return out;
}

// --- the fill -----------------------------------------------------------------------

void TDBTreePrintedNodes::Fill()
{
    Clear();
    if (!FPrintDataSet || !FSourceDataSet)
        return;
    TField *keyField = FSourceDataSet->FindField(FPrintDataSet->KeyField());
    TField *parentField = FSourceDataSet->FindField(FPrintDataSet->ParentField());
    if (!keyField || !parentField)
        return;

    Variant &rootKey = FPrintDataSet->FRootKey;
    if (!rootKey.IsNull()) {
        switch (keyField->DataType()) {
        case ftSmallint: rootKey = VarAsType(rootKey, varSmallint); break;
        case ftInteger: case ftWord: case ftAutoInc: rootKey = VarAsType(rootKey, varInteger); break;
        case ftFloat: case ftCurrency: rootKey = VarAsType(rootKey, varDouble); break;
        default: rootKey = VarAsType(rootKey, varString); break;
        }
    }
    RootKey = rootKey;
    LevelCount = FPrintDataSet->LevelCount();

    // Restored in reverse order on every way out: the source back on its
    // record, then the source's controls, then the print dataset's.
    TControlsDisabler printControls(FPrintDataSet);
    TControlsDisabler sourceControls(FSourceDataSet);
    TBookmarkKeeper sourceRecord(FSourceDataSet);
    try {
        // reading pass
        std::vector<std::pair<Variant, Variant>> records;
        const qint64 total = FSourceDataSet->RecordCount();
        records.reserve(size_t(std::max<qint64>(total, 0)));
        for (FSourceDataSet->First(); !FSourceDataSet->Eof(); FSourceDataSet->Next()) {
            records.emplace_back(keyField->AsVariant(), parentField->AsVariant());
            if (OnProgress && records.size() % kProgressStep == 0)
                OnProgress(qint64(records.size()), total);
        }
        AddRecords(records);
        records = {};
        BuildStructure();
        WritePass();
    } catch (...) {
        // an edit the error interrupted is not left pending on the print dataset
        if (FPrintDataSet->State() == dsEdit || FPrintDataSet->State() == dsInsert)
            Guarded([this] { FPrintDataSet->Cancel(); });
        throw;
    }
}

namespace {

// The rows may go straight to the engine table when nothing could tell the
// difference from the Append/Post, GotoRecord/Edit/Post sequence: no handler
// of the print dataset that the sequence would run, no calculated or lookup
// fields to recompute, and every written field a plain, bound, writable data
// field without OnValidate or OnChange. The data links hear nothing either
// way while the fill keeps the controls disabled.
bool canWriteDirectly(const TDBTreePrintDataSet *print, const std::vector<TField *> &written)
{
    if (print->BeforeInsert || print->AfterInsert || print->OnNewRecord || print->BeforeEdit || print->AfterEdit
        || print->BeforePost || print->AfterPost || print->BeforeScroll || print->AfterScroll || print->OnCalcFields
        || print->BeforeCancel || print->AfterCancel || !print->CanModify() || print->State() != dsBrowse)
        return false;
    for (const TField *f : print->FieldList())
        if (f->FieldKind() != fkData)
            return false;
    for (const TField *f : written)
        if (f->FieldNo() <= 0 || f->FieldNo() > print->FieldDefs().Count() || f->ReadOnly() || f->OnValidate
            || f->OnChange)
            return false;
    return true;
}

} // namespace

void TDBTreePrintedNodes::WritePass()
{
    TDBTreePrintDataSet *print = FPrintDataSet;
    FSourceDataSet->First();
    // The print fields that take a source value: all but the three extra
    // ones, which are always the last three.
    const int count = print->FieldCount();
    const int copied = std::max(0, count - 3);
    std::vector<std::pair<TField *, TField *>> copies; // (print field, source field or none)
    copies.reserve(size_t(copied));
    for (int i = 0; i < copied; ++i) {
        TField *f = print->Fields(i);
        copies.emplace_back(f, FSourceDataSet->FindField(f->FieldName()));
    }
    TField *levelField = print->FindField(QString::fromLatin1(kPrintLevelField));
    TField *recNoField = print->FindField(QString::fromLatin1(kPrintRecNoField));
    TField *hasChildrenField = print->FindField(QString::fromLatin1(kPrintHasChildrenField));

    std::vector<TField *> written;
    for (const auto &c : copies)
        written.push_back(c.first);
    for (TField *f : {levelField, recNoField, hasChildrenField})
        if (f)
            written.push_back(f);
    const bool direct = canWriteDirectly(print, written);

    if (direct) {
        print->AppendBlankRows(FNumberedCount);
    } else {
        for (int i = 0; i < FNumberedCount; ++i) {
            print->Append();
            print->Post();
        }
    }

    std::vector<Variant> row; // direct path: the values by column, reused for every record
    if (direct)
        row.resize(size_t(print->FieldDefs().Count()));
    const auto column = [](const TField *f) { return size_t(f->FieldNo() - 1); };
    int lastWritten = 0;
    const int readCount = int(FReadList.size());
    for (int r = 1; !FSourceDataSet->Eof(); ++r) {
        if (r > readCount)
            break; // the source yields more records than it did while reading: they are not printed
        if (const TDBTreePrintedNode *node = ReadSlot(r - 1)) {
            if (node->FLevel > print->FDeepestLevel)
                print->FDeepestLevel = node->FLevel;
            if (direct) {
                // the same values the field writes would store: converted by the field
                for (const auto &[target, source] : copies)
                    row[column(target)] = source ? target->ConvertValue(source->AsVariant()) : Variant();
                if (levelField)
                    row[column(levelField)] = levelField->ConvertValue(Variant(node->FLevel));
                if (recNoField)
                    row[column(recNoField)] = recNoField->ConvertValue(Variant(node->FNumber));
                if (hasChildrenField)
                    row[column(hasChildrenField)] = hasChildrenField->ConvertValue(Variant(node->HasChildren()));
                print->WriteRow(node->FNumber, row);
                lastWritten = node->FNumber;
            } else {
                print->GotoRecord(node->FNumber);
                print->Edit();
                for (const auto &[target, source] : copies)
                    target->Assign(source);
                if (levelField)
                    levelField->SetAsInteger(node->FLevel);
                if (recNoField)
                    recNoField->SetAsInteger(node->FNumber);
                if (hasChildrenField)
                    hasChildrenField->SetAsBoolean(node->HasChildren());
                print->Post();
            }
        }
        FSourceDataSet->Next();
        if (OnProgress && r % kProgressStep == 0)
            OnProgress(r, readCount);
    }
    // The dataset ends where the record-by-record path leaves it: on the last
    // row written, else on the last blank row appended.
    if (direct && FNumberedCount > 0)
        print->GotoRecord(lastWritten > 0 ? lastWritten : FNumberedCount);
}

} // namespace qmv
