#include "platform/db/tcacheddataset.h"

#include "platform/core/openaddressing.h"
#include "platform/core/textarena.h"
#include "platform/db/tfilterexpression_p.h"

#include <QHash>
#include <QScopeGuard>
#include <QScopedValueRollback>
#include <QVarLengthArray>
#include <algorithm>
#include <numeric>
#include <span>

namespace qmv {

// --- columns -------------------------------------------------------------------------

class TCacheColumn
{
public:
    explicit TCacheColumn(TVarType kind) : FKind(kind) {}
    virtual ~TCacheColumn() = default;
    virtual Variant Get(qint32 slot) const = 0;
    // Get(slot) == v, without making the value where the column can help it.
    virtual bool Equals(qint32 slot, const Variant &v) const { return Get(slot) == v; }
    virtual void Set(qint32 slot, const Variant &v) = 0; // v is Null or of FKind
    virtual void Append(const Variant &v) = 0;
    virtual void Reserve(qsizetype n) = 0;
    virtual void Clear() = 0;
    virtual void Truncate(qint32 n) = 0; // keeps slots below n
    // n more slots, all Null
    virtual void AppendNulls(qint32 n)
    {
        for (qint32 i = 0; i < n; ++i)
            Append(Variant());
    }
    TVarType Kind() const { return FKind; }
    // Asks the processor for the memory a read of slot touches (see
    // TDataSet::PrefetchBookmark): where the value is, or with contents what
    // it points to. slot is a slot of the column.
    virtual void Prefetch(qint32 slot, bool contents) const
    {
        (void)slot;
        (void)contents;
    }
    // The largest value of the column, Null when every slot is Null, for a
    // column that can answer without reading every slot; false otherwise.
    // Slots of deleted records hold Null, so they never count.
    virtual bool Max(Variant &Result) const
    {
        (void)Result;
        return false;
    }
    // For a column whose values order as raw integers do (one integer kind),
    // true and the slot's raw value in Value, or true and IsNull set for a
    // Null slot; false for any other column. Lets a sort compare integers
    // instead of making two Variants a comparison.
    // Get(slot) appended to Out when it is a string or Null; false otherwise.
    virtual bool AppendString(qint32 slot, QString &Out) const
    {
        (void)slot;
        (void)Out;
        return false;
    }
    virtual bool RawOrderKey(qint32 slot, qint64 &Value, bool &IsNull) const
    {
        (void)slot;
        (void)Value;
        (void)IsNull;
        return false;
    }

protected:
    TVarType FKind;
};

namespace {

class TNullBits
{
public:
    bool Test(qint32 i) const { return (FBits[size_t(i) >> 6] >> (i & 63)) & 1u; }
    void Prefetch(qint32 i) const { __builtin_prefetch(FBits.data() + (size_t(i) >> 6)); }
    void Assign(qint32 i, bool null)
    {
        const std::uint64_t m = std::uint64_t(1) << (i & 63);
        if (null)
            FBits[size_t(i) >> 6] |= m;
        else
            FBits[size_t(i) >> 6] &= ~m;
    }
    void Append(qint32 i, bool null)
    {
        if ((size_t(i) >> 6) >= FBits.size())
            FBits.push_back(0);
        Assign(i, null);
    }
    // Slots from..to-1 become Null (they are the last ones).
    void AppendNulls(qint32 from, qint32 to)
    {
        FBits.resize((size_t(to) + 63) >> 6);
        for (qint32 i = from; i < to && (i & 63); ++i)
            Assign(i, true);
        for (size_t w = (size_t(from) + 63) >> 6; w < FBits.size(); ++w)
            FBits[w] = ~std::uint64_t(0);
    }
    void Reserve(qsizetype n) { FBits.reserve(size_t(n / 64 + 1)); }
    void Clear() { FBits.clear(); }
    // Bits at n and above in the last word stay, but Append assigns them anew.
    void Truncate(qint32 n) { FBits.resize((size_t(n) + 63) >> 6); }

private:
    std::vector<std::uint64_t> FBits;
};

// Integer-backed kinds (integers, boolean, currency, date, time, date-time).
template <typename T>
class TIntColumn : public TCacheColumn
{
public:
    using TCacheColumn::TCacheColumn;
    Variant Get(qint32 slot) const override
    {
        if (FNull.Test(slot))
            return Variant();
        return Variant::FromRawInt(FKind, qint64(FData[size_t(slot)]));
    }
    void Prefetch(qint32 slot, bool contents) const override
    {
        if (contents)
            return;
        FNull.Prefetch(slot);
        __builtin_prefetch(FData.data() + slot);
    }
    bool Equals(qint32 slot, const Variant &v) const override
    {
        // one kind compares its raw integers, as Variant's own == does
        if (v.Type() == FKind)
            return !FNull.Test(slot) && qint64(FData[size_t(slot)]) == v.RawInt();
        return Get(slot) == v;
    }
    void Set(qint32 slot, const Variant &v) override
    {
        const bool wasNull = FNull.Test(slot);
        const T was = FData[size_t(slot)];
        NoteBlock(slot, wasNull, was, v);
        if (FMaxKnown) {
            if (!v.IsNull() && (FMaxNone || T(v.RawInt()) > FMax)) {
                FMax = T(v.RawInt());
                FMaxNone = false;
            } else if (!wasNull && was == FMax && (v.IsNull() || T(v.RawInt()) != FMax)) {
                FMaxKnown = false; // the largest value went: found again when asked
            }
        }
        FNull.Assign(slot, v.IsNull());
        FData[size_t(slot)] = v.IsNull() ? T(0) : T(v.RawInt());
    }
    void Append(const Variant &v) override
    {
        NoteBlock(qint32(FData.size()), true, T(0), v);
        if (FMaxKnown && !v.IsNull() && (FMaxNone || T(v.RawInt()) > FMax)) {
            FMax = T(v.RawInt());
            FMaxNone = false;
        }
        FNull.Append(qint32(FData.size()), v.IsNull());
        FData.push_back(v.IsNull() ? T(0) : T(v.RawInt()));
    }
    void Reserve(qsizetype n) override
    {
        FData.reserve(size_t(n));
        FNull.Reserve(n);
    }
    void AppendNulls(qint32 n) override
    {
        const qint32 from = qint32(FData.size());
        FData.resize(FData.size() + size_t(n));
        FNull.AppendNulls(from, from + n);
        FBlocks.resize(BlockCount(FData.size())); // new blocks hold no value
    }
    void Clear() override
    {
        decltype(FData)().swap(FData);
        FNull.Clear();
        decltype(FBlocks)().swap(FBlocks);
        FMaxKnown = FMaxNone = true;
    }
    void Truncate(qint32 n) override
    {
        FData.resize(size_t(n));
        FNull.Truncate(n);
        FBlocks.resize(BlockCount(size_t(n)));
        if (!FBlocks.empty())
            FBlocks.back().State = TBlock::Stale; // may have lost its largest value
        FMaxKnown = false;
    }
    bool RawOrderKey(qint32 slot, qint64 &Value, bool &IsNull) const override
    {
        if (!(FKind >= varSmallint && FKind <= varInt64))
            return false;
        IsNull = FNull.Test(slot);
        Value = IsNull ? 0 : qint64(FData[size_t(slot)]);
        return true;
    }
    // Integer kinds (and boolean) order as their raw values do. The largest
    // value is kept as writes go by (a new key is the largest so far, so a
    // run of inserts keeps it known). A write over the largest value forgets
    // it; the next call finds it again from the largest value of each block
    // of slots, reading only the blocks that lost theirs (deleting the newest
    // records, a copy taken away again, reads a block or two, not the column).
    bool Max(Variant &Result) const override
    {
        if (!((FKind >= varSmallint && FKind <= varInt64) || FKind == varBoolean))
            return false;
        if (!FMaxKnown) {
            FMaxNone = true;
            for (size_t b = 0; b < FBlocks.size(); ++b) {
                TBlock &block = FBlocks[b];
                if (block.State == TBlock::Stale)
                    ReadBlock(b);
                if (block.State == TBlock::Known && (FMaxNone || block.Max > FMax)) {
                    FMax = block.Max;
                    FMaxNone = false;
                }
            }
            FMaxKnown = true;
        }
        Result = FMaxNone ? Variant() : Variant::FromRawInt(FKind, qint64(FMax));
        return true;
    }

private:
    // The largest value of each run of kBlockSlots slots: None (every slot
    // Null), Known (Max), or Stale (a write went over the largest value; read
    // the block again).
    struct TBlock
    {
        enum : std::uint8_t { None, Known, Stale } State = None;
        T Max = T(0);
    };
    static constexpr int kBlockShift = 12;
    static constexpr size_t kBlockSlots = size_t(1) << kBlockShift;
    static size_t BlockCount(size_t slots) { return (slots + kBlockSlots - 1) >> kBlockShift; }

    // Before slot changes from was (wasNull) to v.
    void NoteBlock(qint32 slot, bool wasNull, T was, const Variant &v)
    {
        const size_t b = size_t(slot) >> kBlockShift;
        if (b >= FBlocks.size())
            FBlocks.resize(b + 1);
        TBlock &block = FBlocks[b];
        if (block.State == TBlock::Stale)
            return;
        if (!v.IsNull() && (block.State == TBlock::None || T(v.RawInt()) > block.Max)) {
            block.Max = T(v.RawInt());
            block.State = TBlock::Known;
        } else if (!wasNull && block.State == TBlock::Known && was == block.Max
                   && (v.IsNull() || T(v.RawInt()) != was)) {
            block.State = TBlock::Stale;
        }
    }
    void ReadBlock(size_t b) const
    {
        TBlock &block = FBlocks[b];
        block.State = TBlock::None;
        for (size_t i = b << kBlockShift, end = qMin(FData.size(), (b + 1) << kBlockShift); i < end; ++i) {
            if (FNull.Test(qint32(i)))
                continue;
            if (block.State == TBlock::None || FData[i] > block.Max) {
                block.Max = FData[i];
                block.State = TBlock::Known;
            }
        }
    }

