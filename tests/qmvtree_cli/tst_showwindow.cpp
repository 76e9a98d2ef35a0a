// The window of `qmvtree show`, built in process over a small SQLite file and
// driven as a user drives it: keys, buttons, slow clicks and mouse drags.
// What it did is read back from the file through a separate connection, and
// then from a second window opened on the file (a restart of the program).
#include "fileconnection.h"
#include "apps/qmvtree/dragpane.h"
#include "apps/qmvtree/lookuppage.h"
#include "apps/qmvtree/printpreview.h"
#include "apps/qmvtree/recordpane.h"
#include "apps/qmvtree/showwindow.h"
#include "apps/qmvtree/windowdialogs.h"
#include "dbtree/tdbtreeview.h"
#include "platform/db/tdataset.h"
#include "platform/db/tdatasource.h"
#include "platform/db/tmemdataset.h"
#include "platform/sql/tsqlbackgroundcount.h"
#include "platform/widgets/messagedlg.h"
#include "platform/widgets/tdragmanager.h"
#include "platform/widgets/tinplaceedit.h"
#include "pgserver.h"

#include <QAction>
#include <QApplication>
#include <QDirIterator>
#include <QMenu>
#include <QPrintPreviewDialog>
#include <QSplitter>
#include <QStatusBar>
#include <QSpinBox>
#include <QCryptographicHash>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSqlDatabase>
#include <QSqlError>
#include <QScopeGuard>
#include <QSettings>
#include <QSqlQuery>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QtTest>

#include <QElapsedTimer>
#include <QTimer>

#include <map>
#include <optional>
#include <memory>

using namespace qmv;

namespace {

// Fruit(Apple(Cox),Pear),Trees(Oak): keys 1..6, and a code and an amount
// per record that a transfer must carry along.
const char *const kRows[] = {
    "(1, NULL, 'Fruit', 'F', 1.5, NULL)", "(2, 1, 'Apple', 'A', 2.5, 'crisp')", "(3, 1, 'Pear', 'P', 3.5, NULL)",
    "(4, 2, 'Cox', 'C', 4.5, NULL)",      "(5, NULL, 'Trees', 'T', 5.5, NULL)", "(6, 5, 'Oak', 'O', 6.5, NULL)"};

using qmv::test::TFileConnection;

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

// Counts the events of one type a widget gets.
class TEventCounter : public QObject
{
public:
    TEventCounter(QObject *Watched, QEvent::Type Type, int &Count) : FType(Type), FCount(Count)
    {
        Watched->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject *, QEvent *Event) override
    {
        if (Event->type() == FType)
            ++FCount;
        return false;
    }

private:
    QEvent::Type FType;
    int &FCount;
};

} // namespace

