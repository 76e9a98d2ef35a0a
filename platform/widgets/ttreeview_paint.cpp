// Painting and hit tests of the tree view: where the parts of an item lie
// in its row, the item delegate, the custom-draw stages of an item, item
// tooltips.
#include "platform/widgets/ttreeview.h"

#include "platform/core/exceptions.h"
#include "platform/widgets/tinplaceedit.h"
#include "platform/widgets/ttreeview_p.h"

#include <QFontMetrics>
#include <QHelpEvent>
#include <QPainter>
#include <QScopeGuard>
#include <QToolTip>

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace qmv {

using namespace treeview_p;

namespace {
// Pixels kept free on each side of an item's text. A text 50 pixels wide gets a label 54 wide, and
// drawing starts 2 pixels inside it.
constexpr int kTextPadding = 2;
} // namespace

// ---- the delegate ----------------------------------------------------------------

namespace treeview_p {

// ItemAt maps an invalid index to the root record, not to null, so the index itself has to be
// tested as well; otherwise the root would be painted as a row.
void TItemDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    TTreeItem *item = FOwner->FModel->ItemAt(index);
    if (!index.isValid() || !item)
        return;
    Guarded([&] { FOwner->PaintItem(painter, option.rect, item); });
}

// The height comes from RowHeight and ignores the index, so rows are equally high whatever images
// or bold state they have. The width of 100 is a fallback for an option that carries no rectangle
// yet.
QSize TItemDelegate::sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    Q_UNUSED(index);
    return QSize(option.rect.width() > 0 ? option.rect.width() : 100, FOwner->RowHeight());
}

// The editor is also remembered in FEditor, because PaintItem counts focus in the editor as focus
// in the tree; without it the caret row would lose its focused colours as soon as editing starts.
QWidget *TItemDelegate::createEditor(QWidget *parent, const QStyleOptionViewItem &, const QModelIndex &) const
{
    auto *e = new TInplaceEdit(parent);
    FOwner->FEditor = e;
    return e;
}

void TItemDelegate::setEditorData(QWidget *editor, const QModelIndex &index) const
{
    if (auto *e = qobject_cast<TInplaceEdit *>(editor))
        if (TTreeItem *item = FOwner->FModel->ItemAt(index); item && index.isValid())
            e->setText(FOwner->FStore->TextOf(item));
}

// Puts the editor where the label begins and lets it run to the end of the cell. With a cell at
// 40, a 16 pixel state image and 16 pixel images it starts at 40 + 16 + 17 = 73. The sum must stay
// in step with layoutOf, which places the painted label.
void TItemDelegate::updateEditorGeometry(QWidget *editor, const QStyleOptionViewItem &option,
                                         const QModelIndex &index) const
{
    TTreeItem *item = FOwner->FModel->ItemAt(index);
    if (!item || !index.isValid())
        return;
    QRect r = option.rect;
    const int textX = r.left()
                      + (FOwner->FStateImages && StateImageIndex(item->State) > 0 ? FOwner->FStateImages->Width() : 0)
                      + (FOwner->FImages ? FOwner->FImages->Width() + 1 : 0);
    r.setLeft(textX);
    editor->setGeometry(r);
}

} // namespace treeview_p

// ---- the paint of the control ---------------------------------------------------

// The paint of the rows between the control's custom-draw stages: the
// prepaint answer says whether the items are drawn custom
// (CDRF_NOTIFYITEMDRAW) and whether the control is told after the paint.
void TCustomTreeView::HandlePaint(TMessage &Message)
{
    // The prepaint notice goes out before any row is painted, so its handler gets a canvas that
    // carries the control's font but is not opened on the viewport.
    TCanvas measure;
    measure.Font().Assign(FFont);
    NMTVCUSTOMDRAW cd;
    cd.nmcd.hdr = NMHDR{Handle(), 0, NM_CUSTOMDRAW};
    cd.nmcd.dwDrawStage = CDDS_PREPAINT;
    cd.nmcd.hdc = &measure;
    cd.nmcd.rc = ClientRect();
    // PaintItem reads this field for each row painted inside DefaultHandler below. The guard puts
    // it back to CDRF_DODEFAULT on every way out, exceptions included, so a stale answer cannot
    // reach a later paint.
    FCustomDrawAnswer = Perform(CN_NOTIFY, 0, LPARAM(&cd));
    const auto reset = qScopeGuard([this] { FCustomDrawAnswer = CDRF_DODEFAULT; });
    const LRESULT answer = FCustomDrawAnswer;
    TWinControl::DefaultHandler(Message);
    if (answer & CDRF_NOTIFYPOSTPAINT) {
        TCanvas canvas(static_cast<QPaintDevice *>(FView->viewport()));
        canvas.Font().Assign(FFont);
        cd.nmcd.dwDrawStage = CDDS_POSTPAINT;
        cd.nmcd.hdc = &canvas;
        Perform(CN_NOTIFY, 0, LPARAM(&cd));
    }
}

