// What assistive technology sees of the tree view: the inner view as an
// accessible tree of its shown rows, the rows' states and actions, and the
// events that follow the focus, the selection and opening and closing rows.
#include "platform/widgets/ttreeview.h"
#include "treebuild.h"

#include <QAccessible>
#include <QApplication>
#include <QtGui/private/qguiapplication_p.h>
#include <QtGui/qpa/qplatformaccessibility.h>
#include <QtGui/qpa/qplatformintegration.h>
#include <QtTest>

#include <memory>

using namespace qmv;

namespace {

// The events sent for tree views, as short text: "focus 1", "rowsInserted 1-2".
QStringList seen;

// Installed as Qt's update handler for the whole run, so it gets every accessible event the
// program sends. The number in each text is the event's child, which for a row is its zero-based
// place among the shown rows: with A,B,C shown, "focus 1" is B. An event about the view itself
// carries no child and reads -1.
void recordEvent(QAccessibleEvent *e)
{
    // The cast drops events of other objects, such as the window or the outer control. It gives
    // null for a null object too, so an event without an object is dropped as well.
    if (!qobject_cast<TTreeItemView *>(e->object()))
        return;
    switch (e->type()) {
    case QAccessible::Focus: seen << QStringLiteral("focus %1").arg(e->child()); break;
    case QAccessible::SelectionAdd: seen << QStringLiteral("selectionAdd %1").arg(e->child()); break;
    case QAccessible::SelectionRemove: seen << QStringLiteral("selectionRemove %1").arg(e->child()); break;
    // Opening or closing a row flips two bits at once, expanded and collapsed, so both must be
    // marked as changed. If one is missing, the text gets " (not expansion)" added and no longer
    // equals the expected "state 0".
    case QAccessible::StateChanged: {
        const QAccessible::State s = static_cast<QAccessibleStateChangeEvent *>(e)->changedStates();
        seen << QStringLiteral("state %1%2").arg(e->child()).arg(s.expanded && s.collapsed ? "" : " (not expansion)");
        break;
    }
    case QAccessible::TableModelChanged: {
        // The cast relies on the event type: Qt sends TableModelChanged with this class, which
        // holds the row range. Both ends are included, so "rowsInserted 1-2" means two rows.
        auto *t = static_cast<QAccessibleTableModelChangeEvent *>(e);
        switch (t->modelChangeType()) {
        case QAccessibleTableModelChangeEvent::RowsInserted:
            seen << QStringLiteral("rowsInserted %1-%2").arg(t->firstRow()).arg(t->lastRow());
            break;
        case QAccessibleTableModelChangeEvent::RowsRemoved:
            seen << QStringLiteral("rowsRemoved %1-%2").arg(t->firstRow()).arg(t->lastRow());
            break;
        case QAccessibleTableModelChangeEvent::ModelReset: seen << QStringLiteral("reset"); break;
        default: seen << QStringLiteral("tableChange %1").arg(int(t->modelChangeType())); break;
        }
        break;
    }
    // Other kinds are written down by number rather than skipped, so an event nobody expected
    // makes a comparison fail.
    default: seen << QStringLiteral("event %1").arg(int(e->type())); break;
    }
}

// Reading also empties the list. The tests use that twice: once before the step under test,
// throwing the result away to forget the setup, and once after it to get just that step's events,
// in the order sent.
QString takeSeen()
{
    const QString s = seen.join(u';');
    seen.clear();
    return s;
}

// Lets the view's deferred work (layouts, the accessible events) run.
void settle()
{
    // Deferred work may schedule more work that a single pass need not reach, so several passes
    // are made. Tests call this before they read the events, since some of those are sent after
    // the change itself.
    for (int i = 0; i < 3; ++i)
        QCoreApplication::processEvents();
}

using test::BuildTree;
using test::find;

// Runs "expand A;child A X;delete B;begin;add F;end;clear" on the nodes.
void run(TTreeNodes *items, const QString &script)
{
    // Empty parts are skipped, so the script "" does nothing. Words are split at single spaces:
    // "child C X" gives w[1] = "C", the parent, and w[2] = "X", the new text. A node's text
    // therefore can't hold a space or semicolon, and a step must bring all its words, as their
    // number isn't checked.
    for (const QString &command : script.split(u';', Qt::SkipEmptyParts)) {
        const QStringList w = command.split(u' ');
        const QString &op = w[0];
        if (op == QLatin1String("expand"))
            find(items, w[1])->Expand(false);
        else if (op == QLatin1String("collapse"))
            find(items, w[1])->Collapse(false);
        else if (op == QLatin1String("add"))
            items->Add(nullptr, w[1]);
        else if (op == QLatin1String("child"))
            items->AddChild(find(items, w[1]), w[2]);
        else if (op == QLatin1String("delete"))
            find(items, w[1])->Delete();
        else if (op == QLatin1String("begin"))
            items->BeginUpdate();
        else if (op == QLatin1String("end"))
            items->EndUpdate();
        else if (op == QLatin1String("clear"))
            items->Clear();
        else
            QFAIL(qPrintable("unknown step " + command));
    }
}

// Passes on a null interface as null, which is what rowOf() gives for a text that isn't shown.
QAccessibleActionInterface *actionsOf(QAccessibleInterface *i)
{
    return i ? i->actionInterface() : nullptr;
}

} // namespace

