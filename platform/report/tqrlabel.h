#pragma once
// TQRCustomLabel: a printable that prints one line of text; TQRLabel prints its
// Caption. Subclasses (TQRDBText, TQRSysData) supply the text per print.
//
// Fonts are ordinary QFonts, sized in points, so they print at their physical
// size on every device. The default font is DejaVu Sans 10 pt, a family every
// build machine and PDF viewer here has. With AutoSize set, the control prints
// as wide as its text (Left stays, Width follows the text) and at least as
// tall as a line of its font; without it, the text is aligned within Width
// and clipped to the control's rectangle.
#include "platform/db/tfield.h" // TAlignment
#include "platform/report/tqrprintable.h"

#include <QColor>
#include <QFont>
#include <QString>

namespace qmv {

class TQRCustomLabel : public TQRPrintable
{
public:
    explicit TQRCustomLabel(TComponent *AOwner = nullptr);

    QFont Font() const { return FFont; }
    void SetFont(const QFont &value);
    QColor FontColor() const { return FFontColor; } // the text's colour
    void SetFontColor(const QColor &value) { FFontColor = value; }
    QColor Color() const { return FColor; } // background; transparent by default
    void SetColor(const QColor &value) { FColor = value; }
    TAlignment Alignment() const { return FAlignment; }
    void SetAlignment(TAlignment value) { FAlignment = value; }
    bool AutoSize() const { return FAutoSize; }
    void SetAutoSize(bool value);

    // Width of text in this control's font, in report pixels.
    int TextWidth(const QString &text) const;
    int LineHeight() const; // of the font, in report pixels
    // The text the control prints in the given run state.
    virtual QString PrintText(const TQRPaintContext &ctx) const = 0;

    static QFont DefaultFont();

protected:
    void PaintControl(TQRPaintContext &ctx, const QRectF &Rect) override;
    // Called when the text, the font or AutoSize changed outside a print.
    virtual void AdjustSize() {}

private:
    QFont FFont;
    QColor FFontColor = Qt::black;
    QColor FColor = Qt::transparent;
    TAlignment FAlignment = taLeftJustify;
    bool FAutoSize = true;
};

class TQRLabel : public TQRCustomLabel
{
public:
    explicit TQRLabel(TComponent *AOwner = nullptr);

    QString Caption() const { return FCaption; }
    void SetCaption(const QString &value); // with AutoSize, Width follows at once

    QString PrintText(const TQRPaintContext &ctx) const override;

protected:
    void AdjustSize() override;

private:
    QString FCaption;
};

} // namespace qmv
