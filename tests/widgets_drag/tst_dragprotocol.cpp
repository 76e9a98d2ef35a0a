// The in-process drag protocol driven by mouse and key events: CM_DRAG
// sequences between tree views (one view, two views of one window, two
// windows), the drag cursor, the endings of a drag, the drag object a
// handler supplies, and timers of the source while the drag runs.
#include "platform/core/exceptions.h"
#include "platform/widgets/tdragmanager.h"
#include "platform/widgets/tdragobject.h"
#include "platform/widgets/tscreen.h"
#include "platform/widgets/ttreeview.h"
#include "platform/widgets/windowing.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QPointer>
#include <QtTest>

#include <memory>

using namespace qmv;

namespace {

const char *dragName(WPARAM m)
{
    switch (m) {
    case dmDragEnter: return "enter";
    case dmDragLeave: return "leave";
    case dmDragMove: return "move";
    case dmDragDrop: return "drop";
    case dmDragCancel: return "cancel";
    default: return "?";
    }
}

// A tree view that logs every CM_DRAG it receives, as "name:state" with the
// node under the pointer ("name:move@B"), and checks the record each time.
class TLogTree : public TCustomTreeView
{
public:
    TLogTree(const QString &AName, QStringList *ALog) : FLog(ALog) { setObjectName(AName); }

    void WndProc(TMessage &Message) override
    {
        if (Message.Msg == CM_DRAG) {
            auto *rec = reinterpret_cast<TDragRec *>(Message.LParam);
            QString entry = objectName() + QLatin1Char(':') + QLatin1String(dragName(Message.WParam));
            const TPoint client = ScreenToClient(rec->Pos);
            if (Message.WParam == dmDragMove || Message.WParam == dmDragDrop)
                if (TTreeNode *n = GetNodeAt(client.X, client.Y))
                    entry += QLatin1Char('@') + n->Text();
            FLog->append(entry);
            LastPos = rec->Pos;
            LastSource = rec->Source;
            LastAbandoned = rec->Abandoned;
            if (rec->Target != this)
                WrongTarget = true;
        }
        TCustomTreeView::WndProc(Message);
    }

    TPoint LastPos;
    TDragObject *LastSource = nullptr;
    bool LastAbandoned = false;
    bool WrongTarget = false;

private:
    QStringList *FLog;
};

// A view that offers a drag image: a 16x16 red square held at (0, 0), so
// the image sits right under the pointer.
class TImageTree : public TLogTree, public TDragImageSource
{
public:
    TImageTree(const QString &AName, QStringList *ALog) : TLogTree(AName, ALog), Images(nullptr, 16, 16)
    {
        Images.AddColor(Qt::red);
        Images.SetDragImage(0, 0, 0);
    }
    TDragImageList *GetDragImages() override { return &Images; }
    TDragImageList Images;
};

// A drag object with its own cursor rule: copy cursor with Ctrl.
class TCopyDragObject : public TDragControlObject
{
public:
    using TDragControlObject::TDragControlObject;
    ~TCopyDragObject() override { ++Destroyed; }
    TCursor GetDragCursor(bool Accepted, int, int) override
    {
        if (!Accepted)
            return crNoDrop;
        return GetKeyState(VK_CONTROL) < 0 ? TCursor(-1011) : crDrag;
    }
    void Finished(TObject *Target, int X, int Y, bool Accepted) override
    {
        FinishedAccepted = Accepted;
        FinishedTarget = Target;
        TDragControlObject::Finished(Target, X, Y, Accepted);
    }
    static int Destroyed;
    bool FinishedAccepted = false;
    TObject *FinishedTarget = nullptr;
};
int TCopyDragObject::Destroyed = 0;

void fill(TCustomTreeView *View, const QStringList &Roots)
{
    for (const QString &r : Roots)
        View->Items()->Add(nullptr, r);
}

QPoint centerOf(TCustomTreeView *View, const QString &Text)
{
    for (int i = 0; i < View->Items()->Count(); ++i) {
        TTreeNode *n = View->Items()->Item(i);
        if (n->Text() == Text) {
            const TRect r = n->DisplayRect(true);
            return QPoint((r.Left + r.Right) / 2, (r.Top + r.Bottom) / 2);
        }
    }
    return QPoint(-1, -1);
}

TPoint screenOf(TCustomTreeView *View, QPoint Client)
{
    return View->ClientToScreen(TPoint{Client.x(), Client.y()});
}

// Accepts a drop unless the node under the pointer is called "No".
void acceptUnlessNo(TCustomTreeView *View)
{
    View->OnDragOver = [View](TObject *, TObject *, int X, int Y, TDragState, bool &Accept) {
        TTreeNode *n = View->GetNodeAt(X, Y);
        Accept = n && n->Text() != QLatin1String("No");
    };
}

} // namespace

