/*
 * Paints the palette bitmaps in code instead of loading them. PaletteImage capitalises the name
 * and render picks the branch for it, which layers shared pieces (tree, edit, key, cylinder) on a
 * 24 by 24 canvas and then reduces the result to the 16 colour table. Later pieces cover earlier
 * ones, and the pieces leave their pen and brush set in the painter, so the order of calls within
 * a branch matters. Registration walks the name list and hands each finished image to the
 * designer.
 */
#include "package/paletteimages.h"

#include "platform/design/designintf.h"

#include <QPainter>
#include <QPainterPath>
#include <QVector>

namespace qmv::package {

namespace {

// The 16 colours every palette image is reduced to.
QList<QRgb> classicColours()
{
    // A colour's position here becomes its pixel value in the indexed image: silver is 7 and white
    // is 15.
    return {qRgb(0, 0, 0),       qRgb(128, 0, 0),   qRgb(0, 128, 0),   qRgb(128, 128, 0),
            qRgb(0, 0, 128),     qRgb(128, 0, 128), qRgb(0, 128, 128), qRgb(192, 192, 192),
            qRgb(128, 128, 128), qRgb(255, 0, 0),   qRgb(0, 255, 0),   qRgb(255, 255, 0),
            qRgb(0, 0, 255),     qRgb(255, 0, 255), qRgb(0, 255, 255), qRgb(255, 255, 255)};
}

// Each of these is also in classicColours, so the final reduction keeps it exactly.
const QColor black(0, 0, 0), navy(0, 0, 128), teal(0, 128, 128), grey(128, 128, 128), silver(192, 192, 192),
    white(255, 255, 255), yellow(255, 255, 0), olive(128, 128, 0), maroon(128, 0, 0), green(0, 128, 0);

// A small tree: root box at (x, y), two children below it, the second with a child.
void drawTree(QPainter &p, int x, int y)
{
    // The connecting lines come first, so that the boxes cover their ends.
    p.setPen(grey);
    p.drawLine(x + 1, y + 3, x + 1, y + 13);
    p.drawLine(x + 1, y + 8, x + 4, y + 8);
    p.drawLine(x + 1, y + 13, x + 4, y + 13);
    p.drawLine(x + 6, y + 15, x + 6, y + 17);
    p.drawLine(x + 6, y + 17, x + 9, y + 17);
    p.setPen(black);
    // Fill and outline cover the same pixels: a one-pixel pen reaches one past the given size, so
    // drawRect with 3 by 2 outlines the 4 by 3 box. The painter must still have no brush here, or
    // drawRect would paint over the fill.
    p.fillRect(x, y, 4, 3, yellow);
    p.drawRect(x, y, 3, 2);
    p.fillRect(x + 5, y + 7, 4, 3, white);
    p.drawRect(x + 5, y + 7, 3, 2);
    p.fillRect(x + 5, y + 12, 4, 3, yellow);
    p.drawRect(x + 5, y + 12, 3, 2);
    p.fillRect(x + 10, y + 16, 4, 3, white);
    p.drawRect(x + 10, y + 16, 3, 2);
}

// A database cylinder at the lower right, the mark of the data-aware ones.
void drawDatabase(QPainter &p)
{
    // Callers draw this last, because it leaves a brush set and has to lie on top of the tree.
    p.setPen(black);
    p.setBrush(teal);
    p.drawRect(16, 15, 7, 7);
    p.setBrush(silver);
    p.drawEllipse(16, 13, 7, 3);
    p.drawEllipse(16, 20, 7, 3);
    // Covers the inner outlines where the body and the two ellipses overlap (rows 16 to 20), so
    // that only the rims stay visible.
    p.fillRect(17, 16, 6, 5, teal);
    p.setPen(white);
    p.drawLine(18, 17, 18, 20);
}

// A single-line edit with its drop-down button along the top.
void drawEdit(QPainter &p)
{
    // Takes rows 0 to 7; the panes that render draws under it start at row 8.
    p.setPen(black);
    p.fillRect(0, 0, 24, 8, white);
    p.drawRect(0, 0, 23, 7);
    p.fillRect(17, 1, 6, 6, silver);
    p.drawLine(17, 1, 17, 6);
    // The arrow narrows around column 20: five pixels, then three, then one.
    p.drawLine(18, 3, 22, 3);
    p.drawLine(19, 4, 21, 4);
    p.drawPoint(20, 5);
    p.setPen(navy);
    p.drawLine(2, 4, 12, 4);
}

// A key, the mark of the lookups.
void drawKey(QPainter &p)
{
    p.setPen(olive);
    p.setBrush(yellow);
    p.drawEllipse(13, 10, 5, 5);
    p.drawLine(17, 13, 22, 13);
    p.drawLine(21, 13, 21, 15);
    p.drawLine(19, 13, 19, 14);
}

// Compares names exactly, so the caller must pass capitals.
QImage render(const QString &name)
{
    QImage argb(24, 24, QImage::Format_ARGB32);
    argb.fill(silver); // the palette's transparent colour: the lower left pixel
    QPainter p(&argb);
    if (name == QLatin1String("TAUTOTREEVIEW")) {
        // The fill covers pixels 1 to 22 and the frame 0 to 23, the whole canvas.
        p.fillRect(1, 1, 22, 22, white);
        p.setPen(grey);
        p.drawRect(0, 0, 23, 23);
        drawTree(p, 3, 2);
        p.setPen(maroon); // the drag arrow
        p.drawLine(15, 6, 21, 6);
        p.drawLine(19, 4, 21, 6);
        p.drawLine(19, 8, 21, 6);
    } else if (name == QLatin1String("TDBTREEVIEW")) {
        p.fillRect(1, 1, 22, 22, white);
        p.setPen(grey);
        p.drawRect(0, 0, 23, 23);
        drawTree(p, 3, 2);
        drawDatabase(p);
    } else if (name == QLatin1String("TTREEVIEWEDIT")) {
        drawEdit(p);
        p.fillRect(2, 8, 18, 15, white);
        p.setPen(grey);
        p.drawRect(2, 8, 17, 15);
        drawTree(p, 4, 9);
    } else if (name == QLatin1String("TDBTREEVIEWEDIT")) {
        drawEdit(p);
        // The pane ends at column 15 because the cylinder begins at 16; the plain edit's pane can
        // run to column 19.
        p.fillRect(2, 8, 14, 15, white);
        p.setPen(grey);
        p.drawRect(2, 8, 13, 15);
        drawTree(p, 3, 9);
        drawDatabase(p);
    } else if (name == QLatin1String("TLOOKUPTREEVIEW")) {
        drawEdit(p);
        // Narrower again, ending at column 13, where the key begins.
        p.fillRect(2, 8, 12, 15, white);
        p.setPen(grey);
        p.drawRect(2, 8, 11, 15);
        drawTree(p, 3, 9);
        drawKey(p);
    } else if (name == QLatin1String("TDBLOOKUPTREEVIEW")) {
        drawEdit(p);
        p.fillRect(2, 8, 12, 15, white);
        p.setPen(grey);
        p.drawRect(2, 8, 11, 15);
        drawTree(p, 3, 9);
        drawKey(p);
        drawDatabase(p);
    } else if (name == QLatin1String("TDBTREEPRINTDATASET")) {
        // A page with indented lines coming out of a printer.
        p.fillRect(4, 0, 14, 14, white);
        p.setPen(black);
        p.drawRect(4, 0, 13, 14);
        p.setPen(navy);
        p.drawLine(6, 3, 14, 3);
        p.drawLine(8, 6, 15, 6);
        p.drawLine(10, 9, 15, 9);
        p.drawLine(8, 12, 14, 12);
        p.setPen(black);
        // The brush is set only after the page's frame is drawn, which it would otherwise fill.
        // The printer body then covers the foot of the page, so the page seems to come out of it.
        p.setBrush(grey);
        p.drawRect(0, 13, 15, 7);
        p.fillRect(2, 15, 3, 2, green);
        drawDatabase(p);
    } else {
        // The painter was declared after the image, so it is destroyed first and never outlives
        // what it paints on.
        return {};
    }
    p.end();
    // Takes the closest table colour for each pixel without spreading the error, so flat areas
    // stay flat.
    return argb.convertToFormat(QImage::Format_Indexed8, classicColours(), Qt::ThresholdDither | Qt::AvoidDither);
}

} // namespace

// Each entry needs a branch of the same spelling in render; without one a null image would be
// registered under that name.
QStringList PaletteImageNames()
{
    return {QStringLiteral("TAUTOTREEVIEW"),      QStringLiteral("TDBTREEVIEW"),
            QStringLiteral("TTREEVIEWEDIT"),      QStringLiteral("TDBTREEVIEWEDIT"),
            QStringLiteral("TLOOKUPTREEVIEW"),    QStringLiteral("TDBLOOKUPTREEVIEW"),
            QStringLiteral("TDBTREEPRINTDATASET")};
}

QImage PaletteImage(const QString &Name)
{
    return render(Name.toUpper());
}

void RegisterPaletteImages()
{
    // Nothing is cached: each image is drawn anew here and on every PaletteImage call.
    for (const QString &name : PaletteImageNames())
        design::RegisterBitmapResource(name, PaletteImage(name));
}

} // namespace qmv::package
