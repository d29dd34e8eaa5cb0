// The threads of a running recording: the supervisor, the microphone check,
// screen capture, video encoding, sound mixing and the file writer.
#include <algorithm>
#include <cstring>
#include <exception>
#include <memory>
#include <new>
#include <optional>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

#include "capture/CaptureFrame.h"
#include "capture/CaptureOutage.h"
#include "capture/KVDXGIScreenCapture.h"
#include "capture/KVGDIScreenCapture.h"
#include "codec/ImageBuffer.h"
#include "codec/QsvEncodec.h"
#include "codec/VideoCodecChoice.h"
#include "hub/UserNotice.h"
#include "mixta_audio_capture/mixta_audio_capture.h"
#include "mixta_audio_processing/AudioEncoder.h"
#include "mixta_audio_processing/PCMMixer.h"
#include "muxer/TsMuxer.h"
#include "platform/audio/sound_system.h"
#include "platform/audio/waitable.h"
#include "platform/display/display.h"
#include "platform/fs/file_place.h"
#include "platform/log/logging.h"
#include "platform/mixta_capture/MicrophoneCapture.h"
#include "recording/RecorderWorker.h"
#include "recording/RecordingFileWriter.h"
#include "recording/RecordingStartAligner.h"
#include "recording/SoundClockKeeper.h"
#include "recording/StreamInterleaver.h"
#include "settings/ProfileSettings.h"
#include "settings/Tools.h"

namespace {

namespace capture = mixta::audio_capture;

std::int64_t SteadyMilliseconds() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Sets a flag when the scope ends, on every path out of a thread body, and
// then wakes the thread that waits for it.
class SetOnExit {
 public:
  SetOnExit(std::atomic<bool>& flag, platform::audio::Event& wake) : flag_(flag), wake_(wake) {}
  ~SetOnExit() {
    flag_ = true;
    wake_.Set();
  }
  SetOnExit(const SetOnExit&) = delete;
  SetOnExit& operator=(const SetOnExit&) = delete;