class TstDragProtocol : public QObject
{
    Q_OBJECT

private:
    QStringList log;
    std::unique_ptr<QWidget> form;  // holds views a and b
    std::unique_ptr<QWidget> other; // a second top-level window with view c
    TLogTree *a = nullptr;
    TLogTree *b = nullptr;
    TLogTree *c = nullptr;

    TLogTree *view(const QString &name) { return name == "a" ? a : name == "b" ? b : c; }

    void press(TLogTree *v, QPoint p)
    {
        QTest::mouseMove(v->ClientWidget(), p);
        QTest::mousePress(v->ClientWidget(), Qt::LeftButton, {}, p);
    }
    void move(TLogTree *v, QPoint p, Qt::KeyboardModifiers m = {})
    {
        QTest::mouseEvent(QTest::MouseMove, v->ClientWidget(), Qt::NoButton, m, p);
    }
    void release(TLogTree *v, QPoint p) { QTest::mouseRelease(v->ClientWidget(), Qt::LeftButton, {}, p); }

private slots:
    void init()
    {
        log.clear();
        form = std::make_unique<QWidget>();
        form->setGeometry(40, 40, 420, 240);
        auto *lay = new QHBoxLayout(form.get());
        a = new TLogTree("a", &log);
        b = new TLogTree("b", &log);
        lay->addWidget(a);
        lay->addWidget(b);
        other = std::make_unique<QWidget>();
        other->setGeometry(520, 40, 220, 240);
        auto *lay2 = new QHBoxLayout(other.get());
        c = new TLogTree("c", &log);
        lay2->addWidget(c);
        for (TLogTree *v : {a, b, c}) {
            fill(v, {v->objectName() + "1", v->objectName() + "2", "No", v->objectName() + "3"});
            v->SetDragMode(dmAutomatic);
            acceptUnlessNo(v);
        }
        form->show();
        other->show();
        QVERIFY(QTest::qWaitForWindowExposed(form.get()));
        QVERIFY(QTest::qWaitForWindowExposed(other.get()));
    }
    void cleanup()
    {
        TDragManager::CancelDrag();
        form.reset();
        other.reset();
    }

