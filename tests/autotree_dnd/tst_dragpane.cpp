// The drag pane of qmvtree over a generated sample file: how it fills its two
// views, its error for a file without the table, and a drag from one view to
// the other with the screenshots of the drag in progress (written to
// $QMV_SHOTS_DIR when set, else to a temporary folder).
#include "apps/qmvtree/dragpane.h"
#include "apps/qmvtree/sample.h"
#include "autotree/autotree.h"

#include "platform/core/exceptions.h"
#include "platform/sql/tsqlconnection.h"
#include "platform/widgets/tcolor.h"
#include "platform/widgets/tdragmanager.h"
#include "platform/widgets/tscreen.h"

#include <QApplication>
#include <QBitmap>
#include <QPainter>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QtTest>

using namespace qmv;

namespace {

QStringList topTexts(TAutoTreeView *View)
{
    QStringList l;
    for (TTreeNode *n = View->Items()->GetFirstNode(); n; n = n->GetNextSibling())
        l << n->Text();
    return l;
}

// The pane filled from the sample table of File, through a connection of
// its own.
void load(TDragPane &Pane, const QString &File, int MaxNodes = 5000)
{
    TSQLConnection connection;
    connection.SetDatabaseName(File);
    connection.Open();
    Pane.Load(connection, TTreeTable(), MaxNodes);
}

QPoint centerOf(TTreeNode *Node)
{
    const TRect r = Node->DisplayRect(true);
    return QPoint((r.Left + r.Right) / 2, (r.Top + r.Bottom) / 2);
}

// The pane as the user sees it, with the drag cursor drawn at the pointer
// (a grab shows no cursor).
QImage shot(QWidget *Window, TCursor Cursor, QPoint Global)
{
    QImage img = Window->grab().toImage().convertToFormat(QImage::Format_ARGB32);
    QPainter p(&img);
    const QPoint at = Window->mapFromGlobal(Global);
    const QCursor c = Screen()->Cursors(Cursor);
    if (c.shape() == Qt::BitmapCursor && !c.bitmap().isNull()) {
        // Monochrome: black where the shape is set, white elsewhere inside the mask.
        const QImage shape = c.bitmap().toImage().convertToFormat(QImage::Format_Mono);
        const QImage mask = c.mask().toImage().convertToFormat(QImage::Format_Mono);
        const QPoint origin = at - c.hotSpot();
        for (int y = 0; y < shape.height(); ++y)
            for (int x = 0; x < shape.width(); ++x)
                if (mask.pixelIndex(x, y) == 1)
                    img.setPixelColor(origin + QPoint(x, y), shape.pixelIndex(x, y) == 1 ? Qt::black : Qt::white);
    } else {
        // A system shape: an arrow, and a bar across it for the no-drop cursor.
        const QPolygon arrow({at, at + QPoint(0, 16), at + QPoint(4, 12), at + QPoint(7, 18), at + QPoint(9, 17),
                              at + QPoint(6, 11), at + QPoint(11, 11)});
        p.setPen(Qt::black);
        p.setBrush(Qt::white);
        p.drawPolygon(arrow);
        if (Cursor == crNoDrop) {
            p.setPen(QPen(Qt::red, 2));
            p.setBrush(Qt::NoBrush);
            p.drawEllipse(at + QPoint(8, 14), 6, 6);
            p.drawLine(at + QPoint(4, 10), at + QPoint(12, 18));
        }
    }
    return img;
}

} // namespace

class TestDragPane : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir dir;
    QString file;
    static constexpr int records = 3000;

