#!/bin/bash
# Runs a command in a private network namespace (the control point's side) joined by a veth
# pair to a second one (the peers' side), inside private mount and PID namespaces. IPv6 is
# off; both sides route 224.0.0.0/4 over the veth (joining the SSDP group on INADDR_ANY needs
# a multicast route) and, in the default layout, the control point's side has its default
# route there too. Nothing reaches the machine's real network; when the command ends the
# kernel tears everything down.
#
#   upnp-namespace.sh [--peers [--media-count N] [--fixtures DIR]] [--layout LAYOUT] COMMAND [ARG...]
#
# With --peers, Debian's gmediarender (GStreamer fake sinks) and minidlna (over generated
# media: a 3 s H.264/AAC mp4 with a title and an .srt beside it, a 2 s mkv, an mp3) run on the
# peers' side; the command starts once minidlna has finished its scan and gmediarender is
# ready. With --media-count N, minidlna serves N copies of one small untitled mp4 instead
# ("video-0001.mp4" ...). The media are encoded once into --fixtures DIR (under a lock, so
# runs in parallel share one encode) and copied from there; without it, into this run's own
# folder. Peers that do not get ready within PEER_READY_SECONDS (default 120: a loaded machine
# is slow, not lacking) fail the run with their logs.
#
# --layout changes the control point's routes, as networks that are not a plain LAN do:
#   lan (the default)   the default route goes over the veth, to the peers
#   no-default-route    no default route at all (the machine's primary address is then the
#                       loopback's)
#   vpn                 the default route goes through a second link (10.79.0.1/24) standing
#                       for a VPN, which the peers cannot reach: they have no default route
#
# The command sees QV_UPNP_NAMESPACE=1, QV_UPNP_DISCOVERY=on, QV_UPNP_PEER_ADDRESS and
# QV_UPNP_LAYOUT, and with --peers QV_UPNP_RENDERER_PID, QV_UPNP_SERVER_PID and
# QV_UPNP_MEDIA_DIR.
# Exit status: the command's; 77 when the namespaces or the peers' programs cannot be had
# here; 1 when the fixtures cannot be made or a peer does not get ready.
set -u

readonly cp_link=qvcp0 peer_link=qvpeer0 netns=qvpeer
readonly cp_address=10.78.0.1 peer_address=10.78.0.2

cannot() {
  echo "upnp-namespace: $*" >&2
  exit 77
}

fail() {
  echo "upnp-namespace: $*" >&2
  exit 1
}

# Encodes the media fixtures into $1 unless an earlier run has; each file is written under a
# temporary name and renamed, and "ready" is written last, so a run killed mid-encode leaves
# nothing that a later run would take as made.
make_fixtures() {
  local dir=$1
  mkdir -p "$dir" || return 1
  (
    flock 9 || exit 1
    [[ -e "$dir/ready" ]] && exit 0
    tmp=$(mktemp -d "$dir/.making.XXXXXX") || exit 1
    trap 'rm -rf "$tmp"' EXIT
    ffmpeg -nostdin -v error -f lavfi -i testsrc=size=320x240:rate=25 -f lavfi -i sine=frequency=440 -t 3 \
      -c:v libx264 -pix_fmt yuv420p -c:a aac -metadata title="Quenvo Test Movie" -shortest "$tmp/movie.mp4" &&
      ffmpeg -nostdin -v error -f lavfi -i testsrc=size=160x120:rate=25 -t 2 -c:v libx264 -pix_fmt yuv420p "$tmp/clip.mkv" &&
      ffmpeg -nostdin -v error -f lavfi -i sine=frequency=660 -t 2 -c:a libmp3lame "$tmp/tone.mp3" &&
      ffmpeg -nostdin -v error -f lavfi -i testsrc=size=64x48:rate=10 -t 1 -c:v libx264 -pix_fmt yuv420p "$tmp/one.mp4" &&
      mv "$tmp/movie.mp4" "$tmp/clip.mkv" "$tmp/tone.mp3" "$tmp/one.mp4" "$dir/" && touch "$dir/ready"
  ) 9>"$dir/.lock"
}

