#!/usr/bin/env bash
# VantorixViewer as an owner uses it, against VantorixHostHeadless. First its command line
# (--help, an unknown flag, a missing value, a refused server address that is not stored); then
# a private Xvfb (no window
# manager), the test signaling server on 127.0.0.1, each program in a private home. The host
# opens an invite into a file; real key presses (xdotool type, XTest) put the link into the
# add-device dialog at the rectangles of the viewer's snapshot JSON, and real clicks pair, connect
# and disconnect. Both programs must print the same safety number; the click on "连接" must bring
# the session screen to the first frame (its drawer handle shows); the drawer's "断开连接" must
# ask, and its "确认断开" end the session on both sides. A second
# VantorixViewer start must bring the first to the front and exit 0. A second session is then
# ended by SIGTERM to the viewer, which must end it on both sides and exit 0. With a
# VantorixHost given, "VantorixHost --open-viewer" must show the viewer window (found by its
# title on the display); paired the same way with a second headless host, the window's close
# request during a session must end the session and leave the program running, the sidebar's
# "控制其他 Mac" must bring the window back, and SIGTERM during the next session must end it. The snapshots (PNG and JSON) are kept in KEEP_DIR. Exits 77 (skipped)
# without Xvfb or xdotool.
#
#   viewer-windows.sh SIGNALING_SERVER VANTORIX_HOST_HEADLESS VANTORIX_VIEWER KEEP_DIR [VANTORIX_HOST]
set -euo pipefail
server_bin=$1 host_bin=$2 viewer_bin=$3 keep=$4 windowed_host_bin=${5:-}

for tool in Xvfb xdotool python3; do
    command -v "$tool" >/dev/null || { echo "viewer-windows: $tool missing; skipped"; exit 77; }
done

