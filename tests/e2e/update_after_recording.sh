#!/usr/bin/env bash
# The update road through scripts/demo: the fake update service offers a
# signed installer of another version once a recording has begun to end.
# After the recording is saved and "完成" clicked, the recorder starts the
# installer with "/S" and ends with 0. Without a service it runs on.
set -uo pipefail
seconds=${1:-2}
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(cd "$here/../.." && pwd)
bin=${TAVIX_BIN_DIR:-$root/build/bin}
work=$(mktemp -d "${TMPDIR:-/tmp}/tavix-e2e-update.XXXXXX")
service_pid=""
cleanup() {
  if [ -n "$service_pid" ]; then kill -TERM "$service_pid" 2>/dev/null; wait "$service_pid" 2>/dev/null; fi
  rm -rf "$work"
}
trap cleanup EXIT

# shellcheck source=checks.sh
source "$here/checks.sh"

# --- a publisher's signature on the stand-in installer ----------------------
keys="$work/keys"
mkdir -p "$keys/empty" "$work/downloads"
quiet() { "$@" >/dev/null 2>&1; }
newkey=(-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes)
quiet openssl req -x509 "${newkey[@]}" -keyout "$keys/root.key" -out "$keys/root.pem" -days 2 \
  -subj "/O=Test Root/CN=Test Root" -addext "basicConstraints=critical,CA:TRUE" \
  -addext "keyUsage=critical,keyCertSign" || { echo "FAILED: no root certificate"; exit 1; }
printf 'basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\nextendedKeyUsage=codeSigning\n' \
  >"$keys/signer.ext"
quiet openssl req -new "${newkey[@]}" -keyout "$keys/signer.key" -out "$keys/signer.csr" \
  -subj "/O=Kovalo/CN=Kovalo Code Signing"
quiet openssl x509 -req -in "$keys/signer.csr" -CA "$keys/root.pem" -CAkey "$keys/root.key" \
  -set_serial 7 -days 2 -extfile "$keys/signer.ext" -out "$keys/signer.pem"
installer="$work/downloads/setup.exe"
cp "$bin/update_stand_in_installer" "$installer"
quiet openssl cms -sign -binary -md sha256 -in "$installer" -signer "$keys/signer.pem" \
  -inkey "$keys/signer.key" -outform DER -out "$installer.p7s" || { echo "FAILED: not signed"; exit 1; }
export SSL_CERT_FILE="$keys/root.pem" SSL_CERT_DIR="$keys/empty"
export TAVIX_STAND_IN_REPORT="$work/stand-in-report"

# --- the service: its replies wait until the recording is being stopped -----
"$bin/fake_update_service" --code 0 --file-type installer --installer "$installer" \
  --hold "$work/hold" --log "$work/service.log" >"$work/service.out" 2>&1 &
service_pid=$!
for _ in $(seq 100); do grep -q '^port=' "$work/service.out" 2>/dev/null && break; sleep 0.1; done
port=$(sed -n 's/^port=//p' "$work/service.out")
[ -n "$port" ] || { echo "FAILED: the fake update service did not start"; cat "$work/service.out"; exit 1; }
export TAVIX_UPDATE_PORT=$port

cat >"$work/hooks.sh" <<HOOKS
on_recording_stopped() { touch "$work/hold"; }
recorder_ended() {
  [ ! -e /proc/\$recorder_pid ] || grep -q '^[0-9]* ([^)]*) Z' /proc/\$recorder_pid/stat 2>/dev/null
}
on_saved() {
  wait_for 10 tip_shown || return 1
  sleep 0.5
  # "完成" is the tip window's right button.
  xdotool mousemove --sync --window "\$tip_window" 420 270 click 1
  wait_for 60 test -s "$work/stand-in-report" || return 1
  wait_for 30 recorder_ended || return 1
  wait "\$recorder_pid"
  echo \$? >"$work/recorder-exit"
}
HOOKS
TAVIX_DEMO_HOOKS="$work/hooks.sh" TAVIX_DEMO_WORK="$work/demo" TAVIX_BIN_DIR="$bin" \
  "$root/scripts/demo" "$seconds" >"$work/demo.out" 2>&1
demo_status=$?
cat "$work/demo.out"
check "the demo recorded, saved and clicked 完成" test "$demo_status" -eq 0
check "the installer ran silently" grep -qx "started /S" "$work/stand-in-report"
check "the recorder ended with 0" grep -qx 0 "$work/recorder-exit"
check "the service was asked for the update" grep -q "^69ABCA45-A222-4179-BF79-B24FE175E8D9 " "$work/service.log"
check "the installer waited for the saving" \
  awk '/RecordSaveComplete/ { saved = NR } /检测到自动升级已经就绪/ { ready = NR } END { exit !(saved && ready > saved) }' \
  "$work"/demo/appdata/Kovalo/TavixRecorder/logs/*
kill -TERM "$service_pid" 2>/dev/null
wait "$service_pid" 2>/dev/null
service_pid=""

# --- without a service the recorder runs on ---------------------------------
free_port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1]); s.close()')
export TAVIX_UPDATE_PORT=$free_port
rm -f "$work/stand-in-report"
cat >"$work/hooks-alone.sh" <<HOOKS
on_saved() {
  wait_for 30 log_has "no update prepared" || return 1
  kill -0 "\$recorder_pid" && echo running >"$work/still-running"
}
HOOKS
TAVIX_DEMO_HOOKS="$work/hooks-alone.sh" TAVIX_DEMO_WORK="$work/alone" TAVIX_BIN_DIR="$bin" \
  "$root/scripts/demo" 1 >"$work/alone.out" 2>&1
alone_status=$?
check "without a service the recording is saved" test "$alone_status" -eq 0
check "without a service the recorder runs on" test -s "$work/still-running"
check "without a service nothing is installed" test ! -e "$work/stand-in-report"

if [ "$failures" -ne 0 ]; then
  echo "$failures check(s) failed; recorder log:"
  cat "$work"/demo/appdata/Kovalo/TavixRecorder/logs/* 2>/dev/null | grep -v "pts:" | tail -n 40
  cat "$work/alone.out"
  exit 1
fi
