// Tests of the banded report generator: page setup, pagination, band events,
// data binding, and the PDF / image / printer / preview outputs. PDF output is
// read back with poppler's pdftotext and pdfinfo, so the tests see what a
// reader of the file sees.
#include "platform/core/exceptions.h"
#include "platform/db/tdatasource.h"
#include "platform/db/tfield.h"
#include "platform/db/tmemdataset.h"
#include "platform/report/tqrband.h"
#include "platform/report/tqrdbtext.h"
#include "platform/report/tqrlabel.h"
#include "platform/report/tqrshape.h"
#include "platform/report/tqrsysdata.h"
#include "platform/report/tquickrep.h"

#include <QApplication>
#include <QFile>
#include <QImage>
#include <QPrintPreviewDialog>
#include <QPrintPreviewWidget>
#include <QPrinter>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

using namespace qmv;

namespace {

// ---------------------------------------------------------------------------
// poppler helpers

QString RunTool(const QString &tool, const QStringList &args)
{
    // An empty string stands for a failed run: the tool did not start, took longer than 30
    // seconds, or returned a nonzero exit code. Callers do no error handling of their own; their
    // text and count checks then fail on the empty result.
    QProcess p;
    p.start(tool, args);
    if (!p.waitForFinished(30000) || p.exitCode() != 0)
        return QString();
    return QString::fromUtf8(p.readAllStandardOutput());
}

bool HaveTool(const char *tool)
{
    return !QStandardPaths::findExecutable(QLatin1String(tool)).isEmpty();
}

// A macro and not a function because QSKIP returns from the function it stands in, which has to be
// the test itself. The do/while wrapper makes it one statement, so it needs its semicolon like a
// call.
#define REQUIRE_POPPLER()                                                                                              \
    do {                                                                                                               \
        if (!HaveTool("pdftotext") || !HaveTool("pdfinfo"))                                                            \
            QSKIP("poppler-utils (pdftotext, pdfinfo) is not installed");                                              \
    } while (false)

// Text of one page (1-based), or of every page when page is 0.
QString PdfText(const QString &file, int page = 0)
{
    // -layout keeps the words of a printed line together on one text line, so a label and the
    // number after it can be matched as "Page 1".
    QStringList args{QStringLiteral("-layout")};
    if (page > 0)
        args << QStringLiteral("-f") << QString::number(page) << QStringLiteral("-l") << QString::number(page);
    // The final "-" makes pdftotext write to standard output, the stream RunTool returns.
    args << file << QStringLiteral("-");
    return RunTool(QStringLiteral("pdftotext"), args);
}

// Reads the "Pages:" line of pdfinfo. Gives -1 when the tool failed or the line is absent, a value
// no expected page count can equal and one that makes a loop from page 1 run zero times.
int PdfPages(const QString &file)
{
    const QString info = RunTool(QStringLiteral("pdfinfo"), {file});
    const QRegularExpressionMatch m = QRegularExpression(QStringLiteral("Pages:\\s+(\\d+)")).match(info);
    return m.hasMatch() ? m.captured(1).toInt() : -1;
}

// A word as poppler reports it, in points. Expected positions come from report pixels or
// millimetres and go through PxToPt or MMToPt before they are compared with these.
struct PdfWord
{
    QString Text;
    double XMin = 0; // points from the page's left edge
    double YMin = 0;
};

// Words of one page with their boxes (pdftotext -bbox).
QList<PdfWord> PdfWords(const QString &file, int page)
{
    const QString html =
        RunTool(QStringLiteral("pdftotext"), {QStringLiteral("-bbox"), QStringLiteral("-f"), QString::number(page),
                                              QStringLiteral("-l"), QString::number(page), file, QStringLiteral("-")});
    // The pattern depends on xMin and yMin being the first two attributes, in that order; the rest
    // of the tag is skipped. The text is taken as it stands in the HTML, so entities such as &amp;
    // are not decoded.
    static const QRegularExpression re(
        QStringLiteral("<word xMin=\"([0-9.]+)\" yMin=\"([0-9.]+)\"[^>]*>([^<]*)</word>"));
    QList<PdfWord> words;
    for (auto it = re.globalMatch(html); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        words.append({m.captured(3), m.captured(1).toDouble(), m.captured(2).toDouble()});
    }
    return words;
}

// Report pixels are 1/96 inch and points 1/72 inch, so a 30 px band is 22.5 pt high.
double PxToPt(double px)
{
    return px * 72.0 / 96.0;
}
double MMToPt(double mm)
{
    return mm * 72.0 / 25.4;
}

// ---------------------------------------------------------------------------
// fixtures

std::unique_ptr<TMemDataSet> MakeItems(int count)
{
    auto ds = std::make_unique<TMemDataSet>();
    ds->SetName(QStringLiteral("Items"));
    ds->FieldDefs().Add(QStringLiteral("id"), ftInteger);
    ds->FieldDefs().Add(QStringLiteral("name"), ftString, 30);
    ds->FieldDefs().Add(QStringLiteral("level"), ftInteger);
    ds->CreateDataSet();
    // The zero padding to three digits keeps names the same length, so a search for "Row004"
    // cannot hit "Row045" and the pattern Row(\d{3}) reads back the whole number.
    for (int i = 1; i <= count; ++i)
        ds->AppendRecord({i, QStringLiteral("Row%1").arg(i, 3, 10, QLatin1Char('0')), i % 3});
    // Starts tests on record 1; stoppedRunStillRaisesAfterPrint relies on that position when it
    // checks that the run put the cursor back.
    ds->First();
    return ds;
}

// Owner and parent are different things here: the owner frees the label, the parent is the band it
// prints on. The returned pointer is only for further setup; the caller must not take it as its
// own.
TQRLabel *AddLabel(TQRCustomBand *band, TComponent *owner, const QString &caption, int left, int top = 2)
{
    auto *l = new TQRLabel(owner);
    l->SetParent(band);
    l->SetLeft(left);
    l->SetTop(top);
    l->SetCaption(caption);
    return l;
}

// The report is the band's owner, and that alone attaches the band to it, as no SetParentReport
// call follows. A band owned by a form needs that call; see leftMovedInBeforePrintShowsOnPaper.
TQRCustomBand *AddBand(TQuickRep *rep, TQRBandType type, int height)
{
    auto *b = new TQRBand(rep);
    b->SetBandType(type);
    b->SetHeight(height);
    return b;
}

// A typical list report: page header, title, column header, detail of the
// "name" field, summary, and a footer with the page number and count.
//   A4 portrait, 10 mm margins: 1046.9 px of content. Page 1 takes
//   30 + 50 + 25 header and 30 footer, leaving 45 detail rows of 20 px;
//   the other pages leave 48.
struct ListReport
{
    // Owns the report and the printed controls, so the raw pointers below stay valid as long as
    // this struct lives and nothing here deletes them. The bands belong to the report.
    TComponent Form{nullptr};
    TQuickRep *Report = nullptr;
    TQRCustomBand *PageHeader = nullptr, *Title = nullptr, *ColumnHeader = nullptr, *Detail = nullptr,
                  *Summary = nullptr, *Footer = nullptr;
    TQRDBText *Name = nullptr;

