#include "apps/qmvtree/showwindow.h"

#include "apps/qmvtree/dragpane.h"
#include "apps/qmvtree/recordpane.h"
#include "apps/qmvtree/treesource.h"
#include "dbtree/tdbtreeview.h"
#include "platform/core/exceptions.h"
#include "platform/db/tdatasource.h"
#include "platform/sql/tsqlconnection.h"
#include "platform/sql/tsqltable.h"
#include "platform/widgets/messagedlg.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QProgressDialog>
#include <QPushButton>
#include <QSplitter>
#include <QSqlRecord>
#include <QTabWidget>
#include <QTimer>
#include <QVBoxLayout>

#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace qmv {

namespace {

const char *const kNewItemText = "New item";

} // namespace

struct TShowWindow::TData
{
    TSQLConnection Connection;
    TSQLTable Table;
    TDataSource Source;
};

QString TShowWindow::WriteProblem(const QString &FileName)
{
    return SourceWriteProblem(FileName);
}

TShowWindow::TShowWindow(const TShowOptions &Options, QWidget *Parent)
    : QWidget(Parent), FData(std::make_unique<TData>()), FFileName(Options.FileName), FSmart(Options.Smart)
{
    FReadOnlyReason = Options.ReadOnly ? QStringLiteral("opened read-only (--read-only)") : WriteProblem(FFileName);
    const QString file = FFileName;
    FTree = Options.Tree;
    try {
        TSQLConnection &db = FData->Connection;
        OpenSource(db, file, IsReadOnly());
        if (const QString problem = TreeTableProblem(db, FTree); !problem.isEmpty())
            throw EDatabaseError(QStringLiteral("%1: %2").arg(SourceDisplayName(file), problem));
        TSQLTable &ds = FData->Table;
        ds.SetConnection(&db);
        ds.SetTableName(FTree.Table);
        ds.SetIndexFieldNames(FTree.ParentField); // children of one parent follow one another
        ds.SetReadOnly(IsReadOnly());
        ds.Open();
    } catch (const EDatabaseError &e) {
        if (e.Message().startsWith(SourceDisplayName(file)))
            throw;
        throw EDatabaseError(QStringLiteral("%1: %2").arg(SourceDisplayName(file), e.Message()));
    } catch (const std::exception &e) {
        throw EDatabaseError(QStringLiteral("%1: %2").arg(SourceDisplayName(file), QString::fromUtf8(e.what())));
    }
    FData->Source.SetDataSet(&FData->Table);
    try {
        BuildViews(Options);
    } catch (...) {
        // The children refer to the data source, which goes before the
        // QWidget base would delete them.
        qDeleteAll(findChildren<QWidget *>(Qt::FindDirectChildrenOnly));
        throw;
    }
    // A write error inside a window message cannot reach the user's action
    // as an exception: the application's handler shows it.
    FOldHandler = ExceptionHandler();
    SetExceptionHandler([this](const std::exception &e) { ReportError(QString::fromUtf8(e.what())); });
}

TShowWindow::~TShowWindow()
{
    SetExceptionHandler(FOldHandler);
    // The views and the record panel let go of the data source before it goes.
    for (TDBTreeView *view : {FMainView, FSecondView})
        if (view)
            view->SetDataSource(nullptr);
    delete FRecordPane;
    FRecordPane = nullptr;
}

TDataSet *TShowWindow::DataSet() const
{
    return &FData->Table;
}

