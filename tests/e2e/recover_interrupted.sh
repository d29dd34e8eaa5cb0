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

# shellcheck source=checks.sh
source "$here/checks.sh"
streams=$(ffprobe -v error -show_entries stream=codec_name -of csv=p=0 "$mp4" | sort | tr '\n' ' ')
check "the saved file holds H.264 and AAC" test "$streams" = "aac h264 "
check "the TS it came from is gone" test ! -e "${mp4%.mp4}.ts"
# A recording cut short ends its picture and its sound together: the file
# is written in time order, so the sound never runs on without the picture.
stream_end() {
  ffprobe -v error -select_streams "$1" -show_entries packet=pts_time,duration_time -of csv=p=0 "$mp4" |
    awk -F, '$1 != "" && $1 != "N/A" { end = $1 + ($2 == "N/A" ? 0 : $2); if (end > last) last = end } END { printf "%.3f", last }'
}
video_end=$(stream_end v:0)
audio_end=$(stream_end a:0)
echo "streams end: video $video_end s, audio $audio_end s"
check "its two streams end within half a second of each other" \
  awk -v v="$video_end" -v a="$audio_end" 'BEGIN { d = v - a; if (d < 0) d = -d; exit !(v > 0 && a > 0 && d <= 0.5) }'
# What the recording had written before the kill, all of it, and nothing
# from after it. What the rings and the video encoder's look-ahead still held
# is lost with the process (the look-ahead is seconds of pictures on a busy
# machine), and the sound of that time goes with its pictures.
killed_after=$(sed -n 's/^killed after: \([0-9.]*\) s$/\1/p' "$work/demo.out")
left_behind=$(sed -n 's/^left behind: \([0-9.]*\) s$/\1/p' "$work/demo.out")
check "it holds the recording made before the kill" \
  awk -v v="$video_end" -v a="$audio_end" -v t="${left_behind:-0}" -v s="${killed_after:-$seconds}" \
    'BEGIN { d = v > a ? v : a; exit !(t > 0 && d > t - 0.5 && d < s + 1.5) }'
python3 "$here/usage_reports.py" recover "$usage_requests" "$mp4" "$usage_key" \
  "$work/appdata/Kovalo/TavixRecorder/logs" || failures=$((failures + 1))
if [ "$failures" -gt 0 ]; then
  echo "warnings and errors of the recorder's runs:"
  grep -hE '^[0-9-]+ [0-9:.]+ [0-9]+ [WE] ' "$work"/appdata/Kovalo/TavixRecorder/logs/* 2>/dev/null | tail -n 40
fi
exit $((failures > 0))
