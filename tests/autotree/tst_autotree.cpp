// TCustomAutoTreeView: the Delete key, the interception of item deletions,
// custom drawing, the tooltip switch, SelectedIndex, node-structure copies and
// moves, and the unit's start-up that the first view triggers.
#include "autotree/autotree.h"

#include "autotree/autotreeresources.h"
#include "platform/core/exceptions.h"
#include "platform/core/resources.h"
#include "platform/widgets/messagedlg.h"
#include "platform/widgets/tcursors.h"
#include "platform/widgets/windowing.h"
#include "treebuild.h"

#include <QAbstractItemModelTester>
#include <QApplication>
#include <QTreeView>
#include <QtTest>

using namespace qmv;

namespace {

// Joins the texts in list order, so an expected log line pins the order of a structure as well as
// its members. An empty list gives an empty string.
QString texts(const TNodeStructure &Nodes)
{
    QStringList l;
    for (TTreeNode *n : Nodes)
        l << n->Text();
    return l.join(QLatin1Char(','));
}

// A subclass that logs its hooks: "GetNodeStructure A,B;DeleteNodeStructure A,B".
class TLoggingTreeView : public TAutoTreeView
{
public:
    using TAutoTreeView::TAutoTreeView;
    QStringList Log;
    // Makes DeleteNodeStructure throw after it has logged the call, as an application hook would
    // that refuses the deletion.
    bool RaiseInDelete = false;
    bool BreadthFirst = false; // GetNodeStructure lists level by level
    // Hands out a reference to the protected flag, so a test can raise it by hand as well as read
    // it.
    bool &Copying() { return FCopying; }
    // The qualified call goes past the override below: nothing is logged and BreadthFirst has no
    // effect, so a test sees the list exactly as the base walk builds it.
    TNodeStructure BaseStructure(TTreeNode *Node)
    {
        TNodeStructure nodes;
        TAutoTreeView::GetNodeStructure(Node, nodes);
        return nodes;
    }
    bool Deleting() const { return FDeleting; }
    TTreeNode *MovedNode() const { return FMovedNode; }
    TTreeNode *MovedNodeParent() const { return FMovedNodeParent; }

protected:
    // The base view fills the list first and the log entry is written last, so the log shows the
    // order that the caller really receives.
    void GetNodeStructure(TTreeNode *Node, TNodeStructure &Nodes) override
    {
        TAutoTreeView::GetNodeStructure(Node, Nodes);
        if (BreadthFirst && !Nodes.isEmpty()) {
            // The new list serves as its own queue, started from the root of the structure. For B
            // of the sample tree it begins as B, then B appends C and E, C appends D, and E and D
            // add nothing: B,C,E,D.
            TNodeStructure levels{Nodes.first()};
            // The size is read again on each pass because the inner loop appends to the same list.
            // An index is used since appending may move the elements and would leave an iterator
            // dangling.
            for (qsizetype i = 0; i < levels.size(); ++i)
                for (TTreeNode *c = levels[i]->GetFirstChild(); c; c = c->GetNextSibling())
                    levels.append(c);
            Nodes = levels;
        }
        Log << QStringLiteral("GetNodeStructure ") + texts(Nodes);
    }
    void DeleteNodeStructure(const TNodeStructure &Nodes) override
    {
        // Logged before the throw, so a refused deletion leaves its entry too. A test that looks
        // at the log after a refusal has to clear it first.
        Log << QStringLiteral("DeleteNodeStructure ") + texts(Nodes);
        if (RaiseInDelete)
            throw EDatabaseError(QStringLiteral("record is locked"));
    }
    void InsertTreeNodeStructure(const TNodeStructure &SourceNodes, const TNodeStructure &NewNodes,
                                 bool CopyData) override
    {
        // One arg call with all three strings fills the markers in a single pass, so a node text
        // that itself contains a marker such as %3 would not be replaced again.
        Log << QStringLiteral("InsertTreeNodeStructure %1 -> %2 %3")
                   .arg(texts(SourceNodes), texts(NewNodes), CopyData ? "copy" : "nocopy");
    }
};

// One leading space stands for one level, so D lies three levels below A. In the notation of
// DumpTree, which the expectations use, this tree is A(B(C(D),E),F),G.
const char *const sampleTree = "A\n"
                               " B\n"
                               "  C\n"
                               "   D\n"
                               "  E\n"
                               " F\n"
                               "G\n";

// An answer for TDialogSpy: show the real message box and close it with its
// window button instead of choosing a button.
constexpr int closeTheBox = -1;

// Answers MessageDlg from the test and records the questions.
struct TDialogSpy
{
    // Filled by the installed function, one entry for each question. An empty list at the end
    // proves that no dialog was asked for.
    QStringList Questions;
    int Answer = mrOk;
    TMessageDlgFunc Previous;
    TDialogSpy()
    {
        // The lambda holds a pointer to this spy, so the spy must stay where it is and stay alive
        // as long as the function is installed. The function it replaces is kept for the
        // destructor.
        Previous = SetMessageDlgFunc([this](const QString &Msg, TMsgDlgType Type, TMsgDlgButtons Buttons, int Help) {
            Questions << Msg;
            // A wrong dialog type, button set or help number adds a second entry instead of
            // failing here, so the test's own comparison of Questions fails.
            if (Type != mtConfirmation || Buttons != TMsgDlgButtons{mbOK, mbCancel} || Help != 0)
                Questions << QStringLiteral("unexpected dialog kind");
            if (Answer != closeTheBox)
                return Answer;
            // The timer must run before the box opens, because the call below returns only when
            // the box has been answered. It repeats every 10 ms, so a timeout that comes before
            // the box is the active modal widget does no harm. It ends with this scope.
            QTimer closer;
            QObject::connect(&closer, &QTimer::timeout, [] {
                if (QWidget *box = QApplication::activeModalWidget())
                    box->close();
            });
            closer.start(10);
            return QtMessageDlg(Msg, Type, Buttons, Help);
        });
    }
    // Without this a later MessageDlg call would run the lambda of a destroyed spy.
    ~TDialogSpy() { SetMessageDlgFunc(Previous); }
};

QColor pixelAt(const QImage &img, const QPoint &p)
{
    return img.pixelColor(p);
}

} // namespace

