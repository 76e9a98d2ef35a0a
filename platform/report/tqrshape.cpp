/*
 * Paints a line or frame by scaling the control's rectangle to device pixels and drawing it with a
 * scaled pen. The painter is shared with other controls, so pen and brush changes stay between
 * save and restore.
 */
#include "platform/report/tqrshape.h"

#include <QPainter>
#include <QPen>

namespace qmv {

TQRShape::TQRShape(TComponent *AOwner) : TQRPrintable(AOwner) {}

void TQRShape::PaintControl(TQRPaintContext &ctx, const QRectF &Rect)
{
    QPainter *p = ctx.Painter;
    const QRectF r = ctx.ToDevice(Rect);
    QPen pen(FPenColor);
    // A width of 1 at 300 dpi gives 3.125 device pixels; ScaleX serves both directions.
    pen.setWidthF(FPenWidth * ctx.ScaleX);
    pen.setCapStyle(Qt::FlatCap);
    p->save();
    p->setPen(pen);
    p->setBrush(FBrushColor.alpha() != 0 ? QBrush(FBrushColor) : QBrush(Qt::NoBrush));
    // Frames are drawn inside the rectangle, so a frame of the band's size
    // stays on the band.
    const double inset = pen.widthF() / 2;
    // A pen 4 wide reaches 2 to each side of its path, so a 100 by 50 rectangle is drawn as 96 by
    // 46.
    const QRectF inner = r.adjusted(inset, inset, -inset, -inset);
    switch (FShape) {
    case qrsRectangle: p->drawRect(inner); break;
    case qrsCircle: p->drawEllipse(inner); break;
    case qrsHorLine: p->drawLine(QPointF(r.left(), r.center().y()), QPointF(r.right(), r.center().y())); break;
    case qrsVertLine: p->drawLine(QPointF(r.center().x(), r.top()), QPointF(r.center().x(), r.bottom())); break;
    case qrsTopAndBottom:
        p->drawLine(QPointF(r.left(), inner.top()), QPointF(r.right(), inner.top()));
        p->drawLine(QPointF(r.left(), inner.bottom()), QPointF(r.right(), inner.bottom()));
        break;
    case qrsRightAndLeft:
        p->drawLine(QPointF(inner.left(), r.top()), QPointF(inner.left(), r.bottom()));
        p->drawLine(QPointF(inner.right(), r.top()), QPointF(inner.right(), r.bottom()));
        break;
    }
    p->restore();
}

} // namespace qmv
