#include "apps/qmvtree/showwindow.h"

#include "apps/qmvtree/dragpane.h"
#include "apps/qmvtree/exports.h"
#include "apps/qmvtree/lookuppage.h"
#include "apps/qmvtree/printpreview.h"
#include "apps/qmvtree/recordpane.h"
#include "apps/qmvtree/safeoutput.h"
#include "apps/qmvtree/treesource.h"
#include "dbtree/tdbtreeview.h"
#include "platform/core/exceptions.h"
#include "platform/db/tdatasource.h"
#include "platform/db/tfield.h"
#include "platform/sql/tsqlbackgroundcount.h"
#include "platform/sql/tsqlconnection.h"
#include "platform/sql/tsqltable.h"
#include "platform/widgets/messagedlg.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QFileInfo>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPointer>
#include <QProgressDialog>
#include <QScopeGuard>
#include <QSet>
#include <QSettings>
#include <QSignalBlocker>
#include <QSplitter>
#include <QStatusBar>
#include <QTabWidget>
#include <QTimer>
#include <QToolBar>
#include <QVBoxLayout>

#include <algorithm>
#include <optional>
#include <utility>

namespace qmv {

namespace {

const char *const kNewItemText = "New item";
const int kRecentCount = 8;
const int kPlainTreeNodes = 2000;

// One progress dialog over the whole of a load: the reading of the records,
// then each view's load (each view reports its own share of the range).
class TLoadProgress
{
public:
    TLoadProgress(QWidget *Parent, const QList<TDBTreeView *> &Views)
        : FDialog(QObject::tr("Reading the records..."), QString(), 0, kRange, Parent), FViews(Views)
    {
        FDialog.setWindowModality(Qt::WindowModal);
        FDialog.setMinimumDuration(500);
        FDialog.setValue(0);
        const int share = (kRange - kReading) / int(std::max<qsizetype>(1, Views.size()));
        for (int i = 0; i < Views.size(); ++i) {
            const QString label = Views[i]->objectName() == QLatin1String("second")
                                      ? QObject::tr("Loading the second view...")
                                      : QObject::tr("Loading the tree...");
            Views[i]->OnLoadProgress = [this, i, share, label](TObject *, qint64 Done, qint64 Total) {
                if (Total <= 0)
                    return;
                if (FShown != i) {
                    FShown = i;
                    FDialog.setLabelText(label);
                }
                FDialog.setValue(int(kReading + i * share + Done * share / Total));
                QApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
            };
        }
    }
    ~TLoadProgress()
    {
        for (TDBTreeView *view : FViews)
            view->OnLoadProgress = nullptr;
    }
    // The records are read: the views' part begins.
    void ReadingDone() { FDialog.setValue(kReading); }

private:
    static constexpr int kRange = 1000;
    static constexpr int kReading = 100; // the share of the reading, which cannot report its own progress
    QProgressDialog FDialog;
    QList<TDBTreeView *> FViews;
    int FShown = -1;
};

} // namespace

struct TShowWindow::TData
{
    TSQLConnection Connection;
    TSQLTable Table;
    TDataSource Source;
};

TRecordPath RecordPath(TDataSet *DataSet, const TTreeTable &Tree, const Variant &Key, int MaxDepth,
                       const TDBTreeNodes *Known)
{
    TRecordPath path;
    if (!DataSet || !DataSet->Active() || Key.IsNull())
        return path;
    const QString results = QStringList{Tree.KeyField, Tree.ParentField, Tree.ListField}.join(QLatin1Char(';'));
    QSet<QString> seen;
    Variant key = Key;
    try {
        for (;;) {
            const QString keyText = VarToStr(key);
            if (path.Keys.size() >= MaxDepth) {
                path.Problem = QStringLiteral("more than %1 levels").arg(MaxDepth);
                break;
            }
            if (seen.contains(keyText)) {
                path.Problem = QStringLiteral("the parent links go round in a cycle at key %1").arg(keyText);
                break;
            }
            seen.insert(keyText);
            // A record the view holds answers without a search of the
            // dataset, whose first search by key indexes every record.
            if (const TDBTreeNode *entry = Known ? Known->GetDBTreeNode(key) : nullptr) {
                path.Keys << keyText;
                path.Texts << entry->ListText();
                if (entry->ParentValue().IsNull())
                    break;
                key = entry->ParentValue();
                continue;
            }
            const QList<Variant> record = DataSet->LookupValues(Tree.KeyField, {key}, results);
            if (record.value(0).IsNull()) {
                path.Problem = path.Keys.isEmpty()
                                   ? QStringLiteral("no record with key %1").arg(keyText)
                                   : QStringLiteral("parent %1 of key %2 is missing").arg(keyText, path.Keys.last());
                break;
            }
            path.Keys << keyText;
            path.Texts << VarToStr(record.value(2));
            if (record.value(1).IsNull())
                break;
            key = record.value(1);
        }
    } catch (const std::exception &e) {
        path.Problem = QString::fromUtf8(e.what());
    }
    std::reverse(path.Keys.begin(), path.Keys.end());
    std::reverse(path.Texts.begin(), path.Texts.end());
    return path;
}

std::unique_ptr<QSettings> TShowWindow::Settings()
{
    return std::make_unique<QSettings>(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("qmv"),
                                       QStringLiteral("qmvtree"));
}

QList<TShowOptions> TShowWindow::RecentSources()
{
    QList<TShowOptions> recent;
    const auto settings = Settings();
    const int n = settings->beginReadArray(QStringLiteral("recent"));
    for (int i = 0; i < n; ++i) {
        settings->setArrayIndex(i);
        TShowOptions o;
        o.FileName = settings->value(QStringLiteral("source")).toString();
        o.Tree.Table = settings->value(QStringLiteral("table"), o.Tree.Table).toString();
        o.Tree.KeyField = settings->value(QStringLiteral("key"), o.Tree.KeyField).toString();
        o.Tree.ParentField = settings->value(QStringLiteral("parent"), o.Tree.ParentField).toString();
        o.Tree.ListField = settings->value(QStringLiteral("list"), o.Tree.ListField).toString();
        o.Tree.DisplayFields = settings->value(QStringLiteral("display"), o.Tree.DisplayFields).toStringList();
        o.ReadOnly = settings->value(QStringLiteral("readOnly"), false).toBool();
        if (!o.FileName.isEmpty())
            recent << o;
    }
    settings->endArray();
    return recent;
}

TShowOptions TShowWindow::LastSession()
{
    const QList<TShowOptions> recent = RecentSources();
    TShowOptions last = recent.isEmpty() ? TShowOptions() : recent.first();
    last.Smart = Settings()->value(QStringLiteral("loading/smart"), false).toBool();
    return last;
}

TShowWindow::TShowWindow(const TShowOptions &Options, QWidget *Parent)
    : QMainWindow(Parent), FDialogs(DefaultWindowDialogs())
{
    FOnDemandFileBytes = Options.OnDemandFileBytes;
    BuildWindow();
    const QString shown = SourceDisplayName(Options.FileName);
    try {
        TShowOptions options = Options;
        QString reason;
        Attach(OpenData(options, false, reason), options, reason);
        LoadViews();
    } catch (const std::exception &e) {
        // The views let go of the data source before it goes.
        Detach();
        const QString message = QString::fromUtf8(e.what());
        if (message.startsWith(shown))
            throw;
        throw EDatabaseError(QStringLiteral("%1: %2").arg(shown, message));
    }
    AfterLoad();
    RebuildRecentMenu();
    const auto settings = Settings();
    restoreGeometry(settings->value(QStringLiteral("window/geometry")).toByteArray());
    restoreState(settings->value(QStringLiteral("window/state")).toByteArray());
    FSplitter->restoreState(settings->value(QStringLiteral("window/splitter")).toByteArray());
    // A write error inside a window message cannot reach the user's action
    // as an exception: the application's handler shows it.
    FOldHandler = ExceptionHandler();
    SetExceptionHandler([this](const std::exception &e) { ReportError(QString::fromUtf8(e.what())); });
}

TShowWindow::~TShowWindow()
{
    SetExceptionHandler(FOldHandler);
    // A view destroyed while bound drops its items without telling the data
    // link of each one: much quicker for a large table than unbinding first.
    for (TDBTreeView **view : {&FMainView, &FSecondView}) {
        delete *view;
        *view = nullptr;
    }
    FActiveView = nullptr;
    Detach();
}

bool TShowWindow::IsOnDemand() const
{
    return FData && FData->Table.Active() && FData->Table.OnDemand();
}

TDataSet *TShowWindow::DataSet() const
{
    return FData ? &FData->Table : nullptr;
}

void TShowWindow::BuildWindow()
{
    resize(1100, 680);
    auto *central = new QWidget(this);
    setCentralWidget(central);
    auto *layout = new QVBoxLayout(central);
    FHint = new QLabel(central);
    FHint->setObjectName(QStringLiteral("hint"));
    FHint->setWordWrap(true);
    layout->addWidget(FHint);

    FSplitter = new QSplitter(Qt::Horizontal, central);
    FSplitter->setObjectName(QStringLiteral("splitter"));
    layout->addWidget(FSplitter, 1);
    FMainView = new TDBTreeView();
    FMainView->setObjectName(QStringLiteral("main"));
    FSplitter->addWidget(FMainView);

    FSideTabs = new QTabWidget();
    FSplitter->addWidget(FSideTabs);
    // The record panel is made for each source, in this page.
    FRecordPage = new QWidget();
    FRecordPage->setObjectName(QStringLiteral("recordPage"));
    auto *recordColumn = new QVBoxLayout(FRecordPage);
    recordColumn->setContentsMargins(0, 0, 0, 0);
    FSideTabs->addTab(FRecordPage, tr("Record"));
    auto *second = new QWidget();
    FSecondPage = second;
    auto *secondColumn = new QVBoxLayout(second);
    secondColumn->setContentsMargins(0, 0, 0, 0);
    auto *secondHint = new QLabel(second);
    secondHint->setObjectName(QStringLiteral("secondHint"));
    secondHint->setWordWrap(true);
    secondColumn->addWidget(secondHint);
    FSecondView = new TDBTreeView();
    FSecondView->setObjectName(QStringLiteral("second"));
    secondColumn->addWidget(FSecondView, 1);
    FSideTabs->addTab(second, tr("Second view"));
    FPlainTrees = new TDragPane();
    FSideTabs->addTab(FPlainTrees, tr("Plain trees (not saved)"));
    // The second view costs as much as the main one and the plain trees a
    // statement per node: each is loaded once its tab is first seen.
    connect(FSideTabs, &QTabWidget::currentChanged, this, [this] {
        LoadPlainTrees();
        Guard([this] { LoadSecondView(); });
    });
    FSplitter->setStretchFactor(0, 3);
    FSplitter->setStretchFactor(1, 2);
    FSplitter->setSizes({600, 480});

    FStatus = new QLabel(this);
    FStatus->setObjectName(QStringLiteral("status"));
    FStatus->setWordWrap(true);
    FPath = new QLabel(this);
    FPath->setObjectName(QStringLiteral("path"));
    FPath->setTextInteractionFlags(Qt::TextSelectableByMouse);
    statusBar()->addWidget(FStatus, 3);
    statusBar()->addPermanentWidget(FPath, 2);
    BuildActions();
}

void TShowWindow::BuildActions()
{
    const auto action = [this](const QString &Text, const QString &Name, const QKeySequence &Key, auto Slot) {
        auto *a = new QAction(Text, this);
        a->setObjectName(Name);
        if (!Key.isEmpty())
            a->setShortcut(Key);
        connect(a, &QAction::triggered, this, Slot);
        return a;
    };
    FOpenAction = action(tr("&Open file..."), QStringLiteral("open"), QKeySequence::Open, [this] { OpenFile(); });
    FOpenAction->setToolTip(tr("Open a table of an SQLite file"));
    FConnectAction = action(tr("&Connect to server..."), QStringLiteral("connect"), QKeySequence(tr("Ctrl+Shift+O")),
                            [this] { ConnectToServer(); });
    FConnectAction->setToolTip(tr("Open a table of a PostgreSQL server"));
    FReloadAction = action(tr("&Reload"), QStringLiteral("reload"), QKeySequence::Refresh, [this] { Reload(); });
    FReloadAction->setToolTip(tr("Read the table again (shows what others wrote)"));
    FGoToAction = action(tr("&Go to key..."), QStringLiteral("goto"), QKeySequence::Find, [this] {
        QString key = FLastKey;
        if (FDialogs.AskKey && FDialogs.AskKey(this, FTree.KeyField, key))
            GoToKey(key);
    });
    FPrintPreviewAction = action(tr("Print pre&view..."), QStringLiteral("preview"), QKeySequence::Print,
                                 [this] { ShowPreview(); });
    FExportPdfAction =
        action(tr("Export &PDF..."), QStringLiteral("exportPdf"), {}, [this] { ExportAs(QStringLiteral("pdf")); });
    FExportCsvAction =
        action(tr("Export C&SV..."), QStringLiteral("exportCsv"), {}, [this] { ExportAs(QStringLiteral("csv")); });
    FQuitAction = action(tr("&Quit"), QStringLiteral("quit"), QKeySequence::Quit, [this] { close(); });
    // Insert, F2 and Delete are the views' own keys (the label editor takes
    // them while it is open); the menu names them without taking them.
    FInsertAction = action(tr("&Insert child\tIns"), QStringLiteral("insert"), {}, [this] { InsertChild(); });
    FRenameAction = action(tr("Re&name\tF2"), QStringLiteral("rename"), {}, [this] { RenameSelected(); });
    FDeleteAction = action(tr("&Delete\tDel"), QStringLiteral("delete"), {}, [this] { DeleteSelected(); });
    FInsertAction->setIconText(tr("Insert child"));
    FRenameAction->setIconText(tr("Rename"));
    FDeleteAction->setIconText(tr("Delete"));
    FSmartAction = action(tr("&Smart loading"), QStringLiteral("smart"), {}, [this](bool On) { SetSmartLoading(On); });
    FSmartAction->setCheckable(true);
    FSmartAction->setToolTip(tr("Load the top level first and the children of an item when it is expanded"));
    FPrintPreviewAction->setToolTip(tr("The indented report of the whole table, page by page"));
    FExportPdfAction->setToolTip(tr("Write the indented report of the whole table as a PDF"));
    FExportCsvAction->setToolTip(tr("Write the table in tree order, with each record's level, as CSV"));

    QMenu *file = menuBar()->addMenu(tr("&File"));
    file->addAction(FOpenAction);
    file->addAction(FConnectAction);
    FRecentMenu = file->addMenu(tr("Recent &sources"));
    FRecentMenu->setObjectName(QStringLiteral("recent"));
    connect(FRecentMenu, &QMenu::aboutToShow, this, [this] { RebuildRecentMenu(); });
    file->addAction(FReloadAction);
    file->addSeparator();
    file->addAction(FPrintPreviewAction);
    file->addAction(FExportPdfAction);
    file->addAction(FExportCsvAction);
    file->addSeparator();
    file->addAction(FQuitAction);
    QMenu *edit = menuBar()->addMenu(tr("&Edit"));
    edit->addAction(FInsertAction);
    edit->addAction(FRenameAction);
    edit->addAction(FDeleteAction);
    edit->addSeparator();
    edit->addAction(FGoToAction);
    QMenu *view = menuBar()->addMenu(tr("&View"));
    view->addAction(FSmartAction);

    QToolBar *bar = addToolBar(tr("Main"));
    bar->setObjectName(QStringLiteral("mainToolBar"));
    bar->setToolButtonStyle(Qt::ToolButtonTextOnly);
    // The focus stays in the view the editing actions act on.
    bar->setFocusPolicy(Qt::NoFocus);
    for (QAction *a : {FOpenAction, FConnectAction, FReloadAction, FGoToAction, FPrintPreviewAction, FExportPdfAction})
        bar->addAction(a);
    bar->addSeparator();
    for (QAction *a : {FInsertAction, FRenameAction, FDeleteAction})
        bar->addAction(a);
    for (QWidget *w : bar->findChildren<QWidget *>())
        w->setFocusPolicy(Qt::NoFocus);
}

std::unique_ptr<TShowWindow::TData> TShowWindow::OpenData(TShowOptions &Options, bool Choose, QString &ReadOnlyReason)
{
    const QString source = Options.FileName;
    const QString shown = SourceDisplayName(source);
    // SQLite makes an empty database of a name that does not exist: a
    // mistyped name must be an error, not a new file.
    if (!IsServerSource(source))
        if (const QString problem = app::SqliteSourceProblem(source); !problem.isEmpty())
            throw EDatabaseError(problem.startsWith(source) ? problem : QStringLiteral("%1: %2").arg(source, problem));
    ReadOnlyReason = Options.ReadOnly ? QStringLiteral("opened read-only (--read-only)") : SourceWriteProblem(source);
    auto data = std::make_unique<TData>();
    try {
        TSQLConnection &db = data->Connection;
        // The typed password is given for this one connect and forgotten on
        // every way out; the window never asks on a terminal.
        QString typed = std::exchange(Options.Password, QString());
        const auto forget = qScopeGuard([&typed] { typed.fill(QChar(0)); });
        OpenSource(db, source, !ReadOnlyReason.isEmpty(), typed, false);
        if (Choose) {
            const QList<TTreeTable> tables = FindTreeTables(db);
            if (tables.isEmpty())
                throw EDatabaseError(QStringLiteral("%1: no table whose records refer to each other (%2)")
                                         .arg(shown, DescribeTables(db)));
            int chosen = 0;
            if (tables.size() > 1)
                chosen = FDialogs.ChooseTable ? FDialogs.ChooseTable(this, shown, tables) : -1;
            if (chosen < 0 || chosen >= tables.size())
                return nullptr;
            Options.Tree = tables[chosen];
        }
        if (const QString problem = TreeTableProblem(db, Options.Tree); !problem.isEmpty())
            throw EDatabaseError(QStringLiteral("%1: %2").arg(shown, problem));
        TSQLTable &ds = data->Table;
        ds.SetConnection(&db);
        ds.SetTableName(Options.Tree.Table);
        // Smart loading reads the children of a record as the run of records
        // that follows the first; full loading takes any order, and the
        // table's own (mostly parents before children, keys ascending) is
        // the cheapest for it.
        if (Options.Smart)
            ds.SetIndexFieldNames(Options.Tree.ParentField);
        ds.SetReadOnly(!ReadOnlyReason.isEmpty());
    } catch (const EDatabaseError &e) {
        if (e.Message().startsWith(shown))
            throw;
        throw EDatabaseError(QStringLiteral("%1: %2").arg(shown, e.Message()));
    }
    return data;
}

// The views, the record panel and the lookup page let go of the data, which
// the caller then owns (or drops).
std::unique_ptr<TShowWindow::TData> TShowWindow::Detach()
{
    StopCount();
    // The lookup tab going must not load a page over the data being let go.
    const QSignalBlocker quiet(FSideTabs);
    for (TDBTreeView *view : {FMainView, FSecondView})
        if (view)
            view->SetDataSource(nullptr);
    delete FRecordPane;
    FRecordPane = nullptr;
    delete FLookupPage;
    FLookupPage = nullptr;
    if (FPlainTrees)
        for (TAutoTreeView *view : {FPlainTrees->Left(), FPlainTrees->Right()})
            view->Items()->Clear();
    FPlainTreesLoaded = false;
    if (FData) {
        FData->Source.OnDataChange = nullptr;
        FData->Table.AfterPost = nullptr;
        FData->Table.AfterDelete = nullptr;
    }
    return std::move(FData);
}

void TShowWindow::Attach(std::unique_ptr<TData> Data, const TShowOptions &Options, const QString &ReadOnlyReason)
{
    FData = std::move(Data);
    FSource = Options.FileName;
    FTree = Options.Tree;
    FSmart = Options.Smart;
    FReadOnlyAsked = Options.ReadOnly;
    FReadOnlyReason = ReadOnlyReason;
    FOrphans = -1;
    FCountedRecords = -1;
    FEstimatedRecords = -2;
    FCountFailed = false;
    FNoParentIndex = false;
    FOnDemandProblem.clear();
    FOnDemandAllowed = IsServerSource(FSource) || QFileInfo(FSource).size() >= FOnDemandFileBytes;
    try {
        FNoParentIndex = !HasParentIndex(FData->Connection, FTree);
    } catch (const std::exception &) {
        // A catalog that cannot be read leaves the question open: no warning.
    }
    FData->Source.SetDataSet(&FData->Table);
    FSmartAction->setChecked(FSmart);
    const QString shown = IsServerSource(FSource) ? SourceDisplayName(FSource) : QFileInfo(FSource).fileName();
    setWindowTitle(QStringLiteral("qmvtree - %1 - %2").arg(shown, FTree.Table));
    for (TDBTreeView *view : {FMainView, FSecondView})
        SetUpView(view);
    if (auto *hint = findChild<QLabel *>(QStringLiteral("secondHint")))
        hint->setText(IsReadOnly() ? tr("The same table again, read-only.")
                                   : tr("The same table again: drag a subtree from one view to the other to move "
                                        "it (Ctrl: copy). Both views write to the table."));
    FHint->setText(IsReadOnly() ? tr("Read-only: inserting, renaming, deleting and moving are off.")
                                : tr("Insert: new child. F2 or a slow second click: rename. Delete: delete. "
                                     "Drag: move, Ctrl+drag: copy. Every change is written to %1.")
                                      .arg(shown));
    // A post or a delete may change what the counts say.
    FData->Table.AfterPost = [this](TDataSet *) { QTimer::singleShot(0, this, [this] { UpdateCounts(); }); };
    FData->Table.AfterDelete = FData->Table.AfterPost;
}

// Reads the records (when the table is not open yet) and loads the main
// view, and the second one when its tab is on show, under one progress
// dialog; a second call applies a changed loading mode.
void TShowWindow::LoadViews()
{
    const bool second = FSideTabs->currentWidget() == FSecondPage;
    TLoadProgress progress(this, second ? QList<TDBTreeView *>{FMainView, FSecondView} : QList<TDBTreeView *>{FMainView});
    TSQLTable &table = FData->Table;
    const bool onDemand = FSmart && FOnDemandAllowed;
    if (table.Active() && table.OnDemand() != onDemand) {
        // Read the other way: the views let go first, so that none reads
        // the table in the mode it is leaving.
        for (TDBTreeView *view : {FMainView, FSecondView})
            view->SetDataSource(nullptr);
        StopCount();
        table.Close();
    }
    if (!table.Active()) {
        FOnDemandProblem.clear();
        table.SetOnDemand(onDemand);
        if (onDemand)
            table.SetIndexFieldNames(FTree.ParentField); // the runs of children come from the index
        try {
            table.Open();
        } catch (const EDatabaseError &e) {
            if (!onDemand)
                throw;
            FOnDemandProblem = e.Message();
            table.SetOnDemand(false);
            table.Open();
        }
    }
    // Switched to smart loading: the records in parent order, without the
    // views reading them again in full loading first (they reload below).
    std::optional<TDataSetBracket> quiet;
    if (FSmart && table.IndexFieldNames().compare(FTree.ParentField, Qt::CaseInsensitive) != 0) {
        quiet.emplace(&table);
        table.SetIndexFieldNames(FTree.ParentField);
    }
    progress.ReadingDone();
    TDBTreeViewOptions options{trCanDBNavigate};
    if (FSmart)
        options += trSmartRecordLoad;
    // Whether a record has children is a search per item in smart loading:
    // over a table read on demand, a query per item of the top level. There
    // every item offers to expand, and one without children loses its
    // button when it is expanded.
    if (!table.OnDemand())
        options += trCheckHasChildren;
    if (!IsReadOnly()) {
        // trSmartRecordCopy: a subtree moved or copied between the views
        // takes every column along, not only the key, parent and name.
        options += trDBCanDelete;
        options += trDBConfirmDelete;
        options += trSmartRecordCopy;
    }
    for (TDBTreeView *view : {FMainView, FSecondView}) {
        view->SetOptions(options);
        view->SetKeyFieldName(FTree.KeyField);
        view->SetParentFieldName(FTree.ParentField);
        view->SetDisplayFieldName(FTree.DisplayFields.join(QLatin1Char(';')));
        view->SetListFieldName(FTree.ListField);
    }
    FMainView->SetDataSource(&FData->Source);
    if (second)
        FSecondView->SetDataSource(&FData->Source);
    if (quiet)
        quiet->Restore();
}

bool TShowWindow::SecondViewLoaded() const
{
    return FData && FSecondView->DataSource() == &FData->Source;
}

void TShowWindow::ShowSecondView()
{
    FSideTabs->setCurrentWidget(FSecondPage);
}

void TShowWindow::LoadSecondView()
{
    if (!FData || SecondViewLoaded() || FSideTabs->currentWidget() != FSecondPage)
        return;
    TLoadProgress progress(this, {FSecondView});
    progress.ReadingDone();
    FSecondView->SetDataSource(&FData->Source);
}

// What follows a load of a new source: the panels that depend on its columns.
void TShowWindow::AfterLoad()
{
    FActiveView = FMainView;
    QStringList fields;
    for (TField *f : DataSet()->FieldList())
        fields << f->FieldName();
    FRecordPane = new TRecordPane(&FData->Source, fields, FTree.KeyField);
    FRecordPane->SetReadOnly(IsReadOnly());
    FRecordPane->OnDelete = [this] {
        // A record being typed in has no item yet: deleting it drops it.
        if (DataSet()->State() == dsInsert)
            DataSet()->Cancel();
        else
            DeleteSelected();
    };
    FRecordPage->layout()->addWidget(FRecordPane);
    try {
        FLookupPage = new TLookupPage(&FData->Connection, &FData->Source, FTree);
        FLookupPage->setObjectName(QStringLiteral("lookup"));
        FSideTabs->addTab(FLookupPage, tr("Lookup"));
    } catch (const std::exception &e) {
        ReportError(QString::fromUtf8(e.what()), false);
    }
    if (FSideTabs->currentWidget() == FPlainTrees)
        LoadPlainTrees();
    UpdateCounts();
    ShowPath();
    FData->Source.OnDataChange = [this](TObject *, TField *Field) {
        if (!Field) { // a reload or a scroll, after which the views have read the records again
            if (!FData->Table.RecordCountKnown())
                ShowStatus(); // counted later
            else if (DataSet()->RecordCount() != FCountedRecords)
                UpdateCounts();
            else
                ShowStatus();
        }
        ShowPath();
        UpdateActions();
    };
    UpdateActions();
}

void TShowWindow::SetUpView(TDBTreeView *View)
{
    View->SetReadOnly(IsReadOnly());
    View->SetDragMode(IsReadOnly() ? dmManual : dmAutomatic);
    View->OnEnter = [this, View](TObject *) {
        FActiveView = View;
        UpdateActions();
    };
    View->OnChange = [this](TObject *, TTreeNode *) { UpdateActions(); };
    if (IsReadOnly()) {
        // A drag from the plain trees must not be taken either.
        View->OnDragDropTreeNode = [](TTreeNode *, TTreeNode *, bool &Accept) { Accept = false; };
        View->OnKeyDown = nullptr;
        return;
    }
    View->OnDragDropTreeNode = nullptr;
    // Insert and F2 are the window's keys; Delete is the view's own.
    View->OnKeyDown = [this, View](TObject *, quint16 &Key, TShiftState Shift) {
        if (!Shift.IsEmpty() || View->IsEditing())
            return;
        if (Key == VK_INSERT) {
            Key = 0;
            FActiveView = View;
            InsertChild();
        } else if (Key == VK_F2) {
            Key = 0;
            FActiveView = View;
            RenameSelected();
        }
    };
}

void TShowWindow::UpdateActions()
{
    const bool writable = FData && !IsReadOnly();
    for (QAction *a : {FPrintPreviewAction, FExportPdfAction, FExportCsvAction})
        a->setEnabled(FData != nullptr);
    const bool selected = FActiveView && FActiveView->Selected();
    FInsertAction->setEnabled(writable);
    FRenameAction->setEnabled(writable && selected);
    FDeleteAction->setEnabled(writable && selected);
    FGoToAction->setEnabled(FData != nullptr);
    FReloadAction->setEnabled(FData != nullptr);
}

// Records whose parent no record has stand at the top level: the user should
// know they are not where the table puts them. Only the top level is looked
// at (that is where the view puts them), and only in full loading, where the
// registry holds every record.
void TShowWindow::UpdateCounts()
{
    if (!FData)
        return;
    FCountFailed = false;
    FCountedRecords = FData->Table.RecordCountKnown() ? DataSet()->RecordCount() : -1;
    FOrphans = -1;
    if (!FSmart && FMainView->IsBound()) {
        int orphans = 0;
        const TDBTreeNodes *nodes = FMainView->DBTreeNodes();
        for (TTreeNode *item = FMainView->Items()->GetFirstNode(); item; item = item->GetNextSibling()) {
            const TDBTreeNode *entry = nodes->GetDBTreeNodeByTreeNode(item);
            if (entry && !entry->ParentValue().IsNull() && !nodes->GetDBTreeNode(entry->ParentValue()))
                ++orphans;
        }
        FOrphans = orphans;
    }
    ShowStatus();
}

// The status line names the keys that more than one record holds: only the
// first of them has an item, so the user should know the others exist.
void TShowWindow::ShowStatus()
{
    if (!FData) {
        FStatus->setText(tr("no source"));
        return;
    }
    QString text = QStringLiteral("%1, %2 loading").arg(RecordCountText(), FSmart ? "smart" : "full");
    if (IsOnDemand())
        text += QStringLiteral(", read on demand");
    else if (FSmart && !FOnDemandProblem.isEmpty())
        text += QStringLiteral(", read whole (not on demand: %1)").arg(FOnDemandProblem);
    const QList<Variant> dups = FMainView->DuplicateKeys();
    if (!dups.isEmpty()) {
        QStringList shown;
        for (qsizetype i = 0; i < dups.size() && i < 5; ++i)
            shown << VarToStr(dups[i]);
        if (dups.size() > 5)
            shown << QStringLiteral("...");
        text += QStringLiteral("; %1 duplicate keys (%2): only the first record of each has an item")
                    .arg(dups.size())
                    .arg(shown.join(QStringLiteral(", ")));
    }
    if (FOrphans > 0)
        text += QStringLiteral("; %1 orphans: records whose parent is missing, shown at the top level").arg(FOrphans);
    if (FNoParentIndex)
        text += QStringLiteral("; no index on %1: each expansion in smart loading reads the whole table")
                    .arg(FTree.ParentField);
    if (IsReadOnly())
        text += QStringLiteral("; read-only: %1").arg(FReadOnlyReason);
    if (!FErrors.isEmpty())
        text += (FLastErrorNotWritten ? QStringLiteral("\nnot written: %1") : QStringLiteral("\n%1")).arg(FErrors.last());
    FStatus->setText(text);
}

QString TShowWindow::RecordCountText()
{
    TSQLTable &table = FData->Table;
    if (table.RecordCountKnown())
        return QStringLiteral("%1 records").arg(table.RecordCount());
    if (FEstimatedRecords == -2) {
        try {
            FEstimatedRecords = table.EstimatedRecordCount();
        } catch (const std::exception &) {
            FEstimatedRecords = -1; // the exact count comes anyway
        }
    }
    if (!FCountFailed)
        CountLater();
    if (FEstimatedRecords >= 0)
        return QStringLiteral("about %1 records").arg(FEstimatedRecords);
    return FCountFailed ? QStringLiteral("records not counted") : QStringLiteral("counting records");
}

void TShowWindow::CountLater()
{
    if (FCountQueued || FCount)
        return;
    FCountQueued = true;
    QTimer::singleShot(0, this, [this] {
        FCountQueued = false;
        if (!FData || FData->Table.RecordCountKnown() || !FData->Table.Active() || FCount)
            return;
        if (TSQLBackgroundCount::CanCount(FData->Table)) {
            try {
                StartCount();
                return;
            } catch (const std::exception &) {
                // counted here instead
            }
        }
        CountHere();
    });
}

void TShowWindow::StartCount()
{
    TSQLBackgroundCount *count =
        !FCountStatementForTests
            ? new TSQLBackgroundCount(&FData->Table, QString(), this)
            : new TSQLBackgroundCount(&FData->Table, FCountStatementForTests(FData->Table.CountStatement()), this);
    FCount = count;
    // Each answer ends this count; Outdated (a record inserted or deleted
    // meanwhile) starts another.
    const auto done = [this, count] {
        if (FCount == count)
            FCount = nullptr;
        count->deleteLater();
    };
    connect(count, &TSQLBackgroundCount::Counted, this, [this, done](qint64 Records) {
        done();
        FCountedRecords = Records;
        ShowStatus();
    });
    connect(count, &TSQLBackgroundCount::Outdated, this, [this, done] {
        done();
        ShowStatus(); // counts again
    });
    connect(count, &TSQLBackgroundCount::Failed, this, [this, done](const QString &Message) {
        done();
        FCountFailed = true;
        ReportError(Message, false);
    });
    connect(count, &TSQLBackgroundCount::Unavailable, this, [this, done](const QString &) {
        done();
        CountHere(); // no second session: the window waits for the count
    });
}

void TShowWindow::StopCount()
{
    if (!FCount)
        return;
    FCount->Cancel();
    FCount->deleteLater();
    FCount = nullptr;
}

void TShowWindow::CountHere()
{
    if (!FData || FData->Table.RecordCountKnown() || !FData->Table.Active())
        return;
    try {
        FCountedRecords = DataSet()->RecordCount();
    } catch (const std::exception &e) {
        FCountFailed = true;
        ReportError(QString::fromUtf8(e.what()), false);
        return;
    }
    ShowStatus();
}

// The current record's place in the tree, from the top: its texts, with the
// keys in the tool tip. Long paths keep their two ends.
void TShowWindow::ShowPath()
{
    TDataSet *ds = DataSet();
    TField *key = ds && ds->Active() ? ds->FindField(FTree.KeyField) : nullptr;
    if (!key || ds->IsEmpty() || ds->State() == dsInsert) {
        FPath->setText(ds && ds->State() == dsInsert ? tr("new record") : QString());
        FPath->setToolTip(QString());
        return;
    }
    const TRecordPath path =
        RecordPath(ds, FTree, key->AsVariant(), 1000, FMainView->IsBound() ? FMainView->DBTreeNodes() : nullptr);
    QStringList texts = path.Texts;
    if (texts.size() > 6)
        texts = texts.mid(0, 2) + QStringList{QStringLiteral("...")} + texts.mid(texts.size() - 3);
    QString text = texts.join(QStringLiteral(" / "));
    if (!path.Problem.isEmpty())
        text += QStringLiteral(" (%1)").arg(path.Problem);
    FPath->setText(text);
    FPath->setToolTip(tr("keys: %1").arg(path.Keys.join(QStringLiteral(" / "))));
}

// Shown in the status line at once and in a message box after the event at
// hand: an error may come from inside a paint or a key event, where a modal
// box would run a second event loop in the middle of the view's work.
void TShowWindow::ReportError(const QString &Message, bool NotWritten)
{
    FErrors << Message;
    FLastErrorNotWritten = NotWritten;
    if (FStatus)
        ShowStatus();
    if (FErrorBoxQueued)
        return;
    FErrorBoxQueued = true;
    QTimer::singleShot(0, this, [this, shown = FErrors.size() - 1] {
        FErrorBoxQueued = false;
        const QStringList pending = FErrors.mid(shown);
        MessageDlg(pending.join(QLatin1Char('\n')), mtError, {mbOK}, 0);
    });
}

void TShowWindow::Guard(const std::function<void()> &Action)
{
    try {
        Action();
    } catch (const std::exception &e) {
        HandleException(e);
    }
    UpdateActions();
}

TTreeNode *TShowWindow::InsertChild()
{
    QPointer<TDBTreeView> view = FActiveView;
    if (IsReadOnly() || !view || !FData)
        return nullptr;
    TTreeNode *added = nullptr;
    Guard([&] {
        TTreeNode *parent = view->Selected();
        added = view->Items()->AddChild(parent, QLatin1String(kNewItemText));
        // The view writes the record on its next message; the label editor
        // opens over the item the user then names.
        view->setFocus();
        if (added) {
            added->MakeVisible();
            added->SetSelected(true);
            added->EditText();
        }
    });
    return added;
}

bool TShowWindow::RenameSelected()
{
    bool opened = false;
    if (IsReadOnly() || !FActiveView || !FData)
        return false;
    Guard([&] {
        if (TTreeNode *node = FActiveView->Selected()) {
            FActiveView->setFocus();
            opened = node->EditText();
        }
    });
    return opened;
}

void TShowWindow::DeleteSelected()
{
    if (IsReadOnly() || !FActiveView || !FData)
        return;
    // The Delete key's own path: its confirmation, then the item message.
    Guard([&] { FActiveView->Perform(WM_KEYDOWN, VK_DELETE, 0); });
}

bool TShowWindow::FinishEdits()
{
    TDataSet *ds = DataSet();
    if (!ds || !ds->Active())
        return true;
    const int errorsBefore = int(FErrors.size());
    try {
        for (TDBTreeView *view : {FMainView, FSecondView}) {
            if (view->IsEditing())
                if (TTreeNode *node = view->Selected())
                    node->EndEdit(false);
            if (view->HasPendingChanges())
                view->WritePendingChanges();
        }
        if (ds->State() == dsEdit || ds->State() == dsInsert)
            ds->CheckBrowseMode();
    } catch (const std::exception &e) {
        HandleException(e);
        return false;
    }
    // A label editor's end posts through the application's handler.
    return FErrors.size() == errorsBefore;
}

bool TShowWindow::Reopen(const TShowOptions &Options, bool Choose)
{
    if (!FinishEdits())
        return false;
    TShowOptions options = Options;
    QString reason;
    std::unique_ptr<TData> fresh;
    try {
        fresh = OpenData(options, Choose, reason);
    } catch (const std::exception &e) {
        ReportError(QString::fromUtf8(e.what()), false);
        return false;
    }
    if (!fresh)
        return false; // no table chosen
    TShowOptions old;
    old.FileName = FSource;
    old.Tree = FTree;
    old.Smart = FSmart;
    old.ReadOnly = FReadOnlyAsked;
    const QString oldReason = FReadOnlyReason;
    std::unique_ptr<TData> previous = Detach();
    Attach(std::move(fresh), options, reason);
    try {
        LoadViews();
    } catch (const std::exception &e) {
        // The source that was shown comes back, as it was left.
        const QString message = QStringLiteral("%1: %2").arg(SourceDisplayName(options.FileName),
                                                              QString::fromUtf8(e.what()));
        Detach();
        Attach(std::move(previous), old, oldReason);
        try {
            LoadViews();
            AfterLoad();
        } catch (const std::exception &again) {
            ReportError(QString::fromUtf8(again.what()), false);
        }
        ReportError(message, false);
        return false;
    }
    previous.reset();
    AfterLoad();
    Remember(old); // the source left goes to the recent list too, behind the new one
    Remember(options);
    return true;
}

bool TShowWindow::OpenFile()
{
    if (!FDialogs.OpenFileName)
        return false;
    const QString file =
        FDialogs.OpenFileName(this, tr("Open an SQLite file"), tr("SQLite files (*.sqlite *.sqlite3 *.db);;All files (*)"));
    if (file.isEmpty())
        return false;
    TShowOptions options;
    options.FileName = file;
    options.Smart = FSmart;
    return Reopen(options, true);
}

bool TShowWindow::ConnectToServer()
{
    TServerLogin login = FLastLogin;
    if (!FDialogs.ServerLogin || !FDialogs.ServerLogin(this, login))
        return false;
    FLastLogin = login;
    FLastLogin.Password.clear();
    TShowOptions options;
    options.FileName = login.ConnectionText();
    options.Password = login.Password;
    options.Smart = FSmart;
    return Reopen(options, true);
}

void TShowWindow::Reload()
{
    if (!FData || !FinishEdits())
        return;
    Guard([&] {
        TDataSet *ds = DataSet();
        TField *key = ds->FindField(FTree.KeyField);
        const Variant current = key && !ds->IsEmpty() ? key->AsVariant() : Variant();
        {
            TLoadProgress progress(this, SecondViewLoaded() ? QList<TDBTreeView *>{FMainView, FSecondView}
                                                            : QList<TDBTreeView *>{FMainView});
            ds->Refresh();
        }
        if (!current.IsNull() && !ds->Lookup(FTree.KeyField, current, FTree.KeyField).IsNull())
            FMainView->GotoKeyFieldValue(current);
    });
    if (FPlainTreesLoaded) {
        FPlainTreesLoaded = false;
        LoadPlainTrees();
    }
    UpdateCounts();
    ShowPath();
}

bool TShowWindow::GoToKey(const QString &Text)
{
    const QString text = Text.trimmed();
    if (!FData || text.isEmpty())
        return false;
    FLastKey = text;
    bool found = false;
    Guard([&] {
        TDataSet *ds = DataSet();
        // The key as the table holds it: the registry compares keys of one kind.
        Variant key;
        try {
            key = ds->Lookup(FTree.KeyField, Variant(text), FTree.KeyField);
        } catch (const EVariantError &) {
        }
        if (!key.IsNull()) {
            FMainView->GotoKeyFieldValue(key);
            TField *keyField = ds->FindField(FTree.KeyField);
            found = keyField && VarValuesEqual(keyField->AsVariant(), key);
        }
    });
    if (!found)
        statusBar()->showMessage(tr("no record with %1 %2").arg(FTree.KeyField, text), 5000);
    return found;
}

void TShowWindow::SetSmartLoading(bool Smart)
{
    Settings()->setValue(QStringLiteral("loading/smart"), Smart);
    if (FSmartAction->isChecked() != Smart)
        FSmartAction->setChecked(Smart);
    if (!FData || Smart == FSmart)
        return;
    if (!FinishEdits()) {
        FSmartAction->setChecked(FSmart);
        return;
    }
    FSmart = Smart;
    Guard([&] { LoadViews(); });
    UpdateCounts();
    ShowPath();
}

bool TShowWindow::Export(const QString &Kind, const QString &FileName)
{
    if (!FData || !FinishEdits())
        return false;
    QString error;
    bool done = false;
    bool cancelled = false;
    {
        const TExportProgress shown = FDialogs.Progress ? FDialogs.Progress(this, tr("Export")) : TExportProgress();
        const TExportProgress progress = [&](const QString &Step, qint64 Done, qint64 Total) {
            cancelled = shown && !shown(Step, Done, Total);
            return !cancelled;
        };
        try {
            done = Kind == QLatin1String("pdf") ? ExportPdf(FileName, DataSet(), FTree, &error, progress)
                                                : ExportCsv(FileName, DataSet(), FTree, &error, progress);
        } catch (const std::exception &e) {
            error = QString::fromUtf8(e.what());
        }
    }
    if (!done && cancelled) {
        statusBar()->showMessage(tr("export cancelled: %1 was not written").arg(FileName), 5000);
        return false;
    }
    if (!done) {
        ReportError(error.isEmpty() ? tr("%1 was not written").arg(FileName) : error, false);
        return false;
    }
    statusBar()->showMessage(tr("wrote %1").arg(FileName), 5000);
    return true;
}

void TShowWindow::ExportAs(const QString &Kind)
{
    if (!FDialogs.SaveFileName || !FData)
        return;
    const QString suggested = QStringLiteral("%1.%2").arg(FTree.Table, Kind);
    const QString filter = Kind == QLatin1String("pdf") ? tr("PDF files (*.pdf)") : tr("CSV files (*.csv)");
    const QString file = FDialogs.SaveFileName(this, tr("Export the tree"), filter, suggested);
    if (!file.isEmpty())
        Export(Kind, file);
}

void TShowWindow::ShowPreview()
{
    if (!FData || !FinishEdits())
        return;
    ShowPrintPreview(this, DataSet(), FTree, FDialogs.Progress);
    UpdateActions();
}

void TShowWindow::LoadPlainTrees()
{
    if (FPlainTreesLoaded || !FData || FSideTabs->currentWidget() != FPlainTrees)
        return;
    FPlainTreesLoaded = true;
    try {
        FPlainTrees->Load(FData->Connection, FTree, kPlainTreeNodes);
    } catch (const std::exception &e) {
        ReportError(QString::fromUtf8(e.what()), false);
    }
}

// The recent list keeps the source as it may be shown (no password) with
// the table it showed; the first entry is the last source.
void TShowWindow::Remember(const TShowOptions &Options)
{
    TShowOptions entry = Options;
    entry.FileName = IsServerSource(Options.FileName) ? SourceDisplayName(Options.FileName)
                                                      : QFileInfo(Options.FileName).absoluteFilePath();
    entry.Password.clear();
    QList<TShowOptions> recent = RecentSources();
    recent.removeIf([&](const TShowOptions &o) {
        return o.FileName == entry.FileName && o.Tree.Table == entry.Tree.Table;
    });
    recent.prepend(entry);
    while (recent.size() > kRecentCount)
        recent.removeLast();
    const auto settings = Settings();
    settings->remove(QStringLiteral("recent"));
    settings->beginWriteArray(QStringLiteral("recent"), int(recent.size()));
    for (int i = 0; i < recent.size(); ++i) {
        const TShowOptions &o = recent[i];
        settings->setArrayIndex(i);
        settings->setValue(QStringLiteral("source"), o.FileName);
        settings->setValue(QStringLiteral("table"), o.Tree.Table);
        settings->setValue(QStringLiteral("key"), o.Tree.KeyField);
        settings->setValue(QStringLiteral("parent"), o.Tree.ParentField);
        settings->setValue(QStringLiteral("list"), o.Tree.ListField);
        settings->setValue(QStringLiteral("display"), o.Tree.DisplayFields);
        settings->setValue(QStringLiteral("readOnly"), o.ReadOnly);
    }
    settings->endArray();
    settings->setValue(QStringLiteral("loading/smart"), FSmart);
    settings->sync();
    RebuildRecentMenu();
}

void TShowWindow::RebuildRecentMenu()
{
    FRecentMenu->clear();
    const QList<TShowOptions> recent = RecentSources();
    for (const TShowOptions &entry : recent) {
        QAction *a = FRecentMenu->addAction(QStringLiteral("%1 - %2").arg(entry.FileName, entry.Tree.Table));
        connect(a, &QAction::triggered, this, [this, entry] {
            TShowOptions options = entry;
            options.Smart = FSmart;
            if (IsServerSource(options.FileName) && FDialogs.AskPassword
                && !FDialogs.AskPassword(this, options.FileName, options.Password))
                return;
            Reopen(options, false);
        });
    }
    FRecentMenu->setEnabled(!recent.isEmpty());
}

void TShowWindow::closeEvent(QCloseEvent *Event)
{
    if (!FinishEdits()) {
        Event->ignore(); // the user's edit stays on screen; the message says why
        return;
    }
    if (FData) {
        TShowOptions current;
        current.FileName = FSource;
        current.Tree = FTree;
        current.Smart = FSmart;
        current.ReadOnly = FReadOnlyAsked;
        Remember(current);
    }
    const auto settings = Settings();
    settings->setValue(QStringLiteral("window/geometry"), saveGeometry());
    settings->setValue(QStringLiteral("window/state"), saveState());
    settings->setValue(QStringLiteral("window/splitter"), FSplitter->saveState());
    QMainWindow::closeEvent(Event);
}

} // namespace qmv