// Qt Test calls the private slots in the order of their declaration, all in one process. A slot
// ending in _data fills the table for its partner, which then runs once per row. The drag nodes in
// the autotree namespace are global, so a test that sets them must leave them null for the next
// one.
class TestAutoTree : public QObject
{
    Q_OBJECT

private slots:
    // Has to stay the first slot: a test that creates a view before it would already have run the
    // start-up, and the checks for the missing cursor and string would fail.
    void startupRunsOncePerProcess();
    void deleteKey_data();
    void deleteKey();
    void deleteKeyWhileEditing();
    void deletionHooks_data();
    void deletionHooks();
    void clearNeverReachesDeleteNodeStructure();
    void moveToNeverReachesDeleteNodeStructure();
    void deletionWhileCopyingSkipsHook();
    void deleteNodeStructureRaises();
    void nodeStructureIsIterative();
    void customDrawAnswers_data();
    void customDrawAnswers();
    void customDrawReachesPixels();
    void tooltips_data();
    void tooltips();
    void selectedIndex();
    void getNodeFromItem();
    void imeModeReachesLabelEditor();
    void copyStructure_data();
    void copyStructure();
    void copyOfStructureNotInPreOrder_keepsParents();
    void moveStructureWithinView();
    void moveStructureBetweenViews_data();
    void moveStructureBetweenViews();
    void deletedDragNodesAreForgotten();
};

// Runs first: no view exists before it, so the start-up has not run yet.
void TestAutoTree::startupRunsOncePerProcess()
{
    QVERIFY(!IsCursorRegistered(crAutoTreeDragCopy));
    QVERIFY(!HasStringResource(autotree::SDeleteItemQuestion));
    // A stale value from before the start-up is cleared by it.
    autotree::DropNode = reinterpret_cast<TTreeNode *>(std::uintptr_t(0x10));

    {
        // The scope destroys this view before the next one is made, so the checks further down
        // also show that the start-up is not repeated once no view is left.
        TAutoTreeView first;
        QVERIFY(autotree::DropNode == nullptr);
    }
    // Only the first view starts the unit: later ones leave the drag state
    // alone (a view made while a drag runs must not end it).
    TAutoTreeView third;
    // The node belongs to the third view, so neither the creation nor the destruction of the
    // second one has a reason to clear DropNode.
    TTreeNode *const held = third.Items()->Add(nullptr, QStringLiteral("held"));
    autotree::DropNode = held;
    {
        TAutoTreeView second;
    }
    // A direct call after the first view must have no effect either; if it ran the start-up again,
    // DropNode would be null in the next check.
    autotree::InitializeUnit();
    QVERIFY(autotree::DropNode == held);
    // Reset by hand while the node still exists, so that no later test starts with a leftover drop
    // node.
    autotree::DropNode = nullptr;
    QVERIFY(IsCursorRegistered(crAutoTreeDragCopy));
    const QCursor copy = CursorToQCursor(crAutoTreeDragCopy);
    QCOMPARE(copy.hotSpot(), QPoint(0, 0));
    QCOMPARE(copy.bitmap().size(), QSize(32, 32));
    // The resource holds the question without the item's name. The rows of deleteKey show the full
    // text, with the node's text added in double quotes.
    QCOMPARE(LoadStr(37201), QStringLiteral("Do you want to delete the item"));
}

void TestAutoTree::deleteKey_data()
{
    // Each row must supply its values in the order of these columns and with exactly these types,
    // which is why the rows cast the dialog answers to int and write the options as unsigned
    // values.
    QTest::addColumn<uint>("options");
    QTest::addColumn<bool>("readOnly");
    QTest::addColumn<QString>("select"); // text of the node to select; empty: none
    QTest::addColumn<int>("answer");
    QTest::addColumn<QString>("question"); // expected question; empty: none asked
    QTest::addColumn<QString>("after");

    const QString all = QStringLiteral("A(B(C(D),E),F),G");
    // Bit 0 permits the deletion and bit 1 asks first. So 0x3 asks and then deletes, 0x1 deletes
    // unasked, and 0x2 alone does nothing because the permission is missing.
    const uint canConfirm = 0x3, canOnly = 0x1;
    QTest::newRow("okDeletesSubtree") << canConfirm << false << "B" << int(mrOk)
                                      << "Do you want to delete the item \"B\""
                                      << "A(F),G";
    QTest::newRow("cancelKeepsTree") << canConfirm << false << "B" << int(mrCancel)
                                     << "Do you want to delete the item \"B\"" << all;
    // Only OK deletes: whatever else a host's dialog answers keeps the tree.
    const struct
    {
        const char *name;
        int answer;
    } refusals[] = {{"noneAnswerKeepsTree", mrNone},
                    {"noAnswerKeepsTree", mrNo},
                    {"abortAnswerKeepsTree", mrAbort},
                    {"yesAnswerKeepsTree", mrYes},
                    {"boxClosedByWindowButtonKeepsTree", closeTheBox}};
    for (const auto &r : refusals)
        QTest::newRow(r.name) << canConfirm << false << "D" << r.answer << "Do you want to delete the item \"D\""
                              << all;
    // The answer is set to Cancel on purpose: if the dialog were consulted after all, A would stay
    // and the expected result G would not come out.
    QTest::newRow("withoutConfirmDeletesUnasked") << canOnly << false << "A" << int(mrCancel) << ""
                                                  << "G";
    QTest::newRow("withoutCanDeleteIgnored") << 0x2u << false << "B" << int(mrOk) << "" << all;
    QTest::newRow("noOptionsIgnored") << 0u << false << "B" << int(mrOk) << "" << all;
    QTest::newRow("readOnlyIgnored") << canConfirm << true << "B" << int(mrOk) << "" << all;
    // All other conditions for a deletion are met here, so the missing selection alone accounts
    // for the missing question.
    QTest::newRow("noSelectionIgnored") << canConfirm << false << "" << int(mrOk) << "" << all;
}

