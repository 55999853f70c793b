#!/usr/bin/env bash
# Fuzzes the command-text parser: builds its libFuzzer target
# (tests/fuzz/parser_fuzz.cc) with clang, AddressSanitizer and
# UndefinedBehaviorSanitizer, then runs it for SECONDS (default 60) from the
# seed corpus in tests/fuzz/corpus/.
#   scripts/fuzz.sh [SECONDS]
# Works in build-fuzz/ (KORVO_FUZZ_BUILD overrides): the inputs found go to
# its corpus/, an input that breaks the parser to crash-* there.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-60}
out=${KORVO_FUZZ_BUILD:-$root/build-fuzz}
clang=$(command -v clang++ || true)
if [[ -z "$clang" ]]; then
  echo "fuzz.sh: clang++ is missing (scripts/setup.sh installs it)" >&2
  exit 1
fi
mkdir -p "$out/corpus"
binary="$out/parser_fuzz"
sources=("$root/script/parser.cc" "$root/tests/fuzz/parser_fuzz.cc")
if [[ ! -x "$binary" ||
  -n "$(find "${sources[@]}" "$root/script/parser.h" -newer "$binary")" ]]; then
  "$clang" -std=c++20 -g -O1 -Wall -Wextra -Wshadow -Wconversion \
    -Wsign-conversion -Werror -fsanitize=fuzzer,address,undefined \
    -fno-sanitize-recover=undefined -I"$root" "${sources[@]}" -o "$binary.new"
  mv "$binary.new" "$binary"
fi
exec "$binary" -max_total_time="$seconds" -max_len=4096 -timeout=10 \
  -print_final_stats=1 -artifact_prefix="$out/" "$out/corpus" \
  "$root/tests/fuzz/corpus"
