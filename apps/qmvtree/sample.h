#pragma once
// The sample hierarchy that the demo, the tests and the benchmarks share.
//
// Table "nodes": id INTEGER PRIMARY KEY, parent_id INTEGER (NULL at the top),
// name TEXT, code TEXT, amount NUMERIC, notes TEXT (a memo, NULL for most rows),
// with an index on parent_id. About 1% of the records are top-level; every other
// record hangs under a random earlier record (a random recursive tree, which
// gives the bushy, shallow shape of real hierarchies), never deeper than
// MaxDepth levels. Keys are a random permutation, so a record's key says
// nothing about its place in the tree and keys arrive out of order in any
// parent-ordered read.
//
// Table "items": id INTEGER PRIMARY KEY, node_id INTEGER REFERENCES nodes(id),
// title TEXT, qty INTEGER: rows that point into the hierarchy, for lookups.
#include <QString>
#include <QtGlobal>
#include <functional>
#include <vector>

namespace qmv::sample {

struct Options
{
    qint64 records = 10000;
    quint32 seed = 20261222;
    int maxDepth = 12; // levels below the top level
    double topLevelShare = 0.01;
    qint64 items = -1; // rows of "items"; -1 = records / 10 (at least 10)
};

struct Node
{
    qint64 id;
    qint64 parentId; // 0 = top level (stored as NULL)
    int level;       // 0 at the top
};

// The shape alone, in creation order (a parent always comes before its children).
std::vector<Node> GenerateShape(const Options &options);

// The most records a sample may have: the shape is built in memory first
// (some 30 bytes a record) and the file takes about 100 bytes a record.
constexpr qint64 MaxRecords = 10'000'000;

// Writes (replacing) the two tables into the SQLite file. A new (or empty)
// file is built as a temporary in its folder and renamed into place when
// complete; into an existing database the tables go in one transaction. So a
// failure leaves the file as it was. Raises std::runtime_error with the
// driver's message on failure, std::invalid_argument for more than
// MaxRecords records. progress(done, total) may be empty.
void WriteSqliteFile(const QString &fileName, const Options &options,
                     const std::function<void(qint64, qint64)> &progress = {});

QString NodeName(qint64 id, int level);

} // namespace qmv::sample
