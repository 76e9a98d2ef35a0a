#include "platform/widgets/tform.h"

#include "platform/core/exceptions.h"

#include <QApplication>
#include <QEvent>
#include <QMouseEvent>

namespace qmv {

TForm::TForm(TComponent *AOwner) : TWinControl(AOwner, nullptr)
{
    setAttribute(Qt::WA_DeleteOnClose, false);
    ApplyWindowFlags();
    SetTabStop(false);
}

TForm::~TForm()
{
    if (FWatching && QCoreApplication::instance())
        QCoreApplication::instance()->removeEventFilter(this);
}

void TForm::SetBorderStyle(TBorderStyle Value)
{
    if (Value == FBorderStyle)
        return;
    FBorderStyle = Value;
    ApplyWindowFlags();
}

void TForm::SetBorderIcons(TBorderIcons Value)
{
    if (Value == FBorderIcons)
        return;
    FBorderIcons = Value;
    ApplyWindowFlags();
}

void TForm::ApplyWindowFlags()
{
    const bool wasVisible = isVisible();
    Qt::WindowFlags f;
    if (FBorderStyle == bsNone) {
        // A pop-up: a tool window keeps it out of the taskbar.
        f = Qt::Tool | Qt::FramelessWindowHint;
    } else {
        f = Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint;
        if (FBorderIcons.Contains(biSystemMenu))
            f |= Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;
        if (FBorderIcons.Contains(biMinimize))
            f |= Qt::WindowMinimizeButtonHint;
        if (FBorderIcons.Contains(biMaximize))
            f |= Qt::WindowMaximizeButtonHint;
        if (FBorderIcons.Contains(biHelp))
            f |= Qt::WindowContextHelpButtonHint;
    }
    const QRect g = geometry();
    setWindowFlags(f);
    setGeometry(g);
    if (wasVisible)
        show();
}

void TForm::Show()
{
    if (QWidget *w = QApplication::activeWindow(); w && w != this)
        FPreviousWindow = w;
    Perform(CM_VISIBLECHANGED, 1);
    show();
    raise();
    activateWindow();
    // Not every platform activates a window when asked; the program's own
    // notion of the active window follows at once either way.
    if (QApplication::activeWindow() != this)
        QApplication::setActiveWindow(this);
    if (!FActive && isActiveWindow())
        Activated();
    if (TWinControl *c = FActiveControl.data(); c && c->window() == this && c->CanFocus())
        c->SetFocus();
    else if (!QApplication::focusWidget() || QApplication::focusWidget()->window() != this)
        focusNextChild();
    if (OnShow)
        OnShow(this);
}

void TForm::Close()
{
    if (isHidden())
        return;
    const bool hadActivation = FActive || QApplication::activeWindow() == this;
    hide();
    Perform(CM_VISIBLECHANGED, 0);
    Deactivated();
    if (OnHide)
        OnHide(this);
    if (hadActivation || QApplication::activeWindow() == this)
        GiveActivationBack();
}

// The window that was active before the form was shown gets the activation
// back, as a desktop hands it to the next window; a hidden form never keeps
// it.
void TForm::GiveActivationBack()
{
    QWidget *prev = FPreviousWindow.data();
    if (prev && prev->isVisible()) {
        if (QApplication::activeWindow() != prev) {
            prev->activateWindow();
            QApplication::setActiveWindow(prev);
        }
    } else if (QApplication::activeWindow() == this) {
        QApplication::setActiveWindow(nullptr);
    }
}

void TForm::Activated()
{
    if (FActive)
        return;
    FActive = true;
    if (!FWatching && QCoreApplication::instance()) {
        QCoreApplication::instance()->installEventFilter(this);
        FWatching = true;
    }
    Perform(CM_ACTIVATE);
}

void TForm::Deactivated()
{
    if (!FActive)
        return;
    FActive = false;
    if (FWatching && QCoreApplication::instance()) {
        QCoreApplication::instance()->removeEventFilter(this);
        FWatching = false;
    }
    Perform(CM_DEACTIVATE);
}

void TForm::Dispatch(TMessage &Message)
{
    switch (Message.Msg) {
    case CM_ACTIVATE: DoActivate(); return;
    case CM_DEACTIVATE: DoDeactivate(); return;
    default: TWinControl::Dispatch(Message);
    }
}

void TForm::DoActivate()
{
    if (OnActivate)
        OnActivate(this);
}

void TForm::DoDeactivate()
{
    if (OnDeactivate)
        OnDeactivate(this);
}

bool TForm::event(QEvent *e)
{
    switch (e->type()) {
    case QEvent::WindowActivate:
        if (isHidden()) {
            // A late activation that a platform delivers for a request made
            // while the form was shown: it is not the form's any more.
            QPointer<TForm> self(this);
            QMetaObject::invokeMethod(
                this,
                [self] {
                    if (self && self->isHidden())
                        self->GiveActivationBack();
                },
                Qt::QueuedConnection);
            break;
        }
        Guarded([&] { Activated(); });
        break;
    case QEvent::WindowDeactivate: Guarded([&] { Deactivated(); }); break;
    case QEvent::Hide:
        // Hidden by other means than Close (the owner hid it, a parent
        // went away): the activation goes with it.
        if (FActive && !e->spontaneous())
            Guarded([&] { Deactivated(); });
        break;
    default: break;
    }
    return TWinControl::event(e);
}

// While the form is active: a press on any other window takes the activation
// away, whether or not the platform moves it there.
bool TForm::eventFilter(QObject *watched, QEvent *e)
{
    if (FActive && (e->type() == QEvent::MouseButtonPress || e->type() == QEvent::MouseButtonDblClick)
        && watched->isWidgetType()) {
        auto *w = static_cast<QWidget *>(watched);
        if (w->window() != this && !isAncestorOf(w))
            Guarded([&] { Deactivated(); });
    }
    return TWinControl::eventFilter(watched, e);
}

} // namespace qmv
