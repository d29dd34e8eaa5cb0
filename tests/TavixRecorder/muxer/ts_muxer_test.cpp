/*
 * Unit tests pin down the transport stream muxer and the file readers beside it, mostly at byte
 * level. Each test builds a TsMuxer, feeds it samples made by the muxertest helpers, and then
 * either compares whole packets with hand-laid bytes or hands the output to the test checker,
 * which parses the packets back into PES payloads, stamps and counters. Parameter tables cover
 * three things: how a sample is cut into 188-byte packets, how millisecond times become 90 kHz
 * stamps on one shared line, and what ReadTsFileHead and ReadTsFileSeconds report for written,
 * cut, empty, missing and unreadable files. Failure tests pass allocators into the muxer's
 * constructor to force growth to fail.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "muxer/TsFileHead.h"
#include "muxer/TsMuxer.h"
#include "platform/log/logging.h"
#include "tests/support/child_process.h"
#include "tests/support/ts_checker.h"
#include "ts_samples.h"

namespace {

using muxertest::Bytes;
using muxertest::MakeAdtsFrame;
using muxertest::MakeVideoSample;
using muxertest::Mux;
using muxertest::PacketHeaders;
using muxertest::Sample;
using testsupport::CheckTransportStream;

// Copies the index-th 188-byte packet out of a muxed stream. Packet 0 starts at byte 0, so on a
// first write index 2 is the first packet after the PAT and the PMT.
Bytes Packet(const std::string& stream, size_t index) {
  const auto* p = reinterpret_cast<const uint8_t*>(stream.data()) + index * 188;
  return Bytes(p, p + 188);
}

// A whole packet: the given leading bytes, then 0xFF to the end.
Bytes Padded(Bytes head) {
  // 0xFF is the stuffing byte that fills the rest of a table packet after its section.
  head.resize(188, 0xFF);
  return head;
}

TEST(TsCrc32Test, CheckValueOfTheStandard) {
  const char* text = "123456789";
  // 0x0376E6E7 is the standard check value of the MPEG-2 CRC-32 over the nine ASCII digits. With
  // no input the function returns its all-ones starting value, because this CRC applies no final
  // inversion.
  EXPECT_EQ(TsCrc32(reinterpret_cast<const uint8_t*>(text), 9), 0x0376E6E7u);
  EXPECT_EQ(TsCrc32(nullptr, 0), 0xFFFFFFFFu);
}

TEST(TsCrc32Test, AgreesWithABitwiseComputation) {
  // A fixed seed gives the same random inputs on every run, so a mismatch can be reproduced. The
  // failing size is printed with it.
  std::mt19937 random(7);
  for (size_t size : {1u, 12u, 22u, 255u, 1000u}) {
    Bytes data(size);
    for (auto& byte : data) byte = static_cast<uint8_t>(random());
    EXPECT_EQ(TsCrc32(data.data(), size), testsupport::TsSectionCrc(data.data(), size)) << size;
  }
}

TEST(TsMuxerTablesTest, FirstWriteOpensWithGoldenPatAndPmt) {
  TsMuxer muxer;
  const Bytes frame = MakeAdtsFrame(100);
  // A muxer's first write always starts with the tables. So 100 bytes of audio give three packets:
  // PAT, PMT and one PES packet, since 100 bytes plus the 14-byte header fit in 184 payload bytes.
  const TsOutputBuffer& out = muxer.WriteAudio(frame.data(), 100, 1234);
  ASSERT_EQ(out.size, 3u * 188);
  const std::string stream(reinterpret_cast<const char*>(out.data), out.size);
  EXPECT_EQ(Packet(stream, 0),
            Padded({0x47, 0x40, 0x00, 0x10, 0x00, 0x00, 0xB0, 0x0D, 0x00, 0x01, 0xC1,
                    0x00, 0x00, 0x00, 0x01, 0xE1, 0x00, 0xE8, 0xF9, 0x5E, 0x7D}));
  EXPECT_EQ(Packet(stream, 1),
            Padded({0x47, 0x41, 0x00, 0x10, 0x00, 0x02, 0xB0, 0x17, 0x00, 0x01, 0xC1,
                    0x00, 0x00, 0xE1, 0x02, 0xF0, 0x00, 0x1B, 0xE1, 0x02, 0xF0, 0x00,
                    0x0F, 0xE1, 0x01, 0xF0, 0x00, 0x4D, 0x8E, 0xB1, 0xB2}));
}

TEST(TsMuxerTablesTest, RepeatedTablesCarryTheNextCounters) {
  TsMuxer muxer;
  const Bytes frame = MakeAdtsFrame(100);
  // Tables are due again only when more than 400 ms have passed since the last ones. Here 1401 −
  // 1000 = 401, so the second write repeats them.
  muxer.WriteAudio(frame.data(), 100, 1000);
  const TsOutputBuffer& out = muxer.WriteAudio(frame.data(), 100, 1401);
  const std::string stream(reinterpret_cast<const char*>(out.data), out.size);
  const auto headers = PacketHeaders(stream);
  // PAT, PMT and the one audio packet.
  ASSERT_EQ(headers.size(), 3u);
  EXPECT_EQ(headers[0].pid, 0u);
  // Counters run per PID, so the repeated PAT and PMT each carry 1 after the first write's 0.
  EXPECT_EQ(headers[0].counter, 1);
  EXPECT_EQ(headers[1].pid, 0x100u);
  EXPECT_EQ(headers[1].counter, 1);
  // The PAT's bytes are the first PAT's but for the counter.
  Bytes pat = Packet(stream, 0);
  // The counter sits in the low four bits of byte 3; the golden first PAT has 0x10 there.
  EXPECT_EQ(pat[3], 0x11);
}

TEST(TsMuxerGoldenTest, ShortVideoSampleWithPcrAndStuffing) {
  TsMuxer muxer;
  const Bytes sample = MakeVideoSample(10);
  // A first video write carries a PCR in its first packet, so a ten-byte sample leaves most of
  // that packet to adaptation-field stuffing.
  const TsOutputBuffer& out = muxer.WriteVideo(sample.data(), 10, 40);
  ASSERT_EQ(out.size, 3u * 188);
  const std::string stream(reinterpret_cast<const char*>(out.data), out.size);
  // Traced layout: 12 bytes of packet header and adaptation field, 147 stuffing bytes, a 19-byte
  // PES header with PTS and DTS, then the 10 sample bytes, making 12 + 147 + 19 + 10 = 188.
  Bytes want = {0x47, 0x41, 0x02, 0x30, 154, 0x50,
                // PCR base 87600 = 90000 - 2400, reserved bits, extension 0
                0x00, 0x00, 0xAB, 0x18, 0x7E, 0x00};
  want.resize(12 + 147, 0xFF);
  const Bytes pes = {0x00, 0x00, 0x01, 0xE0, 0x00, 0x00, 0x80,
                     0xC0, 0x0A, 0x31, 0x00, 0x05, 0xBF, 0x21,  // PTS 90000
                     0x11, 0x00, 0x05, 0xBF, 0x21};             // DTS 90000
  want.insert(want.end(), pes.begin(), pes.end());
  want.insert(want.end(), sample.begin(), sample.end());
  EXPECT_EQ(Packet(stream, 2), want);
}

TEST(TsMuxerGoldenTest, AudioPesHeaderCarriesLengthAndPtsOnly) {
  TsMuxer muxer;
  const Bytes frame = MakeAdtsFrame(300);
  const TsOutputBuffer& out = muxer.WriteAudio(frame.data(), 300, 0);
  const std::string stream(reinterpret_cast<const char*>(out.data), out.size);
  const Bytes first = Packet(stream, 2);
  // The 4 header bytes and the 14-byte PES header take 18 bytes, which leaves 170 for the frame;
  // the other 130 bytes go into the next packet.
  const Bytes want = {0x47, 0x41, 0x01, 0x10, 0x00, 0x00, 0x01, 0xC0, 0x01, 0x34,  // 308 = 300 + 8
                      0x80, 0x80, 0x05, 0x21, 0x00, 0x05, 0xBF, 0x21};
  EXPECT_EQ(Bytes(first.begin(), first.begin() + 18), want);
  EXPECT_EQ(Bytes(first.begin() + 18, first.end()), Bytes(frame.begin(), frame.begin() + 170));
}

// How one sample is cut into packets.
struct PacketizationCase {
  bool video;
  uint32_t size;
  size_t packets;             // of the PES, tables not counted
  int firstAdaptationLength;  // -1: no adaptation field
  int lastAdaptationLength;   // of the last packet when there are several
};

// Makes gtest name each generated case by its kind and size instead of dumping raw bytes.
void PrintTo(const PacketizationCase& c, std::ostream* out) {
  *out << (c.video ? "video " : "audio ") << c.size << " bytes";
}

class TsMuxerPacketizationTest : public ::testing::TestWithParam<PacketizationCase> {};

TEST_P(TsMuxerPacketizationTest, CutsTheSampleAsLaidDown) {
  const PacketizationCase c = GetParam();
  const Bytes sample = c.video ? MakeVideoSample(c.size) : MakeAdtsFrame(c.size);
  const std::string stream = Mux({{c.video, 500, sample}});
  // The stream must hold the two table packets plus exactly as many PES packets as the case
  // expects.
  ASSERT_EQ(stream.size(), (2 + c.packets) * 188);

  const auto headers = PacketHeaders(stream);
  const auto first = Packet(stream, 2);
  EXPECT_TRUE(headers[2].unitStart);
  if (c.firstAdaptationLength < 0) {
    EXPECT_EQ(headers[2].adaptationControl, 1);
  } else {
    EXPECT_EQ(headers[2].adaptationControl, 3);
    // first[4] is the adaptation field length byte that follows the 4-byte packet header.
    EXPECT_EQ(first[4], c.firstAdaptationLength);
  }
  if (c.packets > 1) {
    const auto last = Packet(stream, headers.size() - 1);
    EXPECT_FALSE(headers.back().unitStart);
    if (c.lastAdaptationLength < 0) {
      EXPECT_EQ(headers.back().adaptationControl, 1);
    } else {
      EXPECT_EQ(headers.back().adaptationControl, 3);
      EXPECT_EQ(last[4], c.lastAdaptationLength);
      if (c.lastAdaptationLength > 0) {
        // When the length is nonzero, byte 5 is the flags byte, and a field used only for stuffing
        // must have every flag clear.
        EXPECT_EQ(last[5], 0x00);
      }
    }
  }

  // The checker reassembles the PES from the packets, so the payload comparison proves that no
  // byte was lost or duplicated at the cuts.
  const auto report = CheckTransportStream(stream);
  EXPECT_TRUE(report.ok()) << report.Summary();
  const auto& pes = c.video ? report.video : report.audio;
  ASSERT_EQ(pes.size(), 1u);
  EXPECT_EQ(pes[0].payload, sample);
}

// Audio traced: 300 bytes put 170 in the first packet and 130 in the second, whose 54 spare bytes
// become a length byte plus 53 stuffing; 353 leaves one spare byte, a length of 0; 354 fills the
// packet exactly. Video: a PCR field of length 7 plus the 19-byte header leaves 157 bytes; 10
// bytes leave 147 spare, so the length is 7 + 147 = 154. For 100000 bytes the remaining 99843 need
// 543 more packets, the last holding 115 bytes with 69 spare, a length of 68.
INSTANTIATE_TEST_SUITE_P(
    Sizes, TsMuxerPacketizationTest,
    ::testing::Values(
        // audio: 170 bytes fill the first packet after the 14-byte header
        PacketizationCase{false, 7, 1, 162, -1}, PacketizationCase{false, 168, 1, 1, -1},
        PacketizationCase{false, 169, 1, 0, -1}, PacketizationCase{false, 170, 1, -1, -1},
        PacketizationCase{false, 171, 2, -1, 182}, PacketizationCase{false, 300, 2, -1, 53},
        PacketizationCase{false, 353, 2, -1, 0}, PacketizationCase{false, 354, 2, -1, -1},
        PacketizationCase{false, 8191, 45, -1, 74},
        // video: 157 bytes fill the first packet after PCR and 19-byte header
        PacketizationCase{true, 10, 1, 154, -1}, PacketizationCase{true, 156, 1, 8, -1},
        PacketizationCase{true, 157, 1, 7, -1}, PacketizationCase{true, 158, 2, 7, 182},
        PacketizationCase{true, 340, 2, 7, 0}, PacketizationCase{true, 341, 2, 7, -1},
        PacketizationCase{true, 342, 3, 7, 182}, PacketizationCase{true, 100000, 544, 7, 68}));

// Times in, stamps out: one time line for both streams.
struct TimeStep {
  bool video;
  uint32_t timeMs;
  // The expected PTS in 90 kHz ticks; the first sample on the line gets 90000.
  uint64_t pts;
  // True when this write's output must begin with the PAT, that is, when the tables were due.
  bool tables;
};
struct TimeCase {
  const char* name;
  std::vector<TimeStep> steps;
};

void PrintTo(const TimeCase& c, std::ostream* out) { *out << c.name; }

class TsMuxerTimeLineTest : public ::testing::TestWithParam<TimeCase> {};

TEST_P(TsMuxerTimeLineTest, StampsAndTables) {
  TsMuxer muxer;
  std::string stream;
  for (const TimeStep& step : GetParam().steps) {
    const Bytes sample = step.video ? MakeVideoSample(50) : MakeAdtsFrame(50);
    // One muxer serves all steps, so each step sees the time line and the table timer left by the
    // earlier ones.
    const std::string out = Mux(muxer, {{step.video, step.timeMs, sample}});
    const auto headers = PacketHeaders(out);
    ASSERT_FALSE(headers.empty());
    EXPECT_EQ(headers[0].pid == 0, step.tables) << "at " << step.timeMs << " ms";
    // The checker reads this step's packets together with everything written before, so counters
    // and stamps are judged against the earlier packets. The last PES of the step's kind is the
    // one this step wrote.
    const auto report = CheckTransportStream(stream + out);
    const auto& pes = step.video ? report.video : report.audio;
    ASSERT_FALSE(pes.empty());
    EXPECT_EQ(pes.back().pts, step.pts) << "at " << step.timeMs << " ms";
    if (step.video) {
      // Each picture's PCR sits 2400 ticks below its PTS, which is why the held stamp of 2400 in
      // the far-earlier case puts that PCR at 0.
      EXPECT_EQ(pes.back().pcrBase, step.pts - 2400);
    }
    stream += out;
  }
  const auto report = CheckTransportStream(stream);
  EXPECT_TRUE(report.ok()) << report.Summary();
}

// A stamp is 90000 plus 90 ticks per millisecond from the line's first time. So 523 ms after a
// start at 500 gives 90000 + 23 × 90 = 92070, and video at 450 gives 90000 − 50 × 90 = 85500. A
// time 4000 ms before the start would fall below zero and is held at 2400. From 0xFFFFFFF0 to 0x10
// the 32-bit clock moves forward 32 ms, which gives 92880.
INSTANTIATE_TEST_SUITE_P(
    Cases, TsMuxerTimeLineTest,
    ::testing::Values(
        TimeCase{"FirstSampleAtOneSecond", {{true, 5000, 90000, true}, {true, 5040, 93600, false}}},
        TimeCase{"TablesAfter400msAreNotDueAfter401msAre",
                 {{false, 3000, 90000, true},
                  {false, 3400, 126000, false},
                  {false, 3401, 126090, true}}},
        // A recording whose clock starts at 0 ms keeps its first time.
        TimeCase{"FirstTimeZeroIsARealTime",
                 {{false, 0, 90000, true},
                  {true, 0, 90000, false},
                  {false, 23, 92070, false},
                  {true, 40, 93600, false}}},
        // Video that arrives after audio with an earlier time goes before it
        // on the same line; what was written stays where it is.
        TimeCase{"EarlierVideoAfterAudio",
                 {{false, 500, 90000, true},
                  {false, 523, 92070, false},
                  {true, 450, 85500, true},
                  {false, 546, 94140, false},
                  {true, 490, 89100, false}}},
        TimeCase{"FarEarlierSampleHeldAtTheStartOfTheLine",
                 {{false, 5000, 90000, true}, {true, 1000, 2400, true}, {true, 5000, 90000, true}}},
        TimeCase{"ClockWrapIsNotARestart",
                 {{false, 0xFFFFFFF0u, 90000, true}, {false, 0x10u, 92880, false}}}),
    [](const auto& testInfo) { return std::string(testInfo.param.name); });

TEST(TsMuxerContinuityTest, CountersWrapPerPid) {
  TsMuxer muxer;
  std::vector<Sample> samples;
  // Ten seconds: tables every 500 ms, so every PID passes 15 at least once.
  for (uint32_t i = 0; i < 40; ++i) {
    samples.push_back({false, i * 250, MakeAdtsFrame(171)});        // two packets each
    samples.push_back({true, i * 250 + 10, MakeVideoSample(400)});  // three packets each
  }
  const std::string stream = Mux(muxer, samples);
  std::map<uint32_t, std::vector<int>> counters;
  for (const auto& header : PacketHeaders(stream)) counters[header.pid].push_back(header.counter);
  for (const auto& [pid, list] : counters) {
    for (size_t i = 0; i < list.size(); ++i) {
      // Each PID starts at 0 and counts up by one per packet, wrapping from 15 back to 0.
      EXPECT_EQ(list[i], static_cast<int>(i % 16)) << "PID " << pid << " packet " << i;
    }
  }
  // A 171-byte frame needs two packets and a 400-byte picture three (157 + 184 + 59 bytes), so 40
  // rounds give 80 and 120 packets. Tables come at 0, 500, …, 9500 ms, 20 times, because a write
  // 250 ms after the last tables is not yet past 400 ms.
  EXPECT_EQ(counters[0x101].size(), 80u);
  EXPECT_EQ(counters[0x102].size(), 120u);
  EXPECT_EQ(counters[0].size(), 20u);
  EXPECT_EQ(counters[0x100].size(), 20u);
  const auto report = CheckTransportStream(stream);
  EXPECT_TRUE(report.ok()) << report.Summary();
}

TEST(TsMuxerWriteTest, ZeroBytesWriteTheTablesWhenDueAndNoPes) {
  TsMuxer muxer;
  // The first call writes the tables even with no sample, which is two packets. 100 ms later the
  // tables are not due, so the second call writes nothing. Neither call counts as a failure.
  EXPECT_EQ(muxer.WriteVideo(nullptr, 0, 100).size, 2u * 188);
  EXPECT_FALSE(muxer.LastWriteFailed());
  EXPECT_EQ(muxer.WriteAudio(nullptr, 0, 200).size, 0u);
  EXPECT_FALSE(muxer.LastWriteFailed());
}

TEST(TsMuxerWriteTest, EachCallReturnsOnlyItsOwnBytes) {
  TsMuxer muxer;
  const Bytes frame = MakeAdtsFrame(100);
  EXPECT_EQ(muxer.WriteAudio(frame.data(), 100, 10).size, 3u * 188);
  // 23 ms later the tables are not due, so only the one PES packet comes back, without the earlier
  // call's bytes.
  EXPECT_EQ(muxer.WriteAudio(frame.data(), 100, 33).size, 188u);
}

TEST(TsMuxerWriteTest, LargeSampleGrowsTheBufferWhichStays) {
  TsMuxer muxer;
  const Bytes big = MakeVideoSample(3 * 1024 * 1024);
  const TsOutputBuffer& out = muxer.WriteVideo(big.data(), static_cast<uint32_t>(big.size()), 0);
  // Two table packets, the first PES packet with 157 sample bytes, then the rest in 184-byte
  // packets; adding 183 rounds the division up.
  const uint32_t packets = 2 + 1 + (static_cast<uint32_t>(big.size()) - 157 + 183) / 184;
  EXPECT_EQ(out.size, packets * 188);
  EXPECT_GE(out.capacity, out.size);
  // The buffer grows in whole kGrowthStep steps, so it ends less than one step above what was
  // needed.
  EXPECT_LT(out.capacity, out.size + TsMuxer::kGrowthStep);
  const std::string stream(reinterpret_cast<const char*>(out.data), out.size);
  const auto report = CheckTransportStream(stream);
  ASSERT_TRUE(report.ok()) << report.Summary();
  EXPECT_EQ(report.video.at(0).payload, big);

  const uint32_t grown = out.capacity;
  const Bytes small = MakeVideoSample(500);
  // The grown capacity is kept for later writes and not shrunk.
  EXPECT_EQ(muxer.WriteVideo(small.data(), 500, 40).capacity, grown);
}

// Storage that refuses to grow past the first megabyte.
void* LimitedRealloc(void* storage, size_t bytes) {
  return bytes > TsMuxer::kInitialCapacity ? nullptr : std::realloc(storage, bytes);
}
// Refuses every allocation, the first one included.
void* NoStorage(void*, size_t) { return nullptr; }

TEST(TsMuxerFailureTest, FailedGrowthDropsTheSampleAndKeepsTheStreamWhole) {
  TsMuxer muxer(&LimitedRealloc);
  const Bytes small = MakeVideoSample(500);
  const Bytes big = MakeVideoSample(2 * 1024 * 1024);
  std::string stream;
  auto append = [&stream](const TsOutputBuffer& out) {
    stream.append(reinterpret_cast<const char*>(out.data), out.size);
  };

  // The 2 MiB picture needs more room than LimitedRealloc allows, so the write returns nothing and
  // reports failure. The next small write succeeds and clears that report.
  EXPECT_EQ(muxer.WriteVideo(big.data(), static_cast<uint32_t>(big.size()), 100).size, 0u);
  EXPECT_TRUE(muxer.LastWriteFailed());
  append(muxer.WriteVideo(small.data(), 500, 140));
  EXPECT_FALSE(muxer.LastWriteFailed());
  EXPECT_EQ(muxer.WriteVideo(big.data(), static_cast<uint32_t>(big.size()), 180).size, 0u);
  EXPECT_TRUE(muxer.LastWriteFailed());
  append(muxer.WriteVideo(small.data(), 500, 220));

  const auto report = CheckTransportStream(stream);
  EXPECT_TRUE(report.ok()) << report.Summary();
  ASSERT_EQ(report.video.size(), 2u);
  // The dropped sample did not start the time line.
  EXPECT_EQ(report.video[0].pts, 90000u);
  // 220 − 140 = 80 ms after the first picture that was written.
  EXPECT_EQ(report.video[1].pts, 90000u + 80 * 90);
}

size_t CountOf(const std::string& text, const std::string& piece) {
  size_t count = 0;
  // Each new search starts one past the last match, so overlapping occurrences are counted too.
  for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) {
    ++count;
  }
  return count;
}

TEST(TsMuxerFailureTest, FailuresAreLoggedAsErrorsOncePerRun) {
  testsupport::TempFolder folder;
  // The logger writes into the temporary folder so that the test can read back what TsMuxer
  // logged.
  ASSERT_EQ(InitLogger("ts_muxer_test", folder.path(), 1024, 10), 0);
  {
    TsMuxer muxer(&LimitedRealloc);
    const Bytes small = MakeVideoSample(500);
    const Bytes big = MakeVideoSample(2 * 1024 * 1024);
    const auto bigSize = static_cast<uint32_t>(big.size());
    muxer.WriteVideo(big.data(), bigSize, 0);
    muxer.WriteVideo(big.data(), bigSize, 40);  // the same run of failures
    muxer.WriteVideo(small.data(), 500, 80);
    muxer.WriteVideo(big.data(), bigSize, 120);  // a new run
  }
  // The file is read before the logger shuts down, from the path the logger is writing to.
  const std::string log = testsupport::ReadFile(platform::log::CurrentLogFile());
  platform::log::ShutdownLogger();
  // 2097152 is the size of the 2 MiB sample. Three writes fail, but they form two runs of
  // failures, so there are two messages.
  EXPECT_EQ(CountOf(log, "ts muxer: no room for a sample of 2097152 bytes; sample dropped."), 2u)
      << log;
  EXPECT_EQ(CountOf(log, " E TsMuxer.cpp"), 2u) << log;  // error records
}

TEST(TsMuxerFailureTest, NoStorageAtAllFailsEveryWrite) {
  TsMuxer muxer(&NoStorage);
  const Bytes frame = MakeAdtsFrame(100);
  // With no storage even the first write fails, and no bytes at all are returned.
  EXPECT_EQ(muxer.WriteAudio(frame.data(), 100, 0).size, 0u);
  EXPECT_TRUE(muxer.LastWriteFailed());
  EXPECT_EQ(muxer.WriteAudio(frame.data(), 100, 23).size, 0u);
  EXPECT_TRUE(muxer.LastWriteFailed());
}

TEST(TsMuxerFailureTest, RefusesSamplesItCannotDescribe) {
  TsMuxer muxer;
  const Bytes frame = MakeAdtsFrame(100);
  // A size whose packets would not fit the 32-bit output size; the data is
  // never read.
  EXPECT_EQ(muxer.WriteVideo(frame.data(), 0xFFFFFFFFu, 0).size, 0u);
  EXPECT_TRUE(muxer.LastWriteFailed());
  // A null pointer with a nonzero size is refused as well.
  EXPECT_EQ(muxer.WriteAudio(nullptr, 100, 0).size, 0u);
  EXPECT_TRUE(muxer.LastWriteFailed());
  // The muxer goes on as if nothing had been offered.
  const TsOutputBuffer& out = muxer.WriteAudio(frame.data(), 100, 0);
  EXPECT_FALSE(muxer.LastWriteFailed());
  // Nothing from the refused calls stays in the muxer: this write is handled as the first one,
  // with tables and counters starting from 0.
  EXPECT_EQ(out.size, 3u * 188);
  EXPECT_EQ(out.data[3], 0x10);  // the PAT's first counter
}

// How the test prepares the path: nothing there, a directory in its place, or a file holding the
// case's bytes.
enum class HeadFile { Missing, Folder, Written };

struct FileHeadCase {
  const char* name;
  HeadFile kind;
  // Produces the file's contents; null when no file is written.
  std::string (*bytes)();
  TsFileHead head;
};

void PrintTo(const FileHeadCase& c, std::ostream* os) { *os << c.name; }

// A fresh muxer's first write: the two table packets and one audio PES packet.
std::string MuxedAudioPackets() {
  TsMuxer muxer;
  const Bytes frame = MakeAdtsFrame(100);
  const TsOutputBuffer& out = muxer.WriteAudio(frame.data(), 100, 10);
  return std::string(reinterpret_cast<const char*>(out.data), out.size);
}

class TsFileHeadTest : public ::testing::TestWithParam<FileHeadCase> {};

// What the start of a recording's file says: a stream, no stream (nothing a
// start could ever offer), or nothing at all, because it cannot be read.
TEST_P(TsFileHeadTest, TellsAStreamFromNoneAndFromAFileThatCannotBeRead) {
  const FileHeadCase& c = GetParam();
  testsupport::TempFolder folder;
  const std::string path = folder.path() + "/TavixRecorder_2024-03-02_09-05-03.ts";
  // A directory at the file's path makes reading fail even though the path exists.
  if (c.kind == HeadFile::Folder) std::filesystem::create_directory(path);
  if (c.kind == HeadFile::Written) std::ofstream(path, std::ios::binary) << c.bytes();

  EXPECT_EQ(ReadTsFileHead(path), c.head);
  // CouldBeTransportStream is the yes-or-no form: true only for Stream, false for both NoStream
  // and Unreadable.
  EXPECT_EQ(CouldBeTransportStream(path), c.head == TsFileHead::Stream);
}

INSTANTIATE_TEST_SUITE_P(
    Files, TsFileHeadTest,
    ::testing::Values(
        FileHeadCase{"ThreePackets", HeadFile::Written, MuxedAudioPackets, TsFileHead::Stream},
        FileHeadCase{"CutInsideTheFirstPackets", HeadFile::Written,
                     [] { return MuxedAudioPackets().substr(0, 2 * 188 + 100); },
                     TsFileHead::NoStream},
        FileHeadCase{"Empty", HeadFile::Written, [] { return std::string(); },
                     TsFileHead::NoStream},
        FileHeadCase{"NotAStream", HeadFile::Written, [] { return std::string(3 * 188, 'x'); },
                     TsFileHead::NoStream},
        FileHeadCase{"Missing", HeadFile::Missing, nullptr, TsFileHead::Unreadable},
        // Reading fails as on a drive whose device fails.
        FileHeadCase{"ReadFails", HeadFile::Folder, nullptr, TsFileHead::Unreadable}),
    [](const ::testing::TestParamInfo<FileHeadCase>& param) { return param.param.name; });

}  // namespace

namespace {

// A recording's time line: sound every 23 ms and a picture every 40 ms from
// 0 to lastMs, then, when asked, one large picture 40 ms later.
std::string RecordingOf(std::uint32_t lastMs, std::size_t lastPictureBytes = 0) {
  std::vector<Sample> samples;
  for (std::uint32_t ms = 0; ms <= lastMs; ++ms) {
    // At multiples of 920 ms both kinds fall on the same millisecond, and the audio sample is
    // pushed first.
    if (ms % 23 == 0) samples.push_back({false, ms, MakeAdtsFrame(300)});
    if (ms % 40 == 0) samples.push_back({true, ms, MakeVideoSample(2000)});
  }
  if (lastPictureBytes > 0) {
    samples.push_back({true, lastMs + 40, MakeVideoSample(lastPictureBytes)});
  }
  return Mux(samples);
}

struct FileSecondsCase {
  const char* name;
  std::string (*bytes)();  // null: no file
  std::optional<double> seconds;
};

void PrintTo(const FileSecondsCase& c, std::ostream* os) { *os << c.name; }

class TsFileSecondsTest : public ::testing::TestWithParam<FileSecondsCase> {};

// How long a recording's file is, from the time stamps at its two ends: a
// picture of a megabyte at its end (a key frame of a busy screen) leaves
// the last stamps far from the end, and a file cut inside its last packet
// is read up to it.
TEST_P(TsFileSecondsTest, IsReadFromTheTimeStampsAtItsEnds) {
  const FileSecondsCase& c = GetParam();
  testsupport::TempFolder folder;
  const std::string path = folder.path() + "/TavixRecorder_2024-03-02_09-05-03.ts";
  // With no bytes function no file is created, which is the Missing case.
  if (c.bytes != nullptr) std::ofstream(path, std::ios::binary) << c.bytes();

  const std::optional<double> seconds = ReadTsFileSeconds(path);
  // A result must be present exactly when the case expects one, and the values must agree to
  // within a millisecond.
  ASSERT_EQ(seconds.has_value(), c.seconds.has_value());
  if (seconds) {
    EXPECT_NEAR(*seconds, *c.seconds, 0.001);
  }
}

// TenSeconds has pictures from 0 to 10000 ms, and its last audio frame is at 9982 ms. The megabyte
// picture at 5040 ms sets the end at 5.04 even though its stamps lie far from the file's end.
// Cutting 100 bytes still leaves the last stamps readable, so the length stays 3.0.
INSTANTIATE_TEST_SUITE_P(
    Files, TsFileSecondsTest,
    ::testing::Values(
        FileSecondsCase{"TenSeconds", [] { return RecordingOf(10000); }, 10.0},
        FileSecondsCase{"AMegabytePictureAtTheEnd",
                        [] { return RecordingOf(5000, 1024 * 1024); }, 5.04},
        FileSecondsCase{"CutInsideTheLastPacket",
                        [] {
                          const std::string whole = RecordingOf(3000);
                          return whole.substr(0, whole.size() - 100);
                        },
                        3.0},
        FileSecondsCase{"NoTimeStamps", [] { return std::string(10 * 188, '\x47'); },
                        std::nullopt},
        FileSecondsCase{"Empty", [] { return std::string(); }, std::nullopt},
        FileSecondsCase{"Missing", nullptr, std::nullopt}),
    [](const ::testing::TestParamInfo<FileSecondsCase>& param) { return param.param.name; });

}  // namespace
