#!/usr/bin/env bash
# How long `upnpctl discover` takes to report gmediarender when the SSDP group is busy, inside
# private network namespaces (tests/Netvane/upnp-namespace.sh --peers), in three runs:
#   plain    nothing else on the network;
#   flood    1,100 entries announced right after the start, whose descriptions fail
#            (their location is a closed port of the peers' side);
#   silent   32 entries of a host on the control point's side that accepts and never answers.
# Prints per run the seconds from the start of upnpctl to gmediarender's root device, and how
# many flood entries took a place in the table (each failed load is logged once).
#
#   bench/upnpctl-discover-churn.sh [BUILD_DIR]      (default: build)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"

if [[ -z "${UPNPCTL_CHURN_INSIDE:-}" ]]; then
  build="$(cd "${1:-${QV_BUILD_DIR:-$root/build}}" && pwd)"
  [[ -x "$build/bench/upnpctl" ]] || cmake --build "$build" --target upnpctl
  exec bash "$root/tests/Netvane/upnp-namespace.sh" --peers \
    env UPNPCTL_CHURN_INSIDE=1 UPNPCTL="$build/bench/upnpctl" python3 "$root/bench/upnpctl-discover-churn.py"
fi
