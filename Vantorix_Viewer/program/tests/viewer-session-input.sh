#!/usr/bin/env bash
# The session screen as an owner uses it, with a private Xvfb for each side: VantorixHostHeadless
# streams its display (1280 × 720) and injects input there, where kx-input-echo covers the screen
# and prints the pointer positions and keys it receives; VantorixViewer runs on the other
# display. Paired by the typed link and connected by a click, the session must go live (the
# overlay gone). Pointer moves made with xdotool (XTest) over the viewer's canvas must reach the
# host's display at the same places of its screen (through the fitted picture, within a few
# pixels), and "kx1" typed into the viewer must arrive there as k, x, 1 in that order. Then the
# host's screen locks (a stand-in screen saver on the host's own session bus): the quick-unlock
# set-up banner must show, its button open the quick-unlock sheet and the sheet's close button
# close it; the handle must open the drawer and its close button close it. A SIGKILL to the
# host must bring the overlay back without ending the viewer, which must then quit on SIGTERM
# with status 0. Every snapshot is kept in KEEP_DIR, and the pictures looked at under clear
# names: live.png, live-with-banner.png, quick-unlock.png, drawer.png, overlay-after-kill.png.
# Exits 77 (skipped) without Xvfb, xdotool or python3-dbusmock.
#
#   viewer-session-input.sh SIGNALING_SERVER VANTORIX_HOST_HEADLESS VANTORIX_VIEWER INPUT_ECHO KEEP_DIR
set -euo pipefail
server_bin=$1 host_bin=$2 viewer_bin=$3 echo_bin=$4 keep=$5

for tool in Xvfb xdotool python3 dbus-run-session gdbus; do
    command -v "$tool" >/dev/null || { echo "viewer-session-input: $tool missing; skipped"; exit 77; }
done
/usr/bin/python3 -c 'import dbusmock' 2>/dev/null ||
    { echo "viewer-session-input: python3-dbusmock missing; skipped"; exit 77; }

here=$(dirname "$0")
# shellcheck source=../../../Vantorix_Host/tests/private-x-session.sh
. "$here/../../../Vantorix_Host/tests/private-x-session.sh" viewer-session-input
# shellcheck source=viewer-window-steps.sh
. "$here/viewer-window-steps.sh"
started=$SECONDS
snaps=$tmp/snapshots
declare -A kept=()

kx_on_exit() {
    local name
    kx_keep_run "$snaps" "$keep"
    for name in "${!kept[@]}"; do cp "${kept[$name]}" "$keep/$name.png" 2>/dev/null || true; done
}
fail() {
    kx_show_outputs
    echo "viewer-session-input: FAIL ($1)"
    exit 1
}
# Keeps the picture of the snapshot JSON $2 as "$1.png".
keep_picture() { kept[$1]=${2%.json}.png; }

# The host's session bus, with a stand-in screen saver whose signal locks the host's screen;
# the viewer has none (no keyring: a bus address that leads nowhere).
kx_session_bus || fail "the host's session bus did not start"
host_bus=$DBUS_SESSION_BUS_ADDRESS
kx_spawn /usr/bin/python3 -m dbusmock org.freedesktop.ScreenSaver /org/freedesktop/ScreenSaver \
    org.freedesktop.ScreenSaver >"$tmp/screensaver.out" 2>&1
for _ in $(seq 100); do
    gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
        --method org.freedesktop.DBus.NameHasOwner org.freedesktop.ScreenSaver 2>/dev/null |
        grep -q true && break
    sleep 0.1
done
# The screen saver turns on: asked, it says so, and it tells its watchers.
lock_host_screen() {
    saver_call() {
        DBUS_SESSION_BUS_ADDRESS=$host_bus gdbus call --session --dest org.freedesktop.ScreenSaver \
            --object-path /org/freedesktop/ScreenSaver --method "$@" >/dev/null
    }
    saver_call org.freedesktop.DBus.Mock.AddMethod org.freedesktop.ScreenSaver GetActive '' b \
        'ret = True' &&
        saver_call org.freedesktop.DBus.Mock.EmitSignal org.freedesktop.ScreenSaver ActiveChanged \
            b '[<true>]'
}
kx_no_session_bus
export LANG=zh_CN.UTF-8 QT_QPA_PLATFORM=xcb
export VANTORIX_VIEWER_INSTANCE_NAME="kx-viewer-session-input-viewer-$$"
two_displays
kx_start_signaling "$server_bin" || fail "the signaling server did not start"

