// qmvtree: the demo window and the command line of the library.
#include "apps/qmvtree/commands.h"

#include <QApplication>
#include <QTextStream>
#include <array>

namespace {
using qmv::app::Command;

// Every command of the program, by name.
const std::array<const Command *, 5> commands = {
    &qmv::app::FlattenCommand, &qmv::app::InfoCommand, &qmv::app::PrintCommand,
    &qmv::app::SampleCommand,  &qmv::app::ShowCommand,
};

// Matches the whole name, case included, and answers null for an unknown one. Each caller handles
// that null: main refuses the command line, PrintHelp lists the commands, UsageError leaves out
// the usage line.
const Command *findCommand(const QString &name)
{
    for (const Command *c : commands)
        if (name == QLatin1String(c->name))
            return c;
    return nullptr;
}

// The synopsis line of a command's usage.
QString synopsis(const Command &c)
{
    // Section 0 to 0 is the text before the first line break, so a usage "x FILE\n  --all" gives
    // "x FILE"; a usage of one line comes back whole.
    return QString::fromUtf8(c.usage).section(QLatin1Char('\n'), 0, 0);
}

bool isHelp(const QString &word)
{
    return word == QLatin1String("--help") || word == QLatin1String("-h");
}

void listCommands(QTextStream &out)
{
    out << "usage: qmvtree COMMAND ...   (qmvtree COMMAND --help for its options)\n";
    for (const Command *c : commands)
        out << "  qmvtree " << synopsis(*c) << "\n";
    out << "exit codes: 0 done, 1 the work failed, 2 a wrong command line\n";
}
} // namespace

namespace qmv::app {

// Sorts the words in one pass from left to right. The loop ends at the first error, so FError
// tells the earliest problem, while the words before it are already stored.
Args::Args(const QStringList &args, const QStringList &valueOptions, const QStringList &flags)
{
    // Decides only whether the word after a value option may be its value. With a value option
    // --n, "--n -5" stores "-5", but "--n --all" is an error, even if --all is unknown.
    const auto isOption = [&](const QString &w) {
        return w.startsWith(QLatin1String("--")) || valueOptions.contains(w) || flags.contains(w);
    };
    bool optionsEnd = false;
    for (int i = 0; i < args.size() && FError.isEmpty(); ++i) {
        // The reference stays on the option's own word, so it is still the right key when ++i
        // below steps on to the value.
        const QString &w = args[i];
        // Tested first, so that after "--" even a word such as "--all" is positional. A lone "-"
        // is positional too.
        if (optionsEnd || w == QLatin1String("-") || !w.startsWith(QLatin1Char('-'))) {
            FPositional << w;
        } else if (w == QLatin1String("--")) {
            optionsEnd = true;
        } else if (valueOptions.contains(w)) {
            if (FValues.contains(w))
                FError = QStringLiteral("%1 is given twice").arg(w);
            else if (i + 1 >= args.size() || isOption(args[i + 1]))
                FError = QStringLiteral("%1 needs a value").arg(w);
            else
                FValues.insert(w, args[++i]);
        } else if (flags.contains(w)) {
            if (FFlags.contains(w))
                FError = QStringLiteral("%1 is given twice").arg(w);
            FFlags << w;
        } else {
            // Words are compared whole: "--n=5" is not split into option and value, and ends here
            // unless a list holds it in that form.
            FError = QStringLiteral("unknown option %1").arg(w);
        }
    }
}

QString Args::Value(const QString &name, const QString &fallback) const
{
    // The fallback stands in only for an option not given; one given an empty text answers that
    // empty text.
    return FValues.value(name, fallback);
}

// Answers the exit code, so a command can return the call's result directly.
int UsageError(const QString &command, const QString &message)
{
    QTextStream err(stderr);
    err << "qmvtree " << command << ": " << message << "\n";
    if (const Command *c = findCommand(command))
        err << "usage: qmvtree " << synopsis(*c) << "\n";
    return 2;
}

int PrintHelp(const QString &command)
{
    QTextStream out(stdout);
    const Command *c = findCommand(command);
    if (!c) {
        listCommands(out);
        return 0;
    }
    out << "usage: qmvtree " << QString::fromUtf8(c->usage) << "\n"
        << "exit codes: 0 done, 1 the work failed, 2 a wrong command line\n";
    return 0;
}

int Failure(const QString &command, const QString &message)
{
    QTextStream(stderr) << "qmvtree " << command << ": " << message << "\n";
    return 1;
}

// Leaves value alone when the option is absent or wrong, so the caller puts its default there
// first; that default is not checked against the range. With min 1 and max 100, "0" and "101" are
// refused and "100" is stored.
bool ReadWholeNumber(const Args &args, const QString &option, qint64 min, qint64 max, qint64 &value, QString &error)
{
    if (!args.Has(option))
        return true;
    bool ok = false;
    const QString text = args.Value(option);
    const qint64 v = text.toLongLong(&ok);
    if (!ok) {
        // Beyond 64 bits is still a number: say how far it may go.
        bool digits = !text.isEmpty();
        for (QChar c : text)
            digits = digits && c.isDigit();
        // The two texts go into one arg call, so a "%1" typed by the user is not taken for a place
        // marker.
        error = digits ? QStringLiteral("%1 must be at most %2").arg(option).arg(max)
                       : QStringLiteral("%1 takes a whole number, not '%2'").arg(option, text);
        return false;
    }
    if (v < min) {
        error = QStringLiteral("%1 must be at least %2").arg(option).arg(min);
        return false;
    }
    if (v > max) {
        error = QStringLiteral("%1 must be at most %2").arg(option).arg(max);
        return false;
    }
    value = v;
    return true;
}

} // namespace qmv::app

int main(int argc, char **argv)
{
    if (argc < 2) {
        QTextStream err(stderr);
        listCommands(err);
        return 2;
    }
    const QString name = QString::fromLocal8Bit(argv[1]);
    if (isHelp(name) || name == QLatin1String("help")) {
        QTextStream out(stdout);
        listCommands(out);
        return 0;
    }
    // Looked up before the options are scanned for --help, so an unknown command exits with 2 even
    // when help is asked for.
    const Command *command = findCommand(name);
    if (!command) {
        QTextStream err(stderr);
        err << "qmvtree: unknown command " << name << "\n";
        listCommands(err);
        return 2;
    }
    QStringList args;
    for (int i = 2; i < argc; ++i)
        args << QString::fromLocal8Bit(argv[i]);
    // Before any window system is needed, and whatever else the line holds.
    for (const QString &a : args)
        if (isHelp(a))
            return qmv::app::PrintHelp(name);
    // Only a command that needs windows makes a QApplication; the others run without a display.
    // Either object must outlive run, so run is called inside its scope.
    if (command->needsGui) {
        QApplication app(argc, argv);
        return command->run(args);
    }
    QCoreApplication app(argc, argv);
    return command->run(args);
}
