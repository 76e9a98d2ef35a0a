/*
 * Turns a cursor drawn as text into two 1-bit images and hands out the unit's delete question.
 * LoadCursorResource matches a name and has cursorFromArt paint the art into a TCursorResource,
 * which CursorFromResource then converts to a QCursor. Keeping that last step apart confines the
 * pixmap work to it. RegisterStrings is independent of the cursor path and keeps the only state, a
 * function-local flag.
 */
#include "autotree/autotreeresources.h"

#include "platform/core/exceptions.h"
#include "platform/core/resources.h"

#include <QBitmap>
#include <QCursor>

#include <array>
#include <string_view>

namespace qmv::autotree {

namespace {

// The copy cursor, 32 by 32 with its hot spot at the arrow's tip (0, 0): the
// drag arrow, a page below it and a boxed plus at the page's lower right.
// 'X' black, '-' white, '.' transparent.
constexpr std::array<std::string_view, 32> dragCopyArt = {
    "X...............................", "XX..............................", "X-X.............................",
    "X--X............................", "X---X...........................", "X----X..........................",
    "X-----X.........................", "X------X........................", "X-------X.......................",
    "X--------X......................", "X-----XXXXX.....................", "X--X--X.........................",
    "X-X.X--X........................", "XX..X--X........................", "X....X--X.......................",
    ".....X--X.......................", "......XX........................", "................................",
    "...XXXXXXXXXXXX.................", "...X----------X.................", "...X----------X.................",
    "...X-XXXXXXXX-X.................", "...X----------X.................", "...X-XXXXXXXXXXXXXXXX...........",
    "...X--------X-------X...........", "...X-XXXXXXXX---X---X...........", "...X--------X---X---X...........",
    "...X--------X-XXXXX-X...........", "...X--------X---X---X...........", "...XXXXXXXXXX---X---X...........",
    "............X-------X...........", "............XXXXXXXXX...........",
};

// The first row sets the width, so Rows must be at least 1 and each row must be as long as row 0.
template <std::size_t Rows>
TCursorResource cursorFromArt(const std::array<std::string_view, Rows> &art, QPoint hotSpot)
{
    const int height = int(Rows);
    const int width = int(art[0].size());
    TCursorResource r;
    r.Bitmap = QImage(width, height, QImage::Format_MonoLSB);
    r.Mask = QImage(width, height, QImage::Format_MonoLSB);
    // Index 0 is white and index 1 black, which is what QBitmap::fromImage maps
    // to "clear" and "set".
    for (QImage *img : {&r.Bitmap, &r.Mask}) {
        img->setColorCount(2);
        img->setColor(0, qRgb(255, 255, 255));
        img->setColor(1, qRgb(0, 0, 0));
        // A QImage built from a size starts with undefined pixels; clearing both leaves every '.'
        // transparent without a branch for it in the loop below.
        img->fill(0);
    }
    for (int y = 0; y < height; ++y) {
        Q_ASSERT(int(art[y].size()) == width);
        for (int x = 0; x < width; ++x) {
            const char c = art[y][x];
            // Row 2, "X-X.", gives Mask 1110 and Bitmap 1010: black, white, black, transparent.
            if (c == 'X' || c == '-')
                r.Mask.setPixel(x, y, 1);
            if (c == 'X')
                r.Bitmap.setPixel(x, y, 1);
        }
    }
    r.HotSpot = hotSpot;
    return r;
}

} // namespace

void RegisterStrings()
{
    // The static's initialiser runs on the first call only, even with concurrent callers. If it
    // throws, the flag stays unset and the next call tries again.
    static const bool registered = [] {
        RegisterStringTable({{SDeleteItemQuestion, QStringLiteral("Do you want to delete the item")}});
        return true;
    }();
    Q_UNUSED(registered);
}

TCursorResource LoadCursorResource(const QString &Name)
{
    // Case is ignored, so "autotreedragcopy" matches too. Each call paints fresh images.
    if (Name.compare(QLatin1String(DragCopyCursorName), Qt::CaseInsensitive) == 0)
        return cursorFromArt(dragCopyArt, QPoint(0, 0));
    throw EResNotFound(QStringLiteral("Resource %1 not found").arg(Name));
}

QCursor CursorFromResource(const TCursorResource &Resource)
{
    // The order matters: with the two swapped, a white pixel (Bitmap 0, Mask 1) would become set
    // but unmasked, which is no longer white.
    return QCursor(QBitmap::fromImage(Resource.Bitmap), QBitmap::fromImage(Resource.Mask), Resource.HotSpot.x(),
                   Resource.HotSpot.y());
}

} // namespace qmv::autotree
