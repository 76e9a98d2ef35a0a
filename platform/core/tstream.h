#pragma once
// Byte streams: TStream is the abstract cursor over bytes, TMemoryStream keeps
// them in memory. Position and Size are in bytes.
#include "platform/core/events.h"

#include <QByteArray>
#include <QtGlobal>

namespace qmv {

enum TSeekOrigin { soBeginning, soCurrent, soEnd };

class TStream : public TObject
{
public:
    // Reads at most Count bytes into Buffer and answers how many were read.
    virtual qint64 Read(void *Buffer, qint64 Count) = 0;
    // Writes Count bytes and answers how many were written.
    virtual qint64 Write(const void *Buffer, qint64 Count) = 0;
    virtual qint64 Seek(qint64 Offset, TSeekOrigin Origin) = 0;

    qint64 Position() { return Seek(0, soCurrent); }
    void SetPosition(qint64 pos) { Seek(pos, soBeginning); }
    virtual qint64 Size();
    virtual void SetSize(qint64 NewSize);

    // Raise EStreamError when fewer bytes than asked for move.
    void ReadBuffer(void *Buffer, qint64 Count);
    void WriteBuffer(const void *Buffer, qint64 Count);
    // Copies Count bytes from Source's position; Count 0 copies the whole of
    // Source from its beginning. Answers the number of bytes copied.
    qint64 CopyFrom(TStream *Source, qint64 Count);

    QByteArray ReadAll(); // from the position to the end
};

class TMemoryStream : public TStream
{
public:
    TMemoryStream() = default;
    explicit TMemoryStream(QByteArray bytes) : FData(std::move(bytes)) {}

    qint64 Read(void *Buffer, qint64 Count) override;
    qint64 Write(const void *Buffer, qint64 Count) override;
    qint64 Seek(qint64 Offset, TSeekOrigin Origin) override;
    qint64 Size() override { return FData.size(); }
    void SetSize(qint64 NewSize) override;

    void Clear();
    const QByteArray &Bytes() const { return FData; }
    void SetBytes(const QByteArray &bytes);
    const char *Memory() const { return FData.constData(); }
    void LoadFromStream(TStream *Stream);
    void SaveToStream(TStream *Stream);

private:
    QByteArray FData;
    qint64 FPosition = 0; // may lie past the end; a write there fills with zeros
};

} // namespace qmv