void TestAutoTree::deleteKey()
{
    QFETCH(uint, options);
    QFETCH(bool, readOnly);
    QFETCH(QString, select);
    QFETCH(int, answer);
    QFETCH(QString, question);
    QFETCH(QString, after);

    TDialogSpy dialogs;
    dialogs.Answer = answer;
    TAutoTreeView tree;
    test::BuildTree(tree.Items(), QString::fromLatin1(sampleTree));
    tree.setProperty("Options", options);
    tree.SetReadOnly(readOnly);
    if (!select.isEmpty())
        tree.SetSelected(test::find(tree.Items(), select));
    tree.show();
    QVERIFY(QTest::qWaitForWindowExposed(&tree));

    // OnKeyDown still sees the key, after the node went.
    QStringList keys;
    // The dump is taken at the moment the handler runs. Comparing it with the final tree proves
    // that the deletion is finished by then and that the key code reaches the handler unchanged.
    tree.OnKeyDown = [&](TObject *, quint16 &Key, TShiftState) {
        keys << QStringLiteral("%1 %2").arg(Key).arg(test::DumpTree(tree.Items()));
    };
    QTest::keyClick(tree.View(), Qt::Key_Delete);

    QCOMPARE(dialogs.Questions, question.isEmpty() ? QStringList() : QStringList{question});
    QCOMPARE(test::DumpTree(tree.Items()), after);
    // Exactly one entry is expected in every row, so the handler is called once whether the node
    // was deleted, refused or not even asked about.
    QCOMPARE(keys, QStringList{QStringLiteral("%1 %2").arg(VK_DELETE).arg(after)});
    QCOMPARE(tree.CheckInvariants(), QString());
}

// The options keep their defaults here. The second half shows that these defaults ask before
// deleting, so the silence in the first half comes from the open label editor and not from a
// missing permission.
void TestAutoTree::deleteKeyWhileEditing()
{
    TDialogSpy dialogs;
    TAutoTreeView tree;
    // The line with two quotes builds a node with empty text, which the second half needs.
    test::BuildTree(tree.Items(), QStringLiteral("A\n''\n"));
    tree.show();
    QVERIFY(QTest::qWaitForWindowExposed(&tree));
    TTreeNode *unnamed = tree.Items()->Item(1);
    tree.SetSelected(unnamed);

    QVERIFY(unnamed->EditText());
    QVERIFY(tree.IsEditing());
    quint16 key = VK_DELETE;
    // Sent to the tree itself, so the message arrives there although the label editor is open. The
    // key has to be left alone: no question is asked and both nodes stay.
    tree.Perform(WM_KEYDOWN, key, 0);
    QCOMPARE(dialogs.Questions, QStringList());
    QCOMPARE(tree.Items()->Count(), 2);
    unnamed->EndEdit(true);
    QVERIFY(!tree.IsEditing());

    // A node without text gives the bare question and two quotes.
    dialogs.Answer = mrCancel;
    QTest::keyClick(tree.View(), Qt::Key_Delete);
    QCOMPARE(dialogs.Questions, QStringList{QStringLiteral("Do you want to delete the item \"\"")});
    QCOMPARE(tree.Items()->Count(), 2);
}

void TestAutoTree::deletionHooks_data()
{
    QTest::addColumn<QString>("node");
    QTest::addColumn<bool>("throughNodeFree"); // delete the node object instead of Items->Delete
    QTest::addColumn<QString>("log");
    QTest::addColumn<QString>("after");

    // Six nodes go, yet each hook is expected once, for the deleted root with its whole subtree.
    // Parents come before their children, and siblings keep their order.
    QTest::newRow("threeLevelsOncePreOrder")
        << "A" << false << "GetNodeStructure A,B,C,D,E,F;DeleteNodeStructure A,B,C,D,E,F"
        << "G";
    QTest::newRow("middleNode") << "B" << false << "GetNodeStructure B,C,D,E;DeleteNodeStructure B,C,D,E"
                                << "A(F),G";
    QTest::newRow("leaf") << "D" << false << "GetNodeStructure D;DeleteNodeStructure D"
                          << "A(B(C,E),F),G";
    QTest::newRow("freeingNodeObject") << "B" << true << "GetNodeStructure B,C,D,E;DeleteNodeStructure B,C,D,E"
                                       << "A(F),G";
}

void TestAutoTree::deletionHooks()
{
    QFETCH(QString, node);
    QFETCH(bool, throughNodeFree);
    QFETCH(QString, log);
    QFETCH(QString, after);

    TLoggingTreeView tree;
    // Attached before the tree is built, so it watches the insertions as well as the deletion. An
    // inconsistent model signal then counts as a test failure.
    QAbstractItemModelTester tester(tree.Model(), QAbstractItemModelTester::FailureReportingMode::QtTest);
    test::BuildTree(tree.Items(), QString::fromLatin1(sampleTree));
    TTreeNode *target = test::find(tree.Items(), node);
    // Both routes must lead to the same hooks. The target pointer dangles after either of them, so
    // the checks below work only with the log and the dump.
    if (throughNodeFree)
        delete target;
    else
        tree.Items()->Delete(target);
    QCOMPARE(tree.Log.join(QLatin1Char(';')), log);
    QCOMPARE(test::DumpTree(tree.Items()), after);
    // The guard is up only while a deletion runs; it must be down again when the call returns.
    QVERIFY(!tree.Deleting());
    QCOMPARE(tree.CheckInvariants(), QString());
}

void TestAutoTree::clearNeverReachesDeleteNodeStructure()
{
    TLoggingTreeView tree;
    test::BuildTree(tree.Items(), QString::fromLatin1(sampleTree));
    tree.Items()->Clear();
    // The empty log means that Clear does not even take a structure, let alone announce a
    // deletion.
    QCOMPARE(tree.Log, QStringList());
    QCOMPARE(tree.Items()->Count(), 0);
    QCOMPARE(tree.CheckInvariants(), QString());
}

