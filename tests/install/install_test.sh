#!/usr/bin/env bash
# Installs the build in BUILD_DIR into a temporary prefix and checks what
# landed there (the program runs, the manual page renders), then makes the
# .deb with CPack and checks its contents and dependencies.
set -euo pipefail
build=$(realpath "$1")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

cmake --install "$build" --prefix "$work/prefix" >/dev/null
korvo=$work/prefix/bin/korvo
[[ -x $korvo ]] || fail "no program at $korvo"
[[ $("$korvo" --version) =~ ^korvo\ [0-9]+\.[0-9]+\.[0-9]+$ ]] ||
  fail "--version of the installed program"

# The program links QtCore and none of the libraries its modules hold.
needed=$(readelf -d "$korvo" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
grep -q '^libQt6Core\.so' <<<"$needed" || fail "korvo does not link QtCore"
for library in libQt6Network libQt6Gui libQt6Widgets libssl libcrypto \
  libssh2 libzip libdeflate libz; do
  ! grep -q "^$library\.so" <<<"$needed" ||
    fail "korvo itself links $library: $needed"
done

# Each module lies where the installed program looks for it, and a run
# that needs it loads it from there (a LOGON to a closed port still loads
# the transfer clients).
closed_port=$(/usr/bin/python3 -c 'import socket
s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
cd "$work"
echo text >z.txt
while IFS='|' read -r file settings commands; do
  module=$(find "$work/prefix" -name "$file")
  [[ -n $module ]] || fail "no $file installed"
  # The settings are words for env.
  # shellcheck disable=SC2086
  loaded=$(env $settings LD_DEBUG=files "$korvo" \
    "${commands//PORT/$closed_port}" 2>&1 |
    sed -n "s/.*file=\([^ ]*$file\) .*generating link map.*/\1/p" || true)
  [[ -n $loaded && $(realpath "$loaded") == $(realpath "$module") ]] ||
    fail "the installed program does not load $module (loaded: $loaded)"
done <<'RUNS'
korvo-window.so|QT_QPA_PLATFORM=offscreen KORVO_VIEW=window|SHOWSTATUS
korvo-transfer.so|KORVO_VIEW=none|SET(127.0.0.1,PORT,user,pw,,1) LOGON
korvo-zip.so|KORVO_VIEW=none|ZIPIT(z.zip, z.txt, NEW)
RUNS

page=$work/prefix/share/man/man1/korvo.1
[[ -f $page ]] || fail "no manual page at $page"
warnings=$(groff -man -ww -z "$page" 2>&1)
[[ -z $warnings ]] || fail "groff warns: $warnings"
rendered=$(MANPAGER=cat MANWIDTH=80 man -l "$page" 2>/dev/null)
for part in 'KORVO(1)' NAME SYNOPSIS KORVO_LOG NETRC 'EXIT STATUS' '@FILE'; do
  grep -qF -- "$part" <<<"$rendered" || fail "the rendered page lacks $part"
done

cpack --config "$build/CPackConfig.cmake" -B "$work/deb" >/dev/null
debs=("$work"/deb/korvo_*.deb)
[[ -f ${debs[0]} ]] || fail "cpack made no .deb"
contents=$(dpkg-deb -c "${debs[0]}")
grep -q ' \./usr/bin/korvo$' <<<"$contents" || fail ".deb lacks usr/bin/korvo"
grep -q ' \./usr/share/man/man1/korvo.1' <<<"$contents" ||
  fail ".deb lacks the manual page"
for file in korvo-window.so korvo-transfer.so korvo-zip.so; do
  grep -q " \./usr/lib/.*korvo/$file\$" <<<"$contents" || fail ".deb lacks $file"
done
depends=$(dpkg-deb -f "${debs[0]}" Depends)
for library in libqt6core6 libqt6network6 libqt6widgets6 libzip4 libssh2-1 \
  libdeflate0; do
  grep -q "$library" <<<"$depends" || fail "Depends lacks $library: $depends"
done
echo "installed, rendered and packaged"
