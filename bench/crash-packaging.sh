#!/usr/bin/env bash
# Crash report packaging against gzip(1): a generated 20 MB report directory (metadata,
# binary images, a signal record of 300 threads, its symbolicated file, logs and keys)
# packaged by the kit (bench/qvpackage: gzip of each file beside it, then the multipart
# package) and compressed by `gzip -6` file by file, five times each in turn, in the same
# run; prints the median time of each and their ratio (the goal is at most 1.3).
#
#   bench/crash-packaging.sh [BUILD_DIR]   (default: build)
set -euo pipefail
build=$(realpath "${1:-build}")
tool="$build/bench/qvpackage"
[[ -x $tool ]] || { echo "no $tool: build the qvpackage target first" >&2; exit 1; }

work=$(mktemp -d /tmp/crash-packaging.XXXXXX)
trap 'rm -rf "$work"' EXIT
report="$work/report"
mkdir -p "$report"

python3 - "$report" <<'PY'
import json, os, random, sys
random.seed(39)
out = sys.argv[1]
def write(name, lines):
    with open(os.path.join(out, name), "w") as f:
        for line in lines:
            f.write(json.dumps(line, separators=(",", ":")) + "\n")
write("metadata.clsrecord", [
    {"identity": {"generator": "Faultline Mac SDK/3.7.0", "api_key": "0" * 40, "started_at": 1797135215,
                  "session_id": "4C1D2E3F0A1B4C5D8E9F0A1B2C3D4E5F"}},
    {"host": {"model": "Standard PC", "machine": "x86_64", "cpu": "Example CPU", "os_build_version": "6.1.0",
              "os_display_version": "12.0.0", "platform": "mac", "locale": "en_US"}},
    {"application": {"bundle_id": "com.quenvo.Quenvo", "build_version": "1", "display_version": "0.1.0"}}])
libraries = ["/usr/lib/x86_64-linux-gnu/lib%s.so.%d" % (n, v) for n in ("Qt6Core", "Qt6Gui", "vlc", "gst", "c", "stdc++", "z", "ssl") for v in range(1, 30)]
bases = [0x7f0000000000 + i * 0x400000 for i in range(len(libraries))]
write("binary_images.clsrecord", [{"load": {"path": p, "base": b, "size": 0x300000, "uuid": "%040x" % random.getrandbits(160)}}
                                  for p, b in zip(libraries, bases)])
def frames(n):
    return [random.choice(bases) + random.randrange(0x300000) for _ in range(n)]
threads = [{"registers": {r: random.getrandbits(48) for r in ("rax", "rbx", "rcx", "rdx", "rsp", "rbp", "rip")},
            "stacktrace": frames(random.randint(20, 200))} for _ in range(300)]
lines = [{"signal": {"number": 11, "code": 1, "address": 0, "name": "SIGSEGV"}}, {"threads": threads}]
write("signal.clsrecord", lines)
symbols = ["QCoreApplication::exec()", "QEventLoop::exec(QFlags<QEventLoop::ProcessEventsFlag>)", "g_main_context_iteration",
           "QVPlayerWindow::paintEvent(QPaintEvent*)", "std::_Function_handler<void (), kel::Task>::_M_invoke(std::_Any_data const&)"]
write("signal.clsrecord.symbolicated", [{"threads": [[{"symbol": random.choice(symbols), "offset": random.randrange(4096),
                                                       "library": random.choice(libraries)} for _ in t["stacktrace"]] for t in threads]}])
size = sum(os.path.getsize(os.path.join(out, n)) for n in os.listdir(out))
n = 0
while size < 20 * 1000 * 1000:
    name = "log_%s.clsrecord" % "ab"[n % 2]
    batch = [{"log": {"time": 1797135215000 + i, "msg": ("%032x" % random.getrandbits(128)) * random.randint(1, 6)}}
             for i in range(2000)]
    with open(os.path.join(out, name), "a") as f:
        for line in batch:
            text = json.dumps(line, separators=(",", ":")) + "\n"
            f.write(text)
            size += len(text)
    n += 1
PY

total=$(du -sb "$report" | cut -f1)
median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
now() { date +%s%N; }
kit=() ; gz=()
for round in 1 2 3 4 5; do
  rm -rf "$report"/*.gz "$work/store"
  kit+=("$("$tool" "$report" "$work/store" | cut -f2)")
  rm -f "$report"/*.gz
  start=$(now)
  for file in "$report"/*; do gzip -6 -c "$file" > "$file.gz"; done
  gz+=("$(awk -v s="$start" -v e="$(now)" 'BEGIN {printf "%.3f", (e - s) / 1e6}')")
done
kit_ms=$(printf '%s\n' "${kit[@]}" | median)
gz_ms=$(printf '%s\n' "${gz[@]}" | median)
echo "report bytes: $total"
echo "kit package (median of 5): $kit_ms ms"
echo "gzip -6 per file (median of 5): $gz_ms ms"
awk -v k="$kit_ms" -v g="$gz_ms" 'BEGIN {printf "ratio kit/gzip: %.2f (goal <= 1.3)\n", k / g}'
