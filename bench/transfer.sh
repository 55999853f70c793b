#!/usr/bin/env bash
# Downloads and uploads the same file with korvo, curl and lftp against a
# fast FTP server (vsftpd) on loopback, several rounds each, and prints the
# median wall time, CPU time (user+sys), peak memory and throughput of each,
# with korvo's ratios to each peer. Every copy is checked byte for byte.
#
#   bench/transfer.sh [size in MiB, default 1024] [rounds, default 3] [plain|tls]
#
# Then runs the SFTP benchmark (bench/sftp_transfer.sh) with the same size
# and rounds; KORVO_BENCH_SFTP=0 leaves it out.
#
# vsftpd runs in the foreground with a private configuration on a free port
# and is stopped at the end; it serves anonymous logons only, on 127.0.0.1.
# With "tls" it requires TLS for logons and data, and a resumed TLS session on
# every data connection, with a certificate from a throw-away authority that
# every tool is told to trust: korvo (ftpes:// with KORVO_CA_FILE), curl
# (--ssl-reqd --cacert) and lftp (ftp:ssl-force, ftp:ssl-protect-data).
# Needs root (vsftpd confines anonymous sessions with chroot). Scratch space:
# $BENCH_DIR, about four times the file size; by default /dev/shm when it has
# room, so that the figures show the transfer rather than the disk, else
# /var/tmp. The order of the tools turns with every round.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
size_mib=${1:-1024}
rounds=${2:-3}
mode=${3:-plain}
[[ $mode == plain || $mode == tls ]] || { echo "mode is plain or tls" >&2; exit 2; }
if [[ -z "${BENCH_DIR:-}" ]]; then
  BENCH_DIR=/var/tmp
  free_mib=$(df -m --output=avail /dev/shm 2>/dev/null | tail -n 1 || echo 0)
  ((free_mib > 4 * size_mib + 256)) && BENCH_DIR=/dev/shm
fi
py=/usr/bin/python3

"$root/scripts/setup.sh" vsftpd curl lftp time
"$root/scripts/build.sh"
korvo="$root/build/korvo"

work=$(mktemp -d "$BENCH_DIR/korvo-bench.XXXXXX")
server_pid=
cleanup() {
  if [[ -n "$server_pid" ]]; then
    kill "$server_pid" 2>/dev/null || true
    wait "$server_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

# The served tree: the root belongs to root and is not writable (vsftpd
# refuses a writable chroot); uploads go to up/, which the ftp user owns.
serve="$work/serve"
mkdir -p "$serve/up" "$work/empty" "$work/local"
chown ftp: "$serve/up"
echo "Making a $size_mib MiB file of random bytes ..." >&2
head -c "$((size_mib * 1024 * 1024))" /dev/urandom > "$serve/big.bin"
cp "$serve/big.bin" "$work/local/source.bin"

port=$($py -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
cat > "$work/vsftpd.conf" <<CONF
listen=YES
listen_ipv6=NO
listen_address=127.0.0.1
listen_port=$port
background=NO
anonymous_enable=YES
no_anon_password=YES
local_enable=NO
write_enable=YES
anon_upload_enable=YES
anon_other_write_enable=YES
anon_umask=022
anon_root=$serve
secure_chroot_dir=$work/empty
pasv_enable=YES
connect_from_port_20=NO
seccomp_sandbox=NO
xferlog_enable=NO
dual_log_enable=NO
syslog_enable=NO
vsftpd_log_file=$work/vsftpd.log
CONF
ca=
if [[ $mode == tls ]]; then
  mkdir "$work/certs"
  "$root/tests/support/make_test_certificates.sh" "$work/certs"
  ca="$work/certs/ca.pem"
  cat >> "$work/vsftpd.conf" <<CONF
ssl_enable=YES
allow_anon_ssl=YES
force_anon_logins_ssl=YES
force_anon_data_ssl=YES
require_ssl_reuse=YES
ssl_ciphers=HIGH
rsa_cert_file=$work/certs/server.pem
rsa_private_key_file=$work/certs/server.key
CONF
fi
/usr/sbin/vsftpd "$work/vsftpd.conf" &
server_pid=$!
for _ in $(seq 50); do
  (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && break
  sleep 0.1
done

url="ftp://127.0.0.1:$port"
copy="$work/local/copy.bin"
host=127.0.0.1
curl_tls=()
lftp_tls=
if [[ $mode == tls ]]; then
  host=ftpes://127.0.0.1
  curl_tls=(--ssl-reqd --cacert "$ca")
  lftp_tls="set ssl:ca-file $ca; set ftp:ssl-force true; set ftp:ssl-protect-data true; set ftp:ssl-allow-anonymous true;"
fi
# One command line per tool and direction; {copy} is the local file written.
download() {
  case $1 in
    korvo) KORVO_CA_FILE=$ca "$korvo" "SET($host,$port,anonymous,bench@localhost,,1) LOGON GETFILE(big.bin, $copy)" ;;
    curl) curl -sS "${curl_tls[@]}" -o "$copy" "$url/big.bin" ;;
    lftp) lftp -c "$lftp_tls set xfer:clobber on; open -p $port 127.0.0.1; get big.bin -o $copy" ;;
  esac
}
upload() {
  case $1 in
    korvo) KORVO_CA_FILE=$ca "$korvo" "SET($host,$port,anonymous,bench@localhost,,1) LOGON PUTFILE(up/korvo.bin, $work/local/source.bin)" ;;
    curl) curl -sS "${curl_tls[@]}" -T "$work/local/source.bin" "$url/up/curl.bin" ;;
    lftp) lftp -c "$lftp_tls open -p $port 127.0.0.1; put $work/local/source.bin -o up/lftp.bin" ;;
  esac
}

