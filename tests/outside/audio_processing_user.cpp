/*
 * Builds against every audio processing header and opens a resampler from 48000 Hz to 44100 Hz,
 * stereo and 16-bit on both sides. The program exits 0 only when OpenResample succeeds. The
 * counted log lines are never checked; only the exit code reports the result.
 */
#include "mixta_audio_processing/AudioAcousticEchoCanceller.h"
#include "mixta_audio_processing/AudioAutoGainControl.h"
#include "mixta_audio_processing/AudioDecoder.h"
#include "mixta_audio_processing/AudioEncoder.h"
#include "mixta_audio_processing/AudioNoiseSuppression.h"
#include "mixta_audio_processing/AudioResample.h"
#include "mixta_audio_processing/MixtaAudioProcessingLog.h"
#include "mixta_audio_processing/PCMMixer.h"
#include "log_line_counter.h"

int main() {
  SetMixtaAudioProcessingLogCallback(&CountLogLine);
  AudioResample resample;
  ResampleCfg config;
  config.inChannels = 2;
  config.inSampleRate = 48000;
  config.inBitsPerSample = 16;
  config.outChannels = 2;
  config.outSampleRate = 44100;
  config.outBitsPerSample = 16;
  const bool opened = resample.OpenResample(config);
  resample.CloseResample();
  SetMixtaAudioProcessingLogCallback(nullptr);
  return opened ? 0 : 1;
}