void TShowWindow::BuildViews(const TShowOptions &Options)
{
    setWindowTitle(QStringLiteral("qmvtree - %1").arg(QFileInfo(FFileName).fileName()));
    auto *layout = new QVBoxLayout(this);
    FStatus = new QLabel(this);
    FStatus->setObjectName(QStringLiteral("status"));
    FStatus->setWordWrap(true);
    layout->addWidget(FStatus);

    auto *actions = new QHBoxLayout;
    layout->addLayout(actions);
    const auto button = [&](const QString &text, auto action) {
        auto *b = new QPushButton(text, this);
        b->setObjectName(text);
        b->setFocusPolicy(Qt::NoFocus); // the focus stays in the view the button acts on
        connect(b, &QPushButton::clicked, this, action);
        actions->addWidget(b);
        return b;
    };
    FInsertButton = button(QStringLiteral("Insert child"), [this] { InsertChild(); });
    FRenameButton = button(QStringLiteral("Rename"), [this] { RenameSelected(); });
    FDeleteButton = button(QStringLiteral("Delete"), [this] { DeleteSelected(); });
    FHint = new QLabel(this);
    FHint->setObjectName(QStringLiteral("hint"));
    FHint->setWordWrap(true);
    actions->addWidget(FHint, 1);

    auto *splitter = new QSplitter(Qt::Horizontal, this);
    layout->addWidget(splitter, 1);
    FMainView = new TDBTreeView();
    FMainView->setObjectName(QStringLiteral("main"));
    splitter->addWidget(FMainView);

    FSideTabs = new QTabWidget();
    splitter->addWidget(FSideTabs);
    auto *second = new QWidget();
    auto *secondColumn = new QVBoxLayout(second);
    secondColumn->setContentsMargins(0, 0, 0, 0);
    auto *secondHint = new QLabel(
        IsReadOnly() ? tr("The same table again, read-only.")
                     : tr("The same table again: drag a subtree from one view to the other to move it (Ctrl: copy). "
                          "Both views write to the file."),
        second);
    secondHint->setWordWrap(true);
    secondColumn->addWidget(secondHint);
    FSecondView = new TDBTreeView();
    FSecondView->setObjectName(QStringLiteral("second"));
    secondColumn->addWidget(FSecondView, 1);
    FSideTabs->addTab(second, tr("Second view"));
    FPlainTrees = new TDragPane();
    FSideTabs->addTab(FPlainTrees, tr("Plain trees (not saved)"));
    try {
        FPlainTrees->Load(FFileName, 2000);
    } catch (const std::exception &e) {
        ReportError(QStringLiteral("the plain trees: %1").arg(QString::fromUtf8(e.what())));
    }

    FRecordPane = new TRecordPane(&FData->Source, {"id", "parent_id", "name", "code", "amount"}, "id");
    FRecordPane->SetReadOnly(IsReadOnly());
    FRecordPane->OnDelete = [this] {
        // A record being typed in has no item yet: deleting it drops it.
        if (DataSet()->State() == dsInsert)
            DataSet()->Cancel();
        else
            DeleteSelected();
    };
    splitter->addWidget(FRecordPane);
    splitter->setStretchFactor(0, 3);
    splitter->setStretchFactor(1, 2);
    splitter->setStretchFactor(2, 2);
    splitter->setSizes({380, 300, 320});
    resize(1000, 640);

    QProgressDialog progress(tr("Loading the tree..."), QString(), 0, 1000, this);
    progress.setWindowModality(Qt::WindowModal);
    progress.setMinimumDuration(500);
    TDBTreeViewOptions options{trCanDBNavigate, trCheckHasChildren};
    if (Options.Smart)
        options += trSmartRecordLoad;
    if (!IsReadOnly()) {
        // trSmartRecordCopy: a subtree moved or copied between the views
        // takes every column along, not only the key, parent and name.
        options += trDBCanDelete;
        options += trDBConfirmDelete;
        options += trSmartRecordCopy;
    }
    int part = 0; // the two views share the dialog's range
    for (TDBTreeView *view : {FMainView, FSecondView}) {
        view->OnLoadProgress = [&progress, &part](TObject *, qint64 done, qint64 total) {
            if (total <= 0)
                return;
            progress.setValue(int(part * 500 + done * 500 / total));
            QApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
        };
        view->SetOptions(options);
        view->SetKeyFieldName(FTree.KeyField);
        view->SetParentFieldName(FTree.ParentField);
        view->SetDisplayFieldName(FTree.DisplayFields.join(QLatin1Char(';')));
        view->SetListFieldName(FTree.ListField);
        view->SetDataSource(&FData->Source);
        view->OnLoadProgress = nullptr;
        SetUpView(view);
        ++part;
    }
    progress.reset();
    FActiveView = FMainView;

    FHint->setText(IsReadOnly() ? tr("Read-only: inserting, renaming, deleting and moving are off.")
                                : tr("Insert: new child. F2 or a slow second click: rename. Delete: delete. "
                                     "Drag: move, Ctrl+drag: copy. Every change is written to %1.")
                                      .arg(QFileInfo(FFileName).fileName()));
    ShowStatus();
    FData->Source.OnDataChange = [this](TObject *, TField *Field) {
        if (!Field) // a reload or a scroll, after which the views have read the records again
            ShowStatus();
        UpdateActions();
    };
    UpdateActions();
}

