#!/usr/bin/env bash
# VantorixHost with its windows loses its X display: a private Xvfb (no window manager), the
# test signaling server on 127.0.0.1 and the host in a private home with --snapshot-dir. Once
# its first window is shown and it is online, the Xvfb is stopped: the host must end with
# status 1, saying that it lost the connection to its display and quits, with no crash or
# sanitizer report, and its diagnostics log must hold that line.
# Exits 77 (skipped) without Xvfb.
#
#   host-windows-display-lost.sh SIGNALING_SERVER VANTORIX_HOST
set -euo pipefail
server_bin=$1 host_bin=$2

command -v Xvfb >/dev/null || { echo "host-windows-display-lost: Xvfb missing; skipped"; exit 77; }

here=$(dirname "$0")
# shellcheck source=private-x-session.sh
. "$here/private-x-session.sh" host-windows-display-lost
fail() {
    sed 's/^/host: /' "$tmp/host.out"
    echo "host-windows-display-lost: FAIL ($1)"
    exit 1
}
host_says() { kx_says "$tmp/host.out" "$1" "$2"; }

kx_private_home
kx_no_session_bus
export LANG=en_US.UTF-8 QT_QPA_PLATFORM=xcb
kx_start_xvfb 1280x800 || fail "Xvfb did not start"
display=$DISPLAY
kx_start_signaling "$server_bin" || fail "the signaling server did not start"

kx_spawn "$host_bin" --server "$url" --loopback-only --snapshot-dir "$tmp/snapshots" \
    >"$tmp/host.out" 2>&1
host=$!
host_says '^window: main shown' 600 || fail "the host showed no window"
host_says '^signaling: connected' 600 || fail "the host did not connect to the signaling server"

kx_stop "$kx_xvfb_pid"
line="VantorixHost: lost the connection to the X display $display; quitting"
kx_expect_display_lost_exit "$host" host "$line" "$tmp/data/Vantorix/session-diag.log"
echo "host-windows-display-lost: $line (status 1)"
