#!/usr/bin/env bash
# The crash prompt of the real program on a private Xvfb: `quenvo` killed with SIGSEGV,
# started again with the service's "prompt_enabled" on; the prompt is grabbed, "Don't Send"
# is clicked (xdotool) and the report goes unsent; after another crash, Tab and Space on
# "Send" from the keyboard send it, and the upload is checked: its headers carry the
# bundle's API key, the crashed thread's first frame is named, and the symbolicated record
# has QCoreApplication::exec() in libQt6Core.so.6 and a frame of quenvo.
#
#   bench/crash-prompt.sh [BUILD_DIR] [OUT_DIR]   (defaults: build, docs/screenshots)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(realpath "${1:-build}")
out=$(realpath -m "${2:-$here/../docs/screenshots}")
quenvo="$build/app/quenvo"
fake="$build/tests/support/fake-crash-service"
for program in "$quenvo" "$fake"; do
  [[ -x $program ]] || { echo "no $program: build quenvo and fake-crash-service first" >&2; exit 1; }
done

# shellcheck source=lib/xsession.sh
source "$here/lib/xsession.sh"
work=$(mktemp -d /tmp/qvcrashprompt.XXXXXX)
quenvo_pid=""
fake_pid=""
cleanup() {
  [[ -n $quenvo_pid ]] && kill -9 "$quenvo_pid" 2>/dev/null || true
  [[ -n $fake_pid ]] && kill "$fake_pid" 2>/dev/null || true
  xsession_stop
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "crash-prompt: $*" >&2; exit 1; }
# wait_for SECONDS COMMAND...: polls every 0.1 s until the command succeeds.
wait_for() {
  local tries=$(($1 * 10)); shift
  for _ in $(seq "$tries"); do "$@" && return 0; sleep 0.1; done
  return 1
}

"$fake" --status activated --reports-out "$work/reports" --headers yes >"$work/fake.log" &
fake_pid=$!
wait_for 10 grep -q '^port' "$work/fake.log" || fail "the fake did not start"
port=$(awk -F'\t' '$1 == "port" { print $2 }' "$work/fake.log")

xsession_start 1280x800
sed -e 's|"QVServiceURL": *"[^"]*"|"QVServiceURL": "http://127.0.0.1:9", "QVOpenSubtitlesURL": "http://127.0.0.1:9"|' \
  "$build/app/Info.json" >"$work/Info.json"
mkdir -p "$work/config" "$work/data" "$work/cache" "$work/home"
store="$work/cache/com.faultline.data/com.quenvo.Quenvo/v3"
settings="$work/cache/io.keel.sdk.mac.data/com.quenvo.Quenvo/settings.json"

