#pragma once
// The print preview of the window: the indented report of the tree (see
// exports.h for what it reads and how it leaves the window's table) in the
// report library's preview dialog, whose tool bar gets an "Export PDF"
// button that writes what the preview shows.
#include "apps/qmvtree/progress.h"
#include "apps/qmvtree/treesource.h"

#include <QString>

#include <functional>

class QAction;
class QPrintPreviewDialog;
class QWidget;

namespace qmv {

class TDataSet;
class TTreePrint;

// Shows the preview of DataSet's tree modally. An error (a table the print
// dataset cannot read) goes to the application's handler; none leaves. A
// cancelled reading shows no preview.
void ShowPrintPreview(QWidget *Parent, TDataSet *DataSet, const TTreeTable &Tree,
                      const TProgressFactory &Progress = {});

// The preview dialog ShowPrintPreview shows, not yet shown; it owns the
// report (deleting the dialog frees it). Raises what the print dataset
// raises, EAbort when the reading is cancelled.
//
// Progress, when given, makes the progress of the reading of the records
// (over Parent), of each layout of the pages the preview asks for and of
// its Export PDF (over the dialog). A layout cancelled leaves the preview
// with the pages laid out so far; an export cancelled writes nothing.
QPrintPreviewDialog *CreatePrintPreview(QWidget *Parent, TDataSet *DataSet, const TTreeTable &Tree,
                                        const TProgressFactory &Progress = {});
// The report a dialog of CreatePrintPreview shows; none for another dialog.
TTreePrint *PreviewReport(QPrintPreviewDialog *Dialog);
// Its "Export PDF" button.
QAction *PreviewExportAction(QPrintPreviewDialog *Dialog);

// Asks for the PDF's file name (a save dialog unless replaced, for the
// tests); an empty answer exports nothing. Suggested is the proposed name.
using TChooseFileName = std::function<QString(QWidget *Parent, const QString &Suggested)>;
TChooseFileName SetPdfFileChooser(TChooseFileName Chooser); // answers the one it replaces

} // namespace qmv
