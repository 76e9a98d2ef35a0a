/*
 * Builds the general stream operations on Read, Write and Seek, and implements those three over a
 * byte array in memory. ReadBuffer and WriteBuffer turn a short transfer into an EStreamError, and
 * the copying methods go through them, so a short read or write surfaces there as an exception.
 */
#include "platform/core/tstream.h"

#include "platform/core/exceptions.h"

#include <cstring>

namespace qmv {

qint64 TStream::Size()
{
    // The position is noted first and restored last, so measuring does not disturb a reader.
    const qint64 pos = Seek(0, soCurrent);
    const qint64 size = Seek(0, soEnd);
    Seek(pos, soBeginning);
    return size;
}

void TStream::SetSize(qint64)
{
    throw EStreamError(QStringLiteral("Stream size cannot be changed"));
}

void TStream::ReadBuffer(void *Buffer, qint64 Count)
{
    if (Count > 0 && Read(Buffer, Count) != Count)
        throw EStreamError(QStringLiteral("Stream read error"));
}

void TStream::WriteBuffer(const void *Buffer, qint64 Count)
{
    if (Count > 0 && Write(Buffer, Count) != Count)
        throw EStreamError(QStringLiteral("Stream write error"));
}

qint64 TStream::CopyFrom(TStream *Source, qint64 Count)
{
    if (!Source)
        return 0;
    if (Count == 0) {
        Source->SetPosition(0);
        Count = Source->Size();
    }
    // Kept because Count runs down to zero. A copy of 150000 bytes moves 65536, 65536 and then
    // 18928.
    const qint64 total = Count;
    char buf[64 * 1024];
    while (Count > 0) {
        const qint64 n = qMin<qint64>(Count, sizeof buf);
        Source->ReadBuffer(buf, n);
        WriteBuffer(buf, n);
        Count -= n;
    }
    return total;
}

QByteArray TStream::ReadAll()
{
    const qint64 n = Size() - Position();
    QByteArray out;
    if (n > 0) {
        out.resize(n);
        ReadBuffer(out.data(), n);
    }
    return out;
}

qint64 TMemoryStream::Read(void *Buffer, qint64 Count)
{
    if (Count <= 0 || FPosition >= FData.size())
        return 0;
    const qint64 n = qMin(Count, FData.size() - FPosition);
    std::memcpy(Buffer, FData.constData() + FPosition, size_t(n));
    FPosition += n;
    return n;
}

qint64 TMemoryStream::Write(const void *Buffer, qint64 Count)
{
    if (Count <= 0)
        return 0;
    const qint64 end = FPosition + Count;
    if (end > FData.size()) {
        // QByteArray::resize leaves new bytes uninitialised, so the gap is cleared by hand.
        // Writing 3 bytes at position 10 of a 4-byte stream makes it 13 long, with bytes 4 to 9
        // zero.
        const qint64 old = FData.size();
        FData.resize(end);
        if (FPosition > old)
            std::memset(FData.data() + old, 0, size_t(FPosition - old));
    }
    std::memcpy(FData.data() + FPosition, Buffer, size_t(Count));
    FPosition = end;
    return Count;
}

qint64 TMemoryStream::Seek(qint64 Offset, TSeekOrigin Origin)
{
    qint64 base = 0;
    switch (Origin) {
    case soBeginning: base = 0; break;
    case soCurrent: base = FPosition; break;
    case soEnd: base = FData.size(); break;
    }
    const qint64 target = base + Offset;
    // Thrown before FPosition changes. A target past the end is accepted and the data does not
    // grow until a write.
    if (target < 0)
        throw EStreamError(QStringLiteral("Stream seek before the beginning"));
    FPosition = target;
    return FPosition;
}

void TMemoryStream::SetSize(qint64 NewSize)
{
    if (NewSize < 0)
        throw EStreamError(QStringLiteral("Negative stream size"));
    const qint64 old = FData.size();
    FData.resize(NewSize);
    if (NewSize > old)
        std::memset(FData.data() + old, 0, size_t(NewSize - old));
    if (FPosition > NewSize)
        FPosition = NewSize;
}

void TMemoryStream::Clear()
{
    FData.clear();
    FPosition = 0;
}

void TMemoryStream::SetBytes(const QByteArray &bytes)
{
    FData = bytes;
    FPosition = 0;
}

// Takes the whole source from its beginning and leaves this stream at position 0; a null source
// leaves it empty.
void TMemoryStream::LoadFromStream(TStream *Stream)
{
    Clear();
    if (Stream) {
        Stream->SetPosition(0);
        FData = Stream->ReadAll();
    }
}

// Writes all the data whatever FPosition is, at the target's current position.
void TMemoryStream::SaveToStream(TStream *Stream)
{
    if (Stream && !FData.isEmpty())
        Stream->WriteBuffer(FData.constData(), FData.size());
}

} // namespace qmv
