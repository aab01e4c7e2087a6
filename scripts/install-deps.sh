#!/usr/bin/env bash
# Installs what the engine needs to build and test (Debian 12), when missing.
set -euo pipefail

# clang and its compiler-rt (libFuzzer, the sanitizers) build the fuzz targets.
# ncurses is the terminal's output library; the terminal tests run in tmux,
# with the terminfo entries of ncurses-base, read by infocmp (ncurses-bin).
packages=(cmake ninja-build g++ make libgtest-dev libgmock-dev python3 libsqlite3-dev strace clang libclang-rt-14-dev
          libcrypt-dev libncurses-dev tmux ncurses-base ncurses-bin)
# The SQL back end: the driver manager, psqlODBC against a PostgreSQL cluster
# that the tests start themselves, the SQLite ODBC driver and the clients
# the tests read the servers' catalogues with.
packages+=(unixodbc odbc-postgresql libsqliteodbc postgresql postgresql-client-15 sqlite3)
missing=()
for p in "${packages[@]}"; do
  dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  sudo_cmd=""
  [ "$(id -u)" -ne 0 ] && sudo_cmd="sudo"
  $sudo_cmd apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo_cmd apt-get install -y -qq "${missing[@]}"
fi
