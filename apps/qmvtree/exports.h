#pragma once
// The window's table written out: the indented report as a PDF and the
// flattened rows as CSV, both from one TTreePrint.
//
// The dataset is the window's open table. The print dataset reads every one
// of its records (not only the items a view in smart loading has loaded) and
// puts its cursor back on the record it stood on, with its controls off
// meanwhile, so the views that follow the cursor do not move. A record being
// edited is posted first, as any move of the cursor posts it.
//
// Text columns are long text (memo) to the SQL layer, which the print
// dataset does not take over; they are printed and written as strings.
//
// Outputs go through TSafeOutput: a temporary in the target's folder renamed
// over the target only once complete, never over the source file (or its
// journal). A failure leaves an existing target as it was and is answered as
// false with its reason in *Error.
//
// Progress. A long export tells a TExportProgress (progress.h) what it is
// doing every few hundred records: reading the records into the print
// dataset, then writing pages or rows. Its answer false cancels: the export stops where it is, the
// window's table is put back on its record, nothing is written (an existing
// file keeps its content, no temporary is left) and the export answers false
// with kExportCancelled in *Error.
#include "apps/qmvtree/progress.h"
#include "apps/qmvtree/treereport.h"
#include "apps/qmvtree/treesource.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <memory>

class QIODevice;

namespace qmv {

class TComponent;
class TDataSet;
class TDataSource;
class TDBTreePrintDataSet;
class TField;
class TQuickRep;

// The print dataset over a window's table and the report laid out over it.
// The report's columns: the tree column is Tree.ListField, then the display
// fields, then the table's other columns in their order; those that do not
// fit a landscape page are left out (Layout().LeftOut).
class TTreePrint
{
public:
    // Fills the print dataset from DataSet (open); raises EDatabaseError when
    // DataSet lacks the tree's fields or the fill fails, and EAbort when
    // Progress cancels the fill.
    TTreePrint(TDataSet *DataSet, const TTreeTable &Tree, const TExportProgress &Progress = {});
    ~TTreePrint();
    TTreePrint(const TTreePrint &) = delete;
    TTreePrint &operator=(const TTreePrint &) = delete;

    TDBTreePrintDataSet *Print() const { return FPrint; }
    // The report, laid out on first use.
    TQuickRep *Report();
    const app::TTreeReport &Layout();
    // The columns `qmvtree flatten` writes: every column of the table that
    // can be printed, in its order, then level, sequence number and whether
    // the record has children.
    QList<TField *> CsvFields() const;
    // "file.sqlite: table", for the report's title and the preview's.
    QString Title() const { return FTitle; }
    const TTreeTable &Tree() const { return FTree; }
    // The file the table was read from (see SourceFileOf).
    QString SourceFile() const { return FSourceFile; }

private:
    std::unique_ptr<TComponent> FOwner; // owns everything below but the report's form
    std::unique_ptr<TComponent> FForm;  // the report and its bands; freed first
    TDataSource *FSource = nullptr;      // over the window's table
    TDBTreePrintDataSet *FPrint = nullptr;
    TDataSource *FPrintSource = nullptr;
    TTreeTable FTree;
    QString FTitle;
    QString FSourceFile;
    bool FLaidOut = false;
    app::TTreeReport FLayout;
};

// The file DataSet reads (an SQLite table's database), which no output may
// replace; empty for a server or another dataset.
QString SourceFileOf(const TDataSet *DataSet);

bool ExportPdf(const QString &FileName, TDataSet *DataSet, const TTreeTable &Tree, QString *Error,
               const TExportProgress &Progress = {});
bool ExportCsv(const QString &FileName, TDataSet *DataSet, const TTreeTable &Tree, QString *Error,
               const TExportProgress &Progress = {});
// The report of Print as a PDF, as it stands (a preview writes what it shows).
bool ExportPdf(const QString &FileName, TTreePrint &Print, QString *Error, const TExportProgress &Progress = {});
// The report's own progress (its pages) told to Progress as "Writing page N"
// (Step names the work instead of "Writing" when given); none clears it.
void SetReportProgress(TTreePrint &Print, const TExportProgress &Progress, const QString &Step = QString());

namespace app {

// The CSV of `qmvtree flatten` (RFC 4180: a header line of the field names,
// CRLF line ends, fields quoted when they hold a comma, a quote or a line
// break; a floating value in the shortest form that reads back as the same
// double) of Fields, every record of Print from the first. Print's controls
// are off meanwhile. Write errors are the device's to report. Progress, when
// given, is told kWritingRowsStep; its false raises EAbort.
void WriteFlattenedCsv(QIODevice &Out, TDBTreePrintDataSet *Print, const QList<TField *> &Fields,
                       const TExportProgress &Progress = {});

} // namespace app

} // namespace qmv
