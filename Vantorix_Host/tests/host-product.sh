#!/usr/bin/env bash
# The whole product as an owner meets it, with real clicks (xdotool) at the rectangles of the
# window snapshots: a private Xvfb with trayer as the tray host, a session bus of its own
# (dbus-run-session), a private home with its own XDG folders, the test signaling server on
# 127.0.0.1, the windowed VantorixHost with --snapshot-dir and two kx-viewers.
#
#   1. The wizard: permissions, then the pair page; zbarimg reads the invite link from the pair
#      page's PNG and viewer A pairs with it; the owner ticks the safety number, switches "no
#      confirmation" off (A confirms each time) and confirms. A connects, a click on "允许本次"
#      in the approval window starts the session.
#   2. "完成" puts the host in the tray; a click on the tray icon opens the popover with the
#      session; "已配对设备" shows A's row with its stop button; a click on the row opens the
#      device editor, which says that A is in a session.
#   3. The popover's "立即停止" ends the session: A reports host_quit, the host says so.
#   4. "添加设备" opens an invite; viewer B pairs by the 6-digit code read from the snapshot's
#      texts, the owner confirms, B's short session needs no approval and ends by B's close.
#   5. "完成" again; the popover opens the history, the sidebar the settings; the popover's quit
#      ends the host with status 0.
#
# Every window, page and state is saved as a PNG in KEEP_DIR (with the whole screen, tray
# included), one line per step with its time. Exits 77 (skipped) without Xvfb, trayer,
# xdotool, zbarimg or dbus-run-session.
#
#   host-product.sh SIGNALING_SERVER VANTORIX_HOST VIEWER GRAB_SCREEN KEEP_DIR
set -euo pipefail
server_bin=$1 host_bin=$2 viewer_bin=$3 grab_bin=$4 keep=$5

for tool in Xvfb trayer xdotool zbarimg dbus-run-session; do
    command -v "$tool" >/dev/null || { echo "host-product: $tool missing; skipped"; exit 77; }
done

