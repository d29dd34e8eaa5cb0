/*
 * Checks a transport stream in one pass over its 188-byte packets: CheckTransportStream hands the
 * bytes to a Checker, whose Run feeds each packet to CheckPacket and then settles whatever is
 * still open. CheckPacket checks the header and the continuity, compares PAT and PMT packets with
 * fixed layouts and their CRC, and gathers audio and video payloads per PID in OpenPes slots.
 * StartPes parses each PES header, and FinishPes checks the gathered payload and moves it into the
 * report. Errors pile up as text in the report, capped in number, and checking goes on after them;
 * MaxStreamDrift later compares the two streams' time stamps in file order.
 */
#include "tests/support/ts_checker.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>

namespace testsupport {

namespace {

constexpr size_t kPacket = 188;
constexpr uint32_t kPatPid = 0;
// PTS and PCR base values are 33-bit, so arithmetic on them is taken modulo 2^33 with this mask.
constexpr uint64_t kMask33 = (uint64_t{1} << 33) - 1;
// Keeps the report bounded when a damaged stream gives an error on every packet; Error drops later
// ones without a trace.
constexpr size_t kMaxErrors = 1000;

std::string Hex(uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%X", value);
  return text;
}

// The elementary stream a PES is being gathered for.
struct OpenPes {
  bool open = false;
  bool closed = false;  // a stuffed packet ended it; nothing may follow
  // PES_packet_length from the start header; FinishPes compares it only for audio and only when it
  // is not 0.
  uint32_t declaredLength = 0;
  TsPes pes;
};

class Checker {
 public:
  Checker(const std::string& bytes, const TsCheckOptions& options, TsCheckReport& report)
      : bytes_(bytes), options_(options), report_(report) {}

  void Run() {
    if (bytes_.empty()) {
      Error(0, "the stream is empty");
      return;
    }
    // A trailing partial packet is reported at the index where it would start, and the whole
    // packets before it are still checked.
    if (bytes_.size() % kPacket != 0) {
      Error(bytes_.size() / kPacket,
            std::to_string(bytes_.size() % kPacket) + " bytes after the last whole packet");
    }
    const size_t count = bytes_.size() / kPacket;
    for (size_t i = 0; i < count; ++i) {
      CheckPacket(i, reinterpret_cast<const uint8_t*>(bytes_.data()) + i * kPacket);
    }
    report_.packets = count;
    // The packet count stands in as the position for faults found at the end, and every open PES
    // is finished, so a PES cut off by the end is still checked and reported.
    if (patWaitingForPmt_) Error(count, "the stream ends between a PAT and its PMT");
    for (auto& [pid, open] : open_) FinishPes(count, open);
  }

 private:
  void Error(size_t packet, const std::string& what) {
    if (report_.errors.size() < kMaxErrors) {
      report_.errors.push_back("packet " + std::to_string(packet) + ": " + what);
    }
  }

