#!/usr/bin/env bash
# Draws the status window in the middle of a download and saves it as
# docs/status-window.png. Needs no display: the window is drawn offscreen.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh"
"$root/scripts/build.sh"
mkdir -p "$root/docs"
QT_QPA_PLATFORM=offscreen "$root/build/tests/app/views/status_window_screenshot" \
  "$root/docs/status-window.png"
echo "wrote docs/status-window.png" >&2
