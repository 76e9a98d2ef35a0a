// qmvtree print and flatten: the report's layout, read from its bands and
// controls while each record prints, and the commands run as a user runs
// them (QProcess) on SQLite files in a temporary folder, their CSV read back
// and their PDF read with poppler's pdftotext.
#include "apps/qmvtree/treereport.h"

#include "fixtures.h"
#include "platform/db/tdatasource.h"
#include "platform/report/tqrdbtext.h"
#include "platform/report/tqrlabel.h"
#include "platform/report/tquickrep.h"
#include "treeprint/tdbtreeprintdataset.h"
#include "treeprint/tdbtreeqrband.h"

#include <QFile>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QUuid>
#include <QtTest>

#include <functional>
#include <memory>

using namespace qmv;
using namespace qmv::app;

namespace {

// A chain of Depth records (each the parent of the next) with id, parent and
// the given text columns, each value "<column><id>"; flattened, open.
struct TChain
{
    // The members follow the data: records, link, flattened dataset, link. C++ destroys them in
    // reverse, so PrintLink goes before Print and SourceLink before Source, and a link never
    // outlives the dataset it points at.
    TMemDataSet Source;
    TDataSource SourceLink;
    TDBTreePrintDataSet Print;
    TDataSource PrintLink;

    TChain(int depth, const QStringList &columns)
    {
        // Fields are positional for AppendRecord below: id, parent, then the columns in the given
        // order. A change here needs the same change in how row is built.
        Source.FieldDefs().Add(QStringLiteral("id"), ftInteger);
        Source.FieldDefs().Add(QStringLiteral("parent"), ftInteger);
        for (const QString &c : columns)
            Source.FieldDefs().Add(c, ftString, 40);
        Source.CreateDataSet();
        // Ids count from 1 and the first record has a Null parent. Depth 3 gives (1, Null), (2,
        // 1), (3, 2), so record id sits at level id - 1.
        for (int id = 1; id <= depth; ++id) {
            QList<Variant> row{id, id > 1 ? Variant(id - 1) : Variant()};
            for (const QString &c : columns)
                row.append(c + QString::number(id));
            Source.AppendRecord(row);
        }
        SourceLink.SetDataSet(&Source);
        // The key and parent fields and the source are set before SetActive(true), because opening
        // needs them to turn the parent links into a depth-first list with levels.
        Print.SetKeyField(QStringLiteral("id"));
        Print.SetParentField(QStringLiteral("parent"));
        Print.SetDataSource(&SourceLink);
        Print.SetActive(true);
        PrintLink.SetDataSet(&Print);
    }
};

// Names count from zero: ColumnNames(3) gives c0, c1, c2. With eight columns the last two are
// therefore c6 and c7, the names the test rows below expect.
QStringList ColumnNames(int count)
{
    QStringList names;
    for (int i = 0; i < count; ++i)
        names.append(QStringLiteral("c%1").arg(i));
    return names;
}

// Runs qmvtree with Args in Dir; the exit code, and stdout/stderr as text.
struct TRun
{
    // Stays -1 when the program did not finish in time or did not exit normally, so such a run
    // matches neither the 0 nor the 1 that the tests compare with.
    int ExitCode = -1;
    QString Out, Err;
};

// Arguments go to the program as a list, without a shell, so paths and values need no quoting.
// Relative file names among them resolve against Dir.
TRun RunQmvtree(const QString &dir, const QStringList &args)
{
    QProcess p;
    p.setWorkingDirectory(dir);
    // Starts from the caller's environment, so that library paths and the like survive, and
    // overrides just the Qt platform: the program then needs no display.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    p.setProcessEnvironment(env);
    // QMV_QMVTREE_FILE has to be a string literal set by the build, since QStringLiteral accepts
    // nothing else.
    p.start(QStringLiteral(QMV_QMVTREE_FILE), args);
    TRun r;
    // Two minutes at most. On a timeout the default TRun is returned, exit code -1 and empty
    // texts, and the QProcess destructor kills a program that is still running.
    if (!p.waitForFinished(120000))
        return r;
    // exitCode() has a meaning only after a normal exit, so a crash is mapped to -1 instead.
    r.ExitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.Out = QString::fromUtf8(p.readAllStandardOutput());
    r.Err = QString::fromUtf8(p.readAllStandardError());
    return r;
}

// Runs the statements on a new SQLite file.
void MakeSqlite(const QString &file, const QStringList &statements)
{
    // A random connection name keeps this connection apart from others registered in the process,
    // the default one included.
    const QString conn = QUuid::createUuid().toString();
    {
        // db and q live in this inner block because QSqlDatabase::removeDatabase must not run
        // while an object still uses the connection.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), conn);
        db.setDatabaseName(file);
        QVERIFY(db.open());
        QSqlQuery q(db);
        // Statements run in order and the first failing one ends the function, with its SQL as the
        // message. QVERIFY2 returns without a value, which is why this helper is void.
        for (const QString &s : statements)
            QVERIFY2(q.exec(s), qPrintable(s));
    }
    QSqlDatabase::removeDatabase(conn);
}

// The CSV's lines (CRLF ends), each split at its commas (no quoted fields here).
QList<QStringList> ReadCsv(const QString &file)
{
    // An unreadable file gives an empty list, which the row count check in the caller then
    // reports.
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    QList<QStringList> rows;
    // Skipping empty parts drops the piece after the last CRLF. The commas are split without
    // skipping, so a Null keeps its place: "1,,3.14159" gives three fields, the second empty.
    for (const QString &line : QString::fromUtf8(f.readAll()).split(QStringLiteral("\r\n"), Qt::SkipEmptyParts))
        rows.append(line.split(QLatin1Char(',')));
    return rows;
}

} // namespace

