// qmvtree show FILE [--smart] [--screenshot out.png] [--expand-levels N]
// A window with a data-aware tree over the sample table "nodes" of FILE
// (created with the default sample when missing), read through TSQLTable in
// parent order so that smart loading works; a progress dialog while a large
// table loads.
#include "apps/qmvtree/commands.h"
#include "apps/qmvtree/sample.h"

#include <QFileInfo>
#include <QTextStream>

#ifdef QMV_HAVE_DBTREE
#include "dbtree/tdbtreeview.h"
#include "platform/db/tdatasource.h"
#include "platform/sql/tsqlconnection.h"
#include "platform/sql/tsqltable.h"

#include <QApplication>
#include <QLabel>
#include <QProgressDialog>
#include <QVBoxLayout>
#include <QWidget>
#include <vector>
#endif

namespace qmv::app {

namespace {
int RunShow(const QStringList &argv);
const CommandRegistration showCommand{
    "show", RunShow, true,
    "show FILE [--smart] [--screenshot out.png] [--expand-levels N]   open the tree window"};

#ifdef QMV_HAVE_DBTREE
void ExpandLevels(TDBTreeView &view, int levels)
{
    std::vector<TTreeNode *> level;
    for (TTreeNode *n = view.Items()->GetFirstNode(); n; n = n->GetNextSibling())
        level.push_back(n);
    for (int l = 0; l < levels && !level.empty(); ++l) {
        std::vector<TTreeNode *> next;
        // Only the first few of a level, so that the window shows depth.
        for (size_t i = 0; i < level.size() && i < 3; ++i) {
            level[i]->Expand(false);
            for (TTreeNode *c = level[i]->GetFirstChild(); c; c = c->GetNextSibling())
                next.push_back(c);
        }
        level.swap(next);
    }
}
#endif

int RunShow(const QStringList &argv)
{
    Args a(argv);
    QTextStream err(stderr);
    if (a.positional.size() != 1 || !a.Check({"--smart", "--screenshot", "--expand-levels"})) {
        err << "usage: qmvtree show FILE [--smart] [--screenshot out.png] [--expand-levels N]\n";
        return 2;
    }
#ifndef QMV_HAVE_DBTREE
    err << "qmvtree show: this build has no data-aware tree view\n";
    return 1;
#else
    const QString file = a.positional.first();
    if (!QFileInfo::exists(file)) {
        err << "qmvtree show: " << file << " does not exist; writing a sample of 10000 records\n";
        try {
            sample::WriteSqliteFile(file, sample::Options());
        } catch (const std::exception &e) {
            err << "qmvtree show: " << e.what() << "\n";
            return 1;
        }
    }
    bool ok = true;
    const int expandLevels = a.Value("--expand-levels", "0").toInt(&ok);
    if (!ok || expandLevels < 0) {
        err << "qmvtree show: --expand-levels takes a whole number\n";
        return 2;
    }
    const bool smart = a.Flag("--smart");
    const QString screenshot = a.Value("--screenshot");

    TSQLConnection db;
    TSQLTable ds;
    try {
        db.SetDatabaseName(file);
        db.Open();
        ds.SetConnection(&db);
        ds.SetTableName("nodes");
        ds.SetIndexFieldNames("parent_id"); // children of one parent follow one another
        ds.Open();
    } catch (const std::exception &e) {
        err << "qmvtree show: " << file << ": " << e.what() << "\n";
        return 1;
    }
    TDataSource source;
    source.SetDataSet(&ds);

    QWidget window;
    window.setWindowTitle(QStringLiteral("qmvtree - %1").arg(QFileInfo(file).fileName()));
    auto *layout = new QVBoxLayout(&window);
    auto *label = new QLabel(QStringLiteral("%1 records, %2 loading").arg(ds.RecordCount()).arg(smart ? "smart" : "full"));
    layout->addWidget(label);
    auto *view = new TDBTreeView();
    layout->addWidget(view);
    window.resize(520, 640);

    QProgressDialog progress(QStringLiteral("Loading the tree..."), QString(), 0, 1000, &window);
    progress.setWindowModality(Qt::WindowModal);
    progress.setMinimumDuration(500);
    view->OnLoadProgress = [&](TObject *, qint64 done, qint64 total) {
        if (total <= 0)
            return;
        progress.setValue(int(done * 1000 / total));
        QApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    };
    TDBTreeViewOptions options{trCanDBNavigate, trCheckHasChildren};
    if (smart)
        options += trSmartRecordLoad;
    try {
        view->SetOptions(options);
        view->SetKeyFieldName("id");
        view->SetParentFieldName("parent_id");
        view->SetDisplayFieldName("code;name");
        view->SetListFieldName("name");
        view->SetDataSource(&source);
    } catch (const std::exception &e) {
        err << "qmvtree show: " << e.what() << "\n";
        return 1;
    }
    progress.reset();
    view->OnLoadProgress = nullptr;
    ExpandLevels(*view, expandLevels);
    window.show();
    if (!screenshot.isEmpty()) {
        QApplication::processEvents();
        if (TTreeNode *first = view->Items()->GetFirstNode())
            first->SetSelected(true);
        QApplication::processEvents();
        if (!window.grab().save(screenshot)) {
            err << "qmvtree show: cannot write " << screenshot << "\n";
            return 1;
        }
        QTextStream(stdout) << "wrote " << screenshot << "\n";
        return 0;
    }
    return QApplication::exec();
#endif
}
} // namespace

} // namespace qmv::app
