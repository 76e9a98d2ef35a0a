# Sourced by the other scripts: installs the Debian packages the build and the
# tests need when any is missing (through sudo when not root).
QMV_PACKAGES="cmake ninja-build g++ pkg-config git ca-certificates
  qt6-base-dev qt6-base-dev-tools qt6-base-private-dev libqt6sql6-sqlite libqt6sql6-psql qt6-tools-dev qt6-tools-dev-tools
  libqt6opengl6-dev libgl-dev libsqlite3-dev sqlite3 postgresql poppler-utils fonts-dejavu-core"

qmv_install_deps() {
  local missing=() p
  for p in $QMV_PACKAGES; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  local sudo=""
  [ "$(id -u)" -ne 0 ] && sudo="sudo"
  echo "installing: ${missing[*]}"
  $sudo env DEBIAN_FRONTEND=noninteractive apt-get update -qq
  $sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
}

qmv_configure_build() { # $1 build folder, rest: extra cmake arguments
  local dir=$1; shift
  cmake -S "$QMV_ROOT" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
}
