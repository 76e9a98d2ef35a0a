#pragma once
// One function per command of the qmvtree program; each answers the exit code.
#include <QString>
#include <QStringList>

namespace qmv::app {

// A command: its function gets the command's own arguments (without the program
// and command names) and answers the exit code. Register one from its own
// cmd_*.cpp file with a static object:
//     static const qmv::app::CommandRegistration reg{"print", RunPrint, true, "print FILE ... -o report.pdf"};
// needsGui: the command runs under a QApplication (windows, fonts, printing).
using CommandFunc = int (*)(const QStringList &args);
struct CommandRegistration
{
    CommandRegistration(const char *name, CommandFunc run, bool needsGui, const char *usage);
};

// Shared argument helpers: "--name value" pairs and positional words.
struct Args
{
    explicit Args(const QStringList &args);
    QString Value(const QString &name, const QString &fallback = {}) const;
    bool Flag(const QString &name) const;
    QStringList positional;
    QStringList unknown; // options not asked for by Value/Flag are reported by Check
    bool Check(const QStringList &known) const;

private:
    QStringList FArgs;
};

} // namespace qmv::app