    // A drag with the left button from a node of one view onto a node of
    // another view (or the same one): the platform's message order, the
    // screen positions, the drag object, and the drop and end events.
    void dragOntoNode_data()
    {
        QTest::addColumn<QString>("to");
        QTest::addColumn<QString>("node");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("withinOneView") << "a"
                                       << "a3" << QStringList{"a:enter", "a:move@a1", "a:move@a3", "a:drop@a3"};
        QTest::newRow("betweenViewsOfOneForm")
            << "b"
            << "b2" << QStringList{"a:enter", "a:move@a1", "a:leave", "b:enter", "b:move@b2", "b:drop@b2"};
        QTest::newRow("betweenTopLevelWindows")
            << "c"
            << "c1" << QStringList{"a:enter", "a:move@a1", "a:leave", "c:enter", "c:move@c1", "c:drop@c1"};
    }
    void dragOntoNode()
    {
        QFETCH(QString, to);
        QFETCH(QString, node);
        QFETCH(QStringList, expected);
        TLogTree *target = view(to);
        int starts = 0;
        a->OnStartDrag = [&](TObject *Sender, TDragObject *&) {
            ++starts;
            QCOMPARE(Sender, static_cast<TObject *>(a));
        };
        TObject *dropSource = nullptr;
        QPoint dropAt;
        target->OnDragDrop = [&](TObject *, TObject *Source, int X, int Y) {
            dropSource = Source;
            dropAt = QPoint(X, Y);
        };
        TObject *endTarget = nullptr;
        QPoint endAt;
        a->OnEndDrag = [&](TObject *, TObject *Target, int X, int Y) {
            endTarget = Target;
            endAt = QPoint(X, Y);
        };

        const QPoint from = centerOf(a, "a1");
        press(a, from);
        QVERIFY(!a->Dragging());
        move(a, from + QPoint(0, 1));
        QVERIFY2(!a->Dragging(), "a move below the drag distance starts no drag");
        // Past the drag distance, still over a1.
        const QPoint past = from + QPoint(QApplication::startDragDistance() + 2, 0);
        move(a, past);
        QVERIFY(a->Dragging());
        QCOMPARE(starts, 1);
        QVERIFY(dynamic_cast<TDragControlObject *>(TDragManager::DragObject()));
        QCOMPARE(static_cast<TDragControlObject *>(TDragManager::DragObject())->Control(), static_cast<TControl *>(a));
        QCOMPARE(a->LastPos, screenOf(a, past));
        QCOMPARE(GetCapture(), static_cast<HWND>(a));

        const QPoint at = centerOf(target, node);
        move(target, at);
        QCOMPARE(target->LastPos, screenOf(target, at));
        QCOMPARE(Screen()->DragCursorShown(), crDrag);
        TDragObject *object = TDragManager::DragObject();
        QCOMPARE(target->LastSource, object);
        release(target, at);

        QCOMPARE(log, expected);
        QVERIFY(!a->Dragging());
        QVERIFY(!TDragManager::Running());
        QCOMPARE(GetCapture(), static_cast<HWND>(nullptr));
        QCOMPARE(Screen()->DragCursorShown(), crDefault);
        QCOMPARE(dropSource, static_cast<TObject *>(a)); // handlers see the dragged control
        QCOMPARE(dropAt, at);
        QCOMPARE(endTarget, static_cast<TObject *>(target));
        QCOMPARE(endAt, at);
        QVERIFY(!a->WrongTarget && !b->WrongTarget && !c->WrongTarget);
    }

    // The drag ends as a drop only when the button is released over a
    // control whose last dmDragMove accepted; everything else cancels. A
    // cancel says whether the drag was given up (Escape, CancelDrag) or the
    // button was released over a control that refused it.
    void endings_data()
    {
        QTest::addColumn<QString>("node");   // where the pointer ends, in b ("" for no control)
        QTest::addColumn<QString>("ending"); // "release", "escape", "cancelDrag", "endDragDrop"
        QTest::addColumn<QString>("last");
        QTest::addColumn<bool>("dropped");
        QTest::addColumn<bool>("abandoned"); // of the last message b received
        QTest::newRow("releaseOverAcceptingNodeDrops") << "b1"
                                                       << "release"
                                                       << "b:drop@b1" << true << false;
        QTest::newRow("releaseOverRefusingNodeCancels") << "No"
                                                        << "release"
                                                        << "b:cancel" << false << false;
        QTest::newRow("escapeOverAcceptingNodeAbandons") << "b1"
                                                         << "escape"
                                                         << "b:cancel" << false << true;
        QTest::newRow("cancelDragOverAcceptingNodeAbandons") << "b1"
                                                             << "cancelDrag"
                                                             << "b:cancel" << false << true;
        QTest::newRow("endDragWithDropOverRefusingNodeCancels") << "No"
                                                                << "endDragDrop"
                                                                << "b:cancel" << false << false;
        QTest::newRow("releaseOutsideEveryControlCancels") << ""
                                                           << "release"
                                                           << "b:leave" << false << false;
    }
    void endings()
    {
        QFETCH(QString, node);
        QFETCH(QString, ending);
        QFETCH(QString, last);
        QFETCH(bool, dropped);
        QFETCH(bool, abandoned);
        const bool escape = ending == "escape";
        bool dropRaised = false;
        b->OnDragDrop = [&](TObject *, TObject *, int, int) { dropRaised = true; };
        bool endRaised = false;
        TObject *endTarget = reinterpret_cast<TObject *>(1);
        a->OnEndDrag = [&](TObject *, TObject *Target, int, int) {
            endRaised = true;
            endTarget = Target;
        };
        const QPoint from = centerOf(a, "a1");
        press(a, from);
        move(a, from + QPoint(0, QApplication::startDragDistance() + 1));
        move(b, centerOf(b, "b1"));
        QPoint end;
        if (node.isEmpty()) {
            // Far right of the other window's view: the view c... no, a
            // point of the screen where no window is.
            end = b->ClientWidget()->mapFromGlobal(QPoint(470, 400));
        } else {
            end = centerOf(b, node);
        }
        move(b, end);
        if (ending == "release") {
            release(b, end);
        } else {
            if (escape)
                QTest::keyClick(b->ClientWidget(), Qt::Key_Escape);
            else
                TDragManager::EndDrag(ending == "endDragDrop");
            QVERIFY(!TDragManager::Running());
            release(b, end); // the release after the end belongs to nobody's drag
        }
        QCOMPARE(log.last(), last);
        QCOMPARE(b->LastAbandoned, abandoned);
        QCOMPARE(dropRaised, dropped);
        QVERIFY(endRaised);
        QCOMPARE(endTarget, dropped ? static_cast<TObject *>(b) : nullptr);
        QVERIFY(!a->Dragging());
        QCOMPARE(GetCapture(), static_cast<HWND>(nullptr));
        QCOMPARE(Screen()->DragCursorShown(), crDefault);
    }

