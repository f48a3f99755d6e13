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

here=$(dirname "$0")
# shellcheck source=private-x-session.sh
. "$here/private-x-session.sh" display-lost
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
host_says() { kx_says "$tmp/host.out" "$1" "$2"; }

# A private home without a keyring (a session bus address that leads nowhere): the identity
# lives in its file.
kx_private_home
kx_no_session_bus
export LANG=en_US.UTF-8

kx_start_xvfb 1280x720 || { cat "$tmp/xvfb.out"; echo "headless-display-lost: Xvfb did not start"; exit 1; }
kx_start_signaling "$server_bin" ||
    { cat "$tmp/server.out"; echo "headless-display-lost: the signaling server did not start"; exit 1; }

kx_spawn "$host_bin" --server "$url" --invite-file "$tmp/link" --approve-pairing \
    --auto-approve --loopback-only >"$tmp/host.out" 2>&1
host=$!
kx_spawn "$viewer_bin" --server "$url" --folder "$tmp/viewer" --name "Test Viewer" \
    --pair-file "$tmp/link" --loopback-only --duration 60 --timeout 60 >"$tmp/viewer.out" 2>&1

host_says '^\[[ 0-9.]*\] event pathSelected' 600 || fail "the session found no path"
sleep 1
kx_stop "$kx_xvfb_pid"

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
