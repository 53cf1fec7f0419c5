#!/usr/bin/env bash
# Configures and builds Quenvo in ./build (or $QV_BUILD_DIR).
# Extra arguments go to CMake's configure step; QV_TARGET builds one target only.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${QV_BUILD_DIR:-$root/build}"
export CCACHE_DIR="${CCACHE_DIR:-$HOME/.cache/ccache}"
export CCACHE_SLOPPINESS="pch_defines,time_macros,include_file_mtime,include_file_ctime"
cmake -S "$root" -B "$build" -G Ninja "$@"
cmake --build "$build" --parallel "$(nproc)" ${QV_TARGET:+--target "$QV_TARGET"}
