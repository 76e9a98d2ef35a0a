/*
 * Places a control on a band and paints it where the band stands on the page. SetParent changes
 * the control's FParent and the band's FControls together, and Print adds the control's offset to
 * the band's before handing the rectangle to PaintControl.
 */
#include "platform/report/tqrprintable.h"

#include "platform/report/tqrband.h"

#include <algorithm>

namespace qmv {

TQRPrintable::TQRPrintable(TComponent *AOwner) : TComponent(AOwner)
{
    // A control created with its band as owner is placed on that band at once.
    if (auto *band = dynamic_cast<TQRCustomBand *>(AOwner))
        SetParent(band);
}

TQRPrintable::~TQRPrintable()
{
    SetParent(nullptr);
}

void TQRPrintable::SetParent(TQRCustomBand *band)
{
    // Without this return, setting the same band again would move the control to the end of the
    // list.
    if (band == FParent)
        return;
    if (FParent)
        FParent->FControls.removeOne(this);
    FParent = band;
    if (FParent)
        FParent->FControls.append(this);
}

void TQRPrintable::SetWidth(int value)
{
    FWidth = std::max(0, value);
}

void TQRPrintable::SetHeight(int value)
{
    FHeight = std::max(0, value);
}

void TQRPrintable::SetBounds(int left, int top, int width, int height)
{
    SetLeft(left);
    SetTop(top);
    SetWidth(width);
    SetHeight(height);
}

void TQRPrintable::Print(TQRPaintContext &ctx, double BandLeft, double BandTop)
{
    if (!FEnabled || !ctx.Painter)
        return;
    PaintControl(ctx, QRectF(BandLeft + FLeft, BandTop + FTop, FWidth, FHeight));
}

} // namespace qmv
