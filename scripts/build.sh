#!/usr/bin/env bash
# Builds one configuration: scripts/build.sh [normal|asan|release]
set -euo pipefail
cd "$(dirname "$0")/.."

kind=${1:-normal}
type=RelWithDebInfo
case "$kind" in
  normal) dir=build; flags=() ;;
  asan) dir=build-asan; flags=(-DVORN_SANITIZE=ON) ;;
  release) dir=build-release; type=Release; flags=() ;;
  *) echo "usage: $0 [normal|asan|release]" >&2; exit 2 ;;
esac
cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE="$type" "${flags[@]}" >/dev/null
ninja -C "$dir"
