#!/usr/bin/env bash
# Configures and builds korvo into build/. Quiet unless something fails.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build"
log="$build/build.log"
mkdir -p "$build"
# A CI build (CI=true) turns every compiler warning into an error.
werror=OFF
[[ "${CI:-}" == true ]] && werror=ON
# Configured every time (cheap once configured), so that KORVO_WERROR follows
# the CI setting of this run.
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_CXX_COMPILER_LAUNCHER="$(command -v ccache || true)" \
  -DKORVO_WERROR="$werror" >"$log" 2>&1 || { cat "$log" >&2; exit 1; }
cmake --build "$build" -j "$(nproc)" >>"$log" 2>&1 || { cat "$log" >&2; exit 1; }
