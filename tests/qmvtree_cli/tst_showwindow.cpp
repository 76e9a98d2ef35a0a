// The window of `qmvtree show`, built in process over a small SQLite file and
// driven as a user drives it: keys, buttons, slow clicks and mouse drags.
// What it did is read back from the file through a separate connection, and
// then from a second window opened on the file (a restart of the program).
#include "apps/qmvtree/dragpane.h"
#include "apps/qmvtree/recordpane.h"
#include "apps/qmvtree/showwindow.h"
#include "dbtree/tdbtreeview.h"
#include "platform/db/tdataset.h"
#include "platform/widgets/messagedlg.h"
#include "platform/widgets/tdragmanager.h"
#include "platform/widgets/tinplaceedit.h"

#include <QApplication>
#include <QCryptographicHash>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QtTest>

#include <map>
#include <memory>

using namespace qmv;

namespace {

// Fruit(Apple(Cox),Pear),Trees(Oak): keys 1..6, and a code and an amount
// per record that a transfer must carry along.
const char *const kRows[] = {
    "(1, NULL, 'Fruit', 'F', 1.5, NULL)", "(2, 1, 'Apple', 'A', 2.5, 'crisp')", "(3, 1, 'Pear', 'P', 3.5, NULL)",
    "(4, 2, 'Cox', 'C', 4.5, NULL)",      "(5, NULL, 'Trees', 'T', 5.5, NULL)", "(6, 5, 'Oak', 'O', 6.5, NULL)"};

// Statements on the file through a connection of the test's own.
class TFileConnection
{
public:
    explicit TFileConnection(const QString &File) : FName(QStringLiteral("check-%1").arg(++FCounter))
    {
        QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", FName);
        db.setDatabaseName(File);
        db.open();
    }
    ~TFileConnection()
    {
        {
            QSqlDatabase db = QSqlDatabase::database(FName, false);
            db.close();
        }
        QSqlDatabase::removeDatabase(FName);
    }
    QSqlDatabase Db() const { return QSqlDatabase::database(FName, false); }
    bool Exec(const QString &Sql)
    {
        QSqlQuery q(Db());
        return q.exec(Sql);
    }

private:
    QString FName;
    static inline int FCounter = 0;
};

void WriteFixture(const QString &File)
{
    TFileConnection c(File);
    QVERIFY(c.Exec("CREATE TABLE nodes (id INTEGER PRIMARY KEY, parent_id INTEGER, name TEXT, code TEXT, "
                   "amount NUMERIC, notes TEXT)"));
    QVERIFY(c.Exec("CREATE INDEX nodes_parent ON nodes(parent_id)"));
    QStringList rows;
    for (const char *r : kRows)
        rows << QLatin1String(r);
    QVERIFY(c.Exec("INSERT INTO nodes VALUES " + rows.join(", ")));
}

struct TRow
{
    qint64 Parent; // 0: NULL
    QString Name, Code;
    double Amount;
};

std::map<qint64, TRow> ReadRows(const QString &File)
{
    std::map<qint64, TRow> rows;
    TFileConnection c(File);
    QSqlQuery q(c.Db());
    if (!q.exec("SELECT id, parent_id, name, code, amount FROM nodes"))
        qWarning() << q.lastError().text();
    while (q.next())
        rows[q.value(0).toLongLong()] = {q.value(1).isNull() ? 0 : q.value(1).toLongLong(), q.value(2).toString(),
                                         q.value(3).toString(), q.value(4).toDouble()};
    return rows;
}

// The table as a tree of names, children by name: "Fruit(Apple(Cox),Pear)".
// A record whose parent is missing or itself stands at the top; a cycle
// shows as "!" where it closes.
QString TreeOfFile(const QString &File)
{
    const std::map<qint64, TRow> rows = ReadRows(File);
    std::multimap<qint64, qint64> children; // parent -> child, at the top 0
    for (const auto &[id, row] : rows)
        children.emplace(row.Parent && row.Parent != id && rows.count(row.Parent) ? row.Parent : 0, id);
    std::function<QString(qint64, int)> dump = [&](qint64 parent, int depth) {
        QStringList parts;
        auto [from, to] = children.equal_range(parent);
        for (auto it = from; it != to; ++it) {
            QString s = rows.at(it->second).Name;
            if (depth > 50)
                return QStringLiteral("!");
            if (children.count(it->second))
                s += "(" + dump(it->second, depth + 1) + ")";
            parts << s;
        }
        parts.sort();
        return parts.join(',');
    };
    return dump(0, 0);
}

QByteArray Checksum(const QString &File)
{
    QFile f(File);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha256);
}

