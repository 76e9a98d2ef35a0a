/*
 * Packs a set of enumerators into one 64-bit word, so that union, difference and intersection are
 * single bitwise steps that also work in constant expressions. Single elements are turned into
 * masks by bit(), which limits usable enumerators to the values 0 to 63.
 */
#pragma once
// A set over a small enumeration with fixed bit positions: the value of each
// enumerator is its bit number, so stored option sets keep their meaning.
#include <cstdint>
#include <initializer_list>

namespace qmv {

template <typename E>
class TSet
{
public:
    constexpr TSet() = default;
    constexpr TSet(std::initializer_list<E> items)
    {
        for (E e : items)
            FBits |= bit(e);
    }
    // Takes the word as it is: bits that match no enumerator are kept and count in IsEmpty and ==.
    static constexpr TSet FromBits(std::uint64_t bits)
    {
        TSet s;
        s.FBits = bits;
        return s;
    }

    constexpr bool Contains(E e) const { return (FBits & bit(e)) != 0; }
    constexpr TSet &Include(E e)
    {
        FBits |= bit(e);
        return *this;
    }
    constexpr TSet &Exclude(E e)
    {
        FBits &= ~bit(e);
        return *this;
    }
    constexpr bool IsEmpty() const { return FBits == 0; }
    constexpr std::uint64_t Bits() const { return FBits; }

    constexpr TSet operator+(TSet o) const { return FromBits(FBits | o.FBits); }
    // {0, 2} is 5 and {2, 3} is 12, so their difference is 5 & ~12 = 1, which is {0}; removing an
    // absent element changes nothing.
    constexpr TSet operator-(TSet o) const { return FromBits(FBits & ~o.FBits); }
    constexpr TSet operator*(TSet o) const { return FromBits(FBits & o.FBits); }
    constexpr TSet operator+(E e) const { return FromBits(FBits | bit(e)); }
    constexpr TSet operator-(E e) const { return FromBits(FBits & ~bit(e)); }
    constexpr TSet &operator+=(TSet o)
    {
        FBits |= o.FBits;
        return *this;
    }
    constexpr TSet &operator-=(TSet o)
    {
        FBits &= ~o.FBits;
        return *this;
    }
    constexpr TSet &operator+=(E e) { return Include(e); }
    constexpr TSet &operator-=(E e) { return Exclude(e); }
    constexpr bool operator==(const TSet &) const = default;

private:
    // The 1 is widened before the shift, so enumerators above 31 work too.
    static constexpr std::uint64_t bit(E e) { return std::uint64_t(1) << static_cast<unsigned>(e); }
    std::uint64_t FBits = 0;
};

} // namespace qmv
