#pragma once
// TShowWindow: the main window of `qmvtree show`, an editor of any
// self-referencing table of an SQLite file or a PostgreSQL server through the
// library's data-aware tree.
//
//   +-------------------------------------------------------------------------+
//   | File  Edit  View                                                        |
//   | [Open] [Connect] [Reload] [Go to] [Preview] [PDF] | [Insert] [Rename] ..|
//   | what the keys and the mouse do                                          |
//   | main view | [Record | Second view | Plain trees (not saved) | Lookup]   |
//   | records, loading, duplicates, orphans, no index... | path of the record |
//   +-------------------------------------------------------------------------+
//
// Both data-aware views read one TSQLTable through one data source, so a
// change made in either shows in the other at once, and a subtree dragged
// from one to the other is written in one transaction of the one connection.
// Cost: a tab not looked at costs nothing. The record panel is in front; the
// second view, which costs as much as the main one, is loaded when its tab
// is first shown (under the same progress dialog), and again for each new
// source only while its tab is in front; the plain trees and the lookup
// page likewise. The path of the current record is read from the main
// view's registry, not searched in the dataset.
// Every edit goes through the views: an inserted item, a moved or copied
// subtree, a renamed label and a confirmed deletion become records, parent
// values and deletions in the table (the views write them; the window only
// starts the actions). A label edit leaves its record in edit state until
// the dataset moves; closing the window, reloading or opening another source
// posts it first, and a post the database refuses keeps the window as it is.
//
// Sources. The window starts on the source and table it is given. Open file,
// Connect to server and the recent list open another: the new source is
// connected and its table loaded before the old one is let go, so that a
// source that fails to open leaves the window on the one it had (the error
// is shown). A source with several self-referencing tables asks which one.
//
// Loading modes. Full loading reads every record into memory; smart loading
// loads the items of the top level, then the children of an item as it is
// expanded, over every record read into memory, or, for a server and a
// large file, over a table that reads the records on demand (see
// TShowOptions::OnDemandFileBytes). A table that cannot be read on demand
// (it has no key) is read whole, and the status line says why. The status
// line names the mode.
//
// Read-only: with --read-only, or when the file or its folder (where SQLite
// keeps its journal) cannot be written, the source is opened read-only and
// every editing action is off: the actions, the views (ReadOnly, no drag
// starts, no drop is taken) and the record panel. The status line says why.
//
// Settings (QSettings, ini format, organisation "qmv", application
// "qmvtree"): the recent sources with their tables (the first is the last
// source), the loading mode, the window's geometry, its tool bars and the
// splitter. Never a password. The layout is saved when the user closes the
// window; a window that is destroyed without being closed (a run that only
// takes a screenshot) leaves the settings as they were.
//
// Errors of a write (a constraint, a locked database) reach the application's
// handler, which the window points at a message box (MessageDlg, so a test
// answers it) and the status line while it lives. The questions of the
// window itself go through TWindowDialogs (windowdialogs.h).
#include "apps/qmvtree/treesource.h"
#include "apps/qmvtree/windowdialogs.h"

#include <QMainWindow>
#include <QString>

#include <functional>
#include <memory>

class QAction;
class QLabel;
class QMenu;
class QSettings;
class QSplitter;
class QTabWidget;

namespace qmv {

class TDBTreeNodes;
class TDBTreeView;
class TDataSet;
class TDragPane;
class TLookupPage;
class TRecordPane;
class TSQLBackgroundCount;
class TTreeNode;
class Variant;

struct TShowOptions
{
    QString FileName; // the source: an SQLite file or a server (see treesource.h)
    TTreeTable Tree;  // the table shown and its key, parent and list fields
    bool Smart = false;    // smart loading in both views
    // Smart loading reads the records of a server, and of an SQLite file of
    // at least this many bytes, on demand (TSQLTable::SetOnDemand): only
    // what the views show, in runs, in a bounded cache. A smaller file is
    // read whole, which is quicker for it; full loading always is. The
    // window keeps the value it was made with for every source it opens.
    qint64 OnDemandFileBytes = 32 * 1024 * 1024;
    bool ReadOnly = false; // open read-only even where the source could be written
    QString Password;      // a server's password for this one connect; never stored
};

// The path of a record from the top of its tree, by following its parent
// values in the dataset (one search per level, iteratively). Texts holds the
// list field of each record from the top one down, Keys their keys. The walk
// ends at a record whose parent is Null, and stops with Problem saying why at
// a parent that no record has, at a key met twice (a cycle) and after
// MaxDepth levels (the nearest ones are kept). Known, when given, is the
// registry of a view over DataSet: the records it holds are taken from it
// (their list text and parent value as last read), the others are searched.
struct TRecordPath
{
    QStringList Texts;
    QStringList Keys;
    QString Problem; // empty when the path reaches the top
};
TRecordPath RecordPath(TDataSet *DataSet, const TTreeTable &Tree, const Variant &Key, int MaxDepth = 1000,
                       const TDBTreeNodes *Known = nullptr);

class TShowWindow : public QMainWindow
{
    Q_OBJECT

public:
    // Opens the source and loads the main view (with a progress dialog for
    // a large table). Raises EDatabaseError naming the source and the cause
    // when it cannot be opened or lacks the table or a column of Tree.
    explicit TShowWindow(const TShowOptions &Options, QWidget *Parent = nullptr);
    ~TShowWindow() override;

