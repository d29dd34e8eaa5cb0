#!/usr/bin/env bash
# Records for the given seconds through scripts/demo and checks the MP4 the
# way a viewer would: the right streams, the length the user recorded, the
# sound that was playing, a picture that moves, and sound and picture in step.
set -uo pipefail
seconds=${1:-4}
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(cd "$here/../.." && pwd)
tone_hz=440
mic_hz=1000
work=$(mktemp -d "${TMPDIR:-/tmp}/tavix-e2e.XXXXXX")
# shellcheck source=usage_endpoint.sh
source "$here/usage_endpoint.sh"
trap 'stop_usage_endpoint; rm -rf "$work"' EXIT
usage_key=5f0c2e7a9b1d4c6e8a0f2b4d6c8e0a1b
# The closing report and the saved tip's report may come either way round: wait for both.
start_usage_endpoint "$work" "$usage_key" close_recording save_recorded || exit 1

# shellcheck source=checks.sh
source "$here/checks.sh"

if ! TAVIX_DEMO_WORK="$work" TAVIX_DEMO_TONE_HZ=$tone_hz TAVIX_DEMO_MIC_HZ=$mic_hz \
    TAVIX_DEMO_HOOKS="$usage_hooks" \
    "$root/scripts/demo" "$seconds" >"$work/demo.out" 2>&1; then
  cat "$work/demo.out"
  echo "FAILED: the recording was not made and saved"
  exit 1
fi
cat "$work/demo.out"
mp4=$(sed -n 's/^MP4: //p' "$work/demo.out")
logs=("$work"/appdata/Kovalo/TavixRecorder/logs/*)

# --- the files -------------------------------------------------------------
no_ts_left() { ! find "$work/recordings" -name '*.ts' | grep -q .; }
check "the MP4 exists" test -s "$mp4"
check "the TS is gone" no_ts_left

# --- the streams -----------------------------------------------------------
streams=$(ffprobe -v error -show_entries stream=codec_type,codec_name,width,height,sample_rate,channels \
  -of csv=p=0:nk=1 "$mp4")
echo "streams: $(echo "$streams" | tr '\n' ' ')"
check "one video and one audio stream" test "$(echo "$streams" | wc -l)" -eq 2
check "the video is H.264 at the screen's size" grep -qx 'h264,video,1920,1080' <<<"$streams"
check "the audio is AAC at 44.1 kHz stereo" grep -qx 'aac,audio,44100,2' <<<"$streams"

# --- the length: from the end of the countdown to the click on stop ----------
log_time() { # seconds since midnight of the first log line holding $1
  grep -hF -- "$1" "${logs[@]}" | head -n1 | awk '{ split($2, t, ":"); print t[1] * 3600 + t[2] * 60 + t[3] }'
}
started=$(log_time "开始录制计时器")
stopped=$(log_time "AsyncEmit:MvpType::ViewModel_Model_RequestStopRecord")
duration=$(ffprobe -v error -show_entries format=duration -of default=nw=1:nk=1 "$mp4")
# The file begins with the first picture, which a busy machine takes late.
first_picture_ms=$(grep -hF "recording statistics" "${logs[@]}" | tail -n1 |
  sed -n 's/.*first picture after ms:\([0-9]*\).*/\1/p')
echo "recorded from $started to $stopped; first picture after ${first_picture_ms:-?} ms; MP4 lasts $duration s"
within() { awk -v a="$1" -v b="$2" -v limit="$3" 'BEGIN { d = a - b; if (d < 0) d = -d; exit !(d <= limit) }'; }
check "the statistics tell when the first picture came" test -n "$first_picture_ms"
check "the duration is the time from the first picture to the stop within 0.5 s" \
  within "$duration" "$(awk -v a="$stopped" -v b="$started" -v f="${first_picture_ms:-0}" 'BEGIN { print a - b - f / 1000 }')" 0.5

# --- sound and picture start together --------------------------------------
start_of() {
  ffprobe -v error -select_streams "$1" -show_entries stream=start_time -of default=nw=1:nk=1 "$mp4"
}
video_start=$(start_of v:0)
audio_start=$(start_of a:0)
echo "video starts at $video_start s, audio at $audio_start s"
check "audio and video start within 100 ms" within "$video_start" "$audio_start" 0.1

# --- the sound: the tone played into the speakers is the loudest -------------
# The whole sound track, mono, as text samples; a Goertzel filter per
# candidate frequency gives each one's power.
ffmpeg -v error -i "$mp4" -vn -ac 1 -ar 8000 -f s16le - 2>/dev/null |
  od -An -v -t d2 -w2 >"$work/samples.txt"
loudest=$(awk '
  { x[n++] = $1 }
  END {
    best = 0; bestHz = 0
    for (hz = 100; hz <= 3000; hz += 20) {
      c = 2 * cos(2 * 3.14159265358979 * hz / 8000); s1 = 0; s2 = 0
      for (i = 0; i < n; i++) { s0 = x[i] + c * s1 - s2; s2 = s1; s1 = s0 }
      p = s1 * s1 + s2 * s2 - c * s1 * s2
      if (p > best) { best = p; bestHz = hz }
    }
    print bestHz
  }' "$work/samples.txt")
echo "the loudest frequency is $loudest Hz (tone $tone_hz Hz, microphone $mic_hz Hz)"
check "the tone is the loudest frequency" within "$loudest" "$tone_hz" 20

# --- the picture moves ------------------------------------------------------
frame_at() {
  ffmpeg -v error -ss "$1" -i "$mp4" -frames:v 1 -vf scale=192:108 -f rawvideo -pix_fmt gray "$2"
}
frame_at 0.5 "$work/early.gray"
frame_at "$(awk -v d="$duration" 'BEGIN { print d - 0.5 }')" "$work/late.gray"
frames_differ() { ! cmp -s "$work/early.gray" "$work/late.gray"; }
check "the picture changes over time" frames_differ

# --- every picture the recorder wrote reached the MP4 ------------------------
written=$(grep -h "recording statistics" "${logs[@]}" | tail -n1 | sed -n 's/.* encoded:[0-9]* written:\([0-9]*\).*/\1/p')
# The edit list hides the last sample's duration, not the sample: count them all.
in_mp4=$(ffprobe -v error -ignore_editlist 1 -select_streams v:0 -count_packets -show_entries stream=nb_read_packets \
  -of default=nw=1:nk=1 "$mp4" | head -n1)
echo "pictures written to the TS: ${written:-none logged}; in the MP4: $in_mp4"
check "the MP4 holds every picture written" test "${written:-x}" = "$in_mp4"

# --- the usage reports the recording made -----------------------------------
python3 "$here/usage_reports.py" demo "$usage_requests" "$mp4" "$usage_key" \
  "$work/appdata/Kovalo/TavixRecorder/logs" || failures=$((failures + 1))

if [ "$failures" -ne 0 ]; then
  echo "$failures check(s) failed; recorder log:"
  grep -hv "pts:" "${logs[@]}" | tail -n 40
  exit 1
fi