// Qt Test calls init() and cleanup() around every test function and every data row, so each case
// starts with a new, empty tree and ends with a check of the tree's own invariants. Accessibility
// and the event handler are instead set up once for the whole run, and the event list is shared by
// all cases, which is why it's cleared at both ends.
class TstTreeAccess : public QObject
{
    Q_OBJECT

private:
    // Owned here and replaced for each case. A test may destroy it early; cleanup() allows for a
    // null pointer.
    std::unique_ptr<TCustomTreeView> tree;
    // The handler that was in place before recordEvent, kept so that cleanupTestCase() can put it
    // back.
    QAccessible::UpdateHandler previousHandler = nullptr;

    // Asks for the interface of the inner view, not of the control around it. Qt keeps the
    // interface in its cache and owns it, so repeated calls for the same view give the same
    // pointer and nobody here deletes it.
    QAccessibleInterface *accessibleTree() { return QAccessible::queryAccessibleInterface(tree->View()); }
    // Finds a shown row by its text, or gives null if no shown row has it. The first match wins,
    // so texts in a test should be unique. Asking has a side effect: every row down to the match
    // gets an interface. With A,B,C,E shown, rowOf("C") makes those of A, B and C but not E's, and
    // expansion_events() builds on this.
    QAccessibleInterface *rowOf(const QString &text)
    {
        QAccessibleInterface *t = accessibleTree();
        for (int i = 0; i < t->childCount(); ++i)
            if (t->child(i)->text(QAccessible::Name) == text)
                return t->child(i);
        return nullptr;
    }
    // The texts of the shown rows from top to bottom, as "A,B,C,E", or "" for none. It asks for
    // every child, so afterwards all shown rows have interfaces.
    QString shownTexts()
    {
        QStringList texts;
        QAccessibleInterface *t = accessibleTree();
        for (int i = 0; i < t->childCount(); ++i)
            texts << t->child(i)->text(QAccessible::Name);
        return texts.join(u',');
    }
    // The steps must come in this order: a window has to be exposed before it can be active, and
    // keyboard focus counts only inside the active window. A failed check leaves just this helper,
    // with the test already marked as failed.
    void showFocused()
    {
        tree->show();
        QVERIFY(QTest::qWaitForWindowExposed(tree.get()));
        tree->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(tree.get()));
        tree->SetFocus();
        // Retried for a while, because the focus may arrive only after more events have been
        // handled.
        QTRY_VERIFY(tree->View()->hasFocus());
    }