    // With withPageCount the footer shows the total, which is only known after a counting pass, so
    // a run goes over the records twice and band handlers fire in both passes. Tests that count
    // calls either pass false or look at FirstPass().
    explicit ListReport(TDataSet *ds, bool withPageCount = true)
    {
        Report = new TQuickRep(&Form);
        Report->SetTitle(QStringLiteral("Inventory"));
        // The dataset is only referenced. Tests declare it before the ListReport, so it is
        // destroyed after the report.
        Report->SetDataSet(ds);
        PageHeader = AddBand(Report, rbPageHeader, 30);
        AddLabel(PageHeader, &Form, QStringLiteral("Acme Stores"), 0);
        Title = AddBand(Report, rbTitle, 50);
        auto *title = AddLabel(Title, &Form, QStringLiteral("Inventory list"), 0, 10);
        QFont big = TQRCustomLabel::DefaultFont();
        big.setPointSize(18);
        big.setBold(true);
        title->SetFont(big);
        ColumnHeader = AddBand(Report, rbColumnHeader, 25);
        AddLabel(ColumnHeader, &Form, QStringLiteral("Article"), 10);
        auto *line = new TQRShape(&Form);
        line->SetParent(ColumnHeader);
        line->SetShape(qrsHorLine);
        line->SetBounds(0, 20, 700, 4);
        Detail = AddBand(Report, rbDetail, 20);
        Name = new TQRDBText(&Form);
        Name->SetParent(Detail);
        // The field text has its own dataset reference, separate from the report's. Giving the
        // report another dataset later does not rebind this control.
        Name->SetDataSet(ds);
        Name->SetDataField(QStringLiteral("name"));
        Name->SetBounds(10, 2, 150, 17);
        Summary = AddBand(Report, rbSummary, 30);
        AddLabel(Summary, &Form, QStringLiteral("EndOfList"), 10);
        Footer = AddBand(Report, rbPageFooter, 30);
        auto *page = new TQRSysData(&Form);
        page->SetParent(Footer);
        page->SetData(qrsPageNumber);
        page->SetText(QStringLiteral("Page "));
        page->SetLeft(500);
        if (withPageCount) {
            auto *count = new TQRSysData(&Form);
            count->SetParent(Footer);
            count->SetData(qrsPageCount);
            count->SetText(QStringLiteral("of "));
            count->SetLeft(600);
        }
    }
};

// Band events as text: "H1 T1 C1 D1 D2 F1 | ..." (band letter + page number).
struct EventLog
{
    QStringList Items;
    // Takes the band's AfterPrint slot, replacing a handler set before. The handler keeps a
    // pointer to this log, so the log must still exist whenever the report runs.
    void Watch(TQRCustomBand *band, const QString &letter)
    {
        band->AfterPrint = [this, letter](TQRCustomBand *b, bool printed) {
            // Leaves out bands that were skipped and the counting pass; otherwise a report with a
            // page count would log its bands twice.
            if (printed && !b->ParentReport()->FirstPass())
                Items << letter + QString::number(b->ParentReport()->PageNumber());
        };
    }
    QString Text() const { return Items.join(QLatin1Char(' ')); }
};

// Stands for the indenting band built on TQRBand: in Loaded it takes over the
// print events, shifts its controls by the record's level before each print
// and shifts them back afterwards, calling the host's handlers around that.
class IndentingBand : public TQRBand
{
public:
    using TQRBand::TQRBand;
    TDataSet *Data = nullptr;
    int Indent = 20;
    TQRBandBeforePrintEvent SavedBefore;
    TQRBandAfterPrintEvent SavedAfter;
    // The shift applied by the last BeforePrint. It is stored so that AfterPrint takes off exactly
    // what was added, without reading the level again from a dataset that may have moved.
    int Shift = 0;

protected:
    void Loaded() override
    {
        TQRBand::Loaded();
        // The host's handlers must be in place by now. One assigned after Loaded would overwrite
        // the wrappers set below, and the controls would no longer shift.
        SavedBefore = BeforePrint;
        SavedAfter = AfterPrint;
        BeforePrint = [this](TQRCustomBand *s, bool &print) {
            if (SavedBefore)
                SavedBefore(s, print);
            // Data must be set before the first print, as it is used without a check. With Indent
            // 20, a level 2 record moves the controls 40 px to the right, and a level 0 record
            // leaves them in place.
            Shift = Data->FieldByName(QStringLiteral("level"))->AsInteger() * Indent;
            for (int i = 0; i < ControlCount(); ++i)
                Controls(i)->SetLeft(Controls(i)->Left() + Shift);
        };
        // Undoes the shift before the host's handler runs, so the host sees the designed positions
        // in both events. This needs one AfterPrint for each BeforePrint, even for a band that did
        // not print; a missed one would leave the shift in place and add the next to it.
        AfterPrint = [this](TQRCustomBand *s, bool printed) {
            for (int i = 0; i < ControlCount(); ++i)
                Controls(i)->SetLeft(Controls(i)->Left() - Shift);
            if (SavedAfter)
                SavedAfter(s, printed);
        };
    }
};

// Counts pixels darker than mid grey (below 128 of 255), so pale antialiased edges do not count.
// QRect's bottom() and right() are the last row and column inside the area, hence the <= in both
// loops. The area must lie within the image.
int NonWhitePixels(const QImage &img, const QRect &area)
{
    int n = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            if (qGray(img.pixel(x, y)) < 128)
                ++n;
    return n;
}

} // namespace

// Qt Test calls the private slots one after another on a single object; a slot ending in _data
// fills the table for the test of the same name, which then runs once per row. The tests share
// nothing but the temporary directory, so each keeps to its own file names there.
class tst_Report : public QObject
{
    Q_OBJECT

private slots:
    // Runs before each test function and each data row. When it fails, Qt Test does not run that
    // test, so no test writes to a directory that was not created.
    void init() { QVERIFY(FDir.isValid()); }

    void pageSetupUnits_data();
    void pageSetupUnits();
    void pageSetupRefusesBadValues();

    void pagination_data();
    void pagination();
    void bandOrderOverPages();

    void threePageReportToPdf();
    void firstPageImageShowsBands();
    void renderPageRange();

    void detailWalksDataSetAndRestoresIt();
    void handlerErrorRestoresDataSetAndKeepsOldPdf();
    void cancelledExportKeepsOldPdf();
    void runInsideRunRefused();

