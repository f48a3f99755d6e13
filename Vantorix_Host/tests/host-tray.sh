#!/usr/bin/env bash
# The host's tray as an owner meets it: a private Xvfb with trayer as the tray host, the host
# in a private home (offline: its signaling address leads nowhere), started before the tray
# host. Until then the main window's menu offers pause, stop, export and quit (real clicks at
# the snapshots' rectangles pause and resume) and closing the window minimises it (the request
# to the window manager is seen on the root window; the window stays mapped). The tray icon
# must appear once trayer runs, a real click (xdotool) on it opens the 288-wide popover under
# it, a click outside closes it. Started again without a tray host, the menu's quit ends a host
# without a session at once.
# The whole screen is grabbed after each step into KEEP_DIR; one line per step with its time.
# Exits 77 (skipped) without Xvfb, trayer, xdotool, xev or xwininfo.
#
#   host-tray.sh VANTORIX_HOST GRAB_SCREEN KEEP_DIR
set -euo pipefail
host_bin=$1 grab_bin=$2 keep=$3

for tool in Xvfb trayer xdotool xev xwininfo; do
    command -v "$tool" >/dev/null || { echo "host-tray: $tool missing; skipped"; exit 77; }
done

here=$(dirname "$0")
# shellcheck source=private-x-session.sh
. "$here/private-x-session.sh" host-tray
# shellcheck source=window-snapshots.sh
. "$here/window-snapshots.sh"
kx_on_exit() {
    rm -rf "$keep"
    mkdir -p "$keep"
    cp "$tmp"/*.png "$tmp"/*.out "$keep/" 2>/dev/null || true
}
start=$(date +%s%N)
step() { printf 'host-tray: %6d ms  %s\n' $((($(date +%s%N) - start) / 1000000)) "$1"; }
fail() {
    sed 's/^/host: /' "$tmp/host.out" 2>/dev/null || true
    echo "host-tray: FAIL ($1)"
    exit 1
}

kx_private_home
kx_no_session_bus
export LANG=zh_CN.UTF-8 QT_QPA_PLATFORM=xcb

kx_start_xvfb 1280x800 || fail "Xvfb did not start"
step "Xvfb on $DISPLAY"

# The host starts before any tray host: the tray host that appears later is picked up.
snaps=$tmp/snapshots
kx_spawn "$host_bin" --server ws://127.0.0.1:9/v1/ws --snapshot-dir "$snaps" >"$tmp/host.out" 2>&1
host_pid=$!
host=$host_pid
for _ in $(seq 100); do grep -q '^window: main shown' "$tmp/host.out" && break; sleep 0.1; done
grep -q '^window: main shown' "$tmp/host.out" || fail "no main window"
step "host started without a tray host"

# Without a tray the popover's actions are in the main window's menu, driven by real clicks at
# the snapshots' rectangles: pause, then resume.
shown=$(snapshot main-permissions-open-wizard) || fail "no permissions page"
click "$shown" fallbackMenuButton
menu=$(snapshot_after main-permissions-open-wizard-menu "$shown") || fail "the menu button opened no menu"
has_item "$menu" fallbackPause || fail "the menu has no pause entry"
cp "${menu%.json}.png" "$tmp/0-fallback-menu.png"
step "fallback menu open on the sidebar header"
click "$menu" fallbackPause
paused=$(snapshot_after main-permissions-open-wizard "$menu" permissionStatusText "已暂停新连接。恢复后才能继续配对。") ||
    fail "the menu's pause did not pause"
step "fallback menu paused accepting connections"
click "$paused" fallbackMenuButton
menu=$(snapshot_after main-permissions-open-wizard-menu "$paused") || fail "the menu did not open again"
click "$menu" fallbackPause
resumed=$(snapshot_after main-permissions-open-wizard "$menu" permissionStatusText "权限已就绪。每台设备仍需你单独确认。") ||
    fail "the menu's resume did not resume"
step "fallback menu resumed"

# Closing minimises (a request to the window manager, seen on the root window) instead of
# hiding: the window stays mapped.
main_window=""
for w in $(xdotool search --onlyvisible --class '^VantorixHost$' 2>/dev/null || true); do
    eval "$(xdotool getwindowgeometry --shell "$w")"
    ((WIDTH == 816 && HEIGHT == 536)) && main_window=$w
done
[[ -n "$main_window" ]] || fail "no main window on the screen"
kx_spawn stdbuf -oL xev -root -event substructure -event structure -event property \
    >"$tmp/root-events.out" 2>&1
root_events=$!
sleep 1
click "$resumed" collapseButton
for _ in $(seq 30); do grep -q 'WM_CHANGE_STATE' "$tmp/root-events.out" && break; sleep 0.1; done
kx_stop "$root_events"
grep -q 'WM_CHANGE_STATE' "$tmp/root-events.out" || fail "closing the window did not minimise it"
xwininfo -id "$main_window" 2>/dev/null | grep -q 'Map State: IsViewable' || fail "closing the window hid it"
step "closing minimised the window, which stays on the screen"

kx_spawn trayer --edge top --align right --widthtype pixel --width 120 --heighttype pixel \
    --height 28 --transparent false >"$tmp/trayer.out" 2>&1
tray_pid=$!
step "trayer started"

# The icon, inside the panel at the top right.
wait_tray_icon
step "tray icon shown at $ix,$iy (${iw}x$ih)"
"$grab_bin" "$tmp/1-tray.png"

popover() {
    for w in $(xdotool search --onlyvisible --class '^VantorixHost$' 2>/dev/null || true); do
        eval "$(xdotool getwindowgeometry --shell "$w")"
        if ((WIDTH == 288)); then
            echo "$X $Y $HEIGHT $w"
            return
        fi
    done
}
xdotool mousemove $((ix + iw / 2)) $((iy + ih / 2)) click 1
shown=""
for _ in $(seq 50); do shown=$(popover); [[ -n "$shown" ]] && break; sleep 0.1; done
[[ -n "$shown" ]] || fail "the click on the icon opened no popover"
read -r px py ph popover_window <<<"$shown"
((py >= iy + ih && px + 288 <= 1280)) || fail "popover at $px,$py is not under the icon on the screen"
step "popover open at $px,$py (288x$ph)"
sleep 0.5
"$grab_bin" "$tmp/2-popover.png"

xdotool mousemove 400 600 click 1
for _ in $(seq 50); do [[ -z "$(popover)" ]] && break; sleep 0.1; done
[[ -z "$(popover)" ]] || fail "an outside click left the popover open"
step "outside click closed the popover"
"$grab_bin" "$tmp/3-closed.png"

kill -TERM "$host_pid"
status=0
wait "$host_pid" || status=$?
((status == 0)) || fail "the host ended with status $status"
step "host ended with status 0"

# Again without a tray host: the menu's quit ends a host without a session at once.
kx_stop "$tray_pid"
rm -rf "$snaps"
kx_spawn "$host_bin" --server ws://127.0.0.1:9/v1/ws --snapshot-dir "$snaps" >"$tmp/host.out" 2>&1
host_pid=$!
host=$host_pid
shown=$(snapshot main-permissions-open-wizard) || fail "no main window at the second start"
click "$shown" fallbackMenuButton
menu=$(snapshot_after main-permissions-open-wizard-menu "$shown") || fail "the menu button opened no menu"
click "$menu" fallbackQuit
host_ends_after "the menu's quit"
step "without a tray host the menu's quit ended the host"
echo "host-tray: PASS"
