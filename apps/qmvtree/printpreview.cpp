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
    TReportHolder(std::unique_ptr<TTreePrint> Print, QObject *Parent) : QObject(Parent), FPrint(std::move(Print))
    {
        setObjectName(QLatin1String(kHolderName));
    }
    TTreePrint *Print() const { return FPrint.get(); }

private:
    std::unique_ptr<TTreePrint> FPrint;
};

QString AskPdfName(QWidget *Parent, const QString &Suggested)
{
    return QFileDialog::getSaveFileName(Parent, QStringLiteral("Export PDF"), Suggested,
                                        QStringLiteral("PDF files (*.pdf)"));
}

TChooseFileName &PdfFileChooser()
{
    static TChooseFileName chooser = AskPdfName;
    return chooser;
}

void ExportShown(QPrintPreviewDialog *Dialog)
{
    TTreePrint *print = PreviewReport(Dialog);
    if (!print)
        return;
    const QString folder =
        print->SourceFile().isEmpty() ? QDir::currentPath() : QFileInfo(print->SourceFile()).absolutePath();
    const QString name = PdfFileChooser()(Dialog, QDir(folder).filePath(print->Tree().Table + QLatin1String(".pdf")));
    if (name.isEmpty())
        return;
    QString error;
    if (!ExportPdf(name, *print, &error))
        MessageDlg(QStringLiteral("The PDF was not written: %1").arg(error), mtError, TMsgDlgButtons{mbOK}, 0);
}

} // namespace

TChooseFileName SetPdfFileChooser(TChooseFileName Chooser)
{
    TChooseFileName old = PdfFileChooser();
    PdfFileChooser() = Chooser ? std::move(Chooser) : TChooseFileName(AskPdfName);
    return old;
}

QPrintPreviewDialog *CreatePrintPreview(QWidget *Parent, TDataSet *DataSet, const TTreeTable &Tree)
{
    auto print = std::make_unique<TTreePrint>(DataSet, Tree);
    QPrintPreviewDialog *dialog = print->Report()->CreatePreviewDialog(Parent);
    new TReportHolder(std::move(print), dialog);
    auto *exportPdf = new QAction(QStringLiteral("Export PDF"), dialog);
    exportPdf->setObjectName(QLatin1String(kExportName));
    exportPdf->setToolTip(QStringLiteral("Write the report shown as a PDF file"));
    QObject::connect(exportPdf, &QAction::triggered, dialog,
                     [dialog = QPointer<QPrintPreviewDialog>(dialog)] { Guarded([&] { ExportShown(dialog); }); });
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

void ShowPrintPreview(QWidget *Parent, TDataSet *DataSet, const TTreeTable &Tree)
{
    Guarded([&] {
        std::unique_ptr<QPrintPreviewDialog> dialog(CreatePrintPreview(Parent, DataSet, Tree));
        dialog->exec();
    });
}

} // namespace qmv
