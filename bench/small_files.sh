#!/usr/bin/env bash
# A batch of small files: uploads N files and then downloads them again in
# one run of each tool against vsftpd on loopback, several rounds, and prints
# the median (min-max) wall time, CPU time (user+sys) and peak memory of each,
# with korvo's ratios to each peer. Every copy, on the server and back on
# the local side, is checked byte for byte.
#
#   bench/small_files.sh [files, default 40] [KiB each, default 20] [rounds, default 5]
#
# The runs, one process each, every one in passive mode:
#   korvo  korvo @FILE, a command file of SET, LOGON, N PUTFILE and N GETFILE
#          (what a user writes for a batch this long: the command line holds
#          4096 characters)
#   lftp   lftp -c "open ...; cd ...; mput ...; mget ..."
#   curl   one curl with every upload (-T) and, after --next, every download
#
# vsftpd runs in the foreground with a private configuration on a free port
# and is stopped at the end; it serves anonymous logons only, on 127.0.0.1.
# Needs root (vsftpd confines anonymous sessions with chroot). Scratch space:
# $BENCH_DIR, by default /dev/shm. The order of the tools turns with every
# round.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
source "$root/bench/lib.sh"
count=${1:-40}
size_kib=${2:-20}
rounds=${3:-5}
BENCH_DIR=${BENCH_DIR:-/dev/shm}
py=/usr/bin/python3

"$root/scripts/setup.sh" vsftpd curl lftp time
"$root/scripts/build.sh"
korvo="$root/build/korvo"

work=$(mktemp -d "$BENCH_DIR/korvo-small.XXXXXX")
cleanup() {
  bench_stop_servers
  rm -rf "$work"
}
trap cleanup EXIT

# The served tree: the root belongs to root and is not writable (vsftpd
# refuses a writable chroot); each tool uploads to up/<tool>/, which the ftp
# user owns.
serve="$work/serve"
source_dir="$work/source"
mkdir -p "$serve/up" "$source_dir"
chown ftp: "$serve/up"
names=()
for i in $(seq -w 1 "$count"); do
  names+=("f$i.bin")
  head -c "$((size_kib * 1024))" /dev/urandom > "$source_dir/f$i.bin"
done

port=$(bench_free_port)
bench_vsftpd_conf "$work/vsftpd.conf" "$port" "$serve" "$work"
bench_start_server vsftpd /usr/sbin/vsftpd "$work/vsftpd.conf"
bench_wait_port "$port"

# The korvo command file: upload every file, then download every file.
commands="$work/korvo.commands"
{
  echo "SET(127.0.0.1,$port,anonymous,bench@localhost,,1,30,,1)"
  echo "LOGON"
  for name in "${names[@]}"; do echo "PUTFILE(up/korvo/$name, $source_dir/$name)"; done
  for name in "${names[@]}"; do echo "GETFILE(up/korvo/$name, $work/back/korvo/$name)"; done
} > "$commands"

url="ftp://127.0.0.1:$port"
upload_list=$(IFS=,; echo "${names[*]}")
curl_downloads=()
for name in "${names[@]}"; do curl_downloads+=(-o "$work/back/curl/$name" "$url/up/curl/$name"); done

# One run of tool $1; $work/back/$1/ receives the downloads.
batch() {
  case $1 in
    korvo) "$korvo" "@$commands" ;;
    lftp) lftp -c "set xfer:clobber on; open -p $port 127.0.0.1; cd up/lftp; lcd $source_dir; mput f*.bin; lcd $work/back/lftp; mget f*.bin" ;;
    curl) curl -sS -T "$source_dir/{$upload_list}" "$url/up/curl/" --next -sS "${curl_downloads[@]}" ;;
  esac
}

# Runs a command and writes "wall user sys peak-KiB" of it to the file named
# first: /usr/bin/time counts in hundredths, too coarse for runs this short.
timer='
import resource, subprocess, sys, time
start = time.perf_counter()
code = subprocess.call(sys.argv[2:])
wall = time.perf_counter() - start
usage = resource.getrusage(resource.RUSAGE_CHILDREN)
with open(sys.argv[1], "w") as out:
    out.write(f"{wall:.4f} {usage.ru_utime:.4f} {usage.ru_stime:.4f} {usage.ru_maxrss}\n")
sys.exit(code)
'
results="$work/results.txt"
: > "$results"
measure() {  # tool round
  local out="$work/time.txt"
  rm -rf "$serve/up/$1" "$work/back/$1"
  mkdir -p "$serve/up/$1" "$work/back/$1"
  chown ftp: "$serve/up/$1"
  sync
  "$py" -c "$timer" "$out" bash -c "$(declare -f batch); $(declare -p korvo commands port url source_dir work upload_list curl_downloads); batch $1" ||
    { echo "$1 failed in round $2" >&2; exit 1; }
  for name in "${names[@]}"; do
    cmp "$source_dir/$name" "$serve/up/$1/$name"
    cmp "$source_dir/$name" "$work/back/$1/$name"
  done
  echo "$1 $(tail -n 1 "$out")" >> "$results"
}

tools=(korvo curl lftp)
for round in $(seq "$rounds"); do
  for i in 0 1 2; do
    tool=${tools[$(((round + i) % 3))]}
    echo "round $round: $tool" >&2
    measure "$tool" "$round"
  done
done

$py - "$results" "$count" "$size_kib" "$rounds" <<'PY'
import statistics, sys
rows = {}
for line in open(sys.argv[1]):
    tool, wall, user, system, rss = line.split()
    rows.setdefault(tool, []).append((float(wall), float(user) + float(system), int(rss)))
print(f"{sys.argv[2]} files of {sys.argv[3]} KiB up and down in one run, vsftpd, "
      f"{sys.argv[4]} rounds: median (min-max)")
print(f"{'tool':6} {'wall s':>19} {'cpu s':>19} {'peak MiB':>9}  korvo/peer wall  cpu")
def spread(values):
    return f"{statistics.median(values):5.3f} ({min(values):5.3f}-{max(values):5.3f})"
med = {}
for tool in ("korvo", "curl", "lftp"):
    runs = rows[tool]
    walls = [r[0] for r in runs]
    cpus = [r[1] for r in runs]
    med[tool] = (statistics.median(walls), statistics.median(cpus),
                 max(r[2] for r in runs) / 1024, spread(walls), spread(cpus))
for tool, (wall, cpu, rss, walls, cpus) in med.items():
    ratio = ""
    if tool != "korvo":
        ratio = f"  {med['korvo'][0] / max(wall, 0.001):14.2f}x {med['korvo'][1] / max(cpu, 0.001):5.2f}x"
    print(f"{tool:6} {walls:>19} {cpus:>19} {rss:9.1f}{ratio}")
PY
echo "All copies matched the originals byte for byte." >&2
