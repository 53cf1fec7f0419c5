#!/usr/bin/env bash
# The crash path's objects may call only async-signal-safe system calls and the kit's own
# crash-path functions: no allocation, no lock, no stdio, no Qt code. A kit function counts
# as crash-path code only when an object of the crash path defines it: each kit name an
# object calls is looked up among the kit's objects, so a call into the kit's ordinary code
# (which may allocate) is caught wherever it hides.
# usage: check-crash-path.sh CRASH_PATH_OBJECT... --kit OTHER_KIT_OBJECT...
set -euo pipefail
# System and runtime calls that are safe in a crashing process.
allowed='^(_GLOBAL_OFFSET_TABLE_|__errno_location|__libc_current_sigrtmax|__libc_current_sigrtmin|_exit|_r_debug|clock_gettime|close|fstat|getcontext|getpid|getrusage|getuid|memcpy|memmove|memset|open|process_vm_readv|read|sigaction|sigaltstack|sigemptyset|sigfillset|sigprocmask|strerrordesc_np|strlen|syscall|time|unlink|write|qt_version_tag|__stack_chk_fail)$'
# The terminate handler's: reading the exception being handled without rethrowing it
# (its type; one more reference to its object, given back without freeing it, as the
# runtime holds it while it is handled; the type_info objects it is matched against and
# their vtables), handing over to the handler before it, and aborting.
terminate='^(abort|__cxa_current_exception_type|_ZSt13set_terminatePFvvE|_ZSt17current_exceptionv|_ZNSt15__exception_ptr13exception_ptrD1Ev|_ZNSt15__exception_ptr13exception_ptr10_M_releaseEv|_ZTIPKc|_ZTISt9exception|_ZTIPKSt9exception|_ZTINSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEEE|_ZTISt9type_info|_ZTVN10__cxxabiv117__class_type_infoE|_ZTVN10__cxxabiv119__pointer_type_infoE)$'
# Names of the kit (C names and C++ names that mention an FLT type or function, and the
# kel namespace); each must be defined on the crash path.
kit='^(FLT[A-Za-z0-9_]*|_Z.*FLT.*|_ZN3kel.*)$'
# Kit functions of ordinary code that the crash path may call all the same.
kitAllowed='^(_ZN3kel19queueLabelForThreadEi)$'
# A sanitizer build's own instrumentation (its checks and reports) is not a call the code makes.
instrumentation='^(__asan_|__ubsan_|__tsan_|__msan_|__sanitizer_)'

crash=()
others=()
target=crash
for argument in "$@"; do
  if [[ $argument == --kit ]]; then
    target=others
  elif [[ $target == crash ]]; then
    crash+=("$argument")
  else
    others+=("$argument")
  fi
done
(( ${#crash[@]} > 0 )) || { echo "no object to check" >&2; exit 1; }

# Every defined name of the given objects, as "name object" lines.
definitions() {
  for object in "$@"; do
    # An object nm cannot read is a failure, not a pass.
    nm --defined-only "$object" | awk -v o="$(basename "$object")" 'NF == 3 && $2 ~ /[A-Z]/ {print $3, o}'
  done
}
declare -A onCrashPath=()
while read -r name object; do onCrashPath[$name]=$object; done < <(definitions "${crash[@]}")
declare -A elsewhere=()
if (( ${#others[@]} > 0 )); then
  while read -r name object; do elsewhere[$name]=$object; done < <(definitions "${others[@]}")
fi

status=0
for object in "${crash[@]}"; do
  symbols=$(nm -u "$object" | awk '{print $2}')
  while read -r symbol; do
    [[ -z $symbol || $symbol =~ $instrumentation || $symbol =~ $allowed || $symbol =~ $terminate ]] && continue
    [[ -n ${onCrashPath[$symbol]:-} || $symbol =~ $kitAllowed ]] && continue
    name=$(echo "$symbol" | c++filt)
    if [[ -n ${elsewhere[$symbol]:-} ]]; then
      echo "$(basename "$object"): calls $name, defined off the crash path in ${elsewhere[$symbol]}"
    elif [[ $symbol =~ $kit ]]; then
      echo "$(basename "$object"): calls $name, defined in no object of the kit"
    else
      echo "$(basename "$object"): calls $name"
    fi
    status=1
  done <<< "$symbols"
done
exit $status
