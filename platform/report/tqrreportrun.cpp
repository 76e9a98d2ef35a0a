#include "platform/report/tqrreportrun_p.h"

#include "platform/core/exceptions.h"
#include "platform/report/tqrband.h"
#include "platform/report/tqrdatasetwalk_p.h"
#include "platform/report/tqrsysdata.h"
#include "platform/report/tquickrep.h"

#include <QPainter>
#include <QScopeGuard>

namespace qmv {

namespace {

constexpr int ProgressEveryRecords = 256;
constexpr double Epsilon = 1e-6; // report pixels; margins in mm are rarely whole pixels

class TQRLayoutOnlyTarget : public TQRPageTarget
{
public:
    QPainter *BeginPage(int) override { return nullptr; }
};

} // namespace

TQRRun::TQRRun(TQuickRep &report) : FReport(report)
{
    if (FReport.FRun)
        throw EInvalidOperation(QStringLiteral("Report \"%1\" is already printing").arg(FReport.Name()));
    FReport.FRun = this;
    FCtx.Report = &FReport;
}

TQRRun::~TQRRun()
{
    FReport.FRun = nullptr;
}

bool TQRRun::NeedsPageCount() const
{
    for (TQRCustomBand *band : FReport.FBands) {
        if (!band->Enabled())
            continue;
        for (int i = 0; i < band->ControlCount(); ++i) {
            auto *sys = dynamic_cast<TQRSysData *>(band->Controls(i));
            if (sys && sys->Enabled() && sys->Data() == qrsPageCount)
                return true;
        }
    }
    return false;
}

TQRRunResult TQRRun::Execute(TQRPageTarget &target, bool twoPass)
{
    FContent = FReport.Page().ContentRectPixels();
    if (FContent.isEmpty())
        throw EInvalidOperation(
            QStringLiteral("The margins of report \"%1\" leave no room on the page").arg(FReport.Name()));
    FCtx.StartTime = QDateTime::currentDateTime();

    TQRRunResult result;
    int pageCount = -1;
    if (twoPass && NeedsPageCount()) {
        TQRLayoutOnlyTarget counter;
        FCountingPass = true;
        pageCount = Pass(counter, -1);
        FCountingPass = false;
        if (FCancelled) {
            result.Cancelled = true;
            result.Pages = pageCount;
            return result;
        }
    }
    result.Pages = Pass(target, pageCount);
    result.Cancelled = FCancelled;
    return result;
}

int TQRRun::Pass(TQRPageTarget &target, int pageCount)
{
    FTarget = &target;
    FCtx.ScaleX = target.ScaleX;
    FCtx.ScaleY = target.ScaleY;
    FCtx.PageCount = pageCount;
    FCtx.PageNumber = 0;
    FCtx.DetailNo = 0;
    FCtx.Painter = nullptr;
    FPageOpen = false;
    FRecordsDone = 0;
    TDataSet *ds = FReport.DataSet();
    FRecordCount = ds && ds->Active() ? ds->RecordCount() : -1;
    try {
        if (FReport.OnStartPass)
            FReport.OnStartPass(&FReport);
        StartPage();
        PrintDetails();
        for (TQRCustomBand *band : BandsOf(rbSummary))
            EmitBand(band, true);
        EndPage(/*mayStop=*/false);
    } catch (const Stop &) {
        // Cancelled, or the target has every page it wants; the page in
        // progress is closed as it stands.
        if (FPageOpen)
            EndPage(/*mayStop=*/false);
    }
    FTarget = nullptr;
    FCtx.Painter = nullptr;
    return FCtx.PageNumber;
}

void TQRRun::PrintDetails()
{
    const QList<TQRCustomBand *> details = BandsOf(rbDetail);
    if (TDataSet *ds = FReport.DataSet()) {
        TQRDataSetWalk walk(ds, FReport.Name()); // restores the dataset on every way out
        for (walk.First(); !walk.Eof(); walk.Next())
            PrintDetailRecord();
        return;
    }
    if (FReport.OnNeedData) {
        for (;;) {
            bool more = true;
            FReport.OnNeedData(&FReport, more);
            if (!more)
                break;
            PrintDetailRecord();
        }
        return;
    }
    PrintDetailRecord(); // a report without data prints its detail once, like a form
}

void TQRRun::PrintDetailRecord()
{
    ++FRecordsDone;
    FCtx.DetailNo = FRecordsDone;
    for (TQRCustomBand *band : BandsOf(rbDetail))
        EmitBand(band, true);
    if (FRecordsDone % ProgressEveryRecords == 0)
        Progress();
}

QList<TQRCustomBand *> TQRRun::BandsOf(TQRBandType type) const
{
    QList<TQRCustomBand *> bands;
    for (TQRCustomBand *band : FReport.FBands)
        if (band->Enabled() && band->BandType() == type)
            bands.append(band);
    return bands;
}

void TQRRun::StartPage()
{
    ++FCtx.PageNumber;
    FCtx.Painter = FTarget->BeginPage(FCtx.PageNumber);
    FPageOpen = true;
    FY = FContent.top();
    double footer = 0;
    for (TQRCustomBand *band : BandsOf(rbPageFooter))
        footer += band->Height();
    FFooterTop = FContent.bottom() - footer;
    for (TQRCustomBand *band : BandsOf(rbPageHeader))
        EmitBand(band, false);
    if (FCtx.PageNumber == 1)
        for (TQRCustomBand *band : BandsOf(rbTitle))
            EmitBand(band, false);
    for (TQRCustomBand *band : BandsOf(rbColumnHeader))
        EmitBand(band, false);
    FPageFresh = true;
    Progress();
}

void TQRRun::EndPage(bool mayStop)
{
    FY = FFooterTop;
    for (TQRCustomBand *band : BandsOf(rbPageFooter))
        EmitBand(band, false);
    FPageOpen = false;
    FTarget->EndPage(FCtx.PageNumber);
    FCtx.Painter = nullptr;
    if (mayStop && FTarget->Done(FCtx.PageNumber))
        throw Stop{};
}

void TQRRun::EmitBand(TQRCustomBand *band, bool mayBreak)
{
    const bool print = band->FireBeforePrint();
    // From here on the band's handler may have changed its controls for this
    // print (moved them, say); AfterPrint is raised on every way out so that
    // it can put them back, with BandPrinted false when the run ended first.
    bool placed = false;
    try {
        if (print) {
            // Fits when its bottom stays on the footer's top; a band on an empty
            // page prints even when it is too tall, or the report would never end.
            if (mayBreak && !FPageFresh && FY + band->Height() > FFooterTop + Epsilon) {
                EndPage();
                StartPage();
            }
            PlaceBand(band);
            placed = true;
            if (mayBreak)
                FPageFresh = false;
        }
    } catch (...) {
        try {
            band->FireAfterPrint(false);
        } catch (...) {
            // the first error is the one to report
        }
        throw;
    }
    band->FireAfterPrint(placed);
}

void TQRRun::PlaceBand(TQRCustomBand *band)
{
    if (FCtx.Painter) {
        // Restores the painter also when a control raises.
        FCtx.Painter->save();
        const auto guard = qScopeGuard([p = FCtx.Painter] { p->restore(); });
        // Nothing of a band paints into the margins.
        FCtx.Painter->setClipRect(FCtx.ToDevice(FContent), Qt::IntersectClip);
        band->PrintControls(FCtx, FContent.left(), FY, FContent.width());
    }
    FY += band->Height();
}

void TQRRun::Progress()
{
    if (!FReport.OnProgress)
        return;
    bool cancel = false;
    FReport.OnProgress(&FReport, FCtx.PageNumber, FRecordsDone, FRecordCount, cancel);
    if (cancel) {
        FCancelled = true;
        throw Stop{};
    }
}

} // namespace qmv
