#!/usr/bin/env bash
# Installs the desktop entry and icon of a build tree for the current user, so that the
# desktop opens videos, torrents, magnet links and quenvo: links with this build's program;
# --remove takes them away again and leaves the entry the default for no type.
#   bash scripts/install-desktop-entry.sh [BUILD_DIR]
#   bash scripts/install-desktop-entry.sh --remove
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
id=com.quenvo.Quenvo
data="${XDG_DATA_HOME:-$HOME/.local/share}"
config="${XDG_CONFIG_HOME:-$HOME/.config}"
entry="$data/applications/$id.desktop"
icon="$data/icons/hicolor/512x512/apps/$id.png"

# Drops this entry from every default and association of the user's mimeapps.list files
# (the one xdg-mime writes, the desktops' own, and the older one beside the entries), and
# from the entries' type cache, which stays as it is where update-desktop-database is missing.
forget_defaults() {
  local list
  for list in "$config"/mimeapps.list "$config"/*-mimeapps.list "$data"/applications/mimeapps.list \
    "$data"/applications/mimeinfo.cache; do
    [[ -f $list ]] || continue
    awk -v entry="$id.desktop" '
      /^\[/ { section = $0; print; next }
      (section == "[Default Applications]" || section == "[Added Associations]" || section == "[MIME Cache]") &&
          index($0, "=") > 0 {
        at = index($0, "=")
        value = substr($0, at + 1)
        count = split(value, apps, ";")
        kept = ""; dropped = 0
        for (i = 1; i <= count; i++) {
          if (apps[i] == entry) { dropped = 1; continue }
          if (apps[i] != "") kept = kept (kept == "" ? "" : ";") apps[i]
        }
        if (!dropped) { print; next }
        if (kept == "") next
        print substr($0, 1, at) kept (value ~ /;$/ ? ";" : "")
        next
      }
      { print }
    ' "$list" >"$list.tmp"
    mv "$list.tmp" "$list"
  done
}

refresh_database() {
  if command -v update-desktop-database >/dev/null; then update-desktop-database -q "$data/applications" || true; fi
}

if [[ ${1:-} == --remove ]]; then
  forget_defaults
  rm -f "$entry" "$icon"
  [[ -d $data/applications ]] && refresh_database
  echo "removed $entry and $icon"
  exit 0
fi

build="$(cd "${1:-${QV_BUILD_DIR:-$root/build}}" && pwd)"
program="$build/app/quenvo"
[[ -x $program ]] || { echo "install-desktop-entry: no program at $program (build first)" >&2; exit 1; }

# The program by its absolute path, quoted only when it holds a character the desktop
# reads as syntax in Exec: a quoted first word is not understood by xdg-open's own
# launcher, which desktops it does not recognise (bare window managers) go through.
exec_word="${program//%/%%}"
reserved=$' \t\n"\'\\<>~|&;$*?#()`'
for ((i = 0; i < ${#reserved}; i++)); do
  if [[ $program == *"${reserved:i:1}"* ]]; then
    exec_word="${exec_word//\\/\\\\}"
    exec_word="${exec_word//\"/\\\"}"
    exec_word="${exec_word//\`/\\\`}"
    exec_word="${exec_word//\$/\\\$}"
    exec_word="\"$exec_word\""
    break
  fi
done
# The entry file's own escapes come on top: a backslash doubled, a newline or tab spelled.
exec_word="${exec_word//\\/\\\\}"
exec_word="${exec_word//$'\n'/\\n}"
exec_word="${exec_word//$'\t'/\\t}"

mkdir -p "$data/applications" "$(dirname "$icon")"
while IFS= read -r line; do
  if [[ $line == 'Exec=quenvo %U' ]]; then
    printf 'Exec=%s %%U\n' "$exec_word"
  else
    printf '%s\n' "$line"
  fi
done <"$root/app/$id.desktop" >"$entry.tmp"
mv "$entry.tmp" "$entry"
cp "$root/app/resources/quenvo-icon.png" "$icon.tmp"
mv "$icon.tmp" "$icon"
if command -v desktop-file-validate >/dev/null; then desktop-file-validate "$entry"; fi
refresh_database
if command -v xdg-mime >/dev/null; then
  mimes=$(sed -n 's/^MimeType=//p' "$entry" | tr ';' ' ')
  # shellcheck disable=SC2086 # one argument per type
  xdg-mime default "$id.desktop" $mimes
fi
echo "installed $entry and $icon"
