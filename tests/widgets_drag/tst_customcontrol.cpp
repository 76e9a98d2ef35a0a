// TCustomControl on a real window: the frame that CreateParams asks for and
// the client area inside it, a subclass's height rule through SetBounds,
// capture and clicks by ControlStyle, focus messages, the paint-copy path.
#include "platform/widgets/tcustomcontrol.h"
#include "platform/widgets/windowing.h"

#include <QApplication>
#include <QImage>
#include <QtTest>

#include <memory>

using namespace qmv;

namespace {

// A single-line control in the manner of a drop-down edit: sunken edge with
// Ctl3D, thin border without; its height follows the font and the frame.
class TLineControl : public TCustomControl
{
public:
    explicit TLineControl(QWidget *Parent) : TCustomControl(nullptr, Parent)
    {
        SetControlStyle({csOpaque, csReplicatable});
        SetBounds(0, 0, 145, 0);
    }

    int BorderSize()
    {
        TCreateParams p;
        CreateParams(p);
        TRect r;
        AdjustWindowRectEx(r, p.Style, false, p.ExStyle);
        return r.Bottom - r.Top;
    }
    void SetBounds(int ALeft, int ATop, int AWidth, int) override
    {
        TCustomControl::SetBounds(ALeft, ATop, AWidth, GetTextMetrics(*Font()).tmHeight + BorderSize() + 4);
    }
    void Dispatch(TMessage &Message) override
    {
        Log.append(Message.Msg);
        switch (Message.Msg) {
        case CM_CTL3DCHANGED:
            if (NewStyleControls) {
                RecreateWnd();
                SetHeight(0);
            }
            break;
        case CM_FONTCHANGED:
            TCustomControl::Dispatch(Message);
            SetHeight(0);
            return;
        case CM_GETDATALINK: Message.Result = LRESULT(&DataLink); return;
        default: break;
        }
        TCustomControl::Dispatch(Message);
    }

    QList<UINT> Log;
    int DataLink = 0; // stands for the control's data link
    bool PaintedCopy = false;

protected:
    void CreateParams(TCreateParams &Params) override
    {
        TCustomControl::CreateParams(Params);
        if (NewStyleControls && GetCtl3D())
            Params.ExStyle |= WS_EX_CLIENTEDGE;
        else
            Params.Style |= WS_BORDER;
    }
    void Paint() override
    {
        PaintedCopy = ControlState().Contains(csPaintCopy);
        Canvas()->Brush.Color = PaintedCopy ? clBlue : clYellow;
        Canvas()->FillRect(TRect{0, 0, ClientWidth(), ClientHeight()});
    }
};

QRgb pixel(QWidget *w, int x, int y)
{
    return w->grab().toImage().pixel(x, y);
}

} // namespace

class TstCustomControl : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<QWidget> form;
    TLineControl *line = nullptr;