# The witness on the host's display, before the host streams it.
DISPLAY=$host_display kx_spawn "$echo_bin" >"$tmp/echo.out" 2>&1
for _ in $(seq 100); do grep -q '^ready ' "$tmp/echo.out" && break; sleep 0.05; done
read -r _ host_width host_height < <(grep -m1 '^ready ' "$tmp/echo.out") ||
    fail "kx-input-echo did not take the host's screen"

DBUS_SESSION_BUS_ADDRESS=$host_bus kx_spawn on_side host "$host_display" "$host_bin" --server "$url" --invite-file "$tmp/invite" \
    --approve-pairing --auto-approve --loopback-only >"$tmp/host.out" 2>&1
remote=$!
kx_spawn on_side viewer "$viewer_display" "$viewer_bin" --server "$url" --loopback-only \
    --snapshot-dir "$snaps" >"$tmp/viewer.out" 2>&1
viewer=$!
window_snaps=$snaps window_out=viewer window_pid=$viewer window_line='^'


export DISPLAY=$viewer_display
pair_by_link "$tmp/invite" host
connect_to_host "$success"
says host 'session: started' 100 || fail "the host did not start the session"
live=$(session_snapshot "$success" sessionOverlay no 20) || fail "the overlay did not go once the session was live"
item "$live" handleButton >/dev/null || fail "the live session screen shows no drawer handle"
keep_picture live "$live"

# Two points of the host's screen (its red and yellow landmarks), reached through the fitted
# picture on the viewer's canvas.
targets=("$((host_width / 4)) $((host_height / 4))" "$((3 * host_width / 4)) $((3 * host_height / 4))")
while read -r x y; do
    xdotool mousemove "$x" "$y"
    sleep 0.4
done < <(canvas_points "$live" "$host_width" "$host_height" "${targets[@]}")
# Each target must be reached, the second after the first, within 4 pixels.
for _ in $(seq 50); do echo_reached "$tmp/echo.out" "${targets[@]}" && break; sleep 0.1; done
echo_reached "$tmp/echo.out" "${targets[@]}" || fail "the pointer moves did not reach the host's screen at ${targets[*]}"

xdotool type --delay 120 kx1
keys=
for _ in $(seq 50); do
    keys=$(echo_typed "$tmp/echo.out")
    [[ "$keys" == kx1 ]] && break
    sleep 0.1
done
[[ "$keys" == kx1 ]] || fail "the host's screen received the keys '${keys}', not k x 1"

# The host's screen locks: the quick-unlock set-up banner shows; its button opens the sheet,
# whose close button closes it.
lock_host_screen || fail "the host's screen saver did not send its signal"
banner=$(session_snapshot "$live" setupButton yes 10) || fail "no quick-unlock set-up banner once the host's screen locked"
keep_picture live-with-banner "$banner"
click "$banner" setupButton
sheet=$(session_snapshot "$banner" unlockPasswordField yes 10) || fail "the quick-unlock sheet did not open"
sheet=$(settled "$sheet" unlockPasswordField)
keep_picture quick-unlock "$sheet"
click "$sheet" closeButton
closed=$(session_snapshot "$sheet" sessionDialog no 10) || fail "the quick-unlock sheet did not close"

# The drawer shell from the handle, closed by its close button.
click "$closed" handleButton
drawer=$(session_snapshot "$closed" drawerPanel yes 10) || fail "the handle did not open the drawer"
drawer=$(settled "$drawer" drawerPanel)
keep_picture drawer "$drawer"
click "$drawer" drawerClose
shut=$(session_snapshot "$drawer" drawerPanel no 10) || fail "the drawer did not close"

# The host dies without a word: the overlay comes back over the last picture.
kill -KILL "$remote"
kx_stop "$remote"
overlay=$(session_snapshot "$shut" sessionOverlay yes 60) || fail "the overlay did not come back after the host was killed"
keep_picture overlay-after-kill "$overlay"
sleep 1
kill -0 "$viewer" 2>/dev/null || fail "the viewer ended when the host was killed"

kx_stop "$viewer"
[[ "$kx_status" != timeout ]] || fail "SIGTERM did not end the viewer within 10 s"
[[ "$kx_status" == 0 ]] || fail "the viewer ended with status $kx_status"

grep -E '^(motion|key) ' "$tmp/echo.out" | tail -n 8 | sed 's/^/echo: /'
echo "viewer-session-input: moves reached ${targets[*]} on the host's screen, kx1 arrived as k x 1," \
    "the overlay came back after the host was killed; $((SECONDS - started)) s"
