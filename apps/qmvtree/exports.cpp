/*
 * Exports the tree table of an open dataset as PDF or CSV. A TTreePrint fills a print dataset from
 * the source when constructed and lays out its report on first demand; the PDF export runs that
 * report, while the CSV export walks the print dataset's rows. Both run as a callback inside
 * WriteOutput, which checks the target, commits after the callback has returned normally and turns
 * exceptions into false with a reason. A progress callback answering false cancels the work, which
 * ends in an EAbort and the common cancelled message.
 */
#include "apps/qmvtree/exports.h"

#include "apps/qmvtree/safeoutput.h"
#include "platform/core/exceptions.h"
#include "platform/db/tdataset.h"
#include "platform/db/tdatasource.h"
#include "platform/db/tfield.h"
#include "platform/report/tquickrep.h"
#include "platform/sql/tsqlconnection.h"
#include "platform/sql/tsqldataset.h"
#include "treeprint/tdbtreeprintdataset.h"

#include <QFileInfo>
#include <QLocale>
#include <QScopeGuard>
#include <QTextStream>

#include <functional>

namespace qmv {

namespace {

const qint64 kCsvProgressStep = 500; // rows between two calls of the progress

bool IsMemo(TFieldType Type)
{
    return Type == ftMemo || Type == ftFmtMemo;
}

// The print dataset's fields made from Source's definitions: as the print
// dataset makes them itself, except that a memo column becomes a string
// field (a string field keeps text of any length). The three extra fields
// stay the last three, where the fill expects them.
void MakePrintFields(TDBTreePrintDataSet *Print, TDataSet *Source)
{
    // A copy of the list, so the loop does not depend on what deleting a field does to the
    // dataset's own list.
    const QList<TField *> old = Print->FieldList();
    for (qsizetype i = old.size() - 1; i >= 0; --i)
        delete old.at(i);
    Print->FieldDefs().Clear();
    for (int i = 0; i < Source->FieldDefs().Count(); ++i) {
        const TFieldDef *d = Source->FieldDefs().Items(i);
        const TFieldType type = IsMemo(d->DataType()) ? ftString : d->DataType();
        // Tested after the memo mapping, so memo columns are judged as strings. A column of an
        // unsupported type gets no field and is therefore absent from both the report and the CSV.
        if (!TDBTreePrintDataSet::SupportedFieldType(type))
            continue;
        TFieldDef *copy = Print->FieldDefs().Add(d->Name(), type, IsMemo(d->DataType()) ? 255 : d->Size(), false);
        copy->SetPrecision(d->Precision());
        copy->CreateField(Print);
    }
    for (const auto &[name, type] : {std::pair{kPrintLevelField, ftInteger},
                                     {kPrintRecNoField, ftInteger},
                                     {kPrintHasChildrenField, ftBoolean}})
        Print->FieldDefs().Add(QString::fromLatin1(name), type, 0, false)->CreateField(Print);
}

// A value as CSV text, exactly as held: a floating value in the shortest
// form that reads back as the same double (a field's text keeps only 15
// significant digits, so 0.30000000000000004 would come out as 0.3).
QString CsvValue(const TField *field)
{
    const Variant v = field->AsVariant();
    if (v.Type() == varDouble)
        return QString::number(v.AsDouble(), 'g', QLocale::FloatingPointShortest);
    return field->AsString();
}

// Quotes a text only when it holds a comma, a quote or a line break, doubling the quotes inside: a
// "b" c becomes "a ""b"" c", while plain or empty text passes unchanged.
QString CsvField(const QString &text)
{
    if (!text.contains(QLatin1Char(',')) && !text.contains(QLatin1Char('"')) && !text.contains(QLatin1Char('\n'))
        && !text.contains(QLatin1Char('\r')))
        return text;
    QString q = text;
    q.replace(QLatin1String("\""), QLatin1String("\"\""));
    return QLatin1Char('"') + q + QLatin1Char('"');
}

// Runs Write on a safe output of FileName; false with the reason when
// FileName may not be written or anything fails.
bool WriteOutput(const QString &FileName, const QString &Source, QString *Error,
                 const std::function<void(app::TSafeOutput &)> &Write)
{
    // Error may be null, and it is written only on failure; after a success it still holds what
    // the caller had in it.
    const auto fail = [Error](const QString &Reason) {
        if (Error)
            *Error = Reason;
        return false;
    };
    if (FileName.isEmpty())
        return fail(QStringLiteral("no file name given"));
    if (const QString problem = app::OutputProblem(FileName, Source.isEmpty() ? QStringList() : QStringList{Source});
        !problem.isEmpty())
        return fail(problem);
    try {
        app::TSafeOutput out(FileName);
        out.Open();
        // When this throws, Commit is skipped and control goes straight to the handlers below.
        Write(out);
        out.Commit(); // raises with the first failed write's reason
    } catch (const EAbort &) {
        return fail(QLatin1String(kExportCancelled));
    } catch (const std::exception &e) {
        return fail(QString::fromUtf8(e.what()));
    }
    return true;
}

// Runs the report's PDF export into Out, its pages told to Progress (when
// given, else to whom the report tells them already).
void WriteReportPdf(TTreePrint &Print, QIODevice &Out, const TExportProgress &Progress)
{
    TQuickRep *report = Print.Report();
    // Saved because the report outlives this export when the caller passed in its own TTreePrint;
    // the guard puts the handler back on every way out.
    const TQRProgressEvent before = report->OnProgress;
    if (Progress)
        SetReportProgress(Print, Progress);
    const auto restore = qScopeGuard([report, &before] { report->OnProgress = before; });
    // A false result is taken as a cancel, while real errors arrive as exceptions and keep their
    // own message.
    if (!report->ExportToPdf(&Out))
        throw EAbort(QLatin1String(kExportCancelled));
}

} // namespace

// Empty for a dataset that is not an SQL one, has no connection or reads from a server. A null
// DataSet also gives an empty name, so the exports get as far as the constructor's "no open table"
// error.
QString SourceFileOf(const TDataSet *DataSet)
{
    const auto *sql = dynamic_cast<const TCustomSQLDataSet *>(DataSet);
    TSQLConnection *connection = sql ? sql->Connection() : nullptr;
    if (!connection || !connection->IsSQLite())
        return {};
    return connection->DatabaseName();
}

TTreePrint::TTreePrint(TDataSet *DataSet, const TTreeTable &Tree, const TExportProgress &Progress)
    : FOwner(std::make_unique<TComponent>(nullptr)), FTree(Tree)
{
    if (!DataSet || !DataSet->Active())
        throw EDatabaseError(QStringLiteral("There is no open table to print"));
    for (const QString &name : {Tree.KeyField, Tree.ParentField, Tree.ListField})
        if (!DataSet->FindField(name))
            throw EDatabaseError(QStringLiteral("Table '%1' has no column '%2'").arg(Tree.Table, name));
    const QString file = FSourceFile = SourceFileOf(DataSet);
    const auto *sql = dynamic_cast<const TCustomSQLDataSet *>(DataSet);
    // For an SQLite file /data/parts.db and table nodes the title is "parts.db: nodes"; a server
    // gives its database name, and without a connection the table name stands alone.
    const QString where = !file.isEmpty() ? QFileInfo(file).fileName()
                          : sql && sql->Connection() ? sql->Connection()->DatabaseName()
                                                     : QString();
    FTitle = where.isEmpty() ? Tree.Table : QStringLiteral("%1: %2").arg(where, Tree.Table);

    FSource = new TDataSource(FOwner.get());
    FSource->SetDataSet(DataSet);
    FPrint = new TDBTreePrintDataSet(FOwner.get());
    FPrintSource = new TDataSource(FOwner.get());
    // The name is taken back from the field found, so the print dataset gets the source's own
    // spelling instead of the one in Tree.
    FPrint->SetKeyField(DataSet->FieldByName(Tree.KeyField)->FieldName());
    FPrint->SetParentField(DataSet->FieldByName(Tree.ParentField)->FieldName());
    FPrint->SetDataSource(FSource);
    // Has to come before SetActive, whose fill stores into these fields.
    MakePrintFields(FPrint, DataSet);
    if (Progress)
        FPrint->OnFillProgress = [Progress](TDBTreePrintDataSet *, qint64 Done, qint64 Total) {
            // The fill puts the window's table back on its record on the way out.
            if (!Progress(QLatin1String(kReadingStep), Done, Total))
                throw EAbort(QLatin1String(kExportCancelled));
        };
    // The handler serves this one fill. It is dropped even when the fill throws, as Progress may
    // refer to things that live no longer than the caller's call.
    const auto quiet = qScopeGuard([this] { FPrint->OnFillProgress = nullptr; });
    FPrint->SetActive(true); // the fill
    FPrintSource->SetDataSet(FPrint);
}

TTreePrint::~TTreePrint()
{
    // The report lets go of the print dataset, the print dataset of the
    // window's table, before either goes.
    FForm.reset();
    delete FPrint;
    FPrint = nullptr;
}

// Builds the report once and returns the same layout afterwards. The list column comes first, then
// the display columns, then the rest: with list name, display code;name and fields id, parent_id,
// name, code the order is name, code, id, parent_id.
const app::TTreeReport &TTreePrint::Layout()
{
    if (FLaidOut)
        return FLayout;
    QStringList columns{FPrint->FieldByName(FTree.ListField)->FieldName()};
    const auto add = [&](const QString &name) {
        // A name without a print field, such as a display column of an unsupported type, is passed
        // over silently.
        TField *f = FPrint->FindField(name);
        if (f && !columns.contains(f->FieldName(), Qt::CaseInsensitive))
            columns.append(f->FieldName());
    };
    for (const QString &name : FTree.DisplayFields)
        add(name);
    // Stops short of the three extra fields that MakePrintFields put last.
    for (int i = 0; i < FPrint->FieldCount() - 3; ++i)
        add(FPrint->Fields(i)->FieldName());
    FForm = std::make_unique<TComponent>(nullptr);
    FLayout = app::BuildTreeReport(FForm.get(), FPrint, FPrintSource, columns, FTitle, false);
    // Set only after the build has succeeded, so a call that threw is followed by a fresh attempt.
    FLaidOut = true;
    return FLayout;
}

TQuickRep *TTreePrint::Report()
{
    return Layout().Report;
}

// Unlike the report's columns, these include the three extra fields, at the end of each CSV row.
QList<TField *> TTreePrint::CsvFields() const
{
    return FPrint->FieldList();
}

// An empty Progress removes the report's handler, which is why WriteReportPdf calls this only when
// it has one. The handler keeps copies of Progress and the step text, so it may outlive this call;
// page 3 is announced as "Writing page 3" by default.
void SetReportProgress(TTreePrint &Print, const TExportProgress &Progress, const QString &Step)
{
    TQuickRep *report = Print.Report();
    if (!Progress) {
        report->OnProgress = nullptr;
        return;
    }
    const QString step = Step.isEmpty() ? QStringLiteral("Writing") : Step;
    report->OnProgress = [Progress, step](TQuickRep *, int Page, int Done, int Count, bool &Cancel) {
        if (!Progress(QStringLiteral("%1 page %2").arg(step).arg(Page), Done, Count))
            Cancel = true;
    };
}

bool ExportPdf(const QString &FileName, TDataSet *DataSet, const TTreeTable &Tree, QString *Error,
               const TExportProgress &Progress)
{
    return WriteOutput(FileName, SourceFileOf(DataSet), Error, [&](app::TSafeOutput &Out) {
        // Constructed inside the callback so that a closed dataset or a missing column comes back
        // as false with a reason instead of an exception.
        TTreePrint print(DataSet, Tree, Progress);
        WriteReportPdf(print, Out, Progress);
    });
}

// Uses a print dataset already filled, so the source is not read again; Progress hears of the
// pages only.
bool ExportPdf(const QString &FileName, TTreePrint &Print, QString *Error, const TExportProgress &Progress)
{
    return WriteOutput(FileName, Print.SourceFile(), Error,
                       [&](app::TSafeOutput &Out) { WriteReportPdf(Print, Out, Progress); });
}

bool ExportCsv(const QString &FileName, TDataSet *DataSet, const TTreeTable &Tree, QString *Error,
               const TExportProgress &Progress)
{
    return WriteOutput(FileName, SourceFileOf(DataSet), Error, [&](app::TSafeOutput &Out) {
        TTreePrint print(DataSet, Tree, Progress);
        app::WriteFlattenedCsv(Out, print.Print(), print.CsvFields(), Progress);
    });
}

namespace app {

void WriteFlattenedCsv(QIODevice &Out, TDBTreePrintDataSet *Print, const QList<TField *> &Fields,
                       const TExportProgress &Progress)
{
    const qint64 total = Progress ? Print->RecordCount() : 0;
    qint64 done = 0;
    QTextStream csv(&Out);
    QStringList line;
    for (const TField *f : Fields)
        line.append(CsvField(f->FieldName()));
    csv << line.join(QLatin1Char(',')) << "\r\n";
    TDataSetBracket quiet(Print, TDataSetBracket::ControlsOnly);
    for (Print->First(); !Print->Eof(); Print->Next()) {
        line.clear();
        for (const TField *f : Fields)
            line.append(CsvField(CsvValue(f)));
        csv << line.join(QLatin1Char(',')) << "\r\n";
        // Rows are counted only when there is a Progress. With 1200 rows it is called at 500 and
        // 1000 here, and at 1200 after the loop.
        if (Progress && ++done % kCsvProgressStep == 0 && !Progress(QLatin1String(kWritingRowsStep), done, total))
            throw EAbort(QLatin1String(kExportCancelled));
    }
    // The closing call also comes for an empty table, as 0 of 0, and is the last chance to cancel
    // before WriteOutput commits.
    if (Progress && !Progress(QLatin1String(kWritingRowsStep), done, total))
        throw EAbort(QLatin1String(kExportCancelled));
    quiet.Restore();
    // The stream buffers its text; it must reach Out before the caller commits.
    csv.flush();
}

} // namespace app

} // namespace qmv
