#!/usr/bin/env bash
# Installs what is needed, builds the engine and the installation tool, makes
# the installation under build/install (the system applications and the demo
# application DEM), runs the demo Subroutine LOAD detached, prints the
# records of the demo's customer and order files, and starts the engine in
# the installation.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh
rm -rf build/install
scripts/mkinstall build/install
inst="$PWD/build/install"

echo "== running LOAD of DEM detached: build/bin/vorn -s=LOAD -d=DM1 -a=DEM -t=SU -p=LOAD"
status=0
VORNPATH="$inst" build/bin/vorn -s=LOAD -d=DM1 -a=DEM -t=SU -p=LOAD </dev/null || status=$?
echo "== LOAD ended with exit code $status"

# The records of both files, exported as text (vorn -e= writes the text
# file beside the data file, without ".dat"); the text is shown and removed.
for file in CUSTOMER ORDERS; do
  data="$inst/DM1/DEM/Data/$file.dat"
  echo "== the records of $file"
  if [ ! -f "$data" ]; then
    echo "(none: LOAD did not make the file)"
    continue
  fi
  VORNPATH="$inst" build/bin/vorn -e="$data" || true
  cat -v -- "${data%.dat}" 2>/dev/null || true
  rm -f -- "${data%.dat}"
done

echo "== starting the engine: VORNPATH=build/install build/bin/vorn"
status=0
VORNPATH="$inst" build/bin/vorn || status=$?
echo "== the engine ended with exit code $status"
