#!/usr/bin/env bash
# VantorixHostHeadless loses its X display in the middle of a session: a private Xvfb, the test
# signaling server, the host and a test viewer that pairs and connects; once the session has a
# path the X server is stopped. The host must end the session saying that the display was lost
# (not for a missing permission), and a SIGTERM must then end it within a few seconds, also
# after a stray SIGUSR1.
# Everything runs in a private temporary home on 127.0.0.1; the processes are stopped by their
# PIDs.
#
#   headless-display-lost.sh SIGNALING_SERVER VANTORIX_HOST_HEADLESS VIEWER
set -euo pipefail
server_bin=$1 host_bin=$2 viewer_bin=$3

if ! command -v Xvfb >/dev/null; then
    echo "headless-display-lost: Xvfb missing; skipped"
    exit 0
fi

tmp=$(mktemp -d "${TMPDIR:-/tmp}/kx-display-lost-XXXXXX")
pids=()
xvfb=""
cleanup() {
    for pid in "${pids[@]}" $xvfb; do kill -KILL "$pid" 2>/dev/null || true; done
    for pid in "${pids[@]}" $xvfb; do wait "$pid" 2>/dev/null || true; done
    rm -rf "$tmp"
}
trap cleanup EXIT
show() {
    sed 's/^/host:   /' "$tmp/host.out"
    tail -n 20 "$tmp/viewer.out" | sed 's/^/viewer: /'
}
fail() {
    show
    echo "headless-display-lost: FAIL: $1"
    exit 1
}
# Waits up to $2 tenths of a second for a line matching $1 in the host's output.
host_says() {
    for _ in $(seq "$2"); do
        grep -q -E "$1" "$tmp/host.out" && return 0
        sleep 0.1
    done
    return 1
}

# A private home without a keyring (a session bus address that leads nowhere): the identity
# lives in its file.
export LANG=en_US.UTF-8 HOME=$tmp/home XDG_CONFIG_HOME=$tmp/config XDG_DATA_HOME=$tmp/data
export DBUS_SESSION_BUS_ADDRESS="unix:path=$tmp/no-session-bus"
export VANTORIX_SINGLE_INSTANCE_NAME="kx-display-lost-$$"
unset DISPLAY XDG_RUNTIME_DIR LC_ALL LC_MESSAGES LANGUAGE
mkdir -p "$HOME"

Xvfb -noreset -nolisten tcp -displayfd 3 -screen 0 1280x720x24 3>"$tmp/display" \
    >"$tmp/xvfb.log" 2>&1 &
xvfb=$!
for _ in $(seq 200); do [[ -s "$tmp/display" ]] && break; sleep 0.05; done
[[ -s "$tmp/display" ]] || { cat "$tmp/xvfb.log"; echo "headless-display-lost: Xvfb did not start"; exit 1; }
display=":$(tr -d '\n' <"$tmp/display")"

"$server_bin" >"$tmp/server.out" 2>&1 &
pids+=($!)
url=
for _ in $(seq 200); do
    url=$(grep -m1 -o 'ws://[^ ]*' "$tmp/server.out" || true)
    [[ -n "$url" ]] && break
    sleep 0.05
done
[[ -n "$url" ]] || { cat "$tmp/server.out"; echo "headless-display-lost: the signaling server did not start"; exit 1; }

DISPLAY=$display "$host_bin" --server "$url" --invite-file "$tmp/link" --approve-pairing \
    --auto-approve --loopback-only >"$tmp/host.out" 2>&1 &
host=$!
pids+=("$host")
"$viewer_bin" --server "$url" --folder "$tmp/viewer" --name "Test Viewer" --pair-file "$tmp/link" \
    --loopback-only --duration 60 --timeout 60 >"$tmp/viewer.out" 2>&1 &
pids+=($!)

host_says '^\[[ 0-9.]*\] event pathSelected' 600 || fail "the session found no path"
sleep 1
kill -TERM "$xvfb"
wait "$xvfb" 2>/dev/null || true
xvfb=""

host_says '^\[[ 0-9.]*\] event ended' 100 || fail "the session did not end after the display was lost"
grep -q '^\[[ 0-9.]*\] event ended(reason: internal)' "$tmp/host.out" || fail "the session ended for another reason"
grep -q '^\[[ 0-9.]*\] capture: The connection to the display was lost' "$tmp/host.out" || fail "the host did not say that the display was lost"

# A stray SIGUSR1 first: the host must still answer the SIGTERM.
kill -USR1 "$host"
sleep 0.2
kill -TERM "$host"
ended=0
for _ in $(seq 100); do
    if ! kill -0 "$host" 2>/dev/null; then ended=1; break; fi
    sleep 0.1
done
[[ "$ended" -eq 1 ]] || fail "SIGTERM did not end the host within 10 s"
status=0
wait "$host" || status=$?
[[ "$status" -eq 0 ]] || fail "the host ended with status $status"
show | grep -E "^host: *\[[ 0-9.]*\] (event ended|capture:)"
echo "headless-display-lost: the session ended when the display was lost, and SIGTERM ended the host"
