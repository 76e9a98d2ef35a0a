// A detail report of N records exported to PDF: time per page and peak memory.
// The peer is a hand-written QPdfWriter loop that paints the same rows with
// the same fonts at the same places, over the same dataset walk, so the ratio
// is the cost of the report engine (bands, events, controls, two passes).
//
//   BENCH report_ms_per_page        median ms per page, N records
//   BENCH report_pages              pages of the N-record report
//   BENCH report_peak_mb            peak resident memory of the process while exporting N
//   BENCH report_export_extra_mb    that peak minus the memory before the export
//   BENCH report_vs_handwritten_ratio   report time / hand-written time, N records
//   BENCH report_time_growth_ratio  time for N / time for N/10 (10 = linear)
//   BENCH handwritten_time_growth_ratio   the same growth of the hand-written peer
//   BENCH report_export_extra_mb_growth_ratio   extra memory for N / for N/10
#include "bench/common/benchutil.h"
#include "platform/db/tfield.h"
#include "platform/db/tmemdataset.h"
#include "platform/report/tqrband.h"
#include "platform/report/tqrdbtext.h"
#include "platform/report/tqrlabel.h"
#include "platform/report/tqrsysdata.h"
#include "platform/report/tquickrep.h"

#include <QApplication>
#include <QFile>
#include <QFontMetricsF>
#include <QPainter>
#include <QPdfWriter>
#include <QTemporaryDir>

#include <memory>

using namespace qmv;

namespace {

constexpr int DetailHeight = 18;
const int Columns[3] = {10, 90, 400}; // Left of id, name, amount

std::unique_ptr<TMemDataSet> MakeData(long long n)
{
    auto ds = std::make_unique<TMemDataSet>();
    ds->SetName(QStringLiteral("Items"));
    ds->FieldDefs().Add(QStringLiteral("id"), ftInteger);
    ds->FieldDefs().Add(QStringLiteral("name"), ftString, 40);
    ds->FieldDefs().Add(QStringLiteral("amount"), ftFloat);
    ds->CreateDataSet();
    ds->Reserve(n);
    for (long long i = 1; i <= n; ++i)
        ds->BulkAppend(TRecordValues{Variant(int(i)), Variant(QStringLiteral("Article number %1").arg(i)),
                                     Variant(double(i) * 1.25)});
    ds->EndBulkAppend();
    return ds;
}

struct Report
{
    TComponent Form;
    TQuickRep *Rep = nullptr;

