#!/bin/bash
# Runs a command beside a private Avahi daemon, inside network, mount and PID namespaces of
# its own: a dummy (or veth) link with multicast is the only link besides lo, a private
# dbus-daemon stands in for the system bus, and /run is a tmpfs that holds both daemons'
# files and the command's temporary files. Nothing reaches the machine's real network or
# its real system bus, and when the command ends the kernel tears down whatever is left.
#
#   avahi-namespace.sh COMMAND [ARG...]
#
# The command sees QV_AVAHI_NAMESPACE=1, DBUS_SYSTEM_BUS_ADDRESS pointing at the private
# bus and QV_AVAHI_HOST_NAME, the host name the daemon announces (without ".local").
# Exit status: the command's; 77 when the namespaces or the daemons cannot be had here,
# with the reason on standard error.
set -u

readonly host_name=quenvo-bonjour-test
readonly link=qvbonjour0
readonly address=10.77.0.1/24

cannot() {
  echo "avahi-namespace: $*" >&2
  exit 77
}

if [[ "${1:-}" != --inside ]]; then
  for tool in unshare setpriv ip mount dbus-daemon dbus-send avahi-daemon avahi-browse; do
    command -v "$tool" >/dev/null || cannot "$tool is not installed"
  done
  if ! reason=$(unshare --net --mount --pid --fork true 2>&1); then
    cannot "cannot create private namespaces: $reason"
  fi
  # Should our caller die, unshare dies with it, and the namespaces' first process after it:
  # the kernel then ends everything inside.
  exec setpriv --pdeathsig KILL \
    unshare --net --mount --pid --fork --kill-child --mount-proc --propagation private \
    bash "$0" --inside "$@"
fi
shift

# From here on this shell is PID 1 of its own namespaces: /run and the network are private.
mount -t tmpfs -o mode=0755 quenvo-run /run || cannot "cannot mount a private /run"
readonly work=/run/quenvo-avahi
mkdir -p "$work" /run/avahi-daemon

ip link set lo up || cannot "cannot bring up lo"
if ! ip link add "$link" type dummy 2>/dev/null; then
  ip link add "$link" type veth peer name "${link}p" 2>/dev/null ||
    cannot "cannot create a dummy or a veth link"
  ip link set "${link}p" multicast on up
fi
{ ip link set "$link" multicast on up && ip addr add "$address" dev "$link"; } ||
  cannot "cannot configure $link"

cat >"$work/bus.conf" <<EOF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <listen>unix:path=$work/system_bus_socket</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <allow own="org.freedesktop.Avahi"/>
    <allow send_destination="*"/>
    <allow receive_sender="*"/>
  </policy>
</busconfig>
EOF

cat >"$work/avahi-daemon.conf" <<EOF
[server]
host-name=$host_name
domain-name=local
use-ipv4=yes
use-ipv6=no
allow-interfaces=$link
enable-dbus=yes
ratelimit-interval-usec=1000000
ratelimit-burst=1000
[wide-area]
enable-wide-area=no
[publish]
publish-hinfo=no
publish-workstation=no
[reflector]
enable-reflector=no
[rlimits]
EOF

pids=()
# shellcheck disable=SC2317 # called by the EXIT trap
cleanup() {
  local pid
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null; done
  wait 2>/dev/null
}
trap cleanup EXIT
trap 'exit 143' TERM INT

export DBUS_SYSTEM_BUS_ADDRESS="unix:path=$work/system_bus_socket"
dbus-daemon --nofork --nopidfile --config-file="$work/bus.conf" 2>"$work/dbus.log" &
pids+=($!)

avahi_state() {
  dbus-send --system --print-reply=literal --reply-timeout=500 --dest=org.freedesktop.Avahi / \
    org.freedesktop.Avahi.Server.GetState 2>/dev/null | awk '{ print $2 }'
}
# The daemon is ready once it has claimed its host name: state 2, "running". The bound only
# ends a daemon that never gets there (a failure, with its log); a loaded machine is slow.
avahi_pid=
deadline=$((SECONDS + 40))
while ((SECONDS < deadline)); do
  if [[ -z "$avahi_pid" && -S "$work/system_bus_socket" ]]; then
    avahi-daemon --no-drop-root --no-chroot --no-rlimits -f "$work/avahi-daemon.conf" \
      >"$work/avahi.log" 2>&1 &
    avahi_pid=$!
    pids+=("$avahi_pid")
  fi
  if [[ -n "$avahi_pid" ]]; then
    [[ "$(avahi_state)" == 2 ]] && break
    kill -0 "$avahi_pid" 2>/dev/null || break
  fi
  sleep 0.05
done
if [[ "$(avahi_state)" != 2 ]]; then
  echo "avahi-namespace: the private Avahi daemon did not come up" >&2
  cat "$work/dbus.log" "$work/avahi.log" >&2
  exit 1
fi

export TMPDIR="$work"
QV_AVAHI_NAMESPACE=1 QV_AVAHI_HOST_NAME="$host_name" "$@"
status=$?
exit "$status"
