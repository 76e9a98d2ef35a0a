/*
 * Builds the text of a system data control: the fixed prefix, then a value read from the run's
 * context. Taking the value from there keeps it in step with the page or record being printed.
 */
#include "platform/report/tqrsysdata.h"

#include "platform/report/tquickrep.h"

#include <QLocale>

namespace qmv {

TQRSysData::TQRSysData(TComponent *AOwner) : TQRCustomLabel(AOwner) {}

QString TQRSysData::PrintText(const TQRPaintContext &ctx) const
{
    QString value;
    const QLocale locale;
    switch (FData) {
    case qrsPageNumber: value = QString::number(ctx.PageNumber); break;
    case qrsPageCount:
        // Unknown only in the counting pass, which paints nothing.
        value = ctx.PageCount >= 0 ? QString::number(ctx.PageCount) : QString();
        break;
    // StartTime is set once per run, so the date and time stay the same on every page, even past
    // midnight.
    case qrsDate: value = locale.toString(ctx.StartTime.date(), QLocale::ShortFormat); break;
    case qrsTime: value = locale.toString(ctx.StartTime.time(), QLocale::ShortFormat); break;
    case qrsDateTime: value = locale.toString(ctx.StartTime, QLocale::ShortFormat); break;
    case qrsDetailNo: value = QString::number(ctx.DetailNo); break;
    case qrsReportTitle: value = ctx.Report ? ctx.Report->Title() : QString(); break;
    }
    return FText + value;
}

} // namespace qmv
