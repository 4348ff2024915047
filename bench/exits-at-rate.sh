#!/usr/bin/env bash
# The exit records while RATE processes end a second (default 10,000) for SPAN seconds (default 20): the kernel
# listener's records heard and lost, then the helper's processor time and peak memory serving one and then two
# allowed users who each take once a second, with each user's readings (with records, said estimated, silent);
# then a storm of STORM_RATE a second (default 3,380) for 18 s, about 60,000 processes, through the helper for
# one allowed user. Needs root (the kernel's records are root's; the users are switched to).
#   BUILD=build bench/exits-at-rate.sh
set -euo pipefail
BUILD=${BUILD:-build}
RATE=${RATE:-10000}
SPAN=${SPAN:-20}
STORM_RATE=${STORM_RATE:-3380}
[[ $(id -u) == 0 ]] || { echo "needs root" >&2; exit 1; }
echo "== kernel listener, $RATE ended a second for $SPAN s"
"$BUILD/bench/exits_rate" kernel "$BUILD/bench/exit_forker" "$RATE" "$SPAN"
for users in 1 2; do
    echo "== helper, the same, $users user(s)"
    "$BUILD/bench/exits_rate" helper "$BUILD/bench/exit_forker" "$RATE" "$SPAN" "$BUILD/Sources/KorvistaHelper" "$users"
done
echo "== helper, $STORM_RATE ended a second for 18 s, one user"
"$BUILD/bench/exits_rate" helper "$BUILD/bench/exit_forker" "$STORM_RATE" 18 "$BUILD/Sources/KorvistaHelper" 1