void TestAutoTree::moveToNeverReachesDeleteNodeStructure()
{
    TLoggingTreeView tree;
    test::BuildTree(tree.Items(), QString::fromLatin1(sampleTree));
    TTreeNode *b = test::find(tree.Items(), "B");
    TTreeNode *d = test::find(tree.Items(), "D");
    b->MoveTo(test::find(tree.Items(), "G"), naAddChild);
    QCOMPARE(tree.Log, QStringList());
    QCOMPARE(test::DumpTree(tree.Items()), QStringLiteral("A(F),G(B(C(D),E))"));
    // The same node objects live on at the destination.
    QCOMPARE(test::find(tree.Items(), "B"), b);
    QCOMPARE(test::find(tree.Items(), "D"), d);
    QCOMPARE(tree.CheckInvariants(), QString());
}

void TestAutoTree::deletionWhileCopyingSkipsHook()
{
    TLoggingTreeView tree;
    test::BuildTree(tree.Items(), QString::fromLatin1(sampleTree));
    // Raises by hand the flag that is otherwise up during a structure copy. The node is still
    // deleted and its structure is still taken; only DeleteNodeStructure is left out.
    tree.Copying() = true;
    tree.Items()->Delete(test::find(tree.Items(), "B"));
    tree.Copying() = false;
    QCOMPARE(tree.Log, QStringList{QStringLiteral("GetNodeStructure B,C,D,E")});
    QCOMPARE(test::DumpTree(tree.Items()), QStringLiteral("A(F),G"));
}

void TestAutoTree::deleteNodeStructureRaises()
{
    QStringList reported;
    const TExceptionHandler previous = ExceptionHandler();
    SetExceptionHandler([&](const std::exception &e) { reported << QString::fromUtf8(e.what()); });
    // The handler is global, and a failing QVERIFY or QCOMPARE returns from the test at once. The
    // guard puts the old handler back on those paths too, before the captured list is gone.
    auto restore = qScopeGuard([&] { SetExceptionHandler(previous); });

    TLoggingTreeView tree;
    test::BuildTree(tree.Items(), QString::fromLatin1(sampleTree));
    tree.RaiseInDelete = true;

    // The item message: the error reaches the sender, nothing is freed, and
    // the guard is down again.
    TTreeNode *b = test::find(tree.Items(), "B");
    // Perform calls the view directly, so the exception can travel back to this line. The message
    // names the item by its id, not by the node pointer.
    QVERIFY_THROWS_EXCEPTION(EDatabaseError, tree.Perform(TVM_DELETEITEM, 0, LPARAM(b->ItemId())));
    QVERIFY(!tree.Deleting());
    QCOMPARE(test::DumpTree(tree.Items()), QStringLiteral("A(B(C(D),E),F),G"));
    QCOMPARE(tree.CheckInvariants(), QString());

    // The Delete key sends that message: the subtree stays, the error is
    // reported at the event boundary.
    {
        TDialogSpy dialogs;
        tree.show();
        QVERIFY(QTest::qWaitForWindowExposed(&tree));
        tree.SetSelected(b);
        // Here the deletion runs inside Qt's event dispatch, which exceptions must not cross. The
        // error therefore ends in the handler set above, and keyClick returns normally. The spy's
        // default answer, OK, has confirmed the question.
        QTest::keyClick(tree.View(), Qt::Key_Delete);
        QCOMPARE(dialogs.Questions.size(), 1);
    }
    QCOMPARE(reported, QStringList{QStringLiteral("record is locked")});
    QCOMPARE(test::DumpTree(tree.Items()), QStringLiteral("A(B(C(D),E),F),G"));

    // Deleting through the node collection sends the item message before any
    // node is freed: the error reaches the caller and the subtree stays.
    reported.clear();
    QVERIFY_THROWS_EXCEPTION(EDatabaseError, tree.Items()->Delete(test::find(tree.Items(), "C")));
    // The error takes one way only: the caller has received it, so the handler must not report it
    // as well.
    QVERIFY(reported.isEmpty());
    QCOMPARE(test::DumpTree(tree.Items()), QStringLiteral("A(B(C(D),E),F),G"));
    QVERIFY(!tree.Deleting());

    // Destroying the node object itself cannot be stopped: the deletion
    // completes and the error is reported.
    delete test::find(tree.Items(), "C");
    // An exception must not leave a destructor, so this error goes to the handler instead. C takes
    // its child D with it, and B keeps only E.
    QCOMPARE(reported, QStringList{QStringLiteral("record is locked")});
    QCOMPARE(test::DumpTree(tree.Items()), QStringLiteral("A(B(E),F),G"));
    QVERIFY(!tree.Deleting());
    QCOMPARE(tree.CheckInvariants(), QString());

    tree.RaiseInDelete = false;
    // The log still holds the refused attempts. Cleared, it shows the one pair of hooks of the
    // deletion that now succeeds, and B's structure has shrunk to B,E.
    tree.Log.clear();
    tree.Items()->Delete(test::find(tree.Items(), "B"));
    QCOMPARE(tree.Log.join(QLatin1Char(';')), QStringLiteral("GetNodeStructure B,E;DeleteNodeStructure B,E"));
    QCOMPARE(test::DumpTree(tree.Items()), QStringLiteral("A(F),G"));
}

