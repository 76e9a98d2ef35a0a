// qmvtree info SOURCE [--table T --key K --parent P]
// The figures of a tree table, one line each: records, the top level, the
// depth, orphans (a parent that names no record), records on a parent cycle,
// keys held by more than one record, and whether an index serves the
// parent column. The source is opened read-only.
//
// OpenTreeSource, which every command reading a tree shares, lives here too.
#include "apps/qmvtree/commands.h"
#include "apps/qmvtree/safeoutput.h"
#include "platform/sql/tsqlconnection.h"

#include <QRegularExpression>
#include <QTextStream>

namespace qmv::app {

namespace {
// InfoCommand below takes this function's address, so it is declared ahead of its body. Both stand
// in the file's unnamed namespace and are the same function.
int RunInfo(const QStringList &argv);
} // namespace

// Options that take a value. The print, flatten and show commands append their own to this list,
// so a name added here is accepted by them too.
const QStringList kTreeOptions{"--table", "--key", "--parent", "--list", "--display"};

const Command InfoCommand{"info", RunInfo, false,
                          "info SOURCE [--table T] [--key K] [--parent P]   the figures of a tree table\n" QMV_TREE_CHOICE_HELP
                          "  Prints the records, the top level, the depth, orphans (a parent naming no record),\n"
                          "  records on a parent cycle, duplicate keys and the parent column's index, one line each."};

// Fills REQUEST from the command line and answers 0, or the usage error's exit code. It only
// checks that given names are not blank; whether the source has such a table or column is settled
// later by ChooseTreeTable.
int TreeRequest(const QString &command, const Args &a, TTreeTableRequest &request)
{
    request = TTreeTableRequest();
    request.Table = a.Value("--table");
    request.KeyField = a.Value("--key");
    request.ParentField = a.Value("--parent");
    request.ListField = a.Value("--list");
    // Kept apart from the names, so that a caller can tell an absent --display from a given one:
    // show falls back to the last session's columns only when it is false.
    request.DisplayGiven = a.Has("--display");
    // Semicolons and commas both separate, and empty parts are dropped: "a; b,,c" gives a, b and
    // c.
    for (const QString &name : a.Value("--display").split(QRegularExpression(QStringLiteral("[;,]")), Qt::SkipEmptyParts))
        request.DisplayFields << name.trimmed();
    // An absent option passes and leaves its field empty; one that is given but blank is refused.
    for (const char *option : {"--table", "--key", "--parent", "--list", "--display"})
        if (a.Has(option) && a.Value(option).trimmed().isEmpty())
            return UsageError(command, QStringLiteral("%1 needs a name that is not empty").arg(option));
    return 0;
}

// For commands that take the choice straight from their options. The command line is checked
// first, so a blank name is reported before the source is touched.
int OpenTreeSource(const QString &command, const Args &a, const QString &source, bool readOnly,
                   TSQLConnection &connection, TTreeTable &tree)
{
    TTreeTableRequest request;
    if (const int rc = TreeRequest(command, a, request))
        return rc;
    return OpenTreeSource(command, request, source, readOnly, connection, tree);
}

// On 0 the connection is left open for the caller and TREE holds the chosen table and columns. On
// any other answer the message is already out, TREE is as it came in, and the caller just returns
// the code.
int OpenTreeSource(const QString &command, const TTreeTableRequest &request, const QString &source, bool readOnly,
                   TSQLConnection &connection, TTreeTable &tree)
{
    if (IsServerSource(source)) {
        // A malformed server source is a mistake in the command line, hence a usage error; an
        // SQLite file that cannot be used is a plain failure.
        if (const QString problem = ServerSourceProblem(source); !problem.isEmpty())
            return UsageError(command, problem);
    } else if (const QString problem = SqliteSourceProblem(source); !problem.isEmpty()) {
        return Failure(command, problem);
    }
    const QString shown = SourceDisplayName(source);
    try {
        OpenSource(connection, source, readOnly);
        const TTreeTableChoice choice = ChooseTreeTable(connection, request);
        if (!choice.Problem.isEmpty()) {
            const QString message = QStringLiteral("%1: %2").arg(shown, choice.Problem);
            // AskTable marks a choice the user has to make by naming a table, so it ends as a
            // usage error.
            return choice.AskTable ? UsageError(command, message) : Failure(command, message);
        }
        tree = choice.Tree;
    } catch (const std::exception &e) {
        const QString message = QString::fromUtf8(e.what());
        // The name goes in front only when the exception's text does not begin with it already, so
        // that it is not shown twice.
        return Failure(command, message.startsWith(shown) ? message : QStringLiteral("%1: %2").arg(shown, message));
    }
    return 0;
}

namespace {

// A count with sample keys: 0 gives "0", 2 with a and b gives "2 (a, b)", and 7 with a, b and c
// gives "7 (a, b, c, ...)".
QString WithSome(qint64 count, const QStringList &some)
{
    if (count == 0)
        return QStringLiteral("0");
    // The keys are filled in last, so a key that contains something like %1 is not taken for a
    // placeholder.
    QString text = QStringLiteral("%1 (%2").arg(count).arg(some.join(QStringLiteral(", ")));
    if (count > some.size())
        text += QStringLiteral(", ...");
    return text + QLatin1Char(')');
}

int RunInfo(const QStringList &argv)
{
    const QString cmd = QStringLiteral("info");
    Args a(argv, kTreeOptions);
    if (!a.Error().isEmpty())
        return UsageError(cmd, a.Error());
    if (a.Positional().size() != 1)
        return UsageError(cmd, QStringLiteral("needs one SOURCE"));
    const QString source = a.Positional().first();
    TSQLConnection connection;
    TTreeTable tree;
    if (const int rc = OpenTreeSource(cmd, a, source, true, connection, tree))
        return rc;
    // Everything is measured before the first line is printed, so a failing query leaves no half
    // report on stdout.
    TTreeFigures f;
    bool parentIndexed = false;
    try {
        f = MeasureTree(connection, tree);
        parentIndexed = HasParentIndex(connection, tree);
    } catch (const std::exception &e) {
        return Failure(cmd, QStringLiteral("%1: %2").arg(SourceDisplayName(source), QString::fromUtf8(e.what())));
    }
    QTextStream out(stdout);
    out << SourceDisplayName(source) << ", table " << DescribeTreeTable(tree) << "\n"
        << "records: " << f.Records << "\n"
        << "top level: " << f.TopLevel << "\n"
        << "depth: " << f.Depth << "\n"
        << "orphans: " << WithSome(f.Orphans, f.SomeOrphans) << "\n"
        << "records on cycles: " << WithSome(f.OnCycles, f.SomeOnCycles) << "\n"
        << "duplicate keys: " << WithSome(f.DuplicateKeys, f.SomeDuplicates) << "\n";
    // Unlike the figures above, this line appears only when there is something to tell.
    if (f.NullKeys > 0)
        out << "records without a key: " << f.NullKeys << "\n";
    out << "index on " << tree.ParentField << ": "
        << (parentIndexed ? "yes" : "none (each expansion in smart loading reads the whole table)") << "\n";
    return 0;
}

} // namespace

} // namespace qmv::app
