// The demo window of `qmvtree show` loading the sample table, against the
// library alone loading the same file in the same run:
//   library         a TSQLTable and one TDBTreeView, full loading, the tree
//                   shown (the full load bench_dbtree measures)
//   library_window  the same, with the settings the window gives its views
//                   in full loading (display fields, children checked, the
//                   editing options; the table in its own order, as the
//                   window reads it), to tell the cost of those settings
//                   from the cost of the window itself
//   window          TShowWindow with full loading, from its construction to
//                   the window shown with its main view loaded (the second
//                   view is loaded when its tab is first shown)
//   window_smart    TShowWindow with smart loading, to the window shown with
//                   the top level: a file from 32 MB on (the sample of 1M
//                   records is 76 MB) is read on demand
// and, after the load, two more times of each child: the window's second
// view loaded by showing its tab (window_second_view_ms), and the teardown,
// the view or the window destroyed with the table (..._close_ms).
// Each measurement runs in a child process of its own (this program again,
// with --part), so that each has its own peak resident memory and none
// inherits the heap another grew. A repetition runs the three one after the
// other, so a change in the machine's load reaches each side of the ratio.
//
//   bench_app --records N [--repeats R] [--file F]
//   bench_app --part library|library_window|window|window_smart --file F --records N
// --file reads an existing sample file instead of writing one (it is only
// read). --part is the one measurement a child makes, and what to run under
// a profiler.
#include "apps/qmvtree/sample.h"
#include "apps/qmvtree/showwindow.h"
#include "bench/common/benchutil.h"
#include "bench/common/dbtreeload.h"
#include "dbtree/tdbtreeview.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QTabWidget>
#include <QTemporaryDir>

#include <cstdio>
#include <cstring>
#include <exception>
#include <map>
#include <memory>
#include <vector>

using namespace qmv;

namespace {

const char *StringOption(int argc, char **argv, const char *name)
{
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], name) == 0)
            return argv[i + 1];
    return nullptr;
}

// What one child measured.
struct TPart
{
    double ms = 0;
    long long peakBytes = 0; // the process's peak resident memory
    long long loadBytes = 0; // the peak less what the process held before the load
    std::map<std::string, double> times; // the further times, by name
};

// The child's line of the load: "PART <ms> <peak bytes> <bytes before the load>".
void PrintPart(double ms, long long before)
{
    std::printf("PART %.3f %lld %lld\n", ms, bench::PeakResidentBytes(), before);
    std::fflush(stdout);
}

// A further time of the child: "TIME <name> <ms>".
void PrintTime(const char *name, const QElapsedTimer &t)
{
    std::printf("TIME %s %.3f\n", name, double(t.nsecsElapsed()) / 1e6);
    std::fflush(stdout);
}

bool Wrong(const char *what, int items, qint64 records)
{
    std::fprintf(stderr, "%s shows %d items of %lld records\n", what, items, records);
    return true;
}

int RunLibrary(const QString &file, qint64 records, bool windowSettings)
{
    const long long before = bench::ResidentBytes();
    QElapsedTimer t;
    t.start();
    auto tb = std::make_unique<bench::TNodesTable>(file, false);
    auto view = std::make_unique<TDBTreeView>();
    if (windowSettings) {
        view->SetDisplayFieldName(QStringLiteral("code;name"));
        bench::BindNodes(*view, tb->source,
                         {trCanDBNavigate, trCheckHasChildren, trDBCanDelete, trDBConfirmDelete, trSmartRecordCopy});
    } else {
        bench::BindNodes(*view, tb->source, {trCanDBNavigate});
    }
    bench::ShowWidget(*view);
    tb->table.Open();
    QApplication::processEvents();
    const double ms = double(t.nsecsElapsed()) / 1e6;
    if (view->CheckInvariants() != QString() || view->Items()->Count() != records)
        return Wrong("the library's view", view->Items()->Count(), records), 1;
    PrintPart(ms, before);
    t.restart();
    view.reset();
    tb.reset();
    PrintTime("close", t);
    return 0;
}

int RunWindow(const QString &file, qint64 records)
{
    const long long before = bench::ResidentBytes();
    TShowOptions options;
    options.FileName = file;
    QElapsedTimer t;
    t.start();
    auto window = std::make_unique<TShowWindow>(options);
    window->show();
    QApplication::processEvents();
    const double ms = double(t.nsecsElapsed()) / 1e6;
    // The main view must show the whole table: a figure for a view left
    // unloaded or hidden would be for work not done.
    if (window->MainView()->Items()->Count() != records)
        return Wrong("the main view", window->MainView()->Items()->Count(), records), 1;
    if (!window->MainView()->isVisible()) {
        std::fprintf(stderr, "the main view is not shown\n");
        return 1;
    }
    if (window->SecondViewLoaded()) {
        std::fprintf(stderr, "the window loaded its second view before its tab was shown\n");
        return 1;
    }
    PrintPart(ms, before);
    t.restart();
    window->ShowSecondView();
    QApplication::processEvents();
    if (window->SecondView()->Items()->Count() != records || !window->SecondView()->isVisible())
        return Wrong("the second view", window->SecondView()->Items()->Count(), records), 1;
    PrintTime("second_view", t);
    t.restart();
    window.reset();
    PrintTime("close", t);
    return 0;
}