// A chain as deep as the data makes it: neither the structure walk nor the
// deletion may recurse per level.
void TestAutoTree::nodeStructureIsIterative()
{
    TLoggingTreeView tree;
    // Builds a single line of nodes, each the only child of the one before, and returns both ends.
    // The names count from 0, so depth 2000 with prefix s gives s0 to s1999.
    auto chain = [&](const QString &prefix, int depth) {
        TTreeNode *root = tree.Items()->AddChild(nullptr, prefix + QLatin1Char('0'));
        TTreeNode *last = root;
        for (int i = 1; i < depth; ++i)
            last = tree.Items()->AddChild(last, prefix + QString::number(i));
        return std::pair{root, last};
    };
    // Holds back the view's updates while 102001 nodes are added: 100000 in the long chain, the
    // lazy one, and 2000 in the short chain.
    tree.Items()->BeginUpdate();
    // Deep enough that a walk using one stack frame per level would risk running out of stack.
    const int depth = 100000;
    const auto [root, last] = chain(QStringLiteral("n"), depth);
    // A node with an expand button but no children yet contributes itself.
    TTreeNode *lazy = tree.Items()->AddChild(last, QStringLiteral("lazy"));
    lazy->SetHasChildren(true);
    // Deleting an item costs the tree control time in proportion to its depth,
    // so the deletion runs on a shorter chain.
    const auto [shortRoot, shortLast] = chain(QStringLiteral("s"), 2000);
    tree.Items()->EndUpdate();

    // Taken from the base view directly, since the logging override would also join all these
    // texts into one log line.
    const TNodeStructure nodes = tree.BaseStructure(root);
    // The chain fills the indexes 0 to 99999 and the lazy node comes last at 100000, which makes
    // 100001 entries. As the names count from 0 too, index 50000 must hold n50000.
    QCOMPARE(nodes.size(), depth + 1);
    QCOMPARE(nodes.first(), root);
    QCOMPARE(nodes.at(depth - 1), last);
    QCOMPARE(nodes.last(), lazy);
    QCOMPARE(nodes.at(depth / 2)->Text(), QStringLiteral("n%1").arg(depth / 2));

    const int before = tree.Items()->Count();
    tree.Log.clear();
    tree.Items()->Delete(shortRoot);
    QCOMPARE(tree.Log.size(), 2); // one structure taken, one DeleteNodeStructure
    QVERIFY(tree.Log.at(1).startsWith(QStringLiteral("DeleteNodeStructure s0,s1,s2,")));
    QCOMPARE(tree.Items()->Count(), before - 2000);
    Q_UNUSED(shortLast);
}

void TestAutoTree::customDrawAnswers_data()
{
    QTest::addColumn<bool>("handler");
    QTest::addColumn<UINT>("stage");
    QTest::addColumn<UINT>("itemState");
    QTest::addColumn<bool>("dropNode");
    QTest::addColumn<LRESULT>("result");
    QTest::addColumn<bool>("coloured");

    // With no handler there is nothing to ask for, so the control is told to draw by itself. With
    // a handler the answer at this stage requests a notification for each item, without which the
    // item stage would not be reached.
    QTest::newRow("prepaintWithoutHandlerDefault") << false << CDDS_PREPAINT << 0u << false << CDRF_DODEFAULT << false;
    QTest::newRow("prepaintWithHandlerAsksItems")
        << true << CDDS_PREPAINT << 0u << false << CDRF_NOTIFYITEMDRAW << false;
    QTest::newRow("plainItemGetsColours") << true << CDDS_ITEMPREPAINT << 0u << false << CDRF_NEWFONT << true;
    QTest::newRow("selectedItemKeepsHighlight")
        << true << CDDS_ITEMPREPAINT << CDIS_SELECTED << false << CDRF_NEWFONT << false;
    QTest::newRow("dropHilitedItemKeepsHighlight")
        << true << CDDS_ITEMPREPAINT << CDIS_CHECKED << false << CDRF_NEWFONT << false;
    // The item state is 0 here, so the global DropNode alone must keep the handler's colours out.
    QTest::newRow("dropNodeKeepsHighlight") << true << CDDS_ITEMPREPAINT << 0u << true << CDRF_NEWFONT << false;
    QTest::newRow("otherStageZero") << true << CDDS_ITEMPOSTPAINT << 0u << false << LRESULT(0) << false;
}

void TestAutoTree::customDrawAnswers()
{
    QFETCH(bool, handler);
    QFETCH(UINT, stage);
    QFETCH(UINT, itemState);
    QFETCH(bool, dropNode);
    QFETCH(LRESULT, result);
    QFETCH(bool, coloured);

    TAutoTreeView tree;
    test::BuildTree(tree.Items(), QStringLiteral("A\nB\n"));
    TTreeNode *b = tree.Items()->Item(1);
    tree.Font()->SetColor(clNavy);
    QStringList calls;
    // Records what the handler is given, each match as 1: the sender, the node's text, the font
    // colour, the text colour and the background. Then it changes font and colours, so the checks
    // can tell which of the changes get through.
    if (handler)
        tree.OnCustomDraw = [&](TObject *Sender, TTreeNode *Node, TFont *AFont, TColor &AColor, TColor &ABkColor) {
            calls << QStringLiteral("%1 %2 %3 %4 %5")
                         .arg(Sender == static_cast<TComponent *>(&tree))
                         .arg(Node ? Node->Text() : QStringLiteral("-"))
                         .arg(AFont->Color() == clNavy)
                         .arg(AColor == clNavy)
                         .arg(ABkColor == clWindow);
            AFont->SetStyle({fsBold});
            AColor = clRed;
            ABkColor = clYellow;
        };
    autotree::DropNode = dropNode ? b : nullptr;

    TCanvas canvas;
    // The notification is put together by hand, so each stage and item state can be tried without
    // a real paint.
    NMTVCUSTOMDRAW draw;
    draw.nmcd.hdr.hwndFrom = tree.Handle();
    draw.nmcd.hdr.code = NM_CUSTOMDRAW;
    draw.nmcd.dwDrawStage = stage;
    draw.nmcd.hdc = &canvas;
    draw.nmcd.dwItemSpec = std::uintptr_t(b->ItemId());
    draw.nmcd.uItemState = itemState;
    // These two values differ from the colours in use, so finding them unchanged afterwards proves
    // that the view did not write its own.
    draw.clrText = 0x123456;
    draw.clrTextBk = 0x654321;
    const LRESULT answer = tree.Perform(CN_NOTIFY, 0, reinterpret_cast<LPARAM>(&draw));
    // Reset before the first comparison, because a failing QCOMPARE leaves the function and the
    // drop node would carry over into the next row.
    autotree::DropNode = nullptr;

    QCOMPARE(answer, result);
    if (stage == CDDS_ITEMPREPAINT) {
        // The handler runs in every row of the item stage, also where its colours are then
        // dropped. Only the colours depend on the highlight.
        QCOMPARE(calls, QStringList{QStringLiteral("1 B 1 1 1")});
        QVERIFY(canvas.Font().Style().Contains(fsBold)); // the font reaches the item's surface in every case
    } else {
        QCOMPARE(calls, QStringList());
    }
    QCOMPARE(draw.clrText, coloured ? ColorToRGB(clRed) : 0x123456u);
    QCOMPARE(draw.clrTextBk, coloured ? ColorToRGB(clYellow) : 0x654321u);
}