    void beforeAfterPrintPerRecord();
    void leftMovedInBeforePrintShowsOnPaper();
    void clearedPrintFlagSkipsRecord();
    void stoppedRunStillRaisesAfterPrint();

    void labelAlignmentAndClip_data();
    void labelAlignmentAndClip();

    void dbTextBinding_data();
    void dbTextBinding();
    void dbTextUnknownFieldRaises();
    void referencesDroppedOnDestroy();

    void printerHonoursPageRange();
    void previewShowsEveryPage();

private:
    QString PdfPath(const QString &name) const { return FDir.filePath(name); }
    // Created with the test object and removed with its contents when that is destroyed, so PDFs
    // stay available for the whole run but not after it.
    QTemporaryDir FDir;
};

// ---------------------------------------------------------------------------

void tst_Report::pageSetupUnits_data()
{
    QTest::addColumn<int>("units");
    QTest::addColumn<double>("margin");   // set in the unit
    QTest::addColumn<double>("marginMM"); // what it is on paper
    QTest::addColumn<double>("a4Width");  // A4 portrait width in the unit

    // The last three margins are the same half inch in different units: 0.5 in, 36/72 in and 48/96
    // in are all 12.7 mm. The expected widths are A4's 210 mm converted the same way.
    QTest::newRow("millimetres") << int(qruMM) << 12.0 << 12.0 << 210.0;
    QTest::newRow("inches") << int(qruInches) << 0.5 << 12.7 << 210.0 / 25.4;
    QTest::newRow("points") << int(qruPoints) << 36.0 << 12.7 << 210.0 * 72 / 25.4;
    QTest::newRow("pixels96") << int(qruPixels) << 48.0 << 12.7 << 210.0 * 96 / 25.4;
}

void tst_Report::pageSetupUnits()
{
    QFETCH(int, units);
    QFETCH(double, margin);
    QFETCH(double, marginMM);
    QFETCH(double, a4Width);

    TQRPage page;
    // The unit is set before the margin because SetLeftMargin reads its argument in the current
    // unit.
    page.SetUnits(TQRUnit(units));
    page.SetLeftMargin(margin);
    QCOMPARE(page.LeftMargin(), margin);
    // Compared with a tolerance, since widths such as 210 / 25.4 inches have no exact binary value
    // and pass through conversions.
    QVERIFY(qAbs(page.Width() - a4Width) < 1e-6);
    // Switching units never moves the margin on paper.
    page.SetUnits(qruMM);
    QVERIFY(qAbs(page.LeftMargin() - marginMM) < 1e-6);
    // The content rectangle is in 96 dpi pixels whatever the unit: a margin of 12.7 mm begins the
    // content at 48 px.
    QVERIFY(qAbs(page.ContentRectPixels().left() - marginMM * 96 / 25.4) < 1e-6);

    // Landscape swaps the paper's sides, so the width becomes A4's long side, 297 mm or about
    // 1122.5 px.
    page.SetOrientation(QPageLayout::Landscape);
    QVERIFY(qAbs(page.Width() - 297.0) < 1e-6);
    QVERIFY(qAbs(page.PaperSizePixels().width() - 297.0 * 96 / 25.4) < 1e-6);
}

void tst_Report::pageSetupRefusesBadValues()
{
    TQRPage page;
    QVERIFY_THROWS_EXCEPTION(EInvalidOperation, page.SetTopMargin(-1));
    // The refused value must leave the margin as it was, here the default of 10 mm.
    QCOMPARE(page.TopMargin(), 10.0);

    // Margins wider than the paper leave no room: the run refuses to start
    // instead of laying out bands into nothing.
    TQuickRep rep;
    // Each margin is accepted by its setter; only together, 300 mm on paper 210 mm wide, are they
    // impossible. That is why the check belongs to the start of a run.
    rep.Page().SetLeftMargin(150);
    rep.Page().SetRightMargin(150);
    QVERIFY_THROWS_EXCEPTION(EInvalidOperation, rep.PageCount());
}

// ---------------------------------------------------------------------------

void tst_Report::pagination_data()
{
    QTest::addColumn<int>("records");
    QTest::addColumn<int>("detailHeight");
    QTest::addColumn<int>("headerHeight");
    QTest::addColumn<int>("footerHeight");
    QTest::addColumn<QString>("rowsPerPage");

    // Content height of A4 with 10 mm margins: 1046.93 px.
    QTest::newRow("oneRecord") << 1 << 20 << 0 << 0 << "1";
    // The page count must be 1 although no detail prints.
    QTest::newRow("noRecords_stillOnePage") << 0 << 20 << 0 << 0 << "0";
    // 52 rows take 1040 px of the 1046.93; a 53rd would need 1060 and goes to page 2 in the next
    // row.
    QTest::newRow("fullPageExactly") << 52 << 20 << 0 << 0 << "52";
    QTest::newRow("oneOverFullPage") << 53 << 20 << 0 << 0 << "52,1";
    // 1046.93 - 46 - 41 leaves 959.93 px, and 48 rows need 960. Only 47 fit, by less than a tenth
    // of a pixel, so the row fails if the layout rounds the content height up.
    QTest::newRow("headerAndFooterTakeRoom") << 100 << 20 << 46 << 41 << "47,47,6";
    // A band that cannot fit even an empty page is printed there anyway, one to a page. Moving on
    // to find more room would never end.
    QTest::newRow("bandTallerThanPage_onePerPage") << 3 << 2000 << 0 << 0 << "1,1,1";
    // 1000 px would fit a bare page but not the 946.93 px under the header. The room that counts
    // is what the header leaves, and the band again prints one to a page.
    QTest::newRow("bandTallerThanRoomUnderHeader") << 2 << 1000 << 100 << 0 << "1,1";
    // Bands without height use up no room, so the number of records alone must not cause a page
    // break.
    QTest::newRow("zeroHeightBands_allOnOnePage") << 500 << 0 << 0 << 0 << "500";
}