// The item of record Key in a view (it must be loaded).
TTreeNode *ItemOf(TDBTreeView *View, qint64 Key)
{
    TTreeNode *node = View->DBTreeNodes()->GetTreeNode(Variant(Key));
    if (node)
        node->MakeVisible();
    return node;
}

QPoint CenterOf(TTreeNode *Node)
{
    const TRect r = Node->DisplayRect(true);
    return QPoint((r.Left + r.Right) / 2, (r.Top + r.Bottom) / 2);
}

TInplaceEdit *OpenEditor(TDBTreeView *View)
{
    if (!View->IsEditing())
        return nullptr;
    for (TInplaceEdit *e : View->findChildren<TInplaceEdit *>())
        if (e->isVisible())
            return e;
    return nullptr;
}

// Replaces the text of the open label editor by typing, then Enter.
void TypeName(TDBTreeView *View, const QString &Text)
{
    TInplaceEdit *editor = OpenEditor(View);
    QVERIFY2(editor, "no label editor is open");
    editor->selectAll();
    QTest::keyClicks(editor, Text);
    QTest::keyClick(editor, Qt::Key_Return);
    QTRY_VERIFY(!View->IsEditing());
}

// A mouse drag from one item to another (views may differ), Ctrl held at the
// drop for a copy.
void Drag(TDBTreeView *From, TTreeNode *Source, TDBTreeView *To, TTreeNode *Target, bool Copy)
{
    QWidget *fromArea = From->ClientWidget();
    QWidget *toArea = To->ClientWidget();
    const QPoint from = CenterOf(Source);
    QTest::mouseMove(fromArea, from);
    QTest::mousePress(fromArea, Qt::LeftButton, {}, from);
    QTest::mouseEvent(QTest::MouseMove, fromArea, Qt::NoButton, {},
                      from + QPoint(QApplication::startDragDistance() + 2, 0));
    QVERIFY(TDragManager::Running());
    const QPoint at = CenterOf(Target);
    QTest::mouseEvent(QTest::MouseMove, toArea, Qt::NoButton, {}, at);
    const Qt::KeyboardModifiers mods = Copy ? Qt::ControlModifier : Qt::NoModifier;
    if (Copy)
        QTest::keyPress(toArea, Qt::Key_Control, Qt::ControlModifier);
    QTest::mouseRelease(toArea, Qt::LeftButton, mods, at);
    if (Copy)
        QTest::keyRelease(toArea, Qt::Key_Control);
    QVERIFY(!TDragManager::Running());
}

} // namespace

class TstShowWindow : public QObject
{
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> FDir;
    QString FFile;
    QStringList FQuestions;      // what the message boxes said, in order
    int FAnswer = mrOk;          // how the test answers a question
    TMessageDlgFunc FOldDialog;

