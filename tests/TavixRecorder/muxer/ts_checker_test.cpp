// The checker is what the muxer's output is judged by, so each fault it must
// catch is planted in a good stream here.
#include "tests/support/ts_checker.h"

#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "muxer/TsMuxer.h"
#include "ts_samples.h"

namespace {

using muxertest::Bytes;
using muxertest::MakeAdtsFrame;
using muxertest::MakeVideoSample;
using muxertest::Mux;
using testsupport::CheckTransportStream;

const std::vector<muxertest::Sample>& GoodSamples() {
  // Packets: 0 PAT, 1 PMT, 2-3 audio, 4-6 video, 7 audio, 8 video,
  // 9 PAT, 10 PMT, 11 audio, 12-13 video.
  static const std::vector<muxertest::Sample> samples = {
      {false, 0, MakeAdtsFrame(171)},   {true, 10, MakeVideoSample(400)},
      {false, 23, MakeAdtsFrame(100)},  {true, 50, MakeVideoSample(10)},
      {false, 500, MakeAdtsFrame(100)}, {true, 510, MakeVideoSample(200)}};
  return samples;
}

std::string GoodStream() { return Mux(GoodSamples()); }

// Each transport stream packet is 188 bytes, so a byte's place is the packet number times 188 plus
// the byte's place inside that packet.
uint8_t& At(std::string& stream, size_t packet, size_t byte) {
  return reinterpret_cast<uint8_t&>(stream[packet * 188 + byte]);
}

std::string PacketOf(const std::string& stream, size_t packet) {
  return stream.substr(packet * 188, 188);
}

void SetCounter(std::string& stream, size_t packet, int counter) {
  // Keeps the high four bits of header byte 3 and puts the continuity counter in the low four, so
  // the counter must be 0 to 15.
  At(stream, packet, 3) = static_cast<uint8_t>((At(stream, packet, 3) & 0xF0) | counter);
}

TEST(TsCheckerTest, AcceptsTheMuxersStreamAndGivesItsContent) {
  const auto report = CheckTransportStream(GoodStream());
  ASSERT_TRUE(report.ok()) << report.Summary();
  // The six samples fill 14 packets and split into three audio and three video PES, as the packet
  // map above shows.
  EXPECT_EQ(report.packets, 14u);
  EXPECT_EQ(report.tables, 2u);
  ASSERT_EQ(report.audio.size(), 3u);
  ASSERT_EQ(report.video.size(), 3u);
  EXPECT_EQ(report.audio[0].payload, GoodSamples()[0].bytes);
  EXPECT_EQ(report.video[0].payload, GoodSamples()[1].bytes);
  // Stamps are counted from the first sample at 90000, at 90 ticks per sample unit, so the video
  // sample at 10 gets 90000 + 10 × 90 = 90900.
  EXPECT_EQ(report.audio[0].pts, 90000u);
  EXPECT_EQ(report.video[0].pts, 90900u);
  // The PCR base on the first video packet is expected to sit 2400 ticks below that picture's PTS.
  EXPECT_EQ(report.video[0].pcrBase, 90900u - 2400);
  EXPECT_EQ(report.video[0].firstPacket, 4u);
}

struct FaultCase {
  const char* name;
  std::function<std::string()> make;
  const char* expected;  // a piece of one of the errors
};

// Lets gtest print a case by its name instead of dumping its bytes.
void PrintTo(const FaultCase& c, std::ostream* out) { *out << c.name; }

class TsCheckerFaultTest : public ::testing::TestWithParam<FaultCase> {};

TEST_P(TsCheckerFaultTest, IsReported) {
  const auto report = CheckTransportStream(GetParam().make());
  ASSERT_FALSE(report.ok());
  bool found = false;
  // A case passes if its piece appears in any error, not only the first, because one planted fault
  // may set off several checks.
  for (const auto& error : report.errors)
    found = found || error.find(GetParam().expected) != std::string::npos;
  EXPECT_TRUE(found) << "wanted \"" << GetParam().expected << "\" among\n" << report.Summary();
}

// Muxes a fresh good stream for each case, so a change planted in one case never reaches another.
std::string Planted(const std::function<void(std::string&)>& plant) {
  std::string stream = GoodStream();
  plant(stream);
  return stream;
}

INSTANTIATE_TEST_SUITE_P(
    Faults, TsCheckerFaultTest,
    ::testing::Values(
        FaultCase{"Empty", [] { return std::string(); }, "empty"},
        FaultCase{"BadSync", [] { return Planted([](std::string& s) { At(s, 3, 0) = 0x46; }); },
                  "sync byte"},
        FaultCase{"TrailingBytes", [] { return GoodStream() + std::string(10, '\0'); },
                  "after the last whole packet"},
        FaultCase{"PatCrc", [] { return Planted([](std::string& s) { At(s, 0, 18) ^= 1; }); },
                  "PAT CRC"},
        FaultCase{"PmtCrc", [] { return Planted([](std::string& s) { At(s, 10, 28) ^= 1; }); },
                  "PMT CRC"},
        FaultCase{"PmtStreamType",
                  [] { return Planted([](std::string& s) { At(s, 1, 22) = 0x11; }); },
                  "PMT byte 22"},
        FaultCase{"TableStuffing",
                  [] { return Planted([](std::string& s) { At(s, 0, 100) = 0x00; }); },
                  "PAT stuffing"},
        FaultCase{"ForeignPid", [] { return Planted([](std::string& s) { At(s, 7, 1) |= 0x1F; }); },
                  "unexpected PID"},
        FaultCase{"Scrambled", [] { return Planted([](std::string& s) { At(s, 5, 3) |= 0x80; }); },
                  "scrambled"},
        FaultCase{"CounterGap", [] { return Planted([](std::string& s) { SetCounter(s, 5, 7); }); },
                  "continuity_counter"},
        FaultCase{"PatCounterRepeated",
                  [] { return Planted([](std::string& s) { SetCounter(s, 9, 0); }); },
                  "continuity_counter 0 on PID 0x0"},
        FaultCase{"PmtFirst",
                  [] {
                    const std::string s = GoodStream();
                    // Swaps the first two packets, so the PMT comes before the PAT.
                    return PacketOf(s, 1) + PacketOf(s, 0) + s.substr(2 * 188);
                  },
                  "does not start with a PAT"},
        FaultCase{"PesBeforeTables", [] { return GoodStream().substr(2 * 188); },
                  "PES before the PAT and PMT"},
        FaultCase{"PatWithoutPmt",
                  [] {
                    const std::string s = GoodStream();
                    // Drops packet 1, the PMT, so the PAT is followed straight by PES.
                    return s.substr(0, 188) + s.substr(2 * 188);
                  },
                  "not followed by the PMT"},
        FaultCase{"TablesMissing",
                  [] {
                    const std::string s = GoodStream();
                    // Drops packets 9 and 10, the repeated PAT and PMT, so the tables do not come
                    // back when they should.
                    return s.substr(0, 9 * 188) + s.substr(11 * 188);
                  },
                  "tables missing"},
        FaultCase{"TablesTooEarly",
                  [] {
                    std::string s = GoodStream();
                    std::string extra = PacketOf(s, 0) + PacketOf(s, 1);
                    // The added pair takes counter 1 and the later pair moves up to 2, so the
                    // continuity counters stay in step and only the too-early repeat is left to
                    // report.
                    SetCounter(extra, 0, 1);
                    SetCounter(extra, 1, 1);
                    SetCounter(s, 9, 2);
                    SetCounter(s, 10, 2);
                    // Puts the extra pair just before packet 7, between the first tables and their
                    // planned repeat.
                    return s.substr(0, 7 * 188) + extra + s.substr(7 * 188);
                  },
                  "tables repeated"},
        FaultCase{"MissingPcr", [] { return Planted([](std::string& s) { At(s, 8, 5) = 0x40; }); },
                  "without random access flag and PCR"},
        FaultCase{"WrongPcr", [] { return Planted([](std::string& s) { At(s, 4, 9) ^= 0x01; }); },
                  "PCR base"},
        FaultCase{"DtsDiffers",
                  [] { return Planted([](std::string& s) { At(s, 4, 29) ^= 0x02; }); },
                  "DTS differs"},
        FaultCase{"MarkerBit", [] { return Planted([](std::string& s) { At(s, 4, 25) &= 0xFE; }); },
                  "marker bit"},
        FaultCase{"StreamId", [] { return Planted([](std::string& s) { At(s, 7, 77) = 0xC1; }); },
                  "stream_id"},
        FaultCase{"AudioLength", [] { return Planted([](std::string& s) { At(s, 7, 79) += 1; }); },
                  "declares length"},
        FaultCase{"AudioPesCut",
                  [] {
                    const std::string s = GoodStream();
                    // Drops packet 3, the second packet of the first audio PES, so that PES
                    // carries fewer bytes than its header declares.
                    return s.substr(0, 3 * 188) + s.substr(4 * 188);
                  },
                  "declares length"},
        FaultCase{"AdaptationStuffing",
                  [] { return Planted([](std::string& s) { At(s, 7, 40) = 0x00; }); },
                  "adaptation stuffing"},
        FaultCase{"PtsGoesBack",
                  [] {
                    // The second picture is stamped 40 units before the first: 90000 − 40 × 90 =
                    // 86400, which is the pair the expected error names.
                    return Mux({{true, 100, MakeVideoSample(50)}, {true, 60, MakeVideoSample(50)}});
                  },
                  "PTS 86400 after 90000"},
        FaultCase{"PtsRepeated",
                  [] {
                    // Two audio frames with the same time give the same PTS twice, which counts as
                    // a fault while stamps must rise strictly.
                    return Mux({{false, 100, MakeAdtsFrame(50)}, {false, 100, MakeAdtsFrame(50)}});
                  },
                  "PTS 90000 after 90000"},
        FaultCase{"TwoAdtsFramesInOnePes",
                  [] {
                    Bytes two = MakeAdtsFrame(100);
                    const Bytes second = MakeAdtsFrame(100);
                    two.insert(two.end(), second.begin(), second.end());
                    // One PES carries 200 bytes, but the ADTS header at its start covers only the
                    // first 100.
                    return Mux({{false, 0, two}});
                  },
                  "ADTS frame of 100 bytes in an audio PES of 200"},
        FaultCase{"NotAdts",
                  [] {
                    return Mux({{false, 0, Bytes(50, 0x11)}});
                  },
                  "ADTS header"},
        FaultCase{"VideoWithoutStartCode",
                  [] {
                    return Mux({{true, 0, Bytes(50, 0x11)}});
                  },
                  "start code"}),
    [](const auto& testInfo) { return std::string(testInfo.param.name); });

TEST(TsCheckerTest, EqualStampsPassWhenAllowed) {
  // Muxes the same stream as the PtsRepeated case; with the strict-increase check turned off, that
  // stream has to pass.
  const std::string stream =
      Mux({{false, 100, MakeAdtsFrame(50)}, {false, 100, MakeAdtsFrame(50)}});
  testsupport::TsCheckOptions options;
  options.ptsStrictlyIncreasing = false;
  const auto report = CheckTransportStream(stream, options);
  EXPECT_TRUE(report.ok()) << report.Summary();
}

// How far one stream comes behind the other in the file: a gap in one stream
// is no drift, a stream written late is.
TEST(TsCheckerTest, StreamDriftIsHowFarAStreamComesBehindTheOther) {
  struct Case {
    const char* name;
    std::vector<muxertest::Sample> samples;
    uint64_t drift;
  };
  // Drift is read from file order and not from the size of time gaps. In SoundAhead the sound at
  // 1200 is written before the picture at 100, so the picture comes 1100 units late: 1100 × 90 =
  // 99000 ticks. AGapInThePictures has a long gap, but every sample comes in time order, so its
  // drift is 0.
  const std::vector<Case> cases = {
      {"TimeOrder", GoodSamples(), 0},
      {"AGapInThePictures",
       {{true, 0, MakeVideoSample(10)}, {false, 10, MakeAdtsFrame(50)},
        {false, 900, MakeAdtsFrame(50)}, {true, 1000, MakeVideoSample(10)}},
       0},
      {"SoundAhead",
       {{false, 0, MakeAdtsFrame(50)}, {false, 1200, MakeAdtsFrame(50)},
        {true, 100, MakeVideoSample(10)}, {true, 1300, MakeVideoSample(10)},
        {false, 1223, MakeAdtsFrame(50)}},
       1100 * 90},
  };
  for (const Case& c : cases) {
    const auto report = CheckTransportStream(Mux(c.samples));
    EXPECT_EQ(report.MaxStreamDrift(), c.drift) << c.name;
  }
}

TEST(TsCheckerTest, UnreadableFileIsAnError) {
  const auto report = testsupport::CheckTransportStreamFile("/nonexistent/x.ts");
  // A file that cannot be read gives one error and no other findings.
  ASSERT_EQ(report.errors.size(), 1u);
}

}  // namespace
