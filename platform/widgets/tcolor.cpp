/*
 * Turns TColor values into QColor and back. ColorToQColor is the central step: it sorts a value
 * into system colour, special value or plain RGB, and ColorToRGB builds on it. System colours are
 * looked up in the application palette on each call, so a result kept by a caller does not follow
 * later palette changes.
 */
#include "platform/widgets/tcolor.h"

#include <QGuiApplication>
#include <QPalette>

namespace qmv {

namespace {
// Several numbers share a palette role, and numbers outside 0 to 24 give black. Where a group such
// as Active or Disabled is named, the colour does not depend on the palette's current group.
QColor systemColor(int n)
{
    const QPalette pal = QGuiApplication::palette();
    switch (n) {
    case 0: return pal.color(QPalette::Button);                            // scroll bar
    case 1: return pal.color(QPalette::Window);                            // desktop
    case 2: return pal.color(QPalette::Active, QPalette::Highlight);       // active caption
    case 3: return pal.color(QPalette::Inactive, QPalette::Highlight);     // inactive caption
    case 4: return pal.color(QPalette::Window);                            // menu
    case 5: return pal.color(QPalette::Base);                              // window
    case 6: return pal.color(QPalette::Shadow);                            // window frame
    case 7: return pal.color(QPalette::WindowText);                        // menu text
    case 8: return pal.color(QPalette::Text);                              // window text
    case 9: return pal.color(QPalette::Active, QPalette::HighlightedText); // caption text
    case 10:
    case 11: return pal.color(QPalette::Button); // borders
    case 12: return pal.color(QPalette::Dark);   // app work space
    case 13: return pal.color(QPalette::Active, QPalette::Highlight);
    case 14: return pal.color(QPalette::Active, QPalette::HighlightedText);
    case 15: return pal.color(QPalette::Button);                   // button face
    case 16: return pal.color(QPalette::Dark);                     // button shadow
    case 17: return pal.color(QPalette::Disabled, QPalette::Text); // gray text
    case 18: return pal.color(QPalette::ButtonText);
    case 19: return pal.color(QPalette::Inactive, QPalette::HighlightedText);
    case 20: return pal.color(QPalette::Light); // button highlight
    case 21: return pal.color(QPalette::Shadow);
    case 22: return pal.color(QPalette::Midlight);
    case 23: return pal.color(QPalette::ToolTipText);
    case 24: return pal.color(QPalette::ToolTipBase);
    default: return QColor(Qt::black);
    }
}
} // namespace

// Red is in the low byte, so 0x0000FF gives QColor(255, 0, 0). The top byte is ignored.
QColor RGBToQColor(std::uint32_t rgb)
{
    return QColor(GetRValue(rgb), GetGValue(rgb), GetBValue(rgb));
}

QColor ColorToQColor(TColor Color)
{
    const auto u = std::uint32_t(Color);
    // The high bit marks a system colour: clBtnFace is 0x8000000F, so its low byte 15 selects the
    // Button role.
    if (u & 0x80000000u)
        return systemColor(int(u & 0xFF));
    // This must come before the mask below, which would turn clNone (0x1FFFFFFF) into white.
    if (Color == clNone || Color == clDefault)
        return QColor(Qt::black);
    return RGBToQColor(u & 0xFFFFFFu);
}

std::uint32_t ColorToRGB(TColor Color)
{
    const QColor c = ColorToQColor(Color);
    return std::uint32_t(RGBColor(c.red(), c.green(), c.blue()));
}

// Alpha is dropped, and the result fits in 24 bits, so it is never taken for a system colour.
TColor QColorToColor(const QColor &Color)
{
    return RGBColor(Color.red(), Color.green(), Color.blue());
}

} // namespace qmv
