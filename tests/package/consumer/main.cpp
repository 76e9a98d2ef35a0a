// Prints "consumer ok" when the installed package works in a host: started
// once at load, a data-aware tree filled from a dataset, and one over an
// SQLite table bound as the README shows (readme_example.cpp).
#include "dbtree/tdbtreeview.h"
#include "package/packagestartup.h"
#include "platform/core/exceptions.h"
#include "platform/core/resources.h"
#include "platform/db/tdatasource.h"
#include "platform/db/tmemdataset.h"
#include "platform/sql/tsqlconnection.h"
#include "platform/sql/tsqltable.h"

#include <QApplication>
#include <QTemporaryDir>
#include <cstdio>

namespace {

// The README's binding over a table of a user's own: the tree's text, "" on
// an error (printed).
QString sqliteTree()
{
    using namespace qmv;
    try {
        // Declared before the connection, so it is destroyed after it: the directory and the
        // database file go only once db is gone.
        QTemporaryDir dir;
        TSQLConnection db;
        db.SetDatabaseName(dir.filePath("tree.sqlite"));
        db.Open();
        db.ExecSQL("CREATE TABLE nodes (id INTEGER PRIMARY KEY, parent_id INTEGER REFERENCES nodes(id), name TEXT)");
        // The rows form a chain, B under A and C under B, so the items come out on levels 0, 1 and
        // 2.
        db.ExecSQL("INSERT INTO nodes VALUES (1, NULL, 'A'), (2, 1, 'B'), (3, 2, 'C')");
        TSQLTable table;
        table.SetConnection(&db);
        table.SetTableName("nodes");
        table.Open();
        TDataSource source;
        source.SetDataSet(&table);
        TDBTreeView view;
        view.SetKeyFieldName("id");
        view.SetParentFieldName("parent_id");
        view.SetListFieldName("name");
        view.SetDataSource(&source);
        QStringList texts;
        // GetNext also steps into children. Each text is indented by one blank per level, which
        // makes the three rows "A/ B/  C", so the result shows nesting as well as order.
        for (TTreeNode *n = view.Items()->GetFirstNode(); n; n = n->GetNext())
            texts << QString(n->Level(), QLatin1Char(' ')) + n->Text();
        return texts.join(QLatin1Char('/'));
    } catch (const Exception &e) {
        // The empty string returned after this cannot equal the tree text main expects, so an
        // exception here ends in exit code 1.
        std::printf("consumer: %s\n", qPrintable(e.Message()));
        return QString();
    }
}

} // namespace

int main(int argc, char **argv)
{
    using namespace qmv;
    // Read before the QApplication and the views exist, so a count of 1 can only come from the
    // library being loaded.
    const int runsBeforeApplication = package::StartupRuns();
    QApplication app(argc, argv);
    TMemDataSet ds;
    ds.FieldDefs().Add(QStringLiteral("id"), ftInteger);
    ds.FieldDefs().Add(QStringLiteral("parent_id"), ftInteger);
    ds.FieldDefs().Add(QStringLiteral("name"), ftString, 20);
    ds.CreateDataSet();
    // Unlike the SQLite rows these give one root with two children: the null parent puts A at the
    // top, B and C both hang under it, and the count must be 3.
    ds.LoadRows({{Variant(1), Variant(), Variant(QStringLiteral("A"))},
                 {Variant(2), Variant(1), Variant(QStringLiteral("B"))},
                 {Variant(3), Variant(1), Variant(QStringLiteral("C"))}});
    TDataSource source;
    source.SetDataSet(&ds);
    TDBTreeView view;
    view.SetKeyFieldName(QStringLiteral("id"));
    view.SetParentFieldName(QStringLiteral("parent_id"));
    view.SetListFieldName(QStringLiteral("name"));
    view.SetDataSource(&source);
    const int items = view.Items()->Count();
    const QString sqlite = sqliteTree();
    // StartupRuns is asked again now that the application and two views have been made: none of
    // them may have started the package a second time.
    if (runsBeforeApplication != 1 || package::StartupRuns() != 1 || items != 3 || LoadStr(37201).isEmpty()
        || sqlite != QStringLiteral("A/ B/  C")) {
        std::printf("consumer failed: runs %d, items %d, sqlite tree \"%s\"\n", runsBeforeApplication, items,
                    qPrintable(sqlite));
        return 1;
    }
    std::printf("consumer ok\n");
    return 0;
}
