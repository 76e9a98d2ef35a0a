// The drop-down frame through TTreeViewEdit on a real (offscreen) window:
// opening and closing by keys and the mouse, the chosen node's text or path
// text, placement at the screen's edges, the pop-up losing its activation,
// the selection veto and the double click after a refusal, the search for
// the current text when the pop-up opens, the height rule and the painting.
#include "dbtree_l/ttreeviewedit.h"

#include "autotree/autotree.h"
#include "platform/widgets/messagedlg.h"
#include "platform/widgets/tscreen.h"
#include "treebuild.h"

#include <QApplication>
#include <QDir>
#include <QImage>
#include <QPainter>
#include <QTreeView>
#include <QtTest>

#include <memory>

using namespace qmv;

namespace {

// The node at a path of child indexes, "0/1" = second child of the first
// top-level node.
TTreeNode *NodeAt(TTreeNodes *Items, const QString &Path)
{
    TTreeNode *node = nullptr;
    for (const QString &part : Path.split(QLatin1Char('/'))) {
        const int i = part.toInt();
        if (!node) {
            node = Items->GetFirstNode();
            for (int k = 0; k < i && node; ++k)
                node = node->GetNextSibling();
        } else {
            node = i < node->Count() ? node->Item(i) : nullptr;
        }
        if (!node)
            return nullptr;
    }
    return node;
}

const char *kTree = R"(
a
  b
    c
  x.y
c
  d
)";

} // namespace

class TstTreeViewEdit : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<TForm> main;
    TTreeViewEdit *edit = nullptr;
    TCustomControl *other = nullptr;
    QStringList log; // "drop", "close:1", "close:0"

    TCustomTreeView *tree() { return edit->TreeView(); }
    TTreeNode *node(const QString &path) { return NodeAt(edit->Items(), path); }
    QPoint nodeCenter(TTreeNode *n)
    {
        const TRect r = n->DisplayRect(true);
        return QPoint((r.Left + r.Right) / 2, (r.Top + r.Bottom) / 2);
    }
    QWidget *viewport() { return tree()->ClientWidget(); }

    void open(const QString &how)
    {
        if (how == "altDown")
            QTest::keyClick(edit, Qt::Key_Down, Qt::AltModifier);
        else if (how == "f4")
            QTest::keyClick(edit, Qt::Key_F4);
        else if (how == "click")
            QTest::mouseClick(edit, Qt::LeftButton, {}, QPoint(20, 8));
        else if (how == "buttonClick")
            QTest::mouseClick(edit, Qt::LeftButton, {}, QPoint(edit->Width() - 6, 8));
        else
            edit->DropDown();
    }

