#pragma once
// TQRRun: one run of a report: the layout and pagination engine. Private to
// the report.
//
// State of a run, by field (the run is a little state machine over pages):
//
//   state        FPageOpen  FPainter        FY / FFooterTop     FPageFresh
//   ----------   ---------  -------------   -----------------   ----------------------
//   before page  false      null            meaningless         meaningless
//   page open    true       device or null  next band's top /   true until a band other
//                           (null: this     top of the footer   than the page header and
//                           page is only    area                column header printed
//                           laid out)
//
// A band is placed by EmitBand: BeforePrint, then (if it prints and does not
// fit below FY) EndPage + StartPage, then paint, then AfterPrint.
#include "platform/report/qrtypes.h"
#include "platform/report/tqrprintable.h"

#include <QDateTime>
#include <QList>

class QPainter;

namespace qmv {

class TQuickRep;
class TQRCustomBand;

// Where the pages of a run go. BeginPage returns the painter of that page, or
// null when the page is to be laid out without painting.
class TQRPageTarget
{
public:
    virtual ~TQRPageTarget() = default;
    virtual QPainter *BeginPage(int pageNumber) = 0;
    virtual void EndPage(int /*pageNumber*/) {}
    // True when the target needs no page after pageNumber: the run stops there.
    virtual bool Done(int /*pageNumber*/) const { return false; }
    double ScaleX = 1.0; // device pixels per report pixel
    double ScaleY = 1.0;
};

struct TQRRunResult
{
    int Pages = 0;
    bool Cancelled = false;
};

class TQRRun
{
public:
    explicit TQRRun(TQuickRep &report);
    ~TQRRun();
    TQRRun(const TQRRun &) = delete;
    TQRRun &operator=(const TQRRun &) = delete;

    // Runs the report into target. With twoPass, a report that prints its
    // page count is first laid out without painting to learn it.
    TQRRunResult Execute(TQRPageTarget &target, bool twoPass);

    bool CountingPass() const { return FCountingPass; }
    int CurrentPage() const { return FCtx.PageNumber; }

private:
    struct Stop
    {}; // thrown inside a pass to end it early (cancel, target done)

    bool NeedsPageCount() const;
    int Pass(TQRPageTarget &target, int pageCount);
    void PrintDetails();
    void PrintDetailRecord();
    QList<TQRCustomBand *> BandsOf(TQRBandType type) const;
    void StartPage();
    void EndPage(bool mayStop = true);
    void EmitBand(TQRCustomBand *band, bool mayBreak);
    void PlaceBand(TQRCustomBand *band);
    void Progress();

    TQuickRep &FReport;
    TQRPageTarget *FTarget = nullptr; // not owned; the pass's target
    TQRPaintContext FCtx;
    bool FCountingPass = false;
    bool FCancelled = false;
    bool FPageOpen = false;
    bool FPageFresh = true;
    double FY = 0;         // report pixels, page coordinates
    double FFooterTop = 0; // report pixels
    QRectF FContent;       // report pixels
    int FRecordsDone = 0;
    int FRecordCount = -1;
};

} // namespace qmv
