#!/usr/bin/env bash
# Runs the given test program against a private X server: Xvfb on a free display number,
# started here and stopped by its process id when the program ends.
set -euo pipefail

dir=$(mktemp -d)
xvfb=""
cleanup() {
  if [ -n "$xvfb" ]; then
    kill "$xvfb" 2>/dev/null || true
    wait "$xvfb" 2>/dev/null || true
  fi
  rm -rf "$dir"
}
trap cleanup EXIT

# -noreset: the server keeps its state when the last client leaves; -displayfd: it picks a
# free display and writes its number once it accepts connections.
Xvfb -noreset -nolisten tcp -screen 0 640x480x24 -displayfd 3 3>"$dir/display" 2>"$dir/log" &
xvfb=$!
for _ in $(seq 1 100); do
  grep -q '^[0-9][0-9]*$' "$dir/display" 2>/dev/null && break
  kill -0 "$xvfb" 2>/dev/null || { cat "$dir/log" >&2; exit 1; }
  sleep 0.1
done
display=$(head -n 1 "$dir/display")
[ -n "$display" ] || { echo "with-xvfb: Xvfb did not start" >&2; cat "$dir/log" >&2; exit 1; }

DISPLAY=":$display" "$@"
