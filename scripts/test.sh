#!/usr/bin/env bash
# Installs what is needed, then builds and runs every test three times: a
# normal build, an AddressSanitizer + UndefinedBehaviorSanitizer build and a
# clang build; then runs each fuzz target briefly (a clang build of its
# own).  Last it compiles a Release build without running its tests, so that
# a warning only that build type's optimiser finds cannot break it unnoticed.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh
jobs=$(nproc)
for kind in normal asan clang; do
  scripts/build.sh "$kind"
  dir=build; [ "$kind" != normal ] && dir=build-$kind
  echo "== tests ($kind)"
  ctest --test-dir "$dir" --output-on-failure -j "$jobs" --timeout 300
done
echo "== fuzz targets (short runs)"
scripts/fuzz.sh 20
echo "== release build (compile only)"
scripts/build.sh release
