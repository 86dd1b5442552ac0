#!/usr/bin/env bash
# Installs the build into a temporary prefix and runs what was installed: zevpack
# and its manual page. Then makes the Debian package and looks inside it, without
# installing it anywhere.
# Usage: install_test.sh BUILD_DIR VERSION SOURCE_DIR
set -euo pipefail

build="$(cd "$1" && pwd)"
version="$2"
source_dir="$3"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

fail() {
  echo "install test: $*" >&2
  exit 1
}

prefix="$work/prefix"
cmake --install "$build" --prefix "$prefix" >"$work/install.log"

[ -x "$prefix/bin/zevpack" ] || fail "no executable $prefix/bin/zevpack"
shown="$("$prefix/bin/zevpack" --version)"
[ "$shown" = "zevpack $version" ] || fail "the installed zevpack says \"$shown\", not \"zevpack $version\""

page="$prefix/share/man/man1/zevpack.1"
[ -f "$page" ] || fail "no manual page $page"
# The page's version is written in at build time from the project's.
grep -q "^\.TH ZEVPACK 1 .* \"zevpack $version\"" "$page" ||
  fail "the manual page's .TH line does not name zevpack $version: $(grep '^\.TH' "$page")"
manual="$(MANWIDTH=80 man -P cat -l "$page" 2>"$work/man.err")"
[ ! -s "$work/man.err" ] || fail "man warns about the page: $(cat "$work/man.err")"
for heading in NAME SYNOPSIS COMMANDS LOGOS NAMES "EXIT STATUS" EXAMPLES; do
  grep -q "^$heading" <<<"$manual" || fail "the manual page has no section $heading"
done
found="$(MANPATH="$prefix/share/man" man -w zevpack)"
[ "$found" = "$page" ] || fail "man finds \"$found\" for zevpack, not $page"

(cd "$work" && cpack --config "$build/CPackConfig.cmake" -B "$work/deb" >"$work/cpack.log" 2>&1) ||
  fail "cpack failed: $(cat "$work/cpack.log")"
debs=("$work"/deb/*.deb)
[ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || fail "cpack made no single .deb: ${debs[*]}"
deb="${debs[0]}"

contents="$(dpkg-deb -c "$deb")"
for file in ./usr/bin/zevpack ./usr/share/man/man1/zevpack.1 ./usr/share/doc/zevpack/copyright; do
  grep -q " $file\$" <<<"$contents" || fail "the package lacks $file: $contents"
done
! grep -qE ' \./usr/(lib|include)/|zevstub|_tests' <<<"$contents" || fail "the package holds more than zevpack: $contents"

mkdir "$work/unpacked"
dpkg-deb -x "$deb" "$work/unpacked"
copyright="$work/unpacked/usr/share/doc/zevpack/copyright"
head -n 1 "$copyright" | grep -q '^Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/$' ||
  fail "the copyright file is not in Debian's machine-readable format: $(head -n 1 "$copyright")"
grep -q '^License: Zlib$' "$copyright" || fail "the copyright file names no zlib licence"
# The licence's text, as the copyright file indents it, is LICENSE's.
diff <(sed -n '/^License: /,$p' "$copyright" | tail -n +2 | sed 's/^ //; s/^\.$//') "$source_dir/LICENSE" >"$work/license.diff" ||
  fail "the copyright file's licence text differs from LICENSE: $(cat "$work/license.diff")"
grep -q "^## $version\$" "$source_dir/CHANGELOG.md" || fail "CHANGELOG.md has no heading \"## $version\""

info="$(dpkg-deb -I "$deb")"
for field in "Package: zevpack" "Version: $version" "Architecture: amd64" "Maintainer: " "Description: "; do
  grep -q "^ $field" <<<"$info" || fail "the package's control lacks \"$field\": $info"
done
depends="$(grep '^ Depends: ' <<<"$info" || true)"
for library in libc6 libansilove1 libdeflate0 zlib1g; do
  grep -q "$library" <<<"$depends" || fail "the package does not depend on $library: $depends"
done
echo "install test: $deb holds zevpack $version"
