#!/usr/bin/env bash
# Runs a test program against a private X server: Xvfb on a free display number (-displayfd),
# with -noreset so that the server outlives its clients, a throwaway HOME and runtime folder,
# and a private session bus when dbus-run-session exists. Xvfb is stopped by its PID when the
# program ends. Without Xvfb the program runs without DISPLAY and its X tests skip.
set -euo pipefail

if [[ "${1:-}" == "--inside" ]]; then
    shift
    exec "$@"
fi

scratch=$(mktemp -d)
xvfb=""
cleanup() {
    if [[ -n "$xvfb" ]]; then
        kill "$xvfb" 2>/dev/null || true
        wait "$xvfb" 2>/dev/null || true
    fi
    rm -rf "$scratch"
}
trap cleanup EXIT
unset DISPLAY DBUS_SESSION_BUS_ADDRESS
mkdir -m 0700 -p "$scratch/home" "$scratch/run"
export HOME="$scratch/home" XDG_RUNTIME_DIR="$scratch/run"

if command -v Xvfb >/dev/null; then
    Xvfb -noreset -nolisten tcp -screen 0 1280x1024x24 -displayfd 3 3>"$scratch/display" \
        >"$scratch/xvfb.log" 2>&1 &
    xvfb=$!
    for _ in $(seq 200); do
        [[ -s "$scratch/display" ]] && break
        kill -0 "$xvfb" 2>/dev/null || break
        sleep 0.05
    done
    if [[ -s "$scratch/display" ]]; then
        export DISPLAY=":$(head -n 1 "$scratch/display")"
    else
        echo "with-xvfb: Xvfb did not come up; X tests skip" >&2
        cat "$scratch/xvfb.log" >&2 || true
    fi
else
    echo "with-xvfb: Xvfb missing; X tests skip" >&2
fi

if command -v dbus-run-session >/dev/null; then
    status=0
    dbus-run-session -- "$0" --inside "$@" 2> >(grep -v 'fd limit\|transient service' >&2) ||
        status=$?
    exit "$status"
fi
"$@"
