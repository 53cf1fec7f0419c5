#!/usr/bin/env bash
# Configures and builds Quenvo in ./build (or $QV_BUILD_DIR).
# Extra arguments go to CMake's configure step; QV_TARGET builds one target only.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${QV_BUILD_DIR:-$root/build}"
export CCACHE_DIR="${CCACHE_DIR:-$HOME/.cache/ccache}"
export CCACHE_SLOPPINESS="pch_defines,time_macros,include_file_mtime,include_file_ctime"
# Every checkout of the project shares one cache: paths under the source root are
# hashed relative to it, and the build folder's own path is left out of the hash of
# objects with debug information, so that a clone in another folder (as CI builds)
# finds the objects that an earlier build on this machine made.
export CCACHE_BASEDIR="$root"
export CCACHE_NOHASHDIR=1
export CCACHE_MAXSIZE="${CCACHE_MAXSIZE:-20G}"

# One compile job per core, but never more than the memory holds: a compile of a
# precompiled header with debug information takes close to a gigabyte, and a
# compiler killed for memory leaves ninja with a failure and no message.
jobs="$(nproc)"
avail_kb="$(awk '/^MemAvailable:/ { print $2 }' /proc/meminfo 2>/dev/null || echo 0)"
if [ "${avail_kb:-0}" -gt 0 ]; then
  by_memory=$(( avail_kb / (1024 * 1024) ))
  [ "$by_memory" -lt 1 ] && by_memory=1
  [ "$by_memory" -lt "$jobs" ] && jobs="$by_memory"
fi
jobs="${QV_JOBS:-$jobs}"

# A configured build folder is configured again only when an argument asks for a setting
# its cache does not hold: ninja runs CMake again by itself when a CMake file changes.
needs_configure() {
  local cache="$build/CMakeCache.txt" arg name value
  [[ -f $build/build.ninja && -f $cache ]] || return 0
  grep -qxF "CMAKE_HOME_DIRECTORY:INTERNAL=$root" "$cache" || return 0
  for arg in "$@"; do
    [[ $arg =~ ^-D([A-Za-z0-9_]+)(:[A-Z]+)?=(.*)$ ]] || return 0
    name="${BASH_REMATCH[1]}"
    value="${BASH_REMATCH[3]}"
    grep -qxF -- "$value" <(sed -n "s/^${name}:[A-Z]*=//p" "$cache") || return 0
  done
  return 1
}
if needs_configure "$@"; then
  cmake -S "$root" -B "$build" -G Ninja "$@"
fi
if ! cmake --build "$build" --parallel "$jobs" ${QV_TARGET:+--target "$QV_TARGET"}; then
  # A failure that repeats with fewer jobs is a real one; one that does not was
  # the machine running short (the compiler killed without a word).
  echo "build failed with $jobs jobs; memory now:" >&2
  grep -E '^(MemTotal|MemAvailable):' /proc/meminfo >&2 || true
  cmake --build "$build" --parallel 2 ${QV_TARGET:+--target "$QV_TARGET"}
fi
