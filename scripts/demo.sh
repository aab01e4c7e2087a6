#!/usr/bin/env bash
# Installs what is needed, builds the engine and the installation tool, makes
# the base installation under build/install and starts the engine in it.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh
rm -rf build/install
scripts/mkinstall build/install
echo "== starting the engine: VORNPATH=build/install build/bin/vorn"
status=0
VORNPATH="$PWD/build/install" build/bin/vorn || status=$?
echo "== the engine ended with exit code $status"
if [ "$status" -ne 0 ]; then
  echo "It opened the System Administration files and the message texts of the"
  echo "installation, and stopped where the subsystems built so far end (see"
  echo "docs/status.md): the window manager does not exist yet."
fi
