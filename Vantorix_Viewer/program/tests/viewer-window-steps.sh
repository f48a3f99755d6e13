# shellcheck shell=bash
# Sourced by the viewer's real-run scripts: the steps of an owner at the VantorixViewer window,
# read from its snapshots (--snapshot-dir) and done with real clicks and key presses (xdotool).
# Uses `tmp` (outputs as "$tmp/NAME.out"), the script's `fail`, and the driven window's
# `window_snaps` (its snapshot folder), `window_out` (its output's NAME), `window_pid` (its
# program's PID) and `window_line` (the start of its viewer's lines in that output).
# The session set-ups use private-x-session.sh (sourced before).

# Runs "$@" in a private home under "$tmp/$1" (its own settings, identity and store) on the
# display $2; the process takes the shell's place, so its PID is the one kx_spawn keeps.
on_side() {
    local side=$1 display=$2
    shift 2
    tmp=$tmp/$side
    kx_private_home 2>/dev/null  # bash warns of a locale this machine lacks
    export DISPLAY=$display
    exec "$@"
}
# A private Xvfb for each side of a session: the host's (1280 × 720) and the viewer's
# (1280 × 800). Sets `host_display`, `viewer_display` and `viewer_xvfb` (its Xvfb's PID).
two_displays() {
    kx_start_xvfb 1280x720 || fail "the host's Xvfb did not start"
    host_display=$DISPLAY
    mv "$tmp/xvfb.out" "$tmp/host-xvfb.out"
    kx_start_xvfb 1280x800 || fail "the viewer's Xvfb did not start"
    viewer_display=$DISPLAY viewer_xvfb=$kx_xvfb_pid
    mv "$tmp/xvfb.out" "$tmp/viewer-xvfb.out"
}

