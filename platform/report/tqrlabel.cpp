#include "platform/report/tqrlabel.h"

#include <QFontMetricsF>
#include <QImage>
#include <QPainter>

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
    case taRightJustify:
        return Qt::AlignRight;
    case taCenter:
        return Qt::AlignHCenter;
    case taLeftJustify:
        break;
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

void TQRCustomLabel::PaintControl(TQRPaintContext &ctx, const QRectF &Rect)
{
    const QString text = PrintText(ctx);
    QRectF r = Rect;
    if (FAutoSize)
        r.setWidth(TextWidth(text));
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
    // as on the designed form.
    p->setClipRect(dev, Qt::IntersectClip);
    p->drawText(dev, int(ToQt(FAlignment) | Qt::AlignTop | Qt::TextSingleLine), text);
    p->restore();
}

TQRLabel::TQRLabel(TComponent *AOwner) : TQRCustomLabel(AOwner) {}

void TQRLabel::SetCaption(const QString &value)
{
    FCaption = value;
    AdjustSize();
}

QString TQRLabel::PrintText(const TQRPaintContext &) const { return FCaption; }

void TQRLabel::AdjustSize()
{
    if (AutoSize())
        SetWidth(TextWidth(FCaption));
}

} // namespace qmv
