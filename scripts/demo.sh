#!/usr/bin/env bash
# Installs what is needed, builds the engine and the installation tool, makes
# the installation under build/install (the system applications and the demo
# application DEM), runs the demo Subroutine LOAD detached, prints the
# records of the demo's customer and order files, makes the user who runs
# it a user of the installation whose start-up process is the demo menu
# "DEM MENU" of DEM in database DM1, and starts the engine at that menu in
# this terminal (END leaves).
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

# The USER record of the one who runs the demo, in the installation only:
# a USER file that holds records refuses every other login, so the
# installation text (sysdata/0SA/USER.rec) keeps none.  The text is made in
# a temporary directory from the installed text and this record, and
# loaded into the installation, whose USER file it replaces.
login=$(id -un)
case "$login" in
  *'"'*|*'\'*) echo "demo.sh: the login name $login cannot be written into a USER record" >&2; exit 1 ;;
esac
texts=$(mktemp -d)
trap 'rm -rf -- "$texts"' EXIT
{
  cat sysdata/0SA/USER.rec
  printf '\n# The user who runs the demo, who starts at the demo menu.\n'
  printf 'record\nuser_id DMO\nlogin "%s"\nstart_db DM1\nstart_ap DEM\nstart_ptype 1\n' "$login"
  printf 'start_name "DEM MENU"\nuser_class 1\n'
  printf 'disp1_num1 255\ndisp1_num2 255\ndisp2_num1 255\ndisp2_num2 255\n'
} > "$texts/USER.rec"
build/bin/vorn-load "$inst" "$texts/USER.rec"

echo "== starting the engine at DEM MENU of DEM in DM1 (user $login): VORNPATH=build/install build/bin/vorn"
status=0
VORNPATH="$inst" build/bin/vorn || status=$?
echo "== the engine ended with exit code $status"
