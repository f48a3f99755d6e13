# Sourced by the host's real-run scripts: a private temporary folder, a private home with its
# own XDG folders, a private Xvfb, a session bus of its own (or an address that leads nowhere),
# and one teardown that stops every process started through `kx_spawn` by its PID, newest
# first (SIGTERM, SIGKILL after 5 s), then removes the temporary folder.
#
#   . private-x-session.sh NAME
#
# Sets `tmp` (the temporary folder) and `pids`. A script may define `kx_on_exit` (run after the
# processes are stopped, before the folder is removed), e.g. to keep files.

kx_name=$1
tmp=$(mktemp -d "${TMPDIR:-/tmp}/kx-$kx_name-XXXXXX")
pids=()

kx_cleanup() {
    local i pid
    for ((i = ${#pids[@]} - 1; i >= 0; i--)); do kill -TERM "${pids[i]}" 2>/dev/null || true; done
    for pid in "${pids[@]}"; do
        for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
        kill -KILL "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
    done
    # dbus-run-session ends its bus once its child has ended; stopped itself, it would leave
    # the bus behind.
    if [[ -n "${kx_bus_runner:-}" ]]; then
        for _ in $(seq 50); do kill -0 "$kx_bus_runner" 2>/dev/null || break; sleep 0.1; done
        kill -KILL "$kx_bus_runner" 2>/dev/null || true
        wait "$kx_bus_runner" 2>/dev/null || true
    fi
    if declare -F kx_on_exit >/dev/null; then kx_on_exit || true; fi
    rm -rf "$tmp"
}
trap kx_cleanup EXIT

# Runs "$@" in the background (the caller's redirections apply) and keeps its PID for the
# teardown; $! is that PID afterwards.
kx_spawn() {
    "$@" &
    pids+=($!)
}

# Stops one process started by kx_spawn now, by its PID, and forgets it: SIGTERM, then SIGKILL
# when it still runs 10 s later. Sets `kx_status` to its exit status, or to "timeout" when it
# had to be killed.
kx_stop() {
    local pid=$1 kept=() p status=0
    kx_status=0
    kill -TERM "$pid" 2>/dev/null || true
    for _ in $(seq 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    if kill -0 "$pid" 2>/dev/null; then
        kill -KILL "$pid" 2>/dev/null || true
        kx_status=timeout
    fi
    wait "$pid" 2>/dev/null || status=$?
    [[ "$kx_status" == timeout ]] || kx_status=$status
    for p in "${pids[@]}"; do [[ "$p" == "$pid" ]] || kept+=("$p"); done
    pids=("${kept[@]}")
}

# A private home with its own configuration, data, cache and runtime folders and a single
# instance of its own; no inherited locale overrides or display.
kx_private_home() {
    export HOME=$tmp/home XDG_CONFIG_HOME=$tmp/config XDG_DATA_HOME=$tmp/data
    export XDG_CACHE_HOME=$tmp/cache XDG_RUNTIME_DIR=$tmp/runtime
    export VANTORIX_SINGLE_INSTANCE_NAME="kx-$kx_name-$$"
    unset LC_ALL LC_MESSAGES LANGUAGE DISPLAY WAYLAND_DISPLAY
    mkdir -p "$HOME" "$XDG_RUNTIME_DIR"
    chmod 700 "$XDG_RUNTIME_DIR"
}

# No keyring or desktop services: a session bus address that leads nowhere.
kx_no_session_bus() {
    export DBUS_SESSION_BUS_ADDRESS="unix:path=$tmp/no-session-bus"
}

# A session bus of its own (dbus-run-session) that activates no services: no keyring is started
# behind the run's back. Ends when the teardown stops its placeholder child.
kx_session_bus() {
    cat >"$tmp/session-bus.conf" <<EOF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir=$tmp</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
EOF
    # The child writes the bus address and its own PID, then waits to be stopped.
    dbus-run-session --config-file="$tmp/session-bus.conf" -- \
        sh -c 'echo "$DBUS_SESSION_BUS_ADDRESS" >"$1.tmp" && mv "$1.tmp" "$1" && echo $$ >"$2" && exec sleep infinity' \
        sh "$tmp/session-bus.address" "$tmp/session-bus.pid" >"$tmp/session-bus.out" 2>&1 &
    kx_bus_runner=$!
    for _ in $(seq 100); do [[ -s "$tmp/session-bus.pid" ]] && break; sleep 0.05; done
    [[ -s "$tmp/session-bus.pid" ]] || return 1
    # Stopping the child ends dbus-run-session and its bus; the teardown waits for that.
    pids+=("$(cat "$tmp/session-bus.pid")")
    export DBUS_SESSION_BUS_ADDRESS
    DBUS_SESSION_BUS_ADDRESS=$(cat "$tmp/session-bus.address")
}

# A private Xvfb of the given size (WIDTHxHEIGHT) on a display number of its own, away from the
# usual ones; a taken one is tried again. Exports DISPLAY, sets `kx_xvfb_pid`.
kx_start_xvfb() {
    local number
    unset DISPLAY
    for _ in $(seq 10); do
        number=$((100 + RANDOM % 800))
        [[ -e /tmp/.X11-unix/X$number || -e /tmp/.X$number-lock ]] && continue
        Xvfb ":$number" -noreset -nolisten tcp -screen 0 "${1}x24" >"$tmp/xvfb.out" 2>&1 &
        kx_xvfb_pid=$!
        for _ in $(seq 100); do [[ -e /tmp/.X11-unix/X$number ]] && break; sleep 0.05; done
        if kill -0 "$kx_xvfb_pid" 2>/dev/null && [[ -e /tmp/.X11-unix/X$number ]]; then
            pids+=("$kx_xvfb_pid")
            export DISPLAY=":$number"
            return 0
        fi
        kill "$kx_xvfb_pid" 2>/dev/null || true
        wait "$kx_xvfb_pid" 2>/dev/null || true
    done
    return 1
}

# The test signaling server on 127.0.0.1; sets `url` to its address.
kx_start_signaling() {
    "$1" >"$tmp/server.out" 2>&1 &
    pids+=($!)
    url=
    for _ in $(seq 200); do
        url=$(grep -m1 -o 'ws://[^ ]*' "$tmp/server.out" || true)
        [[ -n "$url" ]] && return 0
        sleep 0.05
    done
    return 1
}

# For a script's kx_on_exit: the files of the snapshot folder $1 and every output into the
# folder $2, made anew.
kx_keep_run() {
    rm -rf "$2"
    mkdir -p "$2"
    cp -r "$1/." "$2/" 2>/dev/null || true
    cp "$tmp"/*.out "$2/" 2>/dev/null || true
}
# Every output of the run, each line after its output's name.
kx_show_outputs() {
    local out
    for out in "$tmp"/*.out; do sed "s/^/$(basename "$out" .out): /" "$out"; done
    return 0
}

# Waits up to $3 tenths of a second for a line matching $2 (an extended regex) in the file $1.
kx_says() {
    for _ in $(seq "$3"); do
        grep -q -E "$2" "$1" && return 0
        sleep 0.1
    done
    return 1
}

# After a program's X display was stopped: the program $1 (its PID, started by kx_spawn),
# whose output is "$tmp/$2.out" and whose diagnostics log is $4, must end within 15 s with
# status 1, print the line $3 and no crash or sanitizer report, and log that line. Forgets the
# PID. Fails through the script's `fail`, naming the program "the $2".
kx_expect_display_lost_exit() {
    local pid=$1 name=$2 line=$3 log=$4 status=0 kept=() p
    for _ in $(seq 150); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    kill -0 "$pid" 2>/dev/null && fail "the $name still runs 15 s after its display was lost"
    wait "$pid" || status=$?
    for p in "${pids[@]}"; do [[ "$p" == "$pid" ]] || kept+=("$p"); done
    pids=("${kept[@]}")
    grep -q -F -x "$line" "$tmp/$name.out" || fail "the $name did not say: $line"
    if grep -q -E 'Sanitizer|runtime error:|Segmentation fault|free\(\)|terminate called|Aborted' \
        "$tmp/$name.out"; then
        fail "the $name crashed on its way out"
    fi
    [[ $status -eq 1 ]] || fail "the $name ended with status $status, not 1"
    grep -q -F "$line" "$log" || fail "the $name's diagnostics log does not hold the line"
}
