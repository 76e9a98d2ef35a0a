/*
 * Routes each modal question through one process-wide dialog function, so a program or test can
 * swap the box for its own answer. MessageDlg calls the installed function, or QtMessageDlg when
 * none is set. QtMessageDlg builds its buttons from a fixed table, remembers which result each one
 * stands for, and asks EscapeResult when no known button was chosen.
 */
#include "platform/widgets/messagedlg.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>

namespace qmv {

namespace {
// The function-local static is built on first use, so a dialog function can be installed even
// during static initialisation.
TMessageDlgFunc &slot()
{
    static TMessageDlgFunc f;
    return f;
}

struct BtnInfo
{
    TMsgDlgBtn Btn;
    QMessageBox::StandardButton Qt;
    TModalResult Result;
};
constexpr BtnInfo kButtons[] = {
    {mbYes, QMessageBox::Yes, mrYes},
    {mbNo, QMessageBox::No, mrNo},
    {mbOK, QMessageBox::Ok, mrOk},
    {mbCancel, QMessageBox::Cancel, mrCancel},
    {mbAbort, QMessageBox::Abort, mrAbort},
    {mbRetry, QMessageBox::Retry, mrRetry},
    {mbIgnore, QMessageBox::Ignore, mrIgnore},
    {mbAll, QMessageBox::YesToAll, mrAll},
    {mbNoToAll, QMessageBox::NoToAll, mrNoToAll},
    {mbYesToAll, QMessageBox::YesToAll, mrYesToAll},
    {mbHelp, QMessageBox::Help, mrNone},
};
} // namespace

TMessageDlgFunc SetMessageDlgFunc(TMessageDlgFunc Func)
{
    // The old function is copied out before the slot is overwritten, so a caller can hand it back
    // later to restore it.
    TMessageDlgFunc old = slot();
    slot() = std::move(Func);
    return old;
}

// The first match wins: Yes with No gives mrNo, while Yes with OK falls through to mrCancel, even
// though Cancel was not offered.
TModalResult EscapeResult(TMsgDlgButtons Buttons)
{
    if (Buttons.Contains(mbCancel))
        return mrCancel;
    if (Buttons.Contains(mbNo))
        return mrNo;
    if (Buttons.Contains(mbAbort))
        return mrAbort;
    if (Buttons.Contains(mbNoToAll))
        return mrNoToAll;
    if (Buttons.Contains(mbIgnore))
        return mrIgnore;
    if (Buttons.Contains(mbOK) && !Buttons.Contains(mbYes))
        return mrOk; // an information box with only OK: closing it is acknowledging it
    return mrCancel;
}

int QtMessageDlg(const QString &Msg, TMsgDlgType DlgType, TMsgDlgButtons Buttons, int HelpCtx)
{
    Q_UNUSED(HelpCtx);
    QMessageBox box(QApplication::activeWindow());
    box.setText(Msg);
    switch (DlgType) {
    case mtWarning:
        box.setIcon(QMessageBox::Warning);
        box.setWindowTitle(QObject::tr("Warning"));
        break;
    case mtError:
        box.setIcon(QMessageBox::Critical);
        box.setWindowTitle(QObject::tr("Error"));
        break;
    case mtInformation:
        box.setIcon(QMessageBox::Information);
        box.setWindowTitle(QObject::tr("Information"));
        break;
    case mtConfirmation:
        box.setIcon(QMessageBox::Question);
        box.setWindowTitle(QObject::tr("Confirm"));
        break;
    default: box.setWindowTitle(QApplication::applicationDisplayName()); break;
    }
    QHash<QAbstractButton *, TModalResult> results;
    for (const auto &b : kButtons) {
        if (!Buttons.Contains(b.Btn))
            continue;
        // mbAll gets its own button because mbYesToAll already uses the standard YesToAll one.
        QAbstractButton *button =
            b.Btn == mbAll ? box.addButton(QObject::tr("&All"), QMessageBox::AcceptRole) : box.addButton(b.Qt);
        results.insert(button, b.Result);
    }
    // With no buttons requested, an OK is added and recorded here; one that Qt supplied itself
    // would be missing from results and answer mrCancel.
    if (results.isEmpty())
        results.insert(box.addButton(QMessageBox::Ok), mrOk);
    box.setEscapeButton(static_cast<QAbstractButton *>(nullptr));
    box.exec();
    QAbstractButton *clicked = box.clickedButton();
    if (!clicked || !results.contains(clicked))
        return EscapeResult(Buttons);
    return results.value(clicked);
}

int MessageDlg(const QString &Msg, TMsgDlgType DlgType, TMsgDlgButtons Buttons, int HelpCtx)
{
    if (auto &f = slot())
        return f(Msg, DlgType, Buttons, HelpCtx);
    return QtMessageDlg(Msg, DlgType, Buttons, HelpCtx);
}

} // namespace qmv
