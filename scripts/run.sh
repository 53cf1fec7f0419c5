#!/usr/bin/env bash
# Installs what building and running need (not the tests' packages), builds the program,
# and starts it. With nothing to install or build, the program starts at once.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${QV_BUILD_DIR:-$root/build}"
bash "$root/scripts/install-deps.sh" --run
QV_TARGET=quenvo bash "$root/scripts/build.sh"
exec "$build/app/quenvo" "$@"
