/*
 * Links a band to its report and its controls, and supplies the steps of printing it: the event
 * before, the painting, the event after. Both links are plain pointers held on both sides, so the
 * destructor and SetParentReport undo them on each side.
 */
#include "platform/report/tqrband.h"

#include "platform/core/exceptions.h"
#include "platform/report/tqrprintable.h"
#include "platform/report/tquickrep.h"

#include <QPainter>

#include <algorithm>

namespace qmv {

TQRCustomBand::TQRCustomBand(TComponent *AOwner) : TComponent(AOwner)
{
    if (auto *report = dynamic_cast<TQuickRep *>(AOwner))
        SetParentReport(report);
}

TQRCustomBand::~TQRCustomBand()
{
    // Our controls live on (their owner frees them); they only lose their parent.
    const QList<TQRPrintable *> controls = FControls;
    for (TQRPrintable *c : controls)
        c->FParent = nullptr;
    FControls.clear();
    // Goes through the setter so that the report is told to remove the band while it still exists.
    SetParentReport(nullptr);
}

void TQRCustomBand::SetParentReport(TQuickRep *report)
{
    // Without this test, setting the same report again would remove the band and add it back
    // behind the others, changing the print order within its role.
    if (report == FParentReport)
        return;
    if (FParentReport)
        FParentReport->RemoveBand(this);
    FParentReport = report;
    if (FParentReport)
        FParentReport->AddBand(this);
}

void TQRCustomBand::SetHeight(int value)
{
    // A negative height is stored as 0.
    FHeight = std::max(0, value);
}

TQRPrintable *TQRCustomBand::Controls(int index) const
{
    if (index < 0 || index >= FControls.size())
        throw EListError(QStringLiteral("Control index %1 out of range on band \"%2\" (%3 controls)")
                             .arg(index)
                             .arg(Name())
                             .arg(FControls.size()));
    return FControls.at(index);
}

void TQRCustomBand::Loaded()
{
    TComponent::Loaded();
}

bool TQRCustomBand::FireBeforePrint()
{
    // With no handler attached the band prints.
    bool print = true;
    if (BeforePrint)
        BeforePrint(this, print);
    return print;
}

void TQRCustomBand::FireAfterPrint(bool printed)
{
    if (AfterPrint)
        AfterPrint(this, printed);
}

void TQRCustomBand::PrintControls(TQRPaintContext &ctx, double left, double top, double width)
{
    if (!ctx.Painter)
        return;
    if (FColor.alpha() != 0)
        ctx.Painter->fillRect(ctx.ToDevice(QRectF(left, top, width, FHeight)), FColor);
    // The controls receive the band's corner as their origin and paint over the background; where
    // they overlap, later ones cover earlier ones.
    for (int i = 0; i < FControls.size(); ++i)
        FControls.at(i)->Print(ctx, left, top);
}

} // namespace qmv
