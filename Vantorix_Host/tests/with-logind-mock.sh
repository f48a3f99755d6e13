#!/usr/bin/env bash
# Runs a test program on a private bus (dbus-run-session) that also serves as its system bus,
# with a mock logind, a mock screen-saver service and a mock file manager (python3-dbusmock) on
# it; the mocks are stopped by their PIDs afterwards. The program sees KX_LOGIND_MOCK=1 only
# when all came up; without it the tests skip.
set -euo pipefail

if [[ "${1:-}" == "--inside" ]]; then
    shift
    export DBUS_SYSTEM_BUS_ADDRESS=$DBUS_SESSION_BUS_ADDRESS
    /usr/bin/python3 -m dbusmock --system --template logind >/dev/null 2>&1 &
    mock=$!
    /usr/bin/python3 -m dbusmock org.freedesktop.ScreenSaver /org/freedesktop/ScreenSaver \
        org.freedesktop.ScreenSaver >/dev/null 2>&1 &
    screensaver=$!
    /usr/bin/python3 -m dbusmock org.freedesktop.FileManager1 /org/freedesktop/FileManager1 \
        org.freedesktop.FileManager1 >/dev/null 2>&1 &
    filemanager=$!
    trap 'kill "$mock" "$screensaver" "$filemanager" 2>/dev/null || true; wait "$mock" "$screensaver" "$filemanager" 2>/dev/null || true' EXIT
    add_method() {
        local service=${SERVICE:-org.freedesktop.ScreenSaver}
        dbus-send --session --print-reply --dest="$service" "/${service//.//}" \
            org.freedesktop.DBus.Mock.AddMethod "string:$service" "string:$1" \
            "string:$2" "string:$3" "string:$4" >/dev/null
    }
    on_session_bus() {
        dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
            org.freedesktop.DBus.NameHasOwner "string:$1" 2>/dev/null | grep -q 'boolean true'
    }
    for _ in $(seq 200); do
        if dbus-send --system --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
            org.freedesktop.DBus.NameHasOwner string:org.freedesktop.login1 2>/dev/null |
            grep -q 'boolean true' && on_session_bus org.freedesktop.ScreenSaver &&
            on_session_bus org.freedesktop.FileManager1; then
            add_method Inhibit ss u 'ret = 4242'
            add_method UnInhibit u '' ''
            add_method SimulateUserActivity '' '' ''
            add_method GetActive '' b 'ret = True'
            SERVICE=org.freedesktop.FileManager1 add_method ShowItems ass '' ''
            KX_LOGIND_MOCK=1 "$@"
            exit
        fi
        kill -0 "$mock" 2>/dev/null && kill -0 "$screensaver" 2>/dev/null &&
            kill -0 "$filemanager" 2>/dev/null || break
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