here=$(dirname "$0")
# shellcheck source=private-x-session.sh
. "$here/private-x-session.sh" host-product
# shellcheck source=window-snapshots.sh
. "$here/window-snapshots.sh"
snaps=$tmp/snapshots
shots=$tmp/screens
mkdir -p "$shots"
kx_on_exit() {
    rm -rf "$keep"
    mkdir -p "$keep/snapshots"
    cp "$shots"/*.png "$tmp"/*.out "$keep/" 2>/dev/null || true
    cp -r "$snaps/." "$keep/snapshots/" 2>/dev/null || true
}
start=$(date +%s%N)
step() { printf 'host-product: %6d ms  %s\n' $((($(date +%s%N) - start) / 1000000)) "$1"; }
# A viewer's last lines, or its whole sanitizer report when it has one.
viewer_tail() {
    [[ -f $1 ]] || return 0
    if grep -q '^==[0-9]*==ERROR' "$1"; then
        sed -n '/^==[0-9]*==ERROR/,$p' "$1" | head -n 80
    else
        tail -n 15 "$1"
    fi | sed "s/^/$2: /"
}
fail() {
    sed 's/^/host:     /' "$tmp/host.out" 2>/dev/null || true
    viewer_tail "$tmp/viewer-a.out" "viewer A"
    viewer_tail "$tmp/viewer-b.out" "viewer B"
    echo "host-product: FAIL ($1)"
    exit 1
}
# Keeps a snapshot's grab under a name of the step.
keep_shot() { cp "${1%.json}.png" "$shots/$2.png"; }
# Grabs the whole screen.
screen_shot() { "$grab_bin" "$shots/$1.png"; }
# A click on the empty screen below the popover closes it, as an owner would; the popover itself
# stays open when one of its rows opens a window.
close_popover() {
    xdotool mousemove 1100 760 click 1
    sleep 0.3
}

kx_private_home
kx_session_bus || fail "no session bus"
export LANG=zh_CN.UTF-8 QT_QPA_PLATFORM=xcb
kx_start_xvfb 1280x800 || fail "Xvfb did not start"
kx_spawn trayer --edge top --align right --widthtype pixel --width 120 --heighttype pixel \
    --height 28 --transparent false >"$tmp/trayer.out" 2>&1
kx_start_signaling "$server_bin" || fail "the signaling server did not start"
step "Xvfb on $DISPLAY with trayer, session bus, signaling server at $url"

kx_spawn "$host_bin" --server "$url" --loopback-only --snapshot-dir "$snaps" >"$tmp/host.out" 2>&1
host=$!

# 1. The wizard.
permissions=$(snapshot main-permissions-open-wizard) || fail "no permissions page"
keep_shot "$permissions" 01-permissions
host_says '^signaling: connected' 600 || fail "the host did not connect to the signaling server"
step "permissions page shown, host online"
click "$permissions" permissionsPrimaryButton
invite=$(snapshot main-pair-invite-wizard) || fail "the pair page did not show an invite"
keep_shot "$invite" 02-pair
link=$(zbarimg -q --raw "${invite%.json}.png" 2>/dev/null | head -n 1 || true)
[[ "$link" == kxpair:* ]] || fail "zbarimg read no invite link from the pair page ('$link')"
printf '%s' "$link" >"$tmp/link"
step "pair page: zbarimg read the invite link ${link%%&k=*}&k=…"

kx_spawn "$viewer_bin" --server "$url" --folder "$tmp/viewer-a" --name "Anna 的 iPhone" \
    --pair-file "$tmp/link" --loopback-only --duration 120 --timeout 120 >"$tmp/viewer-a.out" 2>&1
viewer_a=$!
confirm_pairing_each_time "$tmp/viewer-a.out"
keep_shot "$switched" 03-pair-confirmation
success=$(snapshot main-success-wizard) || fail "no success page after the confirmation"
keep_shot "$success" 04-success
step "viewer A paired by the link, confirm each time"

approval=$(snapshot approval-request) || fail "no approval window for A's connection"
[[ "$(text_of "$approval" approvalRequest)" == *"Anna 的 iPhone"* ]] || fail "the approval window does not name A"
keep_shot "$approval" 05-approval
click "$approval" allowButton
host_says '^session: started with Anna 的 iPhone' 300 || fail "A's session did not start after the approval"
file_says "$tmp/viewer-a.out" 'event firstFrame' 300 || fail "A received no frame"
step "approval window answered by a click, A's session runs"

# 2. The tray.
success=$(snapshot main-success-wizard)
click "$success" doneButton
wait_tray_icon
xdotool mousemove $((ix + iw / 2)) $((iy + ih / 2)) click 1
popover=$(snapshot popover-session) || fail "the click on the tray icon opened no popover with the session"
sleep 0.3
keep_shot "$popover" 06-popover-session
screen_shot 07-screen-tray-popover
[[ "$(text_of "$popover" sessionViewerLine)" == "Anna 的 iPhone · 查看与控制" ]] ||
    fail "the popover's session card does not name A with control"
step "tray icon at $ix,$iy clicked: popover with A's session"

a_id=$(grep -m1 -o 'signaling logged in as [0-9a-f]*' "$tmp/viewer-a.out" | grep -o '[0-9a-f]*$')
click "$popover" popoverRow5
devices=$(snapshot_with main-devices "" "stopButton_$a_id" yes) || fail "no devices page with A's stop button"
close_popover
keep_shot "$devices" 08-devices-session
step "devices page: A's row with its stop button"
click "$devices" "deviceRow_$a_id" 40
editor=$(snapshot_with main-devices "$devices" inSessionNote yes) || fail "the editor did not say that A is in a session"
keep_shot "$editor" 09-editor
click "$editor" closeButton
closed=$(snapshot_with main-devices "$editor" deviceAccessEditor no) || fail "the editor did not close"
step "device editor opened on A's row and closed"

# 3. The popover's stop.
xdotool mousemove $((ix + iw / 2)) $((iy + ih / 2)) click 1
popover=$(snapshot_after popover-session "$closed") || fail "the popover did not open again"
click "$popover" stopNowButton
close_popover
host_says '^session: ended' 100 || fail "the popover's stop did not end the session"
for _ in $(seq 100); do kill -0 "$viewer_a" 2>/dev/null || break; sleep 0.1; done
kill -0 "$viewer_a" 2>/dev/null && fail "viewer A did not end after the stop"
wait "$viewer_a" || true
grep -q 'summary session: 1 ended event(s), phase ended host_quit' "$tmp/viewer-a.out" ||
    fail "viewer A did not report host_quit"
step "popover's 立即停止 ended the session: A reports host_quit"

# 4. Viewer B by the code.
devices=$(snapshot_with main-devices "$popover" "stopButton_$a_id" no) || fail "the devices page kept the stop button"
click "$devices" devicesPrimaryButton
invite=$(snapshot_after main-pair-invite-wizard "$devices") || fail "添加设备 opened no invite"
code=$(text_of "$invite" inviteCode | tr -dc '0-9')
[[ ${#code} -eq 6 ]] || fail "no 6-digit code on the pair page ('$code')"
keep_shot "$invite" 10-pair-code
kx_spawn "$viewer_bin" --server "$url" --folder "$tmp/viewer-b" --name "Ben 的 iPad" \
    --pair-code "$code" --loopback-only --duration 2 --timeout 60 >"$tmp/viewer-b.out" 2>&1
viewer_b=$!
step "pair page: code $code, viewer B pairs with it"
confirm=$(snapshot_after main-pair-confirmation-trusted-wizard "$invite") || fail "no safety-number check for B"
click "$confirm" sasCheckBox 8
click "$confirm" confirmButton
host_says '^session: started with Ben 的 iPad' 300 || fail "B's session did not start without an approval"
status=0
wait "$viewer_b" || status=$?
((status == 0)) || fail "viewer B ended with status $status"
grep -q 'summary session: 1 ended event(s), phase ended viewer_closed' "$tmp/viewer-b.out" ||
    fail "B's session did not end by B's close"
[[ -z "$(ls "$snaps"/*-approval-request.json 2>/dev/null | sed -n 2p)" ]] || fail "B's session asked for an approval"
step "viewer B paired by the code, its session ran without an approval and ended"

# 5. History, settings, quit.
success=$(snapshot_after main-success-wizard "$confirm") || fail "no success page after B's pairing"
click "$success" doneButton
xdotool mousemove $((ix + iw / 2)) $((iy + ih / 2)) click 1
popover=$(snapshot_after popover-idle "$success") || fail "the popover did not open without a session"
click "$popover" popoverRow7
history=$(snapshot_after main-history "$popover") || fail "no history page"
close_popover
sleep 0.5
history=$(ls "$snaps"/*-main-history.json | tail -n 1)
keep_shot "$history" 11-history
# The host's connection log holds both ends: A's by the stop, B's by its own close.
lines=$(python3 -c 'import json,sys; print("\n".join(i.get("text","") for i in json.load(open(sys.argv[1]))["items"] if i["name"]=="historyLine"))' "$history")
grep -qx 'Anna 的 iPhone · 会话结束（本机主动停止）' <<<"$lines" || fail "the history does not hold A's end by the stop"
grep -qx 'Ben 的 iPad · 会话结束（对方主动断开）' <<<"$lines" || fail "the history does not hold B's end"
click "$history" row_settings
settings=$(snapshot_after main-settings "$history") || fail "no settings page"
keep_shot "$settings" 12-settings
step "history page holds both ends; settings page"
xdotool mousemove $((ix + iw / 2)) $((iy + ih / 2)) click 1
popover=$(snapshot_after popover-idle "$settings") || fail "the popover did not open without a session"
keep_shot "$popover" 13-popover-idle
screen_shot 14-screen-tray
click "$popover" popoverRow10
host_ends_after "the popover's quit"
step "the popover's quit ended the host with status 0"
echo "host-product: PASS"
