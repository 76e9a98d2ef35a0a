// Opening the sample "nodes" table through TSQLTable ordered by parent_id,
// beside the fastest read there is: a raw sqlite3 scan of the same rows into
// plain structs in the table's natural order (no ORDER BY).
//
//   bench_sqltable [--records N] [--repeats R]
//
// The sample file is made once per N in the temporary folder and reused.
#include "apps/qmvtree/sample.h"
#include "bench/common/benchutil.h"
#include "platform/sql/tsqlconnection.h"
#include "platform/sql/tsqltable.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <sqlite3.h>

#include <cstdio>
#include <string>
#include <vector>

using namespace qmv;

namespace {

// One row of the raw scan. The strings are owned copies, so rows stay valid after the statement
// and the connection are closed.
struct TRawNode
{
    qint64 id = 0;
    qint64 parentId = 0; // 0: NULL
    std::string name, code, notes;
    double amount = 0;
};

// Copies column i of the current row. The byte count is asked for after the text pointer, since
// sqlite3_column_text may first convert the value to UTF-8 and the count must match that form.
// NULL gives an empty string, the same as empty text.
std::string text(sqlite3_stmt *st, int i)
{
    const unsigned char *p = sqlite3_column_text(st, i);
    return p ? std::string(reinterpret_cast<const char *>(p), size_t(sqlite3_column_bytes(st, i))) : std::string();
}

// Gives -1 when the file is missing, cannot be opened or has no readable nodes table. No such
// result equals a wanted record count, so main then writes the sample.
qint64 countRows(const QString &file)
{
    if (!QFileInfo::exists(file))
        return -1;
    sqlite3 *db = nullptr;
    qint64 n = -1;
    if (sqlite3_open_v2(file.toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt *st = nullptr;
        if (sqlite3_prepare_v2(db, "SELECT count(*) FROM nodes", -1, &st, nullptr) == SQLITE_OK
            && sqlite3_step(st) == SQLITE_ROW)
            n = sqlite3_column_int64(st, 0);
        sqlite3_finalize(st);
    }
    // SQLite hands out a handle even when opening fails, so the close stands outside the success
    // branch.
    sqlite3_close(db);
    return n;
}

// Opening the connection, preparing the query and growing the vector all happen in here, so they
// count in raw_scan_ms.
std::vector<TRawNode> rawScan(const QString &file)
{
    std::vector<TRawNode> rows;
    sqlite3 *db = nullptr;
    if (sqlite3_open_v2(file.toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK)
        std::abort();
    sqlite3_stmt *st = nullptr;
    sqlite3_prepare_v2(db, "SELECT id, parent_id, name, code, amount, notes FROM nodes", -1, &st, nullptr);
    // An error ends this loop just as the last row does; main notices it by the row count.
    while (sqlite3_step(st) == SQLITE_ROW) {
        TRawNode n;
        n.id = sqlite3_column_int64(st, 0);
        // SQLite reads a NULL integer as 0, which is how top-level nodes get parentId 0.
        n.parentId = sqlite3_column_int64(st, 1);
        n.name = text(st, 2);
        n.code = text(st, 3);
        n.amount = sqlite3_column_double(st, 4);
        n.notes = text(st, 5);
        rows.push_back(std::move(n));
    }
    sqlite3_finalize(st);
    sqlite3_close(db);
    return rows;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const qint64 records = bench::Records(argc, argv);
    const int repeats = int(bench::IntOption(argc, argv, "--repeats", 3));
    const QString file = QDir(QDir::tempPath()).filePath(QStringLiteral("qmv_bench_sqltable_%1.sqlite").arg(records));
    // Only the row count decides about reuse: a file with the right count is taken as it is.
    if (countRows(file) != records) {
        sample::Options o;
        o.records = records;
        sample::WriteSqliteFile(file, o);
    }

    size_t rawRows = 0;
    rawScan(file); // warm the page cache for both sides
    const double rawMs = bench::MedianMs(repeats, [&] { rawRows = rawScan(file).size(); });

    // Declared before the tables that point to it, so it is destroyed after them.
    TSQLConnection db;
    db.SetDatabaseName(file);
    db.Open();
    int openRows = 0;
    auto table = std::make_unique<TSQLTable>();
    table->SetConnection(&db);
    table->SetTableName(QStringLiteral("nodes"));
    table->SetIndexFieldNames(QStringLiteral("parent_id"));
    // The last callback closes the table before each run, so every Open starts from a closed
    // table. After the final run the table stays open for the checks below.
    const double openMs = bench::MedianMs(
        repeats,
        [&] {
            table->Open();
            openRows = table->RecordCount();
        },
        [&] { table->Close(); });
    if (size_t(openRows) != rawRows || qint64(rawRows) != records) {
        std::fprintf(stderr, "row counts differ: raw %zu, table %d, expected %lld\n", rawRows, openRows,
                     static_cast<long long>(records));
        return 1;
    }
    // the order is the one asked for
    table->First();
    Variant last = table->FieldByName(QStringLiteral("parent_id"))->AsVariant();
    // Compares each row with the one before: parents 1, 1, 2 pass, while 1, 3, 2 stop at the 2.
    for (table->Next(); !table->Eof(); table->Next()) {
        const Variant v = table->FieldByName(QStringLiteral("parent_id"))->AsVariant();
        if (VarCompare(last, v) > 0) {
            std::fprintf(stderr, "rows out of parent_id order\n");
            return 1;
        }
        last = v;
    }

    // memory of the cached records: resident growth of one more open
    table->Close();
    table.reset();
    const long long before = bench::ResidentBytes();
    TSQLTable probe;
    probe.SetConnection(&db);
    probe.SetTableName(QStringLiteral("nodes"));
    probe.SetIndexFieldNames(QStringLiteral("parent_id"));
    probe.Open();
    const long long after = bench::ResidentBytes();

    bench::Print("sqltable_open_ms", openMs, "ms");
    bench::Print("raw_scan_ms", rawMs, "ms");
    bench::PrintRatio("sqltable_open_vs_raw_ratio", rawMs > 0 ? openMs / rawMs : 0);
    // For example, a growth of 512,000 bytes over 1,000 records prints 512.
    bench::Print("sqltable_bytes_per_record", double(after - before) / double(records), "bytes");
    return 0;
}
