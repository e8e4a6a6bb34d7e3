#!/usr/bin/env bash
# The program carries no fake of a system service: fakes live in libraries only tests link. A
# stripped program would pass unseen, so its own symbols must be there to look at.
set -euo pipefail
program="$1"
symbols=$(nm -C "$program")
if ! grep -q ' vormel::' <<<"$symbols"; then
  echo "no symbols of the program in $program" >&2
  exit 1
fi
fakes=$(grep -E ' vormel::[A-Za-z_:]*::Fake[A-Z]' <<<"$symbols" || true)
if [[ -n "$fakes" ]]; then
  echo "the program carries test fakes:" >&2
  echo "$fakes" >&2
  exit 1
fi
