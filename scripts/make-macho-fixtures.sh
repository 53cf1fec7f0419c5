#!/usr/bin/env bash
# Makes the Mach-O fixtures of the crash-reporting kit's tests with Debian's clang-14,
# lld-14 and llvm-14: a thin x86-64 library whose version command says 10.7 and 10.11, its
# arm64 twin, and a universal file of both. No Apple SDK is needed: the libraries hold one
# function and link against nothing.
#
#   scripts/make-macho-fixtures.sh [OUT_DIR]   (default: tests/crashsdk/fixtures)
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
out=${1:-$here/tests/crashsdk/fixtures}
for tool in clang-14 ld64.lld-14 llvm-lipo-14; do
  command -v "$tool" >/dev/null || { echo "$tool is needed (scripts/install-deps.sh)" >&2; exit 1; }
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
echo 'int keel_fixture(int value) { return value * 2 + 1; }' >"$work/fixture.c"
build() { # target, output
  clang-14 -target "$1" -nostdlib -dynamiclib -fuse-ld=lld -Wl,-platform_version,macos,10.7,10.11 \
    -Wl,-install_name,@rpath/fixture.dylib -o "$2" "$work/fixture.c"
}
mkdir -p "$out"
build x86_64-apple-macos10.13 "$out/thin-x86_64.dylib"
build arm64-apple-macos11 "$out/thin-arm64.dylib"
llvm-lipo-14 -create "$out/thin-x86_64.dylib" "$out/thin-arm64.dylib" -output "$out/universal.dylib"
ls -l "$out"
