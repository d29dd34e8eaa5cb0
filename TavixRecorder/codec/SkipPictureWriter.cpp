#include "codec/SkipPictureWriter.h"

#include <algorithm>
#include <array>

namespace {

constexpr int kNalSlice = 1;
constexpr int kNalIdrSlice = 5;
constexpr int kNalSps = 7;
constexpr int kNalPps = 8;

// The largest picture of the standard's highest level, in macroblocks, and
// its longest side.
constexpr int kMaxPictureMbs = 139264;
constexpr int kMaxSideMbs = 1055;

int MacroblocksFor(int pixels) { return pixels > 0 ? (pixels + 15) / 16 : 0; }

// Reads an RBSP (emulation prevention bytes already removed). Reading past
// the end yields zeros and marks the reader failed; so does a value outside
// the range the standard gives its syntax element, which reads as 0.
class BitReader {
 public:
  explicit BitReader(const std::vector<uint8_t>& bytes) : bytes_(bytes) {}

  uint32_t Bits(int count) {
    uint32_t value = 0;
    for (int i = 0; i < count; ++i) value = (value << 1) | Bit();
    return value;
  }
  uint32_t Bit() {
    if (position_ >= bytes_.size() * 8) {
      failed_ = true;
      return 0;
    }
    const uint32_t bit = (bytes_[position_ / 8] >> (7 - position_ % 8)) & 1u;
    ++position_;
    return bit;
  }
  uint32_t Ue() {
    int zeros = 0;
    while (Bit() == 0) {
      if (failed_ || ++zeros > 31) {
        failed_ = true;
        return 0;
      }
    }
    return ((1u << zeros) - 1) + Bits(zeros);
  }
  int32_t Se() {
    const uint32_t code = Ue();
    return (code & 1) ? static_cast<int32_t>((code + 1) / 2) : -static_cast<int32_t>(code / 2);
  }
  uint32_t BitsUpTo(int count, uint32_t max) {
    const uint32_t value = Bits(count);
    return Within(value <= max) ? value : 0;
  }
  uint32_t UeUpTo(uint32_t max) {
    const uint32_t value = Ue();
    return Within(value <= max) ? value : 0;
  }
  int32_t SeWithin(int32_t min, int32_t max) {
    const int32_t value = Se();
    return Within(value >= min && value <= max) ? value : 0;
  }
  bool failed() const { return failed_; }

 private:
  bool Within(bool inRange) {
    if (!inRange) failed_ = true;
    return !failed_;
  }

  const std::vector<uint8_t>& bytes_;
  std::size_t position_ = 0;
  bool failed_ = false;
};

class BitWriter {
 public:
  void Bits(uint32_t value, int count) {
    for (int i = count - 1; i >= 0; --i) Bit((value >> i) & 1u);
  }
  void Bit(uint32_t bit) {
    current_ = static_cast<uint8_t>((current_ << 1) | (bit & 1u));
    if (++used_ == 8) {
      bytes_.push_back(current_);
      current_ = 0;
      used_ = 0;
    }
  }
  void Ue(uint32_t value) {
    const uint64_t code = uint64_t(value) + 1;
    int length = 0;
    while ((code >> (length + 1)) != 0) ++length;
    Bits(0, length);
    Bits(static_cast<uint32_t>(code), length + 1);
  }
  void Se(int32_t value) { Ue(value > 0 ? uint32_t(value) * 2 - 1 : uint32_t(-int64_t(value)) * 2); }
  bool Aligned() const { return used_ == 0; }
  // rbsp_trailing_bits: the stop bit and zeros up to the byte boundary.
  void Trailing() {
    Bit(1);
    while (!Aligned()) Bit(0);
  }
  const std::vector<uint8_t>& bytes() const { return bytes_; }

