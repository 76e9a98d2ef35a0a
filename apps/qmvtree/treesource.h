#pragma once
// Where the program's records come from, and which table of the source it
// shows as a tree.
//
//   SOURCE   an SQLite file name, or a PostgreSQL server:
//            "postgresql://user@host:port/db" or "host=... dbname=..."
//
// A password never comes from the command line: see OpenSource.
#include <QString>
#include <QStringList>

namespace qmv {

class TSQLConnection;

// The self-referencing table shown as a tree: each record's key, its parent's
// key, the text of its item (what an in-place edit writes) and, when not
// empty, the fields the item shows instead (joined by " - "). The defaults
// are the layout `qmvtree sample` writes.
struct TTreeTable
{
    QString Table = QStringLiteral("nodes");
    QString KeyField = QStringLiteral("id");
    QString ParentField = QStringLiteral("parent_id");
    QString ListField = QStringLiteral("name");
    QStringList DisplayFields{QStringLiteral("code"), QStringLiteral("name")};
};

// Whether Source names a PostgreSQL server rather than an SQLite file.
bool IsServerSource(const QString &Source);
// Source as it may be shown (in a title, a message, the recent list): a
// server's without any password.
QString SourceDisplayName(const QString &Source);
// Why the records of Source cannot be written, empty when they can (an
// SQLite file or its folder without write permission).
QString SourceWriteProblem(const QString &Source);
// Opens Connection on Source; ReadOnly opens it so that nothing can be
// written. Raises EDatabaseError whose message names the source and the
// cause ("no such file", "not an SQLite database", ...).
void OpenSource(TSQLConnection &Connection, const QString &Source, bool ReadOnly);
// The first problem of Table on the open connection ("has no table 'x'",
// "table 'x' has no column 'y', the tree's ParentField"); empty when none.
QString TreeTableProblem(TSQLConnection &Connection, const TTreeTable &Table);

} // namespace qmv
