#pragma once
// Where the program's records come from, and which table of the source it
// shows as a tree.
//
//   SOURCE   an SQLite file name, or a PostgreSQL server, either as a URL
//              postgresql://[user@]host[:port][/db][?sslmode=..&connect_timeout=N]
//            or as a string of key=value words (values may be 'quoted')
//              host=... [port=...] [dbname=...] [user=...] [sslmode=...] [connect_timeout=N]
//            A word that starts "key=" is a server source: a file of such a
//            name is given as ./name. Both forms are read strictly: an unknown
//            key or parameter, a key given twice, a port that is not one, a
//            second host are refused with a message naming them. Every value
//            reaches the driver as a quoted setting, never inside SQL text.
//
// Password. Never from the command line: a password inside SOURCE is refused
// (a command line is visible to every user of the machine and kept in shell
// histories). It comes, first found wins, from PGPASSWORD, QMV_PG_PASSWORD,
// the password file (PGPASSFILE, else ~/.pgpass: lines
// host:port:database:user:password, '*' matching anything, '\' escaping ':'
// and '\'), or, when the server asks for one and standard input is a
// terminal, a prompt that does not echo. A password file that its group or
// other users may read is refused, as the standard client refuses it. A
// prompted password is kept in memory for the process, so that a second
// connection to the same source does not ask again.
//
// A server source is read-write unless opened ReadOnly, in which case its
// session runs every transaction read-only.
#include <QList>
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
// SQLite file or its folder without write permission; a server source is
// written unless opened read-only).
QString SourceWriteProblem(const QString &Source);
// Why a server source cannot be used, before anything is opened: it does not
// parse, or it holds a password; empty when none, and for an SQLite file
// (which the commands look at themselves). A password file others may read
// is refused by OpenSource, as it is only looked for then.
QString ServerSourceProblem(const QString &Source);
// Opens Connection on Source; ReadOnly opens it so that nothing can be
// written. Raises EDatabaseError whose message names the source (as
// SourceDisplayName shows it) and the cause ("no such file", "not an SQLite
// database", "unknown key 'x'", the server's refusal, ...). TypedPassword,
// when not empty, is the one the user typed for this connection (a window's
// dialog): it comes before every other source of passwords. MayPrompt false
// never asks on the terminal (a window started from a shell would wait on
// it unseen).
void OpenSource(TSQLConnection &Connection, const QString &Source, bool ReadOnly,
                const QString &TypedPassword = QString(), bool MayPrompt = true);
// The first problem of Table on the open connection ("has no table 'x'",
// "table 'x' has no column 'y', the tree's ParentField"); empty when none.
QString TreeTableProblem(TSQLConnection &Connection, const TTreeTable &Table);

// The self-referencing tables of the open connection, by name. A table is
// one when it has a key and a column of the same kind (both integer, or both
// text) that refers to it:
//   key      its primary key of one column; where it declares none, a
//            column named "id"
//   parent   a column with a foreign key to that key of the same table
//            (one named like a parent preferred when there are several);
//            where the table declares no such foreign key, a column named
//            "parent_id", "parent" or "parentid" (any case)
// ListField is the first text column that is neither of them (else the key);
// DisplayFields stays empty unless the table has the sample's layout (id,
// parent_id, name and code), which shows "code - name".
// Only the tables the connection reads without a schema name are looked at
// (SQLite's main database; PostgreSQL's search path). Raises EDatabaseError
// when the catalog cannot be read.
QList<TTreeTable> FindTreeTables(TSQLConnection &Connection);
// One line for a table found by FindTreeTables:
// "nodes (key id, parent parent_id, list name)".
QString DescribeTreeTable(const TTreeTable &Table);
// The tables of the open connection for a message, the self-referencing ones
// described: "accounts, nodes (key id, parent parent_id, list name)", or
// "no tables".
QString DescribeTables(TSQLConnection &Connection);

// What the command line asks of the tree: every empty member is left to
// FindTreeTables. DisplayFields is taken as given when DisplayGiven.
struct TTreeTableRequest
{
    QString Table, KeyField, ParentField, ListField;
    QStringList DisplayFields;
    bool DisplayGiven = false;
};

// Why a tree could not be chosen. AskTable: the source has several
// self-referencing tables and the request names none (a question to the
// user rather than a failure).
struct TTreeTableChoice
{
    TTreeTable Tree;
    QString Problem; // empty when Tree is the answer
    bool AskTable = false;
};

// The tree Request asks for on the open connection: without a table, the one
// self-referencing table there is; with one, its detected columns (when it is
// self-referencing) overridden by those the request names. Every name must be
// a column (or table) of the source; it is answered in the source's own
// spelling. Raises EDatabaseError when the catalog cannot be read.
TTreeTableChoice ChooseTreeTable(TSQLConnection &Connection, const TTreeTableRequest &Request);

// What `qmvtree info` tells of a tree table. Top level: records whose parent
// is Null. Orphans: records whose parent names no record. On a cycle: records
// whose parent chain comes back to them. Depth: the number of levels of the
// records reachable from the top level (1 for a table of top-level records
// only). Duplicate keys: key values held by more than one record (records
// with a Null key are not counted among the keys). Where a key is held twice,
// its first record's parent is the one followed (as the tree shows one item
// for it).
struct TTreeFigures
{
    qint64 Records = 0;
    qint64 TopLevel = 0;
    qint64 Depth = 0;
    qint64 Orphans = 0;
    qint64 OnCycles = 0;
    qint64 DuplicateKeys = 0;
    qint64 NullKeys = 0;
    QString DeepestKey;           // a record at the greatest depth; empty when none
    QStringList SomeDuplicates;   // up to ten of the duplicate keys
    QStringList SomeOrphans;      // up to ten keys of orphan records
    QStringList SomeOnCycles;     // up to ten keys of records on cycles
};
// Reads the key and parent of every record of Table (quoted names, no value
// in the SQL) and measures them without recursion. Raises EDatabaseError.
TTreeFigures MeasureTree(TSQLConnection &Connection, const TTreeTable &Table);

// Whether an index of Table begins with its parent column. Without one,
// finding the children of a record reads the whole table: every expansion
// in smart loading does. Raises EDatabaseError when the catalog cannot be
// read.
bool HasParentIndex(TSQLConnection &Connection, const TTreeTable &Table);

} // namespace qmv
