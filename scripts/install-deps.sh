#!/usr/bin/env bash
# Installs the Debian packages Quenvo needs, in two sets:
#   bash scripts/install-deps.sh --run   what building and running the program need (scripts/run.sh)
#   bash scripts/install-deps.sh         those and what the tests and benchmarks need (scripts/test.sh)
# Idempotent and quick when nothing is missing: one dpkg-query for every package, and the
# package lists are refreshed only when something is to be installed. A daemon that only the
# tests use, installed here, is left stopped and disabled at boot: the tests start their own
# copies in private namespaces, and it must not announce this computer on the network.
set -euo pipefail

# Building and running.
RUN_PACKAGES=(
  build-essential cmake ninja-build ccache pkg-config lld
  qt6-base-dev qt6-base-dev-tools libqt6opengl6-dev libgl-dev
  libsqlite3-dev libxml2-dev zlib1g-dev libssl-dev libavahi-client-dev
  libuchardet-dev libcld2-dev libicu-dev libx11-dev
  libbenchmark-dev libunwind-dev # bench/ is configured with the program
  libvlc-dev vlc-plugin-base vlc-plugin-video-output
  libvlc-bin # libvlc's plugin cache: without it every libvlc start opens and closes each plugin
  libgstreamer1.0-dev libgstreamer-plugins-base1.0-dev
  gstreamer1.0-plugins-base gstreamer1.0-plugins-good gstreamer1.0-libav
  gstreamer1.0-plugins-bad gstreamer1.0-alsa
  fonts-dejavu-core
  xdg-utils # Help and "Show in folder" hand their address to xdg-open
)

# Only the tests and benchmarks: test frameworks, peers and fakes, the private X server and
# window manager, media tools, debuggers, the fuzzers' and fixtures' clang and LLVM.
TEST_PACKAGES=(
  git libgtest-dev libgmock-dev
  curl apache2-utils openssl sqlite3 python3 python3-dbusmock locales
  dbus-daemon avahi-daemon avahi-utils iproute2 util-linux e2fsprogs
  clang libclang-rt-14-dev lld-14 llvm-14
  gdb libc6-dbg nodejs
  ffmpeg gmediarender minidlna
  xvfb xdotool x11-utils openbox xclip
  fonts-noto-color-emoji
  desktop-file-utils libglib2.0-bin trash-cli file hicolor-icon-theme
)

# The packages of TEST_PACKAGES that bring a daemon started at boot: its services.
declare -A TEST_DAEMONS=(
  [avahi-daemon]="avahi-daemon.service avahi-daemon.socket"
  [minidlna]="minidlna.service"
  [gmediarender]="gmediarender.service"
)

case "${1:-}" in
  --run) packages=("${RUN_PACKAGES[@]}"); with_tests="" ;;
  "") packages=("${RUN_PACKAGES[@]}" "${TEST_PACKAGES[@]}"); with_tests=1 ;;
  *) echo "usage: $0 [--run]" >&2; exit 2 ;;
esac

SUDO=""
if [[ $(id -u) -ne 0 ]]; then SUDO="sudo"; fi

# One query for all: a package dpkg does not know is missing as well.
declare -A installed=()
while read -r name status; do
  [[ $status == ii ]] && installed[$name]=1
done < <(dpkg-query -W -f='${Package} ${db:Status-Abbrev}\n' "${packages[@]}" 2>/dev/null || true)
missing=()
for p in "${packages[@]}"; do
  [[ -n ${installed[$p]:-} ]] || missing+=("$p")
done

# Leaves the daemons of the test packages just installed stopped and disabled at boot, with
# or without a running systemd (systemctl disables offline too; without systemctl, the
# helper that made the links at install takes them away). Never a daemon that was here before.
disable_test_daemons() {
  local p unit
  for p in "${missing[@]}"; do
    [[ -n ${TEST_DAEMONS[$p]:-} ]] || continue
    # shellcheck disable=SC2086 # one argument per unit
    if command -v systemctl >/dev/null; then
      if [[ -d /run/systemd/system ]]; then $SUDO systemctl stop ${TEST_DAEMONS[$p]} 2>/dev/null || true; fi
      $SUDO systemctl disable --quiet ${TEST_DAEMONS[$p]} 2>/dev/null || echo "could not disable ${TEST_DAEMONS[$p]} at boot" >&2
    else
      for unit in ${TEST_DAEMONS[$p]}; do
        if [[ -e /lib/systemd/system/$unit ]]; then
          $SUDO env DPKG_MAINTSCRIPT_PACKAGE="$p" deb-systemd-helper disable "$unit" >/dev/null ||
            echo "could not disable $unit at boot" >&2
        fi
      done
    fi
    if [[ -e /etc/init.d/$p ]]; then
      $SUDO update-rc.d "$p" disable >/dev/null 2>&1 || echo "could not disable /etc/init.d/$p at boot" >&2
    fi
  done
}

if ((${#missing[@]})); then
  echo "Installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  # Daemon packages must not start and announce themselves on the machine's network while
  # they are installed. A policy-rc.d answering 101 forbids the start.
  policy=/usr/sbin/policy-rc.d
  placed_policy=""
  if [[ ! -e $policy ]]; then
    printf '#!/bin/sh\nexit 101\n' | $SUDO tee "$policy" >/dev/null
    $SUDO chmod 755 "$policy"
    placed_policy=1
  fi
  trap '[[ -n $placed_policy ]] && $SUDO rm -f "$policy"' EXIT
  $SUDO apt-get update
  $SUDO apt-get install -y --no-install-recommends "${missing[@]}"
  disable_test_daemons
fi

[[ -n $with_tests ]] || exit 0

# Locales that tests format dates under: generated once, only when missing.
missing_locales=()
for name in de_DE fr_FR; do
  if ! locale -a 2>/dev/null | grep -qiE "^${name}\.utf-?8$"; then
    missing_locales+=("$name")
  fi
done
if ((${#missing_locales[@]})); then
  for name in "${missing_locales[@]}"; do
    line="$name.UTF-8 UTF-8"
    if ! grep -qx "$line" /etc/locale.gen 2>/dev/null; then
      if grep -qE "^# *$line\$" /etc/locale.gen 2>/dev/null; then
        $SUDO sed -i -E "s/^# *$line\$/$line/" /etc/locale.gen
      else
        echo "$line" | $SUDO tee -a /etc/locale.gen >/dev/null
      fi
    fi
  done
  echo "Generating locales: ${missing_locales[*]}"
  $SUDO locale-gen
fi
