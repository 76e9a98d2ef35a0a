/*
 * Draws shapes, text and styled button faces through a QPainter that the canvas either owns or
 * borrows. Brush, Pen and the font are plain state on the canvas. They are pushed into the painter
 * when a drawing method runs, so changing them costs nothing until then and needs no painter.
 * Drawing without a painter does nothing, while text measuring and the pen position keep working.
 * DrawFrameControl goes through the QStyle of the painted widget instead of the brush and pen.
 */
#include "platform/widgets/tcanvas.h"

#include <QApplication>
#include <QFontMetrics>
#include <QPaintDevice>
#include <QPixmap>
#include <QStyle>
#include <QStyleOption>
#include <QWidget>

namespace qmv {

TCanvas::TCanvas(QPaintDevice *Device) : FOwnedPainter(std::make_unique<QPainter>(Device))
{
    FPainter = FOwnedPainter.get();
}

TCanvas::~TCanvas() = default;

// FPainter may point at the owned painter that reset() destroys, so it is replaced straight
// afterwards. Passing null leaves a canvas that only measures.
void TCanvas::SetPainter(QPainter *Painter)
{
    FOwnedPainter.reset();
    FPainter = Painter;
}

void TCanvas::ApplyFont()
{
    if (FPainter)
        FPainter->setFont(FFont.ToQFont());
}

void TCanvas::FillRect(const TRect &Rect)
{
    if (!FPainter || Brush.Style == bsClear)
        return;
    FPainter->fillRect(ToQRect(Rect), ColorToQColor(Brush.Color));
}

// The frame lies inside Rect: for {0, 0, 10, 5} the edges are columns 0 and 9 and rows 0 and 4, as
// QRect's right() and bottom() are inclusive. An empty Rect must return early, or bottom() would
// fall one row above top(). Brush.Style is not consulted, so a clear brush still frames.
void TCanvas::FrameRect(const TRect &Rect)
{
    if (!FPainter || Rect.Width() <= 0 || Rect.Height() <= 0)
        return;
    const QColor c = ColorToQColor(Brush.Color);
    const QRect r = ToQRect(Rect);
    FPainter->fillRect(QRect(r.left(), r.top(), r.width(), 1), c);
    FPainter->fillRect(QRect(r.left(), r.bottom(), r.width(), 1), c);
    FPainter->fillRect(QRect(r.left(), r.top(), 1, r.height()), c);
    FPainter->fillRect(QRect(r.right(), r.top(), 1, r.height()), c);
}

void TCanvas::Rectangle(const TRect &Rect)
{
    if (!FPainter)
        return;
    FillRect(Rect);
    if (Pen.Style == psClear)
        return;
    QPen pen(ColorToQColor(Pen.Color));
    pen.setWidth(Pen.Width);
    FPainter->setPen(pen);
    FPainter->setBrush(Qt::NoBrush);
    // drawRect with a one-pixel pen covers one pixel more than the rectangle's size, hence the -1:
    // a 10-pixel-wide Rect is drawn with width 9 and covers columns 0 to 9.
    FPainter->drawRect(ToQRect(Rect).adjusted(0, 0, -1, -1));
}

void TCanvas::LineTo(int X, int Y)
{
    if (FPainter && Pen.Style != psClear) {
        QPen pen(ColorToQColor(Pen.Color));
        pen.setWidth(Pen.Width);
        if (Pen.Style == psDash)
            pen.setStyle(Qt::DashLine);
        else if (Pen.Style == psDot)
            pen.setStyle(Qt::DotLine);
        FPainter->setPen(pen);
        FPainter->drawLine(FPenPos.X, FPenPos.Y, X, Y);
    }
    // The position advances even when nothing was drawn, so a chain of LineTo calls stays
    // connected across a clear pen.
    FPenPos = {X, Y};
}

void TCanvas::TextOut(int X, int Y, const QString &Text)
{
    if (!FPainter)
        return;
    ApplyFont();
    const QFontMetrics fm(FFont.ToQFont());
    const QRect r(X, Y, fm.horizontalAdvance(Text) + 1, fm.height());
    if (Brush.Style != bsClear)
        FPainter->fillRect(r, ColorToQColor(Brush.Color));
    FPainter->setPen(ColorToQColor(FFont.Color()));
    FPainter->drawText(r, Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, Text);
}

// The text box is sized from the text, not from Rect, so overlong text is cut by the clip instead
// of being laid out again.
void TCanvas::TextRect(const TRect &Rect, int X, int Y, const QString &Text)
{
    if (!FPainter)
        return;
    FillRect(Rect);
    ApplyFont();
    FPainter->save();
    // IntersectClip keeps a clip the caller has already set; replacing it could paint outside that
    // area. restore() then undoes the clip and the text pen, but not the font, which was set
    // before save().
    FPainter->setClipRect(ToQRect(Rect), Qt::IntersectClip);
    const QFontMetrics fm(FFont.ToQFont());
    FPainter->setPen(ColorToQColor(FFont.Color()));
    FPainter->drawText(QRect(X, Y, fm.horizontalAdvance(Text) + 1, fm.height()),
                       Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, Text);
    FPainter->restore();
}

int TCanvas::TextWidth(const QString &Text) const
{
    return QFontMetrics(FFont.ToQFont()).horizontalAdvance(Text);
}

// The font's line height, the same for any text, even an empty one.
int TCanvas::TextHeight(const QString &Text) const
{
    Q_UNUSED(Text);
    return QFontMetrics(FFont.ToQFont()).height();
}

void TCanvas::DrawFocusRect(const TRect &Rect)
{
    if (!FPainter)
        return;
    QPen pen(ColorToQColor(FFont.Color()));
    pen.setStyle(Qt::DotLine);
    FPainter->save();
    FPainter->setPen(pen);
    FPainter->setBrush(Qt::NoBrush);
    FPainter->drawRect(ToQRect(Rect).adjusted(0, 0, -1, -1));
    FPainter->restore();
}

void TCanvas::Draw(int X, int Y, const QPixmap &Pixmap)
{
    if (FPainter)
        FPainter->drawPixmap(X, Y, Pixmap);
}

void SelectObject(TCanvas *Canvas, const TFont &Font)
{
    if (Canvas)
        Canvas->Font().Assign(Font);
}

namespace {
// The widget a canvas paints: its own, else the painter's device when that
// is a widget (a painter begun on a widget).
QWidget *paintedWidget(const TCanvas *Canvas)
{
    // Needs a canvas with a painter, which DrawFrameControl checks before calling.
    if (QWidget *w = Canvas->Control())
        return w;
    QPaintDevice *device = Canvas->Painter()->device();
    // The devType() test is what makes the static_cast valid, since a painter may also be on a
    // pixmap or another device.
    return device && device->devType() == QInternal::Widget ? static_cast<QWidget *>(device) : nullptr;
}
} // namespace

// Returns false, having drawn nothing, for a missing canvas or painter and for a type or glyph not
// handled here.
bool DrawFrameControl(TCanvas *Canvas, const TRect &Rect, unsigned Type, unsigned State)
{
    if (!Canvas || !Canvas->Painter())
        return false;
    QWidget *widget = paintedWidget(Canvas);
    QStyle *style = widget ? widget->style() : QApplication::style();
    QPainter *p = Canvas->Painter();
    // The state is set from State alone: the glyph is drawn neither greyed
    // for a disabled control nor inactive for a window without activation.
    QStyleOptionButton button;
    if (widget)
        button.initFrom(widget);
    // These assignments replace what initFrom took from the widget; other fields, such as the
    // layout direction, stay.
    button.rect = ToQRect(Rect);
    button.palette = QApplication::palette();
    button.state = QStyle::State_Enabled;
    if (State & DFCS_INACTIVE)
        button.state = QStyle::State_None;
    button.state |= (State & DFCS_PUSHED) ? QStyle::State_Sunken : QStyle::State_Raised;
    if (Type == DFC_BUTTON) {
        style->drawPrimitive(QStyle::PE_PanelButtonCommand, &button, p, widget);
        return true;
    }
    // The low byte selects the glyph and the higher bits are flags: 0x0205 is DFCS_SCROLLCOMBOBOX
    // with DFCS_PUSHED.
    if (Type == DFC_SCROLL && ((State & 0xFF) == DFCS_SCROLLCOMBOBOX || (State & 0xFF) == DFCS_SCROLLDOWN)) {
        // The whole rectangle is the control's: a style that rounds the
        // button's corners would otherwise leave there whatever the surface
        // held before (an opaque control's stale pixels).
        p->fillRect(button.rect, button.palette.button());
        if (!(State & DFCS_FLAT))
            style->drawPrimitive(QStyle::PE_PanelButtonCommand, &button, p, widget);
        QStyleOption arrow;
        if (widget)
            arrow.initFrom(widget);
        arrow.palette = QApplication::palette();
        arrow.state = button.state;
        // Half the shorter side, but at least 4: a 17 by 21 button gets an arrow of 8, a 6 by 6
        // one gets 4.
        const int side = qMax(4, qMin(Rect.Width(), Rect.Height()) / 2);
        QRect a(0, 0, side, side);
        a.moveCenter(ToQRect(Rect).center());
        if (State & DFCS_PUSHED)
            a.translate(1, 1);
        arrow.rect = a;
        style->drawPrimitive(QStyle::PE_IndicatorArrowDown, &arrow, p, widget);
        return true;
    }
    return false;
}

} // namespace qmv
