#include "apps/qmvtree/lookuppage.h"

#include "apps/qmvtree/recordpane.h"
#include "dbtree_l/tdblookuptreeview.h"
#include "dbtree_l/tdbtreeviewedit.h"
#include "platform/core/exceptions.h"
#include "platform/db/tdatalink.h"
#include "platform/db/tdataset.h"
#include "platform/db/tdatasource.h"
#include "platform/db/tfield.h"
#include "platform/sql/tsqlconnection.h"
#include "platform/sql/tsqltable.h"
#include "platform/widgets/ttreeview.h"

#include <QFormLayout>
#include <QHash>
#include <QLabel>
#include <QScopeGuard>
#include <QSet>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QVBoxLayout>

#include <vector>

namespace qmv {

namespace {

const QChar kPathSeparator = u'/';

// Runs Sql with Values bound and hands every row to Row; raises naming What.
void Query(TSQLConnection &Connection, const QString &What, const QString &Sql, const QVariantList &Values,
           const std::function<void(const QSqlQuery &)> &Row)
{
    QSqlQuery q(Connection.Database());
    q.setForwardOnly(true);
    if (!q.prepare(Sql))
        Connection.RaiseError(What, q.lastError());
    for (const QVariant &v : Values)
        q.addBindValue(v);
    if (!q.exec())
        Connection.RaiseError(What, q.lastError());
    while (q.next())
        Row(q);
}

// The columns of Table's single-column foreign keys that refer to Tree's
// table and key, in the order the catalog lists them.
QStringList SqliteReferringColumns(TSQLConnection &Connection, const QString &Table, const TTreeTable &Tree,
                                   const QString &TreeTable, const QStringList &TreePrimaryKey)
{
    struct TKey
    {
        QString Target, From, To;
        int Columns = 0;
    };
    QMap<int, TKey> keys; // by the constraint's id
    Query(Connection, QStringLiteral("Reading the foreign keys of table '%1'").arg(Table),
          QStringLiteral("SELECT id, \"table\", \"from\", \"to\" FROM pragma_foreign_key_list(?)"), {Table},
          [&](const QSqlQuery &q) {
              TKey &k = keys[q.value(0).toInt()];
              k.Target = q.value(1).toString();
              k.From = q.value(2).toString();
              k.To = q.value(3).toString();
              ++k.Columns;
          });
    QStringList out;
    for (const TKey &k : keys) {
        if (k.Columns != 1 || k.Target.compare(TreeTable, Qt::CaseInsensitive) != 0)
            continue;
        // No column named: the referred table's primary key.
        const bool toKey = k.To.isEmpty() ? TreePrimaryKey.size() == 1
                                                && TreePrimaryKey.first().compare(Tree.KeyField, Qt::CaseInsensitive) == 0
                                          : k.To.compare(Tree.KeyField, Qt::CaseInsensitive) == 0;
        if (toKey)
            out.append(k.From);
    }
    return out;
}

// A column's name as the driver spells it in Table's record.
QString ListedColumn(TSQLConnection &Connection, const QString &Table, const QString &Column)
{
    const QSqlRecord r = Connection.Database().record(Table);
    for (int i = 0; i < r.count(); ++i)
        if (r.fieldName(i).compare(Column, Qt::CaseInsensitive) == 0)
            return r.fieldName(i);
    return Column;
}

// Reads the fields of the list's current record into the snapshot below.
struct TListEntry
{
    QString Key;
    QString Parent; // empty with ParentNull
    QString Text;
    bool ParentNull = true;
};

} // namespace

TReferringColumn FindReferringColumn(TSQLConnection &Connection, const TTreeTable &Tree)
{
    const QString treeTable = Connection.ListedTableName(Tree.Table);
    QList<TReferringColumn> found;
    if (Connection.IsSQLite()) {
        QStringList primaryKey;
        Query(Connection, QStringLiteral("Reading the columns of table '%1'").arg(treeTable),
              QStringLiteral("SELECT name FROM pragma_table_info(?) WHERE pk > 0 ORDER BY pk"), {treeTable},
              [&](const QSqlQuery &q) { primaryKey.append(q.value(0).toString()); });
        for (const QString &table : Connection.TableNames()) {
            if (table.compare(treeTable, Qt::CaseInsensitive) == 0 || table.startsWith(QLatin1String("sqlite_")))
                continue;
            for (const QString &column : SqliteReferringColumns(Connection, table, Tree, treeTable, primaryKey))
                found.append({table, ListedColumn(Connection, table, column)});
        }
    } else if (Connection.IsPostgreSQL()) {
        Query(Connection, QStringLiteral("Reading the foreign keys that refer to table '%1'").arg(treeTable),
              QStringLiteral(
                  "SELECT c.table_name, c.column_name FROM information_schema.referential_constraints r "
                  "JOIN information_schema.key_column_usage c ON c.constraint_schema = r.constraint_schema "
                  " AND c.constraint_name = r.constraint_name "
                  "JOIN information_schema.key_column_usage t ON t.constraint_schema = r.unique_constraint_schema "
                  " AND t.constraint_name = r.unique_constraint_name AND t.ordinal_position = c.position_in_unique_constraint "
                  "WHERE t.table_schema = current_schema() AND t.table_name = ? AND t.column_name = ? "
                  " AND c.table_name <> t.table_name "
                  " AND (SELECT count(*) FROM information_schema.key_column_usage k "
                  "      WHERE k.constraint_schema = r.constraint_schema AND k.constraint_name = r.constraint_name) = 1 "
                  "ORDER BY c.table_name, c.column_name"),
              {treeTable, ListedColumn(Connection, treeTable, Tree.KeyField)},
              [&](const QSqlQuery &q) { found.append({q.value(0).toString(), q.value(1).toString()}); });
    }
    if (found.isEmpty())
        return {};
    for (const TReferringColumn &c : found)
        if (c.Table.compare(QLatin1String("items"), Qt::CaseInsensitive) == 0)
            return c; // the sample's
    return found.first();
}

// The page's tables and what it keeps of the list.
struct TLookupPage::TData
{
    TSQLTable Items;
    TDataSource ItemsSource;
    TSQLTable List; // the tree table, read for the editors
    TDataSource ListSource;
    std::unique_ptr<TDataLink> TreeWatch; // on the window's data source
    bool ListStale = true;                // the window's table changed since the list was read
    std::vector<TListEntry> Entries;      // the list, in reading order
    QHash<QString, int> ByKey;            // entry of a key (the first of equal keys)
    bool EditWasBrowsing = false;         // the tree record was in browse state before the parent editor opened
    bool LookupWasBrowsing = false;       // the same for the referring record
    QHash<QString, TTreeNode *> ChoiceNodes; // the parent editor's node of each key it offers
};

// Tells the page when the window's table changes (anything but a move) and
// when its cursor moves (the parent's path follows).
class TTreeWatch : public TDataLink
{
public:
    explicit TTreeWatch(TLookupPage *Page) : FPage(Page) {}

protected:
    void DataEvent(TDataEvent Event, qintptr Info) override
    {
        TDataLink::DataEvent(Event, Info);
        if (Event != deDataSetScroll)
            FPage->FData->ListStale = true;
        Guarded([this] { FPage->ShowParentPath(); });
    }

private:
    TLookupPage *FPage; // not owned: the page this link is a member of
};

// The lookup of the referring column: the list is read again before it
// drops down, and an accepted choice is posted.
class TPageLookup : public TDBLookUpTreeView
{
public:
    explicit TPageLookup(TLookupPage *Page) : FPage(Page) {}
    void DropDown() override
    {
        if (DroppedDown())
            return;
        FPage->RefreshList();
        const TDataSet *ds = GetField() ? GetField()->DataSet() : nullptr;
        FPage->FData->LookupWasBrowsing = ds && ds->State() == dsBrowse;
        TDBLookUpTreeView::DropDown();
    }
    void CloseUp(bool Accept) override
    {
        const bool wasOpen = DroppedDown();
        TDBLookUpTreeView::CloseUp(Accept);
        if (wasOpen)
            FPage->AfterChoice(GetDataSource(), Accept, FPage->FData->LookupWasBrowsing);
    }

private:
    TLookupPage *FPage; // not owned: the page that holds this lookup
};

// The parent editor. Its nodes show the records' texts, which need not be
// unique, while the parent field stores a key: each node carries its entry
// of the list (Data, 1-based), and a choice writes that entry's key. So it
// stores what the edit stores otherwise, the choice's text, only that the
// text is the key. The list is read again and the nodes filled before each
// drop-down, which opens on the node of the stored key; an accepted choice
// is posted.
class TPageParentEdit : public TDBTreeViewEdit
{
public:
    explicit TPageParentEdit(TLookupPage *Page) : FPage(Page) {}
    void DropDown() override
    {
        if (DroppedDown())
            return;
        FPage->RefreshList();
        FPage->FillParentChoices();
        const TDataSet *ds = GetField() ? GetField()->DataSet() : nullptr;
        FPage->FData->EditWasBrowsing = ds && ds->State() == dsBrowse;
        TDBTreeViewEdit::DropDown();
    }
    void CloseUp(bool Accept) override
    {
        const bool wasOpen = DroppedDown();
        TDBTreeViewEdit::CloseUp(Accept);
        if (wasOpen)
            FPage->AfterChoice(GetDataSource(), Accept, FPage->FData->EditWasBrowsing);
    }

protected:
    void PrepareDropDown() override
    {
        // the frame's preparation, without the search by text
        TCustomAutoTreeViewEdit::PrepareDropDown();
        if (TTreeNode *node = FPage->FData->ChoiceNodes.value(Text()); node && TreeView()) {
            TreeView()->SetSelected(node);
            node->MakeVisible();
        }
    }
    void DropDownOk() override
    {
        TTreeNode *node = GetSelectedTreeNode();
        if (!FBinding.TakeChoice())
            return;
        const qintptr entry = reinterpret_cast<qintptr>(node->Data()) - 1;
        const auto &entries = FPage->FData->Entries;
        if (entry < 0 || entry >= qintptr(entries.size()))
            return;
        SetText(entries[size_t(entry)].Key);
        FBinding.WriteField();
    }

private:
    TLookupPage *FPage; // not owned: the page that holds this editor
};

TLookupPage::TLookupPage(TSQLConnection *Connection, TDataSource *TreeSource, const TTreeTable &Tree, QWidget *Parent)
    : QWidget(Parent), FData(std::make_unique<TData>()), FConnection(Connection), FTreeSource(TreeSource), FTree(Tree)
{
    const TDataSet *treeData = TreeSource ? TreeSource->DataSet() : nullptr;
    FReadOnly = !treeData || !treeData->CanModify();
    FReferring = FindReferringColumn(*Connection, Tree);

    auto *layout = new QVBoxLayout(this);
    FMessage = new QLabel(this);
    FMessage->setObjectName(QStringLiteral("message"));
    FMessage->setWordWrap(true);
    layout->addWidget(FMessage);
    if (FReferring.IsNull()) {
        FMessage->setText(QStringLiteral("No table refers to table '%1' by its key '%2' (a foreign key such as the "
                                         "sample's items.node_id): there are no records to look up.")
                              .arg(Tree.Table, Tree.KeyField));
    } else {
        FMessage->setText(QStringLiteral("Table '%1' refers to the tree by its column '%2'. Choose the node a record "
                                         "belongs to; the choice is written at once.")
                              .arg(FReferring.Table, FReferring.Column));
        FItemsForm = new QFormLayout;
        layout->addLayout(FItemsForm);
    }

    auto *line = new QFrame(this);
    line->setFrameShape(QFrame::HLine);
    layout->addWidget(line);
    layout->addWidget(new QLabel(QStringLiteral("<b>Current record of '%1'</b>: move it under another record")
                                     .arg(Tree.Table.toHtmlEscaped()),
                                 this));
    auto *parentForm = new QFormLayout;
    layout->addLayout(parentForm);
    FParentEdit = new TPageParentEdit(this);
    FParentEdit->setObjectName(QStringLiteral("parentEdit"));
    FParentEdit->SetCanSelectParents(true);
    FParentEdit->SetTreeViewReadOnly(true); // its Delete key would only delete a choice
    parentForm->addRow(Tree.ParentField, FParentEdit);
    FParentPath = new QLabel(this);
    FParentPath->setObjectName(QStringLiteral("parentPath"));
    FParentPath->setWordWrap(true);
    parentForm->addRow(QString(), FParentPath);
    layout->addStretch(1);

    FData->TreeWatch = std::make_unique<TTreeWatch>(this);
}

TLookupPage::~TLookupPage()
{
    // The editors and the record pane let go of the data sources before the
    // tables go.
    FData->TreeWatch->SetDataSource(nullptr);
    qDeleteAll(findChildren<QWidget *>(Qt::FindDirectChildrenOnly));
}

TDataSet *TLookupPage::Items() const
{
    return FOpened && !FReferring.IsNull() ? &FData->Items : nullptr;
}

void TLookupPage::showEvent(QShowEvent *Event)
{
    QWidget::showEvent(Event);
    OpenTables();
    RefreshList();
}

void TLookupPage::OpenTables()
{
    if (FOpened)
        return;
    FOpened = true;
    Guarded([this] {
        TData &d = *FData;
        d.List.SetConnection(FConnection);
        d.List.SetTableName(FTree.Table);
        d.List.SetReadOnly(true);
        d.List.Open();
        d.ListStale = true;
        if (!FReferring.IsNull()) {
            d.Items.SetConnection(FConnection);
            d.Items.SetTableName(FReferring.Table);
            d.Items.SetReadOnly(FReadOnly);
            d.Items.Open();
        }
        BuildEditors();
        // Connected once every control is bound, so that each hears the
        // tables open and shows its record.
        d.ListSource.SetDataSet(&d.List);
        if (!FReferring.IsNull())
            d.ItemsSource.SetDataSet(&d.Items);
        RefreshList();
    });
}

void TLookupPage::BuildEditors()
{
    TData &d = *FData;
    FParentEdit->SetDataSource(FTreeSource);
    FParentEdit->SetDataField(FTree.ParentField);
    FParentEdit->SetReadOnly(FReadOnly);
    d.TreeWatch->SetDataSource(FTreeSource);
    if (FReferring.IsNull())
        return;
    QStringList shown;
    for (const TField *f : d.Items.FieldList())
        if (f->FieldName().compare(FReferring.Column, Qt::CaseInsensitive) != 0)
            shown.append(f->FieldName());
    const QStringList key = d.Items.ActiveKeyFields();
    FRecords = new TRecordPane(&d.ItemsSource, shown, key.size() == 1 ? key.first() : shown.value(0), this);
    FRecords->setObjectName(QStringLiteral("records"));
    FRecords->SetReadOnly(FReadOnly);
    FItemsForm->addRow(FRecords);

    FLookup = new TPageLookup(this);
    FLookup->setObjectName(QStringLiteral("lookup"));
    FLookup->SetListSource(&d.ListSource);
    FLookup->SetKeyField(FTree.KeyField);
    FLookup->SetParentField(FTree.ParentField);
    FLookup->SetListField(FTree.ListField);
    FLookup->SetTextStyle(tvtsFull);
    FLookup->SetDividedChar(kPathSeparator);
    FLookup->SetCanSelectParents(true);
    FLookup->SetDataSource(&d.ItemsSource);
    FLookup->SetDataField(FReferring.Column);
    FLookup->SetReadOnly(FReadOnly);
    FItemsForm->addRow(FReferring.Column, FLookup);
}

void TLookupPage::RefreshList()
{
    TData &d = *FData;
    if (!FOpened || !d.List.Active() || !d.ListStale)
        return;
    Guarded([&] {
        d.List.Refresh();
        d.ListStale = false;
        d.Entries.clear();
        d.ByKey.clear();
        TField *key = d.List.FieldByName(FTree.KeyField);
        TField *parent = d.List.FieldByName(FTree.ParentField);
        TField *text = d.List.FieldByName(FTree.ListField);
        TDataSetBracket walk(&d.List);
        for (d.List.First(); !d.List.Eof(); d.List.Next()) {
            if (key->IsNull())
                continue; // no item stands for a record without a key
            TListEntry e{key->AsString(), parent->AsString(), text->AsString(), parent->IsNull()};
            if (d.ByKey.contains(e.Key))
                continue; // of equal keys the first stands for them, as in the tree
            d.ByKey.insert(e.Key, int(d.Entries.size()));
            d.Entries.push_back(std::move(e));
        }
        walk.Restore();
        // The lookup shows the stored value's path from the list just read.
        if (FLookup)
            FLookup->DataLinkActiveChanged();
        ShowParentPath();
    });
}

void TLookupPage::FillParentChoices()
{
    const TData &d = *FData;
    TTreeNodes *nodes = FParentEdit->Items();
    QString current;
    if (const TField *f = FTreeSource && FTreeSource->DataSet() ? FTreeSource->DataSet()->FindField(FTree.KeyField)
                                                                : nullptr;
        f && !f->IsNull())
        current = f->AsString();

    const int n = int(d.Entries.size());
    QHash<int, QList<int>> children; // by the parent's entry, in reading order
    std::vector<int> tops;
    for (int i = 0; i < n; ++i) {
        const TListEntry &e = d.Entries[size_t(i)];
        const int parent = e.ParentNull ? -1 : d.ByKey.value(e.Parent, -1);
        if (parent < 0 || parent == i)
            tops.push_back(i);
        else
            children[parent].append(i);
    }
    // The current record and everything under it are no parent for it.
    std::vector<char> done(size_t(n), 0);
    if (const int self = d.ByKey.value(current, -1); self >= 0) {
        std::vector<int> stack{self};
        while (!stack.empty()) {
            const int i = stack.back();
            stack.pop_back();
            if (done[size_t(i)])
                continue;
            done[size_t(i)] = 1;
            for (int c : children.value(i))
                stack.push_back(c);
        }
    }
    nodes->BeginUpdate();
    const auto endUpdate = qScopeGuard([nodes] { nodes->EndUpdate(); });
    FData->ChoiceNodes.clear();
    nodes->Clear();
    // Depth first from the top records, then from any record a cycle of
    // parent links keeps from the top; each record once.
    const auto addTree = [&](int top) {
        std::vector<std::pair<int, TTreeNode *>> stack{{top, nullptr}};
        while (!stack.empty()) {
            const auto [i, under] = stack.back();
            stack.pop_back();
            if (done[size_t(i)])
                continue;
            done[size_t(i)] = 1;
            const TListEntry &e = d.Entries[size_t(i)];
            TTreeNode *node = nodes->AddChildObject(under, e.Text, reinterpret_cast<void *>(qintptr(i) + 1));
            FData->ChoiceNodes.insert(e.Key, node);
            const QList<int> kids = children.value(i);
            for (qsizetype k = kids.size() - 1; k >= 0; --k)
                stack.emplace_back(kids[k], node);
        }
    };
    for (int top : tops)
        addTree(top);
    for (int i = 0; i < n; ++i)
        addTree(i);
}

void TLookupPage::ShowParentPath()
{
    const TDataSet *ds = FTreeSource ? FTreeSource->DataSet() : nullptr;
    const TField *parent = ds && ds->Active() ? ds->FindField(FTree.ParentField) : nullptr;
    if (!parent || !FParentPath) {
        if (FParentPath)
            FParentPath->clear();
        return;
    }
    if (parent->IsNull()) {
        FParentPath->setText(QStringLiteral("(at the top level)"));
        return;
    }
    const TData &d = *FData;
    QStringList path;
    QSet<int> met;
    for (int i = d.ByKey.value(parent->AsString(), -1); i >= 0 && !met.contains(i);) {
        met.insert(i);
        const TListEntry &e = d.Entries[size_t(i)];
        path.prepend(e.Text);
        i = e.ParentNull ? -1 : d.ByKey.value(e.Parent, -1);
    }
    FParentPath->setText(path.isEmpty() ? QStringLiteral("(no record has the key %1)").arg(parent->AsString())
                                        : path.join(QStringLiteral(" %1 ").arg(kPathSeparator)));
}

void TLookupPage::AfterChoice(TDataSource *Source, bool Accept, bool WasBrowsing)
{
    TDataSet *ds = Source ? Source->DataSet() : nullptr;
    if (!ds || (ds->State() != dsEdit && ds->State() != dsInsert))
        return;
    Guarded([&] {
        if (Accept)
            ds->Post();
        else if (WasBrowsing)
            ds->Cancel(); // only the drop-down put it into edit state: nothing was changed
    });
}

} // namespace qmv
