#pragma once
// TTextArena: many short texts kept in large chunks of bytes, each named by
// one 8-byte span. A QString of its own per text costs its 24 bytes, a heap
// block with a 16-byte header, two bytes per character and the allocator's
// rounding; a span costs 8 bytes and the characters, one byte each where
// every character of the text lies below U+0100 (Latin-1; most names and
// codes), else UTF-16. Chunks never move once made (each is allocated whole,
// doubling up to 2 MB), so a growing arena copies nothing. A text is never
// changed in place: its owner adds the new one, counts the old one's bytes
// as waste and packs the arena (Pack) when the waste outweighs the rest.
//
//   span bits   63      62..41   40..20          19..0
//               UTF-16  chunk    byte offset     length in characters
//   0 is the empty text. A text of kLong characters or more has a chunk of
//   its own, exactly its size, and the length field kLong. Spans with every
//   bit set are never made (their owners may use that value for "none").
//
// Users: the record store of the cached datasets (text columns) and the item
// store of the tree view (item texts).
#include "platform/core/exceptions.h"
#include "platform/core/largepages.h"

#include <QLatin1StringView>
#include <QString>
#include <QStringView>
#include <algorithm>
#include <vector>

namespace qmv {

class TTextArena
{
public:
    using Span = quint64;
    static constexpr Span kNone = ~Span(0); // never a span of a text

    // The characters of a span, as they are stored.
    struct Text
    {
        const char *data;
        qsizetype length; // characters
        bool wide;        // UTF-16, else Latin-1

        QString ToString() const
        {
            return wide ? QString(reinterpret_cast<const QChar *>(data), length) : QString::fromLatin1(data, length);
        }
        void AppendTo(QString &Out) const
        {
            if (wide)
                Out.append(reinterpret_cast<const QChar *>(data), length);
            else
                Out.append(QLatin1StringView(data, length));
        }
        bool operator==(QStringView Other) const
        {
            return wide ? QStringView(reinterpret_cast<const char16_t *>(data), length) == Other
                        : QLatin1StringView(data, length) == Other;
        }
    };

    Span Add(QStringView text)
    {
        if (text.isEmpty())
            return 0;
        if (FitsLatin1(text)) {
            const size_t chars = size_t(text.size());
            const size_t at = Room(chars, chars >= kLong, false);
            TLargeVector<char> &c = FChunks.back();
            c.resize(at + chars); // within the room reserved: no move
            char *out = c.data() + at;
            for (const QChar ch : text)
                *out++ = char(ch.unicode());
            return Made(at, chars, false);
        }
        return Add({reinterpret_cast<const char *>(text.utf16()), text.size(), true});
    }
    // A copy of stored characters (from this arena or another one).
    Span Add(const Text &t)
    {
        if (t.length == 0)
            return 0;
        const size_t chars = size_t(t.length);
        const size_t bytes = t.wide ? chars * 2 : chars;
        const size_t at = Room(bytes, chars >= kLong, t.wide);
        TLargeVector<char> &c = FChunks.back();
        c.insert(c.end(), t.data, t.data + bytes); // within the room reserved: no move
        return Made(at, chars, t.wide);
    }

    Text TextOf(Span sp) const
    {
        const bool wide = sp & kWide;
        const quint32 length = quint32(sp & kLong);
        if (length == 0)
            return {"", 0, wide};
        const TLargeVector<char> &c = FChunks[size_t((sp >> kChunkShift) & kMaxChunks)];
        const size_t at = size_t((sp >> kOffsetShift) & (kChunkBytes - 1));
        const qsizetype chars = length == kLong ? qsizetype(wide ? c.size() / 2 : c.size()) : qsizetype(length);
        return {c.data() + at, chars, wide};
    }
    QString StringOf(Span sp) const { return TextOf(sp).ToString(); }
    size_t BytesOf(Span sp) const
    {
        const Text t = TextOf(sp);
        return size_t(t.length) * (t.wide ? 2 : 1);
    }

    size_t Used() const { return FUsed; } // bytes of every text added since the last Clear
    bool Empty() const { return FChunks.empty(); }
    void Clear()
    {
        std::vector<TLargeVector<char>>().swap(FChunks);
        FUsed = 0;
    }
    // Packing is worth its cost (the bytes still in use) once at least as
    // many are wasted, so that each wasted byte pays for one move.
    bool WorthPacking(size_t Wasted) const { return Wasted >= 2048 && Wasted * 2 >= FUsed; }
    // Moves the texts the owner still names into a fresh arena. ForEachSpan
    // calls its argument with a reference to every span the owner keeps.
    template <typename ForEachSpan>
    void Pack(ForEachSpan &&forEachSpan)
    {
        TTextArena packed;
        forEachSpan([&](Span &sp) {
            if (sp != kNone && (sp & kLong) != 0)
                sp = packed.Add(TextOf(sp));
        });
        std::swap(FChunks, packed.FChunks);
        std::swap(FUsed, packed.FUsed);
    }

private:
    static constexpr int kOffsetShift = 20, kChunkShift = 41;
    static constexpr Span kWide = Span(1) << 63;
    static constexpr quint32 kLong = (1u << 20) - 1;       // length field of a text with a chunk of its own
    static constexpr quint32 kMaxChunks = (1u << 22) - 1;  // chunk numbers stay below this (all ones: kNone)
    static constexpr size_t kChunkBytes = size_t(1) << 21; // 2 MB, one huge page; offsets stay below it
    static constexpr size_t kFirst = 4096;                 // bytes of the first chunk

    static bool FitsLatin1(QStringView text)
    {
        for (const QChar c : text)
            if (c.unicode() > 0xFF)
                return false;
        return true;
    }
    // Makes room for BYTES at the end of the last chunk, or in a new one
    // (OWN: one of exactly that size); answers the offset.
    size_t Room(size_t bytes, bool own, bool wide)
    {
        // UTF-16 starts at an even offset, so that it is read in place.
        size_t at = FChunks.empty() ? 0 : FChunks.back().size();
        if (wide)
            at = (at + 1) & ~size_t(1);
        if (own || FChunks.empty() || FChunks.back().capacity() < at + bytes) {
            if (FChunks.size() >= kMaxChunks)
                throw EInvalidOperation(QStringLiteral("Too much text in one store"));
            const size_t last = FChunks.empty() ? 0 : FChunks.back().capacity();
            const size_t room = own ? bytes : std::max(bytes, std::clamp(last * 2, kFirst, kChunkBytes));
            FChunks.emplace_back().reserve(room);
            at = 0;
        }
        FChunks.back().resize(at); // an alignment byte at most, within the room
        FUsed += bytes;
        return at;
    }
    Span Made(size_t at, size_t chars, bool wide) const
    {
        return (wide ? kWide : 0) | (Span(FChunks.size() - 1) << kChunkShift) | (Span(at) << kOffsetShift)
               | Span(chars >= kLong ? kLong : quint32(chars));
    }

    std::vector<TLargeVector<char>> FChunks;
    size_t FUsed = 0;
};

} // namespace qmv