void tst_Report::pagination()
{
    QFETCH(int, records);
    QFETCH(int, detailHeight);
    QFETCH(int, headerHeight);
    QFETCH(int, footerHeight);
    QFETCH(QString, rowsPerPage);

    TQuickRep rep;
    if (headerHeight)
        AddBand(&rep, rbPageHeader, headerHeight);
    if (footerHeight)
        AddBand(&rep, rbPageFooter, footerHeight);
    TQRCustomBand *detail = AddBand(&rep, rbDetail, detailHeight);
    int left = 0;
    // Feeds the report without a dataset: the handler is asked before each detail and answers true
    // as long as records are left. With 2 records it answers true, true, false. The counter is
    // used up by one run, so it has to be set again before another.
    rep.OnNeedData = [&](TQuickRep *, bool &more) { more = left-- > 0; };
    QList<int> perPage;
    detail->AfterPrint = [&](TQRCustomBand *b, bool printed) {
        // Inside a lambda QVERIFY only leaves the lambda, but the failure is still recorded
        // against the test.
        QVERIFY(printed);
        const int page = b->ParentReport()->PageNumber();
        // Page numbers start at 1 and the list at 0. Filling up with zeros makes a page without
        // details show as 0 and not shift the counts after it.
        while (perPage.size() < page)
            perPage.append(0);
        ++perPage[page - 1];
    };

    left = records;
    const int pages = rep.PageCount();
    QStringList got;
    for (int n : perPage)
        got << QString::number(n);
    // Without records AfterPrint was not called for the detail and the list is empty; the single
    // page is added by hand so that the text reads "0".
    if (records == 0)
        got << QStringLiteral("0");
    QCOMPARE(got.join(QLatin1Char(',')), rowsPerPage);
    // The expected page count is derived from the same text: "52,1" has one comma, so two pages.
    QCOMPARE(pages, int(rowsPerPage.count(QLatin1Char(',')) + 1));
}

void tst_Report::bandOrderOverPages()
{
    // 60 records: 45 on page 1, 15 on page 2 (see ListReport).
    auto ds = MakeItems(60);
    ListReport r(ds.get());
    EventLog log;
    log.Watch(r.PageHeader, QStringLiteral("H"));
    log.Watch(r.Title, QStringLiteral("T"));
    log.Watch(r.ColumnHeader, QStringLiteral("C"));
    log.Watch(r.Summary, QStringLiteral("S"));
    log.Watch(r.Footer, QStringLiteral("F"));
    // Indexed by the page number, which starts at 1, so slot 0 stays unused.
    int details[3] = {0, 0, 0};
    r.Detail->AfterPrint = [&](TQRCustomBand *b, bool) {
        if (!b->ParentReport()->FirstPass()) {
            log.Items << QStringLiteral("D%1").arg(b->ParentReport()->PageNumber());
            ++details[b->ParentReport()->PageNumber()];
        }
    };
    QVERIFY(r.Report->ExportToPdf(PdfPath(QStringLiteral("order.pdf"))));
    QCOMPARE(details[1], 45);
    QCOMPARE(details[2], 15);
    // The 60 detail entries are checked by count above and taken out here, which leaves a short
    // list in which the order of the other bands can be compared at once.
    log.Items.removeAll(QStringLiteral("D1"));
    log.Items.removeAll(QStringLiteral("D2"));
    // The title comes once, page and column headers return on page 2, and the summary follows the
    // last detail but still precedes that page's footer.
    QCOMPARE(log.Text(), QStringLiteral("H1 T1 C1 F1 H2 C2 S2 F2"));
}

// ---------------------------------------------------------------------------

void tst_Report::threePageReportToPdf()
{
    REQUIRE_POPPLER();
    auto ds = MakeItems(120); // 45 + 48 + 27
    ListReport r(ds.get());
    const QString pdf = PdfPath(QStringLiteral("inventory.pdf"));
    QVERIFY(r.Report->ExportToPdf(pdf));

    QCOMPARE(PdfPages(pdf), 3);
    // PageCount makes its own run after the export and has to agree with the file.
    QCOMPARE(r.Report->PageCount(), 3);

    const QString page1 = PdfText(pdf, 1);
    QVERIFY2(page1.contains(QLatin1String("Acme Stores")), qPrintable(page1));
    QVERIFY(page1.contains(QLatin1String("Inventory list")));
    QVERIFY(page1.contains(QLatin1String("Article")));
    QVERIFY(page1.contains(QLatin1String("Row001")));
    QVERIFY(page1.contains(QLatin1String("Row045")));
    // Row045 is the last on page 1: 911.93 px are left for details there, and 45 rows of 20 px
    // take 900.
    QVERIFY(!page1.contains(QLatin1String("Row046")));
    QVERIFY(page1.contains(QLatin1String("Page 1")));
    // The total is already right on page 1, which needs the counting pass to have ended before
    // this page is drawn.
    QVERIFY(page1.contains(QLatin1String("of 3")));
    QVERIFY(!page1.contains(QLatin1String("EndOfList")));

    const QString page2 = PdfText(pdf, 2);
    QVERIFY(page2.contains(QLatin1String("Acme Stores")));     // page header repeats
    QVERIFY(page2.contains(QLatin1String("Article")));         // column header repeats
    QVERIFY(!page2.contains(QLatin1String("Inventory list"))); // title does not
    QVERIFY(page2.contains(QLatin1String("Row046")));
    // Page 2 has no title, so 48 rows fit and it ends at 45 + 48 = 93.
    QVERIFY(page2.contains(QLatin1String("Row093")));
    QVERIFY(page2.contains(QLatin1String("Page 2")));

    const QString page3 = PdfText(pdf, 3);
    QVERIFY(page3.contains(QLatin1String("Row094")));
    QVERIFY(page3.contains(QLatin1String("Row120")));
    QVERIFY(page3.contains(QLatin1String("EndOfList")));
    QVERIFY(page3.contains(QLatin1String("Page 3")));
    QVERIFY(page3.contains(QLatin1String("of 3")));

    // Every record exactly once, in dataset order.
    const QString all = PdfText(pdf);
    QRegularExpression rowRe(QStringLiteral("Row(\\d{3})"));
    QList<int> rows;
    for (auto it = rowRe.globalMatch(all); it.hasNext();)
        rows << it.next().captured(1).toInt();
    QCOMPARE(rows.size(), 120);
    for (int i = 0; i < rows.size(); ++i)
        QCOMPARE(rows.at(i), i + 1);

    // The footer sits at the bottom margin: its words are below every detail.
    const QList<PdfWord> words = PdfWords(pdf, 1);
    // -1 means not found. The lastRowY > 0 check catches a missing row, and a missing footer fails
    // the comparison with it.
    double footerY = -1, lastRowY = -1;
    for (const PdfWord &w : words) {
        if (w.Text == QLatin1String("Page"))
            footerY = w.YMin;
        if (w.Text == QLatin1String("Row045"))
            lastRowY = w.YMin;
    }
    QVERIFY(lastRowY > 0 && footerY > lastRowY);
    const double paperHeightPt = MMToPt(297);
    // The footer band is 30 px high and ends at the 10 mm margin, so it starts at 841.89 - 28.35 -
    // 22.5 = 791.04 pt. One point is allowed for rounding and for where the word's box begins.
    QVERIFY2(footerY > paperHeightPt - MMToPt(10) - PxToPt(30) - 1, qPrintable(QString::number(footerY)));

    // Rendered with pdftoppm for a look (kept next to the test's PDF).
    if (HaveTool("pdftoppm")) {
        const QString png = QFileInfo(pdf).absolutePath() + QStringLiteral("/inventory-page1");
        // With -singlefile the output is exactly the given name plus ".png"; otherwise pdftoppm
        // would add a page number and the load below would not find the file.
        RunTool(QStringLiteral("pdftoppm"), {QStringLiteral("-png"), QStringLiteral("-r"), QStringLiteral("60"),
                                             QStringLiteral("-f"), QStringLiteral("1"), QStringLiteral("-l"),
                                             QStringLiteral("1"), QStringLiteral("-singlefile"), pdf, png});
        QImage img(png + QStringLiteral(".png"));
        QVERIFY(!img.isNull());
        QVERIFY(NonWhitePixels(img, img.rect()) > 500);
        // The variable holds the path to copy the picture to. QFile::copy does not overwrite, so
        // an existing file there is kept, and the result is not checked.
        if (!qEnvironmentVariableIsEmpty("QMV_REPORT_KEEP_PNG"))
            QFile::copy(png + QStringLiteral(".png"), qEnvironmentVariable("QMV_REPORT_KEEP_PNG"));
    }
}

