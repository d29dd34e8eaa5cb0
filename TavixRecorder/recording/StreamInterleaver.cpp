#include "recording/StreamInterleaver.h"

#include <utility>

namespace {

// Times are milliseconds that may wrap: compared by their signed distance.
std::int32_t Distance(std::uint32_t from, std::uint32_t to) {
  return static_cast<std::int32_t>(to - from);
}
bool NotLater(std::uint32_t a, std::uint32_t b) { return Distance(a, b) >= 0; }

}  // namespace

StreamInterleaver::StreamInterleaver(AudioSink writeAudio, VideoSink writeVideo)
    : StreamInterleaver(std::move(writeAudio), std::move(writeVideo), Bounds()) {}

StreamInterleaver::StreamInterleaver(AudioSink writeAudio, VideoSink writeVideo, Bounds bounds)
    : writeAudio_(std::move(writeAudio)), writeVideo_(std::move(writeVideo)), bounds_(bounds) {}

void StreamInterleaver::OnAudio(PcmData frame) {
  audio_.seen = true;
  audio_.newestMs = TimeOf(frame);
  audio_.held.push_back(std::move(frame));
  Release(false);
}

void StreamInterleaver::OnVideo(std::shared_ptr<MemH264Sample> sample) {
  if (!sample) return;
  video_.seen = true;
  video_.newestMs = TimeOf(sample);
  video_.held.push_back(std::move(sample));
  Release(false);
}

void StreamInterleaver::OnPicturesTaken(std::uint32_t timeMs) {
  if (video_.promised && NotLater(timeMs, video_.promisedMs)) return;
  video_.promised = true;
  video_.promisedMs = timeMs;
}

void StreamInterleaver::OnPicturesEnded() {
  video_.ended = true;
  Release(false);
}

void StreamInterleaver::OnSoundEnded() {
  audio_.ended = true;
  Release(false);
}

void StreamInterleaver::Flush() { Release(true); }

template <class T, class U>
bool StreamInterleaver::HeadDue(const Stream<T>& stream, const Stream<U>& other) const {
  const std::uint32_t head = TimeOf(stream.held.front());
  // The other stream has given its samples up to here, or all it will give.
  if (other.ended || (other.seen && NotLater(head, other.newestMs))) return true;
  // Samples of this time are on their way: wait for them, within reason.
  const bool promised = other.promised && NotLater(head, other.promisedMs);
  if (promised) {
    return Distance(head, stream.newestMs) > static_cast<std::int32_t>(bounds_.promiseMs);
  }
  // Nothing on the way yet: wait only a few seconds of this stream's time.
  return Distance(head, stream.newestMs) > static_cast<std::int32_t>(bounds_.holdMs);
}

void StreamInterleaver::Release(bool ending) {
  for (;;) {
    const bool haveAudio = !audio_.held.empty();
    const bool haveVideo = !video_.held.empty();
    bool audioNext = false;
    if (haveAudio && haveVideo) {
      // Sound first at equal times, as the writer has always done.
      audioNext = NotLater(TimeOf(audio_.held.front()), TimeOf(video_.held.front()));
    } else if (haveAudio) {
      if (!ending && !HeadDue(audio_, video_)) return;
      audioNext = true;
    } else if (haveVideo) {
      if (!ending && !HeadDue(video_, audio_)) return;
    } else {
      return;
    }
    if (audioNext) {
      const PcmData frame = std::move(audio_.held.front());
      audio_.held.pop_front();
      writeAudio_(frame);
    } else {
      const std::shared_ptr<MemH264Sample> sample = std::move(video_.held.front());
      video_.held.pop_front();
      writeVideo_(*sample);
    }
  }
}
