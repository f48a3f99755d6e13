#!/usr/bin/env bash
# VantorixHost with its windows, as an owner uses it: a private Xvfb (no window manager), the
# test signaling server on 127.0.0.1 and the host in a private home with --snapshot-dir. Real
# clicks (xdotool) at the rectangles of the snapshots' JSON re-check the permissions (the note
# shows after the refresh and goes again) and walk the wizard to the pair page;
# zbarimg reads the invite link back from the pair page's PNG and kx-viewer pairs with it; the
# safety numbers must match; the clicks tick the check box, switch "no confirmation" off and
# confirm. The viewer then connects, the approval window appears, a click on "允许本次" starts
# the session, in which the viewer sends a file and a clipboard text; the session must end
# cleanly on both sides, the file must be in the private home's ~/VantorixTestTransfer with its
# digest on the host's transfer line, and the host must say that the text is in its clipboard.
# SIGTERM then ends the host with status 0, its --media-log file holding the captured frames.
# Started again, the host gets the viewer's next connection, and SIGTERM during that session
# ends it with status 0 too. Prints the time from the start to the first window and the host's
# resident memory. The snapshots are kept in KEEP_DIR. Exits 77 (skipped) without Xvfb,
# xdotool or zbarimg.
#
#   host-windows.sh SIGNALING_SERVER VANTORIX_HOST VIEWER KEEP_DIR
set -euo pipefail
server_bin=$1 host_bin=$2 viewer_bin=$3 keep=$4

for tool in Xvfb xdotool zbarimg; do
    command -v "$tool" >/dev/null || { echo "host-windows: $tool missing; skipped"; exit 77; }
done

here=$(dirname "$0")
# shellcheck source=private-x-session.sh
. "$here/private-x-session.sh" host-windows
snaps=$tmp/snapshots
kx_on_exit() { kx_keep_run "$snaps" "$keep"; }
show() {
    sed 's/^/host:   /' "$tmp/host.out"
    [[ -f "$tmp/viewer.out" ]] && sed 's/^/viewer: /' "$tmp/viewer.out"
    ls "$snaps" 2>/dev/null | sed 's/^/snapshot: /'
    return 0
}
fail() {
    show
    echo "host-windows: FAIL ($1)"
    exit 1
}

# A private home, data and runtime folders, no keyring, its own single instance, Chinese as
# the interface language.
kx_private_home
kx_no_session_bus
export LANG=zh_CN.UTF-8 QT_QPA_PLATFORM=xcb

kx_start_xvfb 1280x800 || fail "Xvfb did not start"
kx_start_signaling "$server_bin" || fail "the signaling server did not start"

kx_spawn "$host_bin" --server "$url" --loopback-only --snapshot-dir "$snaps" \
    --media-log "$tmp/host-media.log" >"$tmp/host.out" 2>&1
host=$!

# shellcheck source=window-snapshots.sh
. "$here/window-snapshots.sh"

# The wizard's first step; screen recording is there on an X display, so "下一步" is open.
permissions=$(snapshot main-permissions-open-wizard) || fail "no permissions page with an open next step"
[[ "$(text_of "$permissions" introTitle)" == "设置远程访问" ]] || fail "the wizard's title is not Chinese"
[[ "$(text_of "$permissions" permissionStatusText)" == "权限已就绪。每台设备仍需你单独确认。" ]] ||
    fail "the permissions page does not say that the permissions are ready"
# "重新检查" shows its note once the refresh has completed, and hides it 2 s later.
click "$permissions" recheckButton
checked=$(snapshot_with main-permissions-open-wizard "$permissions" checkedNote yes) ||
    fail "no checked note after the re-check"
snapshot_with main-permissions-open-wizard "$checked" checkedNote no >/dev/null ||
    fail "the checked note did not go"
# An owner who moves on before the host is online sees the pairing error instead of a code.
host_says '^signaling: connected' 600 || fail "the host did not connect to the signaling server"
click "$permissions" permissionsPrimaryButton

invite=$(snapshot main-pair-invite-wizard) || fail "the pair page did not show an invite"
# The grabs of the pair page carry the invite: their folder is the user's alone.
[[ "$(stat -c %a "$snaps")" == 700 ]] || fail "the snapshot folder is open to others"
link=$(zbarimg -q --raw "${invite%.json}.png" 2>/dev/null | head -n 1 || true)
[[ "$link" == kxpair:* ]] || fail "zbarimg read no invite link from the pair page ('$link')"
echo "host-windows: zbarimg read the invite link from the pair page: ${link%%&k=*}&k=…"
printf '%s' "$link" >"$tmp/link"

head -c $((1024 * 1024)) /dev/urandom >"$tmp/sent.bin"
clip_text="Vantorix clipboard check $$: grüße ✓"
kx_spawn "$viewer_bin" --server "$url" --folder "$tmp/viewer" --name "Anna 的 iPhone" \
    --pair-file "$tmp/link" --loopback-only --duration 4 --timeout 120 \
    --send-file "$tmp/sent.bin" --clipboard-text "$clip_text" >"$tmp/viewer.out" 2>&1