 private:
  std::vector<uint8_t> bytes_;
  uint8_t current_ = 0;
  int used_ = 0;
};

// The arithmetic coder of CABAC, as far as a slice of skipped macroblocks
// needs it: decisions on one context and the terminating bin.
class ArithmeticEncoder {
 public:
  ArithmeticEncoder(BitWriter& out, int state, int mostProbable)
      : out_(out), state_(state), mostProbable_(mostProbable) {}

  void Decision(int bin) {
    static constexpr std::array<std::array<uint8_t, 4>, 64> kRangeLps{{
        {128, 176, 208, 240}, {128, 167, 197, 227}, {128, 158, 187, 216}, {123, 150, 178, 205},
        {116, 142, 169, 195}, {111, 135, 160, 185}, {105, 128, 152, 175}, {100, 122, 144, 166},
        {95, 116, 137, 158},  {90, 110, 130, 150},  {85, 104, 123, 142},  {81, 99, 117, 135},
        {77, 94, 111, 128},   {73, 89, 105, 122},   {69, 85, 100, 116},   {66, 80, 95, 110},
        {62, 76, 90, 104},    {59, 72, 86, 99},     {56, 69, 81, 94},     {53, 65, 77, 89},
        {51, 62, 73, 85},     {48, 59, 69, 80},     {46, 56, 66, 76},     {43, 53, 63, 72},
        {41, 50, 59, 69},     {39, 48, 56, 65},     {37, 45, 54, 62},     {35, 43, 51, 59},
        {33, 41, 48, 56},     {32, 39, 46, 53},     {30, 37, 43, 50},     {29, 35, 41, 48},
        {27, 33, 39, 45},     {26, 31, 37, 43},     {24, 30, 35, 41},     {23, 28, 33, 39},
        {22, 27, 32, 37},     {21, 26, 30, 35},     {20, 24, 29, 33},     {19, 23, 27, 31},
        {18, 22, 26, 30},     {17, 21, 25, 28},     {16, 20, 23, 27},     {15, 19, 22, 25},
        {14, 18, 21, 24},     {14, 17, 20, 23},     {13, 16, 19, 22},     {12, 15, 18, 21},
        {12, 14, 17, 20},     {11, 14, 16, 19},     {11, 13, 15, 18},     {10, 12, 15, 17},
        {10, 12, 14, 16},     {9, 11, 13, 15},      {9, 11, 12, 14},      {8, 10, 12, 14},
        {8, 9, 11, 13},       {7, 9, 11, 12},       {7, 9, 10, 12},       {7, 8, 10, 11},
        {6, 8, 9, 11},        {6, 7, 9, 10},        {6, 7, 8, 9},         {2, 2, 2, 2},
    }};
    static constexpr std::array<uint8_t, 64> kNextStateLps{
        0,  0,  1,  2,  2,  4,  4,  5,  6,  7,  8,  9,  9,  11, 11, 12, 13, 13, 15, 15, 16, 16,
        18, 18, 19, 19, 21, 21, 22, 22, 23, 24, 24, 25, 26, 26, 27, 27, 28, 29, 29, 30, 30, 30,
        31, 32, 32, 33, 33, 33, 34, 34, 35, 35, 35, 36, 36, 36, 37, 37, 37, 38, 38, 63};
    const uint32_t lps = kRangeLps[state_][(range_ >> 6) & 3];
    range_ -= lps;
    if (bin != mostProbable_) {
      low_ += range_;
      range_ = lps;
      if (state_ == 0) mostProbable_ = 1 - mostProbable_;
      state_ = kNextStateLps[state_];
    } else {
      state_ = std::min(state_ + 1, 62);
    }
    Renormalise();
  }

  // The terminating bin; 1 ends the slice and flushes the coder, its last
  // written bit being the RBSP stop bit.
  void Terminate(int bin) {
    range_ -= 2;
    if (!bin) {
      Renormalise();
      return;
    }
    low_ += range_;
    range_ = 2;
    Renormalise();
    Put((low_ >> 9) & 1);
    out_.Bits(((low_ >> 7) & 3) | 1, 2);
  }

