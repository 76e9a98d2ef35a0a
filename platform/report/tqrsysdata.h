#pragma once
// TQRSysData: prints data of the report run: page number, page count, date,
// time, detail count or the report's title, after the prefix Text
// ("Page " + 2). A page count makes the report run twice: a first pass,
// without painting, counts the pages (see TQuickRep).
#include "platform/report/tqrlabel.h"

namespace qmv {

class TQRSysData : public TQRCustomLabel
{
public:
    explicit TQRSysData(TComponent *AOwner = nullptr);

    TQRSysDataType Data() const { return FData; }
    void SetData(TQRSysDataType value) { FData = value; }
    QString Text() const { return FText; } // printed before the value
    void SetText(const QString &value) { FText = value; }

    QString PrintText(const TQRPaintContext &ctx) const override;

private:
    TQRSysDataType FData = qrsPageNumber;
    QString FText;
};

} // namespace qmv
