#!/usr/bin/env bash
# web_ui_build.sh NPM INDEX RECORD STAMP SOURCE...
# Runs the web UI's build unless INDEX is newer than every SOURCE and RECORD (the settings the
# last build had) equals STAMP (the settings this build directory wants).
set -euo pipefail
npm="$1" index="$2" record="$3" stamp="$4"
shift 4
if [[ -f "$index" && -f "$record" ]] && cmp -s "$record" "$stamp" &&
   [[ -z "$(find "$@" -newer "$index" -print -quit)" ]]; then
  exit 0
fi
"$npm" run --silent build
cp "$stamp" "$record.tmp"
mv "$record.tmp" "$record"
