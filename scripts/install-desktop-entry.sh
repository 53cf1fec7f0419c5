#!/usr/bin/env bash
# Installs the desktop entry of a build tree for the current user, so that the desktop
# opens videos, torrents, magnet links and quenvo: links with this build's program.
#   bash scripts/install-desktop-entry.sh [BUILD_DIR]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$(cd "${1:-${QV_BUILD_DIR:-$root/build}}" && pwd)"
program="$build/app/quenvo"
[[ -x $program ]] || { echo "install-desktop-entry: no program at $program (build first)" >&2; exit 1; }
data="${XDG_DATA_HOME:-$HOME/.local/share}"
mkdir -p "$data/applications"
entry="$data/applications/com.quenvo.Quenvo.desktop"
# The build's program by its absolute path, quoted as the desktop reads Exec.
quoted=$(printf '%s' "$program" | sed -e 's/[\\"`$]/\\\\&/g')
sed -e "s|^Exec=quenvo %U$|Exec=\"$quoted\" %U|" "$root/app/com.quenvo.Quenvo.desktop" >"$entry.tmp"
mv "$entry.tmp" "$entry"
if command -v desktop-file-validate >/dev/null; then desktop-file-validate "$entry"; fi
if command -v update-desktop-database >/dev/null; then update-desktop-database -q "$data/applications" || true; fi
if command -v xdg-mime >/dev/null; then
  mimes=$(sed -n 's/^MimeType=//p' "$entry" | tr ';' ' ')
  # shellcheck disable=SC2086 # one argument per type
  xdg-mime default com.quenvo.Quenvo.desktop $mimes
fi
echo "installed $entry"