void tst_Report::firstPageImageShowsBands()
{
    auto ds = MakeItems(10);
    ListReport r(ds.get());
    // At 96 dpi one report pixel is one image pixel, so band heights can be used directly as image
    // coordinates.
    const QImage img = r.Report->RenderPage(1, 96);
    // 210 mm is 793.7 px and 297 mm is 1122.5 px, both rounded to the nearest pixel.
    QCOMPARE(img.size(), QSize(794, 1123)); // A4 at 96 dpi
    const int margin = qRound(10 * 96 / 25.4);
    // Ink in the title's area (page header 30 px, then the 50 px title band)
    // and in the first detail row, none in the left margin.
    QVERIFY(NonWhitePixels(img, QRect(margin, margin + 35, 200, 40)) > 100);
    // The first detail row starts 30 + 50 + 25 = 105 px below the margin, and the name stands 10
    // px in from the left.
    QVERIFY(NonWhitePixels(img, QRect(margin + 10, margin + 105, 60, 18)) > 20);
    // Stops one column short of the margin, which lies at 37.8 px, so that rounding at the edge is
    // not taken for ink.
    QCOMPARE(NonWhitePixels(img, QRect(0, 0, margin - 1, img.height())), 0);
    // Nothing below the last of ten rows but the footer.
    const int afterRows = margin + 105 + 10 * 20 + 30 + 5; // rows, then the summary
    // Covers image rows 378 to 1054: from 5 px under the summary down to where the footer band
    // begins, at about 1054.7.
    QCOMPARE(NonWhitePixels(img, QRect(margin, afterRows, 600, img.height() - margin - 30 - afterRows)), 0);
}

void tst_Report::renderPageRange()
{
    auto ds = MakeItems(120);
    ListReport r(ds.get());
    // 48 dpi is half size, enough to tell the pages apart and quicker to draw.
    const QImage p1 = r.Report->RenderPage(1, 48);
    const QImage p3 = r.Report->RenderPage(3, 48);
    QVERIFY(!p1.isNull() && !p3.isNull());
    QVERIFY(p1 != p3);
    // Pages count from 1, so 0 is as invalid as the page after the last. The check that follows
    // makes sure the refused calls do not leave the report marked as printing.
    QVERIFY_THROWS_EXCEPTION(EListError, r.Report->RenderPage(4));
    QVERIFY_THROWS_EXCEPTION(EListError, r.Report->RenderPage(0));
    QVERIFY(!r.Report->Printing());
}

// ---------------------------------------------------------------------------

void tst_Report::detailWalksDataSetAndRestoresIt()
{
    auto ds = MakeItems(30);
    // A record in the middle: after a run that forgot to restore the position, the cursor would be
    // at one end of the data and not at 17.
    ds->SetRecNo(17);
    TDataSource src;
    src.SetDataSet(ds.get());
    // One pass only, so the ids collected below appear once each.
    ListReport r(ds.get(), /*withPageCount=*/false);
    QList<int> seen;
    bool controlsDisabled = true;
    r.Detail->BeforePrint = [&](TQRCustomBand *, bool &) {
        seen << ds->FieldByName(QStringLiteral("id"))->AsInteger();
        // Collects over all records: a single detail printed with the controls enabled turns the
        // flag false for good.
        controlsDisabled = controlsDisabled && ds->ControlsDisabled();
    };
    QVERIFY(r.Report->ExportToPdf(PdfPath(QStringLiteral("walk.pdf"))));
    QList<int> expected;
    for (int i = 1; i <= 30; ++i)
        expected << i;
    QCOMPARE(seen, expected);
    QVERIFY(controlsDisabled);
    QCOMPARE(ds->RecNo(), 17);
    QVERIFY(!ds->ControlsDisabled());

    // An empty dataset: the report still has its page, no detail prints.
    auto empty = MakeItems(0);
    // The detail handler still reads the old dataset, so the empty list below shows that it was
    // not called at all.
    r.Report->SetDataSet(empty.get());
    seen.clear();
    QCOMPARE(r.Report->PageCount(), 1);
    QVERIFY(seen.isEmpty());

    // A closed dataset is an error, not an empty report.
    empty->Close();
    // PageCount goes through the same start of a run as an export, and the refused start must
    // leave Printing() false.
    QVERIFY_THROWS_EXCEPTION(EDatabaseError, r.Report->PageCount());
    QVERIFY(!r.Report->Printing());
}

void tst_Report::handlerErrorRestoresDataSetAndKeepsOldPdf()
{
    auto ds = MakeItems(200);
    ds->SetRecNo(5);
    ListReport r(ds.get());
    const QString pdf = PdfPath(QStringLiteral("keep.pdf"));
    QVERIFY(r.Report->ExportToPdf(pdf));
    // Read in a lambda so that the file is closed again before the second export writes to the
    // same path.
    const QByteArray before = [&] {
        QFile f(pdf);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }();
    QVERIFY(before.startsWith("%PDF"));

    r.Detail->BeforePrint = [&](TQRCustomBand *, bool &) {
        // The counting pass is let through, so the error comes while the PDF is being produced:
        // record 150 is on page 4 (45 + 48 + 48 = 141 rows come before it), after three finished
        // pages.
        if (ds->RecNo() == 150 && !r.Report->FirstPass())
            throw EDatabaseError(QStringLiteral("record 150 is unreadable"));
    };
    QVERIFY_THROWS_EXCEPTION(EDatabaseError, r.Report->ExportToPdf(pdf));
    QFile f(pdf);
    QVERIFY(f.open(QIODevice::ReadOnly));
    // Byte for byte the old file, although pages of the new one had been produced. An export must
    // not touch the target until it has succeeded.
    QCOMPARE(f.readAll(), before);
    QCOMPARE(ds->RecNo(), 5);
    QVERIFY(!ds->ControlsDisabled());
    QVERIFY(!r.Report->Printing());

    // A file that cannot be written is an error naming the file.
    try {
        r.Report->ExportToPdf(PdfPath(QStringLiteral("no/such/dir/x.pdf")));
        // Reached only if no exception was thrown. Catching by hand, and not with
        // QVERIFY_THROWS_EXCEPTION, gives access to the message.
        QFAIL("export to a missing directory succeeded");
    } catch (const EStreamError &e) {
        QVERIFY(e.Message().contains(QLatin1String("x.pdf")));
    }
}

