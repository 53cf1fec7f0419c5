#!/usr/bin/env bash
# Installs every Debian package that building and testing Quenvo needs.
# Idempotent: the package lists are refreshed only when something is missing.
set -euo pipefail

PACKAGES=(
  build-essential cmake ninja-build ccache pkg-config git
  qt6-base-dev qt6-base-dev-tools libqt6opengl6-dev libgl-dev
  libsqlite3-dev libxml2-dev zlib1g-dev libssl-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  curl
  libavahi-client-dev apache2-utils
  dbus-daemon avahi-daemon avahi-utils iproute2 util-linux
  clang libclang-rt-14-dev lld lld-14 llvm-14
  openssl sqlite3 locales python3
  libuchardet-dev libcld2-dev libicu-dev ffmpeg
  libvlc-dev vlc-plugin-base vlc-plugin-video-output libx11-dev
  libgstreamer1.0-dev libgstreamer-plugins-base1.0-dev
  gstreamer1.0-plugins-base gstreamer1.0-plugins-good gstreamer1.0-libav
  gstreamer1.0-plugins-bad gstreamer1.0-alsa
  python3-dbusmock trash-cli xvfb xdotool x11-utils openbox
  libunwind-dev gdb libc6-dbg nodejs
  gmediarender minidlna
  fonts-dejavu-core fonts-noto-color-emoji
  desktop-file-utils xdg-utils xclip libglib2.0-bin e2fsprogs
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if ((${#missing[@]})); then
  SUDO=""
  if [[ $(id -u) -ne 0 ]]; then SUDO="sudo"; fi
  echo "Installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  # Daemon packages (avahi-daemon, dbus, minidlna) must not start and announce
  # themselves on the machine's network while they are installed: tests start their
  # own copies in private namespaces. A policy-rc.d answering 101 forbids the start.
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
fi

# Locales that tests format dates under: generated once, only when missing.
missing_locales=()
for name in de_DE fr_FR; do
  if ! locale -a 2>/dev/null | grep -qiE "^${name}\.utf-?8$"; then
    missing_locales+=("$name")
  fi
done
if ((${#missing_locales[@]})); then
  SUDO=""
  if [[ $(id -u) -ne 0 ]]; then SUDO="sudo"; fi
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
