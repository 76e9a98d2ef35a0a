// The lookup page, the print preview and the exports of the qmvtree window,
// built in process over small SQLite files opened as the window opens them
// (one connection, one table, one data source). What they wrote is read back
// through a separate Qt SQL connection; PDFs with poppler's pdftotext.
#include "fileconnection.h"
#include "apps/qmvtree/exports.h"
#include "apps/qmvtree/lookuppage.h"
#include "apps/qmvtree/printpreview.h"
#include "apps/qmvtree/progress.h"
#include "apps/qmvtree/recordpane.h"
#include "apps/qmvtree/treesource.h"
#include "dbtree/tdbtreeview.h"
#include "dbtree_l/tdblookuptreeview.h"
#include "dbtree_l/tdbtreeviewedit.h"
#include "platform/core/exceptions.h"
#include "platform/db/tdatalink.h"
#include "platform/db/tdataset.h"
#include "platform/db/tdatasource.h"
#include "platform/report/tqrlabel.h"
#include "platform/report/tquickrep.h"
#include "platform/sql/tsqlconnection.h"
#include "platform/sql/tsqltable.h"
#include "platform/widgets/messagedlg.h"
#include "treeprint/tdbtreeprintdataset.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QPrintPreviewDialog>
#include <QPrintPreviewWidget>
#include <QProgressDialog>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <memory>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace qmv;

