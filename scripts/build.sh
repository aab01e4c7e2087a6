#!/usr/bin/env bash
# Builds one configuration: scripts/build.sh [normal|asan]
set -euo pipefail
cd "$(dirname "$0")/.."

kind=${1:-normal}
case "$kind" in
  normal) dir=build; flags=() ;;
  asan) dir=build-asan; flags=(-DVORN_SANITIZE=ON) ;;
  *) echo "usage: $0 [normal|asan]" >&2; exit 2 ;;
esac
cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "${flags[@]}" >/dev/null
ninja -C "$dir"
