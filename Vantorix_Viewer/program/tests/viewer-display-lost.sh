#!/usr/bin/env bash
# VantorixViewer loses its X display in the middle of a session, each side on a private Xvfb:
# paired with VantorixHostHeadless by the typed link and connected by a click, the viewer's
# Xvfb is stopped once the session screen shows the first frame. The viewer must end with
# status 1, saying that it lost the connection to its display and quits, with no crash or
# sanitizer report; its diagnostics log must hold that line; the host must then end the session
# (it sees the peer gone). Snapshots and outputs are kept in KEEP_DIR.
# Exits 77 (skipped) without Xvfb or xdotool.
#
#   viewer-display-lost.sh SIGNALING_SERVER VANTORIX_HOST_HEADLESS VANTORIX_VIEWER KEEP_DIR
set -euo pipefail
server_bin=$1 host_bin=$2 viewer_bin=$3 keep=$4

for tool in Xvfb xdotool python3; do
    command -v "$tool" >/dev/null || { echo "viewer-display-lost: $tool missing; skipped"; exit 77; }
done

here=$(dirname "$0")
# shellcheck source=../../../Vantorix_Host/tests/private-x-session.sh
. "$here/../../../Vantorix_Host/tests/private-x-session.sh" viewer-display-lost
# shellcheck source=viewer-window-steps.sh
. "$here/viewer-window-steps.sh"
started=$SECONDS
snaps=$tmp/snapshots

kx_on_exit() { kx_keep_run "$snaps" "$keep"; }
fail() {
    kx_show_outputs
    echo "viewer-display-lost: FAIL ($1)"
    exit 1
}

kx_no_session_bus
export LANG=zh_CN.UTF-8 QT_QPA_PLATFORM=xcb
export VANTORIX_VIEWER_INSTANCE_NAME="kx-viewer-display-lost-viewer-$$"
two_displays
kx_start_signaling "$server_bin" || fail "the signaling server did not start"

kx_spawn on_side host "$host_display" "$host_bin" --server "$url" --invite-file "$tmp/invite" \
    --approve-pairing --auto-approve --loopback-only >"$tmp/host.out" 2>&1
kx_spawn on_side viewer "$viewer_display" "$viewer_bin" --server "$url" --loopback-only \
    --snapshot-dir "$snaps" >"$tmp/viewer.out" 2>&1
viewer=$!
window_snaps=$snaps window_out=viewer window_pid=$viewer window_line='^'

export DISPLAY=$viewer_display
pair_by_link "$tmp/invite" host
connect_to_host "$success"
says host 'session: started' 100 || fail "the host did not start the session"
sleep 1

# The viewer's display goes away during the live session.
kx_stop "$viewer_xvfb"
line="VantorixViewer: lost the connection to the X display $viewer_display; quitting"
kx_expect_display_lost_exit "$viewer" viewer "$line" "$tmp/viewer/data/Vantorix/session-diag.log"

says host 'session: ended' 600 || fail "the host did not end the session after the viewer was gone"
grep -F "$line" "$tmp/viewer.out"
echo "viewer-display-lost: the viewer quit with status 1 when its display was lost, and the" \
    "host ended the session; $((SECONDS - started)) s"