int RunWindowSmart(const QString &file)
{
    const long long before = bench::ResidentBytes();
    TShowOptions options;
    options.FileName = file;
    options.Smart = true;
    QElapsedTimer t;
    t.start();
    auto window = std::make_unique<TShowWindow>(options);
    window->show();
    QApplication::processEvents();
    const double ms = double(t.nsecsElapsed()) / 1e6;
    if (window->MainView()->Items()->Count() == 0) {
        std::fprintf(stderr, "the smart window shows no item\n");
        return 1;
    }
    if (!window->IsOnDemand() && QFileInfo(file).size() >= options.OnDemandFileBytes) {
        std::fprintf(stderr, "the smart window does not read the large file on demand\n");
        return 1;
    }
    PrintPart(ms, before);
    t.restart();
    window.reset();
    PrintTime("close", t);
    return 0;
}

int RunPart(const char *part, int argc, char **argv)
{
    const char *file = StringOption(argc, argv, "--file");
    const qint64 records = bench::Records(argc, argv, -1);
    if (!file || records < 0) {
        std::fprintf(stderr, "--part needs --file and --records\n");
        return 2;
    }
    try {
        if (std::strcmp(part, "library") == 0)
            return RunLibrary(QString::fromLocal8Bit(file), records, false);
        if (std::strcmp(part, "library_window") == 0)
            return RunLibrary(QString::fromLocal8Bit(file), records, true);
        if (std::strcmp(part, "window") == 0)
            return RunWindow(QString::fromLocal8Bit(file), records);
        if (std::strcmp(part, "window_smart") == 0)
            return RunWindowSmart(QString::fromLocal8Bit(file));
    } catch (const std::exception &e) {
        std::fprintf(stderr, "%s: %s\n", part, e.what());
        return 1;
    }
    std::fprintf(stderr, "unknown part %s\n", part);
    return 2;
}

// Runs this program again for one part; false when the child failed.
bool RunChild(const QString &part, const QString &file, qint64 records, TPart &out)
{
    QProcess child;
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--part"), part, QStringLiteral("--file"), file, QStringLiteral("--records"),
                 QString::number(records)});
    if (!child.waitForFinished(-1) || child.exitStatus() != QProcess::NormalExit || child.exitCode() != 0) {
        // Qt's start-up chatter is dropped; a failing child's words are not.
        std::fprintf(stderr, "part %s failed (exit %d): %s\n", qPrintable(part), child.exitCode(),
                     child.readAllStandardError().constData());
        return false;
    }
    bool loaded = false;
    for (const QByteArray &line : child.readAllStandardOutput().split('\n')) {
        const QList<QByteArray> f = line.trimmed().split(' ');
        if (f.size() == 4 && f[0] == "PART") {
            out.ms = f[1].toDouble();
            out.peakBytes = f[2].toLongLong();
            out.loadBytes = out.peakBytes - f[3].toLongLong();
            loaded = true;
        } else if (f.size() == 3 && f[0] == "TIME") {
            out.times[f[1].toStdString()] = f[2].toDouble();
        }
    }
    if (!loaded)
        std::fprintf(stderr, "part %s printed no figure\n", qPrintable(part));
    return loaded;
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    if (const char *part = StringOption(argc, argv, "--part")) {
        QApplication app(argc, argv);
        return RunPart(part, argc, argv);
    }
    QCoreApplication app(argc, argv);
    const qint64 n = bench::Records(argc, argv);
    const int repeats = int(bench::IntOption(argc, argv, "--repeats", n >= 500000 ? 3 : 5));
    QTemporaryDir dir;
    QString file;
    if (const char *given = StringOption(argc, argv, "--file")) {
        file = QFileInfo(QString::fromLocal8Bit(given)).absoluteFilePath();
        if (!QFileInfo(file).isFile()) {
            std::fprintf(stderr, "%s: no such file\n", given);
            return 2;
        }
    } else {
        file = dir.filePath("bench_app.sqlite");
        sample::Options o;
        o.records = n;
        try {
            sample::WriteSqliteFile(file, o);
        } catch (const std::exception &e) {
            std::fprintf(stderr, "writing the sample: %s\n", e.what());
            return 1;
        }
    }

    const std::vector<const char *> parts{"library", "library_window", "window", "window_smart"};
    std::map<std::string, std::vector<double>> ms, peakMb, loadMb, times;
    for (int r = 0; r < repeats; ++r) {
        for (const char *part : parts) {
            TPart p;
            if (!RunChild(QString::fromLatin1(part), file, n, p))
                return 1;
            ms[part].push_back(p.ms);
            for (const auto &[name, value] : p.times)
                times[std::string(part) + "_" + name].push_back(value);
            peakMb[part].push_back(double(p.peakBytes) / 1e6);
            loadMb[part].push_back(double(p.loadBytes) / 1e6);
        }
    }
    for (const char *part : parts) {
        const std::string name(part);
        bench::Print((name + (name == "window_smart" ? "_load_ms" : "_full_load_ms")).c_str(), bench::Median(ms[name]),
                     "ms");
        bench::Print((name + "_peak_rss_mb").c_str(), bench::Median(peakMb[name]), "MB");
        bench::Print((name + "_load_rss_mb").c_str(), bench::Median(loadMb[name]), "MB");
    }
    for (const auto &[name, values] : times)
        bench::Print((name + "_ms").c_str(), bench::Median(values), "ms");
    bench::PrintRatio("app_full_load_vs_library_ratio", bench::Median(ms["window"]) / bench::Median(ms["library"]));
    bench::PrintRatio("app_full_load_vs_library_window_settings_ratio",
                      bench::Median(ms["window"]) / bench::Median(ms["library_window"]));
    bench::PrintRatio("app_peak_rss_vs_library_ratio",
                      bench::Median(peakMb["window"]) / bench::Median(peakMb["library"]));
    return 0;
}
