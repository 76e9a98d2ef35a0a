#pragma once
// Resources of the auto tree views: the delete question and the copy cursor's
// image. The unit's start-up (autotree::InitializeUnit) puts the string into
// the string resources and registers the cursor, once per process.
#include <QImage>
#include <QPoint>
#include <QString>

class QCursor;

namespace qmv::autotree {

// Number of the question the Delete key asks (the item's text follows it).
constexpr int SDeleteItemQuestion = 37201;

// Name of the copy cursor resource shown while a dropped subtree would be copied.
inline constexpr const char *DragCopyCursorName = "AUTOTREEDRAGCOPY";

// A monochrome cursor: Bitmap and Mask are 1-bit images of the same size. A
// pixel is black where both are set, white where only Mask is set, and
// transparent where Mask is clear (the convention of QCursor(QBitmap, QBitmap)).
struct TCursorResource
{
    QImage Bitmap;
    QImage Mask;
    QPoint HotSpot;
};

// Puts the unit's strings into the process string resources. Once per
// process: later calls do nothing.
void RegisterStrings();

// The cursor resource of that name; raises EResNotFound for an unknown name.
// Works without a GUI application (the images are QImages).
TCursorResource LoadCursorResource(const QString &Name);

// The cursor made from a resource; needs a QGuiApplication.
QCursor CursorFromResource(const TCursorResource &Resource);

} // namespace qmv::autotree
