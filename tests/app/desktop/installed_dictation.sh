#!/usr/bin/env bash
# installed_dictation.sh BUILD_DIR TEST_PROGRAM
# Installs the build into a prefix of the private world and runs the dictation tests against the
# installed program, with the build tree's libraries out of reach.
set -euo pipefail
build="$1" tests="$2"
prefix="$VORMEL_WORLD/prefix"
cmake --install "$build" --prefix "$prefix" >/dev/null
test -x "$prefix/bin/vormel"
# The installed program must find its libraries through its own rpath, not the build's.
if ldd "$prefix/bin/vormel" | grep -e "$build" -e "$VORMEL_SOURCE_DIR" -e "not found"; then
  echo "installed_dictation: the installed program links from the build tree" >&2
  exit 1
fi
VORMEL_E2E_PROGRAM="$prefix/bin/vormel" exec "$tests"
