#!/usr/bin/env bash
# The crash-path check itself: it passes on the kit as built, the terminate handler is
# among what it checks, and a call from the crash path into the kit's ordinary code (the
# writer's buffer allocation, which calls malloc) or to a kit name that no object defines
# makes it fail, naming the call.
# usage: check-crash-path-test.sh CHECK CXX CRASH_PATH_OBJECT... --kit OTHER_KIT_OBJECT...
set -uo pipefail
check=$1
cxx=$2
shift 2
crash=()
for argument in "$@"; do
  [[ $argument == --kit ]] && break
  crash+=("$argument")
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAILED: $*"; failures=$((failures + 1)); }

if ! output=$(bash "$check" "$@"); then
  fail "the kit as built: $output"
fi

defined=$(nm --defined-only "${crash[@]}")
if ! grep -q ' T _Z19FLTTerminateHandlerv$' <<< "$defined"; then
  fail "no object of the crash path defines the terminate handler"
fi

# A crash-path function that takes the writer's buffer, as a three-line change would.
cat > "$work/allocates.cpp" <<'CPP'
char* FLTFileAllocateBuffer();
char* FLTCrashPathScratch() { return FLTFileAllocateBuffer(); }
CPP
# One that calls a kit-looking name that nothing in the kit defines.
cat > "$work/unknown.cpp" <<'CPP'
void FLTNoSuchCrashFunction();
void FLTCrashPathCall() { FLTNoSuchCrashFunction(); }
CPP
for case in "allocates:FLTFileAllocateBuffer():defined off the crash path in" \
            "unknown:FLTNoSuchCrashFunction():defined in no object of the kit"; do
  IFS=: read -r name call reason <<< "$case"
  "$cxx" -c -O1 -o "$work/$name.o" "$work/$name.cpp" || { fail "cannot build the $name fixture"; continue; }
  output=$(bash "$check" "$work/$name.o" "$@" 2>&1)
  status=$?
  if (( status == 0 )); then
    fail "$name: the check passed a crash path that calls $call"
  elif ! grep -qF "$name.o: calls $call, $reason" <<< "$output"; then
    fail "$name: the check failed without naming the call: $output"
  fi
done

echo "$(( 4 - failures )) passed, $failures failed"
(( failures == 0 ))
