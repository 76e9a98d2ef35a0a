// qmvtree: the demo window and the command line of the library.
#include "apps/qmvtree/commands.h"

#include <QApplication>
#include <QTextStream>
#include <map>

namespace {
struct Command
{
    qmv::app::CommandFunc run;
    bool needsGui;
    QString usage; // synopsis line, then lines on the options
};

std::map<QString, Command> &commands()
{
    static std::map<QString, Command> table;
    return table;
}

bool isHelp(const QString &word) { return word == QLatin1String("--help") || word == QLatin1String("-h"); }

void listCommands(QTextStream &out)
{
    out << "usage: qmvtree COMMAND ...   (qmvtree COMMAND --help for its options)\n";
    for (const auto &[name, c] : commands())
        out << "  qmvtree " << c.usage.section(QLatin1Char('\n'), 0, 0) << "\n";
    out << "exit codes: 0 done, 1 the work failed, 2 a wrong command line\n";
}
} // namespace

namespace qmv::app {

Args::Args(const QStringList &args, const QStringList &valueOptions, const QStringList &flags)
{
    const auto isOption = [&](const QString &w) {
        return w.startsWith(QLatin1String("--")) || valueOptions.contains(w) || flags.contains(w);
    };
    bool optionsEnd = false;
    for (int i = 0; i < args.size() && FError.isEmpty(); ++i) {
        const QString &w = args[i];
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
            FError = QStringLiteral("unknown option %1").arg(w);
        }
    }
}

QString Args::Value(const QString &name, const QString &fallback) const { return FValues.value(name, fallback); }

int UsageError(const QString &command, const QString &message)
{
    QTextStream err(stderr);
    err << "qmvtree " << command << ": " << message << "\n";
    const auto it = commands().find(command);
    if (it != commands().end())
        err << "usage: qmvtree " << it->second.usage.section(QLatin1Char('\n'), 0, 0) << "\n";
    return 2;
}

int PrintHelp(const QString &command)
{
    QTextStream out(stdout);
    const auto it = commands().find(command);
    if (it == commands().end()) {
        listCommands(out);
        return 0;
    }
    out << "usage: qmvtree " << it->second.usage << "\n"
        << "exit codes: 0 done, 1 the work failed, 2 a wrong command line\n";
    return 0;
}

int Failure(const QString &command, const QString &message)
{
    QTextStream(stderr) << "qmvtree " << command << ": " << message << "\n";
    return 1;
}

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

qmv::app::CommandRegistration::CommandRegistration(const char *name, CommandFunc run, bool needsGui, const char *usage)
{
    commands()[QString::fromLatin1(name)] = Command{run, needsGui, QString::fromUtf8(usage)};
}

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
    const auto it = commands().find(name);
    if (it == commands().end()) {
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
    if (it->second.needsGui) {
        QApplication app(argc, argv);
        return it->second.run(args);
    }
    QCoreApplication app(argc, argv);
    return it->second.run(args);
}
