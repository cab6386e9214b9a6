# Shared by scripts/run and scripts/test: install, configure, build.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD_DIR="${PENVALE_BUILD_DIR:-$ROOT/build}"
source "$ROOT/scripts/deps.sh"

penvale_build() {
  penvale_install_deps
  export CCACHE_DIR="${CCACHE_DIR:-$ROOT/.ccache}"
  local extra=()
  if [ "${PENVALE_SANITIZE:-0}" = "1" ]; then extra+=(-DPENVALE_SANITIZE=ON); fi
  cmake -S "$ROOT" -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE="${PENVALE_BUILD_TYPE:-RelWithDebInfo}" "${extra[@]}" >/dev/null
  cmake --build "$BUILD_DIR" -j "$(nproc)" "$@"
}