    TDBTreeView *MainView() const { return FMainView; }
    // Loaded when its tab is first shown (ShowSecondView), not before.
    TDBTreeView *SecondView() const { return FSecondView; }
    bool SecondViewLoaded() const;
    void ShowSecondView();
    TDragPane *PlainTrees() const { return FPlainTrees; }
    TRecordPane *RecordPane() const { return FRecordPane; }
    TLookupPage *LookupPage() const { return FLookupPage; } // none when it could not be made
    QTabWidget *SideTabs() const { return FSideTabs; }
    QSplitter *Splitter() const { return FSplitter; }
    // The status bar: records, loading, duplicates, orphans, a parent field
    // without an index, read-only and the last error; and the current
    // record's path.
    QLabel *StatusLabel() const { return FStatus; }
    QLabel *PathLabel() const { return FPath; }
    TDataSet *DataSet() const;
    QString Source() const { return FSource; }
    const TTreeTable &Tree() const { return FTree; }
    bool IsSmart() const { return FSmart; }
    // Whether the table is read on demand (see TShowOptions).
    bool IsOnDemand() const;

    // The actions of the menus and the tool bar.
    QAction *OpenAction() const { return FOpenAction; }
    QAction *ConnectAction() const { return FConnectAction; }
    QMenu *RecentMenu() const { return FRecentMenu; }
    QAction *ReloadAction() const { return FReloadAction; }
    QAction *GoToAction() const { return FGoToAction; }
    QAction *PrintPreviewAction() const { return FPrintPreviewAction; }
    QAction *ExportPdfAction() const { return FExportPdfAction; }
    QAction *ExportCsvAction() const { return FExportCsvAction; }
    QAction *QuitAction() const { return FQuitAction; }
    QAction *InsertAction() const { return FInsertAction; }
    QAction *RenameAction() const { return FRenameAction; }
    QAction *DeleteAction() const { return FDeleteAction; }
    QAction *SmartLoadingAction() const { return FSmartAction; }

    // The questions the actions ask (tests answer them).
    void SetDialogs(const TWindowDialogs &Dialogs) { FDialogs = Dialogs; }
    const TWindowDialogs &Dialogs() const { return FDialogs; }

    // Why the source is not written (empty when it is): --read-only, or the
    // reason the file or its folder cannot be written.
    QString ReadOnlyReason() const { return FReadOnlyReason; }
    bool IsReadOnly() const { return !FReadOnlyReason.isEmpty(); }

    // The view the editing actions act on: the data-aware view that had the
    // focus last (the main view at first).
    TDBTreeView *ActiveView() const { return FActiveView; }

    // The actions, callable directly. Errors go to the application's handler
    // (the message box and the status line); none leaves these.
    // Adds a child item under the selected item (at the top level when none
    // is selected) and opens its label editor; the new item, none when
    // nothing was added.
    TTreeNode *InsertChild();
    // Opens the label editor of the selected item; false when refused.
    bool RenameSelected();
    // Deletes the selected item with its subtree the way the Delete key does
    // (with the view's confirmation).
    void DeleteSelected();
    // Posts a record left in edit state by a label edit, and writes what the
    // views still have pending; false (and the error shown) when refused.
    bool FinishEdits();
    // Opens Options' source in this window; Choose asks which table when the
    // source has several self-referencing ones (else Options.Tree is shown).
    // False, the error shown and the old source kept, when it cannot.
    bool Reopen(const TShowOptions &Options, bool Choose = false);
    // File > Open file, Connect to server: ask, then Reopen; false when
    // cancelled or failed.
    bool OpenFile();
    bool ConnectToServer();
    // Reads the table again from the database (what others wrote shows); the
    // current record stays current when it still exists.
    void Reload();
    // Selects the record whose key is Text (smart loading loads the way to
    // it); false, and the status line says so, when there is none.
    bool GoToKey(const QString &Text);
    // Full or smart loading in both views; remembered for the next window.
    void SetSmartLoading(bool Smart);
    // Writes the whole table to FileName: "pdf" the indented report, "csv"
    // the rows in tree order (exports.h); never over the source file, and an
    // existing file is replaced only by a complete one. The progress is the
    // dialogs' (Dialogs().Progress): cancelled, nothing is written and the
    // status line says so. False, and the error shown, when it fails.
    bool Export(const QString &Kind, const QString &FileName);

    // For tests: the on-demand record count made with Make(statement)
    // instead of the table's own statement (a slow one, to see the window
    // while a count runs). Applies to the counts that start from then on.
    void SetCountStatementForTests(std::function<QString(const QString &)> Make)
    {
        FCountStatementForTests = std::move(Make);
    }
    bool CountRunning() const { return FCount != nullptr; }

    // The text of the error messages shown since the window was made (the
    // status line shows the last one).
    QStringList Errors() const { return FErrors; }

