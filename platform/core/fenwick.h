#pragma once
// Running sums over a sequence of weights (a Fenwick tree): the sum of the
// first k weights, a change of one weight, one more weight at the end, and
// the search for where the running sum passes a value, each in O(log n); a
// build from n weights in O(n). Cell i (1-based) holds the sum of the weights
// (i - lowbit(i), i]; cell 0 is unused, so that the walks stop at it.
//
// Users: the item store's rows of long families (a family's weights are its
// children's shown rows), and the printed tree's count of nodes per key.
#include <bit>
#include <cstddef>
#include <vector>

namespace qmv {

class TFenwickTree
{
public:
    size_t Size() const { return FCells.empty() ? 0 : FCells.size() - 1; } // weights
    bool Empty() const { return Size() == 0; }
    void Clear() { FCells = {}; }
    // Size weights, all zero.
    void Assign(size_t Size) { FCells.assign(Size + 1, 0); }
    // The weights WeightAt(0), ..., WeightAt(Size - 1), in O(Size).
    template <typename F>
    void Build(size_t Size, F WeightAt)
    {
        FCells.assign(Size + 1, 0);
        for (size_t i = 1; i <= Size; ++i) {
            FCells[i] += WeightAt(i - 1);
            if (const size_t j = i + LowBit(i); j <= Size)
                FCells[j] += FCells[i];
        }
    }
    // One more weight at the end: its own value plus the sums its cell covers.
    void Append(int Weight)
    {
        if (FCells.empty())
            FCells.push_back(0);
        const size_t i = FCells.size();
        FCells.push_back(Weight + PrefixSum(i - 1) - PrefixSum(i - LowBit(i)));
    }
    // Weight Index (0-based) changes by Delta.
    void Add(size_t Index, int Delta)
    {
        for (size_t i = Index + 1; i < FCells.size(); i += LowBit(i))
            FCells[i] += Delta;
    }
    // The sum of the first Count weights.
    int PrefixSum(size_t Count) const
    {
        int s = 0;
        for (size_t i = Count; i > 0; i -= LowBit(i))
            s += FCells[i];
        return s;
    }
    // With weights that are not negative: the largest k with PrefixSum(k) <=
    // Value; Value - PrefixSum(k) goes to Rest. So weight k is the one whose
    // span of the running sum holds Value (k == Size when none does).
    size_t Seek(int Value, int &Rest) const
    {
        const size_t n = Size();
        size_t k = 0;
        Rest = Value;
        for (size_t step = n ? std::bit_floor(n) : 0; step > 0; step >>= 1)
            if (k + step <= n && FCells[k + step] <= Rest) {
                k += step;
                Rest -= FCells[k];
            }
        return k;
    }

private:
    static size_t LowBit(size_t i) { return i & (~i + 1); }
    std::vector<int> FCells;
};

} // namespace qmv
