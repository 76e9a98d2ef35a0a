#pragma once
// TQuickRep: a banded report. It owns nothing but its page setup; its bands
// are components placed on it (TQRCustomBand::SetParentReport, or a band
// created with the report as owner), and their controls are placed on them.
//
// One run of the report lays out and prints pages top to bottom:
//
//   +--------------------------+  <- top margin
//   | page header bands        |  every page
//   | title bands              |  first page only
//   | column header bands      |  every page
//   | detail bands             |  once per record, dataset order
//   |   ...                    |
//   | summary bands            |  once, after the last record
//   |                          |
//   | page footer bands        |  every page, pinned to the bottom margin
//   +--------------------------+
//
// A band that does not fit above the page footer ends the page and starts the
// next one (footer, then header and column header) before it prints. A band
// taller than an empty page prints anyway, cut off at the page's bottom edge,
// so that every page takes at least one band and a report always ends.
//
// Detail data: the detail bands print once per record of DataSet, from First
// to EOF, with the dataset's controls disabled; afterwards the dataset stands
// on the record it stood on before. Without a DataSet, OnNeedData decides how
// often they print; without either, they print once.
//
// Two passes: when an enabled TQRSysData prints the page count, the report
// first runs a counting pass that lays out every page but paints nothing
// (FirstPass() is true then), and then the printing pass. Band events are
// raised in both passes; a handler that must act once per record checks
// FirstPass(). Pages are painted as they are laid out and never kept, so the
// memory a run takes does not grow with the number of pages.
//
// A run may not start from inside a run (an event handler): EInvalidOperation.
// An exception of a handler ends the run and propagates to the caller, after
// the dataset has been put back.
#include "platform/core/tcomponent.h"
#include "platform/report/qrtypes.h"
#include "platform/report/tqrpage.h"

#include <QImage>
#include <QList>
#include <QString>

#include <memory>

class QIODevice;
class QPrinter;
class QPrintPreviewDialog;
class QWidget;

namespace qmv {

class TDataSet;
class TQRRun;

class TQuickRep : public TComponent
{
public:
    explicit TQuickRep(TComponent *AOwner = nullptr);
    ~TQuickRep() override;

    QString Title() const { return FTitle; } // document title of PDF and print job
    void SetTitle(const QString &value) { FTitle = value; }

    TQRPage &Page() { return FPage; }
    const TQRPage &Page() const { return FPage; }

    // Not owned; dropped when the dataset is destroyed.
    TDataSet *DataSet() const { return FDataSet; }
    void SetDataSet(TDataSet *value);

    // The bands placed on this report (not owned), in the order they were placed.
    int BandCount() const { return int(FBands.size()); }
    TQRCustomBand *Bands(int index) const; // raises EListError out of range

    TQRNeedDataEvent OnNeedData;
    // Raised at the start of each pass (twice in a two-pass run), so that an
    // OnNeedData source can start its data over.
    std::function<void(TQuickRep *Sender)> OnStartPass;
    // Raised when a page starts and every few hundred records.
    TQRProgressEvent OnProgress;

    // Prints to printer with the report's paper and orientation. Honours the
    // printer's page range. Raises EInvalidOperation when the printer cannot
    // be painted on; returns false when OnProgress cancelled the run.
    bool Print(QPrinter *printer);
    // Writes the report as a PDF. The file is replaced only when the export
    // completes: on cancellation (false) or an error (EStreamError, or the
    // handler's exception) an existing file keeps its old content.
    bool ExportToPdf(const QString &fileName);
    // The same into an open device, which the caller finishes (or drops on
    // false or an error): for a caller that checks every write itself.
    bool ExportToPdf(QIODevice *device);
    // Renders page PageNumber (1-based) as a white-backed image at dpi dots
    // per inch. Runs the report up to that page. Raises EListError when the
    // report has fewer pages.
    QImage RenderPage(int PageNumber, double dpi = 96);
    // Lays out the whole report without painting and returns its page count
    // (at least 1).
    int PageCount();
    // A preview dialog over this report (the caller owns it); Preview shows
    // one modally.
    QPrintPreviewDialog *CreatePreviewDialog(QWidget *parent = nullptr);
    void Preview(QWidget *parent = nullptr);

    int PdfResolution() const { return FPdfResolution; } // dots per inch of ExportToPdf
    void SetPdfResolution(int value);

    bool Printing() const { return FRun != nullptr; }
    // True during the counting pass of a two-pass run.
    bool FirstPass() const;
    // The page being laid out in the current run, 0 outside a run.
    int PageNumber() const;

protected:
    void Notification(TComponent *AComponent, TOperation Operation) override;

private:
    friend class TQRCustomBand;
    friend class TQRRun;
    void AddBand(TQRCustomBand *band);
    void RemoveBand(TQRCustomBand *band);

    QString FTitle;
    TQRPage FPage;
    TDataSet *FDataSet = nullptr;  // not owned; free-notified
    QList<TQRCustomBand *> FBands; // not owned; each has us as ParentReport
    int FPdfResolution = 600;
    TQRRun *FRun = nullptr; // the run in progress; not owned (lives on the stack)
    // Shared with preview dialogs, which may outlive the report.
    std::shared_ptr<bool> FAlive = std::make_shared<bool>(true);
};

} // namespace qmv
