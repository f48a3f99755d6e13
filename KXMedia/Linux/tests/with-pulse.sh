#!/usr/bin/env bash
# Runs a test program against a private PulseAudio server of its own (no configuration file, a
# socket in a scratch folder, no idle exit), stopped by its PID when the program ends. The
# server gets a speaker "kx-test-speakers" (a null sink) and a microphone "kx-test-mic" (a sine
# source) as its defaults, then our own devices: the null sink
# "com.vantorix.audio.internal-out" with the remap source "com.vantorix.audio.remote-mic" on its
# monitor, after which the previous default sink and source are restored. The program sees
# KX_PULSE_TESTS=1 and PULSE_SERVER only when all of this worked; without it the sound tests
# skip and say why. With --no-microphone first, the server has no microphone: only the monitors
# of its sinks and our own remap source, which is its default source then (as the server's own
# choice would make it; a monitor the user made the default would be recorded).
set -euo pipefail

microphone=1
if [[ "${1:-}" == "--no-microphone" ]]; then
    microphone=0
    shift
fi

if ! command -v pulseaudio >/dev/null || ! command -v pactl >/dev/null; then
    echo "with-pulse: pulseaudio or pactl missing; sound tests skip" >&2
    exec "$@"
fi

scratch=$(mktemp -d)
server=""
keepers=()
cleanup() {
    for keeper in "${keepers[@]}"; do
        kill "$keeper" 2>/dev/null || true
        wait "$keeper" 2>/dev/null || true
    done
    if [[ -n "$server" ]]; then
        kill "$server" 2>/dev/null || true
        wait "$server" 2>/dev/null || true
    fi
    rm -rf "$scratch"
}
trap cleanup EXIT
mkdir -m 0700 -p "$scratch/home" "$scratch/run"
export HOME="$scratch/home" XDG_RUNTIME_DIR="$scratch/run" PULSE_STATE_PATH="$scratch/state"
export PULSE_SERVER="unix:$scratch/pulse.sock"
unset DISPLAY

pulseaudio -n --daemonize=no --exit-idle-time=-1 --use-pid-file=no --system=no \
    --disallow-exit --log-target=stderr \
    --load="module-native-protocol-unix socket=$scratch/pulse.sock auth-anonymous=1" \
    >"$scratch/log" 2>&1 &
server=$!

ready=0
for _ in $(seq 200); do
    if pactl info >/dev/null 2>&1; then
        ready=1
        break
    fi
    kill -0 "$server" 2>/dev/null || break
    sleep 0.05
done
if [[ "$ready" -eq 1 ]] &&
    pactl load-module module-null-sink sink_name=kx-test-speakers rate=48000 >/dev/null &&
    { [[ "$microphone" -eq 0 ]] ||
        pactl load-module module-sine-source source_name=kx-test-mic rate=48000 frequency=440 >/dev/null; } &&
    pactl set-default-sink kx-test-speakers &&
    { [[ "$microphone" -eq 0 ]] || pactl set-default-source kx-test-mic; }; then
    previous_sink=$(pactl get-default-sink)
    previous_source=$(pactl get-default-source)
    pactl load-module module-null-sink sink_name=com.vantorix.audio.internal-out rate=48000 format=float32le \
        channels=2 >/dev/null
    pactl load-module module-remap-source source_name=com.vantorix.audio.remote-mic \
        master=com.vantorix.audio.internal-out.monitor >/dev/null
    pactl set-default-sink "$previous_sink"
    if [[ "$microphone" -eq 1 ]]; then
        pactl set-default-source "$previous_source"
    else
        pactl set-default-source com.vantorix.audio.remote-mic
    fi
    # A null sink sleeps for up to 2 s before it takes up a lower latency; one low-latency
    # reader per sink for the whole run pays that once, here, instead of in every test.
    for sink in kx-test-speakers com.vantorix.audio.internal-out; do
        parec --latency-msec=10 -d "$sink.monitor" >/dev/null 2>&1 &
        keepers+=($!)
    done
    sleep 2.1
    KX_PULSE_TESTS=1 "$@"
    exit
fi
echo "with-pulse: the private PulseAudio did not come up; sound tests skip" >&2
cat "$scratch/log" >&2 || true
unset PULSE_SERVER
"$@"
