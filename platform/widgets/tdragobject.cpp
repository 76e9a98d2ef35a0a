/*
 * Supplies the default behaviour of drag objects and the floating picture that can accompany a
 * drag. The base object answers with fixed cursors and no images, while the control's object
 * forwards cursor, images and the end of the drag to the source control for as long as that
 * exists. The image list needs SetDragImage before BeginDrag; DragMove then has an effect until
 * EndDrag.
 */
#include "platform/widgets/tdragobject.h"

#include "platform/widgets/tcontrol.h"

#include <QLabel>

namespace qmv {

// ---- TDragObject -------------------------------------------------------------

TDragObject::~TDragObject() = default;

void TDragObject::Finished(TObject *, int, int, bool) {}

TCursor TDragObject::GetDragCursor(bool Accepted, int, int)
{
    return Accepted ? crDrag : crNoDrop;
}

TDragImageList *TDragObject::GetDragImages()
{
    return nullptr;
}

// FreeAfterDrag is not copied, because who deletes an object is settled for each object
// separately.
void TDragObject::Assign(TDragObject *Source)
{
    if (!Source || Source == this)
        return;
    DragPos = Source->DragPos;
    DragTargetPos = Source->DragTargetPos;
    DragTarget = Source->DragTarget;
    Cancelling = Source->Cancelling;
    Dropped = Source->Dropped;
}

// The address serves as the unique part, padded to full pointer width: on a 64-bit system address
// 0x7f20 gives DragObject0000000000007f20.
QString TDragObject::GetName()
{
    return QStringLiteral("DragObject%1").arg(quintptr(this), int(sizeof(quintptr) * 2), 16, QLatin1Char('0'));
}

void TDragObject::HideDragImage()
{
    if (TDragImageList *images = GetDragImages())
        images->HideDragImage();
}

quintptr TDragObject::Instance()
{
    return 0;
}

void TDragObject::ShowDragImage()
{
    if (TDragImageList *images = GetDragImages())
        images->ShowDragImage();
}

// ---- TDragControlObject ------------------------------------------------------

TDragControlObject::TDragControlObject(TControl *AControl) : FControl(AControl) {}

void TDragControlObject::Finished(TObject *Target, int X, int Y, bool Accepted)
{
    if (!Accepted)
        Target = nullptr;
    EndDrag(Target, X, Y);
}

TCursor TDragControlObject::GetDragCursor(bool Accepted, int, int)
{
    if (!Accepted)
        return crNoDrop;
    return FControl ? FControl->GetDragCursor() : crDrag;
}

// The cast goes sideways from TControl to the mix-in, so it finds images only if the control's
// class also derives from TDragImageSource; a destroyed control gives none.
TDragImageList *TDragControlObject::GetDragImages()
{
    if (auto *source = dynamic_cast<TDragImageSource *>(FControl.data()))
        return source->GetDragImages();
    return nullptr;
}

void TDragControlObject::Assign(TDragObject *Source)
{
    TDragObject::Assign(Source);
    if (auto *c = dynamic_cast<TDragControlObject *>(Source))
        FControl = c->FControl;
}

void TDragControlObject::HideDragImage()
{
    TDragObject::HideDragImage();
}

void TDragControlObject::ShowDragImage()
{
    TDragObject::ShowDragImage();
}

// The drop handler may have destroyed the source, in which case nobody is told.
void TDragControlObject::EndDrag(TObject *Target, int X, int Y)
{
    if (FControl)
        FControl->DoEndDrag(Target, X, Y);
}

// ---- TDragImageList ----------------------------------------------------------

TDragImageList::TDragImageList(TComponent *AOwner, int AWidth, int AHeight) : TCustomImageList(AOwner, AWidth, AHeight)
{}

TDragImageList::~TDragImageList()
{
    delete FWindow;
}

// A rejected index leaves the earlier choice in place. During a drag the new picture appears at
// once, but a new hot spot takes effect at the next Place.
bool TDragImageList::SetDragImage(int Index, int HotSpotX, int HotSpotY)
{
    if (Index < 0 || Index >= Count())
        return false;
    FDragIndex = Index;
    FHotSpot = TPoint{HotSpotX, HotSpotY};
    if (FWindow)
        FWindow->setPixmap(GetImage(FDragIndex));
    return true;
}

// The index is checked again because the list may have shrunk since SetDragImage. The window is
// made on first use and kept for later drags.
bool TDragImageList::BeginDrag(const TPoint &Pos)
{
    if (FDragIndex < 0 || FDragIndex >= Count())
        return false;
    if (!FWindow) {
        // A window of its own, above the others, that never takes the input
        // or the activation: the drag must keep finding the control under
        // the pointer, not the image.
        FWindow = new QLabel(nullptr, Qt::ToolTip | Qt::FramelessWindowHint | Qt::WindowTransparentForInput
                                          | Qt::WindowDoesNotAcceptFocus);
        FWindow->setAttribute(Qt::WA_ShowWithoutActivating);
        FWindow->setAttribute(Qt::WA_TransparentForMouseEvents);
        FWindow->setProperty("qmvDragImage", true);
    }
    FWindow->setPixmap(GetImage(FDragIndex));
    FWindow->resize(Width(), Height());
    FDragging = true;
    FHidden = false;
    FPos = Pos;
    Place();
    FWindow->show();
    return true;
}

// The position is recorded even while the image is hidden, so ShowDragImage brings it back at the
// current point.
bool TDragImageList::DragMove(const TPoint &Pos)
{
    if (!FDragging)
        return false;
    FPos = Pos;
    Place();
    return true;
}

void TDragImageList::EndDrag()
{
    FDragging = false;
    FHidden = false;
    if (FWindow)
        FWindow->hide();
}

void TDragImageList::HideDragImage()
{
    FHidden = true;
    if (FWindow)
        FWindow->hide();
}

void TDragImageList::ShowDragImage()
{
    FHidden = false;
    if (FWindow && FDragging) {
        Place();
        FWindow->show();
    }
}

bool TDragImageList::DragImageVisible() const
{
    return FWindow && FDragging && !FHidden && FWindow->isVisible();
}

// Shifts the window so that the hot spot lies on the pointer: a position of (300, 200) with hot
// spot (8, 8) puts the corner at (292, 192).
void TDragImageList::Place()
{
    if (FWindow)
        FWindow->move(FPos.X - FHotSpot.X, FPos.Y - FHotSpot.Y);
}

} // namespace qmv
