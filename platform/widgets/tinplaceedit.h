#pragma once
// TInplaceEdit: the line edit of an in-place label edit. Its messages pass a
// replaceable window procedure, so that the owner of the edit can drop
// characters (WM_CHAR), put text in (WM_SETTEXT) and limit the length
// (EM_LIMITTEXT) the way a subclassed edit window does:
//
//   typed key ──> WM_KEYDOWN ──> WindowProc ──> DefWndProc ─┬─> QLineEdit
//                                                           └─> WM_CHAR ──> WindowProc ──> DefWndProc ──> QLineEdit
//
// Text entered by other means (paste, input methods) does not pass WM_CHAR;
// the length limit still holds for it.
#include "platform/widgets/messages.h"
#include "platform/widgets/tcontrol.h"

#include <QLineEdit>

namespace qmv {

class TInplaceEdit : public QLineEdit
{
    Q_OBJECT
public:
    explicit TInplaceEdit(QWidget *Parent = nullptr);

    // The window procedure; DefWndProc when nothing replaced it.
    TWndMethod WindowProc;
    LRESULT Perform(UINT Msg, WPARAM WParam = 0, LPARAM LParam = 0);
    void Perform(TMessage &Message);
    void DefWndProc(TMessage &Message);

protected:
    void keyPressEvent(QKeyEvent *e) override;
};

} // namespace qmv
