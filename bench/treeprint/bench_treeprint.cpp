// Print flattening at scale: from opening a TSQLTable on the sample SQLite
// file to the filled TDBTreePrintDataSet, beside an SQLite recursive query
// that yields the same depth-first order with levels from the same file; and
// the PDF time per page of `qmvtree print`.
//
//   BENCH flatten_ms <median> ms
//   BENCH cte_ms <median> ms
//   BENCH flatten_vs_cte_ratio <flatten / cte> x
//   BENCH flatten_growth_ratio <flatten(N) / flatten(N/10)> x
//   BENCH flatten_peak_rss_mb <peak resident memory while flattening N> MB
//   BENCH flatten_source_mb <resident memory the open source table adds> MB
//   BENCH flatten_ondemand_ms <median> ms            (the source table on demand, with a cache of 8 MB)
//   BENCH flatten_ondemand_peak_rss_mb <peak> MB
//   BENCH print_ms_per_page <median> ms     (qmvtree print on a sample of min(N, 20000) records)
//
// Every flatten runs alone in a fresh child process of this program (run
// with --flatten-probe), the two sizes taking turns, as `qmvtree flatten`
// runs once in a process of its own. In one process the sizes would not be
// measured alike: a flatten finds the memory an earlier one gave back (the
// heap keeps small blocks, the large ones go back to the system), so a
// smaller size run after a larger one reused warm memory while the larger
// paid for fresh pages. A child first flattens a file of a few records, so
// that loading the SQLite driver and the first use of the code count for
// neither size. --flatten-repeats sets the turns (7 from 500,000 records,
// else --repeats).
#include "apps/qmvtree/sample.h"
#include "bench/common/benchutil.h"
#include "platform/db/tdatasource.h"
#include "platform/sql/tsqlconnection.h"
#include "platform/sql/tsqltable.h"
#include "treeprint/tdbtreeprintdataset.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QUuid>
#include <cstdio>
#include <cstring>
#include <malloc.h>

using namespace qmv;

namespace {

class TSourceTable : public TSQLTable
{
public:
    using TSQLTable::TSQLTable;
    void ReadStructure() { InternalInitFieldDefs(); }
};

// Starts the process's peak resident size (VmHWM) afresh at the current
// size, so that a later PeakResidentBytes covers what runs from here only;
// false where the system does not allow it (the peak then counts from the
// start of the process).
bool ResetPeakResident()
{
    ::malloc_trim(0); // what the heap keeps of earlier work is not the flatten's
    QFile f(QStringLiteral("/proc/self/clear_refs"));
    return f.open(QIODevice::WriteOnly) && f.write("5") == 1;
}

// What `qmvtree flatten` does: text columns read as strings, decimals the
// file holds as REAL read as doubles, the rest as the table says. With
// sourceBytes, the resident memory the open source table adds. OnDemand
// reads the source on demand, through a cache of 8 MB (a walk in order needs
// one run of rows at a time).
int Flatten(const QString &file, long long *sourceBytes = nullptr, bool onDemand = false)
{
    TComponent owner(nullptr);
    auto *conn = new TSQLConnection(&owner);
    conn->SetDatabaseName(file);
    conn->SetConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY"));
    conn->Open();
    int rows = 0;
    {
        TSourceTable table(nullptr);
        table.SetConnection(conn);
        table.SetTableName(QStringLiteral("nodes"));
        table.ReadStructure();
        for (int i = 0; i < table.FieldDefs().Count(); ++i)
            if (TFieldDef *d = table.FieldDefs().Items(i); d->DataType() == ftMemo) {
                d->SetDataType(ftString);
                d->SetSize(255);
            } else if (d->DataType() == ftBCD && d->Precision() - d->Size() <= 15) {
                d->SetDataType(ftFloat);
                d->SetSize(0);
            }
        if (onDemand) {
            table.SetOnDemand(true);
            table.SetCacheLimitBytes(qint64(8) << 20);
        }
        const long long before = bench::ResidentBytes();
        table.Open();
        if (sourceBytes)
            *sourceBytes = bench::ResidentBytes() - before;
        TDataSource source;
        source.SetDataSet(&table);
        TDBTreePrintDataSet print;
        print.SetKeyField(QStringLiteral("id"));
        print.SetParentField(QStringLiteral("parent_id"));
        print.SetDataSource(&source);
        print.SetTakeSourceRecords(!onDemand); // as `qmvtree flatten` does
        print.SetActive(true);
        rows = print.RecordCount();
    }
    return rows;
}

// The same order with levels by a recursive query: siblings in rowid order
// (the order the table yields its rows), parents before children.
qint64 RecursiveQuery(const QString &file)
{
    const QString name = QUuid::createUuid().toString();
    qint64 rows = 0;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(file);
        db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY"));
        db.open();
        QSqlQuery q(db);
        q.setForwardOnly(true);
        q.exec(QStringLiteral(
            "WITH RECURSIVE t(id, level, path) AS ("
            " SELECT id, 0, printf('%010d', rowid) FROM nodes WHERE parent_id IS NULL"
            " UNION ALL"
            " SELECT n.id, t.level + 1, t.path || printf('%010d', n.rowid) FROM nodes n JOIN t ON n.parent_id = t.id)"
            " SELECT n.id, n.parent_id, n.name, n.code, n.amount, n.notes, t.level FROM t JOIN nodes n ON n.id = t.id"
            " ORDER BY t.path"));
        while (q.next()) {
            for (int c = 0; c < 7; ++c)
                (void)q.value(c);
            ++rows;
        }
    }
    QSqlDatabase::removeDatabase(name);
    return rows;
}