  void CheckPacket(size_t index, const uint8_t* p) {
    if (p[0] != 0x47) {
      Error(index, "sync byte " + Hex(p[0]));
      return;
    }
    if (p[1] & 0x80) Error(index, "transport_error_indicator set");
    if (p[1] & 0x20) Error(index, "transport_priority set");
    const bool unitStart = (p[1] & 0x40) != 0;
    // The 13-bit PID is the low five bits of byte 1 and all of byte 2: bytes 0x41 0x02 give PID
    // 0x102 with unitStart set.
    const uint32_t pid = ((p[1] & 0x1Fu) << 8) | p[2];
    if ((p[3] >> 6) != 0) Error(index, "scrambled");
    // adaptation_field_control 1 is payload only and 3 is an adaptation field then payload; 0 and
    // 2 are rejected below.
    const int control = (p[3] >> 4) & 0x03;
    const int counter = p[3] & 0x0F;

    // An unknown PID ends the packet's check before any continuity or PES state is touched.
    if (pid != kPatPid && pid != kTsPmtPid && pid != kTsAudioPid && pid != kTsVideoPid) {
      Error(index, "unexpected PID " + Hex(pid));
      return;
    }
    if (index == 0 && pid != kPatPid) Error(index, "the stream does not start with a PAT");
    // The flag is cleared so one broken PAT/PMT pair gives one error.
    if (patWaitingForPmt_ && pid != kTsPmtPid) {
      Error(index, "the PAT is not followed by the PMT");
      patWaitingForPmt_ = false;
    }
    // Continuity is counted before the control check, so a packet rejected below still advances
    // its PID's counter.
    CheckContinuity(index, pid, counter);
    if (control != 1 && control != 3) {
      Error(index, "adaptation_field_control " + std::to_string(control));
      return;
    }

    size_t payloadStart = 4;
    AdaptationField field;
    if (control == 3) {
      if (!ParseAdaptationField(index, p, field)) return;
      // The field is its length byte at offset 4 plus field.length bytes, so the payload begins at
      // 5 + length; a length of 183 leaves none and is caught below.
      payloadStart = 5 + field.length;
    }
    if (payloadStart >= kPacket) {
      Error(index, "packet without payload");
      return;
    }

    // Table layouts are compared at fixed offsets from byte 4, so each table is expected whole in
    // one packet, after a zero pointer field.
    if (pid == kPatPid || pid == kTsPmtPid) {
      if (control != 1) Error(index, "table packet with an adaptation field");
      if (!unitStart) Error(index, "table packet without payload_unit_start_indicator");
      if (pid == kPatPid) {
        if (patWaitingForPmt_) Error(index, "PAT repeated without its PMT");
        CheckPat(index, p);
        patWaitingForPmt_ = true;
      } else {
        if (!patWaitingForPmt_) Error(index, "PMT without a PAT right before it");
        CheckPmt(index, p);
        patWaitingForPmt_ = false;
        // Tells the next PES start to take its PTS as the time of this table pair (see
        // CheckTimeLine).
        tablesPending_ = true;
        ++report_.tables;
      }
      return;
    }

    // operator[] makes a closed slot for a PID seen first, so Run's final loop reaches every PES
    // PID seen.
    OpenPes& open = open_[pid];
    if (unitStart) {
      // The previous PES of this PID is finished first, so it is checked with its payload complete
      // before the slot is reused.
      FinishPes(index, open);
      StartPes(index, pid, p, payloadStart, control, field, open);
      return;
    }
    if (!open.open) {
      Error(index, "PES data without a PES start");
      return;
    }
    if (open.closed) Error(index, "PES data after a stuffed packet");
    // An adaptation field on a continuation packet is taken as stuffing that ends the PES: any
    // later continuation on the PID is reported until the next unit start.
    if (control == 3) {
      if (field.length > 0 && field.flags != 0x00)
        Error(index, "continuation with adaptation flags " + Hex(field.flags));
      open.closed = true;
    }
    // Payload is appended even after an error above, so FinishPes still sees the bytes.
    open.pes.payload.insert(open.pes.payload.end(), p + payloadStart, p + kPacket);
  }

  void CheckContinuity(size_t index, uint32_t pid, int counter) {
    auto found = lastCounter_.find(pid);
    // The first packet of a PID must carry counter 0 and each later one one more, modulo 16 (15 is
    // followed by 0).
    const int expected = found == lastCounter_.end() ? 0 : (found->second + 1) % 16;
    if (counter != expected) {
      Error(index, "continuity_counter " + std::to_string(counter) + " on PID " + Hex(pid) +
                       ", expected " + std::to_string(expected));
    }
    // The counter seen is stored, not the one expected, so a single gap gives one error rather
    // than one per following packet.
    lastCounter_[pid] = counter;
  }

  struct AdaptationField {
    size_t length = 0;
    uint8_t flags = 0;
    bool hasPcr = false;
    uint64_t pcrBase = 0;
  };