namespace {

using qmv::test::TFileConnection;

// The connection closes when c goes out of scope, so the file is complete and released before a
// test opens it the way the window does. The first failing statement ends the function and is
// shown in the message.
void MakeFile(const QString &File, const QStringList &Statements)
{
    TFileConnection c(File);
    for (const QString &s : Statements)
        QVERIFY2(c.Exec(s), qPrintable(s));
}

// The sample's layout, small: Fruit(Apple(Cox),Pear),Trees(Oak), and items
// pointing into it.
const QStringList kSample{
    "CREATE TABLE nodes (id INTEGER PRIMARY KEY, parent_id INTEGER, name TEXT, code TEXT, amount NUMERIC, notes TEXT)",
    "INSERT INTO nodes VALUES (1, NULL, 'Fruit', 'F', 1.5, NULL), (2, 1, 'Apple', 'A', 3.14159, 'crisp, red'),"
    " (3, 1, 'Pear', 'P', 3.5, NULL), (4, 2, 'Cox', 'C', 4.5, NULL), (5, NULL, 'Trees', 'T', 5.5, NULL),"
    " (6, 5, 'Oak', 'O', 6.5, NULL)",
    "CREATE TABLE items (id INTEGER PRIMARY KEY, node_id INTEGER REFERENCES nodes(id), title TEXT, qty INTEGER)",
    "INSERT INTO items VALUES (1, 4, 'Cox box', 3), (2, 6, 'Oak plank', 7)"};

// Another layout: text keys, other names, a foreign key naming no column
// (the referred table's primary key), and a table whose key refers elsewhere.
const QStringList kShop{
    "CREATE TABLE cats (code TEXT PRIMARY KEY, up TEXT REFERENCES cats(code), label TEXT)",
    "INSERT INTO cats VALUES ('home', NULL, 'Home'), ('kit', 'home', 'Kitchen'), ('pan', 'kit', 'Pans')",
    "CREATE TABLE suppliers (id INTEGER PRIMARY KEY, name TEXT)",
    "CREATE TABLE orders (id INTEGER PRIMARY KEY, supplier INTEGER REFERENCES suppliers(id))",
    "CREATE TABLE products (sku TEXT PRIMARY KEY, title TEXT, category TEXT REFERENCES cats)",
    "INSERT INTO products VALUES ('p1', 'Wok', 'pan')"};

// In order: the table, its key, its parent column and the column shown as the node's text. The
// tests that pass TTreeTable{} instead rely on its defaults, which match the nodes table of
// kSample.
const TTreeTable kShopTree{"cats", "code", "up", "label", {"label"}};

// The window's side of the page: the source, the table and its data source.
struct TWindowSide
{
    // Sets up the window's objects in the order they depend on each other: the connection is
    // opened first, then the table is configured and opened on it, and the data source comes last.
    // Without Tree the default layout applies, table nodes.
    explicit TWindowSide(const QString &File, const TTreeTable &Tree = {}, bool ReadOnly = false)
    {
        OpenSource(Db, File, ReadOnly);
        Table.SetConnection(&Db);
        Table.SetTableName(Tree.Table);
        // Orders the table by its parent column, so the tests run over a table whose record order
        // is not simply that of the key.
        Table.SetIndexFieldNames(Tree.ParentField);
        // Set before Open, so that a read-only window never has the table open for writing.
        Table.SetReadOnly(ReadOnly);
        Table.Open();
        Source.SetDataSet(&Table);
    }
    // Declared in this order so that destruction runs the other way: the data source first, then
    // the table, and the connection they both need last.
    TSQLConnection Db;
    TSQLTable Table;
    TDataSource Source;
};

// Goes through the nodes in Items() order and returns the first whose text matches exactly, or
// nullptr. The texts in the test data are unique, so the first match is the one meant.
TTreeNode *NodeWithText(TCustomTreeView *Tree, const QString &Text)
{
    TTreeNodes *nodes = Tree->Items();
    for (int i = 0; i < nodes->Count(); ++i)
        if (nodes->Item(i)->Text() == Text)
            return nodes->Item(i);
    return nullptr;
}

// The texts in Items() order, which is the tree read from top to bottom, so one list comparison
// checks both which nodes exist and how they are ordered.
QStringList Texts(TCustomTreeView *Tree)
{
    QStringList out;
    TTreeNodes *nodes = Tree->Items();
    for (int i = 0; i < nodes->Count(); ++i)
        out << nodes->Item(i)->Text();
    return out;
}

// A file that cannot be opened gives a marker text and not an empty string, so a missing file does
// not compare equal to an empty one.
QString ReadText(const QString &File)
{
    QFile f(File);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QStringLiteral("(unreadable)");
}

// The page text with its layout kept, so columns stay on one line and indentation shows as leading
// blanks. A timeout gives a marker text that the callers' checks then show in their failure
// message.
QString PdfText(const QString &File)
{
    QProcess p;
    p.start(QStringLiteral("pdftotext"), {QStringLiteral("-layout"), File, QStringLiteral("-")});
    if (!p.waitForFinished(30000))
        return QStringLiteral("(pdftotext timed out)");
    return QString::fromUtf8(p.readAllStandardOutput());
}

// Counts the moves the controls of a data source are told of.
class TLinkSpy : public TDataLink
{
public:
    // Compared with 0 after an export: the export walks the whole table, and a control attached to
    // the same data source must not be told of those moves.
    int Scrolls = 0;

protected:
    void DataSetScrolled(int) override { ++Scrolls; }
};

// Runs Write in a child process whose files may not grow beyond Limit bytes
// (as on a full disk); the child's exit code says what Write answered: 0 a
// success, 1 a failure.
int InChildWithFileLimit(qint64 Limit, const std::function<bool()> &Write)
{
    // A child process is used because a file size limit holds for a whole process, and a lowered
    // hard limit cannot in general be raised again. The test process itself stays unlimited.
    const pid_t pid = ::fork();
    // Ignoring SIGXFSZ makes a write beyond the limit fail with an error instead of killing the
    // child. _exit ends the child without running the exit handlers and static destructors it
    // inherited from the test process.
    if (pid == 0) {
        ::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{rlim_t(Limit), rlim_t(Limit)};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        ::_exit(Write() ? 0 : 1);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A child ended by a signal gives -1, so a crash is not mistaken for the reported failure, 1.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

} // namespace

// The tests share no files: init makes a new folder for each test function and data row, and Path
// names files inside it. Checks of what was written go through TFileConnection, so they see what
// reached the file and not what a dataset holds in memory.
class tst_LookPrint : public QObject
{
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> FDir;
    // Collects the texts of exceptions given to the application's handler and of message boxes
    // alike. Tests expecting no trouble check that it is empty; the refused-write test looks for
    // its message here.
    QStringList FErrors;
    QString Path(const QString &Name) const { return FDir->filePath(Name); }

private slots:
    // QtTest calls this before each test function, and once more for each row of a data-driven
    // one.
    void init()
    {
        FDir = std::make_unique<QTemporaryDir>();
        QVERIFY(FDir->isValid());
        FErrors.clear();
        // Errors raised inside event handling go to this handler rather than to the test's own
        // call, so they are recorded here for the test to check.
        SetExceptionHandler([this](const std::exception &e) { FErrors << QString::fromUtf8(e.what()); });
        // Answers a message box at once with mrOk. A real modal dialog would wait for a user and
        // block the run.
        SetMessageDlgFunc([this](const QString &Msg, TMsgDlgType, TMsgDlgButtons, int) {
            FErrors << Msg;
            return mrOk;
        });
    }
    // Runs after each test, also a failed one. The handlers hold this, and the PDF chooser set by
    // the preview test refers to that test's local variables, so none may stay installed.
    void cleanup()
    {
        SetExceptionHandler({});
        SetMessageDlgFunc({});
        SetPdfFileChooser({});
    }

    // ---- the lookup page --------------------------------------------------------

    void findReferringColumn_data()
    {
        QTest::addColumn<QStringList>("statements");
        QTest::addColumn<QString>("tree"); // table;key;parent
        QTest::addColumn<QString>("expected");
        QTest::newRow("sampleItems") << kSample << "nodes;id;parent_id" << "items.node_id";
        // The foreign key in kShop names no column, so it means the primary key of cats, code. The
        // orders table also has a foreign key, but to suppliers, and must not be picked.
        QTest::newRow("foreignKeyToPrimaryKeyUnnamed") << kShop << "cats;code;up" << "products.category";
        // aaa refers to the same tree and comes before items by name, so the expected answer shows
        // a preference for items and not merely the first match.
        QTest::newRow("itemsPreferredAmongSeveral")
            << (QStringList{kSample} << "CREATE TABLE aaa (x INTEGER REFERENCES nodes(id))") << "nodes;id;parent_id"
            << "items.node_id";
        // u.t_id looks like a reference by its name, but no foreign key is declared, and the name
        // alone does not count.
        QTest::newRow("noForeignKey") << QStringList{"CREATE TABLE t (id INTEGER PRIMARY KEY, parent INTEGER)",
                                                     "CREATE TABLE u (id INTEGER PRIMARY KEY, t_id INTEGER)"}
                                      << "t;id;parent" << "";
        // The reference goes to t.code while the tree's key is id. Writing a node's key into
        // u.t_code would store the wrong kind of value.
        QTest::newRow("foreignKeyToAnotherColumn")
            << QStringList{"CREATE TABLE t (id INTEGER PRIMARY KEY, parent INTEGER, code TEXT UNIQUE)",
                           "CREATE TABLE u (id INTEGER PRIMARY KEY, t_code TEXT REFERENCES t(code))"}
            << "t;id;parent" << "";
        // One chosen node supplies one key value, which cannot fill the two columns of this
        // foreign key.
        QTest::newRow("compositeForeignKeyIgnored")
            << QStringList{"CREATE TABLE t (a INTEGER, b INTEGER, parent INTEGER, PRIMARY KEY (a, b))",
                           "CREATE TABLE u (x INTEGER, y INTEGER, FOREIGN KEY (x, y) REFERENCES t(a, b))"}
            << "t;a;parent" << "";
        // The tree's own parent column refers to its key, but that link makes the tree and is not
        // a table to look up from.
        QTest::newRow("selfReferenceIsNoLookup")
            << QStringList{"CREATE TABLE t (id INTEGER PRIMARY KEY, parent INTEGER REFERENCES t(id))"} << "t;id;parent"
            << "";
    }
    void findReferringColumn()
    {
        QFETCH(QStringList, statements);
        QFETCH(QString, tree);
        QFETCH(QString, expected);
        MakeFile(Path("f.sqlite"), statements);
        // Splits into table, key and parent. The key also serves as the text column in the next
        // line, since the search does not depend on the text shown.
        const QStringList t = tree.split(';');
        TTreeTable table{t[0], t[1], t[2], t[1], {}};
        TSQLConnection db;
        OpenSource(db, Path("f.sqlite"), true);
        const TReferringColumn c = FindReferringColumn(db, table);
        // A null result becomes an empty string, so the rows without a referring column can expect
        // "".
        QCOMPARE(c.IsNull() ? QString() : c.Table + "." + c.Column, expected);
    }

    // The same search through the server's catalog, and the page over it.
    void postgres_findsReferringTable()
    {
        // The server is described by environment variables, and without a host the test is skipped
        // rather than failed.
        if (qEnvironmentVariable("QMV_PG_HOST").isEmpty())
            QSKIP("no test PostgreSQL server (QMV_PG_HOST)");
        TSQLConnection db;
        db.SetDriverName(QStringLiteral("QPSQL"));
        db.SetHostName(qEnvironmentVariable("QMV_PG_HOST"));
        db.SetPort(qEnvironmentVariableIntValue("QMV_PG_PORT"));
        db.SetUserName(qEnvironmentVariable("QMV_PG_USER"));
        db.SetDatabaseName(qEnvironmentVariable("QMV_PG_DATABASE"));
        db.Open();
        // The process id in the names keeps runs that share one server from touching each other's
        // tables.
        const QString stem = QStringLiteral("lp%1").arg(QCoreApplication::applicationPid());
        const QString tree = stem + "_tree", other = stem + "_other", refs = stem + "_refs";
        // Drops the tables on any way out, also after a failed check. It is declared after db, so
        // it runs while the connection is open, and before table and page, which are gone by then.
        // refs goes first because its foreign keys point at the other two.
        const auto drop = qScopeGuard([&] {
            for (const QString &t : {refs, other, tree})
                Guarded([&] { db.ExecSQL(QStringLiteral("DROP TABLE IF EXISTS %1").arg(t)); });
        });
        // Here the tree refers to itself with a real foreign key, so the search has to pass over
        // the self-reference in this catalog too.
        db.ExecSQL(QStringLiteral("CREATE TABLE %1 (id integer PRIMARY KEY, up integer REFERENCES %1(id), label text)")
                       .arg(tree));
        db.ExecSQL(QStringLiteral("INSERT INTO %1 VALUES (1, NULL, 'Top'), (2, 1, 'Under')").arg(tree));
        db.ExecSQL(QStringLiteral("CREATE TABLE %1 (id integer PRIMARY KEY, label text UNIQUE)").arg(other));
        // Column o comes first but refers to another table, and to a text column. The search must
        // return t, so it has to match the referred table and not take the first foreign key.
        db.ExecSQL(QStringLiteral("CREATE TABLE %1 (id integer PRIMARY KEY, o text REFERENCES %2(label), "
                                  "t integer REFERENCES %3(id))")
                       .arg(refs, other, tree));
        // t = 2 points at 'Under', whose parent is 'Top', hence the path Top/Under expected below.
        db.ExecSQL(QStringLiteral("INSERT INTO %1 VALUES (1, NULL, 2)").arg(refs));
        const TTreeTable t{tree, "id", "up", "label", {}};
        const TReferringColumn c = FindReferringColumn(db, t);
        QCOMPARE(c.Table + "." + c.Column, refs + ".t");

        // Built by hand because TWindowSide opens an SQLite file; from here on the page gets the
        // same kind of objects.
        TSQLTable table;
        table.SetConnection(&db);
        table.SetTableName(tree);
        table.Open();
        TDataSource source;
        source.SetDataSet(&table);
        TLookupPage page(&db, &source, t);
        page.OpenTables();
        QVERIFY(page.Lookup());
        QCOMPARE(page.Lookup()->Text(), QStringLiteral("Top/Under"));
        QVERIFY2(FErrors.isEmpty(), qPrintable(FErrors.join('\n')));
    }

    // The path is followed through the parent column: item 1 stores node 4, Cox, under 2, Apple,
    // under 1, Fruit, which gives Fruit/Apple/Cox.
    void page_showsFullPathOfEachRecord()
    {
        MakeFile(Path("s.sqlite"), kSample);
        TWindowSide w(Path("s.sqlite"));
        TLookupPage page(&w.Db, &w.Source, TTreeTable{});
        page.OpenTables();
        QVERIFY(page.Lookup());
        QCOMPARE(page.Lookup()->Text(), QStringLiteral("Fruit/Apple/Cox"));
        // Moving the page's own items table is enough to refresh the lookup: item 2 stores node 6,
        // Oak, under Trees.
        page.Items()->Next();
        QCOMPARE(page.Lookup()->Text(), QStringLiteral("Trees/Oak"));
        QVERIFY(page.Records());
        QVERIFY2(FErrors.isEmpty(), qPrintable(FErrors.join('\n')));
    }

    // Neither integer keys nor the sample's names may be assumed. Product p1 stores 'pan', whose
    // parents are 'kit' and 'home', so the path reads Home/Kitchen/Pans.
    void page_otherLayout_textKeys()
    {
        MakeFile(Path("shop.sqlite"), kShop);
        TWindowSide w(Path("shop.sqlite"), kShopTree);
        TLookupPage page(&w.Db, &w.Source, kShopTree);
        page.OpenTables();
        QCOMPARE(page.Referring().Table, QStringLiteral("products"));
        QVERIFY(page.Lookup());
        QCOMPARE(page.Lookup()->Text(), QStringLiteral("Home/Kitchen/Pans"));

        // picking "Kitchen" writes its text key
        TDBLookUpTreeView *lookup = page.Lookup();
        // The pop-up protocol used throughout: DropDown fills and opens the tree, SetSelected
        // picks a node, and CloseUp(true) accepts it while CloseUp(false) gives it up.
        lookup->DropDown();
        TTreeNode *kitchen = NodeWithText(lookup->TreeView(), "Kitchen");
        QVERIFY(kitchen);
        lookup->TreeView()->SetSelected(kitchen);
        lookup->CloseUp(true);
        QVERIFY2(FErrors.isEmpty(), qPrintable(FErrors.join('\n')));
        // A new connection sees only what was committed, so finding 'kit' here shows that
        // accepting the choice also posted it.
        TFileConnection check(Path("shop.sqlite"));
        QCOMPARE(check.Value("SELECT category FROM products WHERE sku = 'p1'"), QStringLiteral("kit"));
        QCOMPARE(lookup->Text(), QStringLiteral("Home/Kitchen"));
    }

    // Without a referring table the page has neither a lookup nor an items table, so both pointers
    // are null and callers must test them. A message takes their place.
    void page_noReferringTable_saysSo()
    {
        MakeFile(Path("t.sqlite"), {"CREATE TABLE nodes (id INTEGER PRIMARY KEY, parent_id INTEGER, name TEXT)",
                                    "INSERT INTO nodes VALUES (1, NULL, 'A'), (2, 1, 'B')"});
        TWindowSide w(Path("t.sqlite"));
        TLookupPage page(&w.Db, &w.Source, TTreeTable{});
        page.OpenTables();
        QVERIFY(page.Referring().IsNull());
        QVERIFY(!page.Lookup());
        QVERIFY(!page.Items());
        QVERIFY2(page.Message()->text().startsWith("No table refers to table 'nodes'"),
                 qPrintable(page.Message()->text()));
        QVERIFY(page.ParentEdit()); // the parent editor works without one
        QVERIFY2(FErrors.isEmpty(), qPrintable(FErrors.join('\n')));
    }

    // Through the pop-up as a user picks: the node's record key goes into the
    // column and is posted; the window's table does not move.
    void lookupChoice_writesReferringColumn()
    {
        MakeFile(Path("s.sqlite"), kSample);
        TWindowSide w(Path("s.sqlite"));
        // Puts the window's table on a record other than the first, so the last check can tell
        // that the choice in the page did not move it.
        w.Table.Locate("id", Variant(3));
        TLookupPage page(&w.Db, &w.Source, TTreeTable{});
        // This test calls no OpenTables: showing the page is enough to have its lookup ready.
        // Waiting for the window matters because the key press below needs a widget with focus.
        page.resize(500, 400);
        page.show();
        QVERIFY(QTest::qWaitForWindowExposed(&page));
        TDBLookUpTreeView *lookup = page.Lookup();
        QVERIFY(lookup);
        lookup->DropDown();
        QVERIFY(lookup->DroppedDown());
        QCOMPARE(lookup->TreeView()->Selected()->Text(), QStringLiteral("Cox")); // opens on the stored value
        lookup->TreeView()->SetSelected(NodeWithText(lookup->TreeView(), "Pear"));
        // The key goes to whatever widget has the focus, as a real one would, so this also checks
        // that the open pop-up took the keyboard.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        QVERIFY(!lookup->DroppedDown());
        QVERIFY2(FErrors.isEmpty(), qPrintable(FErrors.join('\n')));
        // Back in browse state, the items record has been posted and is not still waiting in edit.
        QCOMPARE(page.Items()->State(), dsBrowse);
        TFileConnection check(Path("s.sqlite"));
        QCOMPARE(check.Value("SELECT node_id FROM items WHERE id = 1"), QStringLiteral("3"));
        QCOMPARE(lookup->Text(), QStringLiteral("Fruit/Pear"));
        QCOMPARE(w.Table.FieldByName("id")->AsInteger(), 3);
    }

    // Selecting a node in the open tree is not yet a choice. CloseUp(false) must leave the dataset
    // in browse, the shown path unchanged and the file holding node 4.
    void lookupEscape_leavesRecordAsItWas()
    {
        MakeFile(Path("s.sqlite"), kSample);
        TWindowSide w(Path("s.sqlite"));
        TLookupPage page(&w.Db, &w.Source, TTreeTable{});
        page.OpenTables();
        TDBLookUpTreeView *lookup = page.Lookup();
        lookup->DropDown();
        lookup->TreeView()->SetSelected(NodeWithText(lookup->TreeView(), "Pear"));
        lookup->CloseUp(false);
        QCOMPARE(page.Items()->State(), dsBrowse);
        QCOMPARE(lookup->Text(), QStringLiteral("Fruit/Apple/Cox"));
        TFileConnection check(Path("s.sqlite"));
        QCOMPARE(check.Value("SELECT node_id FROM items WHERE id = 1"), QStringLiteral("4"));
    }

    // A refused write (a constraint of the file) reaches the application's
    // handler, and the file keeps its value.
    void lookupChoice_refusedPost_reported()
    {
        // The trigger rejects just the update to node 3, Pear, with a text of its own, so the test
        // can recognise that refusal in the collected errors.
        QStringList statements = kSample;
        statements << "CREATE TRIGGER no_pear BEFORE UPDATE ON items WHEN NEW.node_id = 3 "
                      "BEGIN SELECT RAISE(ABORT, 'no pears here'); END";
        MakeFile(Path("s.sqlite"), statements);
        TWindowSide w(Path("s.sqlite"));
        TLookupPage page(&w.Db, &w.Source, TTreeTable{});
        page.OpenTables();
        TDBLookUpTreeView *lookup = page.Lookup();
        lookup->DropDown();
        lookup->TreeView()->SetSelected(NodeWithText(lookup->TreeView(), "Pear"));
        lookup->CloseUp(true);
        // CloseUp itself does not throw into the test: the database's message arrives through the
        // handlers set in init.
        QVERIFY2(FErrors.join('\n').contains("no pears here"), qPrintable(FErrors.join('\n')));
        TFileConnection check(Path("s.sqlite"));
        QCOMPARE(check.Value("SELECT node_id FROM items WHERE id = 1"), QStringLiteral("4"));
        // Gives up whatever edit the refused post left pending before the page and its tables are
        // destroyed.
        page.Items()->Cancel();
    }

    // The parent editor offers every record but the current one and its
    // subtree; a choice moves the current record under the chosen one.
    void parentEdit_reparentsCurrentRecord()
    {
        MakeFile(Path("s.sqlite"), kSample);
        TWindowSide w(Path("s.sqlite"));
        // Attached to the same data source as the page, this view shows whether the new parent
        // reaches the window's tree and not just the file.
        TDBTreeView view; // a view following the window's cursor, as the window's do
        view.SetKeyFieldName("id");
        view.SetParentFieldName("parent_id");
        view.SetListFieldName("name");
        view.SetDataSource(&w.Source);
        QVERIFY(w.Table.Locate("id", Variant(2))); // Apple, with Cox under it
        TLookupPage page(&w.Db, &w.Source, TTreeTable{});
        page.OpenTables();
        TDBTreeViewEdit *edit = page.ParentEdit();
        // The editor shows the stored key and the label beside it the readable path: Apple's
        // parent_id is 1, which is Fruit.
        QCOMPARE(edit->Text(), QStringLiteral("1"));
        QCOMPARE(page.ParentPath()->text(), QStringLiteral("Fruit"));
        edit->DropDown();
        QVERIFY(edit->DroppedDown());
        // Four of the six nodes remain. Offering Apple itself or Cox would let a record become its
        // own ancestor, and the tree would lose the branch.
        QCOMPARE(Texts(edit->TreeView()), (QStringList{"Fruit", "Pear", "Trees", "Oak"})); // not Apple nor Cox
        QCOMPARE(edit->TreeView()->Selected()->Text(), QStringLiteral("Fruit")); // the stored parent
        edit->TreeView()->SetSelected(NodeWithText(edit->TreeView(), "Oak"));
        edit->CloseUp(true);
        QVERIFY2(FErrors.isEmpty(), qPrintable(FErrors.join('\n')));
        // The choice is posted at once, and the cursor is still on record 2 although the table is
        // ordered by the parent column that just changed.
        QCOMPARE(w.Table.State(), dsBrowse);
        QCOMPARE(w.Table.FieldByName("id")->AsInteger(), 2);
        TFileConnection check(Path("s.sqlite"));
        QCOMPARE(check.Value("SELECT parent_id FROM nodes WHERE id = 2"), QStringLiteral("6"));
        QCOMPARE(edit->Text(), QStringLiteral("6"));
        // Oak is node 6 under Trees, so the label shows the new parent's full path while the
        // editor shows its key.
        QCOMPARE(page.ParentPath()->text(), QStringLiteral("Trees / Oak"));
        QCOMPARE(view.Selected()->Parent()->Text(), QStringLiteral("Oak"));

        // the window moves on: the editor follows
        QVERIFY(w.Table.Locate("id", Variant(5)));
        // Record 5, Trees, has a Null parent: the editor is empty and the label says so in words.
        QCOMPARE(edit->Text(), QString());
        QCOMPARE(page.ParentPath()->text(), QStringLiteral("(at the top level)"));
    }

    // Opening the parent editor already puts the window's table into edit state. Closing without a
    // choice therefore has to cancel that edit, or the window would be left with a half-begun
    // change.
    void parentEdit_escape_leavesRecordInBrowse()
    {
        MakeFile(Path("s.sqlite"), kSample);
        TWindowSide w(Path("s.sqlite"));
        QVERIFY(w.Table.Locate("id", Variant(4)));
        TLookupPage page(&w.Db, &w.Source, TTreeTable{});
        page.OpenTables();
        page.ParentEdit()->DropDown();
        QCOMPARE(w.Table.State(), dsEdit);
        page.ParentEdit()->CloseUp(false);
        QCOMPARE(w.Table.State(), dsBrowse);
        QCOMPARE(page.ParentEdit()->Text(), QStringLiteral("2"));
    }

    // The window renamed a record after the page read its list: the next
    // drop-down reads it again.
    void windowChange_refreshesList()
    {
        MakeFile(Path("s.sqlite"), kSample);
        TWindowSide w(Path("s.sqlite"));
        TLookupPage page(&w.Db, &w.Source, TTreeTable{});
        page.OpenTables();
        // The change goes through the window's table after OpenTables, so the page's list still
        // holds the old name. Doing it earlier would test nothing.
        QVERIFY(w.Table.Locate("id", Variant(4)));
        w.Table.Edit();
        w.Table.FieldByName("name")->SetAsString("Cox Orange");
        w.Table.Post();
        TDBLookUpTreeView *lookup = page.Lookup();
        lookup->DropDown();
        QVERIFY(NodeWithText(lookup->TreeView(), "Cox Orange"));
        // Closed without a choice, so the new name in the path below comes from the list read
        // again and not from a write.
        lookup->CloseUp(false);
        QCOMPARE(lookup->Text(), QStringLiteral("Fruit/Apple/Cox Orange"));
    }

    // The read-only state of the window's source must reach both editors. The pop-up may still
    // open for looking, but even an accepted choice leaves the dataset in browse, the file
    // unchanged and no error reported.
    void readOnlySource_writesNothing()
    {
        MakeFile(Path("s.sqlite"), kSample);
        TWindowSide w(Path("s.sqlite"), {}, true);
        TLookupPage page(&w.Db, &w.Source, TTreeTable{});
        page.OpenTables();
        QVERIFY(page.Lookup()->GetReadOnly());
        QVERIFY(page.ParentEdit()->GetReadOnly());
        TDBLookUpTreeView *lookup = page.Lookup();
        lookup->DropDown();
        lookup->TreeView()->SetSelected(NodeWithText(lookup->TreeView(), "Pear"));
        lookup->CloseUp(true);
        QCOMPARE(page.Items()->State(), dsBrowse);
        TFileConnection check(Path("s.sqlite"));
        QCOMPARE(check.Value("SELECT node_id FROM items WHERE id = 1"), QStringLiteral("4"));
        QVERIFY2(FErrors.isEmpty(), qPrintable(FErrors.join('\n')));
    }

    // ---- the report: preview and exports ---------------------------------------

    void preview_buildsPagesOfWholeTable()
    {
        // Records 1 to 3 are roots, and a later i goes under (i - 1) / 3 in whole numbers: 4, 5
        // and 6 under 1, 7 under 2. The first child of Node 1 is thus Node 4, which the text check
        // below uses.
        QStringList statements{"CREATE TABLE nodes (id INTEGER PRIMARY KEY, parent_id INTEGER, name TEXT, code TEXT)"};
        for (int i = 1; i <= 150; ++i)
            statements << QStringLiteral("INSERT INTO nodes VALUES (%1, %2, 'Node %1', 'C%1')")
                              .arg(i)
                              .arg(i <= 3 ? QStringLiteral("NULL") : QString::number((i - 1) / 3));
        MakeFile(Path("p.sqlite"), statements);
        TWindowSide w(Path("p.sqlite"));
        // Made without a parent widget, so the unique_ptr owns the dialog.
        std::unique_ptr<QPrintPreviewDialog> dialog(CreatePrintPreview(nullptr, &w.Table, TTreeTable{}));
        TTreePrint *print = PreviewReport(dialog.get());
        QVERIFY(print);
        QCOMPARE(print->Print()->RecordCount(), 150);
        const int pages = print->Report()->PageCount();
        QVERIFY2(pages >= 3, qPrintable(QString::number(pages)));
        auto *preview = dialog->findChild<QPrintPreviewWidget *>();
        QVERIFY(preview);
        // Asks the preview to lay out its pages without showing the dialog. Its page count must
        // then equal that of the report it was made from.
        preview->updatePreview();
        QCOMPARE(preview->pageCount(), pages);
        QCOMPARE(print->Layout().Headers.first()->Caption(), QStringLiteral("name")); // the tree column

        // its Export PDF button writes what it shows
        if (QStandardPaths::findExecutable(QStringLiteral("pdftotext")).isEmpty())
            QSKIP("poppler-utils (pdftotext) is not installed");
        QString suggested;
        // Stands in for the file dialog: it notes the name the preview suggests and answers with a
        // path in the test's folder.
        SetPdfFileChooser([&](QWidget *, const QString &s) {
            suggested = s;
            return Path("shown.pdf");
        });
        QAction *exportPdf = PreviewExportAction(dialog.get());
        QVERIFY(exportPdf);
        exportPdf->trigger();
        QVERIFY2(FErrors.isEmpty(), qPrintable(FErrors.join('\n')));
        // The suggested name is that of the table, not of the database file.
        QCOMPARE(QFileInfo(suggested).fileName(), QStringLiteral("nodes.pdf"));
        const QString text = PdfText(Path("shown.pdf"));
        // The pages as lines without the blank ones: first the title, then the column headers,
        // then the records.
        const QStringList lines = text.split('\n', Qt::SkipEmptyParts);
        QVERIFY2(lines.size() > 4, qPrintable(text));
        QCOMPARE(lines[0].simplified(), QStringLiteral("p.sqlite: nodes"));
        // The text column comes first as the tree column, and the key and parent columns go last,
        // although the table declares them first.
        QCOMPARE(lines[1].simplified(), QStringLiteral("name code id parent_id"));
        // Node 1 has no parent, so its line ends with its id. simplified() folds the blanks
        // between columns, which makes the comparison independent of column widths.
        QCOMPARE(lines[2].simplified(), QStringLiteral("Node 1 C1 1"));
        QVERIFY2(lines[3].simplified().startsWith(QStringLiteral("Node 4 C4 4 1")), qPrintable(lines[3]));
        // Uses the lines as they were, not simplified: the child must begin further right than its
        // parent.
        QVERIFY2(lines[3].indexOf("Node 4") > lines[2].indexOf("Node 1"), qPrintable(text)); // indented
        QVERIFY2(text.contains(QStringLiteral("Node 150")), qPrintable(text));
    }

    // The window's table in smart loading, on a record: the exports read
    // every record, and the table and its view stay where they were.
    void exports_wholeTable_keepCursor_data()
    {
        QTest::addColumn<bool>("pdf");
        QTest::newRow("csv") << false;
        QTest::newRow("pdf") << true;
    }
    void exports_wholeTable_keepCursor()
    {
        QFETCH(bool, pdf);
        if (pdf && QStandardPaths::findExecutable(QStringLiteral("pdftotext")).isEmpty())
            QSKIP("poppler-utils (pdftotext) is not installed");
        MakeFile(Path("s.sqlite"), kSample);
        TWindowSide w(Path("s.sqlite"));
        TDBTreeView view;
        // Set before the data source is attached, so the view works in smart loading from its
        // first record on.
        view.SetOptions(view.Options() + trSmartRecordLoad);
        view.SetKeyFieldName("id");
        view.SetParentFieldName("parent_id");
        view.SetListFieldName("name");
        view.SetDataSource(&w.Source);
        QVERIFY(w.Table.Locate("id", Variant(3)));
        QCOMPARE(view.Selected()->Text(), QStringLiteral("Pear"));
        // Attached after Locate, so the count starts at zero and holds just the moves made during
        // the export.
        TLinkSpy spy;
        spy.SetDataSource(&w.Source);

        QString error;
        const QString out = Path(pdf ? "out.pdf" : "out.csv");
        const bool ok = pdf ? ExportPdf(out, &w.Table, TTreeTable{}, &error) : ExportCsv(out, &w.Table, {}, &error);
        QVERIFY2(ok, qPrintable(error));
        // Table, view and linked controls are checked apart: the cursor could be restored while
        // the controls had still followed the walk, which the spy would show.
        QCOMPARE(w.Table.FieldByName("id")->AsInteger(), 3);
        QCOMPARE(view.Selected()->Text(), QStringLiteral("Pear"));
        QCOMPARE(spy.Scrolls, 0); // the controls did not follow the walk
        if (pdf) {
            const QString text = PdfText(out);
            for (const char *name : {"Fruit", "Apple", "Cox", "Pear", "Trees", "Oak"})
                QVERIFY2(text.contains(QLatin1String(name)), qPrintable(text));
            return;
        }
        // Depth first, so Cox (id 4) comes before Pear (id 3), and qmv$recno counts lines from 1
        // while qmv$level starts at 0. The notes with a comma are quoted, Nulls are empty, and all
        // lines end with CRLF.
        QCOMPARE(ReadText(out),
                 QStringLiteral("id,parent_id,name,code,amount,notes,qmv$level,qmv$recno,qmv$haschildren\r\n"
                                "1,,Fruit,F,1.5,,0,1,True\r\n"
                                "2,1,Apple,A,3.14159,\"crisp, red\",1,2,True\r\n"
                                "4,2,Cox,C,4.5,,2,3,False\r\n"
                                "3,1,Pear,P,3.5,,1,4,False\r\n"
                                "5,,Trees,T,5.5,,0,5,True\r\n"
                                "6,5,Oak,O,6.5,,1,6,False\r\n"));
    }

    void exports_refuseSourceFile_data()
    {
        QTest::addColumn<bool>("pdf");
        QTest::addColumn<QString>("target");
        // Targets the exports must refuse: the open database, the journal SQLite keeps beside it
        // under that name, and a folder, since "." resolves to the test's folder itself.
        QTest::newRow("csvOverSource") << false << "s.sqlite";
        QTest::newRow("pdfOverSource") << true << "s.sqlite";
        QTest::newRow("csvOverJournal") << false << "s.sqlite-journal";
        QTest::newRow("pdfOverFolder") << true << ".";
    }
    void exports_refuseSourceFile()
    {
        QFETCH(bool, pdf);
        QFETCH(QString, target);
        MakeFile(Path("s.sqlite"), kSample);
        // Taken before the export, to show afterwards that a refused export did not touch the
        // database.
        const QByteArray before = ReadText(Path("s.sqlite")).toUtf8();
        TWindowSide w(Path("s.sqlite"));
        QString error;
        const QString out = Path(target);
        const bool ok = pdf ? ExportPdf(out, &w.Table, {}, &error) : ExportCsv(out, &w.Table, {}, &error);
        QVERIFY(!ok);
        QVERIFY2(error.contains("refusing") || error.contains("is a directory"), qPrintable(error));
        QCOMPARE(ReadText(Path("s.sqlite")).toUtf8(), before);
    }

    // A write that stops part-way (a full disk) is a failure, and the file
    // that was there keeps its content; no temporary is left behind.
    void exports_failedWrite_keepsOldFile_data()
    {
        QTest::addColumn<bool>("pdf");
        QTest::newRow("csv") << false;
        QTest::newRow("pdf") << true;
    }
    void exports_failedWrite_keepsOldFile()
    {
        QFETCH(bool, pdf);
        QStringList statements{"CREATE TABLE nodes (id INTEGER PRIMARY KEY, parent_id INTEGER, name TEXT)"};
        // Each node sits under i / 2, with node 1 as the root. The names alone come to more than
        // 11000 bytes, so the CSV is sure to run into the 4096-byte limit below.
        for (int i = 1; i <= 400; ++i)
            statements << QStringLiteral("INSERT INTO nodes VALUES (%1, %2, 'A rather long name for node %1')")
                              .arg(i)
                              .arg(i == 1 ? QStringLiteral("NULL") : QString::number(i / 2));
        // Source and target have folders of their own. The listing of "out" then shows just what
        // the export left, with no database files among it.
        QDir().mkpath(Path("src"));
        MakeFile(Path("src/big.sqlite"), statements);
        TWindowSide w(Path("src/big.sqlite"), TTreeTable{"nodes", "id", "parent_id", "name", {}});
        QDir().mkpath(Path("out"));
        const QString out = Path(pdf ? "out/old.pdf" : "out/old.csv");
        {
            // In a block of its own, so the file is flushed and closed before the export tries to
            // replace it.
            QFile f(out);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("old content\n");
        }
        // The child works on its own copy of the memory, so its error text does not come back; the
        // exit code is all the test learns from it.
        const int rc = InChildWithFileLimit(4096, [&] {
            QString error;
            return pdf ? ExportPdf(out, &w.Table, {"nodes", "id", "parent_id", "name", {}}, &error)
                       : ExportCsv(out, &w.Table, {"nodes", "id", "parent_id", "name", {}}, &error);
        });
        // Exactly 1: the export noticed the failed write and answered false. A reported success
        // would give 0, a crash -1.
        QCOMPARE(rc, 1);
        QCOMPARE(ReadText(out), QStringLiteral("old content\n"));
        // The old file is the single entry, so a partly written temporary would show up here.
        QCOMPARE(QDir(Path("out")).entryList(QDir::Files), QStringList{QFileInfo(out).fileName()});
        // without the limit it is written whole
        QString error;
        // The limit was set in the child alone, so the same call now succeeds in this process and
        // replaces the old content.
        QVERIFY2(pdf ? ExportPdf(out, &w.Table, {"nodes", "id", "parent_id", "name", {}}, &error)
                     : ExportCsv(out, &w.Table, {"nodes", "id", "parent_id", "name", {}}, &error),
                 qPrintable(error));
        // 400 records and the header line.
        if (!pdf)
            QCOMPARE(ReadText(out).count("\r\n"), 401);
    }

    // A long export tells its progress and can be cancelled at each step:
    // nothing is written (the old file keeps its content, no temporary is
    // left), the window's table is back on its record, and the answer says
    // "cancelled", not an error.
    void exports_cancelled_writeNothing_data()
    {
        QTest::addColumn<bool>("pdf");
        QTest::addColumn<QString>("cancelAt"); // the step whose first call cancels
        // The rows cancel at different depths: while records are read, while CSV lines are
        // written, and at the second PDF page, when a first page has already been made.
        QTest::newRow("csvWhileReading") << false << kReadingStep;
        QTest::newRow("csvWhileWritingRows") << false << kWritingRowsStep;
        QTest::newRow("pdfWhileReading") << true << kReadingStep;
        QTest::newRow("pdfAtSecondPage") << true << "Writing page 2";
    }
    // The table holds 40000 nodes: 1 to 10 are roots, and a later i sits under i / 10, so 15 is
    // under 1. Cancelled at the given step, the export must leave file, folder and table as they
    // were.
    void exports_cancelled_writeNothing()
    {
        QFETCH(bool, pdf);
        QFETCH(QString, cancelAt);
        // More records than the fill reads between two reports.
        MakeFile(Path("big.sqlite"),
                 {"CREATE TABLE nodes (id INTEGER PRIMARY KEY, parent_id INTEGER, name TEXT)",
                  "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 40000) "
                  "INSERT INTO nodes SELECT i, CASE WHEN i <= 10 THEN NULL ELSE i / 10 END, 'Node ' || i FROM n"});
        const TTreeTable tree{"nodes", "id", "parent_id", "name", {}};
        TWindowSide w(Path("big.sqlite"), tree);
        // Away from the first record, so that a cursor merely reset to the start would be noticed.
        QVERIFY(w.Table.Locate("id", Variant(3)));
        QDir().mkpath(Path("out"));
        const QString out = Path(pdf ? "out/old.pdf" : "out/old.csv");
        {
            QFile f(out);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("old content\n");
        }
        QStringList steps; // each step once, in the order first told
        // The export goes on while this returns true. It answers false whenever the step to cancel
        // at is told, and the counts do not matter here.
        const TExportProgress progress = [&](const QString &Step, qint64, qint64) {
            if (!steps.contains(Step))
                steps << Step;
            return Step != cancelAt;
        };
        QString error;
        const bool ok = pdf ? ExportPdf(out, &w.Table, tree, &error, progress)
                            : ExportCsv(out, &w.Table, tree, &error, progress);
        QVERIFY(!ok);
        // Cancelling is told apart from failing by this exact text, because both make the export
        // return false.
        QCOMPARE(error, QString::fromLatin1(kExportCancelled));
        // The step that was cancelled is also the last new one told, so no further step was begun
        // after the refusal.
        QCOMPARE(steps.last(), cancelAt);
        if (cancelAt != kReadingStep)
            QCOMPARE(steps.first(), QString::fromLatin1(kReadingStep));
        QCOMPARE(ReadText(out), QStringLiteral("old content\n"));
        QCOMPARE(QDir(Path("out")).entryList(QDir::Files), QStringList{QFileInfo(out).fileName()});
        QCOMPARE(w.Table.FieldByName("id")->AsInteger(), 3);
        // The walk runs with the table's controls disabled. They must be enabled again on the
        // cancelled way out too, or the window would stop following its table.
        QVERIFY(!w.Table.ControlsDisabled());
        QVERIFY2(FErrors.isEmpty(), qPrintable(FErrors.join('\n')));
        if (pdf)
            return;
        // Not cancelled, the rows are told to the last.
        qint64 lastDone = -1, lastTotal = -1;
        // The same export with a progress that never cancels. The last report of the writing step
        // is kept, and it must have Done equal to Total, which is how a progress display knows
        // that the run has ended.
        QVERIFY2(ExportCsv(out, &w.Table, tree, &error, [&](const QString &Step, qint64 Done, qint64 Total) {
                     if (Step == QLatin1String(kWritingRowsStep))
                         std::tie(lastDone, lastTotal) = std::pair(Done, Total);
                     return true;
                 }),
                 qPrintable(error));
        QCOMPARE(lastDone, qint64(40000));
        QCOMPARE(lastTotal, qint64(40000));
        // 40000 records and the header line.
        QCOMPARE(ReadText(out).count("\r\n"), 40001);
    }

    // The preview's progress: a cancelled reading shows no preview; a
    // cancelled layout shows the pages laid out so far, and the next layout
    // the preview asks for runs to its end.
    void preview_cancelled_data()
    {
        QTest::addColumn<QString>("cancelAt");
        QTest::newRow("reading") << kReadingStep;
        QTest::newRow("layoutAtSecondPage") << "Laying out page 2";
    }
    void preview_cancelled()
    {
        QFETCH(QString, cancelAt);
        MakeFile(Path("big.sqlite"),
                 {"CREATE TABLE nodes (id INTEGER PRIMARY KEY, parent_id INTEGER, name TEXT)",
                  "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 20000) "
                  "INSERT INTO nodes SELECT i, CASE WHEN i <= 10 THEN NULL ELSE i / 10 END, 'Node ' || i FROM n"});
        const TTreeTable tree{"nodes", "id", "parent_id", "name", {}};
        TWindowSide w(Path("big.sqlite"), tree);
        // Both lambdas below refer to this flag, so changing it later changes what an already
        // built dialog is told. The dialog is declared after them and goes first.
        bool cancelling = true;
        // The preview asks the factory for a progress function. This one ignores the widget and
        // the title and refuses the chosen step while cancelling is set.
        const TProgressFactory factory = [&](QWidget *, const QString &) {
            return [&](const QString &Step, qint64, qint64) { return !(cancelling && Step == cancelAt); };
        };
        if (cancelAt == kReadingStep) {
            // With no records read there is nothing to show, so the call raises EAbort instead of
            // returning a dialog, and the table is back on its first record.
            QVERIFY_THROWS_EXCEPTION(EAbort, CreatePrintPreview(nullptr, &w.Table, tree, factory));
            QCOMPARE(w.Table.FieldByName("id")->AsInteger(), 1);
            return;
        }
        std::unique_ptr<QPrintPreviewDialog> dialog(CreatePrintPreview(nullptr, &w.Table, tree, factory));
        auto *preview = dialog->findChild<QPrintPreviewWidget *>();
        QVERIFY(preview);
        preview->updatePreview();
        // The layout was refused at page 2, so no more than two pages can be there. The preview
        // stays usable with them.
        QVERIFY2(preview->pageCount() <= 2, qPrintable(QString::number(preview->pageCount())));
        // The same dialog is asked again. More than two pages now show that the earlier cancel was
        // not kept for later layouts.
        cancelling = false;
        preview->updatePreview();
        QVERIFY2(preview->pageCount() > 2, qPrintable(QString::number(preview->pageCount())));
        QVERIFY2(FErrors.isEmpty(), qPrintable(FErrors.join('\n')));
    }

    // The progress dialog: a Cancel holds until the run ends (Done reaching
    // Total), which hides the dialog and lets the next run go on; a parent
    // that deletes the dialog first leaves the progress usable.
    void progressDialog_cancelHoldsUntilRunEnds()
    {
        // The returned function is called as an export would call it: step, done, total. True
        // means go on.
        QWidget parent;
        parent.show();
        const TExportProgress progress = ProgressDialog(&parent, "Work");
        QVERIFY(progress("Step", 1, 10));
        // The dialog is a child of the given widget, which is how it can be found here after the
        // first report.
        auto *dialog = parent.findChild<QProgressDialog *>();
        QVERIFY(dialog);
        dialog->cancel();
        // The refusal does not depend on the step: a run that goes from one step to another stays
        // cancelled.
        QVERIFY(!progress("Step", 2, 10));
        QVERIFY(!progress("Other step", 0, 10));
        // Done equal to Total ends the run, so the answer is true again even though Cancel was
        // pressed. The last call shows that the next run starts afresh.
        QVERIFY(progress("Step", 10, 10));
        QVERIFY(!dialog->isVisible());
        QVERIFY(progress("Step", 1, 10));

        auto *owner = new QWidget;
        TExportProgress orphaned = ProgressDialog(owner, "Work");
        QVERIFY(orphaned("Step", 1, 10));
        delete owner; // takes the dialog along
        // The progress function outlives the dialog. It must notice that the dialog is gone and
        // let the work go on, and releasing the function afterwards must not touch the deleted
        // dialog either.
        QVERIFY(orphaned("Step", 2, 10));
        orphaned = nullptr;
    }

    // The table itself is opened with the right layout; the wrong parent column is given to the
    // export alone. It must be reported by table and column name before a file is created.
    void exports_missingTreeField_isReported()
    {
        MakeFile(Path("s.sqlite"), kSample);
        TWindowSide w(Path("s.sqlite"));
        TTreeTable wrong;
        wrong.ParentField = "up";
        QString error;
        QVERIFY(!ExportCsv(Path("x.csv"), &w.Table, wrong, &error));
        QCOMPARE(error, QStringLiteral("Table 'nodes' has no column 'up'"));
        QVERIFY(!QFileInfo::exists(Path("x.csv")));
    }
};

// As the Q_OBJECT class is declared in this source file, its moc output is included right after
// the generated main.
QTEST_MAIN(tst_LookPrint)
#include "tst_lookprint.moc"
