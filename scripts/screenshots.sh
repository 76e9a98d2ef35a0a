#!/usr/bin/env bash
# Makes the images of the qmvtree window in docs/screenshots, headless:
#   bash scripts/screenshots.sh            a clean build in a temporary folder
#   bash scripts/screenshots.sh --use-build [DIR]   an existing build (build/)
# The window is shown on a table of its own layout (a bill of materials with
# other names than the sample's), with a label edit in progress, its Lookup
# tab with the drop-down open, its print preview, and, when a
# PostgreSQL server can be started here, on the same table on the server.
# The data lives in a temporary folder; nothing of the user's is touched (the
# window's settings go to that folder as well).
set -euo pipefail
QMV_ROOT=$(cd "$(dirname "$0")/.." && pwd)
. "$QMV_ROOT/scripts/deps.sh"
qmv_install_deps

work=$(mktemp -d /tmp/qmv-shots.XXXXXX)
trap 'rm -rf "$work"' EXIT
if [ "${1:-}" = "--use-build" ]; then
  build=${2:-$QMV_ROOT/build}
else
  build="$work/build"
  qmv_configure_build "$build"
fi
cmake --build "$build" -j 4 --target windowshots >/dev/null
shots="$build/apps/qmvtree/windowshots"

export QT_QPA_PLATFORM=offscreen XDG_CONFIG_HOME="$work/config"
out="$QMV_ROOT/docs/screenshots"
mkdir -p "$out"

# A bill of materials: each part names the assembly it goes into.
bom_sql() {
  cat <<'SQL'
CREATE TABLE parts (part_no INTEGER PRIMARY KEY, assembly INTEGER REFERENCES parts(part_no),
                    title TEXT NOT NULL, qty INTEGER, supplier TEXT);
CREATE INDEX parts_assembly ON parts(assembly);
INSERT INTO parts VALUES
 (100, NULL, 'City bicycle', 1, NULL),
 (110, 100, 'Frame set', 1, 'Norda'),
 (111, 110, 'Frame, steel 54 cm', 1, 'Norda'),
 (112, 110, 'Fork, rigid', 1, 'Norda'),
 (113, 110, 'Headset', 1, 'Ritz'),
 (120, 100, 'Drive train', 1, NULL),
 (121, 120, 'Crankset 38T', 1, 'Kettler'),
 (122, 120, 'Chain 1/2 x 3/32', 1, 'Kettler'),
 (123, 120, 'Hub gear, 7 speed', 1, 'Ritz'),
 (124, 123, 'Shifter, twist', 1, 'Ritz'),
 (125, 123, 'Gear cable', 1, 'Ritz'),
 (130, 100, 'Wheels', 2, NULL),
 (131, 130, 'Rim 622', 1, 'Velo'),
 (132, 130, 'Spoke', 36, 'Velo'),
 (133, 130, 'Tyre 37-622', 1, 'Velo'),
 (134, 130, 'Inner tube', 1, 'Velo'),
 (140, 100, 'Brakes', 1, NULL),
 (141, 140, 'Roller brake, front', 1, 'Ritz'),
 (142, 140, 'Roller brake, rear', 1, 'Ritz'),
 (150, 100, 'Lights', 1, NULL),
 (151, 150, 'Dynamo hub light', 1, 'Lumo'),
 (152, 150, 'Rear light', 1, 'Lumo'),
 (200, NULL, 'Cargo trailer', 1, NULL),
 (210, 200, 'Box, plywood', 1, 'Holz'),
 (220, 200, 'Hitch', 1, 'Norda'),
 (230, 200, 'Wheels', 2, 'Velo'),
 (300, NULL, 'Spare parts kit', 1, NULL),
 (310, 300, 'Brake pads', 4, 'Ritz'),
 (320, 300, 'Puncture kit', 1, 'Velo');
CREATE TABLE stock (bin TEXT PRIMARY KEY, part_no INTEGER REFERENCES parts(part_no), on_hand INTEGER);
INSERT INTO stock VALUES ('A-01', 124, 12), ('A-02', 133, 40), ('B-07', 310, 25), ('C-11', 151, 6);
SQL
}
bom_sql | sqlite3 "$work/workshop.sqlite"

"$shots" --out "$out" --name window-user-table --source "$work/workshop.sqlite" \
  --table parts --key part_no --parent assembly --list title --display "part_no;title" --goto 124 \
  --editing "Shifter, twist grip" --lookup --preview

# The same table on a PostgreSQL server, when one can be started here.
. "$QMV_ROOT/scripts/postgres.sh"
if qmv_pg_start >/dev/null 2>&1; then
  trap 'qmv_pg_stop; rm -rf "$work"' EXIT
  bom_sql | "${QMV_PG_RUNAS[@]}" "$QMV_PG_BIN/psql" -q -h "$QMV_PG_HOST" -p "$QMV_PG_PORT" -U "$QMV_PG_USER" \
    -d "$QMV_PG_DATABASE" -v ON_ERROR_STOP=1 >/dev/null
  "$shots" --out "$out" --name window-postgres \
    --source "host=$QMV_PG_HOST port=$QMV_PG_PORT dbname=$QMV_PG_DATABASE user=$QMV_PG_USER" \
    --table parts --key part_no --parent assembly --list title --display "part_no;title" --goto 133
else
  echo "no PostgreSQL server could be started: window-postgres.png is not made" >&2
fi
