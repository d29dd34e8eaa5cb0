# Sourced by the e2e scripts: a local analytics endpoint for the recorder of
# the run, named in its settings file, and a demo hook that waits for the
# reports of the saved recording.
#
#   start_usage_endpoint <work folder> <key> <last event code>
#
# Sets usage_requests (the endpoint's JSON-lines log) and usage_hooks (the
# file for TAVIX_DEMO_HOOKS); stop_usage_endpoint ends the endpoint.
start_usage_endpoint() {
  local work=$1 key=$2 last_event=$3
  local support="$root/tests/support"
  usage_requests="$work/usage-requests.jsonl"
  usage_hooks="$work/usage-hooks.sh"
  "$support/post_recorder.py" --port-file "$work/usage-port" --log "$usage_requests" &
  usage_endpoint_pid=$!
  for _ in $(seq 200); do [ -s "$work/usage-port" ] && break; sleep 0.1; done
  [ -s "$work/usage-port" ] || { echo "FAILED: the usage endpoint did not start"; return 1; }
  local url="http://127.0.0.1:$(cat "$work/usage-port")"
  mkdir -p "$work/appdata/Kovalo/TavixRecorder"
  printf '[TavixRecorder]\nPindleKey=%s\nPindleServer=%s\nProbeHost=%s/probe\n' \
    "$key" "$url" "$url" >"$work/appdata/Kovalo/TavixRecorder/TavixRecorder.ini"
  # The last report leaves after the MP4 is complete; the run waits for it
  # (bounded) before the recorder is ended.
  cat >"$usage_hooks" <<HOOKS
on_saved() {
  for _ in \$(seq 300); do
    grep -qF '\\"\$code\\" : \\"$last_event\\"' "$usage_requests" 2>/dev/null && return 0
    sleep 0.1
  done
  echo "no $last_event report within 30 s" >&2
  return 1
}
HOOKS
}

stop_usage_endpoint() {
  if [ -n "${usage_endpoint_pid:-}" ]; then
    kill "$usage_endpoint_pid" 2>/dev/null || true
    wait "$usage_endpoint_pid" 2>/dev/null || true
  fi
}