    TLargeVector<T> FData;
    TNullBits FNull;
    mutable std::vector<TBlock> FBlocks; // per kBlockSlots slots, see TBlock
    // The largest non-null value while FMaxKnown; FMaxNone: there is none.
    mutable bool FMaxKnown = true;
    mutable bool FMaxNone = true;
    mutable T FMax = T(0);
};

class TDoubleColumn : public TCacheColumn
{
public:
    TDoubleColumn() : TCacheColumn(varDouble) {}
    Variant Get(qint32 slot) const override { return FNull.Test(slot) ? Variant() : Variant(FData[size_t(slot)]); }
    void Prefetch(qint32 slot, bool contents) const override
    {
        if (contents)
            return;
        FNull.Prefetch(slot);
        __builtin_prefetch(FData.data() + slot);
    }
    void Set(qint32 slot, const Variant &v) override
    {
        FNull.Assign(slot, v.IsNull());
        FData[size_t(slot)] = v.IsNull() ? 0.0 : v.RawDouble();
    }
    void Append(const Variant &v) override
    {
        FNull.Append(qint32(FData.size()), v.IsNull());
        FData.push_back(v.IsNull() ? 0.0 : v.RawDouble());
    }
    void Reserve(qsizetype n) override
    {
        FData.reserve(size_t(n));
        FNull.Reserve(n);
    }
    void AppendNulls(qint32 n) override
    {
        const qint32 from = qint32(FData.size());
        FData.resize(FData.size() + size_t(n));
        FNull.AppendNulls(from, from + n);
    }
    void Clear() override
    {
        decltype(FData)().swap(FData);
        FNull.Clear();
    }
    void Truncate(qint32 n) override
    {
        FData.resize(size_t(n));
        FNull.Truncate(n);
    }

private:
    TLargeVector<double> FData;
    TNullBits FNull;
};

// Text, one span per slot into a text arena (platform/core/textarena.h). A
// string of its own per record would cost a heap block each (its header and
// the allocator's rounding) and a second miss on every read of a record met
// at random: the span, then the block, whose reference count the read must
// also write. Here a read copies the characters out of their chunk instead.
// A changed value goes to the end; the arena is packed again once more than
// half is left behind.
class TStringColumn : public TCacheColumn
{
public:
    TStringColumn() : TCacheColumn(varString) {}
    Variant Get(qint32 slot) const override
    {
        const Span sp = FSpans[size_t(slot)];
        if (sp == kNullSpan)
            return Variant();
        return Variant(FText.StringOf(sp));
    }
    void Prefetch(qint32 slot, bool contents) const override
    {
        if (!contents) {
            __builtin_prefetch(FSpans.data() + slot);
            return;
        }
        if (const Span sp = FSpans[size_t(slot)]; sp != kNullSpan) {
            const TTextArena::Text t = FText.TextOf(sp);
            __builtin_prefetch(t.data);
        }
    }
    bool AppendString(qint32 slot, QString &Out) const override
    {
        const Span sp = FSpans[size_t(slot)];
        if (sp != kNullSpan)
            FText.TextOf(sp).AppendTo(Out);
        return true;
    }
    bool Equals(qint32 slot, const Variant &v) const override
    {
        if (!v.IsString())
            return Get(slot) == v;
        const Span sp = FSpans[size_t(slot)];
        return sp != kNullSpan && FText.TextOf(sp) == QStringView(v.RawString());
    }
    void Set(qint32 slot, const Variant &v) override
    {
        const Span fresh = Store(v); // first: it may raise
        Span &sp = FSpans[size_t(slot)];
        FWasted += BytesOf(sp);
        sp = fresh;
        PackWhenWasteful();
    }
    void Append(const Variant &v) override { FSpans.push_back(Store(v)); }
    void AppendNulls(qint32 n) override { FSpans.resize(FSpans.size() + size_t(n), kNullSpan); }
    void Reserve(qsizetype n) override { FSpans.reserve(size_t(n)); }
    void Clear() override
    {
        decltype(FSpans)().swap(FSpans);
        FText.Clear();
        FWasted = 0;
    }
    void Truncate(qint32 n) override
    {
        for (size_t i = size_t(n); i < FSpans.size(); ++i)
            FWasted += BytesOf(FSpans[i]);
        FSpans.resize(size_t(n));
        PackWhenWasteful();
    }

private:
    using Span = TTextArena::Span;
    static constexpr Span kNullSpan = TTextArena::kNone;

    size_t BytesOf(Span sp) const { return sp == kNullSpan ? 0 : FText.BytesOf(sp); }
    Span Store(const Variant &v)
    {
        if (v.IsNull())
            return kNullSpan;
        return FText.Add(QStringView(v.RawString()));
    }
    void PackWhenWasteful()
    {
        if (FSpans.empty()) {
            FText.Clear();
            FWasted = 0;
            return;
        }
        if (!FText.WorthPacking(FWasted))
            return;
        FText.Pack([this](const auto &move) {
            for (Span &sp : FSpans)
                move(sp);
        });
        FWasted = 0;
    }

    TLargeVector<Span> FSpans;
    TTextArena FText;
    size_t FWasted = 0; // bytes no span refers to
};

// BCD: the mantissa and the scale of each value (a Variant per slot would
// cost 32 bytes).
class TBCDColumn : public TCacheColumn
{
public:
    TBCDColumn() : TCacheColumn(varBCD) {}
    Variant Get(qint32 slot) const override
    {
        if (FNull.Test(slot))
            return Variant();
        return Variant::BCD(FMantissa[size_t(slot)], FScale[size_t(slot)]);
    }
    void Prefetch(qint32 slot, bool contents) const override
    {
        if (contents)
            return;
        FNull.Prefetch(slot);
        __builtin_prefetch(FMantissa.data() + slot);
        __builtin_prefetch(FScale.data() + slot);
    }
    void Set(qint32 slot, const Variant &v) override
    {
        FNull.Assign(slot, v.IsNull());
        FMantissa[size_t(slot)] = v.IsNull() ? 0 : v.BCDMantissa();
        FScale[size_t(slot)] = v.IsNull() ? 0 : qint8(v.BCDScale());
    }
    void Append(const Variant &v) override
    {
        FNull.Append(qint32(FMantissa.size()), v.IsNull());
        FMantissa.push_back(v.IsNull() ? 0 : v.BCDMantissa());
        FScale.push_back(v.IsNull() ? 0 : qint8(v.BCDScale()));
    }
    void Reserve(qsizetype n) override
    {
        FMantissa.reserve(size_t(n));
        FScale.reserve(size_t(n));
        FNull.Reserve(n);
    }
    void AppendNulls(qint32 n) override
    {
        const qint32 from = qint32(FMantissa.size());
        FMantissa.resize(FMantissa.size() + size_t(n));
        FScale.resize(FScale.size() + size_t(n));
        FNull.AppendNulls(from, from + n);
    }
    void Clear() override
    {
        decltype(FMantissa)().swap(FMantissa);
        decltype(FScale)().swap(FScale);
        FNull.Clear();
    }
    void Truncate(qint32 n) override
    {
        FMantissa.resize(size_t(n));
        FScale.resize(size_t(n));
        FNull.Truncate(n);
    }

private:
    TLargeVector<qint64> FMantissa;
    TLargeVector<qint8> FScale; // 0..18
    TNullBits FNull;
};

// Anything else (bytes).
class TVariantColumn : public TCacheColumn
{
public:
    using TCacheColumn::TCacheColumn;
    Variant Get(qint32 slot) const override { return FData[size_t(slot)]; }
    void Prefetch(qint32 slot, bool contents) const override
    {
        if (!contents)
            __builtin_prefetch(FData.data() + slot);
    }
    void Set(qint32 slot, const Variant &v) override { FData[size_t(slot)] = v; }
    void Append(const Variant &v) override { FData.push_back(v); }
    void AppendNulls(qint32 n) override { FData.resize(FData.size() + size_t(n)); }
    void Reserve(qsizetype n) override { FData.reserve(size_t(n)); }
    void Clear() override { decltype(FData)().swap(FData); }
    void Truncate(qint32 n) override { FData.resize(size_t(n)); }

private:
    TLargeVector<Variant> FData;
};

std::unique_ptr<TCacheColumn> makeColumn(TFieldType type)
{
    const TVarType kind = FieldTypeVarType(type);
    switch (kind) {
    case varSmallint: return std::make_unique<TIntColumn<qint16>>(kind);
    case varInteger: return std::make_unique<TIntColumn<qint32>>(kind);
    case varBoolean: return std::make_unique<TIntColumn<qint8>>(kind);
    case varTime: return std::make_unique<TIntColumn<qint32>>(kind);
    case varDate:
    case varInt64:
    case varCurrency:
    case varDateTime: return std::make_unique<TIntColumn<qint64>>(kind);
    case varDouble: return std::make_unique<TDoubleColumn>();
    case varString: return std::make_unique<TStringColumn>();
    case varBCD: return std::make_unique<TBCDColumn>();
    default: return std::make_unique<TVariantColumn>(kind);
    }
}

} // namespace

// --- Locate index ------------------------------------------------------------------------
// value -> the slots holding it, in dataset order. Open addressing over 16-byte
// cells tagged with the value's hash; the value itself is the column's, so the
// index stores none. The first slot of each value sits in its cell: a search
// for a key (held once) or for the first child of a parent reads one cell of
// the table, where a node-based hash reads its bucket, its node and the
// node's list. The other slots of a value held more than once wait in a list
// of their own.
class TLocateIndex
{
public:
    explicit TLocateIndex(const TCacheColumn *column) : FColumn(column), FSeed(QHashSeed::globalSeed()) {}

