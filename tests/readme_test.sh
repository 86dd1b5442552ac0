#!/usr/bin/env bash
# Runs the shell blocks of README.md in a fresh copy of what they use, a git
# checkout of its own, in order, each from the directory its marker names, so the
# README cannot drift from what the tools do; then the checkout must be as the
# blocks found it. Every ```sh block carries a marker on the line before it:
#   <!-- README test: run in DIR -->      run it from DIR of the copy, or of HOME for ~/DIR
#   <!-- README test: skip (REASON) -->   it starts something interactive
# Usage: readme_test.sh SOURCE_DIR ZEVPACK
set -euo pipefail

source_dir="$(cd "$1" && pwd)"
zevpack="$2"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

fail() {
  echo "README test: $*" >&2
  exit 1
}

checkout="$work/checkout"
home="$work/home"
mkdir -p "$checkout/build" "$work/tmp" "$home"
cp "$source_dir/README.md" "$checkout/"
cp -R "$source_dir/examples" "$checkout/"
cp "$zevpack" "$checkout/build/zevpack"
git -C "$checkout" init -q
git -C "$checkout" add -A
git -C "$checkout" -c user.name=readme -c user.email=readme@test -c commit.gpgsign=false commit -qm "as the blocks find it"

# One file per block to run, named by its number and holding its directory on the first line.
awk -v out="$work/block" '
  /^<!-- README test: / { marker = $0; marked = NR; next }
  /^```sh$/ {
    if (marked != NR - 1) { printf "line %d: a shell block without a README test marker\n", NR > "/dev/stderr"; bad = 1 }
    inblock = 1; ++count; run = marker ~ /: run in /
    if (run) {
      dir = marker; sub(/.*: run in /, "", dir); sub(/ -->$/, "", dir)
      file = sprintf("%s-%02d", out, count); printf "%s\n", dir > file
    }
    next
  }
  inblock && /^```$/ { inblock = 0; if (run) close(file); next }
  inblock && run { print > file }
  END { exit bad }
' "$checkout/README.md" || fail "every shell block of README.md needs a marker"

ran=0
for block in "$work"/block-*; do
  dir="$(head -n 1 "$block")"
  tail -n +2 "$block" >"$block.sh"
  case "$dir" in
    "~/"*) place="$home/${dir#"~/"}" ;;
    *) place="$checkout/$dir" ;;
  esac
  [ -d "$place" ] || fail "block $(basename "$block") runs in \"$dir\", which the blocks before it did not make"
  if ! (cd "$place" && HOME="$home" PATH="$checkout/build:$PATH" TMPDIR="$work/tmp" \
        bash -euo pipefail "$block.sh") >"$block.out" 2>&1; then
    fail "this block, run in $dir, failed:
$(cat "$block.sh")
--- its output:
$(cat "$block.out")"
  fi
  # What the README shows runs as it says, without a hint or warning on the way.
  if grep -E "^zevpack: (hint|warning):" "$block.out" >/dev/null; then
    fail "this block, run in $dir, printed a hint or warning:
$(cat "$block.sh")
--- its output:
$(cat "$block.out")"
  fi
  ran=$((ran + 1))
done
[ "$ran" -gt 0 ] || fail "README.md has no block to run"
# What the blocks say they make, and nothing in the package the next build would pack.
try="$home/zevpack-try"
for made in myinstaller SETUP SETUP.EXE LONG.EXE prompt.png art.png; do
  [ -s "$try/$made" ] || fail "the blocks made no ~/zevpack-try/$made"
done
stray="$(find "$try/mypkg" -name '*.png')"
[ -z "$stray" ] || fail "the blocks left pictures in the package: $stray"
changed="$(git -C "$checkout" status --porcelain --untracked-files=all --ignored)"
[ -z "$changed" ] || fail "the blocks changed the checkout; git status says:
$changed"

# The installer's exit codes: the README's table and the manual page's list name the same ones.
readme_codes="$(sed -n '/^### Exit codes/,/^## /p' "$source_dir/README.md" | sed -n 's/^| \([0-9][0-9]*\) |.*/\1/p' | sort -n | tr '\n' ' ')"
page_codes="$(sed -n '/^\.SH INSTALLER EXIT STATUS/,/^\.SH /p' "$source_dir/pack/zevpack.1" |
  sed -n '/^\.TP/{n;s/^\.B \([0-9][0-9]*\)$/\1/p}' | sort -n | tr '\n' ' ')"
[ -n "$readme_codes" ] || fail "the README has no table of exit codes"
[ "$readme_codes" = "$page_codes" ] ||
  fail "the README's exit codes ($readme_codes) differ from the manual page's ($page_codes)"
echo "README test: $ran blocks ran; the exit codes $readme_codes agree"
