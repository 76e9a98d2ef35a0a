#pragma once
// TScreen: the process's screen object. It holds the cursors table by number
// (the built-in numbers of tcursors.h plus those a program or a package
// registers), the screen's size, the cursor shown over the whole application
// and the cursor the running drag shows.
#include "platform/core/tcomponent.h"
#include "platform/widgets/tcursors.h"

#include <QCursor>
#include <QImage>
#include <QPoint>

namespace qmv {

class TForm;
class TWinControl;

class TScreen : public TComponent
{
public:
    explicit TScreen(TComponent *AOwner = nullptr);
    ~TScreen() override;

    // The cursor of a number: crDefault and numbers nobody registered give
    // the arrow. Setting one registers (or replaces) it for the process.
    QCursor Cursors(TCursor Index) const;
    void SetCursors(TCursor Index, const QCursor &Shape);
    // Registers a monochrome cursor: Image holds the shape (black where a
    // pixel is set), Mask which pixels are opaque, HotSpot the point of the
    // image that sits at the pointer. Both images must have the same size.
    void RegisterMonochromeCursor(TCursor Index, const QImage &Image, const QImage &Mask, QPoint HotSpot);

    // The cursor shown over the whole application; crDefault lets each
    // control show its own.
    TCursor Cursor() const { return FCursor; }
    void SetCursor(TCursor Value);

    // The cursor the running drag shows; crDefault while no drag runs.
    TCursor DragCursorShown() const { return FDragCursor; }
    // Called by the drag manager.
    void ShowDragCursor(TCursor Value);
    void HideDragCursor();

    // The primary screen in pixels.
    int Width() const;
    int Height() const;

    // The active top-level form and the control with the keyboard focus.
    TForm *ActiveForm() const;
    TWinControl *ActiveControl() const;

private:
    void ApplyOverride();
    TCursor FCursor = crDefault;
    TCursor FDragCursor = crDefault;
    int FOverrides = 0; // override cursors of ours on the application's stack
};

// The screen object, created on first use and kept for the process.
TScreen *Screen();

} // namespace qmv