private slots:
    void initTestCase()
    {
        // Events reach an update handler only while accessibility is active;
        // as in Qt's own accessibility tests, the platform's is switched on
        // (the offscreen platform has one that no screen reader ever wakes).
        QPlatformIntegration *platform = QGuiApplicationPrivate::platformIntegration();
        // Without a platform accessibility object there is nothing to switch on, and the tests
        // that compare events would see none.
        QVERIFY(platform && platform->accessibility());
        platform->accessibility()->setActive(true);
        QVERIFY(QAccessible::isActive());
        previousHandler = QAccessible::installUpdateHandler(recordEvent);
    }
    void cleanupTestCase()
    {
        // Undoes initTestCase() in reverse order: first the handler, then the switch.
        QAccessible::installUpdateHandler(previousHandler);
        QGuiApplicationPrivate::platformIntegration()->accessibility()->setActive(false);
    }
    void init()
    {
        tree = std::make_unique<TCustomTreeView>();
        // A small fixed size that several tests lean on: the 35 rows shown in itemStates() don't
        // fit into it, while the four rows of childAt_findsTheRowUnderAPoint() leave free space
        // below them.
        tree->resize(200, 150);
        // Forgets whatever creating and resizing the control sent.
        seen.clear();
    }
    void cleanup()
    {
        // Null after destroyingTheTree_withInterfacesHeld(), which resets the tree itself.
        // Otherwise the tree describes what is wrong with it, and an empty text means its
        // invariants hold.
        if (tree)
            QCOMPARE(tree->CheckInvariants(), QString());
        // Destroyed before the list is cleared, so events sent on the way out don't reach the next
        // case.
        tree.reset();
        seen.clear();
    }

    // The view is a tree; its children are the shown rows top to bottom,
    // whatever opened, closed, added or deleted them, also when their
    // interfaces were asked for before the change.
    void rows_followExpansionAndEdits_data()
    {
        // Each row gives a script for run() and the texts shown after it. All start from the same
        // tree: A with children B and C, D below C, then E, everything closed.
        QTest::addColumn<QString>("script");
        QTest::addColumn<QString>("rows");
        QTest::newRow("initial") << ""
                                 << "A,E";
        // D isn't listed: Expand(false) on A leaves C closed, and D shows only once C is opened
        // too, as in the next row.
        QTest::newRow("expand") << "expand A"
                                << "A,B,C,E";
        QTest::newRow("expandTwoLevels") << "expand A;expand C"
                                         << "A,B,C,D,E";
        QTest::newRow("collapseHidesTheBranch") << "expand A;expand C;collapse A"
                                                << "A,E";
        // Closing A hides C but doesn't close it, so opening A again shows D at once, without a
        // second "expand C".
        QTest::newRow("reopenKeepsInnerExpansion") << "expand A;expand C;collapse A;expand A"
                                                   << "A,B,C,D,E";
        QTest::newRow("addTopLevel") << "add F"
                                     << "A,E,F";
        // X goes below C, which is itself hidden in the closed A, so the list of shown rows stays
        // the same.
        QTest::newRow("addUnderCollapsed") << "child C X"
                                           << "A,E";
        // The new child comes last among A's children, after C and before the next top-level row
        // E.
        QTest::newRow("addUnderExpanded") << "expand A;child A X"
                                          << "A,B,C,X,E";
        QTest::newRow("deleteShownRow") << "expand A;delete B"
                                        << "A,C,E";
        QTest::newRow("deleteOpenBranch") << "expand A;expand C;delete C"
                                          << "A,B,E";
        // Mixes adding, opening and deleting inside one update, so the rows must be right after a
        // single catch-up at the end.
        QTest::newRow("batch") << "begin;add F;expand A;delete E;end"
                               << "A,B,C,F";
        QTest::newRow("clear") << "clear"
                               << "";
    }
    void rows_followExpansionAndEdits()
    {
        QFETCH(QString, script);
        QFETCH(QString, rows);
        BuildTree(tree->Items(), "A\n B\n C\n  D\nE");
        QAccessibleInterface *t = accessibleTree();
        QVERIFY(t && t->isValid());
        QCOMPARE(t->role(), QAccessible::Tree);
        QCOMPARE(shownTexts(), QStringLiteral("A,E")); // interfaces exist before the change
        run(tree->Items(), script);
        settle();
        QCOMPARE(shownTexts(), rows);
        // Counts the expected rows by their commas: "A,B,C,E" has three, so n is 4. The empty text
        // also has no comma but means no rows, hence its own case.
        const int n = rows.isEmpty() ? 0 : int(rows.count(u',')) + 1;
        QCOMPARE(t->childCount(), n);
        QAccessibleTableInterface *table = t->tableInterface();
        QVERIFY(table);
        QCOMPARE(table->rowCount(), n);
        QCOMPARE(table->columnCount(), 1);
        // The ways to reach a row must agree: by child number, by table cell, and back from the
        // interface to its number. The same pointer is required each time, because a client that
        // holds a row compares and keeps it by identity.
        for (int i = 0; i < n; ++i) {
            QAccessibleInterface *c = t->child(i);
            QVERIFY(c && c->isValid());
            QCOMPARE(c->role(), QAccessible::TreeItem);
            QCOMPARE(t->child(i), c); // asked again: the same interface
            QCOMPARE(t->indexOfChild(c), i);
            QCOMPARE(c->parent(), t);
            QCOMPARE(c->tableCellInterface()->rowIndex(), i);
            QCOMPARE(table->cellAt(i, 0), c);
            // There is one column, number 0, so column 1 has no cell.
            QVERIFY(!table->cellAt(i, 1));
        }
        // One past the last row and -1 both give null. For the cleared tree n is 0, so this asks
        // an empty view for its first row.
        QVERIFY(!t->child(n));
        QVERIFY(!t->child(-1));
    }

    void itemStates_data()
    {
        QTest::addColumn<QString>("item");
        QTest::addColumn<QString>("top"); // the first row scrolled to, if any
        QTest::addColumn<bool>("selected");
        QTest::addColumn<bool>("expandable");
        QTest::addColumn<bool>("expanded");
        QTest::addColumn<bool>("offscreen");
        // The test selects B in every case, so this is the one row where selected is true; the
        // others check that the state doesn't spill over to their rows.
        QTest::newRow("current") << "B"
                                 << "" << true << false << false << false;
        QTest::newRow("expanded") << "A"
                                  << "" << false << true << true << false;
        QTest::newRow("collapsed") << "C"
                                   << "" << false << true << false << false;
        QTest::newRow("leaf") << "E"
                              << "" << false << false << false << false;
        // K is told that it has children but gets none. It must still be offered as something to
        // open, and counts as collapsed.
        QTest::newRow("buttonWithoutChildren") << "K"
                                               << "" << false << true << false << false;
        // F29 is the last of 35 shown rows, far below a view 150 pixels high.
        QTest::newRow("belowTheViewport") << "F29"
                                          << "" << false << false << false << true;
        // With F20 scrolled to the top, A lies above the view. It stays expandable and expanded:
        // scrolling changes where a row is, not whether it's open.
        QTest::newRow("scrolledOutAbove") << "A"
                                          << "F20" << false << true << true << true;
        // F22 sits two rows below the top row F20, so it's on screen now although it wasn't before
        // scrolling.
        QTest::newRow("scrolledIntoView") << "F22"
                                          << "F20" << false << false << false << false;
    }
    void itemStates()
    {
        QFETCH(QString, item);
        QFETCH(QString, top);
        QFETCH(bool, selected);
        QFETCH(bool, expandable);
        QFETCH(bool, expanded);
        QFETCH(bool, offscreen);
        QString spec = QStringLiteral("A\n B\n C\n  D\nE\nK");
        // Pads the number to two digits, giving F00 to F29, so the names in the data table match
        // exactly.
        for (int i = 0; i < 30; ++i)
            spec += QStringLiteral("\nF%1").arg(i, 2, 10, QChar(u'0'));
        BuildTree(tree->Items(), spec);
        find(tree->Items(), "K")->SetHasChildren(true);
        find(tree->Items(), "A")->Expand(false);
        tree->show();
        // Needed before anything is measured: the offscreen state and the rectangles depend on the
        // real size of the viewport.
        QVERIFY(QTest::qWaitForWindowExposed(tree.get()));
        find(tree->Items(), "B")->SetSelected(true);
        // Comes after the selection, so that a scroll caused by selecting B couldn't move the
        // wanted row away from the top.
        if (!top.isEmpty())
            tree->SetTopItem(find(tree->Items(), top));
        settle();
        QAccessibleInterface *row = rowOf(item);
        QVERIFY(row);
        const QAccessible::State s = row->state();
        QVERIFY(s.selectable);
        QVERIFY(s.focusable);
        QCOMPARE(bool(s.selected), selected);
        QCOMPARE(bool(s.focused), selected); // the current row is the selected one
        QCOMPARE(row->tableCellInterface()->isSelected(), selected);
        QCOMPARE(bool(s.expandable), expandable);
        QCOMPARE(bool(s.expanded), expanded);
        // A row that can be opened is either expanded or collapsed, never both; a leaf such as E
        // is neither.
        QCOMPARE(bool(s.collapsed), expandable && !expanded);
        QCOMPARE(bool(s.offscreen), offscreen);
        QCOMPARE(bool(s.invisible), offscreen);
        QVERIFY(!s.invalid);
        // Where the row is painted, in screen coordinates.
        QWidget *vp = tree->View()->viewport();
        // Goes from the interface to its row number, from there to the model index and on to the
        // cell's rectangle in viewport coordinates. Only the corner is mapped to the screen; the
        // size stays the same.
        const QRect cell = tree->View()->visualRect(tree->View()->indexOfRow(accessibleTree()->indexOfChild(row)));
        QCOMPARE(row->rect(), QRect(vp->mapToGlobal(cell.topLeft()), cell.size()));
        // Checks the offscreen flag against geometry: the row's rectangle touches the viewport on
        // screen exactly when the row isn't reported as offscreen.
        QCOMPARE(row->rect().intersects(QRect(vp->mapToGlobal(QPoint(0, 0)), vp->size())), !offscreen);
    }

    // Moving the current row tells the selection that came and went, then
    // the focus when the view has it; a vetoed move tells nothing.
    void currentRow_focusAndSelectionEvents_data()
    {
        QTest::addColumn<bool>("focused");
        QTest::addColumn<bool>("byKey"); // else by SetSelected
        QTest::addColumn<bool>("allow");
        QTest::addColumn<QString>("events");
        QTest::addColumn<QString>("focusRow");
        // The tree is A,B,C with A selected, so Down moves from row 0 to row 1. The row that gains
        // the selection is told before the one that loses it, and the focus comes last.
        QTest::newRow("keyDown") << true << true << true << "selectionAdd 1;selectionRemove 0;focus 1"
                                 << "B";
        // OnChanging refuses the move, so A stays current and there is nothing to tell.
        QTest::newRow("keyDownVetoed") << true << true << false << ""
                                       << "A";
        QTest::newRow("programmatic") << true << false << true << "selectionAdd 2;selectionRemove 0;focus 2"
                                      << "C";
        // The same change without keyboard focus: the selection events still come, but no focus
        // event, as a reader would otherwise be drawn to a view the user isn't in.
        QTest::newRow("programmaticUnfocused") << false << false << true << "selectionAdd 2;selectionRemove 0"
                                               << "C";
    }
    void currentRow_focusAndSelectionEvents()
    {
        QFETCH(bool, focused);
        QFETCH(bool, byKey);
        QFETCH(bool, allow);
        QFETCH(QString, events);
        QFETCH(QString, focusRow);
        BuildTree(tree->Items(), "A\nB\nC");
        // Selected before OnChanging is set, so the cases with a veto can still start with A as
        // the current row.
        find(tree->Items(), "A")->SetSelected(true);
        tree->OnChanging = [&](TObject *, TTreeNode *, bool &a) { a = allow; };
        if (focused)
            showFocused();
        QAccessibleInterface *t = accessibleTree();
        QCOMPARE(t->focusChild()->text(QAccessible::Name), QStringLiteral("A"));
        settle();
        // Throws away the events of selecting A and of showing and focusing the view.
        takeSeen();
        if (byKey)
            QTest::keyClick(tree->View(), Qt::Key_Down);
        else
            find(tree->Items(), "C")->SetSelected(true);
        settle();
        QCOMPARE(takeSeen(), events);
        QCOMPARE(t->focusChild()->text(QAccessible::Name), focusRow);
        // Holds in the unfocused case too, where the tree isn't even shown: a row's focused state
        // marks the current row, not the keyboard focus.
        QVERIFY(t->focusChild()->state().focused);
    }

    void childAt_findsTheRowUnderAPoint()
    {
        BuildTree(tree->Items(), "A\n B\n C\nD");
        // Opened so that the four rows A, B, C and D lie at different depths and the indentation
        // matters.
        find(tree->Items(), "A")->Expand(false);
        tree->show();
        QVERIFY(QTest::qWaitForWindowExposed(tree.get()));
        QAccessibleInterface *t = accessibleTree();
        QWidget *vp = tree->View()->viewport();
        QCOMPARE(t->childCount(), 4);
        for (int i = 0; i < 4; ++i) {
            const QRect cell = tree->View()->visualRect(tree->View()->indexOfRow(i));
            const QPoint centre = vp->mapToGlobal(cell.center());
            QCOMPARE(t->childAt(centre.x(), centre.y()), t->child(i));
            // The indentation left of the cell belongs to the row too.
            const QPoint left = vp->mapToGlobal(QPoint(1, cell.center().y()));
            QCOMPARE(t->childAt(left.x(), left.y()), t->child(i));
        }
        const QRect last = tree->View()->visualRect(tree->View()->indexOfRow(3));
        // Makes sure the next point really is in free space. The last row must end more than 4
        // pixels above the viewport's lower edge, so a point 2 pixels above that edge lies below
        // all rows.
        QVERIFY(last.bottom() + 4 < vp->height());
        const QPoint empty = vp->mapToGlobal(QPoint(5, vp->height() - 2));
        QVERIFY(!t->childAt(empty.x(), empty.y()));
        const QPoint below = vp->mapToGlobal(QPoint(5, vp->height() + 40));
        QVERIFY(!t->childAt(below.x(), below.y()));
        // Level with the last row but 30 pixels left of the viewport, so a null result can only
        // come from the horizontal position.
        const QPoint leftOf = vp->mapToGlobal(QPoint(-30, last.center().y()));
        QVERIFY(!t->childAt(leftOf.x(), leftOf.y()));
    }

    // The row's actions go the user's way: the control's handlers see them
    // and may refuse; the events follow as for the user's own changes.
    void actions_goThroughTheControl_data()
    {
        QTest::addColumn<QString>("action");
        QTest::addColumn<bool>("startExpanded"); // A before the action
        QTest::addColumn<bool>("allow");
        QTest::addColumn<bool>("expanded"); // A after it
        QTest::addColumn<QString>("selected");
        QTest::addColumn<QString>("log");
        QTest::addColumn<QString>("events");
        const QString expand = QStringLiteral("expand"), collapse = QStringLiteral("collapse");
        // The columns log and events split what happened in two: log holds the control's handlers
        // in the order they were called, events what was sent to assistive technology. Opening A
        // shows B and C as rows 1 and 2, and then A itself, row 0, tells its new state.
        QTest::newRow("expand") << expand << false << true << true << "E"
                                << "expanding A;expanded A"
                                << "rowsInserted 1-2;state 0";
        QTest::newRow("expandVetoed") << expand << false << false << false << "E"
                                      << "expanding A"
                                      << "";
        // Removed rows are numbered as they stood before closing: B and C were rows 1 and 2.
        QTest::newRow("collapse") << collapse << true << true << false << "E"
                                  << "collapsing A;collapsed A"
                                  << "rowsRemoved 1-2;state 0";
        // A refusal stops after the question: "collapsing A" is logged, but neither the later
        // handler nor any event follows.
        QTest::newRow("collapseVetoed") << collapse << true << false << true << "E"
                                        << "collapsing A"
                                        << "";
        // A is closed here, so E is row 1. The selection goes from row 1 to row 0, and the focus
        // follows because the view has it.
        QTest::newRow("select") << QAccessibleActionInterface::toggleAction() << false << true << false << "A"
                                << "changing A;changed A"
                                << "selectionAdd 0;selectionRemove 1;focus 0";
        QTest::newRow("selectVetoed") << QAccessibleActionInterface::toggleAction() << false << false << false << "E"
                                      << "changing A"
                                      << "";
        // Qt tells the view's own focus first ("focus -1"), then the row's.
        QTest::newRow("setFocus") << QAccessibleActionInterface::setFocusAction() << false << true << false << "A"
                                  << "changing A;changed A"
                                  << "focus -1;selectionAdd 0;selectionRemove 1;focus 0";
    }
    void actions_goThroughTheControl()
    {
        QFETCH(QString, action);
        QFETCH(bool, startExpanded);
        QFETCH(bool, allow);
        QFETCH(bool, expanded);
        QFETCH(QString, selected);
        QFETCH(QString, log);
        QFETCH(QString, events);
        BuildTree(tree->Items(), "A\n B\n C\n  D\nE");
        TTreeNode *a = find(tree->Items(), "A");
        // A is opened and E selected before the handlers are set, so the setup can't be refused
        // and isn't logged.
        if (startExpanded)
            a->Expand(false);
        find(tree->Items(), "E")->SetSelected(true);
        // Isn't cleared again before the action. The later comparison with log therefore also
        // requires that showing and focusing the tree call none of these handlers.
        QStringList told;
        tree->OnExpanding = [&](TObject *, TTreeNode *n, bool &ok) {
            told << "expanding " + n->Text();
            ok = allow;
        };
        tree->OnExpanded = [&](TObject *, TTreeNode *n) { told << "expanded " + n->Text(); };
        tree->OnCollapsing = [&](TObject *, TTreeNode *n, bool &ok) {
            told << "collapsing " + n->Text();
            ok = allow;
        };
        tree->OnCollapsed = [&](TObject *, TTreeNode *n) { told << "collapsed " + n->Text(); };
        tree->OnChanging = [&](TObject *, TTreeNode *n, bool &ok) {
            told << "changing " + n->Text();
            ok = allow;
        };
        tree->OnChange = [&](TObject *, TTreeNode *n) { told << "changed " + n->Text(); };
        showFocused();
        QAccessibleInterface *row = accessibleTree()->child(0);
        QAccessibleActionInterface *actions = actionsOf(row);
        QVERIFY(actions);
        // The third name depends on the state: an open row offers "collapse", a closed one
        // "expand", never both. The order is part of the check, since the first two names are
        // reused for the leaf E.
        const QStringList names{QAccessibleActionInterface::toggleAction(),
                                QAccessibleActionInterface::setFocusAction(),
                                startExpanded ? QStringLiteral("collapse") : QStringLiteral("expand")};
        QCOMPARE(actions->actionNames(), names);
        QCOMPARE(actionsOf(rowOf("E"))->actionNames(), names.mid(0, 2)); // a leaf opens nothing
        // Takes the focus away so that the action has to bring it back. The event this may send is
        // dropped just below.
        if (action == QAccessibleActionInterface::setFocusAction())
            tree->View()->clearFocus();
        settle();
        takeSeen();
        actions->doAction(action);
        settle();
        QCOMPARE(told.join(u';'), log);
        QCOMPARE(a->Expanded(), expanded);
        // Uses the interface fetched before the action, so it must still speak for A after rows
        // were shown or hidden below it.
        QCOMPARE(bool(row->state().expanded), expanded);
        // Four rows are A, B, C and E; two are A and E. D stays hidden because C is closed.
        QCOMPARE(accessibleTree()->childCount(), expanded ? 4 : 2);
        QCOMPARE(tree->Selected()->Text(), selected);
        QCOMPARE(takeSeen(), events);
        if (action == QAccessibleActionInterface::setFocusAction())
            QVERIFY(tree->View()->hasFocus());
    }

    // Opening and closing rows sends the rows shown or hidden below the
    // row and its state change; opening a row no interface was asked for
    // can only be told as a change of the whole table.
    void expansion_events_data()
    {
        QTest::addColumn<QString>("before"); // done before the events count
        QTest::addColumn<QString>("asked");  // rows whose interfaces exist
        QTest::addColumn<QString>("script");
        QTest::addColumn<QString>("events");
        QTest::newRow("expandAskedRow") << ""
                                        << "A"
                                        << "expand A"
                                        << "rowsInserted 1-2;state 0";
        QTest::newRow("collapseAskedRow") << "expand A"
                                          << "A"
                                          << "collapse A"
                                          << "rowsRemoved 1-2;state 0";
        // C was opened while A was closed, so opening A shows B, C and D together as rows 1 to 3,
        // told as one range.
        QTest::newRow("expandWithOpenChild") << "expand C"
                                             << "A"
                                             << "expand A"
                                             << "rowsInserted 1-3;state 0";
        // With A open the rows are A, B, C, E. C is row 2 and its child D becomes row 3.
        QTest::newRow("expandBelowOthers") << "expand A"
                                           << "C"
                                           << "expand C"
                                           << "rowsInserted 3-3;state 2";
        QTest::newRow("expandRowNobodyAskedFor") << ""
                                                 << ""
                                                 << "expand A"
                                                 << "reset";
        // C lies inside the closed A, so opening it shows nothing new and nothing is sent,
        // although A has an interface.
        QTest::newRow("expandInsideClosedBranch") << ""
                                                  << "A"
                                                  << "expand C"
                                                  << "";
        // Both steps run before the deferred events do. The rows end as they began, so nothing is
        // left to tell.
        QTest::newRow("openAndCloseAgain") << ""
                                           << "A"
                                           << "expand A;collapse A"
                                           << "";
        // The second numbers already include the first change. From A,B,C,E, opening C puts D at
        // row 3 and moves E to row 4, so F below E arrives as row 5.
        QTest::newRow("twoRows") << "expand A"
                                 << "C,E"
                                 << "expand C;expand E"
                                 << "rowsInserted 3-3;state 2;rowsInserted 5-5;state 4";
        // Qt's item view tells the insert itself, numbered within the
        // parent (X is A's third child); nothing more is sent for it.
        QTest::newRow("insertIntoShownBranch") << "expand A"
                                               << "A"
                                               << "child A X"
                                               << "rowsInserted 2-2";
    }
    void expansion_events()
    {
        QFETCH(QString, before);
        QFETCH(QString, asked);
        QFETCH(QString, script);
        QFETCH(QString, events);
        BuildTree(tree->Items(), "A\n B\n C\n  D\nE\n F");
        // Runs before any interface is asked for, and its events are thrown away, so only the
        // later script counts.
        run(tree->Items(), before);
        // The current row has an interface as soon as its focus is told.
        find(tree->Items(), "E")->SetSelected(true);
        tree->show();
        QVERIFY(QTest::qWaitForWindowExposed(tree.get()));
        QAccessibleInterface *t = accessibleTree();
        QVERIFY(t);
        // The interfaces asked for: the named rows' (and those above them).
        for (const QString &name : asked.split(u',', Qt::SkipEmptyParts))
            QVERIFY(rowOf(name));
        settle();
        // Everything up to here was setup, including the events from selecting E and showing the
        // tree.
        takeSeen();
        run(tree->Items(), script);
        settle();
        // Model inserts are told by Qt's item view itself, not here.
        QCOMPARE(takeSeen(), events);
        // Whatever was sent, the interface and the view must agree on the number of shown rows.
        QCOMPARE(t->childCount(), tree->View()->shownRowCount());
    }

    // The keyboard path must tell the same as opening by code: Right opens A, showing B and C as
    // rows 1 and 2, and Down then moves from A to B, which is row 1 only because A is open.
    void expansion_byKeyboard_isTold()
    {
        BuildTree(tree->Items(), "A\n B\n C\nD");
        find(tree->Items(), "A")->SetSelected(true);
        showFocused();
        QAccessibleInterface *t = accessibleTree();
        QCOMPARE(t->focusChild()->text(QAccessible::Name), QStringLiteral("A"));
        settle();
        takeSeen();
        QTest::keyClick(tree->View(), Qt::Key_Right);
        settle();
        QCOMPARE(takeSeen(), QStringLiteral("rowsInserted 1-2;state 0"));
        QTest::keyClick(tree->View(), Qt::Key_Down);
        settle();
        QCOMPARE(takeSeen(), QStringLiteral("selectionAdd 1;selectionRemove 0;focus 1"));
        QCOMPARE(t->focusChild()->text(QAccessible::Name), QStringLiteral("B"));
    }

    // The interface of a row that went answers nothing and is invalid until
    // the event loop runs, then it is gone; the interfaces of the rows that
    // stay stay (except after a batch, whose reset renews every row).
    void interfacesOfDeletedRows_data()
    {
        QTest::addColumn<QString>("script");
        QTest::addColumn<QString>("gone");
        QTest::addColumn<QString>("rows");
        QTest::newRow("deleteLeaf") << "delete B"
                                    << "B"
                                    << "A,C,D,E";
        // D goes with its parent, so the interfaces of both must become invalid.
        QTest::newRow("deleteOpenBranch") << "delete C"
                                          << "C,D"
                                          << "A,B,E";
        QTest::newRow("deleteTopWithAll") << "delete A"
                                          << "A,B,C,D"
                                          << "E";
        QTest::newRow("clear") << "clear"
                               << "A,B,C,D,E"
                               << "";
        // Only B is deleted, yet all five old interfaces go. The four remaining rows are still
        // shown, but through new interfaces.
        QTest::newRow("batchRenewsAll") << "begin;delete B;end"
                                        << "A,B,C,D,E"
                                        << "A,C,D,E";
        // After the deletions A has C, and C is empty. X becomes A's last child and Y goes below
        // C, so Y is shown before X: A,C,Y,X,E.
        QTest::newRow("deleteThenAdd") << "delete B;delete D;child A X;child C Y"
                                       << "B,D"
                                       << "A,C,Y,X,E";
    }
    void interfacesOfDeletedRows()
    {
        QFETCH(QString, script);
        QFETCH(QString, gone);
        QFETCH(QString, rows);
        BuildTree(tree->Items(), "A\n B\n C\n  D\nE");
        run(tree->Items(), "expand A;expand C");
        tree->show();
        QVERIFY(QTest::qWaitForWindowExposed(tree.get()));
        QAccessibleInterface *t = accessibleTree();
        QCOMPARE(shownTexts(), QStringLiteral("A,B,C,D,E"));
        // Keeps both the pointer and the id of every row. The pointers may be used only until the
        // event loop runs, as interfaces of deleted rows are dropped then; after that the ids
        // serve to ask whether an interface still exists.
        QHash<QString, QAccessibleInterface *> before;
        QHash<QString, QAccessible::Id> ids;
        for (int i = 0; i < t->childCount(); ++i) {
            QAccessibleInterface *c = t->child(i);
            before.insert(c->text(QAccessible::Name), c);
            ids.insert(c->text(QAccessible::Name), QAccessible::uniqueId(c));
        }
        // No settle() follows directly: the checks below need the interfaces of deleted rows to
        // exist still, already cut off from their rows.
        run(tree->Items(), script);
        const QStringList goneNames = gone.split(u',', Qt::SkipEmptyParts);
        for (const QString &name : goneNames) {
            QAccessibleInterface *c = before.value(name);
            QVERIFY2(!c->isValid(), qPrintable(name));
            QVERIFY(c->state().invalid);
            QCOMPARE(c->text(QAccessible::Name), QString());
            QCOMPARE(c->rect(), QRect());
            QCOMPARE(c->tableCellInterface()->rowIndex(), -1);
            QVERIFY(!c->tableCellInterface()->isSelected());
            QCOMPARE(t->indexOfChild(c), -1);
            QVERIFY(actionsOf(c)->actionNames().isEmpty());
            // Actions on a row that's gone must be accepted quietly and change nothing; the
            // comparison of the shown rows further down would notice rows opened by mistake.
            actionsOf(c)->doAction(QStringLiteral("expand"));
            actionsOf(c)->doAction(QAccessibleActionInterface::toggleAction());
        }
        for (auto it = before.cbegin(); it != before.cend(); ++it) {
            if (goneNames.contains(it.key()))
                continue;
            // A row that stayed keeps its interface, even if its number changed. After "delete B",
            // C moves from row 2 to row 1, and looking it up by that new number must give the old
            // pointer.
            QVERIFY2(it.value()->isValid(), qPrintable(it.key()));
            QCOMPARE(it.value()->text(QAccessible::Name), it.key());
            QCOMPARE(t->child(t->indexOfChild(it.value())), it.value());
        }
        // Checked before and after the event loop runs, as a client may ask right after a change
        // and must not see stale rows.
        QCOMPARE(shownTexts(), rows);
        settle();
        // Asks by id, because the old pointer may no longer be followed here. Qt gives null for an
        // id it no longer knows.
        for (const QString &name : goneNames)
            QVERIFY2(!QAccessible::accessibleInterface(ids.value(name)), qPrintable(name)); // dropped
        for (int i = 0; i < t->childCount(); ++i)
            QVERIFY(t->child(i)->isValid());
        QCOMPARE(shownTexts(), rows);
    }

    // Rows are reached by number: a long tree answers for its last row
    // without interfaces for the rows before it.
    void longTree_lastRowByNumber()
    {
        // Groups the 100000 additions into one update, and opens the branch only after it has
        // ended.
        tree->Items()->BeginUpdate();
        TTreeNode *top = tree->Items()->Add(nullptr, "top");
        for (int i = 0; i < 100000; ++i)
            tree->Items()->AddChild(top, QString::number(i));
        tree->Items()->EndUpdate();
        top->Expand(false);
        QAccessibleInterface *t = accessibleTree();
        // The children plus "top" itself. As "top" is row 0, row 100000 is the child with the text
        // "99999".
        QCOMPARE(t->childCount(), 100001);
        QAccessibleInterface *last = t->child(100000);
        QCOMPARE(last->text(QAccessible::Name), QStringLiteral("99999"));
        QCOMPARE(t->indexOfChild(last), 100000);
        QVERIFY(last->state().offscreen);
        // Asking for row 0 and its id just before row 50000 gives the starting point for the
        // count. Had rows 1 to 49999 been given interfaces on the way, the next id would be far
        // beyond first + 1.
        const QAccessible::Id first = QAccessible::uniqueId(t->child(0));
        QAccessibleInterface *fresh = t->child(50000);
        // Ids are handed out in turn: no interface was made in between.
        QCOMPARE(QAccessible::uniqueId(fresh), first + 1);
    }

    void destroyingTheTree_withInterfacesHeld()
    {
        BuildTree(tree->Items(), "A\n B\nC");
        find(tree->Items(), "A")->Expand(false);
        QAccessibleInterface *t = accessibleTree();
        // The ids are taken while the tree lives, since the pointers can't be used after the
        // reset. One is for the view and one for row 1, B, so both kinds must be gone from Qt's
        // cache.
        const QAccessible::Id treeId = QAccessible::uniqueId(t);
        const QAccessible::Id rowId = QAccessible::uniqueId(t->child(1));
        tree.reset();
        settle();
        QVERIFY(!QAccessible::accessibleInterface(treeId));
        QVERIFY(!QAccessible::accessibleInterface(rowId));
    }
};

// Provides main() with a QApplication, which the widgets need, and runs the private slots as
// tests. The moc file is included after it because the class with Q_OBJECT is declared in a source
// file, not a header.
QTEST_MAIN(TstTreeAccess)
#include "tst_treeaccess.moc"
