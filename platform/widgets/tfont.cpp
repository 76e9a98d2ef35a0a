/*
 * Keeps a font's name, point size, style and colour and converts them to and from QFont. The
 * setters and Assign store a value only when it differs and then report through Changed, so
 * OnChange stays quiet for equal values. Pixel heights are not stored: they are worked out from
 * the point size and the primary screen's logical DPI.
 */
#include "platform/widgets/tfont.h"

#include <QGuiApplication>
#include <QScreen>
#include <cmath>

namespace qmv {

namespace {
double screenDpi()
{
    if (auto *s = QGuiApplication::primaryScreen())
        return s->logicalDotsPerInchY();
    return 96.0;
}
} // namespace

TFont::TFont()
{
    const QFont app = QGuiApplication::font();
    FName = app.family();
    // pointSize() is -1 for a font set in pixels; 8 points are used then.
    FSize = app.pointSize() > 0 ? app.pointSize() : 8;
}

// OnChange is not copied, so a copy starts without a handler.
TFont::TFont(const TFont &other)
    : TObject(), FName(other.FName), FSize(other.FSize), FStyle(other.FStyle), FColor(other.FColor)
{}

TFont &TFont::operator=(const TFont &other)
{
    Assign(other);
    return *this;
}

void TFont::Assign(const TFont &Source)
{
    if (&Source == this || *this == Source)
        return;
    FName = Source.FName;
    FSize = Source.FSize;
    FStyle = Source.FStyle;
    FColor = Source.FColor;
    Changed();
}

bool TFont::operator==(const TFont &o) const
{
    return FName == o.FName && FSize == o.FSize && FStyle == o.FStyle && FColor == o.FColor;
}

void TFont::SetName(const QString &Value)
{
    if (Value == FName)
        return;
    FName = Value;
    Changed();
}

void TFont::SetSize(int Value)
{
    if (Value == FSize)
        return;
    FSize = Value;
    Changed();
}

int TFont::Height() const
{
    // At 96 dpi, size 8 gives 8 * 96 / 72 = 10.67, so -11; SetHeight(-11) turns 8.25 points back
    // into 8.
    return -int(std::lround(FSize * screenDpi() / 72.0));
}

void TFont::SetHeight(int Value)
{
    SetSize(int(std::lround(std::abs(Value) * 72.0 / screenDpi())));
}

void TFont::SetStyle(TFontStyles Value)
{
    if (Value == FStyle)
        return;
    FStyle = Value;
    Changed();
}

void TFont::SetColor(TColor Value)
{
    if (Value == FColor)
        return;
    FColor = Value;
    Changed();
}

QFont TFont::ToQFont() const
{
    QFont f(FName);
    if (FSize > 0)
        f.setPointSize(FSize);
    f.setBold(FStyle.Contains(fsBold));
    f.setItalic(FStyle.Contains(fsItalic));
    f.setUnderline(FStyle.Contains(fsUnderline));
    f.setStrikeOut(FStyle.Contains(fsStrikeOut));
    return f;
}

void TFont::FromQFont(const QFont &Font)
{
    // Changes are collected in a copy and assigned together, so OnChange runs at most once; a font
    // with neither size set keeps the old size.
    TFont t(*this);
    t.FName = Font.family();
    if (Font.pointSize() > 0)
        t.FSize = Font.pointSize();
    else if (Font.pixelSize() > 0)
        t.FSize = int(std::lround(Font.pixelSize() * 72.0 / screenDpi()));
    TFontStyles s;
    if (Font.bold())
        s += fsBold;
    if (Font.italic())
        s += fsItalic;
    if (Font.underline())
        s += fsUnderline;
    if (Font.strikeOut())
        s += fsStrikeOut;
    t.FStyle = s;
    Assign(t);
}

void TFont::Changed()
{
    if (OnChange)
        OnChange(this);
}

} // namespace qmv
