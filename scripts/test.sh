#!/usr/bin/env bash
# Installs what is needed, checks every include against the floors of
# docs/layers.txt, then builds and runs every test three times: a
# normal build, an AddressSanitizer + UndefinedBehaviorSanitizer build and a
# clang build; then runs each fuzz target briefly (a clang build of its
# own).  Last it compiles a Release build without running its tests, so that
# a warning only that build type's optimiser finds cannot break it unnoticed.
# With VORN_LEAN=1 (continuous integration sets it) each build directory is
# removed once its stage has passed, so that the run needs room for one build
# at a time rather than for all five.
set -euo pipefail
cd "$(dirname "$0")/.."

lean=${VORN_LEAN:-0}
done_with() { if [ "$lean" = 1 ]; then rm -rf "$1"; fi; }
echo "== disk: $(df -h . | awk 'NR==2 {print $4}') free"

scripts/install-deps.sh
echo "== layers"
scripts/check-layers.py
jobs=$(nproc)
for kind in normal asan clang; do
  scripts/build.sh "$kind"
  dir=build; [ "$kind" != normal ] && dir=build-$kind
  echo "== tests ($kind)"
  ctest --test-dir "$dir" --output-on-failure -j "$jobs" --timeout 300
  done_with "$dir"
done
echo "== fuzz targets (short runs)"
scripts/fuzz.sh 20
done_with build-fuzz
echo "== release build (compile only)"
scripts/build.sh release
done_with build-release