# Waits up to $3 tenths of a second for a line matching $2 in the output $1, after its first $4
# lines when given.
says() {
    for _ in $(seq "$3"); do
        tail -n +"$((${4:-0} + 1))" "$tmp/$1.out" | grep -q -E "$2" && return 0
        sleep 0.1
    done
    return 1
}
# How many whole lines the output $1 has now.
lines_of() {
    wc -l <"$tmp/$1.out"
}
# The newest viewer snapshot JSON named "-viewer-$1.json" newer than $2 (a path or none) whose
# item $3 (named, or with that text or title) exists, waited for up to 30 s.
snapshot() {
    local json
    for _ in $(seq 300); do
        json=$(ls "$window_snaps"/*-viewer-"$1".json 2>/dev/null | tail -n 1 || true)
        if [[ -n "$json" && ( -z "$2" || "$json" > "$2" ) ]] && { [[ -z "${3:-}" ]] || item "$json" "$3" >/dev/null; }; then
            echo "$json"
            return 0
        fi
        kill -0 "$window_pid" 2>/dev/null || return 1
        sleep 0.1
    done
    return 1
}
# Like snapshot, once the window has come to rest (a drawer slid in, a dialog opened): no
# newer grab of it for 1.5 s, as every move of a named item is grabbed again.
resting() {
    local json newest
    json=$(snapshot "$@") || return 1
    for _ in $(seq 20); do
        sleep 1.5
        newest=$(ls "$window_snaps"/*-viewer-*.json | tail -n 1)
        [[ "$newest" == "$json" ]] && { echo "$json"; return 0; }
        json=$(snapshot "$1" "$json" "${3:-}") || return 1
    done
    return 1
}
# The centre of an item (by its name, text or title) of a snapshot, in screen pixels: "x y".
item() {
    python3 - "$1" "$2" <<'PY'
import json, sys
doc = json.load(open(sys.argv[1]))
want = sys.argv[2]
for i in doc["items"]:
    if want in (i["name"], i.get("text"), i.get("title")):
        print(i["x"] + i["width"] // 2, i["y"] + i["height"] // 2)
        sys.exit(0)
sys.exit(1)
PY
}
text_of() {
    python3 -c 'import json,sys; print(next((i.get("text","") for i in json.load(open(sys.argv[1]))["items"] if i["name"]==sys.argv[2]), ""))' "$1" "$2"
}
click() {
    local at
    at=$(item "$1" "$2") || fail "no $2 in $(basename "$1")"
    # shellcheck disable=SC2086
    xdotool mousemove $at click 1
    sleep 0.3
}

# Pairs the driven window with the host whose invite is in $1 and whose output is $2, by the
# link typed into the add-device dialog; both must show the same safety number. Sets `success`
# to the success card's snapshot.
pair_by_link() {
    local home form typed viewer_number host_number link
    home=$(snapshot home "" addButton) || fail "the viewer window did not show its home screen"
    says "$window_out" "${window_line}signaling: connected" 300 || fail "the viewer did not log in to the signaling server"
    for _ in $(seq 300); do [[ -s "$1" ]] && break; sleep 0.1; done
    [[ -s "$1" ]] || fail "the host wrote no invite"
    link=$(tr -d '\n' <"$1")
    click "$home" addButton
    form=$(snapshot addDevice-form "$home" segment_qr) || fail "the add-device dialog did not open"
    click "$form" segment_qr
    form=$(snapshot addDevice-form "$form" linkField) || fail "the link mode did not show its field"
    click "$form" linkField
    xdotool type --delay 5 "$link"
    sleep 0.5
    click "$form" linkPairButton
    says "$window_out" "${window_line}pairing: safety number [0-9]+" 300 || fail "the viewer showed no safety number"
    says "$2" 'safety number [0-9]+' 300 || fail "the host showed no safety number"
    viewer_number=$(grep -m1 -o 'pairing: safety number [0-9]*' "$tmp/$window_out.out" | grep -o '[0-9]*$')
    host_number=$(grep -m1 -o 'safety number [0-9]*' "$tmp/$2.out" | grep -o '[0-9]*$')
    [[ "$viewer_number" == "$host_number" ]] || fail "the safety numbers differ: viewer $viewer_number, host $host_number"
    says "$window_out" "${window_line}pairing: paired with " 300 || fail "the viewer did not finish the pairing"
    success=$(snapshot addDevice-success "$form" pairedTitle) || fail "no success card"
    click "$success" closeButton
    paired_number=$viewer_number
}

# Connect with a real click; the session screen reaches the first frame.
connect_to_host() {
    local json row
    json=$(snapshot home "$1") || fail "the home screen did not come back"
    if ! item "$json" connectButton >/dev/null; then
        row=$(snapshot home "$1" hostRow) || fail "no paired host on the home screen"
        click "$row" hostRow
        json=$(snapshot home "$row" connectButton) || fail "no connect button for the paired host"
    fi
    [[ "$(text_of "$json" connectLabel)" == "连接" ]] || fail "the connect button does not read 连接"
    local before
    before=$(lines_of "$window_out")
    click "$json" connectButton
    # This session's own line, not one of an earlier session.
    says "$window_out" "${window_line}session: (firstFrame|inputReady)" 600 "$before" ||
        fail "the session screen did not reach the first frame"
}

# The rectangle of a named item of a snapshot in screen pixels: "x y width height".
rect_of() {
    python3 -c 'import json,sys
i = next(i for i in json.load(open(sys.argv[1]))["items"] if i["name"] == sys.argv[2])
print(i["x"], i["y"], i["width"], i["height"])' "$1" "$2"
}
# The newest session snapshot newer than $1 that shows the item $2 (with $3 "yes") or does not
# ("no"), waited for up to $4 seconds while the viewer runs.
session_snapshot() {
    local json
    for _ in $(seq $(($4 * 10))); do
        json=$(ls "$window_snaps"/*-viewer-session.json 2>/dev/null | tail -n 1 || true)
        if [[ -n "$json" && "$json" > "$1" ]]; then
            if item "$json" "$2" >/dev/null; then [[ "$3" == yes ]] && { echo "$json"; return 0; }
            else [[ "$3" == no ]] && { echo "$json"; return 0; }; fi
        fi
        kill -0 "$window_pid" 2>/dev/null || return 1
        sleep 0.1
    done
    return 1
}
# A layer that slides or scales in is clicked where it rests: the newest snapshot still showing
# the item $2, a second after the snapshot $1 first showed it.
settled() {
    sleep 1
    session_snapshot "" "$2" yes 10 || echo "$1"
}
# The points of the viewer's canvas (the item remoteVideo of the snapshot $1) that show the
# points "x y" ($4 …) of the host's screen of $2 × $3 pixels, through the fitted picture: one
# "x y" line each.
canvas_points() {
    python3 - "$@" <<'PY'
import json, sys
doc, w, h = sys.argv[1], float(sys.argv[2]), float(sys.argv[3])
i = next(i for i in json.load(open(doc))["items"] if i["name"] == "remoteVideo")
cx, cy, cw, ch = i["x"], i["y"], i["width"], i["height"]
s = min(cw / w, ch / h)
for point in sys.argv[4:]:
    tx, ty = map(float, point.split())
    print(round(cx + (cw - w * s) / 2 + tx * s), round(cy + (ch - h * s) / 2 + ty * s))
PY
}
# Whether kx-input-echo's output $1 reached each target point ("x y", the later ones after the
# earlier ones) within 4 pixels.
echo_reached() {
    python3 - "$@" <<'PY'
import sys
moves = [tuple(map(int, l.split()[1:3])) for l in open(sys.argv[1]) if l.startswith("motion ")]
at = 0
for target in sys.argv[2:]:
    tx, ty = map(int, target.split())
    while at < len(moves) and (abs(moves[at][0] - tx) > 4 or abs(moves[at][1] - ty) > 4):
        at += 1
    if at == len(moves):
        sys.exit(1)
PY
}
# The keys kx-input-echo's output $1 received, modifiers left out, as one word ("k x 1" → kx1).
echo_typed() {
    grep '^key ' "$1" | grep -v -E '^key (Shift|Control|Alt|Super|Meta)_' | cut -d' ' -f2 | tr -d '\n' || true
}
