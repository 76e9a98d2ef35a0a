/*
 * Routes the keys and text commands of a line edit through a replaceable procedure. A key press
 * becomes WM_KEYDOWN, and a character it carries a second message, WM_CHAR; both go through
 * Perform, so WindowProc sees each before DefWndProc hands the key to QLineEdit. A replacement
 * that does not call DefWndProc swallows the message.
 */
#include "platform/widgets/tinplaceedit.h"

#include "platform/core/exceptions.h"

#include <QKeyEvent>

namespace qmv {

TInplaceEdit::TInplaceEdit(QWidget *Parent) : QLineEdit(Parent)
{
    setFrame(true);
    setMaxLength(32767);
}

LRESULT TInplaceEdit::Perform(UINT Msg, WPARAM WParam, LPARAM LParam)
{
    TMessage m;
    m.Msg = Msg;
    m.WParam = WParam;
    m.LParam = LParam;
    Perform(m);
    return m.Result;
}

void TInplaceEdit::Perform(TMessage &Message)
{
    if (WindowProc)
        WindowProc(Message);
    else
        DefWndProc(Message);
}

void TInplaceEdit::DefWndProc(TMessage &Message)
{
    switch (Message.Msg) {
    case WM_SETTEXT:
        // LParam carries the address of a QString here and in WM_GETTEXT, not a character buffer.
        if (Message.LParam)
            setText(*reinterpret_cast<const QString *>(Message.LParam));
        Message.Result = 1;
        return;
    case WM_GETTEXT:
        if (Message.LParam)
            *reinterpret_cast<QString *>(Message.LParam) = text();
        Message.Result = text().size();
        return;
    case WM_GETTEXTLENGTH: Message.Result = text().size(); return;
    // A limit of 0 restores the default of 32767; huge ones are capped to fit an int.
    case EM_LIMITTEXT: setMaxLength(Message.WParam ? int(qMin<WPARAM>(Message.WParam, 0x7FFFFFFE)) : 32767); return;
    case EM_GETLIMITTEXT: Message.Result = maxLength(); return;
    case WM_KEYDOWN:
        if (auto *ke = dynamic_cast<QKeyEvent *>(Message.Event)) {
            const QString t = ke->text();
            // Printable text and backspace become WM_CHAR; arrows, which have no text, and Delete
            // (0x7F) go straight to QLineEdit.
            if (!t.isEmpty() && (t.at(0).unicode() >= 0x20 || t.at(0) == u'\b') && t.at(0).unicode() != 0x7F) {
                TMessage c;
                c.Msg = WM_CHAR;
                c.WParam = t.at(0).unicode();
                c.Event = Message.Event;
                Perform(c);
                return;
            }
            QLineEdit::keyPressEvent(ke);
        }
        return;
    case WM_CHAR: {
        const QString t(QChar(char16_t(Message.WParam)));
        auto *ke = dynamic_cast<QKeyEvent *>(Message.Event);
        if (ke && ke->text() == t) {
            QLineEdit::keyPressEvent(ke);
        } else {
            // The character was changed on its way, or no key event came with it: a key event is
            // made up with the new text, so that QLineEdit inserts that instead.
            QKeyEvent synth(QEvent::KeyPress, ke ? ke->key() : 0, ke ? ke->modifiers() : Qt::NoModifier, t);
            QLineEdit::keyPressEvent(&synth);
        }
        return;
    }
    default: return;
    }
}

void TInplaceEdit::keyPressEvent(QKeyEvent *e)
{
    TMessage m;
    m.Msg = WM_KEYDOWN;
    m.WParam = VirtualKeyOf(e->key());
    m.Event = e;
    Guarded([&] { Perform(m); });
}

} // namespace qmv
