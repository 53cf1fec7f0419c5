# Shared by the bench scripts that run players on a private X server. Source it, then:
#
#   xsession_start WxH               a private Xvfb; sets DISPLAY and xsession_pid
#   xsession_stop                    kills it (safe to call when none runs)
#   xsession_test_film PATH SECONDS  a 1280x720 H.264 colour-bar film (with a 440 Hz AAC
#                                    track when XSESSION_FILM_AUDIO=1)
#   xsession_controls_bar            "width x y" of the player window's controls bar
#   xsession_shot PATH               a grab of the whole screen
#   xsession_bench PREFIX            what the player-versus-peer benchmarks share: a work
#                                    folder ($work, removed at exit), a 30 s film with sound
#                                    readable by every user ($media) and a 1920x1080 Xvfb
#   xsession_install CMD PACKAGE...  installs the Debian packages when CMD is missing
#   ms_now                           the wall clock in milliseconds
#   cpu_of PID                       user + system seconds of a running process

xsession_pid=""
xsession_size=""

xsession_start() {
  xsession_size=$1
  exec 3< <(Xvfb -displayfd 1 -screen 0 "${xsession_size}x24" -nolisten tcp 2>/dev/null & echo "pid $!")
  local _ display_number
  read -r _ xsession_pid <&3
  read -r display_number <&3
  export DISPLAY=":$display_number"
}

xsession_stop() {
  [[ -n $xsession_pid ]] && kill "$xsession_pid" 2>/dev/null || true
  xsession_pid=""
}

xsession_test_film() {
  local path=$1 seconds=$2
  local audio=()
  if [[ ${XSESSION_FILM_AUDIO:-0} == 1 ]]; then
    audio=(-f lavfi -i "sine=frequency=440:duration=$seconds" -c:a aac -b:a 128k -movflags +faststart)
  fi
  ffmpeg -hide_banner -loglevel error -y -f lavfi -i "testsrc2=size=1280x720:rate=30:duration=$seconds" \
    "${audio[@]}" -c:v libx264 -preset veryfast -pix_fmt yuv420p "$path"
}

# The controls bar is the 64-high native child of the player window: "WxH+x+y  +X+Y",
# the last pair on the screen. Fails when no player window is shown.
xsession_controls_bar() {
  local found
  found=$(xwininfo -root -tree | grep -oE '[0-9]+x64\+-?[0-9]+\+-?[0-9]+ +\+-?[0-9]+\+-?[0-9]+' | head -1)
  [[ -n $found ]] || return 1
  awk '{ split($1, size, "x"); split($2, at, "+"); print size[1], at[2], at[3] }' <<<"$found"
}

xsession_shot() {
  ffmpeg -hide_banner -loglevel error -y -f x11grab -video_size "$xsession_size" -i "$DISPLAY" -frames:v 1 "$1"
}

ms_now() { date +%s%3N; }

cpu_of() {
  awk -v hz="$(getconf CLK_TCK)" '{ sub(/^.*\) /, ""); print ($12 + $13) / hz }' "/proc/$1/stat"
}

xsession_bench() {
  work=$(mktemp -d "/tmp/$1.XXXXXX")
  chmod 755 "$work"
  trap 'xsession_stop; rm -rf "$work"' EXIT
  media="$work/bench-720p.mp4"
  XSESSION_FILM_AUDIO=1 xsession_test_film "$media" 30
  chmod 644 "$media"
  xsession_start 1920x1080
}

xsession_install() {
  local command=$1
  shift
  command -v "$command" >/dev/null && return 0
  local sudo=""
  [[ $(id -u) -ne 0 ]] && sudo="sudo"
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y --no-install-recommends "$@"
}
