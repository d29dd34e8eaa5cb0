// A strict checker of the recorder's transport streams. ffmpeg reads past
// much of what can go wrong in a TS file (continuity on the tables, section
// checksums), so the tests hold the files to the exact layout the recorder
// writes: 188-byte packets, the four PIDs, PAT and PMT first and repeated in
// time, continuity per PID, PES headers, a PCR 2400 ticks ahead of every video
// PES, time stamps rising per stream, one ADTS frame per audio PES.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace testsupport {

struct TsPes {
  uint32_t pid = 0;
  size_t firstPacket = 0;  // index of the packet that starts it
  uint64_t pts = 0;
  bool hasDts = false;
  uint64_t dts = 0;
  bool hasPcr = false;
  uint64_t pcrBase = 0;
  std::vector<uint8_t> payload;  // the elementary-stream bytes
};

struct TsCheckOptions {
  // The recorder's samples carry rising times; equal stamps are a fault.
  bool ptsStrictlyIncreasing = true;
};

struct TsCheckReport {
  std::vector<std::string> errors;  // "packet N: what"
  size_t packets = 0;
  size_t tables = 0;  // PAT/PMT pairs
  std::vector<TsPes> video;
  std::vector<TsPes> audio;

  bool ok() const { return errors.empty(); }
  // The first errors, one a line, for test messages.
  std::string Summary(size_t maxLines = 20) const;
  // How far apart the two streams run in the file: walking the PES in file
  // order, the most (90 kHz) by which one comes behind the other stream's
  // latest time already written (video by its DTS, audio by its PTS). 0 in
  // a file written in time order; a gap in one stream does not count.
  uint64_t MaxStreamDrift() const;
};

constexpr uint32_t kTsPmtPid = 0x100;
constexpr uint32_t kTsAudioPid = 0x101;
constexpr uint32_t kTsVideoPid = 0x102;
constexpr uint64_t kTsPcrLead = 2400;
constexpr uint64_t kTsTableInterval = 36001;

TsCheckReport CheckTransportStream(const std::string& bytes, const TsCheckOptions& options = {});
// A file that cannot be read gives one error.
TsCheckReport CheckTransportStreamFile(const std::string& path, const TsCheckOptions& options = {});

// The section checksum, computed bit by bit (independent of any table).
uint32_t TsSectionCrc(const uint8_t* data, size_t size);

}  // namespace testsupport
