#!/usr/bin/env bash
# Runs a test program against a private X server: an Xvfb of its own (1920×1080, 24-bit, with
# -noreset so that RandR monitors stay when the last client leaves) on the first free display
# number, stopped by its PID when the program ends. The program sees KX_X11_TESTS=1 and DISPLAY
# only when the server came up; without it the X11 tests skip and say why.
set -euo pipefail

if ! command -v Xvfb >/dev/null; then
    echo "with-xvfb: Xvfb missing; X11 tests skip" >&2
    exec "$@"
fi

scratch=$(mktemp -d)
server=""
cleanup() {
    if [[ -n "$server" ]]; then
        kill "$server" 2>/dev/null || true
        wait "$server" 2>/dev/null || true
    fi
    rm -rf "$scratch"
}
trap cleanup EXIT

Xvfb -noreset -nolisten tcp -displayfd 3 -screen 0 1920x1080x24 3>"$scratch/display" \
    >"$scratch/log" 2>&1 &
server=$!
for _ in $(seq 200); do
    if [[ -s "$scratch/display" ]]; then
        number=$(tr -d '\n' <"$scratch/display")
        DISPLAY=":$number" KX_X11_TESTS=1 XDG_SESSION_TYPE=x11 "$@"
        exit
    fi
    kill -0 "$server" 2>/dev/null || break
    sleep 0.05
done
echo "with-xvfb: Xvfb did not come up; X11 tests skip" >&2
cat "$scratch/log" >&2 || true
unset DISPLAY
"$@"
