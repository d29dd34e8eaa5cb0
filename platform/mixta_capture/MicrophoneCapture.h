// The outside microphone library: lists the microphones and captures one of
// them. The recorder hands every PCM block to its mixer, which converts any
// interleaved integer PCM, so the format is whatever the device delivers.
#pragma once

#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <optional>
#include <string>

#include "mixta_capture_export.h"
#include "platform/log/log_record.h"
#include "platform/mixta_capture/MicrophoneDevice.h"

// The library's records join the caller's log; null silences the library.
MIXTA_CAPTURE_EXPORT void SetMixtaCaptureLogCallback(LogCallback callback);

class MIXTA_CAPTURE_EXPORT MicrophoneCapture {
 public:
  // Called on the library's own thread; `data` is valid only during the call.
  using DataCallback = std::function<void(unsigned char* data, unsigned int bytes,
                                          int bitsPerSample, int channels, int sampleRate)>;

  // The same, with how many microseconds before the call the block's first
  // sample was captured, from the stream's own position.
  using TimedDataCallback =
      std::function<void(unsigned char* data, unsigned int bytes, int bitsPerSample, int channels,
                         int sampleRate, std::int64_t capturedMicrosecondsAgo)>;

  explicit MicrophoneCapture(DataCallback onData);
  explicit MicrophoneCapture(TimedDataCallback onData);
  // Stops a running capture; no data call runs or follows once it returns.
  ~MicrophoneCapture();

  MicrophoneCapture(const MicrophoneCapture&) = delete;
  MicrophoneCapture& operator=(const MicrophoneCapture&) = delete;

  // The microphones present now, in a stable order. Safe from any thread,
  // from several at once; each call returns a fresh copy.
  static std::list<MicrophoneDevice> GetMicrophones();
  // The same, or nothing when the sound system could not be asked (it is
  // not there, or does not answer): not the same as no microphone.
  static std::optional<std::list<MicrophoneDevice>> TryGetMicrophones();

  // Input level 0..100 of the microphone with that name.
  bool SetMicrophoneVolume(const std::wstring& name, const int& volume);

  // Starts the microphone with that name (never the id); true when data will
  // flow to the callback. A running capture is stopped first.
  bool StartMicrophone(const std::wstring& name);

  // Also fine when nothing is started. After it returns no data call is
  // running and none follows.
  void StopMicrophone();

 private:
  class Impl;
  std::unique_ptr<Impl> impl_;
};
