// The control layer: the message funnel of controls, the tree view's item
// messages and notifications, node semantics, the label editor's window
// procedure, custom drawing that reaches pixels, item tooltips, MessageDlg.
#include "platform/core/exceptions.h"
#include "platform/widgets/messagedlg.h"
#include "platform/widgets/tinplaceedit.h"
#include "platform/widgets/ttreeview.h"
#include "platform/widgets/windowing.h"
#include "treebuild.h"

#include <QAbstractItemModelTester>
#include <QApplication>
#include <QHelpEvent>
#include <QLineEdit>
#include <QMessageBox>
#include <QScrollBar>
#include <QTimer>
#include <QToolTip>
#include <QTreeView>
#include <QtTest>

#include <random>

using namespace qmv;

namespace {

// A tree view that writes the item messages and notifications it sees into
// a log, the way a subclass intercepting its window procedure sees them.
class TSpyTree : public TCustomTreeView
{
public:
    // Entries gather in the order the window procedure sees them. An item message therefore stands
    // before the notifications that its own default handling sends.
    QStringList Log;
    bool Logging = true;
    bool RaiseOnDelete = false;                          // TVM_DELETEITEM raises before the default handling
    QList<UINT> SelectionCauses;                         // the action (TVC_*) of every TVN_SELCHANGED
    std::function<LRESULT(NMTVCUSTOMDRAW &)> OnItemDraw; // answers CDDS_ITEMPREPAINT

    // The lParam of an item holds the address of its node object. A zero means the item was
    // detached from its node beforehand, and the log shows "-" for it.
    static QString name(LPARAM node)
    {
        return node ? reinterpret_cast<TTreeNode *>(node)->Text() : QStringLiteral("-");
    }
    static QString itemText(HTREEITEM h)
    {
        TTVItem it;
        (void)h;
        return it.pszText;
    }

    // Works in a fixed order: log the message, raise if asked to, answer custom drawing, and only
    // then hand over to the inherited procedure. Because logging comes first, a deletion that is
    // refused by raising still leaves its "delete" entry in the log, and nodes can still be looked
    // up by item, as the default handling has not run yet.
    void WndProc(TMessage &M) override
    {
        if (Logging) {
            switch (M.Msg) {
            case TVM_INSERTITEM: {
                auto *ins = reinterpret_cast<TTVInsertStruct *>(M.LParam);
                Log << QStringLiteral("insert %1").arg(ins->item.pszText);
                break;
            }
            case TVM_DELETEITEM: {
                auto h = reinterpret_cast<HTREEITEM>(M.LParam);
                // TVI_ROOT stands for the whole tree and is no item of its own, so it has to be
                // told apart before a node is looked up for the handle.
                if (h == TVI_ROOT)
                    Log << QStringLiteral("delete ROOT");
                else {
                    // The lookup gives null for an item whose node has moved on to another item,
                    // as happens at the end of MoveTo. The entry then reads "delete (detached)".
                    TTreeNode *n = Items()->GetNode(h);
                    Log << QStringLiteral("delete %1").arg(n ? n->Text() : QStringLiteral("(detached)"));
                }
                break;
            }
            case TVM_SETITEM: {
                auto *it = reinterpret_cast<TTVItem *>(M.LParam);
                // Setting the parameter to zero cuts the link from item to node. Other uses of
                // TVM_SETITEM, such as a new text or image, are left out so that the expected
                // sequences stay short.
                if ((it->mask & TVIF_PARAM) && it->lParam == 0)
                    Log << QStringLiteral("detach %1")
                               .arg(Items()->GetNode(it->hItem) ? Items()->GetNode(it->hItem)->Text() : "?");
                break;
            }
            case CN_NOTIFY: {
                auto *hdr = reinterpret_cast<NMHDR *>(M.LParam);
                // The control tells of a removed item through itemOld. Its lParam is the one link
                // back to the node at this point, and it is zero when the node was detached first.
                if (hdr->code == TVN_DELETEITEM)
                    Log << QStringLiteral("deleted %1").arg(name(reinterpret_cast<NMTREEVIEW *>(hdr)->itemOld.lParam));
                if (hdr->code == TVN_SELCHANGED)
                    SelectionCauses << reinterpret_cast<NMTREEVIEW *>(hdr)->action;
                break;
            }
            default: break;
            }
        }
        // Raised ahead of the inherited handling, so the control has removed nothing yet when the
        // error leaves the window procedure.
        if (M.Msg == TVM_DELETEITEM && RaiseOnDelete)
            throw EDatabaseError(QStringLiteral("record is locked"));
        if (M.Msg == CN_NOTIFY && OnItemDraw) {
            auto *hdr = reinterpret_cast<NMHDR *>(M.LParam);
            if (hdr->code == NM_CUSTOMDRAW) {
                auto *cd = reinterpret_cast<NMTVCUSTOMDRAW *>(hdr);
                // Item drawing is announced in two stages. Unless the stage for the whole control
                // is answered with CDRF_NOTIFYITEMDRAW, no CDDS_ITEMPREPAINT follows and
                // OnItemDraw would not be asked.
                if (cd->nmcd.dwDrawStage == CDDS_PREPAINT) {
                    M.Result = CDRF_NOTIFYITEMDRAW;
                    return;
                }
                // OnItemDraw may change the colours in the structure it gets by reference, and
                // what it returns becomes the result of the message. The inherited procedure does
                // not see this stage.
                if (cd->nmcd.dwDrawStage == CDDS_ITEMPREPAINT) {
                    M.Result = OnItemDraw(*cd);
                    return;
                }
            }
        }
        TCustomTreeView::WndProc(M);
    }
    // Empties the log while returning it, so a test checks just the messages since the previous
    // call. Tests also call it after building a tree, to drop the insertions.
    QString Take()
    {
        const QString s = Log.join(u';');
        Log.clear();
        return s;
    }
    using TCustomTreeView::RecreateWnd;
};

using test::BuildTree;
using test::DumpTree;
using test::find;

// Nodes that count themselves, so a test sees every node object freed.
class TCountedNode : public TTreeNode
{
public:
    // One counter for all nodes of this class, whichever view owns them. A test that reads it sets
    // it to zero before it builds its view.
    static inline int Live = 0;
    explicit TCountedNode(TTreeNodes *Owner) : TTreeNode(Owner) { ++Live; }
    ~TCountedNode() override { --Live; }
};

// Frees a subtree node by node, deepest first, from inside TVM_DELETEITEM
// before the default handling takes the childless top (the way a data-aware
// subclass frees its node structures): in its window procedure or in its
// handler of the message.
class TNodewiseTree : public TCustomTreeView
{
public:
    // Chooses the place from which the subtree is freed. With Nowhere both overrides pass the
    // message straight on, and the control deletes the whole subtree by itself.
    enum TWhere { Nowhere, InWndProc, InDispatch };
    explicit TNodewiseTree(TWhere Where) : FWhere(Where) {}
    // Frees the descendants before the inherited handler gets the message, so that handler meets
    // an item without children.
    void Dispatch(TMessage &M) override
    {
        if (FWhere == InDispatch)
            freeNodewise(M);
        TCustomTreeView::Dispatch(M);
    }

protected:
    // Makes the nodes of this view count themselves, which is what lets the test compare
    // TCountedNode::Live with the number of items.
    TTreeNode *CreateNode() override { return new TCountedNode(Items()); }
    void WndProc(TMessage &M) override
    {
        if (FWhere == InWndProc)
            freeNodewise(M);
        TCustomTreeView::WndProc(M);
    }

private:
    // Collects the descendants of the item being deleted and then destroys them from the deepest
    // up, leaving the top node itself to the default handling. It uses no recursion, since a chain
    // of 100,000 levels would need as many stack frames.
    void freeNodewise(TMessage &M)
    {
        const auto item = reinterpret_cast<HTREEITEM>(M.LParam);
        // Destroying a node object sends TVM_DELETEITEM for its own item, which comes back here.
        // FInside lets those inner messages pass to the default handling instead of starting
        // another walk. TVI_ROOT has no single node to start from.
        if (M.Msg != TVM_DELETEITEM || FInside || item == TVI_ROOT)
            return;
        TTreeNode *top = Items()->GetNode(item);
        if (!top)
            return;
        FInside = true;
        // The descendants in pre-order (an explicit stack: the chain is deep).
        std::vector<TTreeNode *> nodes, stack;
        // Children are pushed last to first so that the first child is popped first. For a top
        // with B(C) and D the stack holds D, B. Popping B pushes C, and the collected order
        // becomes B, C, D.
        for (TTreeNode *c = top->GetLastChild(); c; c = c->GetPrevSibling())
            stack.push_back(c);
        while (!stack.empty()) {
            TTreeNode *n = stack.back();
            stack.pop_back();
            nodes.push_back(n);
            for (TTreeNode *c = n->GetLastChild(); c; c = c->GetPrevSibling())
                stack.push_back(c);
        }
        // Pre-order read backwards puts descendants before their ancestors, in the example D, C,
        // B. A node is thus childless when it is destroyed, and no pointer in the list refers to a
        // node that went along with its parent.
        for (auto it = nodes.rbegin(); it != nodes.rend(); ++it)
            delete *it;
        FInside = false;
    }
    TWhere FWhere;
    bool FInside = false;
};

} // namespace

// Test fixture whose slots share one spy tree, made anew by init and checked and destroyed by
// cleanup. A slot ending in _data supplies the rows for the slot of the same name, and QtTest runs
// init and cleanup around each row, so rows do not see each other's state.
class TstWidgets : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<TSpyTree> tree;
    // Watches the model owned by the tree, so it must go before the tree does. Both cleanup and
    // the order of these two members see to that.
    std::unique_ptr<QAbstractItemModelTester> tester;