    // The slots holding value in dataset order; empty when none does.
    std::span<const qint32> Find(const Variant &value) const
    {
        const qint64 i = FindCell(value, Tag(value));
        if (i < 0)
            return {};
        return SlotsOf(FCells[size_t(i)]);
    }

    // Files slot under its value after the slots whose positions are lower
    // (position: the dataset order of a slot).
    template <typename PositionFn>
    void Add(qint32 slot, PositionFn position)
    {
        const Variant value = FColumn->Get(slot);
        const quint64 tag = Tag(value);
        const qint64 found = FindCell(value, tag);
        if (found < 0) {
            FCells.Insert(Cell{tag, slot, -1});
            return;
        }
        Cell &c = FCells[size_t(found)];
        std::vector<qint32> &list = ListOf(c);
        const qint32 pos = position(slot);
        // appends in dataset order (the build) skip the search
        auto at = list.end();
        if (position(list.back()) > pos)
            at = std::lower_bound(list.begin(), list.end(), pos, [&](qint32 s, qint32 p) { return position(s) < p; });
        list.insert(at, slot);
        c.first = list.front();
    }

    void Remove(qint32 slot)
    {
        const Variant value = FColumn->Get(slot);
        const qint64 found = FindCell(value, Tag(value));
        if (found < 0)
            return;
        Cell &c = FCells[size_t(found)];
        if (c.more < 0) {
            if (c.first == slot)
                FCells.Erase(size_t(found));
            return;
        }
        std::vector<qint32> &list = FMore[size_t(c.more)];
        const auto it = std::find(list.begin(), list.end(), slot);
        if (it == list.end())
            return;
        list.erase(it);
        c.first = list.front();
        if (list.size() == 1) {
            std::vector<qint32>().swap(list);
            FFreeLists.push_back(c.more);
            c.more = -1;
        }
    }

    // Every value's slots, for the invariant check.
    template <typename Fn>
    void ForEach(Fn fn) const
    {
        for (const Cell &c : FCells.Cells())
            if (!c.IsFree())
                fn(c.tag, SlotsOf(c));
    }

    quint64 Tag(const Variant &value) const { return quint64(value.Hash(FSeed)); }

    // Where a search for value starts (see TDataSet::PrefetchLocate).
    void Prefetch(const Variant &value) const
    {
        if (!FCells.Cells().empty())
            __builtin_prefetch(&FCells[FCells.Home(Tag(value))]);
    }

    void Reserve(size_t n) { FCells.Reserve(n); }

private:
    struct Cell
    {
        quint64 tag = 0;
        qint32 first = -1; // -1: free
        qint32 more = -1;  // -1, or the list in FMore holding every slot of the value
        bool IsFree() const { return first < 0; }
        void MakeFree()
        {
            first = -1;
            more = -1;
        }
    };

    std::span<const qint32> SlotsOf(const Cell &c) const
    {
        if (c.more < 0)
            return {&c.first, 1};
        const std::vector<qint32> &list = FMore[size_t(c.more)];
        return {list.data(), list.size()};
    }

    std::vector<qint32> &ListOf(Cell &c)
    {
        if (c.more < 0) {
            if (FFreeLists.empty()) {
                c.more = qint32(FMore.size());
                FMore.emplace_back();
            } else {
                c.more = FFreeLists.back();
                FFreeLists.pop_back();
            }
            FMore[size_t(c.more)].push_back(c.first);
        }
        return FMore[size_t(c.more)];
    }

    qint64 FindCell(const Variant &value, quint64 tag) const
    {
        for (size_t i = FCells.Home(tag);; i = FCells.Next(i)) {
            const Cell &c = FCells[i];
            if (c.IsFree())
                return -1;
            if (c.tag == tag && FColumn->Equals(c.first, value))
                return qint64(i);
        }
    }

    const TCacheColumn *FColumn;
    size_t FSeed;
    TOpenTable<Cell> FCells;
    std::vector<std::vector<qint32>> FMore;
    std::vector<qint32> FFreeLists;
};

// What a Refresh puts back when the re-read raises. The store itself is moved
// in here by the first CacheClear of the re-read (never copied); a re-read
// that appends to the store without clearing it is undone from FirstNewSlot.
struct TCustomCachedDataSet::TStoreSnapshot
{
    bool Taken = false;      // the members below hold the store as it was
    qint32 FirstNewSlot = 0; // slots from here on were appended by the re-read
    qint32 CurrentSlot = -1; // the record the cursor stood on
    bool NeedResort = false;

