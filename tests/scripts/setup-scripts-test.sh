#!/usr/bin/env bash
# The set-up scripts against stand-ins for dpkg-query, apt-get, systemctl, update-rc.d and
# cmake first on PATH, which note how they were called and change nothing on the machine:
# which packages each set installs, that a daemon only the tests use is disabled once
# installed, that nothing is missing after one query, and when build.sh configures.
#   setup-scripts-test.sh SOURCE_ROOT
set -uo pipefail
root="$1"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
shims="$work/bin"
mkdir -p "$shims"
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

# dpkg-query: every package in $work/installed is installed ("all": every one).
cat >"$shims/dpkg-query" <<'SH'
#!/bin/bash
echo call >>"$QV_SHIM_LOG.dpkg-query"
read -r installed <"$QV_SHIM_WORK/installed"
for p in "${@:3}"; do
  if [[ $installed == all || " $installed " == *" $p "* ]]; then
    echo "$p ii "
  else
    echo "dpkg-query: no packages found matching $p" >&2
  fi
done
SH
for tool in apt-get systemctl update-rc.d deb-systemd-helper locale-gen; do
  printf '#!/bin/bash\necho "$*" >>"$QV_SHIM_LOG.%s"\n' "$tool" >"$shims/$tool"
done
# The policy that keeps daemons from starting goes to the test's folder.
for tool in tee chmod rm; do
  cat >"$shims/$tool" <<SH
#!/bin/bash
args=()
for a in "\$@"; do [[ \$a == /usr/sbin/policy-rc.d ]] && a="\$QV_SHIM_WORK/policy-rc.d"; args+=("\$a"); done
exec /usr/bin/$tool "\${args[@]}"
SH
done
printf '#!/bin/bash\nprintf "de_DE.utf8\\nfr_FR.utf8\\n"\n' >"$shims/locale"
printf '#!/bin/bash\n"$@"\n' >"$shims/sudo"
# cmake: a configure (-S) is noted; a build does nothing.
printf '#!/bin/bash\n[[ $1 == -S ]] && echo "$*" >>"$QV_SHIM_LOG.configure"\nexit 0\n' >"$shims/cmake"
chmod +x "$shims"/*
export PATH="$shims:$PATH" QV_SHIM_WORK="$work" QV_SHIM_LOG="$work/log"

calls() { [[ -f $QV_SHIM_LOG.$1 ]] && wc -l <"$QV_SHIM_LOG.$1" || echo 0; }
installs() { grep -h '^install' "$QV_SHIM_LOG.apt-get" 2>/dev/null | tr ' ' '\n'; }

# Installing: one case a line: what is installed, the argument, packages that must be
# installed, packages that must not be, the daemons' units that must be disabled, and those
# that must be left as they were (a daemon that was there before).
while IFS='|' read -r installed argument wanted unwanted disabled kept; do
  rm -f "$work"/log.*
  echo "$installed" >"$work/installed"
  bash "$root/scripts/install-deps.sh" $argument >/dev/null || fail "install-deps.sh $argument ($installed) failed"
  [[ $(calls dpkg-query) == 1 ]] || fail "install-deps.sh $argument ($installed): $(calls dpkg-query) dpkg-query calls"
  for p in $wanted; do installs | grep -qx "$p" || fail "install-deps.sh $argument ($installed) does not install $p"; done
  for p in $unwanted; do installs | grep -qx "$p" && fail "install-deps.sh $argument ($installed) installs $p"; done
  for unit in $disabled; do
    grep -qw -- "$unit" "$QV_SHIM_LOG.systemctl" 2>/dev/null || fail "install-deps.sh $argument ($installed) leaves $unit enabled"
  done
  for unit in $kept; do
    grep -qw -- "$unit" "$QV_SHIM_LOG.systemctl" 2>/dev/null && fail "install-deps.sh $argument ($installed) disables $unit"
  done
  [[ -z $disabled && $(calls systemctl) != 0 ]] && fail "install-deps.sh $argument ($installed) disables $(cat "$QV_SHIM_LOG.systemctl")"
  [[ -e $work/policy-rc.d ]] && fail "install-deps.sh $argument ($installed) left its policy-rc.d"
done <<'CASES'
all|--run||||
all|||||
none|--run|qt6-base-dev libvlc-dev gstreamer1.0-libav xdg-utils|avahi-daemon minidlna gmediarender xvfb ffmpeg gdb python3-dbusmock libgtest-dev||
none||qt6-base-dev xvfb ffmpeg libgtest-dev avahi-daemon minidlna||avahi-daemon.service avahi-daemon.socket minidlna.service gmediarender.service|
avahi-daemon||minidlna|avahi-daemon|minidlna.service|avahi-daemon.service avahi-daemon.socket
CASES

# Configuring: one case a line: how the build folder is, build.sh's arguments, and whether
# it configures.
while IFS='|' read -r folder arguments configures; do
  rm -f "$work"/log.* && rm -rf "$work/build" && mkdir -p "$work/build"
  if [[ $folder != new ]]; then
    touch "$work/build/build.ninja"
    home=$root
    [[ $folder == elsewhere ]] && home=/elsewhere
    printf 'CMAKE_HOME_DIRECTORY:INTERNAL=%s\nQV_BUILD_TESTS:BOOL=ON\nQV_PCH:BOOL=OFF\n' "$home" >"$work/build/CMakeCache.txt"
  fi
  # shellcheck disable=SC2086 # one argument a word
  QV_BUILD_DIR="$work/build" bash "$root/scripts/build.sh" $arguments >/dev/null 2>&1 || fail "build.sh $arguments failed"
  [[ $(calls configure) == "$configures" ]] || fail "$folder folder, build.sh $arguments: $(calls configure) configures, not $configures"
done <<'CASES'
new||1
configured||0
configured|-DQV_BUILD_TESTS=ON -DQV_PCH=OFF|0
configured|-DQV_BUILD_TESTS=OFF|1
configured|-DQV_SANITIZE=ON|1
configured|-G Ninja|1
elsewhere||1
CASES

exit $((failures > 0))
