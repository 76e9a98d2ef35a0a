/*
 * Works out how many columns a page holds, then builds the bands and controls that print a tree,
 * one detail band per record. BuildTreeReport settles the orientation first, derives positions and
 * widths from the content width that results, and only then creates controls. Header labels and
 * detail texts use the same position functions, so they line up. The first text is a
 * TTreeColumnText, which shortens itself by its own position and asks the detail band whether the
 * indentation was capped.
 */
#include "apps/qmvtree/treereport.h"

#include "platform/db/tdataset.h"
#include "platform/db/tdatasource.h"
#include "platform/report/tqrdbtext.h"
#include "platform/report/tqrlabel.h"
#include "platform/report/tqrsysdata.h"
#include "platform/report/tquickrep.h"
#include "treeprint/tdbtreeprintdataset.h"
#include "treeprint/tdbtreeqrband.h"

#include <algorithm>
#include <cmath>

namespace qmv::app {

namespace {

// The tree column's text: cut at the column's right edge however far the band
// moved it, and prefixed with the record's level where the band could not
// indent it as deep as it stands.
class TTreeColumnText : public TQRDBText
{
public:
    TTreeColumnText(TComponent *AOwner, TDBTreeQRBand *Band, int ColumnRight)
        : TQRDBText(AOwner), FBand(Band), FColumnRight(ColumnRight)
    {}

    QString PrintText(const TQRPaintContext &ctx) const override
    {
        const QString text = TQRDBText::PrintText(ctx);
        if (FBand->IndentationCapped())
            return QStringLiteral("[%1] %2").arg(FBand->PrintLevel()).arg(text);
        return text;
    }

protected:
    void PaintControl(TQRPaintContext &ctx, const QRectF &Rect) override
    {
        QRectF r = Rect;
        // Left() grows with the indentation while Rect keeps its full width. With a right edge of
        // 412 and the text moved to 240, 172 pixels remain; unclamped, it would run on over the
        // next column. The lower bound 0 stops a text beyond the edge from getting a negative
        // width.
        r.setWidth(std::clamp<double>(FColumnRight - Left(), 0, Rect.width()));
        TQRDBText::PaintControl(ctx, r);
    }

private:
    TDBTreeQRBand *FBand; // not owned; the band the text is on, owned by the same form
    int FColumnRight;     // in band coordinates
};

// How many columns besides the tree column a content width takes.
int OtherColumnsFitting(double contentWidth)
{
    // The last column needs no gap after it, so one gap is added back before dividing. A content
    // width of 700 leaves 700 - 292 = 408, and (408 + 8) / 140 gives 2 whole columns.
    const double room = contentWidth - (kMinTreeColumn - kColumnGap);
    return room < kColumnWidth ? 0 : int(std::floor((room + kColumnGap) / (kColumnWidth + kColumnGap)));
}

} // namespace

TTreeReport BuildTreeReport(TComponent *Form, TDBTreePrintDataSet *Print, TDataSource *PrintSource,
                            const QStringList &Columns, const QString &Title, bool ColumnsChosen)
{
    // The code below takes printed.first() and r.Values.first(), which need at least the tree
    // column.
    if (Columns.isEmpty())
        throw EDatabaseError(QStringLiteral("The report has no column to print"));
    TTreeReport r;
    r.Report = new TQuickRep(Form);
    TQuickRep *report = r.Report;
    report->SetTitle(Title);
    report->SetDataSet(Print);

    QStringList printed = Columns;
    int others = int(printed.size()) - 1;
    if (OtherColumnsFitting(report->Page().ContentRectPixels().width()) < others)
        report->Page().SetOrientation(QPageLayout::Landscape);
    // Read again, because a turned page has another content width, and the columns below are
    // placed by this one.
    const double content = report->Page().ContentRectPixels().width();
    const int fitting = OtherColumnsFitting(content);
    if (fitting < others) {
        r.LeftOut = printed.mid(1 + fitting);
        if (ColumnsChosen)
            throw EDatabaseError(QStringLiteral("%1 do not fit a landscape page beside the tree column '%2' (at most "
                                                "%3 more columns fit)")
                                     .arg(r.LeftOut.join(QStringLiteral(", ")), printed.first())
                                     .arg(fitting));
        printed = printed.mid(0, 1 + fitting);
        others = fitting;
    }
    // the tree column takes what the other columns leave
    const int treeWidth = std::max(kMinTreeColumn, int(content) - others * (kColumnWidth + kColumnGap));
    // The gap lies inside treeWidth: 700 pixels with two other columns give 700 - 280 = 420, so
    // the tree text ends at 412 and the next column starts at 420.
    const int treeRight = treeWidth - kColumnGap;
    // The integer division cuts to whole levels: a right edge of 412 gives (412 - 160) / 20 = 12
    // levels, so 240 pixels.
    const int maxIndent = std::max(0, (treeRight - kMinTreeText) / kTreeIndentation * kTreeIndentation);
    const auto columnLeft = [&](int i) { return i == 0 ? 0 : treeWidth + (i - 1) * (kColumnWidth + kColumnGap); };
    const auto columnWidth = [&](int i) { return i == 0 ? treeRight : kColumnWidth; };

    auto *title = new TQRBand(report);
    title->SetBandType(rbTitle);
    title->SetHeight(36);
    auto *caption = new TQRLabel(Form);
    caption->SetParent(title);
    caption->SetBounds(0, 4, 400, 24);
    QFont big = TQRCustomLabel::DefaultFont();
    big.setPointSize(14);
    big.setBold(true);
    caption->SetFont(big);
    caption->SetCaption(Title);

    auto *header = new TQRBand(report);
    header->SetBandType(rbColumnHeader);
    header->SetHeight(22);
    // Created before the loop, because the value texts are parented to it and the tree text keeps
    // a pointer to it.
    r.Detail = new TDBTreeQRBand(report);
    TDBTreeQRBand *detail = r.Detail;
    for (int i = 0; i < printed.size(); ++i) {
        auto *label = new TQRLabel(Form);
        label->SetParent(header);
        label->SetAutoSize(false);
        label->SetBounds(columnLeft(i), 2, columnWidth(i), 18);
        QFont bold = TQRCustomLabel::DefaultFont();
        bold.setBold(true);
        label->SetFont(bold);
        label->SetCaption(printed[i]);
        r.Headers.append(label);
        TQRDBText *text = i == 0 ? new TTreeColumnText(Form, detail, treeRight) : new TQRDBText(Form);
        text->SetParent(detail);
        text->SetAutoSize(false);
        text->SetBounds(columnLeft(i), 1, columnWidth(i), 16);
        text->SetDataSource(PrintSource);
        text->SetDataField(printed[i]);
        r.Values.append(text);
    }
    // Comes after the loop, since the one control to indent is the first text made there.
    TComponent::Load(detail, [&] {
        detail->SetBandType(rbDetail);
        detail->SetHeight(18);
        detail->SetDataSource(PrintSource);
        detail->SetIndentationWidth(kTreeIndentation);
        detail->SetIndentedControls({r.Values.first()});
        detail->SetMaxIndentation(maxIndent);
    });

    auto *footer = new TQRBand(report);
    footer->SetBandType(rbPageFooter);
    footer->SetHeight(20);
    auto *page = new TQRSysData(Form);
    page->SetParent(footer);
    page->SetBounds(0, 2, 200, 16);
    page->SetData(qrsPageNumber);
    page->SetText(QStringLiteral("Page "));
    return r;
}

} // namespace qmv::app
