#!/usr/bin/env bash
# Runs a test program on a private bus (dbus-run-session) that also serves as its system bus,
# with a mock logind (python3-dbusmock) on it; the mock is stopped by its PID afterwards. The
# program sees KX_LOGIND_MOCK=1 only when the mock came up; without it the tests skip.
set -euo pipefail

if [[ "${1:-}" == "--inside" ]]; then
    shift
    export DBUS_SYSTEM_BUS_ADDRESS=$DBUS_SESSION_BUS_ADDRESS
    /usr/bin/python3 -m dbusmock --system --template logind >/dev/null 2>&1 &
    mock=$!
    trap 'kill "$mock" 2>/dev/null || true; wait "$mock" 2>/dev/null || true' EXIT
    for _ in $(seq 200); do
        if dbus-send --system --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
            org.freedesktop.DBus.NameHasOwner string:org.freedesktop.login1 2>/dev/null |
            grep -q 'boolean true'; then
            KX_LOGIND_MOCK=1 "$@"
            exit
        fi
        kill -0 "$mock" 2>/dev/null || break
        sleep 0.05
    done
    echo "with-logind-mock: the mock logind did not come up; its tests skip" >&2
    "$@"
    exit
fi

if ! command -v dbus-run-session >/dev/null || ! command -v dbus-send >/dev/null ||
    ! /usr/bin/python3 -c 'import dbusmock' 2>/dev/null; then
    echo "with-logind-mock: dbus-run-session, dbus-send or python3-dbusmock missing; tests skip" >&2
    exec "$@"
fi
unset DBUS_SESSION_BUS_ADDRESS DBUS_SYSTEM_BUS_ADDRESS KX_LOGIND_MOCK
exec dbus-run-session -- "$0" --inside "$@" 2> >(grep -v 'fd limit\|transient service' >&2)
