#!/usr/bin/env bash
# The memory of a first start over 2,000 videos, against a second: `quenvo` on a private
# Xvfb over ~/Videos (the folder, names and faked product service of
# bench/first-names-vs-find.sh), its peak resident size (VmHWM) read once the first start's
# catalogue look-ups and the identification have ended ("took N to parse 2000 items", not the
# release-name parser's "took N in IMDBParser ...") and once a second start
# over what it left has listed them. With OTHER_BUILD=DIR that build runs too, alternating.
# RUNS runs of each (default 2); prints every run and the medians.
#
#   bench/first-start-memory.sh [BUILD_DIR] [RUNS]   Environment: COUNT, LATENCY_MS.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-build}" && pwd)
runs=${2:-2}
count=${COUNT:-2000}
latency=${LATENCY_MS:-20}
programs=("$build/app/quenvo")
[[ -n ${OTHER_BUILD:-} ]] && programs+=("$(cd "$OTHER_BUILD" && pwd)/app/quenvo")
for program in "${programs[@]}"; do [[ -x $program ]] || { echo "no $program" >&2; exit 1; }; done
source "$here/lib/xsession.sh"
work=$(mktemp -d /tmp/qvfirstmem.XXXXXX)
pid="" service_pid=""
cleanup() {
  [[ -n $pid ]] && kill -9 "$pid" 2>/dev/null || true
  [[ -n $service_pid ]] && kill "$service_pid" 2>/dev/null || true
  xsession_stop
  rm -rf "$work"
}
trap cleanup EXIT
# One film of 56 MB (10 s at a constant 45 Mbit/s, as a real 1080p file would be) in both
# containers; the folder holds hard links to them.
ffmpeg -v error -f lavfi -i testsrc2=size=1920x1080:rate=25:duration=10 -g 25 -c:v libx264 -preset veryfast \
  -b:v 45M -minrate 45M -maxrate 45M -bufsize 20M -x264-params nal-hrd=cbr -pix_fmt yuv420p \
  -movflags +faststart "$work/base.mp4"
ffmpeg -v error -i "$work/base.mp4" -c copy "$work/base.mkv"
home="$work/home"
mkdir -p "$home/Videos"
python3 - "$home/Videos" "$work" "$count" <<'PY'
import os, random, sys
folder, work, count = sys.argv[1], sys.argv[2], int(sys.argv[3])
rng = random.Random(61)
words = ("Arrival Harbour Winter Garden Silent River Golden Hour Broken Lights Northern Station Paper "
         "Moon Glass City Last Summer Iron Heart Blue Valley Hidden Road Crimson Tide Distant Shore Lost "
         "Signal Quiet Storm Falling Sky Open Water Night Train Green Field Wild Coast Stone Bridge").split()
tags = ["1080p.BluRay.x264-GRP", "720p.WEB-DL.DD5.1.H264-FGT", "2160p.UHD.BluRay.x265-TERMiNAL",
        "720p.HDTV.x264-KILLERS", "1080p.WEBRip.x264-RARBG", "DVDRip.XviD-SPARKS"]
names = set()
while len(names) < count:
    title = ".".join(rng.sample(words, rng.randint(1, 3)))
    if rng.random() < 0.5:
        name = "%s.%d.%s" % (title, rng.randint(1950, 2024), rng.choice(tags))
    else:
        name = "%s.S%02dE%02d.%s" % (title, rng.randint(1, 9), rng.randint(1, 24), rng.choice(tags))
    names.add(name + rng.choice([".mkv", ".mp4"]))
for name in sorted(names):
    os.link(os.path.join(work, "base" + name[-4:]), os.path.join(folder, name))
PY

# The product service: the catalogue finds nothing and the identification nothing, each
# after LATENCY_MS, many requests at once as a web service takes them.
port_file="$work/port"
python3 "$here/lib/empty_service.py" "$port_file" "$latency" &
service_pid=$!
for _ in $(seq 100); do [[ -s $port_file ]] && break; sleep 0.05; done
# Every other outside address on a closed loopback port: nothing leaves the machine.
sed -e 's|"https\?://[^"]*"|"http://127.0.0.1:9"|' \
    -e "s|\"QVServiceURL\": *\"[^\"]*\"|\"QVServiceURL\": \"http://127.0.0.1:$(cat "$port_file")\"|" \
    "${programs[0]%/quenvo}/Info.json" >"$work/Info.json"

xsession_start 1280x800

peak_mib() { awk '/^VmHWM:/ { print int($2 / 1024) }' "/proc/$1/status"; }
# one PROGRAM DATA PATTERN NAME: starts the program, waits for PATTERN in its log (DATA.NAME.log),
# prints its peak MiB and ends it.
one() {
  local log="$2.$4.log"
  rm -f "$log"
  HOME=$home XDG_CONFIG_HOME=$2/config XDG_DATA_HOME=$2/data XDG_CACHE_HOME=$2/cache \
    QV_BUNDLE_INFO="$work/Info.json" QV_DEBUG=grid,parser DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent \
    QT_QPA_PLATFORM=xcb "$1" >/dev/null 2>"$log" &
  pid=$!
  until grep -qsE "$3" "$log"; do
    kill -0 "$pid" 2>/dev/null || { echo "quenvo ended early" >&2; exit 1; }
    sleep 0.05
  done
  peak_mib "$pid"
  kill -TERM "$pid" 2>/dev/null || true
  for _ in $(seq 200); do kill -0 "$pid" 2>/dev/null || break; sleep 0.05; done
  kill -9 "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  pid=""
}
median() { sort -n | awk '{ a[NR] = $1 } END { print (NR % 2) ? a[(NR + 1) / 2] : (a[NR / 2] + a[NR / 2 + 1]) / 2 }'; }
for i in $(seq "$runs"); do
  for p in "${!programs[@]}"; do
    data="$work/data.$p.$i"; rm -rf "$data"; mkdir -p "$data"
    first=$(one "${programs[$p]}" "$data" "took [0-9.e+-]+ to parse $count items" first)
    second=$(one "${programs[$p]}" "$data" "grid shows [1-9]" second)
    echo "$p $first $second" >>"$work/results"
    echo "run $i ${programs[$p]}: first start $first MiB, second $second MiB (load $(cut -d' ' -f1 /proc/loadavg))"
  done
done
for p in "${!programs[@]}"; do
  printf '%s: first start %s MiB, second %s MiB (medians)\n' "${programs[$p]}" \
    "$(awk -v p="$p" '$1 == p { print $2 }' "$work/results" | median)" \
    "$(awk -v p="$p" '$1 == p { print $3 }' "$work/results" | median)"
done