    // The cursor comes from the drag object: the view's DragCursor while
    // accepted, crNoDrop while refused; a drag object of the host's follows
    // the Ctrl key as it changes, without any mouse move.
    void cursorFollowsAcceptanceAndCtrl()
    {
        a->SetDragCursor(crHandPoint);
        const QPoint from = centerOf(a, "a1");
        press(a, from);
        move(a, from + QPoint(0, QApplication::startDragDistance() + 1));
        move(b, centerOf(b, "b1"));
        QCOMPARE(Screen()->DragCursorShown(), crHandPoint);
        QCOMPARE(QGuiApplication::overrideCursor() ? QGuiApplication::overrideCursor()->shape() : Qt::ArrowCursor,
                 Qt::PointingHandCursor);
        move(b, centerOf(b, "No"));
        QCOMPARE(Screen()->DragCursorShown(), crNoDrop);
        release(b, centerOf(b, "No"));
        QCOMPARE(QGuiApplication::overrideCursor(), static_cast<QCursor *>(nullptr));

        // The host's object: copy cursor with Ctrl.
        TCopyDragObject::Destroyed = 0;
        a->OnStartDrag = [&](TObject *, TDragObject *&Object) {
            auto *o = new TCopyDragObject(a);
            o->FreeAfterDrag = true;
            Object = o;
        };
        press(a, from);
        move(a, from + QPoint(0, QApplication::startDragDistance() + 1));
        QVERIFY(dynamic_cast<TCopyDragObject *>(TDragManager::DragObject()));
        move(b, centerOf(b, "b2"));
        QCOMPARE(Screen()->DragCursorShown(), crDrag);
        QTest::keyPress(b->ClientWidget(), Qt::Key_Control, Qt::ControlModifier);
        QCOMPARE(Screen()->DragCursorShown(), TCursor(-1011));
        move(b, centerOf(b, "b3"), Qt::ControlModifier);
        QCOMPARE(Screen()->DragCursorShown(), TCursor(-1011));
        QTest::keyRelease(b->ClientWidget(), Qt::Key_Control, Qt::NoModifier);
        QCOMPARE(Screen()->DragCursorShown(), crDrag);
        move(b, centerOf(b, "No"));
        QCOMPARE(Screen()->DragCursorShown(), crNoDrop);
        move(b, centerOf(b, "b1"));
        release(b, centerOf(b, "b1"));
        QCOMPARE(TCopyDragObject::Destroyed, 1);
    }