void TestAutoTree::customDrawReachesPixels()
{
    TAutoTreeView tree;
    tree.resize(200, 120);
    test::BuildTree(tree.Items(), QStringLiteral("selected\nplain\n"));
    TTreeNode *selected = tree.Items()->Item(0);
    TTreeNode *plain = tree.Items()->Item(1);
    tree.OnCustomDraw = [](TObject *, TTreeNode *, TFont *, TColor &, TColor &ABkColor) { ABkColor = clRed; };
    tree.show();
    QVERIFY(QTest::qWaitForWindowExposed(&tree));
    tree.SetFocus();
    tree.SetSelected(selected);
    QTRY_VERIFY(selected->Selected());

    const QImage img = tree.View()->viewport()->grab().toImage();
    auto textPixel = [&](TTreeNode *node) {
        const TRect r = node->DisplayRect(true);
        // One pixel in from the left edge and at half height: a rectangle with Left 20, Top 0 and
        // Bottom 18 gives the point (21, 9).
        return pixelAt(img, QPoint(r.Left + 1, (r.Top + r.Bottom) / 2));
    };
    const QColor red = ColorToQColor(clRed);
    // The pixel just inside the text rectangle, left of the first glyph.
    QCOMPARE(textPixel(plain), red);
    // Only the difference from red is checked, because the highlight colour itself depends on the
    // style and palette in use.
    QVERIFY2(textPixel(selected) != red, qPrintable(textPixel(selected).name()));
}

void TestAutoTree::tooltips_data()
{
    QTest::addColumn<int>("code");
    QTest::addColumn<bool>("show");
    QTest::addColumn<bool>("suppressed");
    QTest::newRow("needTextAHidden") << TTN_NEEDTEXTA << false << true;
    QTest::newRow("needTextWHidden") << TTN_NEEDTEXTW << false << true;
    QTest::newRow("needTextShown") << TTN_NEEDTEXTW << true << false;
}

void TestAutoTree::tooltips()
{
    QFETCH(int, code);
    QFETCH(bool, show);
    QFETCH(bool, suppressed);

    // A base view marks where the base handling ran: it leaves its own answer.
    TAutoTreeView reference;
    test::BuildTree(reference.Items(), QStringLiteral("a long item text that is cut off\n"));
    NMTTDISPINFO baseInfo;
    baseInfo.hdr.code = code;
    baseInfo.hdr.hwndFrom = reference.Handle();
    baseInfo.hItem = reference.Items()->Item(0)->ItemId();
    baseInfo.szText = QStringLiteral("untouched");
    // The switch is untouched in this view, so what it writes serves as the expected text when
    // hints are shown.
    reference.Perform(WM_NOTIFY, 0, reinterpret_cast<LPARAM>(&baseInfo));

    TAutoTreeView tree;
    test::BuildTree(tree.Items(), QStringLiteral("a long item text that is cut off\n"));
    tree.SetShowNodeHint(show);
    NMTTDISPINFO info;
    info.hdr.code = code;
    info.hdr.hwndFrom = tree.Handle();
    info.hItem = tree.Items()->Item(0)->ItemId();
    // A marker that must be gone when hints are off: an emptied text leaves the tooltip nothing to
    // show.
    info.szText = QStringLiteral("untouched");
    const LRESULT result = tree.Perform(WM_NOTIFY, 0, reinterpret_cast<LPARAM>(&info));
    if (suppressed) {
        QCOMPARE(info.szText, QString());
        QCOMPARE(result, LRESULT(0));
    } else {
        // Compared with the reference and not with a fixed text, so the test holds whatever the
        // base handling answers.
        QCOMPARE(info.szText, baseInfo.szText);
    }
}

void TestAutoTree::selectedIndex()
{
    TAutoTreeView base;
    // The index that a new node gets in a view whose own SelectedIndex was not set; needed at the
    // end, once the value is taken back.
    const int baseDefault = base.Items()->AddChild(nullptr, QStringLiteral("x"))->SelectedIndex();

    TAutoTreeView tree;
    QCOMPARE(tree.SelectedIndex(), -1);
    test::BuildTree(tree.Items(), QStringLiteral("A\n B\nC\n"));
    // A value of the node's own, which setting the view's index to 5 must overwrite.
    tree.Items()->Item(1)->SetSelectedIndex(3);
    tree.SetSelectedIndex(5);
    for (int i = 0; i < tree.Items()->Count(); ++i)
        QCOMPARE(tree.Items()->Item(i)->SelectedIndex(), 5);
    QCOMPARE(tree.Items()->AddChild(tree.Items()->Item(0), QStringLiteral("D"))->SelectedIndex(), 5);
    QCOMPARE(tree.Items()->Insert(tree.Items()->Item(0), QStringLiteral("E"))->SelectedIndex(), 5);

    tree.SetSelectedIndex(-1);
    for (int i = 0; i < tree.Items()->Count(); ++i)
        QCOMPARE(tree.Items()->Item(i)->SelectedIndex(), -1);
    // Back at -1 the view no longer imposes an index: existing nodes were set to -1 above, while a
    // new node gets the same value as in a fresh view.
    QCOMPARE(tree.Items()->AddChild(nullptr, QStringLiteral("F"))->SelectedIndex(), baseDefault);

    // Setting the same value again leaves each node's own value alone.
    tree.Items()->Item(0)->SetSelectedIndex(7);
    tree.SetSelectedIndex(-1);
    QCOMPARE(tree.Items()->Item(0)->SelectedIndex(), 7);
    // The Qt property takes the same way as the setter: the changed value reaches the existing
    // nodes, including the one that had its own 7.
    tree.setProperty("SelectedIndex", 2);
    QCOMPARE(tree.Items()->Item(0)->SelectedIndex(), 2);
}

