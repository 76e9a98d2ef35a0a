#pragma once
// TQRShape: lines and frames. Pen width in report pixels; 0 draws the finest
// line the device has.
#include "platform/report/tqrprintable.h"

#include <QColor>

namespace qmv {

class TQRShape : public TQRPrintable
{
public:
    explicit TQRShape(TComponent *AOwner = nullptr);

    TQRShapeType Shape() const { return FShape; }
    void SetShape(TQRShapeType value) { FShape = value; }
    QColor PenColor() const { return FPenColor; }
    void SetPenColor(const QColor &value) { FPenColor = value; }
    int PenWidth() const { return FPenWidth; }
    void SetPenWidth(int value) { FPenWidth = value < 0 ? 0 : value; }
    // Fill of rectangles and circles; transparent by default.
    QColor BrushColor() const { return FBrushColor; }
    void SetBrushColor(const QColor &value) { FBrushColor = value; }

protected:
    void PaintControl(TQRPaintContext &ctx, const QRectF &Rect) override;

private:
    TQRShapeType FShape = qrsRectangle;
    QColor FPenColor = Qt::black;
    int FPenWidth = 1;
    QColor FBrushColor = Qt::transparent;
};

} // namespace qmv
