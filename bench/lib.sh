# Shared pieces of the benchmark scripts; source it from bash after
# `set -euo pipefail`:
#
#   bench_scratch_dir FACTOR SIZE_MIB   sets BENCH_DIR (unless set) to /dev/shm
#                                       when it has FACTOR x SIZE_MIB free,
#                                       else /var/tmp
#   bench_free_port                     prints a free TCP port of 127.0.0.1
#   bench_start_server NAME COMMAND...  starts a server in the background; it
#                                       (and what it started) is stopped by
#                                       bench_stop_servers: call that from
#                                       the script's exit trap
#   bench_wait_port PORT                waits up to 5 s for 127.0.0.1:PORT
#   bench_vsftpd_conf FILE PORT ROOT WORK
#                                       writes to FILE a vsftpd configuration
#                                       for anonymous logons on
#                                       127.0.0.1:PORT, in the foreground,
#                                       serving ROOT (root's, not writable:
#                                       vsftpd refuses a writable chroot);
#                                       WORK holds its empty folder and log
#   bench_time ROW TOOL COMMAND...      runs COMMAND once under /usr/bin/time
#                                       and appends "ROW TOOL wall user sys
#                                       peak-KiB minor-faults" to
#                                       $BENCH_RESULTS; fails when it fails
#   bench_table REFERENCE PEER...       prints, from $BENCH_RESULTS, one line
#                                       per row and tool: median (min-max) of
#                                       wall and CPU (user+sys) seconds, peak
#                                       memory, and REFERENCE's ratios to the
#                                       faster of the PEERs (by median)
#
# ROW names must not contain blanks.

bench_servers=()

bench_scratch_dir() {
  [[ -n "${BENCH_DIR:-}" ]] && return 0
  local free_mib
  BENCH_DIR=/var/tmp
  free_mib=$(df -m --output=avail /dev/shm 2>/dev/null | tail -n 1 || echo 0)
  if ((free_mib > $1 * $2 + 256)); then BENCH_DIR=/dev/shm; fi
}

bench_free_port() {
  /usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'
}

bench_start_server() {
  local name=$1
  shift
  "$@" &
  bench_servers+=("$!")
  echo "started $name (process $!)" >&2
}

bench_stop_servers() {
  local pid
  for pid in "${bench_servers[@]}"; do
    pkill -KILL -P "$pid" 2>/dev/null || true
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  bench_servers=()
}

bench_wait_port() {
  local _
  for _ in $(seq 50); do
    (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null && return 0
    sleep 0.1
  done
  echo "nothing listens on port $1" >&2
  return 1
}

bench_vsftpd_conf() {
  mkdir -p "$4/empty"
  cat >"$1" <<CONF
listen=YES
listen_ipv6=NO
listen_address=127.0.0.1
listen_port=$2
background=NO
anonymous_enable=YES
no_anon_password=YES
local_enable=NO
write_enable=YES
anon_upload_enable=YES
anon_other_write_enable=YES
anon_umask=022
anon_root=$3
secure_chroot_dir=$4/empty
pasv_enable=YES
connect_from_port_20=NO
seccomp_sandbox=NO
xferlog_enable=NO
dual_log_enable=NO
syslog_enable=NO
max_per_ip=0
max_clients=0
vsftpd_log_file=$4/vsftpd.log
CONF
}

bench_time() {
  local row=$1 tool=$2 out
  shift 2
  out=$(mktemp)
  if ! /usr/bin/time -f '%e %U %S %M %R' -o "$out" "$@" >/dev/null; then
    echo "$tool failed in row $row: $(tail -n 3 "$out")" >&2
    rm -f "$out"
    return 1
  fi
  echo "$row $tool $(tail -n 1 "$out")" >>"$BENCH_RESULTS"
  rm -f "$out"
}

bench_table() {
  /usr/bin/python3 - "$BENCH_RESULTS" "$@" <<'PY'
import statistics, sys
results, reference, peers = sys.argv[1], sys.argv[2], sys.argv[3:]
rows, order = {}, []
for line in open(results):
    row, tool, wall, user, system, rss, faults = line.split()
    if row not in order:
        order.append(row)
    rows.setdefault(row, {}).setdefault(tool, []).append(
        (float(wall), float(user) + float(system), int(rss), int(faults)))
def spread(values):
    return f"{statistics.median(values):.2f} ({min(values):.2f}-{max(values):.2f})"
print(f"{'row':22} {'tool':6} {'wall s':>18} {'cpu s':>18} {'peak MiB':>8} "
      f"{'faults':>7}  {reference}/faster peer: wall cpu")
for row in order:
    tools = rows[row]
    median = {t: (statistics.median(r[0] for r in runs),
                  statistics.median(r[1] for r in runs))
              for t, runs in tools.items()}
    for tool, runs in tools.items():
        ratio = ""
        present = [p for p in peers if p in median]
        if tool == reference and present:
            wall = min(median[p][0] for p in present)
            cpu = min(median[p][1] for p in present)
            ratio = (f"  {median[tool][0] / max(wall, 0.001):.2f}x "
                     f"{median[tool][1] / max(cpu, 0.001):.2f}x")
        print(f"{row:22} {tool:6} {spread([r[0] for r in runs]):>18} "
              f"{spread([r[1] for r in runs]):>18} "
              f"{max(r[2] for r in runs) / 1024:8.1f} "
              f"{int(statistics.median(r[3] for r in runs)):7d}{ratio}")
PY
}
