// Where beeps and flashes stand in a recorded file: the onsets of a tone in
// its sound and of a bright screen in its pictures, measured with ffmpeg's
// filters, and the lengths of its two streams.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace testsupport {

// The presentation times (seconds) and one measure of each frame of one
// stream, read through an ffmpeg filter graph: source is "movie=<file>" or
// "amovie=<file>", tag the frame tag the filter sets.
std::vector<std::pair<double, double>> FrameMeasures(const std::string& source,
                                                     const std::string& filter,
                                                     const std::string& tag);

struct AvSync {
  // Onsets at least half a second apart: a bright picture after a dark one,
  // the tone after a stretch without it.
  std::vector<double> flashes;
  // For each flash, how long before it the file holds no picture beyond
  // one picture's usual length: where pictures were dropped, the flash may
  // have gone up that much earlier than its first picture shows.
  std::vector<double> unseenBeforeFlashes;
  std::vector<double> beeps;
  double audioSeconds = -1;
  double videoSeconds = -1;
  std::string failure;  // why nothing was measured

  // For each flash, the nearest beep's time minus the flash's; a flash with
  // no beep at all gets none.
  std::vector<double> Offsets() const;
  // Every onset, offset and length, for a failure message or a person.
  std::string Describe() const;
};

// The codecs of a file's streams as ffprobe reads them, sorted and each
// followed by a space ("aac h264 "); empty when it does not open.
std::string StreamCodecs(const std::string& file);

// How long a file's stream lasts ("v", "a"), as ffprobe reads it; -1 when
// it cannot be read.
double StreamSeconds(const std::string& file, const std::string& stream);

// How many packets a file's stream ("v", "a") holds, as ffprobe reads them;
// -1 when it cannot be read.
long long StreamPackets(const std::string& file, const std::string& stream);

// The longest time (seconds) between two pictures that follow each other in
// a file, as a picture frozen on the screen; -1 when it cannot be read.
double LongestPictureGap(const std::string& file);

// Measures a file whose pictures are dark but for white flashes and whose
// sound holds beeps at hz (other sounds, such as a microphone's tone, are
// filtered out).
AvSync MeasureAvSync(const std::string& file, double hz);

}  // namespace testsupport
