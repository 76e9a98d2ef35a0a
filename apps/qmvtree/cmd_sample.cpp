/*
 * Writes a generated sample hierarchy into an SQLite file, new or existing. RunSample reads the
 * options, and for a path that is already there it first checks that the file is a usable database
 * and has SampleTablesIn look for the sample's own tables. Finding one without --force ends the
 * run before sample::WriteSqliteFile is called, so these checks must stay ahead of it. That call
 * does the writing and reports back through a callback, which shows the progress of large runs on
 * stderr.
 */
#include "apps/qmvtree/commands.h"
#include "apps/qmvtree/safeoutput.h"
#include "apps/qmvtree/sample.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTextStream>
#include <QUuid>
#include <QVariant>
#include <cstdio>
#include <exception>

namespace qmv::app {

namespace {
int RunSample(const QStringList &argv);
} // namespace

const Command SampleCommand{
    "sample", RunSample, false,
    "sample FILE [--records N] [--seed S] [--items N] [--force]   write a sample SQLite hierarchy\n"
    "  --records N   records of table \"nodes\" (default 10000, at most 10000000)\n"
    "  --seed S      seed of the random shape (a whole number)\n"
    "  --items N     rows of table \"items\" (default a tenth of the records)\n"
    "  --force       replace the tables \"nodes\" and \"items\" of an existing database;\n"
    "                without it an existing one of them is left alone and nothing is written\n"
    "  The file is a new SQLite database or an existing one; other tables are kept."};

namespace {

// The names of the sample's tables that the database FILE already has.
QStringList SampleTablesIn(const QString &file, QString &error)
{
    QStringList found;
    // Qt keeps connections in a process-wide registry by name, and adding a name twice replaces
    // the earlier connection; the UUID keeps this one apart.
    const QString conn = QStringLiteral("qmv-tables-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
    {
        // The inner block ends the life of db and q before removeDatabase, which otherwise warns
        // that the connection is still in use.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), conn);
        db.setDatabaseName(file);
        // Looking must not change anything: by default SQLite would open for writing and create a
        // missing file.
        db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY"));
        QSqlQuery q(db);
        // SQLite table names ignore case, so "Nodes" counts as well. The descending order puts
        // nodes before items, and the refusal in RunSample names the first.
        if (!db.open())
            error = db.lastError().text();
        else if (!q.exec(QStringLiteral("SELECT name FROM sqlite_master WHERE type = 'table' "
                                        "AND lower(name) IN ('nodes', 'items') ORDER BY name DESC")))
            error = q.lastError().text();
        // ERROR must come in empty, as a text already in it would skip the rows.
        while (error.isEmpty() && q.next())
            found << q.value(0).toString();
    }
    QSqlDatabase::removeDatabase(conn);
    return found;
}

int RunSample(const QStringList &argv)
{
    const QString cmd = QStringLiteral("sample");
    Args a(argv, {"--records", "--seed", "--items"}, {"--force"});
    if (!a.Error().isEmpty())
        return UsageError(cmd, a.Error());
    if (a.Positional().size() != 1)
        return UsageError(cmd, QStringLiteral("needs one FILE"));
    sample::Options o;
    QString error;
    // Read as 64 bits and limited to 0 to 4294967295, so the cast to quint32 below loses nothing.
    qint64 seed = o.seed;
    if (!ReadWholeNumber(a, "--records", 0, sample::MaxRecords, o.records, error)
        || !ReadWholeNumber(a, "--seed", 0, 0xffffffffll, seed, error)
        || !ReadWholeNumber(a, "--items", 0, sample::MaxRecords, o.items, error))
        return UsageError(cmd, error);
    o.seed = quint32(seed);
    const QString file = a.Positional().first();

    // Never write over something that is not a database, and never drop a
    // user's tables unasked.
    const QFileInfo fi(file);
    // exists() follows links and is false for a dangling one, so the second test sends that
    // through the checks too.
    if (fi.exists() || fi.isSymLink()) {
        if (const QString problem = SqliteSourceProblem(file); !problem.isEmpty())
            return Failure(cmd, problem);
        const QStringList tables = SampleTablesIn(file, error);
        if (!error.isEmpty())
            return Failure(cmd, QStringLiteral("%1: %2").arg(file, error));
        if (!tables.isEmpty() && !a.Flag("--force"))
            return Failure(cmd, QStringLiteral("%1 already has a table '%2'; nothing written "
                                               "(--force replaces the tables nodes and items)")
                                    .arg(file, tables.first()));
    }

    QTextStream err(stderr);
    QElapsedTimer t;
    t.start();
    try {
        // The carriage return rewrites one line in place; totals below 100000 show nothing.
        sample::WriteSqliteFile(file, o, [&](qint64 done, qint64 total) {
            if (total >= 100000) {
                err << QStringLiteral("\rwriting %1 of %2 records").arg(done).arg(total);
                err.flush();
            }
        });
    } catch (const std::exception &e) {
        // Ends the progress line, and the flush empties this stream's buffer before Failure prints
        // its message.
        if (o.records >= 100000)
            err << "\n";
        err.flush();
        return Failure(cmd, QString::fromUtf8(e.what()));
    }
    if (o.records >= 100000)
        err << "\n";
    // A new QFileInfo is asked for the size, as fi may have cached the state before the writing.
    // The size is that of the whole file, other tables included.
    QTextStream(stdout) << QStringLiteral("wrote %1 records to %2 in %3 s (%4 bytes)\n")
                               .arg(o.records)
                               .arg(file)
                               .arg(double(t.elapsed()) / 1000.0, 0, 'f', 2)
                               .arg(QFileInfo(file).size());
    return 0;
}

} // namespace

} // namespace qmv::app
