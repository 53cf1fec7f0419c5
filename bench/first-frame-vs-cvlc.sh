#!/usr/bin/env bash
# The first frame on the screen, as a person waits for it: from exec of `quenvo FILE` (the
# program as it is started from a terminal, with its crash kit, a session bus of its own
# and its database) to the first frame of a private Xvfb's screen, grabbed at 60 fps, in
# which the film's colour covers at least a third of a 720x405 window; beside `cvlc
# --aout=dummy --no-video-title-show FILE` (run as the unprivileged user PEER_USER, nobody
# by default: cvlc refuses root) on the same server. The film: 30 s of one flat colour,
# 1280x720 H.264 with AAC sound, at a constant 15 Mbit/s so that the files library lists
# it (it takes videos under 50 MB for samples). Two roads:
#   mp4: the engine the window picks (GStreamer);
#   mkv: the same film with embedded SRT subtitles (libvlc).
# Beside `mpv --no-config --ao=null --vo=x11 FILE` too (the leanest player a person would
# pick; its GPU output does not open on Xvfb), also as PEER_USER. SERIES series (default 3) of
# RUNS runs each, alternating cvlc, mpv, quenvo; each run plays on for a second after its
# first frame and gives its peak resident size then, and is then ended and waited out until
# its whole process group has ended. Prints each series with the load
# average, then the medians, the spread of the series' medians and the ratios. Then the grid: `quenvo`
# alone with the film in ~/Videos, its cell clicked with xdotool once the grid shows it,
# timed from the click to the same first frame.
# The product service is a local fake answering "{}" (the real one is not reachable from
# here); QV_DEBUG=all logs of the quenvo runs are kept when KEEP_LOGS=DIR is set. With
# OTHER_BUILD=DIR, that build's quenvo runs too, in the same alternation (before and after
# a change, in one run).
#
#   [SERIES=3] bench/first-frame-vs-cvlc.sh [BUILD_DIR] [RUNS] [ROADS]
#                                (defaults: build, 5, "mp4 mkv grid")
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
build=${1:-build}
runs=${2:-5}
roads=${3:-mp4 mkv grid}
series=${SERIES:-3}
quenvo=$(cd "$build" && pwd)/app/quenvo
[[ -x $quenvo ]] || { echo "no $quenvo: build the quenvo target first" >&2; exit 1; }
other=""
if [[ -n ${OTHER_BUILD:-} ]]; then
  other=$(cd "$OTHER_BUILD" && pwd)/app/quenvo
  [[ -x $other ]] || { echo "no $other" >&2; exit 1; }
fi
command -v xdotool >/dev/null || { echo "xdotool is needed (apt-get install xdotool)" >&2; exit 1; }

# shellcheck source=lib/xsession.sh
source "$here/lib/xsession.sh"
xsession_install cvlc vlc-bin
xsession_install mpv mpv
xsession_install xhost x11-xserver-utils
peer_user=${PEER_USER:-nobody}
id "$peer_user" >/dev/null 2>&1 || useradd -m "$peer_user"

work=$(mktemp -d /tmp/qvfirstframe.XXXXXX)
chmod 755 "$work"
service_pid="" bus_pid=""
cleanup() {
  [[ -n $service_pid ]] && kill "$service_pid" 2>/dev/null || true
  [[ -n $bus_pid ]] && kill "$bus_pid" 2>/dev/null || true
  xsession_stop
  rm -rf "$work"
}
trap cleanup EXIT

colour=9030D0
size=1280x800
# (The subtitles file is kept away from the films: a side file would be played with them.)
mkdir -p "$work/srt"
printf '1\n00:00:20,000 --> 00:00:25,000\nA subtitle late in the film\n\n' > "$work/srt/film.srt"
ffmpeg -v error -y -f lavfi -i "color=c=0x$colour:size=1280x720:rate=25:duration=30" \
  -f lavfi -i "sine=frequency=440:duration=30" -c:v libx264 -preset veryfast -pix_fmt yuv420p \
  -b:v 15M -minrate 15M -maxrate 15M -bufsize 10M -x264-params nal-hrd=cbr -c:a aac -b:a 128k \
  -movflags +faststart "$work/Film.mp4"
ffmpeg -v error -y -i "$work/Film.mp4" -i "$work/srt/film.srt" -map 0 -map 1 -c copy -c:s srt \
  -metadata:s:s:0 language=eng "$work/Film.mkv"
chmod 644 "$work"/Film.*

# The product service: every call answers an empty JSON value.
python3 "$here/lib/empty_service.py" "$work/port" &
service_pid=$!
for _ in $(seq 100); do [[ -s $work/port ]] && break; sleep 0.05; done
python3 - "$(dirname "$quenvo")/Info.json" "$work/Info.json" "$(cat "$work/port")" <<'PY'
import json, sys
info = json.load(open(sys.argv[1])) if __import__("os").path.exists(sys.argv[1]) else {}
def local(value):
    if isinstance(value, dict):
        return {k: local(v) for k, v in value.items()}
    if isinstance(value, str) and value.startswith("http"):
        return "http://127.0.0.1:9"
    return value
