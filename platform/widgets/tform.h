#pragma once
// TForm: an owned top-level window. A form with BorderStyle bsNone and no
// BorderIcons is a pop-up: no caption, no frame, no caption buttons, no
// taskbar entry.
//
// Activation: Show makes the form the active window and gives the keyboard
// to ActiveControl (or the first focusable child). The form loses the
// activation when another window of the program takes it, when the user
// presses a mouse button outside the form, and when the form is hidden;
// each loss raises OnDeactivate exactly once, at once (also inside Close,
// before Close returns).
//
// Left, Top, Width and Height are screen pixels of the whole window.
#include "platform/core/tset.h"
#include "platform/widgets/tcontrol.h"

#include <QPointer>

namespace qmv {

enum TBorderIcon { biSystemMenu, biMinimize, biMaximize, biHelp };
using TBorderIcons = TSet<TBorderIcon>;

class TForm : public TWinControl
{
    Q_OBJECT
    Q_PROPERTY(int BorderStyle READ GetBorderStyleValue WRITE SetBorderStyleValue)

public:
    explicit TForm(TComponent *AOwner = nullptr);
    ~TForm() override;

    TBorderStyle BorderStyle() const { return FBorderStyle; }
    void SetBorderStyle(TBorderStyle Value);
    TBorderIcons BorderIcons() const { return FBorderIcons; }
    void SetBorderIcons(TBorderIcons Value);

    // Shows the form without modality and activates it; returns at once.
    void Show();
    // Hides the form (it stays alive; Show brings it back).
    void Close();
    void Hide() { Close(); }
    // Whether the form holds the activation now.
    bool Active() const { return FActive; }

    // The control that takes the keyboard when the form is activated.
    TWinControl *ActiveControl() const { return FActiveControl.data(); }
    void SetActiveControl(TWinControl *Value) { FActiveControl = Value; }

    TNotifyEvent OnActivate;
    TNotifyEvent OnDeactivate;
    TNotifyEvent OnShow;
    TNotifyEvent OnHide;

    void Dispatch(TMessage &Message) override;

protected:
    virtual void DoActivate();
    virtual void DoDeactivate();
    bool event(QEvent *e) override;
    bool eventFilter(QObject *watched, QEvent *e) override;

private:
    void ApplyWindowFlags();
    void GiveActivationBack();
    void Activated();
    void Deactivated();
    int GetBorderStyleValue() const { return int(FBorderStyle); }
    void SetBorderStyleValue(int Value) { SetBorderStyle(TBorderStyle(Value)); }

    TBorderStyle FBorderStyle = bsSingle;
    TBorderIcons FBorderIcons{biSystemMenu, biMinimize, biMaximize};
    bool FActive = false;
    bool FWatching = false;               // the application filter is installed
    QPointer<TWinControl> FActiveControl; // not owned
    QPointer<QWidget> FPreviousWindow;    // active before Show; gets the activation back
};

} // namespace qmv
