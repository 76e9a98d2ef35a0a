// A borderless pop-up form shown below a control: it takes the activation
// and the keyboard in its child, returns from Show at once, and loses the
// activation (OnDeactivate, once) on a click outside, on being hidden and on
// another window taking the activation.
#include "platform/widgets/tcustomcontrol.h"
#include "platform/widgets/tform.h"
#include "platform/widgets/tscreen.h"
#include "platform/widgets/ttreeview.h"

#include <QApplication>
#include <QPointer>
#include <QtTest>

#include <memory>

using namespace qmv;

class TstPopupForm : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<TForm> main;
    TCustomControl *edit = nullptr;  // the control the pop-up drops from
    TCustomControl *other = nullptr; // somewhere else to click
    TForm *popup = nullptr;          // owned by edit
    TCustomTreeView *tree = nullptr; // owned by the pop-up
    int deactivations = 0;

    void showBelowEdit()
    {
        popup->SetBounds(0, 0, edit->Width(), 96);
        const TPoint p1 = edit->ClientToScreen(TPoint{edit->ClientWidth(), edit->ClientHeight()});
        const TPoint p0 = edit->ClientToScreen(TPoint{0, 0});
        popup->SetLeft(p0.X - 2);
        popup->SetTop(p1.Y - 1);
        popup->Show();
    }

private slots:
    void init()
    {
        deactivations = 0;
        main = std::make_unique<TForm>(nullptr);
        main->SetBounds(60, 60, 300, 200);
        edit = new TCustomControl(main.get(), main.get());
        edit->SetBounds(10, 10, 145, 21);
        other = new TCustomControl(main.get(), main.get());
        other->SetBounds(10, 100, 100, 40);
        main->Show();
        QVERIFY(QTest::qWaitForWindowExposed(main.get()));
        QTRY_VERIFY(main->Active());

        popup = new TForm(edit);
        popup->SetBorderIcons({});
        popup->SetBorderStyle(bsNone);
        popup->OnDeactivate = [this](TObject *) {
            ++deactivations;
            popup->Close(); // what a drop-down does: the close re-enters nothing
        };
        tree = new TCustomTreeView(popup, popup);
        tree->SetAlign(alClient);
        for (const char *t : {"one", "two", "three"})
            tree->Items()->Add(nullptr, QString::fromLatin1(t));
    }
    void cleanup() { main.reset(); }

    void showTakesActivationAndKeyboard()
    {
        int keys = 0;
        tree->OnKeyDown = [&](TObject *, quint16 &Key, TShiftState) {
            if (Key == VK_DOWN)
                ++keys;
        };
        showBelowEdit();
        // Show returned while the pop-up is open: no modal loop ran.
        QVERIFY(popup->isVisible());
        QVERIFY(popup->Active());
        QCOMPARE(QApplication::activeWindow(), static_cast<QWidget *>(popup));
        QCOMPARE(Screen()->ActiveForm(), popup);
        QVERIFY(tree->Focused());
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Down);
        QCOMPARE(keys, 1);
        // Placed in screen pixels directly below the control.
        const QPoint below = edit->ClientWidget()->mapToGlobal(QPoint(0, edit->ClientHeight()));
        QCOMPARE(popup->geometry(), QRect(below.x() - 2, below.y() - 1, 145, 96));
        QCOMPARE(popup->Left(), below.x() - 2);
        QCOMPARE(popup->Width(), 145);
        QCOMPARE(popup->Height(), 96);
        // No caption, no frame, no caption buttons, not a taskbar window.
        QVERIFY(popup->windowFlags() & Qt::FramelessWindowHint);
        QVERIFY(!(popup->windowFlags() & Qt::WindowCloseButtonHint));
        QCOMPARE(popup->windowType(), Qt::Tool);
        QCOMPARE(deactivations, 0);
    }

    void losesActivation_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("clickOutside") << "click";
        QTest::newRow("hidden") << "close";
        QTest::newRow("otherWindowActivated") << "activate";
    }
    void losesActivation()
    {
        QFETCH(QString, how);
        showBelowEdit();
        QVERIFY(popup->Active());
        int seenAtPress = -1;
        other->OnMouseDown = [&](TObject *, TMouseButton, TShiftState, int, int) { seenAtPress = deactivations; };
        if (how == "click") {
            QTest::mouseClick(other, Qt::LeftButton);
            QCOMPARE(seenAtPress, 1); // the press finds the pop-up already closed
        } else if (how == "close") {
            popup->Close();
        } else {
            QApplication::setActiveWindow(main.get());
        }
        QCOMPARE(deactivations, 1);
        QVERIFY(!popup->Active());
        QVERIFY(popup->isHidden());
        // Nothing more arrives later from the platform.
        QTest::qWait(50);
        QCOMPARE(deactivations, 1);
        QTRY_COMPARE(QApplication::activeWindow(), static_cast<QWidget *>(main.get()));
        // It shows again, and loses the activation again.
        showBelowEdit();
        QVERIFY(popup->Active());
        QVERIFY(tree->Focused());
        popup->Close();
        QCOMPARE(deactivations, 2);
    }

    // A click inside the pop-up keeps it open and active.
    void clickInsideKeepsActivation()
    {
        showBelowEdit();
        QTest::mouseClick(tree->ClientWidget(), Qt::LeftButton, {}, QPoint(5, 5));
        QCOMPARE(deactivations, 0);
        QVERIFY(popup->Active());
    }

    void destroyedWithOwner()
    {
        showBelowEdit();
        QPointer<TForm> guard(popup);
        delete edit;
        QVERIFY(guard.isNull());
    }
};

QTEST_MAIN(TstPopupForm)
#include "tst_popupform.moc"