class TstShowWindow : public QObject
{
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> FDir;
    std::unique_ptr<QTemporaryDir> FSettingsDir; // the window's settings, never the user's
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
        return w;
    }
    // Brings the second view's tab to the front, which loads the view.
    static void ShowSecond(TShowWindow *W)
    {
        QVERIFY(!W->SecondViewLoaded());
        W->ShowSecondView();
        QVERIFY(W->SecondViewLoaded());
        W->SecondView()->FullExpand();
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

    // The window's own questions, answered by the test; what was asked.
    QStringList FAsked;
    QString FOpenAnswer;      // the file the open question answers; empty: cancel
    QString FSaveAnswer;      // the file the save question answers; empty: cancel
    QString FKeyAnswer;       // the key the go-to question answers
    TServerLogin FLoginAnswer; // the server the connect question answers
    bool FLoginGiven = false; // false: the connect question is cancelled
    int FTableAnswer = 0;     // the table chosen when a source has several
    QString FTableByName;     // when set, the table of this name is chosen instead
    TWindowDialogs Answers()
    {
        TWindowDialogs d;
        d.OpenFileName = [this](QWidget *, const QString &Caption, const QString &) {
            FAsked << "open: " + Caption;
            return FOpenAnswer;
        };
        d.SaveFileName = [this](QWidget *, const QString &Caption, const QString &, const QString &Suggested) {
            FAsked << QStringLiteral("save: %1 (%2)").arg(Caption, Suggested);
            return FSaveAnswer;
        };
        d.ServerLogin = [this](QWidget *, TServerLogin &Login) {
            FAsked << "login";
            if (FLoginGiven)
                Login = FLoginAnswer;
            return FLoginGiven;
        };
        d.AskPassword = [this](QWidget *, const QString &Source, QString &Password) {
            FAsked << "password: " + Source;
            Password = FLoginAnswer.Password;
            return FLoginGiven;
        };
        d.ChooseTable = [this](QWidget *, const QString &, const QList<TTreeTable> &Tables) {
            QStringList names;
            for (const TTreeTable &t : Tables)
                names << t.Table;
            FAsked << "table: " + names.join(',');
            return FTableByName.isEmpty() ? FTableAnswer : int(names.indexOf(FTableByName));
        };
        d.AskKey = [this](QWidget *, const QString &KeyField, QString &Key) {
            FAsked << "key: " + KeyField;
            Key = FKeyAnswer;
            return true;
        };
        d.Progress = [this](QWidget *, const QString &Title) {
            return [this, Title](const QString &Step, qint64, qint64) {
                FProgressSteps << Title + ": " + Step;
                return !FCancelProgress;
            };
        };
        return d;
    }
    QStringList FProgressSteps; // what the progress of the window's work was told
    bool FCancelProgress = false; // the progress answers "cancel"

    std::unique_ptr<TShowWindow> OpenAnswered(bool Smart = false)
    {
        auto w = Open(Smart);
        w->SetDialogs(Answers());
        return w;
    }
    // Every byte the window wrote into its settings folder.
    QByteArray SettingsBytes() const
    {
        QByteArray all;
        QDirIterator it(FSettingsDir->path(), QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            QFile f(it.next());
            if (f.open(QIODevice::ReadOnly))
                all += f.readAll();
        }
        return all;
    }
    // The texts of a view as a tree, children sorted: "Ada(Bob(Cy),Dee)".
    static QString TextsOfView(TDBTreeView *View)
    {
        std::function<QString(TTreeNode *)> dump = [&](TTreeNode *first) {
            QStringList parts;
            for (TTreeNode *n = first; n; n = n->GetNextSibling()) {
                QString s = n->Text();
                if (n->GetFirstChild())
                    s += "(" + dump(n->GetFirstChild()) + ")";
                parts << s;
            }
            parts.sort();
            return parts.join(',');
        };
        return dump(View->Items()->GetFirstNode());
    }
    // A table of another layout than the sample's: text keys, other names,
    // no code or amount.
    QString WriteStaffFile()
    {
        const QString file = FDir->filePath("staff.db");
        TFileConnection c(file);
        c.Exec("CREATE TABLE staff (emp_code TEXT PRIMARY KEY, boss TEXT REFERENCES staff(emp_code), full_name TEXT NOT NULL, room INTEGER)");
        c.Exec("INSERT INTO staff VALUES ('A1', NULL, 'Ada', 101), ('B2', 'A1', 'Bob', 102), "
               "('C3', 'B2', 'Cy', NULL), ('D4', 'A1', 'Dee', 104)");
        return file;
    }
    static TShowOptions StaffOptions(const QString &File)
    {
        TShowOptions o;
        o.FileName = File;
        o.Tree.Table = "staff";
        o.Tree.KeyField = "emp_code";
        o.Tree.ParentField = "boss";
        o.Tree.ListField = "full_name";
        o.Tree.DisplayFields = {};
        return o;
    }

private slots:
    // A panel made over a dataset that is already open showed empty boxes
    // until the first change of record: its links were made before their
    // handlers.
    void recordPaneOnOpenDataSet_showsCurrentRecord()
    {
        TMemDataSet ds;
        ds.FieldDefs().Add("id", ftInteger);
        ds.FieldDefs().Add("name", ftString, 20);
        ds.CreateDataSet();
        ds.AppendRecord({7, Variant("Seven")});
        ds.First();
        TDataSource source;
        source.SetDataSet(&ds);
        TRecordPane pane(&source, {"id", "name"}, "id");
        QCOMPARE(pane.Editor("id")->text(), QString("7"));
        QCOMPARE(pane.Editor("name")->text(), QString("Seven"));
    }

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
        FSettingsDir = std::make_unique<QTemporaryDir>();
        QVERIFY(FSettingsDir->isValid());
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, FSettingsDir->path());
        FFile = FDir->filePath("tree.sqlite");
        WriteFixture(FFile);
        FQuestions.clear();
        FAnswer = mrOk;
        FAsked.clear();
        FOpenAnswer.clear();
        FSaveAnswer.clear();
        FKeyAnswer.clear();
        FLoginAnswer = TServerLogin();
        FLoginGiven = false;
        FTableAnswer = 0;
        FTableByName.clear();
        FProgressSteps.clear();
        FCancelProgress = false;
    }
    void cleanup()
    {
        FDir.reset();
        FSettingsDir.reset();
    }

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
            w->InsertAction()->trigger();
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
            w->RenameAction()->trigger();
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
            w->DeleteAction()->trigger();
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
        ShowSecond(w.get());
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
        for (QAction *a : {w->InsertAction(), w->RenameAction(), w->DeleteAction()})
            QVERIFY2(!a->isEnabled(), qPrintable(a->text()));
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

    // A table of another layout (text keys, other names, no code): the tree,
    // the record panel's columns and an edit all follow the table.
    void otherLayout_treePanelAndEditFollowTheTable()
    {
        const QString staff = WriteStaffFile();
        auto w = OpenAnswered();
        QVERIFY(w->Reopen(StaffOptions(staff)));
        QCOMPARE(w->Errors(), QStringList());
        TDBTreeView *view = w->MainView();
        view->FullExpand();
        QCOMPARE(TextsOfView(view), QStringLiteral("Ada(Bob(Cy),Dee)"));
        for (const char *column : {"emp_code", "boss", "full_name", "room"})
            QVERIFY2(w->RecordPane()->Editor(column), column);
        QVERIFY(!w->RecordPane()->Editor("amount"));
        QVERIFY2(w->StatusLabel()->text().startsWith("4 records, full loading"), qPrintable(w->StatusLabel()->text()));
        QVERIFY(w->windowTitle().contains("staff"));
        // The path of the deepest record, texts and keys.
        QVERIFY(w->GoToKey("C3"));
        QCOMPARE(w->PathLabel()->text(), QStringLiteral("Ada / Bob / Cy"));
        QCOMPARE(w->PathLabel()->toolTip(), QStringLiteral("keys: A1 / B2 / C3"));
        // Editing writes the table's own list field.
        view->setFocus();
        w->RenameAction()->trigger();
        TypeName(view, "Cyril");
        Close(w);
        TFileConnection c(staff);
        QSqlQuery q(c.Db());
        QVERIFY(q.exec("SELECT full_name, boss FROM staff WHERE emp_code = 'C3'") && q.next());
        QCOMPARE(q.value(0).toString(), QStringLiteral("Cyril"));
        QCOMPARE(q.value(1).toString(), QStringLiteral("B2"));
    }

    // File > Open asks for a file and shows it; a cancelled question changes
    // nothing. The sources shown go to the recent list, newest first.
    void openAction_asksThenShowsFile()
    {
        const QString other = FDir->filePath("other.sqlite");
        WriteFixture(other);
        {
            TFileConnection c(other);
            QVERIFY(c.Exec("INSERT INTO nodes VALUES (7, 6, 'Acorn', 'N', 7.5, NULL)"));
        }
        auto w = OpenAnswered();
        w->OpenAction()->trigger(); // cancelled: FOpenAnswer is empty
        QCOMPARE(FAsked.size(), 1);
        QCOMPARE(w->Source(), FFile);
        FOpenAnswer = other;
        w->OpenAction()->trigger();
        QCOMPARE(w->Errors(), QStringList());
        QCOMPARE(w->Source(), other);
        QCOMPARE(w->DataSet()->RecordCount(), 7);
        w->MainView()->FullExpand();
        QCOMPARE(TreeOfView(w->MainView()), QStringLiteral("Fruit(Apple(Cox),Pear),Trees(Oak(Acorn))"));
        const QList<TShowOptions> recent = TShowWindow::RecentSources();
        QCOMPARE(recent.size(), 2);
        QCOMPARE(recent[0].FileName, QFileInfo(other).absoluteFilePath());
        QCOMPARE(recent[1].FileName, QFileInfo(FFile).absoluteFilePath());
        // The recent menu goes back to the first file.
        const QList<QAction *> entries = w->RecentMenu()->actions();
        QCOMPARE(entries.size(), 2);
        QVERIFY2(entries[1]->text().contains("tree.sqlite"), qPrintable(entries[1]->text()));
        entries[1]->trigger();
        QCOMPARE(w->Source(), QFileInfo(FFile).absoluteFilePath());
        QCOMPARE(w->DataSet()->RecordCount(), 6);
    }

    // A file with several self-referencing tables asks which one to show;
    // a cancelled question keeps the window as it was.
    void openAction_severalTables_asksWhich_data()
    {
        QTest::addColumn<QString>("chosen"); // empty: cancelled
        QTest::newRow("staff") << "staff";
        QTest::newRow("nodes") << "nodes";
        QTest::newRow("cancelled") << "";
    }
    void openAction_severalTables_asksWhich()
    {
        QFETCH(QString, chosen);
        const QString both = WriteStaffFile();
        WriteFixture(both);
        auto w = OpenAnswered();
        FOpenAnswer = both;
        FTableByName = chosen.isEmpty() ? QStringLiteral("none") : chosen;
        w->OpenAction()->trigger();
        QCOMPARE(FAsked.size(), 2);
        QVERIFY2(FAsked[1] == "table: nodes,staff" || FAsked[1] == "table: staff,nodes", qPrintable(FAsked[1]));
        QCOMPARE(w->Errors(), QStringList());
        w->MainView()->FullExpand();
        if (chosen.isEmpty()) {
            QCOMPARE(w->Source(), FFile);
            QCOMPARE(w->DataSet()->RecordCount(), 6);
            return;
        }
        QCOMPARE(w->Source(), both);
        QCOMPARE(w->Tree().Table, chosen);
        if (chosen == "staff") {
            QCOMPARE(w->Tree().KeyField, QStringLiteral("emp_code"));
            QCOMPARE(w->Tree().ParentField, QStringLiteral("boss"));
            QCOMPARE(TextsOfView(w->MainView()), QStringLiteral("Ada(Bob(Cy),Dee)"));
        } else {
            QCOMPARE(TreeOfView(w->MainView()), QStringLiteral("Fruit(Apple(Cox),Pear),Trees(Oak)"));
        }
    }

    // A source that cannot be shown is reported and the window keeps the one
    // it had; a name that does not exist is not made into a new file.
    void reopenFailure_keepsShownSource_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("message");
        QTest::newRow("missingFile") << "missing" << "no such file";
        QTest::newRow("notSqlite") << "text" << "not an SQLite database";
        QTest::newRow("noTreeTable") << "otherTable" << "no table whose records refer to each other (things)";
        QTest::newRow("noParentColumn") << "noParent" << "no table whose records refer to each other (nodes)";
    }
    void reopenFailure_keepsShownSource()
    {
        QFETCH(QString, kind);
        QFETCH(QString, message);
        const QString file = FDir->filePath("bad.sqlite");
        if (kind == "text") {
            QFile f(file);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("id,parent_id,name\n1,,a\n");
        } else if (kind != "missing") {
            TFileConnection c(file);
            QVERIFY(c.Exec(kind == "otherTable" ? "CREATE TABLE things (id INTEGER)"
                                                : "CREATE TABLE nodes (id INTEGER PRIMARY KEY, name TEXT)"));
        }
        auto w = OpenAnswered();
        FOpenAnswer = file;
        w->OpenAction()->trigger();
        QCOMPARE(w->Errors().size(), 1);
        QVERIFY2(w->Errors().first().contains(message), qPrintable(w->Errors().first()));
        QTRY_VERIFY(!FQuestions.isEmpty()); // the message box came up
        // Nothing was refused by the table: the status line does not say so.
        QVERIFY2(w->StatusLabel()->text().contains(message) && !w->StatusLabel()->text().contains("not written"),
                 qPrintable(w->StatusLabel()->text()));
        QCOMPARE(w->Source(), FFile);
        QCOMPARE(w->MainView()->Items()->Count(), 6);
        QVERIFY(w->RecordPane());
        QCOMPARE(QFile::exists(file), kind != "missing");
        QCOMPARE(TShowWindow::RecentSources().size(), 0);
        // The window still edits its file.
        ItemOf(w->MainView(), 6)->SetSelected(true);
        w->MainView()->setFocus();
        w->RenameAction()->trigger();
        TypeName(w->MainView(), "Elm");
        Close(w);
        QCOMPARE(ReadRows(FFile).at(6).Name, QStringLiteral("Elm"));
    }

    // Reload shows what another program wrote, and the current record stays
    // current.
    void reload_showsRowsWrittenElsewhere()
    {
        auto w = OpenAnswered();
        ShowSecond(w.get());
        QVERIFY(w->GoToKey("4"));
        {
            TFileConnection c(FFile);
            QVERIFY(c.Exec("INSERT INTO nodes VALUES (7, 3, 'Williams', 'W', 7.5, NULL)"));
            QVERIFY(c.Exec("UPDATE nodes SET name = 'Elm' WHERE id = 6"));
        }
        w->ReloadAction()->trigger();
        QCOMPARE(w->Errors(), QStringList());
        for (TDBTreeView *view : {w->MainView(), w->SecondView()}) {
            view->FullExpand();
            QCOMPARE(TreeOfView(view), QStringLiteral("Fruit(Apple(Cox),Pear(Williams)),Trees(Elm)"));
        }
        QCOMPARE(w->DataSet()->FieldByName("id")->AsInteger(), 4);
        QCOMPARE(w->MainView()->Selected(), ItemOf(w->MainView(), 4));
        QVERIFY2(w->StatusLabel()->text().startsWith("7 records"), qPrintable(w->StatusLabel()->text()));
    }

    // Edit > Go to asks for a key and selects its record, loading the way to
    // it in smart loading; a key no record has changes nothing and says so.
    void goTo_selectsRecordOrSaysNone_data()
    {
        QTest::addColumn<bool>("smart");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<qint64>("selected"); // 0: none found
        QTest::newRow("deepFull") << false << "4" << qint64(4);
        QTest::newRow("deepSmart") << true << "4" << qint64(4);
        QTest::newRow("spacesAround") << false << " 4 " << qint64(4);
        QTest::newRow("noSuchKey") << false << "99" << qint64(0);
        QTest::newRow("notANumber") << true << "Apple" << qint64(0);
    }
    void goTo_selectsRecordOrSaysNone()
    {
        QFETCH(bool, smart);
        QFETCH(QString, typed);
        QFETCH(qint64, selected);
        auto w = OpenAnswered(smart);
        if (smart)
            w->MainView()->FullCollapse();
        QVERIFY(w->GoToKey("6"));
        FKeyAnswer = typed;
        w->GoToAction()->trigger();
        QCOMPARE(FAsked, QStringList{"key: id"});
        QCOMPARE(w->Errors(), QStringList());
        TDBTreeView *view = w->MainView();
        if (selected) {
            QVERIFY(view->Selected());
            QCOMPARE(view->DBTreeNodes()->GetKeyFieldValue(view->Selected()).AsInt64(), selected);
            QCOMPARE(w->PathLabel()->text(), QStringLiteral("Fruit / Apple / Cox"));
        } else {
            QCOMPARE(view->DBTreeNodes()->GetKeyFieldValue(view->Selected()).AsInt64(), qint64(6)); // still Oak
            QVERIFY2(w->statusBar()->currentMessage().contains("no record with id " + typed.trimmed()),
                     qPrintable(w->statusBar()->currentMessage()));
        }
    }

    // The second view costs as much as the main one: it is read when its
    // tab is first shown, in the loading mode and on the source of that
    // moment, and a source opened while its tab is in front loads it at once.
    void secondView_loadsWhenItsTabIsShown()
    {
        auto w = OpenAnswered();
        QVERIFY(!w->SecondViewLoaded());
        QCOMPARE(w->SecondView()->Items()->Count(), 0);
        w->SmartLoadingAction()->trigger();
        QVERIFY(!w->SecondViewLoaded());
        w->ShowSecondView();
        QVERIFY(w->SecondViewLoaded());
        QVERIFY(w->SecondView()->Options().Contains(trSmartRecordLoad));
        QCOMPARE(w->SecondView()->Items()->Count(), 2); // Fruit and Trees, their children not yet
        w->SmartLoadingAction()->trigger();
        QCOMPARE(w->SecondView()->Items()->Count(), 6);
        QVERIFY(w->Reopen(StaffOptions(WriteStaffFile())));
        QVERIFY(w->SecondViewLoaded());
        QCOMPARE(w->SecondView()->Items()->Count(), 4);
        QCOMPARE(w->SecondView()->Items()->GetFirstNode()->Text(), QStringLiteral("Ada"));
        w->SideTabs()->setCurrentIndex(0);
        TShowOptions nodes;
        nodes.FileName = FFile;
        QVERIFY(w->Reopen(nodes, true));
        QVERIFY(!w->SecondViewLoaded());
        QCOMPARE(w->SecondView()->Items()->Count(), 0);
        QCOMPARE(w->Errors(), QStringList());
    }

    // Smart loading over a server or a large file reads the records on
    // demand (here every file counts as large), and the status line says
    // so; the tree, the path, the edits and the second view work the same,
    // and full loading reads the table whole again.
    void onDemand_smartLoadingReadsAsNeeded()
    {
        auto w = OnDemandFileWindow();
        w->show();
        QVERIFY(w->IsOnDemand());
        // the count reads the whole table: it comes once the window shows
        // (a file has no estimate to give meanwhile)
        QVERIFY2(w->StatusLabel()->text().startsWith("counting records, smart loading, read on demand"),
                 qPrintable(w->StatusLabel()->text()));
        QTRY_VERIFY2(w->StatusLabel()->text().startsWith("6 records, smart loading, read on demand"),
                     qPrintable(w->StatusLabel()->text()));
        QCOMPARE(w->MainView()->Items()->Count(), 2); // the top level only
        QVERIFY(w->GoToKey("4"));
        QCOMPARE(w->PathLabel()->text(), QStringLiteral("Fruit / Apple / Cox"));
        TDBTreeView *view = w->MainView();
        // Children are not searched for each item: Pear offers to expand
        // until it is expanded and shows it has none.
        TTreeNode *pear = ItemOf(view, 3);
        QVERIFY(pear && pear->HasChildren());
        pear->Expand(false);
        QVERIFY(!pear->HasChildren());
        QVERIFY(w->GoToKey("4"));
        view->setFocus();
        QVERIFY(w->RenameSelected());
        TypeName(view, "Cox Orange");
        ShowSecond(w.get());
        QVERIFY(w->SecondView()->Options().Contains(trSmartRecordLoad));
        w->SmartLoadingAction()->trigger(); // to full loading
        QVERIFY(!w->IsOnDemand());
        QVERIFY2(w->StatusLabel()->text().startsWith("6 records, full loading"), qPrintable(w->StatusLabel()->text()));
        QVERIFY(!w->StatusLabel()->text().contains("on demand"));
        QCOMPARE(w->MainView()->Items()->Count(), 6);
        QCOMPARE(w->SecondView()->Items()->Count(), 6);
        w->SmartLoadingAction()->trigger(); // and back
        QVERIFY(w->IsOnDemand());
        QCOMPARE(w->MainView()->Items()->Count(), 2);
        QCOMPARE(w->Errors(), QStringList());
        Close(w);
        QCOMPARE(ReadRows(FFile).at(4).Name, QStringLiteral("Cox Orange"));
    }

    // A table without a key cannot be read on demand: it is read whole, and
    // the status line says why.
    void onDemand_tableWithoutKey_readWhole()
    {
        const QString file = FDir->filePath("nokey.db");
        {
            TFileConnection c(file);
            QVERIFY(c.Exec("CREATE TABLE t (id INTEGER, up INTEGER, label TEXT)"));
            QVERIFY(c.Exec("INSERT INTO t VALUES (1, NULL, 'a'), (2, 1, 'b'), (3, NULL, 'c')"));
        }
        TShowOptions o;
        o.FileName = file;
        o.Tree = TTreeTable{"t", "id", "up", "label", {}};
        o.Smart = true;
        o.OnDemandFileBytes = 0;
        TShowWindow w(o);
        QVERIFY(!w.IsOnDemand());
        QVERIFY2(w.StatusLabel()->text().contains("smart loading, read whole (not on demand: "),
                 qPrintable(w.StatusLabel()->text()));
        QCOMPARE(w.MainView()->Items()->Count(), 2);
        QCOMPARE(w.Errors(), QStringList());
    }

