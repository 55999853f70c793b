#!/usr/bin/env bash
# Downloads and uploads the same file over SFTP with korvo, OpenSSH's sftp
# (batch mode) and curl (sftp://, built on libssh2) against OpenSSH's sshd on
# loopback, several rounds each, and prints per tool and direction the
# median wall time with its minimum and maximum, the median CPU time
# (user+sys), the peak memory and the throughput, with korvo's ratios to each
# peer (measuring and table from bench/lib.sh). Every copy is checked byte
# for byte.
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
source "$root/bench/lib.sh"
size_mib=${1:-1024}
rounds=${2:-5}
bench_scratch_dir 3 "$size_mib"

"$root/scripts/setup.sh" openssh-server openssh-client curl time
"$root/scripts/build.sh"
korvo="$root/build/korvo"

work=$(mktemp -d "$BENCH_DIR/korvo-sftp-bench.XXXXXX")
cleanup() {
  bench_stop_servers
  rm -rf "$work"
}
trap cleanup EXIT
BENCH_RESULTS="$work/results.txt"
: >"$BENCH_RESULTS"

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
port=$(bench_free_port)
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
bench_start_server sshd /usr/sbin/sshd -D -e -f "$work/sshd_config" -E "$work/sshd.log"
bench_wait_port "$port"

user=$(id -un)
key="$home/.ssh/id_ed25519"
url="sftp://127.0.0.1:$port"
copy="$work/local/copy.bin"
sftp_options=(-q -b - -P "$port" -i "$key" -o "UserKnownHostsFile=$home/.ssh/known_hosts"
  -o BatchMode=yes "$user@127.0.0.1")
curl_options=(-sS --key "$key" --pubkey "$key.pub" -u "$user:")
# One command per tool and direction; HOME is the benchmark's own, so
# ~/.ssh/known_hosts and ~/.ssh/id_ed25519 are the ones made above.
download() {  # tool
  case $1 in
    korvo) bench_time download korvo "$korvo" "SET(sftp://127.0.0.1,$port,$user,,,1) LOGON GETFILE($serve/big.bin, $copy)" ;;
    sftp) bench_time download sftp sftp "${sftp_options[@]}" <<<"get $serve/big.bin $copy" ;;
    curl) bench_time download curl curl "${curl_options[@]}" -o "$copy" "$url$serve/big.bin" ;;
  esac
  cmp "$serve/big.bin" "$copy"
}
upload() {  # tool
  case $1 in
    korvo) bench_time upload korvo "$korvo" "SET(sftp://127.0.0.1,$port,$user,,,1) LOGON PUTFILE($serve/up/korvo.bin, $work/local/source.bin)" ;;
    sftp) bench_time upload sftp sftp "${sftp_options[@]}" <<<"put $work/local/source.bin $serve/up/sftp.bin" ;;
    curl) bench_time upload curl curl "${curl_options[@]}" -T "$work/local/source.bin" "$url$serve/up/curl.bin" ;;
  esac
  cmp "$work/local/source.bin" "$serve/up/$1.bin"
}

export HOME="$home"
tools=(korvo sftp curl)
for round in $(seq "$rounds"); do
  for i in 0 1 2; do
    tool=${tools[$(((round + i) % 3))]}
    echo "round $round: $tool" >&2
    rm -f "$copy" "$serve/up/$tool.bin"
    sync
    download "$tool"
    upload "$tool"
  done
done

echo "SFTP, $size_mib MiB, $rounds rounds: median (min-max)"
bench_table korvo sftp curl
echo "Scratch space: $BENCH_DIR. All copies matched the original byte for byte." >&2
