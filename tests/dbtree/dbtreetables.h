#pragma once
// What a table holds and what a view shows, as text, for the tests of the
// view's writes: rows "id|parent|name|code" compared row by row, a view as
// "name#key(children)" with each level sorted, and the tree a new view over
// the same rows shows (with the same parents' children read in smart
// loading), so that a test can tell whether a view shows its table.
#include "dbtree/tdbtreenodes.h"
#include "dbtree/tdbtreeview.h"
#include "dbtreefixture.h"
#include "platform/db/tdatasource.h"
#include "platform/db/tmemdataset.h"

#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QString>
#include <QStringList>
#include <algorithm>
#include <iterator>
#include <set>
#include <vector>

namespace qmv::test {

// One record of the ID, PARENT, NAME, CODE tables; Null is the empty text.
struct TRecord
{
    QString Id, Parent, Name, Code;
    QString Line() const { return Id + '|' + Parent + '|' + Name + '|' + Code; }
};
using TRows = std::vector<TRecord>;

inline QString ValueText(const Variant &v)
{
    return v.IsNull() ? QString() : VarToStr(v);
}
inline QString ValueText(const QVariant &v)
{
    return v.isNull() ? QString() : v.toString();
}

inline void SortById(TRows &rows)
{
    std::stable_sort(rows.begin(), rows.end(), [](const TRecord &a, const TRecord &b) {
        if (a.Id.isEmpty() != b.Id.isEmpty())
            return a.Id.isEmpty();
        return a.Id.toLongLong() < b.Id.toLongLong();
    });
}

// What differs between two tables, row by row (a duplicate counts); empty
// when they hold the same rows.
inline QString RowDiff(const TRows &expected, const TRows &actual)
{
    std::multiset<QString> want, got;
    for (const TRecord &r : expected)
        want.insert(r.Line());
    for (const TRecord &r : actual)
        got.insert(r.Line());
    QStringList missing, extra;
    std::set_difference(want.begin(), want.end(), got.begin(), got.end(), std::back_inserter(missing));
    std::set_difference(got.begin(), got.end(), want.begin(), want.end(), std::back_inserter(extra));
    QStringList out;
    if (!missing.isEmpty())
        out << QStringLiteral("missing {%1}").arg(missing.join(QStringLiteral("; ")));
    if (!extra.isEmpty())
        out << QStringLiteral("extra {%1}").arg(extra.join(QStringLiteral("; ")));
    return out.join(QStringLiteral(", "));
}

// The rows of a table by a query of its own, in key order: what the
// database holds, whatever a dataset's cache says.
inline TRows QueryRows(QSqlDatabase db, const QString &table)
{
    TRows rows;
    QSqlQuery q(db);
    if (!q.exec(QStringLiteral("SELECT ID, PARENT, NAME, CODE FROM %1 ORDER BY ID").arg(table)))
        throw EDatabaseError(QStringLiteral("reading %1: %2").arg(table, q.lastError().text()));
    while (q.next())
        rows.push_back({ValueText(q.value(0)), ValueText(q.value(1)), ValueText(q.value(2)), ValueText(q.value(3))});
    return rows;
}

// The dataset's records in key order; the cursor comes back where it was.
inline TRows DataSetRows(TDataSet *ds)
{
    TRows rows;
    TDataSetBracket keep(ds);
    TField *id = ds->FieldByName("ID"), *parent = ds->FieldByName("PARENT"), *name = ds->FieldByName("NAME"),
           *code = ds->FieldByName("CODE");
    for (ds->First(); !ds->Eof(); ds->Next())
        rows.push_back({ValueText(id->AsVariant()), ValueText(parent->AsVariant()), ValueText(name->AsVariant()),
                        ValueText(code->AsVariant())});
    SortById(rows);
    return rows;
}

// An item as "name#key(children)", children sorted; "#?" for an item
// without a registry entry.
inline QString ItemShape(const TDBTreeView &view, TTreeNode *n)
{
    TDBTreeNode *entry = view.DBTreeNodes()->GetDBTreeNodeByTreeNode(n);
    QString s = n->Text() + '#' + (entry ? ValueText(entry->KeyFieldValue()) : QStringLiteral("?"));
    QStringList children;
    for (TTreeNode *c = n->GetFirstChild(); c; c = c->GetNextSibling())
        children << ItemShape(view, c);
    children.sort();
    return children.isEmpty() ? s : s + '(' + children.join(',') + ')';
}

inline QString TreeShape(const TDBTreeView &view)
{
    QStringList top;
    for (TTreeNode *n = view.Items()->GetFirstNode(); n; n = n->GetNextSibling())
        top << ItemShape(view, n);
    top.sort();
    return top.join(',');
}

// The keys whose children the view shows (or has read): a new view must
// show the same children there, all of them and only the table's.
inline std::set<QString> ShownParents(const TDBTreeView &view)
{
    std::set<QString> keys;
    TDBTreeNodes *nodes = view.DBTreeNodes();
    for (int i = 0; i < nodes->Count(); ++i) {
        TDBTreeNode *e = nodes->GetDBNodeFromIndex(i);
        if (e->ChildLoaded() || (e->TreeNode() && e->TreeNode()->GetFirstChild()))
            keys.insert(ValueText(e->KeyFieldValue()));
    }
    return keys;
}

// The tree a new view over rows shows; in smart loading with the children
// of shownParents read.
inline QString FreshTree(const TRows &rows, TDBTreeViewOptions options, const QString &rootValue,
                         const std::set<QString> &shownParents)
{
    std::vector<TTreeRow> treeRows;
    for (const TRecord &r : rows)
        treeRows.push_back({r.Id.isEmpty() ? Variant() : Variant(r.Id.toInt()),
                            r.Parent.isEmpty() ? Variant() : Variant(r.Parent.toInt()), r.Name});
    const bool smart = options.Contains(trSmartRecordLoad);
    TMemDataSet fresh;
    FillMemDataSet(fresh, treeRows);
    if (smart)
        fresh.SetIndexFieldNames("PARENT");
    TDataSource source;
    source.SetDataSet(&fresh);
    TDBTreeView view;
    view.SetRootValue(rootValue);
    BindView(view, source, options);
    for (bool again = smart; again;) {
        again = false;
        TDBTreeNodes *nodes = view.DBTreeNodes();
        for (int i = 0; i < nodes->Count(); ++i) {
            TDBTreeNode *e = nodes->GetDBNodeFromIndex(i);
            if (!e->ChildLoaded() && shownParents.count(ValueText(e->KeyFieldValue()))) {
                e->SetChildLoaded(true);
                again = true;
                break;
            }
        }
    }
    return TreeShape(view);
}

// Empty when view shows what a new view over rows shows, else both trees.
inline QString TreeDiff(const TDBTreeView &view, const TRows &rows)
{
    const QString shown = TreeShape(view);
    const QString expected = FreshTree(rows, view.Options(), view.GetRootValue(), ShownParents(view));
    if (shown == expected)
        return QString();
    return QStringLiteral("tree\n      shown    %1\n      new view %2").arg(shown, expected);
}

} // namespace qmv::test