void TShowWindow::SetUpView(TDBTreeView *View)
{
    View->SetReadOnly(IsReadOnly());
    View->SetDragMode(IsReadOnly() ? dmManual : dmAutomatic);
    if (IsReadOnly()) {
        // A drag from the plain trees must not be taken either.
        View->OnDragDropTreeNode = [](TTreeNode *, TTreeNode *, bool &Accept) { Accept = false; };
        return;
    }
    View->OnEnter = [this, View](TObject *) {
        FActiveView = View;
        UpdateActions();
    };
    View->OnChange = [this](TObject *, TTreeNode *) { UpdateActions(); };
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
    const bool writable = !IsReadOnly();
    const bool selected = FActiveView && FActiveView->Selected();
    FInsertButton->setEnabled(writable);
    FRenameButton->setEnabled(writable && selected);
    FDeleteButton->setEnabled(writable && selected);
}

// The status line names the keys that more than one record holds: only the
// first of them has an item, so the user should know the others exist.
void TShowWindow::ShowStatus()
{
    QString text = QStringLiteral("%1 records, %2 loading").arg(FData->Table.RecordCount()).arg(FSmart ? "smart" : "full");
    const QList<Variant> dups = FMainView ? FMainView->DuplicateKeys() : QList<Variant>();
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
    if (IsReadOnly())
        text += QStringLiteral("; read-only: %1").arg(FReadOnlyReason);
    if (!FErrors.isEmpty())
        text += QStringLiteral("\nnot written: %1").arg(FErrors.last());
    FStatus->setText(text);
}

// Shown in the status line at once and in a message box after the event at
// hand: an error may come from inside a paint or a key event, where a modal
// box would run a second event loop in the middle of the view's work.
void TShowWindow::ReportError(const QString &Message)
{
    FErrors << Message;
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
    if (IsReadOnly() || !view)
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
    if (IsReadOnly() || !FActiveView)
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
    if (IsReadOnly() || !FActiveView)
        return;
    // The Delete key's own path: its confirmation, then the item message.
    Guard([&] { FActiveView->Perform(WM_KEYDOWN, VK_DELETE, 0); });
}

bool TShowWindow::FinishEdits()
{
    TDataSet *ds = DataSet();
    if (!ds->Active() || (ds->State() != dsEdit && ds->State() != dsInsert))
        return true;
    try {
        ds->CheckBrowseMode();
        return true;
    } catch (const std::exception &e) {
        HandleException(e);
        return false;
    }
}

void TShowWindow::closeEvent(QCloseEvent *Event)
{
    for (TDBTreeView *view : {FMainView, FSecondView})
        if (view && view->IsEditing())
            if (TTreeNode *node = view->Selected())
                node->EndEdit(false);
    if (!FinishEdits()) {
        Event->ignore(); // the user's edit stays on screen; the message says why
        return;
    }
    QWidget::closeEvent(Event);
}

} // namespace qmv
