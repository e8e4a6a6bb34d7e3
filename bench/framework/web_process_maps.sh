#!/usr/bin/env bash
# web_process_maps.sh BUILD_DIR [SECONDS] [ROWS]
# Starts the bare WebKitGTK program and then Vormel (each in a fresh XDG home), reads each web
# process's /proc/PID/smaps SECONDS after the start and prints PSS (MiB) per mapping for the two
# side by side, largest difference first. Anonymous mappings of 64 MiB-aligned heaps are glibc's
# per-thread malloc arenas. Run it inside tests/support/private-world.
set -euo pipefail
build=${1:?usage: web_process_maps.sh BUILD_DIR [SECONDS] [ROWS]}
seconds=${2:-6}
rows=${3:-20}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# PSS in KiB per mapping name of the web process under the program.
sample() {
  local program=$1 out=$2 home="$work/home"
  rm -rf "$home"
  mkdir -p "$home"/{config,data,cache,state}
  XDG_CONFIG_HOME="$home/config" XDG_DATA_HOME="$home/data" XDG_CACHE_HOME="$home/cache" \
    XDG_STATE_HOME="$home/state" "$program" "$(date +%s%N)" 600000 >/dev/null 2>&1 &
  local pid=$!
  sleep "$seconds"
  local web=""
  for child in $(pgrep -P "$pid"); do
    [[ $(cat "/proc/$child/comm") == WebKitWebProces ]] && web=$child
  done
  if [[ -n $web ]]; then
    awk '/^[0-9a-f]+-[0-9a-f]+ / { name = (NF >= 6) ? $6 : "[anon]"; next }
         /^Pss:/ { pss[name] += $2 }
         END { for (n in pss) print n "\t" pss[n] }' "/proc/$web/smaps" >"$out"
  fi
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  [[ -n $web ]] || { echo "no web process under $program" >&2; exit 1; }
}

sample "$build/bench/framework/bench_bare_webkit" "$work/bare"
sample "$build/bin/bench_vormel_startup_probe" "$work/vormel"
awk -F'\t' -v rows="$rows" '
  FNR == NR { bare[$1] = $2; names[$1] = 1; next }
  { vormel[$1] = $2; names[$1] = 1 }
  END {
    for (n in names) { tb += bare[n]; tv += vormel[n] }
    printf "%9s %9s %9s  %s\n", "bare", "vormel", "diff", "web process PSS MiB per mapping"
    printf "%9.1f %9.1f %+9.1f  (total)\n", tb / 1024, tv / 1024, (tv - tb) / 1024
    sorter = "sort -t \"\t\" -k1,1gr | head -n " rows " | cut -f2-"
    for (n in names)
      printf "%d\t%9.1f %9.1f %+9.1f  %s\n", vormel[n] - bare[n], bare[n] / 1024,
             vormel[n] / 1024, (vormel[n] - bare[n]) / 1024, n | sorter
  }' "$work/bare" "$work/vormel"
