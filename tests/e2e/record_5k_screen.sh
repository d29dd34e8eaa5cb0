#!/usr/bin/env bash
# Records for the given seconds through scripts/demo on a 5K display (5120 x
# 2880, larger than a standard frame chunk) and checks that the MP4 has its
# picture, scaled to the encoder's size, and that no capture was refused. A
# 5K screen is slow to read on a busy machine, so the pace and the timing of
# the pictures are left to the recording on an ordinary screen.
set -uo pipefail
seconds=${1:-4}
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(cd "$here/../.." && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/tavix-e2e-5k.XXXXXX")
trap 'rm -rf "$work"' EXIT

# shellcheck source=checks.sh
source "$here/checks.sh"

if ! TAVIX_DEMO_WORK="$work" TAVIX_DEMO_SCREEN=5120x2880 \
    "$root/scripts/demo" "$seconds" >"$work/demo.out" 2>&1; then
  cat "$work/demo.out"
  echo "FAILED: the recording was not made and saved"
  exit 1
fi
cat "$work/demo.out"
mp4=$(sed -n 's/^MP4: //p' "$work/demo.out")
logs=("$work"/appdata/Kovalo/TavixRecorder/logs/*)

video=$(ffprobe -v error -select_streams v:0 -count_packets \
  -show_entries stream=codec_name,width,height,nb_read_packets -of csv=p=0 "$mp4")
echo "video: ${video:-none}"
has_pictures() { [[ "$video" =~ ^h264,1920,1080,([0-9]+)$ ]] && [ "${BASH_REMATCH[1]}" -gt 0 ]; }
check "the MP4 has H.264 pictures at 1920x1080" has_pictures
no_refusal() { ! grep -qhE "Capture failed\.|capture refused" "${logs[@]}"; }
check "no capture failed or was refused" no_refusal
framed() { grep -qhF "rect.right:5120 | rect.bottom:2880" "${logs[@]}"; }
check "the capture saw the whole 5K display" framed

if [ "$failures" -ne 0 ]; then
  echo "$failures check(s) failed; recorder log:"
  grep -hv "pts:" "${logs[@]}" | tail -n 40
  exit 1
fi
