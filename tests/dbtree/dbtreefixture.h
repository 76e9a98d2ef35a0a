#pragma once
// Fixtures of the data-aware tree tests: records as text, the view as text.
//
//   Rows("1:-:A 2:1:B 3:1:C 4:3:D")   id:parent:name, "-" a Null parent
//   Dump(view)                        "A(B,C(D))", children in item order
#include "dbtree/tdbtreeview.h"
#include "platform/db/tmemdataset.h"

#include <QString>
#include <QStringList>
#include <vector>

namespace qmv::test {

struct Row
{
    Variant id;
    Variant parent;
    QString name;
};

// "id:parent:name" words; "-" stands for Null in id or parent.
inline std::vector<Row> Rows(const QString &text)
{
    std::vector<Row> rows;
    for (const QString &word : text.split(' ', Qt::SkipEmptyParts)) {
        const QStringList p = word.split(':');
        auto value = [](const QString &s) { return s == "-" ? Variant() : Variant(s.toInt()); };
        rows.push_back({value(p.value(0)), value(p.value(1)), p.value(2)});
    }
    return rows;
}

// Fields ID (integer), PARENT (integer), NAME (string), CODE (integer, = id * 10).
inline void FillMemDataSet(TMemDataSet &ds, const std::vector<Row> &rows)
{
    if (!ds.Active()) {
        ds.FieldDefs().Add("ID", ftInteger);
        ds.FieldDefs().Add("PARENT", ftInteger);
        ds.FieldDefs().Add("NAME", ftString, 40);
        ds.FieldDefs().Add("CODE", ftInteger);
        ds.CreateDataSet();
    }
    for (const Row &r : rows)
        ds.AppendRecord({r.id, r.parent, Variant(r.name), r.id.IsNull() ? Variant() : Variant(r.id.AsInteger() * 10)});
    ds.First();
}

inline void BindView(TDBTreeView &view, TDataSource &source, TDBTreeViewOptions options)
{
    view.SetOptions(options);
    view.SetKeyFieldName("ID");
    view.SetParentFieldName("PARENT");
    view.SetListFieldName("NAME");
    view.SetDataSource(&source);
}

inline QString DumpItem(TTreeNode *n)
{
    QString s = n->Text();
    if (TTreeNode *c = n->GetFirstChild()) {
        s += '(';
        bool first = true;
        for (; c; c = c->GetNextSibling()) {
            if (!first)
                s += ',';
            first = false;
            s += DumpItem(c);
        }
        s += ')';
    }
    return s;
}

inline QString Dump(TDBTreeView &view)
{
    QStringList top;
    for (TTreeNode *n = view.Items()->GetFirstNode(); n; n = n->GetNextSibling())
        top << DumpItem(n);
    return top.join(',');
}

} // namespace qmv::test
