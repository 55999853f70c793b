#!/usr/bin/env bash
# Measures korvo's ZIPIT and UNZIP beside Info-ZIP zip/unzip, bsdtar and
# 7-Zip's 7zz on the same data, in one run: a copy of /usr/include (on the
# development machine about 200 MB in some 10,000 files) and large files (a
# compressible text file of C headers of about 150 MB and a file of about
# 110 MB that mixes text with data that does not compress). Each tool runs
# ROUNDS times (default 5), the tools taking turns within a round. The
# creation table shows the median (min-max) wall time, the medians of CPU
# time (user + system), peak memory and archive size, and korvo's ratios to
# the reference: zip -9 for ZIPIT, 7zz -mx=5 with AES-256 for ZIPIT-AES.
#
# The extraction table is printed after it: korvo, unzip, bsdtar (and 7zz)
# extract the archive zip -9 made, and korvo, bsdtar and 7zz the AES-256
# archive that 7zz made (-mx=5, entries without checksum; and korvo's), each
# into a fresh directory that is compared with the data. It shows the
# median (min-max) wall time, median CPU time and peak memory, and korvo's
# wall-time ratios: to unzip and bsdtar for plain archives, to the faster of
# bsdtar and 7zz for AES archives.
#
# By default only the references run beside korvo (zip -9; unzip and bsdtar
# for plain extraction; 7zz -mx=5 with AES-256, and bsdtar and 7zz for AES
# extraction), so that the full run takes about a quarter of an hour on two
# cores. KORVO_BENCH_EXTRA=1 adds the slower rows: bsdtar and 7zz -mx=9
# creating plain archives, bsdtar creating AES archives, 7zz extracting the
# plain archive, and all three extracting korvo's AES archive.
# KORVO_BENCH_AES=0 leaves out every AES row.
#
# Usage: scripts/build.sh && bench/archive.sh [ROUNDS] [all|create|extract]
# KORVO_BENCH_CORPUS (default /usr/include) and KORVO_BENCH_BIG_MB (default
# 150) choose smaller data for a quick run.
set -euo pipefail
started=$SECONDS

root=$(cd "$(dirname "$0")/.." && pwd)
korvo="$root/build/korvo"
rounds=${1:-5}
parts=${2:-all}
corpus=${KORVO_BENCH_CORPUS:-/usr/include}
big_bytes=$(( ${KORVO_BENCH_BIG_MB:-150} * 1000000 ))
password=bench-secret
extra=${KORVO_BENCH_EXTRA:-0}
aes=${KORVO_BENCH_AES:-1}
[[ -x "$korvo" ]] || { echo "build korvo first: scripts/build.sh" >&2; exit 1; }
for tool in zip unzip 7zz bsdtar diff /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "missing $tool (scripts/setup.sh)" >&2; exit 1; }
done

