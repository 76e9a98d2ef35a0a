// qmvtree show FILE [--smart] [--screenshot out.png] [--expand-levels N]
//                   [--goto ID|deep] [--frame-shot out.png]
// A window with a data-aware tree over the sample table "nodes" of FILE, read
// through TSQLTable in parent order so that smart loading works; a progress
// dialog while a large table loads. Beside the tree, the current record's
// fields and a navigator: the tree follows the dataset and the dataset the
// tree, and a parent key typed into the record moves its item at once. A
// second tab holds two plain trees to drag nodes between. FILE must exist:
// a mistyped name is an error, not a new sample.
//
// --goto searches a record through the navigator's search box ("deep": the
// deepest record of the table), with the focus left there, so that the tree
// shows its selection framed; --frame-shot saves the tree alone. The image
// format follows the file's extension, which must be one Qt can write; the
// file is replaced only once the image is complete.
#include "apps/qmvtree/commands.h"
#include "apps/qmvtree/dragpane.h"
#include "apps/qmvtree/recordpane.h"
#include "apps/qmvtree/safeoutput.h"
#include "dbtree/tdbtreeview.h"
#include "platform/db/tdatasource.h"
#include "platform/sql/tsqlconnection.h"
#include "platform/sql/tsqltable.h"

#include <QApplication>
#include <QFileInfo>
#include <QImageWriter>
#include <QLabel>
#include <QLineEdit>
#include <QProgressDialog>
#include <QSplitter>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QTabWidget>
#include <QTextStream>
#include <QUuid>
#include <QVBoxLayout>
#include <QWidget>
#include <vector>

