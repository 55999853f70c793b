#!/usr/bin/env bash
# Installs the build in BUILD_DIR into a temporary prefix and checks what
# landed there (the program runs, the manual page renders), then makes the
# .deb with CPack and checks its contents and dependencies.
set -euo pipefail
build=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

cmake --install "$build" --prefix "$work/prefix" >/dev/null
korvo=$work/prefix/bin/korvo
[[ -x $korvo ]] || fail "no program at $korvo"
[[ $("$korvo" --version) =~ ^korvo\ [0-9]+\.[0-9]+\.[0-9]+$ ]] ||
  fail "--version of the installed program"

# The window module lies where the installed program looks for it, and a
# run that asks for a window loads it from there.
module=$(find "$work/prefix" -name korvo-window.so)
[[ -n $module ]] || fail "no window module installed"
loaded=$(QT_QPA_PLATFORM=offscreen KORVO_VIEW=window LD_DEBUG=files \
  "$korvo" SHOWSTATUS 2>&1 |
  sed -n 's/.*file=\([^ ]*korvo-window\.so\) .*generating link map.*/\1/p')
[[ -n $loaded && $(realpath "$loaded") == $(realpath "$module") ]] ||
  fail "the installed program does not load $module (loaded: $loaded)"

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
grep -q ' \./usr/lib/.*korvo/korvo-window\.so$' <<<"$contents" ||
  fail ".deb lacks the window module"
depends=$(dpkg-deb -f "${debs[0]}" Depends)
for library in libqt6core6 libqt6network6 libqt6widgets6 libzip4; do
  grep -q "$library" <<<"$depends" || fail "Depends lacks $library: $depends"
done
echo "installed, rendered and packaged"