viewer=$!

confirm_pairing_each_time "$tmp/viewer.out"

snapshot main-success-wizard >/dev/null || fail "no success page after the confirmation"
approval=$(snapshot approval-request) || fail "no approval window for the connection"
[[ "$(text_of "$approval" approvalRequest)" == *"Anna 的 iPhone"* ]] || fail "the approval window does not name the viewer"
click "$approval" allowButton

host_says '^session: started' 300 || fail "the session did not start after the approval"
rss=$(awk '/^VmRSS/ {print $2}' "/proc/$host/status")
# The sidebar's status line says that the viewer controls this computer.
controlling=
for _ in $(seq 100); do
    for json in "$snaps"/*-main-success-wizard.json; do
        [[ "$(text_of "$json" statusText)" == "控制中" ]] && controlling=1
    done
    [[ -n "$controlling" ]] && break
    sleep 0.1
done
[[ -n "$controlling" ]] || fail "the sidebar did not show the session"
host_says '^session: ended' 600 || fail "the session did not end"
viewer_status=0
wait "$viewer" || viewer_status=$?
[[ "$viewer_status" -eq 0 ]] || fail "the viewer ended with status $viewer_status"
grep -q 'viewer summary session: 1 ended event(s)' "$tmp/viewer.out" || fail "the viewer's session did not end once"

# The file landed in the private home, named with its digest on the host's line; the text
# reached the host's clipboard.
sent_sha=$(sha256sum "$tmp/sent.bin" | cut -d' ' -f1)
grep -qE '^transfer [^ ]+: accepted sent\.bin \(1048576 bytes\) from offset 0$' "$tmp/host.out" ||
    fail "no transfer line for the file's accept"
stored=$(sed -n "s/^transfer [^ ]*: stored sent\.bin (1048576 bytes) at \(.*\) sha256 $sent_sha\$/\1/p" \
    "$tmp/host.out" | head -n 1)
[[ "$stored" == "$HOME/VantorixTestTransfer/sent.bin" ]] ||
    fail "no transfer line with the file's digest at $HOME/VantorixTestTransfer/sent.bin"
[[ "$(sha256sum "$stored" | cut -d' ' -f1)" == "$sent_sha" ]] || fail "the host's copy differs"
grep -qxF "clipboard: the viewer's text ($(printf '%s' "$clip_text" | wc -c) bytes) is in the clipboard" \
    "$tmp/host.out" || fail "the host did not say that the viewer's text is in its clipboard"

kx_stop "$host"
[[ "$kx_status" != timeout ]] || fail "SIGTERM did not end the host within 10 s"
[[ "$kx_status" == 0 ]] || fail "the host ended with status $kx_status"
frames=$(grep -cE '^frame [0-9]+ [0-9]+ [0-9]+$' "$tmp/host-media.log" || true)
((frames > 0 && frames == $(wc -l <"$tmp/host-media.log"))) ||
    fail "the media log holds no captured frames, or other lines"

shown=$(grep -m1 -o 'window: main shown [0-9]* ms after the start' "$tmp/host.out" || true)
[[ -n "$shown" ]] || fail "the host did not say when its first window was shown"
show
mv "$tmp/host.out" "$tmp/host-1.out"

# Started again in the same home: the viewer's next connection is approved in the window, and
# SIGTERM during that session ends the host with status 0; the viewer hears that the host quit.
snaps=$tmp/snapshots-2
kx_spawn "$host_bin" --server "$url" --loopback-only --snapshot-dir "$snaps" >"$tmp/host.out" 2>&1
host=$!
host_says '^signaling: connected' 600 || fail "the host started again did not connect"
kx_spawn "$viewer_bin" --server "$url" --folder "$tmp/viewer" --name "Anna 的 iPhone" \
    --loopback-only --duration 60 --timeout 60 >"$tmp/viewer-2.out" 2>&1
viewer=$!
approval=$(snapshot approval-request) || fail "no approval window for the second connection"
click "$approval" allowButton
host_says '^session: started with Anna 的 iPhone' 300 || fail "the second session did not start"
file_says "$tmp/viewer-2.out" 'event firstFrame' 300 || fail "the viewer received no frame"
kx_stop "$host"
[[ "$kx_status" != timeout ]] || fail "SIGTERM during a session did not end the host within 10 s"
[[ "$kx_status" == 0 ]] || fail "the host ended with status $kx_status on SIGTERM in a session"
wait "$viewer" || true
grep -q 'summary session: 1 ended event(s), phase ended host_quit' "$tmp/viewer-2.out" ||
    fail "the viewer did not hear that the host quit"
sed 's/^/host 2: /' "$tmp/host.out"
echo "host-windows: first window ${shown#window: main shown }; resident memory during the session $((rss / 1024)) MiB"
echo "host-windows: paired by the QR code, approved in the window, the session ended cleanly"
echo "host-windows: the file arrived intact in the private home's ~/VantorixTestTransfer, the text in the clipboard"
echo "host-windows: SIGTERM ended the host with status 0 after a session and during one"
