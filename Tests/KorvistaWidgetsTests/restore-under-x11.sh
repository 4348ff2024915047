#!/usr/bin/env bash
# Runs the widget program under a private X server with two stored widgets, checks that both windows come
# back at their stored positions, then ends it with SIGTERM and expects exit status 0.
set -euo pipefail
program=$1

if [ "${2:-}" = --inner ]; then
  "$program" &
  pid=$!
  # Each window is looked at until it is mapped at its stored place; a crowded machine gets a minute.
  status=0
  for spec in "Metric 100 120" "Overview 400 300"; do
    read -r name want_x want_y <<<"$spec"
    deadline=$((SECONDS + 60))
    while :; do
      info=$(xwininfo -name "$name" 2>&1 || true)
      x=$(sed -n 's/.*Absolute upper-left X: *//p' <<<"$info")
      y=$(sed -n 's/.*Absolute upper-left Y: *//p' <<<"$info")
      state=$(sed -n 's/.*Map State: *//p' <<<"$info")
      if [ "$state" = IsViewable ] && [ "$x" = "$want_x" ] && [ "$y" = "$want_y" ]; then break; fi
      if [ "$SECONDS" -ge "$deadline" ]; then
        echo "$name is at '$x,$y' (${state:-no such window}), expected $want_x,$want_y"
        status=1
        break
      fi
      sleep 0.1
    done
  done
  kill -TERM "$pid"
  rc=0
  wait "$pid" || rc=$?
  if [ "$rc" != 0 ]; then
    echo "the program exited with $rc after SIGTERM"
    status=1
  fi
  exit $status
fi

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
export HOME=$tmp XDG_CONFIG_HOME=$tmp/config XDG_DATA_HOME=$tmp/data XDG_CACHE_HOME=$tmp/cache \
  XDG_STATE_HOME=$tmp/state XDG_RUNTIME_DIR=$tmp/run
unset QT_QPA_PLATFORM WAYLAND_DISPLAY
mkdir -p "$XDG_CONFIG_HOME/Korvista" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
cat > "$XDG_CONFIG_HOME/Korvista/KorvistaWidgets.conf" <<'CONF'
[widgets]
1\id=first
1\kind=at.quorvel.korvista.widget.metric
1\family=small
1\metric=memory
1\x=100
1\y=120
2\id=second
2\kind=at.quorvel.korvista.widget.overview
2\family=large
2\metric=cpu
2\x=400
2\y=300
size=2
CONF
# The server picks a free display itself (-displayfd) and writes its number once it takes clients: two test
# runs at once never race for one number, and the number read is the handshake.
mkfifo "$tmp/display"
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp -noreset 3>"$tmp/display" 2>"$tmp/xvfb.log" &
xvfb=$!
trap 'kill "$xvfb" 2>/dev/null || true; wait "$xvfb" 2>/dev/null || true; rm -rf "$tmp"' EXIT
display=
read -r -t 60 display <"$tmp/display" || true
if [ -z "$display" ]; then
  echo "Xvfb did not start:"
  cat "$tmp/xvfb.log"
  exit 1
fi
DISPLAY=:$display "$0" "$program" --inner
