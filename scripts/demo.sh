#!/usr/bin/env bash
# A short batch of what korvo can do, run from a scratch directory.
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
printf 'echo "follow-up ran with: $*" > follow-up.txt\n' > follow-up.bat
"$root/build/korvo" 'SHOWSTATUS(korvo demo) IGNOREIFERROR NOSUCHCOMMAND RUNNEXT(follow-up.bat one two)'
code=$?
sleep 0.5
echo "demo: ran an ignored unknown command and a follow-up script ($(cat follow-up.txt 2>/dev/null || echo 'no output')); exit code $code"
exit $code
