# Sourced by the host's real-run scripts after private-x-session.sh: reading the windows'
# snapshots (VantorixHost --snapshot-dir) and clicking on them. Uses `snaps` (the snapshot
# folder), `host` (the host's PID), `tmp` and the script's `fail`.

# The newest snapshot JSON whose name ends in "-$1.json", waited for up to 60 s.
snapshot() {
    local found=
    for _ in $(seq 600); do
        found=$(ls "$snaps"/*-"$1".json 2>/dev/null | tail -n 1 || true)
        [[ -n "$found" ]] && { echo "$found"; return 0; }
        kill -0 "$host" 2>/dev/null || return 1
        sleep 0.1
    done
    return 1
}
# The screen point of a named item in a snapshot: x y, at the item's centre or, with a third
# argument, that many pixels from its leading edge.
point() {
    python3 - "$1" "$2" "${3:-}" <<'PY'
import json, sys
doc = json.load(open(sys.argv[1]))
item = next((i for i in doc["items"] if i["name"] == sys.argv[2]), None)
if item is None:
    sys.exit("no item " + sys.argv[2])
inset = sys.argv[3]
x = item["x"] + (int(inset) if inset else item["width"] // 2)
print(x, item["y"] + item["height"] // 2)
PY
}
has_item() {
    python3 -c 'import json,sys; sys.exit(0 if any(i["name"]==sys.argv[2] for i in json.load(open(sys.argv[1]))["items"]) else 1)' "$1" "$2"
}
# The newest snapshot JSON ending in "-$1.json" newer than $2 (a path, or none) that holds
# (with $4 "yes") or lacks ("no") the item $3, waited for up to 10 s.
snapshot_with() {
    local json
    for _ in $(seq 100); do
        for json in $(ls "$snaps"/*-"$1".json 2>/dev/null | sort -r); do
            [[ -n "$2" && ! "$json" > "$2" ]] && break
            if has_item "$json" "$3"; then [[ "$4" == yes ]] && { echo "$json"; return 0; }
            else [[ "$4" == no ]] && { echo "$json"; return 0; }; fi
            break
        done
        sleep 0.1
    done
    return 1
}
text_of() {
    python3 -c 'import json,sys; print(next(i.get("text","") for i in json.load(open(sys.argv[1]))["items"] if i["name"]==sys.argv[2]))' "$1" "$2"
}
click() {
    local at
    at=$(point "$@") || fail "no $2 in $(basename "$1")"
    # shellcheck disable=SC2086
    xdotool mousemove $at click 1
    sleep 0.3
}
# Waits up to $3 tenths of a second for a line matching $2 in the file $1, while the host runs.
file_says() {
    for _ in $(seq "$3"); do
        grep -q -E "$2" "$1" && return 0
        kill -0 "$host" 2>/dev/null || return 1
        sleep 0.1
    done
    return 1
}
host_says() { file_says "$tmp/host.out" "$@"; }
# The host, told to quit by $1 (what the owner did), must end within 5 s with status 0.
host_ends_after() {
    local status=0
    for _ in $(seq 50); do kill -0 "$host" 2>/dev/null || break; sleep 0.1; done
    kill -0 "$host" 2>/dev/null && fail "$1 did not end the host within 5 s"
    wait "$host" || status=$?
    ((status == 0)) || fail "the host ended with status $status after $1"
}
# The pair page's safety-number check with the viewer whose output is the file $1: the numbers
# must match; clicks tick the check box, switch "no confirmation" off (the viewer confirms each
# time) and confirm. Sets `switched` to the snapshot with the switch off.
confirm_pairing_each_time() {
    local confirm host_number viewer_number
    confirm=$(snapshot main-pair-confirmation-trusted-wizard) || fail "no safety-number check"
    host_number=$(text_of "$confirm" sasCode)
    viewer_number=$(grep -o 'viewer pairing safety number [0-9]*' "$1" | grep -o '[0-9]*$' || true)
    [[ -n "$host_number" && "$host_number" == "$viewer_number" ]] ||
        fail "safety numbers differ: window '$host_number', viewer '$viewer_number'"
    click "$confirm" sasCheckBox 8
    click "$confirm" trustRow 8
    switched=$(snapshot main-pair-confirmation-confirm-wizard) ||
        fail "the no-confirmation switch did not turn off"
    click "$switched" confirmButton
}
# The newest snapshot JSON ending in "-$1.json" newer than $2 (a path, or none), waited for up to
# 10 s; with $3 and $4, one whose item $3 has the text $4.
snapshot_after() {
    local json
    for _ in $(seq 100); do
        for json in $(ls "$snaps"/*-"$1".json 2>/dev/null | sort -r); do
            [[ -n "$2" && ! "$json" > "$2" ]] && break
            if [[ -z "${3:-}" || "$(text_of "$json" "$3" 2>/dev/null)" == "$4" ]]; then
                echo "$json"
                return 0
            fi
        done
        sleep 0.1
    done
    return 1
}
# The host's tray icon, waited for up to 10 s: a window of the host, tray sized, inside the
# panel at the top right. Sets ix, iy, iw and ih.
wait_tray_icon() {
    local w
    for _ in $(seq 100); do
        for w in $(xdotool search --class '^VantorixHost$' 2>/dev/null || true); do
            eval "$(xdotool getwindowgeometry --shell "$w")"
            if ((WIDTH <= 32 && HEIGHT <= 32 && Y < 28 && X > 1100)); then
                ix=$X iy=$Y iw=$WIDTH ih=$HEIGHT
                return 0
            fi
        done
        sleep 0.1
    done
    fail "no tray icon"
}