 private:
  void Renormalise() {
    while (range_ < 256) {
      if (low_ < 256) {
        Put(0);
      } else if (low_ >= 512) {
        low_ -= 512;
        Put(1);
      } else {
        low_ -= 256;
        ++outstanding_;
      }
      range_ <<= 1;
      low_ <<= 1;
    }
  }
  void Put(uint32_t bit) {
    if (first_) {
      first_ = false;
    } else {
      out_.Bit(bit);
    }
    for (; outstanding_ > 0; --outstanding_) out_.Bit(1 - bit);
  }

  BitWriter& out_;
  int state_;
  int mostProbable_;
  uint32_t low_ = 0;
  uint32_t range_ = 510;
  uint32_t outstanding_ = 0;
  bool first_ = true;
};

std::vector<uint8_t> Unescape(const uint8_t* data, std::size_t size) {
  std::vector<uint8_t> rbsp;
  rbsp.reserve(size);
  int zeros = 0;
  for (std::size_t i = 0; i < size; ++i) {
    if (zeros >= 2 && data[i] == 3) {
      zeros = 0;
      continue;
    }
    zeros = data[i] == 0 ? zeros + 1 : 0;
    rbsp.push_back(data[i]);
  }
  return rbsp;
}

void SkipScalingList(BitReader& reader, int size) {
  int last = 8;
  int next = 8;
  for (int j = 0; j < size && next != 0; ++j) {
    next = (last + reader.SeWithin(-128, 127) + 256) % 256;
    if (next != 0) last = next;
  }
}

bool HasChromaFormat(uint32_t profile) {
  switch (profile) {
    case 100: case 110: case 122: case 244: case 44: case 83:
    case 86: case 118: case 128: case 138: case 139: case 134: case 135:
      return true;
    default:
      return false;
  }
}

}  // namespace

SkipPictureWriter::SkipPictureWriter(int width, int height)
    : widthInMbs_(MacroblocksFor(width)), heightInMbs_(MacroblocksFor(height)) {
  if (widthInMbs_ > kMaxSideMbs || heightInMbs_ > kMaxSideMbs ||
      widthInMbs_ * heightInMbs_ > kMaxPictureMbs) {
    widthInMbs_ = heightInMbs_ = 0;
  }
}

void SkipPictureWriter::Observe(const uint8_t* data, std::size_t size) {
  bool sliceSeen = false;
  std::size_t i = 0;
  while (i + 3 <= size) {
    if (!(data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1)) {
      ++i;
      continue;
    }
    const std::size_t start = i + 3;
    std::size_t end = start;
    while (end + 3 <= size && !(data[end] == 0 && data[end + 1] == 0 && data[end + 2] <= 1)) ++end;
    if (end + 3 > size) end = size;
    if (start < end) {
      const int type = data[start] & 0x1F;
      const int refIdc = (data[start] >> 5) & 3;
      if (type == kNalSps) {
        ReadSequenceSet(Unescape(data + start + 1, end - start - 1));
      } else if (type == kNalPps) {
        ReadPictureSet(Unescape(data + start + 1, end - start - 1));
      } else if ((type == kNalSlice || type == kNalIdrSlice) && !sliceSeen) {
        sliceSeen = true;
        // The header is all that is read: a few dozen bytes.
        const std::size_t headerBytes = std::min<std::size_t>(end - start - 1, 64);
        ReadSlice(Unescape(data + start + 1, headerBytes), refIdc, type == kNalIdrSlice);
      }
    }
    i = end;
  }
}

