#!/usr/bin/env bash
# The crash path's objects may call only async-signal-safe system calls and the kit's own
# crash-path functions: no allocation, no lock, no stdio, no Qt code.
# usage: check-crash-path.sh OBJECT...
set -euo pipefail
allowed='^(_GLOBAL_OFFSET_TABLE_|__errno_location|__libc_current_sigrtmax|__libc_current_sigrtmin|_exit|_r_debug|clock_gettime|close|fstat|getcontext|getpid|getrusage|getuid|memcpy|memmove|memset|open|process_vm_readv|read|sigaction|sigaltstack|sigemptyset|sigfillset|sigprocmask|strerrordesc_np|strlen|syscall|time|unlink|write|qt_version_tag|FLT[A-Za-z]*|_Z[0-9]+FLT.*|_ZN3kel19queueLabelForThreadEi|__stack_chk_fail)$'
# A sanitizer build's own instrumentation (its checks and reports) is not a call the code makes.
instrumentation='^(__asan_|__ubsan_|__tsan_|__msan_|__sanitizer_)'
status=0
checked=0
for object in "$@"; do
  # An object nm cannot read is a failure, not a pass.
  symbols=$(nm -u "$object" | awk '{print $2}')
  checked=$((checked + 1))
  while read -r symbol; do
    [[ -z $symbol || $symbol =~ $instrumentation ]] && continue
    if ! [[ $symbol =~ $allowed ]]; then
      echo "$(basename "$object"): calls $(echo "$symbol" | c++filt)"
      status=1
    fi
  done <<< "$symbols"
done
(( checked > 0 )) || { echo "no object to check" >&2; exit 1; }
exit $status