// ---- layout and hit tests --------------------------------------------------------

namespace {
// Lays the parts out from left to right: state image, image plus a gap of one pixel, label. A part
// that is absent keeps its null rectangle, which contains no point, and HitTest relies on that.
// With a cell at 40, both images 16 wide and a text of 50, the parts start at 40, 56 and 73, the
// label is 54 wide and TextX is 75.
TItemLayout layoutOf(const TItemStore *store, const TTreeItem *item, const QRect &cell, const QFont &font,
                     const TCustomImageList *images, const TCustomImageList *stateImages)
{
    TItemLayout l;
    int x = cell.left();
    const int stateIndex = StateImageIndex(item->State);
    if (stateImages && stateIndex > 0) {
        l.StateImage = QRect(x, cell.top() + (cell.height() - stateImages->Height()) / 2, stateImages->Width(),
                             stateImages->Height());
        x += stateImages->Width();
    }
    if (images) {
        l.Image = QRect(x, cell.top() + (cell.height() - images->Height()) / 2, images->Width(), images->Height());
        x += images->Width() + 1;
    }
    const int tw = QFontMetrics(font).horizontalAdvance(store->TextOf(item));
    l.Label = QRect(x, cell.top(), tw + 2 * kTextPadding, cell.height());
    l.TextX = x + kTextPadding;
    return l;
}
} // namespace

HTREEITEM TCustomTreeView::HitTest(TTVHitTestInfo &Info)
{
    Info.hItem = nullptr;
    Info.flags = 0;
    // While a reset is open the model must not be asked for indexes, so every point counts as
    // nowhere until the batch ends.
    if (!FStore || FStore->ResetOpen()) {
        Info.flags = TVHT_NOWHERE;
        return nullptr;
    }
    QWidget *vp = FView->viewport();
    const QPoint p(Info.pt.X, Info.pt.Y);
    // Outside the viewport two directions can combine, such as above and to the left; no item is
    // looked up then.
    if (p.y() < 0)
        Info.flags |= TVHT_ABOVE;
    if (p.y() >= vp->height())
        Info.flags |= TVHT_BELOW;
    if (p.x() < 0)
        Info.flags |= TVHT_TOLEFT;
    if (p.x() >= vp->width())
        Info.flags |= TVHT_TORIGHT;
    if (Info.flags)
        return nullptr;
    const QModelIndex idx = FView->indexAt(p);
    TTreeItem *item = idx.isValid() ? FModel->ItemAt(idx) : nullptr;
    if (!item) {
        Info.flags = TVHT_NOWHERE;
        return nullptr;
    }
    Info.hItem = item;
    const QRect cell = FView->visualRect(idx);
    // Left of the cell lies the indentation. The button takes the one indentation step next to the
    // cell: with a cell at 60 and a step of 20, x from 40 to 59 can hit it and anything further
    // left is indent. Top-level items have a button only when FShowRoot is set.
    if (p.x() < cell.left()) {
        const bool decorated = FShowRoot || item->Parent != FStore->Root();
        Info.flags =
            (FShowButtons && decorated && p.x() >= cell.left() - FView->indentation() && FStore->HasButton(item))
                ? TVHT_ONITEMBUTTON
                : TVHT_ONITEMINDENT;
        return item;
    }
    // The label is measured in the item's own font, since a bold item is wider than the control's
    // font would suggest.
    const QFont f = ItemFont(item).ToQFont();
    const TItemLayout l = layoutOf(FStore.get(), item, cell, f, FImages, FStateImages);
    if (l.StateImage.contains(p))
        Info.flags = TVHT_ONITEMSTATEICON;
    else if (l.Image.contains(p))
        Info.flags = TVHT_ONITEMICON;
    else if (l.Label.contains(p))
        Info.flags = TVHT_ONITEMLABEL;
    else
        Info.flags = TVHT_ONITEMRIGHT;
    return item;
}

