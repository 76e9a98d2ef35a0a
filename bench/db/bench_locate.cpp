// Locate by the parent field of a large TMemDataSet against one full scan of
// the same dataset, and the memory a record costs.
//
//   bench_locate [--records N]     (default 1000000)
//
// Figures:
//   memdataset_bytes_per_record   RSS growth while filling / N
//   fill_ms                       bulk fill of N rows (median of runs is not
//                                 taken: the fill runs once)
//   walk3_ms                      First..EOF reading ID, PARENT_ID, NAME (median of 5)
//   scan_ms                       First..EOF comparing PARENT_ID with a key (median of 5)
//   locate_us                     one Locate(PARENT_ID, key) after the index exists
//                                 (median over batches of 100 calls)
//   locate_per_scan_ratio         locate_us / scan_us (goal <= 0.0001)
#include "platform/db/tmemdataset.h"

#include <QCoreApplication>
#include <QString>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <numeric>
#include <random>
#include <unistd.h>
#include <vector>

using namespace qmv;
using Clock = std::chrono::steady_clock;

namespace {

long rssBytes()
{
    std::ifstream statm("/proc/self/statm");
    long pages = 0, resident = 0;
    statm >> pages >> resident;
    return resident * sysconf(_SC_PAGESIZE);
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

double msSince(Clock::time_point t0)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    long records = 1000000;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--records") == 0 && i + 1 < argc)
            records = std::atol(argv[++i]);
    }
    if (records < 10)
        records = 10;

    // a tree of fan-out 10: the parent of id i is (i - 1) / 10, the root's parent Null;
    // physical order shuffled
    std::vector<int> ids(static_cast<size_t>(records));
    std::iota(ids.begin(), ids.end(), 1);
    std::mt19937 rng(12345);
    std::shuffle(ids.begin(), ids.end(), rng);

    const long rss0 = rssBytes();
    TMemDataSet ds;
    ds.FieldDefs().Add(QStringLiteral("ID"), ftInteger);
    ds.FieldDefs().Add(QStringLiteral("PARENT_ID"), ftInteger);
    ds.FieldDefs().Add(QStringLiteral("NAME"), ftString, 40);
    ds.CreateDataSet();
    auto t0 = Clock::now();
    ds.Reserve(records);
    {
        Variant row[3];
        for (int id : ids) {
            const int parent = (id - 1) / 10;
            row[0] = Variant(id);
            row[1] = parent > 0 ? Variant(parent) : Variant();
            row[2] = Variant(QStringLiteral("Node %1").arg(id));
            ds.BulkAppend(std::span<const Variant>(row, 3));
        }
    }
    ds.EndBulkAppend();
    const double fillMs = msSince(t0);
    const long rss1 = rssBytes();

    TField *fId = ds.FieldByName(QStringLiteral("ID"));
    TField *fParent = ds.FieldByName(QStringLiteral("PARENT_ID"));
    TField *fName = ds.FieldByName(QStringLiteral("NAME"));

    std::vector<double> walks, scans;
    long sink = 0;
    for (int rep = 0; rep < 5; ++rep) {
        t0 = Clock::now();
        for (ds.First(); !ds.Eof(); ds.Next()) {
            sink += fId->AsVariant().RawInt() + fParent->AsVariant().RawInt();
            sink += fName->AsVariant().RawString().size();
        }
        walks.push_back(msSince(t0));
    }
    const Variant key(int(records / 20));
    for (int rep = 0; rep < 5; ++rep) {
        long hits = 0;
        t0 = Clock::now();
        for (ds.First(); !ds.Eof(); ds.Next())
            hits += fParent->AsVariant() == key ? 1 : 0;
        scans.push_back(msSince(t0));
        sink += hits;
    }

    const QString parentName = QStringLiteral("PARENT_ID");
    if (!ds.Locate(parentName, Variant(1))) // builds the index
        std::fprintf(stderr, "Locate of an existing parent failed\n");
    std::uniform_int_distribution<int> parents(1, int(std::max<long>(1, (records - 1) / 10)));
    std::vector<double> perCall;
    const int batches = 100, batch = 100;
    long found = 0;
    for (int b = 0; b < batches; ++b) {
        std::vector<Variant> keys;
        for (int i = 0; i < batch; ++i)
            keys.emplace_back(parents(rng));
        t0 = Clock::now();
        for (const Variant &k : keys)
            found += ds.Locate(parentName, k) ? 1 : 0;
        perCall.push_back(msSince(t0) * 1000.0 / batch);
    }
    if (found != long(batches) * batch)
        std::fprintf(stderr, "only %ld of %d locates found their record\n", found, batches * batch);

    const double locateUs = median(perCall);
    const double scanMs = median(scans);
    std::printf("BENCH records %ld count\n", records);
    std::printf("BENCH memdataset_bytes_per_record %.1f bytes\n", double(rss1 - rss0) / double(records));
    std::printf("BENCH fill_ms %.1f ms\n", fillMs);
    std::printf("BENCH walk3_ms %.1f ms\n", median(walks));
    std::printf("BENCH scan_ms %.2f ms\n", scanMs);
    std::printf("BENCH locate_us %.3f us\n", locateUs);
    std::printf("BENCH locate_per_scan_ratio %.7f x\n", locateUs / (scanMs * 1000.0));
    if (sink == 42)
        std::printf("\n");
    return 0;
}
