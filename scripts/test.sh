#!/usr/bin/env bash
# Installs what is missing, builds, starts PostgreSQL on loopback and runs every test.
#   bash scripts/test.sh              the normal build (build/)
#   bash scripts/test.sh --sanitize   the same tests under address and undefined-behaviour sanitizers (build-asan/)
set -euo pipefail
QMV_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
. "$QMV_ROOT/scripts/deps.sh"
. "$QMV_ROOT/scripts/postgres.sh"

build="$QMV_ROOT/build"
# Said every time: scripts/qmvtree.sh configures the same folder without the
# tests, and a cached OFF would leave ctest nothing to run.
extra=(-DQMV_BUILD_TESTS=ON -DQMV_BUILD_BENCH=ON)
if [ "${1:-}" = "--sanitize" ]; then
  build="$QMV_ROOT/build-asan"
  extra=(-DQMV_SANITIZE=ON -DQMV_BUILD_TESTS=ON -DQMV_BUILD_BENCH=OFF)
  # Leaks count as failures; what Qt's own libraries keep for the life of the
  # process is listed in lsan.supp.
  export ASAN_OPTIONS=detect_leaks=1 LSAN_OPTIONS="suppressions=$QMV_ROOT/scripts/lsan.supp:print_suppressions=0"
  export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
fi

qmv_install_deps
qmv_configure_build "$build" "${extra[@]}"
cmake --build "$build" -j "$(nproc)"

trap qmv_pg_stop EXIT
qmv_pg_start

cd "$build"
ctest --output-on-failure --no-tests=error -j "$(nproc)" --timeout 900
