// qmvtree: the demo window and the command line of the library.
#include "apps/qmvtree/commands.h"

#include <QApplication>
#include <QTextStream>
#include <map>

namespace qmv::app {

Args::Args(const QStringList &args) : FArgs(args)
{
    for (int i = 0; i < args.size(); ++i) {
        if (args[i].startsWith(QLatin1String("--"))) {
            if (i + 1 < args.size() && !args[i + 1].startsWith(QLatin1String("--")))
                ++i; // its value; flags are told apart by Check's caller
            continue;
        }
        if (args[i] == QLatin1String("-o") && i + 1 < args.size()) {
            ++i;
            continue;
        }
        positional << args[i];
    }
}

QString Args::Value(const QString &name, const QString &fallback) const
{
    const int i = FArgs.indexOf(name);
    if (i < 0 || i + 1 >= FArgs.size())
        return fallback;
    return FArgs[i + 1];
}

bool Args::Flag(const QString &name) const { return FArgs.contains(name); }

bool Args::Check(const QStringList &known) const
{
    for (const QString &a : FArgs)
        if ((a.startsWith(QLatin1String("--")) || a == QLatin1String("-o")) && !known.contains(a)) {
            QTextStream(stderr) << "unknown option " << a << "\n";
            return false;
        }
    return true;
}

} // namespace qmv::app

namespace {
struct Command
{
    qmv::app::CommandFunc run;
    bool needsGui;
    const char *usage;
};

std::map<QString, Command> &commands()
{
    static std::map<QString, Command> table;
    return table;
}
} // namespace

qmv::app::CommandRegistration::CommandRegistration(const char *name, CommandFunc run, bool needsGui, const char *usage)
{
    commands()[QString::fromLatin1(name)] = Command{run, needsGui, usage};
}

namespace {

int usage()
{
    QTextStream err(stderr);
    err << "usage: qmvtree COMMAND ...\n";
    for (const auto &[name, c] : commands())
        err << "  qmvtree " << c.usage << "\n";
    return 2;
}
} // namespace

int main(int argc, char **argv)
{
    if (argc < 2)
        return usage();
    const QString name = QString::fromLocal8Bit(argv[1]);
    const auto it = commands().find(name);
    if (it == commands().end())
        return usage();
    QStringList args;
    for (int i = 2; i < argc; ++i)
        args << QString::fromLocal8Bit(argv[i]);
    if (it->second.needsGui) {
        QApplication app(argc, argv);
        return it->second.run(args);
    }
    QCoreApplication app(argc, argv);
    return it->second.run(args);
}
