#pragma once
// The library's own full load of the sample's "nodes" table, shared by the
// bench programs that compare against it: a TSQLTable over the SQLite file,
// one TDBTreeView bound to it, the tree shown.
#include "dbtree/tdbtreeview.h"
#include "platform/db/tdatasource.h"
#include "platform/sql/tsqlconnection.h"
#include "platform/sql/tsqltable.h"

#include <QApplication>
#include <QWidget>

namespace qmv::bench {

// An unopened table over the file: natural order, or ordered by the parent column.
struct TNodesTable
{
    TSQLConnection db;
    TSQLTable table;
    TDataSource source;
    TNodesTable(const QString &file, bool byParent)
    {
        db.SetDatabaseName(file);
        db.Open();
        table.SetConnection(&db);
        table.SetTableName("nodes");
        if (byParent)
            table.SetIndexFieldNames("parent_id");
        source.SetDataSet(&table);
    }
};

inline void BindNodes(TDBTreeView &view, TDataSource &source, TDBTreeViewOptions options)
{
    view.SetOptions(options);
    view.SetKeyFieldName("id");
    view.SetParentFieldName("parent_id");
    view.SetListFieldName("name");
    view.SetDataSource(&source);
}

inline void ShowWidget(QWidget &w)
{
    w.resize(400, 600);
    w.show();
    QApplication::processEvents();
}

} // namespace qmv::bench