// The first two tests call BuildTreeReport in process and look at positions of controls; the other
// three start the program and judge its exit code, its messages and the files it wrote.
class tst_PrintCli : public QObject
{
    Q_OBJECT

private slots:
    void deepTree_onlyTreeColumnIndents_upToTheCap();
    void columnsThatDoNotFit_data();
    void columnsThatDoNotFit();
    void flatten_writesStoredValuesExactly();
    void print_namesColumnsLeftOut();
    void print_deepChainStaysOnThePage();
};

// Every column used to move with the level, so that from about level 37 on
// an A4 page nothing but the header was left on it.
void tst_PrintCli::deepTree_onlyTreeColumnIndents_upToTheCap()
{
    // Sixty records give levels 0 to 59, deep enough to go past the indentation cap on a portrait
    // page.
    TChain chain(60, {QStringLiteral("name"), QStringLiteral("code"), QStringLiteral("amount")});
    // Declared after chain, so it is destroyed first, while the datasets the report was built over
    // still exist.
    TComponent form(nullptr);
    const QStringList columns{QStringLiteral("name"), QStringLiteral("code"), QStringLiteral("amount")};
    const TTreeReport r = BuildTreeReport(&form, &chain.Print, &chain.PrintLink, columns, QStringLiteral("t"), true);
    QVERIFY(r.LeftOut.isEmpty());
    QCOMPARE(r.Report->Page().Orientation(), QPageLayout::Portrait);
    QCOMPARE(r.Values.size(), 3);
    const double content = r.Report->Page().ContentRectPixels().width();
    // The cap has to be a whole number of indentation steps. The count of capped records at the
    // end of the test divides by the step and relies on that.
    const int cap = r.Detail->MaxIndentation();
    QVERIFY(cap > 0);
    QCOMPARE(cap % kTreeIndentation, 0);
    // The tree column's right edge, taken from its header, which does not move. Even at the
    // largest shift, kMinTreeText must remain between the shifted text and this edge.
    const int treeRight = r.Headers.at(0)->Left() + r.Headers.at(0)->Width();
    QVERIFY2(cap + kMinTreeText <= treeRight, "the deepest tree text keeps its room");
    // Before anything prints, each value stands under its header and within the page's content
    // width, and the other columns begin at or after the tree column's right edge.
    for (int i = 0; i < r.Values.size(); ++i) {
        QCOMPARE(r.Values.at(i)->Left(), r.Headers.at(i)->Left());
        QVERIFY(r.Values.at(i)->Left() + r.Values.at(i)->Width() <= content);
        if (i > 0)
            QVERIFY(r.Headers.at(i)->Left() >= treeRight);
    }

    TQRPaintContext ctx;
    int capped = 0;
    // The loop plays the part of the printing engine: it moves the dataset and calls the band's
    // BeforePrint and AfterPrint by hand, so positions can be read between the two.
    for (chain.Print.First(); !chain.Print.Eof(); chain.Print.Next()) {
        const int level = chain.Print.FieldByName(QStringLiteral("qmv$level"))->AsInteger();
        const QString name = chain.Print.FieldByName(QStringLiteral("name"))->AsString();
        bool print = true;
        r.Detail->BeforePrint(r.Detail, print);
        // The shift grows with the level until it reaches the cap. Were the step 10 and the cap
        // 100, level 7 would shift by 70 and level 25 by 100.
        const int shift = std::min(level * kTreeIndentation, cap);
        QCOMPARE(r.Values.at(0)->Left(), r.Headers.at(0)->Left() + shift);
        // Starts at 1: the tree column alone moves, the other values stay under their headers at
        // any level.
        for (int i = 1; i < r.Values.size(); ++i)
            QCOMPARE(r.Values.at(i)->Left(), r.Headers.at(i)->Left());
        const QString text = r.Values.at(0)->PrintText(ctx);
        // Strictly greater: a level whose shift lands exactly on the cap is still shown truthfully
        // by its indentation. Beyond it the position no longer tells the level, so the text
        // carries it, as in "[59] name60".
        if (level * kTreeIndentation > cap) {
            ++capped;
            QCOMPARE(text, QStringLiteral("[%1] %2").arg(level).arg(name));
        } else {
            QCOMPARE(text, name);
        }
        // AfterPrint must put the value back under its header. Otherwise the next record's shift
        // would add to this one's.
        r.Detail->AfterPrint(r.Detail, true);
        QCOMPARE(r.Values.at(0)->Left(), r.Headers.at(0)->Left());
    }
    // Levels 0 to cap / step are not capped, which is cap / step + 1 of the 60 records. Were the
    // cap 20 steps, 60 - 1 - 20 = 39 records would carry a bracketed level.
    QCOMPARE(capped, 60 - 1 - cap / kTreeIndentation);
}

