#pragma once
// The palette images of the package's components: 24 by 24 pixels in the 16
// colours of the classic palette, one per component class, named after the
// class in capitals (TAUTOTREEVIEW, TDBTREEVIEW, ...). The report band has
// none. They are drawn when first asked for, so no image file ships.
#include <QImage>
#include <QString>
#include <QStringList>

namespace qmv::package {

// Names of the palette images in registration order.
QStringList PaletteImageNames();

// The image of that name (case-insensitive); a null image for an unknown one.
// Needs no GUI application.
QImage PaletteImage(const QString &Name);

// Hands every palette image to the designer's bitmap resources.
void RegisterPaletteImages();

} // namespace qmv::package
