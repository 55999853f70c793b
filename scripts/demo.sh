#!/usr/bin/env bash
# A short batch of what korvo can do, run from a scratch directory against a
# throw-away FTP server on loopback, which is stopped at the end.
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d)
server_pid=
cleanup() {
  if [[ -n "$server_pid" ]]; then
    kill "$server_pid" 2>/dev/null || true
    wait "$server_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT
mkdir -p "$work/served" "$work/local"
cd "$work/local"

exec 3< <(exec /usr/bin/python3 "$root/tests/support/ftp_server.py" "$work/served")
server_pid=$!
read -r -t 15 port <&3 || { echo "demo: the FTP server did not start"; exit 1; }

head -c 100000 /dev/urandom > report.bin
"$root/build/korvo" "SHOWSTATUS(korvo demo) SET(127.0.0.1,$port,user,secret,,1) LOGON \
MAKEDIR(outbox) CHANGEDIR(outbox) PUTFILE(report.bin, report.bin) \
GETFILE(report.bin, report-copy.bin) RENAMEFILE(report.bin, report-sent.bin) \
FILEEXISTS(report-sent.bin) ZIPIT(copies.zip, report-copy.bin, NEW) UNZIP(copies.zip, unpacked)"
code=$?
same="differs from"
cmp -s report.bin report-copy.bin 2>/dev/null && same="matches"
unpacked="did not come back"
cmp -s report.bin unpacked/report-copy.bin 2>/dev/null && unpacked="came back intact"
echo "demo: against a loopback FTP server: logged on, made and entered outbox/, uploaded report.bin, downloaded it back (the copy $same the original), renamed it and tested that it exists, zipped the copy and extracted it (it $unpacked); exit code $code"
exit $code
