#!/usr/bin/env bash
# Runs a program beside a private PipeWire desktop of its own: a session bus, the PipeWire
# daemon with a test configuration, WirePlumber and the pulse server, all under a scratch
# XDG_RUNTIME_DIR and stopped by their PIDs when the program ends. The test configuration
# lowers the minimum quantum that PipeWire raises to 1024 in a virtual machine, and its folder
# holds the client configurations too. The program sees KX_PIPEWIRE_TESTS=1, PULSE_SERVER and
# KX_AUDIO_SERVICE (the command line that starts our microphone service) only when the pulse
# server answered; without it the tests skip and say why.
# Usage: with-pipewire.sh <module folder> <system module folder> <program> [arguments]
set -euo pipefail
module_dir=$1
system_module_dir=$2
shift 2

for tool in pipewire wireplumber pipewire-pulse dbus-daemon pactl; do
    if ! command -v "$tool" >/dev/null; then
        echo "with-pipewire: $tool missing; PipeWire tests skip" >&2
        exec "$@"
    fi
done

scratch=$(mktemp -d)
pids=()
# Whether a process is there and not a zombie (bash builtins only).
alive() {
    local stat
    { read -r stat </proc/"$1"/stat; } 2>/dev/null || return 1
    stat=${stat##*) }
    [[ ${stat%% *} != Z ]]
}
# SIGTERM, then SIGKILL after 5 s: no wait here may outlast the run. Says which did not end.
stop_process() {
    local pid=$1 name _
    { read -r name </proc/"$pid"/comm; } 2>/dev/null || name=?
    kill "$pid" 2>/dev/null || return 0
    for _ in {1..100}; do
        alive "$pid" || break
        sleep 0.05
    done
    if alive "$pid"; then
        echo "with-pipewire: $name ($pid) did not end on SIGTERM within 5 s; killed" >&2
        kill -9 "$pid" 2>/dev/null || true
    fi
    wait "$pid" 2>/dev/null || true
}
# Processes of this desktop that the program left running (detached ones included): they
# would keep the run's output open, and with it whoever waits for the run, after it ended.
leftovers() {
    local entry pid mine vars
    for entry in /proc/[0-9]*; do
        pid=${entry#/proc/}
        [[ $pid == "$$" || $pid == "$BASHPID" ]] && continue
        mine=0
        for p in "${pids[@]}"; do [[ $p == "$pid" ]] && mine=1; done
        ((mine)) && continue
        mapfile -d '' vars 2>/dev/null <"$entry/environ" || continue
        for v in "${vars[@]}"; do
            if [[ $v == "XDG_RUNTIME_DIR=$scratch/run" ]]; then
                echo "$pid"
                break
            fi
        done
    done
}
cleanup() {
    local status=$? i pid name left=0
    for pid in $(leftovers); do
        { read -r name </proc/"$pid"/comm; } 2>/dev/null || continue
        echo "with-pipewire: $name ($pid) was left running by the program; stopped" >&2
        kill "$pid" 2>/dev/null || true
        left=1
    done
    if ((left)); then
        sleep 1
        for pid in $(leftovers); do kill -9 "$pid" 2>/dev/null || true; done
    fi
    for ((i = ${#pids[@]} - 1; i >= 0; i--)); do stop_process "${pids[i]}"; done
    rm -rf "$scratch"
    if ((left && status == 0)); then exit 1; fi
}
trap cleanup EXIT
mkdir -m 0700 -p "$scratch/run" "$scratch/home" "$scratch/conf"
export HOME="$scratch/home" XDG_RUNTIME_DIR="$scratch/run" XDG_CONFIG_HOME="$scratch/home/.config"
export XDG_STATE_HOME="$scratch/home/.state" XDG_DATA_HOME="$scratch/home/.data"
unset DISPLAY PIPEWIRE_REMOTE PULSE_SERVER
for conf in /usr/share/pipewire/*.conf; do
    sed -e 's/default.clock.min-quantum = 1024/default.clock.min-quantum = 16/' "$conf" \
        >"$scratch/conf/$(basename "$conf")"
done
export PIPEWIRE_CONFIG_DIR="$scratch/conf"

dbus-daemon --session --nofork --nopidfile --address="unix:path=$scratch/run/bus" \
    >"$scratch/dbus.log" 2>&1 &
pids+=($!)
export DBUS_SESSION_BUS_ADDRESS="unix:path=$scratch/run/bus"
pipewire >"$scratch/pipewire.log" 2>&1 &
pids+=($!)
for _ in $(seq 100); do [[ -S "$scratch/run/pipewire-0" ]] && break; sleep 0.05; done
wireplumber >"$scratch/wireplumber.log" 2>&1 &
pids+=($!)
pipewire-pulse >"$scratch/pulse.log" 2>&1 &
pids+=($!)
export PULSE_SERVER="unix:$scratch/run/pulse/native"

ready=0
for _ in $(seq 200); do
    if timeout 5 pactl info >/dev/null 2>&1; then
        ready=1
        break
    fi
    sleep 0.05
done
if [[ "$ready" -eq 1 ]]; then
    export KX_PIPEWIRE_TESTS=1
    export KX_AUDIO_SERVICE_CONF="$module_dir/vantorix-audio.conf"
    export KX_AUDIO_MODULE_DIR="$module_dir:$system_module_dir"
    "$@"
    exit
fi
echo "with-pipewire: the private PipeWire did not come up; PipeWire tests skip" >&2
tail -n 20 "$scratch"/*.log >&2 || true
unset PULSE_SERVER
"$@"