void TestAutoTree::getNodeFromItem()
{
    TAutoTreeView tree;
    test::BuildTree(tree.Items(), QStringLiteral("A\nB\n"));
    TTreeNode *a = tree.Items()->Item(0);
    TTreeNode *b = tree.Items()->Item(1);

    TTVItem byHandle;
    byHandle.hItem = b->ItemId();
    // The mask does not announce an application value, so the node must be found through the item
    // handle.
    QCOMPARE(tree.GetNodeFromItem(byHandle), b);

    // The application value wins when the record says it carries one.
    TTVItem byParam;
    byParam.mask = TVIF_PARAM;
    byParam.hItem = b->ItemId();
    // Handle and application value name different nodes on purpose, so the result tells which of
    // the two was used.
    byParam.lParam = reinterpret_cast<LPARAM>(a);
    QCOMPARE(tree.GetNodeFromItem(byParam), a);
}

void TestAutoTree::imeModeReachesLabelEditor()
{
    TAutoTreeView tree;
    test::BuildTree(tree.Items(), QStringLiteral("A\n"));
    tree.show();
    QVERIFY(QTest::qWaitForWindowExposed(&tree));
    QCOMPARE(tree.ImeMode(), imDontCare);

    // Set while no editor is open; the check looks at the editor that the next EditText brings up.
    tree.SetImeMode(imDisable);
    QVERIFY(tree.Items()->Item(0)->EditText());
    // The message returns the editor widget as a number, which is cast back to a pointer. It has
    // to be asked for again after each EditText, since the editor of an earlier edit may be gone.
    auto *editor = reinterpret_cast<QWidget *>(tree.Perform(TVM_GETEDITCONTROL));
    QVERIFY(editor);
    QVERIFY(!editor->testAttribute(Qt::WA_InputMethodEnabled));
    tree.Items()->Item(0)->EndEdit(true);

    tree.SetImeMode(imAlpha);
    QVERIFY(tree.Items()->Item(0)->EditText());
    editor = reinterpret_cast<QWidget *>(tree.Perform(TVM_GETEDITCONTROL));
    QVERIFY(editor);
    QVERIFY(editor->testAttribute(Qt::WA_InputMethodEnabled));
    QVERIFY(editor->inputMethodHints().testFlag(Qt::ImhLatinOnly));
    tree.Items()->Item(0)->EndEdit(true);
}

void TestAutoTree::copyStructure_data()
{
    QTest::addColumn<int>("attachMode"); // -1: no OnEndDragTreeNode handler
    QTest::addColumn<QString>("source");
    QTest::addColumn<QString>("destination");
    QTest::addColumn<QString>("after");

    // Without a handler the attach mode stays at its default, and the copy becomes the last child
    // of the destination.
    QTest::newRow("asLastChild") << -1 << "B"
                                 << "G"
                                 << "A(B(C(D),E),F),G(B(C(D),E))";
    // A copy into the source's own subtree is refused (tst_autotree_dnd, ownSubtreeRefused).
    QTest::newRow("insertBeforeDestination") << int(naInsert) << "C"
                                             << "A"
                                             << "C(D),A(B(C(D),E),F),G";
    QTest::newRow("firstChild") << int(naAddChildFirst) << "F"
                                << "B"
                                << "A(B(F,C(D),E),F),G";
}

// A subclass may list a structure in another order than the base view's
// (here level by level: B,C,E,D): each copy still goes under the copy of
// its own parent.
void TestAutoTree::copyOfStructureNotInPreOrder_keepsParents()
{
    TLoggingTreeView tree;
    test::BuildTree(tree.Items(), QString::fromLatin1(sampleTree));
    tree.BreadthFirst = true;
    // In this order D comes after E, although its parent is C. A copy that hung each node by its
    // neighbours in the list would put D in the wrong place, so the parent must be looked up.
    TTreeNode *result = tree.MoveTreeNodeStructure(test::find(tree.Items(), "B"), test::find(tree.Items(), "G"), true);
    QVERIFY(result);
    QCOMPARE(test::DumpTree(tree.Items()), QStringLiteral("A(B(C(D),E),F),G(B(C(D),E))"));
    // Entry 0 is the GetNodeStructure call. The two lists run parallel: the copy at an index
    // belongs to the source node at the same index.
    QCOMPARE(tree.Log.at(1), QStringLiteral("InsertTreeNodeStructure B,C,E,D -> B,C,E,D copy"));
    QCOMPARE(tree.CheckInvariants(), QString());
}

