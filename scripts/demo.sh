#!/usr/bin/env bash
# Installs what is needed, builds the engine and runs it.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh
scripts/build.sh normal
# There is no demo installation yet: show the engine's usage text.
build/bin/vorn -u || true