    // The drag image follows the pointer, can be hidden and shown while the
    // drag runs, goes at the end, and is never taken for the control under
    // the pointer although it lies right under it.
    void dragImageFollowsPointer()
    {
        auto *img = new TImageTree("i", &log);
        fill(img, {"i1", "i2"});
        img->SetDragMode(dmAutomatic);
        form->layout()->addWidget(img);
        QTRY_VERIFY(img->ClientWidget()->isVisible());
        QTest::qWait(20);
        const QPoint from = centerOf(img, "i1");
        press(img, from);
        move(img, from + QPoint(0, QApplication::startDragDistance() + 1));
        QVERIFY(img->Images.Dragging());
        QVERIFY(img->Images.DragImageVisible());
        const QPoint at = centerOf(b, "b2");
        move(b, at);
        QCOMPARE(TDragManager::DragTarget(), static_cast<TControl *>(b));
        QCOMPARE(log.last(), QString("b:move@b2"));
        TDragManager::DragObject()->HideDragImage();
        QVERIFY(!img->Images.DragImageVisible());
        TDragManager::DragObject()->ShowDragImage();
        QVERIFY(img->Images.DragImageVisible());
        release(b, at);
        QCOMPARE(log.last(), QString("b:drop@b2"));
        QVERIFY(!img->Images.Dragging());
        QVERIFY(!img->Images.DragImageVisible());
    }

    // A cursor a package registers from a monochrome image is the one the
    // drag shows under its number.
    void registeredCursorIsShown()
    {
        QImage shape(32, 32, QImage::Format_Mono);
        shape.fill(0);
        QImage mask(32, 32, QImage::Format_Mono);
        mask.fill(1);
        Screen()->RegisterMonochromeCursor(-1011, shape, mask, QPoint(3, 4));
        QCOMPARE(Screen()->Cursors(-1011).shape(), Qt::BitmapCursor);
        QCOMPARE(Screen()->Cursors(-1011).hotSpot(), QPoint(3, 4));
        QCOMPARE(Screen()->Cursors(-4242).shape(), Qt::ArrowCursor); // nobody registered it
        a->OnStartDrag = [&](TObject *, TDragObject *&Object) {
            auto *o = new TCopyDragObject(a);
            o->FreeAfterDrag = true;
            Object = o;
        };
        const QPoint from = centerOf(a, "a1");
        press(a, from);
        move(a, from + QPoint(0, QApplication::startDragDistance() + 1), Qt::ControlModifier);
        QCOMPARE(Screen()->DragCursorShown(), TCursor(-1011));
        QVERIFY(QGuiApplication::overrideCursor());
        QCOMPARE(QGuiApplication::overrideCursor()->hotSpot(), QPoint(3, 4));
        TDragManager::CancelDrag();
        QCOMPARE(QGuiApplication::overrideCursor(), static_cast<QCursor *>(nullptr));
    }

    // OnStartDrag may replace the drag object: that object is the one every
    // CM_DRAG carries and the one that is finished.
    void startDragHandlerReplacesObject()
    {
        TCopyDragObject mine(a); // owned by the test: the manager must not delete it
        TCopyDragObject::Destroyed = 0;
        a->OnStartDrag = [&](TObject *, TDragObject *&Object) {
            QCOMPARE(Object, static_cast<TDragObject *>(nullptr));
            Object = &mine;
        };
        const QPoint from = centerOf(a, "a1");
        press(a, from);
        move(a, from + QPoint(0, QApplication::startDragDistance() + 1));
        move(c, centerOf(c, "c2"));
        QCOMPARE(c->LastSource, static_cast<TDragObject *>(&mine));
        QCOMPARE(mine.DragTarget, static_cast<TControl *>(c));
        QCOMPARE(mine.DragPos, screenOf(c, centerOf(c, "c2")));
        release(c, centerOf(c, "c2"));
        QVERIFY(mine.FinishedAccepted);
        QCOMPARE(mine.FinishedTarget, static_cast<TObject *>(c));
        QCOMPARE(TCopyDragObject::Destroyed, 0);
    }