namespace qmv::app {

namespace {
int RunShow(const QStringList &argv);
} // namespace

const Command ShowCommand{
    "show", RunShow, true,
    "show FILE [--smart] [--screenshot out.png] [--expand-levels N] [--goto ID|deep] [--frame-shot out.png]"
    "   open the tree window\n"
    "  FILE            an SQLite database with the sample table \"nodes\" (see qmvtree sample)\n"
    "  --smart         load the top level first and children on expansion\n"
    "  --expand-levels N   expand the first items N levels deep\n"
    "  --goto ID|deep  select the record with key ID (deep: the deepest record)\n"
    "  --screenshot F  save the window as image F and exit (.png, .jpg, .bmp, ...)\n"
    "  --frame-shot F  save the tree alone as image F and exit"};

namespace {

// The image format of an output name, by its extension, when Qt can write it.
QByteArray ImageFormatOf(const QString &file)
{
    const QByteArray suffix = QFileInfo(file).suffix().toLower().toLatin1();
    return !suffix.isEmpty() && QImageWriter::supportedImageFormats().contains(suffix) ? suffix : QByteArray();
}

// The three properties that bind the tree, and the sample's columns for them:
// a view with any of them unset or not a column stays empty without a word,
// so the program says which one it is before binding.
const std::pair<const char *, const char *> kTreeFields[] = {
    {"KeyField", "id"}, {"ListField", "name"}, {"ParentField", "parent_id"}};
QString MissingTreeColumn(const QSqlDatabase &db, const QString &table);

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

QString MissingTreeColumn(const QSqlDatabase &db, const QString &table)
{
    if (!db.tables().contains(table))
        return QStringLiteral("has no table '%1' (qmvtree sample writes one)").arg(table);
    const QSqlRecord columns = db.record(table);
    for (const auto &[property, column] : kTreeFields)
        if (!columns.contains(QLatin1String(column)))
            return QStringLiteral("table '%1' has no column '%2', the tree's %3")
                .arg(table, QLatin1String(column), QLatin1String(property));
    return {};
}

int RunShow(const QStringList &argv)
{
    const QString cmd = QStringLiteral("show");
    Args a(argv, {"--screenshot", "--expand-levels", "--goto", "--frame-shot"}, {"--smart"});
    if (!a.Error().isEmpty())
        return UsageError(cmd, a.Error());
    if (a.Positional().size() != 1)
        return UsageError(cmd, QStringLiteral("needs one FILE"));
    qint64 expandLevels = 0;
    QString error;
    if (!ReadWholeNumber(a, "--expand-levels", 0, 1000, expandLevels, error))
        return UsageError(cmd, error);
    const QString file = a.Positional().first();
    const QString screenshot = a.Value("--screenshot");
    const QString frameShot = a.Value("--frame-shot");
    // Told before anything is opened, so that a wrong name touches no file.
    for (const QString &option : {QStringLiteral("--screenshot"), QStringLiteral("--frame-shot")}) {
        if (!a.Has(option))
            continue;
        const QString shot = a.Value(option);
        if (ImageFormatOf(shot).isEmpty())
            return UsageError(
                cmd, QStringLiteral("%1 %2: not an image file name that can be written (%3)")
                         .arg(option, shot, QString::fromLatin1(QImageWriter::supportedImageFormats().join(", "))));
    }
    if (!screenshot.isEmpty() && !frameShot.isEmpty()
        && QFileInfo(screenshot).absoluteFilePath() == QFileInfo(frameShot).absoluteFilePath())
        return UsageError(cmd, QStringLiteral("--screenshot and --frame-shot name the same file"));
    for (const QString &shot : {screenshot, frameShot})
        if (!shot.isEmpty())
            if (const QString problem = OutputProblem(shot, {file}); !problem.isEmpty())
                return Failure(cmd, problem);
    if (const QString problem = SqliteSourceProblem(file); !problem.isEmpty())
        return Failure(cmd, problem);
    QTextStream err(stderr);
    const bool smart = a.Flag("--smart");
    QString gotoKey = a.Value("--goto");

    TSQLConnection db;
    TSQLTable ds;
    try {
        db.SetDatabaseName(file);
        db.Open();
        if (const QString missing = MissingTreeColumn(db.Database(), QStringLiteral("nodes")); !missing.isEmpty())
            return Failure(cmd, QStringLiteral("%1: %2").arg(file, missing));
        ds.SetConnection(&db);
        ds.SetTableName("nodes");
        ds.SetIndexFieldNames("parent_id"); // children of one parent follow one another
        ds.Open();
    } catch (const std::exception &e) {
        return Failure(cmd, QStringLiteral("%1: %2").arg(file, QString::fromUtf8(e.what())));
    }
    TDataSource source;
    source.SetDataSet(&ds);

    QWidget window;
    window.setWindowTitle(QStringLiteral("qmvtree - %1").arg(QFileInfo(file).fileName()));
    auto *layout = new QVBoxLayout(&window);
    auto *label = new QLabel();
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
        view->SetKeyFieldName(QLatin1String(kTreeFields[0].second));
        view->SetParentFieldName(QLatin1String(kTreeFields[2].second));
        view->SetDisplayFieldName("code;name");
        view->SetListFieldName(QLatin1String(kTreeFields[1].second));
        view->SetDataSource(&source);
    } catch (const std::exception &e) {
        return Failure(cmd, QString::fromUtf8(e.what()));
    }
    progress.reset();
    view->OnLoadProgress = nullptr;
    // The status line names the keys that more than one record holds: only
    // the first of them has an item, so the user should know the others exist.
    const QString loading =
        QStringLiteral("%1 records, %2 loading").arg(ds.RecordCount()).arg(smart ? "smart" : "full");
    const auto showStatus = [&, label] {
        const QList<Variant> &dups = view->DuplicateKeys();
        if (dups.isEmpty()) {
            label->setText(loading);
            return;
        }
        QStringList shown;
        for (qsizetype i = 0; i < dups.size() && i < 5; ++i)
            shown << VarToStr(dups[i]);
        if (dups.size() > 5)
            shown << QStringLiteral("...");
        label->setText(QStringLiteral("%1; %2 duplicate keys (%3): only the first record of each has an item")
                           .arg(loading)
                           .arg(dups.size())
                           .arg(shown.join(QStringLiteral(", "))));
    };
    showStatus();
    source.OnDataChange = [showStatus](TObject *, TField *Field) {
        if (!Field) // a reload or a scroll, after which the view has read the records again
            showStatus();
    };
    ExpandLevels(*view, int(expandLevels));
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
        QTextStream(stdout) << label->text() << "\n"; // what the window says, for a headless run
        QApplication::processEvents();
        if (gotoKey.isEmpty())
            if (TTreeNode *first = view->Items()->GetFirstNode())
                first->SetSelected(true);
        QApplication::processEvents();
        for (const auto &[shot, widget] : {std::pair<QString, QWidget *>{screenshot, &window}, {frameShot, view}}) {
            if (shot.isEmpty())
                continue;
            try {
                TSafeOutput out(shot);
                out.Open();
                QImageWriter writer(&out, ImageFormatOf(shot));
                if (!writer.write(widget->grab().toImage())) // the device knows the system's reason
                    throw std::runtime_error(
                        QStringLiteral("cannot write %1: %2")
                            .arg(shot, out.WriteError().isEmpty() ? writer.errorString() : out.WriteError())
                            .toStdString());
                out.Commit();
            } catch (const std::exception &e) {
                return Failure(cmd, QString::fromUtf8(e.what()));
            }
            QTextStream(stdout) << "wrote " << shot << "\n";
        }
        return 0;
    }
    return QApplication::exec();
}
} // namespace

} // namespace qmv::app
