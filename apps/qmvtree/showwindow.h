#pragma once
// TShowWindow: the demo window of `qmvtree show`, an editor of the sample
// table "nodes" of an SQLite file through the library's data-aware tree.
//
//   +-------------------------------------------------------------------------+
//   | status: records, loading, duplicate keys; or why the file is read-only  |
//   | [Insert child] [Rename] [Delete]   what the keys and the mouse do       |
//   | main view | [Second view | Plain trees (not saved)] | current record    |
//   +-------------------------------------------------------------------------+
//
// Both data-aware views read one TSQLTable through one data source, so a
// change made in either shows in the other at once, and a subtree dragged
// from one to the other is written in one transaction of the one connection.
// Every edit goes through the views: an inserted item, a moved or copied
// subtree, a renamed label and a confirmed deletion become records, parent
// values and deletions in the file (the views write them; the window only
// starts the actions). A label edit leaves its record in edit state until
// the dataset moves; closing the window posts it.
//
// Read-only: with --read-only, or when the file or its folder (where SQLite
// keeps its journal) cannot be written, the file is opened read-only and
// every editing action is off: the buttons, the views (ReadOnly, no drag
// starts, no drop is taken) and the record panel. The status line says why.
//
// Errors of a write (a constraint, a locked database) reach the application's
// handler, which the window points at a message box (MessageDlg, so a test
// answers it) and the status line while it lives.
#include "apps/qmvtree/treesource.h"

#include <QString>
#include <QWidget>

#include <functional>
#include <memory>

class QLabel;
class QPushButton;
class QTabWidget;

namespace qmv {

class TDBTreeView;
class TDataSet;
class TDragPane;
class TRecordPane;
class TTreeNode;

struct TShowOptions
{
    QString FileName; // the source: an SQLite file (see treesource.h)
    TTreeTable Tree;  // the table shown and its key, parent and list fields
    bool Smart = false;    // smart loading in both views
    bool ReadOnly = false; // open read-only even where the file could be written
};

class TShowWindow : public QWidget
{
    Q_OBJECT

public:
    // Opens the file and loads both views (with a progress dialog for a large
    // table). Raises EDatabaseError naming the file and the cause when it
    // cannot be opened or has no usable table "nodes".
    explicit TShowWindow(const TShowOptions &Options, QWidget *Parent = nullptr);
    ~TShowWindow() override;

    TDBTreeView *MainView() const { return FMainView; }
    TDBTreeView *SecondView() const { return FSecondView; }
    TDragPane *PlainTrees() const { return FPlainTrees; }
    TRecordPane *RecordPane() const { return FRecordPane; }
    QTabWidget *SideTabs() const { return FSideTabs; }
    QLabel *StatusLabel() const { return FStatus; }
    QPushButton *InsertButton() const { return FInsertButton; }
    QPushButton *RenameButton() const { return FRenameButton; }
    QPushButton *DeleteButton() const { return FDeleteButton; }
    TDataSet *DataSet() const;

    // Why the file is not written (empty when it is): --read-only, or the
    // reason the file or its folder cannot be written.
    QString ReadOnlyReason() const { return FReadOnlyReason; }
    bool IsReadOnly() const { return !FReadOnlyReason.isEmpty(); }

    // The view the buttons act on: the data-aware view that had the focus
    // last (the main view at first).
    TDBTreeView *ActiveView() const { return FActiveView; }

    // The actions of the buttons and keys, on the active view. Errors go to
    // the application's handler; none leaves these.
    // Adds a child item under the selected item (at the top level when none
    // is selected) and opens its label editor; the new item, none when
    // nothing was added.
    TTreeNode *InsertChild();
    // Opens the label editor of the selected item; false when refused.
    bool RenameSelected();
    // Deletes the selected item with its subtree the way the Delete key does
    // (with the view's confirmation).
    void DeleteSelected();
    // Posts a record left in edit state by a label edit; false (and the error
    // shown) when the post is refused.
    bool FinishEdits();

    // The text of the error messages shown since the window was made (the
    // status line shows the last one).
    QStringList Errors() const { return FErrors; }

    // What the status line says about a file: the reason it cannot be
    // written, or empty. Exposed for the tests.
    static QString WriteProblem(const QString &FileName);

protected:
    void closeEvent(QCloseEvent *Event) override;

private:
    void BuildViews(const TShowOptions &Options);
    void SetUpView(TDBTreeView *View);
    void UpdateActions();
    void ShowStatus();
    void ReportError(const QString &Message);
    void Guard(const std::function<void()> &Action);

    struct TData;
    std::unique_ptr<TData> FData; // connection, table and data source
    QString FFileName;
    QString FReadOnlyReason;
    TTreeTable FTree;
    bool FSmart = false;
    TDBTreeView *FMainView = nullptr;   // owned (Qt child)
    TDBTreeView *FSecondView = nullptr; // owned (Qt child)
    TDBTreeView *FActiveView = nullptr; // not owned: one of the two
    TDragPane *FPlainTrees = nullptr;   // owned (Qt child)
    TRecordPane *FRecordPane = nullptr; // owned (Qt child)
    QTabWidget *FSideTabs = nullptr;    // owned (Qt child)
    QLabel *FStatus = nullptr;          // owned (Qt child)
    QLabel *FHint = nullptr;            // owned (Qt child)
    QPushButton *FInsertButton = nullptr, *FRenameButton = nullptr, *FDeleteButton = nullptr; // owned (Qt children)
    QStringList FErrors;
    bool FErrorBoxQueued = false;
    std::function<void(const std::exception &)> FOldHandler;
};

} // namespace qmv