results="$work/results.txt"
: > "$results"
measure() {  # direction tool round
  local out="$work/time.txt" uploaded="$serve/up/$2.bin"
  rm -f "$copy" "$uploaded"
  sync
  /usr/bin/time -f '%e %U %S %M' -o "$out" bash -c "$(declare -f "$1"); $(declare -p korvo port url copy work ca host curl_tls lftp_tls); $1 $2" ||
    { echo "$2 $1 failed in round $3" >&2; exit 1; }
  if [[ $1 == download ]]; then cmp "$serve/big.bin" "$copy"; else cmp "$work/local/source.bin" "$uploaded"; fi
  echo "$1 $2 $(tail -n 1 "$out")" >> "$results"
}

tools=(korvo curl lftp)
for round in $(seq "$rounds"); do
  for i in 0 1 2; do
    tool=${tools[$(((round + i) % 3))]}
    echo "round $round: $tool" >&2
    measure download "$tool" "$round"
    measure upload "$tool" "$round"
  done
done

$py - "$results" "$size_mib" "$mode" "$rounds" <<'PY'
import statistics, sys
rows = {}
for line in open(sys.argv[1]):
    direction, tool, wall, user, system, rss = line.split()
    rows.setdefault((direction, tool), []).append(
        (float(wall), float(user) + float(system), int(rss)))
size = float(sys.argv[2])
print(f"{sys.argv[3]} FTP, {sys.argv[2]} MiB, {sys.argv[4]} rounds: median (min-max)")
print(f"{'direction':9} {'tool':6} {'wall s':>17} {'cpu s':>17} {'peak MiB':>9} {'MiB/s':>7}"
      f"  korvo/peer wall  cpu")
def spread(values):
    return f"{statistics.median(values):5.2f} ({min(values):4.2f}-{max(values):4.2f})"
for direction in ("download", "upload"):
    med = {}
    for tool in ("korvo", "curl", "lftp"):
        runs = rows[(direction, tool)]
        walls = [r[0] for r in runs]
        cpus = [r[1] for r in runs]
        med[tool] = (statistics.median(walls), statistics.median(cpus),
                     max(r[2] for r in runs) / 1024, spread(walls), spread(cpus))
    for tool, (wall, cpu, rss, walls, cpus) in med.items():
        ratio = ""
        if tool != "korvo":
            ratio = f"  {med['korvo'][0] / wall:14.2f}x {med['korvo'][1] / max(cpu, 0.001):5.2f}x"
        print(f"{direction:9} {tool:6} {walls:>17} {cpus:>17} {rss:9.1f} {size / wall:7.1f}{ratio}")
PY
echo "Scratch space: $BENCH_DIR. All copies matched the original byte for byte." >&2
if [[ "${KORVO_BENCH_SFTP:-1}" != 0 ]]; then
  "$root/bench/sftp_transfer.sh" "$size_mib" "$rounds"
fi
