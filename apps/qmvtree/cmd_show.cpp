// qmvtree show FILE [--smart] [--screenshot out.png] [--expand-levels N]
//                   [--goto ID|deep] [--frame-shot out.png]
// A window with a data-aware tree over the sample table "nodes" of FILE
// (created with the default sample when missing), read through TSQLTable in
// parent order so that smart loading works; a progress dialog while a large
// table loads. Beside the tree, the current record's fields and a navigator:
// the tree follows the dataset and the dataset the tree, and a parent key
// typed into the record moves its item at once. A second tab holds two plain
// trees to drag nodes between.
//
// --goto searches a record through the navigator's search box ("deep": the
// deepest record of the table), with the focus left there, so that the tree
// shows its selection framed; --frame-shot saves the tree alone.
#include "apps/qmvtree/commands.h"
#include "apps/qmvtree/dragpane.h"
#include "apps/qmvtree/recordpane.h"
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
#include <QLineEdit>
#include <QProgressDialog>
#include <QSplitter>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTabWidget>
#include <QUuid>
#include <QVBoxLayout>
#include <QWidget>
#include <vector>
#endif

namespace qmv::app {

namespace {
int RunShow(const QStringList &argv);
const CommandRegistration showCommand{
    "show", RunShow, true,
    "show FILE [--smart] [--screenshot out.png] [--expand-levels N] [--goto ID|deep] [--frame-shot out.png]"
    "   open the tree window"};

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

// The key of the deepest record of the table (a walk from the top level in
// the database, bounded in depth so that a cycle ends it); empty when none.
QString DeepestKey(const QString &file)
{
    const QString name = QUuid::createUuid().toString();
    QString key;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(file);
        if (db.open()) {
            QSqlQuery q(db);
            if (q.exec(QStringLiteral("WITH RECURSIVE d(id, lvl) AS (SELECT id, 0 FROM nodes WHERE parent_id IS NULL "
                                      "UNION ALL SELECT n.id, d.lvl + 1 FROM nodes n JOIN d ON n.parent_id = d.id "
                                      "WHERE d.lvl < 64) SELECT id FROM d ORDER BY lvl DESC, id LIMIT 1"))
                && q.next())
                key = q.value(0).toString();
        }
    }
    QSqlDatabase::removeDatabase(name);
    return key;
}
#endif

int RunShow(const QStringList &argv)
{
    Args a(argv);
    QTextStream err(stderr);
    if (a.positional.size() != 1
        || !a.Check({"--smart", "--screenshot", "--expand-levels", "--goto", "--frame-shot"})) {
        err << "usage: qmvtree show FILE [--smart] [--screenshot out.png] [--expand-levels N] [--goto ID|deep]"
               " [--frame-shot out.png]\n";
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
    const QString frameShot = a.Value("--frame-shot");
    QString gotoKey = a.Value("--goto");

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
    auto *splitter = new QSplitter(Qt::Horizontal);
    layout->addWidget(splitter, 1);
    auto *tabs = new QTabWidget();
    splitter->addWidget(tabs);
    auto *view = new TDBTreeView();
    tabs->addTab(view, QStringLiteral("Data-aware tree"));
    auto *drag = new TDragPane();
    tabs->addTab(drag, QStringLiteral("Drag and drop"));
    try {
        drag->Load(file, 2000);
    } catch (const std::exception &e) {
        err << "qmvtree show: the drag pane: " << e.what() << "\n";
    }
    auto *record = new TRecordPane(&source, {"id", "parent_id", "name", "code", "amount"}, "id");
    splitter->addWidget(record);
    splitter->setStretchFactor(0, 3);
    splitter->setStretchFactor(1, 2);
    splitter->setSizes({640, 360});
    window.resize(1000, 640);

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
    if (!gotoKey.isEmpty()) {
        QApplication::processEvents();
        if (gotoKey == "deep")
            gotoKey = DeepestKey(file);
        // As a user would: the key typed into the navigator's search box,
        // which keeps the focus; the tree follows the dataset.
        record->SearchBox()->setFocus();
        record->SearchBox()->setText(gotoKey);
        if (!record->GoToKey(gotoKey))
            err << "qmvtree show: no record with id " << gotoKey << "\n";
        else if (TTreeNode *sel = view->Selected())
            QTextStream(stdout) << "selected " << sel->Text() << " at level " << sel->Level() << "\n";
    }
    if (!screenshot.isEmpty() || !frameShot.isEmpty()) {
        QApplication::processEvents();
        if (gotoKey.isEmpty())
            if (TTreeNode *first = view->Items()->GetFirstNode())
                first->SetSelected(true);
        QApplication::processEvents();
        for (const auto &[shot, widget] : {std::pair<QString, QWidget *>{screenshot, &window}, {frameShot, view}}) {
            if (shot.isEmpty())
                continue;
            if (!widget->grab().save(shot)) {
                err << "qmvtree show: cannot write " << shot << "\n";
                return 1;
            }
            QTextStream(stdout) << "wrote " << shot << "\n";
        }
        return 0;
    }
    return QApplication::exec();
#endif
}
} // namespace

} // namespace qmv::app