    std::unique_ptr<TShowWindow> Open(bool Smart = false, bool ReadOnly = false)
    {
        TShowOptions o;
        o.FileName = FFile;
        o.Smart = Smart;
        o.ReadOnly = ReadOnly;
        auto w = std::make_unique<TShowWindow>(o);
        w->show();
        QApplication::setActiveWindow(w.get());
        if (!QTest::qWaitForWindowActive(w.get()))
            qWarning("the window did not become active");
        w->MainView()->FullExpand();
        w->SecondView()->FullExpand();
        return w;
    }
    // Closes the window as the user does (a pending edit is posted) and
    // frees it: the connection to the file is gone afterwards.
    void Close(std::unique_ptr<TShowWindow> &W)
    {
        QVERIFY(W->close());
        QApplication::processEvents();
        W.reset();
    }
    // What the records of a window show after a restart: the tree of its
    // main view as texts, children sorted.
    static QString TreeOfView(TDBTreeView *View)
    {
        std::function<QString(TTreeNode *)> dump = [&](TTreeNode *first) {
            QStringList parts;
            for (TTreeNode *n = first; n; n = n->GetNextSibling()) {
                QString s = n->Text().section(QStringLiteral(" - "), 1); // the name after the code
                if (n->GetFirstChild())
                    s += "(" + dump(n->GetFirstChild()) + ")";
                parts << s;
            }
            parts.sort();
            return parts.join(',');
        };
        return dump(View->Items()->GetFirstNode());
    }
    QString TreeAfterRestart()
    {
        TShowOptions o;
        o.FileName = FFile;
        TShowWindow again(o);
        again.MainView()->FullExpand();
        return TreeOfView(again.MainView());
    }

private slots:
    void initTestCase()
    {
        FOldDialog = SetMessageDlgFunc([this](const QString &Msg, TMsgDlgType, TMsgDlgButtons Buttons, int) {
            FQuestions << Msg;
            return Buttons.Contains(mbOK) && Buttons.Contains(mbCancel) ? FAnswer : int(mrOk);
        });
    }
    void cleanupTestCase() { SetMessageDlgFunc(FOldDialog); }
    void init()
    {
        FDir = std::make_unique<QTemporaryDir>();
        QVERIFY(FDir->isValid());
        FFile = FDir->filePath("tree.sqlite");
        WriteFixture(FFile);
        FQuestions.clear();
        FAnswer = mrOk;
    }
    void cleanup() { FDir.reset(); }

    // A new child from the Insert key or the button, named in its label
    // editor: one record under the selected one, with the next key, kept
    // after a restart.
    void insertChild_writesNamedRecord_data()
    {
        QTest::addColumn<QString>("how");
        QTest::addColumn<bool>("smart");
        QTest::newRow("insertKey") << "key" << false;
        QTest::newRow("button") << "button" << false;
        QTest::newRow("insertKeySmart") << "key" << true;
    }
    void insertChild_writesNamedRecord()
    {
        QFETCH(QString, how);
        QFETCH(bool, smart);
        auto w = Open(smart);
        TDBTreeView *view = w->MainView();
        TTreeNode *pear = ItemOf(view, 3);
        QVERIFY(pear);
        pear->SetSelected(true);
        view->setFocus();
        if (how == "key")
            QTest::keyClick(view->ClientWidget(), Qt::Key_Insert);
        else
            w->InsertButton()->click();
        TypeName(view, "Williams");
        QCOMPARE(w->Errors(), QStringList());
        Close(w);

        const std::map<qint64, TRow> rows = ReadRows(FFile);
        QCOMPARE(int(rows.size()), 7);
        QVERIFY(rows.count(7));
        QCOMPARE(rows.at(7).Parent, 3);
        QCOMPARE(rows.at(7).Name, QStringLiteral("Williams"));
        const QString expected = "Fruit(Apple(Cox),Pear(Williams)),Trees(Oak)";
        QCOMPARE(TreeOfFile(FFile), expected);
        QCOMPARE(TreeAfterRestart(), expected);
    }

