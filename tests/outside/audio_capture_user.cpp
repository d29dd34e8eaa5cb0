/*
 * Builds against the audio capture library's public header and lists capture devices while a log
 * line counter is installed as the callback.
 */
#include "mixta_audio_capture/mixta_audio_capture.h"
#include "log_line_counter.h"

int main() {
  mixta::SetMixtaAudioCaptureLogCallback(&CountLogLine);
  mixta::audio_capture::AudioDeviceEnumerate microphones(mixta::audio_capture::kCaptureDevice);
  microphones.GetDeviceInfoCollection();
  mixta::SetMixtaAudioCaptureLogCallback(nullptr);
  return 0;
}
