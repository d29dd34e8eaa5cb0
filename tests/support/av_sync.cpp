/*
 * Measures audio/video sync and stream facts of a recorded file by running ffprobe and parsing its
 * csv output. MeasureAvSync reads per-frame picture brightness and the loudness of a band-passed
 * tone. It turns each series into onset times using two thresholds, and notes any missing pictures
 * before each flash. AvSync::Offsets pairs each flash with its nearest beep, and Describe prints
 * everything as text. The other helpers read stream duration, packet count, the longest gap
 * between pictures and codec names, and each returns -1 or an empty value when ffprobe fails.
 */
#include "tests/support/av_sync.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <iomanip>
#include <sstream>

#include "platform/process/process.h"

namespace testsupport {

namespace {

using namespace std::chrono_literals;

// Beeps and flashes come seconds apart; a dip inside one is not a new one.
constexpr double kOnsetsApart = 0.5;

// Times where the measure rises to `on` after it was below `off`.
std::vector<double> Onsets(const std::vector<std::pair<double, double>>& measures, double on,
                           double off) {
  std::vector<double> onsets;
  // After an onset the detector disarms until the measure falls below off. With on 128 and off 64:
  // 200 at 1.0 s is an onset; 50 at 1.2 s re-arms; 200 at 1.3 s is skipped, being under
  // kOnsetsApart after 1.0 s; 200 at 1.6 s is an onset.
  bool armed = true;
  for (const auto& [time, measure] : measures) {
    const bool apart = onsets.empty() || time - onsets.back() >= kOnsetsApart;
    if (armed && apart && measure >= on) {
      onsets.push_back(time);
      armed = false;
    } else if (!armed && measure < off) {
      armed = true;
    }
  }
  return onsets;
}

// For each onset, the time before it without a picture beyond the usual
// length between two pictures (the median one).
std::vector<double> UnseenBefore(const std::vector<std::pair<double, double>>& measures,
                                 const std::vector<double>& onsets) {
  std::vector<double> steps;
  for (std::size_t i = 1; i < measures.size(); ++i) {
    steps.push_back(measures[i].first - measures[i - 1].first);
  }
  std::vector<double> unseen(onsets.size(), 0);
  if (steps.empty()) return unseen;
  // nth_element places the median step at the middle without a full sort. At 30 pictures per
  // second the median is about 0.033 s.
  std::nth_element(steps.begin(), steps.begin() + steps.size() / 2, steps.end());
  const double usual = steps[steps.size() / 2];
  for (std::size_t k = 0; k < onsets.size(); ++k) {
    for (std::size_t i = 1; i < measures.size(); ++i) {
      // Onsets are copied from these same times, so an exact comparison finds them. An onset at
      // the first measure keeps 0.
      if (measures[i].first != onsets[k]) continue;
      // Example: a 0.2 s step before the flash with a 0.033 s median gives about 0.167 s unseen.
      unseen[k] = std::max(0.0, measures[i].first - measures[i - 1].first - usual);
      break;
    }
  }
  return unseen;
}

}  // namespace

double StreamSeconds(const std::string& file, const std::string& stream) {
  const auto probe = platform::process::Run(
      "ffprobe", {"-v", "error", "-select_streams", stream, "-show_entries", "stream=duration",
                  "-of", "csv=p=0", file},
      60s);
  // Returns -1 when ffprobe fails or prints nothing.
  return probe.exitCode == 0 && !probe.output.empty() ? std::strtod(probe.output.c_str(), nullptr)
                                                      : -1;
}

long long StreamPackets(const std::string& file, const std::string& stream) {
  const auto probe = platform::process::Run(
      "ffprobe", {"-v", "error", "-count_packets", "-select_streams", stream, "-show_entries",
                  "stream=nb_read_packets", "-of", "csv=p=0", file},
      60s);
  return probe.exitCode == 0 && !probe.output.empty() ? std::atoll(probe.output.c_str()) : -1;
}

double LongestPictureGap(const std::string& file) {
  const auto probe = platform::process::Run(
      "ffprobe", {"-v", "error", "-select_streams", "v", "-show_entries", "packet=pts_time", "-of",
                  "csv=p=0", file},
      60s);
  if (probe.exitCode != 0) return -1;
  std::vector<double> times;
  std::istringstream lines(probe.output);
  for (std::string line; std::getline(lines, line);) {
    if (!line.empty()) times.push_back(std::strtod(line.c_str(), nullptr));
  }
  if (times.size() < 2) return -1;
  // Packets come in decode order, so their times are sorted before taking differences.
  std::sort(times.begin(), times.end());
  double longest = 0;
  for (std::size_t i = 1; i < times.size(); ++i) longest = std::max(longest, times[i] - times[i - 1]);
  return longest;
}

std::string StreamCodecs(const std::string& file) {
  const auto probed = platform::process::Run(
      "sh",
      {"-c",
       "ffprobe -v error -show_entries stream=codec_name -of csv=p=0 \"$0\" | sort | tr '\\n' ' '",
       file},
      60s);
  return probed.exitCode == 0 ? probed.output : std::string();
}

std::vector<std::pair<double, double>> FrameMeasures(const std::string& source,
                                                     const std::string& filter,
                                                     const std::string& tag) {
  const auto probe = platform::process::Run(
      "ffprobe", {"-v", "error", "-f", "lavfi", "-i", source + "," + filter, "-show_entries",
                  "frame=pts_time:frame_tags=" + tag, "-of", "csv=p=0"},
      120s);
  std::vector<std::pair<double, double>> measures;
  if (probe.exitCode != 0) return measures;
  std::istringstream lines(probe.output);
  for (std::string line; std::getline(lines, line);) {
    const auto comma = line.find(',');
    // Frames that printed no tag value have no comma and are skipped.
    if (comma == std::string::npos) continue;
    // strtod, not stod: a frame of pure silence measures "-inf".
    const double pts = std::strtod(line.c_str(), nullptr);
    const double measure = std::strtod(line.c_str() + comma + 1, nullptr);
    measures.emplace_back(pts, measure);
  }
  return measures;
}

AvSync MeasureAvSync(const std::string& file, double hz) {
  AvSync sync;
  // The name goes into a filter graph, where these would change the graph.
  if (file.find_first_of(":,;[]'\\=") != std::string::npos) {
    sync.failure = "the file's name holds a character a filter graph reads: " + file;
    return sync;
  }
  // Pictures made small first: the average brightness is all that counts.
  const auto pictures =
      FrameMeasures("movie=" + file, "scale=160:90,signalstats", "lavfi.signalstats.YAVG");
  // A flash starts when average luma reaches 128, and the next one can start only after it drops
  // below 64.
  sync.flashes = Onsets(pictures, 128, 64);
  sync.unseenBeforeFlashes = UnseenBefore(pictures, sync.flashes);
  // The tone alone, in 10 ms pieces: two narrow band-passes take a
  // microphone's tone a few hundred hertz away 50 dB down.
  std::ostringstream band;
  // 441 samples make 10 ms at 44.1 kHz. reset=1 makes each RMS level cover one piece only.
  band << "bandpass=f=" << hz << ":width_type=h:w=100,bandpass=f=" << hz
       << ":width_type=h:w=100,asetnsamples=n=441,astats=metadata=1:reset=1";
  sync.beeps = Onsets(
      FrameMeasures("amovie=" + file, band.str(), "lavfi.astats.Overall.RMS_level"), -30, -40);
  sync.audioSeconds = StreamSeconds(file, "a:0");
  sync.videoSeconds = StreamSeconds(file, "v:0");
  return sync;
}

std::vector<double> AvSync::Offsets() const {
  std::vector<double> offsets;
  // With no beeps there is nothing to pair; otherwise there is one offset per flash.
  if (beeps.empty()) return offsets;
  for (double flash : flashes) {
    double nearest = beeps.front();
    for (double beep : beeps) {
      if (std::fabs(beep - flash) < std::fabs(nearest - flash)) nearest = beep;
    }
    // A positive offset means the sound comes after the picture.
    offsets.push_back(nearest - flash);
  }
  return offsets;
}

std::string AvSync::Describe() const {
  std::ostringstream text;
  text << std::fixed << std::setprecision(3);
  // A failure replaces the whole report.
  if (!failure.empty()) return failure + "\n";
  text << "flashes (s):";
  for (std::size_t i = 0; i < flashes.size(); ++i) {
    text << ' ' << flashes[i];
    if (i < unseenBeforeFlashes.size() && unseenBeforeFlashes[i] > 0) {
      text << " (no picture for " << unseenBeforeFlashes[i] << " s more than usual before it)";
    }
  }
  text << "\nbeeps (s):";
  for (double beep : beeps) text << ' ' << beep;
  text << "\nbeep - flash, nearest (s):";
  for (double offset : Offsets()) text << ' ' << std::showpos << offset << std::noshowpos;
  // The in-order pairing is printed only when each flash can have its own beep.
  if (beeps.size() == flashes.size()) {
    text << "\nbeep - flash, in order (s):";
    for (std::size_t i = 0; i < beeps.size(); ++i) {
      text << ' ' << std::showpos << beeps[i] - flashes[i] << std::noshowpos;
    }
  }
  text << "\naudio " << audioSeconds << " s, video " << videoSeconds << " s, audio - video "
       << std::showpos << audioSeconds - videoSeconds << std::noshowpos << " s\n";
  return text.str();
}

}  // namespace testsupport
