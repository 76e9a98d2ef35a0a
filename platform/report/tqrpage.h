#pragma once
// TQRPage: the report's page setup: paper, orientation and margins. Margins
// are kept physically (in millimetres); Units only chooses the unit the
// margin and size accessors speak, so switching Units never moves a margin.
#include "platform/report/qrtypes.h"

#include <QPageLayout>
#include <QPageSize>
#include <QRectF>
#include <QSizeF>

namespace qmv {

class TQRPage
{
public:
    TQRPage();

    QPageSize PaperSize() const { return FPaperSize; } // A4 by default
    void SetPaperSize(const QPageSize &value);         // raises EInvalidOperation when invalid
    QPageLayout::Orientation Orientation() const { return FOrientation; }
    void SetOrientation(QPageLayout::Orientation value) { FOrientation = value; }
    TQRUnit Units() const { return FUnits; } // millimetres by default
    void SetUnits(TQRUnit value) { FUnits = value; }

    // In Units. Negative margins raise EInvalidOperation. 10 mm each by default.
    double LeftMargin() const { return FromMM(FMarginMM[0]); }
    double TopMargin() const { return FromMM(FMarginMM[1]); }
    double RightMargin() const { return FromMM(FMarginMM[2]); }
    double BottomMargin() const { return FromMM(FMarginMM[3]); }
    void SetLeftMargin(double value) { SetMargin(0, value); }
    void SetTopMargin(double value) { SetMargin(1, value); }
    void SetRightMargin(double value) { SetMargin(2, value); }
    void SetBottomMargin(double value) { SetMargin(3, value); }

    // The paper as it lies for the orientation, in Units.
    double Width() const;
    double Length() const;

    // The paper in report pixels (96 to the inch), oriented.
    QSizeF PaperSizePixels() const;
    // The printable area inside the margins, in report pixels, page coordinates.
    // Empty when the margins leave no room.
    QRectF ContentRectPixels() const;
    // The paper and orientation with zero margins: the report draws its own margins.
    QPageLayout PageLayout() const;

    double ToMM(double value) const; // from Units
    double FromMM(double mm) const;  // to Units

private:
    void SetMargin(int side, double value);

    QPageSize FPaperSize;
    QPageLayout::Orientation FOrientation = QPageLayout::Portrait;
    TQRUnit FUnits = qruMM;
    double FMarginMM[4] = {10, 10, 10, 10}; // left, top, right, bottom
};

} // namespace qmv