void tst_Report::cancelledExportKeepsOldPdf()
{
    // 300 records make 7 pages (45, five times 48, then 15), so stopping at page 3 is well before
    // the end.
    auto ds = MakeItems(300);
    ListReport r(ds.get());
    const QString pdf = PdfPath(QStringLiteral("cancel.pdf"));
    {
        // The inner scope closes the file, which writes "old" to disk before the export starts.
        QFile f(pdf);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("old");
    }
    QList<int> pagesSeen;
    r.Report->OnProgress = [&](TQuickRep *rep, int page, int done, int count, bool &cancel) {
        QCOMPARE(count, 300);
        QVERIFY(done >= 0 && done <= count);
        if (!rep->FirstPass())
            pagesSeen << page;
        // Ignores page 3 of the counting pass; the run is cancelled only when pages are being
        // produced.
        cancel = !rep->FirstPass() && page == 3;
    };
    // Cancelling is reported by a false result and not by an exception, unlike an error in a
    // handler.
    QVERIFY(!r.Report->ExportToPdf(pdf));
    // Progress is reported once per page in the printing pass, and no page is started after the
    // cancel.
    QCOMPARE(pagesSeen, QList<int>({1, 2, 3}));
    QFile f(pdf);
    QVERIFY(f.open(QIODevice::ReadOnly));
    QCOMPARE(f.readAll(), QByteArray("old"));
    QVERIFY(!ds->ControlsDisabled());
}

void tst_Report::runInsideRunRefused()
{
    auto ds = MakeItems(3);
    ListReport r(ds.get(), false);
    int refused = 0;
    r.Detail->BeforePrint = [&](TQRCustomBand *b, bool &) {
        // The refusal is caught inside the handler so that the outer run can go on; an exception
        // leaving the handler would end it.
        try {
            b->ParentReport()->PageCount();
        } catch (const EInvalidOperation &) {
            ++refused;
        }
    };
    QCOMPARE(r.Report->PageCount(), 1);
    // One refusal per record, which also shows that the outer run was not disturbed. PageCount
    // raises the band events although it produces no output.
    QCOMPARE(refused, 3);
}

// ---------------------------------------------------------------------------

void tst_Report::beforeAfterPrintPerRecord()
{
    auto ds = MakeItems(120);
    ListReport r(ds.get());                    // prints the page count: two passes
    int before[2] = {0, 0}, after[2] = {0, 0}; // [first pass, printing pass]
    QList<int> afterIds;
    bool pairsNested = true;
    int open = 0;
    r.Detail->BeforePrint = [&](TQRCustomBand *b, bool &print) {
        QVERIFY(print); // arrives set
        ++before[b->ParentReport()->FirstPass() ? 0 : 1];
        // open is 0 between records and 1 from BeforePrint to AfterPrint. Any other value means
        // that two records overlapped or that one of the events was missing.
        pairsNested = pairsNested && open == 0;
        ++open;
    };
    r.Detail->AfterPrint = [&](TQRCustomBand *b, bool printed) {
        ++after[b->ParentReport()->FirstPass() ? 0 : 1];
        pairsNested = pairsNested && open == 1 && printed;
        --open;
        // Reads the field in AfterPrint: the dataset must still be on the record just printed and
        // may move on only afterwards.
        if (!b->ParentReport()->FirstPass())
            afterIds << ds->FieldByName(QStringLiteral("id"))->AsInteger();
    };
    QVERIFY(r.Report->ExportToPdf(PdfPath(QStringLiteral("count.pdf"))));
    QCOMPARE(before[1], 120);
    QCOMPARE(after[1], 120);
    QCOMPARE(before[0], 120); // the counting pass sees every record too
    QCOMPARE(after[0], 120);
    QVERIFY(pairsNested);
    QCOMPARE(afterIds.size(), 120);
    QCOMPARE(afterIds.first(), 1);
    QCOMPARE(afterIds.last(), 120);

    // Without a page count there is one pass.
    ListReport single(ds.get(), /*withPageCount=*/false);
    int calls = 0;
    single.Detail->BeforePrint = [&](TQRCustomBand *, bool &) { ++calls; };
    QVERIFY(single.Report->ExportToPdf(PdfPath(QStringLiteral("count1.pdf"))));
    // This counter does not look at FirstPass(), so a needless counting pass would show as 240.
    QCOMPARE(calls, 120);
}

void tst_Report::leftMovedInBeforePrintShowsOnPaper()
{
    REQUIRE_POPPLER();
    auto ds = MakeItems(60); // levels 1, 2, 0, 1, 2, 0, ...
    TComponent form;
    auto *rep = new TQuickRep(&form);
    rep->SetDataSet(ds.get());
    // Owned by the form, as in a designed report, so the band has to be attached with
    // SetParentReport below.
    auto *band = new IndentingBand(&form);
    auto *name = new TQRDBText(&form);
    QList<int> hostSawLeft;
    int hostAfter = 0;
    // Loaded as from a form file: the host's handlers are assigned while loading.
    TComponent::Load(band, [&] {
        band->SetParentReport(rep);
        band->SetBandType(rbDetail);
        band->SetHeight(20);
        band->Data = ds.get();
        name->SetParent(band);
        name->SetDataSet(ds.get());
        name->SetDataField(QStringLiteral("name"));
        name->SetBounds(10, 2, 120, 17);
        band->BeforePrint = [&](TQRCustomBand *, bool &) { hostSawLeft << name->Left(); };
        band->AfterPrint = [&](TQRCustomBand *, bool) {
            ++hostAfter;
            QCOMPARE(name->Left(), 10); // back at its designed place
        };
    });
    const QString pdf = PdfPath(QStringLiteral("indent.pdf"));
    QVERIFY(rep->ExportToPdf(pdf));
    QCOMPARE(name->Left(), 10);
    // The parentheses matter: sixty times the value 10. With braces it would be a list of the two
    // numbers 60 and 10.
    QCOMPARE(hostSawLeft, QList<int>(60, 10)); // host runs before the shift
    QCOMPARE(hostAfter, 60);

    const double marginPt = MMToPt(10);
    int checked = 0;
    // If pdfinfo fails PdfPages gives -1, the loop does not run, and the final count of 60 reports
    // it.
    for (int page = 1; page <= PdfPages(pdf); ++page) {
        for (const PdfWord &w : PdfWords(pdf, page)) {
            if (!w.Text.startsWith(QLatin1String("Row")))
                continue;
            const int id = w.Text.mid(3).toInt();
            // Example: Row002 has level 2 and stands at 10 + 40 = 50 px, which is 37.5 pt, plus
            // the 28.35 pt margin makes 65.85 pt.
            const double expected = marginPt + PxToPt(10 + (id % 3) * 20);
            // 1.5 pt is 2 px, room for rounding and the glyph's side bearing, yet far less than
            // the 15 pt between two indent levels.
            QVERIFY2(qAbs(w.XMin - expected) < 1.5,
                     qPrintable(QStringLiteral("%1 at %2 pt, expected %3").arg(w.Text).arg(w.XMin).arg(expected)));
            ++checked;
        }
    }
    QCOMPARE(checked, 60);
}

