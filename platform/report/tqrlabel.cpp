#include "platform/report/tqrlabel.h"

#include <QFontMetricsF>
#include <QImage>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace qmv {

namespace {

// A paint device of 96 dots per inch: text measured on it is measured in
// report pixels, whatever the screen's resolution.
const QPaintDevice *ReportPixelDevice()
{
    static QImage device = [] {
        QImage img(1, 1, QImage::Format_ARGB32_Premultiplied);
        const int dotsPerMeter = qRound(96 / 0.0254);
        img.setDotsPerMeterX(dotsPerMeter);
        img.setDotsPerMeterY(dotsPerMeter);
        return img;
    }();
    return &device;
}

Qt::Alignment ToQt(TAlignment a)
{
    switch (a) {
    case taRightJustify: return Qt::AlignRight;
    case taCenter: return Qt::AlignHCenter;
    case taLeftJustify: break;
    }
    return Qt::AlignLeft;
}

} // namespace

QFont TQRCustomLabel::DefaultFont()
{
    QFont f(QStringLiteral("DejaVu Sans"));
    f.setPointSizeF(10);
    return f;
}

TQRCustomLabel::TQRCustomLabel(TComponent *AOwner) : TQRPrintable(AOwner), FFont(DefaultFont()) {}

void TQRCustomLabel::SetFont(const QFont &value)
{
    FFont = value;
    AdjustSize();
}

void TQRCustomLabel::SetAutoSize(bool value)
{
    FAutoSize = value;
    AdjustSize();
}

int TQRCustomLabel::TextWidth(const QString &text) const
{
    QFontMetricsF fm(FFont, ReportPixelDevice());
    return int(std::ceil(fm.horizontalAdvance(text)));
}

int TQRCustomLabel::LineHeight() const
{
    QFontMetricsF fm(FFont, ReportPixelDevice());
    return int(std::ceil(fm.height()));
}

void TQRCustomLabel::PaintControl(TQRPaintContext &ctx, const QRectF &Rect)
{
    const QString text = PrintText(ctx);
    QRectF r = Rect;
    const QFontMetricsF fm(FFont, ReportPixelDevice());
    const double textWidth = text.isEmpty() ? 0 : fm.horizontalAdvance(text);
    if (FAutoSize) {
        r.setWidth(std::ceil(textWidth));
        r.setHeight(std::max(r.height(), std::ceil(fm.height())));
    }
    const QRectF dev = ctx.ToDevice(r);
    QPainter *p = ctx.Painter;
    if (FColor.alpha() != 0)
        p->fillRect(dev, FColor);
    if (text.isEmpty())
        return;
    p->save();
    p->setFont(FFont);
    p->setPen(FFontColor);
    // The rectangle is the control's: text taller or wider than it is cut off,
    // as on the designed form. Only then is a clip set: a clip per text would
    // cost a clipping path per label in a PDF of many pages.
    if (textWidth > r.width() + 0.5 || fm.height() > r.height() + 0.5)
        p->setClipRect(dev, Qt::IntersectClip);
    p->drawText(dev, int(ToQt(FAlignment) | Qt::AlignTop | Qt::TextSingleLine | Qt::TextDontClip), text);
    p->restore();
}

TQRLabel::TQRLabel(TComponent *AOwner) : TQRCustomLabel(AOwner) {}

void TQRLabel::SetCaption(const QString &value)
{
    FCaption = value;
    AdjustSize();
}

QString TQRLabel::PrintText(const TQRPaintContext &) const
{
    return FCaption;
}

void TQRLabel::AdjustSize()
{
    if (!AutoSize())
        return;
    SetWidth(TextWidth(FCaption));
    const int lineHeight = LineHeight();
    if (Height() < lineHeight)
        SetHeight(lineHeight);
}

} // namespace qmv
