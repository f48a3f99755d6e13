#!/usr/bin/env bash
# Runs a test program against a real Secret Service. Each run gets its own session bus
# (dbus-run-session), a throwaway HOME and a gnome-keyring-daemon unlocked with a throwaway
# password; the daemon is stopped by its PID when the program ends. Tests whose names contain
# "LockedKeyring" lock the keyring for good, so they run afterwards in a second, separate
# session. The program sees KX_KEYRING_TESTS=1 only when the daemon came up; without it the
# keyring tests skip and say why.
set -euo pipefail

if [[ "${1:-}" == "--inside" ]]; then
    filter=$2
    shift 2
    printf %s "$KX_KEYRING_PASSWORD" |
        gnome-keyring-daemon --foreground --unlock --components=secrets >/dev/null 2>&1 &
    daemon=$!
    trap 'kill "$daemon" 2>/dev/null || true; wait "$daemon" 2>/dev/null || true' EXIT
    for _ in $(seq 200); do
        if dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
            org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null |
            grep -q 'boolean true'; then
            KX_KEYRING_TESTS=1 "$@" "--gtest_filter=$filter"
            exit
        fi
        kill -0 "$daemon" 2>/dev/null || break
        sleep 0.05
    done
    echo "with-keyring: gnome-keyring-daemon did not come up; keyring tests skip" >&2
    "$@" "--gtest_filter=$filter"
    exit
fi

if ! command -v dbus-run-session >/dev/null || ! command -v gnome-keyring-daemon >/dev/null ||
    ! command -v dbus-send >/dev/null; then
    echo "with-keyring: dbus-run-session, dbus-send or gnome-keyring-daemon missing; keyring tests skip" >&2
    exec "$@"
fi

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
KX_KEYRING_PASSWORD=$(od -An -N16 -tx1 /dev/urandom | tr -d ' \n')
export KX_KEYRING_PASSWORD
unset DBUS_SESSION_BUS_ADDRESS KX_KEYRING_TESTS

run_session() {
    local home="$scratch/$1"
    mkdir -m 0700 -p "$home/run"
    HOME="$home" XDG_RUNTIME_DIR="$home/run" XDG_DATA_HOME="$home/data" \
        XDG_CONFIG_HOME="$home/config" XDG_CACHE_HOME="$home/cache" \
        dbus-run-session -- "$0" --inside "$2" "${@:3}" 2> >(grep -v 'fd limit\|transient service' >&2)
}

status=0
run_session unlocked '-*LockedKeyring*' "$@" || status=$?
run_session locked '*LockedKeyring*' "$@" || status=$?
exit "$status"
