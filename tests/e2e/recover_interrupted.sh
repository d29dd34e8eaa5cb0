#!/usr/bin/env bash
# The other road through scripts/demo: the recorder is killed during a
# recording, the next start offers what it left and "继续" saves it as MP4.
set -uo pipefail
seconds=${1:-3}
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(cd "$here/../.." && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/tavix-e2e.XXXXXX")
# shellcheck source=usage_endpoint.sh
source "$here/usage_endpoint.sh"
trap 'stop_usage_endpoint; rm -rf "$work"' EXIT
usage_key=5f0c2e7a9b1d4c6e8a0f2b4d6c8e0a1b
# "继续" saves the leftover and goes on to the countdown of a new recording,
# whose start report (the second of the whole road) follows the saved file's.
start_usage_endpoint "$work" "$usage_key" close_recording start_recording:2 || exit 1

if ! TAVIX_DEMO_INTERRUPT=1 TAVIX_DEMO_WORK="$work" TAVIX_DEMO_HOOKS="$usage_hooks" \
    "$root/scripts/demo" "$seconds" \
    >"$work/demo.out" 2>&1; then
  cat "$work/demo.out"
  echo "FAILED: the interrupted recording was not offered and saved"
  exit 1
fi
cat "$work/demo.out"
mp4=$(sed -n 's/^MP4: //p' "$work/demo.out")

failures=0
check() {
  local what=$1; shift
  if "$@"; then echo "ok: $what"; else echo "FAILED: $what"; failures=$((failures + 1)); fi
}
streams=$(ffprobe -v error -show_entries stream=codec_name -of csv=p=0 "$mp4" | sort | tr '\n' ' ')
duration=$(ffprobe -v error -show_entries format=duration -of default=nw=1:nk=1 "$mp4")
check "the saved file holds H.264 and AAC" test "$streams" = "aac h264 "
check "the TS it came from is gone" test ! -e "${mp4%.mp4}.ts"
# What was recorded before the kill, less what was still in the rings.
killed_after=$(sed -n 's/^killed after: \([0-9.]*\) s$/\1/p' "$work/demo.out")
check "it holds the recording made before the kill" \
  awk -v d="$duration" -v s="${killed_after:-$seconds}" 'BEGIN { exit !(d > s - 1.5 && d < s + 1.5) }'
python3 "$here/usage_reports.py" recover "$usage_requests" "$mp4" "$usage_key" \
  "$work/appdata/Kovalo/TavixRecorder/logs" || failures=$((failures + 1))
if [ "$failures" -gt 0 ]; then
  echo "warnings and errors of the recorder's runs:"
  grep -hE '^[0-9-]+ [0-9:.]+ [0-9]+ [WE] ' "$work"/appdata/Kovalo/TavixRecorder/logs/* 2>/dev/null | tail -n 40
fi
exit $((failures > 0))
