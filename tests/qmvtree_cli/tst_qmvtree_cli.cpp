// The qmvtree program, run as a separate process on files in a temporary
// folder: what it refuses leaves every file as it was (checksums before and
// after), what it writes appears complete or not at all, and each failure
// names its cause with the agreed exit code (0 done, 1 failed, 2 usage).
#include "apps/qmvtree/sample.h"
#include "pgserver.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSettings>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

struct TRun
{
    int exitCode = -1;
    QString out, err;
};

// Every entry of the folder with what it is: a file by its checksum, a link
// by its target, so that a replaced link, a changed byte or a leftover
// temporary all show in one comparison.
QString Snapshot(const QString &folder)
{
    QStringList lines;
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        const QFileInfo fi = it.fileInfo();
        const QString name = QDir(folder).relativeFilePath(fi.filePath());
        if (fi.isSymLink()) {
            lines << name + " -> " + fi.symLinkTarget();
        } else if (fi.isDir()) {
            lines << name + "/";
        } else if (!fi.isFile()) {
            lines << name + " (special)";
        } else {
            QFile f(fi.filePath());
            if (!f.open(QIODevice::ReadOnly)) {
                lines << name + " (unreadable)";
                continue;
            }
            lines << name + " " + QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha256).toHex().left(16);
        }
    }
    lines.sort();
    return lines.join('\n');
}

void WriteFile(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    QCOMPARE(f.write(bytes), bytes.size());
}

void Exec(const QString &file, const QStringList &statements)
{
    const QString name = QStringLiteral("fixture");
    {
        QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", name);
        db.setDatabaseName(file);
        QVERIFY(db.open());
        QSqlQuery q(db);
        for (const QString &sql : statements)
            QVERIFY2(q.exec(sql), qPrintable(sql));
    }
    QSqlDatabase::removeDatabase(name);
}

QStringList TablesOf(const QString &file)
{
    QStringList tables;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "tables");
        db.setDatabaseName(file);
        if (db.open())
            tables = db.tables();
    }
    QSqlDatabase::removeDatabase("tables");
    tables.sort();
    return tables;
}

const QStringList kTree{"--table", "nodes", "--key", "id", "--parent", "parent_id"};

} // namespace

class TstQmvtreeCli : public QObject
{
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> FDir;

    QString Path(const QString &name) const { return FDir->filePath(name); }
    QStringList Names() const
    {
        return QDir(FDir->path())
            .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    }

    // Runs qmvtree in the temporary folder. fileSizeLimit > 0: the process
    // may not write files beyond that many bytes, as on a full disk (the
    // write fails with EFBIG instead of the signal).
    // asUser > 0: the process runs as that user (the test is root, whom no
    // permission bit stops).
    TRun Run(const QStringList &args, qint64 fileSizeLimit = 0, uid_t asUser = 0)
    {
        QProcess p;
        p.setWorkingDirectory(FDir->path());
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("QT_QPA_PLATFORM", "offscreen");
        env.insert("XDG_RUNTIME_DIR", FRuntimeDir.path());
        for (auto it = FEnv.cbegin(); it != FEnv.cend(); ++it)
            if (it.value().isNull())
                env.remove(it.key());
            else
                env.insert(it.key(), it.value());
        p.setProcessEnvironment(env);
        if (asUser > 0)
            p.setChildProcessModifier([asUser] {
                if (::setgid(asUser) != 0 || ::setuid(asUser) != 0)
                    ::_exit(99);
            });
        if (fileSizeLimit > 0)
            p.setChildProcessModifier([fileSizeLimit] {
                ::signal(SIGXFSZ, SIG_IGN);
                const rlimit limit{rlim_t(fileSizeLimit), rlim_t(fileSizeLimit)};
                ::setrlimit(RLIMIT_FSIZE, &limit);
            });
        p.start(QStringLiteral(QMVTREE_BINARY), args);
        TRun r;
        if (!p.waitForStarted(10000))
            return r;
        if (!p.waitForFinished(60000)) { // a window left waiting for the user
            p.kill();
            p.waitForFinished();
            r.err = "(timed out)";
            return r;
        }
        r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
        r.out = QString::fromLocal8Bit(p.readAllStandardOutput());
        r.err = QString::fromLocal8Bit(p.readAllStandardError());
        return r;
    }

    QTemporaryDir FRuntimeDir;
    QMap<QString, QString> FEnv; // set for the next runs; a null value removes the variable

private slots:
    void init()
    {
        FDir = std::make_unique<QTemporaryDir>();
        QVERIFY(FDir->isValid());
        qmv::sample::Options o;
        o.records = 2000;
        qmv::sample::WriteSqliteFile(Path("s.sqlite"), o);
        WriteFile(Path("notes.txt"), "my notes\nsecond line\n");
        QByteArray noise(5000, '\0');
        QRandomGenerator(7).fillRange(reinterpret_cast<quint32 *>(noise.data()), noise.size() / 4);
        WriteFile(Path("random.bin"), noise);
        WriteFile(Path("keep.csv"), "old,csv\r\n");
        WriteFile(Path("keep.pdf"), "old pdf");
        WriteFile(Path("keep.png"), "old png");
        QVERIFY(QDir(FDir->path()).mkdir("folder"));
        QVERIFY(QFile::link("s.sqlite", Path("link.sqlite")));
        QVERIFY(
            ::link(QFile::encodeName(Path("s.sqlite")).constData(), QFile::encodeName(Path("hard.sqlite")).constData())
            == 0);
        QVERIFY(::mkfifo(QFile::encodeName(Path("fifo")).constData(), 0600) == 0);
        QVERIFY(QFile::copy(Path("s.sqlite"), Path("db.png")));
        Exec(Path("nokey.sqlite"),
             {"CREATE TABLE nodes (ident INTEGER, parent_id INTEGER, name TEXT, code TEXT, amount NUMERIC)"});
        Exec(Path("nolist.sqlite"),
             {"CREATE TABLE nodes (id INTEGER, parent_id INTEGER, title TEXT, code TEXT, amount NUMERIC)"});
        Exec(Path("noparent.sqlite"),
             {"CREATE TABLE nodes (id INTEGER, parent INTEGER, name TEXT, code TEXT, amount NUMERIC)"});
    }
    void cleanup()
    {
        FDir.reset();
        FEnv.clear();
    }

    // Each row is a fault that once lost or misreported data: the program must
    // now refuse with the exit code and a message naming the cause, and leave
    // every file of the folder exactly as it was (no temporary left behind).
    void refusal_leavesEveryFileAsItWas_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("condition"); // "", "locked", "full disk" (at 16 KB) or "full disk late" (512 KB)
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("message");
        const QStringList flatten = QStringList{"flatten", "s.sqlite"} + kTree;
        const QStringList print = QStringList{"print", "s.sqlite"} + kTree;

