#!/usr/bin/env bash
# Downloads and uploads the same file over SFTP with korvo, OpenSSH's sftp
# (batch mode) and curl (sftp://, built on libssh2) against OpenSSH's sshd on
# loopback, several rounds each, and prints per tool and direction the
# median wall time with its minimum and maximum, the median CPU time
# (user+sys), the peak memory and the throughput, with korvo's ratios to each
# peer. Every copy is checked byte for byte.
#
#   bench/sftp_transfer.sh [size in MiB, default 1024] [rounds, default 5]
#
# sshd runs in the foreground with a private configuration and host key on a
# free port of 127.0.0.1 and is stopped at the end; it takes one key, for the
# user running the benchmark (root: sshd needs it). Every tool checks the
# host key against the same known_hosts file and logs on with the same key.
# Scratch space: $BENCH_DIR, about three times the file size; by default
# /dev/shm when it has room, else /var/tmp. The order of the tools turns
# with every round.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
size_mib=${1:-1024}
rounds=${2:-5}
if [[ -z "${BENCH_DIR:-}" ]]; then
  BENCH_DIR=/var/tmp
  free_mib=$(df -m --output=avail /dev/shm 2>/dev/null | tail -n 1 || echo 0)
  ((free_mib > 3 * size_mib + 256)) && BENCH_DIR=/dev/shm
fi
py=/usr/bin/python3

"$root/scripts/setup.sh" openssh-server openssh-client curl time
"$root/scripts/build.sh"
korvo="$root/build/korvo"

work=$(mktemp -d "$BENCH_DIR/korvo-sftp-bench.XXXXXX")
server_pid=
cleanup() {
  if [[ -n "$server_pid" ]]; then
    pkill -KILL -P "$server_pid" 2>/dev/null || true
    kill "$server_pid" 2>/dev/null || true
    wait "$server_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

serve="$work/serve"
home="$work/home"
mkdir -p "$serve/up" "$home/.ssh" "$work/local"
chmod 700 "$home/.ssh"
echo "Making a $size_mib MiB file of random bytes ..." >&2
head -c "$((size_mib * 1024 * 1024))" /dev/urandom > "$serve/big.bin"
cp "$serve/big.bin" "$work/local/source.bin"

ssh-keygen -q -t ed25519 -N '' -f "$work/host_key"
ssh-keygen -q -t ed25519 -N '' -f "$home/.ssh/id_ed25519"
cp "$home/.ssh/id_ed25519.pub" "$work/authorized_keys"
port=$($py -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
echo "[127.0.0.1]:$port $(cut -d' ' -f1,2 "$work/host_key.pub")" > "$home/.ssh/known_hosts"
cat > "$work/sshd_config" <<CONF
ListenAddress 127.0.0.1
Port $port
HostKey $work/host_key
PidFile none
AuthorizedKeysFile $work/authorized_keys
StrictModes no
PermitRootLogin prohibit-password
PasswordAuthentication no
KbdInteractiveAuthentication no
UsePAM no
UseDNS no
Subsystem sftp internal-sftp
LogLevel ERROR
CONF
mkdir -p /run/sshd
/usr/sbin/sshd -D -e -f "$work/sshd_config" 2>"$work/sshd.log" &
server_pid=$!
for _ in $(seq 50); do
  (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && break
  sleep 0.1
done

user=$(id -un)
key="$home/.ssh/id_ed25519"
url="sftp://127.0.0.1:$port"
copy="$work/local/copy.bin"
sftp_options=(-q -b - -P "$port" -i "$key" -o "UserKnownHostsFile=$home/.ssh/known_hosts"
  -o BatchMode=yes "$user@127.0.0.1")
curl_options=(-sS --key "$key" --pubkey "$key.pub" -u "$user:")
# One command line per tool and direction; HOME is the benchmark's own, so
# ~/.ssh/known_hosts and ~/.ssh/id_ed25519 are the ones made above.
download() {
  case $1 in
    korvo) "$korvo" "SET(sftp://127.0.0.1,$port,$user,,,1) LOGON GETFILE($serve/big.bin, $copy)" ;;
    sftp) sftp "${sftp_options[@]}" <<< "get $serve/big.bin $copy" > /dev/null ;;
    curl) curl "${curl_options[@]}" -o "$copy" "$url$serve/big.bin" ;;
  esac
}
upload() {
  case $1 in
    korvo) "$korvo" "SET(sftp://127.0.0.1,$port,$user,,,1) LOGON PUTFILE($serve/up/korvo.bin, $work/local/source.bin)" ;;
    sftp) sftp "${sftp_options[@]}" <<< "put $work/local/source.bin $serve/up/sftp.bin" > /dev/null ;;
    curl) curl "${curl_options[@]}" -T "$work/local/source.bin" "$url$serve/up/curl.bin" ;;
  esac
}

results="$work/results.txt"
: > "$results"
measure() {  # direction tool round
  local out="$work/time.txt" uploaded="$serve/up/$2.bin"
  rm -f "$copy" "$uploaded"
  sync
  HOME="$home" /usr/bin/time -f '%e %U %S %M' -o "$out" bash -c \
    "$(declare -f "$1"); $(declare -p korvo port url copy work serve user key sftp_options curl_options); $1 $2" ||
    { echo "$2 $1 failed in round $3" >&2; exit 1; }
  if [[ $1 == download ]]; then cmp "$serve/big.bin" "$copy"; else cmp "$work/local/source.bin" "$uploaded"; fi
  echo "$1 $2 $(tail -n 1 "$out")" >> "$results"
}

tools=(korvo sftp curl)
for round in $(seq "$rounds"); do
  for i in 0 1 2; do
    tool=${tools[$(((round + i) % 3))]}
    echo "round $round: $tool" >&2
    measure download "$tool" "$round"
    measure upload "$tool" "$round"
  done
done

$py - "$results" "$size_mib" <<'PY'
import statistics, sys
rows = {}
for line in open(sys.argv[1]):
    direction, tool, wall, user, system, rss = line.split()
    rows.setdefault((direction, tool), []).append(
        (float(wall), float(user) + float(system), int(rss)))
size = float(sys.argv[2])
print(f"{'direction':9} {'tool':6} {'wall s (min-max)':>20} {'cpu s':>6} {'peak MiB':>9} {'MiB/s':>6}"
      f"  korvo/peer wall  cpu")
for direction in ("download", "upload"):
    med = {}
    for tool in ("korvo", "sftp", "curl"):
        runs = rows[(direction, tool)]
        walls = [r[0] for r in runs]
        med[tool] = (statistics.median(walls), min(walls), max(walls),
                     statistics.median(r[1] for r in runs),
                     max(r[2] for r in runs) / 1024)
    for tool, (wall, low, high, cpu, rss) in med.items():
        ratio = ""
        if tool != "korvo":
            ratio = f"  {med['korvo'][0] / wall:14.2f}x {med['korvo'][3] / max(cpu, 0.001):5.2f}x"
        spread = f"{wall:.2f} ({low:.2f}-{high:.2f})"
        print(f"{direction:9} {tool:6} {spread:>20} {cpu:6.2f} {rss:9.1f} {size / wall:6.1f}{ratio}")
PY
echo "Scratch space: $BENCH_DIR. All copies matched the original byte for byte." >&2