// The rows go through the thresholds: four columns fit portrait, five need landscape, six still
// fit there. With eight, chosen decides between leaving the last two out and raising an error.
void tst_PrintCli::columnsThatDoNotFit_data()
{
    QTest::addColumn<int>("columns");
    QTest::addColumn<bool>("chosen");
    QTest::addColumn<bool>("landscape");
    QTest::addColumn<QStringList>("leftOut");
    QTest::addColumn<QString>("error");
    QTest::newRow("fourFitPortrait") << 4 << false << false << QStringList() << QString();
    QTest::newRow("fiveTurnToLandscape") << 5 << false << true << QStringList() << QString();
    QTest::newRow("sixFitLandscape") << 6 << true << true << QStringList() << QString();
    QTest::newRow("eightLeaveTwoOut") << 8 << false << true << QStringList{QStringLiteral("c6"), QStringLiteral("c7")}
                                      << QString();
    // leftOut stays empty here because the test returns after the error check and does not reach
    // the comparison.
    QTest::newRow("chosenTooManyRaise") << 8 << true << true << QStringList() << QStringLiteral("c6, c7 do not fit");
}

void tst_PrintCli::columnsThatDoNotFit()
{
    QFETCH(int, columns);
    QFETCH(bool, chosen);
    QFETCH(bool, landscape);
    QFETCH(QStringList, leftOut);
    QFETCH(QString, error);
    const QStringList names = ColumnNames(columns);
    // Three records are enough, as this test is about width; they also keep the report to the
    // single page checked at the end.
    TChain chain(3, names);
    TComponent form(nullptr);
    // A row with an error text expects BuildTreeReport to raise. QFAIL covers the case that it
    // returns, and the message must name the columns that did not fit.
    if (!error.isEmpty()) {
        try {
            BuildTreeReport(&form, &chain.Print, &chain.PrintLink, names, QStringLiteral("t"), chosen);
            QFAIL("chosen columns that do not fit were accepted");
        } catch (const EDatabaseError &e) {
            QVERIFY2(e.Message().contains(error), qPrintable(e.Message()));
        }
        return;
    }
    const TTreeReport r = BuildTreeReport(&form, &chain.Print, &chain.PrintLink, names, QStringLiteral("t"), chosen);
    QCOMPARE(r.Report->Page().Orientation(), landscape ? QPageLayout::Landscape : QPageLayout::Portrait);
    QCOMPARE(r.LeftOut, leftOut);
    // Columns left out get no value control: with eight columns and two left out, six remain.
    QCOMPARE(r.Values.size(), columns - leftOut.size());
    const double content = r.Report->Page().ContentRectPixels().width();
    // Each printed column must end within the content width; a failure names the field that sticks
    // out.
    for (TQRDBText *t : r.Values)
        QVERIFY2(t->Left() + t->Width() <= content, qPrintable(t->DataField()));
    QCOMPARE(r.Report->PageCount(), 1);
}