        // an output that is the input, or not a file
        QTest::newRow("outputIsInput_refused")
            << flatten + QStringList{"-o", "s.sqlite"} << "" << 1 << "is the input file";
        QTest::newRow("outputSymlinkToInput_refused")
            << flatten + QStringList{"-o", "link.sqlite"} << "" << 1 << "is the input file";
        QTest::newRow("outputHardLinkToInput_refused")
            << flatten + QStringList{"-o", "hard.sqlite"} << "" << 1 << "is the input file";
        QTest::newRow("outputIsInputJournal_refused")
            << flatten + QStringList{"-o", "s.sqlite-journal"} << "" << 1 << "belongs to the input database";
        QTest::newRow("printOutputIsInput_refused")
            << print + QStringList{"-o", "s.sqlite"} << "" << 1 << "is the input file";
        QTest::newRow("printOutputSymlinkToInput_refused")
            << print + QStringList{"-o", "link.sqlite"} << "" << 1 << "is the input file";
        QTest::newRow("outputIsDirectory_refused")
            << flatten + QStringList{"-o", "folder"} << "" << 1 << "is a directory";
        QTest::newRow("outputIsFifo_refused") << flatten + QStringList{"-o", "fifo"} << "" << 1 << "not a regular file";

        // images
        QTest::newRow("screenshotTextFile_untouched")
            << QStringList{"show", "s.sqlite", "--screenshot", "notes.txt"} << "" << 2 << "not an image file name";
        QTest::newRow("frameShotDatabase_untouched")
            << QStringList{"show", "s.sqlite", "--frame-shot", "s.sqlite"} << "" << 2 << "not an image file name";
        QTest::newRow("screenshotNoExtension_untouched")
            << QStringList{"show", "s.sqlite", "--screenshot", "folder/shot"} << "" << 2 << "not an image file name";
        QTest::newRow("screenshotIsInput_refused")
            << QStringList{"show", "db.png", "--screenshot", "db.png"} << "" << 1 << "is the input file";
        QTest::newRow("screenshotNoValue_usage")
            << QStringList{"show", "s.sqlite", "--screenshot"} << "" << 2 << "--screenshot needs a value";

        // a full disk: the old output stays, no temporary remains
        QTest::newRow("fullDiskFlatten_keepsOldCsv")
            << flatten + QStringList{"-o", "keep.csv"} << "full disk" << 1 << "cannot write keep.csv: File too large";
        QTest::newRow("fullDiskPrint_keepsOldPdf")
            << print + QStringList{"-o", "keep.pdf"} << "full disk" << 1 << "cannot write keep.pdf: File too large";
        QTest::newRow("fullDiskScreenshot_keepsOldPng") << QStringList{"show", "s.sqlite", "--screenshot", "keep.png"}
                                                        << "full disk" << 1 << "cannot write keep.png: File too large";
        QTest::newRow("fullDiskSampleForce_keepsOldTables")
            << QStringList{"sample", "s.sqlite", "--records", "20000", "--force"} << "full disk" << 1
            << "cannot write s.sqlite: ";
        // the disk fills while the rows go in, after the old tables were dropped
        QTest::newRow("fullDiskLateSampleForce_keepsOldTables")
            << QStringList{"sample", "s.sqlite", "--records", "20000", "--force"} << "full disk late" << 1
            << "cannot write s.sqlite: ";
        QTest::newRow("fullDiskSample_leavesNoFile") << QStringList{"sample", "new.sqlite", "--records", "20000"}
                                                     << "full disk" << 1 << "cannot write new.sqlite: ";

        // the sample command and a user's files
        QTest::newRow("sampleOverSampleTables_refused")
            << QStringList{"sample", "s.sqlite"} << "" << 1 << "already has a table";
        QTest::newRow("sampleOverTextFile_refused")
            << QStringList{"sample", "notes.txt", "--force"} << "" << 1 << "not an SQLite database";
        QTest::newRow("sampleIntoDirectory_refused") << QStringList{"sample", "folder"} << "" << 1 << "is a directory";
        QTest::newRow("sampleTooManyRecords_usage") << QStringList{"sample", "new.sqlite", "--records", "10000000000"}
                                                    << "" << 2 << "--records must be at most 10000000";
        QTest::newRow("showMissingFile_createsNothing")
            << QStringList{"show", "mistyped.sqlite", "--screenshot", "x.png"} << "" << 1 << "no such file";

        // the real cause of a source that cannot be read
        QTest::newRow("textFile_notSqlite") << QStringList{"flatten", "notes.txt"} + kTree + QStringList{"-o", "x.csv"}
                                            << "" << 1 << "notes.txt is not an SQLite database";
        QTest::newRow("randomBytes_notSqlite")
            << QStringList{"show", "random.bin"} << "" << 1 << "random.bin is not an SQLite database";
        QTest::newRow("directorySource_isDirectory")
            << QStringList{"show", "folder"} << "" << 1 << "folder is a directory";
        QTest::newRow("lockedSource_databaseIsLocked")
            << flatten + QStringList{"-o", "x.csv"} << "locked" << 1 << "database is locked";
        QTest::newRow("lockedShow_databaseIsLocked")
            << QStringList{"show", "s.sqlite", "--screenshot", "x.png"} << "locked" << 1 << "database is locked";

        // command lines
        QTest::newRow("optionValueIsOption_usage")
            << QStringList{"flatten", "s.sqlite", "--table", "--key", "id", "--parent", "parent_id", "-o", "x.csv"}
            << "" << 2 << "--table needs a value";
        QTest::newRow("outputValueIsOption_usage")
            << flatten + QStringList{"-o", "--levels", "2"} << "" << 2 << "-o needs a value";
        QTest::newRow("unknownOption_usage")
            << flatten + QStringList{"--colour", "x", "-o", "x.csv"} << "" << 2 << "unknown option --colour";
        QTest::newRow("optionTwice_usage")
            << flatten + QStringList{"--table", "items", "-o", "x.csv"} << "" << 2 << "--table is given twice";
        QTest::newRow("missingOutput_usage") << flatten << "" << 2 << "-o is needed";
        QTest::newRow("levelsNotNumber_usage")
            << flatten + QStringList{"--levels", "two", "-o", "x.csv"} << "" << 2 << "--levels takes a whole number";

        // --root
        QTest::newRow("rootNotExactInteger_refused") << flatten + QStringList{"--root", "296.5", "-o", "x.csv"} << ""
                                                     << 1 << "--root 296.5 does not convert exactly";
        QTest::newRow("rootText_refused") << flatten + QStringList{"--root", "abc", "-o", "x.csv"} << "" << 1
                                          << "--root abc does not convert exactly";
        QTest::newRow("rootNoRecord_refused")
            << flatten + QStringList{"--root", "99999", "-o", "x.csv"} << "" << 1 << "--root 99999: no record";
        QTest::newRow("printRootNoRecord_refused")
            << print + QStringList{"--root", "99999", "-o", "x.pdf"} << "" << 1 << "--root 99999: no record";

