#!/usr/bin/env bash
# The build runs the web UI's build itself: when dist/index.html is missing or older than any
# web UI source or its build settings changed, and not otherwise, with the settings in its
# environment. A small project uses the build's own rule with a web UI whose "build" script only
# records that it ran and what it was given; the real build is checked to wire it in.
set -euo pipefail
: "${VORMEL_SOURCE_DIR:?}" "${VORMEL_BINARY_DIR:?}"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

mkdir -p "$work/project/ui/src"
cat > "$work/project/CMakeLists.txt" <<CMAKE
cmake_minimum_required(VERSION 3.25)
project(web_ui_rule NONE)
include("$VORMEL_SOURCE_DIR/cmake/Vormel.cmake")
set(PAGE_HOST "" CACHE STRING "")
vormel_web_ui(SOURCE_DIR "\${CMAKE_SOURCE_DIR}/ui" OUTPUT_DIR "\${CMAKE_SOURCE_DIR}/dist"
  ENV "VITE_PAGE_HOST=\${PAGE_HOST}")
add_custom_target(web_ui ALL DEPENDS "\${CMAKE_SOURCE_DIR}/dist/index.html")
CMAKE
cat > "$work/project/ui/package.json" <<'JSON'
{"name": "fake-ui", "private": true, "scripts": {"build": "node build.js"}}
JSON
cat > "$work/project/ui/build.js" <<'JS'
const fs = require("node:fs");
fs.mkdirSync("../dist", { recursive: true });
fs.writeFileSync("../dist/index.html", "<!doctype html>");
fs.appendFileSync("../builds.log", `built host=${process.env.VITE_PAGE_HOST ?? "(unset)"}\n`);
JS
echo 'export const x = 1;' > "$work/project/ui/src/main.ts"

builds() { [[ -f "$work/project/builds.log" ]] && wc -l < "$work/project/builds.log" || echo 0; }
build() { cmake --build "$work/build" > "$work/build.out" 2>&1 || { cat "$work/build.out"; exit 1; }; }
expect() {
  local want="$1" what="$2" got; got=$(builds)
  if [[ "$got" != "$want" ]]; then echo "FAIL: $what: $got web UI builds, expected $want"; exit 1; fi
  echo "ok: $what"
}

cmake -S "$work/project" -B "$work/build" -G Ninja > "$work/configure.out" 2>&1 ||
  { cat "$work/configure.out"; exit 1; }
build; expect 1 "dist/ missing: built"
[[ -f "$work/project/dist/index.html" ]] || { echo "FAIL: no dist/index.html"; exit 1; }
build; expect 1 "dist/ up to date: not built again"
touch "$work/project/ui/src/main.ts"
build; expect 2 "a source newer than dist/: built again"
echo 'export const y = 2;' > "$work/project/ui/src/added.ts"
build; expect 3 "a new source: built again"
rm -rf "$work/project/dist"
build; expect 4 "dist/ removed: built again"
last_host() { tail -n1 "$work/project/builds.log"; }
[[ "$(last_host)" == "built host=" ]] || { echo "FAIL: an empty setting reached the build as: $(last_host)"; exit 1; }

configure() { cmake "$@" "$work/build" > "$work/configure.out" 2>&1 || { cat "$work/configure.out"; exit 1; }; }
configure -DPAGE_HOST=pages.example.test
build; expect 5 "a changed build setting: built again"
[[ "$(last_host)" == "built host=pages.example.test" ]] ||
  { echo "FAIL: the setting reached the build as: $(last_host)"; exit 1; }
echo "ok: the build setting is in the web UI build's environment"
configure -DPAGE_HOST=pages.example.test
build; expect 5 "the same build setting again: not built again"

# A second build directory beside the built dist/: kept when its setting is the same, built
# again when the setting differs from the one dist/ was built with.
second() { cmake -S "$work/project" -B "$work/$1" -G Ninja "${@:2}" > "$work/configure.out" 2>&1 ||
  { cat "$work/configure.out"; exit 1; }
  cmake --build "$work/$1" > "$work/build.out" 2>&1 || { cat "$work/build.out"; exit 1; }; }
second build-same -DPAGE_HOST=pages.example.test
expect 5 "a second build directory with the same setting: not built again"
second build-other -DPAGE_HOST=other.example.test
expect 6 "a second build directory with another setting: built again"
[[ "$(last_host)" == "built host=other.example.test" ]] ||
  { echo "FAIL: the second directory's setting reached the build as: $(last_host)"; exit 1; }

# The real build has the rule, and the embedded table depends on it.
dist_index="$VORMEL_SOURCE_DIR/dist/index.html"
query=$(ninja -C "$VORMEL_BINARY_DIR" -t query "$dist_index")
commands=$(ninja -C "$VORMEL_BINARY_DIR" -t commands "$dist_index")
grep -q "npm" <<<"$commands" ||
  { echo "FAIL: the build does not make $dist_index"; echo "$query"; exit 1; }
# The product and update hosts of the native build are the page's too.
for setting in VORMEL_PRODUCT_HOST VORMEL_UPDATE_HOST; do
  value=$(sed -n "s/^$setting:[A-Z]*=//p" "$VORMEL_BINARY_DIR/CMakeCache.txt")
  grep -qF -- "VITE_$setting=$value " <<<"$commands" ||
    { echo "FAIL: the web UI build is not given VITE_$setting=$value"; echo "$commands"; exit 1; }
done
grep -q "asset_table.cpp" <<<"$query" ||
  { echo "FAIL: the asset table does not depend on $dist_index"; echo "$query"; exit 1; }
echo "ok: the build makes dist/ and embeds it after"
