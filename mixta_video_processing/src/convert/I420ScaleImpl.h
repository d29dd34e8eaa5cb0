/*
 * Declares the I420 resizer. It accepts either a contiguous buffer or a frame and returns a frame
 * owned by its converter.
 */
#pragma once

#include "convert/SwsPictureConverter.h"

struct AVFrame;

class I420ScaleImpl {
 public:
  I420ScaleImpl();

  AVFrame* Convert(const unsigned char* i420, int srcWidth, int srcHeight, int dstWidth,
                   int dstHeight);
  AVFrame* Convert(const AVFrame* frame, int dstWidth, int dstHeight);
  /* Convert calls this by itself when sizes change, so callers never need to. */
  bool Init(int srcWidth, int srcHeight, int dstWidth, int dstHeight);

 private:
  /* Its returned frame is reused and overwritten by the next Convert. */
  mixta_vp::SwsPictureConverter converter_;
};
