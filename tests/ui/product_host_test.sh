#!/usr/bin/env bash
# A web UI built by the build's own rule with a product host: the About tab shows Release Notes
# and Acknowledgements, and they open the product's pages on that host. The real web UI is
# built in a copy beside a dist/ of its own, so the tree's dist/ is left alone.
set -euo pipefail
: "${VORMEL_SOURCE_DIR:?}"
host=pages.vormel.test
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

ui="$VORMEL_SOURCE_DIR/ui"
mkdir -p "$work/project/ui"
cp -r "$ui/src" "$ui/public" "$ui/index.html" "$ui/package.json" "$ui/tsconfig.json" \
  "$ui/vite.config.ts" "$work/project/ui/"
ln -s "$ui/node_modules" "$work/project/ui/node_modules"
cat > "$work/project/CMakeLists.txt" <<CMAKE
cmake_minimum_required(VERSION 3.25)
project(web_ui_with_host NONE)
include("$VORMEL_SOURCE_DIR/cmake/Vormel.cmake")
vormel_web_ui(SOURCE_DIR "\${CMAKE_SOURCE_DIR}/ui" OUTPUT_DIR "\${CMAKE_SOURCE_DIR}/dist"
  ENV "VITE_VORMEL_PRODUCT_HOST=$host")
add_custom_target(web_ui ALL DEPENDS "\${CMAKE_SOURCE_DIR}/dist/index.html")
CMAKE

cmake -S "$work/project" -B "$work/build" -G Ninja > "$work/configure.out" 2>&1 ||
  { cat "$work/configure.out"; exit 1; }
cmake --build "$work/build" > "$work/build.out" 2>&1 || { cat "$work/build.out"; exit 1; }
[[ -f "$work/project/dist/index.html" ]] || { echo "FAIL: no dist/index.html"; exit 1; }
echo "ok: the web UI built with a product host"

VORMEL_DIST_DIR="$work/project/dist" VORMEL_TEST_PRODUCT_HOST="$host" \
  node --test "$(dirname "$0")/about_links_test.mjs"