    // A window timer of the source keeps ticking while the drag runs, and a
    // tick that sends the capturing window a WM_MOUSEMOVE at the pointer
    // makes the drag re-evaluate the place (dmDragMove without a mouse move).
    void sourceTimerTicksDuringDrag()
    {
        int ticks = 0;
        a->OnStartDrag = [&](TObject *, TDragObject *&) {
            a->SetTimer(1, 30, [&](HWND, UINT, WPARAM, quint32) {
                ++ticks;
                HWND capture = GetCapture();
                if (!capture)
                    return;
                TPoint p = GetCursorPos();
                ScreenToClient(capture, p);
                SendMessage(capture, WM_MOUSEMOVE, MK_LBUTTON, MakeLParam(p.X, p.Y));
            });
        };
        const QPoint from = centerOf(a, "a1");
        press(a, from);
        move(a, from + QPoint(0, QApplication::startDragDistance() + 1));
        move(b, centerOf(b, "b2"));
        const qsizetype movesBefore = log.count("b:move@b2");
        QTRY_VERIFY(ticks >= 3);
        QVERIFY(TDragManager::Running());
        QVERIFY2(log.count("b:move@b2") >= movesBefore + 3, qPrintable(log.join(',')));
        a->KillTimer(1);
        release(b, centerOf(b, "b2"));
        QCOMPARE(log.last(), QString("b:drop@b2"));
    }

    // A host that starts the drag itself from OnMouseDown with Immediate:
    // the drag runs at once, from the point that was pressed.
    void immediateBeginDragFromMouseDown()
    {
        a->SetDragMode(dmManual);
        a->OnMouseDown = [&](TObject *, TMouseButton Button, TShiftState, int, int) {
            if (Button == mbLeft)
                a->BeginDrag(true);
        };
        const QPoint at = centerOf(a, "a2");
        press(a, at);
        QVERIFY(a->Dragging());
        QCOMPARE(log, (QStringList{"a:enter", "a:move@a2"}));
        QCOMPARE(a->LastPos, screenOf(a, at));
        move(c, centerOf(c, "c3"));
        release(c, centerOf(c, "c3"));
        QCOMPARE(log.last(), QString("c:drop@c3"));
        QVERIFY(!a->Dragging());
    }

    // A plain click on a node of a dmAutomatic view selects it and raises no
    // drag event at all.
    void clickStartsNoDrag()
    {
        bool started = false, ended = false;
        a->OnStartDrag = [&](TObject *, TDragObject *&) { started = true; };
        a->OnEndDrag = [&](TObject *, TObject *, int, int) { ended = true; };
        const QPoint at = centerOf(a, "a2");
        press(a, at);
        release(a, at);
        QVERIFY(!started);
        QVERIFY(!ended);
        QVERIFY(log.isEmpty());
        QVERIFY(a->Selected());
        QCOMPARE(a->Selected()->Text(), QString("a2"));
    }

    // The view under the pointer goes away during the drag: the drag goes on
    // and ends without touching it.
    void targetDestroyedDuringDrag()
    {
        bool endRaised = false;
        a->OnEndDrag = [&](TObject *, TObject *Target, int, int) {
            endRaised = true;
            QCOMPARE(Target, static_cast<TObject *>(nullptr));
        };
        const QPoint from = centerOf(a, "a1");
        press(a, from);
        move(a, from + QPoint(0, QApplication::startDragDistance() + 1));
        const QPoint at = centerOf(c, "c1");
        move(c, at);
        QCOMPARE(TDragManager::DragTarget(), static_cast<TControl *>(c));
        const QPoint global = c->ClientWidget()->mapToGlobal(at);
        delete c;
        c = nullptr;
        QTest::mouseRelease(other.get(), Qt::LeftButton, {}, other->mapFromGlobal(global));
        QVERIFY(endRaised);
        QVERIFY(!TDragManager::Running());
    }
};

QTEST_MAIN(TstDragProtocol)
#include "tst_dragprotocol.moc"