void tst_Report::clearedPrintFlagSkipsRecord()
{
    REQUIRE_POPPLER();
    auto ds = MakeItems(100);
    ListReport r(ds.get(), false);
    QList<bool> printedFlags;
    r.Detail->BeforePrint = [&](TQRCustomBand *, bool &print) {
        // Odd ids clear the flag. It arrives set, so a handler only has to assign it in order to
        // skip a record.
        print = ds->FieldByName(QStringLiteral("id"))->AsInteger() % 2 == 0;
    };
    r.Detail->AfterPrint = [&](TQRCustomBand *, bool printed) { printedFlags << printed; };
    const QString pdf = PdfPath(QStringLiteral("even.pdf"));
    QVERIFY(r.Report->ExportToPdf(pdf));
    // AfterPrint comes for skipped records too, with printed false, so the list has 100 entries
    // and not 50.
    QCOMPARE(printedFlags.size(), 100);
    QCOMPARE(printedFlags.count(true), 50);
    // Skipped records take no room: the 45 rows of page 1 reach Row090.
    QCOMPARE(PdfPages(pdf), 2);
    const QString text = PdfText(pdf);
    QVERIFY(text.contains(QLatin1String("Row002")));
    QVERIFY(!text.contains(QLatin1String("Row001")));
    QVERIFY(!text.contains(QLatin1String("Row099")));
    QVERIFY(text.contains(QLatin1String("Row100")));
    const QString page1 = PdfText(pdf, 1);
    QVERIFY(page1.contains(QLatin1String("Row090")));
    QVERIFY(!page1.contains(QLatin1String("Row092")));
}

void tst_Report::stoppedRunStillRaisesAfterPrint()
{
    // Rendering page 1 ends the run at the record that starts page 2, after
    // its BeforePrint; the band must still hear AfterPrint to undo its shift.
    auto ds = MakeItems(120);
    ListReport r(ds.get(), false);
    // Goes up in BeforePrint and down in AfterPrint, so it ends at 0 only if no call was left
    // without its partner.
    int balance = 0;
    bool lastPrinted = true;
    r.Detail->BeforePrint = [&](TQRCustomBand *, bool &) { ++balance; };
    r.Detail->AfterPrint = [&](TQRCustomBand *, bool printed) {
        --balance;
        lastPrinted = printed;
    };
    QVERIFY(!r.Report->RenderPage(1).isNull());
    QCOMPARE(balance, 0);
    // The last call belongs to record 46, which no longer fitted on page 1: its BeforePrint ran,
    // but it was not printed.
    QVERIFY(!lastPrinted);
    // Ending early must also put the dataset back on the record it was on before the run.
    QCOMPARE(ds->RecNo(), 1);
}

// ---------------------------------------------------------------------------

void tst_Report::labelAlignmentAndClip_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("alignment");
    QTest::addColumn<bool>("autoSize");
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("inkLeftMin"); // ink extent, report pixels from the band's left
    QTest::addColumn<int>("inkLeftMax");
    QTest::addColumn<int>("inkRightMin");
    QTest::addColumn<int>("inkRightMax");

    // The label stands at Left 100; "MMMM" is about 46 px wide in 10 pt.
    QTest::newRow("leftJustified") << "MMMM" << int(taLeftJustify) << false << 200 << 100 << 103 << 130 << 150;
    QTest::newRow("rightJustified") << "MMMM" << int(taRightJustify) << false << 200 << 240 << 260 << 296 << 300;
    QTest::newRow("centered") << "MMMM" << int(taCenter) << false << 200 << 170 << 185 << 215 << 230;
    // Ten letters need about 115 px. In a 30 px box the ink must end by 130; with autosize in the
    // next row it goes on to about 215.
    QTest::newRow("clippedToWidth") << "MMMMMMMMMM" << int(taLeftJustify) << false << 30 << 100 << 103 << 125 << 130;
    QTest::newRow("autoSizeShowsAll") << "MMMMMMMMMM" << int(taLeftJustify) << true << 30 << 100 << 103 << 200 << 230;
}

void tst_Report::labelAlignmentAndClip()
{
    QFETCH(QString, text);
    QFETCH(int, alignment);
    QFETCH(bool, autoSize);
    QFETCH(int, width);
    QFETCH(int, inkLeftMin);
    QFETCH(int, inkLeftMax);
    QFETCH(int, inkRightMin);
    QFETCH(int, inkRightMax);

    TComponent form;
    auto *rep = new TQuickRep(&form);
    // The report has no dataset, and a detail without data prints once, which is all this test
    // needs.
    TQRCustomBand *detail = AddBand(rep, rbDetail, 30);
    auto *label = new TQRLabel(&form);
    label->SetParent(detail);
    label->SetAutoSize(autoSize);
    label->SetAlignment(TAlignment(alignment));
    label->SetCaption(text);
    // Set last, so the autosized label is given the 30 px width as well and must still show its
    // whole text.
    label->SetBounds(100, 5, width, 17);
    const QImage img = rep->RenderPage(1);
    const double margin = 10 * 96 / 25.4;
    // Start values for a minimum and a maximum search. If nothing was drawn, inkRight stays
    // negative and the range check fails.
    int inkLeft = INT_MAX, inkRight = -1;
    // Only the 30 px of the detail band are searched. The limit of 160 is paler than in
    // NonWhitePixels, so the soft outer edge of a letter counts as part of its extent.
    for (int y = int(margin); y < int(margin) + 30; ++y)
        for (int x = 0; x < img.width(); ++x)
            if (qGray(img.pixel(x, y)) < 160) {
                inkLeft = qMin(inkLeft, x);
                inkRight = qMax(inkRight, x);
            }
    // From image columns to report pixels from the band's left edge, the measure the data table
    // uses.
    inkLeft -= qRound(margin);
    inkRight -= qRound(margin);
    const QString where = QStringLiteral("ink %1..%2").arg(inkLeft).arg(inkRight);
    QVERIFY2(inkLeft >= inkLeftMin && inkLeft <= inkLeftMax, qPrintable(where));
    QVERIFY2(inkRight >= inkRightMin && inkRight <= inkRightMax, qPrintable(where));
}