if [[ "${1:-}" != --inside ]]; then
  for tool in unshare setpriv ip mount; do
    command -v "$tool" >/dev/null || cannot "$tool is not installed"
  done
  if ! reason=$(unshare --net --mount --pid --fork true 2>&1); then
    cannot "cannot create private namespaces: $reason"
  fi
  exec setpriv --pdeathsig KILL \
    unshare --net --mount --pid --fork --kill-child --mount-proc --propagation private \
    bash "$0" --inside "$@"
fi
shift
peers=
media_count=0
fixtures=
layout=lan
while [[ "${1:-}" == --* ]]; do
  case "$1" in
    --peers) peers=1; shift ;;
    --media-count)
      [[ "${2:-}" =~ ^[1-9][0-9]{0,4}$ ]] || { echo "upnp-namespace: --media-count needs 1 to 99999" >&2; exit 2; }
      media_count=$2
      shift 2 ;;
    --fixtures)
      [[ -n "${2:-}" ]] || { echo "upnp-namespace: --fixtures needs a folder" >&2; exit 2; }
      fixtures=$2
      shift 2 ;;
    --layout)
      [[ "${2:-}" =~ ^(lan|no-default-route|vpn)$ ]] || { echo "upnp-namespace: unknown layout ${2:-}" >&2; exit 2; }
      layout=$2
      shift 2 ;;
    *) echo "upnp-namespace: unknown option $1" >&2; exit 2 ;;
  esac
done
if [[ -n "$peers" ]]; then
  for tool in gmediarender minidlnad ffmpeg flock; do
    command -v "$tool" >/dev/null || cannot "$tool is not installed"
  done
fi
peer_ready_seconds=${PEER_READY_SECONDS:-120}

mount -t tmpfs -o mode=0755 quenvo-run /run || cannot "cannot mount a private /run"
readonly work=/run/quenvo-upnp
mkdir -p "$work"

pids=()
# shellcheck disable=SC2317 # called by the EXIT trap
cleanup() {
  local pid
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null; done
  wait 2>/dev/null
}
trap cleanup EXIT
trap 'exit 143' TERM INT

ip link set lo up || cannot "cannot bring up lo"
sysctl -qw net.ipv6.conf.all.disable_ipv6=1 net.ipv6.conf.default.disable_ipv6=1 2>/dev/null
ip netns add "$netns" 2>/dev/null || cannot "cannot create the peers' network namespace"
in_peer() { ip netns exec "$netns" "$@"; }
in_peer sysctl -qw net.ipv6.conf.all.disable_ipv6=1 net.ipv6.conf.default.disable_ipv6=1 2>/dev/null
ip link add "$cp_link" type veth peer name "$peer_link" netns "$netns" 2>/dev/null ||
  cannot "cannot create a veth pair"
{
  ip addr add "$cp_address/24" dev "$cp_link" && ip link set "$cp_link" multicast on up &&
    ip route add 224.0.0.0/4 dev "$cp_link" &&
    in_peer ip link set lo up && in_peer ip addr add "$peer_address/24" dev "$peer_link" &&
    in_peer ip link set "$peer_link" multicast on up && in_peer ip route add 224.0.0.0/4 dev "$peer_link"
} || cannot "cannot configure the veth pair"
case "$layout" in
  lan)
    { ip route add default via "$peer_address" dev "$cp_link" &&
        in_peer ip route add default via "$cp_address" dev "$peer_link"; } || cannot "cannot add the default routes" ;;
  no-default-route) ;;
  vpn)
    # A veth pair with both ends here stands for the VPN's link (the kernel may lack the
    # dummy link type); nothing answers behind it.
    { ip link add qvvpn0 type veth peer name qvvpn1 && ip addr add 10.79.0.1/24 dev qvvpn0 &&
        ip link set qvvpn0 up && ip link set qvvpn1 up && ip route add default via 10.79.0.2 dev qvvpn0; } ||
      cannot "cannot make the link of the vpn layout" ;;
esac

export QV_UPNP_NAMESPACE=1 QV_UPNP_DISCOVERY=on QV_UPNP_PEER_ADDRESS="$peer_address" QV_UPNP_LAYOUT="$layout" TMPDIR="$work"

