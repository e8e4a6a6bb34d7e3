#!/usr/bin/env bash
# web_process_maps.sh BUILD_DIR [SETTLE_MS] [ROWS] [PROBE]
# Runs the bare WebKitGTK program (scripts interpreted, as Vormel's) once and the Vormel probe
# (PROBE, default BUILD_DIR's) once through the user's states (each in a fresh XDG home), keeps
# /proc/PID/smaps of each process of the tree in each state, and prints the anonymous memory (MiB)
# per kind of mapping, the main process and the web process apart, the bare program's start
# beside Vormel's states; then the largest single mappings of Vormel's last state against the
# bare start.
# Kinds: [heap] is the main malloc arena; "arena" is an anonymous mapping inside a 64 MiB-aligned
# heap (glibc's per-thread malloc arenas); "rwx" anonymous executable memory (JIT code); "anon
# >=32M" large anonymous reservations (the JavaScript heap and WebKit's allocators keep theirs
# so); "anon" the rest; file mappings count only their copied-on-write pages (relocations,
# library data), grouped as "libraries" (the top rows name them). The figure per mapping is its
# anonymous resident size (smaps has no anonymous PSS per mapping; these processes share no
# anonymous pages, so the two agree to a few pages). A panel that shows tray icons runs throughout
# (tests/support/sni_host.py), unless NO_TRAY_HOST=1. Run it inside tests/support/private-world.
set -euo pipefail
build=${1:?usage: web_process_maps.sh BUILD_DIR [SETTLE_MS] [ROWS] [PROBE]}
settle=${2:-2000}
rows=${3:-15}
probe=${4:-$build/bin/bench_vormel_startup_probe}
work=$(mktemp -d)
host_pid=""
trap '[[ -n "$host_pid" ]] && kill "$host_pid" 2>/dev/null; rm -rf "$work"' EXIT
if [[ "${NO_TRAY_HOST:-}" != 1 ]]; then
  /usr/bin/python3 "$(dirname "$0")/../../tests/support/sni_host.py" "$work/host-ready" &
  host_pid=$!
  for _ in $(seq 200); do [[ -e "$work/host-ready" ]] && break; sleep 0.1; done
  [[ -e "$work/host-ready" ]] || { echo "web_process_maps: the tray host did not come up" >&2; exit 1; }
fi

run() {
  local program=$1 out=$2 mode=${3:-} home="$work/home"
  rm -rf "$home"
  mkdir -p "$home"/{config,data,cache,state} "$out"
  XDG_CONFIG_HOME="$home/config" XDG_DATA_HOME="$home/data" XDG_CACHE_HOME="$home/cache" \
    XDG_STATE_HOME="$home/state" VORMEL_BENCH_SMAPS_DIR="$out" \
    "$program" "$(date +%s%N)" "$settle" $mode >/dev/null
}
# Like for like: Vormel runs its pages interpreted too.
JSC_useJIT=0 run "$build/bench/framework/bench_bare_webkit" "$work/bare"
run "$probe" "$work/vormel" states

# One line per mapping: process kind, mapping kind, name, anonymous PSS KiB.
classify() {
  awk '
    function hex(text,    i, n) {
      n = 0
      for (i = 1; i <= length(text); i++) n = n * 16 + index("0123456789abcdef", substr(text, i, 1)) - 1
      return n
    }
    function flush() {
      if (range == "") return
      print proc "\t" kind "\t" name "\t" anon
    }
    FNR == 1 {
      flush(); range = ""
      file = FILENAME; sub(/.*\//, "", file)
      proc = (file ~ /-main\.smaps$/) ? "main" : (file ~ /WebKitWebProces/) ? "web" : "other"
    }
    /^[0-9a-f]+-[0-9a-f]+ / {
      flush()
      range = $1; perms = $2; name = (NF >= 6) ? $6 : ""
      split(range, ends, "-")
      start = hex(ends[1]); size = hex(ends[2]) - start
      anon = 0
      if (name == "[heap]" || name == "[stack]") kind = name
      else if (name ~ /^\//) { kind = "libraries"; n = name; sub(/.*\//, "", n); name = n }
      else if (name != "") kind = name
      else if (perms ~ /x/) kind = "rwx"
      else if (start % 67108864 == 0 && size <= 67108864) kind = "arena"
      else if (size >= 33554432) kind = "anon >=32M"
      else kind = "anon"
      if (name == "") name = kind " " range
      next
    }
    /^Anonymous:/ { anon = $2 }
    END { flush() }' "$@"
}

report() {
  local title=$1
  shift
  printf '\n%s\n' "$title"
  awk -F'\t' '
    FNR == 1 { col++; heads[col] = FILENAME; sub(/.*\//, "", heads[col]) }
    { key = $1 " " $2; sum[key, col] += $4; keys[key] = 1; total[$1, col] += $4 }
    END {
      printf "%-24s", "anonymous MiB"
      for (c = 1; c <= col; c++) printf " %10s", heads[c]
      printf "\n"
      for (p in total) procs[substr(p, 1, index(p, SUBSEP) - 1)] = 1
      for (p in procs) {
        printf "%-24s", p " (total)"
        for (c = 1; c <= col; c++) printf " %10.1f", total[p, c] / 1024
        printf "\n"
        for (k in keys) {
          if (index(k, p " ") != 1) continue
          big = 0
          for (c = 1; c <= col; c++) if (sum[k, c] >= 50) big = 1
          if (!big) continue
          printf "  %-22s", substr(k, length(p) + 2)
          for (c = 1; c <= col; c++) printf " %10.1f", sum[k, c] / 1024
          printf "\n"
        }
      }
    }' "$@"
}

classify "$work"/bare/start-*.smaps >"$work/bare-start"
for state in start tray settings dictation; do
  classify "$work"/vormel/"$state"-*.smaps >"$work/vormel-$state"
done
report "bare start against Vormel's states, by kind of mapping" "$work/bare-start" \
  "$work"/vormel-{start,tray,settings,dictation}
printf '\nlargest mappings, Vormel after a dictation against the bare start (anonymous MiB)\n'
awk -F'\t' -v rows="$rows" '
  FNR == NR { bare[$1 " " $3] += $4; next }
  { mine[$1 " " $3] += $4; kinds[$1 " " $3] = $2 }
  END {
    sorter = "sort -k1,1gr | head -n " rows " | cut -f2-"
    for (k in mine)
      printf "%d\t%9.1f %9.1f  %-10s %s\n", mine[k], bare[k] / 1024, mine[k] / 1024,
             kinds[k], k | sorter
  }' "$work/bare-start" "$work/vormel-dictation"