 private:
  std::atomic<bool>& flag_;
  platform::audio::Event& wake_;
};

std::string ThreadIdText() {
  std::ostringstream text;
  text << std::this_thread::get_id();
  return text.str();
}

// Copies a block out of the library's buffer, which is valid only during the
// callback, and stamps it with the sound clock: when it was handed over, and
// when its first sample was captured, by the capture's own timing. False
// when memory ran out: nothing may leave the library's thread, so the block
// is lost (its format and time are set all the same, for the count of lost
// time).
bool MakePcmBlock(const unsigned char* data, unsigned int bytes, int bitsPerSample, int channels,
                  int sampleRate, std::int64_t capturedMicrosecondsAgo,
                  const HighPrecisionMilliseconds& clock, PcmData* block) {
  block->bitsPerSample = bitsPerSample;
  block->channels = channels;
  block->sampleRate = sampleRate;
  const double elapsedMs = clock.Elapsed();
  block->arrivedUs = static_cast<std::int64_t>(elapsedMs * 1000.0);
  block->capturedUs = block->arrivedUs - std::max<std::int64_t>(capturedMicrosecondsAgo, 0);
  block->pts = static_cast<std::uint32_t>(std::max<std::int64_t>(block->capturedUs / 1000, 0));
  try {
    block->data = std::make_shared<std::string>(reinterpret_cast<const char*>(data), bytes);
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

// A consumer that found its rings empty sleeps until a push, at most this
// long; every producer also wakes it when it ends.
constexpr std::chrono::milliseconds kConsumerWaitLimit{20};

// A sound input that delivers nothing is filled with silence up to this long
// before now: longer than a capture's ordinary delay, shorter than what the
// mixer waits before it passes the other input alone.
constexpr std::int64_t kSoundFillAfterUs = 400000;
// Holding an input to the clock by this much or more is logged.
constexpr std::uint64_t kSoundReportUs = 100000;

// A capture back end that gives no picture for this long is replaced.
constexpr std::chrono::milliseconds kCaptureSwitchAfter{1000};

}  // namespace

template <class T>
bool RecorderWorker::PushToWriter(ProducerConsumerQueue<T>& queue, T&& value,
                                  std::atomic<bool>* held) {
  while (!queue.TryPush(std::move(value))) {
    if (held != nullptr) *held = true;
    if (_writerGone) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  _writerPushed->Set();
  return true;
}

void RecorderWorker::CountDroppedPicture() {
  ++_statistics.framesDropped;
  if (_writerHeldEncoder) ++_statistics.framesDroppedWriterHeld;
}

void RecorderWorker::DrainFrames() {
  if (!_argbQueue) return;
  ABGRData* frame = nullptr;
  while (_argbQueue->TryPop(frame)) delete frame;
}

void RecorderWorker::RecordWorkFunc(const std::string& path) {
  TLOG(1) << "start recorder | TsFilePath:" << path << " | ThreadID:" << ThreadIdText();
  _captureDone = false;
  _videoDone = false;
  _soundDone = false;
  _soundInputsDone = false;
  _writerGone = false;
  _writerHeldEncoder = false;
  _newestPictureQueuedMs = -1;

  TLOG(1) << "Init queue";
  try {
    _argbQueue.reset();
    _argbQueue = std::make_shared<ProducerConsumerQueue<ABGRData*>>(kQueueCapacity);
    _h264Queue =
        std::make_shared<ProducerConsumerQueue<std::shared_ptr<MemH264Sample>>>(kQueueCapacity);
    _micPcmQueue = std::make_shared<ProducerConsumerQueue<PcmData>>(kSoundRingCapacity);
    _sysPcmQueue = std::make_shared<ProducerConsumerQueue<PcmData>>(kSoundRingCapacity);
    _aacQueue = std::make_shared<ProducerConsumerQueue<PcmData>>(kQueueCapacity);
  } catch (const std::bad_alloc&) {
    TLOG(3) << "bad allocation: the recording's queues could not be made.";
    AbandonSetUp(path);
    return;
  }

  // One origin for both sound clocks and the pictures' time stamps, so that
  // what is seen and heard at one moment lands at one time in the file.
  const auto origin = HighPrecisionMilliseconds::Clock::now();
  _captureStartMs =
      std::chrono::duration_cast<std::chrono::milliseconds>(origin.time_since_epoch()).count();
  const HighPrecisionMilliseconds micClock(origin);
  const HighPrecisionMilliseconds sysClock(origin);

  std::unique_ptr<capture::LookbackCapture> lookback;
  std::vector<std::thread> workers;
  std::thread captureThread, videoThread, soundThread, writeThread;
  bool setUpFailed = false;
  try {
    // The pictures start first: opening a sound device may take a while, and
    // the screen should be in the file from the very start.
    TLOG(1) << "Create Work Thread";
    videoThread = std::thread(&RecorderWorker::VideoEncodeWork, this);
    soundThread = std::thread(&RecorderWorker::SoundMixEncodeWork, this);
    writeThread = std::thread(&RecorderWorker::TsWriteWork, this, path);
    captureThread = std::thread(&RecorderWorker::CaptureDesktopWork, this);

    lookback = std::make_unique<capture::LookbackCapture>();
    lookback->RegisterTimedDataCallback(
        [this, &sysClock](const unsigned char* data, unsigned int bytes, unsigned long format,
                          unsigned int channels, unsigned int sampleRate, std::int64_t age) {
          OnSystemSoundData(data, bytes, format, channels, sampleRate, age, sysClock);
        });
    const bool systemSound = StartSystemSound(*lookback);
    TLOG(1) << "create system sound capture:" << (systemSound ? "true" : "false");
    _systemSoundCaptured = systemSound;
    _systemSoundLostAtMs = -1;
    _systemSoundNoticeSent = false;
    capture::LookbackCapture* systemCapture = lookback.get();
    _systemSoundCheck.Start("SysSoundCheck", _workerOptions.systemSoundCheckPeriod,
                            [this, systemCapture] { SystemSoundCheckWork(*systemCapture); });

    MakeMicrophoneCapture(micClock);
    const std::wstring micId = OpenMicrophone();
    if (!micId.empty()) {
      // A microphone just opened counts as heard now, so the first check
      // does not open it again before its first block.
      _lastMicDataTime = SteadySeconds();
      Emit(Model_Model_StartMonitoringMicrophone, mvp::any(micId));
      TLOG(1) << "Start CaptureMicrophoneCheckWork ID:" << WideToAnsi(micId);
      _micCheck.Start(
          "MicCheck", _workerOptions.micCheckPeriod,
          [this, micId] { CaptureMicrophoneCheckWork(micId); },
          [micId] { TLOG(1) << "End CaptureMicrophoneCheckWork ID:" << WideToAnsi(micId); });
    }
  } catch (const std::exception& error) {
    // Whatever did start is wound down below like a stopped recording, and
    // its file goes: the user is told that no recording was made.
    TLOG(3) << "recording set-up failed: " << error.what();
    setUpFailed = true;
    _recordingFailed = true;
    StopFlag();
    ReportSetUpFailure(true);
    if (!captureThread.joinable()) _captureDone = true;
    if (!videoThread.joinable()) _videoDone = true;
    if (!soundThread.joinable()) _soundDone = true;
    if (!writeThread.joinable()) {
      _writerGone = true;
      LetGoOfUnwrittenFile(path);
    }
  }

  // The end, in order: pictures and sound stop coming in, the encoders drain
  // and flush, the writer writes what they gave, then closes the file.
  TLOG(1) << "Do------------------------------";
  if (captureThread.joinable()) captureThread.join();
  TLOG(1) << "Do------------------------------";
  _micCheck.Stop();
  _systemSoundCheck.Stop();
  TLOG(1) << "Do------------------------------";
  if (lookback) {
    lookback->Stop();
    lookback->UnRegisterDataCallback();
    lookback.reset();
  }
  ReleaseMicrophoneCapture();
  _soundInputsDone = true;
  TLOG(1) << "Do------------------------------";
  if (soundThread.joinable()) soundThread.join();
  TLOG(1) << "Do------------------------------";
  if (videoThread.joinable()) videoThread.join();
  TLOG(1) << "Do------------------------------";
  if (writeThread.joinable()) writeThread.join();

  // Frames left behind (an encoder that never started) go back before the
  // pool lets go of its memory.
  TLOG(1) << "Do------------------------------";
  DrainFrames();
  ABGRData::PurgePool();
  if (_fileLost) {
    TLOG(2) << "the recording's file is out of reach; nothing at its path is touched: "
            << path;
  } else if (_recordingFailed) {
    DisposeOfFailedFile(path, setUpFailed);
  }
  TLOG(1) << "finish micsound capture";
}

void RecorderWorker::MakeMicrophoneCapture(const HighPrecisionMilliseconds& clock) {
  const HighPrecisionMilliseconds* micClock = &clock;
  _microphoneCapture = std::make_shared<MicrophoneCapture>(
      MicrophoneCapture::TimedDataCallback(
          [this, micClock](unsigned char* data, unsigned int bytes, int bitsPerSample,
                           int channels, int sampleRate, std::int64_t age) {
            OnMicrophoneData(data, bytes, bitsPerSample, channels, sampleRate, age, *micClock);
          }));
}

void RecorderWorker::ReleaseMicrophoneCapture() {
  if (!_microphoneCapture) return;
  _microphoneCapture->StopMicrophone();
  _microphoneCapture.reset();
}

std::wstring RecorderWorker::OpenMicrophone() {
  const RecordOptions options = GetRecordOptions();
  _microphoneCapture->SetMicrophoneVolume(options._micName, 100);
  if (!options._micName.empty() && _microphoneCapture->StartMicrophone(options._micName)) {
    TLOG(1) << "capture specified mic: | ID:" << WideToAnsi(options._micId)
            << " | Name:" << WideToAnsi(options._micName);
    return options._micId;
  }
  TLOG(1) << "try default mic";
  for (const auto& device : ListMicrophones().value_or(std::list<MicrophoneDevice>())) {
    _microphoneCapture->SetMicrophoneVolume(device.name, 100);
    if (_microphoneCapture->StartMicrophone(device.name)) {
      {
        std::lock_guard<std::mutex> lock(_optionsMutex);
        _options._micId = device.id;
        _options._micName = device.name;
        _options._useDefaultMic = true;
      }
      TLOG(1) << "capture default mic: | ID:" << WideToAnsi(device.id)
              << " | Name:" << WideToAnsi(device.name);
      return device.id;
    }
    TLOG(2) << "capture mic failed. | ID:" << WideToAnsi(device.id)
            << " | Name:" << WideToAnsi(device.name);
  }
  return std::wstring();
}

void RecorderWorker::OnMicrophoneData(unsigned char* data, unsigned int bytes, int bitsPerSample,
                                      int channels, int sampleRate, std::int64_t age,
                                      const HighPrecisionMilliseconds& clock) {
  _lastMicDataTime = SteadySeconds();
  if (!_micDataOn || data == nullptr) return;
  PcmData block;
  const bool made =
      MakePcmBlock(data, bytes, bitsPerSample, channels, sampleRate, age, clock, &block);
  TLOG(0) << "**********mic pts:" << block.pts;
  QueueSoundBlock(*_micPcmQueue, std::move(block), made, bytes);
}

void RecorderWorker::OnSystemSoundData(const unsigned char* data, unsigned int bytes,
                                       unsigned long format, unsigned int channels,
                                       unsigned int sampleRate, std::int64_t age,
                                       const HighPrecisionMilliseconds& clock) {
  if (!_systemDataOn || data == nullptr) return;
  if (format != capture::kMixtaFormatInt16) {
    // Such a block would stop the mixer for the rest of the recording; it is
    // dropped instead, with one line every ten seconds at most.
    const std::int64_t now = SteadySeconds();
    std::int64_t last = _unsupportedSoundLogSeconds.load();
    if (now - last >= 10 && _unsupportedSoundLogSeconds.compare_exchange_strong(last, now)) {
      TLOG(3) << "MixtaAudioFormat can not support. format:" << format;
    }
    ++_statistics.soundBlocksDropped;
    return;
  }
  PcmData block;
  const bool made = MakePcmBlock(data, bytes, 16, static_cast<int>(channels),
                                 static_cast<int>(sampleRate), age, clock, &block);
  TLOG(0) << "**********sys pts:" << block.pts;
  QueueSoundBlock(*_sysPcmQueue, std::move(block), made, bytes);
}

void RecorderWorker::QueueSoundBlock(ProducerConsumerQueue<PcmData>& ring, PcmData block,
                                     bool made, unsigned int bytes) {
  const unsigned int frameBytes =
      static_cast<unsigned int>(std::max(block.channels, 0) * std::max(block.bitsPerSample / 8, 0));
  const int sampleRate = block.sampleRate;
  if (made && ring.TryPush(std::move(block))) return;
  ++_statistics.soundBlocksDropped;
  if (frameBytes != 0) {
    _statistics.soundMicrosecondsLost += SoundFramesToMicroseconds(bytes / frameBytes, sampleRate);
  }
}

bool RecorderWorker::StartSystemSound(capture::LookbackCapture& lookback) {
  // Asked quietly first: while the sound server is away, each attempt would
  // otherwise leave the capture library's failure lines in the log.
  auto system = platform::audio::GetSoundSystem();
  platform::audio::EndpointInfo output;
  if (!system || system
                     ->DefaultEndpoint(platform::audio::Flow::kRender,
                                       platform::audio::Role::kMultimedia, &output)
                     .Failed()) {
    return false;
  }
  capture::AudioDeviceInfo device;
  device.isDefault = true;
  device.type = capture::kRenderDevice;
  return lookback.Start(device, capture::kMixtaFormatInt16);
}

void RecorderWorker::SystemSoundCheckWork(capture::LookbackCapture& lookback) {
  if (!lookback.IsCapturing()) {
    if (!_systemSoundCaptured) {
      // It never started in this recording (no output to capture): tried
      // again quietly, as at a start.
      _systemSoundCaptured = StartSystemSound(lookback);
      return;
    }
    const std::int64_t now = SteadyMilliseconds();
    if (_systemSoundLostAtMs < 0) {
      _systemSoundLostAtMs = now;
      TLOG(2) << "system sound capture ended, it starts again when the sound server is back.";
    }
    // A start also ends what is left of the capture that ended by itself.
    if (!StartSystemSound(lookback)) {
      if (!_systemSoundNoticeSent &&
          now - _systemSoundLostAtMs >= _workerOptions.noSystemSoundNotice.count()) {
        _systemSoundNoticeSent = true;
        TLOG(2) << "the system sound cannot be captured, the recording goes on without it.";
        PostUserNotice(_port, UserNotice::NoSystemSound);
      }
      return;
    }
  }
  if (_systemSoundLostAtMs >= 0) {
    TLOG(1) << "system sound captured again after ms:"
            << SteadyMilliseconds() - _systemSoundLostAtMs;
  }
  _systemSoundCaptured = true;
  _systemSoundLostAtMs = -1;
  _systemSoundNoticeSent = false;
}

void RecorderWorker::CaptureMicrophoneCheckWork(const std::wstring& micId) {
  if (MicrophoneSilentTooLong(SteadySeconds(), _lastMicDataTime.load())) ReOpenMicrophone(micId);
}

void RecorderWorker::ReOpenMicrophone(const std::wstring& micId) {
  const auto microphones = ListMicrophones().value_or(std::list<MicrophoneDevice>());
  const auto found = std::find_if(microphones.begin(), microphones.end(),
                                  [&micId](const MicrophoneDevice& device) {
                                    return device.id == micId;
                                  });
  if (found == microphones.end() || !_microphoneCapture) {
    TLOG(2) << "can not reopen microphone " << WideToAnsi(micId);
    return;
  }
  _microphoneCapture->StopMicrophone();
  _microphoneCapture->SetMicrophoneVolume(found->name, 100);
  const bool ok = _microphoneCapture->StartMicrophone(found->name);
  // A fresh start counts as data, so a microphone that opens but stays quiet
  // is retried at the silence limit rather than at every check.
  _lastMicDataTime = SteadySeconds();
  TLOG(1) << "reopen microphone | ret:" << (ok ? "OK" : "False");
}

// The writer lines the sound up with the first picture queued, not with the
// first encoded sample: the encoder may take seconds to its first picture on
// a busy machine, and its look-ahead holds pictures for seconds more.
void RecorderWorker::NotePictureQueued(std::uint32_t stamp) {
  std::int64_t none = -1;
  _statistics.firstPictureMs.compare_exchange_strong(none, stamp);
  _newestPictureQueuedMs = stamp;
}

void RecorderWorker::CaptureDesktopWork() {
  SetOnExit done(_captureDone, *_framesPushed);
  auto display = platform::display::CurrentSystem();
  const auto target = display->DesktopWindow();
  const auto rect = display->GetWindowRect(target).value_or(platform::display::Rect{});
  const std::wstring displayName = display->PrimaryDisplayName();
  TLOG(1) << "rect.left:" << rect.left << " | rect.top:" << rect.top
          << " | rect.right:" << rect.right << " | rect.bottom:" << rect.bottom
          << " | main desktop name:" << WideToAnsi(displayName);

  auto create = [&](KVWinScreenCapture& screen) {
    screen._displayName = displayName;
    screen._drawCursor = false;
    screen._startMs = _captureStartMs;
    const bool ok = screen.Init(target, rect);
    TLOG(1) << "CreateCapture:" << (ok ? 1 : 0);
    return ok;
  };
  std::shared_ptr<KVWinScreenCapture> screen = std::make_shared<KVDXGIScreenCapture>();
  TLOG(1) << "Win8 KVDXGIScreenCapture";
  bool lastBackEnd = false;
  if (!create(*screen)) {
    TLOG(2) << "create capture failed,using GDI capture";
    screen = std::make_shared<KVGDIScreenCapture>();
    lastBackEnd = true;
    if (create(*screen)) {
      TLOG(1) << "using default gdi capture";
    } else {
      // The display may come back (a session being switched): the capture
      // goes on trying at its failure pace, and the user is told when no
      // picture comes.
      TLOG(2) << "GDI capture failed, retrying.";
    }
  }
  // Frames hold a whole picture of the display, however large it is.
  ABGRData::FitChunksTo(std::size_t(std::max(screen->Width(), 0)) *
                        std::size_t(std::max(screen->Height(), 0)) * 4);

  CaptureOutage outage(CaptureOutage::Limits{kCaptureSwitchAfter, _workerOptions.noPictureNotice},
                       CaptureOutage::Clock::now());
  // The ring holds at most the bytes of a ring of standard chunks: a larger
  // display's frames fill it sooner.
  auto ringHasRoom = [this](const ABGRData& frame) {
    const std::size_t limit = std::max<std::size_t>(
        2, std::size_t(kQueueCapacity) * ABGRData::kChunkBytes / std::max(frame.capacity, 1u));
    return _argbQueue->Count() < limit;
  };
  std::uint64_t imageNumber = 0;
  ABGRData* pending = nullptr;
  while (_captureRun) {
    auto* frame = new ABGRData;
    if (frame->data == nullptr) {
      delete frame;
      TLOG(2) << "malloc abgrdata failed.";
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
      continue;
    }
    const std::int64_t began = SteadyMilliseconds();
    CaptureFrame image;
    image.data = frame->data;
    image.capacity = frame->capacity;
    const bool captured = _captureOn && screen->Capture(&image);
    if (!captured) {
      delete frame;
      if (!_captureOn) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        continue;
      }
      if (image.size > image.capacity) {
        // The display is larger than the frames (it grew during the
        // recording): the next frames are made to its size.
        TLOG(1) << "frames sized to the display: " << image.width << "x" << image.height;
        ABGRData::FitChunksTo(image.size);
        continue;
      }
      ++_statistics.captureFailures;
      const auto now = CaptureOutage::Clock::now();
      const CaptureOutage::Step step = outage.Failure(now, screen->RefusesDisplay());
      if (step.firstFailure) TLOG(2) << "Capture failed.";
      if (step.tellUser) {
        TLOG(2) << "the screen gives no picture: " << outage.Failures() << " captures failed in "
                << outage.WithoutPicture(now).count() << " ms";
        PostUserNotice(_port, UserNotice::NoPicture);
      }
      if (step.switchBackEnd && !lastBackEnd) {
        // As at the start: the window back end serves any display.
        TLOG(2) << "capture keeps failing,using GDI capture";
        screen->Release();
        screen = std::make_shared<KVGDIScreenCapture>();
        lastBackEnd = true;
        create(*screen);
        outage.BackEndSwitched(CaptureOutage::Clock::now());
        continue;
      }
      std::this_thread::sleep_for(step.pause);
      continue;
    }
    if (const std::uint64_t failed = outage.Picture(CaptureOutage::Clock::now())) {
      TLOG(1) << "pictures again after " << failed << " failed captures";
    }
    TLOG(0) << "capture -----> " << (SteadyMilliseconds() - began);
    frame->width = image.width;
    frame->height = image.height;
    frame->size = image.size;
    frame->pts = image.timeStamp;
    if (!image.redelivered) ++imageNumber;
    frame->image = imageNumber;
    ++_statistics.framesCaptured;
    // A refused picture is kept as the newest one instead of being dropped,
    // so the last picture before the stop always reaches the file; the one
    // it replaces is dropped.
    if (pending != nullptr) {
      ABGRData* older = pending;
      const std::uint32_t olderStamp = pending->pts;
      if (ringHasRoom(*older) && _argbQueue->TryPush(std::move(older))) {
        NotePictureQueued(olderStamp);
        _framesPushed->Set();
      } else {
        delete pending;
        CountDroppedPicture();
      }
      pending = nullptr;
    }
    // Read before the push: from then on the encoder owns the frame.
    const std::uint32_t stamp = frame->pts;
    ABGRData* queued = frame;
    if (ringHasRoom(*queued) && _argbQueue->TryPush(std::move(queued))) {
      NotePictureQueued(stamp);
      _framesPushed->Set();
    } else {
      pending = frame;
    }
    const std::uint32_t depth = _argbQueue->Count();
    TLOG(0) << "argbQueue size -----> ." << depth;
    if (depth > 10) {
      std::this_thread::sleep_for(std::chrono::milliseconds(16));
    } else if (depth > 5) {
      std::this_thread::sleep_for(std::chrono::milliseconds(8));
    }
  }
  // The encoder drains the ring after the stop, so the newest picture gets
  // its place unless the encoder has already ended.
  while (pending != nullptr) {
    ABGRData* last = pending;
    const std::uint32_t lastStamp = pending->pts;
    if (_argbQueue->TryPush(std::move(last))) {
      NotePictureQueued(lastStamp);
      _framesPushed->Set();
      pending = nullptr;
    } else if (_videoDone) {
      delete pending;
      pending = nullptr;
      CountDroppedPicture();
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  screen->Release();
  TLOG(1) << "finish capture.";
}

void RecorderWorker::VideoEncodeWork() {
  SetOnExit done(_videoDone, *_writerPushed);
  TLOG(1) << "run video encode work thread | id:" << ThreadIdText();
  const bool quickSync = QSVH264::IsAvailable();
  std::shared_ptr<VideoCodec> codec = MakePreferredVideoCodec(quickSync);
  TLOG(1) << (quickSync ? "************using qsv h264 encodec************"
                        : "************using ffmpeg libx264 encodec************");
  codec->SetOutputCallback([this](std::shared_ptr<MemH264Sample> sample) {
    PushToWriter(*_h264Queue, std::move(sample), &_writerHeldEncoder);
  });
  codec->SetSkipPictures(ReadSkipPicturesFromIni());
  codec->ReConfig(kVideoWidth, kVideoHeight, kVideoWidth, kVideoHeight, kVideoFps, kVideoKbps);
  if (!codec->IsReady()) {
    TLOG(2) << "qsv init failed.";
    return;
  }

  bool forceKeyFrame = true;
  // The image the encoder took last: a frame with the same number repeats
  // it (frames the capture dropped in between do not count).
  std::uint64_t lastImage = 0;
  bool lastEncoded = false;
  for (;;) {
    // Read before the pop: once capture is done and the ring is empty, it
    // stays empty.
    const bool captureDone = _captureDone;
    ABGRData* frame = nullptr;
    if (!_argbQueue->TryPop(frame)) {
      if (captureDone) break;
      platform::audio::WaitForAny({_framesPushed.get()}, kConsumerWaitLimit);
      continue;
    }
    _writerHeldEncoder = false;
    auto image = std::make_shared<ImageBuffer>(frame->data, frame->width, frame->height,
                                               static_cast<std::int64_t>(frame->pts));
    image->repeatsPrevious = lastEncoded && frame->image == lastImage;
    const std::int64_t began = SteadyMilliseconds();
    lastEncoded = codec->EncodeFrame(image, forceKeyFrame) == 0;
    lastImage = frame->image;
    if (!lastEncoded) {
      TLOG(2) << "Encode error.Frame Pts:" << frame->pts;
    } else {
      ++_statistics.framesEncoded;
    }
    forceKeyFrame = false;
    delete frame;
    TLOG(0) << "encodectime -----> " << (SteadyMilliseconds() - began);
  }
  TLOG(1) << "flush encodec";
  codec->Flush();
  TLOG(1) << "exit video encode work thread";
}

void RecorderWorker::SoundMixEncodeWork() {
  SetOnExit done(_soundDone, *_writerPushed);
  TLOG(1) << "启动混音编码线程.ThreadID:" << ThreadIdText();
  audiomixer::PCMMixer mixer;
  audiomixer::MixConfiguration config;
  config.input1SampleRate = config.input2SampleRate = kSoundSampleRate;
  config.input1Channels = config.input2Channels = kSoundChannels;
  config.input1BitsPerSample = config.input2BitsPerSample = 16;
  AudioEncoder encoder;
  unsigned long inputSamples = 0;
  unsigned long maxOutputBytes = 0;
  const bool ready = encoder.Init(kSoundSampleRate, kSoundChannels, &inputSamples, &maxOutputBytes);
  if (!ready || inputSamples == 0 || maxOutputBytes == 0) {
    TLOG(3) << "aac encode init failed.";
    return;
  }
  TLOG(1) << "aac encode init sampleRate: 44100 | numChannels: 2 | inputSamples: " << inputSamples
          << " | maxOutputBytes:" << maxOutputBytes << " | return = " << ready;
  std::vector<unsigned char> output(maxOutputBytes, 0);
  std::vector<int> pcm((inputSamples + 1) / 2);
  const std::size_t frameBytes = inputSamples * 2;
  const std::uint64_t samplesPerChannel = inputSamples / kSoundChannels;
  std::string accumulator;

  // Frames are stamped by the samples encoded, counted from the first
  // sample's capture time, so the sound's time line advances exactly with
  // its content.
  bool anchored = false;
  std::int64_t anchorUs = 0;
  std::uint64_t framesOut = 0;
  std::uint64_t mixedFrames = 0;
  auto deliver = [&](int written) {
    if (written <= 0) return;
    PcmData frame;
    frame.data = std::make_shared<std::string>(reinterpret_cast<const char*>(output.data()),
                                               static_cast<std::size_t>(written));
    frame.bitsPerSample = 16;
    frame.channels = kSoundChannels;
    frame.sampleRate = kSoundSampleRate;
    frame.pts = static_cast<std::uint32_t>(std::max<std::int64_t>(anchorUs / 1000, 0)) +
                static_cast<std::uint32_t>(framesOut * samplesPerChannel * 1000 /
                                           kSoundSampleRate);
    ++framesOut;
    PushToWriter(*_aacQueue, std::move(frame));
  };
  auto encodeFrom = [&](const unsigned char* bytes) {
    std::memcpy(pcm.data(), bytes, frameBytes);
    deliver(encoder.Encode(pcm.data(), static_cast<unsigned int>(inputSamples), output.data(),
                           static_cast<unsigned int>(output.size())));
  };
  auto takeMix = [&]() {
    unsigned char* mixed = nullptr;
    unsigned int mixedBytes = 0;
    while (mixer.GetMixData(mixed, mixedBytes) && mixed != nullptr && mixedBytes > 0) {
      accumulator.append(reinterpret_cast<const char*>(mixed), mixedBytes);
      mixedFrames += mixedBytes / (2 * kSoundChannels);
    }
    std::size_t offset = 0;
    while (accumulator.size() - offset >= frameBytes) {
      encodeFrom(reinterpret_cast<const unsigned char*>(accumulator.data()) + offset);
      offset += frameBytes;
    }
    accumulator.erase(0, offset);
  };

  // Each input is held to the recording's clock on its own before the mixer:
  // a gap in one (a stalled or restarted sound server, a lost block) becomes
  // silence of its length in that input alone, and a backlog it delivers
  // late does not push the rest of its sound later.
  struct SoundInput {
    ProducerConsumerQueue<PcmData>& ring;
    bool mixerInput1;
    SoundClockKeeper keeper;
    // The format of its last block, for the silence put in its place.
    int channels = 0;
    int bitsPerSample = 0;
    std::uint64_t gapUs = 0;
    std::uint64_t surplusUs = 0;
  };
  SoundInput inputs[] = {{*_micPcmQueue, true, SoundClockKeeper()},
                         {*_sysPcmQueue, false, SoundClockKeeper()}};
  // Where the mixer's inputs stand: everything before it has been mixed.
  auto mixerHeadUs = [&]() {
    return anchorUs +
           static_cast<std::int64_t>(SoundFramesToMicroseconds(mixedFrames, kSoundSampleRate));
  };
  std::string zeros;
  auto push = [&](SoundInput& input, const unsigned char* bytes, std::size_t count) {
    if (count == 0) return;
    if (input.mixerInput1) {
      mixer.PushInput1Data(bytes, static_cast<unsigned int>(count));
    } else {
      mixer.PushInput2Data(bytes, static_cast<unsigned int>(count));
    }
  };
  auto pushSilence = [&](SoundInput& input, std::uint64_t frames) {
    const std::size_t frameSize = static_cast<std::size_t>(input.channels * input.bitsPerSample / 8);
    std::size_t bytes = static_cast<std::size_t>(frames) * frameSize;
    // In pieces the mixer's queue takes, each mixed before the next.
    const std::size_t piece = std::max<std::size_t>(frameSize, 65536 / std::max<std::size_t>(frameSize, 1) * frameSize);
    while (bytes > 0) {
      const std::size_t part = std::min(bytes, piece);
      if (zeros.size() < part) zeros.assign(part, '\0');
      push(input, reinterpret_cast<const unsigned char*>(zeros.data()), part);
      bytes -= part;
      takeMix();
    }
  };

  // Every block waiting is taken on each pass, so a burst from either
  // capture never overflows its ring while the other input is idle.
  bool mixerFailed = false;
  auto feed = [&](SoundInput& input, SoundInput& other) {
    bool took = false;
    PcmData block;
    while (!mixerFailed && input.ring.TryPop(block)) {
      took = true;
      if (input.mixerInput1) {
        config.input1SampleRate = block.sampleRate;
        config.input1Channels = block.channels;
        config.input1BitsPerSample = block.bitsPerSample;
        config.input1VolumeDb = 0.0f;
      } else {
        config.input2SampleRate = block.sampleRate;
        config.input2Channels = block.channels;
        config.input2BitsPerSample = block.bitsPerSample;
        config.input2VolumeDb = 0.0f;
      }
      if (mixer.TryInit(config) == audiomixer::InitFailed) {
        TLOG(3) << "初始化PCM混音器失败.";
        mixerFailed = true;
        break;
      }
      const std::size_t frameSize =
          static_cast<std::size_t>(std::max(block.channels * block.bitsPerSample / 8, 0));
      if (frameSize == 0 || !block.data || block.data->empty()) continue;
      input.channels = block.channels;
      input.bitsPerSample = block.bitsPerSample;
      // An input that starts after the other lines up with what is mixed.
      if (!input.keeper.Started() && other.keeper.Started()) input.keeper.JoinAt(mixerHeadUs());
      const SoundPlacement placement = input.keeper.Place(
          block.capturedUs, block.arrivedUs, block.data->size() / frameSize, block.sampleRate);
      if (!anchored) {
        anchored = true;
        anchorUs = block.capturedUs;
      }
      input.gapUs += SoundFramesToMicroseconds(placement.silenceFrames, block.sampleRate);
      input.surplusUs += SoundFramesToMicroseconds(placement.skippedFrames, block.sampleRate);
      pushSilence(input, placement.silenceFrames);
      push(input,
           reinterpret_cast<const unsigned char*>(block.data->data()) +
               placement.skippedFrames * frameSize,
           static_cast<std::size_t>(placement.keptFrames) * frameSize);
    }
    return took;
  };
  // A started input that delivers nothing is filled with silence up to a
  // little before now, so the other input and the file go on; its sound, if
  // it comes later, is dropped where it would overlap.
  const std::int64_t originMs = _captureStartMs;
  auto recordingNowUs = [originMs]() { return (SteadyMilliseconds() - originMs) * 1000; };
  auto fill = [&](SoundInput& input) {
    if (!input.keeper.Started() || input.channels == 0) return;
    const std::uint64_t frames = input.keeper.FillTo(recordingNowUs() - kSoundFillAfterUs);
    input.gapUs += SoundFramesToMicroseconds(frames, input.keeper.SampleRate());
    pushSilence(input, frames);
  };
  // One line per input when its clock needed holding, not per block.
  auto report = [&](SoundInput& input, const char* name) {
    if (input.gapUs >= kSoundReportUs || input.surplusUs >= kSoundReportUs) {
      TLOG(1) << name << " sound held to the clock | silence put in ms:" << input.gapUs / 1000
              << " | surplus dropped ms:" << input.surplusUs / 1000;
    }
    _statistics.soundGapMicroseconds += input.gapUs;
    _statistics.soundSurplusMicroseconds += input.surplusUs;
    input.gapUs = 0;
    input.surplusUs = 0;
  };
  while (!mixerFailed) {
    const bool inputsDone = _soundInputsDone;
    const bool tookMic = feed(inputs[0], inputs[1]);
    const bool tookSys = feed(inputs[1], inputs[0]);
    if (mixerFailed) break;
    if (tookMic || tookSys) {
      report(inputs[0], "microphone");
      report(inputs[1], "system");
    }
    if (!inputsDone) {
      fill(inputs[0]);
      fill(inputs[1]);
    }
    if (!tookMic && !tookSys) {
      if (inputsDone) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      continue;
    }
    takeMix();
  }
  report(inputs[0], "microphone");
  report(inputs[1], "system");

  if (!mixerFailed && anchored) {
    takeMix();
    // The last part frame, filled with silence, then what the encoder holds.
    if (!accumulator.empty()) {
      accumulator.resize(frameBytes, '\0');
      encodeFrom(reinterpret_cast<const unsigned char*>(accumulator.data()));
      accumulator.clear();
    }
    for (int drained = 0; drained < 16; ++drained) {
      const int written = encoder.Encode(pcm.data(), 0, output.data(),
                                         static_cast<unsigned int>(output.size()));
      if (written <= 0) break;
      deliver(written);
    }
  }
  TLOG(1) << "完成混音编码线程.";
}

void RecorderWorker::TsWriteWork(const std::string& path) {
  TLOG(1) << "start ts write thread.id:" << ThreadIdText();
  platform::fs::OutputFile file = std::move(_tsFile);
  std::error_code error;
  if (!file.IsOpen() && !file.Open(path, &error)) {
    TLOG(3) << "can not open file: " << path << " | error:" << error.message()
            << " | value:" << error.value();
    _recordingFailed = true;
    _writerGone = true;
    ReportSetUpFailure(true);
    return;
  }

  // The muxed bytes go to the drive on a thread of their own, so a drive that
  // pauses never holds up the muxing, and through it the encoders, the
  // capture and the sound.
  std::shared_ptr<const platform::fs::FilePlace> place;
  {
    std::lock_guard<std::mutex> lock(_fileMutex);
    place = _recordingFile._place;
  }
  RecordingFileWriterSettings settings;
  settings.bufferBytes = _workerOptions.fileBufferBytes;
  if (settings.bufferBytes == 0) {
    const std::optional<std::size_t> megabytes = ReadRecordingBufferMBFromIni();
    settings.bufferBytes = megabytes ? *megabytes * 1000 * 1000 : kFileBufferBytes;
  }
  settings.behindBytes = std::min(settings.bufferBytes / 2, kFileBytesPerSecond);
  settings.syncAllowanceBytes = kSyncAllowanceBytes;
  settings.path = path;
  // Without a place the file cannot be synced: it is left to the system.
  if (!place) settings.syncPeriod = std::chrono::milliseconds(0);
  std::unique_ptr<DriveFile> onDrive = MakeDriveFile(std::move(file), place);
  if (_workerOptions.driveFile) onDrive = _workerOptions.driveFile(std::move(onDrive));
  std::unique_ptr<RecordingFileWriter> writer;
  try {
    writer = std::make_unique<RecordingFileWriter>(
        std::move(onDrive), settings,
        [this, path](const std::error_code& failure, RecordingFileWriter::Step step) {
          // A write that failed ends the recording; one failing at the close,
          // when it has stopped already, is only told.
          ReportWriteFailure(path, failure, step != RecordingFileWriter::Step::kClose);
        });
  } catch (const std::exception& failure) {
    TLOG(3) << "the recording's file writer cannot start: " << failure.what();
    _recordingFailed = true;
    _writerGone = true;
    ReportSetUpFailure(true);
    return;
  }
  RecordingFileWriter& drive = *writer;

  TsMuxer muxer;
  bool refused = false;
  std::uint64_t bytesRefused = 0;
  // The time line of what was muxed: what the file would hold whole.
  std::optional<std::uint32_t> firstMuxedMs;
  std::uint32_t lastMuxedMs = 0;
  auto muxed = [&](std::uint32_t ms) {
    if (!firstMuxedMs) firstMuxedMs = ms;
    lastMuxedMs = std::max(lastMuxedMs, ms);
  };
  auto write = [&](const TsOutputBuffer& out) {
    if (out.size == 0) return;
    if (refused) {
      bytesRefused += out.size;
      return;
    }
    switch (drive.Put(out.data, out.size)) {
      case RecordingFileWriter::PutResult::kTaken:
        return;
      case RecordingFileWriter::PutResult::kFull:
        refused = true;
        bytesRefused += out.size;
        TellDriveTooSlow(drive.GetCounts().mostBytesWaiting);
        return;
      case RecordingFileWriter::PutResult::kRefused:
        refused = true;
        bytesRefused += out.size;
        return;
    }
  };
  StreamInterleaver interleaver(
      [&](const PcmData& aac) {
        TLOG(0) << "aac pts:" << aac.pts;
        muxed(aac.pts);
        write(muxer.WriteAudio(reinterpret_cast<const std::uint8_t*>(aac.data->data()),
                               static_cast<std::uint32_t>(aac.data->size()), aac.pts));
        if (!refused) ++_statistics.audioFramesWritten;
      },
      [&](const MemH264Sample& sample) {
        const auto pts = static_cast<std::uint32_t>(sample.Pts());
        TLOG(0) << "h264 pts:" << pts;
        muxed(pts);
        write(muxer.WriteVideo(sample.Data(), sample.Size(), pts));
        if (!refused) ++_statistics.videoSamplesWritten;
      });
  auto writeAudio = [&](std::vector<PcmData> frames) {
    for (PcmData& aac : frames) interleaver.OnAudio(std::move(aac));
  };
  RecordingStartAligner aligner;
  for (;;) {
    // Read before the pops: once a producer is done and its ring is
    // empty, nothing more comes from it.
    const bool videoDone = _videoDone;
    const bool soundDone = _soundDone;
    const bool producersDone = videoDone && soundDone;
    bool any = false;
    const std::int64_t firstPicture = _statistics.firstPictureMs.load();
    if (firstPicture >= 0) {
      writeAudio(aligner.OnFirstPicture(static_cast<std::uint32_t>(firstPicture)));
    }
    const std::int64_t newestPicture = _newestPictureQueuedMs.load();
    if (newestPicture >= 0) interleaver.OnPicturesTaken(static_cast<std::uint32_t>(newestPicture));
    PcmData aac;
    if (_aacQueue->TryPop(aac)) {
      any = true;
      writeAudio(aligner.OnAudio(std::move(aac)));
    }
    std::shared_ptr<MemH264Sample> sample;
    if (_h264Queue->TryPop(sample)) {
      any = true;
      interleaver.OnVideo(std::move(sample));
    }
    if (!any) {
      if (videoDone) interleaver.OnPicturesEnded();
      if (soundDone) interleaver.OnSoundEnded();
      if (producersDone) break;
      platform::audio::WaitForAny({_writerPushed.get()}, kConsumerWaitLimit);
    }
  }
  writeAudio(aligner.Flush());
  interleaver.Flush();
  _statistics.audioFramesBeforePicture = aligner.FramesDropped();
  _writerGone = true;
  // A file no longer at its path gets nothing more.
  if (_fileLost) drive.Drop();
  bool savingShown = false;
  const bool programEnds = _quietStop;
  // The program's end is bounded from the stop on: the encoders' ending
  // came out of the drive's time.
  const auto sinceStop = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now().time_since_epoch() -
      std::chrono::steady_clock::duration(_stopBegan.load()));
  const auto fromStop = [sinceStop](std::chrono::milliseconds bound) {
    return std::max(std::chrono::milliseconds(0), bound - sinceStop);
  };
  const RecordingFileWriter::Finished finished = drive.Finish(
      kSavingShownAfter,
      [&](std::size_t waiting) {
        TLOG(1) << "the recording's last bytes are still on their way to its drive | bytes:"
                << waiting;
        if (programEnds) return;
        savingShown = true;
        _port.Post(Model_View_ShowAnimation, mvp::any(true));
        TLOG(1) << "AsyncEmit:MvpType::Model_View_ShowAnimation | argument:true";
      },
      programEnds ? fromStop(kDriveGivenAtShutdown) : kDriveGivenAtStop,
      // At a stop the drive's owner judges a drive that takes nothing; a
      // slow one is waited for while it takes bytes.
      programEnds ? std::optional<std::chrono::milliseconds>(fromStop(kDriveAnswersWithinAtShutdown))
                  : std::nullopt);
  const RecordingFileWriter::Counts counts = drive.GetCounts();
  if (programEnds && counts.bytesLeftOut > 0) {
    TLOG(2) << "the program ends before the drive took all of the recording; what reached it "
               "is offered at the next start | bytes left out:"
            << counts.bytesLeftOut;
  }
  if (finished == RecordingFileWriter::Finished::kDriveSilent) {
    // Nothing at the file's path is touched any more: a look would not
    // return either.
    FileOutOfReach(nullptr, UserNotice::RecordingDriveNotAnswering, false);
  }
  _statistics.fileBytesWritten = counts.bytesWritten;
  _statistics.fileBytesWaitingAtMost = counts.mostBytesWaiting;
  _statistics.longestFileWriteMs = counts.longestWriteMs;
  _statistics.fileBytesLeftOut = counts.bytesLeftOut + bytesRefused;
  if (firstMuxedMs) _statistics.recordedMs = lastMuxedMs - *firstMuxedMs;
  if (savingShown) {
    _port.Post(Model_View_CloseAnimation, mvp::any(std::nullptr_t{}));
    TLOG(1) << "AsyncEmit MvpType::Model_View_CloseAnimation | argument:nullptr";
  }
  TLOG(1) << "finish ts write thread.";
}
