#include "apps/qmvtree/commands.h"
#include "apps/qmvtree/sample.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTextStream>
#include <QUuid>
#include <QVariant>
#include <cstdio>
#include <exception>

namespace qmv::app {

namespace {
int RunSample(const QStringList &argv);
int RunInfo(const QStringList &argv);
const CommandRegistration sampleCommand{"sample", RunSample, false,
                                        "sample FILE [--records N] [--seed S]   write a sample SQLite hierarchy"};
const CommandRegistration infoCommand{"info", RunInfo, false,
                                      "info FILE                              count the records of a sample file"};

int RunSample(const QStringList &argv)
{
    Args a(argv);
    QTextStream err(stderr);
    if (a.positional.size() != 1 || !a.Check({"--records", "--seed", "--items"})) {
        err << "usage: qmvtree sample FILE [--records N] [--seed S] [--items N]\n";
        return 2;
    }
    sample::Options o;
    bool ok = true;
    o.records = a.Value("--records", "10000").toLongLong(&ok);
    if (!ok || o.records < 0) {
        err << "qmvtree sample: --records takes a whole number\n";
        return 2;
    }
    o.seed = a.Value("--seed", QString::number(o.seed)).toUInt(&ok);
    if (!ok) {
        err << "qmvtree sample: --seed takes a whole number\n";
        return 2;
    }
    o.items = a.Value("--items", "-1").toLongLong(&ok);
    if (!ok) {
        err << "qmvtree sample: --items takes a whole number\n";
        return 2;
    }
    const QString file = a.positional.first();
    QElapsedTimer t;
    t.start();
    try {
        sample::WriteSqliteFile(file, o, [&](qint64 done, qint64 total) {
            if (total >= 100000) {
                err << QStringLiteral("\rwriting %1 of %2 records").arg(done).arg(total);
                err.flush();
            }
        });
    } catch (const std::exception &e) {
        err << "\nqmvtree sample: " << e.what() << "\n";
        return 1;
    }
    if (o.records >= 100000)
        err << "\n";
    QTextStream(stdout) << QStringLiteral("wrote %1 records to %2 in %3 s (%4 bytes)\n")
                               .arg(o.records)
                               .arg(file)
                               .arg(double(t.elapsed()) / 1000.0, 0, 'f', 2)
                               .arg(QFileInfo(file).size());
    return 0;
}

int RunInfo(const QStringList &argv)
{
    Args a(argv);
    if (a.positional.size() != 1 || !a.Check({})) {
        QTextStream(stderr) << "usage: qmvtree info FILE\n";
        return 2;
    }
    const QString file = a.positional.first();
    if (!QFileInfo::exists(file)) {
        QTextStream(stderr) << "qmvtree info: no such file: " << file << "\n";
        return 1;
    }
    const QString conn = QUuid::createUuid().toString();
    int rc = 0;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", conn);
        db.setDatabaseName(file);
        db.setConnectOptions("QSQLITE_OPEN_READONLY");
        QSqlQuery q(db);
        if (!db.open() || !q.exec("SELECT COUNT(*), SUM(parent_id IS NULL) FROM nodes") || !q.next()) {
            QTextStream(stderr) << "qmvtree info: " << file << " has no sample table \"nodes\"\n";
            rc = 1;
        } else {
            QTextStream(stdout) << QStringLiteral("%1: %2 records, %3 at the top level\n")
                                       .arg(file)
                                       .arg(q.value(0).toLongLong())
                                       .arg(q.value(1).toLongLong());
        }
    }
    QSqlDatabase::removeDatabase(conn);
    return rc;
}
} // namespace

} // namespace qmv::app
