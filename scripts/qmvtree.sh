#!/usr/bin/env bash
# Builds the demo program and opens it on a sample SQLite file, created when missing.
#   bash scripts/qmvtree.sh [FILE [qmvtree options]]
set -euo pipefail
QMV_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
. "$QMV_ROOT/scripts/deps.sh"
qmv_install_deps
qmv_configure_build "$QMV_ROOT/build" -DQMV_BUILD_TESTS=OFF -DQMV_BUILD_BENCH=OFF
cmake --build "$QMV_ROOT/build" -j "$(nproc)" --target qmvtree
file=${1:-$QMV_ROOT/qmv-sample.sqlite}
[ $# -gt 0 ] && shift
app="$QMV_ROOT/build/apps/qmvtree/qmvtree"
[ -f "$file" ] || "$app" sample "$file" --records 100000
if "$app" 2>&1 | grep -q '^  qmvtree show'; then
  exec "$app" show "$file" "$@"
fi
exec "$app" info "$file"