// Fails, leaving Rect untouched, for an unknown handle, during an open reset, for an item under a
// collapsed ancestor and when the view has no rectangle for it. With TextOnly the result is the
// label, otherwise the full width of the viewport.
bool TCustomTreeView::ItemRect(HTREEITEM Handle, bool TextOnly, TRect &Rect)
{
    TTreeItem *item = FStore ? FStore->ItemOf(Handle) : nullptr;
    if (!item || FStore->ResetOpen() || !FStore->IsVisible(item))
        return false;
    const QModelIndex idx = FModel->IndexOf(item);
    const QRect cell = FView->visualRect(idx);
    if (!cell.isValid())
        return false;
    if (!TextOnly) {
        // TRect's Bottom lies one past the last pixel while QRect::bottom() is the last pixel,
        // hence top plus height: a row at 40 that is 18 high ends at 58, not 57.
        Rect = TRect{0, cell.top(), FView->viewport()->width(), cell.top() + cell.height()};
        return true;
    }
    const QFont f = ItemFont(item).ToQFont();
    Rect = FromQRect(layoutOf(FStore.get(), item, cell, f, FImages, FStateImages).Label);
    return true;
}

void TCustomTreeView::ItemTipRequest(QEvent *HelpEvent)
{
    auto *he = static_cast<QHelpEvent *>(HelpEvent);
    TTVHitTestInfo hit;
    hit.pt = TPoint{he->pos().x(), he->pos().y()};
    TTreeItem *item = HitTest(hit);
    // Indentation and button are no place for a tip; the images, the label and the space right of
    // it are.
    if (!item || !(hit.flags & (TVHT_ONITEM | TVHT_ONITEMRIGHT))) {
        QToolTip::hideText();
        HelpEvent->ignore();
        return;
    }
    TRect r;
    std::memcpy(static_cast<void *>(&r), &item, sizeof(HTREEITEM));
    if (!ItemRect(item, true, r) || r.Right <= FView->viewport()->width()) {
        // The whole label is visible: no item tooltip, the control's hint if any.
        if (!toolTip().isEmpty())
            QToolTip::showText(he->globalPos(), toolTip(), FView->viewport());
        else
            QToolTip::hideText();
        return;
    }
    NMTTDISPINFO info;
    info.hdr = NMHDR{this, 0, TTN_NEEDTEXT};
    info.hItem = item;
    // The handler supplies the text through info.szText, and leaving it empty means no tip. The
    // label's rectangle goes to showText so that the tip closes once the mouse leaves the label.
    Perform(WM_NOTIFY, 0, LPARAM(&info));
    if (info.szText.isEmpty())
        QToolTip::hideText();
    else
        QToolTip::showText(he->globalPos(), info.szText, FView->viewport(), ToQRect(r));
}

TFont TCustomTreeView::ItemFont(HTREEITEM Item) const
{
    TFont font(FFont);
    if (Item->State & TVIS_BOLD)
        font.SetStyle(font.Style() + fsBold);
    return font;
}

// The tallest of text and images decides: a font height of 15 gives 17, and 24 pixel images raise
// that to 25.
int TCustomTreeView::RowHeight() const
{
    const QFontMetrics fm(FFont.ToQFont());
    int h = fm.height() + 2;
    if (FImages)
        h = std::max(h, FImages->Height() + 1);
    if (FStateImages)
        h = std::max(h, FStateImages->Height() + 1);
    return h;
}

