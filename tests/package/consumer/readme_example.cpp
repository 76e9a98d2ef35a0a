#include "dbtree/tdbtreeview.h"
#include "platform/db/tdatasource.h"
#include "platform/sql/tsqlconnection.h"
#include "platform/sql/tsqltable.h"

#include <QApplication>
#include <cstdio>

int main(int argc, char **argv)
{
    using namespace qmv;
    QApplication app(argc, argv);
    try {
        TSQLConnection db; // SQLite; SetDriverName("QPSQL") and SetHostName for PostgreSQL
        db.SetDatabaseName("tree.sqlite");
        db.Open();
        TSQLTable table;
        table.SetConnection(&db);
        table.SetTableName("nodes");
        table.Open();
        TDataSource source;
        source.SetDataSet(&table);
        TDBTreeView view;
        view.SetKeyFieldName("id");           // each record's key
        view.SetParentFieldName("parent_id"); // its parent's key, Null at the top
        view.SetListFieldName("name");        // the text of its item
        view.SetDataSource(&source);
        view.show();
        return app.exec();
    } catch (const Exception &e) {
        std::fprintf(stderr, "%s\n", qPrintable(e.Message()));
        return 1;
    }
}
