/*
 * Turns a page's paper, orientation and margins into the geometry a report run needs. Margins are
 * stored in millimetres, so their setters pass through ToMM and their getters through FromMM, both
 * reading the current unit. The pixel methods work straight from millimetres, so pagination does
 * not depend on the unit.
 */
#include "platform/report/tqrpage.h"

#include "platform/core/exceptions.h"

namespace qmv {

namespace {
constexpr double MMPerInch = 25.4;
constexpr double PixelsPerInch = 96.0;
} // namespace

TQRPage::TQRPage() : FPaperSize(QPageSize::A4) {}

void TQRPage::SetPaperSize(const QPageSize &value)
{
    if (!value.isValid())
        throw EInvalidOperation(QStringLiteral("Invalid paper size for the report page"));
    FPaperSize = value;
}

// 1 inch, 72 points and 96 pixels each come out as 25.4 mm. FromMM inverts this case by case, so
// the two switches must change together.
double TQRPage::ToMM(double value) const
{
    switch (FUnits) {
    case qruMM: return value;
    case qruInches: return value * MMPerInch;
    case qruPoints: return value * MMPerInch / 72.0;
    case qruPixels: return value * MMPerInch / PixelsPerInch;
    }
    return value;
}

double TQRPage::FromMM(double mm) const
{
    switch (FUnits) {
    case qruMM: return mm;
    case qruInches: return mm / MMPerInch;
    case qruPoints: return mm * 72.0 / MMPerInch;
    case qruPixels: return mm * PixelsPerInch / MMPerInch;
    }
    return mm;
}

void TQRPage::SetMargin(int side, double value)
{
    static const char *const names[] = {"Left", "Top", "Right", "Bottom"};
    if (!(value >= 0)) // also refuses NaN
        throw EInvalidOperation(
            QStringLiteral("%1 margin %2 of the report page is negative").arg(QLatin1String(names[side])).arg(value));
    FMarginMM[side] = ToMM(value);
}

double TQRPage::Width() const
{
    const QSizeF mm = FPaperSize.size(QPageSize::Millimeter);
    return FromMM(FOrientation == QPageLayout::Landscape ? mm.height() : mm.width());
}

double TQRPage::Length() const
{
    const QSizeF mm = FPaperSize.size(QPageSize::Millimeter);
    return FromMM(FOrientation == QPageLayout::Landscape ? mm.width() : mm.height());
}

QSizeF TQRPage::PaperSizePixels() const
{
    QSizeF mm = FPaperSize.size(QPageSize::Millimeter);
    if (FOrientation == QPageLayout::Landscape)
        mm.transpose();
    return mm * (PixelsPerInch / MMPerInch);
}

QRectF TQRPage::ContentRectPixels() const
{
    // A4 upright is about 793.7 by 1122.5 pixels; margins of 10 mm take 37.8 from each side and
    // leave about 718.1 by 1046.9.
    const double k = PixelsPerInch / MMPerInch;
    const QSizeF paper = PaperSizePixels();
    const QRectF r(FMarginMM[0] * k, FMarginMM[1] * k, paper.width() - (FMarginMM[0] + FMarginMM[2]) * k,
                   paper.height() - (FMarginMM[1] + FMarginMM[3]) * k);
    // Margins that meet or cross give a zero or negative size; the empty rectangle makes
    // TQRRun::Execute refuse the report.
    return r.isValid() ? r : QRectF();
}

QPageLayout TQRPage::PageLayout() const
{
    return QPageLayout(FPaperSize, FOrientation, QMarginsF(0, 0, 0, 0), QPageLayout::Millimeter);
}

} // namespace qmv