  bool ParseAdaptationField(size_t index, const uint8_t* p, AdaptationField& field) {
    field.length = p[4];
    if (field.length > 183) {
      Error(index, "adaptation_field_length " + std::to_string(field.length));
      return false;
    }
    // A length of 0 is a field of only its length byte: no flags and no PCR.
    if (field.length == 0) return true;
    field.flags = p[5];
    size_t used = 1;
    // Only the random-access (0x40) and PCR (0x10) flags may be set; other bits are reported, but
    // parsing goes on.
    if (field.flags & ~0x50u & 0xFF) Error(index, "adaptation flags " + Hex(field.flags));
    if (field.flags & 0x10) {
      // The PCR takes six bytes after the flags byte, so the field must be at least 7 long.
      if (field.length < 7) {
        Error(index, "PCR flag in a too short adaptation field");
        return false;
      }
      const uint8_t* c = p + 6;
      field.hasPcr = true;
      // The 33-bit base is the first four PCR bytes and the top bit of the fifth; six reserved
      // bits and the 9-bit extension follow.
      field.pcrBase = (uint64_t{c[0]} << 25) | (uint64_t{c[1]} << 17) | (uint64_t{c[2]} << 9) |
                      (uint64_t{c[3]} << 1) | (c[4] >> 7);
      if ((c[4] & 0x7E) != 0x7E) Error(index, "PCR reserved bits not set");
      if ((c[4] & 0x01) != 0 || c[5] != 0) Error(index, "PCR extension not 0");
      used += 6;
    }
    // Bytes after the flags and PCR up to the field's end must be 0xFF; only the first wrong one
    // is reported.
    for (size_t i = 5 + used; i < 5 + field.length; ++i) {
      if (p[i] != 0xFF) {
        Error(index, "adaptation stuffing byte " + Hex(p[i]) + " at " + std::to_string(i));
        break;
      }
    }
    return true;
  }

  void CheckSectionEnd(size_t index, const uint8_t* p, size_t crcAt, const char* table) {
    const uint32_t stored = (uint32_t{p[crcAt]} << 24) | (uint32_t{p[crcAt + 1]} << 16) |
                            (uint32_t{p[crcAt + 2]} << 8) | p[crcAt + 3];
    // The CRC covers the section from table_id at byte 5 (after the pointer field) up to the CRC
    // itself: 12 bytes for the PAT, whose CRC is at 17, and 22 for the PMT, whose CRC is at 27.
    const uint32_t computed = TsSectionCrc(p + 5, crcAt - 5);
    if (stored != computed) {
      Error(index, std::string(table) + " CRC " + Hex(stored) + ", computed " + Hex(computed));
    }
    for (size_t i = crcAt + 4; i < kPacket; ++i) {
      if (p[i] != 0xFF) {
        Error(index,
              std::string(table) + " stuffing byte " + Hex(p[i]) + " at " + std::to_string(i));
        break;
      }
    }
  }

  void ExpectBytes(size_t index, const uint8_t* p, size_t from, const std::vector<uint8_t>& want,
                   const char* table) {
    // Only the first differing byte is reported, by its offset in the packet.
    for (size_t i = 0; i < want.size(); ++i) {
      if (p[from + i] != want[i]) {
        Error(index, std::string(table) + " byte " + std::to_string(from + i) + " is " +
                         Hex(p[from + i]) + ", expected " + Hex(want[i]));
        return;
      }
    }
  }

  void CheckPat(size_t index, const uint8_t* p) {
    // pointer, table_id, section_length 13, stream id 1, version 0 current,
    // sections 0/0, program 1 on PMT PID 0x100.
    ExpectBytes(index, p, 4,
                {0x00, 0x00, 0xB0, 0x0D, 0x00, 0x01, 0xC1, 0x00, 0x00, 0x00, 0x01, 0xE1, 0x00},
                "PAT");
    CheckSectionEnd(index, p, 17, "PAT");
  }