// A NUMERIC(12,2) column of an SQLite file holding 3.14159 was written as
// 3.14, and a REAL 0.1 + 0.2 as 0.3.
void tst_PrintCli::flatten_writesStoredValuesExactly()
{
    QTemporaryDir dir;
    const QString db = dir.filePath(QStringLiteral("values.sqlite"));
    // The values go past what the declared types suggest: more decimals than the scale, 2.5 in a
    // NUMERIC(10), an integer beyond 32 bits. SQLite stores them regardless, since it does not
    // enforce precision or scale.
    MakeSqlite(db, {QStringLiteral("CREATE TABLE t (id INTEGER PRIMARY KEY, parent INTEGER, amount NUMERIC(12,2), "
                                   "ratio REAL, wide NUMERIC(18,2), whole NUMERIC(10))"),
                    QStringLiteral("INSERT INTO t VALUES (1, NULL, 3.14159, 0.1 + 0.2, 1234.5, 7)"),
                    QStringLiteral("INSERT INTO t VALUES (2, 1, 12.5, 1e300, 99.99, 2.5)"),
                    QStringLiteral("INSERT INTO t VALUES (3, 1, -0.001, -7.25, NULL, 9999999999)"),
                    QStringLiteral("INSERT INTO t VALUES (4, 3, 10, 2.0, -3, NULL)")});
    const TRun run =
        RunQmvtree(dir.path(), {QStringLiteral("flatten"), db, QStringLiteral("--table"), QStringLiteral("t"),
                                QStringLiteral("--key"), QStringLiteral("id"), QStringLiteral("--parent"),
                                QStringLiteral("parent"), QStringLiteral("-o"), QStringLiteral("out.csv")});
    QVERIFY2(run.ExitCode == 0, qPrintable(run.Err));
    const QList<QStringList> rows = ReadCsv(dir.filePath(QStringLiteral("out.csv")));
    // One header line and four records.
    QCOMPARE(rows.size(), 5);
    // The comparison stops at the table's six columns, so columns the program appends after them
    // do not matter here.
    QCOMPARE(rows.at(0).mid(0, 6).join(QLatin1Char(',')), QStringLiteral("id,parent,amount,ratio,wide,whole"));
    QStringList body;
    for (const QStringList &row : rows.mid(1))
        body.append(row.mid(0, 6).join(QLatin1Char(',')));
    // 0.1 + 0.2 needs 17 digits to read back as the same double, hence 0.30000000000000004, while
    // 2.0 is written as 2. Nulls become empty fields, as the parent of record 1 and the last field
    // of record 4.
    QCOMPARE(body.join(QLatin1Char(';')), QStringLiteral("1,,3.14159,0.30000000000000004,1234.5,7;"
                                                         "2,1,12.5,1e+300,99.99,2.5;"
                                                         "3,1,-0.001,-7.25,,9999999999;"
                                                         "4,3,10,2,-3,"));
}

