// qmvtree print SOURCE [--table T --key K --parent P --list L] [--fields a,b] [--root V] [--levels N] -o report.pdf
// qmvtree flatten SOURCE [--table T --key K --parent P --list L] [--fields a,b] [--root V] [--levels N] -o out.csv
//
// Any self-referencing table of an SQLite file or a PostgreSQL server (chosen
// as `qmvtree show` chooses it), flattened depth-first by a
// TDBTreePrintDataSet: printed as an indented PDF report through a
// TDBTreeQRBand, or written as CSV (RFC 4180: a header line of the field
// names, CRLF line ends, fields quoted when they hold a comma, a quote or a
// line break). The table and column names must be ones the source lists; the
// source is opened read-only. Without --fields every column is written in
// the table's order; --list given puts that column first (the report's
// indented tree column). --root names the key of the record to start
// from: it must convert exactly to the key column's type and be the key of a
// record. The output is never the input, and it is replaced only once it is
// complete.
#include "apps/qmvtree/commands.h"
#include "apps/qmvtree/exports.h"
#include "apps/qmvtree/safeoutput.h"
#include "apps/qmvtree/treereport.h"
#include "platform/db/tdatasource.h"
#include "platform/report/tqrdbtext.h"
#include "platform/report/tqrlabel.h"
#include "platform/report/tqrsysdata.h"
#include "platform/report/tquickrep.h"
#include "platform/sql/tsqlconnection.h"
#include "platform/sql/tsqltable.h"
#include "treeprint/tdbtreeprintdataset.h"
#include "treeprint/tdbtreeqrband.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTextStream>
#include <cmath>
#include <limits>
#include <memory>
#include <utility>

