#!/usr/bin/env bash
# `make install` checked on a build folder: installed into a temporary
# DESTDIR with the default prefix, the files are where a Linux desktop looks
# for them and valid (desktop-file-validate, the icons' sizes, the manual
# page naming every option of --help, each variable and each config file),
# and the installed program runs with the build folder out of its reach
# (a private mount namespace hides it).
#
#   install_test.sh <build folder> <source folder>
set -euo pipefail
build=$1
source=$2
dest=$(mktemp -d /tmp/kestrel-install-XXXXXX)
trap 'rm -rf "$dest"' EXIT
prefix=/usr/local
fail() { echo "install_test: $*" >&2; exit 1; }

DESTDIR="$dest" cmake --install "$build" --prefix "$prefix" >"$dest.log" 2>&1 || { cat "$dest.log"; fail "cmake --install failed"; }
rm -f "$dest.log"
root="$dest$prefix"

# The program, its link and its library.
[ -x "$root/lib/kestrel/kestrel" ] || fail "no program in lib/kestrel"
[ -L "$root/bin/kestrel" ] || fail "bin/kestrel is not a link"
[ "$(readlink "$root/bin/kestrel")" = "../lib/kestrel/kestrel" ] || fail "bin/kestrel points elsewhere"
[ -f "$root/lib/kestrel/libtq_ez.so" ] || fail "no libtq_ez.so beside the program"
[ -f "$root/lib/kestrel/privacy.md" ] || fail "no privacy statement beside the program"
runpath=$(readelf -d "$root/lib/kestrel/kestrel" | grep -E 'RUNPATH|RPATH' || true)
case "$runpath" in
  *"[\$ORIGIN]"*) ;;
  *) fail "the program's run path is not its own folder: $runpath" ;;
esac

# The desktop entry.
desktop="$root/share/applications/kestrel.desktop"
[ -f "$desktop" ] || fail "no desktop entry"
desktop-file-validate "$desktop" || fail "desktop-file-validate refused the entry"
grep -qx 'Exec=kestrel' "$desktop" || fail "Exec is not the bare program"
grep -q '^Categories=' "$desktop" || fail "no Categories"
grep -qx 'Icon=kestrel' "$desktop" || fail "Icon is not the theme's kestrel"
if grep -q '%[uUfF]' "$desktop"; then fail "Exec takes an argument"; fi

# The icons, one per size, each a PNG of that size.
for n in 16 24 32 48 64 128 256; do
  icon="$root/share/icons/hicolor/${n}x${n}/apps/kestrel.png"
  [ -f "$icon" ] || fail "no ${n}x${n} icon"
  size=$(identify -format '%wx%h' "$icon") || fail "the ${n}x${n} icon is not a picture"
  [ "$size" = "${n}x${n}" ] || fail "the ${n}x${n} icon is $size"
done

# The manual page: every option --help lists, the variables, the files.
page="$root/share/man/man1/kestrel.1"
[ -f "$page" ] || fail "no manual page"
text=$(MANWIDTH=1000 man -P cat -l "$page" 2>/dev/null) || fail "the manual page does not format"
# grep finding nothing must reach the check below, not end the script.
help=$("$build/kestrel" --help) || fail "kestrel --help failed"
options=$(grep -oE '^  (/[A-Z]+:?|-[a-z]+=|--?[a-z]+)' <<<"$help" | sed 's/^  //' || true)
[ -n "$options" ] || fail "--help lists no options"
for o in $options /LOOPBACK /FULL -h --help --version DISPLAY KESTREL_TRACE KESTREL_LOCATOR_LOOPBACK_PORT \
         KESTREL_CAMERA_SOURCE XDG_CONFIG_HOME XDG_CACHE_HOME XDG_RUNTIME_DIR \
         mysystems.dat passcode.dat servers.txt hotwords.txt; do
  grep -qF -- "$o" <<<"$text" || fail "the manual page does not name $o"
done

# The installed program with the build folder hidden: it runs, and it
# loads its library from its own folder.
hide=$(cd "$build" && pwd)
out=$(unshare -rm bash -c 'mount -t tmpfs none "$1" && "$2" --version && LD_TRACE_LOADED_OBJECTS=1 "$2"' \
        run "$hide" "$root/bin/kestrel") || fail "the installed program did not run without the build folder: $out"
grep -q '^kestrel ' <<<"$out" || fail "no version line: $out"
grep -qF "$root/lib/kestrel/libtq_ez.so" <<<"$out" || fail "libtq_ez.so not taken from the program's folder: $out"
echo "install_test: installed and checked under $root"