private slots:
    void init()
    {
        form = std::make_unique<QWidget>();
        form->setGeometry(50, 50, 300, 200);
        line = new TLineControl(form.get());
        line->SetLeft(10);
        line->SetTop(20);
        form->show();
        QVERIFY(QTest::qWaitForWindowExposed(form.get()));
    }
    void cleanup() { form.reset(); }

    void frameOnRealWindow_data()
    {
        QTest::addColumn<bool>("ctl3d");
        QTest::addColumn<int>("edge");
        QTest::addColumn<QColor>("outerPixel");
        QTest::newRow("ctl3dSunkenEdge") << true << 2 << ColorToQColor(clBtnShadow);
        QTest::newRow("flatThinBorder") << false << 1 << ColorToQColor(clWindowFrame);
    }
    void frameOnRealWindow()
    {
        QFETCH(bool, ctl3d);
        QFETCH(int, edge);
        QFETCH(QColor, outerPixel);
        line->SetCtl3D(ctl3d);
        const int cell = GetTextMetrics(*line->Font()).tmHeight;
        QCOMPARE(line->BorderSize(), 2 * edge);
        QCOMPARE(line->Height(), cell + 2 * edge + 4);
        QCOMPARE(line->FrameSize(), (TRect{edge, edge, edge, edge}));
        QCOMPARE(line->ClientWidth(), 145 - 2 * edge);
        QCOMPARE(line->ClientHeight(), cell + 4);
        QCOMPARE(line->GetClientRect(), (TRect{0, 0, 145 - 2 * edge, cell + 4}));
        const TPoint origin = line->ClientToScreen(TPoint{0, 0});
        QCOMPARE(QPoint(origin.X, origin.Y), line->mapToGlobal(QPoint(edge, edge)));
        // The frame is drawn outside the client area, the painting inside.
        QCOMPARE(pixel(line, 0, 0), outerPixel.rgb());
        QCOMPARE(pixel(line, edge, edge), QColor(Qt::yellow).rgb());
        QCOMPARE(pixel(line, 145 - edge - 1, line->Height() - edge - 1), QColor(Qt::yellow).rgb());
        QVERIFY(pixel(line, 145 - edge, line->Height() - edge) != QColor(Qt::yellow).rgb());
    }

    // Every placement keeps left, top and width and takes the height from
    // the rule; a font change and a Ctl3D change re-apply it.
    void heightRule()
    {
        line->SetBounds(5, 6, 200, 500);
        QCOMPARE(line->geometry().topLeft(), QPoint(5, 6));
        QCOMPARE(line->Width(), 200);
        const int before = line->Height();
        QCOMPARE(before, GetTextMetrics(*line->Font()).tmHeight + 8);
        line->SetHeight(3);
        QCOMPARE(line->Height(), before);
        line->Font()->SetSize(line->Font()->Size() * 3);
        QVERIFY(line->Height() > before);
        QCOMPARE(line->Height(), GetTextMetrics(*line->Font()).tmHeight + 8);
        const int big = line->Height();
        line->SetCtl3D(false);
        QCOMPARE(line->Height(), big - 2);
        QCOMPARE(line->ClientHeight(), big - 2 - 2);
    }

    // csCaptureMouse and csClickEvents decide whether a press captures the
    // mouse and a click raises OnClick; mouse messages carry client
    // coordinates also when Qt delivered the event to the frame.
    void styleDecidesCaptureAndClick_data()
    {
        QTest::addColumn<bool>("platformDefault");
        QTest::addColumn<bool>("captures");
        QTest::addColumn<int>("clicks");
        QTest::newRow("defaultStyleCapturesAndClicks") << true << true << 1;
        QTest::newRow("opaqueReplicatableNeither") << false << false << 0;
    }
    void styleDecidesCaptureAndClick()
    {
        QFETCH(bool, platformDefault);
        QFETCH(bool, captures);
        QFETCH(int, clicks);
        if (platformDefault)
            line->SetControlStyle({csCaptureMouse, csClickEvents, csSetCaption, csDoubleClicks});
        int clicked = 0;
        line->OnClick = [&](TObject *) { ++clicked; };
        QPoint down;
        HWND captureAtPress = reinterpret_cast<HWND>(1);
        line->OnMouseDown = [&](TObject *, TMouseButton, TShiftState, int X, int Y) {
            down = QPoint(X, Y);
            captureAtPress = GetCapture();
        };
        QTest::mousePress(line, Qt::LeftButton, {}, QPoint(12, 7));
        QCOMPARE(down, QPoint(10, 5)); // inside the 2-pixel sunken edge
        QCOMPARE(captureAtPress, captures ? static_cast<HWND>(line) : nullptr);
        QTest::mouseRelease(line, Qt::LeftButton, {}, QPoint(12, 7));
        QCOMPARE(GetCapture(), static_cast<HWND>(nullptr));
        QCOMPARE(clicked, clicks);
    }

    // OnEnter and OnExit come from CM_ENTER and CM_EXIT after the window's
    // focus messages.
    void focusMessages()
    {
        auto *other = new TLineControl(form.get());
        other->SetTop(100);
        other->show();
        QApplication::setActiveWindow(form.get());
        other->SetFocus();
        QTRY_VERIFY(other->Focused());
        QStringList events;
        line->OnEnter = [&](TObject *) { events << "enter"; };
        line->OnExit = [&](TObject *) { events << "exit"; };
        line->Log.clear();
        line->SetFocus();
        QTRY_VERIFY(line->Focused());
        other->SetFocus();
        QTRY_VERIFY(other->Focused());
        QList<UINT> focus;
        for (UINT m : std::as_const(line->Log))
            if (m == WM_SETFOCUS || m == WM_KILLFOCUS || m == CM_ENTER || m == CM_EXIT)
                focus << m;
        QCOMPARE(focus, (QList<UINT>{WM_SETFOCUS, CM_ENTER, WM_KILLFOCUS, CM_EXIT}));
        QCOMPARE(events, (QStringList{"enter", "exit"}));
    }

    // A container paints a copy of the control into its own surface after
    // finding the control's data link.
    void paintCopy()
    {
        QCOMPARE(line->Perform(CM_GETDATALINK), LRESULT(&line->DataLink));
        QImage image(200, 60, QImage::Format_ARGB32);
        image.fill(Qt::white);
        {
            TCanvas canvas(static_cast<QPaintDevice *>(&image));
            line->PaintTo(&canvas, 30, 10);
        }
        QVERIFY(line->PaintedCopy);
        QVERIFY(!line->ControlState().Contains(csPaintCopy));
        QCOMPARE(image.pixelColor(30, 10), QColor(Qt::blue));
        QCOMPARE(image.pixelColor(29, 10), QColor(Qt::white));
        QCOMPARE(image.pixelColor(30 + line->ClientWidth() - 1, 10 + line->ClientHeight() - 1), QColor(Qt::blue));
        // The window itself still paints as itself.
        QCOMPARE(pixel(line, 3, 3), QColor(Qt::yellow).rgb());
        QVERIFY(!line->PaintedCopy);
    }
};

QTEST_MAIN(TstCustomControl)
#include "tst_customcontrol.moc"
