#pragma once
// One function per command of the qmvtree program; each answers the exit code:
//   0  done
//   1  the work failed (a file that cannot be read or written, a value the data does not have)
//   2  the command line is wrong (usage on stderr)
// --help (or -h) on any command prints its usage on stdout and answers 0,
// before anything else is looked at.
#include "apps/qmvtree/treesource.h"

#include <QMap>
#include <QString>
#include <QStringList>

namespace qmv {
class TSQLConnection;
}

namespace qmv::app {

// A command: its function gets the command's own arguments (without the program
// and command names) and answers the exit code. Each cmd_*.cpp file defines
// its commands below; main.cpp lists them in its command table, so a command
// is there whatever the order the objects were linked in.
// needsGui: the command runs under a QApplication (windows, fonts, printing).
// usage: the synopsis line, then (after a newline) lines on its options.
using CommandFunc = int (*)(const QStringList &args);
struct Command
{
    const char *name;
    CommandFunc run;
    bool needsGui;
    const char *usage;
};

extern const Command SampleCommand;  // cmd_sample.cpp
extern const Command InfoCommand;    // cmd_info.cpp
extern const Command ShowCommand;    // cmd_show.cpp
extern const Command PrintCommand;   // cmd_print.cpp
extern const Command FlattenCommand; // cmd_print.cpp

// A command line read against the options a command declares: those that
// take a value and those that are flags. The first problem is kept in Error
// (unknown option, a value missing, an option given twice); a value is never
// taken from a word that is itself an option, so "--table --key id" reads as
// "--table needs a value", not as the table "--key".
class Args
{
public:
    Args(const QStringList &args, const QStringList &valueOptions, const QStringList &flags = {});
    QString Value(const QString &name, const QString &fallback = {}) const;
    bool Has(const QString &name) const { return FValues.contains(name) || FFlags.contains(name); }
    bool Flag(const QString &name) const { return FFlags.contains(name); }
    QString Error() const { return FError; }
    QStringList Positional() const { return FPositional; }

private:
    QStringList FPositional;
    QMap<QString, QString> FValues; // option name -> its value
    QStringList FFlags;
    QString FError;
};

// "qmvtree COMMAND: MESSAGE" and the usage on stderr; answers 2.
int UsageError(const QString &command, const QString &message);
// The usage on stdout; answers 0.
int PrintHelp(const QString &command);
// "qmvtree COMMAND: MESSAGE" on stderr; answers 1.
int Failure(const QString &command, const QString &message);

// Reads a whole number of MIN..MAX from OPTION's value into VALUE (left as is
// when the option is absent); a problem is written into ERROR.
bool ReadWholeNumber(const Args &args, const QString &option, qint64 min, qint64 max, qint64 &value, QString &error);

// The options that choose the tree of a source, taken by every command that
// reads one: --table T --key K --parent P --list L --display a;b.
extern const QStringList kTreeOptions;
// Their lines for a command's usage.
#define QMV_TREE_CHOICE_HELP                                                                                           \
    "  SOURCE        an SQLite file, or a PostgreSQL server: postgresql://user@host:port/db or\n"                     \
    "                \"host=H port=N dbname=D user=U\" (the password from PGPASSWORD, QMV_PG_PASSWORD,\n"             \
    "                ~/.pgpass or PGPASSFILE, or asked for; never on the command line)\n"                              \
    "  --table T     the self-referencing table (default: the only one the source has)\n"                            \
    "  --key K       its key column (default: its primary key)\n"                                                     \
    "  --parent P    its column holding the parent's key (default: the one referring to the key)\n"                  \
    "  --list L      the column an item shows and a rename writes (default: its first text column)\n"                \
    "  --display a;b the columns an item shows instead, joined by \" - \"\n"

// Opens SOURCE (read-only when asked) into CONNECTION and chooses its tree
// table from the options of A; answers 0 with TREE filled, else the exit code
// after the message: 2 for the command line (a source that does not parse,
// several tables to choose from), 1 for a source that cannot be used.
int OpenTreeSource(const QString &command, const Args &a, const QString &source, bool readOnly,
                   TSQLConnection &connection, TTreeTable &tree);
// The same with the choice made already: REQUEST as TreeRequest reads it.
int OpenTreeSource(const QString &command, const TTreeTableRequest &request, const QString &source, bool readOnly,
                   TSQLConnection &connection, TTreeTable &tree);
// Reads the tree options of A into REQUEST; answers 0, else 2 after the
// message (an option given an empty name).
int TreeRequest(const QString &command, const Args &a, TTreeTableRequest &request);

} // namespace qmv::app
