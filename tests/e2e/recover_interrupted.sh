#!/usr/bin/env bash
# The other road through scripts/demo: the recorder is killed during a
# recording, the next start offers what it left and "继续" saves it as MP4.
set -uo pipefail
seconds=${1:-3}
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(cd "$here/../.." && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/tavix-e2e.XXXXXX")
trap 'rm -rf "$work"' EXIT

if ! TAVIX_DEMO_INTERRUPT=1 TAVIX_DEMO_WORK="$work" "$root/scripts/demo" "$seconds" \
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
check "it holds the recording made before the kill" \
  awk -v d="$duration" -v s="$seconds" 'BEGIN { exit !(d > s - 1.5 && d < s + 1.5) }'
exit $((failures > 0))
