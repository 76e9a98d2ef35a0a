#pragma once
// The in-process drag protocol: the drag object that travels with a drag,
// the object for a control being dragged, the image list a drag can show,
// and the CM_DRAG message record.
//
// CM_DRAG goes to the control under the pointer. WParam is the TDragMessage,
// LParam a TDragRec * (valid for the duration of the call). For dmDragMove a
// non-zero result accepts the drop. A handler may change WParam before it
// calls the inherited handling (a release over a control that refused it
// may go on as a drop): the base handling of every control reads WParam as it
// then stands and raises OnDragOver for dmDragEnter, dmDragLeave and
// dmDragMove (the result is its Accept) and OnDragDrop for dmDragDrop;
// dmDragCancel raises nothing.
//
// dmDragCancel comes for two different endings, told apart by Abandoned:
// the button was released over the control while it refused the drop
// (false), or the drag was given up (true: Escape, CancelDrag, EndDrag
// without a drop, the source control gone). A given-up drag must change
// nothing.
#include "platform/core/events.h"
#include "platform/widgets/messages.h"
#include "platform/widgets/tcursors.h"
#include "platform/widgets/timagelist.h"

#include <QPointer>
#include <QString>

class QLabel;

namespace qmv {

class TControl;
class TDragImageList;
class TDragObject;

enum TDragMessage { dmDragEnter, dmDragLeave, dmDragMove, dmDragDrop, dmDragCancel, dmFindTarget };

struct TDragRec
{
    TPoint Pos;                    // the pointer, screen coordinates
    TDragObject *Source = nullptr; // the running drag's object; not owned
    TControl *Target = nullptr;    // the control the message is sent to; not owned
    bool Abandoned = false;        // dmDragCancel only: the drag was given up, not released
};

// What travels with a drag. The drag manager keeps DragPos, DragTarget and
// DragTargetPos up to date while the drag runs.
//
// Ownership: an object the drag manager creates itself (no DoStartDrag
// handler supplied one) is deleted by it when the drag has ended. An object
// supplied by DoStartDrag or OnStartDrag belongs to whoever created it,
// unless its FreeAfterDrag is set: then the manager deletes it after
// Finished, on every way a drag ends.
class TDragObject : public TObject
{
public:
    TDragObject() = default;
    ~TDragObject() override;
    TDragObject(const TDragObject &) = delete;
    TDragObject &operator=(const TDragObject &) = delete;

    // Called once when the drag has ended: Target is the control that took
    // the drop (none when the drop was not accepted or the drag was
    // cancelled), X and Y the pointer in Target's client coordinates.
    virtual void Finished(TObject *Target, int X, int Y, bool Accepted);
    // The cursor shown while the pointer is at (X, Y), screen coordinates;
    // the base shows crDrag when accepted and crNoDrop otherwise.
    virtual TCursor GetDragCursor(bool Accepted, int X, int Y);
    virtual TDragImageList *GetDragImages(); // none by default
    // Copies the drag state (positions, target, flags) of Source.
    virtual void Assign(TDragObject *Source);
    // A name unique among the live drag objects of the process.
    virtual QString GetName();
    virtual void HideDragImage();
    // The module the drag's cursors are looked up in: 0, the process, whose
    // cursor table (TScreen::Cursors) is shared by every package.
    virtual quintptr Instance();
    virtual void ShowDragImage();

    TPoint DragPos;                 // screen coordinates
    TPoint DragTargetPos;           // client coordinates of DragTarget
    TControl *DragTarget = nullptr; // not owned; none while no control is under the pointer
    bool Cancelling = false;        // set while a cancelled drag is being finished
    bool Dropped = false;           // set once the drop was accepted
    bool FreeAfterDrag = false;     // see Ownership above
};

// The drag object of a control being dragged. Its cursor is the control's
// DragCursor when accepted; its images come from the control when the
// control is a TDragImageSource.
class TDragControlObject : public TDragObject
{
public:
    explicit TDragControlObject(TControl *AControl);

    TControl *Control() const { return FControl.data(); } // none once the control is gone

    void Finished(TObject *Target, int X, int Y, bool Accepted) override;
    TCursor GetDragCursor(bool Accepted, int X, int Y) override;
    TDragImageList *GetDragImages() override;
    void Assign(TDragObject *Source) override;
    void HideDragImage() override;
    void ShowDragImage() override;
    // Tells the control that its drag has ended (DoEndDrag, OnEndDrag).
    virtual void EndDrag(TObject *Target, int X, int Y);

private:
    QPointer<TControl> FControl;
};

// A control that offers drag images mixes this in; TDragControlObject asks
// it for the images of a drag that starts from it.
class TDragImageSource
{
public:
    virtual ~TDragImageSource() = default;
    virtual TDragImageList *GetDragImages() = 0;
};

// An image list whose image DragIndex follows the pointer while a drag runs,
// in a window of its own that takes no input and no activation. Hide and
// Show let a control repaint under the image without leaving traces.
class TDragImageList : public TCustomImageList
{
public:
    explicit TDragImageList(TComponent *AOwner = nullptr, int AWidth = 16, int AHeight = 16);
    ~TDragImageList() override;

    // The image that follows the pointer and the point of it that sits at
    // the pointer. False for an index outside the list.
    bool SetDragImage(int Index, int HotSpotX, int HotSpotY);
    int DragIndex() const { return FDragIndex; }
    TPoint DragHotspot() const { return FHotSpot; }

    // Called by the drag manager: Pos in screen coordinates.
    bool BeginDrag(const TPoint &Pos);
    bool DragMove(const TPoint &Pos);
    void EndDrag();
    bool Dragging() const { return FDragging; }

    void HideDragImage();
    void ShowDragImage();
    // Whether the image is on the screen now.
    bool DragImageVisible() const;

private:
    void Place();
    int FDragIndex = -1;
    TPoint FHotSpot;
    TPoint FPos;
    bool FDragging = false;
    bool FHidden = false;
    QLabel *FWindow = nullptr; // owned
};

} // namespace qmv