// What one child measures of a flatten.
struct TProbe
{
    double Ms = 0;
    long long PeakBytes = 0;   // the process's peak resident size while flattening
    long long SourceBytes = 0; // what the open source table added
    long long Rows = -1;
};

// --flatten-probe FILE WARMUP [--on-demand]: in this fresh process, a flatten
// of WARMUP (a few records) and then, measured, one of FILE.
int FlattenProbe(const QString &file, const QString &warmup, bool onDemand)
{
    Flatten(warmup, nullptr, onDemand);
    const bool peakReset = ResetPeakResident();
    TProbe p;
    QElapsedTimer t;
    t.start();
    p.Rows = Flatten(file, &p.SourceBytes, onDemand);
    p.Ms = double(t.nsecsElapsed()) / 1e6;
    p.PeakBytes = bench::PeakResidentBytes();
    if (!peakReset)
        std::fprintf(stderr, "the peak resident size could not be reset: it counts from the start\n");
    std::printf("PROBE %.3f %lld %lld %lld\n", p.Ms, p.PeakBytes, p.SourceBytes, p.Rows);
    return 0;
}

// Runs one flatten probe in a child; Rows -1 on failure.
TProbe RunProbe(const char *argv0, const QString &file, const QString &warmup, bool onDemand)
{
    QStringList args{QStringLiteral("--flatten-probe"), file, warmup};
    if (onDemand)
        args << QStringLiteral("--on-demand");
    QProcess child;
    child.start(QString::fromLocal8Bit(argv0), args);
    child.waitForFinished(-1);
    const QString out = QString::fromUtf8(child.readAllStandardOutput());
    const auto m = QRegularExpression(QStringLiteral("PROBE (\\S+) (\\d+) (-?\\d+) (-?\\d+)")).match(out);
    TProbe p;
    if (child.exitStatus() != QProcess::NormalExit || child.exitCode() != 0 || !m.hasMatch()) {
        std::fprintf(stderr, "flatten probe failed: %s %s\n", qPrintable(out),
                     qPrintable(QString::fromUtf8(child.readAllStandardError())));
        return p;
    }
    p.Ms = m.captured(1).toDouble();
    p.PeakBytes = m.captured(2).toLongLong();
    p.SourceBytes = m.captured(3).toLongLong();
    p.Rows = m.captured(4).toLongLong();
    return p;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    for (int i = 1; i + 2 < argc; ++i)
        if (std::strcmp(argv[i], "--flatten-probe") == 0)
            return FlattenProbe(QString::fromLocal8Bit(argv[i + 1]), QString::fromLocal8Bit(argv[i + 2]),
                                i + 3 < argc && std::strcmp(argv[i + 3], "--on-demand") == 0);
    const long long n = bench::Records(argc, argv);
    const int repeats = int(bench::IntOption(argc, argv, "--repeats", n >= 500000 ? 3 : 5));
    // A flatten of the larger size varies by a third from run to run on a
    // shared machine (fresh memory costs the kernel more or less), and a
    // child takes a second or two: more turns than the recursive query gets.
    const int flattenRepeats = int(bench::IntOption(argc, argv, "--flatten-repeats", n >= 500000 ? 7 : repeats));
    QTemporaryDir dir;
    const QString big = dir.filePath(QStringLiteral("big.sqlite"));
    const QString small = dir.filePath(QStringLiteral("small.sqlite"));
    const QString warmup = dir.filePath(QStringLiteral("warmup.sqlite"));
    sample::Options o;
    o.records = n;
    sample::WriteSqliteFile(big, o);
    const long long smallN = std::max(1LL, n / 10);
    o.records = smallN;
    sample::WriteSqliteFile(small, o);
    o.records = 20;
    sample::WriteSqliteFile(warmup, o);

    // The two sizes take turns, so that a change in the machine's load
    // falls on both.
    std::vector<double> bigMs, smallMs, sourceBytes;
    long long flattenPeak = 0;
    for (int i = 0; i < flattenRepeats; ++i) {
        const TProbe b = RunProbe(argv[0], big, warmup, false);
        const TProbe s = RunProbe(argv[0], small, warmup, false);
        if (b.Rows != n || s.Rows != smallN) {
            std::fprintf(stderr, "flattened %lld of %lld and %lld of %lld records\n", b.Rows, n, s.Rows, smallN);
            return 1;
        }
        bigMs.push_back(b.Ms);
        smallMs.push_back(s.Ms);
        sourceBytes.push_back(double(b.SourceBytes));
        flattenPeak = std::max(flattenPeak, b.PeakBytes);
    }
    const double flattenMs = bench::Median(bigMs);
    qint64 cteRows = 0;
    const double cteMs = bench::MedianMs(repeats, [&] { cteRows = RecursiveQuery(big); });
    if (cteRows != n) {
        std::fprintf(stderr, "the recursive query gave %lld of %lld records\n", cteRows, n);
        return 1;
    }
    std::vector<double> onDemandMs;
    long long onDemandPeak = 0;
    for (int i = 0; i < repeats; ++i) {
        const TProbe p = RunProbe(argv[0], big, warmup, true);
        if (p.Rows != n) {
            std::fprintf(stderr, "flattened %lld of %lld records on demand\n", p.Rows, n);
            return 1;
        }
        onDemandMs.push_back(p.Ms);
        onDemandPeak = std::max(onDemandPeak, p.PeakBytes);
    }
    bench::Print("flatten_ms", flattenMs, "ms");
    bench::Print("cte_ms", cteMs, "ms");
    bench::PrintRatio("flatten_vs_cte_ratio", flattenMs / cteMs);
    bench::PrintRatio("flatten_growth_ratio", flattenMs / std::max(bench::Median(smallMs), 0.001));
    bench::Print("flatten_peak_rss_mb", double(flattenPeak) / 1048576.0, "MB");
    bench::Print("flatten_source_mb", bench::Median(sourceBytes) / 1048576.0, "MB");
    bench::Print("flatten_ondemand_ms", bench::Median(onDemandMs), "ms");
    bench::Print("flatten_ondemand_peak_rss_mb", double(onDemandPeak) / 1048576.0, "MB");

    const QString printFile = dir.filePath(QStringLiteral("print.sqlite"));
    o.records = std::min(n, 20000LL);
    sample::WriteSqliteFile(printFile, o);
    std::vector<double> perPage;
    for (int i = 0; i < 3; ++i) {
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        p.setProcessEnvironment(env);
        p.start(QStringLiteral(QMVTREE_PATH),
                {QStringLiteral("print"), printFile, QStringLiteral("--table"), QStringLiteral("nodes"),
                 QStringLiteral("--key"), QStringLiteral("id"), QStringLiteral("--parent"), QStringLiteral("parent_id"),
                 QStringLiteral("--fields"), QStringLiteral("name,code,amount"), QStringLiteral("-o"),
                 dir.filePath(QStringLiteral("report.pdf"))});
        p.waitForFinished(-1);
        const QString out = QString::fromUtf8(p.readAllStandardOutput());
        const auto m = QRegularExpression(QStringLiteral("on (\\d+) pages .*pdf (\\d+) ms")).match(out);
        if (p.exitCode() != 0 || !m.hasMatch()) {
            std::fprintf(stderr, "qmvtree print failed: %s %s\n", qPrintable(out),
                         qPrintable(QString::fromUtf8(p.readAllStandardError())));
            return 1;
        }
        perPage.push_back(m.captured(2).toDouble() / std::max(1.0, m.captured(1).toDouble()));
    }
    bench::Print("print_ms_per_page", bench::Median(perPage), "ms");
    return 0;
}