    explicit Report(TDataSet *ds)
    {
        Rep = new TQuickRep(&Form);
        Rep->SetTitle(QStringLiteral("Bench"));
        Rep->SetDataSet(ds);
        auto *header = new TQRBand(Rep);
        header->SetBandType(rbPageHeader);
        header->SetHeight(30);
        auto *h = new TQRLabel(&Form);
        h->SetParent(header);
        h->SetCaption(QStringLiteral("Articles"));
        auto *detail = new TQRBand(Rep);
        detail->SetBandType(rbDetail);
        detail->SetHeight(DetailHeight);
        const char *fields[3] = {"id", "name", "amount"};
        for (int c = 0; c < 3; ++c) {
            auto *t = new TQRDBText(&Form);
            t->SetParent(detail);
            t->SetDataSet(ds);
            t->SetDataField(QLatin1String(fields[c]));
            t->SetBounds(Columns[c], 1, c == 1 ? 300 : 70, 16);
        }
        auto *footer = new TQRBand(Rep);
        footer->SetBandType(rbPageFooter);
        footer->SetHeight(24);
        auto *page = new TQRSysData(&Form);
        page->SetParent(footer);
        page->SetText(QStringLiteral("Page "));
        page->SetLeft(500);
        auto *count = new TQRSysData(&Form);
        count->SetParent(footer);
        count->SetData(qrsPageCount);
        count->SetText(QStringLiteral("of "));
        count->SetLeft(600);
    }
};

// The same page, painted by hand: header text, three columns per row, footer.
int HandWritten(TMemDataSet *ds, const QString &file)
{
    const TQRPage setup;
    const QRectF content = setup.ContentRectPixels();
    const int rowsPerPage = int((content.height() - 30 - 24) / DetailHeight);
    const int records = ds->RecordCount();
    const int pages = qMax(1, (records + rowsPerPage - 1) / rowsPerPage);
    QPdfWriter writer(file);
    writer.setPageLayout(setup.PageLayout());
    writer.setResolution(600);
    const double k = writer.resolution() / 96.0;
    QPainter p(&writer);
    p.setFont(TQRCustomLabel::DefaultFont());
    TField *fields[3] = {ds->FieldByName(QStringLiteral("id")), ds->FieldByName(QStringLiteral("name")),
                         ds->FieldByName(QStringLiteral("amount"))};
    const int widths[3] = {70, 300, 70};
    ds->DisableControls();
    ds->First();
    for (int page = 1; page <= pages; ++page) {
        if (page > 1)
            writer.newPage();
        p.drawText(QRectF(content.left() * k, content.top() * k, 200 * k, 17 * k), Qt::AlignLeft | Qt::AlignTop,
                   QStringLiteral("Articles"));
        double y = content.top() + 30;
        for (int r = 0; r < rowsPerPage && !ds->Eof(); ++r, ds->Next()) {
            for (int c = 0; c < 3; ++c)
                p.drawText(QRectF((content.left() + Columns[c]) * k, (y + 1) * k, widths[c] * k, 16 * k),
                           Qt::AlignLeft | Qt::AlignTop, fields[c]->DisplayText());
            y += DetailHeight;
        }
        const double fy = content.bottom() - 24;
        p.drawText(QRectF((content.left() + 500) * k, fy * k, 90 * k, 17 * k), Qt::AlignLeft | Qt::AlignTop,
                   QStringLiteral("Page %1").arg(page));
        p.drawText(QRectF((content.left() + 600) * k, fy * k, 90 * k, 17 * k), Qt::AlignLeft | Qt::AlignTop,
                   QStringLiteral("of %1").arg(pages));
    }
    p.end();
    ds->EnableControls();
    return pages;
}

// Resets the kernel's peak-RSS mark (Linux), so the next peak is this phase's.
void ResetPeak()
{
    QFile f(QStringLiteral("/proc/self/clear_refs"));
    if (f.open(QIODevice::WriteOnly))
        f.write("5");
}

struct Figures
{
    double Ms = 0; // median ms of the export
    int Pages = 0;
    double PeakMb = 0;
    double ExtraMb = 0;
    double HandMs = 0;
};

Figures Measure(long long n, int repeats, const QString &dir)
{
    Figures f;
    auto ds = MakeData(n);
    Report report(ds.get());
    const QString file = dir + QStringLiteral("/report.pdf");
    const double before = double(bench::ResidentBytes());
    ResetPeak();
    f.Ms = bench::MedianMs(repeats, [&] {
        if (!report.Rep->ExportToPdf(file))
            std::abort();
    });
    f.PeakMb = double(bench::PeakResidentBytes()) / (1024.0 * 1024.0);
    f.ExtraMb = (double(bench::PeakResidentBytes()) - before) / (1024.0 * 1024.0);
    f.Pages = report.Rep->PageCount();
    f.HandMs = bench::MedianMs(repeats, [&] { HandWritten(ds.get(), dir + QStringLiteral("/hand.pdf")); });
    return f;
}

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM",
            qgetenv("QT_QPA_PLATFORM").isEmpty() ? QByteArray("offscreen") : qgetenv("QT_QPA_PLATFORM"));
    QApplication app(argc, argv);
    const long long n = bench::Records(argc, argv, 100000);
    const int repeats = int(bench::IntOption(argc, argv, "--repeats", 3));
    QTemporaryDir dir;
    if (!dir.isValid())
        return 1;

    const Figures small = Measure(qMax(1LL, n / 10), repeats, dir.path());
    const Figures big = Measure(n, repeats, dir.path());

    bench::Print("report_ms_per_page", big.Ms / big.Pages, "ms");
    bench::Print("report_pages", big.Pages, "pages");
    bench::Print("report_peak_mb", big.PeakMb, "MB");
    bench::Print("report_export_extra_mb", big.ExtraMb, "MB");
    bench::PrintRatio("report_vs_handwritten_ratio", big.Ms / big.HandMs);
    bench::PrintRatio("report_time_growth_ratio", big.Ms / small.Ms);
    bench::PrintRatio("handwritten_time_growth_ratio", big.HandMs / small.HandMs);
    bench::PrintRatio("report_export_extra_mb_growth_ratio", qMax(big.ExtraMb, 0.1) / qMax(small.ExtraMb, 0.1));
    return 0;
}
