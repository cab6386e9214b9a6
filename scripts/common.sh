# Shared by scripts/run and scripts/test: install, configure, build.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD_DIR="${PENVALE_BUILD_DIR:-$ROOT/build}"
source "$ROOT/scripts/deps.sh"

penvale_build() {
  penvale_install_deps
  export CCACHE_DIR="${CCACHE_DIR:-$ROOT/.ccache}"
  # Precompiled headers are only cached with these; the base folder lets two checkouts of the
  # same sources share one cache.
  export CCACHE_SLOPPINESS="${CCACHE_SLOPPINESS:-pch_defines,time_macros,include_file_mtime,include_file_ctime}"
  export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$ROOT}"
  export CCACHE_NOHASHDIR="${CCACHE_NOHASHDIR:-1}"
  local extra=(-DPENVALE_SANITIZE=OFF)
  if [ "${PENVALE_SANITIZE:-0}" = "1" ]; then extra=(-DPENVALE_SANITIZE=ON); fi
  # The generated moc files of an existing build folder miss headers that appeared since it
  # was configured; start them afresh whenever the set of headers changes.
  local headers
  headers=$(cd "$ROOT" && git ls-files -co --exclude-standard '*.h' 2>/dev/null | sort | sha1sum | cut -c1-40)
  if [ -d "$BUILD_DIR" ] && [ "$(cat "$BUILD_DIR/.penvale-headers" 2>/dev/null)" != "$headers" ]; then
    find "$BUILD_DIR" -maxdepth 3 -type d -name '*_autogen' -prune -exec rm -rf {} +
  fi
  mkdir -p "$BUILD_DIR"
  echo "$headers" > "$BUILD_DIR/.penvale-headers"
  cmake -S "$ROOT" -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE="${PENVALE_BUILD_TYPE:-RelWithDebInfo}" "${extra[@]}" >/dev/null
  cmake --build "$BUILD_DIR" -j "$(nproc)" "$@"
}