work=$(mktemp -d "${TMPDIR:-/tmp}/korvo-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
results="$work/results.txt"
unzip_results="$work/unzip-results.txt"
: >"$results"
: >"$unzip_results"

make_data() {
  mkdir -p "$work/data/tree" "$work/data/big" "$work/out"
  # Links are resolved so that every tool sees the same plain files.
  cp -rL "$corpus" "$work/data/tree/include" 2>/dev/null || true
  find "$work/data/tree" -type l -delete
  local text="$work/data/big/big.txt" headers="$work/headers.txt"
  find "$work/data/tree/include" -name '*.h' -print0 >"$headers"
  : >"$text"
  while (( $(stat -c %s "$text") < big_bytes )); do
    xargs -0 cat <"$headers" 2>/dev/null | head -c 50000000 >>"$text" || true
  done
  truncate -s "$big_bytes" "$text"
  # Text, then random bytes, and so on: a file of odd size that compresses
  # in parts.
  local mixed="$work/data/big/mixed.bin" part=$(( big_bytes / 8 ))
  : >"$mixed"
  while (( $(stat -c %s "$mixed") < big_bytes * 3 / 4 )); do
    head -c "$part" "$text" >>"$mixed"
    head -c $(( part / 3 + 12345 )) /dev/urandom >>"$mixed"
  done
  # Warm the page cache, so that no tool pays for the first read.
  find "$work/data" -type f -print0 | xargs -0 cat >/dev/null
}

# measure DATA OPERATION TOOL ARCHIVE COMMAND...: runs COMMAND in the data
# directory and appends "data operation tool wall cpu peak_kib size".
measure() {
  local data=$1 operation=$2 tool=$3 archive=$4
  shift 4
  (cd "$work/data" && /usr/bin/time -f '%e %U %S %M' -o "$work/time.txt" "$@" >/dev/null 2>&1) ||
    { echo "$tool failed on $data ($operation)" >&2; exit 1; }
  read -r wall user system peak <"$work/time.txt"
  local cpu size
  cpu=$(awk -v u="$user" -v s="$system" 'BEGIN { printf "%.2f", u + s }')
  size=$(stat -c %s "$archive")
  echo "$data $operation $tool $wall $cpu $peak $size" >>"$results"
}

zip_round() {
  local data=$1 out="$work/out"
  rm -f "$out"/*-"$data".zip "$out"/*-"$data"-aes.zip
  measure "$data" ZIPIT korvo "$out/korvo-$data.zip" "$korvo" "ZIPIT($out/korvo-$data.zip, $data, NEW)"
  measure "$data" ZIPIT zip "$out/zip-$data.zip" zip -q -r -9 "$out/zip-$data.zip" "$data"
  if [[ $extra == 1 ]]; then
    measure "$data" ZIPIT bsdtar "$out/bsdtar-$data.zip" \
      bsdtar -a -cf "$out/bsdtar-$data.zip" --options zip:compression-level=9 "$data"
    measure "$data" ZIPIT 7zz "$out/7zz-$data.zip" 7zz a -bso0 -bsp0 -tzip -mx=9 "$out/7zz-$data.zip" "$data"
  fi
  [[ $aes == 1 ]] || return 0
  measure "$data" ZIPIT-AES korvo "$out/korvo-$data-aes.zip" \
    "$korvo" "ZIPIT($out/korvo-$data-aes.zip, $data, NEW, $password)"
  measure "$data" ZIPIT-AES 7zz "$out/7zz-$data-aes.zip" \
    7zz a -bso0 -bsp0 -tzip -mx=5 -mem=AES256 "-p$password" "$out/7zz-$data-aes.zip" "$data"
  if [[ $extra == 1 ]]; then
    measure "$data" ZIPIT-AES bsdtar "$out/bsdtar-$data-aes.zip" \
      bsdtar -a -cf "$out/bsdtar-$data-aes.zip" --passphrase "$password" \
      --options zip:encryption=aes256,zip:compression-level=9 "$data"
  fi
}

# korvo's archives hold exactly the data: unzip and 7zz extract them.
check_zip() {
  local data=$1 out="$work/out" dest="$work/check"
  rm -rf "$dest"
  mkdir -p "$dest"
  unzip -q "$out/korvo-$data.zip" -d "$dest/plain"
  diff -r "$work/data/$data" "$dest/plain/$data" >/dev/null ||
    { echo "korvo's archive of $data does not hold the data" >&2; exit 1; }
  if [[ $aes == 1 ]]; then
    7zz x -bso0 -bsp0 "-p$password" "-o$dest/aes" "$out/korvo-$data-aes.zip"
    diff -r "$work/data/$data" "$dest/aes/$data" >/dev/null ||
      { echo "korvo's AES archive of $data does not hold the data" >&2; exit 1; }
  fi
  rm -rf "$dest"
}

# The archives every extractor reads: zip -9, and AES-256 from 7zz and from
# korvo.
make_extract_archives() {
  local data=$1 out="$work/out"
  rm -f "$out/zip-$data.zip" "$out/7zz-aes-$data.zip" "$out/korvo-aes-$data.zip"
  (cd "$work/data" && zip -q -r -9 "$out/zip-$data.zip" "$data" &&
    if [[ $aes == 1 ]]; then
      7zz a -bso0 -bsp0 -tzip -mx=5 -mem=AES256 "-p$password" "$out/7zz-aes-$data.zip" "$data"
    fi &&
    if [[ $aes == 1 && $extra == 1 ]]; then
      "$korvo" "ZIPIT($out/korvo-aes-$data.zip, $data, NEW, $password)"
    fi) ||
    { echo "could not make the archives of $data" >&2; exit 1; }
}

# extract_check DATA TOOL ARCHIVE DEST: the extracted tree must equal the data.
extract_check() {
  diff -r "$work/data/$1" "$4/$1" >/dev/null ||
    { echo "$2's extraction of $3 differs from the data" >&2; exit 1; }
  rm -rf "$4"
}

# unzip_tool DATA OPERATION TOOL ARCHIVE [PASSWORD]: one extraction, timed
# into the extraction table and checked.
unzip_tool() {
  local data=$1 operation=$2 tool=$3 archive=$4 secret=${5:-} dest="$work/x/$3"
  local command
  rm -rf "$dest" && mkdir -p "$dest"
  case $tool in
    korvo) command=("$korvo" "UNZIP($archive, $dest, $secret, , SUBFOLDERS)") ;;
    unzip) command=(unzip -q "$archive" -d "$dest") ;;
    bsdtar) command=(bsdtar -xf "$archive" -C "$dest")
      [[ -n "$secret" ]] && command+=(--passphrase "$secret") ;;
    7zz) command=(7zz x -bso0 -bsp0 -y "-o$dest" "$archive")
      [[ -n "$secret" ]] && command+=("-p$secret") ;;
  esac
  results="$unzip_results" measure "$data" "$operation" "$tool" "$archive" "${command[@]}"
  extract_check "$data" "$tool" "$archive" "$dest"
}

unzip_round() {
  local data=$1 out="$work/out" tool plain=(korvo unzip bsdtar)
  [[ $extra == 1 ]] && plain+=(7zz)
  for tool in "${plain[@]}"; do
    unzip_tool "$data" UNZIP "$tool" "$out/zip-$data.zip"
  done
  [[ $aes == 1 ]] || return 0
  for tool in korvo bsdtar 7zz; do
    unzip_tool "$data" UNZIP-AES-7zz "$tool" "$out/7zz-aes-$data.zip" "$password"
  done
  [[ $extra == 1 ]] || return 0
  for tool in korvo bsdtar 7zz; do
    unzip_tool "$data" UNZIP-AES-korvo "$tool" "$out/korvo-aes-$data.zip" "$password"
  done
}

# The extraction table: median (min-max) wall time; korvo's ratio to unzip
# and to bsdtar for plain archives, to the faster of bsdtar and 7zz for AES.
report_unzip() {
  awk -v rounds="$rounds" '
    function sorted(list, a,   n, i, j, t) {
      n = split(list, a, " ")
      for (i = 1; i <= n; i++) for (j = i + 1; j <= n; j++) if (a[j] + 0 < a[i] + 0) { t = a[i]; a[i] = a[j]; a[j] = t }
      return n
    }
    function median(list,   a, n) { n = sorted(list, a); return a[int((n + 1) / 2)] }
    function low(list,   a, n) { n = sorted(list, a); return a[1] }
    function high(list,   a, n) { n = sorted(list, a); return a[n] }
    {
      key = $1 " " $2 " " $3
      if (!(key in wall)) order[++count] = key
      wall[key] = wall[key] " " $4; cpu[key] = cpu[key] " " $5; peak[key] = peak[key] " " $6
    }
    END {
      printf "%-5s %-16s %-6s %19s %7s %9s %12s %12s\n", "data", "extraction", "tool", "wall_s (min-max)",
             "cpu_s", "peak_MiB", "korvo/unzip", "korvo/ref"
      for (i = 1; i <= count; i++) { key = order[i]; w[key] = median(wall[key]) }
      for (i = 1; i <= count; i++) {
        key = order[i]; split(key, k, " ")
        r1 = ""; r2 = ""
        if (k[3] == "korvo") {
          base = k[1] " " k[2] " "
          if (k[2] == "UNZIP") {
            r1 = sprintf("%.2f", w[key] / w[base "unzip"])
            r2 = sprintf("%.2f bsdtar", w[key] / w[base "bsdtar"])
          } else {
            ref = w[base "bsdtar"] < w[base "7zz"] ? "bsdtar" : "7zz"
            r2 = sprintf("%.2f %s", w[key] / w[base ref], ref)
          }
        }
        printf "%-5s %-16s %-6s %7.2f (%.2f-%.2f) %7.2f %9.1f %12s %12s\n", k[1], k[2], k[3], w[key],
               low(wall[key]), high(wall[key]), median(cpu[key]), median(peak[key]) / 1024, r1, r2
      }
      printf "(extraction: medians with min-max of %d rounds)\n", rounds
    }' "$unzip_results"
}

# The creation table: median (min-max) wall time; korvo's ratios to zip -9
# (ZIPIT) and to 7zz -mx=5 (ZIPIT-AES).
report() {
  awk -v rounds="$rounds" '
    function sorted(list, a,   n, i, j, t) {
      n = split(list, a, " ")
      for (i = 1; i <= n; i++) for (j = i + 1; j <= n; j++) if (a[j] + 0 < a[i] + 0) { t = a[i]; a[i] = a[j]; a[j] = t }
      return n
    }
    function median(list,   a, n) { n = sorted(list, a); return a[int((n + 1) / 2)] }
    function span(list,   a, n) { n = sorted(list, a); return sprintf("%.2f (%.2f-%.2f)", a[int((n + 1) / 2)], a[1], a[n]) }
    {
      key = $1 " " $2 " " $3
      if (!(key in wall)) order[++count] = key
      wall[key] = wall[key] " " $4; cpu[key] = cpu[key] " " $5
      peak[key] = peak[key] " " $6; size[key] = size[key] " " $7
    }
    END {
      reference["ZIPIT"] = "zip"; reference["ZIPIT-AES"] = "7zz"
      printf "%-5s %-9s %-6s %-22s %8s %9s %11s %9s %9s\n", "data", "op", "tool", "wall_s (min-max)",
             "cpu_s", "peak_MiB", "size_bytes", "wall/ref", "size/ref"
      for (i = 1; i <= count; i++) {
        key = order[i]
        w[key] = median(wall[key]); s[key] = median(size[key])
      }
      for (i = 1; i <= count; i++) {
        key = order[i]; split(key, k, " ")
        ref = k[1] " " k[2] " " reference[k[2]]
        ratio_w = k[3] == "korvo" ? sprintf("%.2f", w[key] / w[ref]) : ""
        ratio_s = k[3] == "korvo" ? sprintf("%.5f", s[key] / s[ref]) : ""
        printf "%-5s %-9s %-6s %-22s %8.2f %9.1f %11d %9s %9s\n", k[1], k[2], k[3], span(wall[key]),
               median(cpu[key]), median(peak[key]) / 1024, s[key], ratio_w, ratio_s
      }
      printf "(creation: medians with min-max of %d rounds)\n", rounds
    }' "$results"
}

make_data
echo "corpus: $(du -sm "$work/data/tree" | cut -f1) MB in $(find "$work/data/tree" -type f | wc -l) files;" \
  "big.txt: $(( $(stat -c %s "$work/data/big/big.txt") / 1000000 )) MB;" \
  "mixed.bin: $(( $(stat -c %s "$work/data/big/mixed.bin") / 1000000 )) MB; rounds: $rounds" >&2
for data in tree big; do
  if [[ $parts != extract ]]; then
    for (( round = 1; round <= rounds; round++ )); do zip_round "$data"; done
    check_zip "$data"
  fi
  if [[ $parts != create ]]; then
    make_extract_archives "$data"
    for (( round = 1; round <= rounds; round++ )); do unzip_round "$data"; done
  fi
done
[[ $parts == extract ]] || report
[[ $parts == create ]] || report_unzip
echo "(run took $(( (SECONDS - started) / 60 )) min $(( (SECONDS - started) % 60 )) s;" \
  "load average at the end: $(cut -d' ' -f1-3 /proc/loadavg))"
