/*
 * Builds a preview dialog around a tree report and hangs a holder object under the dialog, which
 * owns the report and the progress factory. The export button and the lookup functions find the
 * holder again by its object name, so they need nothing but the dialog. An export asks a
 * replaceable chooser for the file name and then writes the held report. The report has to make
 * its dialog before the holder can take the report over.
 */
#include "apps/qmvtree/printpreview.h"

#include "apps/qmvtree/exports.h"
#include "platform/core/exceptions.h"
#include "platform/report/tquickrep.h"
#include "platform/widgets/messagedlg.h"

#include <QAction>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QPointer>
#include <QPrintPreviewDialog>
#include <QPrinter>
#include <QToolBar>

#include <memory>

namespace qmv {

namespace {

const char *const kHolderName = "qmv-tree-print";
const char *const kExportName = "export-pdf";

// Keeps the report alive as long as the dialog that shows it.
class TReportHolder : public QObject
{
public:
    TReportHolder(std::unique_ptr<TTreePrint> Print, TProgressFactory Progress, QObject *Parent)
        : QObject(Parent), FPrint(std::move(Print)), FProgress(std::move(Progress))
    {
        setObjectName(QLatin1String(kHolderName));
    }
    TTreePrint *Print() const { return FPrint.get(); }
    const TProgressFactory &Progress() const { return FProgress; }

private:
    std::unique_ptr<TTreePrint> FPrint;
    TProgressFactory FProgress;
};

QString AskPdfName(QWidget *Parent, const QString &Suggested)
{
    return QFileDialog::getSaveFileName(Parent, QStringLiteral("Export PDF"), Suggested,
                                        QStringLiteral("PDF files (*.pdf)"));
}

// The one chooser of the process, made at the first call. It is answered by reference so that
// SetPdfFileChooser can replace it in place.
TChooseFileName &PdfFileChooser()
{
    static TChooseFileName chooser = AskPdfName;
    return chooser;
}

void ExportShown(QPrintPreviewDialog *Dialog)
{
    // Null for a dialog that is gone or holds no report; there is then nothing to export.
    TTreePrint *print = PreviewReport(Dialog);
    if (!print)
        return;
    // The holder class has no Q_OBJECT, so findChild cannot pick it out by type: it is found by
    // name and then checked with dynamic_cast.
    auto *holder = dynamic_cast<TReportHolder *>(Dialog->findChild<QObject *>(QLatin1String(kHolderName)));
    // Suggests a file beside the source: for /data/a.db and a table "parts" that is
    // /data/parts.pdf. Without a source file the current folder is used.
    const QString folder =
        print->SourceFile().isEmpty() ? QDir::currentPath() : QFileInfo(print->SourceFile()).absolutePath();
    const QString name = PdfFileChooser()(Dialog, QDir(folder).filePath(print->Tree().Table + QLatin1String(".pdf")));
    if (name.isEmpty())
        return;
    QString error;
    const TExportProgress progress =
        holder && holder->Progress() ? holder->Progress()(Dialog, QStringLiteral("Export PDF")) : TExportProgress();
    // A cancelled export is told apart by its error text alone and shows no message, since the
    // user asked for it.
    if (!ExportPdf(name, *print, &error, progress) && error != QLatin1String(kExportCancelled))
        MessageDlg(QStringLiteral("The PDF was not written: %1").arg(error), mtError, TMsgDlgButtons{mbOK}, 0);
}

} // namespace

TChooseFileName SetPdfFileChooser(TChooseFileName Chooser)
{
    TChooseFileName old = PdfFileChooser();
    // An empty Chooser brings the save dialog back, so the stored function can always be called.
    PdfFileChooser() = Chooser ? std::move(Chooser) : TChooseFileName(AskPdfName);
    return old;
}

QPrintPreviewDialog *CreatePrintPreview(QWidget *Parent, TDataSet *DataSet, const TTreeTable &Tree,
                                        const TProgressFactory &Progress)
{
    // Declared outside the block, so the report outlives the reading's progress, whose local copy
    // is dropped before the preview dialog is made.
    std::unique_ptr<TTreePrint> print;
    {
        const TExportProgress reading = Progress ? Progress(Parent, QStringLiteral("Print preview")) : TExportProgress();
        print = std::make_unique<TTreePrint>(DataSet, Tree, reading);
    }
    // Kept as a plain pointer because print gives up its ownership to the holder further down.
    TTreePrint *report = print.get();
    QPrintPreviewDialog *dialog = report->Report()->CreatePreviewDialog(Parent);
    if (Progress) {
        // Each layout the preview asks for is a run of its own, ended after
        // the report's own handler of the request has painted it.
        const TExportProgress layout = Progress(dialog, QStringLiteral("Print preview"));
        SetReportProgress(*report, layout, QStringLiteral("Laying out"));
        // Qt calls slots in the order they were connected, so this must stay after
        // CreatePreviewDialog. Done 1 of Total 1 is the call that ends a run; without it a
        // cancelled layout would also cancel the next one.
        QObject::connect(dialog, &QPrintPreviewDialog::paintRequested, dialog,
                         [layout] { layout(QString(), 1, 1); });
    }
    // Not a leak: the dialog is the parent and deletes the holder, and the report with it.
    new TReportHolder(std::move(print), Progress, dialog);
    auto *exportPdf = new QAction(QStringLiteral("Export PDF"), dialog);
    exportPdf->setObjectName(QLatin1String(kExportName));
    exportPdf->setToolTip(QStringLiteral("Write the report shown as a PDF file"));
    // The QPointer turns null if the dialog is deleted, which ExportShown takes as nothing to do.
    // Guarded keeps an error from leaving the slot.
    QObject::connect(exportPdf, &QAction::triggered, dialog,
                     [dialog = QPointer<QPrintPreviewDialog>(dialog)] { Guarded([&] { ExportShown(dialog); }); });
    // The action is a child of the dialog either way, so PreviewExportAction finds it with or
    // without a tool bar.
    if (auto *bar = dialog->findChild<QToolBar *>()) {
        bar->addSeparator();
        bar->addAction(exportPdf);
    } else {
        dialog->addAction(exportPdf);
    }
    return dialog;
}

TTreePrint *PreviewReport(QPrintPreviewDialog *Dialog)
{
    auto *holder = Dialog ? dynamic_cast<TReportHolder *>(Dialog->findChild<QObject *>(QLatin1String(kHolderName)))
                          : nullptr;
    return holder ? holder->Print() : nullptr;
}

QAction *PreviewExportAction(QPrintPreviewDialog *Dialog)
{
    return Dialog ? Dialog->findChild<QAction *>(QLatin1String(kExportName)) : nullptr;
}

void ShowPrintPreview(QWidget *Parent, TDataSet *DataSet, const TTreeTable &Tree, const TProgressFactory &Progress)
{
    Guarded([&] {
        // Made inside Guarded, so an error or a cancelled reading ends here before exec. The
        // pointer deletes the dialog once it closes, which frees the report.
        std::unique_ptr<QPrintPreviewDialog> dialog(CreatePrintPreview(Parent, DataSet, Tree, Progress));
        dialog->exec();
    });
}

} // namespace qmv
