#!/usr/bin/env bash
# Builds korvo and its tests with AddressSanitizer (leaks included) and
# UndefinedBehaviorSanitizer in build-sanitize/, then runs the suite without
# the slow `large` label. Any report fails the test it happens in; extra
# arguments go to ctest (e.g. -R ParserTest).
#   scripts/sanitize.sh [CTEST ARGUMENTS...]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build-sanitize"
log="$build/build.log"
"$root/scripts/setup.sh"
mkdir -p "$build"
flags="-fsanitize=address,undefined -fno-sanitize-recover=undefined"
flags+=" -fno-omit-frame-pointer"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_FLAGS="$flags" \
  -DCMAKE_CXX_COMPILER_LAUNCHER="$(command -v ccache || true)" >"$log" 2>&1 ||
  { cat "$log" >&2; exit 1; }
cmake --build "$build" -j "$(nproc)" >>"$log" 2>&1 || { cat "$log" >&2; exit 1; }
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1
cd "$build"
ctest --output-on-failure -j "$(nproc)" -LE large "$@"