info = local(info)
info["QVServiceURL"] = "http://127.0.0.1:" + sys.argv[3]
json.dump(info, open(sys.argv[2], "w"))
PY

# A session bus of its own, as a desktop has.
bus_address=$(dbus-daemon --session --fork --print-address=1 --print-pid=3 3>"$work/bus.pid")
bus_pid=$(cat "$work/bus.pid")

xsession_start "$size"
xhost +SI:localuser:"$peer_user" >/dev/null

# A person's home, its caches (GStreamer's registry, thumbnails) kept from run to run, its
# settings and database made anew for each run: every run starts the film at 0, as cvlc
# does, and none is the sixth launch, which asks the user to sign in.
home="$work/home"
mkdir -p "$home/Videos"
quenvo_env=(env HOME="$home" XDG_CONFIG_HOME="$home/.config" XDG_CACHE_HOME="$home/.cache"
  XDG_DATA_HOME="$home/.local/share" DBUS_SESSION_BUS_ADDRESS="$bus_address" QT_QPA_PLATFORM=xcb
  QV_BUNDLE_INFO="$work/Info.json")
# The log's timestamps give where the time went; a person's start logs nothing.
[[ -n ${KEEP_LOGS:-} ]] && quenvo_env+=(QV_DEBUG=all)
# The peers' home, theirs alone, made for this run (nobody's own does not exist).
peer_home="$work/peer-home"
mkdir -p "$peer_home"
chown "$peer_user" "$peer_home"
peer_env=(setpriv --reuid="$peer_user" --regid="$(id -g "$peer_user")" --init-groups env HOME="$peer_home"
  DISPLAY="$DISPLAY")
cvlc_cmd=("${peer_env[@]}" cvlc --aout=dummy --no-video-title-show)
mpv_cmd=("${peer_env[@]}" mpv --no-config --ao=null --vo=x11)

first_frame() { python3 "$here/lib/first_frame.py" --size "$size" --colour "$colour" "$@"; }

fresh_home() { rm -rf "$home/.local/share" "$home/.config"; }
# The milliseconds to the first frame and the peak MiB after a second of play.
times_of() { awk '/^first-frame-ms/ { ms = $2 } /^peak-rss-mib/ { mib = $2 } END { print ms, mib }'; }
# run_quenvo FILE LOG [PROGRAM]: one timed start.
run_quenvo() {
  fresh_home
  first_frame --hold-ms 1000 --log "$2" -- "${quenvo_env[@]}" "${3:-$quenvo}" "$1" | tee -a "$2.times" | times_of
}
# run_peer cvlc|mpv FILE
run_peer() {
  local -n cmd="${1}_cmd"
  first_frame --hold-ms 1000 -- "${cmd[@]}" "$2" | times_of
}

median() { sort -n | awk '{ a[NR] = $1 } END { print (NR % 2) ? a[(NR + 1) / 2] : (a[NR / 2] + a[NR / 2 + 1]) / 2 }'; }

# One unmeasured start of each, so that all find the files and libraries in memory.
run_quenvo "$work/Film.mp4" "$work/warm.log" >/dev/null
run_peer cvlc "$work/Film.mp4" >/dev/null
run_peer mpv "$work/Film.mp4" >/dev/null

# series_stats FILE: "median ms (series medians low–high) | median peak MiB (low–high)" of
# the lines "SERIES MS MIB" in FILE.
series_stats() {
  local all_ms series_ms all_rss
  all_ms=$(awk '$2 ~ /^[0-9]+$/ { print $2 }' "$1" | median)
  series_ms=$(for s in $(awk '{ print $1 }' "$1" | sort -un); do
    awk -v s="$s" '$1 == s && $2 ~ /^[0-9]+$/ { print $2 }' "$1" | median; done | sort -n)
  all_rss=$(awk '$3 ~ /^[0-9]+$/ { print $3 }' "$1" | median)
  printf '%s ms (series %s–%s), peak %s MiB (%s–%s)' "$all_ms" "$(head -1 <<<"$series_ms")" \
    "$(tail -1 <<<"$series_ms")" "$all_rss" "$(awk '$3 ~ /^[0-9]+$/ { print $3 }' "$1" | sort -n | head -1)" \
    "$(awk '$3 ~ /^[0-9]+$/ { print $3 }' "$1" | sort -n | tail -1)"
}
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
ratio_of() { # the ratio of the medians of two result files, then per series (low–high)
  local a b per
  a=$(awk '$2 ~ /^[0-9]+$/ { print $2 }' "$1" | median)
  b=$(awk '$2 ~ /^[0-9]+$/ { print $2 }' "$2" | median)
  per=$(for s in $(awk '{ print $1 }' "$1" | sort -un); do
    ratio "$(awk -v s="$s" '$1 == s && $2 ~ /^[0-9]+$/ { print $2 }' "$1" | median)" \
      "$(awk -v s="$s" '$1 == s && $2 ~ /^[0-9]+$/ { print $2 }' "$2" | median)"; echo; done | sort -n)
  printf '%s× (series %s–%s)' "$(ratio "$a" "$b")" "$(head -1 <<<"$per")" "$(tail -1 <<<"$per")"
}

