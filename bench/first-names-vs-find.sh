#!/usr/bin/env bash
# The names of a large folder in the grid, as a person meets them: `quenvo` on a private
# Xvfb over ~/Videos holding 2,000 videos (hard links to one 56 MB film, so that none is
# left out as a sample, with release-style names: films and episodes), the product
# service faked on 127.0.0.1. Each run times from the main window's appearance (seen by
# xdotool) to the grid's first list (the program's "grid shows N items" line, QV_DEBUG=grid,
# N > 0), for a first start (fresh configuration, caches and database) and for a second
# start over what that first start left, once its catalogue look-ups had ended. The program
# has a session bus, as on a person's desktop (one private bus for the whole run, through
# dbus-run-session), and the fake service answers at once after its latency, as a web server
# does (TCP_NODELAY: bench/lib/empty_service.py). The peer,
# alternating with them: find(1) over the folder piped into the release-name parser alone
# (imdb_parser_bench, the offline stage of every name). Five runs each; prints every run,
# the medians, the seconds until the first start's look-ups ended, and a screenshot of
# the grid taken right after the last first start's names showed (SHOT, default
# first-names.png in the current folder). Each start is also timed from its exec to the
# names, as a person who starts the program waits. With OTHER_BUILD=DIR that build's
# quenvo runs too, alternating with this one in every run.
#
#   bench/first-names-vs-find.sh [BUILD_DIR] [RUNS]      (defaults: build, 5)
# Environment: COUNT (videos, default 2000), LATENCY_MS (the fake catalogue's answer
# time, default 20), LOGS (a folder that receives every start's log, with the
# program's stages and their times), CATALOGUE ("titles", the default: the catalogue finds the films and
# series the names announce, as for a folder of well-named releases; "empty": it finds
# nothing), SHOT, OTHER_BUILD.
set -euo pipefail
if [[ -z ${QV_BENCH_SESSION_BUS:-} ]]; then
  command -v dbus-run-session >/dev/null || { echo "dbus-run-session is needed (apt-get install dbus)" >&2; exit 1; }
  QV_BENCH_SESSION_BUS=1 exec dbus-run-session -- bash "$0" "$@"
fi
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-build}" && pwd)
runs=${2:-5}
count=${COUNT:-2000}
latency=${LATENCY_MS:-20}
shot=${SHOT:-$PWD/first-names.png}
quenvo="$build/app/quenvo"
parser="$build/bench/imdb_parser_bench"
programs=("$quenvo")
[[ -n ${OTHER_BUILD:-} ]] && programs+=("$(cd "$OTHER_BUILD" && pwd)/app/quenvo")
for program in "${programs[@]}" "$parser"; do
  [[ -x $program ]] || { echo "no $program: build the quenvo and imdb_parser_bench targets first" >&2; exit 1; }
done
command -v xdotool >/dev/null || { echo "xdotool is needed (apt-get install xdotool)" >&2; exit 1; }

