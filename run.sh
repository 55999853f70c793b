#!/usr/bin/env bash
# Installs what is missing, builds korvo when it is missing or stale, and runs
# it with the given command text, passing its exit code through. With no
# command text it runs a short demo batch.
set -euo pipefail
root=$(cd "$(dirname "$0")" && pwd)
"$root/scripts/setup.sh"
"$root/scripts/build.sh"
if [[ $# -gt 0 ]]; then
  exec "$root/build/korvo" "$@"
fi
exec "$root/scripts/demo.sh"
