#pragma once
// TCustomImageList: a list of equally sized images addressed by index, drawn
// by the tree view for node images and state images.
#include "platform/core/tcomponent.h"

#include <QList>
#include <QPixmap>

namespace qmv {

class TCanvas;

class TCustomImageList : public TComponent
{
public:
    explicit TCustomImageList(TComponent *AOwner = nullptr, int AWidth = 16, int AHeight = 16);

    int Width() const { return FWidth; }
    int Height() const { return FHeight; }
    void SetSize(int AWidth, int AHeight); // clears the list when the size changes
    int Count() const { return int(FImages.size()); }
    // Adds an image scaled to the list's size; answers its index.
    int Add(const QPixmap &Image);
    int AddColor(const QColor &Color); // a filled square, handy for tests and palettes
    void Delete(int Index);            // raises EListError for a bad index
    void Clear();
    QPixmap GetImage(int Index) const; // null for a bad index
    // Draws image Index with its top left at (X, Y); nothing for a bad index.
    void Draw(TCanvas *Canvas, int X, int Y, int Index, bool Enabled = true) const;

    TNotifyEvent OnChange;

private:
    void Changed();
    int FWidth;
    int FHeight;
    QList<QPixmap> FImages;
};

} // namespace qmv
