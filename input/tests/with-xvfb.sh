#!/usr/bin/env bash
# Runs a test program against a private X server: Xvfb on a free display number (-displayfd),
# with -noreset so that the server outlives its clients, a throwaway HOME and runtime folder,
# a private session bus when dbus-run-session exists and a private bus in the place of the
# system bus (DBUS_SYSTEM_BUS_ADDRESS). Xvfb and the bus are stopped by their PIDs
# when the program ends. Without Xvfb the program runs without DISPLAY and its X tests skip.
set -euo pipefail

if [[ "${1:-}" == "--inside" ]]; then
    shift
    exec "$@"
fi

scratch=$(mktemp -d)
xvfb=""
sysbus=""
cleanup() {
    for pid in $xvfb $sysbus; do
        kill "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
    done
    rm -rf "$scratch"
}
trap cleanup EXIT
unset DISPLAY DBUS_SESSION_BUS_ADDRESS DBUS_SYSTEM_BUS_ADDRESS XDG_SESSION_ID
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

# A private bus in the place of the system bus, for the tests' login-manager stand-in.
if command -v dbus-daemon >/dev/null; then
    dbus-daemon --session --nofork --nopidfile --print-address=3 3>"$scratch/sysbus" \
        >/dev/null 2>&1 &
    sysbus=$!
    for _ in $(seq 200); do
        [[ -s "$scratch/sysbus" ]] && break
        kill -0 "$sysbus" 2>/dev/null || break
        sleep 0.05
    done
    if [[ -s "$scratch/sysbus" ]]; then
        DBUS_SYSTEM_BUS_ADDRESS=$(head -n 1 "$scratch/sysbus")
        export DBUS_SYSTEM_BUS_ADDRESS
    fi
fi

if command -v dbus-run-session >/dev/null; then
    status=0
    dbus-run-session -- "$0" --inside "$@" 2> >(grep -v 'fd limit\|transient service' >&2) ||
        status=$?
    exit "$status"
fi
"$@"
