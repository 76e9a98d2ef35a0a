#pragma once
// Resources of the package module: its string table and its cursor images.
// They become visible to LoadStr and LoadCursorResource when the package
// starts (packagestartup.h), once per process.
#include <QImage>
#include <QPoint>
#include <QString>

class QCursor;

namespace qmv::package {

// Numbers of the package's strings.
constexpr int SDeleteItemQuestion = 37201;
constexpr int SSmartLoadQuestion = 37202;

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

// Puts the string table of the package into the process string resources.
void RegisterPackageStrings();

// The cursor resource of that name; raises EResNotFound for an unknown name.
// Works without a GUI application (the images are QImages).
TCursorResource LoadCursorResource(const QString &Name);

// The cursor made from a resource; needs a QGuiApplication.
QCursor CursorFromResource(const TCursorResource &Resource);

} // namespace qmv::package