namespace qmv::app {

namespace {
int RunPrint(const QStringList &argv);
int RunFlatten(const QStringList &argv);
} // namespace

#define QMV_TREE_OPTIONS_HELP                                                                                          \
    QMV_TREE_CHOICE_HELP "                (opened read-only; --list puts its column first; --display only checks names)\n" \
    "  --fields a,b  the columns to write (default: all that can be printed)\n"                                        \
    "  --root V      start at the record with key V (it must exist)\n"                                                 \
    "  --levels N    write N levels (0, the default: all)\n"
const Command PrintCommand{"print", RunPrint, true,
                           "print SOURCE [--table T] [--key K] [--parent P] [--list L] [--fields a,b] [--root V] [--levels N] -o "
                           "report.pdf\n" QMV_TREE_OPTIONS_HELP
                           "  -o report.pdf the PDF to write (replaced only when complete)"};
const Command FlattenCommand{"flatten", RunFlatten, false,
                             "flatten SOURCE [--table T] [--key K] [--parent P] [--list L] [--fields a,b] [--root V] [--levels N] -o "
                             "out.csv\n" QMV_TREE_OPTIONS_HELP
                             "  -o out.csv    the CSV to write (replaced only when complete)"};
#undef QMV_TREE_OPTIONS_HELP

namespace {

const QStringList kOptions = kTreeOptions + QStringList{"--fields", "--root", "--levels", "-o"};

struct TSettings
{
    QString File, Table, Key, Parent, Root, Output;
    QString ListFirst; // the column --list put first, empty without it
    QStringList Fields;
    int Levels = 0;
};

// Reads the command line into S and opens its source on CONNECTION; answers
// 0 to go on, else the exit code (after the message): 2 for the line itself,
// 1 for sources and files that cannot be used.
int ParseSettings(const QString &command, const QStringList &argv, TSettings &s, TSQLConnection &connection)
{
    Args a(argv, kOptions);
    if (!a.Error().isEmpty())
        return UsageError(command, a.Error());
    if (a.Positional().size() != 1)
        return UsageError(command, QStringLiteral("needs one SOURCE"));
    s.File = a.Positional().first();
    s.Root = a.Value("--root");
    s.Output = a.Value("-o");
    for (const QString &f : a.Value("--fields").split(QLatin1Char(','), Qt::SkipEmptyParts))
        s.Fields.append(f.trimmed());
    qint64 levels = 0;
    QString error;
    if (!ReadWholeNumber(a, "--levels", 0, std::numeric_limits<int>::max(), levels, error))
        return UsageError(command, error);
    s.Levels = int(levels);
    if (s.Output.isEmpty())
        return UsageError(command, QStringLiteral("-o is needed"));
    const QStringList inputs = IsServerSource(s.File) ? QStringList() : QStringList{s.File};
    if (const QString problem = OutputProblem(s.Output, inputs); !problem.isEmpty())
        return Failure(command, problem);
    TTreeTable tree;
    if (const int rc = OpenTreeSource(command, a, s.File, true, connection, tree))
        return rc;
    s.Table = tree.Table;
    s.Key = tree.KeyField;
    s.Parent = tree.ParentField;
    if (a.Has("--list"))
        s.ListFirst = tree.ListField;
    return 0;
}

// A table whose structure can be read before its rows.
class TPrintSourceTable : public TSQLTable
{
public:
    using TSQLTable::TSQLTable;
    void ReadStructure()
    {
        InternalInitFieldDefs();
        if (ReadDecimalsAsStored)
            for (int i = 0; i < FieldDefs().Count(); ++i)
                if (TFieldDef *d = FieldDefs().Items(i); d->DataType() == ftBCD && ExactAsDouble(d)) {
                    d->SetDataType(ftFloat);
                    d->SetSize(0);
                }
    }
    // An export writes what the file holds. SQLite does not enforce a
    // NUMERIC(p,s) column's scale: it keeps REAL (or INTEGER) values, which a
    // decimal field of scale s would round (3.14159 read as 3.14). Read as a
    // double instead, every such value is exact, and so is every integer the
    // declared precision allows as long as p - s <= 15 (exact in a double);
    // wider columns stay decimal, rounded to their scale.
    bool ReadDecimalsAsStored = false;

private:
    static bool ExactAsDouble(const TFieldDef *d) { return d->Precision() - d->Size() <= 15; }
};

// The source table, the print dataset over it and their data sources.
struct TFlattened
{
    TComponent Owner{nullptr};
    TSQLConnection *Connection = new TSQLConnection(&Owner);
    TPrintSourceTable *Table = new TPrintSourceTable(nullptr); // freed before the connection
    TDataSource *Source = new TDataSource(&Owner);
    TDBTreePrintDataSet *Print = new TDBTreePrintDataSet(&Owner);
    TDataSource *PrintSource = new TDataSource(&Owner);
    ~TFlattened()
    {
        delete Print;
        Print = nullptr;
        delete Table;
    }
};

void Progress(const char *what, qint64 done, qint64 total)
{
    if (total < 50000 && total >= 0)
        return;
    QTextStream err(stderr);
    if (total > 0)
        err << QStringLiteral("\r%1 %2 of %3 records").arg(QLatin1String(what)).arg(done).arg(total);
    else
        err << QStringLiteral("\r%1 %2 records").arg(QLatin1String(what)).arg(done);
    err.flush();
}

// The --root text as the key column's type would hold it, when it converts
// exactly and a record has that key; raises naming the value otherwise. The
// print dataset itself would round 296.5 to 297 and take a key no record has
// for the whole forest.
QString ExactRoot(const TSettings &s, TDataSet &table)
{
    if (s.Root.isEmpty())
        return {};
    TField *key = table.FieldByName(s.Key);
    const auto notA = [&](const char *what) {
        return EDatabaseError(
            QStringLiteral("--root %1 does not convert exactly to the type of the key column '%3' (%2)")
                .arg(s.Root, QLatin1String(what), key->FieldName()));
    };
    Variant value = s.Root;
    QString text = s.Root;
    bool ok = false;
    switch (key->DataType()) {
    case ftSmallint:
    case ftInteger:
    case ftWord:
    case ftAutoInc:
    case ftLargeint: {
        const qint64 v = s.Root.trimmed().toLongLong(&ok);
        const qint64 low = key->DataType() == ftSmallint   ? std::numeric_limits<qint16>::min()
                           : key->DataType() == ftWord     ? 0
                           : key->DataType() == ftLargeint ? std::numeric_limits<qint64>::min()
                                                           : std::numeric_limits<qint32>::min();
        const qint64 high = key->DataType() == ftSmallint   ? std::numeric_limits<qint16>::max()
                            : key->DataType() == ftWord     ? std::numeric_limits<quint16>::max()
                            : key->DataType() == ftLargeint ? std::numeric_limits<qint64>::max()
                                                            : std::numeric_limits<qint32>::max();
        if (!ok || v < low || v > high)
            throw notA("an integer in its range");
        value = v;
        text = QString::number(v);
        break;
    }
    case ftFloat:
    case ftCurrency:
    case ftBCD: {
        const double v = s.Root.trimmed().toDouble(&ok);
        if (!ok || !std::isfinite(v))
            throw notA("a number");
        value = v;
        break;
    }
    default: break; // texts and the rest: the value as given, found or not below
    }
    bool found = false;
    try {
        found = table.Locate(key->FieldName(), value);
    } catch (const std::exception &e) {
        throw EDatabaseError(QStringLiteral("--root %1: %2").arg(s.Root, QString::fromUtf8(e.what())));
    }
    if (!found)
        throw EDatabaseError(QStringLiteral("--root %1: no record of table '%2' has that key").arg(s.Root, s.Table));
    return text;
}

// Opens the table and fills the print dataset; raises on failure.
void Flatten(const TSettings &s, TFlattened &f)
{
    f.Table->SetConnection(f.Connection);
    f.Table->SetTableName(s.Table); // must be a table the file lists
    // The structure first: text columns are long text (memo) to the SQL layer,
    // which the print dataset does not take over, so they are read as strings.
    f.Table->ReadStructure();
    for (int i = 0; i < f.Table->FieldDefs().Count(); ++i) {
        TFieldDef *d = f.Table->FieldDefs().Items(i);
        if (d->DataType() == ftMemo || d->DataType() == ftFmtMemo) {
            d->SetDataType(ftString);
            d->SetSize(255);
        }
    }
    f.Table->Open();
    for (const QString &name : QStringList{s.Key, s.Parent} + s.Fields)
        if (!f.Table->FindField(name))
            throw EDatabaseError(QStringLiteral("Table '%1' has no column '%2'").arg(s.Table, name));
    f.Source->SetDataSet(f.Table);
    f.Print->OnFillProgress = [](TDBTreePrintDataSet *, qint64 done, qint64 total) {
        Progress("flattening", done, total);
    };
    f.Print->SetKeyField(f.Table->FieldByName(s.Key)->FieldName());
    f.Print->SetParentField(f.Table->FieldByName(s.Parent)->FieldName());
    f.Print->SetLevelCount(s.Levels);
    f.Print->SetRootValue(ExactRoot(s, *f.Table));
    f.Print->SetDataSource(f.Source);
    // The print dataset is a snapshot: the source's rows are not read again,
    // so the fill takes them over (and closes the table) instead of holding
    // a copy beside them.
    f.Print->SetTakeSourceRecords(!f.Table->OnDemand());
    const bool progressShown = f.Table->RecordCount() >= 50000;
    f.Print->SetActive(true);
    if (progressShown)
        QTextStream(stderr) << "\n";
    f.Table->Close();
}

QStringList OutputFields(const TSettings &s, TDBTreePrintDataSet *print)
{
    if (!s.Fields.isEmpty()) {
        QStringList out;
        for (const QString &name : s.Fields) {
            TField *f = print->FindField(name);
            if (!f)
                throw EDatabaseError(
                    QStringLiteral("Column '%1' cannot be printed (a binary or large-object column)").arg(name));
            out.append(f->FieldName());
        }
        return out;
    }
    QStringList out;
    for (int i = 0; i < print->FieldCount() - 3; ++i)
        out.append(print->Fields(i)->FieldName());
    if (!s.ListFirst.isEmpty()) {
        const TField *list = print->FindField(s.ListFirst);
        if (!list)
            throw EDatabaseError(
                QStringLiteral("Column '%1' cannot be printed (a binary or large-object column)").arg(s.ListFirst));
        out.removeAll(list->FieldName());
        out.prepend(list->FieldName());
    }
    return out;
}

int RunFlatten(const QStringList &argv)
{
    TSettings s;
    TFlattened f;
    if (const int rc = ParseSettings(QStringLiteral("flatten"), argv, s, *f.Connection))
        return rc;
    QTextStream err(stderr);
    try {
        QElapsedTimer t;
        t.start();
        f.Table->ReadDecimalsAsStored = true;
        Flatten(s, f);
        QStringList names = OutputFields(s, f.Print);
        names << QString::fromLatin1(kPrintLevelField) << QString::fromLatin1(kPrintRecNoField)
              << QString::fromLatin1(kPrintHasChildrenField);
        const QList<TField *> fields = f.Print->GetFieldList(names.join(QLatin1Char(';')));
        TSafeOutput out(s.Output);
        out.Open();
        WriteFlattenedCsv(out, f.Print, fields);
        out.Commit(); // raises with the first failed write's reason
        QTextStream(stdout) << QStringLiteral("wrote %1 rows to %2 in %3 s\n")
                                   .arg(f.Print->RecordCount())
                                   .arg(s.Output)
                                   .arg(double(t.elapsed()) / 1000.0, 0, 'f', 2);
    } catch (const std::exception &e) {
        err << "qmvtree flatten: " << e.what() << "\n";
        return 1;
    }
    return 0;
}

int RunPrint(const QStringList &argv)
{
    TSettings s;
    TFlattened f;
    if (const int rc = ParseSettings(QStringLiteral("print"), argv, s, *f.Connection))
        return rc;
    QTextStream err(stderr);
    try {
        QElapsedTimer t;
        t.start();
        Flatten(s, f);
        const qint64 flattenMs = t.elapsed();
        const QStringList names = OutputFields(s, f.Print);
        f.PrintSource->SetDataSet(f.Print);

        TComponent form(nullptr);
        const TTreeReport layout =
            BuildTreeReport(&form, f.Print, f.PrintSource, names,
                            QStringLiteral("%1: %2").arg(IsServerSource(s.File) ? SourceDisplayName(s.File) : QFileInfo(s.File).fileName(), s.Table), !s.Fields.isEmpty());
        TQuickRep *report = layout.Report;
        if (!layout.LeftOut.isEmpty())
            err << "qmvtree print: left out, as they do not fit a landscape page: "
                << layout.LeftOut.join(QStringLiteral(", ")) << " (choose the columns with --fields)\n";

        const int total = f.Print->RecordCount();
        report->OnProgress = [total](TQuickRep *, int pageNo, int done, int, bool &) {
            if (total >= 50000) {
                QTextStream e(stderr);
                e << QStringLiteral("\rprinting page %1, %2 of %3 records").arg(pageNo).arg(done).arg(total);
                e.flush();
            }
        };
        t.restart();
        TSafeOutput out(s.Output);
        out.Open();
        if (!report->ExportToPdf(&out))
            throw EAbort(QStringLiteral("cancelled"));
        out.Commit();
        const qint64 printMs = t.elapsed();
        if (total >= 50000)
            err << "\n";
        const int pages = report->PageCount();
        QTextStream(stdout) << QStringLiteral("wrote %1 records on %2 pages to %3 (flatten %4 ms, pdf %5 ms)\n")
                                   .arg(total)
                                   .arg(pages)
                                   .arg(s.Output)
                                   .arg(flattenMs)
                                   .arg(printMs);
    } catch (const std::exception &e) {
        err << "qmvtree print: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
} // namespace

} // namespace qmv::app