    // The sources of File > Recent, newest first, as stored (no password).
    static QList<TShowOptions> RecentSources();
    // What the last window showed: the newest recent source with the
    // remembered loading mode; FileName empty when there is none.
    static TShowOptions LastSession();
    // The settings the window reads and writes (see the header comment).
    static std::unique_ptr<QSettings> Settings();

protected:
    void closeEvent(QCloseEvent *Event) override;

private:
    struct TData;
    void BuildWindow();
    void BuildActions();
    std::unique_ptr<TData> OpenData(TShowOptions &Options, bool Choose, QString &ReadOnlyReason);
    std::unique_ptr<TData> Detach();
    void Attach(std::unique_ptr<TData> Data, const TShowOptions &Options, const QString &ReadOnlyReason);
    void LoadViews();
    void AfterLoad();
    void SetUpView(TDBTreeView *View);
    void UpdateActions();
    void UpdateCounts();
    void ShowStatus();
    // On demand the count is a read of the whole table (seconds on a server's
    // large table): once the window shows, it is made on a second session in
    // a worker thread (TSQLBackgroundCount) while the window goes on; the status line
    // says "about N records" (the database's estimate) or "counting records"
    // until it comes. A count that arrives after an insert or a delete is
    // made again; one for a source the window has left is cancelled. Where a
    // second session cannot be had (an SQLite database in memory, an open
    // transaction, a server refusing another connection), the count is made
    // on the window's own session once the window shows, and the window
    // waits for it.
    void CountLater();
    void StartCount();
    void StopCount();
    void CountHere();
    QString RecordCountText();
    void ShowPath();
    // NotWritten: an edit the database refused (the status line says so);
    // false for anything else (a source that did not open, an export).
    void ReportError(const QString &Message, bool NotWritten = true);
    void Guard(const std::function<void()> &Action);
    void Remember(const TShowOptions &Options);
    void RebuildRecentMenu();
    void LoadPlainTrees();
    void LoadSecondView();
    void ExportAs(const QString &Kind);
    void ShowPreview();

    std::unique_ptr<TData> FData; // connection, table and data source
    QString FSource;
    QString FReadOnlyReason;
    TTreeTable FTree;
    bool FSmart = false;
    bool FReadOnlyAsked = false; // --read-only, kept for the recent list
    TWindowDialogs FDialogs;
    TServerLogin FLastLogin; // what the server dialog offers next; its Password is always empty
    QString FLastKey;        // what the key question offers next
    int FOrphans = -1;       // records whose parent no record has; -1: not counted (smart loading)
    qsizetype FCountedRecords = -1; // the record count FOrphans was counted at
    bool FNoParentIndex = false;    // no index of the table begins with the parent field
    qint64 FEstimatedRecords = -2;  // the database's estimate; -1: none, -2: not asked yet
    bool FCountQueued = false;      // CountLater's count waits for the event loop
    TSQLBackgroundCount *FCount = nullptr; // owned (Qt child): the count running, if any
    std::function<QString(const QString &)> FCountStatementForTests;
    bool FCountFailed = false;      // the last count raised: not tried again until a reload
    bool FOnDemandAllowed = false;  // smart loading reads this source on demand
    qint64 FOnDemandFileBytes = 0;  // TShowOptions::OnDemandFileBytes of the window, for every source
    QString FOnDemandProblem;       // why the table could not be read on demand; empty: it could
    bool FPlainTreesLoaded = false;
    TDBTreeView *FMainView = nullptr;   // owned (Qt child)
    TDBTreeView *FSecondView = nullptr; // owned (Qt child)
    TDBTreeView *FActiveView = nullptr; // not owned: one of the two
    TDragPane *FPlainTrees = nullptr;   // owned (Qt child)
    QWidget *FRecordPage = nullptr;     // owned (Qt child): holds FRecordPane
    QWidget *FSecondPage = nullptr;     // owned (Qt child): holds FSecondView
    TRecordPane *FRecordPane = nullptr; // owned (Qt child); rebuilt for each source
    TLookupPage *FLookupPage = nullptr; // owned (Qt child); rebuilt for each source
    QTabWidget *FSideTabs = nullptr;    // owned (Qt child)
    QSplitter *FSplitter = nullptr;     // owned (Qt child)
    QLabel *FStatus = nullptr;          // owned (Qt child)
    QLabel *FPath = nullptr;            // owned (Qt child)
    QLabel *FHint = nullptr;            // owned (Qt child)
    QAction *FOpenAction = nullptr, *FConnectAction = nullptr, *FReloadAction = nullptr, *FGoToAction = nullptr,
            *FPrintPreviewAction = nullptr, *FExportPdfAction = nullptr, *FExportCsvAction = nullptr,
            *FQuitAction = nullptr, *FInsertAction = nullptr, *FRenameAction = nullptr, *FDeleteAction = nullptr,
            *FSmartAction = nullptr; // owned (Qt children)
    QMenu *FRecentMenu = nullptr;    // owned (Qt child)
    QStringList FErrors;
    bool FErrorBoxQueued = false;
    bool FLastErrorNotWritten = false; // what the last error of FErrors was
    std::function<void(const std::exception &)> FOldHandler;
};

} // namespace qmv
