#!/usr/bin/env bash
# Downloads and uploads the same file with korvo, curl and lftp against FTP
# servers on loopback, several rounds each, and prints per row and tool the
# median wall time and CPU time (user+sys) with their minimum and maximum,
# the peak memory and the minor page faults, with korvo's ratios to the
# faster peer. Every copy is checked byte for byte.
#
#   bench/transfer.sh [size in MiB, default 1024] [rounds, default 5] [servers]
#
# servers: any of vsftpd, pure-ftpd (plain FTP) and vsftpd-tls (vsftpd
# requiring TLS), blank-separated; default all three. "plain" stands for
# "vsftpd pure-ftpd", "tls" for "vsftpd-tls".
#
# Then runs the batch of small files (bench/small_files.sh: 40 files of
# 20 KiB up and down, the same rounds; KORVO_BENCH_SMALL=0 leaves it out)
# and the SFTP benchmark (bench/sftp_transfer.sh) with the same size and
# rounds (KORVO_BENCH_SFTP=0 leaves it out).
#
# Every server runs in the foreground with a private configuration on a free
# port of 127.0.0.1 and is stopped at the end; one server runs at a time.
# vsftpd serves anonymous logons. pure-ftpd conflicts with vsftpd as a
# Debian package, so it is not installed: `apt-get download` fetches it once
# into /var/cache/korvo-bench/pure-ftpd and `dpkg -x` unpacks it there; it
# serves one virtual user (bench/bench) from the same tree. With TLS,
# vsftpd requires TLS for logons and data, and a resumed TLS session on every
# data connection, with a certificate from a throw-away authority that
# every tool is told to trust: korvo (ftpes:// with KORVO_CA_FILE), curl
# (--ssl-reqd --cacert) and lftp (ftp:ssl-force, ftp:ssl-protect-data).
# Needs root (vsftpd confines anonymous sessions with chroot). Scratch space:
# $BENCH_DIR, about four times the file size; by default /dev/shm when it has
# room, so that the figures show the transfer rather than the disk, else
# /var/tmp. The order of the tools turns with every round.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
source "$root/bench/lib.sh"
size_mib=${1:-1024}
rounds=${2:-5}
servers=${3:-vsftpd pure-ftpd vsftpd-tls}
servers=${servers/plain/vsftpd pure-ftpd}
servers=${servers/#tls/vsftpd-tls}
for server in $servers; do
  [[ $server =~ ^(vsftpd|pure-ftpd|vsftpd-tls)$ ]] ||
    { echo "unknown server: $server" >&2; exit 2; }
done
bench_scratch_dir 4 "$size_mib"

"$root/scripts/setup.sh" vsftpd curl lftp time openssl
"$root/scripts/build.sh"
korvo="$root/build/korvo"

work=$(mktemp -d "$BENCH_DIR/korvo-bench.XXXXXX")
cleanup() {
  bench_stop_servers
  rm -rf "$work"
}
trap cleanup EXIT
BENCH_RESULTS="$work/results.txt"
: >"$BENCH_RESULTS"

# The served tree: the root belongs to root and is not writable (vsftpd
# refuses a writable chroot); uploads go to up/, which the ftp user owns.
serve="$work/serve"
mkdir -p "$serve/up" "$work/local" "$work/certs"
chown ftp: "$serve/up"
echo "Making a $size_mib MiB file of random bytes ..." >&2
head -c "$((size_mib * 1024 * 1024))" /dev/urandom >"$serve/big.bin"
cp "$serve/big.bin" "$work/local/source.bin"
"$root/tests/support/make_test_certificates.sh" "$work/certs" >/dev/null
ca="$work/certs/ca.pem"
copy="$work/local/copy.bin"

start_vsftpd() {  # port tls
  bench_vsftpd_conf "$work/vsftpd.conf" "$1" "$serve" "$work"
  if [[ $2 == tls ]]; then
    cat >>"$work/vsftpd.conf" <<CONF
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
  bench_start_server vsftpd /usr/sbin/vsftpd "$work/vsftpd.conf"
}

# pure-ftpd from the unpacked package; the virtual user bench (password
# bench) maps to the ftp account and is confined to the served tree. Its
# password is stored as a SHA-512 crypt hash: pure-pw's own default
# (argon2id, 255 passes) makes every logon cost the server seconds, which
# would show in every tool's figures instead of the transfer.
start_pure_ftpd() {  # port
  local cache=/var/cache/korvo-bench/pure-ftpd
  if [[ ! -x $cache/root/usr/sbin/pure-ftpd ]]; then
    mkdir -p "$cache"
    (cd "$cache" && apt-get download -q pure-ftpd pure-ftpd-common >&2 &&
      for deb in ./*.deb; do dpkg -x "$deb" root; done)
  fi
  printf 'bench\nbench\n' | "$cache/root/usr/bin/pure-pw" useradd bench -u ftp \
    -d "$serve" -f "$work/pureftpd.passwd" >/dev/null
  local hash
  hash=$(openssl passwd -6 bench)
  sed -i "s|^bench:[^:]*:|bench:$hash:|" "$work/pureftpd.passwd"
  "$cache/root/usr/bin/pure-pw" mkdb "$work/pureftpd.pdb" \
    -f "$work/pureftpd.passwd" >/dev/null
  bench_start_server pure-ftpd "$cache/root/usr/sbin/pure-ftpd" \
    -S "127.0.0.1,$1" -l "puredb:$work/pureftpd.pdb" -E -A -H -u 1 \
    -O "clf:$work/pure-ftpd.log"
}

# One command per tool and direction, for the server being measured.
user=anonymous password=bench@localhost host=127.0.0.1 url= port=
curl_tls=() lftp_tls=
korvo_set() { echo "SET($host,$port,$user,$password,,1,,,1) LOGON"; }
download() {  # row tool
  case $2 in
    korvo) bench_time "$1" korvo env KORVO_CA_FILE="$ca" "$korvo" "$(korvo_set) GETFILE(big.bin, $copy)" ;;
    curl) bench_time "$1" curl curl -sS "${curl_tls[@]}" -u "$user:$password" -o "$copy" "$url/big.bin" ;;
    lftp) bench_time "$1" lftp lftp -c "$lftp_tls set xfer:clobber on; open -u $user,$password -p $port 127.0.0.1; get big.bin -o $copy" ;;
  esac
  cmp "$serve/big.bin" "$copy"
}
upload() {  # row tool
  case $2 in
    korvo) bench_time "$1" korvo env KORVO_CA_FILE="$ca" "$korvo" "$(korvo_set) PUTFILE(up/korvo.bin, $work/local/source.bin)" ;;
    curl) bench_time "$1" curl curl -sS "${curl_tls[@]}" -u "$user:$password" -T "$work/local/source.bin" "$url/up/curl.bin" ;;
    lftp) bench_time "$1" lftp lftp -c "$lftp_tls open -u $user,$password -p $port 127.0.0.1; put $work/local/source.bin -o up/lftp.bin" ;;
  esac
  cmp "$work/local/source.bin" "$serve/up/$2.bin"
}

measure_server() {  # server
  port=$(bench_free_port)
  url="ftp://127.0.0.1:$port" host=127.0.0.1 curl_tls=() lftp_tls=
  user=anonymous password=bench@localhost
  case $1 in
    vsftpd) start_vsftpd "$port" plain ;;
    vsftpd-tls)
      start_vsftpd "$port" tls
      host=ftpes://127.0.0.1
      curl_tls=(--ssl-reqd --cacert "$ca")
      lftp_tls="set ssl:ca-file $ca; set ftp:ssl-force true; set ftp:ssl-protect-data true; set ftp:ssl-allow-anonymous true;"
      ;;
    pure-ftpd)
      start_pure_ftpd "$port"
      user=bench password=bench
      ;;
  esac
  bench_wait_port "$port"
  local tools=(korvo curl lftp) round i tool
  for round in $(seq "$rounds"); do
    for i in 0 1 2; do
      tool=${tools[$(((round + i) % 3))]}
      echo "$1, round $round: $tool" >&2
      rm -f "$copy" "$serve/up/$tool.bin"
      sync
      download "$1-download" "$tool"
      upload "$1-upload" "$tool"
    done
  done
  bench_stop_servers
}

for server in $servers; do measure_server "$server"; done
echo "FTP, $size_mib MiB, $rounds rounds: median (min-max); korvo headless, passive mode"
bench_table korvo curl lftp
echo "Scratch space: $BENCH_DIR. All copies matched the original byte for byte." >&2
if [[ "${KORVO_BENCH_SMALL:-1}" != 0 ]]; then
  "$root/bench/small_files.sh" 40 20 "$rounds"
fi
if [[ "${KORVO_BENCH_SFTP:-1}" != 0 ]]; then
  "$root/bench/sftp_transfer.sh" "$size_mib" "$rounds"
fi