        // a table without a key of its own, or a column the source lacks: named
        QTest::newRow("showNoKeyColumn_namesKey")
            << QStringList{"show", "nokey.sqlite", "--table", "nodes", "--screenshot", "x.png"} << "" << 1
            << "table 'nodes' has no primary key and no column 'id': name its key with --key K";
        QTest::newRow("showNoListColumn_namesList")
            << QStringList{"show", "nolist.sqlite", "--list", "name", "--screenshot", "x.png"} << "" << 1
            << "table 'nodes' has no column 'name' (--list)";
        QTest::newRow("showNoParentColumn_namesParent")
            << QStringList{"show", "noparent.sqlite", "--parent", "parent_id", "--screenshot", "x.png"} << "" << 1
            << "table 'nodes' has no column 'parent_id' (--parent)";
        QTest::newRow("flattenNoSuchTable_namesIt")
            << QStringList{"flatten", "s.sqlite", "--table", "nope", "-o", "x.csv"} << "" << 1
            << "has no table 'nope' (its tables: items, nodes (key id";
    }
    void refusal_leavesEveryFileAsItWas()
    {
        QFETCH(QStringList, args);
        QFETCH(QString, condition);
        QFETCH(int, exitCode);
        QFETCH(QString, message);

        const QString before = Snapshot(FDir->path());
        // Another program inside a write transaction holds the database. The
        // snapshots read it outside the lock: closing any handle of a file
        // drops all of this process's locks on it.
        QSqlDatabase lock;
        if (condition == "locked") {
            lock = QSqlDatabase::addDatabase("QSQLITE", "lock");
            lock.setDatabaseName(Path("s.sqlite"));
            QVERIFY(lock.open());
            QVERIFY(QSqlQuery(lock).exec("BEGIN EXCLUSIVE"));
        }
        const TRun r = Run(args, condition == "full disk" ? 16 * 1024 : condition == "full disk late" ? 512 * 1024 : 0);
        if (lock.isValid()) {
            lock.close();
            lock = QSqlDatabase();
            QSqlDatabase::removeDatabase("lock");
        }
        QVERIFY2(r.err.contains(message), qPrintable(QString::number(r.exitCode) + ": " + r.out + r.err));
        QCOMPARE(r.exitCode, exitCode);
        QVERIFY2(!r.out.contains("wrote"), qPrintable(r.out));
        QCOMPARE(Snapshot(FDir->path()), before);
    }

    // What the program writes replaces an existing file only when complete,
    // and keeps a link in place (the file it points to gets the output).
    void outputs_replaceTargetsWhenComplete()
    {
        WriteFile(Path("real.csv"), "old");
        QVERIFY(QFile::link("real.csv", Path("out-link.csv")));
        const QString flattenBefore = Snapshot(FDir->path());
        const QStringList namesBefore = Names();
        TRun r = Run(QStringList{"flatten", "s.sqlite"} + kTree + QStringList{"-o", "keep.csv"});
        QCOMPARE(r.exitCode, 0);
        QVERIFY(r.out.contains("wrote 2000 rows to keep.csv"));
        QFile csv(Path("keep.csv"));
        QVERIFY(csv.open(QIODevice::ReadOnly));
        const QByteArray text = csv.readAll();
        QVERIFY(text.startsWith("id,parent_id,"));
        QCOMPARE(text.count("\r\n"), 2001);

        r = Run(QStringList{"flatten", "s.sqlite"} + kTree + QStringList{"-o", "out-link.csv"});
        QCOMPARE(r.exitCode, 0);
        QCOMPARE(QFileInfo(Path("out-link.csv")).symLinkTarget(), Path("real.csv"));
        QFile real(Path("real.csv"));
        QVERIFY(real.open(QIODevice::ReadOnly));
        QVERIFY(real.readAll().startsWith("id,parent_id,"));

        r = Run(QStringList{"print", "s.sqlite"} + kTree + QStringList{"--levels", "2", "-o", "keep.pdf"});
        QCOMPARE(r.exitCode, 0);
        QFile pdf(Path("keep.pdf"));
        QVERIFY(pdf.open(QIODevice::ReadOnly));
        QVERIFY(pdf.readAll().startsWith("%PDF"));

        r = Run({"show", "s.sqlite", "--screenshot", "keep.png", "--frame-shot", "tree.jpg"});
        QCOMPARE(r.exitCode, 0);
        QCOMPARE(QImage(Path("keep.png")).isNull(), false);
        QCOMPARE(QImage(Path("tree.jpg"), "jpg").isNull(), false);

        // The inputs are as they were, and no temporary is left.
        const QStringList after = Snapshot(FDir->path()).split('\n');
        for (const QString &line : flattenBefore.split('\n'))
            if (line.startsWith("s.sqlite") || line.startsWith("link.sqlite") || line.startsWith("db.png"))
                QVERIFY2(after.contains(line), qPrintable(line));
        QStringList expected = namesBefore;
        expected << "tree.jpg";
        expected.sort();
        QCOMPARE(Names(), expected);
    }

    // --root given exactly (with spaces, or as written with leading zeros)
    // starts the output at that record.
    void root_exactValue_startsThere()
    {
        for (const QString &root : {QStringLiteral("296"), QStringLiteral("0296")}) {
            const TRun r =
                Run(QStringList{"flatten", "s.sqlite"} + kTree + QStringList{"--root", root, "-o", "sub.csv"});
            QCOMPARE(r.exitCode, 0);
            QFile csv(Path("sub.csv"));
            QVERIFY(csv.open(QIODevice::ReadOnly));
            const QList<QByteArray> lines = csv.readAll().split('\n');
            QVERIFY(lines.size() >= 2);
            QVERIFY2(lines[1].startsWith("296,"), lines[1].constData());
        }
    }

    // Records that share a key get one item between them; the window's status
    // line says which keys, so that the user knows records are not shown.
    void show_duplicateKeys_namedInStatus()
    {
        const QString dups = Path("dups.sqlite");
        Exec(dups, {"CREATE TABLE nodes (id INTEGER, parent_id INTEGER, name TEXT, code TEXT, amount NUMERIC)",
                    "INSERT INTO nodes VALUES (1, NULL, 'a', 'A', 1), (1, NULL, 'b', 'B', 2), (2, 1, 'c', 'C', 3),"
                    " (2, 1, 'd', 'D', 4), (3, NULL, 'e', 'E', 5)"});
        for (const QString &mode : {QStringLiteral("--smart"), QStringLiteral("--expand-levels")}) {
            QStringList args{"show", "dups.sqlite", mode};
            if (mode == QLatin1String("--expand-levels"))
                args << "1";
            const TRun r = Run(args + QStringList{"--screenshot", "dups.png"});
            QCOMPARE(r.exitCode, 0);
            QVERIFY2(
                r.out.contains(mode == QLatin1String("--smart") ? "1 duplicate keys (1)" : "2 duplicate keys (1, 2)"),
                qPrintable(r.out + r.err));
        }
        const TRun clean = Run({"show", "s.sqlite", "--screenshot", "clean.png"});
        QCOMPARE(clean.exitCode, 0);
        QVERIFY2(!clean.out.contains("duplicate"), qPrintable(clean.out));
    }

    // A file that cannot be written opens read-only and says why; nothing
    // run on it changes a byte, and an edit asked for is refused.
    void show_unwritable_readOnlyAndUntouched_data()
    {
        QTest::addColumn<QString>("condition");
        QTest::addColumn<QString>("reason");
        QTest::newRow("readOnlyOption") << "option" << "read-only: opened read-only (--read-only)";
        QTest::newRow("fileNotWritable") << "file" << "read-only: ro/s.sqlite cannot be written (Permission denied)";
        QTest::newRow("folderNotWritable")
            << "folder" << "read-only: the folder of ro/s.sqlite cannot be written (Permission denied)";
    }
    void show_unwritable_readOnlyAndUntouched()
    {
        QFETCH(QString, condition);
        QFETCH(QString, reason);
        // Root passes every permission bit: the program then runs as nobody.
        const uid_t user = ::geteuid() == 0 && condition != "option" ? 65534 : 0;
        // Inside a build folder that only its owner may enter (a clone in a
        // mktemp -d folder), that user cannot even start the program.
        if (user != 0 && Run({"--help"}, 0, user).exitCode != 0)
            QSKIP("user nobody cannot run the built program from this folder; as root the permission check "
                  "cannot be made otherwise");
        QDir(FDir->path()).mkdir("ro");
        QDir(FDir->path()).mkdir("shots");
        QVERIFY(QFile::copy(Path("s.sqlite"), Path("ro/s.sqlite")));
        const auto all = QFileDevice::ReadOwner | QFileDevice::ReadGroup | QFileDevice::ReadOther
                         | QFileDevice::ExeOwner | QFileDevice::ExeGroup | QFileDevice::ExeOther;
        const auto writeAll = QFileDevice::WriteOwner | QFileDevice::WriteGroup | QFileDevice::WriteOther;
        QFile::setPermissions(FDir->path(), all | QFileDevice::WriteOwner);
        QFile::setPermissions(Path("shots"), all | writeAll);
        if (condition == "file")
            QFile::setPermissions(Path("ro/s.sqlite"), QFileDevice::ReadOwner | QFileDevice::ReadGroup
                                                           | QFileDevice::ReadOther);
        if (condition == "folder") {
            QFile::setPermissions(Path("ro/s.sqlite"), QFileDevice::ReadOwner | QFileDevice::ReadGroup
                                                           | QFileDevice::ReadOther | writeAll);
            QFile::setPermissions(Path("ro"), all);
        }
        const QString before = Snapshot(Path("ro"));
        QStringList args{"show", "ro/s.sqlite", "--screenshot", "shots/x.png"};
        if (condition == "option")
            args << "--read-only";
        TRun r = Run(args, 0, user);
        QCOMPARE(r.exitCode, 0);
        QVERIFY2(r.out.contains(reason), qPrintable(r.out + r.err));
        r = Run(args + QStringList{"--insert", "Birch"}, 0, user);
        QCOMPARE(r.exitCode, 1);
        QVERIFY2(r.err.contains("ro/s.sqlite is not edited: "), qPrintable(r.err));
        QFile::setPermissions(Path("ro"), all | QFileDevice::WriteOwner);
        QCOMPARE(Snapshot(Path("ro")), before);
    }

    // The edits the program makes for a screenshot are the window's own
    // (insert, rename, copy); each is in the file, and a second run of the
    // program shows it.
    void show_edit_writtenAndSeenAfterRestart_data()
    {
        QTest::addColumn<QStringList>("edit");
        QTest::addColumn<QString>("done");   // what the run prints, with the key it made
        QTest::addColumn<QString>("record"); // parent and name of that key in the file
        // 296 sits under 298; 1 is elsewhere in the tree
        QTest::newRow("insert") << QStringList{"--insert", "Birch"} << "inserted id " << "296:Birch";
        QTest::newRow("rename") << QStringList{"--rename", "Elm"} << "renamed id 296: " << "298:Elm";
        QTest::newRow("copy") << QStringList{"--copy-to", "COPYTARGET"} << "copied to id "
                              << "COPYTARGET:Office Quality 600296";
    }
    void show_edit_writtenAndSeenAfterRestart()
    {
        QFETCH(QStringList, edit);
        QFETCH(QString, done);
        QFETCH(QString, record);
        QString target;
        int subtree = 0;
        {
            QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "before");
            db.setDatabaseName(Path("s.sqlite"));
            QVERIFY(db.open());
            QSqlQuery q(db);
            // A top-level record that is not above 296, and the size of 296's subtree.
            QVERIFY(q.exec("WITH RECURSIVE up(id, p) AS (SELECT id, parent_id FROM nodes WHERE id = 296 UNION ALL "
                           "SELECT n.id, n.parent_id FROM nodes n JOIN up ON n.id = up.p) "
                           "SELECT min(id) FROM nodes WHERE parent_id IS NULL AND id NOT IN (SELECT id FROM up)")
                    && q.next());
            target = q.value(0).toString();
            QVERIFY(q.exec("WITH RECURSIVE d(id) AS (SELECT 296 UNION ALL SELECT n.id FROM nodes n JOIN d "
                           "ON n.parent_id = d.id) SELECT count(*) FROM d")
                    && q.next());
            subtree = q.value(0).toInt();
        }
        QSqlDatabase::removeDatabase("before");
        edit.replaceInStrings("COPYTARGET", target);
        record.replace("COPYTARGET", target);

        TRun r = Run(QStringList{"show", "s.sqlite", "--goto", "296"} + edit + QStringList{"--screenshot", "a.png"});
        QCOMPARE(r.exitCode, 0);
        const QRegularExpressionMatch m =
            QRegularExpression(QRegularExpression::escape(done) + "(\\d*)").match(r.out);
        QVERIFY2(m.hasMatch(), qPrintable(r.out + r.err));
        const QString key = m.captured(1).isEmpty() ? QStringLiteral("296") : m.captured(1);
        {
            QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "after");
            db.setDatabaseName(Path("s.sqlite"));
            QVERIFY(db.open());
            QSqlQuery q(db);
            QVERIFY(q.exec("SELECT parent_id || ':' || name, (SELECT count(*) FROM nodes) FROM nodes WHERE id = "
                           + key)
                    && q.next());
            QCOMPARE(q.value(0).toString(), record);
            const int added = edit.first() == "--insert" ? 1 : edit.first() == "--copy-to" ? subtree : 0;
            QCOMPARE(q.value(1).toInt(), 2000 + added);
        }
        QSqlDatabase::removeDatabase("after");

        r = Run({"show", "s.sqlite", "--goto", key, "--screenshot", "b.png"});
        QCOMPARE(r.exitCode, 0);
        QVERIFY2(r.out.contains(QStringLiteral(" - %1 at level ").arg(record.section(':', 1))), qPrintable(r.out));
    }

    // The sample goes into an existing database beside the user's own tables;
    // --force replaces only the sample's two tables.
    void sample_keepsOtherTables()
    {
        const QString mine = Path("mine.sqlite");
        Exec(mine, {"CREATE TABLE accounts (id INTEGER, name TEXT)", "INSERT INTO accounts VALUES (1, 'cash')"});
        TRun r = Run({"sample", "mine.sqlite", "--records", "50"});
        QCOMPARE(r.exitCode, 0);
        QCOMPARE(TablesOf(mine), (QStringList{"accounts", "items", "nodes"}));

        r = Run({"sample", "mine.sqlite", "--records", "70"});
        QCOMPARE(r.exitCode, 1);
        r = Run({"sample", "mine.sqlite", "--records", "70", "--force"});
        QCOMPARE(r.exitCode, 0);
        QCOMPARE(TablesOf(mine), (QStringList{"accounts", "items", "nodes"}));
        {
            QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "check");
            db.setDatabaseName(mine);
            QVERIFY(db.open());
            QSqlQuery q(db);
            QVERIFY(q.exec("SELECT (SELECT count(*) FROM nodes), (SELECT name FROM accounts)") && q.next());
            QCOMPARE(q.value(0).toInt(), 70);
            QCOMPARE(q.value(1).toString(), QStringLiteral("cash"));
        }
        QSqlDatabase::removeDatabase("check");

        // a new file: complete, with the permissions of any new file
        r = Run({"sample", "fresh.sqlite", "--records", "30"});
        QCOMPARE(r.exitCode, 0);
        QCOMPARE(TablesOf(Path("fresh.sqlite")), (QStringList{"items", "nodes"}));
        const mode_t mask = ::umask(0);
        ::umask(mask);
        QCOMPARE(int(QFileInfo(Path("fresh.sqlite")).permissions() & QFileDevice::ReadOther) != 0, (mask & 04) == 0);
    }

    // Which table of a user's file the program takes, and with which
    // columns, when it is told nothing or only part; and what it says when
    // there is nothing to take or more than one.
    void chooseTable_layouts_data()
    {
        QTest::addColumn<QStringList>("schema");
        QTest::addColumn<QStringList>("options");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("said"); // on stdout (0) or stderr

        const QStringList staff{"CREATE TABLE staff (login TEXT PRIMARY KEY, boss TEXT REFERENCES staff(login), "
                                "full_name TEXT, salary INTEGER)"};
        const QStringList two{"CREATE TABLE b_org (unit INTEGER PRIMARY KEY, above INTEGER REFERENCES b_org(unit), "
                              "label TEXT)",
                              "CREATE TABLE a_cat (id INTEGER, parent INTEGER, title TEXT)"};
        QTest::newRow("otherNames_foreignKey")
            << QStringList{"CREATE TABLE org (unit_no INTEGER PRIMARY KEY, above INTEGER REFERENCES org(unit_no), "
                           "label TEXT, budget REAL)",
                           "CREATE TABLE notes (id INTEGER PRIMARY KEY, body TEXT)"}
            << QStringList{} << 0 << "table org (key unit_no, parent above, list label)";
        QTest::newRow("textKeys") << staff << QStringList{} << 0
                                  << "table staff (key login, parent boss, list full_name)";
        QTest::newRow("noDeclaredKeys_usualNames")
            << QStringList{"CREATE TABLE cats (id INTEGER, parent INTEGER, title TEXT)"} << QStringList{} << 0
            << "table cats (key id, parent parent, list title)";
        QTest::newRow("sampleWithoutCodeAndAmount_noDisplay")
            << QStringList{"CREATE TABLE nodes (id INTEGER PRIMARY KEY, parent_id INTEGER, name TEXT)"}
            << QStringList{} << 0 << "table nodes (key id, parent parent_id, list name)\n";
        QTest::newRow("noTextColumn_listIsKey")
            << QStringList{"CREATE TABLE t (id INTEGER PRIMARY KEY, parent_id INTEGER, qty INTEGER)"}
            << QStringList{} << 0 << "table t (key id, parent parent_id, list id)";
        QTest::newRow("twoSelfReferences_parentByName")
            << QStringList{"CREATE TABLE t (id INTEGER PRIMARY KEY, manager INTEGER REFERENCES t(id), "
                           "parent_id INTEGER REFERENCES t(id), name TEXT)"}
            << QStringList{} << 0 << "table t (key id, parent parent_id, list name)";
        QTest::newRow("parentOfOtherKind_notATree")
            << QStringList{"CREATE TABLE t (id INTEGER PRIMARY KEY, parent_id TEXT, name TEXT)"} << QStringList{}
            << 1 << "has no self-referencing table (a key and a column of its kind referring to it) among its tables: t;";
        QTest::newRow("parentReferringElsewhere_notATree")
            << QStringList{"CREATE TABLE groups (id INTEGER PRIMARY KEY)",
                           "CREATE TABLE t (id INTEGER PRIMARY KEY, parent_id INTEGER REFERENCES groups(id))"}
            << QStringList{} << 1 << "has no self-referencing table";
        QTest::newRow("emptyDatabase_saysSo") << QStringList{"CREATE TABLE x (a)", "DROP TABLE x"} << QStringList{}
                                              << 1 << "empty.sqlite: has no tables";
        QTest::newRow("twoTrees_asksForTable")
            << two << QStringList{} << 2
            << "has 2 self-referencing tables: a_cat (key id, parent parent, list title), b_org (key unit, parent "
               "above, list label); choose one with --table T";
        QTest::newRow("twoTrees_tableGiven") << two << QStringList{"--table", "b_org"} << 0
                                             << "table b_org (key unit, parent above, list label)";
        QTest::newRow("tableNameAnyCase") << two << QStringList{"--table", "B_ORG"} << 0 << "table b_org (key unit";
        QTest::newRow("tableNotATree_needsParent")
            << QStringList{"CREATE TABLE t (code TEXT PRIMARY KEY, up TEXT, name TEXT)"}
            << QStringList{"--table", "t"} << 1
            << "table 't' has no column referring to its key 'code': name the parent column with --parent P";
        QTest::newRow("tableNotATree_columnsGiven")
            << QStringList{"CREATE TABLE t (code TEXT PRIMARY KEY, up TEXT, name TEXT)"}
            << QStringList{"--table", "t", "--parent", "UP"} << 0 << "table t (key code, parent up, list name)";
        QTest::newRow("overrides_listAndDisplay")
            << staff << QStringList{"--list", "login", "--display", "login;full_name"} << 0
            << "table staff (key login, parent boss, list login, display login;full_name)";
        QTest::newRow("sampleLayout_listGiven_dropsDisplay")
            << QStringList{"CREATE TABLE nodes (id INTEGER PRIMARY KEY, parent_id INTEGER, name TEXT, code TEXT)"}
            << QStringList{"--list", "code"} << 0 << "table nodes (key id, parent parent_id, list code)\n";
        QTest::newRow("missingTable_named") << staff << QStringList{"--table", "stuff"} << 1
                                            << "has no table 'stuff' (its tables: staff (key login";
        for (const char *option : {"--key", "--parent", "--list", "--display"})
            QTest::addRow("missingColumn %s", option)
                << staff << QStringList{option, "salry"} << 1
                << QStringLiteral("table 'staff' has no column 'salry' (%1)").arg(option);
        QTest::newRow("keyIsParent_refused") << staff << QStringList{"--parent", "login"} << 1
                                             << "--key and --parent name the same column 'login'";
        QTest::newRow("emptyName_usage") << staff << QStringList{"--key", " "} << 2 << "--key needs a name";
    }
    void chooseTable_layouts()
    {
        QFETCH(QStringList, schema);
        QFETCH(QStringList, options);
        QFETCH(int, exitCode);
        QFETCH(QString, said);
        Exec(Path("empty.sqlite"), schema);
        const QString before = Snapshot(FDir->path());
        const TRun r = Run(QStringList{"info", "empty.sqlite"} + options);
        QVERIFY2((exitCode == 0 ? r.out : r.err).contains(said), qPrintable(r.out + r.err));
        QCOMPARE(r.exitCode, exitCode);
        if (exitCode != 0) { // the window asks and refuses alike, before it opens
            const TRun shown = Run(QStringList{"show", "empty.sqlite", "--screenshot", "x.png"} + options);
            QVERIFY2(shown.err.contains(said), qPrintable(shown.out + shown.err));
            QCOMPARE(shown.exitCode, exitCode);
        }
        QCOMPARE(Snapshot(FDir->path()), before);
    }

    // The figures of a table whose links go wrong in every way there is;
    // chains and cycles far longer than any stack, walked without recursion.
    void info_figures_data()
    {
        QTest::addColumn<QStringList>("rows");
        QTest::addColumn<QString>("figures");
        QTest::newRow("orphanCycleDuplicate")
            << QStringList{"INSERT INTO t VALUES (1, NULL, 'top'), (2, 1, 'child'), (3, 2, 'grandchild'),"
                           " (4, 99, 'orphan'), (5, 6, 'ring a'), (6, 5, 'ring b'), (7, 5, 'under the ring'),"
                           " (8, 8, 'own parent'), (3, 1, 'second 3'), (10, NULL, 'top 2')"}
            << "records: 10\ntop level: 2\ndepth: 3\norphans: 1 (4)\nrecords on cycles: 3 (5, 6, 8)\n"
               "duplicate keys: 1 (3)\n";
        const QString chain = "INSERT INTO t WITH RECURSIVE c(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM c "
                              "WHERE i < 100000) SELECT i, %1, 'n' FROM c";
        QTest::newRow("longChain") << QStringList{chain.arg("NULLIF(i - 1, 0)")}
                                   << "records: 100000\ntop level: 1\ndepth: 100000\norphans: 0\n"
                                      "records on cycles: 0\nduplicate keys: 0\n";
        QTest::newRow("longCycle") << QStringList{chain.arg("CASE WHEN i = 1 THEN 100000 ELSE i - 1 END")}
                                   << "records: 100000\ntop level: 0\ndepth: 0\norphans: 0\n"
                                      "records on cycles: 100000 (1, 2, 3, 4, 5, 6, 7, 8, 9, 10, ...)\n"
                                      "duplicate keys: 0\n";
    }
    void info_figures()
    {
        QFETCH(QStringList, rows);
        QFETCH(QString, figures);
        Exec(Path("links.sqlite"), QStringList{"CREATE TABLE t (k INTEGER, up INTEGER, label TEXT)"} + rows);
        const TRun r = Run({"info", "links.sqlite", "--table", "t", "--key", "k", "--parent", "up"});
        QCOMPARE(r.exitCode, 0);
        QCOMPARE(r.out, "links.sqlite, table t (key k, parent up, list label)\n" + figures
                            + "index on up: none (each expansion in smart loading reads the whole table)\n");
    }

    // A parent column that no index begins with makes each expansion read
    // the whole table: `info` says whether there is one, and the window's
    // status line warns when there is none.
    void parentIndex_toldByInfoAndWindow_data()
    {
        QTest::addColumn<QString>("index"); // the statement that makes it; empty: none
        QTest::addColumn<bool>("indexed");
        QTest::newRow("none") << "" << false;
        QTest::newRow("onParent") << "CREATE INDEX t_up ON t(up)" << true;
        QTest::newRow("parentFirstOfTwo") << "CREATE INDEX t_up_label ON t(up, label)" << true;
        QTest::newRow("parentSecondOfTwo") << "CREATE INDEX t_label_up ON t(label, up)" << false;
        QTest::newRow("uniqueOnParent") << "CREATE UNIQUE INDEX t_up ON t(up)" << true;
    }
    void parentIndex_toldByInfoAndWindow()
    {
        QFETCH(QString, index);
        QFETCH(bool, indexed);
        QStringList schema{"CREATE TABLE t (k INTEGER PRIMARY KEY, up INTEGER REFERENCES t(k), label TEXT)",
                           "INSERT INTO t VALUES (1, NULL, 'a'), (2, 1, 'b')"};
        if (!index.isEmpty())
            schema << index;
        Exec(Path("idx.sqlite"), schema);
        TRun r = Run({"info", "idx.sqlite"});
        QCOMPARE(r.exitCode, 0);
        const QString line = indexed ? "index on up: yes\n"
                                     : "index on up: none (each expansion in smart loading reads the whole table)\n";
        QVERIFY2(r.out.endsWith(line), qPrintable(r.out));
        r = Run({"show", "idx.sqlite", "--screenshot", "idx.png"});
        QCOMPARE(r.exitCode, 0);
        QCOMPARE(r.out.contains("; no index on up: each expansion in smart loading reads the whole table"), !indexed);
    }

    // A user's own layout (text keys, other names, none of the sample's
    // extra columns) through every command: the window shows and edits it,
    // flatten and print write it in tree order.
    void commands_otherLayout()
    {
        Exec(Path("staff.sqlite"),
             {"CREATE TABLE staff (login TEXT PRIMARY KEY, boss TEXT REFERENCES staff(login), full_name TEXT)",
              "CREATE TABLE rooms (no INTEGER PRIMARY KEY, floor INTEGER)",
              "INSERT INTO staff VALUES ('ann', NULL, 'Ann Archer'), ('cy', 'bob', 'Cy Cole'),"
              " ('bob', 'ann', 'Bob Brown'), ('dee', 'ann', 'Dee Dale')"});
        TRun r = Run({"show", "staff.sqlite", "--rename", "Ann Arbor", "--screenshot", "w.png"});
        QCOMPARE(r.exitCode, 0);
        QVERIFY2(r.out.contains("tables of staff.sqlite: rooms, staff (key login, parent boss, list full_name)\n"
                                "showing staff (key login, parent boss, list full_name)\n"),
                 qPrintable(r.out + r.err));
        QVERIFY2(r.out.contains("renamed id ann: Ann Arbor"), qPrintable(r.out + r.err));
        QCOMPARE(QImage(Path("w.png")).isNull(), false);

        r = Run({"flatten", "staff.sqlite", "-o", "staff.csv"});
        QCOMPARE(r.exitCode, 0);
        QFile csv(Path("staff.csv"));
        QVERIFY(csv.open(QIODevice::ReadOnly));
        QCOMPARE(QString::fromUtf8(csv.readAll()),
                 QStringLiteral("login,boss,full_name,qmv$level,qmv$recno,qmv$haschildren\r\n"
                                "ann,,Ann Arbor,0,1,True\r\nbob,ann,Bob Brown,1,2,True\r\n"
                                "cy,bob,Cy Cole,2,3,False\r\ndee,ann,Dee Dale,1,4,False\r\n"));

        // --list puts the item's text first, where the report indents
        r = Run({"flatten", "staff.sqlite", "--list", "full_name", "--root", "bob", "-o", "bob.csv"});
        QCOMPARE(r.exitCode, 0);
        QFile sub(Path("bob.csv"));
        QVERIFY(sub.open(QIODevice::ReadOnly));
        QCOMPARE(sub.readLine(), QByteArray("full_name,login,boss,qmv$level,qmv$recno,qmv$haschildren\r\n"));
        QCOMPARE(sub.readLine(), QByteArray("Bob Brown,bob,ann,0,1,True\r\n"));

        r = Run({"print", "staff.sqlite", "--table", "staff", "-o", "staff.pdf"});
        QCOMPARE(r.exitCode, 0);
        QVERIFY2(r.out.contains("wrote 4 records on 1 pages to staff.pdf"), qPrintable(r.out + r.err));
    }

    // `show` without a SOURCE reopens the last session the settings hold:
    // its source, table, columns, loading mode and read-only choice. The
    // file has two self-referencing tables, so a table not taken from the
    // settings would be asked for (exit 2).
    void show_withoutSource_reopensLastSession_data()
    {
        QTest::addColumn<QString>("lastSource"); // empty: no settings at all
        QTest::addColumn<QStringList>("extra");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QStringList>("says");
        QTest::newRow("tableColumnsAndMode")
            << "two.sqlite" << QStringList() << 0
            << QStringList{"reopening the last session: ", "showing b (key id, parent up, list title",
                           "3 records, smart loading", "read-only: opened read-only"};
        QTest::newRow("lineNamesAnotherTable")
            << "two.sqlite" << QStringList{"--table", "a"} << 0
            << QStringList{"showing a (key id, parent up, list name", "2 records, smart loading"};
        QTest::newRow("lastSourceGone") << "gone.sqlite" << QStringList() << 1
                                        << QStringList{"gone.sqlite, is gone (moved or deleted): name a SOURCE"};
        QTest::newRow("noLastSession") << "" << QStringList() << 2
                                       << QStringList{"there is no last session to reopen"};
    }
    void show_withoutSource_reopensLastSession()
    {
        QFETCH(QString, lastSource);
        QFETCH(QStringList, extra);
        QFETCH(int, exitCode);
        QFETCH(QStringList, says);
        Exec(Path("two.sqlite"),
             {"CREATE TABLE a (id INTEGER PRIMARY KEY, up INTEGER REFERENCES a(id), name TEXT)",
              "CREATE TABLE b (id INTEGER PRIMARY KEY, up INTEGER REFERENCES b(id), title TEXT, note TEXT)",
              "INSERT INTO a VALUES (1, NULL, 'x'), (2, 1, 'y')",
              "INSERT INTO b VALUES (1, NULL, 'p', ''), (2, 1, 'q', ''), (3, 2, 'r', '')"});
        QTemporaryDir config;
        FEnv["XDG_CONFIG_HOME"] = config.path();
        if (!lastSource.isEmpty()) {
            // As the window stores its last session.
            QSettings settings(config.filePath("qmv/qmvtree.ini"), QSettings::IniFormat);
            settings.beginWriteArray("recent", 1);
            settings.setArrayIndex(0);
            settings.setValue("source", Path(lastSource));
            settings.setValue("table", "b");
            settings.setValue("key", "id");
            settings.setValue("parent", "up");
            settings.setValue("list", "title");
            settings.setValue("display", QStringList{"title"});
            settings.setValue("readOnly", true);
            settings.endArray();
            settings.setValue("loading/smart", true);
        }
        const QString before = Snapshot(FDir->path());
        const TRun r = Run(QStringList{"show", "--screenshot", "last.png"} + extra);
        QCOMPARE(r.exitCode, exitCode);
        for (const QString &text : says)
            QVERIFY2((r.out + r.err).contains(text), qPrintable(r.out + r.err));
        if (exitCode != 0)
            QCOMPARE(Snapshot(FDir->path()), before); // nothing made, not even the gone file
    }

    // A server source is read strictly, and a password never comes from the
    // command line: each of these is refused before any connection is tried,
    // and no message shows the secret.
    void serverSource_refused_data()
    {
        QTest::addColumn<QString>("source");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("message");
        QTest::newRow("passwordInUrl") << "postgresql://clerk:s3cret@db.example:5432/stock" << 2
                                       << "postgresql://clerk@db.example:5432/stock: holds a password "
                                          "(user:password@): a password is never taken from the command line";
        QTest::newRow("passwordParameter") << "postgresql://clerk@db.example/stock?password=s3cret" << 2
                                           << "holds a password: a password is never taken";
        QTest::newRow("passwordKeyword") << "host=db.example dbname=stock password='s3 cret'" << 2
                                         << "holds a password: a password is never taken";
        QTest::newRow("unknownKeyword") << "host=db.example dbname=stock options='-c x=y'" << 2
                                        << "unknown key 'options' (known: host, port, dbname, user, sslmode, "
                                           "connect_timeout)";
        QTest::newRow("unknownParameter") << "postgresql://db.example/stock?application_name=x" << 2
                                          << "unknown key 'application_name'";
        QTest::newRow("keyTwice") << "host=a host=b" << 2 << "'host' is given twice";
        QTest::newRow("badPort") << "postgresql://db.example:54x2/stock" << 2 << "port '54x2' is not a port number";
        QTest::newRow("portOutOfRange") << "host=db.example port=70000" << 2 << "port '70000' is not a port number";
        QTest::newRow("badSslMode") << "host=db.example sslmode='require options=x'" << 2
                                    << "sslmode 'require options=x' is none of disable, allow";
        QTest::newRow("severalHosts") << "postgresql://a,b/stock" << 2 << "names several hosts";
        QTest::newRow("unclosedQuote") << "host='db.example dbname=stock" << 2 << "lacks its closing quote";
        QTest::newRow("badPortBesidePassword_masked") << "host=db.example port=x password='s3cret'" << 2
                                                      << "host=db.example port=x password=***: port 'x' is not a port number";
        QTest::newRow("wordWithoutValue") << "host=db.example stock" << 2 << "'stock' is not key=value";
    }
    void serverSource_refused()
    {
        QFETCH(QString, source);
        QFETCH(int, exitCode);
        QFETCH(QString, message);
        for (const char *command : {"info", "show", "flatten"}) {
            QStringList args{command, source};
            if (QByteArray(command) == "flatten")
                args << "-o" << "x.csv";
            const TRun r = Run(args);
            QVERIFY2(r.err.contains(message), qPrintable(r.err));
            QVERIFY2(!r.err.contains("s3cret") && !r.err.contains("s3 cret"), qPrintable(r.err));
            QCOMPARE(r.exitCode, exitCode);
        }
        QVERIFY(!QFile::exists(Path("x.csv")));
    }

    // A password file its group or others may read is not used, as the
    // standard client will not use one; the message says how to mend it.
    void serverSource_passwordFileOthersMayRead_refused()
    {
        WriteFile(Path("pgpass"), "*:*:*:*:s3cret\n");
        QVERIFY(QFile::setPermissions(Path("pgpass"), QFileDevice::ReadOwner | QFileDevice::WriteOwner
                                                          | QFileDevice::ReadGroup));
        FEnv.insert("PGPASSFILE", Path("pgpass"));
        FEnv.insert("PGPASSWORD", QString());
        FEnv.insert("QMV_PG_PASSWORD", QString());
        const TRun r = Run({"info", "postgresql://clerk@127.0.0.1:1/stock"});
        QCOMPARE(r.exitCode, 1);
        QVERIFY2(r.err.contains(QStringLiteral("the password file %1 may be read by others (mode 0640), so it is not "
                                               "used; make it private with: chmod 600 %1")
                                    .arg(Path("pgpass"))),
                 qPrintable(r.err));
        QVERIFY(!r.err.contains("s3cret"));
    }

    // The test server: a tree table of a database of its own, reached as a
    // URL and as a key=value string, through the window, info and flatten.
    void serverSource_postgres()
    {
        QMV_REQUIRE_PG();
        const QString host = qEnvironmentVariable("QMV_PG_HOST"), port = qEnvironmentVariable("QMV_PG_PORT"),
                      user = qEnvironmentVariable("QMV_PG_USER");
        const QString dbName = QStringLiteral("qmvcli_%1").arg(::getpid());
        const auto admin = [&](const QString &database, const QStringList &statements) {
            const QString name = QStringLiteral("pgadmin");
            {
                QSqlDatabase db = QSqlDatabase::addDatabase("QPSQL", name);
                db.setHostName(host);
                db.setPort(port.toInt());
                db.setUserName(user);
                db.setDatabaseName(database);
                QVERIFY2(db.open(), qPrintable(db.lastError().text()));
                QSqlQuery q(db);
                for (const QString &sql : statements)
                    QVERIFY2(q.exec(sql), qPrintable(sql + ": " + q.lastError().text()));
            }
            QSqlDatabase::removeDatabase(name);
        };
        admin(qEnvironmentVariable("QMV_PG_DATABASE"),
              {"DROP DATABASE IF EXISTS " + dbName, "CREATE DATABASE " + dbName});
        const auto dropDatabase = qScopeGuard(
            [&] { admin(qEnvironmentVariable("QMV_PG_DATABASE"), {"DROP DATABASE IF EXISTS " + dbName}); });
        admin(dbName, {"CREATE TABLE dept (code varchar(8) PRIMARY KEY, parent_code varchar(8) REFERENCES "
                       "dept(code), title text NOT NULL, head_count integer)",
                       "CREATE TABLE log (id bigint PRIMARY KEY, note text)",
                       "INSERT INTO dept VALUES ('HQ', NULL, 'Head office', 3), ('RD', 'HQ', 'Research', 12),"
                       " ('RD1', 'RD', 'Lab one', 5), ('OPS', 'HQ', 'Operations', 40)"});
        const QString url = QStringLiteral("postgresql://%1@%2:%3/%4").arg(user, host, port, dbName);
        const QString keywords = QStringLiteral("host=%1 port=%2 user='%3' dbname=%4").arg(host, port, user, dbName);
        FEnv.insert("PGPASSFILE", Path("no-such-pgpass"));

        TRun r = Run({"info", keywords});
        QCOMPARE(r.exitCode, 0);
        QCOMPARE(r.out, url + ", table dept (key code, parent parent_code, list title)\nrecords: 4\ntop level: 1\n"
                              "depth: 3\norphans: 0\nrecords on cycles: 0\nduplicate keys: 0\n"
                              "index on parent_code: none (each expansion in smart loading reads the whole table)\n");
        admin(dbName, {"CREATE INDEX dept_parent ON dept(parent_code)"});
        r = Run({"info", url});
        QCOMPARE(r.exitCode, 0);
        QVERIFY2(r.out.endsWith("index on parent_code: yes\n"), qPrintable(r.out + r.err));

        r = Run({"show", url, "--rename", "Main office", "--screenshot", "pg.png"});
        QCOMPARE(r.exitCode, 0);
        QVERIFY2(r.out.contains("tables of " + url + ": dept (key code, parent parent_code, list title), log"),
                 qPrintable(r.out + r.err));
        QVERIFY2(r.out.contains("renamed id HQ: Main office"), qPrintable(r.out + r.err));
        QCOMPARE(QImage(Path("pg.png")).isNull(), false);

        // smart loading reads a server's table on demand, and says so
        r = Run({"show", url, "--smart", "--goto", "RD1", "--screenshot", "pg3.png"});
        QCOMPARE(r.exitCode, 0);
        QVERIFY2(r.out.contains("selected Lab one at level 2"), qPrintable(r.out + r.err));
        QVERIFY2(r.out.contains("4 records, smart loading, read on demand"), qPrintable(r.out + r.err));

        // read-only: the session refuses writes, and the window offers none
        r = Run({"show", url, "--read-only", "--rename", "Lab 2", "--screenshot", "pg2.png"});
        QCOMPARE(r.exitCode, 1);
        QVERIFY2(r.err.contains(url + " is not edited: opened read-only"), qPrintable(r.out + r.err));

        r = Run({"flatten", keywords, "--table", "dept", "--root", "RD", "-o", "dept.csv"});
        QCOMPARE(r.exitCode, 0);
        QFile csv(Path("dept.csv"));
        QVERIFY(csv.open(QIODevice::ReadOnly));
        QCOMPARE(QString::fromUtf8(csv.readAll()),
                 QStringLiteral("code,parent_code,title,head_count,qmv$level,qmv$recno,qmv$haschildren\r\n"
                                "RD,HQ,Research,12,0,1,True\r\nRD1,RD,Lab one,5,1,2,False\r\n"));

        r = Run({"info", url, "--table", "dept", "--parent", "nope"});
        QCOMPARE(r.exitCode, 1);
        QVERIFY2(r.err.contains(url + ": table 'dept' has no column 'nope' (--parent)"), qPrintable(r.err));
    }

    void help_everyCommand_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("usage");
        for (const char *cmd : {"show", "sample", "info", "print", "flatten"}) {
            QTest::addRow("%s --help", cmd)
                << QStringList{cmd, "--help"} << QStringLiteral("usage: qmvtree %1 ").arg(cmd);
            // help wins over everything else on the line, files included
            QTest::addRow("%s bad -h", cmd)
                << QStringList{cmd, "missing.sqlite", "--bogus", "-h"} << QStringLiteral("usage: qmvtree %1 ").arg(cmd);
        }
        QTest::newRow("qmvtree --help") << QStringList{"--help"} << QStringLiteral("usage: qmvtree COMMAND");
    }
    void help_everyCommand()
    {
        QFETCH(QStringList, args);
        QFETCH(QString, usage);
        const QString before = Snapshot(FDir->path());
        const TRun r = Run(args);
        QCOMPARE(r.exitCode, 0);
        QVERIFY2(r.out.startsWith(usage), qPrintable(r.out));
        QCOMPARE(r.err, QString());
        QCOMPARE(Snapshot(FDir->path()), before);
    }

    void noCommand_isUsageError()
    {
        TRun r = Run({});
        QCOMPARE(r.exitCode, 2);
        QVERIFY(r.err.contains("usage: qmvtree COMMAND"));
        r = Run({"frobnicate"});
        QCOMPARE(r.exitCode, 2);
        QVERIFY(r.err.contains("unknown command frobnicate"));
    }
};

QTEST_GUILESS_MAIN(TstQmvtreeCli)
#include "tst_qmvtree_cli.moc"
