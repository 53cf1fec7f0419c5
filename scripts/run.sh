#!/usr/bin/env bash
# Installs what is needed, builds, and starts the application.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${QV_BUILD_DIR:-$root/build}"
bash "$root/scripts/install-deps.sh"
QV_TARGET=quenvo bash "$root/scripts/build.sh"
exec "$build/app/quenvo" "$@"