void SkipPictureWriter::ReadSequenceSet(const std::vector<uint8_t>& rbsp) {
  BitReader reader(rbsp);
  SequenceSet sps;
  sps.known = true;
  const uint32_t profile = reader.Bits(8);
  reader.Bits(16);  // constraint flags, level
  sps.id = reader.UeUpTo(31);
  bool separateColourPlanes = false;
  if (HasChromaFormat(profile)) {
    sps.chromaFormat = static_cast<int>(reader.UeUpTo(3));
    if (sps.chromaFormat == 3) separateColourPlanes = reader.Bit() != 0;
    reader.UeUpTo(6);  // luma bit depth - 8
    reader.UeUpTo(6);  // chroma bit depth - 8
    reader.Bit();  // transform bypass
    if (reader.Bit()) {
      for (int list = 0; list < (sps.chromaFormat != 3 ? 8 : 12); ++list) {
        if (reader.Bit()) SkipScalingList(reader, list < 6 ? 16 : 64);
      }
    }
  }
  sps.log2MaxFrameNum = static_cast<int>(reader.UeUpTo(12)) + 4;
  sps.pocType = static_cast<int>(reader.UeUpTo(2));
  if (sps.pocType == 0) {
    sps.log2MaxPocLsb = static_cast<int>(reader.UeUpTo(12)) + 4;
  } else if (sps.pocType == 1) {
    reader.Bit();
    reader.Se();
    reader.Se();
    const uint32_t cycle = reader.UeUpTo(255);
    for (uint32_t n = 0; n < cycle && !reader.failed(); ++n) reader.Se();
  }
  reader.UeUpTo(16);  // reference frames
  reader.Bit();       // gaps in frame numbers
  // Checked against the configured size before the additions; anything
  // larger would not fit it anyway.
  sps.widthInMbs = static_cast<int>(reader.UeUpTo(kMaxSideMbs - 1)) + 1;
  sps.heightInMbs = static_cast<int>(reader.UeUpTo(kMaxSideMbs - 1)) + 1;
  const bool framesOnly = reader.Bit() != 0;
  // Field coding and type-1 picture order are outside what is written here.
  sps.supported = !reader.failed() && framesOnly && !separateColourPlanes &&
                  (sps.pocType == 0 || sps.pocType == 2) && sps.widthInMbs == widthInMbs_ &&
                  sps.heightInMbs == heightInMbs_;
  sps_ = sps;
  havePicture_ = false;
}

void SkipPictureWriter::ReadPictureSet(const std::vector<uint8_t>& rbsp) {
  BitReader reader(rbsp);
  PictureSet pps;
  pps.known = true;
  pps.id = reader.UeUpTo(255);
  pps.spsId = reader.UeUpTo(31);
  pps.cabac = reader.Bit() != 0;
  pps.bottomFieldPocPresent = reader.Bit() != 0;
  const uint32_t sliceGroups = reader.UeUpTo(7) + 1;
  reader.UeUpTo(31);  // default reference counts
  reader.UeUpTo(31);
  pps.weightedPrediction = reader.Bit() != 0;
  reader.BitsUpTo(2, 2);  // weighted bi-prediction
  // 8-bit pictures, the only ones a skip picture is written for.
  pps.initQp = 26 + reader.SeWithin(-26, 25);
  reader.SeWithin(-26, 25);  // initial QS
  reader.SeWithin(-12, 12);  // chroma QP offset
  pps.deblockingControl = reader.Bit() != 0;
  reader.Bit();  // constrained intra prediction
  pps.redundantPicCount = reader.Bit() != 0;
  pps.supported = !reader.failed() && sliceGroups == 1;
  pps_ = pps;
  havePicture_ = false;
}

void SkipPictureWriter::ReadSlice(const std::vector<uint8_t>& rbsp, int nalRefIdc, bool idr) {
  havePicture_ = false;
  lastWasSkip_ = false;
  if (!Speaks()) return;
  BitReader reader(rbsp);
  reader.UeUpTo(uint32_t(sps_.widthInMbs * sps_.heightInMbs) - 1);  // first macroblock
  reader.UeUpTo(9);                                                 // slice type
  if (reader.Ue() != pps_.id) return;
  const uint32_t frameNum = reader.Bits(sps_.log2MaxFrameNum);
  if (idr) reader.UeUpTo(65535);  // IDR picture id
  uint32_t pocLsb = 0;
  if (sps_.pocType == 0) pocLsb = reader.Bits(sps_.log2MaxPocLsb);
  if (reader.failed()) return;
  lastFrameNum_ = frameNum;
  lastPocLsb_ = pocLsb;
  lastIsReference_ = nalRefIdc != 0;
  havePicture_ = true;
}

