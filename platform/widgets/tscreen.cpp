/*
 * Puts one cursor over the whole application and reports the primary screen's size, the active
 * form and the focused control. The drag's cursor and the screen's own are kept apart; a change of
 * either goes through ApplyOverride, which picks the one to show and keeps at most one entry on
 * Qt's override stack.
 */
#include "platform/widgets/tscreen.h"

#include "platform/widgets/tcontrol.h"
#include "platform/widgets/tform.h"

#include <QApplication>
#include <QBitmap>
#include <QGuiApplication>
#include <QScreen>

namespace qmv {

TScreen::TScreen(TComponent *AOwner) : TComponent(AOwner) {}

TScreen::~TScreen()
{
    Destroying();
    // Takes back the override still on Qt's stack, but only while a GUI application exists to hold
    // it.
    if (qobject_cast<QGuiApplication *>(QCoreApplication::instance()))
        while (FOverrides-- > 0)
            QGuiApplication::restoreOverrideCursor();
}

QCursor TScreen::Cursors(TCursor Index) const
{
    return CursorToQCursor(Index);
}

void TScreen::SetCursors(TCursor Index, const QCursor &Shape)
{
    RegisterCursor(Index, Shape);
}

void TScreen::RegisterMonochromeCursor(TCursor Index, const QImage &Image, const QImage &Mask, QPoint HotSpot)
{
    // ThresholdDither decides each pixel by itself, so grey areas turn plainly black or white
    // instead of into a dot pattern.
    const QImage shape = Image.convertToFormat(QImage::Format_Mono, Qt::MonoOnly | Qt::ThresholdDither);
    const QImage mask = Mask.convertToFormat(QImage::Format_Mono, Qt::MonoOnly | Qt::ThresholdDither);
    RegisterCursor(Index, QCursor(QBitmap::fromImage(shape), QBitmap::fromImage(mask), HotSpot.x(), HotSpot.y()));
}

void TScreen::SetCursor(TCursor Value)
{
    if (Value == FCursor)
        return;
    FCursor = Value;
    ApplyOverride();
}

void TScreen::ShowDragCursor(TCursor Value)
{
    if (Value == FDragCursor)
        return;
    FDragCursor = Value;
    ApplyOverride();
}

void TScreen::HideDragCursor()
{
    if (FDragCursor == crDefault)
        return;
    FDragCursor = crDefault;
    ApplyOverride();
}

// The drag's cursor wins over the screen's own while a drag runs; with both
// at crDefault the application shows each widget's cursor again.
void TScreen::ApplyOverride()
{
    if (!qobject_cast<QGuiApplication *>(QCoreApplication::instance()))
        return;
    // When a drag ends while FCursor is set, this falls back to FCursor and not to the widgets'
    // cursors.
    const TCursor shown = FDragCursor != crDefault ? FDragCursor : FCursor;
    if (shown == crDefault) {
        while (FOverrides > 0) {
            QGuiApplication::restoreOverrideCursor();
            --FOverrides;
        }
        return;
    }
    // Changing the entry in place keeps the stack at one level, so a single restore brings the
    // widgets' cursors back.
    if (FOverrides == 0) {
        QGuiApplication::setOverrideCursor(CursorToQCursor(shown));
        ++FOverrides;
    } else {
        QGuiApplication::changeOverrideCursor(CursorToQCursor(shown));
    }
}

int TScreen::Width() const
{
    const QScreen *s = QGuiApplication::primaryScreen();
    return s ? s->geometry().width() : 0;
}

int TScreen::Height() const
{
    const QScreen *s = QGuiApplication::primaryScreen();
    return s ? s->geometry().height() : 0;
}

TForm *TScreen::ActiveForm() const
{
    return qobject_cast<TForm *>(QApplication::activeWindow());
}

TWinControl *TScreen::ActiveControl() const
{
    // The focus may sit on a plain Qt child such as an in-place edit; the climb finds the control
    // around it and stops at the window, so a control of an owner window is not reported.
    for (QWidget *w = QApplication::focusWidget(); w; w = w->parentWidget()) {
        if (auto *c = qobject_cast<TWinControl *>(w))
            return c;
        if (w->isWindow())
            break;
    }
    return nullptr;
}

TScreen *Screen()
{
    static TScreen *screen = new TScreen(nullptr); // lives as long as the process
    return screen;
}

} // namespace qmv
