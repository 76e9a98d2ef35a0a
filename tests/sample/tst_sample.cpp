/*
 * Tests the sample tree generator at two levels. One test walks the generated nodes in memory, for
 * several sizes, and checks keys, parent order, levels and overall proportions. The other writes a
 * SQLite file and inspects it with SQL through its own connection, so it sees what was really
 * stored.
 */
#include "apps/qmvtree/sample.h"

#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QtTest>
#include <unordered_map>

using namespace qmv;

class TstSample : public QObject
{
    Q_OBJECT
private slots:
    void shape_data()
    {
        QTest::addColumn<qint64>("records");
        QTest::newRow("one") << qint64(1);
        QTest::newRow("small") << qint64(150);
        QTest::newRow("large") << qint64(200000);
    }
    void shape()
    {
        QFETCH(qint64, records);
        sample::Options o;
        o.records = records;
        const auto nodes = sample::GenerateShape(o);
        QCOMPARE(qint64(nodes.size()), records);
        std::unordered_map<qint64, int> levelOf;
        // Keys run from 1 to records, so the extra element lets a key index the vector directly;
        // slot 0 stays unused.
        std::vector<bool> seen(size_t(records) + 1);
        qint64 roots = 0;
        int maxLevel = 0;
        for (const auto &n : nodes) {
            QVERIFY(n.id >= 1 && n.id <= records);
            QVERIFY2(!seen[size_t(n.id)], "keys repeat");
            seen[size_t(n.id)] = true;
            if (n.parentId == 0) {
                ++roots;
                QCOMPARE(n.level, 0);
            } else {
                // a parent comes before its children and is one level up
                QVERIFY(levelOf.count(n.parentId));
                // Levels are recorded at the end of each pass, so finding the parent here proves
                // it came earlier in the list.
                QCOMPARE(n.level, levelOf[n.parentId] + 1);
            }
            QVERIFY(n.level <= o.maxDepth);
            maxLevel = std::max(maxLevel, n.level);
            levelOf[n.id] = n.level;
        }
        QVERIFY(roots >= 1);
        if (records >= 100000) {
            // For 200000 records this allows 1000 to 4000 roots.
            QVERIFY(roots >= records / 200 && roots <= records / 50);
            QVERIFY2(maxLevel >= 8, "the sample should reach deep levels");
            // keys are not in creation (parent) order
            qint64 ascending = 0;
            for (size_t i = 1; i < nodes.size(); ++i)
                ascending += nodes[i].id > nodes[i - 1].id;
            // Sorted keys would give 199999 rising pairs out of 200000 records, far over the limit
            // of 120000; shuffled keys give about half.
            QVERIFY(ascending < records * 6 / 10);
        }
    }

    void writesTablesWithIndex()
    {
        QTemporaryDir dir;
        const QString file = dir.filePath("s.sqlite");
        sample::Options o;
        o.records = 500;
        sample::WriteSqliteFile(file, o);
        {
            // The inner block destroys the query and the handle before removeDatabase, which needs
            // the connection to be out of use.
            auto db = QSqlDatabase::addDatabase("QSQLITE", "check");
            db.setDatabaseName(file);
            QVERIFY(db.open());
            QSqlQuery q(db);
            // IS NULL yields 0 or 1, so the sum counts roots, stored here as NULL rather than 0.
            QVERIFY(q.exec("SELECT COUNT(*), COUNT(DISTINCT id), SUM(parent_id IS NULL) FROM nodes"));
            QVERIFY(q.next());
            QCOMPARE(q.value(0).toLongLong(), 500);
            QCOMPARE(q.value(1).toLongLong(), 500);
            QVERIFY(q.value(2).toLongLong() >= 1);
            QVERIFY(q.exec("SELECT COUNT(*) FROM nodes c LEFT JOIN nodes p ON p.id = c.parent_id "
                           "WHERE c.parent_id IS NOT NULL AND p.id IS NULL"));
            QVERIFY(q.next());
            QCOMPARE(q.value(0).toLongLong(), 0); // every parent exists
            QVERIFY(q.exec("SELECT COUNT(*) FROM sqlite_master WHERE type='index' AND name='nodes_parent'"));
            QVERIFY(q.next());
            QCOMPARE(q.value(0).toInt(), 1);
            QVERIFY(q.exec("SELECT COUNT(*) FROM items i JOIN nodes n ON n.id = i.node_id"));
            QVERIFY(q.next());
            // The inner join drops items without a matching node, so 50 counts only items that
            // point to an existing one.
            QCOMPARE(q.value(0).toLongLong(), 50);
        }
        QSqlDatabase::removeDatabase("check");
    }
};

QTEST_GUILESS_MAIN(TstSample)
#include "tst_sample.moc"
