#!/usr/bin/env bash
# Builds the demo program and opens it on a sample SQLite file.
#   bash scripts/qmvtree.sh [FILE [qmvtree show options]]
# Without FILE it opens qmv-sample.sqlite in the repository's root, writing a
# sample of 100,000 records there first when it is missing. A FILE given here
# must exist: a mistyped name is reported, never turned into a new sample.
# The window writes what is edited in it to the file (--read-only: it does not).
set -euo pipefail
QMV_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
. "$QMV_ROOT/scripts/deps.sh"
qmv_install_deps
qmv_configure_build "$QMV_ROOT/build" -DQMV_BUILD_TESTS=OFF -DQMV_BUILD_BENCH=OFF
cmake --build "$QMV_ROOT/build" -j "$(nproc)" --target qmvtree
app="$QMV_ROOT/build/apps/qmvtree/qmvtree"
if [ $# -eq 0 ]; then
  file=$QMV_ROOT/qmv-sample.sqlite
  [ -e "$file" ] || "$app" sample "$file" --records 100000
else
  file=$1
  shift
fi
exec "$app" show "$file" "$@"