private:
    // Smart loading over the fixture file, read on demand (every file
    // counts as large), answering its dialogs as the tests say.
    std::unique_ptr<TShowWindow> OnDemandFileWindow()
    {
        TShowOptions o;
        o.FileName = FFile;
        o.Smart = true;
        o.OnDemandFileBytes = 0;
        auto w = std::make_unique<TShowWindow>(o);
        w->SetDialogs(Answers());
        return w;
    }

    // The sources of the count tests: the fixture file, or the same rows in
    // a table of the test's PostgreSQL server (dropped by the guard).
    TShowOptions CountSource(const QString &Kind, std::optional<QScopeGuard<std::function<void()>>> &Drop)
    {
        TShowOptions o;
        o.Smart = true;
        o.OnDemandFileBytes = 0;
        if (Kind == QLatin1String("file")) {
            o.FileName = FFile;
            return o;
        }
        const QString table = QStringLiteral("window_count_%1").arg(QCoreApplication::applicationPid());
        const QString connection = QStringLiteral("qmv-window-count");
        {
            QSqlDatabase db = QSqlDatabase::addDatabase("QPSQL", connection);
            db.setHostName(qEnvironmentVariable("QMV_PG_HOST"));
            db.setPort(qEnvironmentVariableIntValue("QMV_PG_PORT"));
            db.setUserName(qEnvironmentVariable("QMV_PG_USER"));
            db.setDatabaseName(qEnvironmentVariable("QMV_PG_DATABASE"));
            db.setPassword(qEnvironmentVariable("QMV_PG_PASSWORD"));
            if (!db.open())
                qWarning() << db.lastError().text();
            QSqlQuery q(db);
            QStringList rows;
            for (const char *r : kRows)
                rows << QLatin1String(r);
            for (const QString &sql :
                 {QStringLiteral("DROP TABLE IF EXISTS %1").arg(table),
                  QStringLiteral("CREATE TABLE %1 (id INTEGER PRIMARY KEY, parent_id INTEGER, name TEXT, code TEXT, "
                                 "amount NUMERIC, notes TEXT)")
                      .arg(table),
                  QStringLiteral("CREATE INDEX %1_parent ON %1(parent_id)").arg(table),
                  QStringLiteral("INSERT INTO %1 VALUES %2").arg(table, rows.join(", "))})
                if (!q.exec(sql))
                    qWarning() << q.lastError().text();
        }
        Drop.emplace(std::function<void()>([connection, table] {
            {
                QSqlDatabase db = QSqlDatabase::database(connection, false);
                QSqlQuery(db).exec(QStringLiteral("DROP TABLE IF EXISTS %1").arg(table));
                db.close();
            }
            QSqlDatabase::removeDatabase(connection);
        }));
        TServerLogin login;
        login.Host = qEnvironmentVariable("QMV_PG_HOST");
        login.Port = qEnvironmentVariableIntValue("QMV_PG_PORT");
        login.Database = qEnvironmentVariable("QMV_PG_DATABASE");
        login.User = qEnvironmentVariable("QMV_PG_USER");
        o.FileName = login.ConnectionText();
        o.Tree.Table = table;
        return o;
    }
    // The count statement made to take about Seconds: a sleep on the
    // server, a long recursive query over SQLite.
    static QString SlowCount(const QString &Statement, double Seconds)
    {
        if (Seconds < 0)
            return Statement;
        return QStringLiteral("SELECT (%1) + (WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c "
                              "WHERE x < %2) SELECT COUNT(*) FROM c) - %2")
            .arg(Statement)
            .arg(qint64(Seconds * 4000000));
    }
    static std::function<QString(const QString &)> SlowCountFor(const QString &Kind, double Seconds)
    {
        if (Kind == QLatin1String("file"))
            return [Seconds](const QString &Statement) { return SlowCount(Statement, Seconds); };
        return [Seconds](const QString &Statement) {
            return QStringLiteral("SELECT (%1) FROM pg_sleep(%2)").arg(Statement).arg(Seconds);
        };
    }
    static bool WorkersEnd(int Ms)
    {
        QElapsedTimer clock;
        clock.start();
        while (TSQLBackgroundCount::LiveWorkers() > 0 && clock.elapsed() < Ms)
            QTest::qWait(10);
        return TSQLBackgroundCount::LiveWorkers() == 0;
    }

    static void addCountSources()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("file") << QStringLiteral("file");
        QTest::newRow("server") << QStringLiteral("server");
    }