    // Renaming in place: F2, a slow second click on the selected label, and
    // the button each open the editor; Enter writes the name.
    void rename_writesName_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("f2") << "f2";
        QTest::newRow("slowClick") << "click";
        QTest::newRow("button") << "button";
    }
    void rename_writesName()
    {
        QFETCH(QString, how);
        auto w = Open();
        TDBTreeView *view = w->MainView();
        QVERIFY(!view->ReadOnly());
        TTreeNode *oak = ItemOf(view, 6);
        QVERIFY(oak);
        oak->SetSelected(true);
        view->setFocus();
        if (how == "f2") {
            QTest::keyClick(view->ClientWidget(), Qt::Key_F2);
        } else if (how == "button") {
            w->RenameButton()->click();
        } else {
            QTest::mouseClick(view->ClientWidget(), Qt::LeftButton, {}, CenterOf(oak));
            QTRY_VERIFY(view->IsEditing());
        }
        QVERIFY(view->IsEditing());
        // The editor holds the name alone, not the code before it.
        QCOMPARE(OpenEditor(view)->text(), QStringLiteral("Oak"));
        TypeName(view, "Holm Oak");
        QCOMPARE(oak->Text(), QStringLiteral("O - Holm Oak"));
        Close(w);
        QCOMPARE(ReadRows(FFile).at(6).Name, QStringLiteral("Holm Oak"));
        QCOMPARE(ReadRows(FFile).at(6).Code, QStringLiteral("O"));
        QCOMPARE(TreeAfterRestart(), QStringLiteral("Fruit(Apple(Cox),Pear),Trees(Holm Oak)"));
    }

    // Delete, by key and by button, asks first; OK removes the subtree from
    // the file, Cancel changes no byte of it.
    void delete_asksThenRemovesSubtree_data()
    {
        QTest::addColumn<QString>("how");
        QTest::addColumn<int>("answer");
        QTest::addColumn<QString>("tree");
        QTest::newRow("deleteKeyOk") << "key" << int(mrOk) << "Fruit(Pear),Trees(Oak)";
        QTest::newRow("buttonOk") << "button" << int(mrOk) << "Fruit(Pear),Trees(Oak)";
        QTest::newRow("buttonCancel") << "button" << int(mrCancel) << "Fruit(Apple(Cox),Pear),Trees(Oak)";
        // The record panel's Delete deleted the record alone, unasked, and
        // left its child at the top level.
        QTest::newRow("recordPaneOk") << "pane" << int(mrOk) << "Fruit(Pear),Trees(Oak)";
        QTest::newRow("recordPaneCancel") << "pane" << int(mrCancel) << "Fruit(Apple(Cox),Pear),Trees(Oak)";
    }
    void delete_asksThenRemovesSubtree()
    {
        QFETCH(QString, how);
        QFETCH(int, answer);
        QFETCH(QString, tree);
        const QByteArray before = Checksum(FFile);
        FAnswer = answer;
        auto w = Open();
        TDBTreeView *view = w->MainView();
        ItemOf(view, 2)->SetSelected(true);
        view->setFocus();
        if (how == "key")
            QTest::keyClick(view->ClientWidget(), Qt::Key_Delete);
        else if (how == "pane")
            w->RecordPane()->findChild<QPushButton *>(QStringLiteral("Delete"))->click();
        else
            w->DeleteButton()->click();
        QCOMPARE(FQuestions, QStringList{"Do you want to delete the item \"A - Apple\""});
        QCOMPARE(w->Errors(), QStringList());
        Close(w);
        QCOMPARE(TreeOfFile(FFile), tree);
        if (answer == mrCancel)
            QCOMPARE(Checksum(FFile), before);
        else
            QCOMPARE(int(ReadRows(FFile).count(4)), 0); // the child went with its parent
    }

    // A drag inside the main view writes the moved record's parent only; a
    // Ctrl drag writes new records for the subtree with the sources' values.
    void dragInMainView_writesFile_data()
    {
        QTest::addColumn<bool>("copy");
        QTest::addColumn<bool>("smart");
        QTest::addColumn<QString>("tree");
        QTest::newRow("move") << false << false << "Fruit(Pear),Trees(Apple(Cox),Oak)";
        QTest::newRow("ctrlCopy") << true << false << "Fruit(Apple(Cox),Pear),Trees(Apple(Cox),Oak)";
        QTest::newRow("ctrlCopySmart") << true << true << "Fruit(Apple(Cox),Pear),Trees(Apple(Cox),Oak)";
    }
    void dragInMainView_writesFile()
    {
        QFETCH(bool, copy);
        QFETCH(bool, smart);
        QFETCH(QString, tree);
        auto w = Open(smart);
        TDBTreeView *view = w->MainView();
        TTreeNode *apple = ItemOf(view, 2);
        apple->SetSelected(true);
        view->setFocus();
        Drag(view, apple, view, ItemOf(view, 5), copy);
        QApplication::processEvents();
        QCOMPARE(w->Errors(), QStringList());
        Close(w);
        QCOMPARE(TreeOfFile(FFile), tree);
        const std::map<qint64, TRow> rows = ReadRows(FFile);
        if (!copy) {
            QCOMPARE(rows.at(2).Parent, 5);
            QCOMPARE(rows.at(4).Parent, 2); // the child keeps its parent value
        } else {
            QCOMPARE(int(rows.size()), 8);
            QCOMPARE(rows.at(2).Parent, 1); // the source stays
            // The copies take keys no record had, in the order of the subtree.
            QCOMPARE(rows.at(7).Name, QStringLiteral("Apple"));
            QCOMPARE(rows.at(7).Parent, 5);
            QCOMPARE(rows.at(8).Name, QStringLiteral("Cox"));
            QCOMPARE(rows.at(8).Parent, 7);
        }
        QCOMPARE(TreeAfterRestart(), tree);
    }

    // Between the two data-aware views: a drag moves the subtree, a Ctrl drag
    // copies it, and every column travels along; the other view shows the
    // change at once.
    void dragBetweenViews_writesFile_data()
    {
        QTest::addColumn<bool>("copy");
        QTest::addColumn<QString>("tree");
        QTest::newRow("move") << false << "Fruit(Pear),Trees(Apple(Cox),Oak)";
        QTest::newRow("ctrlCopy") << true << "Fruit(Apple(Cox),Pear),Trees(Apple(Cox),Oak)";
    }
    void dragBetweenViews_writesFile()
    {
        QFETCH(bool, copy);
        QFETCH(QString, tree);
        auto w = Open();
        TDBTreeView *main = w->MainView();
        TDBTreeView *second = w->SecondView();
        QCOMPARE(w->SideTabs()->currentIndex(), 0); // the second view is in front
        ItemOf(main, 2)->SetSelected(true);
        main->setFocus();
        Drag(main, ItemOf(main, 2), second, ItemOf(second, 5), copy);
        QApplication::processEvents();
        QCOMPARE(w->Errors(), QStringList());
        main->FullExpand();
        second->FullExpand();
        QCOMPARE(TreeOfView(main), tree);
        QCOMPARE(TreeOfView(second), tree);
        Close(w);
        QCOMPARE(TreeOfFile(FFile), tree);
        // The moved or copied Apple has its code, amount and notes.
        int apples = 0;
        for (const auto &[id, row] : ReadRows(FFile))
            if (row.Name == QLatin1String("Apple")) {
                ++apples;
                QCOMPARE(row.Code, QStringLiteral("A"));
                QCOMPARE(row.Amount, 2.5);
            }
        QCOMPARE(apples, copy ? 2 : 1);
        QCOMPARE(TreeAfterRestart(), tree);
    }

    // A write the database refuses is shown to the user, and the file keeps
    // what it had.
    void writeError_isShown_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<QString>("message");
        QTest::newRow("lockedDatabase_insert") << "locked" << "locked";
        QTest::newRow("triggerRefusesRename") << "trigger" << "names are frozen";
    }
    void writeError_isShown()
    {
        QFETCH(QString, fault);
        QFETCH(QString, message);
        if (fault == "trigger") {
            TFileConnection c(FFile);
            QVERIFY(c.Exec("CREATE TRIGGER frozen BEFORE UPDATE OF name ON nodes "
                           "BEGIN SELECT RAISE(ABORT, 'names are frozen'); END"));
        }
        const QString treeBefore = TreeOfFile(FFile);
        auto w = Open();
        TDBTreeView *view = w->MainView();
        ItemOf(view, 3)->SetSelected(true);
        view->setFocus();
        std::unique_ptr<TFileConnection> lock;
        if (fault == "locked") {
            lock = std::make_unique<TFileConnection>(FFile);
            QVERIFY(lock->Exec("BEGIN EXCLUSIVE"));
            QTest::keyClick(view->ClientWidget(), Qt::Key_Insert);
            if (view->IsEditing())
                TypeName(view, "Williams");
        } else {
            QTest::keyClick(view->ClientWidget(), Qt::Key_F2);
            TypeName(view, "Conference");
            ItemOf(view, 6)->SetSelected(true); // moving on posts the edit
        }
        QApplication::processEvents();
        QVERIFY2(!w->Errors().isEmpty(), "no error was reported");
        QVERIFY2(w->Errors().join('\n').contains(message), qPrintable(w->Errors().join('\n')));
        QTRY_VERIFY(!FQuestions.isEmpty()); // the message box came up
        QVERIFY2(FQuestions.last().contains(message), qPrintable(FQuestions.last()));
        QVERIFY(w->StatusLabel()->text().contains(message));
        lock.reset();
        // The refused edit is given up, so that the window can close.
        if (w->DataSet()->State() != dsBrowse)
            w->DataSet()->Cancel();
        Close(w);
        QCOMPARE(TreeOfFile(FFile), treeBefore);
    }

    // Read-only: no button, key, slow click or drag changes anything, the
    // window says why, and the file keeps every byte.
    void readOnly_actionsOffAndFileUntouched()
    {
        const QByteArray before = Checksum(FFile);
        auto w = Open(false, true);
        QVERIFY(w->IsReadOnly());
        QVERIFY2(w->StatusLabel()->text().contains("read-only"), qPrintable(w->StatusLabel()->text()));
        for (QPushButton *b : {w->InsertButton(), w->RenameButton(), w->DeleteButton()})
            QVERIFY2(!b->isEnabled(), qPrintable(b->text()));
        for (const char *name : {"Insert", "Delete", "Post", "Cancel"})
            QVERIFY2(!w->RecordPane()->findChild<QPushButton *>(name)->isEnabled(), name);
        QVERIFY(w->RecordPane()->Editor("name")->isReadOnly());
        TDBTreeView *main = w->MainView();
        TDBTreeView *second = w->SecondView();
        for (TDBTreeView *view : {main, second}) {
            QVERIFY(view->ReadOnly());
            QCOMPARE(view->DragMode(), dmManual);
        }
        TTreeNode *apple = ItemOf(main, 2);
        apple->SetSelected(true);
        main->setFocus();
        for (Qt::Key key : {Qt::Key_Insert, Qt::Key_F2, Qt::Key_Delete})
            QTest::keyClick(main->ClientWidget(), key);
        QTest::mouseClick(main->ClientWidget(), Qt::LeftButton, {}, CenterOf(apple));
        QTest::qWait(QApplication::doubleClickInterval() + 100);
        QVERIFY(!main->IsEditing());
        // No drag starts: the pointer moves over the other view and lets go.
        const QPoint from = CenterOf(apple);
        QTest::mousePress(main->ClientWidget(), Qt::LeftButton, {}, from);
        QTest::mouseEvent(QTest::MouseMove, main->ClientWidget(), Qt::NoButton, {}, from + QPoint(20, 20));
        QVERIFY(!TDragManager::Running());
        QTest::mouseRelease(main->ClientWidget(), Qt::LeftButton, {}, from + QPoint(20, 20));
        QCOMPARE(w->InsertChild(), nullptr);
        QVERIFY(!w->RenameSelected());
        w->DeleteSelected();
        QCOMPARE(FQuestions, QStringList());
        QCOMPARE(main->Items()->Count(), 6);
        QCOMPARE(w->Errors(), QStringList());
        Close(w);
        QCOMPARE(Checksum(FFile), before);
        QVERIFY(!QFile::exists(FFile + "-journal"));
    }
};

QTEST_MAIN(TstShowWindow)
#include "tst_showwindow.moc"