private slots:
    void init()
    {
        log.clear();
        main = std::make_unique<TForm>(nullptr);
        main->SetBounds(60, 60, 360, 260);
        edit = new TTreeViewEdit(main.get(), main.get());
        test::WatchModel(edit->TreeView());
        edit->SetLeft(10);
        edit->SetTop(10);
        other = new TCustomControl(main.get(), main.get());
        other->SetBounds(10, 200, 100, 40);
        test::BuildTree(edit->Items(), QString::fromLatin1(kTree));
        edit->OnDropDown = [this](TObject *) { log << "drop"; };
        edit->OnCloseUp = [this](TObject *Sender, bool Accept) {
            QCOMPARE(Sender, static_cast<TObject *>(edit));
            log << QStringLiteral("close:%1").arg(int(Accept));
        };
        main->Show();
        QVERIFY(QTest::qWaitForWindowExposed(main.get()));
        QTRY_VERIFY(main->Active());
        edit->SetFocus();
        QTRY_VERIFY(edit->Focused());
    }
    void cleanup()
    {
        main.reset();
        QCoreApplication::processEvents();
    }

    // A new control is 145 pixels wide and as tall as its font's cell plus
    // its frame plus 4, whatever height it is given; font and Ctl3D changes
    // re-apply the rule at once, and a Qt layout is asked for that height.
    void heightRule()
    {
        auto *fresh = new TTreeViewEdit(main.get(), main.get());
        test::WatchModel(fresh->TreeView());
        const int cell = GetTextMetrics(*fresh->Font()).tmHeight;
        QCOMPARE(fresh->Width(), 145);
        QCOMPARE(fresh->GetBorderSize(), 4);
        QCOMPARE(fresh->Height(), cell + 4 + 4);
        fresh->SetBounds(3, 4, 200, 300);
        QCOMPARE(fresh->geometry(), QRect(3, 4, 200, cell + 8));
        fresh->Font()->SetSize(fresh->Font()->Size() * 2);
        const int bigCell = GetTextMetrics(*fresh->Font()).tmHeight;
        QVERIFY(bigCell > cell);
        QCOMPARE(fresh->Height(), bigCell + 8);
        QCOMPARE(fresh->sizeHint().height(), bigCell + 8);
        fresh->SetCtl3D(false);
        QCOMPARE(fresh->GetBorderSize(), 2);
        QCOMPARE(fresh->Height(), bigCell + 6);
        QCOMPARE(fresh->sizePolicy().verticalPolicy(), QSizePolicy::Fixed);
    }

    // Opening and closing by every way in; the close raises OnCloseUp once
    // with its own Accept, also though hiding the pop-up takes its
    // activation away at once.
    void openAndClose_data()
    {
        QTest::addColumn<QString>("how");
        QTest::addColumn<QString>("select"); // node path, empty: none
        QTest::addColumn<QString>("close");
        QTest::addColumn<QString>("text"); // Text afterwards
        QTest::addColumn<QStringList>("events");
        QTest::addColumn<bool>("stillOpen");
        const QStringList accepted{"drop", "close:1"}, cancelled{"drop", "close:0"};
        QTest::newRow("altDownThenEnterAccepts") << "altDown"
                                                 << "0/0"
                                                 << "enter"
                                                 << "b" << accepted << false;
        QTest::newRow("f4ThenAltUpAccepts") << "f4"
                                            << "1"
                                            << "altUp"
                                            << "c" << accepted << false;
        QTest::newRow("clickThenDoubleClickAccepts") << "click"
                                                     << "0/1"
                                                     << "dblclick"
                                                     << "x.y" << accepted << false;
        QTest::newRow("buttonClickThenEscapeCancels") << "buttonClick"
                                                      << "0/0"
                                                      << "escape"
                                                      << "start" << cancelled << false;
        QTest::newRow("f4InPopupCancels") << "call"
                                          << "0"
                                          << "f4"
                                          << "start" << cancelled << false;
        QTest::newRow("pressOnControlCancels") << "call"
                                               << "0"
                                               << "clickControl"
                                               << "start" << cancelled << false;
        QTest::newRow("pressOutsideCancels") << "call"
                                             << "0"
                                             << "clickOutside"
                                             << "start" << cancelled << false;
        QTest::newRow("enterWithoutSelectionStaysOpen") << "altDown"
                                                        << ""
                                                        << "enter"
                                                        << "start" << QStringList{"drop"} << true;
    }
    void openAndClose()
    {
        QFETCH(QString, how);
        QFETCH(QString, select);
        QFETCH(QString, close);
        QFETCH(QString, text);
        QFETCH(QStringList, events);
        QFETCH(bool, stillOpen);
        edit->SetText("start");
        open(how);
        QVERIFY(edit->DroppedDown());
        QVERIFY(edit->PopupForm()->isVisible());
        QVERIFY(edit->PopupForm()->Active());
        QVERIFY(tree()->Focused());
        QCOMPARE(tree()->Selected(), static_cast<TTreeNode *>(nullptr)); // "start" matches no node
        if (!select.isEmpty()) {
            TTreeNode *n = node(select);
            QVERIFY(n);
            if (close == "dblclick") {
                n->MakeVisible();
            } else {
                tree()->SetSelected(n);
                QCOMPARE(tree()->Selected(), n);
            }
        }
        QWidget *keys = QApplication::focusWidget();
        if (close == "enter")
            QTest::keyClick(keys, Qt::Key_Return);
        else if (close == "altUp")
            QTest::keyClick(keys, Qt::Key_Up, Qt::AltModifier);
        else if (close == "escape")
            QTest::keyClick(keys, Qt::Key_Escape);
        else if (close == "f4")
            QTest::keyClick(keys, Qt::Key_F4);
        else if (close == "dblclick")
            QTest::mouseDClick(viewport(), Qt::LeftButton, {}, nodeCenter(node(select)));
        else if (close == "clickControl")
            QTest::mouseClick(edit, Qt::LeftButton, {}, QPoint(20, 8));
        else if (close == "clickOutside")
            QTest::mouseClick(other, Qt::LeftButton);
        QCOMPARE(edit->Text(), text);
        QCOMPARE(log, events);
        QCOMPARE(edit->DroppedDown(), stillOpen);
        QCOMPARE(edit->PopupForm()->isVisible(), stillOpen);
        if (!stillOpen) {
            QTRY_COMPARE(QApplication::activeWindow(), static_cast<QWidget *>(main.get()));
            // The next press on the control opens the pop-up again.
            QCoreApplication::processEvents();
            QTest::mouseClick(edit, Qt::LeftButton, {}, QPoint(20, 8));
            QVERIFY(edit->DroppedDown());
            edit->CloseUp(false);
        }
    }

    // The press that closes an open pop-up does not reopen it; any press
    // after that does, wherever the previous close came from.
    void pressClosesThenNextPressOpens()
    {
        QTest::mouseClick(edit, Qt::LeftButton, {}, QPoint(20, 8));
        QVERIFY(edit->DroppedDown());
        QTest::mouseClick(edit, Qt::LeftButton, {}, QPoint(20, 8));
        QVERIFY(!edit->DroppedDown());
        QVERIFY(edit->PopupForm()->isHidden());
        QCoreApplication::processEvents();
        QTest::mouseClick(edit, Qt::LeftButton, {}, QPoint(20, 8));
        QVERIFY(edit->DroppedDown());
        QCOMPARE(log, (QStringList{"drop", "close:0", "drop"}));
        // A right press neither opens nor closes.
        edit->CloseUp(false);
        QCoreApplication::processEvents();
        QTest::mouseClick(edit, Qt::RightButton, {}, QPoint(20, 8));
        QVERIFY(!edit->DroppedDown());
    }

    // Alt+Down on an open control does nothing; OnKeyDown sees the key
    // first and can swallow it.
    void altDownOnOpenControlAndSwallowedKey()
    {
        QTest::keyClick(edit, Qt::Key_Down, Qt::AltModifier);
        QVERIFY(edit->DroppedDown());
        edit->DropDown();
        QCOMPARE(log, QStringList{"drop"});
        edit->CloseUp(false);
        edit->SetFocus();
        QTRY_VERIFY(edit->Focused());
        edit->OnKeyDown = [](TObject *, quint16 &Key, TShiftState) { Key = 0; };
        QTest::keyClick(edit, Qt::Key_Down, Qt::AltModifier);
        QVERIFY(!edit->DroppedDown());
    }

    // What a choice yields: the node's own text, or the path from the root
    // with the separator; empty texts bring no separator.
    void choiceText_data()
    {
        QTest::addColumn<QString>("listing");
        QTest::addColumn<int>("style");
        QTest::addColumn<QString>("separator");
        QTest::addColumn<QString>("text");
        const QString abc = "a\n  b\n    c";
        QTest::newRow("shortIsOwnText") << abc << int(tvtsShort) << "."
                                        << "c";
        QTest::newRow("fullIsPathWithDot") << abc << int(tvtsFull) << "."
                                           << "a.b.c";
        QTest::newRow("fullWithOtherSeparator") << abc << int(tvtsFull) << "/"
                                                << "a/b/c";
        QTest::newRow("emptyMiddleTextBringsNoSeparator") << "a\n  ''\n    c" << int(tvtsFull) << "."
                                                          << "a.c";
        QTest::newRow("emptyRootText") << "''\n  b\n    c" << int(tvtsFull) << "."
                                       << "b.c";
    }
    void choiceText()
    {
        QFETCH(QString, listing);
        QFETCH(int, style);
        QFETCH(QString, separator);
        QFETCH(QString, text);
        edit->Items()->Clear();
        test::BuildTree(edit->Items(), listing);
        edit->SetTextStyle(TTVTextStyle(style));
        edit->SetDividedChar(separator.at(0));
        TTreeNode *deepest = edit->Items()->Item(2);
        edit->DropDown();
        tree()->SetSelected(deepest);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        QCOMPARE(edit->Text(), text);
        if (style == tvtsFull)
            QCOMPARE(GetNodePathText(deepest, separator.at(0)), text);
        // Opening again selects the node whose text (or path) is the Text.
        tree()->SetSelected(edit->Items()->Item(0));
        edit->DropDown();
        QCOMPARE(tree()->Selected(), deepest);
        edit->CloseUp(false);
    }

    // Placement: below the control, moved in from the right edge, clamped at
    // the left edge, above the control near the bottom edge (not clamped).
    void placement_data()
    {
        QTest::addColumn<QString>("where");
        QTest::addColumn<int>("rows");
        QTest::newRow("belowNearTopLeft") << "topLeft" << 7;
        QTest::newRow("movedInFromRightEdge") << "right" << 7;
        QTest::newRow("clampedAtLeftEdge") << "left" << 7;
        QTest::newRow("aboveAtBottomEdge") << "bottom" << 7;
        QTest::newRow("zeroRowsIsFivePixels") << "topLeft" << 0;
    }
    void placement()
    {
        QFETCH(QString, where);
        QFETCH(int, rows);
        const int sw = Screen()->Width(), sh = Screen()->Height();
        QVERIFY(sw > 300 && sh > 200);
        auto host = std::make_unique<TForm>(nullptr);
        host->SetBorderStyle(bsNone);
        QPoint at(10, 10);
        if (where == "right")
            at = QPoint(sw - 100, 10);
        else if (where == "left")
            at = QPoint(0, 10);
        else if (where == "bottom")
            at = QPoint(10, sh - 40);
        host->SetBounds(at.x(), at.y(), 145, 40);
        auto *e = new TTreeViewEdit(host.get(), host.get());
        test::WatchModel(e->TreeView());
        e->SetBounds(0, 0, 145, 0);
        e->SetDropDownRows(rows);
        host->Show();
        QVERIFY(QTest::qWaitForWindowExposed(host.get()));
        const TPoint p0 = e->ClientToScreen(TPoint{0, 0});
        const TPoint p1 = e->ClientToScreen(TPoint{e->ClientWidth(), e->ClientHeight()});
        QCOMPARE(p0.X, at.x() + 2); // inside the sunken edge
        const int height = e->GetTextHeight() * rows + 5;
        int left = p0.X - 2;
        if (where == "right")
            left = sw - 145 - 2;
        else if (where == "left")
            left = 0;
        const int top = where == "bottom" ? p0.Y - height - 2 : p1.Y - 1;
        e->DropDown();
        QCOMPARE(e->PopupForm()->geometry(), QRect(left, top, 145, height));
        if (rows == 7 && e->GetTextHeight() == 13)
            QCOMPARE(height, 96);
        e->CloseUp(false);
    }

    // With CanSelectParents off only leaves can be chosen: the veto keeps
    // the selection, clears LastChangeAllowed, and a double click on a
    // parent accepts nothing, not even the previous selection.
    void parentsNotSelectable()
    {
        edit->SetCanSelectParents(false);
        edit->DropDown();
        TTreeNode *c = node("0/0/0");
        TTreeNode *b = node("0/0");
        tree()->SetSelected(c);
        QCOMPARE(tree()->Selected(), c);
        QVERIFY(edit->LastChangeAllowed());
        tree()->SetSelected(b);
        QCOMPARE(tree()->Selected(), c);
        QVERIFY(!edit->LastChangeAllowed());
        QTest::mouseDClick(viewport(), Qt::LeftButton, {}, nodeCenter(b));
        QVERIFY(edit->DroppedDown());
        QCOMPARE(edit->Text(), QString());
        // A leaf closes it.
        TTreeNode *xy = node("0/1");
        QTest::mouseDClick(viewport(), Qt::LeftButton, {}, nodeCenter(xy));
        QVERIFY(!edit->DroppedDown());
        QCOMPARE(edit->Text(), QString("x.y"));
    }

    // A refused click on a parent, in this editor's pop-up or in another
    // editor's, must not stop a double click on the leaf that is already
    // selected: the press on it asks for no change, and the other editor's
    // refusal is not this one's.
    void dblClickOnSelectedLeafAfterRefusal_closes_data()
    {
        QTest::addColumn<bool>("refusedHere");
        QTest::newRow("refusedInThisEditor") << true;
        QTest::newRow("refusedInAnotherEditor") << false;
    }
    void dblClickOnSelectedLeafAfterRefusal_closes()
    {
        QFETCH(bool, refusedHere);
        auto *second = new TTreeViewEdit(main.get(), main.get());
        test::WatchModel(second->TreeView());
        second->SetBounds(200, 10, 145, 0);
        test::BuildTree(second->Items(), "p\n  q");
        second->SetCanSelectParents(false);

        edit->SetCanSelectParents(false);
        edit->DropDown();
        TTreeNode *c = node("0/0/0");
        c->MakeVisible();
        QTest::mouseClick(viewport(), Qt::LeftButton, {}, nodeCenter(c));
        QCOMPARE(tree()->Selected(), c);
        if (refusedHere) {
            QTest::mouseClick(viewport(), Qt::LeftButton, {}, nodeCenter(node("0/0")));
            QCOMPARE(tree()->Selected(), c);
            QVERIFY(!edit->LastChangeAllowed());
        } else {
            edit->CloseUp(false);
            second->DropDown();
            TTreeNode *p = second->Items()->GetFirstNode();
            const TRect r = p->DisplayRect(true);
            QTest::mouseClick(second->TreeView()->ClientWidget(), Qt::LeftButton, {},
                              QPoint((r.Left + r.Right) / 2, (r.Top + r.Bottom) / 2));
            QVERIFY(!second->TreeView()->Selected());
            QVERIFY(!second->LastChangeAllowed());
            second->CloseUp(false);
            QVERIFY(edit->LastChangeAllowed());
            edit->DropDown();
            QCOMPARE(tree()->Selected(), c);
        }
        log.clear();
        QTest::mouseDClick(viewport(), Qt::LeftButton, {}, nodeCenter(c));
        QVERIFY(!edit->DroppedDown());
        QCOMPARE(edit->Text(), QString("c"));
        QCOMPARE(log.join(' '), QString("close:1"));
    }

    // Opening selects the first node in pre-order whose own text (short) or
    // whole path (full) equals Text; nothing else moves the selection.
    void searchOnOpen_data()
    {
        QTest::addColumn<int>("style");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("canSelectParents");
        QTest::addColumn<QString>("selected"); // path; "before" keeps the earlier selection
        QTest::newRow("fullPathSelectsDeepNode") << int(tvtsFull) << "a.b.c" << true << "0/0/0";
        QTest::newRow("shortSelectsFirstInPreOrder") << int(tvtsShort) << "c" << true << "0/0/0";
        QTest::newRow("shortTextWithSeparatorIsOneNode") << int(tvtsShort) << "x.y" << true << "0/1";
        QTest::newRow("fullPathThroughDottedText") << int(tvtsFull) << "a.x.y" << true << "0/1";
        QTest::newRow("letterCaseMatchesNothing") << int(tvtsFull) << "A.b.c" << true << "before";
        QTest::newRow("emptyTextKeepsSelection") << int(tvtsShort) << "" << true << "before";
        QTest::newRow("fullTextIsNotSplit") << int(tvtsFull) << "c" << true << "1";
        QTest::newRow("refusedParentKeepsSelection") << int(tvtsShort) << "b" << false << "before";
    }
    void searchOnOpen()
    {
        QFETCH(int, style);
        QFETCH(QString, text);
        QFETCH(bool, canSelectParents);
        QFETCH(QString, selected);
        TTreeNode *before = node("1/0");
        tree()->FullCollapse();
        tree()->SetSelected(before);
        edit->SetTextStyle(TTVTextStyle(style));
        edit->SetCanSelectParents(canSelectParents);
        edit->SetText(text);
        edit->DropDown();
        TTreeNode *expected = selected == "before" ? before : node(selected);
        QCOMPARE(tree()->Selected(), expected);
        QVERIFY(expected->IsVisible()); // expanded to it
        edit->CloseUp(false);
    }

    void getTreeNodeByText_data()
    {
        QTest::addColumn<QString>("from"); // path, empty: none
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("recursive");
        QTest::addColumn<QString>("found"); // path, empty: none
        QTest::newRow("noNodeSearchesWholeTree") << ""
                                                 << "d" << false << "1/0";
        QTest::newRow("noNodeFirstInPreOrder") << ""
                                               << "c" << false << "0/0/0";
        QTest::newRow("directChildrenOnly") << "0"
                                            << "c" << false << "";
        QTest::newRow("directChildFound") << "0"
                                          << "x.y" << false << "0/1";
        QTest::newRow("recursiveFindsGrandchild") << "0"
                                                  << "c" << true << "0/0/0";
        QTest::newRow("neverTheNodeItself") << "1"
                                            << "c" << true << "";
        QTest::newRow("exactLetterCase") << ""
                                         << "D" << false << "";
        QTest::newRow("notPaths") << ""
                                  << "a.b" << false << "";
    }
    void getTreeNodeByText()
    {
        QFETCH(QString, from);
        QFETCH(QString, text);
        QFETCH(bool, recursive);
        QFETCH(QString, found);
        TTreeNode *start = from.isEmpty() ? nullptr : node(from);
        TTreeNode *expected = found.isEmpty() ? nullptr : node(found);
        QCOMPARE(edit->GetTreeNodeByText(start, text, recursive), expected);
    }

    // The Delete key in the open pop-up is the tree's own: confirmed
    // deletion, and none with TreeViewReadOnly.
    void deleteKeyInPopup()
    {
        int asked = 0;
        TMessageDlgFunc old = SetMessageDlgFunc([&](const QString &, TMsgDlgType, TMsgDlgButtons, int) {
            ++asked;
            return mrOk;
        });
        const int count = edit->Items()->Count();
        edit->SetTreeViewReadOnly(true);
        edit->DropDown();
        tree()->SetSelected(node("1/0"));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Delete);
        QCOMPARE(edit->Items()->Count(), count);
        edit->SetTreeViewReadOnly(false);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Delete);
        QCOMPARE(asked, 1);
        QCOMPARE(edit->Items()->Count(), count - 1);
        QVERIFY(edit->DroppedDown());
        edit->CloseUp(false);
        SetMessageDlgFunc(old);
    }

    // Forwarded properties reach the inner tree; the image-index events are
    // handed over at each drop-down; the custom-draw handler lives in the tree.
    void forwardedToInnerTree()
    {
        edit->SetTreeViewShowRoot(false);
        edit->SetTreeViewIndent(31);
        edit->SetTreeViewColor(clYellow);
        QVERIFY(!tree()->ShowRoot());
        QCOMPARE(tree()->Indent(), 31);
        QCOMPARE(tree()->GetColor(), clYellow);
        QCOMPARE(edit->GetTreeViewIndent(), 31);
        int drawn = 0;
        edit->SetCustomDraw([&](TObject *Sender, TTreeNode *, TFont *, TColor &, TColor &) {
            QCOMPARE(Sender, static_cast<TObject *>(tree()));
            ++drawn;
        });
        QVERIFY(bool(static_cast<TCustomAutoTreeView *>(tree())->OnCustomDraw));
        QVERIFY(bool(edit->GetCustomDraw()));
        int images = 0;
        edit->OnGetImageIndex = [&](TObject *, TTreeNode *) { ++images; };
        QVERIFY(!tree()->OnGetImageIndex);
        edit->DropDown();
        QVERIFY(bool(tree()->OnGetImageIndex));
        edit->PopupForm()->grab();
        QVERIFY(drawn > 0);
        edit->CloseUp(false);
        // The frame alone has no tree: writes do nothing, reads give the
        // documented values.
        TCustomAutoTreeViewEdit frame(nullptr, nullptr);
        frame.SetTreeViewIndent(5);
        QCOMPARE(frame.GetTreeViewIndent(), -1);
        QCOMPARE(frame.GetTreeViewColor(), clNone);
        QCOMPARE(frame.GetSelectedTreeNode(), static_cast<TTreeNode *>(nullptr));
        QVERIFY(!frame.GetCustomDraw());
        frame.SetText("kept");
        frame.DropDown();
        QVERIFY(frame.DroppedDown());
        frame.CloseUp(true);
        QCOMPARE(frame.Text(), QString("kept"));
    }

    // The text area is highlighted while the control has the focus and the
    // pop-up is closed; the button is drawn at the right in either case.
    void painting()
    {
        edit->SetText("abc");
        const int w = edit->ClientWidth() - GetSystemMetrics(SM_CXVSCROLL);
        auto pixelAt = [&](int x, int y) { return edit->ClientWidget()->grab().toImage().pixelColor(x, y); };
        // Far right of the text area, where no glyph is.
        QCOMPARE(pixelAt(w - 3, 3), ColorToQColor(clHighlight));
        edit->DropDown();
        QCOMPARE(pixelAt(w - 3, 3), ColorToQColor(clWindow));
        edit->CloseUp(false);
        other->SetFocus();
        QTRY_VERIFY(!edit->Focused());
        QCOMPARE(pixelAt(w - 3, 3), ColorToQColor(clWindow));
        // Disabled, the text area paints as when enabled (no greyed text).
        edit->SetEnabled(false);
        const QImage disabled = edit->ClientWidget()->grab().toImage().copy(0, 0, w, edit->ClientHeight());
        edit->SetEnabled(true);
        QCOMPARE(edit->ClientWidget()->grab().toImage().copy(0, 0, w, edit->ClientHeight()), disabled);
        // The band outside the text rectangle is the background, not stale pixels.
        QCOMPARE(pixelAt(0, 0), ColorToQColor(clWindow));
        QCOMPARE(pixelAt(w - 1, edit->ClientHeight() - 1), ColorToQColor(clWindow));
        // The button face differs from the text area.
        QVERIFY(pixelAt(w + 2, 2) != ColorToQColor(clWindow));
    }

    // The application may have no active window at all (it is in the
    // background, or a closing pop-up hands the activation back to a window
    // that is hidden): the control still paints, on screen, for a grab and
    // as a copy into a plain image, and its button looks the same as with
    // an active window.
    void paintWithoutActiveWindow_doesNotCrash()
    {
        edit->SetText("abc");
        const int w = edit->ClientWidth() - GetSystemMetrics(SM_CXVSCROLL);
        const QRect button(w, 0, edit->ClientWidth() - w, edit->ClientHeight());
        const QImage activeButton = edit->ClientWidget()->grab().toImage().copy(button);

        QApplication::setActiveWindow(nullptr);
        QCOMPARE(QApplication::activeWindow(), nullptr);
        edit->Repaint();
        QCOMPARE(edit->ClientWidget()->grab().toImage().copy(button), activeButton);
        QImage image(edit->ClientWidth(), edit->ClientHeight(), QImage::Format_ARGB32);
        image.fill(Qt::white);
        {
            TCanvas canvas(static_cast<QPaintDevice *>(&image));
            edit->PaintTo(&canvas);
        }
        QVERIFY(image.pixelColor(w + 2, 2) != QColor(Qt::white));

        // A pop-up that opens and closes while the main window is hidden.
        main->Hide();
        QTRY_COMPARE(QApplication::activeWindow(), nullptr);
        edit->DropDown();
        edit->CloseUp(false);
        QTRY_COMPARE(QApplication::activeWindow(), nullptr);
        QVERIFY(!edit->ClientWidget()->grab().isNull());

        // An editor that was never in a shown window.
        TTreeViewEdit lone;
        test::WatchModel(lone.TreeView());
        lone.SetText("lone");
        QVERIFY(!lone.ClientWidget()->grab().isNull());
    }

    // A picture of an open drop-down: the form and the pop-up composed at
    // their screen places. Written where QMV_SHOT_DIR points.
    void screenshotOfOpenDropDown()
    {
        edit->Items()->Clear();
        test::BuildTree(edit->Items(), "Europe\n  France\n    Paris\n    Lyon\n  Italy\n    Rome\nAsia\n  Japan");
        edit->SetTextStyle(tvtsFull);
        edit->SetText("Europe.France.Lyon");
        edit->SetDropDownRows(9);
        edit->SetWidth(180);
        edit->DropDown();
        QVERIFY(QTest::qWaitForWindowExposed(edit->PopupForm()));
        QCOMPARE(tree()->Selected()->Text(), QString("Lyon"));
        const QRect formRect = main->geometry();
        const QRect popRect = edit->PopupForm()->geometry();
        const QRect all = formRect.united(popRect);
        QImage shot(all.size(), QImage::Format_ARGB32);
        shot.fill(Qt::darkGray);
        {
            QPainter p(&shot);
            p.drawPixmap(formRect.topLeft() - all.topLeft(), main->grab());
            p.drawPixmap(popRect.topLeft() - all.topLeft(), edit->PopupForm()->grab());
        }
        // The pop-up hangs just below the control's text area.
        const QPoint below = edit->ClientWidget()->mapToGlobal(QPoint(0, edit->ClientHeight()));
        QCOMPARE(popRect.top(), below.y() - 1);
        const QString dir = qEnvironmentVariable("QMV_SHOT_DIR");
        if (!dir.isEmpty()) {
            QDir().mkpath(dir);
            QVERIFY(shot.save(dir + "/dropdown-open.png"));
        }
        edit->CloseUp(false);
    }
};

QTEST_MAIN(TstTreeViewEdit)
#include "tst_treeviewedit.moc"