start_quenvo() {
  HOME="$work/home" QV_BUNDLE_INFO="$work/Info.json" XDG_CONFIG_HOME="$work/config" XDG_DATA_HOME="$work/data" \
    XDG_CACHE_HOME="$work/cache" QV_UPNP_DISCOVERY=off \
    SettingsEndpoint="http://127.0.0.1:$port" ConfigureEndpoint="http://127.0.0.1:$port" \
    FaultlineReportsEndpoint="http://127.0.0.1:$port" \
    QT_QPA_PLATFORM=xcb "$quenvo" >>"$work/quenvo.log" 2>&1 &
  quenvo_pid=$!
}
# True once this run reached its first event-loop turn (the kit noted the time in its keys).
started_loop() {
  local run
  for run in "$store"/active/*/; do
    grep -q "$(printf 'com.faultline.first-run-loop-time' | xxd -p | tr -d '\n')" "$run/internal_incremental_kv.clsrecord" 2>/dev/null &&
      [[ ! -e $store/launchmarker ]] && return 0
  done
  return 1
}
crash_quenvo() {
  wait_for 30 started_loop || fail "quenvo did not reach its event loop"
  kill -SEGV "$quenvo_pid"
  wait "$quenvo_pid" 2>/dev/null || true
  quenvo_pid=""
}
# The service's settings as the next start reads them, with the prompt on.
prompt_on() {
  python3 - "$settings" <<'PY'
import json, sys
with open(sys.argv[1]) as f:
    document = json.load(f)
document.setdefault("features", {})["prompt_enabled"] = True
with open(sys.argv[1], "w") as f:
    json.dump(document, f)
PY
}
prompt_window() { xwininfo -root -tree 2>/dev/null | awk '/"Send Crash Report\?"/ { print $1; exit }'; }
prompt_shown() { [[ -n $(prompt_window) ]]; }
only_this_run() { [[ $(active_count) -eq 1 ]]; }
report_posts() { grep -c $'^POST\t/sdk-api/v1/platforms/mac/apps/com.quenvo.Quenvo/reports' "$work/fake.log" || true; }
active_count() { find "$store/active" -mindepth 1 -maxdepth 1 -type d | wc -l; }

# 1. A crash, then a start that asks: the prompt is grabbed and "Don't Send" clicked.
start_quenvo
crash_quenvo
[[ -f $settings ]] || fail "the first start downloaded no settings"
prompt_on
start_quenvo
wait_for 30 prompt_shown || fail "no prompt was shown"
window=$(prompt_window)
sleep 0.5 # let the alert paint before the grab
mkdir -p "$out"
xsession_shot "$out/crash-prompt.png"
eval "$(xdotool getwindowgeometry --shell "$window")"
echo "prompt at ${X},${Y} size ${WIDTH}x${HEIGHT}"
# The buttons sit right-aligned on the bottom row in the kit's order: Send, Always Send,
# Don't Send; the last one is at the right end.
xdotool mousemove $((X + WIDTH - 60)) $((Y + HEIGHT - 28)) click 1
wait_for 20 only_this_run || fail "the declined report is still there"
sleep 1
[[ $(report_posts) -eq 0 ]] || fail "a declined report was sent"
echo "Don't Send: the report is removed and nothing was sent"

# 2. Another crash; this time Tab and Space on "Send" send it.
crash_quenvo
prompt_on
start_quenvo
wait_for 30 prompt_shown || fail "no second prompt was shown"
window=$(prompt_window)
xdotool windowactivate --sync "$window" 2>/dev/null || xdotool windowfocus --sync "$window"
for key in ${CRASH_PROMPT_KEYS:-Tab Tab Tab space}; do xdotool key --window "$window" "$key"; sleep 0.2; done
wait_for 30 test -e "$work/reports/1/signal.clsrecord.symbolicated" || fail "the report was not sent"
symbolicated="$work/reports/1/signal.clsrecord.symbolicated"
grep -q '"symbol":"QCoreApplication::exec()","offset":[0-9]*,"library":"libQt6Core.so.6"' "$symbolicated" ||
  fail "no QCoreApplication::exec() frame in libQt6Core.so.6"
grep -q '"library":"quenvo"' "$symbolicated" || fail "no frame of quenvo"
# The upload's headers (the fake prints them after its request line) carry the API key.
upload_headers() {
  awk -F'\t' '$1 == "POST" && $2 ~ /\/reports$/ { on = 1; next } $1 != "header" { on = 0 } on { print $2 }' "$work/fake.log"
}
api_key=$(python3 -c 'import json, sys; print(json.load(open(sys.argv[1]))["Keel"]["APIKey"])' "$work/Info.json")
upload_headers | grep -qix "X-Faultline-API-Key: $api_key" || fail "the upload did not carry the API key"
echo "the upload's headers:"
upload_headers | sed 's/^/  /'
# The crashed thread's first frame is named (a sent SIGSEGV stops the main thread where it
# waits: in the C library under the event loop).
crashed_frame=$(python3 - "$work/reports/1/signal.clsrecord" "$symbolicated" <<'PY'
import json, sys
def lines(path):
    return [json.loads(line) for line in open(path) if line.strip()]
# The record lists the threads with their state; the symbolicated file their frames, in the same order.
threads = next(line["threads"] for line in lines(sys.argv[1]) if "threads" in line)
named = next(line["threads"] for line in lines(sys.argv[2]) if "threads" in line)
crashed = next(i for i, thread in enumerate(threads) if thread.get("crashed"))
frame = named[crashed][0]
print("%s in %s" % (frame.get("symbol") or "", frame.get("library") or ""))
PY
)
[[ $crashed_frame != " in "* && -n $crashed_frame ]] || fail "the crashed frame is not named: '$crashed_frame'"
echo "the crashed thread's first frame: $crashed_frame"
echo "Send from the keyboard: uploaded, with QCoreApplication::exec() in libQt6Core.so.6 and frames of quenvo"
echo "wrote $out/crash-prompt.png"
