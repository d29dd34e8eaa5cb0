# Sourced by the e2e scripts: a local analytics endpoint for the recorder of
# the run, named in its settings file, and a demo hook that waits for the
# reports of the saved recording.
#
#   start_usage_endpoint <work folder> <key> <awaited event>...
#
# An awaited event is a code, or code:count when that many reports of it must
# have arrived (reports of earlier runs of the recorder count too).
#
# Sets usage_requests (the endpoint's JSON-lines log) and usage_hooks (the
# file for TAVIX_DEMO_HOOKS); stop_usage_endpoint ends the endpoint.
start_usage_endpoint() {
  local work=$1 key=$2
  shift 2
  local awaited="$*"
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
  # The last reports leave after the MP4 is complete; the run waits for them
  # (bounded) before the recorder is ended.
  cat >"$usage_hooks" <<HOOKS
usage_reports_arrived() {
  local event name count
  for event in $awaited; do
    name=\${event%%:*}
    count=1
    [ "\$name" = "\$event" ] || count=\${event#*:}
    [ "\$(grep -cF '\"\$code\" : \"'"\$name"'\"' "$usage_requests" 2>/dev/null)" -ge "\$count" ] || return 1
  done
}
on_saved() {
  for _ in \$(seq 300); do
    usage_reports_arrived && return 0
    sleep 0.1
  done
  echo "not every report of $awaited within 30 s" >&2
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
