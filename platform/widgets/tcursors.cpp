/*
 * Turns cursor numbers into Qt cursors. A lookup tries the shared table first and then a fixed
 * mapping, so a registered cursor takes the place of the built-in one with its number. The drag
 * and no-drop shapes are drawn on first request and kept in that same table, which registration
 * and the registered test also use.
 */
#include "platform/widgets/tcursors.h"

#include <QHash>
#include <QPainter>
#include <QPixmap>

namespace qmv {

namespace {
QHash<int, QCursor> &registry()
{
    // Built on the first call, so it exists whichever caller comes first.
    static QHash<int, QCursor> r;
    return r;
}

// The drag cursors have no Qt shape; they are drawn once: an arrow with a
// small page (drag) or a crossed circle (no drop).
QCursor drawnCursor(TCursor c)
{
    QPixmap pm(32, 32);
    // A new pixmap holds undefined pixels; whatever the shape leaves uncovered must start
    // transparent.
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setPen(Qt::black);
    p.setBrush(Qt::white);
    const QPoint arrow[] = {{0, 0}, {0, 15}, {4, 11}, {7, 17}, {9, 16}, {6, 10}, {11, 10}};
    p.drawPolygon(arrow, 7);
    if (c == crNoDrop || c == crNo) {
        p.setPen(QPen(Qt::black, 2));
        p.drawEllipse(QRect(12, 12, 14, 14));
        p.drawLine(14, 24, 24, 14);
    } else {
        p.drawRect(QRect(10, 18, 10, 8));
        if (c == crMultiDrag)
            p.drawRect(QRect(13, 21, 10, 8));
    }
    // Painting has to end before the pixmap is handed on. The hot spot (0, 0) is the arrow's tip,
    // the polygon's first point.
    p.end();
    return QCursor(pm, 0, 0);
}
} // namespace

QCursor CursorToQCursor(TCursor Cursor)
{
    auto &r = registry();
    auto it = r.constFind(Cursor);
    if (it != r.constEnd())
        return *it;
    switch (Cursor) {
    case crNone: return QCursor(Qt::BlankCursor);
    case crCross: return QCursor(Qt::CrossCursor);
    case crIBeam: return QCursor(Qt::IBeamCursor);
    case crSizeNESW: return QCursor(Qt::SizeBDiagCursor);
    case crSizeNS: return QCursor(Qt::SizeVerCursor);
    case crSizeNWSE: return QCursor(Qt::SizeFDiagCursor);
    case crSizeWE: return QCursor(Qt::SizeHorCursor);
    case crUpArrow: return QCursor(Qt::UpArrowCursor);
    case crHourGlass:
    case crSQLWait: return QCursor(Qt::WaitCursor);
    case crDrag:
    case crNoDrop:
    case crMultiDrag:
    case crNo: {
        const QCursor drawn = drawnCursor(Cursor);
        // Later calls find it in the table and skip the drawing; from here on IsCursorRegistered
        // answers true for this number.
        r.insert(Cursor, drawn);
        return drawn;
    }
    case crHSplit: return QCursor(Qt::SplitHCursor);
    case crVSplit: return QCursor(Qt::SplitVCursor);
    case crAppStart: return QCursor(Qt::BusyCursor);
    case crHelp: return QCursor(Qt::WhatsThisCursor);
    case crHandPoint: return QCursor(Qt::PointingHandCursor);
    case crSizeAll: return QCursor(Qt::SizeAllCursor);
    default: return QCursor(Qt::ArrowCursor);
    }
}

void RegisterCursor(TCursor Cursor, const QCursor &Shape)
{
    registry().insert(Cursor, Shape);
}

bool IsCursorRegistered(TCursor Cursor)
{
    return registry().contains(Cursor);
}

} // namespace qmv