private slots:

    // The on-demand count runs beside the window: while a slow one runs,
    // the window's event loop turns and its tree repaints; the count shows
    // when it comes.
    void onDemandCount_slow_windowStaysResponsive_data() { addCountSources(); }
    void onDemandCount_slow_windowStaysResponsive()
    {
        QFETCH(QString, kind);
        if (kind == QLatin1String("server"))
            QMV_REQUIRE_PG();
        std::optional<QScopeGuard<std::function<void()>>> drop;
        auto w = std::make_unique<TShowWindow>(CountSource(kind, drop));
        w->SetCountStatementForTests(SlowCountFor(kind, 0.8));
        w->show();
        QVERIFY(w->IsOnDemand());
        QWidget *area = w->MainView()->ClientWidget();
        int paints = 0, ticksWhileCounting = 0;
        TEventCounter painted(area, QEvent::Paint, paints);
        QTimer timer;
        QObject::connect(&timer, &QTimer::timeout, [&] {
            if (!w->CountRunning())
                return;
            ++ticksWhileCounting;
            area->update();
        });
        timer.start(10);
        QTRY_VERIFY(w->CountRunning());
        const int paintsBefore = paints;
        QTRY_VERIFY_WITH_TIMEOUT(!w->CountRunning(), 20000);
        QVERIFY2(ticksWhileCounting >= 5, qPrintable(QString::number(ticksWhileCounting)));
        QVERIFY2(paints - paintsBefore >= 3, qPrintable(QString::number(paints - paintsBefore)));
        QVERIFY2(w->StatusLabel()->text().startsWith("6 records, smart loading, read on demand"),
                 qPrintable(w->StatusLabel()->text()));
        QCOMPARE(w->Errors(), QStringList());
    }

    // Closing the window while its count runs cancels the count in the
    // database (one meant to take a minute ends at once) and nothing comes
    // to the window gone.
    void onDemandCount_windowClosedWhileCounting_cancels_data() { addCountSources(); }
    void onDemandCount_windowClosedWhileCounting_cancels()
    {
        QFETCH(QString, kind);
        if (kind == QLatin1String("server"))
            QMV_REQUIRE_PG();
        QVERIFY(WorkersEnd(10000));
        std::optional<QScopeGuard<std::function<void()>>> drop;
        auto w = std::make_unique<TShowWindow>(CountSource(kind, drop));
        w->SetCountStatementForTests(SlowCountFor(kind, 60));
        w->show();
        QTRY_VERIFY(w->CountRunning());
        QTest::qWait(100); // into the statement
        Close(w);
        QVERIFY2(WorkersEnd(10000), "the count of the closed window still runs");
        QTest::qWait(20);
    }

    // Another source opened while the count of the first runs shows its own
    // count, never the first one's, also once that one would have ended.
    void onDemandCount_reopenWhileCounting_showsNewSourcesCount()
    {
        auto w = OnDemandFileWindow();
        int counts = 0;
        w->SetCountStatementForTests([&counts](const QString &Statement) {
            return SlowCount(Statement, ++counts == 1 ? 0.6 : -1); // the first source's is slow
        });
        w->show();
        QTRY_VERIFY(w->CountRunning());
        TShowOptions staff = StaffOptions(WriteStaffFile());
        staff.Smart = true;
        QVERIFY(w->Reopen(staff));
        QVERIFY(w->IsOnDemand());
        QTRY_VERIFY2(w->StatusLabel()->text().startsWith("4 records, smart loading"),
                     qPrintable(w->StatusLabel()->text()));
        QVERIFY(WorkersEnd(10000));
        QTest::qWait(50);
        QVERIFY2(w->StatusLabel()->text().startsWith("4 records, smart loading"), qPrintable(w->StatusLabel()->text()));
        QCOMPARE(counts, 2);
        QCOMPARE(w->Errors(), QStringList());
    }

    // A record inserted while the count runs: the count that comes after it
    // is not shown (it may not have seen the record); the window counts again.
    void onDemandCount_insertWhileCounting_countsAgain()
    {
        auto w = OnDemandFileWindow();
        int counts = 0;
        w->SetCountStatementForTests([&counts](const QString &Statement) {
            return SlowCount(Statement, ++counts == 1 ? 0.5 : -1);
        });
        w->show();
        QTRY_VERIFY(w->CountRunning());
        TDBTreeView *view = w->MainView();
        view->setFocus();
        QVERIFY(w->InsertChild());
        TypeName(view, "Plum");
        QTRY_VERIFY2(w->StatusLabel()->text().startsWith("7 records, smart loading"),
                     qPrintable(w->StatusLabel()->text()));
        QVERIFY(WorkersEnd(10000));
        QTest::qWait(50);
        QVERIFY2(w->StatusLabel()->text().startsWith("7 records, smart loading"), qPrintable(w->StatusLabel()->text()));
        QCOMPARE(counts, 2);
        QCOMPARE(w->Errors(), QStringList());
        Close(w);
        QCOMPARE(int(ReadRows(FFile).size()), 7);
    }

    // A count the database refuses is reported once, and the status line
    // says the records are not counted, also as the window goes on.
    void onDemandCount_failed_reportedOnce()
    {
        auto w = OnDemandFileWindow();
        w->SetCountStatementForTests([](const QString &) { return QStringLiteral("SELECT COUNT(*) FROM no_such_table"); });
        w->show();
        QTRY_COMPARE(w->Errors().size(), 1);
        QVERIFY2(w->Errors().first().contains("no_such_table"), qPrintable(w->Errors().first()));
        QVERIFY2(w->StatusLabel()->text().startsWith("records not counted"), qPrintable(w->StatusLabel()->text()));
        QVERIFY(w->GoToKey("4"));
        QTest::qWait(50);
        QCOMPARE(w->Errors().size(), 1);
        QVERIFY2(w->StatusLabel()->text().startsWith("records not counted"), qPrintable(w->StatusLabel()->text()));
    }

    // View > Smart loading switches both views, and the status line says so.
    void smartLoadingAction_switchesBothViews()
    {
        auto w = OpenAnswered();
        QVERIFY(w->GoToKey("4"));
        w->SmartLoadingAction()->trigger();
        QVERIFY(w->IsSmart());
        for (TDBTreeView *view : {w->MainView(), w->SecondView()})
            QVERIFY(view->Options().Contains(trSmartRecordLoad));
        QVERIFY2(w->StatusLabel()->text().startsWith("6 records, smart loading"), qPrintable(w->StatusLabel()->text()));
        QVERIFY(w->GoToKey("4"));
        QCOMPARE(w->PathLabel()->text(), QStringLiteral("Fruit / Apple / Cox"));
        w->SmartLoadingAction()->trigger();
        QVERIFY(!w->IsSmart());
        QVERIFY(!w->MainView()->Options().Contains(trSmartRecordLoad));
        QCOMPARE(w->MainView()->Items()->Count(), 6);
        QCOMPARE(w->Errors(), QStringList());
    }

    // File > Quit writes a name still in the label editor, then closes.
    void quitAction_postsOpenEditThenCloses()
    {
        auto w = OpenAnswered();
        TDBTreeView *view = w->MainView();
        ItemOf(view, 6)->SetSelected(true);
        view->setFocus();
        QVERIFY(w->RenameSelected());
        TInplaceEdit *editor = OpenEditor(view);
        QVERIFY(editor);
        editor->selectAll();
        QTest::keyClicks(editor, "Beech");
        w->QuitAction()->trigger();
        QApplication::processEvents();
        QVERIFY(!w->isVisible());
        QCOMPARE(w->Errors(), QStringList());
        w.reset();
        QCOMPARE(ReadRows(FFile).at(6).Name, QStringLiteral("Beech"));
    }

    // The path of a record walks its parents in the table: to the top, or
    // to where the walk has to stop (a missing parent, a cycle, the depth).
    void recordPath_data()
    {
        QTest::addColumn<qint64>("key");
        QTest::addColumn<int>("maxDepth");
        QTest::addColumn<QString>("texts");
        QTest::addColumn<QString>("keys");
        QTest::addColumn<QString>("problem");
        QTest::newRow("topRecord") << qint64(1) << 100 << "Fruit" << "1" << "";
        QTest::newRow("deep") << qint64(4) << 100 << "Fruit/Apple/Cox" << "1/2/4" << "";
        QTest::newRow("orphan") << qint64(7) << 100 << "Lost" << "7" << "parent 99 of key 7 is missing";
        QTest::newRow("cycle") << qint64(8) << 100 << "Ring B/Ring A" << "9/8"
                               << "the parent links go round in a cycle at key 8";
        QTest::newRow("ownParent") << qint64(10) << 100 << "Self" << "10"
                                   << "the parent links go round in a cycle at key 10";
        QTest::newRow("tooDeep") << qint64(4) << 2 << "Apple/Cox" << "2/4" << "more than 2 levels";
        QTest::newRow("noRecord") << qint64(55) << 100 << "" << "" << "no record with key 55";
    }
    void recordPath()
    {
        QFETCH(qint64, key);
        QFETCH(int, maxDepth);
        QFETCH(QString, texts);
        QFETCH(QString, keys);
        QFETCH(QString, problem);
        {
            TFileConnection c(FFile);
            QVERIFY(c.Exec("INSERT INTO nodes VALUES (7, 99, 'Lost', 'L', 0, NULL), (8, 9, 'Ring A', 'R', 0, NULL), "
                           "(9, 8, 'Ring B', 'S', 0, NULL), (10, 10, 'Self', 'E', 0, NULL)"));
        }
        auto w = OpenAnswered();
        // Searched in the dataset, and taken from the main view's registry
        // where it holds the records (they must agree).
        for (const TDBTreeNodes *known : std::initializer_list<const TDBTreeNodes *>{nullptr, w->MainView()->DBTreeNodes()}) {
            const TRecordPath path = RecordPath(w->DataSet(), w->Tree(), Variant(key), maxDepth, known);
            QCOMPARE(path.Texts.join('/'), texts);
            QCOMPARE(path.Keys.join('/'), keys);
            QCOMPARE(path.Problem, problem);
        }
        // The status line warns of the one record whose parent is missing.
        QVERIFY2(w->StatusLabel()->text().contains("; 1 orphans: "), qPrintable(w->StatusLabel()->text()));
    }

    // The loading mode, the source, the window's size and the splitter come
    // back in the next window.
    void settings_rememberedAcrossWindows()
    {
        auto w = OpenAnswered();
        w->resize(900, 560);
        w->Splitter()->setSizes({500, 300});
        const QList<int> sizes = w->Splitter()->sizes();
        w->SmartLoadingAction()->trigger();
        Close(w);
        const TShowOptions last = TShowWindow::LastSession();
        QCOMPARE(last.FileName, QFileInfo(FFile).absoluteFilePath());
        QCOMPARE(last.Tree.Table, QStringLiteral("nodes"));
        QVERIFY(last.Smart);
        TShowWindow again(last);
        again.show();
        QVERIFY(QTest::qWaitForWindowExposed(&again));
        QVERIFY(again.IsSmart());
        QVERIFY(again.SmartLoadingAction()->isChecked());
        QCOMPARE(again.size(), QSize(900, 560));
        QCOMPARE(again.Splitter()->sizes(), sizes);
    }

    // A server's password is asked in a password field, goes to the
    // connection only, and is never written anywhere: not in the settings,
    // the recent list, the source text nor an error message.
    void serverPassword_neverStored()
    {
        TServerLogin login;
        login.Host = "127.0.0.1";
        login.Port = 1; // nothing listens there: the connect fails
        login.Database = "stock";
        login.User = "clerk";
        login.Password = "pw-never-stored-7";
        TConnectDialog dialog(login);
        QCOMPARE(dialog.PasswordEdit()->echoMode(), QLineEdit::Password);
        QCOMPARE(dialog.PasswordEdit()->text(), QString()); // never filled in from before
        QTest::keyClicks(dialog.PasswordEdit(), login.Password);
        QCOMPARE(dialog.Login().Password, login.Password);
        QVERIFY(!dialog.Login().ConnectionText().contains(login.Password));

        auto w = OpenAnswered();
        FLoginAnswer = login;
        FLoginGiven = true;
        w->ConnectAction()->trigger();
        QCOMPARE(FAsked, QStringList{"login"});
        QCOMPARE(w->Source(), FFile); // the window keeps its file
        QVERIFY(!w->Errors().isEmpty());
        QVERIFY2(!w->Errors().join('\n').contains(login.Password), qPrintable(w->Errors().join('\n')));
        Close(w);
        QVERIFY(!SettingsBytes().isEmpty());
        QVERIFY(!SettingsBytes().contains(login.Password.toUtf8()));
    }

    // The text of a server source, as the recent list keeps it.
    void connectionText_data()
    {
        QTest::addColumn<QString>("database");
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("text");
        QTest::newRow("plain") << "stock" << "clerk" << "host=db.example port=5433 dbname=stock user=clerk";
        QTest::newRow("noUser") << "stock" << "" << "host=db.example port=5433 dbname=stock";
        QTest::newRow("spaceQuoted") << "my stock" << "clerk" << "host=db.example port=5433 dbname='my stock' user=clerk";
        QTest::newRow("quoteEscaped") << "stock" << "o'neil" << "host=db.example port=5433 dbname=stock user='o\\'neil'";
    }
    void connectionText()
    {
        QFETCH(QString, database);
        QFETCH(QString, user);
        QFETCH(QString, text);
        TServerLogin login;
        login.Host = "db.example";
        login.Port = 5433;
        login.Database = database;
        login.User = user;
        login.Password = "secret";
        QCOMPARE(login.ConnectionText(), text);
    }

    // Connect to server on the test's PostgreSQL server: a table with text
    // keys is shown and edited there, and the recent list keeps the server
    // without the password typed.
    void connectToServer_showsAndEditsServerTable()
    {
        QMV_REQUIRE_PG();
        const QString name = QStringLiteral("qmv-window-pg");
        {
            QSqlDatabase db = QSqlDatabase::addDatabase("QPSQL", name);
            db.setHostName(qEnvironmentVariable("QMV_PG_HOST"));
            db.setPort(qEnvironmentVariableIntValue("QMV_PG_PORT"));
            db.setUserName(qEnvironmentVariable("QMV_PG_USER"));
            db.setDatabaseName(qEnvironmentVariable("QMV_PG_DATABASE"));
            db.setPassword(qEnvironmentVariable("QMV_PG_PASSWORD"));
            QVERIFY2(db.open(), qPrintable(db.lastError().text()));
        }
        const auto dropConnection = qScopeGuard([&name] {
            {
                QSqlDatabase db = QSqlDatabase::database(name, false);
                QSqlQuery(db).exec("DROP TABLE IF EXISTS window_projects");
                db.close();
            }
            QSqlDatabase::removeDatabase(name);
        });
        const auto exec = [&name](const QString &Sql) {
            QSqlQuery q(QSqlDatabase::database(name, false));
            const bool ok = q.exec(Sql);
            if (!ok)
                qWarning() << q.lastError().text();
            return ok;
        };
        QVERIFY(exec("DROP TABLE IF EXISTS window_projects"));
        QVERIFY(exec("CREATE TABLE window_projects (code TEXT PRIMARY KEY, "
                     "parent_code TEXT REFERENCES window_projects(code), title TEXT NOT NULL, budget NUMERIC(10,2))"));
        QVERIFY(exec("INSERT INTO window_projects VALUES ('P', NULL, 'Plant', 100), ('P-1', 'P', 'Roof', 40), "
                     "('P-2', 'P', 'Walls', 60), ('P-1a', 'P-1', 'Tiles', 10)"));

        auto w = OpenAnswered();
        FLoginAnswer.Host = qEnvironmentVariable("QMV_PG_HOST");
        FLoginAnswer.Port = qEnvironmentVariableIntValue("QMV_PG_PORT");
        FLoginAnswer.Database = qEnvironmentVariable("QMV_PG_DATABASE");
        FLoginAnswer.User = qEnvironmentVariable("QMV_PG_USER");
        FLoginAnswer.Password = "pw-typed-not-kept-9"; // the test server trusts loopback: any password goes
        FLoginGiven = true;
        FTableByName = "window_projects";
        w->ConnectAction()->trigger();
        QCOMPARE(w->Errors(), QStringList());
        QCOMPARE(FAsked.first(), QStringLiteral("login"));
        QCOMPARE(w->Source(), FLoginAnswer.ConnectionText());
        QCOMPARE(w->Tree().Table, QStringLiteral("window_projects"));
        QVERIFY(!w->IsReadOnly());
        TDBTreeView *view = w->MainView();
        view->FullExpand();
        QCOMPARE(TextsOfView(view), QStringLiteral("Plant(Roof(Tiles),Walls)"));
        QVERIFY(w->RecordPane()->Editor("budget"));
        QVERIFY(w->GoToKey("P-1a"));
        QCOMPARE(w->PathLabel()->text(), QStringLiteral("Plant / Roof / Tiles"));
        view->setFocus();
        w->RenameAction()->trigger();
        TypeName(view, "Slate");
        Close(w);
        QSqlQuery q(QSqlDatabase::database(name, false));
        QVERIFY(q.exec("SELECT title FROM window_projects WHERE code = 'P-1a'") && q.next());
        QCOMPARE(q.value(0).toString(), QStringLiteral("Slate"));
        const QList<TShowOptions> recent = TShowWindow::RecentSources();
        QVERIFY(!recent.isEmpty());
        QCOMPARE(recent.first().FileName, SourceDisplayName(FLoginAnswer.ConnectionText()));
        QCOMPARE(recent.first().Tree.Table, QStringLiteral("window_projects"));
        QVERIFY(!SettingsBytes().contains(FLoginAnswer.Password.toUtf8()));
        // The recent entry opens the server again, asking the password.
        w = OpenAnswered();
        FAsked.clear();
        QAction *entry = w->RecentMenu()->actions().value(0);
        QVERIFY(entry);
        entry->trigger();
        QCOMPARE(FAsked, QStringList{"password: " + recent.first().FileName});
        QCOMPARE(w->Errors(), QStringList());
        QCOMPARE(w->Tree().Table, QStringLiteral("window_projects"));
        QCOMPARE(w->DataSet()->RecordCount(), 4);
        Close(w);
    }

    // File > Print preview shows the report of the window's table; the
    // dialog is modal, so the test closes it once it is up.
    void printPreviewAction_showsReportOfTable()
    {
        auto w = OpenAnswered();
        QVERIFY(w->PrintPreviewAction()->isEnabled());
        QString title;
        bool hadReport = false;
        QTimer::singleShot(0, this, [&] {
            auto *dialog = qobject_cast<QPrintPreviewDialog *>(QApplication::activeModalWidget());
            if (!dialog)
                return;
            title = dialog->windowTitle();
            hadReport = PreviewReport(dialog) != nullptr;
            dialog->reject();
        });
        w->PrintPreviewAction()->trigger();
        QVERIFY(hadReport);
        QVERIFY2(title.contains("nodes"), qPrintable(title));
        QCOMPARE(w->Errors(), QStringList());
    }

    // File > Export PDF and Export CSV write the whole table to the file
    // chosen; the source itself is refused and keeps every byte; a
    // cancelled question writes nothing.
    void exportActions_writeChosenFile_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("target"); // "source": the window's own file; empty: cancelled
        QTest::addColumn<bool>("smart");     // smart: the export still has every record
        QTest::newRow("pdf") << "pdf" << "tree.pdf" << true;
        QTest::newRow("csv") << "csv" << "tree.csv" << true;
        QTest::newRow("csvFullLoading") << "csv" << "tree.csv" << false; // the table read in its own order
        QTest::newRow("pdfOverSource") << "pdf" << "source" << true;
        QTest::newRow("csvOverSource") << "csv" << "source" << true;
        QTest::newRow("cancelled") << "csv" << "" << true;
    }
    void exportActions_writeChosenFile()
    {
        QFETCH(QString, kind);
        QFETCH(QString, target);
        QFETCH(bool, smart);
        const QByteArray before = Checksum(FFile);
        auto w = OpenAnswered(smart);
        FSaveAnswer = target == "source" ? FFile : target.isEmpty() ? QString() : FDir->filePath(target);
        (kind == "pdf" ? w->ExportPdfAction() : w->ExportCsvAction())->trigger();
        QCOMPARE(FAsked.size(), 1);
        QVERIFY2(FAsked[0].contains("(nodes." + kind + ")"), qPrintable(FAsked[0])); // the name offered
        if (target == "source") {
            QCOMPARE(w->Errors().size(), 1);
            Close(w);
            QCOMPARE(Checksum(FFile), before);
            return;
        }
        QCOMPARE(w->Errors(), QStringList());
        if (target.isEmpty()) {
            QCOMPARE(QDir(FDir->path()).entryList(QDir::Files), QStringList{"tree.sqlite"});
            return;
        }
        QFile out(FSaveAnswer);
        QVERIFY(out.open(QIODevice::ReadOnly));
        const QByteArray bytes = out.readAll();
        if (kind == "pdf") {
            QVERIFY(bytes.startsWith("%PDF"));
        } else {
            const QList<QByteArray> lines = bytes.trimmed().split('\n');
            QCOMPARE(lines.size(), 7); // the header and every record
            QVERIFY2(lines[0].startsWith("id,parent_id,name"), lines[0].constData());
            QVERIFY2(lines[3].startsWith("4,2,Cox"), lines[3].constData()); // tree order: Cox under Apple
        }
    }

    // An export the user cancels in its progress writes nothing: the file
    // that was there keeps its content, and the status line says so; a
    // cancel is no error.
    void exportCancelled_writesNothing_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("pdf") << "pdf";
        QTest::newRow("csv") << "csv";
    }
    void exportCancelled_writesNothing()
    {
        QFETCH(QString, kind);
        const QString target = FDir->filePath("old." + kind);
        {
            QFile f(target);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("old content");
        }
        auto w = OpenAnswered();
        FCancelProgress = true;
        QVERIFY(!w->Export(kind, target));
        QVERIFY2(!FProgressSteps.isEmpty(), "the export told no progress");
        QVERIFY2(w->statusBar()->currentMessage().contains("export cancelled: " + target + " was not written"),
                 qPrintable(w->statusBar()->currentMessage()));
        QCOMPARE(w->Errors(), QStringList());
        QFile f(target);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), QByteArray("old content"));
        QCOMPARE(QDir(FDir->path()).entryList({"old*"}, QDir::Files), QStringList{"old." + kind});
        FCancelProgress = false;
        FProgressSteps.clear();
        QVERIFY(w->Export(kind, target));
        QVERIFY(!FProgressSteps.isEmpty());
    }

    // The Lookup tab works on the window's source, and is made again for the
    // next source.
    void lookupTab_followsTheSource()
    {
        {
            TFileConnection c(FFile);
            QVERIFY(c.Exec("CREATE TABLE items (item_id INTEGER PRIMARY KEY, node_id INTEGER REFERENCES nodes(id), "
                           "label TEXT)"));
            QVERIFY(c.Exec("INSERT INTO items VALUES (1, 4, 'crate of Cox'), (2, 6, 'acorns')"));
        }
        auto w = OpenAnswered();
        QVERIFY(w->LookupPage());
        QCOMPARE(w->SideTabs()->indexOf(w->LookupPage()), 3);
        QCOMPARE(w->SideTabs()->tabText(3), QStringLiteral("Lookup"));
        QCOMPARE(w->LookupPage()->Referring().Table, QStringLiteral("items"));
        QCOMPARE(w->LookupPage()->Referring().Column, QStringLiteral("node_id"));
        QVERIFY(w->Reopen(StaffOptions(WriteStaffFile())));
        QVERIFY(w->LookupPage());
        QCOMPARE(w->SideTabs()->count(), 4);
        QVERIFY(w->LookupPage()->Referring().IsNull());
        QCOMPARE(w->Errors(), QStringList());
    }
};

QTEST_MAIN(TstShowWindow)
#include "tst_showwindow.moc"