// Without --fields, columns beyond a landscape page were left out unsaid.
void tst_PrintCli::print_namesColumnsLeftOut()
{
    QTemporaryDir dir;
    const QString db = dir.filePath(QStringLiteral("wide.sqlite"));
    QStringList cols;
    // With id and parent these make ten columns, four more than the six that fit a landscape page.
    for (int i = 0; i < 8; ++i)
        cols.append(QStringLiteral("col%1 TEXT").arg(i));
    MakeSqlite(db, {QStringLiteral("CREATE TABLE t (id INTEGER PRIMARY KEY, parent INTEGER, %1)")
                        .arg(cols.join(QStringLiteral(", "))),
                    QStringLiteral("INSERT INTO t (id, parent, col0) VALUES (1, NULL, 'top'), (2, 1, 'child')")});
    // Shared by the three runs below, which differ in --fields and the output file.
    const QStringList base{QStringLiteral("print"),    db,
                           QStringLiteral("--table"),  QStringLiteral("t"),
                           QStringLiteral("--key"),    QStringLiteral("id"),
                           QStringLiteral("--parent"), QStringLiteral("parent")};
    // id is the tree column; parent, col0 .. col3 fit a landscape page
    const TRun all = RunQmvtree(dir.path(), base + QStringList{QStringLiteral("-o"), QStringLiteral("all.pdf")});
    // Leaving columns out is no failure when none were asked for: the exit code is 0, the PDF is
    // written, and stderr names the columns.
    QVERIFY2(all.ExitCode == 0, qPrintable(all.Err));
    QVERIFY2(all.Err.contains(QStringLiteral("left out")) && all.Err.contains(QStringLiteral("col4, col5, col6, col7")),
             qPrintable(all.Err));
    QVERIFY(QFile::exists(dir.filePath(QStringLiteral("all.pdf"))));

    // Seven chosen columns are one too many for landscape. What the user asked for by name is not
    // dropped: the run ends with 1, names col6 and leaves no PDF behind.
    const TRun chosen = RunQmvtree(dir.path(), base
                                                   + QStringList{QStringLiteral("--fields"),
                                                                 QStringLiteral("col0,col1,col2,col3,col4,col5,col6"),
                                                                 QStringLiteral("-o"), QStringLiteral("chosen.pdf")});
    QCOMPARE(chosen.ExitCode, 1);
    QVERIFY2(chosen.Err.contains(QStringLiteral("col6 do not fit")), qPrintable(chosen.Err));
    QVERIFY(!QFile::exists(dir.filePath(QStringLiteral("chosen.pdf"))));

    // Two chosen columns fit. Those the user did not list are not reported as left out.
    const TRun fitting =
        RunQmvtree(dir.path(), base
                                   + QStringList{QStringLiteral("--fields"), QStringLiteral("col0,col1"),
                                                 QStringLiteral("-o"), QStringLiteral("two.pdf")});
    QVERIFY2(fitting.ExitCode == 0, qPrintable(fitting.Err));
    QVERIFY2(!fitting.Err.contains(QStringLiteral("left out")), qPrintable(fitting.Err));
}

// The text of a 60-level chain, read from the PDF: the deepest record is on
// its page, with its level, and every value stands beside it.
void tst_PrintCli::print_deepChainStaysOnThePage()
{
    if (QStandardPaths::findExecutable(QStringLiteral("pdftotext")).isEmpty())
        QSKIP("poppler-utils (pdftotext) is not installed");
    QTemporaryDir dir;
    const QString db = dir.filePath(QStringLiteral("deep.sqlite"));
    QStringList statements{
        QStringLiteral("CREATE TABLE t (id INTEGER PRIMARY KEY, parent INTEGER, name TEXT, code TEXT)")};
    // The first arg() replaces each %1, the second %2. Id 2 gives (2, 1, 'Node 2', 'C2'), id 1
    // gets NULL as its parent.
    for (int id = 1; id <= 60; ++id)
        statements.append(QStringLiteral("INSERT INTO t VALUES (%1, %2, 'Node %1', 'C%1')")
                              .arg(id)
                              .arg(id > 1 ? QString::number(id - 1) : QStringLiteral("NULL")));
    MakeSqlite(db, statements);
    const TRun run =
        RunQmvtree(dir.path(), {QStringLiteral("print"), db, QStringLiteral("--table"), QStringLiteral("t"),
                                QStringLiteral("--key"), QStringLiteral("id"), QStringLiteral("--parent"),
                                QStringLiteral("parent"), QStringLiteral("--fields"), QStringLiteral("name,code"),
                                QStringLiteral("-o"), QStringLiteral("deep.pdf")});
    QVERIFY2(run.ExitCode == 0, qPrintable(run.Err));
    QProcess text;
    // -layout keeps what stands on one printed line on one text line, and "-" sends the text to
    // standard output.
    text.start(QStringLiteral("pdftotext"),
               {QStringLiteral("-layout"), dir.filePath(QStringLiteral("deep.pdf")), QStringLiteral("-")});
    QVERIFY(text.waitForFinished(30000));
    const QString all = QString::fromUtf8(text.readAllStandardOutput());
    for (int id = 1; id <= 60; ++id) {
        // the name and its code on one line, whatever the indentation
        const QRegularExpression line(QStringLiteral("(\\[\\d+\\] )?Node %1 +C%1\\b").arg(id));
        // The blanks after the name and the word boundary after the code keep record 1 from
        // matching record 10. The bracketed level is optional because shallow records have none.
        QVERIFY2(line.match(all).hasMatch(), qPrintable(QStringLiteral("record %1 missing:\n%2").arg(id).arg(all)));
    }
    // Record 60 is at level 59, as the first record is at level 0.
    QVERIFY2(all.contains(QStringLiteral("[59] Node 60")), qPrintable(all));
}

// The moc output is included below because the Q_OBJECT class is declared in this source file and
// not in a header.
QTEST_MAIN(tst_PrintCli)
#include "tst_print_cli.moc"
