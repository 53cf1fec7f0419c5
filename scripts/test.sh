#!/usr/bin/env bash
# Installs what building, running, the tests and the benchmarks need, builds everything, and
# runs every test. With GCC 12 a compiler warning fails the build (QV_WERROR, on by default
# there; docs/DEVELOPING.md).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${QV_BUILD_DIR:-$root/build}"
bash "$root/scripts/install-deps.sh"
bash "$root/scripts/build.sh" -DQV_BUILD_TESTS=ON "$@"
cd "$build"
ctest --output-on-failure --parallel "$(nproc)" --timeout 300