  void CheckPmt(size_t index, const uint8_t* p) {
    // Program 1, PCR on the video PID, H.264 on 0x102 and ADTS AAC on 0x101.
    ExpectBytes(index, p, 4,
                {0x00, 0x02, 0xB0, 0x17, 0x00, 0x01, 0xC1, 0x00, 0x00, 0xE1, 0x02, 0xF0,
                 0x00, 0x1B, 0xE1, 0x02, 0xF0, 0x00, 0x0F, 0xE1, 0x01, 0xF0, 0x00},
                "PMT");
    CheckSectionEnd(index, p, 27, "PMT");
  }

  // A 5-byte PES time stamp is a 4-bit prefix and then 3, 15 and 15 bits of the 33-bit value, each
  // group followed by a marker bit that must be 1.
  bool ReadTimestamp(size_t index, const uint8_t* t, uint8_t prefix, const char* name,
                     uint64_t& value) {
    if ((t[0] >> 4) != prefix) {
      Error(index, std::string(name) + " prefix " + Hex(t[0] >> 4u));
      return false;
    }
    if ((t[0] & 1) == 0 || (t[2] & 1) == 0 || (t[4] & 1) == 0) {
      Error(index, std::string(name) + " marker bit missing");
      return false;
    }
    // e.g. the bytes 21 00 05 BF 21 read as prefix 2 and value 2 << 15 + 191 << 7 + 16 = 90000.
    value = (uint64_t{(t[0] >> 1) & 0x07u} << 30) | (uint64_t{t[1]} << 22) |
            (uint64_t{t[2]} >> 1 << 15) | (uint64_t{t[3]} << 7) | (t[4] >> 1);
    return true;
  }

  void StartPes(size_t index, uint32_t pid, const uint8_t* p, size_t payloadStart, int control,
                const AdaptationField& field, OpenPes& open) {
    // The slot is reset before any check, so a start that fails below leaves it closed, and the
    // PID's continuation packets are then reported as data without a start.
    open = OpenPes{};
    const bool video = pid == kTsVideoPid;
    // 9 fixed header bytes plus a PTS (audio, 14) or a PTS and a DTS (video, 19); the header must
    // lie wholly in the starting packet.
    const size_t headerSize = video ? 19 : 14;
    if (kPacket - payloadStart < headerSize) {
      Error(index, "PES header split across packets");
      return;
    }
    const uint8_t* h = p + payloadStart;
    if (h[0] != 0 || h[1] != 0 || h[2] != 1) {
      Error(index, "no PES start code");
      return;
    }
    if (h[3] != (video ? 0xE0 : 0xC0)) Error(index, "stream_id " + Hex(h[3]));
    const uint32_t length = (uint32_t{h[4]} << 8) | h[5];
    if (video && length != 0) Error(index, "video PES_packet_length " + std::to_string(length));
    if (!video && length == 0) Error(index, "audio PES without PES_packet_length");
    if (h[6] != 0x80) Error(index, "PES flags " + Hex(h[6]));
    if (h[7] != (video ? 0xC0 : 0x80)) Error(index, "PTS_DTS flags " + Hex(h[7]));
    if (h[8] != (video ? 0x0A : 0x05)) Error(index, "PES_header_data_length " + Hex(h[8]));

    TsPes& pes = open.pes;
    pes.pid = pid;
    pes.firstPacket = index;
    // Without a readable PTS the PES is not opened, and none of its payload is gathered.
    if (!ReadTimestamp(index, h + 9, video ? 0x3 : 0x2, "PTS", pes.pts)) return;
    if (video) {
      pes.hasDts = ReadTimestamp(index, h + 14, 0x1, "DTS", pes.dts);
      if (pes.hasDts && pes.dts != pes.pts) Error(index, "DTS differs from PTS");
    }
    open.open = true;
    open.declaredLength = length;

    // The adaptation field: a PCR 2400 ticks ahead on every video start, never
    // one on audio; stuffing only when the whole PES fits in this packet.
    pes.hasPcr = field.hasPcr;
    pes.pcrBase = field.pcrBase;
    if (video) {
      if (control != 3 || field.flags != 0x50 || !field.hasPcr) {
        Error(index, "video PES start without random access flag and PCR");
      } else if (field.pcrBase != ((pes.pts - kTsPcrLead) & kMask33)) {
        Error(index,
              "PCR base " + std::to_string(field.pcrBase) + " for PTS " + std::to_string(pes.pts));
      }
      // A video field longer than the 7 bytes of flags and PCR holds stuffing, so the PES may not
      // continue into another packet.
      if (control == 3 && field.length > 7) open.closed = true;
    } else {
      if (field.hasPcr) Error(index, "PCR on the audio PID");
      if (control == 3) {
        if (field.length > 0 && field.flags != 0x00)
          Error(index, "audio adaptation flags " + Hex(field.flags));
        open.closed = true;
      }
    }

    CheckTimeLine(index, pid, pes.pts);
    pes.payload.assign(h + headerSize, p + kPacket);
  }

