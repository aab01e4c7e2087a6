#!/usr/bin/env bash
# Builds one configuration: scripts/build.sh [normal|asan|release|clang]
set -euo pipefail
cd "$(dirname "$0")/.."

kind=${1:-normal}
type=RelWithDebInfo
case "$kind" in
  normal) dir=build; flags=() ;;
  asan) dir=build-asan; flags=(-DVORN_SANITIZE=ON) ;;
  release) dir=build-release; type=Release; flags=() ;;
  clang) dir=build-clang; flags=() ;;
  *) echo "usage: $0 [normal|asan|release|clang]" >&2; exit 2 ;;
esac
compilers=()
[ "$kind" = clang ] && compilers=(-DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++)
cmake -S . -B "$dir" -G Ninja "${compilers[@]}" -DCMAKE_BUILD_TYPE="$type" "${flags[@]}" >/dev/null
ninja -C "$dir"