bool SkipPictureWriter::Speaks() const {
  return sps_.supported && pps_.supported && pps_.spsId == sps_.id;
}

bool SkipPictureWriter::CanWrite() const {
  if (!havePicture_ || lastWasSkip_ || !Speaks()) return false;
  // A type-2 order follows decoding order: two non-reference pictures in a
  // row would share one order count.
  return !(sps_.pocType == 2 && !lastIsReference_);
}

std::vector<uint8_t> SkipPictureWriter::Write() {
  if (!CanWrite()) return {};
  const uint32_t maxFrameNum = 1u << sps_.log2MaxFrameNum;
  const uint32_t frameNum = (lastFrameNum_ + (lastIsReference_ ? 1 : 0)) % maxFrameNum;

  BitWriter bits;
  bits.Ue(0);  // first macroblock
  bits.Ue(5);  // P, all slices of the picture
  bits.Ue(pps_.id);
  bits.Bits(frameNum, sps_.log2MaxFrameNum);
  if (sps_.pocType == 0) {
    // Between the last picture and the next: the encoder counts in twos.
    bits.Bits((lastPocLsb_ + 1) % (1u << sps_.log2MaxPocLsb), sps_.log2MaxPocLsb);
    if (pps_.bottomFieldPocPresent) bits.Se(0);
  }
  if (pps_.redundantPicCount) bits.Ue(0);
  bits.Bit(1);  // one reference: the last picture
  bits.Ue(0);
  bits.Bit(0);  // no reference list modification
  if (pps_.weightedPrediction) {
    bits.Ue(0);  // luma weight denominator
    if (sps_.chromaFormat != 0) bits.Ue(0);
    bits.Bit(0);  // no luma weight
    if (sps_.chromaFormat != 0) bits.Bit(0);
  }
  // Non-reference: no reference marking.
  if (pps_.cabac) bits.Ue(0);  // context table 0
  bits.Se(0);                  // slice QP = the picture set's initial QP
  if (pps_.deblockingControl) bits.Ue(1);  // nothing to deblock: a plain copy

  const uint32_t macroblocks = uint32_t(sps_.widthInMbs) * uint32_t(sps_.heightInMbs);
  if (pps_.cabac) {
    while (!bits.Aligned()) bits.Bit(1);  // alignment ones
    // mb_skip_flag of a P slice, context 11 (both neighbours skipped or
    // absent), initialised for context table 0 at the slice QP.
    constexpr int kSkipM = 23;
    constexpr int kSkipN = 33;
    const int pre = std::clamp(((kSkipM * pps_.initQp) >> 4) + kSkipN, 1, 126);
    ArithmeticEncoder coder(bits, pre <= 63 ? 63 - pre : pre - 64, pre <= 63 ? 0 : 1);
    for (uint32_t mb = 0; mb < macroblocks; ++mb) {
      coder.Decision(1);
      coder.Terminate(mb + 1 == macroblocks ? 1 : 0);
    }
    while (!bits.Aligned()) bits.Bit(0);
  } else {
    bits.Ue(macroblocks);  // one skip run over the whole picture
    bits.Trailing();
  }

  std::vector<uint8_t> nal{0, 0, 0, 1, static_cast<uint8_t>(kNalSlice)};  // nal_ref_idc 0
  int zeros = 0;
  for (uint8_t byte : bits.bytes()) {
    if (zeros >= 2 && byte <= 3) {
      nal.push_back(3);
      zeros = 0;
    }
    zeros = byte == 0 ? zeros + 1 : 0;
    nal.push_back(byte);
  }
  lastWasSkip_ = true;
  return nal;
}
