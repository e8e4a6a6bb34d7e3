#!/usr/bin/env bash
# Building the program alone (as scripts/run does) builds every helper it starts: what building
# the program's own target would run must include linking each helper.
set -euo pipefail
build_dir="$1"
program="$2"
shift 2
relative() { realpath -m --relative-to="$build_dir" "$1"; }
commands=$(ninja -C "$build_dir" -t commands "$(relative "$program")")
missing=0
for helper in "$@"; do
  if ! grep -qE -- "-o $(relative "$helper")( |\$)" <<<"$commands"; then
    echo "building $(relative "$program") does not build $(relative "$helper")" >&2
    missing=1
  fi
done
exit "$missing"