road() {
  local name=$1 file=$2 r
  : >"$work/$name.quenvo" >"$work/$name.cvlc" >"$work/$name.mpv" >"$work/$name.other"
  for s in $(seq "$series"); do
    echo "$name series $s: load average $(cut -d' ' -f1-3 /proc/loadavg)"
    for i in $(seq "$runs"); do
      read -r -a r <<<"$(run_peer cvlc "$file")"; echo "$s ${r[*]}" >>"$work/$name.cvlc"
      read -r -a r <<<"$(run_peer mpv "$file")"; echo "$s ${r[*]}" >>"$work/$name.mpv"
      read -r -a r <<<"$(run_quenvo "$file" "$work/$name.$s.$i.log")"; echo "$s ${r[*]}" >>"$work/$name.quenvo"
      if [[ -n $other ]]; then
        read -r -a r <<<"$(run_quenvo "$file" "$work/$name.other.$s.$i.log" "$other")"
        echo "$s ${r[*]}" >>"$work/$name.other"
      fi
    done
    echo "  quenvo $(awk -v s="$s" '$1 == s { printf "%s/%s ", $2, $3 }' "$work/$name.quenvo")(ms/MiB)"
    echo "  cvlc   $(awk -v s="$s" '$1 == s { printf "%s/%s ", $2, $3 }' "$work/$name.cvlc")"
    echo "  mpv    $(awk -v s="$s" '$1 == s { printf "%s/%s ", $2, $3 }' "$work/$name.mpv")"
    [[ -n $other ]] && echo "  other  $(awk -v s="$s" '$1 == s { printf "%s/%s ", $2, $3 }' "$work/$name.other")"
  done
  printf '%s road: quenvo %s\n' "$name" "$(series_stats "$work/$name.quenvo")"
  [[ -n $other ]] && printf '%s road: other  %s\n' "$name" "$(series_stats "$work/$name.other")"
  printf '%s road: cvlc   %s\n' "$name" "$(series_stats "$work/$name.cvlc")"
  printf '%s road: mpv    %s\n' "$name" "$(series_stats "$work/$name.mpv")"
  printf '%s road: quenvo/cvlc %s, quenvo/mpv %s\n' "$name" "$(ratio_of "$work/$name.quenvo" "$work/$name.cvlc")" \
    "$(ratio_of "$work/$name.quenvo" "$work/$name.mpv")"
  [[ -n $other ]] && printf '%s road: other/cvlc %s, other/mpv %s\n' "$name" \
    "$(ratio_of "$work/$name.other" "$work/$name.cvlc")" "$(ratio_of "$work/$name.other" "$work/$name.mpv")"
  if [[ -n ${KEEP_LOGS:-} ]]; then
    mkdir -p "$KEEP_LOGS"
    cp "$work/$name".*.log "$work/$name".*.log.times "$KEEP_LOGS/" 2>/dev/null || true
  fi
  return 0
}
[[ " $roads " == *" mp4 "* ]] && road mp4 "$work/Film.mp4"
[[ " $roads " == *" mkv "* ]] && road mkv "$work/Film.mkv"
[[ " $roads " == *" grid "* ]] || exit 0

# The grid: the film in ~/Videos, the main window's cell clicked.
ln "$work/Film.mp4" "$home/Videos/Film.mp4"
click() {
  fresh_home
  first_frame --click --log "$2" -- "${quenvo_env[@]}" "$1" | awk '/^first-frame-ms/ { print $2 }' || true
}
clicks=() other_clicks=()
for i in $(seq "$runs"); do
  clicks+=("$(click "$quenvo" "$work/click.$i.log")")
  [[ -n $other ]] && other_clicks+=("$(click "$other" "$work/click.other.$i.log")")
done
printf 'grid click (mp4): quenvo %s ms (%s)\n' "$(printf '%s\n' "${clicks[@]}" | median)" "${clicks[*]}"
if [[ -n $other ]]; then printf 'grid click (mp4): other build %s ms (%s)\n' \
  "$(printf '%s\n' "${other_clicks[@]}" | median)" "${other_clicks[*]}"; fi
if [[ -n ${KEEP_LOGS:-} ]]; then cp "$work"/click.*.log "$KEEP_LOGS/" 2>/dev/null || true; fi
