#!/usr/bin/env bash
# The exit records while RATE processes end a second (default 10,000) for SECONDS (default 20): the kernel
# listener's records heard and lost, then the helper's processor time and peak memory serving a client that
# asks once a second. Needs root (the kernel's records are root's).
#   BUILD=build bench/exits-at-rate.sh
set -euo pipefail
BUILD=${BUILD:-build}
RATE=${RATE:-10000}
SECONDS_=${SECONDS:-20}
[[ $(id -u) == 0 ]] || { echo "needs root" >&2; exit 1; }
echo "== kernel listener, $RATE ended a second for $SECONDS_ s"
"$BUILD/bench/exits_rate" kernel "$BUILD/bench/exit_forker" "$RATE" "$SECONDS_"
echo "== helper, the same"
"$BUILD/bench/exits_rate" helper "$BUILD/bench/exit_forker" "$RATE" "$SECONDS_" "$BUILD/Sources/KorvistaHelper"
