#pragma once
// Runs a scope under another TZ and restores the previous one on every way
// out, so a test can show that a result does not depend on the machine's zone.
#include <QByteArray>
#include <QtGlobal>
#include <ctime>

namespace qmv::test {

class TScopedTimeZone
{
public:
    explicit TScopedTimeZone(const char *zone) : FHadZone(qEnvironmentVariableIsSet("TZ")), FPrevious(qgetenv("TZ"))
    {
        qputenv("TZ", zone);
        tzset();
    }
    ~TScopedTimeZone()
    {
        if (FHadZone)
            qputenv("TZ", FPrevious);
        else
            qunsetenv("TZ");
        tzset();
    }
    TScopedTimeZone(const TScopedTimeZone &) = delete;
    TScopedTimeZone &operator=(const TScopedTimeZone &) = delete;

private:
    bool FHadZone;
    QByteArray FPrevious;
};

} // namespace qmv::test
