#pragma once
// MessageDlg: the one modal question of the library. Every call goes through
// a replaceable dialog function, so that tests answer without a screen and
// programs show a QMessageBox (the default).
//
// Closing the box without choosing a button (Escape, the window's close
// button) answers mrCancel when Cancel is offered, else the answer of the
// most negative button offered (No, Abort, Ignore), never a consent.
#include "platform/core/tset.h"

#include <QString>
#include <functional>

namespace qmv {

enum TMsgDlgType { mtWarning, mtError, mtInformation, mtConfirmation, mtCustom };
enum TMsgDlgBtn { mbYes, mbNo, mbOK, mbCancel, mbAbort, mbRetry, mbIgnore, mbAll, mbNoToAll, mbYesToAll, mbHelp };
using TMsgDlgButtons = TSet<TMsgDlgBtn>;

using TModalResult = int;
constexpr TModalResult mrNone = 0;
constexpr TModalResult mrOk = 1;
constexpr TModalResult mrCancel = 2;
constexpr TModalResult mrAbort = 3;
constexpr TModalResult mrRetry = 4;
constexpr TModalResult mrIgnore = 5;
constexpr TModalResult mrYes = 6;
constexpr TModalResult mrNo = 7;
constexpr TModalResult mrAll = 8;
constexpr TModalResult mrNoToAll = 9;
constexpr TModalResult mrYesToAll = 10;

using TMessageDlgFunc =
    std::function<int(const QString &Msg, TMsgDlgType DlgType, TMsgDlgButtons Buttons, int HelpCtx)>;

// Installs the dialog function (empty restores the QMessageBox) and answers
// the one it replaces.
TMessageDlgFunc SetMessageDlgFunc(TMessageDlgFunc Func);
int MessageDlg(const QString &Msg, TMsgDlgType DlgType, TMsgDlgButtons Buttons, int HelpCtx);

// The answer that stands for "closed without choosing" for a set of buttons.
TModalResult EscapeResult(TMsgDlgButtons Buttons);
// The default dialog: a QMessageBox; exposed for programs that wrap it.
int QtMessageDlg(const QString &Msg, TMsgDlgType DlgType, TMsgDlgButtons Buttons, int HelpCtx);

} // namespace qmv