  void CheckTimeLine(size_t index, uint32_t pid, uint64_t pts) {
    // Tables are timed by the PTS of the first PES after them, on either PID. With the interval
    // 36001 and tables at PTS 0, new tables first followed by PTS 36000 are too early, while a PES
    // at 36001 with no new tables before it finds them missing.
    if (report_.tables == 0) {
      Error(index, "PES before the PAT and PMT");
    } else if (tablesPending_) {
      if (haveTableTime_ && pts - lastTableTime_ < kTsTableInterval) {
        Error(index, "tables repeated " + std::to_string(pts - lastTableTime_) +
                         " ticks after the last ones");
      }
      lastTableTime_ = pts;
      haveTableTime_ = true;
      tablesPending_ = false;
    } else if (haveTableTime_ && pts - lastTableTime_ >= kTsTableInterval) {
      Error(index, "tables missing before a PES " + std::to_string(pts - lastTableTime_) +
                       " ticks after the last ones");
    }

    auto last = lastPts_.find(pid);
    if (last != lastPts_.end()) {
      // The option decides whether an equal PTS on one PID is a fault.
      const bool rising = options_.ptsStrictlyIncreasing ? pts > last->second : pts >= last->second;
      if (!rising) {
        Error(index, "PTS " + std::to_string(pts) + " after " + std::to_string(last->second) +
                         " on PID " + Hex(pid));
      }
    }
    // The PTS is stored even when it went back, so each drop is reported once.
    lastPts_[pid] = pts;
  }

  void FinishPes(size_t index, OpenPes& open) {
    // Closed slots return at once, so Run and a unit start may call this on any slot.
    if (!open.open) return;
    open.open = false;
    TsPes& pes = open.pes;
    const std::vector<uint8_t>& data = pes.payload;
    if (pes.pid == kTsAudioPid) {
      // PES_packet_length counts what follows it: the 8 remaining header bytes (3 flag and length
      // bytes and the 5-byte PTS) plus the payload.
      if (open.declaredLength != 0 && data.size() + 8 != open.declaredLength) {
        Error(index, "audio PES of " + std::to_string(data.size()) + " bytes declares length " +
                         std::to_string(open.declaredLength));
      }
      // The mask 0xF6 takes the 12-bit ADTS sync and the two layer bits, which must be 0, and
      // leaves out the version and protection bits.
      if (data.size() < 7 || data[0] != 0xFF || (data[1] & 0xF6) != 0xF0) {
        Error(pes.firstPacket, "audio PES does not start with an ADTS header");
      } else {
        // The 13-bit frame length spans bytes 3 to 5 and counts the header too, so it must equal
        // the whole payload: one ADTS frame per PES.
        const size_t frameLength =
            (size_t{data[3] & 0x03u} << 11) | (size_t{data[4]} << 3) | (data[5] >> 5);
        if (frameLength != data.size()) {
          Error(pes.firstPacket, "ADTS frame of " + std::to_string(frameLength) +
                                     " bytes in an audio PES of " + std::to_string(data.size()));
        }
      }
      report_.audio.push_back(std::move(pes));
    } else {
      // Video must begin with a 3- or 4-byte start code.
      const bool startCode =
          (data.size() >= 3 && data[0] == 0 && data[1] == 0 && data[2] == 1) ||
          (data.size() >= 4 && data[0] == 0 && data[1] == 0 && data[2] == 0 && data[3] == 1);
      if (!startCode) Error(pes.firstPacket, "video PES does not start with a start code");
      report_.video.push_back(std::move(pes));
    }
    // Refills the moved-from payload so the slot keeps no leftover state.
    open.pes = TsPes{};
  }