void TestAutoTree::copyStructure()
{
    QFETCH(int, attachMode);
    QFETCH(QString, source);
    QFETCH(QString, destination);
    QFETCH(QString, after);

    TLoggingTreeView tree;
    test::BuildTree(tree.Items(), QString::fromLatin1(sampleTree));
    TTreeNode *src = test::find(tree.Items(), source);
    TTreeNode *dst = test::find(tree.Items(), destination);
    if (attachMode >= 0)
        tree.OnEndDragTreeNode = [&](TTreeNode *D, TTreeNode *S, TNodeAttachMode &Mode) {
            // A failing comparison leaves only this lambda, but the failure is still recorded for
            // the test. The mode arrives as naAddChild and is a reference, so the value assigned
            // below decides where the copy goes.
            QCOMPARE(D, dst);
            QCOMPARE(S, src);
            QCOMPARE(Mode, naAddChild);
            Mode = TNodeAttachMode(attachMode);
        };
    TTreeNode *result = tree.MoveTreeNodeStructure(src, dst, true);
    QCOMPARE(test::DumpTree(tree.Items()), after);
    // The result is the root of the copy, a new node, and not the source.
    QVERIFY(result && result != src);
    QCOMPARE(result->Text(), source);
    QVERIFY(!tree.Copying());
    // One InsertTreeNodeStructure with the structure and the parallel copies;
    // the copy of a subtree never reaches DeleteNodeStructure.
    QCOMPARE(tree.Log.size(), 2);
    QVERIFY(tree.Log.at(1).startsWith(QStringLiteral("InsertTreeNodeStructure")));
    QVERIFY(tree.Log.at(1).endsWith(QStringLiteral(" copy")));
    QCOMPARE(tree.CheckInvariants(), QString());
}

void TestAutoTree::moveStructureWithinView()
{
    TLoggingTreeView tree;
    test::BuildTree(tree.Items(), QString::fromLatin1(sampleTree));
    TTreeNode *b = test::find(tree.Items(), "B");
    TTreeNode *g = test::find(tree.Items(), "G");
    // Any non-null pointer would do; it is there to show that a move within one view keeps the
    // node's data.
    b->SetData(&tree);
    TTreeNode *result = tree.MoveTreeNodeStructure(b, g, false);
    QCOMPARE(result, b);
    QCOMPARE(b->Data(), static_cast<void *>(&tree));
    QCOMPARE(test::DumpTree(tree.Items()), QStringLiteral("A(F),G(B(C(D),E))"));
    QCOMPARE(tree.MovedNode(), b);
    // The second field holds the parent after the move, G, and not the former parent A.
    QCOMPARE(tree.MovedNodeParent(), g);
    // No insertion and no deletion is logged, because the nodes themselves change place and no
    // copies are made.
    QCOMPARE(tree.Log, QStringList{QStringLiteral("GetNodeStructure B,C,D,E")});
}

void TestAutoTree::moveStructureBetweenViews_data()
{
    QTest::addColumn<bool>("sourceReadOnly");
    QTest::addColumn<QString>("sourceAfter");
    QTest::addColumn<QString>("sourceLog");
    // Both entries in the source's log come from the deletion there. The structure for the copies
    // is taken by the target view and stands in the target's log.
    QTest::newRow("moveTakesSubtreeAway") << false << "A(F),G"
                                          << "GetNodeStructure B,C,D,E;DeleteNodeStructure B,C,D,E";
    // A read-only source is left untouched, so the move ends as a copy: the subtree arrives at the
    // target and the source logs nothing.
    QTest::newRow("readOnlySourceKeepsIt") << true << "A(B(C(D),E),F),G"
                                           << "";
}

void TestAutoTree::moveStructureBetweenViews()
{
    QFETCH(bool, sourceReadOnly);
    QFETCH(QString, sourceAfter);
    QFETCH(QString, sourceLog);

    TLoggingTreeView from;
    TLoggingTreeView to;
    test::BuildTree(from.Items(), QString::fromLatin1(sampleTree));
    test::BuildTree(to.Items(), QStringLiteral("X\n"));
    from.SetReadOnly(sourceReadOnly);
    // The call is made on the target view and is given a node of the other one.
    TTreeNode *result = to.MoveTreeNodeStructure(test::find(from.Items(), "B"), to.Items()->Item(0), false);
    QCOMPARE(test::DumpTree(to.Items()), QStringLiteral("X(B(C(D),E))"));
    QVERIFY(result && result->TreeView() == &to);
    QCOMPARE(test::DumpTree(from.Items()), sourceAfter);
    QCOMPARE(from.Log.join(QLatin1Char(';')), sourceLog);
    QCOMPARE(to.Log.size(), 2); // taking the structure, inserting the copies
    QVERIFY(!to.Copying());
}

void TestAutoTree::deletedDragNodesAreForgotten()
{
    // Held by pointer, so the test can destroy the view before its end and look at the drag state
    // afterwards.
    auto tree = std::make_unique<TAutoTreeView>();
    test::BuildTree(tree->Items(), QString::fromLatin1(sampleTree));
    autotree::DragSourceNode = test::find(tree->Items(), "D");
    autotree::DropNode = test::find(tree->Items(), "G");
    // D is not deleted by name but goes as a descendant of B, so the drag state must be cleared
    // for the whole subtree. G lies outside it and stays the drop node.
    tree->Items()->Delete(test::find(tree->Items(), "B"));
    QVERIFY(autotree::DragSourceNode == nullptr);
    QCOMPARE(autotree::DropNode, test::find(tree->Items(), "G"));

    autotree::DragSourceNode = test::find(tree->Items(), "F");
    test::find(tree->Items(), "F")->MoveTo(autotree::DropNode, naAddChild); // a move keeps the node
    QCOMPARE(autotree::DragSourceNode, test::find(tree->Items(), "F"));
    QCOMPARE(tree->GetDragSourceTreeNode(), autotree::DragSourceNode);
    TAutoTreeView other;
    // The global source node is set, but it belongs to the other tree, so this view answers null.
    QVERIFY(other.GetDragSourceTreeNode() == nullptr);

    tree->Items()->Clear();
    QVERIFY(autotree::DragSourceNode == nullptr);
    QVERIFY(autotree::DropNode == nullptr);

    test::BuildTree(tree->Items(), QStringLiteral("A\n"));
    autotree::DropNode = tree->Items()->Item(0);
    // Destroying the view must clear the drop node as well, or the global would point to a freed
    // node.
    tree.reset();
    QVERIFY(autotree::DropNode == nullptr);
}

// Creates the QApplication that widgets need before it runs the slots. The moc output is included
// below because the Q_OBJECT class is declared in this source file and not in a header.
QTEST_MAIN(TestAutoTree)
#include "tst_autotree.moc"