private slots:
    // The control is sized but not shown. Tests that need pixels, focus or scrolling show it
    // themselves, while the others also cover the control before its first showing.
    void init()
    {
        tree = std::make_unique<TSpyTree>();
        tree->resize(200, 150);
        // The model tester follows the model's signals and checks their consistency during the
        // test. In QtTest mode a violation counts as a failure of the running test.
        tester = std::make_unique<QAbstractItemModelTester>(tree->Model(),
                                                            QAbstractItemModelTester::FailureReportingMode::QtTest);
    }
    // Checks the tree's internal structure after whatever the test did to it. CheckInvariants
    // returns a description of the first disagreement, and an empty string when there is none.
    void cleanup()
    {
        if (tree)
            QCOMPARE(tree->CheckInvariants(), QString());
        tester.reset();
        tree.reset();
    }

    // ---- insertion, deletion, Clear -------------------------------------------

    void insertAndDelete_messageSequences()
    {
        // The builder takes one node per line, with one leading space per level. This text gives A
        // with children B and D, C under B, and E beside A. DumpTree writes the same shape with
        // parentheses, as A(B(C),D),E.
        BuildTree(tree->Items(), "A\n B\n  C\n D\nE");
        QCOMPARE(tree->Take(), QStringLiteral("insert A;insert B;insert C;insert D;insert E"));
        QCOMPARE(DumpTree(tree->Items()), QStringLiteral("A(B(C),D),E"));
        int deletions = 0;
        // Counts nodes told through the event, independently of the log, which records
        // notifications about items. The subtree of A has four nodes: A, B, C and D.
        tree->OnDeletion = [&](TObject *, TTreeNode *) { ++deletions; };
        tree->Items()->Delete(find(tree->Items(), "A"));
        // One item message for the subtree; the control tells about every
        // item, descendants before their ancestors.
        QCOMPARE(tree->Take(), QStringLiteral("delete A;deleted D;deleted C;deleted B;deleted A"));
        QCOMPARE(deletions, 4);
        QCOMPARE(DumpTree(tree->Items()), QStringLiteral("E"));
        QCOMPARE(tree->Items()->Count(), 1);
    }

    // Clearing sends a single message for TVI_ROOT in place of one per top-level item. The
    // notifications still come for each item, last to first, so C goes before B and B before A.
    void clear_isOneRootDeletion()
    {
        BuildTree(tree->Items(), "A\n B\nC");
        tree->Take();
        QPointer<QObject> dummy;
        int deletions = 0;
        tree->OnDeletion = [&](TObject *, TTreeNode *) { ++deletions; };
        tree->Items()->Clear();
        QCOMPARE(tree->Take(), QStringLiteral("delete ROOT;deleted C;deleted B;deleted A"));
        QCOMPARE(deletions, 3);
        QCOMPARE(tree->Items()->Count(), 0);
        QVERIFY(!tree->Items()->GetFirstNode());
    }

    // Deleting by TTreeNode::Delete, TTreeNodes::Delete or DeleteChildren sends
    // the item message before any node object goes: an error raised in the
    // window procedure leaves nodes and items and reaches the caller.
    // Destroying a node object cannot raise: the error is reported and the
    // subtree goes all the same. An error of OnDeletion never stops a
    // deletion half-way: everything is told and removed, then it propagates.
    void deleteRaisingInWndProc_leavesNodesAndPropagates_data()
    {
        // Selects the call under test: "node" is TTreeNode::Delete, "nodes" is TTreeNodes::Delete,
        // "children" is DeleteChildren and "destroy" is the delete operator.
        QTest::addColumn<QString>("how");
        QTest::addColumn<bool>("raiseInWndProc"); // else in OnDeletion of C
        QTest::addColumn<bool>("throws");
        // Number of errors that reach the exception handler instead of the caller. In each row an
        // error goes one way or the other: where throws is true this is 0, otherwise it is 1.
        QTest::addColumn<int>("reported");
        QTest::addColumn<QString>("shape");
        QTest::addColumn<QString>("log");
        // The full sequence of a completed deletion. Rows where the window procedure refuses have
        // just the first item message, since nothing was removed that could be told.
        const QString all = QStringLiteral("delete A;deleted D;deleted C;deleted B;deleted A");
        QTest::newRow("nodeDelete_wndProcRaises") << "node" << true << true << 0 << "A(B(C),D),E"
                                                  << "delete A";
        QTest::newRow("nodesDelete_wndProcRaises") << "nodes" << true << true << 0 << "A(B(C),D),E"
                                                   << "delete A";
        // DeleteChildren starts with the last child. The message for D raises, so B gets no
        // message and both children remain.
        QTest::newRow("deleteChildren_stopsAtFirstError") << "children" << true << true << 0 << "A(B(C),D),E"
                                                          << "delete D";
        QTest::newRow("destroyNode_reportsAndCompletes") << "destroy" << true << false << 1 << "E" << all;
        QTest::newRow("nodeDelete_onDeletionRaises_completes") << "node" << false << true << 0 << "E" << all;
        QTest::newRow("destroyNode_onDeletionRaises_reports") << "destroy" << false << false << 1 << "E" << all;
    }
    // Runs one way of deleting with one source of error, then compares four things with the row:
    // whether the caller saw the error, how many errors were reported, the message log and the
    // remaining shape.
    void deleteRaisingInWndProc_leavesNodesAndPropagates()
    {
        QFETCH(QString, how);
        QFETCH(bool, raiseInWndProc);
        QFETCH(bool, throws);
        QFETCH(int, reported);
        QFETCH(QString, shape);
        QFETCH(QString, log);
        QStringList errors;
        // The handler is global and the replacement refers to the local list of errors, so the
        // guard puts the previous one back on every way out, including a failed comparison that
        // returns early.
        const TExceptionHandler previous = ExceptionHandler();
        SetExceptionHandler([&](const std::exception &e) { errors << QString::fromUtf8(e.what()); });
        auto restore = qScopeGuard([&] { SetExceptionHandler(previous); });

        BuildTree(tree->Items(), "A\n B\n  C\n D\nE");
        TTreeNode *a = find(tree->Items(), "A");
        // Selecting a node deep in the subtree shows whether a refused deletion disturbs the
        // selection, and whether a completed one leaves it pointing at a freed node.
        tree->SetSelected(find(tree->Items(), "C"));
        int told = 0;
        tree->OnDeletion = [&](TObject *, TTreeNode *n) {
            ++told;
            // C is the second of the four nodes told, after D. The error thus comes in the middle
            // of the run, and a final count of 4 proves that B and A were still told after it.
            if (!raiseInWndProc && n->Text() == QLatin1String("C"))
                throw EDatabaseError(QStringLiteral("record is locked"));
        };
        tree->RaiseOnDelete = raiseInWndProc;
        // Drops the insertions, so the log compared below begins with the deletion.
        tree->Take();
        bool raised = false;
        try {
            if (how == QLatin1String("node"))
                a->Delete();
            else if (how == QLatin1String("nodes"))
                tree->Items()->Delete(a);
            else if (how == QLatin1String("children"))
                a->DeleteChildren();
            else
                delete a;
        } catch (const EDatabaseError &e) {
            raised = true;
            QCOMPARE(QString::fromUtf8(e.what()), QStringLiteral("record is locked"));
        }
        // Must be off before the retry below, and before cleanup destroys the tree.
        tree->RaiseOnDelete = false;
        QCOMPARE(raised, throws);
        QCOMPARE(errors.size(), reported);
        QCOMPARE(tree->Take(), log);
        QCOMPARE(DumpTree(tree->Items()), shape);
        QCOMPARE(tree->CheckInvariants(), QString());
        if (shape == QLatin1String("E")) {
            QCOMPARE(told, 4);
            QCOMPARE(tree->Items()->Count(), 1);
            // C was selected and is gone. The control may leave nothing selected or move on to E,
            // the one node left, and both are accepted.
            QVERIFY(!tree->Selected() || tree->Selected()->Text() == QLatin1String("E"));
        } else {
            // The same node objects, still on their items and usable.
            QCOMPARE(told, 0);
            QCOMPARE(find(tree->Items(), "A"), a);
            QCOMPARE(a->GetFirstChild()->GetFirstChild()->Text(), QStringLiteral("C"));
            QCOMPARE(tree->Selected(), find(tree->Items(), "C"));
            // The refused deletion can be retried once the window procedure allows it.
            a->Delete();
            QCOMPARE(DumpTree(tree->Items()), QStringLiteral("E"));
        }
    }

    // A 100,000-deep expanded chain goes in every way a host frees it (one
    // message, node by node from inside the message, Clear, destroying the
    // view): every node is freed and told deepest first, without running out
    // of stack, and the Qt view is told once (one reset), not once per item:
    // each row removal walks every persistent index of the view. That the
    // time follows the size of the subtree, not the depth of each item, is
    // measured by the chain_delete figures in bench/tree.
    void deleteDeepChain_freesDeepestFirstWithOneReset_data()
    {
        // "message" sends TVM_DELETEITEM directly with the item handle, so the deletion starts at
        // the control without a call on the node. "view" destroys the control with the whole chain
        // still in it.
        QTest::addColumn<QString>("how");
        QTest::addColumn<int>("where"); // TNodewiseTree::TWhere
        QTest::newRow("oneMessage") << "delete" << int(TNodewiseTree::Nowhere);
        QTest::newRow("nodewiseInWndProc_byNodeDelete") << "delete" << int(TNodewiseTree::InWndProc);
        QTest::newRow("nodewiseInDispatch_byItemMessage") << "message" << int(TNodewiseTree::InDispatch);
        QTest::newRow("nodewiseInWndProc_byDestroyingTheNode") << "destroy" << int(TNodewiseTree::InWndProc);
        QTest::newRow("clear") << "clear" << int(TNodewiseTree::Nowhere);
        QTest::newRow("destroyView") << "view" << int(TNodewiseTree::Nowhere);
    }
    // Builds the chain between two top-level neighbours, removes it in the chosen way and checks
    // the order told, the signals of the model and the number of node objects still alive.
    void deleteDeepChain_freesDeepestFirstWithOneReset()
    {
        QFETCH(QString, how);
        QFETCH(int, where);
        constexpr int depth = 100000;
        // The counter is static and keeps its value between rows, so it has to start from zero
        // before the new view creates its first node.
        TCountedNode::Live = 0;
        auto view = std::make_unique<TNodewiseTree>(TNodewiseTree::TWhere(where));
        view->resize(200, 150);
        view->show();
        std::vector<TTreeNode *> chain;
        chain.reserve(depth);
        // Building and expanding inside one batch spares the view a step per item. Without it the
        // 100,000 insertions would be told one by one.
        view->Items()->BeginUpdate();
        // "before" and "after" surround the chain at the top level. They show that removing the
        // chain leaves its neighbours alone, and they are the 2 in depth + 2.
        view->Items()->Add(nullptr, QStringLiteral("before"));
        // The text is formed before the node is added to the vector, so the first node is n0 and
        // the number in a text is the node's depth below n0. The assignment inside the call makes
        // the new node the parent of the next.
        for (TTreeNode *parent = nullptr; int(chain.size()) < depth;)
            chain.push_back(parent = view->Items()->AddChild(parent, QStringLiteral("n%1").arg(chain.size())));
        view->Items()->Add(nullptr, QStringLiteral("after"));
        // The last node, n99999, has no children and is passed over. All the others are expanded,
        // so the whole chain is open in the view.
        for (TTreeNode *n : chain)
            if (n->Count() > 0)
                n->SetExpanded(true);
        view->Items()->EndUpdate();
        QCOMPARE(view->Items()->Count(), depth + 2);
        QCOMPARE(TCountedNode::Live, depth + 2);
        // Row 0 of the top level is "before" and row 1 is n0, so the inner index is n1. It being
        // expanded shows that the batch carried the expansion over to the Qt view below the top
        // level too.
        QVERIFY(view->View()->isExpanded(view->Model()->index(0, 0, view->Model()->index(1, 0))));

        // Descendants first: each told node is deeper than the one told after it.
        std::vector<int> levels;
        levels.reserve(depth);
        // Reads the depth back from the text: "n42" yields 42. The neighbours begin with other
        // letters and are not recorded when Clear deletes them as well.
        view->OnDeletion = [&](TObject *, TTreeNode *n) {
            if (n->Text().startsWith(u'n'))
                levels.push_back(n->Text().mid(1).toInt());
        };
        // The spies are created after the tree is built, so they count the signals of the deletion
        // alone.
        QSignalSpy removals(view->Model(), &QAbstractItemModel::rowsAboutToBeRemoved);
        QSignalSpy resets(view->Model(), &QAbstractItemModel::modelReset);
        if (how == QLatin1String("delete"))
            chain.front()->Delete();
        else if (how == QLatin1String("message"))
            view->Perform(TVM_DELETEITEM, 0, LPARAM(chain.front()->ItemId()));
        else if (how == QLatin1String("destroy"))
            delete chain.front();
        else if (how == QLatin1String("clear"))
            view->Items()->Clear();
        else
            view.reset();
        // With the view gone there is no model or tree to ask, so the number of live nodes is what
        // remains to be checked.
        if (!view) {
            QCOMPARE(TCountedNode::Live, 0);
            return;
        }
        QCOMPARE(int(levels.size()), depth);
        // Read from the back, the depths must rise from 0 to 99999, which means the deepest node
        // was told first and n0 last.
        QVERIFY(std::is_sorted(levels.rbegin(), levels.rend()));
        QCOMPARE(removals.size(), 0);
        QCOMPARE(resets.size(), 1);
        // Clear takes the two neighbours along. The other ways that reach this line remove just
        // the chain.
        const int left = how == QLatin1String("clear") ? 0 : 2;
        QCOMPARE(view->Items()->Count(), left);
        QCOMPARE(TCountedNode::Live, left);
        QCOMPARE(view->CheckInvariants(), QString());
        if (left)
            QCOMPARE(DumpTree(view->Items()), QStringLiteral("before,after"));
    }

    // Indexes number the nodes in pre-order over the whole tree, whether or not their branches are
    // open. Here A to F are 0 to 5, although nothing has been expanded.
    void itemsByIndex_preOrderWithCollapsedBranches()
    {
        BuildTree(tree->Items(), "A\n B\n  C\n D\nE\n F");
        QCOMPARE(tree->Items()->Count(), 6);
        QStringList seen;
        for (int i = 0; i < tree->Items()->Count(); ++i)
            seen << tree->Items()->Item(i)->Text();
        QCOMPARE(seen.join(u','), QStringLiteral("A,B,C,D,E,F"));
        QCOMPARE(tree->Items()->Item(2)->Text(), QStringLiteral("C")); // backwards from the cache
        QCOMPARE(find(tree->Items(), "D")->AbsoluteIndex(), 3);
        // With six nodes the valid range is 0 to 5. The index just past the end and a negative one
        // both raise instead of returning null.
        QVERIFY_THROWS_EXCEPTION(qmv::EListError, tree->Items()->Item(6));
        QVERIFY_THROWS_EXCEPTION(qmv::EListError, tree->Items()->Item(-1));
    }

    // The flag can be set on a node that has no children, which is how a tree announces content it
    // will create on demand. The node count stays 0 while the model already reports children, so
    // the Qt view offers the button.
    void hasChildren_isTheButtonNotTheChildren()
    {
        TTreeNode *a = tree->Items()->Add(nullptr, "A");
        QVERIFY(!a->HasChildren());
        a->SetHasChildren(true);
        QVERIFY(a->HasChildren());
        QCOMPARE(a->Count(), 0);
        QVERIFY(tree->Model()->hasChildren(tree->Model()->index(0, 0)));
        tree->Items()->AddChild(a, "B");
        // Removing the last child also takes the flag away, even though it had been set by hand
        // before the child existed.
        a->DeleteChildren();
        QVERIFY(!a->HasChildren());
    }

    // ---- MoveTo -----------------------------------------------------------------

    void moveTo_data()
    {
        // The rows start from X(B(C)),Y(Z) and move B with its child C. The mode decides how the
        // destination is read: as a sibling whose family is joined, as the new parent, or as the
        // node to stand in front of.
        QTest::addColumn<int>("mode");
        QTest::addColumn<QString>("destination");
        QTest::addColumn<QString>("shape");
        QTest::newRow("naAdd") << int(naAdd) << "X"
                               << "X,Y(Z),B(C)";
        // With naAddFirst the destination Z only names the family. B becomes the first child of Y,
        // in front of Z.
        QTest::newRow("naAddFirst") << int(naAddFirst) << "Z"
                                    << "X,Y(B(C),Z)";
        QTest::newRow("naAddChild") << int(naAddChild) << "Z"
                                    << "X,Y(Z(B(C)))";
        QTest::newRow("naAddChildFirst") << int(naAddChildFirst) << "Y"
                                         << "X,Y(B(C),Z)";
        QTest::newRow("naInsert") << int(naInsert) << "Y"
                                  << "X,B(C),Y(Z)";
    }
    void moveTo()
    {
        QFETCH(int, mode);
        QFETCH(QString, destination);
        QFETCH(QString, shape);
        BuildTree(tree->Items(), "X\n B\n  C\nY\n Z");
        TTreeNode *b = find(tree->Items(), "B");
        TTreeNode *c = find(tree->Items(), "C");
        // The node stores just the address. Comparing it after the move shows that the same node
        // carries it, not a fresh node with the same text.
        int data = 7;
        b->SetData(&data);
        b->SetImageIndex(3);
        tree->Take();
        int deletions = 0;
        tree->OnDeletion = [&](TObject *, TTreeNode *) { ++deletions; };
        b->MoveTo(find(tree->Items(), destination), TNodeAttachMode(mode));
        QCOMPARE(DumpTree(tree->Items()), shape);
        // The same node objects with their data, nothing freed.
        QCOMPARE(find(tree->Items(), "B"), b);
        QCOMPARE(find(tree->Items(), "C"), c);
        QCOMPARE(b->Data(), static_cast<void *>(&data));
        QCOMPARE(b->ImageIndex(), 3);
        QCOMPARE(deletions, 0);
        // Re-inserted parent before child; the old items are deleted only after
        // they were detached, so their deletion finds no node.
        const QString log = tree->Take();
        // Traced for B with child C: each node is detached from its old item and gets a new one,
        // parent first. The two old items are then deleted without a node, giving "(detached)" and
        // "-". The comparison covers just the beginning, so later messages do not matter here.
        QVERIFY2(log.startsWith(QStringLiteral(
                     "detach B;insert B;detach C;insert C;delete (detached);deleted -;delete (detached);deleted -")),
                 qPrintable(log));
    }

    // C lies in the subtree of A, so the move would make A its own ancestor. The request is
    // ignored without an error and the shape stays.
    void moveTo_underOwnDescendant_doesNothing()
    {
        BuildTree(tree->Items(), "A\n B\n  C");
        find(tree->Items(), "A")->MoveTo(find(tree->Items(), "C"), naAddChild);
        QCOMPARE(DumpTree(tree->Items()), QStringLiteral("A(B(C))"));
    }

    // The move gives B a new item, so the selection has to be carried from the old item to the new
    // one. A loses its only child and with it its button.
    void moveTo_keepsSelection()
    {
        BuildTree(tree->Items(), "A\n B\nC");
        find(tree->Items(), "B")->SetSelected(true);
        find(tree->Items(), "B")->MoveTo(find(tree->Items(), "C"), naAddChild);
        QCOMPARE(tree->Selected(), find(tree->Items(), "B"));
        QVERIFY(!find(tree->Items(), "A")->HasChildren());
    }

    // Re-creating the window throws away the items but not the node objects, which then get new
    // items. Pointers held by the program stay valid, and expansion and selection are put back.
    void recreateWnd_keepsNodesAndState()
    {
        BuildTree(tree->Items(), "A\n B\n  C\nD");
        TTreeNode *a = find(tree->Items(), "A"), *b = find(tree->Items(), "B");
        a->Expand(false);
        b->SetSelected(true);
        tree->Take();
        int deletions = 0;
        tree->OnDeletion = [&](TObject *, TTreeNode *) { ++deletions; };
        tree->RecreateWnd();
        // The first five entries are the root deletion and one notification for each of the four
        // items, all already detached. What follows them in the log is not compared. OnDeletion
        // stays silent because no node is freed.
        QCOMPARE(tree->Take().section(u';', 0, 4),
                 QStringLiteral("delete ROOT;deleted -;deleted -;deleted -;deleted -"));
        QCOMPARE(deletions, 0);
        QCOMPARE(DumpTree(tree->Items()), QStringLiteral("A(B(C)),D"));
        QCOMPARE(find(tree->Items(), "A"), a);
        QVERIFY(a->Expanded());
        QVERIFY(b->Selected());
    }

    // ---- bringing a deep item into sight ---------------------------------------------

    // The rows the inner view shows, top to bottom (found row by row through
    // its counts), against the items the tree shows: empty when they agree.
    QString viewRowsDisagree()
    {
        TTreeItemView *qv = tree->View();
        QStringList shown, expected;
        // The two lists come from independent sources: the Qt view's own search for the row below,
        // and the tree's walk over its visible nodes. A fault in either one shows up as a
        // difference.
        for (QModelIndex i = qv->model()->index(0, 0); i.isValid(); i = qv->indexBelow(i))
            shown << i.data().toString();
        for (TTreeNode *n = tree->Items()->GetFirstNode(); n; n = n->GetNextVisible())
            expected << n->Text();
        return shown == expected ? QString() : shown.join(',') + " / " + expected.join(',');
    }

    // MakeVisible opens a chain of collapsed ancestors. The expansion
    // handler of one of them may change the tree anywhere; whatever it does,
    // the view ends up showing exactly the rows the tree shows.
    void makeVisibleDeep_viewShowsTheTreesRows_data()
    {
        QTest::addColumn<QString>("during"); // what OnExpanding of A2 does
        QTest::newRow("nothing") << "";
        QTest::newRow("addsUnderTheExpandingItem") << "addChild";
        QTest::newRow("addsAtTheTopLevel") << "addTop";
        QTest::newRow("addsUnderAShownCollapsedItem") << "addUnderT1";
        QTest::newRow("deletesAnotherItem") << "deleteT0";
        QTest::newRow("deletesInsideThePath") << "deleteX1";
        QTest::newRow("expandsAnotherItem") << "expandT3";
        QTest::newRow("selectsAnotherItem") << "selectT1";
        QTest::newRow("bringsAnotherDeepItemIntoSight") << "nestedT3";
        QTest::newRow("vetoes") << "veto";
        QTest::newRow("sortsTheTopLevel") << "sort";
    }
    // Opens the path to A4 while the handler of A2, in the middle of the path, makes one change.
    // The X and Y items stand after the path at their levels, so rows also have to appear below
    // the branch being opened.
    void makeVisibleDeep_viewShowsTheTreesRows()
    {
        QFETCH(QString, during);
        tree->show();
        BuildTree(tree->Items(), "T0\n"
                                 "T1\n U1\n"
                                 "T2\n"
                                 "T3\n B1\n  B2\n   B3\n"
                                 "T4\n"
                                 "T5\n"
                                 "T6\n A1\n  A2\n   A3\n    A4\n    Y3\n   X3\n  X2\n X1\n"
                                 "T7\n"
                                 "T8\n"
                                 "T9");
        tree->Items()->GetFirstNode()->Expand(false); // T0 has no children: stays as it is
        QCOMPARE(viewRowsDisagree(), QString());
        bool done = false;
        // Acts on the first expansion of A2 alone. The flag is set before the change, since the
        // change may expand items itself and call this handler again, and it lets the second
        // MakeVisible below pass without a change or a veto.
        tree->OnExpanding = [&](TObject *, TTreeNode *node, bool &allow) {
            if (node->Text() != "A2" || done)
                return;
            done = true;
            if (during == "addChild")
                tree->Items()->AddChild(node, "NEW");
            else if (during == "addTop")
                tree->Items()->Add(nullptr, "NEW");
            else if (during == "addUnderT1")
                tree->Items()->AddChild(find(tree->Items(), "T1"), "NEW");
            else if (during == "deleteT0")
                find(tree->Items(), "T0")->Delete();
            else if (during == "deleteX1")
                find(tree->Items(), "X1")->Delete();
            else if (during == "expandT3")
                find(tree->Items(), "T3")->Expand(false);
            else if (during == "selectT1")
                find(tree->Items(), "T1")->SetSelected(true);
            else if (during == "nestedT3")
                find(tree->Items(), "B3")->MakeVisible();
            else if (during == "veto")
                allow = false;
            else if (during == "sort")
                tree->AlphaSort();
        };
        find(tree->Items(), "A4")->MakeVisible();
        // Makes sure the handler really ran at A2. Otherwise the comparison would also pass for a
        // path that was never opened.
        QVERIFY(done);
        QCOMPARE(viewRowsDisagree(), QString());
        // Collapsing and opening again goes through the view's own paths.
        find(tree->Items(), "T6")->Collapse(false);
        QCOMPARE(viewRowsDisagree(), QString());
        find(tree->Items(), "A4")->MakeVisible();
        QCOMPARE(viewRowsDisagree(), QString());
        QCOMPARE(tree->CheckInvariants(), QString());
    }

    // A program expanding many items in a row, with collapses, a deep
    // MakeVisible and a paint in the middle of the run: the view shows
    // exactly the tree's rows, and its expanded state in Qt's terms is the
    // tree's.
    void manyExpansionsInARow_viewShowsTheTreesRows()
    {
        tree->show();
        // Each round adds T(C(D(E)),F), five nodes, so the tree has 200. The numbers make the
        // texts unique, which the lookup by text relies on.
        QString spec;
        for (int i = 0; i < 40; ++i)
            spec += QStringLiteral("T%1\n C%1\n  D%1\n   E%1\n F%1\n").arg(i);
        BuildTree(tree->Items(), spec);
        QApplication::processEvents();
        for (int i = 0; i < 40; ++i) {
            find(tree->Items(), QStringLiteral("T%1").arg(i))->Expand(false);
            if (i == 25)
                QApplication::processEvents(); // a frame in the middle starts a new run
        }
        find(tree->Items(), "T5")->Collapse(false);
        find(tree->Items(), "C7")->Expand(false);
        // T30 is open already, so this opens C30 and D30, two more levels, after the long run of
        // single expansions.
        find(tree->Items(), "E30")->MakeVisible();
        QCOMPARE(viewRowsDisagree(), QString());
        TTreeItemView *qv = tree->View();
        QAbstractItemModel *m = qv->model();
        // Walks the whole model with a stack, starting from the invalid index, which stands for
        // the root. Rows inside collapsed branches are visited too, so a wrong expanded state
        // hidden from sight is also found.
        std::vector<QModelIndex> stack{QModelIndex()};
        int checked = 0;
        while (!stack.empty()) {
            const QModelIndex parent = stack.back();
            stack.pop_back();
            for (int r = 0; r < m->rowCount(parent); ++r) {
                const QModelIndex i = m->index(r, 0, parent);
                TTreeNode *n = find(tree->Items(), i.data().toString());
                QVERIFY(n);
                QVERIFY2(qv->isExpanded(i) == n->Expanded(), qPrintable(n->Text()));
                ++checked;
                stack.push_back(i);
            }
        }
        // Shows that the walk met as many rows as the tree has nodes, so no branch was missing
        // from the model.
        QCOMPARE(checked, tree->Items()->Count());
    }

    // The view finds rows through counts of shown rows kept per item and
    // running sums over long families. Random edits of a tree with long
    // families (adds at the front, middle and end, subtree deletions,
    // expansions and collapses at every depth, sorts, batches, scrolling)
    // keep every answer of the view equal to a walk over the shown items:
    // the row below and above each row, each item's place on screen and the
    // item at each place.
    void shownRows_followRandomEdits()
    {
        tree->resize(220, 300);
        tree->show();
        TTreeNodes *items = tree->Items();
        // A fixed seed repeats the same run each time, so a step number in a failure message leads
        // back to the same edit.
        std::mt19937 rng(20261224);
        // Gives a number from 0 to n - 1. For n of 0 the divisor becomes 1 and the result is 0.
        auto pick = [&](int n) { return int(rng() % unsigned(std::max(1, n))); };
        int serial = 0;
        // A random letter and a running number, for example "k-17". The letter gives sorting
        // something to reorder, and the number keeps texts unique so that a row can be recognised
        // by its text.
        auto name = [&] { return QStringLiteral("%1-%2").arg(QChar(u'a' + pick(26))).arg(++serial); };
        items->BeginUpdate();
        for (int t = 0; t < 40; ++t) {
            TTreeNode *top = items->Add(nullptr, name());
            // Every fourth top-level node gets 45 children and the others 3. With 40 top-level
            // nodes that makes 10 long and 30 short families, 580 nodes in all.
            for (int c = 0; c < (t % 4 == 0 ? 45 : 3); ++c)
                items->AddChild(top, name());
        }
        items->EndUpdate();
        std::vector<TTreeNode *> nodes;
        // Has to run after a deletion, since the deleted node takes its whole subtree along and
        // the vector would still hold their addresses. Additions just append, because the order of
        // the vector does not matter for picking.
        auto collect = [&] {
            nodes.clear();
            for (TTreeNode *n = items->GetFirstNode(); n; n = n->GetNext())
                nodes.push_back(n);
        };
        // Asks the view the same question in several ways and returns the first disagreement with
        // the step number, or an empty string. Each loop stops as soon as a fault is known, so the
        // message names the first wrong row.
        auto check = [&](int step) {
            QString fault = viewRowsDisagree();
            TTreeItemView *v = tree->View();
            std::vector<QModelIndex> below;
            for (QModelIndex i = tree->Model()->index(0, 0); i.isValid(); i = v->indexBelow(i))
                below.push_back(i);
            for (size_t r = 1; fault.isEmpty() && r < below.size(); ++r)
                if (v->indexAbove(below[r]) != below[r - 1])
                    fault = QStringLiteral("above '%1' is not '%2'")
                                .arg(below[r].data().toString(), below[r - 1].data().toString());
            if (fault.isEmpty() && v->shownRowCount() != int(below.size()))
                fault = QStringLiteral("%1 rows counted, %2 shown").arg(v->shownRowCount()).arg(below.size());
            // The row number and the index must lead to each other in both directions for each row
            // found by walking downwards.
            for (size_t r = 0; fault.isEmpty() && r < below.size(); ++r)
                if (v->rowOfIndex(below[r]) != int(r) || v->indexOfRow(int(r)) != below[r])
                    fault = QStringLiteral("'%1' is not row %2").arg(below[r].data().toString()).arg(r);
            std::vector<TTreeNode *> shown;
            for (TTreeNode *n = items->GetFirstNode(); n; n = n->GetNextVisible())
                shown.push_back(n);
            // All rows count as equally high, so the height of the first one serves for all. An
            // empty tree uses 1 to keep the division below valid.
            const int h =
                shown.empty() ? 1 : shown.front()->DisplayRect(false).Bottom - shown.front()->DisplayRect(false).Top;
            const int top = v->verticalScrollBar()->value();
            const int page = v->viewport()->height() / std::max(1, h);
            for (size_t r = 0; fault.isEmpty() && r < shown.size(); ++r) {
                // The scroll bar counts rows, so a row lies (r - top) heights below the upper
                // edge. With a height of 18 and row 5 on top, row 7 is expected at 36 and row 3 at
                // -36, above the view.
                const int y = (int(r) - top) * h;
                if (shown[r]->DisplayRect(false).Top != y)
                    fault = QStringLiteral("'%1' drawn at %2, row %3")
                                .arg(shown[r]->Text())
                                .arg(shown[r]->DisplayRect(false).Top)
                                .arg(r);
                const QString at = v->indexAt(QPoint(1, y + 1)).data().toString();
                // Looking up by position is checked for rows wholly inside the page. Rows scrolled
                // out have no point in the view, and the division has already left out a partly
                // shown last row.
                if (int(r) >= top && int(r) < top + page && at != shown[r]->Text())
                    fault = QStringLiteral("row %1 shows '%2', not '%3'").arg(r).arg(at, shown[r]->Text());
            }
            if (fault.isEmpty())
                fault = tree->CheckInvariants();
            return fault.isEmpty() ? QString() : QStringLiteral("after step %1: %2").arg(step).arg(fault);
        };
        collect();
        for (int step = 0; step < 2500; ++step) {
            TTreeNode *n = nodes[size_t(pick(int(nodes.size())))];
            // Four of the twelve outcomes add a node, so the tree tends to grow, while deletions
            // may take away whole branches.
            switch (pick(12)) {
            case 0: nodes.push_back(items->AddChild(n, name())); break;
            case 10: nodes.push_back(items->Add(n, name())); break; // at the end of n's family
            case 1: nodes.push_back(items->AddChildFirst(n, name())); break;
            case 2: nodes.push_back(items->Insert(n, name())); break;
            case 3:
                // Deletion is skipped for a small tree, so that long families and enough rows
                // remain for the later steps.
                if (nodes.size() > 120) {
                    n->Delete();
                    collect();
                }
                break;
            case 4:
            // One expansion in eight covers the whole subtree, which changes many row counts at
            // once. The others open a single level.
            case 5: n->Expand(pick(8) == 0); break;
            case 6: n->Collapse(pick(8) == 0); break;
            case 7: n->MakeVisible(); break;
            case 8:
                if (pick(20) == 0)
                    tree->AlphaSort(true);
                else if (n->Parent())
                    n->Parent()->AlphaSort();
                break;
            // Additions and expansions are mixed inside one batch: k of 0 and 3 add a child, the
            // other four expand. The deletion comes last because afterwards the vector may hold
            // freed nodes until collect rebuilds it.
            case 9: {
                items->BeginUpdate();
                for (int k = 0; k < 6; ++k) {
                    TTreeNode *m = nodes[size_t(pick(int(nodes.size())))];
                    if (k % 3 == 0)
                        nodes.push_back(items->AddChild(m, name()));
                    else
                        m->Expand(false);
                }
                if (nodes.size() > 120)
                    nodes[size_t(pick(int(nodes.size())))]->Delete();
                items->EndUpdate();
                collect();
                break;
            }
            // A node inside a collapsed branch cannot be the first row, so the present top item is
            // used again in that case.
            default: tree->SetTopItem(n->IsVisible() ? n : tree->TopItem()); break;
            }
            // Checks after steps 24, 49 and so on up to 2499, a hundred times. The edits in
            // between pile up, so the view has to cope with several changes between two paints.
            if (step % 25 == 24) {
                QApplication::processEvents(); // a paint and the deferred scroll range
                const QString fault = check(step);
                QVERIFY2(fault.isEmpty(), qPrintable(fault));
            }
        }
    }

    // ---- vetoes -------------------------------------------------------------------

    // An item selected or brought into sight before the control is first
    // shown is in sight once it is shown, and rows above it stay in sight
    // when there is room: the view has no height to scroll by until then.
    void scrollBeforeFirstShow_data()
    {
        QTest::addColumn<QString>("target");
        // An empty text means the top row is not checked: for I40 it depends on how many rows fit
        // into the window.
        QTest::addColumn<QString>("top"); // the first row shown afterwards
        QTest::newRow("secondRow") << "I01"
                                   << "I00";
        QTest::newRow("rowBelowThePage") << "I40"
                                         << "";
        QTest::newRow("deepInACollapsedBranch") << "C2"
                                                << "I00";
    }
    void scrollBeforeFirstShow()
    {
        QFETCH(QString, target);
        QFETCH(QString, top);
        QString spec;
        // Makes I00 to I49, padded to two digits. I02 also gets C1 with C2 below it, so bringing
        // C2 into sight has to open two collapsed levels.
        for (int i = 0; i < 50; ++i)
            spec += QStringLiteral("I%1\n%2").arg(i, 2, 10, QChar(u'0')).arg(i == 2 ? " C1\n  C2\n" : "");
        BuildTree(tree->Items(), spec);
        TTreeNode *n = find(tree->Items(), target);
        n->SetSelected(true);
        n->MakeVisible();
        tree->show();
        QVERIFY(QTest::qWaitForWindowExposed(tree.get()));
        QApplication::processEvents();
        const TRect r = n->DisplayRect(false);
        // The whole row has to lie inside the view. A row cut off at the lower edge does not count
        // as being in sight.
        QVERIFY2(r.Top >= 0 && r.Bottom <= tree->View()->viewport()->height(), qPrintable(QString::number(r.Top)));
        if (!top.isEmpty())
            QCOMPARE(tree->TopItem()->Text(), top);
    }

    // The movement keys go over the shown rows: a collapsed branch is one
    // row, an expanded one its rows; a page is the rows that fit the view.
    void movementKeys_data()
    {
        QTest::addColumn<QString>("from");
        QTest::addColumn<int>("key");
        QTest::addColumn<bool>("open"); // I01 expanded
        QTest::addColumn<QString>("to");
        QTest::addColumn<int>("pages"); // the target: this many pages (a page less one row) below to; negative: above
        // From I01 the key goes to I02 while I01 is collapsed. In the next row I01 is open, and
        // the same key goes to its first child C1.
        QTest::newRow("downOverCollapsed") << "I01" << int(Qt::Key_Down) << false << "I02" << 0;
        QTest::newRow("downIntoExpanded") << "I01" << int(Qt::Key_Down) << true << "C1" << 0;
        QTest::newRow("upOutOfExpanded") << "I02" << int(Qt::Key_Up) << true << "C2" << 0;
        QTest::newRow("upAtTheTopStays") << "I00" << int(Qt::Key_Up) << false << "I00" << 0;
        QTest::newRow("end") << "I03" << int(Qt::Key_End) << true << "I29" << 0;
        QTest::newRow("home") << "I20" << int(Qt::Key_Home) << true << "I00" << 0;
        QTest::newRow("pageDown") << "I00" << int(Qt::Key_PageDown) << false << "I00" << 1;
        QTest::newRow("pageUp") << "I29" << int(Qt::Key_PageUp) << false << "I29" << -1;
    }
    void movementKeys()
    {
        QFETCH(QString, from);
        QFETCH(int, key);
        QFETCH(bool, open);
        QFETCH(QString, to);
        QFETCH(int, pages);
        QString spec;
        // Makes I00 to I29. Here C1 and C2 are both children of I01, so opening it adds two rows.
        for (int i = 0; i < 30; ++i)
            spec += QStringLiteral("I%1\n%2").arg(i, 2, 10, QChar(u'0')).arg(i == 1 ? " C1\n C2\n" : "");
        BuildTree(tree->Items(), spec);
        if (open)
            find(tree->Items(), "I01")->Expand(false);
        find(tree->Items(), from)->SetSelected(true);
        tree->show();
        QVERIFY(QTest::qWaitForWindowExposed(tree.get()));
        tree->SetFocus();
        const TRect r = find(tree->Items(), from)->DisplayRect(false);
        const int page = tree->View()->viewport()->height() / (r.Bottom - r.Top);
        // The page rows need a page of more than one row to move at all, and one short enough that
        // the jump does not run into the other end of the list.
        QVERIFY(page > 1 && page < 29);
        QString expected = to;
        // A page step moves by one row less than a page. If 7 rows fit, PageDown goes from I00 to
        // I06 and PageUp from I29 to I23. The real page depends on the height of the window and
        // the font.
        if (pages != 0)
            expected = QStringLiteral("I%1").arg(to.mid(1).toInt() + pages * (page - 1), 2, 10, QChar(u'0'));
        QTest::keyClick(tree->View(), Qt::Key(key));
        QCOMPARE(tree->Selected()->Text(), expected);
        QVERIFY(tree->Selected()->IsVisible());
        const TRect shown = tree->Selected()->DisplayRect(false);
        QVERIFY(shown.Top >= 0 && shown.Bottom <= tree->View()->viewport()->height());
    }

    // Typing selects the next shown item whose text starts with what was
    // typed in one quick run; the same letter again steps on to the next such
    // item; items inside a collapsed branch are passed over; no match leaves
    // the selection where it was.
    void typeAhead_data()
    {
        // The search starts from Apple, and the shown items are Apple, Banana, Berry, Cherry and
        // Bravo. Blue sits in the collapsed branch of Berry.
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("selected");
        QTest::newRow("firstMatchBelow") << "b"
                                         << "Banana";
        QTest::newRow("sameLetterStepsOn") << "bb"
                                           << "Berry";
        // The three steps are Banana, Berry and Bravo. Blue would come straight after Berry if
        // collapsed items were searched.
        QTest::newRow("skipsCollapsedBranch") << "bbb"
                                              << "Bravo";
        QTest::newRow("wrapsToTheTop") << "bbbb"
                                       << "Banana";
        // The first letter alone goes to Banana. With "br" that text no longer matches, the
        // selection moves to Bravo, and "bra" stays there.
        QTest::newRow("runOfLettersNarrows") << "bra"
                                             << "Bravo";
        QTest::newRow("caseDoesNotMatter") << "CH"
                                           << "Cherry";
        QTest::newRow("noMatchKeepsSelection") << "x"
                                               << "Apple";
    }
    void typeAhead()
    {
        QFETCH(QString, typed);
        QFETCH(QString, selected);
        BuildTree(tree->Items(), "Apple\nBanana\nBerry\n Blue\nCherry\nBravo");
        find(tree->Items(), "Apple")->SetSelected(true);
        tree->show();
        QVERIFY(QTest::qWaitForWindowExposed(tree.get()));
        tree->SetFocus();
        QTest::keyClicks(tree->View(), typed);
        QCOMPARE(tree->Selected()->Text(), selected);
    }

    void selectionVeto_data()
    {
        QTest::addColumn<bool>("allow");
        QTest::newRow("allowed") << true;
        QTest::newRow("vetoed") << false;
    }
    void selectionVeto()
    {
        QFETCH(bool, allow);
        BuildTree(tree->Items(), "A\nB\nC");
        // Selected before the handlers are set, so this change is neither asked for nor recorded.
        find(tree->Items(), "A")->SetSelected(true);
        QStringList changes;
        tree->OnChanging = [&](TObject *, TTreeNode *, bool &a) { a = allow; };
        tree->OnChange = [&](TObject *, TTreeNode *n) { changes << n->Text(); };
        tree->show();
        QVERIFY(QTest::qWaitForWindowExposed(tree.get()));
        tree->SetFocus();
        // By keyboard and by mouse, as the user would.
        QTest::keyClick(tree->View(), Qt::Key_Down);
        TRect r = find(tree->Items(), "C")->DisplayRect(true);
        QTest::mouseClick(tree->View()->viewport(), Qt::LeftButton, {}, QPoint(r.Left + 2, r.Top + 2));
        // Allowed, the key goes from A to B and the click on to C, which gives two changes.
        // Vetoed, both attempts leave A selected and OnChange is not called at all.
        QCOMPARE(tree->Selected()->Text(), allow ? QStringLiteral("C") : QStringLiteral("A"));
        QCOMPARE(changes.join(u','), allow ? QStringLiteral("B,C") : QString());
    }

    void expansion_vetoAndChildrenCreatedWhileExpanding()
    {
        TTreeNode *lazy = tree->Items()->Add(nullptr, "Lazy");
        TTreeNode *locked = tree->Items()->Add(nullptr, "Locked");
        // Gives the item a button although it has no child yet. Its child is created in
        // OnExpanding, at the moment the user opens it.
        lazy->SetHasChildren(true);
        locked->SetHasChildren(true);
        tree->Items()->AddChild(locked, "Hidden");
        QStringList events;
        // The child is added while the expansion is still being asked for, so it must already
        // count when the item opens. The test for a count of 0 avoids a second child on a later
        // expansion.
        tree->OnExpanding = [&](TObject *, TTreeNode *n, bool &allow) {
            events << "expanding " + n->Text();
            if (n->Text() == "Locked")
                allow = false;
            else if (n->Count() == 0)
                tree->Items()->AddChild(n, "Child");
        };
        tree->OnExpanded = [&](TObject *, TTreeNode *n) { events << "expanded " + n->Text(); };
        tree->show();
        QVERIFY(QTest::qWaitForWindowExposed(tree.get()));
        // The user clicks the expand buttons.
        for (TTreeNode *n : {lazy, locked}) {
            // The button lies in the indent column to the left of the text. Half an indent and two
            // pixels left of the text hits it, at the middle height of the row.
            const TRect row = n->DisplayRect(false);
            const TRect text = n->DisplayRect(true);
            QTest::mouseClick(tree->View()->viewport(), Qt::LeftButton, {},
                              QPoint(text.Left - tree->Indent() / 2 - 2, (row.Top + row.Bottom) / 2));
        }
        // The vetoed item is asked but gets no "expanded" entry, even though it has a real child.
        QCOMPARE(events.join(u';'), QStringLiteral("expanding Lazy;expanded Lazy;expanding Locked"));
        QVERIFY(lazy->Expanded());
        QVERIFY(!locked->Expanded());
        QCOMPARE(lazy->Count(), 1);
        QVERIFY(tree->View()->isExpanded(tree->Model()->index(0, 0)));
        QVERIFY(!tree->View()->isExpanded(tree->Model()->index(1, 0)));
        QVERIFY(lazy->GetFirstChild()->IsVisible());
    }

    // A handler that raises while the user opens or closes an item by mouse
    // must not leave the control believing the mouse is still at work: the
    // next selection made by the program would be reported as made by the
    // user's mouse.
    void raisingOnExpanding_leftInputCauseSet_data()
    {
        QTest::addColumn<bool>("doubleClick");
        QTest::addColumn<bool>("collapse");
        QTest::newRow("buttonClickExpanding") << false << false;
        QTest::newRow("doubleClickExpanding") << true << false;
        QTest::newRow("buttonClickCollapsing") << false << true;
    }
    void raisingOnExpanding_leftInputCauseSet()
    {
        QFETCH(bool, doubleClick);
        QFETCH(bool, collapse);
        QStringList errors;
        const TExceptionHandler previous = ExceptionHandler();
        // An error from a handler called by a mouse event has no caller to return to, so it
        // arrives here, and the test can count it.
        SetExceptionHandler([&](const std::exception &e) { errors << QString::fromUtf8(e.what()); });
        auto restore = qScopeGuard([&] { SetExceptionHandler(previous); });

        BuildTree(tree->Items(), "A\n A1\nB");
        TTreeNode *a = find(tree->Items(), "A");
        // Opened before the raising handler is set, so the click below finds something to
        // collapse.
        if (collapse)
            a->Expand(false);
        const auto raise = [](TObject *, TTreeNode *, bool &) {
            throw EDatabaseError(QStringLiteral("record is locked"));
        };
        (collapse ? tree->OnCollapsing : tree->OnExpanding) = raise;
        tree->show();
        QVERIFY(QTest::qWaitForWindowExposed(tree.get()));
        const TRect row = a->DisplayRect(false);
        const TRect text = a->DisplayRect(true);
        const int y = (row.Top + row.Bottom) / 2;
        // A double click has to land on the text, a single click on the button to the left of it.
        if (doubleClick)
            QTest::mouseDClick(tree->View()->viewport(), Qt::LeftButton, {}, QPoint(text.Left + 2, y));
        else
            QTest::mouseClick(tree->View()->viewport(), Qt::LeftButton, {},
                              QPoint(text.Left - tree->Indent() / 2 - 2, y));
        QCOMPARE(errors, QStringList{QStringLiteral("record is locked")});
        // The error leaves the state as it was: still closed when expanding failed, still open
        // when collapsing failed.
        QCOMPARE(a->Expanded(), collapse);

        // The program selects B through the view's current row.
        tree->SelectionCauses.clear();
        // No key or mouse button is involved here, so the cause must be TVC_UNKNOWN. The list was
        // cleared just before, as the mouse click itself may have selected A.
        tree->View()->setCurrentIndex(tree->Model()->index(1, 0));
        QCOMPARE(tree->Selected()->Text(), QStringLiteral("B"));
        QCOMPARE(tree->SelectionCauses, QList<UINT>{TVC_UNKNOWN});
    }

    // ---- item texts -----------------------------------------------------------------

    // Item texts share one arena: texts of every shape come back as set,
    // through renames (which leave waste and make the store pack), removals
    // (also inside a batch, whose removed items wait for the batch's end)
    // and a text search.
    void itemTexts_surviveRenamesAndRemovals_data()
    {
        QTest::addColumn<bool>("batched");
        QTest::newRow("oneByOne") << false;
        QTest::newRow("inBatches") << true;
    }
    void itemTexts_surviveRenamesAndRemovals()
    {
        QFETCH(bool, batched);
        std::mt19937 rng(11);
        auto pick = [&](int n) { return int(rng() % unsigned(n)); };
        // Six plain ASCII letters come first, then two that still fit into eight bits, then two
        // that do not. Picking from the first 6 or from all 10 yields texts of different character
        // widths.
        static const char16_t kLetters[] = u"abcxyz\u00e9\u00ff\u0416\u4e2d";
        // One text in eight is empty and one in eight is long, with 200 or 1,048,576 characters.
        // The rest repeat one letter up to 30 times and append a number below 1000; three of the
        // kinds stay within ASCII.
        auto text = [&] {
            const int kind = pick(8);
            if (kind == 0)
                return QString();
            if (kind == 1)
                return QString(pick(2) ? (1 << 20) : 200, QChar(kLetters[pick(10)])); // long
            const int alphabet = kind < 5 ? 6 : 10;
            return QString(pick(30) + 1, QChar(kLetters[pick(alphabet)])) + QString::number(pick(1000));
        };
        TTreeNodes *items = tree->Items();
        // The expected text for each live node, kept apart from the tree. The node address
        // identifies the entry, so entries have to leave before their node is freed.
        std::vector<std::pair<TTreeNode *, QString>> shadow;
        auto compareAll = [&] {
            for (const auto &[node, expected] : shadow)
                if (node->Text() != expected)
                    return false;
            return tree->CheckInvariants().isEmpty();
        };
        for (int step = 0; step < 1500; ++step) {
            // A batch covers 50 steps: redraw goes off at step 0, 50, 100 and on again at 49, 99,
            // 149.
            if (batched && step % 50 == 0)
                tree->Perform(WM_SETREDRAW, 0);
            const int op = pick(10);
            // Four in ten steps add, four rename and two delete. With fewer than five nodes a step
            // always adds, so the other branches have something to pick from.
            if (op < 4 || shadow.size() < 5) {
                TTreeNode *under =
                    shadow.empty() || pick(3) == 0 ? nullptr : shadow[size_t(pick(int(shadow.size())))].first;
                const QString t = text();
                shadow.emplace_back(items->AddChild(under, t), t);
            } else if (op < 8) {
                auto &[node, expected] = shadow[size_t(pick(int(shadow.size())))];
                expected = text();
                node->SetText(expected);
            } else {
                TTreeNode *gone = shadow[size_t(pick(int(shadow.size())))].first;
                // Runs before Delete, because finding the descendants reads the parent links of
                // nodes that the deletion is about to free.
                std::erase_if(shadow, [&](const auto &e) { return e.first == gone || e.first->HasAsParent(gone); });
                gone->Delete();
            }
            if (batched && step % 50 == 49)
                tree->Perform(WM_SETREDRAW, 1);
            // In the batched row this falls on the first step of a new batch, so texts are also
            // compared while redraw is off.
            if (step % 100 == 0)
                QVERIFY(compareAll());
        }
        if (batched)
            tree->Perform(WM_SETREDRAW, 1);
        QVERIFY(compareAll());
        // A text search reads the texts in place.
        TTreeNode *wide = items->AddChild(nullptr, QStringLiteral("\u4e2dQuill"));
        tree->FullExpand();
        // The generated texts repeat a single letter and end in digits, so none of them has a q in
        // second place. The search can match just the node added above, in spite of the capital Q.
        tree->View()->keyboardSearch(QStringLiteral("\u4e2dq"));
        QCOMPARE(tree->Selected(), wide);
    }

    // ---- sorting ------------------------------------------------------------------

    void sorting_data()
    {
        QTest::addColumn<int>("sortType");
        QTest::addColumn<bool>("byData");
        QTest::addColumn<QString>("shape");
        QTest::newRow("stNone keeps the order") << int(stNone) << false << "c,A(z,b),B";
        QTest::newRow("stText sorts every level") << int(stText) << false << "A(b,z),B,c";
        // The ranks are c 3, A 2 and B 1, which gives B, A, c. The children z and b have no data,
        // compare as equal and keep their order.
        QTest::newRow("stData asks OnCompare") << int(stData) << true << "B,A(z,b),c";
    }
    void sorting()
    {
        QFETCH(int, sortType);
        QFETCH(bool, byData);
        QFETCH(QString, shape);
        BuildTree(tree->Items(), "c\nA\n z\n b\nB");
        if (byData) {
            // Static because the nodes keep these addresses, and the tree lives on until cleanup,
            // after this function has returned.
            static int rank[] = {3, 2, 1};
            find(tree->Items(), "c")->SetData(&rank[0]);
            find(tree->Items(), "A")->SetData(&rank[1]);
            find(tree->Items(), "B")->SetData(&rank[2]);
            tree->OnCompare = [](TObject *, TTreeNode *a, TTreeNode *b, LPARAM, int &c) {
                const int x = a->Data() ? *static_cast<int *>(a->Data()) : 0;
                const int y = b->Data() ? *static_cast<int *>(b->Data()) : 0;
                c = x - y;
            };
        }
        tree->SetSortType(TSortType(sortType));
        QCOMPARE(DumpTree(tree->Items()), shape);
        if (sortType == stText) {
            tree->Items()->Add(nullptr, "Ab"); // inserted in its place
            // Under stText a changed text moves the node too: "0" sorts before the letters, so the
            // former B goes from behind Ab to the front.
            find(tree->Items(), "B")->SetText("0");
            QCOMPARE(DumpTree(tree->Items()), QStringLiteral("0,A(b,z),Ab,c"));
        }
    }

    // A recursive sort of a node reaches every family of its subtree and no
    // other: the walk ends at the item after the subtree, or at the end of
    // the tree when the node is the last one.
    void sortSubtree_data()
    {
        // The rows start from c(z,b),A(y(q,p),x),B(n,m), where no family is in order, so any
        // family sorted or left out by mistake changes the shape.
        QTest::addColumn<QString>("node"); // empty: the whole tree
        QTest::addColumn<bool>("recurse");
        QTest::addColumn<QString>("shape");
        QTest::newRow("middleNode_recursive") << "A" << true << "c(z,b),A(x,y(p,q)),B(n,m)";
        // Without recursion x and y change places, but q and p inside y stay unsorted.
        QTest::newRow("middleNode_ownChildrenOnly") << "A" << false << "c(z,b),A(x,y(q,p)),B(n,m)";
        QTest::newRow("lastNode_recursive") << "B" << true << "c(z,b),A(y(q,p),x),B(m,n)";
        QTest::newRow("deepNode_recursive") << "y" << true << "c(z,b),A(y(p,q),x),B(n,m)";
        QTest::newRow("wholeTree_recursive") << "" << true << "A(x,y(p,q)),B(m,n),c(b,z)";
        QTest::newRow("wholeTree_topLevelOnly") << "" << false << "A(y(q,p),x),B(n,m),c(z,b)";
    }
    void sortSubtree()
    {
        QFETCH(QString, node);
        QFETCH(bool, recurse);
        QFETCH(QString, shape);
        BuildTree(tree->Items(), "c\n z\n b\nA\n y\n  q\n  p\n x\nB\n n\n m");
        if (node.isEmpty())
            QVERIFY(tree->AlphaSort(recurse));
        else
            find(tree->Items(), node)->AlphaSort(recurse);
        QCOMPARE(DumpTree(tree->Items()), shape);
        QCOMPARE(tree->CheckInvariants(), QString());
    }

    // ---- label editor ---------------------------------------------------------------

    void labelEditor_windowProcedureHook()
    {
        TTreeNode *a = tree->Items()->Add(nullptr, "Old");
        tree->show();
        QVERIFY(QTest::qWaitForWindowExposed(tree.get()));
        QStringList edited;
        tree->OnEdited = [&](TObject *, TTreeNode *, QString &s) { edited << s; };
        QVERIFY(a->EditText());
        QVERIFY(tree->IsEditing());
        // The editor exists only while a label is being edited, and this message is how a program
        // gets hold of it.
        HWND editor = reinterpret_cast<HWND>(tree->Perform(TVM_GETEDITCONTROL));
        QVERIFY(editor);
        // Subclass the editor: no digits, at most 4 characters.
        TWndMethod old = GetWindowProc(editor);
        SetWindowProc(editor, [old](TMessage &m) {
            if (m.Msg == WM_CHAR && QChar(char16_t(m.WParam)).isDigit())
                return;
            old(m);
        });
        SendMessage(editor, EM_LIMITTEXT, 4);
        const QString fresh = QStringLiteral("");
        SendMessage(editor, WM_SETTEXT, 0, LPARAM(&fresh));
        // The filter drops 1 and 2, which leaves "abcde", and the limit of four characters then
        // stops the e.
        QTest::keyClicks(editor, "a1b2cde");
        QCOMPARE(static_cast<QLineEdit *>(editor)->text(), QStringLiteral("abcd"));
        QTest::keyClick(editor, Qt::Key_Return);
        // Polls for the end of editing, since the editor may close after the key event has already
        // returned.
        QTRY_VERIFY(!tree->IsEditing());
        QCOMPARE(edited.join(u','), QStringLiteral("abcd"));
        QCOMPARE(a->Text(), QStringLiteral("abcd"));

        // Escape cancels: the text stays, OnEdited is not raised.
        QVERIFY(a->EditText());
        // Asked for again, because the earlier handle belongs to an edit that has ended.
        editor = reinterpret_cast<HWND>(tree->Perform(TVM_GETEDITCONTROL));
        QTest::keyClicks(editor, "zz");
        QTest::keyClick(editor, Qt::Key_Escape);
        QTRY_VERIFY(!tree->IsEditing());
        QCOMPARE(a->Text(), QStringLiteral("abcd"));
        QCOMPARE(edited.size(), 1);

        // A refusal at the beginning opens nothing.
        tree->OnEditing = [](TObject *, TTreeNode *, bool &allow) { allow = false; };
        QVERIFY(!a->EditText());
        QVERIFY(!tree->IsEditing());
    }

    // ---- custom draw, tooltips ----------------------------------------------------

    void customDraw_reachesPixels()
    {
        BuildTree(tree->Items(), "Alpha\nBeta");
        // Colours just rows that are neither selected nor checked, so that Beta, selected below,
        // keeps the background of the control's own selection.
        tree->OnItemDraw = [](NMTVCUSTOMDRAW &cd) {
            if (!(cd.nmcd.uItemState & (CDIS_SELECTED | CDIS_CHECKED)))
                cd.clrTextBk = ColorToRGB(clRed);
            // Leaves the drawing to the control, which then uses the changed background colour.
            return LRESULT(CDRF_DODEFAULT);
        };
        tree->show();
        QVERIFY(QTest::qWaitForWindowExposed(tree.get()));
        QApplication::setActiveWindow(tree.get());
        tree->SetFocus();
        // The highlight colour is compared further down, so the view must really have the focus
        // before the picture is taken.
        QTRY_VERIFY(tree->View()->hasFocus());
        find(tree->Items(), "Beta")->SetSelected(true);
        const QImage shot = tree->View()->viewport()->grab().toImage();
        auto pixelIn = [&](const char *text) {
            // Takes a point one pixel inside the left edge of the label at middle height, so that
            // it reads the background and not the text.
            const TRect r = find(tree->Items(), text)->DisplayRect(true);
            return QColor(shot.pixel(r.Left + 1, (r.Top + r.Bottom) / 2));
        };
        QCOMPARE(pixelIn("Alpha"), QColor(Qt::red));
        QCOMPARE(pixelIn("Beta"), ColorToQColor(clHighlight));
    }

    void tooltip_suppressedThroughWindowProcedure()
    {
        tree->resize(80, 100);
        TTreeNode *n = tree->Items()->Add(nullptr, "A rather long item text that is cut off");
        tree->show();
        QVERIFY(QTest::qWaitForWindowExposed(tree.get()));
        const TRect r = n->DisplayRect(true);
        const QPoint at(r.Left + 5, (r.Top + r.Bottom) / 2);
        // Sends the help event directly instead of waiting for the mouse to rest. A tooltip closes
        // with a delay after hideText, so the loop first waits up to three seconds for the old
        // one. Otherwise it could be mistaken for the new answer.
        auto ask = [&] {
            QToolTip::hideText();
            QElapsedTimer t;
            t.start();
            while (QToolTip::isVisible() && t.elapsed() < 3000)
                QTest::qWait(20);
            QHelpEvent help(QEvent::ToolTip, at, tree->View()->viewport()->mapToGlobal(at));
            QApplication::sendEvent(tree->View()->viewport(), &help);
            return QToolTip::isVisible() ? QToolTip::text() : QString();
        };
        QCOMPARE(ask(), n->Text());
        // WindowProc stands in front of the control's own procedure. It answers the request for a
        // tooltip text with nothing and passes all other messages on to WndProc, without which the
        // control would stop working.
        tree->WindowProc = [this](TMessage &m) {
            auto *hdr = m.Msg == WM_NOTIFY ? reinterpret_cast<NMHDR *>(m.LParam) : nullptr;
            if (hdr && hdr->code == TTN_NEEDTEXT) {
                reinterpret_cast<NMTTDISPINFO *>(hdr)->szText.clear();
                m.Result = 0;
                return;
            }
            tree->WndProc(m);
        };
        QCOMPARE(ask(), QString());
        tree->WindowProc = nullptr;
    }

    void itemRect_forRowsScrolledOutOfView()
    {
        for (int i = 0; i < 100; ++i)
            tree->Items()->Add(nullptr, QString::number(i));
        tree->show();
        QVERIFY(QTest::qWaitForWindowExposed(tree.get()));
        const TRect r0 = tree->Items()->Item(0)->DisplayRect(false);
        // Row 90 has not been scrolled to, yet its rectangle must be exact: 90 row heights below
        // row 0 and past the lower edge of the view.
        const TRect r90 = tree->Items()->Item(90)->DisplayRect(true);
        QVERIFY(r90.Top > tree->View()->viewport()->height());
        QCOMPARE(r90.Top - r0.Top, 90 * (r0.Bottom - r0.Top));
        // Hit-testing and the drop highlight by message.
        TTVHitTestInfo hit;
        const TRect r1 = tree->Items()->Item(1)->DisplayRect(true);
        hit.pt = TPoint{r1.Left + 1, r1.Top + 1};
        // The message returns the item under the point and fills in the flags of the same
        // structure, which tell that the label was hit.
        QCOMPARE(tree->Items()->GetNode(reinterpret_cast<HTREEITEM>(tree->Perform(TVM_HITTEST, 0, LPARAM(&hit)))),
                 tree->Items()->Item(1));
        QVERIFY(hit.flags & TVHT_ONITEMLABEL);
        tree->Perform(TVM_SELECTITEM, TVGN_DROPHILITE, LPARAM(tree->Items()->Item(1)->ItemId()));
        QCOMPARE(tree->DropTarget(), tree->Items()->Item(1));
        // Scrolls item 50 to the top. This works because item 99 is far enough below to fill the
        // rest of the page.
        tree->Perform(TVM_SELECTITEM, TVGN_FIRSTVISIBLE, LPARAM(tree->Items()->Item(50)->ItemId()));
        QCOMPARE(tree->TopItem(), tree->Items()->Item(50));
    }

    void batchedUpdate_keepsExpansionAndSelection()
    {
        BuildTree(tree->Items(), "A\n B");
        find(tree->Items(), "A")->Expand(false);
        find(tree->Items(), "B")->SetSelected(true);
        tree->show();
        QVERIFY(QTest::qWaitForWindowExposed(tree.get()));
        tree->Items()->BeginUpdate();
        for (int i = 0; i < 50; ++i)
            tree->Items()->AddChild(find(tree->Items(), "A"), QString::number(i));
        // In pre-order A is 0, B is 1 and the new children start at 2, so this deletes the child
        // "1". That leaves 2 + 50 - 1 = 51 nodes.
        tree->Items()->Delete(tree->Items()->Item(3));
        tree->Items()->EndUpdate();
        QCOMPARE(tree->Items()->Count(), 51);
        QVERIFY(tree->View()->isExpanded(tree->Model()->index(0, 0)));
        // B is still the first child of A, so the current index of the Qt view must point at row 0
        // below row 0 after the batch.
        QCOMPARE(tree->View()->currentIndex(), tree->Model()->index(0, 0, tree->Model()->index(0, 0)));
        QCOMPARE(tree->Selected()->Text(), QStringLiteral("B"));
    }

    // A batch is one model reset and no per-row insertions, also when it
    // opens before the control has a window or the window is re-created in it.
    void batchedUpdate_isOneReset_data()
    {
        QTest::addColumn<bool>("recreateInside");
        QTest::newRow("fresh control") << false;
        QTest::newRow("window re-created inside the batch") << true;
    }
    void batchedUpdate_isOneReset()
    {
        QFETCH(bool, recreateInside);
        QSignalSpy inserted(tree->Model(), &QAbstractItemModel::rowsInserted);
        QSignalSpy reset(tree->Model(), &QAbstractItemModel::modelReset);
        tree->Items()->BeginUpdate();
        BuildTree(tree->Items(), "A\n B\n  G\n C\n  H\nD");
        find(tree->Items(), "A")->Expand(false);
        find(tree->Items(), "C")->Expand(false);
        if (recreateInside)
            tree->RecreateWnd();
        tree->Items()->AddChild(nullptr, "E");
        QCOMPARE(inserted.count(), 0);
        // Taken just before the batch ends, since re-creating the window may have caused resets of
        // its own. The batch itself must add exactly one.
        const qsizetype resetsBefore = reset.count();
        tree->Items()->EndUpdate();
        QCOMPARE(inserted.count(), 0);
        QCOMPARE(reset.count(), resetsBefore + 1);
        QCOMPARE(DumpTree(tree->Items()), QStringLiteral("A(B(G),C(H)),D,E"));
        const QModelIndex a = tree->Model()->index(0, 0);
        QVERIFY(tree->View()->isExpanded(a));
        // B has a child too but was not expanded, so the batch must carry over the state of single
        // items and not simply open them all.
        QVERIFY(!tree->View()->isExpanded(tree->Model()->index(0, 0, a)));
        QVERIFY(tree->View()->isExpanded(tree->Model()->index(1, 0, a)));
        tree->Items()->AddChild(nullptr, "F"); // outside the batch: told per row again
        QCOMPARE(inserted.count(), 1);
    }

    // ---- the control funnel ---------------------------------------------------------

    void control_keysFocusTimersRedraw()
    {
        TWinControl c;
        c.resize(50, 50);
        QStringList log;
        // The key arrives as a reference, and setting it to 0 swallows it. That is why the
        // expected log has "down 88" for X without a "press" after it.
        c.OnKeyDown = [&](TObject *, quint16 &key, TShiftState shift) {
            log << QStringLiteral("down %1%2").arg(key).arg(shift.Contains(ssCtrl) ? "+ctrl" : "");
            if (key == 'X')
                key = 0; // swallowed: no character follows
        };
        c.OnKeyPress = [&](TObject *, QChar &ch) { log << QStringLiteral("press %1").arg(ch); };
        c.OnEnter = [&](TObject *) { log << "enter"; };
        c.show();
        QVERIFY(QTest::qWaitForWindowExposed(&c));
        QApplication::setActiveWindow(&c);
        c.SetFocus();
        QTRY_VERIFY(c.hasFocus());
        QTest::keyClick(&c, Qt::Key_A);
        QTest::keyClick(&c, Qt::Key_X);
        QTest::keyClick(&c, Qt::Key_Delete, Qt::ControlModifier);
        // The numbers are virtual key codes: 65 and 88 are A and X, 17 is the Control key, which
        // the test framework presses first, and 46 is Delete. Delete yields no character, so no
        // "press" follows.
        QCOMPARE(log.join(u';'), QStringLiteral("enter;down 65;press a;down 88;down 17+ctrl;down 46+ctrl"));

        int ticks = 0;
        WPARAM seen = 0;
        // SetTimer returns the id it was given, and the callback gets the same id. The callback
        // refers to local variables, so the timer has to be stopped before the function ends.
        QCOMPARE(SetTimer(&c, 1, 10,
                          [&](HWND, UINT msg, WPARAM id, quint32) {
                              QCOMPARE(msg, WM_TIMER);
                              seen = id;
                              ++ticks;
                          }),
                 WPARAM(1));
        QTRY_VERIFY(ticks >= 2);
        QVERIFY(KillTimer(&c, 1));
        QCOMPARE(seen, WPARAM(1));
        // Redraw by message and Qt's updatesEnabled are the same state, so either can be read
        // after the other was used.
        c.Perform(WM_SETREDRAW, 0);
        QVERIFY(!c.updatesEnabled());
        c.Perform(WM_SETREDRAW, 1);
        QVERIFY(c.updatesEnabled());
    }

    // A key the inner view does not use travels on to the control as the same
    // Qt event; the control's window procedure must see it once, not twice.
    void keyLeftUnacceptedByInnerView_arrivesOnce()
    {
        BuildTree(tree->Items(), "A\nB");
        tree->Take();
        int downs = 0;
        tree->OnKeyDown = [&](TObject *, quint16 &key, TShiftState) {
            // Counts just the two keys sent below, so that other keys cannot blur the result.
            if (key == VK_DELETE || key == VK_F5)
                ++downs;
        };
        tree->show();
        QVERIFY(QTest::qWaitForWindowExposed(tree.get()));
        QApplication::setActiveWindow(tree.get());
        // The inner view itself gets the focus, so the key is offered to it first and reaches the
        // control afterwards. Counting 1 and then 2 shows one arrival per key.
        tree->View()->setFocus();
        QTRY_VERIFY(tree->View()->hasFocus());
        QTest::keyClick(tree->View(), Qt::Key_Delete);
        QCOMPARE(downs, 1);
        QTest::keyClick(tree->View(), Qt::Key_F5);
        QCOMPARE(downs, 2);
    }

    // ---- MessageDlg -------------------------------------------------------------------

    void messageDlg_closingWithoutChoosing_data()
    {
        QTest::addColumn<int>("buttons");
        QTest::addColumn<int>("expected");
        QTest::newRow("OK and Cancel: Cancel") << int(TMsgDlgButtons{mbOK, mbCancel}.Bits()) << mrCancel;
        // With no Cancel button, closing the dialog counts as No.
        QTest::newRow("Yes and No: No") << int(TMsgDlgButtons{mbYes, mbNo}.Bits()) << mrNo;
        QTest::newRow("Yes, No, Cancel: Cancel") << int(TMsgDlgButtons{mbYes, mbNo, mbCancel}.Bits()) << mrCancel;
    }
    void messageDlg_closingWithoutChoosing()
    {
        QFETCH(int, buttons);
        QFETCH(int, expected);
        // MessageDlg does not return until the dialog is closed, so the Escape key has to be
        // scheduled beforehand and is sent from inside the dialog's own event loop.
        QTimer::singleShot(50, [] {
            if (QWidget *box = QApplication::activeModalWidget())
                QTest::keyClick(box, Qt::Key_Escape);
        });
        // A fallback that keeps the test from hanging if Escape does not close the dialog. If it
        // did, no modal widget is active any more and this does nothing.
        QTimer::singleShot(2000, [] {
            if (QWidget *box = QApplication::activeModalWidget())
                box->close();
        });
        const int r = MessageDlg("Delete?", mtConfirmation, TMsgDlgButtons::FromBits(quint64(buttons)), 0);
        QCOMPARE(r, expected);
        // The replaceable function answers in tests.
        SetMessageDlgFunc(
            [](const QString &msg, TMsgDlgType, TMsgDlgButtons, int) { return msg == "q" ? mrOk : mrNo; });
        QCOMPARE(MessageDlg("q", mtConfirmation, {mbOK, mbCancel}, 0), mrOk);
        // An empty function brings the real dialog back. The replacement is global and would
        // otherwise answer in the next row.
        SetMessageDlgFunc({});
    }
};

// Provides main with a QApplication, which the widgets need, and runs the slots. The class is
// declared in a source file, so its generated meta-object code has to be included below.
QTEST_MAIN(TstWidgets)
#include "tst_widgets.moc"
