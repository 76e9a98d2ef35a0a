#pragma once
// TCanvas: the drawing surface of a control, over a QPainter. A canvas without
// a painter still measures text (TextWidth, TextHeight) with its font.
//
// Coordinates are device pixels of the surface, rectangles are half-open
// (Right and Bottom are just outside), as in the rest of the control layer.
#include "platform/widgets/messages.h"
#include "platform/widgets/tcolor.h"
#include "platform/widgets/tfont.h"

#include <QPainter>
#include <QRect>
#include <memory>

class QPaintDevice;
class QPixmap;
class QWidget;

namespace qmv {

enum TBrushStyle { bsSolid, bsClear };
enum TPenStyle { psSolid, psDash, psDot, psClear };

struct TBrush
{
    TColor Color = clWhite;
    TBrushStyle Style = bsSolid;
};

struct TPen
{
    TColor Color = clBlack;
    int Width = 1;
    TPenStyle Style = psSolid;
};

inline QRect ToQRect(const TRect &r)
{
    return QRect(r.Left, r.Top, r.Right - r.Left, r.Bottom - r.Top);
}
inline TRect FromQRect(const QRect &r)
{
    return TRect{r.left(), r.top(), r.left() + r.width(), r.top() + r.height()};
}

class TCanvas
{
public:
    TCanvas() = default;
    explicit TCanvas(QPainter *Painter) : FPainter(Painter) {} // painter not owned
    explicit TCanvas(QPaintDevice *Device);                    // owns a painter on Device
    virtual ~TCanvas();
    TCanvas(const TCanvas &) = delete;
    TCanvas &operator=(const TCanvas &) = delete;

    QPainter *Painter() const { return FPainter; }
    void SetPainter(QPainter *Painter); // not owned; ends an owned one first
    bool HandleAllocated() const { return FPainter != nullptr; }
    // The widget this canvas paints, where there is one: styled drawing
    // (DrawFrameControl) takes its style, palette and direction from it.
    // Without one it falls back to the painter's device when that is a
    // widget, else to the application's style and palette.
    QWidget *Control() const { return FControl; }
    void SetControl(QWidget *Control) { FControl = Control; } // not owned

    TBrush Brush;
    TPen Pen;
    TFont &Font() { return FFont; }
    const TFont &Font() const { return FFont; }

    void FillRect(const TRect &Rect);
    void FrameRect(const TRect &Rect); // one-pixel frame in the brush colour
    void Rectangle(const TRect &Rect); // pen outline, brush fill
    void MoveTo(int X, int Y) { FPenPos = {X, Y}; }
    void LineTo(int X, int Y);
    void TextOut(int X, int Y, const QString &Text);
    // Fills Rect with the brush and draws Text with its top left at (X, Y),
    // clipped to Rect.
    void TextRect(const TRect &Rect, int X, int Y, const QString &Text);
    int TextWidth(const QString &Text) const;
    int TextHeight(const QString &Text) const;
    void DrawFocusRect(const TRect &Rect); // dotted one-pixel rectangle
    void Draw(int X, int Y, const QPixmap &Pixmap);

private:
    void ApplyFont();
    QPainter *FPainter = nullptr; // owned only when FOwnedPainter is set
    std::unique_ptr<QPainter> FOwnedPainter;
    QWidget *FControl = nullptr; // not owned
    TFont FFont;
    TPoint FPenPos;
};

// Selects a font into a drawing surface (the item's device context of the
// custom-draw record): the canvas takes the font's description.
void SelectObject(TCanvas *Canvas, const TFont &Font);

// DrawFrameControl types and states.
constexpr unsigned DFC_BUTTON = 4;
constexpr unsigned DFC_SCROLL = 3;
constexpr unsigned DFCS_SCROLLDOWN = 0x0001;
constexpr unsigned DFCS_SCROLLCOMBOBOX = 0x0005;
constexpr unsigned DFCS_BUTTONPUSH = 0x0010;
constexpr unsigned DFCS_INACTIVE = 0x0100;
constexpr unsigned DFCS_PUSHED = 0x0200;
constexpr unsigned DFCS_FLAT = 0x4000;
// Draws a frame control into Rect: with DFC_SCROLL and DFCS_SCROLLCOMBOBOX the
// drop-down button of a combo box (a raised button face with a down arrow).
// Drawn in the style of the canvas's widget (see TCanvas::Control); it never
// depends on which window is active, so it paints the same in a background
// application and while no window has the activation.
bool DrawFrameControl(TCanvas *Canvas, const TRect &Rect, unsigned Type, unsigned State);

} // namespace qmv
