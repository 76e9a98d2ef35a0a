#pragma once
// TLookupPage: the drop-down editors of the library at work on the window's
// source.
//
//   +-----------------------------------------------------------------+
//   | Table 'items' refers to the tree by 'node_id'.                  |
//   | [records of 'items': fields, navigator]                         |
//   | node_id   [Root / Child / Leaf                             [v]] |  TDBLookUpTreeView
//   |-----------------------------------------------------------------|
//   | Current record of 'nodes'                                       |
//   | parent_id [                                            12 [v]] |  TDBTreeViewEdit
//   |           Root / Child                                          |  the parent's path
//   +-----------------------------------------------------------------+
//
// The referring table: a table with a single-column foreign key to the tree
// table's key (the sample's "items" preferred when several have one). It is
// opened as the page's own table. Its referring column is shown and chosen
// through a TDBLookUpTreeView over the tree table, in full path style; an
// accepted choice is written into the column and the record posted at once
// (an error goes to the application's handler and leaves the edit pending,
// as a refused post does anywhere).
//
// The parent editor is bound to the parent field of the tree's current record
// (TreeSource, the window's data source), so it follows the window's cursor.
// It shows the stored key; its pop-up shows the tree by the records' texts,
// and a choice stores the chosen record's key (texts need not be unique).
// The line below it shows the parent's path of texts. The current record and
// its subtree are not offered (a record under its own descendant would make
// a cycle). An accepted choice is posted at once, as above.
//
// The list. Both editors read the tree table from a second table of the page
// (opened on the same connection): a drop-down moves its list dataset, which
// must not be the window's, whose views follow their cursor. It is a
// snapshot, read again when the page is shown or an editor drops down after
// the window's table has changed.
//
// Cost: nothing is read until the page is first shown (OpenTables).
//
// Without a referring table the page says so and offers the parent editor
// only. On a read-only source (the tree's dataset cannot be modified) both
// editors and the record navigator only show.
#include "apps/qmvtree/treesource.h"

#include <QString>
#include <QWidget>

#include <memory>

class QFormLayout;
class QLabel;

namespace qmv {

class TDataSet;
class TDataSource;
class TDBLookUpTreeView;
class TDBTreeViewEdit;
class TRecordPane;
class TSQLConnection;

// A column of another table that refers to the tree table's key.
struct TReferringColumn
{
    QString Table;  // as the driver lists it; empty: none
    QString Column; // as the driver lists it
    bool IsNull() const { return Table.isEmpty(); }
};

// The referring column of Tree on Connection (see TLookupPage); none when no
// table has one. Raises EDatabaseError when the catalog cannot be read.
TReferringColumn FindReferringColumn(TSQLConnection &Connection, const TTreeTable &Tree);

class TLookupPage : public QWidget
{
    Q_OBJECT

public:
    // Connection and TreeSource are not owned and must outlive the page.
    // Looks for the referring table; raises EDatabaseError when the catalog
    // cannot be read.
    TLookupPage(TSQLConnection *Connection, TDataSource *TreeSource, const TTreeTable &Tree,
                QWidget *Parent = nullptr);
    ~TLookupPage() override;

    const TReferringColumn &Referring() const { return FReferring; }
    // What the page says about its table (no referring table, an error).
    QLabel *Message() const { return FMessage; }

    // Opens the referring table and the list (done when the page is first
    // shown); errors go to the application's handler.
    void OpenTables();
    // Reads the list again if the tree's table changed since it was read.
    void RefreshList();

    // None before OpenTables, and the first two without a referring table.
    TDataSet *Items() const;
    TDBLookUpTreeView *Lookup() const { return FLookup; }
    TRecordPane *Records() const { return FRecords; }
    TDBTreeViewEdit *ParentEdit() const { return FParentEdit; }
    // The path of texts of the current tree record's parent.
    QLabel *ParentPath() const { return FParentPath; }

protected:
    void showEvent(QShowEvent *Event) override;

private:
    friend class TPageParentEdit;
    friend class TPageLookup;
    friend class TTreeWatch;
    void BuildEditors();
    void FillParentChoices();
    void ShowParentPath();
    // After a drop-down closed: an accepted choice is posted; a cancelled one
    // leaves the record as the drop-down found it.
    void AfterChoice(TDataSource *Source, bool Accept, bool WasBrowsing);

    struct TData;
    std::unique_ptr<TData> FData;   // the page's tables and data sources, the list snapshot
    TSQLConnection *FConnection;    // not owned
    TDataSource *FTreeSource;       // not owned: the window's
    TTreeTable FTree;
    TReferringColumn FReferring;
    bool FReadOnly = false;
    bool FOpened = false;
    QLabel *FMessage = nullptr;              // owned (Qt child)
    TDBLookUpTreeView *FLookup = nullptr;    // owned (Qt child); none without a referring table
    TRecordPane *FRecords = nullptr;         // owned (Qt child); none without a referring table
    TDBTreeViewEdit *FParentEdit = nullptr;  // owned (Qt child)
    QLabel *FParentPath = nullptr;           // owned (Qt child)
    QFormLayout *FItemsForm = nullptr;       // not owned: in the page's layout
};

} // namespace qmv
