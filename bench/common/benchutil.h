#pragma once
// Small helpers shared by the bench programs: the --records option, medians of
// repeated timings, resident memory, and the one-line-per-figure output
//     BENCH <name> <value> <unit>
#include <QElapsedTimer>
#include <QFile>
#include <QString>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <vector>

namespace qmv::bench {

// The value of "--name N" on the command line, or fallback.
inline long long IntOption(int argc, char **argv, const char *name, long long fallback)
{
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], name) == 0)
            return std::atoll(argv[i + 1]);
    return fallback;
}

inline long long Records(int argc, char **argv, long long fallback = 1000000)
{
    return IntOption(argc, argv, "--records", fallback);
}

inline void Print(const char *name, double value, const char *unit)
{
    std::printf("BENCH %s %.6g %s\n", name, value, unit);
    std::fflush(stdout);
}

inline void PrintRatio(const char *name, double value)
{
    Print(name, value, "x");
}

inline double Median(std::vector<double> v)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// Runs fn `repeats` times and answers the median wall time in milliseconds.
// setup (optional) runs before each repetition and is not timed.
inline double MedianMs(int repeats, const std::function<void()> &fn, const std::function<void()> &setup = {})
{
    std::vector<double> times;
    for (int i = 0; i < repeats; ++i) {
        if (setup)
            setup();
        QElapsedTimer t;
        t.start();
        fn();
        times.push_back(double(t.nsecsElapsed()) / 1e6);
    }
    return Median(times);
}

// Resident set size of this process in bytes (Linux), 0 when unknown.
inline long long ResidentBytes()
{
    QFile f(QStringLiteral("/proc/self/statm"));
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    const QList<QByteArray> parts = f.readAll().split(' ');
    if (parts.size() < 2)
        return 0;
    return parts[1].toLongLong() * 4096;
}

// Peak resident set size in bytes (Linux VmHWM), 0 when unknown.
inline long long PeakResidentBytes()
{
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : f.readAll().split('\n'))
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').first().toLongLong() * 1024;
    return 0;
}

} // namespace qmv::bench