// Settles colours and font, lets a custom-draw handler change them, then paints images, label and
// focus frame. Selection and drop target come from the store's Caret and DropHilite, not from the
// item's State bits.
void TCustomTreeView::PaintItem(QPainter *Painter, const QRect &Cell, HTREEITEM Item)
{
    TTreeNode *node = NodeOfItem(Item);
    const bool focused = FView->hasFocus() || (FEditor && FEditor->hasFocus());
    const bool isCaret = Item == FStore->Caret;
    const bool drawSelected = isCaret && (focused || !FHideSelection);
    const bool drop = Item == FStore->DropHilite;
    TColor textColor = FFont.Color();
    TColor bkColor = GetColor();
    // The drop target and a focused caret get the highlight colours. A caret without focus turns
    // button grey, or looks like any other row when FHideSelection is set.
    if (drop || (drawSelected && focused)) {
        textColor = clHighlightText;
        bkColor = clHighlight;
    } else if (drawSelected) {
        textColor = clBtnText;
        bkColor = clBtnFace;
    }
    std::uint32_t text = ColorToRGB(textColor);
    std::uint32_t bk = ColorToRGB(bkColor);
    TCanvas canvas(Painter);
    canvas.Font().Assign(ItemFont(Item));
    if (node) {
        GetImageIndex(node);
        if (isCaret)
            GetSelectedIndex(node);
    }
    // Stays at the default when items are not drawn custom, so the post-paint block at the end
    // cannot run with a cd that was never filled in.
    LRESULT answer = CDRF_DODEFAULT;
    NMTVCUSTOMDRAW cd;
    if (FCustomDrawAnswer & CDRF_NOTIFYITEMDRAW) {
        cd.nmcd.hdr = NMHDR{this, 0, NM_CUSTOMDRAW};
        cd.nmcd.dwDrawStage = CDDS_ITEMPREPAINT;
        cd.nmcd.hdc = &canvas;
        cd.nmcd.rc = TRect{0, Cell.top(), FView->viewport()->width(), Cell.bottom() + 1};
        cd.nmcd.dwItemSpec = std::uintptr_t(Item);
        cd.nmcd.uItemState =
            (drawSelected ? CDIS_SELECTED : 0) | (isCaret && focused ? CDIS_FOCUS : 0) | (drop ? CDIS_CHECKED : 0);
        cd.nmcd.lItemlParam = Item->lParam;
        cd.clrText = text;
        cd.clrTextBk = bk;
        cd.iLevel = FStore->Level(Item);
        answer = Perform(CN_NOTIFY, 0, LPARAM(&cd));
        if (!FStore || !FStore->IsItem(Item))
            return;
        text = cd.clrText;
        bk = cd.clrTextBk;
        // Without CDRF_NEWFONT a font the handler left on the canvas does not count and the item's
        // own font is restored; with it, the label below is measured and drawn in the handler's
        // font.
        if (!(answer & CDRF_NEWFONT))
            canvas.Font().Assign(ItemFont(Item));
    }
    if (!(answer & CDRF_SKIPDEFAULT)) {
        const QFont font = canvas.Font().ToQFont();
        const TItemLayout l = layoutOf(FStore.get(), Item, Cell, font, FImages, FStateImages);
        const int stateIndex = StateImageIndex(Item->State);
        if (FStateImages && stateIndex > 0)
            FStateImages->Draw(&canvas, l.StateImage.left(), l.StateImage.top(), stateIndex, isEnabled());
        if (FImages)
            FImages->Draw(&canvas, l.Image.left(), l.Image.top(), isCaret ? Item->SelectedImage : Item->Image,
                          isEnabled());
        Painter->fillRect(l.Label, RGBToQColor(bk));
        Painter->setFont(font);
        Painter->setPen(isEnabled() ? RGBToQColor(text) : ColorToQColor(clGrayText));
        Painter->drawText(QRect(l.TextX, l.Label.top(), l.Label.width() - kTextPadding, l.Label.height()),
                          Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, FStore->TextOf(Item));
        if (isCaret && focused) {
            canvas.Font().SetColor(QColorToColor(RGBToQColor(text)));
            canvas.DrawFocusRect(FromQRect(l.Label));
        }
    }
    if (answer & CDRF_NOTIFYPOSTPAINT) {
        cd.nmcd.dwDrawStage = CDDS_ITEMPOSTPAINT;
        Perform(CN_NOTIFY, 0, LPARAM(&cd));
    }
}

} // namespace qmv
