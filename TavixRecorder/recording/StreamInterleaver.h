// Puts a recording's sound and pictures into the file in the order of their
// times, as they would be played.
//
// The two streams reach the writer far apart: the sound encoder gives its
// frames within milliseconds, while the video encoder's look-ahead holds the
// pictures back by seconds (more on a busy machine, where it takes pictures
// more slowly). Written as they come, the file would run the sound seconds
// ahead of the picture, the muxer's tables (due by time) would follow the
// stream that is behind, and a recording cut short would end with seconds of
// sound and no picture. So each stream's samples are held until the other
// stream has reached their time.
//
// A picture the encoder has taken will come out of it: sound of its time
// waits for it however long the look-ahead takes (up to a far bound, for an
// encoder that takes pictures and gives nothing back). Beyond the pictures
// taken, a stream waits for the other only a few seconds of its own time, so
// one that stops (no pictures, no sound) does not hold the other for long.
// At the end everything still held goes out, in time order.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>

#include "codec/MemH264Sample.h"
#include "recording/PcmData.h"

class StreamInterleaver {
 public:
  using AudioSink = std::function<void(const PcmData& frame)>;
  using VideoSink = std::function<void(const MemH264Sample& sample)>;

  struct Bounds {
    // How far a stream runs ahead of all the other has given or promised
    // before its samples go out without waiting.
    std::uint32_t holdMs = 5000;
    // How long sound waits for pictures the encoder has taken.
    std::uint32_t promiseMs = 30000;
  };

  StreamInterleaver(AudioSink writeAudio, VideoSink writeVideo);
  StreamInterleaver(AudioSink writeAudio, VideoSink writeVideo, Bounds bounds);

  // An AAC frame or an H.264 sample, each stream's in its own time order;
  // whatever is due is written before these return.
  void OnAudio(PcmData frame);
  void OnVideo(std::shared_ptr<MemH264Sample> sample);
  // The video encoder has taken the pictures up to this time: their samples
  // will come.
  void OnPicturesTaken(std::uint32_t timeMs);
  // A stream has given its last sample: the other no longer waits for it.
  void OnPicturesEnded();
  void OnSoundEnded();

  // The recording ends: everything held, in time order.
  void Flush();

 private:
  template <class T>
  struct Stream {
    std::deque<T> held;
    bool seen = false;
    bool ended = false;
    std::uint32_t newestMs = 0;
    bool promised = false;
    std::uint32_t promisedMs = 0;
  };

  static std::uint32_t TimeOf(const PcmData& frame) { return frame.pts; }
  static std::uint32_t TimeOf(const std::shared_ptr<MemH264Sample>& sample) {
    return static_cast<std::uint32_t>(sample->Pts());
  }
  // Whether the head of one stream may go out while the other has nothing
  // held.
  template <class T, class U>
  bool HeadDue(const Stream<T>& stream, const Stream<U>& other) const;
  void Release(bool ending);

  AudioSink writeAudio_;
  VideoSink writeVideo_;
  Bounds bounds_;
  Stream<PcmData> audio_;
  Stream<std::shared_ptr<MemH264Sample>> video_;
};
