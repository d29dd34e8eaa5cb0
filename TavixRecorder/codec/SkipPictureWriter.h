// Writes an H.264 picture that repeats the previous one: a P slice whose
// every macroblock is skipped, in the terms of the stream it joins (the
// parameter sets and the last picture an encoder put out).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

class SkipPictureWriter {
 public:
  // A writer that knows no stream: it never writes.
  SkipPictureWriter() = default;
  // For the stream of pictures of this size the encoder was set up for.
  // Parameter sets with a value outside the standard's limits or of another
  // picture size are not spoken: the encoder then codes every picture.
  SkipPictureWriter(int width, int height);

  // Reads the parameter sets and the first slice header of an access unit
  // (Annex B) the encoder produced.
  void Observe(const uint8_t* data, std::size_t size);

  // The encoder's parameter sets have been seen and are of a kind this
  // writer speaks.
  bool KnowsStream() const { return havePicture_ && Speaks(); }

  // True when a skip picture can follow the last observed picture: its
  // parameter sets are known and of a kind this writer speaks, and the last
  // picture written was not itself a skip picture (with picture order type 2,
  // two non-reference pictures may not follow each other).
  bool CanWrite() const;

  // The skip picture (4-byte start code, one NAL unit), empty when CanWrite
  // is false. It is a non-reference picture: the encoder's next picture keeps
  // the frame number it would have had anyway.
  std::vector<uint8_t> Write();

 private:
  struct SequenceSet {
    bool known = false;
    bool supported = false;
    uint32_t id = 0;
    int chromaFormat = 1;
    int log2MaxFrameNum = 4;
    int pocType = 0;
    int log2MaxPocLsb = 4;
    int widthInMbs = 0;
    int heightInMbs = 0;
  };
  struct PictureSet {
    bool known = false;
    bool supported = false;
    uint32_t id = 0;
    uint32_t spsId = 0;
    bool cabac = false;
    bool bottomFieldPocPresent = false;
    bool weightedPrediction = false;
    int initQp = 26;
    bool deblockingControl = false;
    bool redundantPicCount = false;
  };

  void ReadSequenceSet(const std::vector<uint8_t>& rbsp);
  void ReadPictureSet(const std::vector<uint8_t>& rbsp);
  void ReadSlice(const std::vector<uint8_t>& rbsp, int nalRefIdc, bool idr);

  bool Speaks() const;

  // The configured picture size in macroblocks; 0 when none is.
  int widthInMbs_ = 0;
  int heightInMbs_ = 0;
  SequenceSet sps_;
  PictureSet pps_;
  bool havePicture_ = false;
  bool lastWasSkip_ = false;
  bool lastIsReference_ = false;
  uint32_t lastFrameNum_ = 0;
  uint32_t lastPocLsb_ = 0;
};
