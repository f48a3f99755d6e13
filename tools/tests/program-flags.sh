#!/usr/bin/env bash
# How the programs answer a command line: --help prints the usage and exits 0; an unknown flag,
# a malformed value or a missing required flag exits 2 with an error line that names the flag.
#
#   program-flags.sh KX_SIGNALING_SERVER KX_TEST_RELAY KX_VIEWER KX_HOST VANTORIX_HOST_HEADLESS
#                    [VANTORIX_HOST]
set -uo pipefail
server=$1 relay=$2 viewer=$3 host=$4 vhost=$5 whost=${6:-}
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
failures=0

# check EXIT TEXT PROGRAM ARGS...: the program exits with EXIT; for an error (EXIT 2) a line
# "<program>: ..." holds TEXT, for --help the output holds TEXT.
check() {
  local want=$1 text=$2 program=$3
  shift 3
  local name out status=0
  name=$(basename "$program")
  out=$(cd "$scratch" && timeout 10 "$program" "$@" 2>&1 </dev/null) || status=$?
  local found=0
  if [[ "$want" -eq 0 ]]; then
    [[ "$out" == *"$text"* ]] && found=1
  else
    grep -F "$name: " <<<"$out" | grep -qF -- "$text" && found=1
  fi
  if [[ "$status" -ne "$want" || "$found" -eq 0 ]]; then
    echo "FAILED: $name $*: exit $status (expected $want), '$text' not named; output:"
    echo "$out"
    failures=$((failures + 1))
  fi
}

programs=("$server" "$relay" "$viewer" "$host" "$vhost")
[[ -n "$whost" ]] && programs+=("$whost")
for program in "${programs[@]}"; do
  check 0 "usage: $(basename "$program")" "$program" --help
  check 2 "--no-such-flag" "$program" --no-such-flag
  check 2 "--no-such-flag" "$program" --no-such-flag value
done

# Malformed values and flags without their value.
check 2 "--port" "$server" --port 70000
check 2 "--port" "$server" --port 12ab
check 2 "--reflector" "$server" --reflector stun.example:3478
check 2 "--relay" "$server" --relay nowhere:3478 --relay-key-file relay.key
check 2 "--listen" "$server" --listen
check 2 "--bind" "$relay" --bind 127.0.0.1
check 2 "--bind" "$relay" --bind 127.0.0.1:99999
check 2 "--key-file" "$relay" --key-file
check 2 "--duration" "$viewer" --server ws://127.0.0.1:1 --folder v --duration soon
check 2 "--relay-policy" "$viewer" --server ws://127.0.0.1:1 --folder v --relay-policy never
check 2 "--timeout" "$host" --server ws://127.0.0.1:1 --folder h --timeout -1
check 2 "--server" "$vhost" --server
check 2 "--invite-file" "$vhost" --loopback-only --invite-file
check 2 "--media-log" "$vhost" --media-log --auto-approve
if [[ -n "$whost" ]]; then
  check 2 "--snapshot-dir" "$whost" --snapshot-dir
  check 2 "--media-log" "$whost" --media-log --open-viewer
  check 2 "--server" "$whost" --server notaurl
fi

# Required flags left out.
check 2 "--relay-key-file" "$server" --relay 127.0.0.1:3478
check 2 "--key" "$server" --cert server.pem
check 2 "--server" "$viewer" --folder v
check 2 "--folder" "$host" --server ws://127.0.0.1:1

# A refused server address is said with the rules of a valid one and never stored: nothing in
# the host's private home names it afterwards.
vhome="$scratch/vantorix-home"
mkdir -p "$vhome"
for address in notaurl http://127.0.0.1:1/v1/ws ws://signal.example/v1/ws; do
  status=0
  out=$(cd "$scratch" && HOME="$vhome" XDG_CONFIG_HOME="$vhome/config" \
    XDG_DATA_HOME="$vhome/data" DBUS_SESSION_BUS_ADDRESS="unix:path=$scratch/no-bus" \
    timeout 10 "$vhost" --server "$address" 2>&1 </dev/null) || status=$?
  if [[ "$status" -ne 2 || "$out" != *"VantorixHostHeadless: --server: "*"wss://HOST"* ]] ||
    grep -rqsF -- "$address" "$vhome"; then
    echo "FAILED: VantorixHostHeadless --server $address: exit $status (expected 2), stored or not" \
      "explained; output:"
    echo "$out"
    failures=$((failures + 1))
  fi
done

if [[ "$failures" -ne 0 ]]; then
  echo "program-flags: $failures case(s) failed"
  exit 1
fi
echo "program-flags: every case passed"
