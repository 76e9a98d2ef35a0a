#pragma once
// One function per command of the qmvtree program; each answers the exit code.
#include <QStringList>

namespace qmv::app {

// args: the command's own arguments (without the program and command names).
int RunSample(const QStringList &args);
int RunInfo(const QStringList &args);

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
