#pragma once
// TQRPrintable: the base of everything a band prints (labels, data texts,
// system data, shapes). A printable is a component owned by its owner (the
// report's form, usually) and placed on a band, its parent, which lists it in
// its Controls. Either may be destroyed first: the band forgets a control that
// dies, and a dying band leaves its controls without a parent.
#include "platform/core/tcomponent.h"
#include "platform/report/qrtypes.h"

#include <QDateTime>
#include <QRectF>

class QPainter;

namespace qmv {

// What a control needs while it prints: where to paint, how report pixels map
// to the device, and the run's page and date data.
struct TQRPaintContext
{
    QPainter *Painter = nullptr; // not owned; the device's painter, untransformed
    double ScaleX = 1.0;         // device pixels per report pixel
    double ScaleY = 1.0;
    TQuickRep *Report = nullptr; // not owned
    int PageNumber = 0;          // 1-based
    int PageCount = -1;          // -1 while the run does not know it
    int DetailNo = 0;            // detail records printed so far, this one included
    QDateTime StartTime;         // when the run started

    QRectF ToDevice(const QRectF &r) const
    {
        return QRectF(r.x() * ScaleX, r.y() * ScaleY, r.width() * ScaleX, r.height() * ScaleY);
    }
};

class TQRPrintable : public TComponent
{
public:
    explicit TQRPrintable(TComponent *AOwner = nullptr);
    ~TQRPrintable() override;

    TQRCustomBand *Parent() const { return FParent; }
    // Moves the control to another band (or to none), at the end of its Controls.
    void SetParent(TQRCustomBand *band);

    // Position inside the band and size, in report pixels. Width and Height
    // are never negative; Left and Top may be (a control partly off the band).
    int Left() const { return FLeft; }
    int Top() const { return FTop; }
    int Width() const { return FWidth; }
    int Height() const { return FHeight; }
    void SetLeft(int value) { FLeft = value; }
    void SetTop(int value) { FTop = value; }
    void SetWidth(int value);
    void SetHeight(int value);
    void SetBounds(int left, int top, int width, int height);

    // A disabled control is not printed.
    bool Enabled() const { return FEnabled; }
    void SetEnabled(bool value) { FEnabled = value; }

    // Prints the control for a band standing at (BandLeft, BandTop) on the page,
    // in report pixels: at BandLeft + Left, BandTop + Top, as they are now.
    void Print(TQRPaintContext &ctx, double BandLeft, double BandTop);

protected:
    // Paints the control into Rect (report pixels, page coordinates). Only
    // called with a painter.
    virtual void PaintControl(TQRPaintContext &ctx, const QRectF &Rect) = 0;

private:
    friend class TQRCustomBand;
    TQRCustomBand *FParent = nullptr; // not owned; lists us in its Controls
    int FLeft = 0;
    int FTop = 0;
    int FWidth = 65;
    int FHeight = 17;
    bool FEnabled = true;
};

} // namespace qmv