tmp=$(mktemp -d "${TMPDIR:-/tmp}/kx-viewer-windows-XXXXXX")
snaps=$tmp/snapshots
pids=()
cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
    rm -rf "$keep"
    mkdir -p "$keep"
    cp -r "$snaps/." "$keep/" 2>/dev/null || true
    cp -r "$tmp/host-snapshots" "$keep/" 2>/dev/null || true
    cp "$tmp"/*.out "$keep/" 2>/dev/null || true
    rm -rf "$tmp"
}
trap cleanup EXIT
show() {
    for out in "$tmp"/*.out; do sed "s/^/$(basename "$out" .out): /" "$out"; done
    ls "$snaps" 2>/dev/null | sed 's/^/snapshot: /'
    return 0
}
fail() {
    show
    echo "viewer-windows: FAIL ($1)"
    exit 1
}

# A private home per program (settings, identity, store), no keyring (a session bus address
# that leads nowhere), private instance names, Chinese as the interface language.
home_of() {
    local dir=$tmp/$1
    mkdir -p "$dir/home" "$dir/runtime"
    chmod 700 "$dir/runtime"
    echo "HOME=$dir/home XDG_CONFIG_HOME=$dir/config XDG_DATA_HOME=$dir/data XDG_CACHE_HOME=$dir/cache XDG_RUNTIME_DIR=$dir/runtime"
}
export DBUS_SESSION_BUS_ADDRESS="unix:path=$tmp/no-session-bus"
export VANTORIX_SINGLE_INSTANCE_NAME="kx-viewer-windows-host-$$"
export VANTORIX_VIEWER_INSTANCE_NAME="kx-viewer-windows-viewer-$$"
export LANG=zh_CN.UTF-8 QT_QPA_PLATFORM=xcb
unset LC_ALL LC_MESSAGES LANGUAGE DISPLAY WAYLAND_DISPLAY
host_env=$(home_of host)
viewer_env=$(home_of viewer)

# The command line: --help answers with the usage, an unknown flag and a refused server address
# are named (exit 2), and the refused address is not stored.
flags_env=$(home_of flags)
flag_status() {
    local status=0
    env $flags_env "$viewer_bin" "$@" >"$tmp/flags.log" 2>&1 || status=$?
    echo "$status"
}
[[ $(flag_status --help) -eq 0 ]] && grep -q '^usage: VantorixViewer' "$tmp/flags.log" ||
    fail "--help did not answer with the usage"
[[ $(flag_status --frobnicate) -eq 2 ]] && grep -q -- '--frobnicate' "$tmp/flags.log" ||
    fail "an unknown flag was not named with exit status 2"
[[ $(flag_status --server) -eq 2 ]] && grep -q -- '--server needs a value' "$tmp/flags.log" ||
    fail "a flag without its value was not named with exit status 2"
[[ $(flag_status --server notaurl) -eq 2 ]] && grep -q -- '--server notaurl' "$tmp/flags.log" ||
    fail "a refused server address was not named with exit status 2"
[[ -z "$(find "$tmp/flags" -name settings.json)" ]] || fail "a refused server address was stored"

Xvfb -noreset -nolisten tcp -displayfd 3 -screen 0 1280x800x24 3>"$tmp/display" \
    >"$tmp/xvfb.log" 2>&1 &
pids+=($!)
for _ in $(seq 200); do [[ -s "$tmp/display" ]] && break; sleep 0.05; done
[[ -s "$tmp/display" ]] || fail "Xvfb did not start"
export DISPLAY=":$(tr -d '\n' <"$tmp/display")"

"$server_bin" >"$tmp/server.log" 2>&1 &
pids+=($!)
url=
for _ in $(seq 200); do
    url=$(grep -m1 -o 'ws://[^ ]*' "$tmp/server.log" || true)
    [[ -n "$url" ]] && break
    sleep 0.05
done
[[ -n "$url" ]] || fail "the signaling server did not start"

env $host_env "$host_bin" --server "$url" --invite-file "$tmp/invite" --approve-pairing \
    --auto-approve --loopback-only >"$tmp/host.out" 2>&1 &
host=$!
pids+=("$host")
env $viewer_env "$viewer_bin" --server "$url" --loopback-only --snapshot-dir "$snaps" \
    >"$tmp/viewer.out" 2>&1 &
viewer=$!
pids+=("$viewer")
# The viewer window being driven: its program's snapshots, output, PID and the start of its
# viewer's lines there.
window_snaps=$snaps window_out=viewer window_pid=$viewer window_line='^'

# shellcheck source=viewer-window-steps.sh
. "$(dirname "$0")/viewer-window-steps.sh"
pair_by_link "$tmp/invite" host
connect_to_host "$success"
says host 'session: started' 100 || fail "the host did not start the session"
# The owner's way out: the drawer's handle (shown once the session is live), the home panel's
# "断开连接" and "确认断开" in its confirmation.
live=$(resting session "$success" handleButton) || fail "no picture of the live session screen"
homes=$(grep -c '^session: home' "$tmp/viewer.out" || true)
click "$live" handleButton
drawer=$(resting session "$live" disconnectButton) || fail "the handle did not open the drawer"
item "$drawer" 断开连接 >/dev/null || fail "the drawer's disconnect button does not read 断开连接"
click "$drawer" disconnectButton
layer=$(resting session "$drawer" confirmDisconnect) || fail "断开连接 asked for no confirmation"
item "$layer" 确认断开 >/dev/null || fail "the confirmation's button does not read 确认断开"
[[ $(grep -c '^session: home' "$tmp/viewer.out" || true) -eq $homes ]] ||
    fail "断开连接 ended the session before its confirmation"
click "$layer" confirmDisconnect
for _ in $(seq 300); do
    [[ $(grep -c '^session: home' "$tmp/viewer.out" || true) -gt $homes ]] && break
    sleep 0.1
done
[[ $(grep -c '^session: home' "$tmp/viewer.out" || true) -gt $homes ]] ||
    fail "确认断开 did not end the session in the viewer"
says host 'session: ended' 300 || fail "确认断开 did not end the session on the host"
after=$(snapshot home "$layer") || fail "the home screen did not come back"

# A second start brings the first to the front and goes.
second=0
env $viewer_env timeout 30 "$viewer_bin" --server "$url" --loopback-only >"$tmp/second.out" 2>&1 || second=$?
[[ $second -eq 0 ]] || fail "the second VantorixViewer ended with status $second"
grep -q 'already runs: asked it to come to the front' "$tmp/second.out" || fail "the second start did not ask the first"
says viewer '^instance: a later start asked for the window' 100 || fail "the first viewer was not asked to come forward"

# A second session ends when the viewer is told to quit.
host_lines=$(lines_of host)
connect_to_host "$layer"
kill -TERM "$viewer"
for _ in $(seq 100); do kill -0 "$viewer" 2>/dev/null || break; sleep 0.1; done
kill -0 "$viewer" 2>/dev/null && fail "SIGTERM did not end the viewer within 10 s"
viewer_status=0
wait "$viewer" || viewer_status=$?
[[ $viewer_status -eq 0 ]] || fail "the viewer ended with status $viewer_status"
says host 'session: ended' 100 "$host_lines" ||
    fail "quitting the viewer did not end the session on the host"
kill -TERM "$host"
wait "$host" 2>/dev/null || true

# Sends the window $1 the window manager's close request (WM_DELETE_WINDOW), as a close button
# would: there is no window manager on this display.
close_window() {
    python3 - "$1" <<'PY'
import ctypes, sys
x = ctypes.cdll.LoadLibrary("libX11.so.6")
x.XOpenDisplay.restype = ctypes.c_void_p
x.XOpenDisplay.argtypes = [ctypes.c_char_p]
x.XFlush.argtypes = [ctypes.c_void_p]
x.XInternAtom.restype = ctypes.c_ulong
x.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
class ClientMessage(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", ctypes.c_ulong),
                ("message_type", ctypes.c_ulong), ("format", ctypes.c_int),
                ("data", ctypes.c_long * 5)]
class Event(ctypes.Union):
    _fields_ = [("xclient", ClientMessage), ("pad", ctypes.c_long * 24)]
x.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long,
                         ctypes.POINTER(Event)]
display = x.XOpenDisplay(None)
if not display:
    sys.exit("no display")
event = Event()
event.xclient.type = 33  # ClientMessage
event.xclient.window = int(sys.argv[1])
event.xclient.message_type = x.XInternAtom(display, b"WM_PROTOCOLS", 0)
event.xclient.format = 32
event.xclient.data[0] = x.XInternAtom(display, b"WM_DELETE_WINDOW", 0)
x.XSendEvent(display, int(sys.argv[1]), 0, 0, ctypes.byref(event))
x.XFlush(display)
PY
}

# VantorixHost opens the same window at start; paired with another host, closing it during a
# session ends the session, and the host program keeps running.
if [[ -n "$windowed_host_bin" ]]; then
    env $(home_of second-host) VANTORIX_SINGLE_INSTANCE_NAME="kx-viewer-windows-second-$$" \
        "$host_bin" --server "$url" --invite-file "$tmp/second-invite" --approve-pairing \
        --auto-approve --loopback-only >"$tmp/second-host.out" 2>&1 &
    pids+=($!)
    export VANTORIX_SINGLE_INSTANCE_NAME="kx-viewer-windows-windowed-$$"
    env $(home_of windowed) "$windowed_host_bin" --server "$url" --loopback-only --open-viewer \
        --snapshot-dir "$tmp/host-snapshots" >"$tmp/windowed-host.out" 2>&1 &
    windowed=$!
    pids+=("$windowed")
    found=
    for _ in $(seq 300); do
        for id in $(xdotool search --name '^Vantorix$' 2>/dev/null || true); do
            xdotool getwindowgeometry "$id" 2>/dev/null | grep -q 'Geometry: 1040x680' && found=$id
        done
        [[ -n "$found" ]] && break
        sleep 0.1
    done
    [[ -n "$found" ]] || fail "VantorixHost --open-viewer showed no viewer window"
    # The host's main window (the set-up wizard) opens too and covers it: once it is shown, the
    # viewer's window goes to the front.
    says windowed-host '^window: main shown' 300 || fail "VantorixHost showed no main window"
    sleep 0.5
    xdotool windowraise "$found"
    sleep 0.3
    window_snaps=$tmp/host-snapshots window_out=windowed-host window_pid=$windowed window_line='^viewer '
    pair_by_link "$tmp/second-invite" second-host
    connect_to_host "$success"
    says second-host 'session: started' 100 || fail "the second host did not start the session"
    close_window "$found"
    says second-host 'session: ended' 300 || fail "closing VantorixHost's viewer window did not end its session"
    says windowed-host 'viewer session: home' 100 || fail "the viewer in VantorixHost did not leave its session"
    sleep 0.5
    kill -0 "$windowed" 2>/dev/null || fail "VantorixHost ended with its viewer window"
    # The main window's sidebar button brings the same window back; a quit of the host program
    # during the next session ends that session too.
    closed=$(ls "$window_snaps"/*-viewer-*.json | tail -n 1)
    main_json=$(ls "$window_snaps"/*-main-*.json 2>/dev/null | tail -n 1 || true)
    [[ -n "$main_json" ]] || fail "no snapshot of VantorixHost's main window"
    click "$main_json" controllerButton
    connect_to_host "$closed"
    host_lines=$(lines_of second-host)
    kill -TERM "$windowed"
    for _ in $(seq 100); do kill -0 "$windowed" 2>/dev/null || break; sleep 0.1; done
    windowed_status=0
    wait "$windowed" || windowed_status=$?
    [[ $windowed_status -eq 0 ]] || fail "VantorixHost ended with status $windowed_status"
    says second-host 'session: ended' 100 "$host_lines" ||
        fail "quitting VantorixHost did not end its viewer's session"
fi

show
echo "viewer-windows: safety numbers match ($paired_number); connected by a click, the drawer's 断开连接 and 确认断开 ended the session on both sides; a second start came to the first"
