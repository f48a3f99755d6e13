#!/usr/bin/env bash
# VantorixHostHeadless against the test signaling server: the host opens an invite, a test
# viewer pairs by its link, both print their safety numbers, which must match, and the host ends
# after the pairing. Before that, a host whose identity cannot be saved opens no invite and says
# why. The host's store file starts corrupt: the host says where it kept it and pairs on an
# empty store. Everything runs in a private temporary home on 127.0.0.1; the processes are stopped
# by their PIDs.
#
#   headless-pairing.sh SIGNALING_SERVER VANTORIX_HOST_HEADLESS PAIR_VIEWER
set -euo pipefail
server_bin=$1 host_bin=$2 viewer_bin=$3

tmp=$(mktemp -d "${TMPDIR:-/tmp}/kx-headless-pairing-XXXXXX")
pids=()
cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
    rm -rf "$tmp"
}
trap cleanup EXIT

# A private home: settings, identity and store start empty; no keyring, desktop or X display.
export HOME=$tmp/home XDG_CONFIG_HOME=$tmp/config XDG_DATA_HOME=$tmp/data
export VANTORIX_SINGLE_INSTANCE_NAME="kx-headless-pairing-$$"
unset DISPLAY DBUS_SESSION_BUS_ADDRESS XDG_RUNTIME_DIR
mkdir -p "$HOME"

"$server_bin" > "$tmp/server.out" 2>&1 &
pids+=($!)
url=
for _ in $(seq 200); do
    url=$(grep -m1 -o 'ws://[^ ]*' "$tmp/server.out" || true)
    [[ -n "$url" ]] && break
    sleep 0.05
done
[[ -n "$url" ]] || { echo "headless-pairing: the signaling server did not start"; cat "$tmp/server.out"; exit 1; }

mkdir -p "$XDG_DATA_HOME/Vantorix"
# An identity that cannot be saved (its file's place is taken by a folder): the host says why
# and ends without opening an invite.
mkdir "$XDG_DATA_HOME/Vantorix/host-identity.json"
unsaved=0
timeout 30 "$host_bin" --server "$url" --invite-file "$tmp/invite" --loopback-only \
    > "$tmp/unsaved.out" 2>&1 || unsaved=$?
if [[ $unsaved -eq 0 || $unsaved -eq 124 || -e "$tmp/invite" ]] ||
    ! grep -q "pairing: no invite is opened, because this host's identity could not be saved" "$tmp/unsaved.out"; then
    echo "headless-pairing: FAIL (a host with an unsaved identity opened an invite or did not say why; exit $unsaved)"
    cat "$tmp/unsaved.out"
    exit 1
fi
rmdir "$XDG_DATA_HOME/Vantorix/host-identity.json"
printf '{"viewers": [' > "$XDG_DATA_HOME/Vantorix/host-store.json"

"$host_bin" --server "$url" --invite-file "$tmp/invite" --approve-pairing --exit-after-pairing \
    --loopback-only > "$tmp/host.out" 2>&1 &
host=$!
pids+=("$host")

status=0
timeout 60 "$viewer_bin" --server "$url" --invite-file "$tmp/invite" > "$tmp/viewer.out" 2>&1 || status=$?
host_status=0
for _ in $(seq 400); do kill -0 "$host" 2>/dev/null || break; sleep 0.05; done
if kill -0 "$host" 2>/dev/null; then
    echo "headless-pairing: the host did not end after the pairing"; host_status=1
else
    wait "$host" || host_status=$?
fi

sed 's/^/host:   /' "$tmp/host.out"
sed 's/^/viewer: /' "$tmp/viewer.out"
host_number=$(grep -o 'safety number [0-9]*' "$tmp/host.out" | grep -o '[0-9]*$' || true)
viewer_number=$(grep -o 'viewer safety number: [0-9]*' "$tmp/viewer.out" | grep -o '[0-9]*$' || true)
if [[ $status -ne 0 || $host_status -ne 0 || -z "$host_number" || "$host_number" != "$viewer_number" ]]; then
    echo "headless-pairing: FAIL (viewer $status, host $host_status, numbers '$host_number' '$viewer_number')"
    exit 1
fi
grep -q 'pairing: ' "$tmp/host.out"
kept=$(ls "$XDG_DATA_HOME/Vantorix/" | grep '^host-store.json.corrupt-' || true)
if [[ -z "$kept" ]] ||
    ! grep -qF "store: the paired-device file $XDG_DATA_HOME/Vantorix/host-store.json could not be read, so no paired viewers are known; the unreadable file is kept at $XDG_DATA_HOME/Vantorix/$kept" "$tmp/host.out"; then
    echo "headless-pairing: FAIL (the corrupt store was not said with the place of its copy)"
    exit 1
fi
# The link served its pairing: the host removed its file and said so.
if [[ -e "$tmp/invite" ]] || ! grep -q 'pairing: the pairing is done; the link file' "$tmp/host.out"; then
    echo "headless-pairing: FAIL (the pairing-link file was not removed after the pairing)"
    exit 1
fi
echo "headless-pairing: safety numbers match: $host_number"
