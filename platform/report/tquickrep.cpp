/*
 * Runs a report into a PDF, an image, a printer or a mere page count, and keeps the report's bands
 * and dataset. Each output method builds a page target, which supplies a painter per page and the
 * scale from report pixels (96 to the inch) to the device, then hands it to a TQRRun on the stack.
 * The run registers itself in FRun for its lifetime, so a second output started from an event
 * handler of the same report raises an exception. Once the run is over, the PDF and printer
 * targets must be finished to complete their document.
 */
#include "platform/report/tquickrep.h"

#include "platform/core/exceptions.h"
#include "platform/db/tdataset.h"
#include "platform/report/tqrband.h"
#include "platform/report/tqrprintable.h"
#include "platform/report/tqrreportrun_p.h"
#include "platform/report/tqrsysdata.h"

#include <QFileInfo>
#include <QPaintEngine>
#include <QPainter>
#include <QPdfWriter>
#include <QPrintPreviewDialog>
#include <QPrinter>
#include <QSaveFile>

namespace qmv {

// ---------------------------------------------------------------------------
// Page targets: where the pages of a run go.

namespace {

// Lays out only; paints nothing.
class TQRCountTarget : public TQRPageTarget
{
public:
    QPainter *BeginPage(int) override { return nullptr; }
};

class TQRPdfTarget : public TQRPageTarget
{
public:
    TQRPdfTarget(QIODevice *device, const TQuickRep &report) : FWriter(device)
    {
        FWriter.setPageLayout(report.Page().PageLayout());
        FWriter.setResolution(report.PdfResolution());
        FWriter.setTitle(report.Title());
        FWriter.setCreator(QStringLiteral("qmv report"));
        // Read back from the writer after the resolution is set: at 300 dpi one report pixel is
        // 3.125 device pixels.
        ScaleX = ScaleY = FWriter.resolution() / 96.0;
    }
    QPainter *BeginPage(int pageNumber) override
    {
        // Starting the painter already opens the first page, so newPage() is called only from page
        // 2 on; calling it for page 1 too would put a blank page in front.
        if (pageNumber == 1) {
            if (!FPainter.begin(&FWriter))
                throw EStreamError(QStringLiteral("Cannot start the PDF of report \"%1\"").arg(FTitleForErrors));
        } else {
            FWriter.newPage();
        }
        return &FPainter;
    }
    void Finish()
    {
        if (FPainter.isActive())
            FPainter.end();
    }
    QString FTitleForErrors;

private:
    QPdfWriter FWriter;
    QPainter FPainter; // declared after the writer: ends before the writer goes
};

// Renders a single page into an image. Earlier pages are laid out with a null painter, because
// page breaks and record numbers of the wanted page depend on them; Done then ends the run without
// laying out the rest.
class TQRImageTarget : public TQRPageTarget
{
public:
    TQRImageTarget(const TQuickRep &report, int pageNumber, double dpi) : FPageNumber(pageNumber)
    {
        // A4 upright at 96 dpi is 793.7 by 1122.5, rounded to 794 by 1123 pixels; qMax keeps at
        // least one pixel each way at a tiny dpi.
        const QSizeF px = report.Page().PaperSizePixels() * (dpi / 96.0);
        FImage = QImage(qMax(1, qRound(px.width())), qMax(1, qRound(px.height())), QImage::Format_RGB32);
        // An inch is 0.0254 m, so 96 dpi becomes 3780 dots per metre. Set before painting starts,
        // since fonts sized in points are scaled by the image's resolution.
        const int dotsPerMeter = qRound(dpi / 0.0254);
        FImage.setDotsPerMeterX(dotsPerMeter);
        FImage.setDotsPerMeterY(dotsPerMeter);
        // A new QImage has undefined pixels, so the paper has to be painted first.
        FImage.fill(Qt::white);
        ScaleX = ScaleY = dpi / 96.0;
    }
    QPainter *BeginPage(int pageNumber) override
    {
        if (pageNumber != FPageNumber)
            return nullptr;
        FPainter.begin(&FImage);
        FPainter.setRenderHint(QPainter::Antialiasing);
        FPainter.setRenderHint(QPainter::TextAntialiasing);
        return &FPainter;
    }
    void EndPage(int pageNumber) override
    {
        if (pageNumber == FPageNumber) {
            FPainter.end();
            FRendered = true;
        }
    }
    bool Done(int pageNumber) const override { return pageNumber >= FPageNumber; }
    bool Rendered() const { return FRendered; }
    QImage Image() const { return FImage; }

private:
    int FPageNumber;
    bool FRendered = false;
    QImage FImage;
    QPainter FPainter;
};

class TQRPrinterTarget : public TQRPageTarget
{
public:
    TQRPrinterTarget(QPrinter *printer, const TQuickRep &report) : FPrinter(printer)
    {
        FPrinter->setFullPage(true); // our own margins, from the paper's corner
        FPrinter->setPageLayout(report.Page().PageLayout());
        FPrinter->setDocName(report.Title());
        // A range of 2 to 4 lays out page 1 unpainted, paints 2 to 4 and stops after 4. A last
        // page of 0 leaves the range open at the end.
        if (FPrinter->printRange() == QPrinter::PageRange && FPrinter->fromPage() > 0) {
            FFrom = FPrinter->fromPage();
            FTo = FPrinter->toPage() > 0 ? FPrinter->toPage() : INT_MAX;
        }
        ScaleX = FPrinter->logicalDpiX() / 96.0;
        ScaleY = FPrinter->logicalDpiY() / 96.0;
    }
    QPainter *BeginPage(int pageNumber) override
    {
        if (pageNumber < FFrom || pageNumber > FTo)
            return nullptr;
        // The first painted page need not be page 1, so the painter's own state, not the page
        // number, decides between starting the job and asking for a new sheet.
        if (!FPainter.isActive()) {
            if (!FPainter.begin(FPrinter))
                throw EInvalidOperation(QStringLiteral("Cannot print to printer \"%1\"").arg(FPrinter->printerName()));
        } else {
            if (!FPrinter->newPage())
                throw EInvalidOperation(
                    QStringLiteral("Printer \"%1\" refused a new page").arg(FPrinter->printerName()));
        }
        return &FPainter;
    }
    bool Done(int pageNumber) const override { return pageNumber >= FTo; }
    void Finish()
    {
        if (FPainter.isActive())
            FPainter.end();
    }
    void Abort()
    {
        // An inactive painter means that no page in range was begun, so there is no job to abort.
        if (!FPainter.isActive())
            return;
        // A print preview's printer (its paint engine records pictures)
        // frees the pages it recorded on abort but keeps pointing at them,
        // and its next paint crashes: the pages painted so far stay instead.
        if (FPrinter->paintEngine() && FPrinter->paintEngine()->type() != QPaintEngine::Picture)
            FPrinter->abort();
        FPainter.end();
    }
    bool Painted() const { return FPainter.isActive(); }

private:
    QPrinter *FPrinter; // not owned
    int FFrom = 1;
    int FTo = INT_MAX;
    QPainter FPainter;
};

} // namespace

// ---------------------------------------------------------------------------
// TQuickRep

TQuickRep::TQuickRep(TComponent *AOwner) : TComponent(AOwner) {}

TQuickRep::~TQuickRep()
{
    *FAlive = false;
    Destroying();
    // The bands are detached here, not deleted; clearing the back pointer keeps a band that
    // outlives the report from pointing at freed memory.
    const QList<TQRCustomBand *> bands = FBands;
    for (TQRCustomBand *b : bands)
        b->FParentReport = nullptr;
    FBands.clear();
}

void TQuickRep::AddBand(TQRCustomBand *band)
{
    // Bands of one type print in list order, since TQRRun::BandsOf filters this list without
    // sorting it.
    FBands.append(band);
}

void TQuickRep::RemoveBand(TQRCustomBand *band)
{
    FBands.removeOne(band);
}

TQRCustomBand *TQuickRep::Bands(int index) const
{
    if (index < 0 || index >= FBands.size())
        throw EListError(QStringLiteral("Band index %1 out of range on report \"%2\" (%3 bands)")
                             .arg(index)
                             .arg(Name())
                             .arg(FBands.size()));
    return FBands.at(index);
}

void TQuickRep::SetPdfResolution(int value)
{
    if (value < 72 || value > 4800)
        throw EInvalidOperation(
            QStringLiteral("PDF resolution %1 of report \"%2\" is outside 72..4800 dpi").arg(value).arg(Name()));
    FPdfResolution = value;
}

// True only in the unpainted pass that precedes a two-pass output. PageCount() runs a single pass,
// so handlers called during it see false here.
bool TQuickRep::FirstPass() const
{
    return FRun && FRun->CountingPass();
}

int TQuickRep::PageNumber() const
{
    return FRun ? FRun->CurrentPage() : 0;
}

// Lays out the whole report on each call, raising its events as a print would; nothing is cached.
// If OnProgress cancels, the result is the number of pages reached so far.
int TQuickRep::PageCount()
{
    TQRCountTarget target;
    TQRRun run(*this);
    return run.Execute(target, /*twoPass=*/false).Pages;
}

bool TQuickRep::ExportToPdf(const QString &fileName)
{
    // TQRRun refuses a nested run as well, but only after the file would have been opened.
    if (Printing())
        throw EInvalidOperation(QStringLiteral("Report \"%1\" is already printing").arg(Name()));
    QSaveFile file(fileName);
    if (!file.open(QIODevice::WriteOnly))
        throw EStreamError(QStringLiteral("Cannot write the PDF file \"%1\": %2").arg(fileName, file.errorString()));
    // On an exception the save file is dropped unwritten: the old file stays.
    if (!ExportToPdf(&file)) {
        file.cancelWriting();
        return false;
    }
    // The device's last write happens here, and its failure is not kept for
    // commit(): flush explicitly so that a full disk is not reported as done.
    if (!file.flush() || !file.commit())
        throw EStreamError(QStringLiteral("Cannot write the PDF file \"%1\": %2").arg(fileName, file.errorString()));
    return true;
}

bool TQuickRep::ExportToPdf(QIODevice *device)
{
    if (Printing())
        throw EInvalidOperation(QStringLiteral("Report \"%1\" is already printing").arg(Name()));
    TQRRunResult result;
    {
        TQRPdfTarget target(device, *this);
        target.FTitleForErrors = FTitle;
        TQRRun run(*this);
        result = run.Execute(target, /*twoPass=*/true);
        // Ending the painter completes the document, so it must happen before the caller flushes
        // and commits the device. After a cancel in the painting pass it still closes the PDF;
        // after one in the counting pass the painter was never started and nothing happens.
        target.Finish();
    }
    return !result.Cancelled;
}

QImage TQuickRep::RenderPage(int PageNumber, double dpi)
{
    // Written as a negated range so that NaN is refused too.
    if (!(dpi > 0 && dpi <= 1200))
        throw EInvalidOperation(
            QStringLiteral("Resolution %1 for a page of report \"%2\" is outside 0..1200 dpi").arg(dpi).arg(Name()));
    if (PageNumber < 1)
        throw EListError(QStringLiteral("Page %1 does not exist in report \"%2\"").arg(PageNumber).arg(Name()));
    TQRImageTarget target(*this, PageNumber, dpi);
    TQRRun run(*this);
    const TQRRunResult result = run.Execute(target, /*twoPass=*/true);
    // Not rendered means either a cancel before the wanted page was closed, answered with a null
    // image, or a report with fewer pages, which raises. A cancel while that page is open still
    // closes it, footer included, and the image is returned as it stands.
    if (!target.Rendered()) {
        if (result.Cancelled)
            return QImage();
        throw EListError(QStringLiteral("Page %1 does not exist in report \"%2\" (%3 pages)")
                             .arg(PageNumber)
                             .arg(Name())
                             .arg(result.Pages));
    }
    return target.Image();
}

bool TQuickRep::Print(QPrinter *printer)
{
    if (!printer)
        throw EInvalidPointer(QStringLiteral("No printer given to print report \"%1\"").arg(Name()));
    TQRPrinterTarget target(printer, *this);
    TQRRun run(*this);
    TQRRunResult result;
    try {
        result = run.Execute(target, /*twoPass=*/true);
    } catch (...) {
        // Drops the job before the exception goes on; otherwise the target's destructor would end
        // the painter and let the pages painted so far print.
        target.Abort();
        throw;
    }
    if (result.Cancelled) {
        target.Abort();
        return false;
    }
    target.Finish();
    // Checked after Finish, because ending the painter closes the job and an error may show only
    // then.
    if (printer->printerState() == QPrinter::Error)
        throw EInvalidOperation(QStringLiteral("Printing report \"%1\" failed").arg(Name()));
    return true;
}

QPrintPreviewDialog *TQuickRep::CreatePreviewDialog(QWidget *parent)
{
    auto *dialog = new QPrintPreviewDialog(parent);
    dialog->setWindowTitle(FTitle.isEmpty() ? QStringLiteral("Print preview") : FTitle);
    // Print sets the same layout again, but the dialog needs the report's paper before its first
    // paint request.
    dialog->printer()->setFullPage(true);
    dialog->printer()->setPageLayout(FPage.PageLayout());
    // The report may go before the dialog; the dialog then shows nothing new.
    QObject::connect(dialog, &QPrintPreviewDialog::paintRequested, dialog, [this, alive = FAlive](QPrinter *p) {
        if (!*alive)
            return;
        // The dialog may ask again, for instance when its page settings change, and each request
        // runs the report from the start.
        Guarded([&] { Print(p); });
    });
    return dialog;
}

void TQuickRep::Preview(QWidget *parent)
{
    // The pointer deletes the dialog on return even when it has a parent; Qt then removes it from
    // the parent's children, so it is not deleted twice.
    std::unique_ptr<QPrintPreviewDialog> dialog(CreatePreviewDialog(parent));
    dialog->exec();
}

void TQuickRep::SetDataSet(TDataSet *value)
{
    if (value == FDataSet)
        return;
    // The old dataset's notification is withdrawn before the new one is registered, so that the
    // report is told only about the dataset it holds.
    if (FDataSet)
        RemoveFreeNotification(FDataSet);
    FDataSet = value;
    if (FDataSet)
        FreeNotification(FDataSet);
}

void TQuickRep::Notification(TComponent *AComponent, TOperation Operation)
{
    TComponent::Notification(AComponent, Operation);
    // A dataset destroyed before the report is forgotten here; later runs then go by OnNeedData or
    // print the detail once.
    if (Operation == opRemove && FDataSet && AComponent == FDataSet)
        FDataSet = nullptr;
}

} // namespace qmv
