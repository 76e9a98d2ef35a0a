// Drag and drop of node structures between auto tree views, driven by mouse
// and key events: refused targets and the no-drop cursor, moves and copies
// (Ctrl, the host's events, attach modes), drags between views, the
// auto-scroll timer, the drop node below the last row, a cancel that changes
// nothing, a drag without focus, and the drag state on every way a drag ends.
#include "autotree/autotree.h"

#include "platform/core/exceptions.h"
#include "platform/widgets/tdragmanager.h"
#include "platform/widgets/tdragobject.h"
#include "platform/widgets/tscreen.h"
#include "platform/widgets/windowing.h"
#include "treebuild.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QTreeView>
#include <QtTest>

#include <memory>

using namespace qmv;

namespace {

QPoint centerOf(TTreeNode *Node)
{
    const TRect r = Node->DisplayRect(true);
    return QPoint((r.Left + r.Right) / 2, (r.Top + r.Bottom) / 2);
}

// A view that shows its drag timer and logs, at every tick of it, the first
// visible row after the tick's work ("N7").
class TProbeView : public TAutoTreeView
{
public:
    using TAutoTreeView::TAutoTreeView;
    int TimerId() const { return FTimerId; }
    TTreeNode *MovedNode() const { return FMovedNode; }
    QStringList TopAtTicks;
    int DeleteStructures = 0;

protected:
    void WndProc(TMessage &Message) override
    {
        TAutoTreeView::WndProc(Message);
        if (Message.Msg == WM_TIMER && Message.WParam == DragScrollTimerId && TopItem())
            TopAtTicks << TopItem()->Text();
    }
    void DeleteNodeStructure(const TNodeStructure &) override { ++DeleteStructures; }
};

// A drag object of the host's that is no view's: nothing tells a view when
// its drag ends.
class THostDragObject : public TDragObject
{};

const char *const sampleTree = "A\n"
                               " B\n"
                               "  C\n"
                               "   D\n"
                               "  E\n"
                               " F\n"
                               "G\n";

} // namespace

class TestAutoTreeDnd : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<QWidget> form;
    TProbeView *a = nullptr;
    TProbeView *b = nullptr;
    QLineEdit *edit = nullptr;

    void press(TCustomTreeView *v, QPoint p, Qt::KeyboardModifiers m = {})
    {
        QTest::mouseMove(v->ClientWidget(), p);
        QTest::mousePress(v->ClientWidget(), Qt::LeftButton, m, p);
    }
    void move(TCustomTreeView *v, QPoint p, Qt::KeyboardModifiers m = {})
    {
        QTest::mouseEvent(QTest::MouseMove, v->ClientWidget(), Qt::NoButton, m, p);
    }
    void release(TCustomTreeView *v, QPoint p, Qt::KeyboardModifiers m = {})
    {
        QTest::mouseRelease(v->ClientWidget(), Qt::LeftButton, m, p);
    }
    // Presses on the node and moves past the drag distance without leaving it.
    void startDrag(TCustomTreeView *v, const QString &Text)
    {
        TTreeNode *n = test::find(v->Items(), Text);
        QVERIFY(n);
        const QPoint p = centerOf(n);
        press(v, p);
        move(v, p + QPoint(QApplication::startDragDistance() + 2, 0));
        QVERIFY(TDragManager::Running());
    }
    static bool dragStateClear()
    {
        return !autotree::DragSourceNode && !autotree::DropNode && !autotree::DragSourceImages;
    }