    std::vector<std::unique_ptr<TCacheColumn>> Columns;
    TLargeVector<std::uint8_t> Live;
    TLargeVector<qint32> Order;
    TLargeVector<qint32> Position;
    qint32 PositionValid = 0;
    TLargeVector<std::uint8_t> Visible;
    qint32 VisibleCount = 0;
    qint32 Current = -1;
    quint32 Generation = 0;
    std::vector<std::unique_ptr<TLocateIndex>> Indexes;
};

// One change of the store while a change group is open; see the table in the header.
struct TCustomCachedDataSet::TJournalEntry
{
    enum TKind : std::uint8_t { Inserted, Edited, Deleted, Reordered, Replaced };
    TKind Kind = Inserted;
    bool Visible = true;                         // Edited, Deleted: the record passed the filter
    qint32 Slot = -1;                            // Inserted: the first of Count new slots
    qint32 Count = 0;                            // Inserted
    qint32 Position = -1;                        // Edited, Deleted: where the record stood
    TRecordValues Values;                        // Edited, Deleted: the values before
    std::unique_ptr<TLargeVector<qint32>> Order; // Reordered: the order before
    std::unique_ptr<TStoreSnapshot> Store;       // Replaced: the store before
};

struct TCustomCachedDataSet::TJournal
{
    std::vector<TJournalEntry> Entries;
    qint32 CurrentSlot = -1;    // the record the cursor was on at Begin
    QList<int> SortColumns;     // the order at Begin
    bool FilterChanged = false; // the filter was applied anew: visibility is evaluated again
};

// ---------------------------------------------------------------------------------------------

TCustomCachedDataSet::TCustomCachedDataSet(TComponent *AOwner) : TDataSet(AOwner) {}

TCustomCachedDataSet::~TCustomCachedDataSet()
{
    Destroying();
    if (Active())
        Guarded([this] { Close(); });
}

void TCustomCachedDataSet::SetIndexFieldNames(const QString &names)
{
    if (names == FIndexFieldNames)
        return;
    if (!Active()) {
        FIndexFieldNames = names;
        return;
    }
    CheckBrowseMode();
    QList<int> cols;
    for (const QString &n : SplitFieldNames(names)) {
        TField *f = FieldByName(n);
        if (f->FieldNo() <= 0)
            throw EDatabaseError(QStringLiteral("Cannot order by calculated field '%1'").arg(n));
        cols.append(f->FieldNo() - 1);
    }
    FIndexFieldNames = names;
    FSortColumns = cols;
    const qint32 curSlot = FCurrent >= 0 ? FOrder[size_t(FCurrent)] : -1;
    if (!FSortColumns.isEmpty())
        Resort();
    FCurrent = curSlot >= 0 ? PositionOf(curSlot) : -1;
    DataEvent(deDataSetChange);
}

// --- store -------------------------------------------------------------------------------------

void TCustomCachedDataSet::BuildColumns()
{
    FColumns.clear();
    for (int i = 0; i < FieldDefs().Count(); ++i)
        FColumns.push_back(makeColumn(FieldDefs().Items(i)->DataType()));
}

void TCustomCachedDataSet::CacheReserve(qsizetype records)
{
    for (auto &c : FColumns)
        c->Reserve(records);
    FLive.reserve(size_t(records));
    FOrder.reserve(size_t(records));
    FPosition.reserve(size_t(records));
}

void TCustomCachedDataSet::CacheSetOrder(std::span<const qint32> Order)
{
    if (!FSortColumns.isEmpty())
        throw EDatabaseError(QStringLiteral("The records of an ordered dataset keep the order of IndexFieldNames"));
    if (Order.size() != FOrder.size())
        throw EDatabaseError(
            QStringLiteral("An order of %1 records for a dataset of %2").arg(Order.size()).arg(FOrder.size()));
    {
        TLargeVector<std::uint8_t> seen(FLive.size(), 0);
        for (const qint32 slot : Order) {
            if (slot < 0 || size_t(slot) >= FLive.size() || !FLive[size_t(slot)] || seen[size_t(slot)])
                throw EDatabaseError(QStringLiteral("The order does not hold each record once (slot %1)").arg(slot));
            seen[size_t(slot)] = 1;
        }
    }
    if (FJournal)
        JournalReordered();
    const qint32 curSlot = FCurrent >= 0 ? FOrder[size_t(FCurrent)] : -1;
    std::copy(Order.begin(), Order.end(), FOrder.begin());
    FPositionValid = 0;
    IndexesOrderChanged();
    if (curSlot >= 0)
        FCurrent = PositionOf(curSlot);
}

bool TCustomCachedDataSet::CanGiveUpRecords() const
{
    return State() == dsBrowse && !FJournal && !FHeldJournal && !FRefreshBackup && !FFilterActive;
}

void TCustomCachedDataSet::CacheTakeRecords(TCustomCachedDataSet &Source, std::span<const qint32> Positions,
                                            std::span<const int> From,
                                            const std::function<Variant(int Column, qint32 Row)> &Value)
{
    const auto refuse = [](const QString &why) { throw EDatabaseError(why); };
    if (&Source == this || !FLive.empty() || FJournal || FHeldJournal || FRefreshBackup || !FSortColumns.isEmpty()
        || FFilterActive)
        refuse(QStringLiteral("Records are taken over only into an empty, unordered and unfiltered store"));
    if (!Source.CanGiveUpRecords())
        refuse(QStringLiteral("Records are taken over only from a browsing, unfiltered store outside a change group"));
    if (From.size() != FColumns.size())
        refuse(QStringLiteral("%1 source columns for %2 columns").arg(From.size()).arg(FColumns.size()));
    std::vector<int> lastUse(Source.FColumns.size(), -1);
    for (int c = 0; c < int(From.size()); ++c) {
        if (From[size_t(c)] < 0)
            continue;
        if (From[size_t(c)] >= int(Source.FColumns.size())
            || Source.FColumns[size_t(From[size_t(c)])]->Kind() != FColumns[size_t(c)]->Kind())
            refuse(QStringLiteral("Column %1 cannot take the source's column %2").arg(c).arg(From[size_t(c)]));
        lastUse[size_t(From[size_t(c)])] = c;
    }
    const qint32 n = qint32(Positions.size());
    const qint32 sourceCount = qint32(Source.FOrder.size());
    for (qint32 p = 0; p < n; ++p)
        if (Positions[size_t(p)] < 0 || Positions[size_t(p)] >= sourceCount
            || (p > 0 && Positions[size_t(p)] <= Positions[size_t(p) - 1]))
            refuse(QStringLiteral("The positions are not ascending positions of the source (row %1)").arg(p));
    // Every record in slot order: a column moves over as it is.
    bool whole = n == sourceCount && size_t(n) == Source.FLive.size();
    for (qint32 p = 0; whole && p < n; ++p)
        whole = Source.FOrder[size_t(p)] == p; // the positions are 0..n-1 when n == sourceCount
    // From here on the source gives its columns up: whatever happens, it is
    // left empty, and this store empty too unless every column was filled.
    Source.DropIndexes(); // they refer to the columns
    auto emptySource = qScopeGuard([&Source] { Source.CacheClear(); });
    try {
        for (int c = 0; c < int(FColumns.size()); ++c) {
            const int from = From[size_t(c)];
            TCacheColumn &target = *FColumns[size_t(c)];
            if (from < 0) {
                target.Reserve(n);
                for (qint32 p = 0; p < n; ++p)
                    target.Append(ColumnValue(c, Value(c, p)));
                continue;
            }
            std::unique_ptr<TCacheColumn> &source = Source.FColumns[size_t(from)];
            if (whole && lastUse[size_t(from)] == c) {
                std::swap(FColumns[size_t(c)], source); // the source keeps this store's empty column
                continue;
            }
            target.Reserve(n);
            for (qint32 p = 0; p < n; ++p)
                target.Append(source->Get(Source.FOrder[size_t(Positions[size_t(p)])]));
            if (lastUse[size_t(from)] == c)
                source->Clear();
        }
    } catch (...) {
        for (auto &c : FColumns)
            c->Clear();
        throw;
    }
    FLive.assign(size_t(n), 1);
    FOrder.resize(size_t(n));
    std::iota(FOrder.begin(), FOrder.end(), 0);
    FPosition.assign(FOrder.begin(), FOrder.end());
    FPositionValid = n;
    for (qint32 s = 0; s < n; ++s)
        IndexAdd(s);
}

qint32 TCustomCachedDataSet::NewSlot(const TRecordValues &values)
{
    // The values go in as the slot is made (an empty slot written over would
    // be two writes per column). A column that cannot take its value (too
    // much text) leaves no slot behind.
    const qint32 slot = qint32(FLive.size());
    size_t appended = 0;
    try {
        for (; appended < FColumns.size(); ++appended)
            FColumns[appended]->Append(qsizetype(appended) < values.size() ? values.at(qsizetype(appended))
                                                                            : Variant());
        FLive.push_back(1);
        FPosition.push_back(-1);
        if (FFilterActive)
            FVisible.push_back(1);
    } catch (...) {
        for (size_t c = 0; c < appended; ++c)
            FColumns[c]->Truncate(slot);
        FLive.resize(size_t(slot));
        FPosition.resize(size_t(slot));
        if (FFilterActive && FVisible.size() > size_t(slot))
            FVisible.resize(size_t(slot));
        throw;
    }
    return slot;
}

void TCustomCachedDataSet::WriteSlot(qint32 slot, const TRecordValues &values)
{
    for (int c = 0; c < int(FColumns.size()); ++c)
        FColumns[size_t(c)]->Set(slot, c < values.size() ? values.at(c) : Variant());
}

void TCustomCachedDataSet::ConformHookValues(TRecordValues &Values) const
{
    // A write-through hook hands back what the database made of the row, in
    // the database's kinds (a whole-number REAL comes back as an integer).
    // The columns store one kind each: a value the column cannot take keeps
    // the edit buffer's, which was converted when the field was written.
    for (int c = 0; c < int(FColumns.size()) && c < Values.size(); ++c) {
        const Variant &v = Values.at(c);
        if (v.IsNull() || v.Type() == FColumns[size_t(c)]->Kind())
            continue;
        try {
            Values[c] = ColumnValue(c, v);
        } catch (const std::exception &) {
            Values[c] = c < FEditBuffer.size() ? FEditBuffer.at(c) : Variant();
        }
    }
}

Variant TCustomCachedDataSet::ColumnValue(int Column, const Variant &Value) const
{
    const TVarType kind = FColumns[size_t(Column)]->Kind();
    if (Value.IsNull() || Value.Type() == kind)
        return Value;
    try {
        Variant v = VarAsType(Value, kind);
        if (kind == varBCD) {
            const int scale = FieldDefs().Items(Column)->Size();
            if (scale >= 0 && scale <= 18 && v.BCDScale() != scale)
                v = Variant::BCDFromDouble(v.AsDouble(), scale);
        }
        return v;
    } catch (const EVariantError &e) {
        throw EDatabaseError(QStringLiteral("Field '%1': %2").arg(FieldDefs().Items(Column)->Name(), e.Message()));
    }
}

void TCustomCachedDataSet::CacheAppendRow(std::span<const Variant> Values)
{
    const int n = int(FColumns.size());
    // convert first, so a failing value leaves nothing behind
    QVarLengthArray<Variant, 16> conv(n);
    for (int c = 0; c < n && c < int(Values.size()); ++c)
        conv[c] = ColumnValue(c, Values[size_t(c)]);
    const qint32 slot = qint32(FLive.size());
    FLive.push_back(1);
    for (int c = 0; c < n; ++c)
        FColumns[size_t(c)]->Append(conv[c]);
    const qint32 pos = qint32(FOrder.size());
    FPosition.push_back(pos);
    FOrder.push_back(slot);
    if (FPositionValid == pos)
        FPositionValid = pos + 1;
    if (FJournal)
        JournalInserted(slot, 1);
    if (FFilterActive) {
        FVisible.push_back(1);
        FVisible[size_t(slot)] = EvaluateFilter(slot) ? 1 : 0;
        if (FVisible[size_t(slot)])
            ++FVisibleCount;
    }
    if (!FSortColumns.isEmpty())
        FNeedResort = true;
    else
        IndexAdd(slot);
}

void TCustomCachedDataSet::CacheAppendBlankRows(qint32 Count)
{
    if (Count <= 0)
        return;
    const qint32 first = qint32(FLive.size());
    for (auto &c : FColumns)
        c->AppendNulls(Count);
    FLive.resize(FLive.size() + size_t(Count), 1);
    const qint32 pos = qint32(FOrder.size());
    const bool positionsValid = FPositionValid == pos;
    for (qint32 i = 0; i < Count; ++i) {
        FOrder.push_back(first + i);
        FPosition.push_back(pos + i);
    }
    if (positionsValid)
        FPositionValid = pos + Count;
    if (FJournal)
        JournalInserted(first, Count);
    if (FFilterActive) {
        FVisible.resize(FVisible.size() + size_t(Count), 1);
        for (qint32 s = first; s < first + Count; ++s) {
            FVisible[size_t(s)] = EvaluateFilter(s) ? 1 : 0;
            FVisibleCount += FVisible[size_t(s)];
        }
    }
    if (!FSortColumns.isEmpty())
        FNeedResort = true;
    else
        for (qint32 s = first; s < first + Count; ++s)
            IndexAdd(s);
}

void TCustomCachedDataSet::CacheWriteRow(qint32 Position, std::span<const Variant> Values)
{
    if (Position < 0 || Position >= qint32(FOrder.size()))
        throw EDatabaseError(QStringLiteral("No record at position %1 of %2").arg(Position + 1).arg(FOrder.size()));
    const int n = int(FColumns.size());
    const int given = std::min(n, int(Values.size()));
    // convert first, so a failing value leaves the record as it was; values
    // already of their columns' kinds are written as they are
    QVarLengthArray<Variant, 16> conv(n);
    QVarLengthArray<const Variant *, 16> from(n);
    for (int c = 0; c < n; ++c) {
        const Variant &v = c < given ? Values[size_t(c)] : conv[c];
        if (v.IsNull() || v.Type() == FColumns[size_t(c)]->Kind()) {
            from[c] = &v;
        } else {
            conv[c] = ColumnValue(c, v);
            from[c] = &conv[c];
        }
    }
    const qint32 slot = FOrder[size_t(Position)];
    if (FJournal)
        JournalChanged(false, slot, SlotValues(slot));
    IndexRemove(slot);
    for (int c = 0; c < n; ++c)
        FColumns[size_t(c)]->Set(slot, *from[c]);
    IndexAdd(slot);
    if (FFilterActive) {
        FVisibleCount -= FVisible[size_t(slot)];
        FVisible[size_t(slot)] = EvaluateFilter(slot) ? 1 : 0;
        FVisibleCount += FVisible[size_t(slot)];
    }
    if (!FSortColumns.isEmpty())
        FNeedResort = true;
}

void TCustomCachedDataSet::SwapStore(TStoreSnapshot &s)
{
    FColumns.swap(s.Columns);
    FLive.swap(s.Live);
    FOrder.swap(s.Order);
    FPosition.swap(s.Position);
    std::swap(FPositionValid, s.PositionValid);
    FVisible.swap(s.Visible);
    std::swap(FVisibleCount, s.VisibleCount);
    std::swap(FCurrent, s.Current);
    std::swap(FGeneration, s.Generation);
    FIndexes.swap(s.Indexes);
    std::swap(FNeedResort, s.NeedResort);
}

void TCustomCachedDataSet::DropSlotsFrom(qint32 first)
{
    const qint32 n = qint32(FLive.size());
    if (first >= n)
        return;
    for (qint32 s = first; s < n; ++s)
        IndexRemove(s);
    std::erase_if(FOrder, [first](qint32 s) { return s >= first; });
    if (FFilterActive) {
        for (qint32 s = first; s < n; ++s)
            FVisibleCount -= FVisible[size_t(s)];
        FVisible.resize(size_t(first));
    }
    FLive.resize(size_t(first));
    FPosition.resize(size_t(first));
    for (auto &c : FColumns)
        c->Truncate(first);
    FPositionValid = std::min(FPositionValid, qint32(FOrder.size()));
}

void TCustomCachedDataSet::CacheClear()
{
    if (FRefreshBackup && !FRefreshBackup->Taken) {
        // a Refresh is re-reading: keep the store aside until the read is complete
        TStoreSnapshot &s = *FRefreshBackup;
        DropSlotsFrom(s.FirstNewSlot);
        FCurrent = PositionOf(s.CurrentSlot);
        FNeedResort = s.NeedResort;
        SwapStore(s);
        s.Taken = true;
        BuildColumns();
    } else if (FJournal && !FRefreshBackup) {
        // a change group may want these records back
        auto old = std::make_unique<TStoreSnapshot>();
        SwapStore(*old);
        old->Taken = true;
        BuildColumns();
        JournalStoreReplaced(std::move(old));
    }
    for (auto &c : FColumns)
        c->Clear();
    decltype(FLive)().swap(FLive);
    decltype(FOrder)().swap(FOrder);
    decltype(FPosition)().swap(FPosition);
    FPositionValid = 0;
    FVisible.clear();
    FVisibleCount = 0;
    FCurrent = -1;
    FGeneration = ++FLastGeneration; // bookmarks of the old records go nowhere
    DropIndexes();
}

Variant TCustomCachedDataSet::InternalMaxValue(int Column)
{
    Variant best;
    const TCacheColumn &column = *FColumns[size_t(Column)];
    if (column.Max(best))
        return best;
    for (qint32 pos = 0, n = qint32(FOrder.size()); pos < n; ++pos) {
        const Variant v = column.Get(FOrder[size_t(pos)]);
        if (!v.IsNull() && (best.IsNull() || VarValuesGreater(v, best)))
            best = v;
    }
    return best;
}

Variant TCustomCachedDataSet::SlotValue(qint32 Slot, int Column) const
{
    return FColumns[size_t(Column)]->Get(Slot);
}

TRecordValues TCustomCachedDataSet::SlotValues(qint32 Slot) const
{
    TRecordValues v;
    v.reserve(qsizetype(FColumns.size()));
    for (const auto &c : FColumns)
        v.append(c->Get(Slot));
    return v;
}

TRecordValues TCustomCachedDataSet::RecordValues(const TBookmark &bm) const
{
    const qint32 slot = SlotOfBookmark(bm);
    if (slot < 0)
        throw EDatabaseError(QStringLiteral("Record not found: the bookmark's record no longer exists"));
    return SlotValues(slot);
}

// --- order and positions --------------------------------------------------------------------------

qint32 TCustomCachedDataSet::PositionOf(qint32 slot) const
{
    if (slot < 0 || size_t(slot) >= FLive.size() || !FLive[size_t(slot)])
        return -1;
    const qint32 p = FPosition[size_t(slot)];
    if (p >= 0 && p < FPositionValid && FOrder[size_t(p)] == slot)
        return p;
    for (qint32 i = FPositionValid; i < qint32(FOrder.size()); ++i)
        FPosition[size_t(FOrder[size_t(i)])] = i;
    FPositionValid = qint32(FOrder.size());
    return FPosition[size_t(slot)];
}

void TCustomCachedDataSet::InsertIntoOrder(qint32 pos, qint32 slot)
{
    const bool atEnd = pos == qint32(FOrder.size());
    FOrder.insert(FOrder.begin() + pos, slot);
    FPosition[size_t(slot)] = pos;
    if (atEnd && FPositionValid == pos)
        FPositionValid = pos + 1;
    else
        FPositionValid = std::min(FPositionValid, pos);
}

void TCustomCachedDataSet::RemoveFromOrder(qint32 pos)
{
    FOrder.erase(FOrder.begin() + pos);
    FPositionValid = std::min(FPositionValid, pos);
}

int TCustomCachedDataSet::CompareSlots(qint32 a, qint32 b) const
{
    for (int c : FSortColumns) {
        const int r = VarCompare(SlotValue(a, c), SlotValue(b, c));
        if (r)
            return r;
    }
    return 0;
}

qint32 TCustomCachedDataSet::SortedInsertPosition(qint32 slot) const
{
    // after the last record with a key not greater (stable for equal keys)
    qint32 lo = 0, hi = qint32(FOrder.size());
    // A new record usually sorts last (a copy's children under their new,
    // largest keys): one comparison instead of a search of the whole order.
    if (hi == 0 || CompareSlots(FOrder.back(), slot) <= 0)
        return hi;
    while (lo < hi) {
        const qint32 mid = lo + (hi - lo) / 2;
        if (CompareSlots(FOrder[size_t(mid)], slot) <= 0)
            lo = mid + 1;
        else
            hi = mid;
    }
    return lo;
}

// One integer sort column (an index on a parent or key field): the records
// are ordered by their raw values, Nulls first, equal values in the order
// they stood, exactly as the stable sort by CompareSlots orders them, without
// a Variant per comparison (a million records took most of a second).
bool TCustomCachedDataSet::ResortByRawKey()
{
    if (FSortColumns.size() != 1)
        return false;
    const TCacheColumn &column = *FColumns[size_t(FSortColumns.front())];
    struct TKeyed
    {
        qint64 value;
        qint32 slot;
    };
    std::vector<qint32> nulls;
    std::vector<TKeyed> keyed;
    keyed.reserve(FOrder.size());
    for (const qint32 slot : FOrder) {
        qint64 value = 0;
        bool isNull = false;
        if (!column.RawOrderKey(slot, value, isNull))
            return false;
        if (isNull)
            nulls.push_back(slot);
        else
            keyed.push_back({value, slot});
    }
    std::stable_sort(keyed.begin(), keyed.end(), [](const TKeyed &a, const TKeyed &b) { return a.value < b.value; });
    size_t i = 0;
    for (const qint32 slot : nulls)
        FOrder[i++] = slot;
    for (const TKeyed &k : keyed)
        FOrder[i++] = k.slot;
    return true;
}

void TCustomCachedDataSet::Resort()
{
    FNeedResort = false;
    if (FSortColumns.isEmpty())
        return;
    if (FJournal)
        JournalReordered();
    const qint32 curSlot = FCurrent >= 0 ? FOrder[size_t(FCurrent)] : -1;
    if (!ResortByRawKey())
        std::stable_sort(FOrder.begin(), FOrder.end(), [this](qint32 a, qint32 b) { return CompareSlots(a, b) < 0; });
    FPositionValid = 0;
    DropIndexes();
    if (curSlot >= 0)
        FCurrent = PositionOf(curSlot);
}

// --- visibility ----------------------------------------------------------------------------------------

bool TCustomCachedDataSet::EvaluateFilter(qint32 slot)
{
    bool accept = true;
    if (FFilterExpr)
        accept = FFilterExpr->Evaluate(this, slot);
    if (accept && OnFilterRecord) {
        const qint32 savedSlot = FFilterSlot;
        const TDataSetState saved = SetTempState(dsFilter);
        FFilterSlot = slot;
        try {
            OnFilterRecord(this, accept);
        } catch (...) {
            FFilterSlot = savedSlot;
            RestoreState(saved);
            throw;
        }
        FFilterSlot = savedSlot;
        RestoreState(saved);
    }
    return accept;
}

qint32 TCustomCachedDataSet::NextVisible(qint32 pos, int step) const
{
    const qint32 n = qint32(FOrder.size());
    while (pos >= 0 && pos < n) {
        if (IsVisible(FOrder[size_t(pos)]))
            return pos;
        pos += step;
    }
    return -1;
}

void TCustomCachedDataSet::InternalApplyFilter(const QString &Filter, bool Filtered, TFilterOptions Options)
{
    std::unique_ptr<TFilterExpression> expr;
    if (Filtered && !Filter.trimmed().isEmpty())
        expr = TFilterExpression::Parse(Filter, this, Options);
    const bool active = Filtered && (expr || OnFilterRecord);
    const qint32 curSlot = FCurrent >= 0 ? FOrder[size_t(FCurrent)] : -1;
    if (FJournal)
        FJournal->FilterChanged = true;
    if (!active) {
        FFilterExpr.reset();
        FFilterActive = false;
        FVisible.clear();
        FVisibleCount = 0;
        FCurrent = curSlot >= 0 ? PositionOf(curSlot) : -1;
        return;
    }
    // evaluate everything before committing: an error keeps the previous filter
    std::swap(FFilterExpr, expr);
    TLargeVector<std::uint8_t> visible(FLive.size(), 0);
    qint32 count = 0;
    try {
        for (qint32 slot : FOrder) {
            const bool v = EvaluateFilter(slot);
            visible[size_t(slot)] = v ? 1 : 0;
            count += v ? 1 : 0;
        }
    } catch (...) {
        std::swap(FFilterExpr, expr);
        throw;
    }
    FVisible.swap(visible);
    FVisibleCount = count;
    FFilterActive = true;
    if (curSlot >= 0 && IsVisible(curSlot))
        FCurrent = PositionOf(curSlot);
    else
        FCurrent = NextVisible(0, 1);
}

// --- indexes --------------------------------------------------------------------------------------------

void TCustomCachedDataSet::DropIndexes()
{
    FIndexes.clear();
}

TLocateIndex *TCustomCachedDataSet::IndexFor(int column)
{
    if (FIndexes.size() < FColumns.size())
        FIndexes.resize(FColumns.size());
    auto &idx = FIndexes[size_t(column)];
    if (!idx) {
        idx = std::make_unique<TLocateIndex>(FColumns[size_t(column)].get());
        idx->Reserve(FOrder.size() / 4 + 16);
        // dataset order: every list comes out sorted, each slot appended
        for (qint32 slot : FOrder)
            idx->Add(slot, [this](qint32 s) { return PositionOf(s); });
    }
    return idx.get();
}

void TCustomCachedDataSet::IndexAdd(qint32 slot)
{
    for (const auto &idx : FIndexes)
        if (idx)
            idx->Add(slot, [this](qint32 s) { return PositionOf(s); });
}

void TCustomCachedDataSet::IndexRemove(qint32 slot)
{
    for (const auto &idx : FIndexes)
        if (idx)
            idx->Remove(slot);
}

void TCustomCachedDataSet::IndexesOrderChanged()
{
    DropIndexes();
}

// --- TDataSet hooks ---------------------------------------------------------------------------------------

void TCustomCachedDataSet::InternalOpen()
{
    BuildColumns();
    FGeneration = ++FLastGeneration;
    FCurrent = FEditSlot = FInsertBefore = FFilterSlot = -1;
    FSortColumns.clear();
    for (const QString &n : SplitFieldNames(FIndexFieldNames)) {
        TField *f = FieldByName(n);
        if (f->FieldNo() <= 0)
            throw EDatabaseError(QStringLiteral("Cannot order by calculated field '%1'").arg(n));
        FSortColumns.append(f->FieldNo() - 1);
    }
    try {
        DoOpenCache();
    } catch (...) {
        CacheClear();
        FColumns.clear();
        throw;
    }
    if (FNeedResort || !FSortColumns.isEmpty())
        Resort();
}

void TCustomCachedDataSet::InternalClose()
{
    Guarded([this] { DoCloseCache(); });
    FJournal.reset();
    FHeldJournal.reset();
    CacheClear();
    FColumns.clear();
    FFilterExpr.reset();
    FFilterActive = false;
    FEditBuffer.clear();
    FEditSlot = FInsertBefore = FFilterSlot = -1;
    FNeedResort = false;
}

void TCustomCachedDataSet::CacheFinishAppend()
{
    if (FNeedResort)
        Resort();
}

bool TCustomCachedDataSet::InternalFirst()
{
    CacheFinishAppend();
    FCurrent = NextVisible(0, 1);
    return FCurrent >= 0;
}

bool TCustomCachedDataSet::InternalLast()
{
    CacheFinishAppend();
    FCurrent = NextVisible(qint32(FOrder.size()) - 1, -1);
    return FCurrent >= 0;
}

int TCustomCachedDataSet::InternalMoveBy(int Distance)
{
    if (FCurrent < 0)
        return 0;
    const int step = Distance > 0 ? 1 : -1;
    int moved = 0;
    qint32 p = FCurrent;
    if (!FFilterActive) {
        const qint64 target = std::clamp<qint64>(qint64(p) + Distance, 0, qint64(FOrder.size()) - 1);
        moved = int(target - p);
        FCurrent = qint32(target);
        return moved;
    }
    while (moved != Distance) {
        const qint32 q = NextVisible(p + step, step);
        if (q < 0)
            break;
        p = q;
        moved += step;
    }
    FCurrent = p;
    return moved;
}

int TCustomCachedDataSet::InternalRecordCount() const
{
    return FFilterActive ? FVisibleCount : qint32(FOrder.size());
}

int TCustomCachedDataSet::InternalRecNo() const
{
    if (FCurrent < 0)
        return -1;
    if (!FFilterActive)
        return FCurrent + 1;
    int n = 0;
    for (qint32 i = 0; i <= FCurrent; ++i)
        n += IsVisible(FOrder[size_t(i)]) ? 1 : 0;
    return n;
}

bool TCustomCachedDataSet::InternalSetRecNo(int Value)
{
    const int count = InternalRecordCount();
    if (count == 0) {
        FCurrent = -1;
        return false;
    }
    Value = std::clamp(Value, 1, count);
    if (!FFilterActive) {
        FCurrent = Value - 1;
        return true;
    }
    int n = 0;
    for (qint32 i = 0; i < qint32(FOrder.size()); ++i) {
        if (IsVisible(FOrder[size_t(i)]) && ++n == Value) {
            FCurrent = i;
            return true;
        }
    }
    return FCurrent >= 0;
}

Variant TCustomCachedDataSet::InternalGetValue(int Column) const
{
    if (FFilterSlot >= 0)
        return FColumns[size_t(Column)]->Get(FFilterSlot);
    const TDataSetState s = State();
    if ((s == dsEdit || s == dsInsert || ((s == dsCalcFields) && !FEditBuffer.isEmpty()))
        && Column < FEditBuffer.size())
        return FEditBuffer.at(Column);
    if (FCurrent < 0 || Column >= int(FColumns.size()))
        return Variant();
    return FColumns[size_t(Column)]->Get(FOrder[size_t(FCurrent)]);
}

bool TCustomCachedDataSet::InternalAppendString(int Column, QString &Out) const
{
    // The slot InternalGetValue reads; an edit buffer holds Variants already.
    qint32 slot = FFilterSlot;
    if (slot < 0) {
        const TDataSetState s = State();
        if (s == dsEdit || s == dsInsert || s == dsCalcFields)
            return false;
        if (FCurrent < 0)
            return false;
        slot = FOrder[size_t(FCurrent)];
    }
    if (Column < 0 || Column >= int(FColumns.size()))
        return false;
    return FColumns[size_t(Column)]->AppendString(slot, Out);
}

Variant TCustomCachedDataSet::InternalGetOldValue(int Column) const
{
    if (State() == dsInsert || FCurrent < 0 || Column >= int(FColumns.size()))
        return Variant();
    return FColumns[size_t(Column)]->Get(FOrder[size_t(FCurrent)]);
}

void TCustomCachedDataSet::InternalSetValue(int Column, const Variant &Value)
{
    if (Column < FEditBuffer.size())
        FEditBuffer[Column] = Value;
}

void TCustomCachedDataSet::InternalInsert(bool Append)
{
    FEditBuffer = TRecordValues(qsizetype(FColumns.size()));
    FEditSlot = -1;
    FInsertBefore = (Append || FCurrent < 0) ? -1 : FCurrent;
}

void TCustomCachedDataSet::InternalEdit()
{
    const qint32 slot = FOrder[size_t(FCurrent)];
    FEditBuffer = SlotValues(slot);
    FEditSlot = slot;
}

void TCustomCachedDataSet::InternalPost()
{
    TRecordValues values = FEditBuffer;
    if (State() == dsInsert) {
        DoInsertRecord(values); // raises: nothing stored, still inserting
        ConformHookValues(values);
        const qint32 slot = NewSlot(values);
        if (FJournal)
            JournalInserted(slot, 1);
        qint32 pos;
        if (!FSortColumns.isEmpty())
            pos = SortedInsertPosition(slot);
        else
            pos = FInsertBefore >= 0 && FInsertBefore <= qint32(FOrder.size()) ? FInsertBefore : qint32(FOrder.size());
        InsertIntoOrder(pos, slot);
        FCurrent = pos;
        IndexAdd(slot);
        if (FFilterActive) {
            bool vis = true;
            try {
                vis = EvaluateFilter(slot);
            } catch (const std::exception &e) {
                HandleException(e); // the record is stored; keep it visible
            }
            FVisible[size_t(slot)] = vis ? 1 : 0;
            if (vis)
                ++FVisibleCount;
        }
    } else {
        const qint32 slot = FEditSlot;
        const TRecordValues old = SlotValues(slot);
        DoModifyRecord(old, values); // raises: nothing changed, still editing
        ConformHookValues(values);
        if (FJournal)
            JournalChanged(false, slot, old);
        IndexRemove(slot);
        WriteSlot(slot, values);
        if (!FSortColumns.isEmpty()) {
            bool keyChanged = false;
            for (int c : FSortColumns)
                keyChanged = keyChanged || !(old.at(c) == values.at(c)) || old.at(c).Type() != values.at(c).Type();
            if (keyChanged) {
                RemoveFromOrder(PositionOf(slot));
                const qint32 pos = SortedInsertPosition(slot);
                InsertIntoOrder(pos, slot);
            }
        }
        FCurrent = PositionOf(slot);
        IndexAdd(slot);
        if (FFilterActive) {
            bool vis = true;
            try {
                vis = EvaluateFilter(slot);
            } catch (const std::exception &e) {
                HandleException(e);
            }
            const bool was = FVisible[size_t(slot)] != 0;
            FVisible[size_t(slot)] = vis ? 1 : 0;
            FVisibleCount += (vis ? 1 : 0) - (was ? 1 : 0);
        }
    }
    FEditBuffer.clear();
    FEditSlot = -1;
    FInsertBefore = -1;
    // a posted record the filter hides: stand on the next visible one
    if (FCurrent >= 0 && !IsVisible(FOrder[size_t(FCurrent)])) {
        const qint32 next = NextVisible(FCurrent, 1);
        FCurrent = next >= 0 ? next : NextVisible(FCurrent, -1);
    }
}

void TCustomCachedDataSet::InternalCancel()
{
    FEditBuffer.clear();
    FEditSlot = -1;
    FInsertBefore = -1;
}

void TCustomCachedDataSet::InternalDelete()
{
    const qint32 pos = FCurrent;
    const qint32 slot = FOrder[size_t(pos)];
    DoDeleteRecord(SlotValues(slot)); // raises: nothing deleted
    if (FJournal)
        JournalChanged(true, slot, SlotValues(slot));
    IndexRemove(slot);
    RemoveFromOrder(pos);
    FLive[size_t(slot)] = 0;
    if (FFilterActive && FVisible[size_t(slot)]) {
        FVisible[size_t(slot)] = 0;
        --FVisibleCount;
    }
    // release what the values hold; the slot is never reused
    for (auto &c : FColumns)
        c->Set(slot, Variant());
    FEditBuffer.clear();
    FEditSlot = -1;
    const qint32 next = NextVisible(pos, 1);
    FCurrent = next >= 0 ? next : NextVisible(pos - 1, -1);
}

void TCustomCachedDataSet::InternalRefresh()
{
    // remember where we are, by key when the subclass names one
    const QStringList keyNames = RefreshKeyFields();
    QList<int> keyCols;
    TRecordValues keyValues;
    const int recNo = InternalRecNo();
    if (FCurrent >= 0) {
        for (const QString &n : keyNames) {
            TField *f = FindField(n);
            if (f && f->FieldNo() > 0) {
                keyCols.append(f->FieldNo() - 1);
                keyValues.append(SlotValue(FOrder[size_t(FCurrent)], f->FieldNo() - 1));
            }
        }
    }
    const qint32 curSlot = FCurrent >= 0 ? FOrder[size_t(FCurrent)] : -1;
    const quint32 generation = FGeneration;
    // Until the new records are complete (read, ordered, filtered) the old
    // store is kept whole; a raise puts it back with its order, indexes,
    // bookmarks and cursor, and the caller gets the exception.
    TStoreSnapshot backup;
    backup.FirstNewSlot = qint32(FLive.size());
    backup.CurrentSlot = curSlot;
    backup.NeedResort = FNeedResort;
    // inside a change group: what the re-read journals is dropped again when
    // it fails (the store is put back) or replaces the store
    const size_t journalLength = FJournal ? FJournal->Entries.size() : 0;
    const auto truncateJournal = [&] {
        if (FJournal)
            FJournal->Entries.erase(FJournal->Entries.begin() + qsizetype(journalLength), FJournal->Entries.end());
    };
    try {
        bool replaced;
        {
            const QScopedValueRollback bracket(FRefreshBackup, &backup);
            DoRefreshCache();
            replaced = generation != FGeneration;
        }
        if (FNeedResort || (replaced && !FSortColumns.isEmpty()))
            Resort();
        if (replaced)
            DropIndexes();
        // re-seek: by key, else the same record number
        FCurrent = -1;
        if (!replaced && curSlot >= 0 && PositionOf(curSlot) >= 0)
            FCurrent = PositionOf(curSlot);
        else if (!keyCols.isEmpty() && keyCols.size() == keyNames.size()) {
            for (qint32 i = 0; i < qint32(FOrder.size()); ++i) {
                bool same = true;
                for (int k = 0; k < keyCols.size() && same; ++k)
                    same = SlotValue(FOrder[size_t(i)], keyCols.at(k)) == keyValues.at(k);
                if (same) {
                    FCurrent = i;
                    break;
                }
            }
        }
        // the filter sees the new records (and a changed OnFilterRecord)
        if (FFilterActive || (Filtered() && OnFilterRecord))
            InternalApplyFilter(Filter(), Filtered(), FilterOptions());
    } catch (...) {
        if (backup.Taken) {
            SwapStore(backup); // the partial store goes with the backup
        } else {
            DropSlotsFrom(backup.FirstNewSlot);
            FNeedResort = backup.NeedResort;
            FCurrent = PositionOf(curSlot);
        }
        truncateJournal();
        throw;
    }
    if (FJournal && backup.Taken) {
        // the group keeps the records it started from
        truncateJournal();
        JournalStoreReplaced(std::make_unique<TStoreSnapshot>(std::move(backup)));
    }
    if (FCurrent < 0 && recNo > 0)
        InternalSetRecNo(recNo);
    if (FCurrent < 0)
        InternalFirst();
}

TBookmark TCustomCachedDataSet::InternalGetBookmark() const
{
    if (FCurrent < 0)
        return TBookmark();
    return TBookmark((qint64(FGeneration) << 32) | qint64(quint32(FOrder[size_t(FCurrent)])));
}

qint32 TCustomCachedDataSet::SlotOfBookmark(const TBookmark &bm) const
{
    if (bm.IsNull() || quint32(bm.Id() >> 32) != FGeneration)
        return -1;
    const qint32 slot = qint32(bm.Id() & 0xffffffff);
    if (slot < 0 || size_t(slot) >= FLive.size() || !FLive[size_t(slot)])
        return -1;
    return slot;
}

bool TCustomCachedDataSet::InternalGotoBookmark(const TBookmark &Bookmark)
{
    const qint32 slot = SlotOfBookmark(Bookmark);
    if (slot < 0 || !IsVisible(slot))
        return false;
    FCurrent = PositionOf(slot);
    return true;
}

void TCustomCachedDataSet::InternalPrefetchBookmark(const TBookmark &Bookmark, bool Contents) const
{
    if (Bookmark.IsNull() || quint32(Bookmark.Id() >> 32) != FGeneration)
        return;
    const qint32 slot = qint32(Bookmark.Id() & 0xffffffff);
    if (slot < 0 || size_t(slot) >= FLive.size())
        return;
    if (!Contents) {
        // what a move to the record reads first (SlotOfBookmark, PositionOf)
        __builtin_prefetch(FLive.data() + slot);
        __builtin_prefetch(FPosition.data() + slot);
        if (FFilterActive)
            __builtin_prefetch(FVisible.data() + slot);
    } else {
        if (!FLive[size_t(slot)])
            return;
        if (const qint32 p = FPosition[size_t(slot)]; p >= 0 && p < FPositionValid)
            __builtin_prefetch(FOrder.data() + p);
    }
    for (const auto &c : FColumns)
        c->Prefetch(slot, Contents);
}

void TCustomCachedDataSet::InternalPrefetchLocate(int Column, const Variant &Value) const
{
    // Only an index there is: a hint builds none.
    if (Column >= 0 && size_t(Column) < FIndexes.size() && FIndexes[size_t(Column)])
        FIndexes[size_t(Column)]->Prefetch(Value);
}

bool TCustomCachedDataSet::InternalBookmarkValid(const TBookmark &Bookmark) const
{
    const qint32 slot = SlotOfBookmark(Bookmark);
    return slot >= 0 && IsVisible(slot);
}

int TCustomCachedDataSet::InternalCompareBookmarks(const TBookmark &a, const TBookmark &b) const
{
    const qint32 pa = PositionOf(SlotOfBookmark(a)), pb = PositionOf(SlotOfBookmark(b));
    return pa < pb ? -1 : (pa > pb ? 1 : 0);
}

Variant TCustomCachedDataSet::InternalBookmarkValue(const TBookmark &Bookmark, int Column) const
{
    const qint32 slot = SlotOfBookmark(Bookmark);
    if (slot < 0 || Column < 0 || Column >= int(FColumns.size()))
        return Variant();
    return SlotValue(slot, Column);
}

bool TCustomCachedDataSet::MatchSlot(qint32 slot, std::span<const int> columns, const QList<Variant> &values,
                                     TLocateOptions options) const
{
    for (size_t i = 0; i < columns.size(); ++i)
        if (!LocateValueMatches(SlotValue(slot, columns[i]), values.at(qsizetype(i)), options))
            return false;
    return true;
}

bool TCustomCachedDataSet::InternalLocate(const QList<TField *> &Fields, const QList<Variant> &Values,
                                          TLocateOptions Options, bool Move, TBookmark *Found)
{
    QVarLengthArray<int, 8> cols; // a search repeated record after record allocates nothing
    for (TField *f : Fields) {
        if (f->FieldNo() <= 0)
            throw EDatabaseError(QStringLiteral("Cannot search calculated field '%1'").arg(f->FieldName()));
        cols.append(f->FieldNo() - 1);
    }
    qint32 foundSlot = -1;
    const bool indexed =
        !Options.Contains(loPartialKey) && !(Options.Contains(loCaseInsensitive) && Values.first().IsString());
    if (indexed) {
        // the one index of the first field gives the candidates in dataset order
        if (FNeedResort)
            Resort();
        for (qint32 slot : IndexFor(cols.first())->Find(Values.first())) {
            if (IsVisible(slot)
                && (cols.size() == 1 || MatchSlot(slot, {cols.data(), size_t(cols.size())}, Values, Options))) {
                foundSlot = slot;
                break;
            }
        }
    } else {
        for (qint32 slot : FOrder) {
            if (IsVisible(slot) && MatchSlot(slot, {cols.data(), size_t(cols.size())}, Values, Options)) {
                foundSlot = slot;
                break;
            }
        }
    }
    if (foundSlot < 0)
        return false;
    if (Move)
        FCurrent = PositionOf(foundSlot);
    if (Found)
        *Found = TBookmark((qint64(FGeneration) << 32) | qint64(quint32(foundSlot)));
    return true;
}

// --- change groups ---------------------------------------------------------------------------------------------

void TCustomCachedDataSet::DoBeginChangeGroup()
{
    if (FHeldJournal)
        throw EDatabaseError(
            QStringLiteral("Cannot begin a change group on %1: its last group waits for the database to commit")
                .arg(Name().isEmpty() ? QStringLiteral("the dataset") : Name()));
    CacheFinishAppend(); // the journal's positions are those of the settled order
    auto journal = std::make_unique<TJournal>();
    journal->CurrentSlot = FCurrent >= 0 ? FOrder[size_t(FCurrent)] : -1;
    journal->SortColumns = FSortColumns;
    FJournal = std::move(journal);
}

void TCustomCachedDataSet::DoCommitChangeGroup()
{
    FJournal.reset();
}

void TCustomCachedDataSet::DoRollbackChangeGroup()
{
    if (!FJournal)
        return;
    const std::unique_ptr<TJournal> journal = std::move(FJournal);
    UndoJournal(*journal);
}

void TCustomCachedDataSet::HoldChangeJournal()
{
    FHeldJournal = std::move(FJournal);
}

void TCustomCachedDataSet::EndHeldChangeJournal(bool Undo) noexcept
{
    if (!FHeldJournal)
        return;
    const std::unique_ptr<TJournal> journal = std::move(FHeldJournal);
    if (Undo && Active())
        Guarded([&] { UndoChanges([&] { UndoJournal(*journal); }); });
}

void TCustomCachedDataSet::JournalInserted(qint32 slot, qint32 count)
{
    std::vector<TJournalEntry> &entries = FJournal->Entries;
    // a run of appends is one entry
    if (!entries.empty() && entries.back().Kind == TJournalEntry::Inserted
        && entries.back().Slot + entries.back().Count == slot) {
        entries.back().Count += count;
        return;
    }
    TJournalEntry &e = entries.emplace_back();
    e.Kind = TJournalEntry::Inserted;
    e.Slot = slot;
    e.Count = count;
}

void TCustomCachedDataSet::JournalChanged(bool deleted, qint32 slot, TRecordValues values)
{
    TJournalEntry &e = FJournal->Entries.emplace_back();
    e.Kind = deleted ? TJournalEntry::Deleted : TJournalEntry::Edited;
    e.Slot = slot;
    e.Position = PositionOf(slot);
    e.Visible = IsVisible(slot);
    e.Values = std::move(values);
}

void TCustomCachedDataSet::JournalReordered()
{
    TJournalEntry &e = FJournal->Entries.emplace_back();
    e.Kind = TJournalEntry::Reordered;
    e.Order = std::make_unique<TLargeVector<qint32>>(FOrder);
}

void TCustomCachedDataSet::JournalStoreReplaced(std::unique_ptr<TStoreSnapshot> old)
{
    TJournalEntry &e = FJournal->Entries.emplace_back();
    e.Kind = TJournalEntry::Replaced;
    e.Store = std::move(old);
}

void TCustomCachedDataSet::RemoveSlots(const std::vector<qint32> &dead)
{
    if (dead.empty())
        return;
    for (qint32 s : dead) {
        if (!FLive[size_t(s)])
            continue;
        IndexRemove(s); // reads the value the index files it under
        if (FFilterActive && FVisible[size_t(s)]) {
            FVisible[size_t(s)] = 0;
            --FVisibleCount;
        }
    }
    for (qint32 s : dead)
        FLive[size_t(s)] = 0;
    // one pass over the order, however many records go
    std::erase_if(FOrder, [this](qint32 s) { return !FLive[size_t(s)]; });
    FPositionValid = 0;
    for (qint32 s : dead)
        for (auto &c : FColumns)
            c->Set(s, Variant()); // a dead slot holds Null (MaxValue relies on it)
}

void TCustomCachedDataSet::UndoJournal(TJournal &journal)
{
    // Last change first: each step finds the store as its change left it.
    const bool keepVisibility = FFilterActive && !journal.FilterChanged;
    const auto restoreVisible = [&](qint32 slot, bool visible) {
        if (!keepVisibility)
            return; // evaluated again below
        const bool was = FVisible[size_t(slot)] != 0;
        FVisible[size_t(slot)] = visible ? 1 : 0;
        FVisibleCount += (visible ? 1 : 0) - (was ? 1 : 0);
    };
    std::vector<qint32> inserted; // consecutive inserts go in one pass
    FCurrent = -1;
    for (auto it = journal.Entries.rbegin(); it != journal.Entries.rend(); ++it) {
        TJournalEntry &e = *it;
        if (e.Kind == TJournalEntry::Inserted) {
            for (qint32 k = e.Count - 1; k >= 0; --k)
                inserted.push_back(e.Slot + k);
            continue;
        }
        RemoveSlots(inserted);
        inserted.clear();
        switch (e.Kind) {
        case TJournalEntry::Edited: {
            IndexRemove(e.Slot);
            WriteSlot(e.Slot, e.Values);
            const qint32 now = PositionOf(e.Slot);
            if (now != e.Position) { // an index field changed: back to its old place
                RemoveFromOrder(now);
                InsertIntoOrder(e.Position, e.Slot);
            }
            IndexAdd(e.Slot);
            restoreVisible(e.Slot, e.Visible);
            break;
        }
        case TJournalEntry::Deleted:
            Q_ASSERT(e.Position <= qint32(FOrder.size()));
            FLive[size_t(e.Slot)] = 1;
            WriteSlot(e.Slot, e.Values);
            InsertIntoOrder(e.Position, e.Slot);
            IndexAdd(e.Slot);
            restoreVisible(e.Slot, e.Visible);
            break;
        case TJournalEntry::Reordered:
            FOrder.swap(*e.Order);
            FPositionValid = 0;
            DropIndexes(); // their lists follow the order undone
            break;
        case TJournalEntry::Replaced:
            SwapStore(*e.Store); // the newer store leaves with the entry
            break;
        case TJournalEntry::Inserted: break;
        }
    }
    RemoveSlots(inserted);
    FEditBuffer.clear();
    FEditSlot = FInsertBefore = -1;
    // settings changed meanwhile apply to the restored records
    if (FFilterActive && journal.FilterChanged)
        Guarded([this] { InternalApplyFilter(Filter(), Filtered(), FilterOptions()); });
    FCurrent = -1;
    if (FNeedResort || (journal.SortColumns != FSortColumns && !FSortColumns.isEmpty()))
        Resort();
    const qint32 slot = journal.CurrentSlot;
    if (slot >= 0 && size_t(slot) < FLive.size() && FLive[size_t(slot)] && IsVisible(slot))
        FCurrent = PositionOf(slot);
    else
        FCurrent = NextVisible(0, 1);
}

// --- invariants ----------------------------------------------------------------------------------------------

void TCustomCachedDataSet::CheckInvariants() const
{
    auto fail = [](const QString &what) { throw EDatabaseError(QStringLiteral("Cache invariant broken: ") + what); };
    if (!Active()) {
        if (!FOrder.empty())
            fail(QStringLiteral("records stored while inactive"));
        return;
    }
    const size_t slotCount = FLive.size();
    if (FPosition.size() != slotCount)
        fail(QStringLiteral("position table size %1 for %2 slotCount").arg(FPosition.size()).arg(slotCount));
    size_t live = 0;
    for (std::uint8_t l : FLive)
        live += l;
    if (live != FOrder.size())
        fail(QStringLiteral("%1 live slotCount but %2 ordered records").arg(live).arg(FOrder.size()));
    std::vector<std::uint8_t> seen(slotCount, 0);
    for (size_t p = 0; p < FOrder.size(); ++p) {
        const qint32 s = FOrder[p];
        if (s < 0 || size_t(s) >= slotCount || !FLive[size_t(s)])
            fail(QStringLiteral("position %1 holds dead slot %2").arg(p).arg(s));
        if (seen[size_t(s)]++)
            fail(QStringLiteral("slot %1 ordered twice").arg(s));
        if (PositionOf(s) != qint32(p))
            fail(QStringLiteral("slot %1 reports position %2, stands at %3").arg(s).arg(PositionOf(s)).arg(p));
    }
    if (!FSortColumns.isEmpty() && !FNeedResort)
        for (size_t p = 1; p < FOrder.size(); ++p)
            if (CompareSlots(FOrder[p - 1], FOrder[p]) > 0)
                fail(QStringLiteral("records at %1 and %2 out of index order").arg(p - 1).arg(p));
    if (FFilterActive) {
        qint32 n = 0;
        for (qint32 s : FOrder)
            n += FVisible[size_t(s)] ? 1 : 0;
        if (n != FVisibleCount)
            fail(QStringLiteral("visible count %1, counted %2").arg(FVisibleCount).arg(n));
    }
    if (FCurrent >= qint32(FOrder.size()))
        fail(QStringLiteral("cursor at %1 past %2 records").arg(FCurrent).arg(FOrder.size()));
    if (FCurrent >= 0 && !IsVisible(FOrder[size_t(FCurrent)]))
        fail(QStringLiteral("cursor on a hidden record"));
    if (FCurrent < 0 && InternalRecordCount() > 0 && State() == dsBrowse)
        fail(QStringLiteral("no current record in a non-empty dataset"));
    for (size_t c = 0; c < FIndexes.size(); ++c) {
        const TLocateIndex *idx = FIndexes[c].get();
        if (!idx)
            continue;
        size_t total = 0;
        idx->ForEach([&](quint64 tag, std::span<const qint32> list) {
            const Variant key = FColumns[c]->Get(list.front());
            if (tag != idx->Tag(key))
                fail(QStringLiteral("index of column %1 files slot %2 under another hash").arg(c).arg(list.front()));
            if (idx->Find(key).data() != list.data())
                fail(QStringLiteral("index of column %1 files one value twice").arg(c));
            qint32 last = -1;
            for (qint32 s : list) {
                if (!(FColumns[c]->Get(s) == key) || FColumns[c]->Get(s).Type() != key.Type())
                    fail(QStringLiteral("index of column %1 files slot %2 under a different value").arg(c).arg(s));
                const qint32 p = PositionOf(s);
                if (p < 0)
                    fail(QStringLiteral("index of column %1 holds deleted slot %2").arg(c).arg(s));
                if (p <= last)
                    fail(QStringLiteral("index of column %1 out of dataset order").arg(c));
                last = p;
                ++total;
            }
        });
        if (total != FOrder.size())
            fail(QStringLiteral("index of column %1 holds %2 of %3 records").arg(c).arg(total).arg(FOrder.size()));
    }
}

} // namespace qmv
