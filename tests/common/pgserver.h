#pragma once
// The test PostgreSQL server: scripts/test.sh starts one on loopback for the
// run and names it in QMV_PG_HOST / QMV_PG_PORT / QMV_PG_USER /
// QMV_PG_DATABASE. Without them a test's PostgreSQL part is skipped, except
// under CI=true, where a missing server is a failure.
#include <QtGlobal>
#include <QtTest>

namespace qmv::test {

inline bool PgConfigured()
{
    return !qEnvironmentVariableIsEmpty("QMV_PG_HOST") && !qEnvironmentVariableIsEmpty("QMV_PG_PORT")
           && !qEnvironmentVariableIsEmpty("QMV_PG_USER") && !qEnvironmentVariableIsEmpty("QMV_PG_DATABASE");
}

} // namespace qmv::test

// In a test function: stops here (skipped, or failed under CI=true) when no
// test server was started.
#define QMV_REQUIRE_PG()                                                                                               \
    do {                                                                                                               \
        if (!::qmv::test::PgConfigured()) {                                                                            \
            if (qgetenv("CI") == "true")                                                                               \
                QFAIL("CI=true but QMV_PG_HOST/PORT/USER/DATABASE are not set: start PostgreSQL first");               \
            QSKIP("PostgreSQL not configured (QMV_PG_* unset)");                                                       \
        }                                                                                                              \
    } while (false)