# shellcheck source=lib/xsession.sh
source "$here/lib/xsession.sh"
source "$here/lib/videos_home.sh"
work=$(mktemp -d /tmp/qvfirstnames.XXXXXX)
pid="" service_pid=""
cleanup() {
  [[ -n $pid ]] && kill -9 "$pid" 2>/dev/null || true
  [[ -n $service_pid ]] && kill "$service_pid" 2>/dev/null || true
  xsession_stop
  [[ -n ${LOGS:-} ]] && mkdir -p "$LOGS" && cp "$work"/*.log "$LOGS"/ 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

videos_home_make "$work" "$count" mixed
home="$work/home"
videos_home_service "$work" "$latency" "$build/app/Info.json" "${CATALOGUE:-titles}"

xsession_start 1280x800

# ms_of_line LOG PATTERN: the wall clock in ms of the first line matching PATTERN, or nothing.
ms_of_line() {
  python3 - "$1" "$2" <<'PY'
import datetime, re, sys
for line in open(sys.argv[1], errors="replace"):
    if re.search(sys.argv[2], line):
        stamp = datetime.datetime.strptime(line[:23], "%Y-%m-%d %H:%M:%S.%f")
        print(int(stamp.timestamp() * 1000))
        break
PY
}

# ms_of_grouped_listing LOG COUNT: the wall clock in ms of the first listing of fewer than
# COUNT entries (episodes grouped into series), or 0.
ms_of_grouped_listing() {
  python3 - "$1" "$2" <<'PY'
import datetime, re, sys
for line in open(sys.argv[1], errors="replace"):
    found = re.search(r"grid shows (\d+) items", line)
    if found and 0 < int(found.group(1)) < int(sys.argv[2]):
        stamp = datetime.datetime.strptime(line[:23], "%Y-%m-%d %H:%M:%S.%f")
        print(int(stamp.timestamp() * 1000))
        break
else:
    print(0)
PY
}

# start_one PROGRAM DATA LOG [SHOT]: prints "WINDOW-TO-NAMES-MS EXEC-TO-NAMES-MS"; leaves the
# program running ($pid).
start_one() {
  local program=$1 data=$2 log=$3 window names exec_ms
  exec_ms=$(ms_now)
  HOME=$home XDG_CONFIG_HOME=$data/config XDG_DATA_HOME=$data/data XDG_CACHE_HOME=$data/cache \
    QV_BUNDLE_INFO="$work/Info.json" QV_DEBUG=grid,parser,startup,files QT_QPA_PLATFORM=xcb "$program" >/dev/null 2>"$log" &
  pid=$!
  until xdotool search --onlyvisible --name '^Quenvo$' >/dev/null 2>&1; do
    kill -0 "$pid" 2>/dev/null || { echo "quenvo ended before mapping a window" >&2; exit 1; }
    sleep 0.005
  done
  window=$(ms_now)
  until grep -q 'grid shows [1-9]' "$log"; do
    kill -0 "$pid" 2>/dev/null || { echo "quenvo ended before showing names" >&2; exit 1; }
    sleep 0.005
  done
  [[ -n ${4:-} ]] && xsession_shot "$4"
  names=$(ms_of_line "$log" 'grid shows [1-9]')
  echo "$((names - window)) $((names - exec_ms)) $exec_ms"
}

# stop_one: ends the program as a person would (the window manager's close is SIGTERM here).
stop_one() {
  kill -TERM "$pid" 2>/dev/null || true
  for _ in $(seq 200); do kill -0 "$pid" 2>/dev/null || break; sleep 0.05; done
  kill -9 "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  pid=""
}

# The peer: find over the folder, every name through the release-name parser's offline stage.
peer_one() {
  local start end
  start=$(ms_now)
  find "$home/Videos" -type f -printf '%f\n' | "$parser" - >/dev/null 2>&1
  end=$(ms_now)
  echo $((end - start))
}

median() { sort -n | awk '{ a[NR] = $1 } END { print (NR % 2) ? a[(NR + 1) / 2] : (a[NR / 2] + a[NR / 2 + 1]) / 2 }'; }

peer_one >/dev/null   # warm the page cache
load_before=$(cut -d' ' -f1-3 /proc/loadavg)
: >"$work/peer"
for p in "${!programs[@]}"; do : >"$work/first.$p" && : >"$work/second.$p" && : >"$work/lookups.$p" && : >"$work/lists.$p"; done
for run in $(seq "$runs"); do
  for p in "${!programs[@]}"; do
    data="$work/data.$run.$p"
    peer_one >>"$work/peer"
    shot_arg=""
    [[ $run == "$runs" && $p == 0 ]] && shot_arg=$shot
    start_one "${programs[$p]}" "$data" "$work/first.$run.$p.log" "$shot_arg" >>"$work/first.$p"
    # The look-ups and the identification end with the parser's last line.
    until grep -qE "took [0-9.e+-]+ to parse $count items" "$work/first.$run.$p.log"; do
      kill -0 "$pid" 2>/dev/null || { echo "quenvo ended before its look-ups did" >&2; exit 1; }
      sleep 0.05
    done
    echo $(( $(ms_of_line "$work/first.$run.$p.log" "took [0-9.e+-]+ to parse $count items") - \
             $(ms_of_line "$work/first.$run.$p.log" 'grid shows [1-9]') )) >>"$work/lookups.$p"
    stop_one
    peer_one >>"$work/peer"
    start_one "${programs[$p]}" "$data" "$work/second.$run.$p.log" >>"$work/second.$p"
    # The catalogue's lists (cached now): the first listing that groups episodes into
    # series, fewer entries than files; waited for until the parse has ended.
    until grep -qE "took [0-9.e+-]+ to parse $count items" "$work/second.$run.$p.log"; do
      kill -0 "$pid" 2>/dev/null || { echo "quenvo ended before its parse did" >&2; exit 1; }
      sleep 0.05
    done
    # The last listing follows the parse's line on the main thread; with a catalogue that
    # finds nothing it never comes.
    for _ in $(seq 40); do
      lists=$(ms_of_grouped_listing "$work/second.$run.$p.log" "$count")
      [[ $lists != 0 ]] && break
      sleep 0.05
    done
    exec_ms=$(tail -n1 "$work/second.$p" | awk '{ print $3 }')
    echo $(( lists ? lists - exec_ms : -1 )) >>"$work/lists.$p"
    stop_one
    rm -rf "$data"
  done
done

# column N FILE: the Nth field of every line.
column() { awk -v n="$1" '{ print $n }' "$2"; }
summary() {
  local label=$1 field=$2 file=$3
  printf '%-34s median %s ms  (%s)\n' "$label" "$(column "$field" "$file" | median)" "$(column "$field" "$file" | paste -sd' ')"
}
echo "videos: $count, catalogue answers after ${latency} ms"
echo "load average (1, 5, 15 min) before the runs: $load_before; after: $(cut -d' ' -f1-3 /proc/loadavg)"
for p in "${!programs[@]}"; do
  echo "${programs[$p]}:"
  summary "  first start, window to names" 1 "$work/first.$p"
  summary "  first start, exec to names" 2 "$work/first.$p"
  summary "  second start, window to names" 1 "$work/second.$p"
  summary "  second start, exec to names" 2 "$work/second.$p"
  summary "  second start, exec to the lists" 1 "$work/lists.$p"
  summary "  first start, names to look-ups' end" 1 "$work/lookups.$p"
done
echo "find + release-name parser         median $(median <"$work/peer") ms  ($(paste -sd' ' "$work/peer"))"
echo "screenshot of the last first start's grid: $shot"
