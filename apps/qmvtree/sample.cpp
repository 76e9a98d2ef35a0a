#include "apps/qmvtree/sample.h"
#include "apps/qmvtree/safeoutput.h"

#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QScopeGuard>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryFile>
#include <QUuid>
#include <QVariant>
#include <algorithm>
#include <filesystem>
#include <numeric>
#include <stdexcept>

#ifdef Q_OS_UNIX
#include <sys/stat.h>
#endif

namespace qmv::sample {

namespace {
const char *const kWords[] = {"Sales",  "Europe",  "North", "Plant",   "Service",  "Accounts", "Stock",
                              "Region", "Office",  "Depot", "Project", "Support",  "Tools",    "Parts",
                              "Orders", "Quality", "Fleet", "Energy",  "Training", "Research"};
constexpr int kWordCount = int(sizeof kWords / sizeof kWords[0]);

[[noreturn]] void fail(const QString &what, const QSqlError &e)
{
    throw std::runtime_error(QStringLiteral("%1: %2").arg(what, e.text()).toStdString());
}

void exec(QSqlQuery &q, const QString &sql)
{
    if (!q.exec(sql))
        fail(sql, q.lastError());
}
} // namespace

QString NodeName(qint64 id, int level)
{
    // Deterministic from the key, so tests can predict texts.
    const quint64 h = quint64(id) * 0x9E3779B97F4A7C15ull;
    return QStringLiteral("%1 %2 %3")
        .arg(QLatin1String(kWords[h % kWordCount]), QLatin1String(kWords[(h >> 17) % kWordCount]))
        .arg(level * 100000 + id % 100000);
}

std::vector<Node> GenerateShape(const Options &o)
{
    if (o.records > MaxRecords)
        throw std::invalid_argument(QStringLiteral("a sample has at most %1 records").arg(MaxRecords).toStdString());
    const qint64 n = std::max<qint64>(0, o.records);
    std::vector<Node> nodes;
    nodes.reserve(size_t(n));
    if (n == 0)
        return nodes;
    QRandomGenerator rng(o.seed);

    // Keys: a random permutation of 1..n.
    std::vector<qint64> keys(static_cast<size_t>(n));
    std::iota(keys.begin(), keys.end(), qint64(1));
    for (qint64 i = n - 1; i > 0; --i)
        std::swap(keys[size_t(i)], keys[size_t(rng.bounded(quint64(i + 1)))]);

    const qint64 roots = std::max<qint64>(1, qint64(double(n) * o.topLevelShare));
    // Top-level records are spread over the creation order, so that early
    // records do not collect all the descendants.
    // Each top-level record grows its own subtree (about 1/topLevelShare
    // records): every new record picks a random record of the current subtree
    // as its parent, which keeps the depth logarithmic in the subtree size.
    size_t subtreeStart = 0;
    for (qint64 i = 0; i < n; ++i) {
        const bool root = i == 0 || (roots > 1 && (i * roots) / n != ((i - 1) * roots) / n);
        if (root) {
            subtreeStart = nodes.size();
            nodes.push_back({keys[size_t(i)], 0, 0});
            continue;
        }
        const quint64 span = quint64(nodes.size() - subtreeStart);
        const Node *parent = &nodes[subtreeStart + size_t(rng.bounded(span))];
        for (int tries = 0; parent->level >= o.maxDepth && tries < 16; ++tries)
            parent = &nodes[subtreeStart + size_t(rng.bounded(span))];
        if (parent->level >= o.maxDepth)
            parent = &nodes[subtreeStart]; // the subtree's top always has room
        nodes.push_back({keys[size_t(i)], parent->id, parent->level + 1});
    }
    return nodes;
}

namespace {
// Writes the tables into the database FILE. FRESH: the file is our own
// temporary, so the journal is off and nothing is synced until the end;
// otherwise every change, the drops included, is one transaction that a
// failure rolls back.
void WriteTables(const QString &fileName, bool fresh, const std::vector<Node> &nodes, const Options &o,
                 const std::function<void(qint64, qint64)> &progress)
{
    const QString connName = QStringLiteral("qmv-sample-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
    const auto removeConnection = qScopeGuard([&] { QSqlDatabase::removeDatabase(connName); });
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connName);
    db.setDatabaseName(fileName);
    if (!db.open())
        fail(QStringLiteral("Cannot open %1").arg(fileName), db.lastError());
    // Closed on every way out, so that the connection can go (and a failed
    // transaction is rolled back by SQLite).
    const auto closeDb = qScopeGuard([&] { db.close(); });
    {
        QSqlQuery q(db);
        if (fresh) {
            exec(q, QStringLiteral("PRAGMA journal_mode=OFF"));
            exec(q, QStringLiteral("PRAGMA synchronous=OFF"));
        }
        if (!db.transaction())
            fail(QStringLiteral("BEGIN"), db.lastError());
        exec(q, QStringLiteral("DROP TABLE IF EXISTS items"));
        exec(q, QStringLiteral("DROP TABLE IF EXISTS nodes"));
        exec(q, QStringLiteral("CREATE TABLE nodes (id INTEGER PRIMARY KEY, parent_id INTEGER, "
                               "name TEXT NOT NULL, code TEXT, amount NUMERIC(12,2), notes TEXT)"));
        exec(q, QStringLiteral("CREATE TABLE items (id INTEGER PRIMARY KEY, "
                               "node_id INTEGER REFERENCES nodes(id), title TEXT, qty INTEGER)"));

        // Rows are written in key order (the table's natural order is then by
        // key, not by tree position).
        std::vector<const Node *> byKey(nodes.size());
        for (const Node &nd : nodes)
            byKey[size_t(nd.id - 1)] = &nd;

        QRandomGenerator rng(o.seed ^ 0x5eedu);
        QSqlQuery ins(db);
        if (!ins.prepare(QStringLiteral("INSERT INTO nodes (id, parent_id, name, code, amount, notes) "
                                        "VALUES (?, ?, ?, ?, ?, ?)")))
            fail(QStringLiteral("prepare"), ins.lastError());
        const qint64 total = qint64(nodes.size());
        const QVariant nullInt(QMetaType::fromType<qint64>());
        const QVariant nullText(QMetaType::fromType<QString>());
        for (qint64 i = 0; i < total; ++i) {
            const Node &nd = *byKey[size_t(i)];
            ins.bindValue(0, nd.id);
            ins.bindValue(1, nd.parentId ? QVariant(nd.parentId) : nullInt);
            ins.bindValue(2, NodeName(nd.id, nd.level));
            ins.bindValue(
                3, QStringLiteral("C%1-%2").arg(nd.level, 2, 10, QLatin1Char('0')).arg(nd.id, 7, 10, QLatin1Char('0')));
            ins.bindValue(4, double(rng.bounded(1000000)) / 100.0);
            ins.bindValue(5, rng.bounded(10) == 0
                                 ? QVariant(QStringLiteral("Notes for record %1.\nSecond line of the memo.").arg(nd.id))
                                 : nullText);
            if (!ins.exec())
                fail(QStringLiteral("INSERT INTO nodes"), ins.lastError());
            if (progress && (i % 65536 == 0))
                progress(i, total);
        }
        const qint64 items = o.items >= 0 ? o.items : std::max<qint64>(10, total / 10);
        if (total > 0) {
            QSqlQuery insItem(db);
            if (!insItem.prepare(QStringLiteral("INSERT INTO items (id, node_id, title, qty) VALUES (?, ?, ?, ?)")))
                fail(QStringLiteral("prepare"), insItem.lastError());
            for (qint64 i = 1; i <= items; ++i) {
                insItem.bindValue(0, i);
                insItem.bindValue(1, qint64(rng.bounded(quint64(total))) + 1);
                insItem.bindValue(2, QStringLiteral("Item %1").arg(i));
                insItem.bindValue(3, int(rng.bounded(500)));
                if (!insItem.exec())
                    fail(QStringLiteral("INSERT INTO items"), insItem.lastError());
            }
        }
        exec(q, QStringLiteral("CREATE INDEX nodes_parent ON nodes(parent_id)"));
        exec(q, QStringLiteral("CREATE INDEX items_node ON items(node_id)"));
        if (!db.commit())
            fail(QStringLiteral("COMMIT"), db.lastError());
        if (progress)
            progress(total, total);
    }
}
} // namespace

void WriteSqliteFile(const QString &fileName, const Options &o, const std::function<void(qint64, qint64)> &progress)
{
    const std::vector<Node> nodes = GenerateShape(o);
    const QFileInfo target(fileName);
    if (target.exists() && target.size() > 0) {
        try {
            WriteTables(fileName, false, nodes, o, progress);
        } catch (const std::exception &e) {
            throw std::runtime_error(
                QStringLiteral("cannot write %1: %2").arg(fileName, QString::fromUtf8(e.what())).toStdString());
        }
        return;
    }
    // The file appears complete or not at all.
    QTemporaryFile temp(target.absolutePath() + QStringLiteral("/.") + target.fileName() + QStringLiteral(".XXXXXX"));
    if (!temp.open())
        throw std::runtime_error(QStringLiteral("Cannot create a file in %1: %2")
                                     .arg(target.absolutePath(), temp.errorString())
                                     .toStdString());
    temp.close(); // SQLite opens it by name; the object still removes it on failure
    try {
        WriteTables(temp.fileName(), true, nodes, o, progress);
        app::SyncFile(temp.fileName());
    } catch (const std::exception &e) { // the temporary's name would mean nothing to the user
        throw std::runtime_error(
            QStringLiteral("cannot write %1: %2").arg(fileName, QString::fromUtf8(e.what())).toStdString());
    }
#ifdef Q_OS_UNIX
    // The temporary is private (0600); the database gets what any new file gets.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    ::chmod(QFile::encodeName(temp.fileName()).constData(), 0666 & ~mask);
#endif
    // Not QTemporaryFile::rename: on a closed file it refuses an existing
    // target, and the object would then remove the renamed file.
    std::error_code ec;
    std::filesystem::rename(QFile::encodeName(temp.fileName()).toStdString(), QFile::encodeName(fileName).toStdString(),
                            ec);
    if (ec)
        throw std::runtime_error(
            QStringLiteral("cannot write %1: %2").arg(fileName, QString::fromLocal8Bit(ec.message())).toStdString());
    temp.setAutoRemove(false);
}

} // namespace qmv::sample
