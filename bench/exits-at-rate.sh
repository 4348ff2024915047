#!/usr/bin/env bash
# The exit records while RATE processes end a second (default 10,000) for SPAN seconds (default 20): the kernel
# listener's records heard and lost, then the helper's processor time and peak memory serving a client that
# asks once a second. Needs root (the kernel's records are root's).
#   BUILD=build bench/exits-at-rate.sh
set -euo pipefail
BUILD=${BUILD:-build}
RATE=${RATE:-10000}
SPAN=${SPAN:-20}
[[ $(id -u) == 0 ]] || { echo "needs root" >&2; exit 1; }
echo "== kernel listener, $RATE ended a second for $SPAN s"
"$BUILD/bench/exits_rate" kernel "$BUILD/bench/exit_forker" "$RATE" "$SPAN"
echo "== helper, the same"
"$BUILD/bench/exits_rate" helper "$BUILD/bench/exit_forker" "$RATE" "$SPAN" "$BUILD/Sources/KorvistaHelper"