private slots:
    void init()
    {
        form = std::make_unique<QWidget>();
        form->setGeometry(40, 40, 460, 260);
        auto *lay = new QHBoxLayout(form.get());
        a = new TProbeView;
        b = new TProbeView;
        test::WatchModel(a);
        test::WatchModel(b);
        edit = new QLineEdit;
        lay->addWidget(a);
        lay->addWidget(b);
        lay->addWidget(edit);
        a->setObjectName("a");
        b->setObjectName("b");
        for (TProbeView *v : {a, b})
            v->SetDragMode(dmAutomatic);
        test::BuildTree(a->Items(), QString::fromLatin1(sampleTree));
        test::BuildTree(b->Items(), QStringLiteral("X\n Y\nZ\n"));
        a->FullExpand();
        b->FullExpand();
        form->show();
        QApplication::setActiveWindow(form.get());
        QVERIFY(QTest::qWaitForWindowActive(form.get()));
    }
    void cleanup()
    {
        TDragManager::CancelDrag();
        form.reset();
        QVERIFY(dragStateClear());
    }

    // The dragged node itself and every node of its subtree refuse the drop
    // (no-drop cursor); a release there changes nothing, even where the host
    // would accept anything.
    void ownSubtreeRefused_data()
    {
        QTest::addColumn<QString>("source");
        QTest::addColumn<QString>("target");
        QTest::addColumn<bool>("ctrl");
        QTest::addColumn<bool>("hostAccepts"); // an OnDragOver that accepts everything
        QTest::newRow("dropOntoItself") << "B"
                                        << "B" << false << false;
        QTest::newRow("dropOntoChild") << "B"
                                       << "C" << false << false;
        QTest::newRow("dropOntoGrandchild") << "B"
                                            << "D" << false << false;
        QTest::newRow("copyOntoDescendant") << "B"
                                            << "D" << true << false;
        QTest::newRow("descendantAcceptedByHostStillRefused") << "A"
                                                              << "D" << false << true;
    }
    void ownSubtreeRefused()
    {
        QFETCH(QString, source);
        QFETCH(QString, target);
        QFETCH(bool, ctrl);
        QFETCH(bool, hostAccepts);
        bool askedHost = false;
        a->OnDragDropTreeNode = [&](TTreeNode *, TTreeNode *, bool &) { askedHost = true; };
        if (hostAccepts)
            a->OnDragOver = [](TObject *, TObject *, int, int, TDragState, bool &Accept) { Accept = true; };
        const QString before = test::DumpTree(a);
        startDrag(a, source);
        QCOMPARE(autotree::DragSourceNode, test::find(a->Items(), source));
        QCOMPARE(a->GetDragSourceTreeNode(), test::find(a->Items(), source));
        const QPoint at = centerOf(test::find(a->Items(), target));
        const Qt::KeyboardModifiers m = ctrl ? Qt::ControlModifier : Qt::NoModifier;
        move(a, at, m);
        QCOMPARE(autotree::DropNode, test::find(a->Items(), target));
        if (!hostAccepts)
            QCOMPARE(Screen()->DragCursorShown(), crNoDrop);
        release(a, at, m);
        QCOMPARE(test::DumpTree(a), before);
        QVERIFY(!askedHost);
        QCOMPARE(a->Selected(), test::find(a->Items(), target)); // the drop node is only selected
        QVERIFY(dragStateClear());
        QVERIFY(!a->DropTarget());
        QCOMPARE(a->CheckInvariants(), QString());
    }

    // Drops within one view: what the tree looks like, which node is selected,
    // and whether the dragged node object itself was moved.
    void dropWithinView_data()
    {
        QTest::addColumn<QString>("source");
        QTest::addColumn<QString>("target");
        QTest::addColumn<bool>("ctrl");
        QTest::addColumn<int>("attachMode");     // -1: no OnEndDragTreeNode
        QTest::addColumn<bool>("isCopyHandler"); // OnDragDropIsCopy turns every drop into a copy
        QTest::addColumn<QString>("after");
        QTest::addColumn<bool>("movedObject"); // the dragged node object is the selected one afterwards
        QTest::newRow("moveUnderOtherNode") << "B"
                                            << "G" << false << -1 << false << "A(F),G(B(C(D),E))" << true;
        QTest::newRow("plainDropOnOwnParentSkipped") << "B"
                                                     << "A" << false << -1 << false << "A(B(C(D),E),F),G" << false;
        QTest::newRow("ctrlDropOnOwnParentCopiesAsLastChild")
            << "B"
            << "A" << true << -1 << false << "A(B(C(D),E),F,B(C(D),E)),G" << false;
        QTest::newRow("ctrlCopiesShapeAsLastChild") << "C"
                                                    << "G" << true << -1 << false << "A(B(C(D),E),F),G(C(D))" << false;
        QTest::newRow("insertFromEndDragTreeNode")
            << "C"
            << "G" << false << int(naInsert) << false << "A(B(E),F),C(D),G" << true;
        QTest::newRow("endDragHandlerRedirectsDropOnOwnParent")
            << "F"
            << "A" << false << int(naAddChildFirst) << false << "A(F,B(C(D),E)),G" << true;
        QTest::newRow("isCopyHandlerCopiesWithoutCtrl") << "F"
                                                        << "G" << false << -1 << true << "A(B(C(D),E),F),G(F)" << false;
    }
    void dropWithinView()
    {
        QFETCH(QString, source);
        QFETCH(QString, target);
        QFETCH(bool, ctrl);
        QFETCH(int, attachMode);
        QFETCH(bool, isCopyHandler);
        QFETCH(QString, after);
        QFETCH(bool, movedObject);
        TTreeNode *const src = test::find(a->Items(), source);
        TTreeNode *const dst = test::find(a->Items(), target);
        int marker = 0;
        src->SetData(&marker);
        if (attachMode >= 0)
            a->OnEndDragTreeNode = [&](TTreeNode *D, TTreeNode *S, TNodeAttachMode &Mode) {
                QCOMPARE(D, dst);
                QCOMPARE(S, src);
                Mode = TNodeAttachMode(attachMode);
            };
        QStringList isCopyIn;
        a->OnDragDropIsCopy = [&](TTreeNode *D, TTreeNode *S, bool &IsCopy) {
            QCOMPARE(D, dst);
            QCOMPARE(S, src);
            isCopyIn << (IsCopy ? "true" : "false");
            if (isCopyHandler)
                IsCopy = true;
        };
        // The host's OnDragDrop follows every accepted drop; the view's
        // DropTarget tells it whether the view did the work.
        bool dropRaised = false;
        TTreeNode *dropTargetSeen = nullptr;
        a->OnDragDrop = [&](TObject *, TObject *, int, int) {
            dropRaised = true;
            dropTargetSeen = a->DropTarget();
        };

        startDrag(a, source);
        const QPoint at = centerOf(dst);
        move(a, at);
        QCOMPARE(a->DropTarget(), dst); // the drop highlight follows the pointer
        QCOMPARE(Screen()->DragCursorShown(), a->GetDragCursor());
        const Qt::KeyboardModifiers m = ctrl ? Qt::ControlModifier : Qt::NoModifier;
        if (ctrl) {
            QTest::keyPress(a->ClientWidget(), Qt::Key_Control, Qt::ControlModifier);
            QCOMPARE(Screen()->DragCursorShown(), crAutoTreeDragCopy);
            move(a, at, m);
            QCOMPARE(Screen()->DragCursorShown(), crAutoTreeDragCopy);
        }
        release(a, at, m);
        if (ctrl)
            QTest::keyRelease(a->ClientWidget(), Qt::Key_Control);

        QCOMPARE(test::DumpTree(a), after);
        const bool skipped = after == QLatin1String("A(B(C(D),E),F),G");
        QCOMPARE(isCopyIn, QStringList{ctrl ? "true" : "false"}); // raised once, with the Ctrl state
        QVERIFY(dropRaised);
        QCOMPARE(dropTargetSeen, skipped ? nullptr : dst);
        TTreeNode *selected = a->Selected();
        QVERIFY(selected);
        if (skipped) {
            QCOMPARE(selected, dst);
        } else {
            QCOMPARE(selected->Text(), source);
            QCOMPARE(selected == src, movedObject);
            QCOMPARE(selected->Data() == &marker, movedObject); // only the text travels with a copy
            QCOMPARE(a->MovedNode() == src, movedObject);
        }
        QCOMPARE(src->Data(), static_cast<void *>(&marker)); // the source node object lives on
        QCOMPARE(a->DeleteStructures, 0);
        QVERIFY(dragStateClear());
        QVERIFY(!a->DropTarget());
        QCOMPARE(a->CheckInvariants(), QString());
    }

    // The host refuses a node: no acceptance over it (no-drop cursor) and no
    // operation at the drop; another node is taken.
    void hostRefusesNode()
    {
        QStringList asked;
        a->OnDragDropTreeNode = [&](TTreeNode *D, TTreeNode *S, bool &Accept) {
            asked << S->Text() + "->" + D->Text();
            QVERIFY(Accept);
            Accept = D->Text() != "G";
        };
        startDrag(a, "F");
        move(a, centerOf(test::find(a->Items(), "G")));
        QCOMPARE(Screen()->DragCursorShown(), crNoDrop);
        QVERIFY(!TDragManager::DragAccepted());
        move(a, centerOf(test::find(a->Items(), "E")));
        QCOMPARE(Screen()->DragCursorShown(), crDrag);
        move(a, centerOf(test::find(a->Items(), "G")));
        release(a, centerOf(test::find(a->Items(), "G")));
        QCOMPARE(test::DumpTree(a), QString("A(B(C(D),E),F),G"));
        // While dragging over each node, and once more at the drop.
        QCOMPARE(asked, (QStringList{"F->G", "F->E", "F->G", "F->G"}));
        QVERIFY(dragStateClear());
    }

    // From view a to view b: copies arrive in b; a move takes the subtree out
    // of a (through a's DeleteNodeStructure), unless a is read-only.
    void dropBetweenViews_data()
    {
        QTest::addColumn<bool>("ctrl");
        QTest::addColumn<bool>("sourceReadOnly");
        QTest::addColumn<QString>("aAfter");
        QTest::addColumn<int>("deleteStructures");
        QTest::newRow("moveTakesSubtreeFromSource") << false << false << "A(F),G" << 1;
        QTest::newRow("ctrlCopyKeepsSource") << true << false << "A(B(C(D),E),F),G" << 0;
        QTest::newRow("readOnlySourceCopies") << false << true << "A(B(C(D),E),F),G" << 0;
    }
    void dropBetweenViews()
    {
        QFETCH(bool, ctrl);
        QFETCH(bool, sourceReadOnly);
        QFETCH(QString, aAfter);
        QFETCH(int, deleteStructures);
        a->SetReadOnly(sourceReadOnly);
        startDrag(a, "B");
        const QPoint at = centerOf(test::find(b->Items(), "Y"));
        const Qt::KeyboardModifiers m = ctrl ? Qt::ControlModifier : Qt::NoModifier;
        move(b, at, m);
        QCOMPARE(b->DropTarget(), test::find(b->Items(), "Y"));
        QVERIFY(!a->DropTarget()); // leaving a took its highlight away
        QCOMPARE(Screen()->DragCursorShown(), ctrl ? crAutoTreeDragCopy : crDrag);
        QVERIFY(b->GetDragSourceTreeNode() == nullptr);
        QCOMPARE(a->GetDragSourceTreeNode(), test::find(a->Items(), "B"));
        release(b, at, m);
        QCOMPARE(test::DumpTree(b), QString("X(Y(B(C(D),E))),Z"));
        QCOMPARE(test::DumpTree(a), aAfter);
        QCOMPARE(a->DeleteStructures, deleteStructures);
        QVERIFY(b->Selected() && b->Selected()->Text() == "B");
        QVERIFY(dragStateClear());
        QCOMPARE(a->CheckInvariants(), QString());
        QCOMPARE(b->CheckInvariants(), QString());
    }

    // A drag given up over a valid node, within one view or over another,
    // with or without Ctrl: nothing moves or is copied, none of the drop's
    // events is raised, no highlight stays, the drag state and the source's
    // timer are gone, and the selections are as they were.
    void cancelledDrag_changesNothing_data()
    {
        QTest::addColumn<QString>("how"); // "escape" (a key event) or "cancelDrag" (the call)
        QTest::addColumn<bool>("otherView");
        QTest::addColumn<bool>("ctrl");
        QTest::newRow("escapeWithinView") << "escape" << false << false;
        QTest::newRow("escapeWithinViewWithCtrl") << "escape" << false << true;
        QTest::newRow("escapeOverOtherView") << "escape" << true << false;
        QTest::newRow("cancelDragWithinView") << "cancelDrag" << false << false;
        QTest::newRow("cancelDragOverOtherViewWithCtrl") << "cancelDrag" << true << true;
    }
    void cancelledDrag_changesNothing()
    {
        QFETCH(QString, how);
        QFETCH(bool, otherView);
        QFETCH(bool, ctrl);
        QStringList events;
        for (TProbeView *v : {a, b}) {
            const QString n = v->objectName();
            v->OnDragDropIsCopy = [&events, n](TTreeNode *, TTreeNode *, bool &) { events << n + ":IsCopy"; };
            v->OnDragDropTreeNode = [&events, n](TTreeNode *, TTreeNode *, bool &) { events << n + ":TreeNode"; };
            v->OnEndDragTreeNode = [&events, n](TTreeNode *, TTreeNode *, TNodeAttachMode &) {
                events << n + ":EndDragTreeNode";
            };
            v->OnDragDrop = [&events, n](TObject *, TObject *, int, int) { events << n + ":DragDrop"; };
        }
        TObject *endTarget = reinterpret_cast<TObject *>(1);
        a->OnEndDrag = [&](TObject *, TObject *Target, int, int) { endTarget = Target; };
        b->SetSelected(test::find(b->Items(), "Z"));
        const QString aBefore = test::DumpTree(a), bBefore = test::DumpTree(b);

        startDrag(a, "F");
        TProbeView *over = otherView ? b : a;
        TTreeNode *target = test::find(over->Items(), otherView ? "Y" : "G");
        const QPoint at = centerOf(target);
        const Qt::KeyboardModifiers m = ctrl ? Qt::ControlModifier : Qt::NoModifier;
        if (ctrl)
            QTest::keyPress(over->ClientWidget(), Qt::Key_Control, Qt::ControlModifier);
        move(over, at, m);
        QVERIFY(TDragManager::DragAccepted()); // a drop here would move or copy
        QCOMPARE(over->DropTarget(), target);
        QCOMPARE(a->TimerId(), int(DragScrollTimerId));

        events.clear(); // what dragging over the node raised is not the cancel's
        if (how == "escape") {
            // Escape alone, while Ctrl stays down (QTest would press Ctrl again).
            for (QEvent::Type t : {QEvent::KeyPress, QEvent::KeyRelease}) {
                QKeyEvent key(t, Qt::Key_Escape, m);
                QApplication::sendEvent(over->ClientWidget(), &key);
            }
        } else
            TDragManager::CancelDrag();
        QVERIFY(!TDragManager::Running());
        QCOMPARE(events, QStringList());
        QVERIFY(dragStateClear());
        QVERIFY(!a->DropTarget());
        QVERIFY(!b->DropTarget());
        QCOMPARE(a->TimerId(), -1);
        QVERIFY(endTarget == nullptr); // the source hears of an end without a target
        // The release that follows belongs to no drag.
        release(over, at, m);
        if (ctrl)
            QTest::keyRelease(over->ClientWidget(), Qt::Key_Control);
        QCOMPARE(events, QStringList());
        QCOMPARE(test::DumpTree(a), aBefore);
        QCOMPARE(test::DumpTree(b), bBefore);
        QCOMPARE(a->Selected(), test::find(a->Items(), "F"));
        QCOMPARE(b->Selected(), test::find(b->Items(), "Z"));
        QVERIFY(a->MovedNode() == nullptr);
        QCOMPARE(a->DeleteStructures, 0);
        QCOMPARE(a->CheckInvariants(), QString());
        QCOMPARE(b->CheckInvariants(), QString());
    }

    // Below the last row the last node stays the drop node, stays highlighted
    // and accepted; a release there drops onto it.
    void lastNodeStaysDropNodeBelowLastRow()
    {
        startDrag(a, "C");
        TTreeNode *g = test::find(a->Items(), "G");
        move(a, centerOf(g));
        const QPoint below(centerOf(g).x(), a->ClientHeight() - 4);
        QVERIFY(below.y() > g->DisplayRect(false).Bottom);
        move(a, below);
        QCOMPARE(autotree::DropNode, g);
        QCOMPARE(a->DropTarget(), g);
        QVERIFY(TDragManager::DragAccepted());
        release(a, below);
        QCOMPARE(test::DumpTree(a), QString("A(B(E),F),G(C(D))"));
    }

    // A drag that starts while the view does not have the focus carries no
    // source node: the drop only selects the drop node.
    void dragWithoutFocusOnlySelects()
    {
        a->View()->setFocusPolicy(Qt::NoFocus);
        edit->setFocus();
        QTRY_VERIFY(edit->hasFocus());
        bool asked = false;
        a->OnDragDropIsCopy = [&](TTreeNode *, TTreeNode *, bool &) { asked = true; };
        startDrag(a, "F");
        QVERIFY(!a->Focused());
        QVERIFY(autotree::DragSourceNode == nullptr);
        const QPoint at = centerOf(test::find(a->Items(), "G"));
        move(a, at);
        QCOMPARE(a->DropTarget(), test::find(a->Items(), "G"));
        release(a, at);
        QCOMPARE(test::DumpTree(a), QString("A(B(C(D),E),F),G"));
        QCOMPARE(a->Selected(), test::find(a->Items(), "G"));
        QVERIFY(!asked);
        QVERIFY(dragStateClear());
    }

    // Resting on the first (last) visible row after coming from its
    // neighbour scrolls one row, then one more row at every tick of the
    // source's 300 ms timer until the end of the list. When the rows exactly
    // fill the view, the last row is fully visible: its neighbour is no edge.
    void autoScroll_data()
    {
        QTest::addColumn<bool>("up");
        QTest::addColumn<bool>("exactFit"); // the client height is a whole number of rows
        QTest::newRow("topEdgeScrollsUp") << true << false;
        QTest::newRow("bottomEdgeScrollsDown") << false << false;
        QTest::newRow("topEdgeRowsExactlyFillView") << true << true;
        QTest::newRow("rowsExactlyFillView_noScrollOneRowEarly") << false << true;
    }
    void autoScroll()
    {
        QFETCH(bool, up);
        QFETCH(bool, exactFit);
        a->Items()->Clear();
        for (int i = 0; i < 40; ++i)
            a->Items()->Add(nullptr, QStringLiteral("N%1").arg(i));
        if (exactFit) {
            const int rowHeight = a->Items()->Item(0)->DisplayRect(false).Height();
            QVERIFY(rowHeight > 0);
            const int fit = a->ClientHeight() / rowHeight * rowHeight;
            a->setFixedHeight(a->height() - (a->ClientHeight() - fit));
            QTRY_COMPARE(a->ClientHeight(), fit);
            QCOMPARE(a->ClientHeight() % rowHeight, 0);
        }
        a->SetTopItem(test::find(a->Items(), "N15"));
        QCOMPARE(a->TopItem()->Text(), QString("N15"));
        // Visible rows: those wholly inside the client area. A row cut off by
        // the bottom edge counts as beyond it: scrolling brings it into view.
        QList<TTreeNode *> rows;
        for (TTreeNode *n = a->TopItem(); n; n = n->GetNextVisible()) {
            if (n->DisplayRect(false).Bottom > a->ClientHeight())
                break;
            rows << n;
        }
        QVERIFY(rows.size() >= 4);
        const int lastRow = int(rows.size()) - 1;
        startDrag(a, rows[2]->Text());
        QCOMPARE(a->TimerId(), int(DragScrollTimerId));
        TTreeNode *neighbour = up ? rows[1] : rows[lastRow - 1];
        TTreeNode *edge = up ? rows[0] : rows[lastRow];
        // Row by row onto the edge's neighbour, as a hand would: each row is
        // entered from the one before it, which is what may start a scroll.
        for (int i = up ? 1 : 3; i <= rows.indexOf(neighbour); ++i) {
            move(a, centerOf(rows[i]));
            QCOMPARE(a->TopItem()->Text(), QString("N15")); // no scroll before the edge
        }
        QCOMPARE(autotree::DropNode, neighbour);
        a->TopAtTicks.clear();
        const QPoint edgePoint = centerOf(edge);
        move(a, edgePoint);
        const int firstTop = up ? 14 : 16;
        QCOMPARE(a->TopItem()->Text(), QStringLiteral("N%1").arg(firstTop)); // one row at once
        // Then the timer goes on until the list ends.
        const QString end = up ? QStringLiteral("N0") : a->TopItem()->Text();
        if (up) {
            QTRY_COMPARE_WITH_TIMEOUT(a->TopItem()->Text(), end, 15 * int(DragScrollInterval) + 2000);
        } else {
            const int lastTop = 40 - lastRow - 1; // the last node fully in view
            QTRY_VERIFY_WITH_TIMEOUT(a->TopItem()->Text().mid(1).toInt() >= lastTop,
                                     (lastTop - firstTop) * int(DragScrollInterval) + 2000);
        }
        QTest::qWait(2 * int(DragScrollInterval)); // ticks at the end scroll no further
        const QString finalTop = a->TopItem()->Text();
        // One row per tick: consecutive ticks differ by at most one row, and
        // every row between the first scroll and the end was the top once.
        int previous = firstTop;
        QList<int> seen;
        for (const QString &t : std::as_const(a->TopAtTicks)) {
            const int row = t.mid(1).toInt();
            QVERIFY2(qAbs(row - previous) <= 1, qPrintable(a->TopAtTicks.join(',')));
            if (row != previous)
                seen << row;
            previous = row;
        }
        QCOMPARE(seen.size(), qAbs(finalTop.mid(1).toInt() - firstTop));
        QVERIFY2(a->TopAtTicks.size() >= seen.size() + 1, qPrintable(a->TopAtTicks.join(',')));
        QCOMPARE(autotree::DropNode, a->GetNodeAt(edgePoint.x(), edgePoint.y()));
        QCOMPARE(a->DropTarget(), autotree::DropNode);
        release(a, edgePoint);
        QCOMPARE(a->TimerId(), -1); // stopped at the end of the drag
    }

    // However the drag ends, the drag state is cleared and no drop highlight
    // is left; a node destroyed during the drag leaves the state at once.
    void dragStateClearedHoweverDragEnds_data()
    {
        QTest::addColumn<QString>("ending");
        QTest::newRow("releaseOutsideEveryControl") << "outside";
        QTest::newRow("releaseOverPlainWidget") << "edit";
        QTest::newRow("hostObjectEndsOutside") << "hostObject";
        QTest::newRow("sourceNodeDestroyedDuringDrag") << "destroySource";
        QTest::newRow("dropNodeDestroyedDuringDrag") << "destroyDrop";
        QTest::newRow("sourceViewDestroyedDuringDrag") << "destroyView";
    }
    void dragStateClearedHoweverDragEnds()
    {
        QFETCH(QString, ending);
        THostDragObject hostObject;
        if (ending == "hostObject")
            a->OnStartDrag = [&](TObject *, TDragObject *&Object) { Object = &hostObject; };
        startDrag(a, "F");
        QCOMPARE(autotree::DragSourceNode, test::find(a->Items(), "F"));
        move(b, centerOf(test::find(b->Items(), "Y")));
        QCOMPARE(autotree::DropNode, test::find(b->Items(), "Y"));
        if (ending == "destroySource") {
            delete test::find(a->Items(), "A"); // F's parent
            QVERIFY(autotree::DragSourceNode == nullptr);
            release(b, centerOf(test::find(b->Items(), "Y")));
            QCOMPARE(test::DumpTree(b), QString("X(Y),Z"));
            QCOMPARE(b->Selected(), test::find(b->Items(), "Y"));
        } else if (ending == "destroyDrop") {
            b->Items()->Delete(test::find(b->Items(), "X"));
            QVERIFY(autotree::DropNode == nullptr);
            release(b, centerOf(test::find(b->Items(), "Z")) + QPoint(0, 60)); // below the rows: no drop node
            QCOMPARE(test::DumpTree(a), QString("A(B(C(D),E),F),G"));
        } else if (ending == "destroyView") {
            delete a;
            a = nullptr;
            QVERIFY(autotree::DragSourceNode == nullptr);
            QVERIFY(autotree::DragSourceImages == nullptr);
            release(b, centerOf(test::find(b->Items(), "Y")));
        } else {
            const QPoint g = ending == "edit" ? edit->mapToGlobal(edit->rect().center()) : QPoint(470, 600);
            move(b, b->ClientWidget()->mapFromGlobal(g));
            QVERIFY(!b->DropTarget());
            release(b, b->ClientWidget()->mapFromGlobal(g));
        }
        QVERIFY(!TDragManager::Running());
        QTRY_VERIFY(dragStateClear()); // a host's object: the watch notices within a tick
        if (a)
            QVERIFY(!a->DropTarget());
        QVERIFY(!b->DropTarget());
        if (a)
            QTRY_COMPARE(a->TimerId(), -1);
    }

    // The public MoveTreeNodeStructure refuses what a drop refuses, attaches
    // at the top level without a destination, and will not put nodes under a
    // node of a third view.
    void moveTreeNodeStructureLimits_data()
    {
        QTest::addColumn<QString>("source");
        QTest::addColumn<QString>("destination"); // "" for none
        QTest::addColumn<bool>("isCopy");
        QTest::addColumn<int>("attachMode");
        QTest::addColumn<QString>("after");
        QTest::addColumn<QString>("result");
        QTest::newRow("moveOntoItself") << "B"
                                        << "B" << false << int(naAddChild) << "A(B(C(D),E),F),G"
                                        << "";
        QTest::newRow("moveUnderOwnChild_loops") << "B"
                                                 << "C" << false << int(naAddChild) << "A(B(C(D),E),F),G"
                                                 << "";
        QTest::newRow("moveBesideOwnDescendant") << "A"
                                                 << "D" << false << int(naInsert) << "A(B(C(D),E),F),G"
                                                 << "";
        QTest::newRow("copyIntoOwnSubtree") << "B"
                                            << "E" << true << int(naAddChild) << "A(B(C(D),E),F),G"
                                            << "";
        QTest::newRow("moveWithoutDestinationToTopLevel") << "C"
                                                          << "" << false << int(naAddChild) << "A(B(E),F),G,C(D)"
                                                          << "C";
        QTest::newRow("copyWithoutDestinationToTopLevel") << "F"
                                                          << "" << true << int(naAddChild) << "A(B(C(D),E),F),G,F"
                                                          << "F";
        QTest::newRow("insertWithoutDestinationAtEnd") << "B"
                                                       << "" << false << int(naInsert) << "A(F),G,B(C(D),E)"
                                                       << "B";
    }
    void moveTreeNodeStructureLimits()
    {
        QFETCH(QString, source);
        QFETCH(QString, destination);
        QFETCH(bool, isCopy);
        QFETCH(int, attachMode);
        QFETCH(QString, after);
        QFETCH(QString, result);
        a->OnEndDragTreeNode = [&](TTreeNode *, TTreeNode *, TNodeAttachMode &Mode) {
            Mode = TNodeAttachMode(attachMode);
        };
        TTreeNode *r =
            a->MoveTreeNodeStructure(test::find(a->Items(), source),
                                     destination.isEmpty() ? nullptr : test::find(a->Items(), destination), isCopy);
        QCOMPARE(test::DumpTree(a), after);
        QCOMPARE(r ? r->Text() : QString(), result);
        QCOMPARE(a->CheckInvariants(), QString());

        TAutoTreeView third;
        test::BuildTree(third.Items(), QStringLiteral("T\n"));
        QVERIFY_THROWS_EXCEPTION(EInvalidOperation,
                                 b->MoveTreeNodeStructure(test::find(a->Items(), "G"), third.Items()->Item(0), false));
        QCOMPARE(test::DumpTree(&third), QString("T"));
    }

    // An error of a hook at the drop propagates to the message loop's handler,
    // and the drag still ends with a clear state.
    void hookErrorAtDropStillEndsDrag()
    {
        QStringList reported;
        SetExceptionHandler([&](const std::exception &e) { reported << e.what(); });
        a->OnDragDropTreeNode = [](TTreeNode *D, TTreeNode *, bool &) {
            if (D->Text() == "G" && TDragManager::Running() == false)
                throw EDatabaseError("record is locked");
        };
        startDrag(a, "F");
        move(a, centerOf(test::find(a->Items(), "G")));
        release(a, centerOf(test::find(a->Items(), "G")));
        SetExceptionHandler({});
        QCOMPARE(reported, QStringList{"record is locked"});
        QCOMPARE(test::DumpTree(a), QString("A(B(C(D),E),F),G"));
        QVERIFY(dragStateClear());
        QVERIFY(!a->DropTarget());
    }
};

QTEST_MAIN(TestAutoTreeDnd)
#include "tst_autotree_dnd.moc"
