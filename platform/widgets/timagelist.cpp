/*
 * Stores pixmaps of one common size and paints them by index onto a canvas. Images are brought to
 * that size when added, and a change of size drops them all. Calls that alter the list end in
 * Changed, which raises OnChange.
 */
#include "platform/widgets/timagelist.h"

#include "platform/core/exceptions.h"
#include "platform/widgets/tcanvas.h"

#include <QApplication>
#include <QStyle>
#include <QStyleOption>

namespace qmv {

TCustomImageList::TCustomImageList(TComponent *AOwner, int AWidth, int AHeight)
    : TComponent(AOwner), FWidth(AWidth), FHeight(AHeight)
{}

void TCustomImageList::SetSize(int AWidth, int AHeight)
{
    if (AWidth == FWidth && AHeight == FHeight)
        return;
    FWidth = AWidth;
    FHeight = AHeight;
    FImages.clear();
    Changed();
}

int TCustomImageList::Add(const QPixmap &Image)
{
    // An image of another shape is stretched, not padded: 32 x 16 becomes 16 x 16 in a list of the
    // default size.
    FImages.append(Image.size() == QSize(FWidth, FHeight)
                       ? Image
                       : Image.scaled(FWidth, FHeight, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
    Changed();
    return int(FImages.size()) - 1;
}

int TCustomImageList::AddColor(const QColor &Color)
{
    QPixmap p(FWidth, FHeight);
    p.fill(Color);
    return Add(p);
}

void TCustomImageList::Delete(int Index)
{
    if (Index < 0 || Index >= FImages.size())
        throw EListError(QStringLiteral("Image index out of range (%1)").arg(Index));
    // Later images move down by one, so an index held elsewhere, such as a node's ImageIndex, then
    // means another image.
    FImages.removeAt(Index);
    Changed();
}

void TCustomImageList::Clear()
{
    FImages.clear();
    Changed();
}

QPixmap TCustomImageList::GetImage(int Index) const
{
    return Index >= 0 && Index < FImages.size() ? FImages.at(Index) : QPixmap();
}

void TCustomImageList::Draw(TCanvas *Canvas, int X, int Y, int Index, bool Enabled) const
{
    if (!Canvas || !Canvas->Painter() || Index < 0 || Index >= FImages.size())
        return;
    if (Enabled) {
        Canvas->Draw(X, Y, FImages.at(Index));
        return;
    }
    // The application's style makes the disabled look from the palette in opt; it is made anew at
    // each call and not kept.
    QStyleOption opt;
    opt.palette = QApplication::palette();
    Canvas->Draw(X, Y, QApplication::style()->generatedIconPixmap(QIcon::Disabled, FImages.at(Index), &opt));
}

void TCustomImageList::Changed()
{
    if (OnChange)
        OnChange(this);
}

} // namespace qmv