if [[ -n "$peers" ]]; then
  media="$work/media"
  mkdir -p "$media" "$work/minidlna"
  [[ -n "$fixtures" ]] || fixtures="$work/fixtures"
  make_fixtures "$fixtures" 2>"$work/ffmpeg.log" || { cat "$work/ffmpeg.log" >&2; fail "cannot make the media fixtures"; }
  if ((media_count > 0)); then
    # minidlna lists each copy as a video of its own.
    for ((i = 1; i <= media_count; i++)); do
      cp "$fixtures/one.mp4" "$media/$(printf 'video-%04d.mp4' "$i")" || fail "cannot copy the media fixtures"
    done
  else
    { cp "$fixtures/movie.mp4" "$fixtures/clip.mkv" "$fixtures/tone.mp3" "$media/" &&
        printf '1\n00:00:00,000 --> 00:00:02,000\nHello\n' >"$media/movie.srt"; } || fail "cannot copy the media fixtures"
  fi

  cat >"$work/minidlna.conf" <<CONF
media_dir=$media
db_dir=$work/minidlna
log_dir=$work/minidlna
log_level=general,artwork,database,inotify,scanner,metadata,http,ssdp,tivo=info
network_interface=$peer_link
port=8200
friendly_name=Quenvo Test Server
inotify=no
notify_interval=30
CONF
  ip netns exec "$netns" minidlnad -S -R -f "$work/minidlna.conf" -P "$work/minidlna.pid" >"$work/minidlna.out" 2>&1 &
  server_pid=$!
  pids+=("$server_pid")
  ip netns exec "$netns" gmediarender -I "$peer_link" -f "Quenvo Test Renderer" -u 6b1b9d3e-51a5-4b7e-9f42-quenvo000001 \
    --gstout-audiopipe="fakesink sync=true" --gstout-videopipe="fakesink sync=true" \
    --logfile "$work/gmediarender.log" >"$work/gmediarender.out" 2>&1 &
  renderer_pid=$!
  pids+=("$renderer_pid")

  # Each wait ends on the peer's own word; the deadline only keeps a peer that never gets
  # ready from holding the run until ctest's timeout, and it fails the run: a peer that is
  # there but slow is not a peer that cannot be had.
  deadline=$((SECONDS + peer_ready_seconds + media_count / 20))
  until grep -q "Finished parsing playlists" "$work/minidlna/minidlna.log" "$work/minidlna.out" 2>/dev/null; do
    ((SECONDS < deadline)) || { cat "$work/minidlna.out" "$work/minidlna/minidlna.log" >&2 2>/dev/null; fail "minidlna did not finish its scan in ${peer_ready_seconds} s"; }
    kill -0 "$server_pid" 2>/dev/null || { cat "$work/minidlna.out" "$work/minidlna/minidlna.log" >&2 2>/dev/null; fail "minidlna ended"; }
    sleep 0.05
  done
  # Its SIGTERM handler (which says byebye) is in place once it reports being ready.
  until grep -q "Ready for rendering" "$work/gmediarender.out" 2>/dev/null; do
    ((SECONDS < deadline)) || { cat "$work/gmediarender.out" "$work/gmediarender.log" >&2 2>/dev/null; fail "gmediarender did not get ready in ${peer_ready_seconds} s"; }
    kill -0 "$renderer_pid" 2>/dev/null || { cat "$work/gmediarender.out" "$work/gmediarender.log" >&2 2>/dev/null; fail "gmediarender ended"; }
    sleep 0.05
  done
  export QV_UPNP_RENDERER_PID="$renderer_pid" QV_UPNP_SERVER_PID="$server_pid" QV_UPNP_MEDIA_DIR="$media"
fi

"$@"
status=$?
if ((status != 0)) && [[ -n "$peers" ]]; then
  echo "--- gmediarender" >&2; tail -20 "$work/gmediarender.out" "$work/gmediarender.log" >&2 2>/dev/null
  echo "--- minidlna" >&2; tail -20 "$work/minidlna/minidlna.log" >&2 2>/dev/null
fi
exit "$status"