// ---------------------------------------------------------------------------

void tst_Report::dbTextBinding_data()
{
    QTest::addColumn<QString>("binding");
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("expected");

    QTest::newRow("dataSet") << "dataset"
                             << "name"
                             << "Row007";
    QTest::newRow("dataSource") << "source"
                                << "name"
                                << "Row007";
    // Field names are found regardless of case.
    QTest::newRow("fieldNameCaseInsensitive") << "dataset"
                                              << "NAME"
                                              << "Row007";
    QTest::newRow("integerDisplayText") << "dataset"
                                        << "id"
                                        << "7";
    QTest::newRow("noDataField_printsNothing") << "dataset"
                                               << ""
                                               << "";
    QTest::newRow("unbound_printsNothing") << "none"
                                           << "name"
                                           << "";
}

void tst_Report::dbTextBinding()
{
    QFETCH(QString, binding);
    QFETCH(QString, field);
    QFETCH(QString, expected);

    auto ds = MakeItems(10);
    // The control has no cursor of its own; it shows whatever record the dataset is on.
    ds->SetRecNo(7);
    TDataSource src;
    src.SetDataSet(ds.get());
    TQRDBText text;
    // With "none" neither branch applies and the control stays unbound.
    if (binding == QLatin1String("dataset"))
        text.SetDataSet(ds.get());
    else if (binding == QLatin1String("source"))
        text.SetDataSource(&src);
    text.SetDataField(field);
    // A default context is enough because the text comes from the binding; no report or band is
    // involved.
    TQRPaintContext ctx;
    QCOMPARE(text.PrintText(ctx), expected);
}

void tst_Report::dbTextUnknownFieldRaises()
{
    auto ds = MakeItems(3);
    ListReport r(ds.get(), false);
    // The setter accepts any name. The field is looked up during the run, so the error comes from
    // the export.
    r.Name->SetDataField(QStringLiteral("price"));
    try {
        r.Report->ExportToPdf(PdfPath(QStringLiteral("bad.pdf")));
        QFAIL("a report with an unknown field printed");
    } catch (const EDatabaseError &e) {
        QVERIFY2(e.Message().contains(QLatin1String("price")), qPrintable(e.Message()));
    }
    // Nothing may be left under the target name after a failed first export, not even an empty
    // file.
    QVERIFY(!QFile::exists(PdfPath(QStringLiteral("bad.pdf"))));
    QVERIFY(!ds->ControlsDisabled());
}

void tst_Report::referencesDroppedOnDestroy()
{
    auto ds = MakeItems(3);
    auto src = std::make_unique<TDataSource>();
    src->SetDataSet(ds.get());
    // Declared after the dataset and the source, so it is destroyed before them if a check ends
    // the test early.
    TComponent form;
    auto *rep = new TQuickRep(&form);
    rep->SetDataSet(ds.get());
    auto *band = AddBand(rep, rbDetail, 20);
    auto *a = new TQRDBText(&form);
    a->SetParent(band);
    a->SetDataSource(src.get());
    a->SetDataField(QStringLiteral("name"));
    auto *b = new TQRDBText(&form);
    b->SetParent(band);
    b->SetDataSet(ds.get());
    b->SetDataField(QStringLiteral("name"));
    QCOMPARE(band->ControlCount(), 2);

    src.reset();
    // The control must forget the destroyed source; a pointer kept here would be used at the next
    // print.
    QCOMPARE(a->DataSource(), nullptr);
    // Deleting an owned component directly also takes it off the form's list, or the form would
    // delete it again later. The band drops it from its controls too.
    delete a;
    QCOMPARE(band->ControlCount(), 1);
    QCOMPARE(band->Controls(0), b);
    QVERIFY_THROWS_EXCEPTION(EListError, band->Controls(1));

    ds.reset();
    QCOMPARE(rep->DataSet(), nullptr);
    QCOMPARE(b->DataSet(), nullptr);
    // Without data the detail prints once, and b (unbound now) prints nothing.
    QCOMPARE(rep->PageCount(), 1);

    delete band; // its control stays alive, without a parent
    QCOMPARE(b->Parent(), nullptr);
    QCOMPARE(rep->BandCount(), 0);
    // Owned by the form and only attached to the report. A band from AddBand is owned by the
    // report and would go with it.
    auto *band2 = new TQRBand(&form);
    band2->SetParentReport(rep);
    delete rep; // the band stays alive, without a report
    QCOMPARE(band2->ParentReport(), nullptr);
    delete band2;
}

// ---------------------------------------------------------------------------

void tst_Report::printerHonoursPageRange()
{
    REQUIRE_POPPLER();
    auto ds = MakeItems(120);
    ListReport r(ds.get());
    QPrinter printer(QPrinter::HighResolution);
    printer.setOutputFormat(QPrinter::PdfFormat);
    const QString pdf = PdfPath(QStringLiteral("printed.pdf"));
    printer.setOutputFileName(pdf);
    printer.setPrintRange(QPrinter::PageRange);
    // Numbers are the report's own pages, both ends included: pages 2 and 3 of three.
    printer.setFromTo(2, 3);
    QVERIFY(r.Report->Print(&printer));
    QCOMPARE(PdfPages(pdf), 2);
    // Page 1 of the file is page 2 of the report. It keeps its own number, and the total stays 3,
    // not the number of pages printed.
    const QString text = PdfText(pdf, 1);
    QVERIFY(text.contains(QLatin1String("Row046")));
    QVERIFY(text.contains(QLatin1String("Page 2")));
    QVERIFY(text.contains(QLatin1String("of 3")));
    QVERIFY(!PdfText(pdf).contains(QLatin1String("Row045")));
}

void tst_Report::previewShowsEveryPage()
{
    auto ds = MakeItems(120);
    ListReport r(ds.get());
    // The caller owns the dialog. It is declared after the report and therefore destroyed first,
    // so the report is there for as long as the preview may ask for pages.
    std::unique_ptr<QPrintPreviewDialog> dialog(r.Report->CreatePreviewDialog());
    dialog->show();
    auto *view = dialog->findChild<QPrintPreviewWidget *>();
    QVERIFY(view);
    // The preview is filled from the event loop after show(), so the count is polled until it is 3
    // or the timeout passes.
    QTRY_COMPARE(view->pageCount(), 3);
    dialog->close();
}

// Supplies main() with the application object that fonts, images and the preview dialog need. The
// .moc include is required because a Q_OBJECT class is defined in this .cpp file.
QTEST_MAIN(tst_Report)
#include "tst_report.moc"