  // References only: the Checker must not outlive the bytes, options and report, which
  // CheckTransportStream keeps alive for the whole of Run.
  const std::string& bytes_;
  const TsCheckOptions& options_;
  TsCheckReport& report_;

  std::map<uint32_t, int> lastCounter_;
  std::map<uint32_t, OpenPes> open_;
  std::map<uint32_t, uint64_t> lastPts_;
  bool patWaitingForPmt_ = false;
  bool tablesPending_ = false;
  bool haveTableTime_ = false;
  uint64_t lastTableTime_ = 0;
};

}  // namespace

std::string TsCheckReport::Summary(size_t maxLines) const {
  std::ostringstream out;
  for (size_t i = 0; i < errors.size() && i < maxLines; ++i) out << errors[i] << '\n';
  // e.g. 25 errors with maxLines 20 give 20 lines and then "... 5 more".
  if (errors.size() > maxLines) out << "... " << errors.size() - maxLines << " more\n";
  return out.str();
}

uint64_t TsCheckReport::MaxStreamDrift() const {
  uint64_t drift = 0;
  size_t v = 0;
  size_t a = 0;
  bool haveVideo = false;
  bool haveAudio = false;
  uint64_t latestVideo = 0;
  uint64_t latestAudio = 0;
  // Merges the two lists by starting packet; each packet has one PID, so a video and an audio PES
  // never share one. e.g. video DTS 9000 starting at packet 3, then audio PTS 6000 at packet 7:
  // the audio lies 3000 behind the latest video, so the drift is 3000.
  while (v < video.size() || a < audio.size()) {
    const bool videoNext =
        a == audio.size() || (v < video.size() && video[v].firstPacket < audio[a].firstPacket);
    if (videoNext) {
      const uint64_t time = video[v].hasDts ? video[v].dts : video[v].pts;
      if (haveAudio && latestAudio > time) drift = std::max(drift, latestAudio - time);
      latestVideo = haveVideo ? std::max(latestVideo, time) : time;
      haveVideo = true;
      ++v;
    } else {
      const uint64_t time = audio[a].pts;
      if (haveVideo && latestVideo > time) drift = std::max(drift, latestVideo - time);
      latestAudio = haveAudio ? std::max(latestAudio, time) : time;
      haveAudio = true;
      ++a;
    }
  }
  return drift;
}

// The MPEG-2 CRC-32, most significant bit first: the register starts at all ones, with polynomial
// 0x04C11DB7, no reflection and no final inversion, so running it over a section together with its
// stored CRC gives 0.
uint32_t TsSectionCrc(const uint8_t* data, size_t size) {
  uint32_t crc = 0xFFFFFFFFu;
  for (size_t i = 0; i < size; ++i) {
    for (int bit = 7; bit >= 0; --bit) {
      const bool top = ((crc >> 31) & 1u) != ((data[i] >> bit) & 1u);
      crc <<= 1;
      if (top) crc ^= 0x04C11DB7u;
    }
  }
  return crc;
}

TsCheckReport CheckTransportStream(const std::string& bytes, const TsCheckOptions& options) {
  TsCheckReport report;
  Checker(bytes, options, report).Run();
  return report;
}

TsCheckReport CheckTransportStreamFile(const std::string& path, const TsCheckOptions& options) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    TsCheckReport report;
    report.errors.push_back("cannot read " + path);
    return report;
  }
  // The whole file is read into memory before checking.
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return CheckTransportStream(bytes, options);
}

}  // namespace testsupport