private slots:
    void initTestCase()
    {
        QVERIFY(dir.isValid());
        file = dir.filePath("sample.db");
        sample::Options o;
        o.records = records;
        sample::WriteSqliteFile(file, o);
    }

    // The top-level records go to the two views in turn, in key order; their
    // descendants follow up to the node limit.
    void loadFillsBothViews_data()
    {
        QTest::addColumn<int>("maxNodes");
        QTest::newRow("wholeTable") << 100000;
        QTest::newRow("cutAtLimit") << 500;
    }
    void loadFillsBothViews()
    {
        QFETCH(int, maxNodes);
        QStringList top;
        {
            QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "check");
            db.setDatabaseName(file);
            QVERIFY(db.open());
            QSqlQuery q("SELECT name FROM nodes WHERE parent_id IS NULL ORDER BY id", db);
            while (q.next())
                top << q.value(0).toString();
        }
        QSqlDatabase::removeDatabase("check");
        QVERIFY(top.size() >= 4);
        TDragPane pane;
        load(pane, file, maxNodes);
        QStringList left, right;
        for (int i = 0; i < top.size(); ++i)
            (i % 2 ? right : left) << top[i];
        QCOMPARE(topTexts(pane.Left()), left);
        QCOMPARE(topTexts(pane.Right()), right);
        QCOMPARE(pane.Left()->Items()->Count() + pane.Right()->Items()->Count(), qMin(maxNodes, records));
        QCOMPARE(pane.Left()->DragMode(), dmAutomatic);
        QCOMPARE(pane.Right()->DragMode(), dmAutomatic);
        load(pane, file, maxNodes); // a second load replaces the nodes
        QCOMPARE(pane.Left()->Items()->Count() + pane.Right()->Items()->Count(), qMin(maxNodes, records));
    }

    void loadNamesMissingTable()
    {
        const QString empty = dir.filePath("empty.db");
        {
            QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "empty");
            db.setDatabaseName(empty);
            QVERIFY(db.open());
            QSqlQuery("CREATE TABLE other (x INTEGER)", db);
        }
        QSqlDatabase::removeDatabase("empty");
        TDragPane pane;
        try {
            load(pane, empty);
            QFAIL("no error");
        } catch (const EDatabaseError &e) {
            QVERIFY2(e.Message().contains("nodes"), qPrintable(e.Message()));
        }
        QCOMPARE(pane.Left()->Items()->Count(), 0);
    }

    // A Ctrl drag from the left view onto a node of the right one, with a
    // screenshot at each step: over the source, over the target with the
    // drop highlight (move cursor, then the copy cursor), and after the drop.
    void dragBetweenViewsWithScreenshots()
    {
        const QString shots =
            qEnvironmentVariableIsSet("QMV_SHOTS_DIR") ? qEnvironmentVariable("QMV_SHOTS_DIR") : dir.filePath("shots");
        QVERIFY(QDir().mkpath(shots));
        TDragPane pane;
        pane.resize(640, 360);
        load(pane, file, 400);
        pane.show();
        QApplication::setActiveWindow(&pane);
        QVERIFY(QTest::qWaitForWindowActive(&pane));
        TAutoTreeView *left = pane.Left();
        TAutoTreeView *right = pane.Right();
        TTreeNode *source = left->Items()->GetFirstNode();
        TTreeNode *target = right->Items()->GetFirstNode()->GetNextSibling();
        target->GetPrev()->Collapse(true);
        const QString sourceText = source->Text();
        const int sourceSize = [&] {
            int n = 0;
            for (TTreeNode *x = source->GetNext(); x && x->HasAsParent(source); x = x->GetNext())
                ++n;
            return n + 1;
        }();
        const int rightBefore = right->Items()->Count();

        const QPoint from = centerOf(source);
        QTest::mouseMove(left->ClientWidget(), from);
        QTest::mousePress(left->ClientWidget(), Qt::LeftButton, {}, from);
        const QPoint past = from + QPoint(QApplication::startDragDistance() + 2, 0);
        QTest::mouseEvent(QTest::MouseMove, left->ClientWidget(), Qt::NoButton, {}, past);
        QVERIFY(TDragManager::Running());
        QCOMPARE(Screen()->DragCursorShown(), crNoDrop); // over the dragged node itself
        QVERIFY(shot(&pane, Screen()->DragCursorShown(), left->ClientWidget()->mapToGlobal(past))
                    .save(shots + "/dnd-1-start-over-source.png"));

        const QPoint at = centerOf(target);
        QTest::mouseEvent(QTest::MouseMove, right->ClientWidget(), Qt::NoButton, {}, at);
        QCOMPARE(right->DropTarget(), target);
        QCOMPARE(Screen()->DragCursorShown(), crDrag);
        const QImage over = shot(&pane, Screen()->DragCursorShown(), right->ClientWidget()->mapToGlobal(at));
        QVERIFY(over.save(shots + "/dnd-2-over-target-move.png"));
        // The drop node's row shows the highlight colour, left of its text.
        const TRect label = target->DisplayRect(true);
        const QPoint probe =
            pane.mapFromGlobal(right->ClientWidget()->mapToGlobal(QPoint(label.Left + 1, label.Top + 1)));
        QCOMPARE(over.pixelColor(probe), ColorToQColor(clHighlight));

        QTest::keyPress(right->ClientWidget(), Qt::Key_Control, Qt::ControlModifier);
        QCOMPARE(Screen()->DragCursorShown(), crAutoTreeDragCopy);
        QVERIFY(shot(&pane, Screen()->DragCursorShown(), right->ClientWidget()->mapToGlobal(at))
                    .save(shots + "/dnd-3-over-target-copy.png"));
        QTest::mouseRelease(right->ClientWidget(), Qt::LeftButton, Qt::ControlModifier, at);
        QTest::keyRelease(right->ClientWidget(), Qt::Key_Control);
        QVERIFY(!TDragManager::Running());
        QCOMPARE(right->Items()->Count(), rightBefore + sourceSize);
        QCOMPARE(target->GetLastChild()->Text(), sourceText);
        QCOMPARE(right->Selected(), target->GetLastChild());
        QCOMPARE(left->Items()->GetFirstNode(), source); // a copy leaves the source
        QTest::qWait(50);
        QVERIFY(pane.grab().save(shots + "/dnd-4-after-copy.png"));
    }
};

QTEST_MAIN(TestDragPane)
#include "tst_dragpane.moc"
